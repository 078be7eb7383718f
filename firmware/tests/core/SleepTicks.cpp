// A sleeping idle loop woken by SysTick each millisecond; after ten seconds of ticks the counter
// stops and nothing is left to wake the core.
#include "Varnek.h"

extern "C" {
volatile std::uint32_t g_ticks;
void SysTick_Handler(void) {
  g_ticks = g_ticks + 1;
  if (g_ticks == 10000) SysTick->CSR = 0;
}
}

int main() {
  SysTick->RVR = 16000 - 1;
  SysTick->CVR = 0;
  SysTick->CSR = SYST_CSR_ENABLE | SYST_CSR_TICKINT;
  for (;;) __WFI();
}

// SysTick every 1600 cycles (100 us at 16 MHz) counted by its handler; the core polls the count,
// then stops the counter and idles.
#include "Varnek.h"

extern "C" {
volatile std::uint32_t g_ticks;
void SysTick_Handler(void) { g_ticks = g_ticks + 1; }
}

int main() {
  SysTick->RVR = 1600 - 1;
  SysTick->CVR = 0;
  SysTick->CSR = SYST_CSR_ENABLE | SYST_CSR_TICKINT;
  while (g_ticks < 5) {
  }
  SysTick->CSR = 0;
  for (;;) {
  }
}

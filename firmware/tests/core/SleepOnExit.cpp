// SLEEPONEXIT: after each SysTick handler the core sleeps again instead of going back to main;
// the fifth tick clears it, so main's loop runs once more before the core sleeps for good.
#include "Varnek.h"

extern "C" {
volatile std::uint32_t g_ticks, g_main_loops;
void SysTick_Handler(void) {
  g_ticks = g_ticks + 1;
  if (g_ticks == 5) {
    SysTick->CSR = 0;
    SCB->SCR = SCB->SCR & ~SCB_SCR_SLEEPONEXIT;
  }
}
}

int main() {
  SCB->SCR = SCB->SCR | SCB_SCR_SLEEPONEXIT;
  SysTick->RVR = 16000 - 1;
  SysTick->CVR = 0;
  SysTick->CSR = SYST_CSR_ENABLE | SYST_CSR_TICKINT;
  for (;;) {
    g_main_loops = g_main_loops + 1;
    __WFI();
  }
}

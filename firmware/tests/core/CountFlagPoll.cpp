// Time-outs the way a bare-metal loop without interrupts waits: SysTick counts, the core polls
// COUNTFLAG, one wrap per millisecond, ten of them.
#include "Varnek.h"

extern "C" {
volatile std::uint32_t g_wraps;
}

int main() {
  SysTick->RVR = 16000 - 1;
  SysTick->CVR = 0;
  SysTick->CSR = SYST_CSR_ENABLE;
  while (g_wraps < 10) {
    while ((SysTick->CSR & SYST_CSR_COUNTFLAG) == 0) {
    }
    g_wraps = g_wraps + 1;
  }
  for (;;) {
  }
}

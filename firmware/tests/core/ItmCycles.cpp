// Text through ITM stimulus port 0, and the cycle counter read around a function call.
#include "Varnek.h"

extern "C" {
volatile std::uint32_t g_cycles, g_sum, g_n = 100;
[[gnu::noinline]] std::uint32_t SumTo(std::uint32_t n) {
  std::uint32_t s = 0;
  for (std::uint32_t i = 1; i <= n; ++i) s += i;
  return s;
}
}

static void ItmPut(const char *s) {
  for (; *s; ++s) {
    while ((ITM->STIM[0] & 1) == 0) {
    }
    *reinterpret_cast<volatile std::uint8_t *>(&ITM->STIM[0]) = static_cast<std::uint8_t>(*s);
  }
}

int main() {
  DCB->DEMCR = DCB->DEMCR | DCB_DEMCR_TRCENA;
  ITM->TCR = ITM_TCR_ITMENA;
  ITM->TER = 1;
  ItmPut("hello from the ITM\n");
  DWT->CYCCNT = 0;
  DWT->CTRL = DWT->CTRL | DWT_CTRL_CYCCNTENA;
  const std::uint32_t start = DWT->CYCCNT;
  g_sum = SumTo(g_n);
  g_cycles = DWT->CYCCNT - start;
  for (;;) {
  }
}

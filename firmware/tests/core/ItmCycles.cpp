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
  // The count read just before and just after the call: between the two reads lie the argument's
  // move, the call and the function, and the second read itself.
  std::uint32_t before, after, sum;
  __asm volatile(
      "ldr %0, [%3]\n\t"
      "mov r0, %4\n\t"
      "bl SumTo\n\t"
      "ldr %1, [%3]\n\t"
      "mov %2, r0"
      : "=&r"(before), "=&r"(after), "=&r"(sum)
      : "r"(&DWT->CYCCNT), "r"(g_n)
      : "r0", "r1", "r2", "r3", "r12", "lr", "cc", "memory");
  g_sum = sum;
  g_cycles = after - before;
  for (;;) {
  }
}

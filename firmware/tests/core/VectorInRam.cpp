// The vector table copied to RAM with a handler of its own for SysTick, VTOR pointed at it, and
// SysTick pended through ICSR: the RAM table's handler runs, not the one in flash.
#include "Varnek.h"

extern "C" {
extern const std::uint32_t __Vectors[];
// VTOR takes a table aligned to its size rounded up to a power of two: 256 bytes here.
std::uint32_t g_space[56 + 64];
std::uint32_t *g_table;
volatile std::uint32_t g_ram_handler_ran, g_flash_handler_ran;
void SysTick_Handler(void) { g_flash_handler_ran = 1; }
void RamSysTick(void) { g_ram_handler_ran = 1; }
}

int main() {
  g_table = reinterpret_cast<std::uint32_t *>((reinterpret_cast<std::uintptr_t>(g_space) + 255) & ~std::uintptr_t{255});
  for (unsigned i = 0; i < 56; ++i) g_table[i] = __Vectors[i];
  g_table[15] = reinterpret_cast<std::uint32_t>(&RamSysTick);
  SCB->VTOR = reinterpret_cast<std::uint32_t>(g_table);
  __DSB();
  SCB->ICSR = SCB_ICSR_PENDSTSET;
  for (;;) {
  }
}

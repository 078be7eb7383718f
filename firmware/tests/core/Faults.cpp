// Faults as the core raises them, in turn: a divide by zero untrapped (the quotient is 0), the
// same trapped with UsageFault disabled (escalated to HardFault), trapped with it enabled, a read
// of an address nothing answers, with BusFault enabled, and a word read off its boundary, first
// untrapped, then trapped. Each handler records the fault status and steps the faulting
// instruction.
#include "Varnek.h"

extern "C" {
volatile std::uint32_t g_divisor, g_quotient;
volatile std::uint32_t g_hard_hfsr, g_hard_cfsr, g_usage_cfsr, g_bus_cfsr, g_bus_bfar, g_step;
volatile std::uint32_t g_unaligned_cfsr, g_unaligned_word;
alignas(4) volatile std::uint8_t g_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
static void Skip(std::uint32_t *frame) {
  const auto hw = *reinterpret_cast<const std::uint16_t *>(frame[6]);
  frame[6] += (hw >> 11) >= 0x1D ? 4 : 2;
}
void HardFaultDispatch(std::uint32_t *frame) {
  g_hard_hfsr = SCB->HFSR;
  g_hard_cfsr = SCB->CFSR;
  SCB->HFSR = g_hard_hfsr;
  SCB->CFSR = g_hard_cfsr;
  Skip(frame);
}
void UsageFaultDispatch(std::uint32_t *frame) {
  const std::uint32_t cfsr = SCB->CFSR;
  if (g_step == 2) {
    g_usage_cfsr = cfsr;
  } else {
    g_unaligned_cfsr = cfsr;
  }
  SCB->CFSR = cfsr;
  Skip(frame);
}
void BusFaultDispatch(std::uint32_t *frame) {
  g_bus_cfsr = SCB->CFSR;
  g_bus_bfar = SCB->BFAR;
  SCB->CFSR = g_bus_cfsr;
  Skip(frame);
}
[[gnu::naked]] void HardFault_Handler(void) { __asm volatile("mrs r0, msp\n\tb HardFaultDispatch"); }
[[gnu::naked]] void UsageFault_Handler(void) { __asm volatile("mrs r0, msp\n\tb UsageFaultDispatch"); }
[[gnu::naked]] void BusFault_Handler(void) { __asm volatile("mrs r0, msp\n\tb BusFaultDispatch"); }
[[gnu::noinline]] std::uint32_t Divide(std::uint32_t n) { return n / g_divisor; }
[[gnu::noinline]] std::uint32_t ReadNowhere() { return *reinterpret_cast<volatile std::uint32_t *>(0x30000000); }
[[gnu::noinline]] std::uint32_t ReadWordAt(const volatile std::uint8_t *p) {
  return *reinterpret_cast<const volatile std::uint32_t *>(p);
}
}

int main() {
  g_quotient = Divide(100);
  g_step = 1;
  SCB->CCR = SCB->CCR | SCB_CCR_DIV_0_TRP;
  Divide(100);
  g_step = 2;
  SCB->SHCSR = SCB->SHCSR | SCB_SHCSR_USGFAULTENA | SCB_SHCSR_BUSFAULTENA;
  Divide(100);
  g_step = 3;
  ReadNowhere();
  g_step = 4;
  g_unaligned_word = ReadWordAt(g_bytes + 1);
  SCB->CCR = SCB->CCR | SCB_CCR_UNALIGN_TRP;
  ReadWordAt(g_bytes + 1);
  g_step = 5;
  for (;;) {
  }
}

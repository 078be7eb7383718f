// A thread on the process stack, as an RTOS runs its tasks: a supervisor call and a SysTick
// interrupt taken from it stack their frames there, run on the main stack, and come back to it.
#include "Varnek.h"

extern "C" {
alignas(8) std::uint32_t g_stack[64];
volatile std::uint32_t g_svc_lr, g_tick_lr, g_handler_sp, g_thread_sp, g_control, g_ticks;
static std::uint32_t Sp() {
  std::uint32_t sp;
  __asm volatile("mov %0, sp" : "=r"(sp));
  return sp;
}
void SVC_Handler(void) {
  std::uint32_t lr;
  __asm volatile("mov %0, lr" : "=r"(lr));
  g_svc_lr = lr;
  g_handler_sp = Sp();
}
void SysTick_Handler(void) {
  std::uint32_t lr;
  __asm volatile("mov %0, lr" : "=r"(lr));
  g_tick_lr = lr;
  g_ticks = g_ticks + 1;
  SysTick->CSR = 0;
}
}

int main() {
  __set_PSP(reinterpret_cast<std::uint32_t>(g_stack + 64));
  __set_CONTROL(2);
  __asm volatile("svc #1");
  SysTick->RVR = 99;
  SysTick->CVR = 0;
  SysTick->CSR = SYST_CSR_ENABLE | SYST_CSR_TICKINT;
  while (g_ticks == 0) {
  }
  g_control = __get_CONTROL();
  g_thread_sp = Sp();
  for (;;) {
  }
}

// Priorities at work: SPI0 (priority 8) pends SPI1 (priority 4), which preempts it; SPI1 pends
// PendSV (priority 15), which waits for both to return; then a supervisor call whose handler reads
// its number. Each entry and return is logged as a letter: upper case entry, lower case return.
#include "Varnek.h"

extern "C" {
volatile char g_log[16];
volatile std::uint32_t g_len, g_svc_number, g_spi1_lr;
static void Log(char c) {
  g_log[g_len] = c;
  g_len = g_len + 1;
}
void SPI0_Int_Handler(void) {
  Log('A');
  NVIC_SetPendingIRQ(SPI1_IRQn);
  Log('a');
}
void SPI1_Int_Handler(void) {
  std::uint32_t lr;
  __asm volatile("mov %0, lr" : "=r"(lr));
  g_spi1_lr = lr;
  Log('B');
  SCB->ICSR = SCB_ICSR_PENDSVSET;
  Log('b');
}
void PendSV_Handler(void) { Log('P'); }
// The frame is on the stack in use before the call; its PC follows the SVC instruction.
void SvcDispatch(const std::uint32_t *frame) {
  g_svc_number = reinterpret_cast<const std::uint8_t *>(frame[6])[-2];
  Log('S');
}
[[gnu::naked]] void SVC_Handler(void) {
  __asm volatile(
      "tst lr, #4\n\t"
      "ite eq\n\t"
      "mrseq r0, msp\n\t"
      "mrsne r0, psp\n\t"
      "b SvcDispatch");
}
}

int main() {
  NVIC_SetPriority(SPI0_IRQn, 8);
  NVIC_SetPriority(SPI1_IRQn, 4);
  NVIC_SetPriority(PendSV_IRQn, 15);
  NVIC_EnableIRQ(SPI0_IRQn);
  NVIC_EnableIRQ(SPI1_IRQn);
  NVIC_SetPendingIRQ(SPI0_IRQn);
  __asm volatile("svc #42");
  for (;;) {
  }
}

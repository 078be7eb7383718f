// Takes the SPI0 slot from the shared default loop; used to show binding by name.
extern "C" void SPI0_Int_Handler(void) {
  for (;;) {
    __asm volatile("");
  }
}

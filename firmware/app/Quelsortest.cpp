// The capture test: identify the sensor on the console, capture once, read the three spectra.
#include "Quelsor.h"
#include "QuelsorRegisters.h"
#include "VarnekDriver.h"

extern "C" {
// The firmware's result: one spectrum per axis, a sensor value in the low 16 bits of each entry.
[[gnu::section(".bss.XAxisBuffer")]] unsigned int XAxisBuffer[256];
[[gnu::section(".bss.YAxisBuffer")]] unsigned int YAxisBuffer[256];
[[gnu::section(".bss.ZAxisBuffer")]] unsigned int ZAxisBuffer[256];
}

namespace {

constexpr unsigned long kPowerUpPause = 20200;  // delay units before the first sensor access

}  // namespace

int main() {
  VarnekInitialise();
  Delay1(kPowerUpPause);

  PutString("Product ID: ");
  const unsigned short identifier = static_cast<unsigned short>(QuelsorReadCommand(quelsor::kProductId));
  PutData(identifier, 4);
  PutChar(0x0A);

  QuelsorStartAcquiring();
  QuelsorReadThreeAxisData(XAxisBuffer, YAxisBuffer, ZAxisBuffer);

  // Idle; the UART interrupt stays live.
  for (;;) {
    __asm volatile("");
  }
}

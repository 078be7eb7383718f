// A chained assignment through the transmit register (built with -Wno-volatile, since C++20
// deprecates the form). It must store once and never read the register back: offset 0 read is
// COMRX, and a read would take a received byte.
#include "Varnek.h"

extern "C" unsigned HeaderChainedStore(unsigned c) {
  unsigned v = (pORV_UART->COMTX = static_cast<std::uint8_t>(c));
  return v;
}

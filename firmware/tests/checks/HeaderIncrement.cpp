// Must not compile under -Werror: C++20 deprecates ++ on a volatile register.
#include "Varnek.h"

extern "C" void HeaderIncrement(void) { pORV_SPI0->SPICNT++; }

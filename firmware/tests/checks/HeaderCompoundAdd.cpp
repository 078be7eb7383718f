// Must not compile under -Werror: C++20 deprecates += on a volatile register.
#include "Varnek.h"

extern "C" void HeaderCompoundAdd(void) { pORV_WDT->T3LD += 4; }

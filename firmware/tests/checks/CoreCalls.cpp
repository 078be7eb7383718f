// The core header's interrupt enable, callable with any number by the test harness.
#include "Varnek.h"

extern "C" void CoreEnableIrq(int n) { NVIC_EnableIRQ(static_cast<IRQn_Type>(n)); }

// A reset asked for through AIRCR: the chip starts again from the reset vector.
#include "Varnek.h"

int main() { NVIC_SystemReset(); }

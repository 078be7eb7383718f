// Clock control: core clock, peripheral dividers, clock gates, crystal oscillator.
#pragma once

#include "Varnek.h"

extern "C" {
int ClkCfg(int iCd, int iClkSrc, int iSysClockDiv, int iClkOut);
int ClkSel(int iSpiCd, int iI2cCd, int iUrtCd, int iPwmCd);
int ClkDis(int iClkDis);
int XOSCCfg(int iXosc);
}

// Watchdog timer (timer 3).
#pragma once

#include "Varnek.h"

extern "C" {
int WdtCfg(int iPre, int iInt, int iPd);
int WdtGo(int iEnable);
int WdtLd(int iTld);
int WdtVal(void);
int WdtSta(void);
// Returns 0, with nothing written, while an earlier clear is pending.
int WdtClrInt(void);
}

#include "WdtLib.h"

#include "RegAccess.h"

// Keeps the running state, always selects periodic mode; bits 4 and 7 end up clear.
int WdtCfg(int iPre, int iInt, int iPd) {
  int con = RegRd(pORV_WDT->T3CON) & T3CON_ENABLE_MSK;
  con |= static_cast<int>(T3CON_MOD_PERIODIC) | iPre | iInt | iPd;
  RegWr(pORV_WDT->T3CON, con);
  return 1;
}

// Through the bit-band word, so no other T3CON bit is read or written.
int WdtGo(int iEnable) {
  ORV_BitBandWord(T3CON_ENABLE_BBA) = iEnable != 0 ? 1u : 0u;
  return 1;
}

int WdtLd(int iTld) {
  RegWr(pORV_WDT->T3LD, iTld);
  return 1;
}

int WdtVal(void) { return RegRd(pORV_WDT->T3VAL); }

int WdtSta(void) { return RegRd(pORV_WDT->T3STA); }

// A clear still in progress (T3STA_CLRI) would swallow the key: report it rather than write.
int WdtClrInt(void) {
  if (ORV_BitBandWord(T3STA_CLRI_BBA) != 0) {
    return 0;
  }
  RegWr(pORV_WDT->T3CLRI, T3CLRI_VALUE_CLR);
  return 1;
}

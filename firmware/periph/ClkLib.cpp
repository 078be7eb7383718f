#include "ClkLib.h"

#include "RegAccess.h"

// Codes, not positioned constants: each is shifted into its CLKCON0 field here.
int ClkCfg(int iCd, int iClkSrc, int iSysClockDiv, int iClkOut) {
  RegWr(pORV_CLKCTL->CLKCON0, (iCd & 0x7) | ((iClkSrc & 0x3) << 3) | ((iClkOut & 0x7) << 5));
  RegWr(pORV_CLKCTL->CLKSYSDIV, iSysClockDiv);
  return 1;
}

// One SPI code serves both SPI ports; its copy for SPI1 is shifted without the 3-bit mask.
int ClkSel(int iSpiCd, int iI2cCd, int iUrtCd, int iPwmCd) {
  RegWr(pORV_CLKCTL->CLKCON1,
        (iSpiCd & 0x7) | (iSpiCd << 3) | ((iI2cCd & 0x7) << 6) | ((iUrtCd & 0x7) << 9) | ((iPwmCd & 0x7) << 12));
  return 1;
}

int ClkDis(int iClkDis) {
  RegWr(pORV_CLKCTL->CLKDIS, iClkDis);
  return 1;
}

int XOSCCfg(int iXosc) {
  RegWr(pORV_CLKCTL->XOSCCON, iXosc & (XOSCCON_ENABLE | XOSCCON_DIV2));
  return RegRd(pORV_CLKCTL->XOSCCON);
}

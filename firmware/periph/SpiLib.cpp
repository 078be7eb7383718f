#include "SpiLib.h"

#include "RegAccess.h"

namespace {

void SpiConSet(ORV_SPI_TypeDef *pSPI, std::uint32_t bits) { RegWr(pSPI->SPICON, RegRd(pSPI->SPICON) | bits); }

void SpiConClear(ORV_SPI_TypeDef *pSPI, std::uint32_t bits) { RegWr(pSPI->SPICON, RegRd(pSPI->SPICON) & ~bits); }

}  // namespace

int SpiCfg(ORV_SPI_TypeDef *pSPI, int iFifoSize, int iMasterEn, int iConfig) {
  RegWr(pSPI->SPICON, iFifoSize | iMasterEn | iConfig);
  return 1;
}

int SpiBaud(ORV_SPI_TypeDef *pSPI, int iClkDiv, int iCserr) {
  RegWr(pSPI->SPIDIV, iClkDiv | iCserr);
  return 1;
}

int SpiRx(ORV_SPI_TypeDef *pSPI) { return RegRd(pSPI->SPIRX); }

int SpiTx(ORV_SPI_TypeDef *pSPI, int iTx) {
  RegWr(pSPI->SPITX, iTx);
  return 1;
}

int SpiSta(ORV_SPI_TypeDef *pSPI) { return RegRd(pSPI->SPISTA); }

// Each flush is a pulse, two separate read-modify-writes; transmit before receive. The arguments
// are compared with their flags, not tested as bits: anything else skips that FIFO.
int SpiFifoFlush(ORV_SPI_TypeDef *pSPI, int iTxFlush, int iRxFlush) {
  if (static_cast<std::uint32_t>(iTxFlush) == SPICON_TFLUSH_EN) {
    SpiConSet(pSPI, SPICON_TFLUSH_EN);
    SpiConClear(pSPI, SPICON_TFLUSH_EN);
  }
  if (static_cast<std::uint32_t>(iRxFlush) == SPICON_RFLUSH_EN) {
    SpiConSet(pSPI, SPICON_RFLUSH_EN);
    SpiConClear(pSPI, SPICON_RFLUSH_EN);
  }
  return 1;
}

// Level setters: the flag sets the flush bit and leaves it set, any other value clears it.
int SpiTxFifoFlush(ORV_SPI_TypeDef *pSPI, int iTxFlush) {
  if (static_cast<std::uint32_t>(iTxFlush) == SPICON_TFLUSH_EN) {
    SpiConSet(pSPI, SPICON_TFLUSH_EN);
  } else {
    SpiConClear(pSPI, SPICON_TFLUSH_EN);
  }
  return 1;
}

int SpiRxFifoFlush(ORV_SPI_TypeDef *pSPI, int iRxFlush) {
  if (static_cast<std::uint32_t>(iRxFlush) == SPICON_RFLUSH_EN) {
    SpiConSet(pSPI, SPICON_RFLUSH_EN);
  } else {
    SpiConClear(pSPI, SPICON_RFLUSH_EN);
  }
  return 1;
}

int SpiDma(ORV_SPI_TypeDef *pSPI, int iDmaRxSel, int iDmaTxSel, int iDmaEn) {
  RegWr(pSPI->SPIDMA, iDmaRxSel | iDmaTxSel | iDmaEn);
  return 1;
}

int SpiCountRd(ORV_SPI_TypeDef *pSPI) { return RegRd(pSPI->SPICNT); }

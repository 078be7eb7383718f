// SPI controllers SPI0 and SPI1. No operation waits: polling the status is the caller's business.
#pragma once

#include "Varnek.h"

extern "C" {
int SpiCfg(ORV_SPI_TypeDef *pSPI, int iFifoSize, int iMasterEn, int iConfig);
int SpiBaud(ORV_SPI_TypeDef *pSPI, int iClkDiv, int iCserr);
int SpiRx(ORV_SPI_TypeDef *pSPI);
int SpiTx(ORV_SPI_TypeDef *pSPI, int iTx);
int SpiSta(ORV_SPI_TypeDef *pSPI);
int SpiFifoFlush(ORV_SPI_TypeDef *pSPI, int iTxFlush, int iRxFlush);
int SpiTxFifoFlush(ORV_SPI_TypeDef *pSPI, int iTxFlush);
int SpiRxFifoFlush(ORV_SPI_TypeDef *pSPI, int iRxFlush);
int SpiDma(ORV_SPI_TypeDef *pSPI, int iDmaRxSel, int iDmaTxSel, int iDmaEn);
int SpiCountRd(ORV_SPI_TypeDef *pSPI);
}

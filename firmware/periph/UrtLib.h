// UART: speed and frame format, transmit and receive, modem lines, status, interrupt enables.
#pragma once

#include "Varnek.h"

extern "C" {
int UrtCfg(ORV_UART_TypeDef *pPort, int iBaud, int iBits, int iFormat);
int UrtBrk(ORV_UART_TypeDef *pPort, int iBrk);
int UrtLinSta(ORV_UART_TypeDef *pPort);
int UrtTx(ORV_UART_TypeDef *pPort, int iTx);
int UrtRx(ORV_UART_TypeDef *pPort);
int UrtMod(ORV_UART_TypeDef *pPort, int iMcr, int iWr);
int UrtModSta(ORV_UART_TypeDef *pPort);
int UrtDma(ORV_UART_TypeDef *pPort, int iDmaSel);
int UrtIntCfg(ORV_UART_TypeDef *pPort, int iIrq);
int UrtIntSta(ORV_UART_TypeDef *pPort);
}

#include "UrtLib.h"

namespace {

// The internal oscillator; the UART clock is this divided by CLKCON1_UARTCD and CLKSYSDIV.
constexpr int kHfOscHz = 16000000;

}  // namespace

// The ratio UART clock / (32 x baud) is programmed as COMDIV x (1 + DIVN / 2048), each factor
// truncated. All arithmetic is signed 32-bit, each division on the truncated result before it.
// Outside the usable range a divisor would be zero: a baud of 0 is taken as 1, and a request above
// UART clock / 32 gets COMDIV 1 with no fraction, so the result is the slowest or the fastest
// setting the registers hold instead of a division by zero.
int UrtCfg(ORV_UART_TypeDef *pPort, int iBaud, int iBits, int iFormat) {
  const int code = (pORV_CLKCTL->CLKCON1 & CLKCON1_UARTCD_MSK) >> 9;
  int iDiv = 1 << code;
  if ((pORV_CLKCTL->CLKSYSDIV & CLKSYSDIV_DIV2EN_MSK) != 0) {
    iDiv *= 2;
  }
  if (iBaud == 0) {
    iBaud = 1;
  }
  int q = (kHfOscHz / (iDiv * 32)) / iBaud;
  const bool fastest = q == 0;
  if (fastest) {
    q = 1;
  }
  pPort->COMDIV = static_cast<std::uint16_t>(q);
  const int n = fastest ? 0x800 : (((0x800 / (iDiv * 32)) * kHfOscHz) / q) / iBaud;
  pPort->COMFBR = static_cast<std::uint16_t>(((n - 0x800) & 0xFFFF) | 0x8800);
  pPort->COMIEN = 0;
  pPort->COMLCR = static_cast<std::uint8_t>((iFormat & 0x3C) | (iBits & COMLCR_WLS_MSK));
  return pPort->COMLSR;
}

int UrtBrk(ORV_UART_TypeDef *pPort, int iBrk) {
  if (iBrk == 0) {
    pPort->COMLCR = static_cast<std::uint8_t>(pPort->COMLCR & 0x3F);
  } else {
    pPort->COMLCR = static_cast<std::uint8_t>(pPort->COMLCR | COMLCR_BRK);
  }
  return pPort->COMLSR;
}

int UrtLinSta(ORV_UART_TypeDef *pPort) { return pPort->COMLSR; }

// Tests once: a byte offered while the holding register is full is dropped.
int UrtTx(ORV_UART_TypeDef *pPort, int iTx) {
  if ((pPort->COMLSR & COMLSR_THRE) == 0) {
    return 0;
  }
  pPort->COMTX = static_cast<std::uint8_t>(iTx);
  return 1;
}

int UrtRx(ORV_UART_TypeDef *pPort) { return pPort->COMRX; }

int UrtMod(ORV_UART_TypeDef *pPort, int iMcr, int iWr) {
  if (iWr != 0) {
    pPort->COMMCR = static_cast<std::uint8_t>(iMcr);
  }
  return pPort->COMMSR;
}

int UrtModSta(ORV_UART_TypeDef *pPort) { return pPort->COMMSR; }

int UrtDma(ORV_UART_TypeDef *pPort, int iDmaSel) {
  pPort->COMIEN = static_cast<std::uint8_t>((pPort->COMIEN & ~(COMIEN_EDMAT | COMIEN_EDMAR)) |
                                            static_cast<std::uint32_t>(iDmaSel));
  return 1;
}

int UrtIntCfg(ORV_UART_TypeDef *pPort, int iIrq) {
  pPort->COMIEN = static_cast<std::uint8_t>(iIrq);
  return 1;
}

int UrtIntSta(ORV_UART_TypeDef *pPort) { return pPort->COMIIR; }

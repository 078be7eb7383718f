#include "UrtLib.h"

#include "RegAccess.h"

namespace {

// The internal oscillator; the UART clock is this divided by CLKCON1_UARTCD and CLKSYSDIV.
constexpr int kHfOscHz = 16000000;

}  // namespace

// The ratio UART clock / (32 x baud) is programmed as COMDIV x (1 + DIVN / 2048), each factor
// truncated. All arithmetic is signed 32-bit, each division on the truncated result before it;
// the clock divider is a power of two, so dividing by it is the same as shifting by its code.
// Outside the usable range a divisor would be zero: a baud of 0 is taken as 1, and a request above
// UART clock / 32 gets COMDIV 1 with no fraction, so the result is the slowest or the fastest
// setting the registers hold instead of a division by zero.
int UrtCfg(ORV_UART_TypeDef *pPort, int iBaud, int iBits, int iFormat) {
  int shift = (RegRd(pORV_CLKCTL->CLKCON1) & CLKCON1_UARTCD_MSK) >> 9;  // log2 of the divider
  if ((RegRd(pORV_CLKCTL->CLKSYSDIV) & CLKSYSDIV_DIV2EN_MSK) != 0) {
    shift++;
  }
  if (iBaud == 0) {
    iBaud = 1;
  }
  int q = ((kHfOscHz / 32) >> shift) / iBaud;
  int n = 0x800;
  if (q == 0) {
    q = 1;
  } else {
    n = ((((0x800 / 32) >> shift) * kHfOscHz) / q) / iBaud;
  }
  RegWr(pPort->COMDIV, q);
  RegWr(pPort->COMFBR, (n - 0x800) | 0x8800);  // the register keeps the low 16 bits
  RegWr(pPort->COMIEN, 0);
  RegWr(pPort->COMLCR, (iFormat & 0x3C) | (iBits & COMLCR_WLS_MSK));
  return RegRd(pPort->COMLSR);
}

int UrtBrk(ORV_UART_TypeDef *pPort, int iBrk) {
  if (iBrk == 0) {
    RegWr(pPort->COMLCR, RegRd(pPort->COMLCR) & 0x3F);
  } else {
    RegWr(pPort->COMLCR, RegRd(pPort->COMLCR) | COMLCR_BRK);
  }
  return RegRd(pPort->COMLSR);
}

int UrtLinSta(ORV_UART_TypeDef *pPort) { return RegRd(pPort->COMLSR); }

// Tests once: a byte offered while the holding register is full is dropped.
int UrtTx(ORV_UART_TypeDef *pPort, int iTx) {
  if ((RegRd(pPort->COMLSR) & COMLSR_THRE) == 0) {
    return 0;
  }
  RegWr(pPort->COMTX, iTx);
  return 1;
}

int UrtRx(ORV_UART_TypeDef *pPort) { return RegRd(pPort->COMRX); }

int UrtMod(ORV_UART_TypeDef *pPort, int iMcr, int iWr) {
  if (iWr != 0) {
    RegWr(pPort->COMMCR, iMcr);
  }
  return RegRd(pPort->COMMSR);
}

int UrtModSta(ORV_UART_TypeDef *pPort) { return RegRd(pPort->COMMSR); }

int UrtDma(ORV_UART_TypeDef *pPort, int iDmaSel) {
  RegWr(pPort->COMIEN, (RegRd(pPort->COMIEN) & ~(COMIEN_EDMAT | COMIEN_EDMAR)) | static_cast<std::uint32_t>(iDmaSel));
  return 1;
}

int UrtIntCfg(ORV_UART_TypeDef *pPort, int iIrq) {
  RegWr(pPort->COMIEN, iIrq);
  return 1;
}

int UrtIntSta(ORV_UART_TypeDef *pPort) { return RegRd(pPort->COMIIR); }

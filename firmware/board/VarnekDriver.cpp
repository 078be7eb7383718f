#include "VarnekDriver.h"

#include "VarnekBoard.h"

#include "ClkLib.h"
#include "DioLib.h"
#include "RegAccess.h"
#include "SpiLib.h"
#include "UrtLib.h"
#include "WdtLib.h"

// Initialised data, not zero-fill: start-up copies them from flash like every initial value.
[[gnu::section(".data.board")]] volatile unsigned char ucComRx = 0;
[[gnu::section(".data.board")]] volatile unsigned char ucTxBufferEmpty = 0;
[[gnu::section(".data.board")]] volatile unsigned char ucWaitForRX = 0;

namespace {

using namespace varnek_board;

constexpr unsigned long kRxPause = 0x6000;  // delay units before each awaited byte
constexpr unsigned kRxSlots = 4;            // bytes ReceiveFromUart can assemble
constexpr unsigned kSpiTxFifo = 4;          // SPI0 transmit FIFO depth

}  // namespace

void VarnekInitialise(void) {
  // Watchdog time-outs become an interrupt request that stays disabled.
  WdtCfg(T3CON_PRE_DIV1, T3CON_IRQ_EN, T3CON_PD_DIS);
  ClkDis(CLKDIS_DISI2CCLK | CLKDIS_DISPWMCLK | CLKDIS_DIST0CLK | CLKDIS_DIST1CLK | CLKDIS_DISDACCLK);
  ClkCfg(0, 0, 0, 0);  // 16 MHz internal oscillator, undivided
  ClkSel(0, 0, 0, 7);  // SPI, I2C, UART undivided; PWM / 128

  // Port 1 pins 4..7: SPI0 MISO, SCLK, MOSI, CS.
  static_assert(kSpiPort == 1, "SPI0's pins are port 1's");
  for (int pin = kSpiMisoPin; pin <= kSpiCsPin; pin++) {
    DioCfgPin(pORV_GP1, pin, kSpiFunction);
  }

  // SPI0: mode-3 master, transfer on SPITX write, chip select held across queued bytes.
  SpiBaud(pORV_SPI0, kSpiDivider, SPIDIV_BCRST_EN);
  SpiCfg(pORV_SPI0, SPICON_MOD_TX4RX4, SPICON_MASEN_EN,
         SPICON_CON_EN | SPICON_RXOF_EN | SPICON_ZEN_EN | SPICON_TIM_TXWR | SPICON_CPOL_HIGH |
             SPICON_CPHA_SAMPLETRAILING | SPICON_ENABLE_EN);
  SpiFifoFlush(pORV_SPI0, SPICON_TFLUSH_EN, SPICON_RFLUSH_EN);

  UARTINIT();

  // The UART's sources are enabled already; opening the line lets the handler run from here on.
  NVIC_EnableIRQ(UART_IRQn);
}

void UARTINIT(void) {
  // Port 0 pins 1 and 2 to UART RXD and TXD, directly and then once more through the library.
  static_assert(kUartPort == 0, "the UART's pins are port 0's");
  RegWr(pORV_GP0->GPCON, RegRd(pORV_GP0->GPCON) | kUartPinsGpcon);
  DioCfgPin(pORV_GP0, kUartRxdPin, kUartFunction);
  DioCfgPin(pORV_GP0, kUartTxdPin, kUartFunction);

  UrtCfg(pORV_UART, kConsoleBaud, COMLCR_WLS_8BITS, 0);  // 8N1
  UrtMod(pORV_UART, COMMCR_DTR, 0);                      // write flag 0: reads COMMSR only
  UrtIntCfg(pORV_UART, COMIEN_ERBFI | COMIEN_ETBEI | COMIEN_ELSI | COMIEN_EDSSI | COMIEN_EDMAT | COMIEN_EDMAR);
}

// Up to four bytes, the transmit FIFO's depth, are queued before any reply is read, so a frame
// leaves as one transfer under one chip-select assertion. A longer exchange keeps the FIFO topped
// up, one byte for each reply collected, so no byte is written into a full FIFO.
void SpiFunction(unsigned char *OutputBuff, unsigned char *InputBuff, unsigned int NoOfBytes) {
  unsigned int queued = 0;
  for (int i = 0; static_cast<unsigned int>(i) < NoOfBytes; i++) {
    for (; queued < NoOfBytes && queued - i < kSpiTxFifo; queued++) {
      SpiTx(pORV_SPI0, OutputBuff[queued]);
    }
    while ((SpiSta(pORV_SPI0) & SPISTA_RXFSTA_MSK) == 0) {
    }
    InputBuff[i] = static_cast<unsigned char>(SpiRx(pORV_SPI0));
  }
}

// One unit is 32 passes of an empty loop; the volatile counter keeps every pass.
void Delay1(unsigned long DelayTime) {
  volatile unsigned char pass;
  while (DelayTime != 0) {
    pass = 0;
    while (pass < 0x20) {
      pass = pass + 1;
    }
    DelayTime--;
  }
}

// Returns only once the byte has completely left the transmitter.
void PutChar(unsigned char SendCh) {
  UrtTx(pORV_UART, SendCh);
  while ((UrtLinSta(pORV_UART) & COMLSR_TEMT) == 0) {
  }
}

unsigned int PutString(const char *SendStr) {
  unsigned int Length = 0;
  while (SendStr[Length] != 0) {
    PutChar(static_cast<unsigned char>(SendStr[Length]));
    Length++;
  }
  return Length;
}

// Prints the BytesNumber least significant hex digits, upper case, leading zeros kept.
void PutData(unsigned int SendData, unsigned char BytesNumber) {
  unsigned char SendTemp[8];
  for (unsigned char &nibble : SendTemp) {  // entry k: bits 31 - 4k down to 28 - 4k
    nibble = static_cast<unsigned char>(SendData >> 28);
    SendData <<= 4;
  }
  // Wraps modulo 256, so a count above 8 prints nothing.
  for (unsigned char i = static_cast<unsigned char>(8 - BytesNumber); i < 8; i++) {
    const unsigned char n = SendTemp[i];
    PutChar(static_cast<unsigned char>(n < 10 ? 0x30 + n : n + 0x37));
  }
}

unsigned int RecString(void) {
  ucWaitForRX = 1;
  while (ucWaitForRX != 0) {
  }
  return ucComRx;
}

// Bytes are taken one per pause-and-wait cycle; a count above 4 is cut to 4, the bytes TempData
// holds.
unsigned int ReceiveFromUart(unsigned char NoOfBytes) {
  unsigned int TempData[kRxSlots];
  unsigned int value = 0;
  if (NoOfBytes > kRxSlots) {
    NoOfBytes = kRxSlots;
  }
  for (unsigned char i = 0; i < NoOfBytes; i++) {
    Delay1(kRxPause);
    TempData[i] = RecString();
  }
  for (unsigned char i = 0; i < NoOfBytes; i++) {
    value = (value << 8) | TempData[i];
  }
  return value;
}

// COMLSR first, always: the read ends a line-status condition. Then two independent bit tests on
// the one COMIIR value, so the line-status code (0x6) does both. A pending modem-status source
// (code 0 in bits 2:1 with an interrupt pending, whatever the bits above) is ended by the one
// COMMSR read; without it the request would stay up for ever.
void UART_Int_Handler(void) {
  const unsigned char ucCOMSTA0 = static_cast<unsigned char>(UrtLinSta(pORV_UART));
  const unsigned char ucCOMIID0 = static_cast<unsigned char>(UrtIntSta(pORV_UART));
  (void)ucCOMSTA0;
  if ((ucCOMIID0 & (COMIIR_STA_MSK | COMIIR_NINT_MSK)) == COMIIR_STA_MODEMSTATUS) {
    (void)UrtModSta(pORV_UART);
  }
  if ((ucCOMIID0 & COMIIR_STA_TXBUFEMPTY) == COMIIR_STA_TXBUFEMPTY) {
    ucTxBufferEmpty = 1;
  }
  if ((ucCOMIID0 & COMIIR_STA_RXBUFFULL) == COMIIR_STA_RXBUFFULL) {
    ucComRx = static_cast<unsigned char>(UrtRx(pORV_UART));  // the byte before the flag
    ucWaitForRX = 0;
  }
}

// Board support: bring-up, the sensor's SPI exchange, counted delay, console output and input.
#pragma once

extern "C" {
// Shared with the UART interrupt: single-byte loads and stores only.
extern volatile unsigned char ucComRx;          // last byte read from COMRX
extern volatile unsigned char ucWaitForRX;      // 1 while RecString waits for a byte
extern volatile unsigned char ucTxBufferEmpty;  // a transmit-empty report has been served

void VarnekInitialise(void);
void UARTINIT(void);

void SpiFunction(unsigned char *OutputBuff, unsigned char *InputBuff, unsigned int NoOfBytes);
void Delay1(unsigned long DelayTime);

void PutChar(unsigned char SendCh);
unsigned int PutString(const char *SendStr);
void PutData(unsigned int SendData, unsigned char BytesNumber);

unsigned int RecString(void);
unsigned int ReceiveFromUart(unsigned char NoOfBytes);

void UART_Int_Handler(void);
}

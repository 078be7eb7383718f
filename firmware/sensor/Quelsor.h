// Quelsor vibration sensor on SPI0: register protocol and spectrum readout.
#pragma once

extern "C" {
void QuelsorWriteCommand(unsigned char Address, unsigned int SendValue);
int QuelsorReadCommand(unsigned char Address);
void QuelsorStartAcquiring(void);
void QuelsorReadFFTData(unsigned int *DataBuff, unsigned char AxisAddress);
void QuelsorReadThreeAxisData(unsigned int *XAxisDataBuff, unsigned int *YAxisDataBuff, unsigned int *ZAxisDataBuff);
}

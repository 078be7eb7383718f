#include "Quelsor.h"

#include "VarnekBoard.h"

#include "DioLib.h"
#include "QuelsorRegisters.h"
#include "VarnekDriver.h"

namespace {

using namespace quelsor;

constexpr unsigned long kFramePause = 5;  // delay units after every frame
constexpr unsigned int kSpectrumLength = 256;
constexpr int kBusyMask = 1 << varnek_board::kBusyPin;  // high while capturing

// One two-byte frame, then the pause the sensor needs before the next.
void Frame(unsigned char *SendTemp, unsigned char *ReceiveTemp) {
  SpiFunction(SendTemp, ReceiveTemp, 2);
  Delay1(kFramePause);
}

unsigned int Word(const unsigned char *ReceiveTemp) {
  return (ReceiveTemp[0] << 8u) | ReceiveTemp[1];  // one halfword load, bytes swapped
}

}  // namespace

void QuelsorWriteCommand(unsigned char Address, unsigned int SendValue) {
  unsigned char SendTemp[2] = {static_cast<unsigned char>(Address | kWriteFlag),
                               static_cast<unsigned char>(SendValue & 0xFF)};
  unsigned char ReceiveTemp[2];
  Frame(SendTemp, ReceiveTemp);
}

// Replies lag their request by one frame: the second, repeated request carries the answer.
int QuelsorReadCommand(unsigned char Address) {
  unsigned char SendTemp[2] = {Address, 0x00};
  unsigned char ReceiveTemp[2];
  Frame(SendTemp, ReceiveTemp);
  Frame(SendTemp, ReceiveTemp);
  return static_cast<int>(Word(ReceiveTemp));
}

void QuelsorStartAcquiring(void) { QuelsorWriteCommand(kCommandHigh, kStartCapture); }

// Index to 0, one priming request, then 256 pipelined requests: the reply to request k lands in
// entry k, and the last request stays outstanding in the sensor.
void QuelsorReadFFTData(unsigned int *DataBuff, unsigned char AxisAddress) {
  QuelsorWriteCommand(kIndexLow, 0);
  QuelsorWriteCommand(kIndexHigh, 0);
  unsigned char SendTemp[2] = {AxisAddress, 0x00};
  unsigned char ReceiveTemp[2];
  Frame(SendTemp, ReceiveTemp);
  for (unsigned int ReadIndex = 0; ReadIndex < kSpectrumLength; ReadIndex++) {
    Frame(SendTemp, ReceiveTemp);
    DataBuff[ReadIndex] = Word(ReceiveTemp);
  }
}

// Waits on the level, not an edge: a line already low starts the readout at once.
void QuelsorReadThreeAxisData(unsigned int *XAxisDataBuff, unsigned int *YAxisDataBuff, unsigned int *ZAxisDataBuff) {
  int StatusValue;
  do {
    StatusValue = DioRd(pORV_GP2);
  } while ((StatusValue & kBusyMask) == kBusyMask);
  QuelsorReadFFTData(XAxisDataBuff, kXAxis);
  QuelsorReadFFTData(YAxisDataBuff, kYAxis);
  QuelsorReadFFTData(ZAxisDataBuff, kZAxis);
}

// The capture test with one slip in its spectrum readout, linked in place of the driver's
// (--wrap), so each image differs from the one a user flashes by that slip alone.
#include "DioLib.h"
#include "Quelsor.h"
#include "QuelsorRegisters.h"
#include "Varnek.h"
#include "VarnekBoard.h"
#include "VarnekDriver.h"

namespace {

using namespace quelsor;

constexpr unsigned int kSpectrumLength = 256;

void Frame(unsigned char *SendTemp, unsigned char *ReceiveTemp) {
  SpiFunction(SendTemp, ReceiveTemp, 2);
  Delay1(5);
}

void ReadSpectrum(unsigned int *DataBuff, unsigned char AxisAddress) {
  QuelsorWriteCommand(kIndexLow, 0);
  QuelsorWriteCommand(kIndexHigh, 0);
  unsigned char SendTemp[2] = {AxisAddress, 0x00};
  unsigned char ReceiveTemp[2];
#if !defined(SLIP_NO_PRIMING)
  Frame(SendTemp, ReceiveTemp);
#endif  // without it, entry k holds the reply to request k-1
  for (unsigned int ReadIndex = 0; ReadIndex < kSpectrumLength; ReadIndex++) {
    Frame(SendTemp, ReceiveTemp);
#if defined(SLIP_BYTES_SWAPPED)
    DataBuff[ReadIndex] = ReceiveTemp[0] | (ReceiveTemp[1] << 8u);  // the first byte taken as the low one
#else
    DataBuff[ReadIndex] = (ReceiveTemp[0] << 8u) | ReceiveTemp[1];
#endif
  }
}

}  // namespace

extern "C" void __wrap_QuelsorReadThreeAxisData(unsigned int *XAxisDataBuff, unsigned int *YAxisDataBuff,
                                                unsigned int *ZAxisDataBuff) {
  while (DioRd(pORV_GP2) & (1 << varnek_board::kBusyPin)) {
  }
#if defined(SLIP_AXES_SWAPPED)
  ReadSpectrum(XAxisDataBuff, kYAxis);
  ReadSpectrum(YAxisDataBuff, kXAxis);
#else
  ReadSpectrum(XAxisDataBuff, kXAxis);
  ReadSpectrum(YAxisDataBuff, kYAxis);
#endif
  ReadSpectrum(ZAxisDataBuff, kZAxis);
}

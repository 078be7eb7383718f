#include "DioLib.h"

#include "RegAccess.h"

namespace {

// One pin's bit of an 8-bit register: clear it, then add the value in (an addition, so a value
// above 1 carries into the next pin and a bit past pin 7 is lost).
std::uint8_t PinUpdate(std::uint8_t reg, int iPin, int iValue) {
  int value = reg;
  value &= 0xFF - (1 << iPin);
  value += iValue << iPin;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

int DioCfg(ORV_GPIO_TypeDef *pPort, int iMpx) {
  RegWr(pPort->GPCON, iMpx);
  return 1;
}

// iMode is the bare code 0..3; it is added, so a larger code carries into the next pin's field.
int DioCfgPin(ORV_GPIO_TypeDef *pPort, int iPin, int iMode) {
  int con = RegRd(pPort->GPCON);
  con &= ~(3 << (2 * iPin));
  con += iMode << (2 * iPin);
  RegWr(pPort->GPCON, con);
  return 1;
}

int DioOen(ORV_GPIO_TypeDef *pPort, int iOen) {
  RegWr(pPort->GPOEN, iOen);
  return 1;
}

int DioOenPin(ORV_GPIO_TypeDef *pPort, int iPin, int iOen) {
  RegWr(pPort->GPOEN, PinUpdate(RegRd(pPort->GPOEN), iPin, iOen));
  return 1;
}

int DioPul(ORV_GPIO_TypeDef *pPort, int iPul) {
  RegWr(pPort->GPPUL, iPul);
  return 1;
}

int DioPulPin(ORV_GPIO_TypeDef *pPort, int iPin, int iPul) {
  RegWr(pPort->GPPUL, PinUpdate(RegRd(pPort->GPPUL), iPin, iPul));
  return 1;
}

int DioOce(ORV_GPIO_TypeDef *pPort, int iOce) {
  RegWr(pPort->GPOCE, iOce);
  return 1;
}

int DioOcePin(ORV_GPIO_TypeDef *pPort, int iPin, int iOce) {
  RegWr(pPort->GPOCE, PinUpdate(RegRd(pPort->GPOCE), iPin, iOce));
  return 1;
}

int DioDrv(ORV_GPIO_TypeDef *pPort, int iOen, int iPul, int iOce) {
  RegWr(pPort->GPOEN, iOen);
  RegWr(pPort->GPPUL, iPul);
  RegWr(pPort->GPOCE, iOce);
  return 1;
}

int DioTriState(ORV_GPIO_TypeDef *pPort) {
  RegWr(pPort->GPOCE, 0xFF);
  RegWr(pPort->GPOEN, 0xFF);
  RegWr(pPort->GPOUT, 0xFF);
  return 1;
}

int DioTriStatePin(ORV_GPIO_TypeDef *pPort, int iPin) {
  const int m = 1 << iPin;
  RegWr(pPort->GPOCE, RegRd(pPort->GPOCE) | m);
  RegWr(pPort->GPOEN, RegRd(pPort->GPOEN) | m);
  RegWr(pPort->GPOUT, RegRd(pPort->GPOUT) | m);
  return 1;
}

int DioRd(ORV_GPIO_TypeDef *pPort) { return RegRd(pPort->GPIN); }

int DioWr(ORV_GPIO_TypeDef *pPort, int iVal) {
  RegWr(pPort->GPOUT, iVal);
  return RegRd(pPort->GPOUT);
}

int DioSet(ORV_GPIO_TypeDef *pPort, int iVal) {
  RegWr(pPort->GPSET, iVal);
  return RegRd(pPort->GPSET);
}

int DioClr(ORV_GPIO_TypeDef *pPort, int iVal) {
  RegWr(pPort->GPCLR, iVal);
  return RegRd(pPort->GPCLR);
}

int DioTgl(ORV_GPIO_TypeDef *pPort, int iVal) {
  RegWr(pPort->GPTGL, iVal);
  return RegRd(pPort->GPTGL);
}

#include "DioLib.h"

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
  pPort->GPCON = iMpx;
  return 1;
}

// iMode is the bare code 0..3; it is added, so a larger code carries into the next pin's field.
int DioCfgPin(ORV_GPIO_TypeDef *pPort, int iPin, int iMode) {
  int con = pPort->GPCON;
  con &= ~(3 << (2 * iPin));
  con += iMode << (2 * iPin);
  pPort->GPCON = con;
  return 1;
}

int DioOen(ORV_GPIO_TypeDef *pPort, int iOen) {
  pPort->GPOEN = iOen;
  return 1;
}

int DioOenPin(ORV_GPIO_TypeDef *pPort, int iPin, int iOen) {
  pPort->GPOEN = PinUpdate(pPort->GPOEN, iPin, iOen);
  return 1;
}

int DioPul(ORV_GPIO_TypeDef *pPort, int iPul) {
  pPort->GPPUL = iPul;
  return 1;
}

int DioPulPin(ORV_GPIO_TypeDef *pPort, int iPin, int iPul) {
  pPort->GPPUL = PinUpdate(pPort->GPPUL, iPin, iPul);
  return 1;
}

int DioOce(ORV_GPIO_TypeDef *pPort, int iOce) {
  pPort->GPOCE = iOce;
  return 1;
}

int DioOcePin(ORV_GPIO_TypeDef *pPort, int iPin, int iOce) {
  pPort->GPOCE = PinUpdate(pPort->GPOCE, iPin, iOce);
  return 1;
}

int DioDrv(ORV_GPIO_TypeDef *pPort, int iOen, int iPul, int iOce) {
  pPort->GPOEN = iOen;
  pPort->GPPUL = iPul;
  pPort->GPOCE = iOce;
  return 1;
}

int DioTriState(ORV_GPIO_TypeDef *pPort) {
  pPort->GPOCE = 0xFF;
  pPort->GPOEN = 0xFF;
  pPort->GPOUT = 0xFF;
  return 1;
}

int DioTriStatePin(ORV_GPIO_TypeDef *pPort, int iPin) {
  const int m = 1 << iPin;
  pPort->GPOCE = pPort->GPOCE | m;
  pPort->GPOEN = pPort->GPOEN | m;
  pPort->GPOUT = pPort->GPOUT | m;
  return 1;
}

int DioRd(ORV_GPIO_TypeDef *pPort) { return pPort->GPIN; }

int DioWr(ORV_GPIO_TypeDef *pPort, int iVal) {
  pPort->GPOUT = iVal;
  return pPort->GPOUT;
}

int DioSet(ORV_GPIO_TypeDef *pPort, int iVal) {
  pPort->GPSET = iVal;
  return pPort->GPSET;
}

int DioClr(ORV_GPIO_TypeDef *pPort, int iVal) {
  pPort->GPCLR = iVal;
  return pPort->GPCLR;
}

int DioTgl(ORV_GPIO_TypeDef *pPort, int iVal) {
  pPort->GPTGL = iVal;
  return pPort->GPTGL;
}

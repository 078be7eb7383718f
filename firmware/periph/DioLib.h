// Digital I/O: GPIO ports 0 to 2, eight pins each.
#pragma once

#include "Varnek.h"

extern "C" {
int DioCfg(ORV_GPIO_TypeDef *pPort, int iMpx);
// Pin 3 with iMode 2 clears GPCON bits 7:6, then adds 0x80.
int DioCfgPin(ORV_GPIO_TypeDef *pPort, int iPin, int iMode);
int DioOen(ORV_GPIO_TypeDef *pPort, int iOen);
int DioOenPin(ORV_GPIO_TypeDef *pPort, int iPin, int iOen);
int DioPul(ORV_GPIO_TypeDef *pPort, int iPul);
int DioPulPin(ORV_GPIO_TypeDef *pPort, int iPin, int iPul);
int DioOce(ORV_GPIO_TypeDef *pPort, int iOce);
int DioOcePin(ORV_GPIO_TypeDef *pPort, int iPin, int iOce);
// Overwrites the whole port's settings, GPOEN first and GPOCE last.
int DioDrv(ORV_GPIO_TypeDef *pPort, int iOen, int iPul, int iOce);
int DioTriState(ORV_GPIO_TypeDef *pPort);
// Pin 3 ORs 0x08 into GPOCE, GPOEN, then GPOUT.
int DioTriStatePin(ORV_GPIO_TypeDef *pPort, int iPin);
int DioRd(ORV_GPIO_TypeDef *pPort);
// Returns GPOUT read back after the write, not a constant 1.
int DioWr(ORV_GPIO_TypeDef *pPort, int iVal);
int DioSet(ORV_GPIO_TypeDef *pPort, int iVal);
int DioClr(ORV_GPIO_TypeDef *pPort, int iVal);
int DioTgl(ORV_GPIO_TypeDef *pPort, int iVal);
}

// The device header as its users write with it, built with the firmware's own flags (-Werror
// included): every line here must compile cleanly.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Varnek.h"

// Registers are plain volatile integers of their own width; reserved members are read-only.
static_assert(std::is_same_v<decltype(ORV_SPI_TypeDef::SPISTA), volatile std::uint16_t>);
static_assert(std::is_same_v<decltype(ORV_UART_TypeDef::COMLSR), volatile std::uint8_t>);
static_assert(std::is_volatile_v<decltype(ORV_GPIO_TypeDef::GPCON)>);
static_assert(std::is_same_v<decltype(ORV_GPIO_TypeDef::RESERVED0), const volatile std::uint16_t>);
static_assert(sizeof(ORV_SPI_TypeDef::SPICON) == 2 && sizeof(ORV_UART_TypeDef::COMTX) == 1);
static_assert(offsetof(ORV_UART_TypeDef, COMDIV) == 0x28 && sizeof(ORV_GPIO_TypeDef) == 0x26);

namespace {

void TakesHalfword(volatile std::uint16_t *reg) { *reg = 0; }
void TakesByte(volatile std::uint8_t *reg) { *reg = 0; }
void BindsHalfword(volatile std::uint16_t &reg) { reg = 1; }

}  // namespace

extern "C" int HeaderUse(unsigned limit, int signed_limit) {
  pORV_SPI0->SPICON |= SPICON_ENABLE_EN;
  pORV_SPI0->SPICON &= ~SPICON_LOOPBACK_EN;
  pORV_GP1->GPOUT ^= 0x10;
  TakesHalfword(&pORV_GP0->GPCON);
  TakesByte(&pORV_UART->COMIEN);
  BindsHalfword(pORV_GP2->GPCON);
  volatile ORV_GPIO_TypeDef *port = pORV_GP2;
  port->GPOEN = 0;
  const int level = port->GPIN;
  auto copy = pORV_SPI0->SPISTA;  // the value, not the register
  static_assert(std::is_same_v<decltype(copy), std::uint16_t>);
  int seen = 0;
  switch (pORV_UART->COMIIR & COMIIR_STA_MSK) {
    case COMIIR_STA_RXBUFFULL:
      seen = 1;
      break;
    case COMIIR_STA_TXBUFEMPTY:
      seen = 2;
      break;
    default:
      break;
  }
  if (pORV_SPI0->SPICNT < limit) ++seen;
  if (pORV_SPI0->SPICNT < signed_limit) ++seen;
  if (pORV_WDT->T3VAL == 0u || pORV_WDT->T3VAL != 0) ++seen;
  return seen + level + copy;
}

// Clock control: core clock source and divider, peripheral dividers and gates.
//
// The system clock is the selected source (16 MHz internal oscillator after reset), halved when
// CLKSYSDIV_DIV2EN is set. The core runs at the system clock divided by 2^CLKCON0_CD; each
// peripheral runs at the system clock divided by 2^(its CLKCON1 code). A bit set in CLKDIS stops
// that peripheral's clock.
#pragma once

#include "peripheral.h"
#include "scheduler.h"

namespace varnek {

class ClockControl : public Peripheral {
 public:
  enum Gate : unsigned { kSpi0 = 0, kSpi1 = 1, kI2c = 2, kUart = 3, kPwm = 4, kT0 = 5, kT1 = 6,
                         kDac = 7, kDma = 8, kAdc = 9 };

  ClockControl() : Peripheral("CLKCTL", 0x40002000, 0x446) { reset(); }

  unsigned width(std::uint32_t offset) const override;
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  bool gated(Gate g) const { return (clkdis_ >> g) & 1; }
  double system_hz() const;
  // Ticks of 62.5 ns that one core cycle lasts.
  Ticks core_cycle_ticks() const;
  double uart_hz() const { return system_hz() / (1u << ((clkcon1_ >> 9) & 7)); }
  double spi_hz(unsigned port) const { return system_hz() / (1u << ((clkcon1_ >> (3 * port)) & 7)); }

  std::uint16_t clkcon0() const { return clkcon0_; }
  std::uint16_t clkcon1() const { return clkcon1_; }
  std::uint16_t clkdis() const { return clkdis_; }
  std::uint16_t clksysdiv() const { return clksysdiv_; }
  std::uint8_t xosccon() const { return xosccon_; }

 private:
  std::uint16_t clkcon0_, clkcon1_, clkdis_, clksysdiv_;
  std::uint8_t xosccon_;
};

}  // namespace varnek

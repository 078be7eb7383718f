// Clock control: core clock source and divider, peripheral dividers and gates.
//
// The system clock is the selected source (16 MHz internal oscillator after reset; the 32.768 kHz
// crystal once XOSCCON enables it, or the 32.768 kHz internal oscillator; there is no external
// clock on this board), halved when CLKSYSDIV_DIV2EN is set. The core runs at the system clock
// divided by 2^CLKCON0_CD; each peripheral at the system clock divided by 2^(its CLKCON1 code).
// A bit set in CLKDIS gates that peripheral's clock. Every change is published on the clocks. The
// 32.768 kHz low-frequency oscillator runs from power-on, whatever is selected; the watchdog
// counts on it.
#pragma once

#include <array>

#include "wiring/peripheral.h"
#include "wiring/wires.h"

namespace varnek {

class ClockControl : public Peripheral {
 public:
  enum Gate : unsigned {
    kSpi0 = 0,
    kSpi1 = 1,
    kI2c = 2,
    kUart = 3,
    kPwm = 4,
    kT0 = 5,
    kT1 = 6,
    kDac = 7,
    kDma = 8,
    kAdc = 9,
    kGates = 10
  };

  ClockControl();

  Clock &core() { return core_; }
  Clock &low_frequency() { return lf_; }
  Clock &clock(Gate g) { return clocks_[g]; }
  double system_hz() const;

  std::uint16_t clkcon0() const { return static_cast<std::uint16_t>(con0_.value()); }
  std::uint16_t clkcon1() const { return static_cast<std::uint16_t>(con1_.value()); }
  std::uint16_t clkdis() const { return static_cast<std::uint16_t>(dis_.value()); }
  bool gated(Gate g) const { return clocks_[g].gated(); }

 private:
  void reset_state() override { publish(); }
  // The clocks follow from the registers: a restore derives them again, telling no listener.
  void own_state(StateIo &io) override {
    if (io.loading()) publish(false);
  }
  void publish(bool tell = true);

  Register &con0_, &con1_, &dis_, &xosc_, &sysdiv_;
  Clock core_{"core"};
  Clock lf_{"lfosc"};
  std::array<Clock, kGates> clocks_{Clock{"spi0"}, Clock{"spi1"}, Clock{"i2c"}, Clock{"uart"}, Clock{"pwm"},
                                    Clock{"t0"},   Clock{"t1"},   Clock{"dac"}, Clock{"dma"},  Clock{"adc"}};
};

}  // namespace varnek

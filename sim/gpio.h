// One GPIO port of eight pins. A pin whose function code is not 0 belongs to a peripheral; an
// input pin in GPIO mode reads what is wired to it, or its pull-up.
#pragma once

#include <array>
#include <functional>

#include "peripheral.h"

namespace varnek {

class GpioPort : public Peripheral {
 public:
  GpioPort(unsigned port, std::uint32_t base)
      : Peripheral("GP" + std::to_string(port), base, 0x26) { reset(); }

  unsigned width(std::uint32_t offset) const override;
  std::uint32_t read(std::uint32_t offset) override;
  void write(std::uint32_t offset, std::uint32_t value) override;
  void reset() override;

  // An external level driven onto a pin (the sensor's busy line).
  void wire_input(unsigned pin, std::function<bool()> level) { inputs_[pin] = std::move(level); }
  unsigned function(unsigned pin) const { return (gpcon_ >> (2 * pin)) & 3; }
  std::uint8_t level() const;

  std::uint16_t gpcon() const { return gpcon_; }
  std::uint8_t gpoen() const { return gpoen_; }
  std::uint8_t gppul() const { return gppul_; }
  std::uint8_t gpoce() const { return gpoce_; }
  std::uint8_t gpout() const { return gpout_; }

 private:
  std::uint16_t gpcon_;
  std::uint8_t gpoen_, gppul_, gpoce_, gpout_;
  std::array<std::function<bool()>, 8> inputs_;
};

}  // namespace varnek

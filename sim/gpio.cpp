/*
 * Stores what is written to a port's registers and works out the pin levels afresh whenever they
 * are read, from the registers and the wired inputs, so no cached level can go stale.
 */
#include "gpio.h"

namespace varnek {

unsigned GpioPort::width(std::uint32_t offset) const {
  switch (offset) {
    case 0x00: return 2;
    case 0x04: case 0x08: case 0x0C: case 0x14: case 0x18: case 0x1C: case 0x20: case 0x24: return 1;
    default: return 0;
  }
}

std::uint8_t GpioPort::level() const {
  std::uint8_t v = 0;
  for (unsigned pin = 0; pin < 8; ++pin) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << pin);
    bool high;
    // An open-circuit output set to 1 fails this test and falls through to the wired input or the
    // pull-up; set to 0 it drives low.
    if (function(pin) == 0 && (gpoen_ & bit) && !((gpoce_ & bit) && (gpout_ & bit))) {
      high = gpout_ & bit;  // driven; open-circuit only drives low
    } else if (inputs_[pin]) {
      high = inputs_[pin]();
    } else {
      high = gppul_ & bit;  // nothing drives it: the pull-up decides
    }
    if (high) v |= bit;
  }
  return v;
}

std::uint32_t GpioPort::read(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return gpcon_;
    case 0x04: return gpoen_;
    case 0x08: return gppul_;
    case 0x0C: return gpoce_;
    case 0x14: return level();
    case 0x18: return gpout_;
    default: return 0;  // GPSET, GPCLR and GPTGL read 0
  }
}

void GpioPort::write(std::uint32_t offset, std::uint32_t value) {
  const auto b = static_cast<std::uint8_t>(value);
  switch (offset) {
    case 0x00: gpcon_ = static_cast<std::uint16_t>(value); break;
    case 0x04: gpoen_ = b; break;
    case 0x08: gppul_ = b; break;
    case 0x0C: gpoce_ = b; break;
    case 0x18: gpout_ = b; break;
    // With gpout_ at 0x0F, writing 0x3C here gives 0x3F, at 0x20 gives 0x03 and at 0x24 gives
    // 0x33.
    case 0x1C: gpout_ |= b; break;
    case 0x20: gpout_ &= static_cast<std::uint8_t>(~b); break;
    case 0x24: gpout_ ^= b; break;
    default: break;  // GPIN is read-only
  }
}

void GpioPort::reset() {
  gpcon_ = 0;
  gpoen_ = 0;
  // All pull-ups start on, so unwired pins read high after a reset.
  gppul_ = 0xFF;
  gpoce_ = 0;
  gpout_ = 0;
}

}  // namespace varnek

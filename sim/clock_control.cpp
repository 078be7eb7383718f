/*
 * Keeps the clock registers as raw values and works out each rate when asked, so a register write
 * shows in the next query with nothing to refresh. system_hz() picks and halves the source, and
 * core_cycle_ticks() divides it further for the core. A rate or cycle length of 0 means the clock
 * is stopped.
 */
#include "clock_control.h"

#include <cmath>

namespace varnek {

namespace {
constexpr double kHfOscHz = 16e6;
constexpr double kLowHz = 32768;  // low-frequency oscillator and watch crystal
}  // namespace

unsigned ClockControl::width(std::uint32_t offset) const {
  switch (offset) {
    case 0x000: case 0x004: case 0x02C: case 0x444: return 2;
    case 0x410: return 1;
    default: return 0;
  }
}

std::uint32_t ClockControl::read(std::uint32_t offset) {
  switch (offset) {
    case 0x000: return clkcon0_;
    case 0x004: return clkcon1_;
    case 0x02C: return clkdis_;
    case 0x410: return xosccon_;
    case 0x444: return clksysdiv_;
    default: return 0;
  }
}

void ClockControl::write(std::uint32_t offset, std::uint32_t value) {
  switch (offset) {
    case 0x000: clkcon0_ = static_cast<std::uint16_t>(value); break;
    case 0x004: clkcon1_ = static_cast<std::uint16_t>(value); break;
    case 0x02C: clkdis_ = static_cast<std::uint16_t>(value); break;
    // Only bits 0 and 2 are stored, so the others read back as 0.
    case 0x410: xosccon_ = static_cast<std::uint8_t>(value & 0x05); break;
    case 0x444: clksysdiv_ = static_cast<std::uint16_t>(value); break;
    default: break;
  }
}

void ClockControl::reset() {
  clkcon0_ = 0;
  clkcon1_ = 0;
  // All ones gates every peripheral until firmware clears its bit.
  clkdis_ = 0xFFFF;
  clksysdiv_ = 0;
  xosccon_ = 0;
}

double ClockControl::system_hz() const {
  double src;
  switch ((clkcon0_ >> 3) & 3) {
    case 0: src = kHfOscHz; break;
    case 1: src = (xosccon_ & 1) ? kLowHz : 0; break;  // crystal only once enabled
    case 2: src = kLowHz; break;
    default: src = 0; break;  // no external clock on this board
  }
  return (clksysdiv_ & 1) ? src / 2 : src;
}

Ticks ClockControl::core_cycle_ticks() const {
  const double core = system_hz() / (1u << (clkcon0_ & 7));
  if (core <= 0) return 0;
  // A tick is one 16 MHz period, so divider code 3 on the undivided oscillator gives 2 MHz and 8
  // ticks.
  return static_cast<Ticks>(std::llround(kHfOscHz / core));
}

}  // namespace varnek

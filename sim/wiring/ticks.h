// Virtual time. It counts ticks of the 16 MHz internal oscillator (62.5 ns); everything that
// happens on the board happens at a tick.
#pragma once

#include <cstdint>
#include <string>

namespace varnek {

using Ticks = std::uint64_t;

inline constexpr Ticks kTicksPerSecond = 16'000'000;
inline constexpr Ticks kNever = ~Ticks{0};
// The longest run a user may ask for: a day of virtual time.
inline constexpr Ticks kLongestRun = 86400 * kTicksPerSecond;
inline constexpr double TicksToMicroseconds(Ticks t) { return static_cast<double>(t) / 16.0; }
// A decimal number and a unit, s, ms, us or ns ("20ms", "1.5s"): ticks, at most kLongestRun.
// Throws SimError on anything else.
Ticks ParseDuration(const std::string &text);

// What tells the time: a wire stamps each change of level with it.
class TimeSource {
 public:
  virtual Ticks now() const = 0;

 protected:
  ~TimeSource() = default;
};

}  // namespace varnek

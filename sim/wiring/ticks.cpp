/*
 * Turns a duration text into ticks by matching its unit suffix, checking the number strictly and
 * scaling it, with SimError for anything unfit.
 */
#include "wiring/ticks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/errors.h"

namespace varnek {

namespace {

// A decimal number: digits with an optional fraction, nothing else (no sign, exponent or base).
bool Decimal(const std::string &text, double &out) {
  const auto dot = text.find('.');
  const std::string whole = text.substr(0, dot), frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  const auto digits = [](const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // ".5" passes, while "5." and "." fail because a dot needs digits after it.
  if (!(digits(whole) || (whole.empty() && !frac.empty())) || (dot != std::string::npos && !digits(frac))) return false;
  out = std::strtod(text.c_str(), nullptr);
  return std::isfinite(out);
}

}  // namespace

Ticks ParseDuration(const std::string &text) {
  static const struct {
    const char *unit;
    double ticks;
  } kUnits[] = {{"ns", 0.016}, {"us", 16.0}, {"ms", 16000.0}, {"s", 16e6}};
  // "s" must stay last: "20ms" also ends in "s", and would leave "20m", which is no number.
  for (const auto &u : kUnits) {
    const std::string unit = u.unit;
    if (text.size() <= unit.size() || text.compare(text.size() - unit.size(), unit.size(), unit) != 0) continue;
    double v;
    if (!Decimal(text.substr(0, text.size() - unit.size()), v)) break;
    const double ticks = v * u.ticks;
    // Checked while still a double, so a huge value is refused before the conversion to an
    // integer.
    if (ticks > static_cast<double>(kLongestRun))
      throw SimError("duration '" + text + "' is longer than the board runs: at most 86400s (a day)");
    // Rounds to the nearest tick: 100ns is 1.6 ticks and becomes 2.
    return static_cast<Ticks>(std::llround(ticks));
  }
  throw SimError("bad duration '" + text + "': give a decimal number and a unit, s, ms, us or ns (for example 20ms)");
}

}  // namespace varnek

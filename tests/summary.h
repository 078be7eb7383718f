// What a run leaves that tests compare: the report's figures, the console with the time of each
// byte, and the spectra the firmware holds.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "rig/rig.h"

namespace varnek::test {

struct RunSummary {
  std::uint64_t instructions = 0, interrupts = 0, cycles = 0;
  std::optional<Ticks> idle;
  std::uint32_t stack = 0;
  std::size_t frames = 0, miso_edges = 0;
  std::vector<std::pair<Ticks, char>> console;
  std::vector<std::uint32_t> spectra;  // X, Y, Z one after the other
  bool operator==(const RunSummary &) const = default;
};

inline RunSummary Summarize(const Rig &b) {
  RunSummary s{b.stats().instructions,
               b.stats().interrupts,
               b.stats().cycles(),
               b.stats().first_idle,
               b.stack_high_water(),
               b.sensor().pins().frames,
               b.sensor().pins().miso_edges,
               {},
               {}};
  for (const ConsoleByte &c : b.console().received()) s.console.emplace_back(c.time, c.shown());
  for (const auto &axis : b.spectra()) s.spectra.insert(s.spectra.end(), axis.begin(), axis.end());
  return s;
}

}  // namespace varnek::test

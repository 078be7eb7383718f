// The firmware's readout judged against the sensor: its three axis buffers, value for value,
// against the spectra the sensor sent for the capture, with the common slips named.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "board/sensor/measure.h"

namespace varnek {

struct Readout {
  struct Difference {
    unsigned axis, bin;  // axis 0 X, 1 Y, 2 Z
    std::uint32_t buffer, sent;
  };
  std::size_t matching = 0, values = 0;
  std::string finding;            // what the differences are, where one slip explains them all
  std::vector<Difference> worst;  // the largest differences, at most kWorst
  static constexpr std::size_t kWorst = 5;
  bool holds() const { return matching == values; }
  // One line: "the firmware's buffers hold what the sensor sent: 768 of 768 values", or the
  // count that differ, the finding and the worst.
  std::string said() const;
};

// As the JSON report carries it: matching, values, finding, worst (axis, bin, hz, buffer, sent).
nlohmann::json ToJson(const Readout &r);

Readout CheckReadout(const std::array<std::vector<std::uint32_t>, 3> &buffers, const std::array<Spectrum, 3> &sent);

}  // namespace varnek

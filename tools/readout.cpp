/*
 * Compares the firmware's three axis buffers with the spectra the sensor sent, 256 bins an axis.
 * CheckReadout counts the matches and collects the mismatches; if there are some, Finding searches
 * the whole buffers for one slip behind them all, and only the largest differences are kept.
 * said() and ToJson then word that result without comparing again.
 */
#include "tools/readout.h"

#include <algorithm>
#include <cstdio>

namespace varnek {

namespace {

constexpr const char *kAxes[] = {"X", "Y", "Z"};

// The buffer must be at least as long as the spectrum, as its length is not checked; entries
// beyond that are ignored.
bool Holds(const std::vector<std::uint32_t> &buffer, const Spectrum &sent) {
  for (std::size_t k = 0; k < sent.size(); ++k)
    if (buffer[k] != sent[k]) return false;
  return true;
}

// The slip that explains every difference, if one does.
std::string Finding(const std::array<std::vector<std::uint32_t>, 3> &b, const std::array<Spectrum, 3> &s) {
  // Axes swapped: each buffer holds another axis's spectrum whole.
  std::string swapped;
  bool all_placed = true;
  for (unsigned a = 0; a < 3; ++a) {
    if (Holds(b[a], s[a])) continue;
    unsigned from = 3;
    for (unsigned o = 0; o < 3; ++o)
      if (o != a && Holds(b[a], s[o])) from = o;
    if (from == 3) {
      all_placed = false;
      break;
    }
    swapped += std::string(swapped.empty() ? "" : ", ") + kAxes[a] + " holds " + kAxes[from];
  }
  if (all_placed && !swapped.empty()) return "axes swapped: " + swapped;
  // Bytes swapped, or every value a few bins off, on every axis that differs.
  bool bytes = true;
  // Equal values pass too, so a partly swapped buffer still counts: 0x1234 sent may be held as
  // 0x1234 or 0x3412.
  for (unsigned a = 0; a < 3; ++a)
    for (std::size_t k = 0; k < 256; ++k)
      if (b[a][k] != s[a][k] && b[a][k] != static_cast<std::uint32_t>((s[a][k] >> 8) | (s[a][k] & 0xFF) << 8))
        bytes = false;
  if (bytes) return "bytes swapped";
  // The first shift that fits wins, tried from -3 up. Entries whose source lies outside 0 to 255
  // go unchecked: with shift 2, entry 0 must hold the sent bin 2, but 254 and 255 may hold
  // anything.
  for (int shift = -3; shift <= 3; ++shift) {
    if (shift == 0) continue;
    bool fits = true;
    for (unsigned a = 0; a < 3 && fits; ++a) {
      if (Holds(b[a], s[a])) continue;
      for (int k = 0; k < 256 && fits; ++k)
        if (k + shift >= 0 && k + shift < 256 && b[a][k] != s[a][k + shift]) fits = false;
    }
    if (fits) {
      char t[64];
      std::snprintf(t, sizeof t, "shifted by %d bin%s (entry k holds the sensor's k%+d)", shift > 0 ? shift : -shift,
                    shift == 1 || shift == -1 ? "" : "s", shift);
      return t;
    }
  }
  return "";
}

}  // namespace

Readout CheckReadout(const std::array<std::vector<std::uint32_t>, 3> &buffers, const std::array<Spectrum, 3> &sent) {
  Readout r;
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned k = 0; k < 256; ++k) {
      ++r.values;
      if (buffers[a][k] == sent[a][k]) {
        ++r.matching;
      } else {
        r.worst.push_back({a, k, buffers[a][k], sent[a][k]});
      }
    }
  if (r.holds()) return r;
  r.finding = Finding(buffers, sent);
  // Larger minus smaller, because the values are unsigned: 3 - 5 would wrap round and rank a
  // difference of 2 among the largest.
  auto size = [](const Readout::Difference &d) { return d.buffer > d.sent ? d.buffer - d.sent : d.sent - d.buffer; };
  // Stable, so equal differences stay in axis, then bin order.
  std::stable_sort(r.worst.begin(), r.worst.end(), [&](const auto &x, const auto &y) { return size(x) > size(y); });
  if (r.worst.size() > Readout::kWorst) r.worst.resize(Readout::kWorst);
  return r;
}

nlohmann::json ToJson(const Readout &r) {
  nlohmann::json worst = nlohmann::json::array();
  for (const Readout::Difference &d : r.worst)
    worst.push_back({{"axis", std::string(1, "XYZ"[d.axis])},
                     {"bin", d.bin},
                     {"hz", d.bin * measure::kBinHz},
                     {"buffer", d.buffer},
                     {"sent", d.sent}});
  return {{"matching", r.matching}, {"values", r.values}, {"finding", r.finding}, {"worst", worst}};
}

std::string Readout::said() const {
  if (holds())
    return "the firmware's buffers hold what the sensor sent: " + std::to_string(matching) + " of " +
           std::to_string(values) + " values";
  std::string s =
      std::to_string(values - matching) + " of " + std::to_string(values) + " values differ from what the sensor sent";
  if (!finding.empty()) s += " (" + finding + ")";
  s += "; worst:";
  char t[96];
  for (const Difference &d : worst) {
    std::snprintf(t, sizeof t, " %s bin %u (%g Hz) holds %u, sent %u;", kAxes[d.axis], d.bin, d.bin * measure::kBinHz,
                  d.buffer, d.sent);
    s += t;
  }
  // Drops the semicolon after the last difference.
  s.pop_back();
  return s;
}

}  // namespace varnek

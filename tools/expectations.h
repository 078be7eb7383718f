// What a CI job states about a run, checked against its result: text or a pattern on the console
// (by a virtual-time deadline or at all), a pattern that must never show, a peak of a spectrum,
// the spectra whole, and the readout. Each comes to a verdict of one line.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/console_match.h"
#include "board/sensor/measure.h"
#include "tools/readout.h"

namespace varnek {

struct RunResult;

struct Expectation {
  enum class Kind { Text, Pattern, FailOn, Peak, Spectra, Readout };
  Kind kind = Kind::Text;
  std::string given;  // the option and its value, as the user wrote them
  // Text, Pattern and FailOn: what is searched for, and by when (since power-on).
  std::string what;
  std::shared_ptr<const ConsoleMatcher> matcher;
  std::optional<Ticks> by;
  // Peak: on an axis near a frequency (given in Hz, or as an order of the running speed), an
  // amplitude within a tolerance (a fraction of it, or in g).
  unsigned axis = 0;
  double hz = 0;
  std::optional<double> order;
  double g = 0, tolerance_g = 0;
  std::string amplitude_text;  // "0.80 g ±3%"
  // Spectra: each bin within `counts` of the file's.
  std::array<Spectrum, 3> spectra{};
  unsigned counts = 0;
};

// "TEXT" or "TEXT@<TIME" for --expect and --expect-re; a pattern for --fail-on.
Expectation ParseConsoleExpectation(Expectation::Kind kind, const std::string &value);
// "AXIS@FREQ=AMPLITUDE±TOLERANCE": x, y or z; 30Hz or 2x (an order of `shaft_hz`, refused
// without one); 0.80g; 3% or 0.02g ("+-" for "±").
Expectation ParsePeakExpectation(const std::string &value, std::optional<double> shaft_hz);
Expectation SpectraExpectation(const std::string &file, const std::array<Spectrum, 3> &spectra, unsigned counts);
Expectation ReadoutExpectation();

struct Verdict {
  const Expectation *expectation;
  bool met;
  std::string said;         // met: what was seen; not: what was expected and what was seen instead
  std::optional<Ticks> at;  // the console match's virtual time, since power-on
};

// `readout`: the run's readout judged against the sensor, nothing when no capture finished.
std::vector<Verdict> Judge(const std::vector<Expectation> &expectations, const RunResult &r,
                           const std::optional<Readout> &readout);

// The first --fail-on pattern that has matched what the console holds, if any: the run ends there.
const Expectation *FailedOn(const std::vector<Expectation> &expectations, const std::vector<ConsoleByte> &got);

}  // namespace varnek

/*
 * Turns the options that state what a run must show into Expectation records, and later judges
 * those records against the run's result. The parsing functions read the user's text and throw a
 * SimError for what they refuse, so the judging functions work on fields already filled in. Judge
 * hands each expectation to the function for its kind and collects one Verdict apiece, while
 * FailedOn looks at the fail-on patterns alone. A Verdict points at its expectation instead of
 * copying it, so the vector given to Judge must outlive the verdicts and stay unchanged. Console
 * times are counted from r.stats.since.
 */
#include "tools/expectations.h"

#include <cmath>
#include <cstdio>

#include "base/errors.h"
#include "base/format.h"
#include "tools/plan.h"
#include "tools/readout.h"
#include "tools/run_options.h"
#include "tools/session.h"

namespace varnek {

namespace {

// Indexed by axis number, so the order must match that of r.axes: 0 is X, 1 is Y, 2 is Z.
constexpr const char *kAxes = "XYZ";

// Text as the console would have to show it, quoted, its control characters escaped.
std::string Quoted(const std::string &text) {
  std::string s = "'";
  // Unsigned, because a plain char may be signed: the bytes of a UTF-8 character would then be
  // negative and fall into the branch for codes below 0x20.
  for (unsigned char c : text) {
    if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c < 0x20 || c == 0x7F) {  // UTF-8 stays as it is
      // Needs five bytes at most: an escape byte 0x1B becomes the four characters \x1B and the
      // terminating null.
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      s += hex;
    } else {
      s += static_cast<char>(c);
    }
  }
  return s + "'";
}

// Fields that do not belong to the kind keep their defaults, so the caller fills in only its own.
Expectation Make(Expectation::Kind kind, std::string given) {
  Expectation e;
  e.kind = kind;
  e.given = std::move(given);
  return e;
}

// Signs are refused here for frequencies, orders, amplitudes and tolerances alike: a value below
// zero gets the same message as text that does not parse. `what` opens the message and names the
// option and the part at fault.
double Number(const std::string &text, const std::string &what) {
  const auto v = ParseDecimal(text);
  if (!v || *v < 0) throw SimError(what + ": '" + text + "' is not a number");
  return *v;
}

bool EndsWith(const std::string &s, const std::string &tail) {
  // The length is tested first, since the subtraction is unsigned and would wrap for a text
  // shorter than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// An order is shown with the frequency it came to, as "2x (60.00 Hz)" for a shaft at 30 Hz; a
// frequency given directly is shown alone, as "60 Hz".
std::string Where(const Expectation &e) {
  return e.order ? Fixed("%gx", *e.order) + " (" + Fixed("%.2f Hz", e.hz) + ")" : Fixed("%g Hz", e.hz);
}

// Needs e.matcher, which only ParseConsoleExpectation sets. The deadline is stated from power-on
// while console bytes carry absolute times, so `since` is added before searching and taken off
// again for the message and the verdict.
Verdict JudgeConsole(const Expectation &e, const RunResult &r) {
  const Ticks since = r.stats.since;
  const Ticks by = e.by ? since + *e.by : kNever;
  const auto m = e.matcher->find(r.console, 0, by);
  const std::string what = (e.kind == Expectation::Kind::Text ? "" : "a match for ") + Quoted(e.what);
  if (m) return {&e, true, what + " at " + Ms(m->time - since), m->time - since};
  std::string said = "expected " + what + (e.by ? " by " + Ms(*e.by) : "") + "; ";
  // A failed search also reports what the console did hold by the deadline, so that a near miss
  // can be told from a silent console.
  if (const auto held = HeldBy(r.console, 0, by)) {
    said += "the console held " + Quoted(held->text) + " at " + Ms(held->time - since);
  } else {
    said += "the console held nothing" + (e.by ? " by then" : std::string());
  }
  // Searched once more with no deadline: text that came too late is reported with its time, but
  // the verdict stays unmet.
  if (const auto late = e.matcher->find(r.console, 0)) said += ", and showed it at " + Ms(late->time - since);
  return {&e, false, said, std::nullopt};
}

Verdict JudgePeak(const Expectation &e, const RunResult &r) {
  const std::string what = "a peak of " + e.amplitude_text + " on " + kAxes[e.axis] + " near " + Where(e);
  const Peak *nearest = nullptr;
  // `nearest` points into this vector, so it has to be a named local that lives until the message
  // is built.
  const auto peaks = FindPeaks(r.axes[e.axis]);
  // Of the peaks at most one bin width away, the closest in frequency is taken, whatever its
  // height; at equal distance the earlier one stays, as the comparison is strict.
  for (const Peak &p : peaks)
    if (std::abs(p.hz - e.hz) <= measure::kBinHz && (!nearest || std::abs(p.hz - e.hz) < std::abs(nearest->hz - e.hz)))
      nearest = &p;
  if (!nearest)
    return {
        &e, false,
        "expected " + what + "; " + kAxes[e.axis] + " has no peak within " + Fixed("%g Hz", measure::kBinHz) + " of it",
        std::nullopt};
  const std::string seen = Fixed("%.4f g", nearest->g) + " at " + Fixed("%.2f Hz", nearest->hz);
  // The tolerance is in g by now, even if given in percent. For 0.80g±3% it is 0.024, so a peak of
  // 0.81 g passes and one of 0.83 g fails.
  if (std::abs(nearest->g - e.g) <= e.tolerance_g)
    return {&e, true, std::string(1, kAxes[e.axis]) + " peak " + seen, std::nullopt};
  return {&e, false, "expected " + what + "; the peak there is " + seen, std::nullopt};
}

// Compares all three axes bin by bin, 3 x 256 = 768 in total, and goes on after the first
// difference, so the message can give both how many bins differ and which one differs most.
Verdict JudgeSpectra(const Expectation &e, const RunResult &r) {
  std::size_t differ = 0;
  unsigned worst_axis = 0, worst_bin = 0;
  std::uint64_t worst = 0;
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned k = 0; k < 256; ++k) {
      const std::uint32_t got = r.axes[a][k], want = e.spectra[a][k];
      // The smaller is taken from the larger because both are unsigned: with 5 read and 9 wanted,
      // the plain difference would wrap instead of giving 4.
      const std::uint64_t d = got > want ? got - want : want - got;
      // A difference equal to the allowance still passes: with `counts` at 2, a bin off by 2 is
      // accepted and one off by 3 is counted.
      if (d <= e.counts) continue;
      ++differ;
      // Any bin that gets here differs by at least 1, so the first one always replaces the initial
      // 0; among equals the earliest is kept.
      if (d > worst) {
        worst = d;
        worst_axis = a;
        worst_bin = k;
      }
    }
  const std::string what = "the spectra of " + e.what + " within " + std::to_string(e.counts) + " count" +
                           (e.counts == 1 ? "" : "s") + " per bin";
  if (differ == 0) return {&e, true, what, std::nullopt};
  return {&e, false,
          "expected " + what + "; " + std::to_string(differ) + " of 768 bins differ by more, the most " +
              kAxes[worst_axis] + " bin " + std::to_string(worst_bin) + " (" +
              Fixed("%g Hz", worst_bin * measure::kBinHz) + "): " + std::to_string(r.axes[worst_axis][worst_bin]) +
              " where the file has " + std::to_string(e.spectra[worst_axis][worst_bin]),
          std::nullopt};
}

Verdict JudgeReadout(const Expectation &e, const std::optional<Readout> &readout) {
  // Without a finished capture there is nothing to compare, and that counts as a failure, not as a
  // pass.
  if (!readout)
    return {&e, false, "expected the firmware's buffers to hold what the sensor sent; the sensor finished no capture",
            std::nullopt};
  const Readout &check = *readout;
  if (check.holds()) return {&e, true, check.said(), std::nullopt};
  return {&e, false, "expected the firmware's buffers to hold what the sensor sent; " + check.said(), std::nullopt};
}

}  // namespace

Expectation ParseConsoleExpectation(Expectation::Kind kind, const std::string &value) {
  const char *option = kind == Expectation::Kind::Text      ? "--expect"
                       : kind == Expectation::Kind::Pattern ? "--expect-re"
                                                            : "--fail-on";
  Expectation e = Make(kind, std::string(option) + " " + Quoted(value));
  e.what = value;
  // A deadline after the last "@<", where what follows is a duration.
  const std::size_t at = value.rfind("@<");
  // A fail-on pattern has no deadline, so an "@<" in it stays part of the pattern. For the other
  // kinds only the last "@<" splits: in "a@<b@<T" the text is "a@<b" and T the deadline.
  if (kind != Expectation::Kind::FailOn && at != std::string::npos) {
    try {
      e.by = ParseDuration(value.substr(at + 2));
    } catch (const SimError &x) {
      throw SimError(std::string(option) + " " + Quoted(value) +
                     ": the deadline after '@<' is not a duration: " + x.what());
    }
    e.what = value.substr(0, at);
  }
  // Tested after the deadline is cut off, so a value that is nothing but a deadline is refused
  // too.
  if (e.what.empty()) throw SimError(std::string(option) + " needs a text to look for, not an empty one");
  // Shared and const: copies of the expectation use the same compiled matcher.
  e.matcher = std::make_shared<const ConsoleMatcher>(
      kind == Expectation::Kind::Text ? ConsoleMatcher::Literal(e.what) : ConsoleMatcher::Pattern(e.what, option));
  return e;
}

// Splits the value at '=' into place and amplitude, then the amplitude at the plus-minus sign.
// With x@2x=0.80g±3% and a shaft at 30 Hz this gives axis 0, order 2, 60 Hz, 0.80 g and a
// tolerance of 0.024 g.
Expectation ParsePeakExpectation(const std::string &value, std::optional<double> shaft_hz) {
  const std::string option = "--expect-peak '" + value + "'";
  Expectation e = Make(Expectation::Kind::Peak, "--expect-peak " + Quoted(value));
  const std::size_t eq = value.find('=');
  // The length test must come first, as it makes value[1] valid to read.
  if (value.size() < 3 || value[1] != '@' || eq == std::string::npos)
    throw SimError(option + ": expected AXIS@FREQUENCY=AMPLITUDE±TOLERANCE, as x@30Hz=0.80g±3%");
  // The cast is needed because tolower is undefined for negative values other than EOF, which a
  // byte of UTF-8 could be.
  const char axis = static_cast<char>(std::tolower(static_cast<unsigned char>(value[0])));
  if (axis != 'x' && axis != 'y' && axis != 'z') throw SimError(option + ": the axis is x, y or z");
  e.axis = static_cast<unsigned>(axis - 'x');
  const std::string where = value.substr(2, eq - 2);
  if (EndsWith(where, "Hz") || EndsWith(where, "hz")) {
    e.hz = Number(where.substr(0, where.size() - 2), option + ": the frequency");
  } else if (EndsWith(where, "x")) {
    e.order = Number(where.substr(0, where.size() - 1), option + ": the order");
    // Only an order depends on the shaft speed; a frequency in Hz is accepted without one.
    if (!shaft_hz)
      throw SimError(option +
                     ": an order needs the running speed, which only a described machine gives (the "
                     "built-in one or a --machine file); give the frequency in Hz");
    e.hz = *e.order * *shaft_hz;
  } else {
    throw SimError(option + ": the frequency is in Hz (30Hz) or an order of the running speed (2x)");
  }
  // Bin 255 is the last of the 256 in a spectrum, so no peak can be looked for above its
  // frequency.
  const double top = 255 * measure::kBinHz;
  if (e.hz <= 0 || e.hz > top) throw SimError(option + ": the frequency lies outside the spectrum, 10 to 2550 Hz");
  std::string amplitude = value.substr(eq + 1);
  // "±" in UTF-8 and "+-" are both two bytes.
  std::size_t pm = amplitude.find("\xC2\xB1");
  if (pm == std::string::npos) pm = amplitude.find("+-");
  if (pm == std::string::npos)
    throw SimError(option + ": the amplitude needs a tolerance, as 0.80g±3% or 0.80g+-0.02g");
  const std::string level = amplitude.substr(0, pm), tolerance = amplitude.substr(pm + 2);
  if (!EndsWith(level, "g")) throw SimError(option + ": the amplitude is in g, as 0.80g");
  e.g = Number(level.substr(0, level.size() - 1), option + ": the amplitude");
  if (EndsWith(tolerance, "%")) {
    // A percentage is taken of the expected amplitude, not of the measured one, and turned into g
    // here so that judging has one unit to deal with.
    e.tolerance_g = e.g * Number(tolerance.substr(0, tolerance.size() - 1), option + ": the tolerance") / 100;
  } else if (EndsWith(tolerance, "g")) {
    e.tolerance_g = Number(tolerance.substr(0, tolerance.size() - 1), option + ": the tolerance");
  } else {
    throw SimError(option + ": the tolerance is a percentage (3%) or in g (0.02g)");
  }
  // Built from the digits as typed, so that messages repeat 0.80 and not a reformatted 0.8.
  e.amplitude_text = level.substr(0, level.size() - 1) + " g ±" + tolerance.substr(0, tolerance.size() - 1) +
                     (EndsWith(tolerance, "%") ? "%" : " g");
  return e;
}

Expectation SpectraExpectation(const std::string &file, const std::array<Spectrum, 3> &spectra, unsigned counts) {
  Expectation e = Make(Expectation::Kind::Spectra, "--expect-spectra " + Quoted(file));
  e.what = file;
  e.spectra = spectra;
  e.counts = counts;
  return e;
}

Expectation ReadoutExpectation() { return Make(Expectation::Kind::Readout, "--expect-readout"); }

std::vector<Verdict> Judge(const std::vector<Expectation> &expectations, const RunResult &r,
                           const std::optional<Readout> &readout) {
  // One verdict per expectation, in the same order.
  std::vector<Verdict> v;
  for (const Expectation &e : expectations) {
    switch (e.kind) {
      case Expectation::Kind::Text:
      case Expectation::Kind::Pattern:
        v.push_back(JudgeConsole(e, r));
        break;
      case Expectation::Kind::FailOn:
        // The whole console is searched, and the sense is reversed: a match fails the run, and
        // finding nothing meets the expectation.
        if (const auto m = e.matcher->find(r.console, 0))
          v.push_back({&e, false,
                       "the console showed " + Quoted(Shown(r.console, m->begin, m->end)) + " at " +
                           Ms(m->time - r.stats.since) + ", which --fail-on " + Quoted(e.what) + " forbids",
                       m->time - r.stats.since});
        else
          v.push_back({&e, true, "nothing matched " + Quoted(e.what), std::nullopt});
        break;
      case Expectation::Kind::Peak:
        v.push_back(JudgePeak(e, r));
        break;
      case Expectation::Kind::Spectra:
        v.push_back(JudgeSpectra(e, r));
        break;
      case Expectation::Kind::Readout:
        v.push_back(JudgeReadout(e, readout));
        break;
    }
  }
  return v;
}

// Takes the console bytes directly, not a RunResult. With several patterns matching, the first in
// the list is returned, not the one that showed first; the pointer is into the caller's vector,
// and null means none matched.
const Expectation *FailedOn(const std::vector<Expectation> &expectations, const std::vector<ConsoleByte> &got) {
  for (const Expectation &e : expectations)
    if (e.kind == Expectation::Kind::FailOn && e.matcher->find(got, 0)) return &e;
  return nullptr;
}

}  // namespace varnek

/*
 * Turns a finished run into an exit status, a text table, a JSON object and a list of the files
 * written. The constructor settles everything that needs judgement, in a fixed order: first the
 * error text, then the readout check, then the verdicts, which take the readout as input. The
 * other methods only read those results, so the table, the JSON and the status agree with each
 * other. An empty error text means that the run itself went well, though expectations may still
 * have failed.
 */
#include "tools/report.h"

#include <algorithm>
#include <csignal>

#include "base/format.h"
#include "board/sensor/measure.h"
#include "machine/cpu.h"
#include "tools/readout.h"

namespace varnek {

// Writes a typed byte as an --input option with its virtual time, so that an "a" read at 12.5 us
// becomes --input=12.5000us:a and an escape byte ends in \x1B.
std::string InputForm(Ticks at, std::uint8_t v) {
  char t[48];
  std::snprintf(t, sizeof t, "--input=%.4fus:", TicksToMicroseconds(at));
  std::string s = t;
  // The backslash is printable, so it has to be caught here, before the range test below would
  // pass it through undoubled.
  switch (v) {
    case '\\':
      return s + "\\\\";
    case '\n':
      return s + "\\n";
    case '\r':
      return s + "\\r";
    case '\t':
      return s + "\\t";
    default:
      break;
  }
  if (v >= 0x20 && v < 0x7F) return s + static_cast<char>(v);
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", v);
  return s + hex;
}

// What the sensor did, when that explains the outcome: as the sensor itself saw it at its pins.
std::string Report::sensor_said() const {
  const RunResult &r = result_;
  const QuelsorSensor::PinReport &s = r.sensor;
  // An interruption is explanation enough, whatever the sensor was doing.
  if (r.signal) return "";
  // Frames were clocked but MISO never changed, so every bit read was the same and one level
  // describes the whole exchange.
  if (s.frames > 0 && s.miso_edges == 0)
    return std::string("the sensor never answered: MISO stayed ") + (s.miso_level ? "high" : "low");
  // Only a timeout can be blamed on a capture. Without a fall time the busy line never came down;
  // with one, the run's limit came first.
  if (s.busy_rose && r.stop.outcome == Rig::Outcome::Timeout) {
    if (!r.busy_falls_at) return "the busy line never fell after the capture start at " + Ms(*s.busy_rose);
    return "the sensor was still capturing (its busy line falls at " + Ms(*r.busy_falls_at) + ")";
  }
  return "";
}

Report::Report(const Plan &plan, const RunResult &result) : plan_(plan), result_(result) {
  const RunResult &r = result;
  const Rig::Result &stop = r.stop;
  const std::string said = sensor_said();
  const bool live = plan.console != Plan::ConsoleKind::None || plan.gdb_port;
  const Ticks since = r.stats.since;  // times are the run's since its last power-on
  // A live session, on a console or under a debugger, may be ended anywhere once the firmware has
  // been idle: where it stopped is then no error. Faults, a stuck core or a stopped clock still
  // are.
  const bool interactive_end = live && r.stats.first_idle && r.faults.empty() && stop.outcome != Rig::Outcome::Stuck &&
                               stop.outcome != Rig::Outcome::Halted;
  // The first explanation found is kept: the signal, then the way the run stopped, then a fault,
  // then the sensor. The later steps test for an empty error_ so that they don't overwrite an
  // earlier one.
  if (r.signal) {
    error_ = std::string("the run was interrupted (") +
             (r.signal == SIGINT    ? "SIGINT"
              : r.signal == SIGTERM ? "SIGTERM"
                                    : "SIGHUP") +
             ") at " + Ms(stop.time - since) + " of virtual time, in " + stop.where;
  } else if (r.end == RunResult::End::FailedOn) {
    // Ended where the console showed what it must not: the verdict says so.
  } else if (!interactive_end) {
    switch (stop.outcome) {
      case Rig::Outcome::Idle:
        // Idle in main is the good ending and leaves error_ empty.
        if (stop.where != "main") error_ = "the firmware came to rest in " + stop.where + ", not in main's idle loop";
        break;
      case Rig::Outcome::Stuck:
        error_ = "the firmware is stuck in " + stop.where;
        break;
      case Rig::Outcome::Timeout:
        // With a console, stopping short of the bound means that the session ended, not that time
        // ran out. The time is counted from the last power-on: a stop at 90 ms after a reset at 40
        // ms is compared as 50 ms.
        if (plan.console != Plan::ConsoleKind::None && stop.time - since < plan.bound) {
          error_ = "the console was closed before the firmware reached idle (stopped in " + stop.where + ")";
          break;
        }
        // The sensor's account is worked in here, as the check after the switch adds it only where
        // there is no error yet.
        error_ = "no idle within " + plan.bound_text + " of virtual time" + (said.empty() ? "" : ": " + said) +
                 " (stopped in " + stop.where + ")";
        break;
      case Rig::Outcome::Halted:
        error_ = "the core clock stopped (in " + stop.where + ")";
        break;
      default:
        error_ = "the run stopped unexpectedly in " + stop.where;
        break;
    }
  }
  // Only the first fault is named, since later ones may follow from it; the table lists them all.
  if (!r.faults.empty() && error_.empty()) error_ = "the firmware faulted: " + r.faults.front().what;
  // A sensor that never answered makes the run an error even if the firmware reached idle in main.
  // A run ended by --fail-on is left to its verdict.
  if (error_.empty() && !said.empty() && r.end != RunResult::End::FailedOn) error_ = said;
  // The readout has to be there before Judge is called; it stays empty when no sent spectra came
  // with the result.
  if (r.sent) readout_ = CheckReadout(r.axes, *r.sent);
  verdicts_ = Judge(plan.expectations, r, readout_);
}

std::size_t Report::failed_expectations() const {
  return static_cast<std::size_t>(
      std::count_if(verdicts_.begin(), verdicts_.end(), [](const Verdict &v) { return !v.met; }));
}

// The order sets the precedence: a kill by the debugger outranks everything, and an error outranks
// failed expectations. A signal adds its own number to kSignalled, so SIGINT adds 2.
int Report::status() const {
  if (result_.end == RunResult::End::Killed) return kKilled;
  if (error_.empty()) return failed_expectations() ? kExpectationFailed : kIdle;
  return result_.signal ? kSignalled + result_.signal : kFirmwareFailed;
}

// Prints each byte in its shown() form, whereas the JSON carries the raw values. The flush keeps
// the text from lingering in the buffer while other streams are written.
void Report::console(std::FILE *out) const {
  for (const ConsoleByte &b : result_.console) std::fputc(b.shown(), out);
  std::fflush(out);
}

void Report::table(std::FILE *r) const {
  const RunResult &res = result_;
  // A killed run gets this one line and no figures or verdicts.
  if (res.end == RunResult::End::Killed) {
    std::fprintf(r, "varnek-run: killed by the debugger at %s of virtual time\n",
                 Ms(res.stop.time - res.stats.since).c_str());
    return;
  }
  const Machine::Stats &st = res.stats;
  const std::size_t failed = failed_expectations();
  // The last case reads first_idle unchecked: a run with no error that was not ended by --fail-on
  // must have reached idle.
  std::string outcome =
      !error_.empty() ? error_
      : res.end == RunResult::End::FailedOn
          ? "the run ended at " + Ms(res.stop.time - st.since) + ": the console showed what --fail-on forbids"
          : "the firmware reached idle in main after " + Ms(*st.first_idle - st.since);
  // The plural follows the total, not the failures: "1 of 3 expectations failed".
  if (error_.empty() && failed)
    outcome += "; " + std::to_string(failed) + " of " + std::to_string(verdicts_.size()) + " expectation" +
               (verdicts_.size() == 1 ? "" : "s") + " failed";
  // Comes after the expectations are added, because the whole outcome goes into the brackets.
  if (res.end == RunResult::End::HungUp)
    outcome = "the console's client hung up at " + Ms(res.stop.time - st.since) + " of virtual time (" + outcome + ")";
  std::fprintf(r, "\noutcome        %s\n", outcome.c_str());
  std::fprintf(r, "--- simulated board ---\n");
  std::fprintf(r, "image          %s\n", plan_.image_path.c_str());
  if (!plan_.load_state.empty())
    std::fprintf(r, "started from   %s (a saved state, in place of the reset)\n", plan_.load_state.c_str());
  if (st.since)
    std::fprintf(r, "powered on     at %s of virtual time (a reset by the debugger): the figures are since then\n",
                 Ms(st.since).c_str());
  if (st.first_idle)
    std::fprintf(r, "idle in main   after %s of virtual time\n", Ms(*st.first_idle - st.since).c_str());
  std::fprintf(r, "stopped        %s, in %s\n", Ms(res.stop.time - st.since).c_str(), res.stop.where.c_str());
  std::fprintf(r, "instructions   %llu\n", static_cast<unsigned long long>(st.instructions));
  std::fprintf(r, "cycles         %llu (an instruction each, %u an exception entry, %u a return%s)\n",
               static_cast<unsigned long long>(st.cycles()), Machine::kEntryCycles, Machine::kExitCycles,
               st.tail_chains ? (", " + std::to_string(Machine::kTailChainCycles) + " a tail-chain").c_str() : "");
  if (!plan_.fast_forward)
    std::fprintf(r, "fast-forward   off%s: every instruction emulated\n",
                 plan_.log.empty() ? "" : " (the access log sees every access)");
  else
    std::fprintf(r, "fast-forward   %llu of them skipped in loops that only wait\n",
                 static_cast<unsigned long long>(st.fast_forwarded));
  std::fprintf(r, "SPI frames     %zu\n", res.sensor.frames);
  std::fprintf(r, "interrupts     %llu served\n", static_cast<unsigned long long>(st.interrupts));
  std::fprintf(r, "stack          %u of %u bytes used at most\n", res.stack_used, res.stack_size);
  if (res.baud) std::fprintf(r, "console        %.0f baud programmed\n", *res.baud);
  for (const Machine::Fault &f : res.faults) {
    std::fprintf(r, "fault          %s at PC %s, address %s\n", f.what.c_str(), Hex8(f.pc).c_str(),
                 Hex8(f.address).c_str());
    if (!f.status.empty()) std::fprintf(r, "fault status   %s\n", f.status.c_str());
  }
  if (const auto last = plan_.last_input())
    std::fprintf(r, "input          the last came at %s%s\n", Ms(*last).c_str(),
                 *last <= res.stop.time ? "" : ", after the run ended");
  for (const std::string &n : plan_.injected()) std::fprintf(r, "note           %s\n", n.c_str());
  for (const std::string &n : res.notes) std::fprintf(r, "note           %s\n", n.c_str());
  for (const Typed &t : res.typed) std::fprintf(r, "typed          %s\n", InputForm(t.at, t.value).c_str());
  if (readout_) std::fprintf(r, "readout        %s\n", readout_->said().c_str());
  // These figures are fixed text, while the JSON takes its own from the measure constants, so a
  // change there must be made here too. 5120 Hz over 512 points gives the 10 Hz bins.
  if (plan_.recording)
    std::fprintf(r, "sensor         measured %s: 5120 Hz, 4 x 512-point Hann FFT, 10 Hz bins, 1 count 100 ug\n",
                 plan_.recording->source.c_str());
  // A met expectation is explained in place; a failed one is only marked, and its reason printed
  // at the end after the error.
  for (const Verdict &v : verdicts_)
    std::fprintf(r, "expect         %s: %s\n", v.expectation->given.c_str(),
                 v.met ? ("met, " + v.said).c_str() : "failed (below)");
  std::fprintf(r, "wall time      %.0f ms\n", res.wall_ms);
  if (!error_.empty()) std::fprintf(r, "varnek-run: %s\n", error_.c_str());
  for (const Verdict &v : verdicts_)
    if (!v.met) std::fprintf(r, "varnek-run: %s\n", v.said.c_str());
}

nlohmann::json Report::json() const {
  const RunResult &r = result_;
  nlohmann::json j;
  std::string text;
  for (const ConsoleByte &b : r.console) text.push_back(static_cast<char>(b.value));
  j["console"] = text;
  // Each line with the virtual time its last character completed (its stop bit's end); a line
  // the firmware had not ended when the run stopped comes last, as far as it got.
  nlohmann::json lines = nlohmann::json::array();
  std::string line;
  for (const ConsoleByte &b : r.console) {
    line.push_back(static_cast<char>(b.value));
    // Ends a line at its newline, which stays in the text, or at the last byte received: "ok\nab"
    // gives "ok\n" and "ab". Comparing addresses works because b refers to the element itself. A
    // final newline meets both conditions but still adds one line.
    if (b.value == '\n' || &b == &r.console.back()) {
      lines.push_back({{"text", line}, {"end_us", TicksToMicroseconds(b.time - r.stats.since)}});
      line.clear();
    }
  }
  j["console_lines"] = lines;
  // Null, not zero, when idle was never reached, so the two can be told apart.
  j["idle_us"] = r.stats.first_idle ? nlohmann::json(TicksToMicroseconds(*r.stats.first_idle - r.stats.since))
                                    : nlohmann::json(nullptr);
  j["instructions"] = r.stats.instructions;
  j["cycles"] = r.stats.cycles();
  j["spi_frames"] = r.sensor.frames;
  j["interrupts"] = r.stats.interrupts;
  j["stack_bytes"] = r.stack_used;
  std::vector<double> freq(256);
  // Entry k is the frequency of entry k in x, y and z.
  for (std::size_t k = 0; k < 256; ++k) freq[k] = static_cast<double>(k) * measure::kBinHz;
  j["frequency_hz"] = freq;
  j["scale"] = {{"counts_per_g", measure::kCountsPerG},
                {"unit", "g, a sine's peak amplitude"},
                {"sample_rate_hz", measure::kSampleRate},
                {"fft_points", measure::kBlock},
                {"blocks_averaged", measure::kBlocks},
                {"window", "Hann"},
                {"saturates_at_counts", 65535}};
  // null when the sensor finished no capture
  j["readout"] = readout_ ? ToJson(*readout_) : nlohmann::json(nullptr);
  nlohmann::json expectations = nlohmann::json::array();
  for (const Verdict &v : verdicts_)
    expectations.push_back({{"expectation", v.expectation->given},
                            {"met", v.met},
                            {"said", v.said},
                            {"at_us", v.at ? nlohmann::json(TicksToMicroseconds(*v.at)) : nlohmann::json(nullptr)}});
  if (!verdicts_.empty()) j["expectations"] = expectations;  // only where some were stated
  // Raw counts as the firmware held them; dividing by counts_per_g gives g.
  j["x"] = r.axes[0];
  j["y"] = r.axes[1];
  j["z"] = r.axes[2];
  return j;
}

// Only names the files, each where the plan asked for it; nothing is written to them here.
void Report::files(std::FILE *r) const {
  std::fprintf(r, "spectra        %s (X, Y, Z from %s, %s, %s; %zu bins each)\n", plan_.out.c_str(),
               Rig::kAxisBuffers[0], Rig::kAxisBuffers[1], Rig::kAxisBuffers[2], Rig::kBins);
  if (!plan_.json.empty()) std::fprintf(r, "json           %s\n", plan_.json.c_str());
  if (!plan_.log.empty())
    std::fprintf(r, "access log     %s (%zu accesses)\n", plan_.log.c_str(), result_.accesses.size());
  if (!plan_.vcd.empty())
    std::fprintf(r, "waveforms      %s (%zu wires, 100 ps timescale)\n", plan_.vcd.c_str(), result_.wires);
  if (!plan_.plot.empty()) std::fprintf(r, "plot           %s\n", plan_.plot.c_str());
  if (!plan_.coverage.empty()) std::fprintf(r, "coverage       %s (lcov tracefile)\n", plan_.coverage.c_str());
  if (!plan_.profile.empty()) std::fprintf(r, "profile        %s (callgrind format)\n", plan_.profile.c_str());
  // Reads the recording unchecked, so a plan that names a signal file must also have one.
  if (!plan_.write_signal.empty())
    std::fprintf(r, "signal         %s (%zu samples per axis at 5120 Hz, WAV of doubles, +/-8 g full scale)\n",
                 plan_.write_signal.c_str(), plan_.recording->samples());
  state_files(r);
}

void Report::state_files(std::FILE *r) const {
  // An empty saved state means that none was taken, so no line is printed even though the plan
  // names a file.
  if (!plan_.save_state.empty() && !result_.saved_state.empty())
    std::fprintf(r, "state          %s (at %s, %zu bytes)\n", plan_.save_state.c_str(), Ms(result_.saved_at).c_str(),
                 result_.saved_state.size());
  // Every status but kIdle counts as failure here: errors, failed expectations, signals and a kill
  // by the debugger.
  if (!plan_.save_on_failure.empty() && status() != kIdle)
    std::fprintf(r, "state          %s (where the run ended, at %s, %zu bytes)\n", plan_.save_on_failure.c_str(),
                 Ms(result_.stop.time - result_.stats.since).c_str(), result_.final_state.size());
}

}  // namespace varnek

// What a run's result says: the outcome in words, the table on standard error, the JSON figures,
// and the exit status they come to.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/expectations.h"
#include "tools/plan.h"
#include "tools/session.h"

namespace varnek {

// Exit statuses.
inline constexpr int kIdle = 0;  // the firmware reached its idle loop
inline constexpr int kFirmwareFailed =
    1;                               // it faulted, got stuck, did not idle within the bound, or the sensor was dead
inline constexpr int kBadInput = 2;  // the user's input or the machine: options, files, images, outputs
inline constexpr int kKilled = 3;    // the debugger killed the run
inline constexpr int kExpectationFailed = 4;  // the firmware reached idle, but an expectation failed
// A signal ended the run: 128 + its number, as shells report it (129 SIGHUP, 130 SIGINT, 143 SIGTERM).
inline constexpr int kSignalled = 128;

class Report {
 public:
  Report(const Plan &plan, const RunResult &result);

  // Empty when the firmware reached idle in main as it should.
  const std::string &error() const { return error_; }
  // Each expectation's verdict, in the plan's order.
  const std::vector<Verdict> &verdicts() const { return verdicts_; }
  // The firmware's buffers against what the sensor sent; nothing when no capture finished.
  const std::optional<Readout> &readout() const { return readout_; }
  int status() const;

  // The console exactly as the firmware sent it (a garbled byte as '?').
  void console(std::FILE *out) const;
  void table(std::FILE *out) const;
  nlohmann::json json() const;
  // The lines that name the outputs written, once they are in place.
  void files(std::FILE *out) const;
  // The states a run wrote, also when it failed.
  void state_files(std::FILE *out) const;

 private:
  std::string sensor_said() const;
  std::size_t failed_expectations() const;

  const Plan &plan_;
  const RunResult &result_;
  std::string error_;
  std::optional<Readout> readout_;
  std::vector<Verdict> verdicts_;
};

// `--input` form of one byte typed at a virtual time, so that an interactive run can be replayed.
std::string InputForm(Ticks at, std::uint8_t v);

}  // namespace varnek

// A run of the board as the user asked for it: straight to idle, or at wall-clock pace with a live
// console, with a debugger holding the core or not, and the debugger free to come and go. The
// board is exact whatever watches it; only what arrives by the wall clock (typed bytes, a
// debugger's stops) is taken at the virtual time it is noticed, and the typed bytes are kept for
// the report so that the run can be replayed.
#pragma once

#include <array>
#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/listener.h"
#include "observers/access_recorder.h"
#include "observers/execution_counter.h"
#include "observers/gdb/server.h"
#include "observers/vcd.h"
#include "rig/history.h"
#include "rig/rig.h"
#include "tools/console_port.h"
#include "tools/plan.h"
#include "tools/saved_state.h"

namespace varnek {

// SIGINT, SIGTERM and SIGHUP: a flag, and a descriptor that becomes readable so a wait wakes.
class StopSignals {
 public:
  // A SIGINT the shell set to be ignored, as for a background job, stays ignored.
  static void install();
  static int raised();  // the signal, 0 while none came
  static int fd();
};

struct Typed {
  Ticks at;
  std::uint8_t value;
  Machine::Position noticed;  // where the run was when it came
  bool after_save = false;    // typed once the state was saved: the state's later input
};

// What a run did, as the report and the outputs need it.
struct RunResult {
  // FailedOn: the console showed what a --fail-on forbids, and the run ended there.
  enum class End { Finished, Killed, Interrupted, HungUp, FailedOn } end = End::Finished;
  int signal = 0;        // with Interrupted: the one that came
  Rig::Result stop;      // outcome, where and when the run stopped
  Machine::Stats stats;  // instructions, interrupts, the first idle
  std::uint32_t stack_used = 0, stack_size = 0;
  std::optional<double> baud;  // the UART's rate as programmed
  std::vector<Machine::Fault> faults;
  std::vector<std::string> notes;
  std::vector<Typed> typed;  // bytes typed on a live console, for the replay list
  std::vector<ConsoleByte> console;
  std::array<std::vector<std::uint32_t>, 3> axes;  // the firmware's three spectra (Rig::kAxisBuffers)
  std::optional<std::array<Spectrum, 3>> sent;     // what the sensor sent for its last capture
  QuelsorSensor::PinReport sensor;
  std::optional<Ticks> busy_falls_at;
  std::vector<Access> accesses;           // with --log
  std::string itm;                        // what the firmware sent through ITM stimulus port 0
  std::string coverage;                   // with --coverage: the lcov tracefile
  std::string profile;                    // with --profile: the callgrind profile
  std::size_t wires = 0;                  // traced in the waveform file
  std::vector<std::uint8_t> saved_state;  // with --save-state, once the run reached --save-at: the file's bytes
  Ticks saved_at = 0;
  std::vector<std::uint8_t> final_state;  // with --save-on-failure: the file's bytes where the run ended
  std::size_t typed_dropped = 0;          // typed on a live console, never delivered
  double wall_ms = 0;
};

// The board the plan describes, with its inputs scheduled, from reset or from the saved state.
// Throws BadInput for a saved state that does not fit it.
std::unique_ptr<Rig> MakeRig(const Plan &plan);

class Session final : private gdb::DebugServer::Host, private PastListener {
 public:
  // Builds the board the plan describes, opens the console and the debugger's port and says
  // where they are. Throws BadInput when one cannot be opened.
  explicit Session(const Plan &plan);
  ~Session();
  // Runs the board: to idle, or at wall-clock pace with a live console, with a debugger holding
  // the core or not. The waveform file, when asked for, goes to `vcd` as the run goes.
  RunResult run(std::ostream *vcd);

 private:
  using End = RunResult::End;
  struct Loop {
    End end;
    Rig::Result result;
  };
  Loop loop();
  std::unique_ptr<Rig> make_rig();
  void round_trip();
  void service_console();
  void forward_console();
  void attach(int fd);
  void detach();
  // Answers the debuggers' packets; the end of the run when the client killed it.
  std::optional<End> serve_debugger();
  // The core rests for a debugger, or at the reset vector for the first to come.
  bool held() const { return debugger_ ? !debugger_->running() : halted_; }
  void resumed() override;
  void moved() override;
  void discarded(Ticks at) override;
  void replaying(bool replay) override;
  void type(Ticks at, std::uint8_t value);
  Ticks slice_bound(bool &wait);
  // The run's bound: --max-time after its last power-on.
  Ticks run_bound() const { return rig_->stats().since + plan_.bound; }
  // Saves the board's state once the run has come to --save-at.
  void maybe_save();
  // Typed bytes not yet on the line.
  std::size_t typed_pending() const;
  static constexpr std::size_t kTypedQueue = 64 * 1024;
  Ticks allowed() const;  // the virtual time the wall clock has reached

  const Plan &plan_;
  std::unique_ptr<Rig> rig_;
  std::unique_ptr<Rig> spare_;                 // the state's round trip: the board the run moves to next
  std::unique_ptr<ExecutionCounter> counter_;  // with coverage or a profile
  std::string suite_dir_;                      // the test suite's tracefiles, with VARNEK_COVERAGE_DIR
  std::unique_ptr<ConsolePort> console_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<gdb::DebugServer> debugger_;               // the client that holds the board
  std::vector<std::unique_ptr<gdb::DebugServer>> watchers_;  // clients that only read
  AccessRecorder log_;
  bool halted_ = false;  // held at the reset vector until a debugger resumes it
  std::size_t forwarded_ = 0;
  std::vector<Typed> typed_;
  // Wall-clock pacing: virtual time may not pass `anchor_virtual_` plus the wall time since
  // `anchor_wall_`; with a console always, under a debugger alone while the core rests.
  bool resting_ = false;
  Ticks anchor_virtual_ = 0;
  double anchor_wall_ = 0;
  int wait_ms_ = 0;
  Ticks free_slice_ = kTicksPerSecond / 1000;  // a board running free under a debugger
  std::optional<Ticks> idle_told_;             // for the power-on at that time
  // A --fail-on is given: the console is searched each time it has grown.
  bool fail_on_ = false;
  std::size_t fail_scanned_ = 0;
  std::size_t typed_dropped_ = 0, typed_late_ = 0;
  bool input_awaited_ = false;
  bool hang_up_told_ = false;
  bool saved_ = false;
  std::vector<std::uint8_t> saved_board_;
  Ticks saved_at_ = 0;
  // With a debugger's port: the board's history from the start, for going back.
  std::unique_ptr<History> history_;
  VcdWriter *vcd_ = nullptr;
  std::vector<std::uint8_t> typed_in_past_;  // typed while the debugger had the board in its past
};

}  // namespace varnek

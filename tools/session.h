// A run of the board as the user asked for it: straight to idle, or at wall-clock pace with a live
// console, with a debugger holding the core or not, and the debugger free to come and go. The
// board is exact whatever watches it; only what arrives by the wall clock (typed bytes, a
// debugger's stops) is taken at the virtual time it is noticed, and the typed bytes are kept for
// the report so that the run can be replayed.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "bench.h"
#include "console_port.h"
#include "gdb/board_target.h"
#include "gdb/rsp.h"
#include "gdb/stub.h"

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
};

class Session {
 public:
  struct Options {
    Ticks bound = 0;             // --max-time
    bool progress = false;       // show how far a long run has got
    ConsolePort *console = nullptr;
    bool console_wait = false;   // hold the core at reset until a client has the console
    gdb::Listener *debugger = nullptr;
  };
  enum class End { Finished, Killed, Interrupted, HungUp };
  struct Outcome {
    End end;
    Bench::Result result;
  };

  Session(Bench &board, Options options);
  ~Session();
  Outcome run();
  const std::vector<Typed> &typed() const { return typed_; }

 private:
  struct Debugger;
  void service_console();
  void forward_console();
  void attach(int fd);
  void detach();
  // Answers the debugger's packets; the end of the run when the client killed it.
  std::optional<End> serve_debugger();
  void stopped(const gdb::StopEvent &e);
  Ticks slice_bound(bool &wait);
  Ticks allowed() const;  // the virtual time the wall clock has reached

  Bench &board_;
  Options o_;
  std::unique_ptr<Debugger> debugger_;
  bool halted_ = false;      // the debugger holds the core
  bool continuing_ = false;  // running for the debugger, which waits for a stop reply
  std::size_t forwarded_ = 0;
  std::vector<Typed> typed_;
  // Wall-clock pacing: virtual time may not pass `anchor_virtual_` plus the wall time since
  // `anchor_wall_`; with a console always, under a debugger alone while the core rests.
  bool resting_ = false;
  Ticks anchor_virtual_ = 0;
  double anchor_wall_ = 0;
  int wait_ms_ = 0;
  bool idle_told_ = false;
};

}  // namespace varnek

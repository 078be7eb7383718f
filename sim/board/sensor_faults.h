// Faults of the sensor's wiring a user can inject, made by rewiring the board: MISO shorted to a
// rail, the sensor not fitted (MISO and the busy line float, the pull-ups hold them high), or a
// busy line that never falls after a capture starts. A fault is there from power-on, or comes at
// a virtual time, as a wire would break in the field.
#pragma once

#include <optional>
#include <string>

#include "board/board.h"
#include "machine/scheduler.h"
#include "wiring/state.h"

namespace varnek {

enum class SensorFault { None, MisoLow, MisoHigh, Detached, BusyStuck };

// The fault by its name on the command line ("" for none); throws SimError for another.
SensorFault ParseSensorFault(const std::string &text);

class SensorFaults {
 public:
  // `fault` from power-on, or from the virtual time `at` when that is not 0.
  SensorFaults(Board &board, SensorFault fault, Ticks at = 0);
  SensorFault fault() const { return fault_; }
  bool applied() const { return applied_; }
  // A fault still to come at its time.
  bool pending() const { return fault_ != SensorFault::None && !applied_ && comes_.armed(); }
  // A fault from now on, on a board that has none.
  void inject(SensorFault fault);
  Ticks at() const { return at_; }
  // Saves or restores which fault the board has and whether it has come: a restore rewires the
  // board as the saved one was, so it goes before the parts' own state. A state loads on a board
  // with the same fault, or on one whose fault comes after the saved time.
  void state(StateIo &io);
  // When the fault comes, after the scheduler's state. A fault this board is to get after the
  // saved time stays armed: a run from the state takes it.
  void timer_state(StateIo &io);

 private:
  // Rewires the board; with `now` the pads follow at once.
  void apply(bool now);
  void unapply(bool now);

  Board &board_;
  SensorFault fault_;
  Ticks at_;  // when it comes; 0 from power-on
  bool applied_ = false;
  Line stuck_miso_;               // MISO shorted to a rail
  Timer comes_;                   // a fault at a virtual time
  std::optional<Ticks> restore_;  // while a state loads: this board's fault to come
};

}  // namespace varnek

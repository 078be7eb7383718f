/*
 * Turns a named fault into changes of the board's wiring, and back. The constructor applies a
 * fault at once or arms a timer for it, and inject() adds one to a board without any; both end in
 * apply(). unapply() serves restores that go back to before the fault. A restore takes two steps,
 * state() first and timer_state() after the scheduler, with restore_ carrying the fault's time
 * between them.
 */
#include "board/sensor_faults.h"

#include "base/errors.h"

namespace varnek {

SensorFault ParseSensorFault(const std::string &text) {
  if (text.empty()) return SensorFault::None;
  if (text == "miso-low") return SensorFault::MisoLow;
  if (text == "miso-high") return SensorFault::MisoHigh;
  if (text == "detached") return SensorFault::Detached;
  if (text == "busy-stuck") return SensorFault::BusyStuck;
  throw SimError("bad sensor fault '" + text + "': the faults are miso-low, miso-high, detached and busy-stuck");
}

// stuck_miso_ gets its level here, high for MisoHigh and low for any other fault, so apply()
// merely has to connect it.
SensorFaults::SensorFaults(Board &board, SensorFault fault, Ticks at)
    : board_(board),
      fault_(fault),
      at_(at),
      stuck_miso_("miso.stuck", board.machine.scheduler(), fault == SensorFault::MisoHigh),
      comes_(board.machine.scheduler(), [this] { apply(true); }) {
  if (fault == SensorFault::None) return;
  if (at == 0) {
    apply(true);
  } else {
    comes_.at(at);
  }
}

void SensorFaults::inject(SensorFault fault) {
  // A fault that is still waiting for its time blocks a second one too.
  if (fault_ != SensorFault::None) throw SimError("the sensor already has a fault");
  fault_ = fault;
  at_ = board_.machine.now();
  // The line was built low for a board without a fault, so its level is set before apply()
  // connects it to the pin.
  stuck_miso_.set(fault == SensorFault::MisoHigh);
  apply(true);
}

void SensorFaults::apply(bool now) {
  applied_ = true;
  GpioPort &p1 = board_.gpio[Board::kSpiPort];
  switch (fault_) {
    case SensorFault::MisoLow:
    case SensorFault::MisoHigh:
      p1.connect_external(Board::kMisoPin, stuck_miso_, now);
      break;
    case SensorFault::Detached:
      // The port and both pins change together; unapply() has to undo the same three.
      board_.sensor_port.set_attached(false);
      p1.disconnect_external(Board::kMisoPin, now);
      board_.gpio[Board::kBusyPort].disconnect_external(Board::kBusyPin, now);
      break;
    case SensorFault::BusyStuck:
      board_.sensor.stick_busy(true);
      break;
    case SensorFault::None:
      break;
  }
}

// The wiring as it was before the fault came: a board gone back to before it.
void SensorFaults::unapply(bool now) {
  applied_ = false;
  GpioPort &p1 = board_.gpio[Board::kSpiPort];
  switch (fault_) {
    case SensorFault::MisoLow:
    case SensorFault::MisoHigh:
      p1.connect_external(Board::kMisoPin, board_.sensor_port.miso(), now);
      break;
    case SensorFault::Detached:
      board_.sensor_port.set_attached(true);
      p1.connect_external(Board::kMisoPin, board_.sensor_port.miso(), now);
      board_.gpio[Board::kBusyPort].connect_external(Board::kBusyPin, board_.sensor.busy(), now);
      break;
    case SensorFault::BusyStuck:
      // This does not arm the cancelled timer again; a capture under way comes back with the
      // sensor's own state.
      board_.sensor.stick_busy(false);
      break;
    case SensorFault::None:
      break;
  }
}

void SensorFaults::state(StateIo &io) {
  io.section("sensor_faults", 1, [this](StateIo &io) {
    // Loaded into locals, so that a refused state leaves fault_ and applied_ to be compared, not
    // overwritten.
    SensorFault fault = fault_;
    bool applied = applied_;
    io("fault", fault, SensorFault::BusyStuck);
    io("applied", applied);
    if (!io.loading()) return;
    restore_.reset();
    if (applied && fault == SensorFault::None) io.refuse("applied", "is set with no fault");
    if (fault != fault_ && fault != SensorFault::None) io.refuse("fault", "is not this board's sensor fault");
    if (fault == SensorFault::None) {
      // The saved board had none: this one's fault comes after the saved time (a fork), or the
      // state is not this board's.
      if (fault_ == SensorFault::None) return;
      // A fault due at tick 500 accepts a faultless state saved at 300, but not one saved at 500
      // or later.
      if (at_ == 0 || at_ <= board_.machine.now())
        io.refuse("fault", "is none, and this board's sensor fault has come by the saved time");
      restore_ = at_;
      if (applied_) unapply(false);
      return;
    }
    // From here on the saved fault is the same as this board's.
    if (at_ == 0 && !applied) io.refuse("applied", "is clear, and this board's sensor fault is there from power-on");
    // Rewired quietly: the parts' state, restored next, holds the levels.
    if (applied && !applied_) apply(false);
    if (!applied && applied_) unapply(false);
  });
}

void SensorFaults::timer_state(StateIo &io) {
  io.section("sensor_fault_time", 1, [this](StateIo &io) {
    comes_.state(io, "comes");
    if (!io.loading() || !restore_) return;
    // Armed after the timer's own state is loaded, since the saved board had no such fault and
    // loading would otherwise drop the time.
    comes_.at(*restore_);
    restore_.reset();
  });
}

}  // namespace varnek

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

SensorFaults::SensorFaults(Board &board, SensorFault fault)
    : fault_(fault), stuck_miso_("miso.stuck", board.machine.scheduler(), fault == SensorFault::MisoHigh) {
  GpioPort &p1 = board.gpio[Board::kSpiPort];
  switch (fault) {
    case SensorFault::MisoLow:
    case SensorFault::MisoHigh:
      p1.connect_external(Board::kMisoPin, stuck_miso_);
      break;
    case SensorFault::Detached:
      board.sensor_port.set_attached(false);
      p1.disconnect_external(Board::kMisoPin);
      board.gpio[Board::kBusyPort].disconnect_external(Board::kBusyPin);
      break;
    case SensorFault::BusyStuck:
      board.sensor.config().busy_stuck = true;
      break;
    case SensorFault::None:
      break;
  }
}

}  // namespace varnek

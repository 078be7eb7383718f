// Faults of the sensor's wiring a user can inject, made by rewiring the board: MISO shorted to a
// rail, the sensor not fitted (MISO and the busy line float, the pull-ups hold them high), or a
// busy line that never falls after a capture starts.
#pragma once

#include <string>

#include "board/board.h"

namespace varnek {

enum class SensorFault { None, MisoLow, MisoHigh, Detached, BusyStuck };

// The fault by its name on the command line ("" for none); throws SimError for another.
SensorFault ParseSensorFault(const std::string &text);

class SensorFaults {
 public:
  SensorFaults(Board &board, SensorFault fault);
  SensorFault fault() const { return fault_; }

 private:
  SensorFault fault_;
  Line stuck_miso_;  // MISO shorted to a rail
};

}  // namespace varnek

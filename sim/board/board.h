// The simulated board as its schematic wires it: the Varnek microcontroller's parts on the machine
// at their base addresses, the Quelsor sensor on SPI0's pins with its busy line on port 2 pin 0,
// and the console on the UART's pins. The board builds and connects the parts, and nothing else:
// the machine runs them, the bench powers and looks at them.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "chip/clock_control.h"
#include "board/console.h"
#include "chip/gpio.h"
#include "machine/machine.h"
#include "board/sensor/quelsor.h"
#include "chip/spi.h"
#include "chip/uart.h"
#include "chip/watchdog.h"

namespace varnek {

class Board {
 public:
  // SPI0's signals on port 1, function 2.
  static constexpr unsigned kMisoPin = 4, kSclkPin = 5, kMosiPin = 6, kCsPin = 7, kSpiFunction = 2;
  // The UART's on port 0, function 3.
  static constexpr unsigned kRxdPin = 1, kTxdPin = 2, kUartFunction = 3;
  // The sensor's busy line on port 2.
  static constexpr unsigned kBusyPin = 0;

  explicit Board(QuelsorSensor::Config sensor);
  Board(const Board &) = delete;
  Board &operator=(const Board &) = delete;

  // Saves or restores every part's state.
  void state(StateIo &io) {
    machine.state(io);
    sensor.state(io);
    sensor_port.state(io);
    console.state(io);
  }

  // The board's wires as a logic analyser would name them.
  std::vector<std::pair<std::string, Line *>> probes();

  // The parts, each wired once.
  Machine machine;
  ClockControl clocks;
  Watchdog watchdog;
  std::array<GpioPort, 3> gpio;
  std::array<SpiController, 2> spi;
  Uart uart;
  QuelsorSensor sensor;
  SpiSlavePort sensor_port;
  Console console;
};

}  // namespace varnek

// The simulated board as its schematic wires it: the Varnek microcontroller's parts on the machine
// at their base addresses, the Quelsor sensor on SPI0's pins with its busy line on port 2 pin 0,
// and the console on the UART's pins. The board builds and connects the parts, and nothing else:
// the machine runs them, the rig powers and looks at them.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "board/console.h"
#include "board/sensor/quelsor.h"
#include "chip/clock_control.h"
#include "chip/gpio.h"
#include "chip/spi.h"
#include "chip/uart.h"
#include "chip/watchdog.h"
#include "firmware/board/VarnekBoard.h"
#include "machine/machine.h"

namespace varnek {

class Board {
 public:
  // As the firmware's board header names them: SPI0's signals on port 1, function 2.
  static constexpr unsigned kSpiPort = varnek_board::kSpiPort;
  static constexpr unsigned kMisoPin = varnek_board::kSpiMisoPin, kSclkPin = varnek_board::kSpiSclkPin,
                            kMosiPin = varnek_board::kSpiMosiPin, kCsPin = varnek_board::kSpiCsPin,
                            kSpiFunction = varnek_board::kSpiFunction;
  // The UART's on port 0, function 3.
  static constexpr unsigned kUartPort = varnek_board::kUartPort;
  static constexpr unsigned kRxdPin = varnek_board::kUartRxdPin, kTxdPin = varnek_board::kUartTxdPin,
                            kUartFunction = varnek_board::kUartFunction;
  // The sensor's busy line on port 2.
  static constexpr unsigned kBusyPort = varnek_board::kBusyPort, kBusyPin = varnek_board::kBusyPin;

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

/*
 * Builds the simulated board and joins its parts. The constructor puts each peripheral on the
 * machine at its base address, connects the core clock, two interrupts and the watchdog's reset,
 * then leads the sensor and the console through the pads of the GPIO ports. A signal leaving the
 * chip goes from its peripheral into a port and is picked up at the pad; one coming in drives the
 * pad from outside and reaches the peripheral through the port's input.
 */
#include "board/board.h"

#include "firmware/device/Varnek.h"

namespace varnek {

// Members are built in the order the class declares them, whatever order is written here: machine
// and clocks must stay ahead of the parts that take their scheduler and clocks, and gpio and
// sensor ahead of sensor_port.
Board::Board(QuelsorSensor::Config sensor_config)
    : watchdog(machine.scheduler(), clocks.low_frequency(), machine.noter()),
      gpio{GpioPort(0, machine.scheduler(), machine.noter()), GpioPort(1, machine.scheduler(), machine.noter()),
           GpioPort(2, machine.scheduler(), machine.noter())},
      spi{SpiController("SPI0", machine.scheduler(), clocks.clock(ClockControl::kSpi0), machine.noter()),
          SpiController("SPI1", machine.scheduler(), clocks.clock(ClockControl::kSpi1), machine.noter())},
      uart(machine.scheduler(), clocks.clock(ClockControl::kUart), machine.noter()),
      sensor(machine.scheduler(), std::move(sensor_config), machine.noter()),
      sensor_port(sensor, machine.scheduler(), gpio[kSpiPort].pad(kCsPin), gpio[kSpiPort].pad(kSclkPin),
                  gpio[kSpiPort].pad(kMosiPin), "sensor.miso"),
      console(machine.scheduler(), machine.noter()) {
  machine.attach(ORV_CLKCTL_BASE, clocks);
  machine.attach(ORV_WDT_BASE, watchdog);
  machine.attach(ORV_GP0_BASE, gpio[0]);
  machine.attach(ORV_GP1_BASE, gpio[1]);
  machine.attach(ORV_GP2_BASE, gpio[2]);
  machine.attach(ORV_SPI0_BASE, spi[0]);
  machine.attach(ORV_SPI1_BASE, spi[1]);
  machine.attach(ORV_UART_BASE, uart);

  machine.connect_core_clock(clocks.core());
  machine.connect_irq(UART_IRQn, uart.irq());
  machine.connect_irq(WDT_IRQn, watchdog.irq());
  machine.connect_reset(watchdog.reset());

  // SPI0 on port 1, the sensor on those pins; its busy line on port 2.
  GpioPort &p1 = gpio[kSpiPort];
  p1.connect_output(kCsPin, kSpiFunction, spi[0].cs());
  p1.connect_output(kSclkPin, kSpiFunction, spi[0].sclk());
  p1.connect_output(kMosiPin, kSpiFunction, spi[0].mosi());
  spi[0].connect_miso(p1.input(kMisoPin, kSpiFunction));
  p1.connect_external(kMisoPin, sensor_port.miso());
  gpio[kBusyPort].connect_external(kBusyPin, sensor.busy());
  sensor.watch_pins(p1.pad(kCsPin), p1.pad(kMisoPin), gpio[kBusyPort].pad(kBusyPin));

  // The console on the UART's pins, both ways through the pin multiplexer.
  GpioPort &p0 = gpio[kUartPort];
  p0.connect_output(kTxdPin, kUartFunction, uart.txd());
  console.listen(p0.pad(kTxdPin));
  p0.connect_external(kRxdPin, console.to_board());
  uart.connect_rxd(p0.input(kRxdPin, kUartFunction));
  // The modem lines bypass the pins and reach the UART as one byte. Capturing this holds because a
  // Board cannot be copied or moved.
  console.drive_modem([this](std::uint8_t lines) { uart.set_modem_inputs(lines); });
}

// The pointers lead into this board's members and are good only while it lives.
std::vector<std::pair<std::string, Line *>> Board::probes() {
  GpioPort &p0 = gpio[kUartPort], &p1 = gpio[kSpiPort];
  return {{"spi0_cs", &p1.pad(kCsPin)},
          {"spi0_sclk", &p1.pad(kSclkPin)},
          {"spi0_mosi", &p1.pad(kMosiPin)},
          {"spi0_miso", &p1.pad(kMisoPin)},
          {"uart_txd", &p0.pad(kTxdPin)},
          {"uart_rxd", &p0.pad(kRxdPin)},
          {"sensor_busy", &gpio[kBusyPort].pad(kBusyPin)},
          {"uart_irq", &uart.irq()}};
}

}  // namespace varnek

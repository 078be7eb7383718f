// The board as its schematic wires it, in the names bring-up programs it with: which port and
// pins carry the sensor's SPI, the console's UART and the sensor's busy line, on which pin
// function, and the rates. The simulated board is wired, and the tests bring a board up, from
// these same names.
#pragma once

namespace varnek_board {

// SPI0 to the Quelsor sensor: port 1, pins 4 to 7, function 2.
inline constexpr int kSpiPort = 1;
inline constexpr int kSpiMisoPin = 4, kSpiSclkPin = 5, kSpiMosiPin = 6, kSpiCsPin = 7;
inline constexpr int kSpiFunction = 2;
// SPIDIV's divider: the serial clock is the peripheral clock / (2 x (1 + 7)), 1 MHz at 16 MHz.
inline constexpr int kSpiDivider = 7;

// The UART to the console: port 0, pins 1 (RXD) and 2 (TXD), function 3.
inline constexpr int kUartPort = 0;
inline constexpr int kUartRxdPin = 1, kUartTxdPin = 2;
inline constexpr int kUartFunction = 3;
// Both pins' function fields in GPCON at once.
inline constexpr int kUartPinsGpcon = (kUartFunction << (2 * kUartRxdPin)) | (kUartFunction << (2 * kUartTxdPin));
inline constexpr int kConsoleBaud = 115200;

// The sensor's busy line: port 2, pin 0, high while it captures.
inline constexpr int kBusyPort = 2;
inline constexpr int kBusyPin = 0;

}  // namespace varnek_board

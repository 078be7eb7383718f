// Parsing of the run command's values, strictly: durations, identifiers, ports, console input,
// injected faults, spectra files.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "board/sensor/quelsor.h"
#include "chip/uart.h"
#include "machine/scheduler.h"

namespace varnek {

// The longest duration a value may give: a day of virtual time.
inline constexpr Ticks kMaxDuration = kLongestRun;
// A finite decimal number, taken whole ("0.80", "1e3"); nothing for anything else.
std::optional<double> ParseDecimal(const std::string &text);
// One to four hexadecimal digits, with an optional 0x.
std::uint16_t ParseProductId(const std::string &text);

// A TCP port, 0 to 65535 in decimal digits (0: any free one). `what` names it in the error.
std::uint16_t ParsePort(const std::string &text, const std::string &what);
// "tcp:PORT": the console on a socket on 127.0.0.1.
std::uint16_t ParseTcpConsole(const std::string &text);

struct ConsoleInput {
  Ticks at;
  std::vector<std::uint8_t> bytes;
};
// "TIME:TEXT", TEXT with the escapes \n, \r, \t, \\ and \xHH.
ConsoleInput ParseInput(const std::string &text);

// "TIME:KIND": a fault on a character the console sends, KIND framing, parity, break or overrun.
struct LineErrorInjection {
  Ticks at;
  std::string kind;
  LineErrors errors;
};
LineErrorInjection ParseLineError(const std::string &text);

// "TIME:LINE=LEVEL": a modem input (CTS, DSR, RI, DCD) going to LEVEL (0 or 1).
struct ModemInjection {
  Ticks at;
  std::string line;
  unsigned bit;  // 0 CTS, 1 DSR, 2 RI, 3 DCD
  bool level;
};
ModemInjection ParseModem(const std::string &text);

// The largest spectra file read: a valid one is a few kilobytes.
inline constexpr std::size_t kMaxSpectraFile = 64 * 1024;
// 256 rows "bin,x,y,z" of decimal numbers, bins 0 to 255 in order, after an optional header line
// exactly "bin,x,y,z"; blank lines and # comments allowed, CRLF accepted. `name` labels errors.
std::array<Spectrum, 3> ParseSpectra(std::string_view text, const std::string &name);
std::array<Spectrum, 3> LoadSpectra(const std::string &path);

}  // namespace varnek

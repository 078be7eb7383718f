// Parsing of the run command's values, strictly: durations, identifiers, console input, injected
// faults, spectra files; and the files the run writes.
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

#include "quelsor.h"
#include "scheduler.h"
#include "uart.h"

namespace varnek {

// A decimal number and a unit, s, ms, us or ns ("20ms", "1.5s"): ticks of 62.5 ns. Throws
// SimError on anything else.
Ticks ParseDuration(const std::string &text);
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
void WriteSpectra(std::ostream &out, const std::array<std::vector<std::uint32_t>, 3> &axes);


// An output written to a uniquely named temporary file beside `path`, renamed into place by
// commit(); destroyed uncommitted, it is removed and `path` is left as it was. "-" writes to
// standard output instead.
class OutputFile {
 public:
  OutputFile(std::string path, std::string what);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  std::ostream &stream() { return path_ == "-" ? std_out_ : out_; }
  // Everything written reached the file (or standard output).
  void finish();
  void commit();
  const std::string &path() const { return path_; }
  // Where the content goes until commit(), for writers that take a file name.
  const std::string &temporary() const { return tmp_; }

 private:
  std::string path_, what_, tmp_, target_;
  std::ofstream out_;
  std::ostream &std_out_;
  bool committed_ = false, finished_ = false;
};

// What a run reads and writes, checked before it starts: outputs that are not regular files,
// outputs naming the same file as an input or another output, directories that cannot be
// written to, and "-" where standard output makes no sense, are refused with one line.
class FilePlan {
 public:
  void input(const std::string &path, const std::string &what);
  void output(const std::string &path, const std::string &what, bool may_be_stdout);
  void check() const;

 private:
  struct File {
    std::string path, what;
    bool output, may_be_stdout;
  };
  std::vector<File> files_;
};

}  // namespace varnek

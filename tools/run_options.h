// Parsing of the run command's values: durations, identifiers, console input, spectrum files.
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "quelsor.h"
#include "scheduler.h"

namespace varnek {

// "20ms", "1.5s", "250us", "800ns": ticks of 62.5 ns. Throws SimError on anything else.
Ticks ParseDuration(const std::string &text);
// "0x1234" or "1234" (hexadecimal either way), at most 0xFFFF.
std::uint16_t ParseProductId(const std::string &text);

struct ConsoleInput {
  Ticks at;
  std::vector<std::uint8_t> bytes;
};
// "TIME:TEXT", TEXT with the escapes \n, \r, \t, \\ and \xHH.
ConsoleInput ParseInput(const std::string &text);

// Writes `path` through a temporary file renamed into place, so a failed write leaves any earlier
// file whole. `what` names the file in the error.
void ReplaceFile(const std::string &path, const std::string &what, const std::function<void(std::ostream &)> &write);

// An output written as the run goes: a uniquely named temporary file beside `path`, renamed into
// place by commit(); destroyed uncommitted, it is removed and `path` is left as it was.
class OutputFile {
 public:
  OutputFile(std::string path, std::string what);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;
  std::ostream &stream() { return out_; }
  void commit();

 private:
  std::string path_, what_, tmp_;
  std::ofstream out_;
  bool committed_ = false;
};

// 256 rows "bin,x,y,z" (a header line and # comments allowed), as the run command writes them.
std::array<Spectrum, 3> LoadSpectra(const std::string &path);
void SaveSpectra(const std::string &path, const std::array<std::vector<std::uint32_t>, 3> &axes);

// Per axis a few resonance peaks and their harmonics over a noise floor; the same every run.
std::array<Spectrum, 3> DefaultSpectra();

}  // namespace varnek

// The files a run leaves: the spectra, the JSON report, the access log, the waveform file and the
// plot. The waveform file is written as the run goes; the rest once it has succeeded; all are put
// in place together.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "tools/outputs.h"
#include "tools/plan.h"
#include "tools/plot.h"
#include "tools/report.h"
#include "tools/session.h"

namespace varnek {

// The board's register map as an SVD file at `path`, put in place as every output is.
void WriteRegisterMap(const std::string &path);

class Artifacts {
 public:
  // Opens the waveform file's temporary, which the run writes as it goes.
  explicit Artifacts(const Plan &plan);
  std::ostream *vcd() { return vcd_ ? &vcd_->stream() : nullptr; }
  // Writes every output whole, then puts all in place; throws SimError when one cannot be, and
  // StopRequested, with none in place, when a stop signal came meanwhile.
  void write(const RunResult &result, const Report &report);
  // For a failing run: only the saved states, at --save-at and where it ended.
  void write_failure(const RunResult &result);

 private:
  OutputFile &add(const std::string &path, const char *what);
  void add_state(const std::string &path, const char *what, const std::vector<std::uint8_t> &bytes);
  void commit();

  const Plan &plan_;
  std::vector<std::unique_ptr<OutputFile>> outputs_;
  OutputFile *vcd_ = nullptr;
  bool keep_vcd_ = false;
  std::unique_ptr<Plotter> plotter_;
};

// 256 rows "bin,x,y,z" after the header.
void WriteSpectra(std::ostream &out, const std::array<std::vector<std::uint32_t>, 3> &axes);
// Every register access: time, address, width, direction, value, and whether a model answered.
void WriteLog(std::ostream &out, const std::vector<Access> &accesses);

}  // namespace varnek

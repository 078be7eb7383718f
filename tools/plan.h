// The run command's options, parsed and checked in one pass into a plan: everything the run will
// read, write and do, with each default taken from the part that owns it. Every check that can be
// made before the run is made here, so a plan that exists can run.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "board/sensor/measure.h"
#include "board/sensor/quelsor.h"
#include "board/sensor_faults.h"
#include "machine/elf_image.h"
#include "observers/line_table.h"
#include "tools/expectations.h"
#include "tools/run_options.h"

namespace varnek {

// The user's problem, found before the run: exit status 2.
struct BadInput : SimError {
  using SimError::SimError;
};

// What the command line asked for without a run: help, or a parse error already reported.
struct PlanExit {
  int status;
};

struct LoadedState;

struct Plan {
  enum class ConsoleKind { None, Pty, Tcp };

  std::string image_path;
  ElfImage image;
  QuelsorSensor::Config sensor;
  std::shared_ptr<const Recording> recording;  // what the sensor measures; nothing with --spectra
  std::string sensor_source;                   // "--spectra", "--vibration", "--machine" or "the built-in machine"
  std::optional<double> shaft_hz;              // the running speed, where the machine is described
  SensorFault fault = SensorFault::None;
  std::string fault_name;  // as given: KIND, or KIND@TIME
  Ticks fault_at = 0;      // 0: from power-on
  Ticks bound = 0;
  std::string bound_text;  // --max-time as given, for the report
  std::vector<ConsoleInput> inputs;
  std::vector<LineErrorInjection> line_errors;
  std::vector<ModemInjection> modem;

  // Outputs; an empty name is one not asked for.
  std::string out, json, log, vcd, plot;
  std::string write_signal;  // the recording the sensor measures, as a WAV
  bool plot_svg = false, plot_log = false;
  std::optional<std::array<double, 2>> plot_range;  // Hz; otherwise to just above the energy

  ConsoleKind console = ConsoleKind::None;
  std::uint16_t console_port = 0;
  std::string console_link;
  bool console_wait = false;
  std::string itm;                         // the text of ITM stimulus port 0
  std::string coverage;                    // an lcov tracefile of the firmware
  std::string profile;                     // a cycle profile in callgrind's format
  std::shared_ptr<const LineTable> lines;  // the image's, read once before the run, for either
  bool image_has_lines = false;
  bool fast_forward = true;  // skip loops that only wait (off with the access log)
  bool fast_path = true;     // run blocks of plain computation whole
  std::optional<std::uint16_t> gdb_port;
  // The board's state: saved at a virtual time, or where a failing run ended, or the run started
  // from one.
  std::string save_state;
  Ticks save_at = 0;
  std::string save_on_failure;
  std::string load_state;
  std::shared_ptr<const LoadedState> loaded;
  // What the run must show, in the order of the options' kinds: console, peaks, spectra, readout.
  std::vector<Expectation> expectations;
  bool progress = false;  // standard error is a terminal: show how far a long run has got

  // The report's notes for what the user injected, in the order given.
  std::vector<std::string> injected() const;
  // When the last scheduled input (a console byte, a line error, a modem change) comes.
  std::optional<Ticks> last_input() const;
};

// Throws PlanExit for help or a bad command line (already reported), BadInput for a value, file or
// image the run cannot take.
Plan MakePlan(int argc, char **argv);

std::string Ms(Ticks t);

}  // namespace varnek

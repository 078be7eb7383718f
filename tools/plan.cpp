/*
 * Turns the command line into a Plan the run can start from, or throws before anything runs. Parse
 * collects the options as raw text in a Given; MakePlan converts them, weighs them against each
 * other and fills in defaults that depend on other options. File names are checked together before
 * spectra, recording, image and saved state are loaded. The order of steps in MakePlan carries
 * meaning: the time bound comes before whatever is measured against it, the running speed before
 * the peak expectations, and the saved state last, because reading it takes the plan built so far.
 */
#include "tools/plan.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/format.h"
#include "board/console.h"
#include "board/sensor/machine_description.h"
#include "machine/cpu.h"
#include "machine/memory_map.h"
#include "observers/line_table.h"
#include "tools/artifacts.h"
#include "tools/console_port.h"
#include "tools/outputs.h"
#include "tools/plot.h"
#include "tools/saved_state.h"

namespace varnek {

namespace {

// The options as the command line gives them, before any is checked.
struct Given {
  // In these text fields an empty string means the option was left out. Parse refuses an option
  // typed with an empty value, so MakePlan can rely on empty() alone.
  std::string write_svd;
  std::string elf = VARNEK_DEFAULT_FIRMWARE;
  std::string product_id;
  std::string spectra_in;
  std::string capture_time;
  std::string vibration;
  std::string machine;
  std::string write_signal;
  std::string plot;
  bool no_plot = false;
  bool plot_log = false;
  std::string plot_range;
  std::vector<std::string> inputs;
  // Kept as text like the times a user types, so the default goes through the same ParseDuration
  // and messages can quote it unchanged.
  std::string max_time = "5s";
  std::string out = "spectra.csv";
  std::string json;
  std::string log;
  bool no_fast_forward = false;
  bool no_fast_path = false;
  std::string coverage;
  std::string profile;
  std::string vcd;
  std::string itm;
  std::string console;
  std::string console_link;
  bool console_wait = false;
  std::string gdb;
  std::string sensor_fault;
  std::vector<std::string> line_errors;
  std::vector<std::string> modem;
  std::string save_state;
  std::string save_at;
  std::string save_on_failure;
  std::string load_state;
  std::vector<std::string> expect, expect_re, fail_on, expect_peak;
  std::string expect_spectra, tolerance;
  bool expect_readout = false;
};

// Pads to four digits, so 0x2A reads 0x002A. That text and its terminator take 7 of the 8 bytes;
// snprintf would cut a longer one rather than overrun.
std::string Hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", v);
  return b;
}

// Each option is bound by reference to a field of g, so a field keeps its initial value unless the
// user typed the option. Values are not interpreted here, only checked for being empty.
Given Parse(int argc, char **argv) {
  Given g;
  // A default-built configuration, read only for the help text. MakePlan starts from the same
  // defaults and overwrites just what was given, so the help and the run agree.
  const QuelsorSensor::Config factory;
  CLI::App app{
      "Runs a Varnek firmware image on the simulated board: console on standard output,\n"
      "report on standard error, captured spectra to a CSV file."};
  app.footer(
      "Exit status: 0 the firmware reached idle; 1 it faulted, locked up, got stuck, did not idle\n"
      "within --max-time or the sensor was dead; 2 bad usage, bad input or an output that cannot be\n"
      "written; 3 the debugger killed the run; 4 the firmware reached idle but an expectation\n"
      "(--expect, --expect-re, --fail-on, --expect-peak, --expect-spectra, --expect-readout)\n"
      "failed; 129, 130, 143 SIGHUP, SIGINT, SIGTERM.");
  app.add_option("elf", g.elf, "firmware image (default: the one this build made)");
  app.add_option("--product-id", g.product_id,
                 "sensor's product identifier, one to four hex digits (default " + Hex4(factory.product_id) + ")");
  app.add_option("--spectra", g.spectra_in, "CSV of the sensor's spectra, rows bin,x,y,z (default: it measures)");
  app.add_option(
      "--capture-time", g.capture_time,
      "how long the sensor stays busy capturing (default: " + Ms(factory.capture_ticks) + ", what it samples)");
  app.add_option("--vibration", g.vibration,
                 "a recording the sensor measures: WAV (3 channels, +/-8 g full scale) or CSV t,x,y,z");
  app.add_option("--machine", g.machine,
                 "a machine the sensor measures, described in a file (TOML; see machines/builtin.toml)");
  app.add_option("--write-signal", g.write_signal,
                 "write the acceleration the sensor measures as a WAV (3 channels, doubles, +/-8 g full scale)");
  app.add_option("--plot", g.plot, "where the plot goes, PNG or .svg (default: beside the spectra, spectra.png)");
  app.add_flag("--no-plot", g.no_plot, "draw no plot");
  app.add_flag("--plot-log", g.plot_log, "a logarithmic amplitude axis");
  app.add_option("--plot-range", g.plot_range,
                 "the plot's frequency axis, TO or FROM:TO in Hz (default: to just above the energy)");
  app.add_option("--input", g.inputs, "console bytes arriving at a virtual time, TIME:TEXT (repeatable)");
  app.add_option("--max-time", g.max_time, "bound on virtual time (default 5s)");
  app.add_option("--out", g.out, "where the captured spectra go, - for standard output (default spectra.csv)");
  app.add_option("--json", g.json, "also write spectra and figures as JSON, - for standard output");
  app.add_option("--log", g.log, "write every register access as CSV (turns fast-forward off)");
  app.add_option("--coverage", g.coverage,
                 "write the firmware's line, branch and function coverage as an lcov tracefile");
  app.add_option("--profile", g.profile,
                 "write the firmware's cycle profile in callgrind's format (callgrind_annotate, KCachegrind)");
  app.add_flag("--no-fast-forward", g.no_fast_forward,
               "run every pass of loops that only wait, instead of skipping them");
  app.add_flag("--no-fast-path", g.no_fast_path,
               "emulate each instruction on its own, not blocks of plain computation whole (same results)");
  app.add_option("--vcd", g.vcd, "write the board's wires as a Value Change Dump (sigrok, PulseView)");
  app.add_option("--itm", g.itm, "write the text the firmware sent through ITM stimulus port 0");
  app.add_option("--gdb", g.gdb, "serve a debugger on 127.0.0.1:PORT (0: a free port), the core held at reset");
  app.add_option("--console", g.console,
                 "pty or tcp:PORT: a live console at wall-clock pace, on a pseudo-terminal or 127.0.0.1:PORT");
  app.add_option("--console-link", g.console_link, "a symbolic link to the console's pseudo-terminal");
  app.add_option("--write-svd", g.write_svd,
                 "write the board's register map as an SVD file (an IDE's peripheral view) and run nothing");
  app.add_flag("--console-wait", g.console_wait, "hold the core at reset until a client has the console");
  app.add_option("--sensor-fault", g.sensor_fault,
                 "inject a sensor fault: miso-low, miso-high, detached, busy-stuck; KIND@TIME from a virtual time on");
  app.add_option("--line-error", g.line_errors,
                 "a faulty character on the console line, TIME:KIND (framing, parity, break, overrun)");
  app.add_option("--modem", g.modem, "a modem input change, TIME:LINE=LEVEL (CTS, DSR, RI, DCD; 0 or 1)");
  app.add_option("--save-state", g.save_state, "write the board's whole state at --save-at to FILE");
  app.add_option("--save-at", g.save_at, "the virtual time --save-state saves at");
  app.add_option("--save-on-failure", g.save_on_failure,
                 "write the board's whole state to FILE where a failing run ended");
  app.add_option("--load-state", g.load_state,
                 "start from a state --save-state wrote, with the same image and board options, instead of from reset");
  app.add_option("--expect", g.expect, "the console must show TEXT, by a virtual time with TEXT@<TIME (repeatable)");
  app.add_option("--expect-re", g.expect_re,
                 "the console must show a match for RE (ECMAScript), by a time with RE@<TIME (repeatable)");
  app.add_option("--fail-on", g.fail_on,
                 "the run fails, and ends, where the console shows a match for RE (repeatable)");
  app.add_option("--expect-peak", g.expect_peak,
                 "a peak of the firmware's spectrum, AXIS@FREQ=AMPLITUDE+-TOL: x@30Hz=0.80g+-3%, z@2x=0.45g+-0.02g "
                 "(repeatable)");
  app.add_option("--expect-spectra", g.expect_spectra,
                 "the firmware's spectra must equal a spectra file's (rows bin,x,y,z), within --tolerance");
  app.add_option("--tolerance", g.tolerance, "counts per bin --expect-spectra allows (default 0)");
  app.add_flag("--expect-readout", g.expect_readout,
               "the firmware's buffers must hold what the sensor sent, value for value");
  try {
    // CallForHelp derives from ParseError, so it has to be caught first; the other way round,
    // --help would be reported as bad usage with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    // exit() prints the help and returns the status that goes with it, so the caller has nothing
    // left to print.
    throw PlanExit{app.exit(e)};
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "varnek-run: %s (see --help)\n", e.what());
    throw PlanExit{2};
  }
  // An option counts as given when count() is not zero, which takes in flags and the image name
  // too. An empty --write-svd passes by here and is refused by the loop below.
  if (!g.write_svd.empty())
    for (const CLI::Option *o : app.get_options())
      if (o->count() && o->get_name() != "--write-svd")
        throw BadInput("--write-svd writes the register map and runs nothing: give it alone");
  // An option given with an empty value is a mistake, not the option left out.
  for (const CLI::Option *o : app.get_options()) {
    if (o->get_type_size() == 0) continue;  // a flag
    // results() holds what was typed, not the defaults, so an option left out passes even though
    // its field is empty. Each value of a repeatable option is looked at, so one empty --expect
    // among several is still caught.
    for (const std::string &v : o->results())
      if (v.empty())
        throw BadInput((o->get_name().empty() ? std::string("the image") : o->get_name()) +
                       " needs a value, not an empty one");
  }
  return g;
}

// The image must hold what the run reads back: the three axis buffers, 256 words each, in RAM.
void CheckImage(const ElfImage &image) {
  // For main it is enough that the symbol exists; the buffers are also held to a size and a place.
  if (!image.find("main")) throw SimError(image.path() + ": no symbol main: not a Varnek capture image");
  for (const char *name : Rig::kAxisBuffers) {
    const auto s = image.find(name);
    if (!s) throw SimError(image.path() + ": no symbol " + name + ": not a Varnek capture image");
    // The size must match exactly: 256 words of 4 bytes are 1024 bytes, and a larger buffer is
    // refused as well as a smaller one.
    if (s->size != 4 * Rig::kBins)
      throw SimError(image.path() + ": " + name + " is " + std::to_string(s->size) + " bytes, not " +
                     std::to_string(Rig::kBins) + " words");
    // The end is exclusive, so a buffer whose last byte is the last byte of RAM is accepted.
    if (s->value < memory::kRamBase || s->value + s->size > memory::kRamBase + memory::kRamSize)
      throw SimError(image.path() + ": " + name + " lies at " + Hex8(s->value) + ", outside RAM");
  }
}

// Events delivered before the bound (a character once its stop bit has ended), and characters on
// the console's line, each a character time long, never overlapping.
void CheckEvents(const Plan &p) {
  // The bound itself is already too late: with --max-time 5s, an event at 5 s is refused.
  auto before_bound = [&](Ticks at, const std::string &what) {
    if (at >= p.bound) throw SimError(what + " at " + Ms(at) + " lies at or after --max-time " + p.bound_text);
  };
  // The start is tested first so that an event wholly past the bound gets the simpler message.
  // Then the last character must have ended by the bound, ending exactly on it being allowed.
  // Three characters sent at 4.9998 s need about 260 us and would end after 5 s, so they are
  // refused.
  auto delivered = [&](Ticks at, std::size_t chars, const std::string &what) {
    before_bound(at, what);
    if (at + chars * Console::kCharOnLine > p.bound)
      throw SimError(what + " at " + Ms(at) + " would reach the UART only after --max-time " + p.bound_text +
                     " (a character takes 86.8 us)");
  };
  for (const ConsoleInput &in : p.inputs) delivered(in.at, in.bytes.size(), "console input");
  // A line error is itself a faulty character, so it needs one character time to arrive. A modem
  // change is a level and needs none.
  for (const auto &e : p.line_errors) delivered(e.at, 1, "the line error");
  for (const auto &m : p.modem) before_bound(m.at, "the modem change");
  // A stretch of time the line is busy, from its start up to but not including its end, with the
  // words that name it in a message.
  struct OnLine {
    Ticks from, to;
    std::string what;
  };
  std::vector<OnLine> line;
  // The bytes of one input follow each other without a gap, so the input holds the line for its
  // length times one character.
  for (const ConsoleInput &in : p.inputs)
    line.push_back({in.at, in.at + in.bytes.size() * Console::kCharTicks, "the console input at " + Ms(in.at)});
  for (const auto &e : p.line_errors)
    line.push_back({e.at, e.at + Console::kCharTicks, "the line error at " + Ms(e.at)});
  // Sorted by start, comparing neighbours is enough: if none of them overlap, no pair further
  // apart can. The sort works on this local list, so the plan's own lists stay in the order given.
  std::sort(line.begin(), line.end(), [](const OnLine &a, const OnLine &b) { return a.from < b.from; });
  // Touching is allowed, overlapping is not. Two bytes at 1 ms hold the line until about 1.174 ms:
  // a line error at 1.1 ms is refused, one at 1.18 ms accepted. With fewer than two entries the
  // loop does nothing.
  for (std::size_t i = 1; i < line.size(); ++i)
    if (line[i].from < line[i - 1].to)
      throw SimError(line[i - 1].what + " and " + line[i].what +
                     " overlap on the console's line (a character takes 86.8 us at 115200 baud)");
}

}  // namespace

// Three decimals of a millisecond resolve one microsecond, so 86.8 us prints as 0.087 ms and times
// closer together than that can print alike.
std::string Ms(Ticks t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f ms", TicksToMicroseconds(t) / 1000);
  return b;
}

std::vector<std::string> Plan::injected() const {
  std::vector<std::string> notes;
  // fault_name is the option's text as typed, so a start time given with @ is already in the note.
  if (fault != SensorFault::None) notes.push_back("injected: sensor fault " + fault_name);
  for (const auto &e : line_errors)
    notes.push_back("injected: " + e.kind + " error on the console's receive line at " + Ms(e.at));
  for (const auto &m : modem) notes.push_back("injected: " + m.line + "=" + (m.level ? "1" : "0") + " at " + Ms(m.at));
  return notes;
}

// Empty when nothing is scheduled, which differs from an input scheduled at time 0.
std::optional<Ticks> Plan::last_input() const {
  std::optional<Ticks> last;
  // The lists are not sorted by time, so the maximum is taken over all of them; value_or(0) lets
  // the first time stand as it is.
  auto take = [&](Ticks t) { last = std::max(last.value_or(0), t); };
  // Counts to the start of the last byte, not its end: three bytes at 1 ms give 1 ms plus two
  // character times, about 1.174 ms. Each input must hold at least one byte, since size() - 1 is
  // unsigned.
  for (const ConsoleInput &in : inputs) take(in.at + (in.bytes.size() - 1) * Console::kCharTicks);
  for (const auto &e : line_errors) take(e.at);
  for (const auto &m : modem) take(m.at);
  return last;
}

Plan MakePlan(int argc, char **argv) {
  const Given g = Parse(argc, argv);
  // Writing the register map is the whole job, so it leaves through PlanExit with status 0 and no
  // Plan is made.
  if (!g.write_svd.empty()) {
    WriteRegisterMap(g.write_svd);
    throw PlanExit{0};
  }
  Plan p;
  // A SimError from any check or loader below leaves as BadInput, so helpers need not know that
  // they run before the start. PlanExit is not a SimError and would pass through untouched.
  try {
    if (!g.product_id.empty()) p.sensor.product_id = ParseProductId(g.product_id);
    if (!g.capture_time.empty()) p.sensor.capture_ticks = ParseDuration(g.capture_time);
    // The sensor has one source at a time. These refusals let the choice of source further down be
    // a plain chain of else branches.
    if (!g.spectra_in.empty() && !g.vibration.empty()) throw SimError("give --spectra or --vibration, not both");
    if (!g.machine.empty() && (!g.spectra_in.empty() || !g.vibration.empty()))
      throw SimError("--machine describes what the sensor measures: give it without --spectra or --vibration");
    if (!g.write_signal.empty() && !g.spectra_in.empty())
      throw SimError("--write-signal writes what the sensor measures, and with --spectra it measures nothing");
    if (g.no_plot && !g.plot.empty()) throw SimError("--plot and --no-plot together");
    // Set before the fault, the events and --save-at, which are all compared with it.
    p.bound = ParseDuration(g.max_time);
    p.bound_text = g.max_time;
    // KIND from power-on, or KIND@TIME from a virtual time on.
    const std::size_t at = g.sensor_fault.find('@');
    // Without an @, substr(0, npos) takes the whole text. From "busy-stuck@2ms" it takes
    // "busy-stuck", and the rest becomes fault_at, 2 ms.
    p.fault = ParseSensorFault(g.sensor_fault.substr(0, at));
    p.fault_name = g.sensor_fault;
    if (at != std::string::npos) {
      // Catches a time with no fault to start, such as "@2ms". The call is made for the error it
      // throws, not for a result.
      if (p.fault == SensorFault::None) ParseSensorFault("?");  // refused in its words
      p.fault_at = ParseDuration(g.sensor_fault.substr(at + 1));
      if (p.fault_at >= p.bound)
        throw SimError("the sensor fault at " + Ms(p.fault_at) + " lies at or after --max-time " + g.max_time);
    }
    for (const std::string &s : g.inputs) p.inputs.push_back(ParseInput(s));
    for (const std::string &s : g.line_errors) p.line_errors.push_back(ParseLineError(s));
    for (const std::string &s : g.modem) p.modem.push_back(ParseModem(s));
    // Needs the bound and its text as well as the three lists, so it follows them all.
    CheckEvents(p);

    if (!g.console_link.empty() && g.console != "pty") throw SimError("--console-link goes with --console pty");
    if (g.console_wait && g.console.empty()) throw SimError("--console-wait goes with --console");
    // Any text other than "pty" is handed to ParseTcpConsole; no text at all leaves the console
    // kind at None.
    if (g.console == "pty") {
      p.console = Plan::ConsoleKind::Pty;
    } else if (!g.console.empty()) {
      p.console = Plan::ConsoleKind::Tcp;
      p.console_port = ParseTcpConsole(g.console);
    }
    p.console_link = g.console_link;
    if (!p.console_link.empty()) PtyPort::check_link(p.console_link);
    p.console_wait = g.console_wait;
    // The port is optional rather than 0 when absent, because 0 is a request for a free port.
    if (!g.gdb.empty()) p.gdb_port = ParsePort(g.gdb, "gdb port");
    // The two tests for empty differ exactly when one option was given without the other.
    if (g.save_state.empty() != g.save_at.empty()) throw SimError("--save-state and --save-at go together");
    if (!g.save_at.empty()) {
      p.save_at = ParseDuration(g.save_at);
      // Saving at the bound is refused too: --save-at 5s does not go with the default --max-time
      // of 5s.
      if (p.save_at >= p.bound)
        throw SimError("--save-at " + g.save_at + " lies at or after --max-time " + p.bound_text);
    }
    p.save_state = g.save_state;
    p.save_on_failure = g.save_on_failure;
    p.load_state = g.load_state;
    p.progress = isatty(STDERR_FILENO) != 0;

    // The plot goes beside the spectra by default: spectra.csv, spectra.png.
    p.out = g.out;
    p.json = g.json;
    p.log = g.log;
    // The log is to hold every register access, and skipped passes of a waiting loop would be
    // missing from it, so asking for a log overrides the default.
    p.fast_forward = !g.no_fast_forward && g.log.empty();
    p.fast_path = !g.no_fast_path;
    p.coverage = g.coverage;
    p.profile = g.profile;
    p.vcd = g.vcd;
    p.itm = g.itm;
    p.plot = g.plot;
    // Only the extension changes, so runs/a.csv gives runs/a.png in the same directory. Standard
    // output has no directory, so the plot then goes to the current one. After this, an empty
    // p.plot means --no-plot.
    if (p.plot.empty() && !g.no_plot)
      p.plot = g.out == "-" ? "spectra.png" : std::filesystem::path(g.out).replace_extension(".png").string();
    // The length test comes first because size() - 4 would wrap on a shorter name and make compare
    // throw. The match is case-sensitive, and every other ending, .SVG included, means PNG.
    p.plot_svg = p.plot.size() >= 4 && p.plot.compare(p.plot.size() - 4, 4, ".svg") == 0;
    p.plot_log = g.plot_log;
    if (!g.plot_range.empty()) {
      if (p.plot.empty()) throw SimError("--plot-range goes with a plot, not --no-plot");
      p.plot_range = ParsePlotRange(g.plot_range);
    }

    // Names are gathered first and judged together by check(), ahead of the loading below, so a
    // clash is found before time goes into reading or synthesis. The second argument names the
    // file in a refusal.
    FilePlan files;
    files.input(g.elf, "firmware image");
    if (!g.spectra_in.empty()) files.input(g.spectra_in, "spectra file read");
    if (!g.vibration.empty()) files.input(g.vibration, "recording");
    if (!g.machine.empty()) files.input(g.machine, "machine file");
    // Only the spectra and the JSON report may go to standard output; the outputs that follow pass
    // false.
    files.output(p.out, "spectra", true);
    if (!p.json.empty()) files.output(p.json, "JSON report", true);
    if (!p.log.empty()) files.output(p.log, "access log", false);
    if (!p.vcd.empty()) files.output(p.vcd, "waveform trace", false);
    if (!p.itm.empty()) files.output(p.itm, "ITM text", false);
    p.write_signal = g.write_signal;
    if (!p.write_signal.empty()) files.output(p.write_signal, "signal", false);
    if (!p.plot.empty()) files.output(p.plot, "plot", false);
    if (!p.coverage.empty()) files.output(p.coverage, "coverage tracefile", false);
    if (!p.profile.empty()) files.output(p.profile, "cycle profile", false);
    if (!p.save_state.empty()) files.output(p.save_state, "saved state", false);
    if (!p.save_on_failure.empty()) files.output(p.save_on_failure, "state of the failing run", false);
    if (!p.load_state.empty()) files.input(p.load_state, "saved state read");
    if (!g.expect_spectra.empty()) files.input(g.expect_spectra, "spectra file expected");
    // Has to follow the last name added, since files are compared with each other. Loading a state
    // from the file --save-state writes is refused here, and so is --out a.png with the default
    // plot, which gets the same name.
    files.check();

    // The sensor measures a recording (the built-in machine unless one is given), or holds the
    // spectra a file gives exactly.
    p.sensor_source = !g.spectra_in.empty()  ? "--spectra"
                      : !g.vibration.empty() ? "--vibration"
                      : !g.machine.empty()   ? "--machine"
                                             : "the built-in machine";
    // With --spectra there is no recording, so p.recording stays null and the sensor is given the
    // spectra themselves.
    if (!g.spectra_in.empty()) {
      p.sensor.spectra = LoadSpectra(g.spectra_in);
    } else if (!g.vibration.empty()) {
      p.recording = std::make_shared<Recording>(LoadRecording(g.vibration));
    } else {
      // A described machine: its running speed is known, for orders.
      const MachineDescription machine = g.machine.empty() ? BuiltInMachine() : LoadMachine(g.machine);
      // Set only for a described machine, the built-in one included. A recording or a spectra file
      // says nothing of a running speed, so it stays empty for those.
      p.shaft_hz = machine.shaft_hz();
      p.recording = std::make_shared<Recording>(Synthesize(machine));
    }
    // The plan and the sensor share one Recording, so the samples are not held twice.
    p.sensor.recording = p.recording;
    for (const std::string &v : g.expect) p.expectations.push_back(ParseConsoleExpectation(Expectation::Kind::Text, v));
    for (const std::string &v : g.expect_re)
      p.expectations.push_back(ParseConsoleExpectation(Expectation::Kind::Pattern, v));
    for (const std::string &v : g.fail_on)
      p.expectations.push_back(ParseConsoleExpectation(Expectation::Kind::FailOn, v));
    // A peak may be given as an order, which needs the running speed found above: at 30 Hz, 2x
    // means 60 Hz.
    for (const std::string &v : g.expect_peak) p.expectations.push_back(ParsePeakExpectation(v, p.shaft_hz));
    if (!g.tolerance.empty() && g.expect_spectra.empty()) throw SimError("--tolerance goes with --expect-spectra");
    if (!g.expect_spectra.empty()) {
      unsigned counts = 0;
      if (!g.tolerance.empty()) {
        const std::string &t = g.tolerance;
        // Screens the text for stoul, which would accept a sign or leading blanks and throw on a
        // number too large. Five digits can still exceed the range, so 99999 gets past here and is
        // stopped by the next test.
        if (t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos)
          throw SimError("--tolerance '" + t + "' is not a count from 0 to 65535");
        counts = static_cast<unsigned>(std::stoul(t));
        if (counts > 65535) throw SimError("--tolerance '" + t + "' is not a count from 0 to 65535");
      }
      // Without --tolerance, counts is still 0 and the spectra must match exactly.
      p.expectations.push_back(SpectraExpectation(g.expect_spectra, LoadSpectra(g.expect_spectra), counts));
    }
    if (g.expect_readout) p.expectations.push_back(ReadoutExpectation());
    p.image_path = g.elf;
    p.image = ElfImage::Load(g.elf);
    CheckImage(p.image);
    // Coverage and profile read the image's line table: one it lacks is refused before the run.
    if (!p.coverage.empty() || !p.profile.empty()) p.lines = LineTable::Read(p.image_path);
    // The test suite's coverage takes what it can: an image without a line table has none.
    if (const char *dir = std::getenv("VARNEK_COVERAGE_DIR"); dir && *dir && !p.lines) {
      // Nobody asked for this coverage on the command line, so a missing line table is not an
      // error here: p.lines stays null and the run goes ahead. A table already read for --coverage
      // or --profile is reused.
      try {
        p.lines = LineTable::Read(p.image_path);
      } catch (const SimError &) {
      }
    }
    // True when one of the two steps above read a table. If neither was called for, it stays false
    // whatever the image holds.
    p.image_has_lines = p.lines != nullptr;
    // A state loads only onto the board it was saved from, and the run goes on from its time.
    if (!p.load_state.empty()) {
      // Takes the plan as well as the file, so the image and the board options must be settled by
      // now.
      p.loaded = std::make_shared<const LoadedState>(ReadStateFile(p.load_state, p));
      const Ticks at = p.loaded->at;
      // A bound equal to the state's time is refused too, as it would leave no time to run.
      if (p.bound <= at)
        throw SimError("--max-time " + p.bound_text + " lies at or before the loaded state's time, " + Ms(at));
      // Saving at the very time of the loaded state is allowed. For a state from 2 s, --save-at 2s
      // passes and 1s does not.
      if (!p.save_state.empty() && p.save_at < at)
        throw SimError("--save-at " + g.save_at + " lies before the loaded state's time, " + Ms(at));
      // Input still to come in the saved state is held to the bound like input from the command
      // line, except where InputsAfter(p, at) holds.
      for (const LaterByte &b : p.loaded->later)
        if (b.at >= p.bound && !InputsAfter(p, at))
          throw SimError("the loaded state's typed input at " + Ms(b.at) + " lies at or after --max-time " +
                         p.bound_text);
    }
  } catch (const SimError &e) {
    throw BadInput(e.what());
  }
  return p;
}

}  // namespace varnek

// varnek-run: runs a firmware image on the simulated board. The console goes to standard output
// exactly as the firmware sent it; the report goes to standard error; the spectra the firmware
// captured, read from its own arrays, go to a CSV file (and JSON if asked).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "bench.h"
#include "errors.h"
#include "gdb/board_target.h"
#include "gdb/rsp.h"
#include "gdb/stub.h"
#include "measure.h"
#include "plot.h"
#include "console_port.h"
#include "outputs.h"
#include "run_options.h"
#include "session.h"
#include "vcd.h"

namespace varnek {
namespace {

struct Options {
  std::string elf = VARNEK_DEFAULT_FIRMWARE;
  std::string product_id = "0x0A51";
  std::string spectra_in;
  std::string capture_time;  // default: what the sensor's method takes
  std::string vibration;
  std::string plot;
  bool no_plot = false;
  bool plot_log = false;
  std::vector<std::string> inputs;
  std::string max_time = "5s";
  std::string out = "spectra.csv";
  std::string json;
  std::string log;
  std::string vcd;
  std::string console;
  std::string console_link;
  bool console_wait = false;
  std::string gdb;
  std::string sensor_fault;
  std::vector<std::string> line_errors;
  std::vector<std::string> modem;
};

// Exit statuses.
constexpr int kIdle = 0;            // the firmware reached its idle loop
constexpr int kFirmwareFailed = 1;  // it faulted, got stuck, did not idle within the bound, or the sensor was dead
constexpr int kBadInput = 2;        // bad usage or bad input: options, files, images
constexpr int kKilled = 3;          // the debugger killed the run
// A signal ended the run: 128 + its number, as shells report it (129 SIGHUP, 130 SIGINT, 143 SIGTERM).
constexpr int kSignalled = 128;

// Refused before the run starts.
struct BadInput : SimError {
  using SimError::SimError;
};

// `--input` form of one byte typed at a virtual time, so that an interactive run can be replayed.
std::string InputForm(Ticks at, std::uint8_t v) {
  char t[48];
  std::snprintf(t, sizeof t, "--input=%.4fus:", TicksToMicroseconds(at));
  std::string s = t;
  switch (v) {
    case '\\': return s + "\\\\";
    case '\n': return s + "\\n";
    case '\r': return s + "\\r";
    case '\t': return s + "\\t";
    default: break;
  }
  if (v >= 0x20 && v < 0x7F) return s + static_cast<char>(v);
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", v);
  return s + hex;
}

std::string Ms(Ticks t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f ms", TicksToMicroseconds(t) / 1000);
  return b;
}

void WriteLog(std::ostream &f, const AccessRecorder &log) {
  f << "time_us,address,width,dir,value,note\n";
  for (const Access &a : log.entries()) {
    char line[96];
    std::snprintf(line, sizeof line, "%.4f,0x%08X,%u,%c,0x%X,%s\n", TicksToMicroseconds(a.time), a.address,
                  a.width * 8, a.write ? 'W' : 'R', a.value, !a.claimed ? "unclaimed" : a.scripted ? "scripted" : "");
    f << line;
  }
}

// The image must hold what the run reads back: the three axis buffers, 256 words each, in RAM.
void CheckImage(const ElfImage &image) {
  if (!image.find("main")) throw BadInput(image.path() + ": no symbol main: not a Varnek capture image");
  for (const char *name : {"XAxisBuffer", "YAxisBuffer", "ZAxisBuffer"}) {
    const auto s = image.find(name);
    if (!s) throw BadInput(image.path() + ": no symbol " + name + ": not a Varnek capture image");
    if (s->size != 4 * 256)
      throw BadInput(image.path() + ": " + name + " is " + std::to_string(s->size) + " bytes, not 256 words");
    if (s->value < memory::kRamBase || s->value + s->size > memory::kRamBase + memory::kRamSize)
      throw BadInput(image.path() + ": " + name + " lies at " + Hex8(s->value) + ", outside RAM");
  }
}

int Run(const Options &opt) {
  // Everything the run reads or writes is checked first: a bad value costs no run.
  QuelsorSensor::Config sensor;
  Ticks bound = 0;
  SensorFault fault;
  std::vector<ConsoleInput> inputs;
  std::vector<LineErrorInjection> line_errors;
  std::vector<ModemInjection> modem;
  std::unique_ptr<Bench> board_ptr;
  std::optional<std::uint16_t> console_port, gdb_port;
  std::shared_ptr<Recording> recording;
  FilePlan files;
  // The plot goes beside the spectra by default: spectra.csv, spectra.png.
  std::string plot = opt.plot;
  if (plot.empty() && !opt.no_plot)
    plot = opt.out == "-" ? "spectra.png" : std::filesystem::path(opt.out).replace_extension(".png").string();
  try {
    sensor.product_id = ParseProductId(opt.product_id);
    sensor.capture_ticks = opt.capture_time.empty() ? measure::kCaptureTicks : ParseDuration(opt.capture_time);
    if (!opt.spectra_in.empty() && !opt.vibration.empty()) throw SimError("give --spectra or --vibration, not both");
    if (opt.no_plot && !opt.plot.empty()) throw SimError("--plot and --no-plot together");
    bound = ParseDuration(opt.max_time);
    fault = ParseSensorFault(opt.sensor_fault);
    for (const std::string &s : opt.inputs) inputs.push_back(ParseInput(s));
    for (const std::string &s : opt.line_errors) line_errors.push_back(ParseLineError(s));
    for (const std::string &s : opt.modem) modem.push_back(ParseModem(s));
    auto before_bound = [&](Ticks at, const std::string &what) {
      if (at >= bound) throw SimError(what + " at " + Ms(at) + " lies at or after --max-time " + opt.max_time);
    };
    for (const ConsoleInput &in : inputs) before_bound(in.at + (in.bytes.size() - 1) * Console::kCharTicks, "console input");
    for (const auto &e : line_errors) before_bound(e.at, "the line error");
    for (const auto &m : modem) before_bound(m.at, "the modem change");
    // Characters on the console's line, each a character time long, may not overlap.
    struct OnLine {
      Ticks from, to;
      std::string what;
    };
    std::vector<OnLine> line;
    for (const ConsoleInput &in : inputs)
      line.push_back({in.at, in.at + in.bytes.size() * Console::kCharTicks, "the console input at " + Ms(in.at)});
    for (const auto &e : line_errors) line.push_back({e.at, e.at + Console::kCharTicks, "the line error at " + Ms(e.at)});
    std::sort(line.begin(), line.end(), [](const OnLine &a, const OnLine &b) { return a.from < b.from; });
    for (std::size_t i = 1; i < line.size(); ++i)
      if (line[i].from < line[i - 1].to)
        throw SimError(line[i - 1].what + " and " + line[i].what +
                       " overlap on the console's line (a character takes 86.8 us at 115200 baud)");
    if (!opt.console_link.empty() && opt.console != "pty") throw SimError("--console-link goes with --console pty");
    if (opt.console_wait && opt.console.empty()) throw SimError("--console-wait goes with --console");
    if (!opt.console.empty() && opt.console != "pty") console_port = ParseTcpConsole(opt.console);
    if (!opt.console_link.empty()) PtyPort::check_link(opt.console_link);
    if (!opt.gdb.empty()) gdb_port = ParsePort(opt.gdb, "gdb port");

    files.input(opt.elf, "firmware image");
    if (!opt.spectra_in.empty()) files.input(opt.spectra_in, "spectra file read");
    if (!opt.vibration.empty()) files.input(opt.vibration, "recording");
    files.output(opt.out, "spectra", true);
    if (!opt.json.empty()) files.output(opt.json, "JSON report", true);
    if (!opt.log.empty()) files.output(opt.log, "access log", false);
    if (!opt.vcd.empty()) files.output(opt.vcd, "waveform trace", false);
    if (!plot.empty()) files.output(plot, "plot", false);
    files.check();

    // The sensor measures a recording (the built-in machine unless one is given), or holds the
    // spectra a file gives exactly.
    if (!opt.spectra_in.empty()) {
      sensor.spectra = LoadSpectra(opt.spectra_in);
    } else {
      recording = std::make_shared<Recording>(opt.vibration.empty() ? DefaultMachine() : LoadRecording(opt.vibration));
      sensor.recording = recording;
    }
    ElfImage image = ElfImage::Load(opt.elf);
    CheckImage(image);
    board_ptr = std::make_unique<Bench>(std::move(image), sensor, fault);
  } catch (const SimError &e) {
    throw BadInput(e.what());
  }
  Bench &board = *board_ptr;

  const auto wall_start = std::chrono::steady_clock::now();
  // Console input leaves the terminal one character time apart.
  for (const ConsoleInput &in : inputs)
    for (std::size_t k = 0; k < in.bytes.size(); ++k) board.console().type_at(in.at + k * Console::kCharTicks, in.bytes[k]);
  // Injected faults, each named in the notes.
  if (fault != SensorFault::None) board.machine().note("injected: sensor fault " + opt.sensor_fault);
  for (const auto &e : line_errors) {
    board.console().type_at(e.at, e.errors.brk ? 0x00 : 0x55, e.errors);
    board.machine().note("injected: " + e.kind + " error on the console's receive line at " + Ms(e.at));
  }
  std::uint8_t modem_lines = 0;
  for (const auto &m : modem) {
    board.scheduler().at(m.at, [&board, &modem_lines, m] {
      modem_lines = static_cast<std::uint8_t>(m.level ? modem_lines | 1u << m.bit : modem_lines & ~(1u << m.bit));
      board.uart().set_modem_inputs(modem_lines);
    });
    board.machine().note("injected: " + m.line + "=" + (m.level ? "1" : "0") + " at " + Ms(m.at));
  }
  const QuelsorSensor::PinReport &watch = board.sensor().pins();
  // The access log costs memory and speed: kept only when asked for.
  AccessRecorder log;
  if (!opt.log.empty()) board.bus().set_log(&log);

  // Outputs go to temporary files, put in place together once the run has succeeded.
  std::vector<std::unique_ptr<OutputFile>> outputs;
  auto output = [&](const std::string &path, const char *what) -> OutputFile & {
    outputs.push_back(std::make_unique<OutputFile>(path, what));
    return *outputs.back();
  };
  // The wires, traced from power-on as the run goes.
  std::unique_ptr<VcdWriter> vcd;
  if (!opt.vcd.empty()) {
    vcd = std::make_unique<VcdWriter>(output(opt.vcd, "waveform trace").stream());
    for (auto &[name, line] : board.board().probes()) vcd->add(name, *line);
    vcd->start(board.now());
  }

  // The console's far end for a person, and a debugger's port: both open before the run starts.
  std::unique_ptr<ConsolePort> console;
  std::unique_ptr<gdb::Listener> listener;
  try {
    if (opt.console == "pty") console = std::make_unique<PtyPort>(opt.console_link);
    if (console_port) console = std::make_unique<TcpPort>(*console_port);
    if (gdb_port) listener = std::make_unique<gdb::Listener>(*gdb_port);
  } catch (const SimError &e) {
    throw BadInput(e.what());
  }
  if (console) {
    std::fprintf(stderr, "console: %s%s\n", console->where().c_str(),
                 opt.console_link.empty() ? "" : (" (" + opt.console_link + ")").c_str());
    std::fflush(stderr);
  }
  if (listener) {
    std::fprintf(stderr, "gdb: listening on 127.0.0.1:%u\n", listener->port());
    std::fflush(stderr);
  }

  // With a console the run goes at wall-clock pace until the client hangs up, the bound or
  // Ctrl-C; otherwise it ends at idle. A debugger holds the core at the reset vector until it
  // resumes it, and may leave and come back while the run lasts.
  Session session(board, Session::Options{bound, isatty(STDERR_FILENO) != 0, console.get(), opt.console_wait,
                                          listener.get()});
  const Session::Outcome ended = session.run();
  if (ended.end == Session::End::Killed) {
    std::fprintf(stderr, "varnek-run: killed by the debugger at %s of virtual time\n", Ms(board.now()).c_str());
    return kKilled;
  }
  const Bench::Result result = ended.result;
  const bool pty = console != nullptr;
  if (vcd) vcd->finish(result.time);
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();

  for (const ConsoleByte &b : board.console().received()) std::fputc(b.shown(), stdout);
  std::fflush(stdout);

  // The outcome in words: what the firmware did, and what the sensor did when that explains it.
  const Machine::Stats &st = board.stats();
  std::string sensor_said;
  if (watch.frames > 0 && watch.miso_edges == 0)
    sensor_said = std::string("the sensor never answered: MISO stayed ") + (watch.miso_level ? "high" : "low");
  else if (watch.busy_rose && result.outcome == Bench::Outcome::Timeout && !board.sensor().busy_falls_at())
    sensor_said = "the busy line never fell after the capture start at " + Ms(*watch.busy_rose);
  else if (watch.busy_rose && result.outcome == Bench::Outcome::Timeout)
    sensor_said = "the sensor was still capturing (its busy line falls at " + Ms(*board.sensor().busy_falls_at()) + ")";
  std::string error;
  const int signal = ended.end == Session::End::Interrupted ? StopSignals::raised() : 0;
  const bool interactive_end = pty && st.first_idle && board.faults().empty() &&
                               result.outcome != Bench::Outcome::Stuck && result.outcome != Bench::Outcome::Halted;
  if (signal) {
    error = std::string("the run was interrupted (") + (signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP") +
            ") at " + Ms(result.time) + " of virtual time, in " + result.where;
  } else if (!interactive_end) switch (result.outcome) {
      case Bench::Outcome::Idle:
        if (result.where != "main") error = "the firmware came to rest in " + result.where + ", not in main's idle loop";
        break;
      case Bench::Outcome::Stuck: error = "the firmware is stuck in " + result.where; break;
      case Bench::Outcome::Timeout:
        if (pty && result.time < bound) {
          error = "the console was closed before the firmware reached idle (stopped in " + result.where + ")";
          break;
        }
        error = "no idle within " + opt.max_time + " of virtual time" + (sensor_said.empty() ? "" : ": " + sensor_said) +
                " (stopped in " + result.where + ")";
        break;
      case Bench::Outcome::Halted: error = "the core clock stopped (in " + result.where + ")"; break;
      default: error = "the run stopped unexpectedly in " + result.where; break;
    }
  if (!board.faults().empty() && error.empty()) error = "the firmware faulted: " + board.faults().front().what;
  if (signal) sensor_said.clear();
  if (error.empty() && !sensor_said.empty()) error = sensor_said;

  std::array<std::vector<std::uint32_t>, 3> axes;
  const char *names[3] = {"XAxisBuffer", "YAxisBuffer", "ZAxisBuffer"};
  for (unsigned a = 0; a < 3; ++a) axes[a] = board.read_words(board.symbol(names[a]), 256);

  const std::uint32_t stack_used = board.stack_high_water();
  std::FILE *r = stderr;
  std::fprintf(r, "\noutcome        %s\n", error.empty() ? ("the firmware reached idle in main after " + Ms(*st.first_idle)).c_str()
                                                        : error.c_str());
  std::fprintf(r, "--- simulated board ---\n");
  std::fprintf(r, "image          %s\n", opt.elf.c_str());
  if (st.first_idle) std::fprintf(r, "idle in main   after %s of virtual time\n", Ms(*st.first_idle).c_str());
  std::fprintf(r, "stopped        %s, in %s\n", Ms(result.time).c_str(), result.where.c_str());
  std::fprintf(r, "instructions   %llu\n", static_cast<unsigned long long>(st.instructions));
  std::fprintf(r, "SPI frames     %zu\n", watch.frames);
  std::fprintf(r, "interrupts     %llu served\n", static_cast<unsigned long long>(st.interrupts));
  std::fprintf(r, "stack          %u of %u bytes used at most\n", stack_used, board.stack_top() - board.stack_limit());
  if (auto baud = board.uart().baud()) std::fprintf(r, "console        %.0f baud programmed\n", *baud);
  for (const Machine::Fault &f : board.faults())
    std::fprintf(r, "fault          %s at PC %s, address %s\n", f.what.c_str(), Hex8(f.pc).c_str(), Hex8(f.address).c_str());
  for (const std::string &n : board.notes()) std::fprintf(r, "note           %s\n", n.c_str());
  for (const Typed &t : session.typed()) std::fprintf(r, "typed          %s\n", InputForm(t.at, t.value).c_str());
  if (recording)
    std::fprintf(r, "sensor         measured %s: 5120 Hz, 4 x 512-point Hann FFT, 10 Hz bins, 1 count 100 ug\n",
                 recording->source.c_str());
  std::fprintf(r, "wall time      %.0f ms\n", wall_ms);

  if (!error.empty()) {
    std::fprintf(r, "varnek-run: %s\n", error.c_str());
    return signal ? kSignalled + signal : kFirmwareFailed;  // the outputs' temporary files go with `outputs`
  }

  // Every output written in full first, then all put in place: none is replaced unless all are.
  try {
    OutputFile &csv = output(opt.out, "spectra");
    WriteSpectra(csv.stream(), axes);
    if (!opt.json.empty()) {
      nlohmann::json j;
      j["console"] = board.console().text();
      j["idle_us"] = TicksToMicroseconds(*st.first_idle);
      j["instructions"] = st.instructions;
      j["spi_frames"] = watch.frames;
      j["interrupts"] = st.interrupts;
      j["stack_bytes"] = stack_used;
      std::vector<double> freq(256);
      for (std::size_t k = 0; k < 256; ++k) freq[k] = static_cast<double>(k) * measure::kBinHz;
      j["frequency_hz"] = freq;
      j["scale"] = {{"counts_per_g", measure::kCountsPerG}, {"unit", "g, a sine's peak amplitude"},
                    {"sample_rate_hz", measure::kSampleRate}, {"fft_points", measure::kBlock},
                    {"blocks_averaged", measure::kBlocks}, {"window", "Hann"}, {"saturates_at_counts", 65535}};
      j["x"] = axes[0];
      j["y"] = axes[1];
      j["z"] = axes[2];
      output(opt.json, "JSON report").stream() << j.dump(1) << '\n';
    }
    if (!opt.log.empty()) WriteLog(output(opt.log, "access log").stream(), log);
    if (!plot.empty()) {
      const bool svg = plot.size() >= 4 && plot.compare(plot.size() - 4, 4, ".svg") == 0;
      DrawSpectra(output(plot, "plot"), svg, opt.plot_log,
                  "Spectra the firmware captured (XAxisBuffer, YAxisBuffer, ZAxisBuffer)", axes);
    }
    std::vector<OutputFile *> all;
    for (auto &o : outputs) {
      o->finish();
      all.push_back(o.get());
    }
    CommitOutputs(all);
  } catch (const SimError &e) {
    throw BadInput(e.what());
  }
  std::fprintf(r, "spectra        %s (X, Y, Z from XAxisBuffer, YAxisBuffer, ZAxisBuffer; 256 bins each)\n",
               opt.out.c_str());
  if (!opt.json.empty()) std::fprintf(r, "json           %s\n", opt.json.c_str());
  if (!opt.log.empty()) std::fprintf(r, "access log     %s (%zu accesses)\n", opt.log.c_str(), log.entries().size());
  if (vcd) std::fprintf(r, "waveforms      %s (%zu wires, 100 ps timescale)\n", opt.vcd.c_str(), board.board().probes().size());
  if (!plot.empty()) std::fprintf(r, "plot           %s\n", plot.c_str());
  return kIdle;
}

}  // namespace
}  // namespace varnek

int main(int argc, char **argv) {
  varnek::Options opt;
  CLI::App app{"Runs a Varnek firmware image on the simulated board: console on standard output,\n"
               "report on standard error, captured spectra to a CSV file."};
  app.footer("Exit status: 0 the firmware reached idle; 1 it faulted, got stuck, did not idle within\n"
             "--max-time or the sensor was dead; 2 bad usage or bad input; 3 the debugger killed the run.");
  app.add_option("elf", opt.elf, "firmware image (default: the one this build made)");
  app.add_option("--product-id", opt.product_id, "sensor's product identifier, one to four hex digits (default 0x0A51)");
  app.add_option("--spectra", opt.spectra_in, "CSV of the sensor's spectra, rows bin,x,y,z (default: built-in)");
  app.add_option("--capture-time", opt.capture_time, "how long the sensor stays busy capturing (default: 405ms, what it samples)");
  app.add_option("--vibration", opt.vibration, "a recording the sensor measures: WAV (3 channels, +/-8 g full scale) or CSV t,x,y,z");
  app.add_option("--plot", opt.plot, "where the plot goes, PNG or .svg (default: beside the spectra, spectra.png)");
  app.add_flag("--no-plot", opt.no_plot, "draw no plot");
  app.add_flag("--plot-log", opt.plot_log, "a logarithmic amplitude axis");
  app.add_option("--input", opt.inputs, "console bytes arriving at a virtual time, TIME:TEXT (repeatable)");
  app.add_option("--max-time", opt.max_time, "bound on virtual time (default 5s)");
  app.add_option("--out", opt.out, "where the captured spectra go, - for standard output (default spectra.csv)");
  app.add_option("--json", opt.json, "also write spectra and figures as JSON, - for standard output");
  app.add_option("--log", opt.log, "write every register access as CSV");
  app.add_option("--vcd", opt.vcd, "write the board's wires as a Value Change Dump (sigrok, PulseView)");
  app.add_option("--gdb", opt.gdb, "serve a debugger on 127.0.0.1:PORT (0: a free port), the core held at reset");
  app.add_option("--console", opt.console, "pty or tcp:PORT: a live console at wall-clock pace, on a pseudo-terminal or 127.0.0.1:PORT");
  app.add_option("--console-link", opt.console_link, "a symbolic link to the console's pseudo-terminal");
  app.add_flag("--console-wait", opt.console_wait, "hold the core at reset until a client has the console");
  app.add_option("--sensor-fault", opt.sensor_fault, "inject a sensor fault: miso-low, miso-high, detached, busy-stuck");
  app.add_option("--line-error", opt.line_errors, "a faulty character on the console line, TIME:KIND (framing, parity, break, overrun)");
  app.add_option("--modem", opt.modem, "a modem input change, TIME:LINE=LEVEL (CTS, DSR, RI, DCD; 0 or 1)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "varnek-run: %s (see --help)\n", e.what());
    return varnek::kBadInput;
  }
  // An option given with an empty value is a mistake, not the option left out.
  for (const CLI::Option *o : app.get_options()) {
    if (o->get_type_size() == 0) continue;  // a flag
    for (const std::string &v : o->results())
      if (v.empty()) {
        std::fprintf(stderr, "varnek-run: %s needs a value, not an empty one\n",
                     o->get_name().empty() ? "the image" : o->get_name().c_str());
        return varnek::kBadInput;
      }
  }
  varnek::StopSignals::install();
  // A full disk or a file-size limit shows as a failed write, not as a signal that kills the run.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return varnek::Run(opt);
  } catch (const varnek::BadInput &e) {
    std::fprintf(stderr, "varnek-run: %s\n", e.what());
    return varnek::kBadInput;
  } catch (const std::bad_alloc &) {  // the machine's limit, not the firmware's fault
    std::fprintf(stderr, "varnek-run: out of memory (an input too large for this machine?)\n");
    return varnek::kBadInput;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "varnek-run: %s\n", e.what());
    return varnek::kFirmwareFailed;
  }
}

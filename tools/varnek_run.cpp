// varnek-run: runs a firmware image on the simulated board. The console goes to standard output
// exactly as the firmware sent it; the report goes to standard error; the spectra the firmware
// captured, read from its own arrays, go to a CSV file (and JSON if asked).
#include <CLI/CLI.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "board.h"
#include "errors.h"
#include "gdb/board_target.h"
#include "gdb/rsp.h"
#include "gdb/stub.h"
#include "pty_console.h"
#include "run_options.h"
#include "vcd.h"

namespace varnek {
namespace {

struct Options {
  std::string elf = VARNEK_DEFAULT_FIRMWARE;
  std::string product_id = "0x0A51";
  std::string spectra_in;
  std::string capture_time = "20ms";
  std::vector<std::string> inputs;
  std::string max_time = "5s";
  std::string out = "spectra.csv";
  std::string json;
  std::string log;
  std::string vcd;
  std::string console;
  std::string console_link;
  std::string gdb;
};

// Exit status of a run the debugger killed.
constexpr int kKilled = 3;

volatile bool g_interrupted = false;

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

std::string Hex(std::uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%0*X", digits, v);
  return b;
}

std::string Ms(Ticks t) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f ms", TicksToMicroseconds(t) / 1000);
  return b;
}

void WriteLog(const std::string &path, const AccessRecorder &log) {
  ReplaceFile(path, "access log", [&](std::ostream &f) {
    f << "time_us,address,width,dir,value,note\n";
    for (const Access &a : log.entries()) {
      char line[96];
      std::snprintf(line, sizeof line, "%.4f,0x%08X,%u,%c,0x%X,%s\n", TicksToMicroseconds(a.time), a.address,
                    a.width * 8, a.write ? 'W' : 'R', a.value, !a.claimed ? "unclaimed" : a.scripted ? "scripted" : "");
      f << line;
    }
  });
}

int Run(const Options &opt) {
  QuelsorSensor::Config sensor;
  sensor.product_id = ParseProductId(opt.product_id);
  sensor.spectra = opt.spectra_in.empty() ? DefaultSpectra() : LoadSpectra(opt.spectra_in);
  sensor.capture_ticks = ParseDuration(opt.capture_time);
  const Ticks bound = ParseDuration(opt.max_time);
  std::vector<ConsoleInput> inputs;
  for (const std::string &s : opt.inputs) inputs.push_back(ParseInput(s));

  const auto wall_start = std::chrono::steady_clock::now();
  Board board(opt.elf, sensor);
  for (const char *name : {"XAxisBuffer", "YAxisBuffer", "ZAxisBuffer", "main"})
    if (!board.image().find(name))
      throw SimError(opt.elf + ": no symbol " + std::string(name) + ": not a Varnek capture image");
  // Console input leaves the terminal one character time apart.
  for (const ConsoleInput &in : inputs)
    for (std::size_t k = 0; k < in.bytes.size(); ++k) board.console().type_at(in.at + k * Console::kCharTicks, in.bytes[k]);
  // The access log costs memory and speed: kept only when asked for.
  AccessRecorder log;
  if (!opt.log.empty()) board.bus().set_log(&log);

  // The wires, traced from power-on as the run goes.
  std::unique_ptr<OutputFile> vcd_file;
  std::unique_ptr<VcdWriter> vcd;
  if (!opt.vcd.empty()) {
    vcd_file = std::make_unique<OutputFile>(opt.vcd, "waveform trace");
    vcd = std::make_unique<VcdWriter>(vcd_file->stream());
    for (auto &[name, line] : board.probes()) vcd->add(name, *line);
    vcd->start(board.now());
  }

  std::unique_ptr<PtyConsole> pty;
  if (!opt.console.empty()) {
    if (opt.console != "pty") throw SimError("bad console '" + opt.console + "': the one kind is pty");
    pty = std::make_unique<PtyConsole>(opt.console_link);
    std::fprintf(stderr, "console: %s%s\n", pty->path().c_str(),
                 opt.console_link.empty() ? "" : (" (" + opt.console_link + ")").c_str());
    std::fflush(stderr);
  } else if (!opt.console_link.empty()) {
    throw SimError("--console-link goes with --console pty");
  }

  // A debugger first: the core is held at the reset vector until it resumes it. After a detach the
  // run goes on to its normal end.
  if (!opt.gdb.empty()) {
    unsigned long port = 0;
    std::size_t used = 0;
    try {
      port = std::stoul(opt.gdb, &used, 10);
    } catch (...) {
      used = 0;
    }
    if (used != opt.gdb.size() || opt.gdb[0] == '-' || opt.gdb[0] == '+' || port > 65535)
      throw SimError("bad gdb port '" + opt.gdb + "': give a number from 0 to 65535 (0 picks a free one)");
    gdb::Listener listener(static_cast<std::uint16_t>(port));
    std::fprintf(stderr, "gdb: listening on 127.0.0.1:%u\n", listener.port());
    std::fflush(stderr);
    gdb::Connection connection(listener.accept_one());
    gdb::BoardTarget target(board);
    if (gdb::Stub(target, connection).serve() == gdb::Stub::End::Killed) {
      std::fprintf(stderr, "varnek-run: killed by the debugger at %s of virtual time\n", Ms(board.now()).c_str());
      return kKilled;
    }
    target.release();
  }

  // With a terminal attached the run goes at wall-clock pace until the client hangs up, the bound
  // or Ctrl-C; otherwise it ends at idle.
  const Board::Result result = pty ? pty->run(board, bound, g_interrupted) : board.run(bound);
  if (vcd) {
    vcd->finish(result.time);
    vcd_file->commit();
  }
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();

  for (const ConsoleByte &b : board.console().received()) std::fputc(b.garbled ? '?' : b.value, stdout);
  std::fflush(stdout);

  const Machine::Stats &st = board.stats();
  std::string error;
  if (pty && st.first_idle && board.faults().empty() && result.outcome != Board::Outcome::Stuck &&
      result.outcome != Board::Outcome::Halted) {
    // An interactive run that reached idle ends when the user ends it.
  } else switch (result.outcome) {
    case Board::Outcome::Idle:
      if (result.where != "main") error = "the firmware came to rest in " + result.where + ", not in main's idle loop";
      break;
    case Board::Outcome::Stuck: error = "the firmware is stuck in " + result.where; break;
    case Board::Outcome::Timeout:
      error = "no idle within " + opt.max_time + " of virtual time (stopped in " + result.where + ")";
      break;
    case Board::Outcome::Halted: error = "the core clock stopped (in " + result.where + ")"; break;
    default: error = "the run stopped unexpectedly in " + result.where; break;
  }
  if (!board.faults().empty() && error.empty()) error = "the firmware faulted";

  std::array<std::vector<std::uint32_t>, 3> axes;
  const char *names[3] = {"XAxisBuffer", "YAxisBuffer", "ZAxisBuffer"};
  for (unsigned a = 0; a < 3; ++a) axes[a] = board.read_words(board.symbol(names[a]), 256);

  std::size_t frames = board.sensor().frames().size();
  const std::uint32_t stack_used = board.stack_high_water();
  std::FILE *r = stderr;
  std::fprintf(r, "\n--- simulated board ---\n");
  std::fprintf(r, "image          %s\n", opt.elf.c_str());
  if (st.first_idle) std::fprintf(r, "idle in main   after %s of virtual time\n", Ms(*st.first_idle).c_str());
  std::fprintf(r, "stopped        %s, in %s\n", Ms(result.time).c_str(), result.where.c_str());
  std::fprintf(r, "instructions   %llu\n", static_cast<unsigned long long>(st.instructions));
  std::fprintf(r, "SPI frames     %zu\n", frames);
  std::fprintf(r, "interrupts     %llu served\n", static_cast<unsigned long long>(st.interrupts));
  std::fprintf(r, "stack          %u of %u bytes used at most\n", stack_used, board.stack_top() - board.stack_limit());
  if (auto baud = board.uart().baud()) std::fprintf(r, "console        %.0f baud programmed\n", *baud);
  for (const Machine::Fault &f : board.faults())
    std::fprintf(r, "fault          %s at PC %s, address %s\n", f.what.c_str(), Hex(f.pc, 8).c_str(), Hex(f.address, 8).c_str());
  for (const std::string &n : board.notes()) std::fprintf(r, "note           %s\n", n.c_str());
  if (pty)
    for (const PtyConsole::Typed &t : pty->typed()) std::fprintf(r, "typed          %s\n", InputForm(t.at, t.value).c_str());
  if (!opt.log.empty()) {
    WriteLog(opt.log, log);
    std::fprintf(r, "access log     %s (%zu accesses)\n", opt.log.c_str(), log.entries().size());
  }
  if (vcd) std::fprintf(r, "waveforms      %s (%zu wires, 100 ps timescale)\n", opt.vcd.c_str(), board.probes().size());
  std::fprintf(r, "wall time      %.0f ms\n", wall_ms);

  if (!error.empty()) {
    std::fprintf(r, "varnek-run: %s\n", error.c_str());
    return 1;
  }
  SaveSpectra(opt.out, axes);
  std::fprintf(r, "spectra        %s (X, Y, Z from XAxisBuffer, YAxisBuffer, ZAxisBuffer; 256 bins each)\n",
               opt.out.c_str());
  if (!opt.json.empty()) {
    nlohmann::json j;
    j["console"] = board.console().text();
    j["idle_us"] = TicksToMicroseconds(*st.first_idle);
    j["instructions"] = st.instructions;
    j["spi_frames"] = frames;
    j["interrupts"] = st.interrupts;
    j["stack_bytes"] = stack_used;
    j["x"] = axes[0];
    j["y"] = axes[1];
    j["z"] = axes[2];
    ReplaceFile(opt.json, "JSON report", [&](std::ostream &f) { f << j.dump(1) << '\n'; });
    std::fprintf(r, "json           %s\n", opt.json.c_str());
  }
  return 0;
}

}  // namespace
}  // namespace varnek

int main(int argc, char **argv) {
  varnek::Options opt;
  CLI::App app{"Runs a Varnek firmware image on the simulated board: console on standard output,\n"
               "report on standard error, captured spectra to a CSV file."};
  app.add_option("elf", opt.elf, "firmware image (default: the one this build made)");
  app.add_option("--product-id", opt.product_id, "sensor's product identifier, hexadecimal (default 0x0A51)");
  app.add_option("--spectra", opt.spectra_in, "CSV of the sensor's spectra, rows bin,x,y,z (default: built-in)");
  app.add_option("--capture-time", opt.capture_time, "how long the sensor stays busy capturing (default 20ms)");
  app.add_option("--input", opt.inputs, "console bytes arriving at a virtual time, TIME:TEXT (repeatable)");
  app.add_option("--max-time", opt.max_time, "bound on virtual time (default 5s)");
  app.add_option("--out", opt.out, "where the captured spectra go (default spectra.csv)");
  app.add_option("--json", opt.json, "also write spectra and figures as JSON");
  app.add_option("--log", opt.log, "write every register access as CSV");
  app.add_option("--vcd", opt.vcd, "write the board's wires as a Value Change Dump (sigrok, PulseView)");
  app.add_option("--gdb", opt.gdb, "serve a debugger on 127.0.0.1:PORT (0: a free port), the core held at reset");
  app.add_option("--console", opt.console, "pty: the console on a pseudo-terminal, at wall-clock pace");
  app.add_option("--console-link", opt.console_link, "a symbolic link to the console's pseudo-terminal");
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    std::fprintf(stderr, "varnek-run: %s (see --help)\n", e.what());
    return 2;
  }
  std::signal(SIGINT, [](int) { varnek::g_interrupted = true; });
  try {
    return varnek::Run(opt);
  } catch (const varnek::SimError &e) {
    std::fprintf(stderr, "varnek-run: %s\n", e.what());
    return 1;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "varnek-run: %s\n", e.what());
    return 1;
  }
}

// The simulated board for Python: the tool's plan and board, run in virtual time a piece at a
// time. The options arrive as the tool's own command line, so they are checked, and refused, in
// the tool's words; what a test waits for ends the run at the instruction where it happened.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/console_match.h"
#include "observers/callgrind.h"
#include "observers/execution_counter.h"
#include "observers/lcov.h"
#include "observers/svd.h"
#include "observers/vcd.h"
#include "rig/rig.h"
#include "tools/outputs.h"
#include "tools/plan.h"
#include "tools/readout.h"
#include "tools/report.h"
#include "tools/run_options.h"
#include "tools/saved_state.h"
#include "tools/session.h"

namespace py = pybind11;

namespace varnek {
namespace {

// Virtual time run with the interpreter let go: short enough that Ctrl-C is taken at once.
constexpr Ticks kSlice = kTicksPerSecond / 100;
// The most bytes one read or write moves: the whole address space of RAM and flash is far less.
constexpr std::size_t kMaxTransfer = 16u << 20;

struct Stop {
  std::string reason;  // "idle", "stuck", "halted", "time", "max-time", "breakpoint", "console", "pin"
  Ticks ticks = 0;     // virtual time since the board's power-on
  std::uint64_t instructions = 0, cycles = 0;
  std::uint32_t pc = 0;
  std::string symbol;
};

const std::vector<std::pair<const char *, int>> &CoreRegisters() {
  static const std::vector<std::pair<const char *, int>> names = {
      {"r0", Cpu::kR0},           {"r1", Cpu::kR1},
      {"r2", Cpu::kR2},           {"r3", Cpu::kR3},
      {"r4", Cpu::kR4},           {"r5", Cpu::kR5},
      {"r6", Cpu::kR6},           {"r7", Cpu::kR7},
      {"r8", Cpu::kR8},           {"r9", Cpu::kR9},
      {"r10", Cpu::kR10},         {"r11", Cpu::kR11},
      {"r12", Cpu::kR12},         {"sp", Cpu::kSp},
      {"lr", Cpu::kLr},           {"pc", Cpu::kPc},
      {"xpsr", Cpu::kXpsr},       {"msp", Cpu::kMsp},
      {"psp", Cpu::kPsp},         {"primask", Cpu::kPrimask},
      {"basepri", Cpu::kBasepri}, {"faultmask", Cpu::kFaultmask},
      {"control", Cpu::kControl}};
  return names;
}

class PyBoard {
 public:
  explicit PyBoard(std::vector<std::string> args) : args_(std::move(args)) {
    std::vector<std::string> argv{"varnek-run"};
    argv.insert(argv.end(), args_.begin(), args_.end());
    std::vector<char *> cargs;
    for (std::string &a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    try {
      plan_ = std::make_unique<Plan>(MakePlan(static_cast<int>(argv.size()), cargs.data()));
    } catch (const PlanExit &) {
      throw py::value_error("the board's options were refused (see the message above)");
    }
    rig_ = MakeRig(*plan_);
    Rig &b = *rig_;
    // The wires, traced as the board runs, and what ran, for coverage and a profile: all put in
    // place together when the board closes.
    if (!plan_->vcd.empty()) {
      vcd_file_ = std::make_unique<OutputFile>(plan_->vcd, "waveform trace");
      vcd_ = std::make_unique<VcdWriter>(vcd_file_->stream());
      for (auto &[name, line] : b.board().probes()) vcd_->add(name, *line);
      vcd_->start(b.now());
    }
    if (!plan_->coverage.empty() || !plan_->profile.empty()) {
      counter_ = std::make_unique<ExecutionCounter>(b.cpu(), !plan_->profile.empty(), true);
      counter_->begin_at(b.stats().cycles());
      b.machine().observe(counter_.get());
    }
    // What a wait looks for ends the run where it happens: a character the console has, a pin's edge.
    for (auto &[name, line] : b.board().probes()) {
      if (name == "uart_txd")
        line->on_char([this](const SerialChar &) {
          if (awaiting_console_) rig_->machine().end_run();
        });
      line->watch([this, n = name](Ticks, bool level) {
        if (awaited_pin_ == n && level == awaited_level_) rig_->machine().end_run();
      });
    }
  }

  // Frees the board, first putting its outputs in place; a failure to write them is raised after
  // the board is freed all the same.
  void close() {
    if (!rig_) return;
    if (running_) throw py::value_error("the board is running in another thread");
    std::optional<std::string> failed;
    try {
      std::vector<std::unique_ptr<OutputFile>> files;
      Rig &b = *rig_;
      if (counter_ && !plan_->coverage.empty()) {
        files.push_back(std::make_unique<OutputFile>(plan_->coverage, "coverage tracefile"));
        WriteLcov(files.back()->stream(), *plan_->lines, plan_->image, counter_->counts(), b.cpu(), "varnek_run");
      }
      if (counter_ && !plan_->profile.empty()) {
        files.push_back(std::make_unique<OutputFile>(plan_->profile, "cycle profile"));
        WriteCallgrind(files.back()->stream(), *plan_->lines, plan_->image, counter_->counts(),
                       counter_->counts().before);
      }
      std::vector<OutputFile *> all;
      if (vcd_) {
        vcd_->finish(b.now());
        all.push_back(vcd_file_.get());
      }
      for (auto &f : files) all.push_back(f.get());
      for (OutputFile *f : all) f->finish();
      if (!all.empty()) CommitOutputs(all);
    } catch (const SimError &e) {
      failed = e.what();
    }
    if (rig_) rig_->machine().observe(nullptr);
    counter_.reset();
    vcd_.reset();
    vcd_file_.reset();
    rig_.reset();
    plan_.reset();
    if (failed) throw py::value_error(*failed);
  }
  bool closed() const { return !rig_; }

  Ticks now() { return board().now() - board().stats().since; }
  Ticks max_time() { return board(), plan_->bound; }

  // Lets time pass: to `ticks` from now, the core waiting at rest for what comes.
  Stop run_for(Ticks ticks) {
    Rig &b = board();
    const Ticks end = std::min(b.now() + std::min(ticks, kLongestRun), bound());
    const Machine::Result r = drive(end, Machine::AtRest::Wait, [] { return false; });
    return stop(r, b.now() >= end ? timed_out(end) : Named(r.outcome));
  }

  // Until the firmware rests in its idle loop with no input still to come, gets stuck, or
  // `ticks` pass.
  Stop run_to_idle(Ticks ticks) {
    Rig &b = board();
    const Ticks end = until(ticks);
    Machine::Result r{};
    for (;;) {
      r = drive(end, Machine::AtRest::End, [] { return false; });
      Ticks next = kNever;
      // Something still to come before the end (input, a timer that wakes the core).
      const bool more = r.outcome == Machine::Outcome::Idle && b.scheduler().next_foreground(next) && next < end;
      if (!more) break;
    }
    return stop(r, r.outcome == Machine::Outcome::Timeout ? timed_out(end) : Named(r.outcome));
  }

  Stop run_to_address(std::uint32_t address, Ticks ticks) {
    Rig &b = board();
    const Ticks end = until(ticks);
    const bool had = b.machine().has_breakpoint(address);
    if (!had) b.machine().add_breakpoint(address);
    Machine::Result r{};
    try {
      r = drive(end, Machine::AtRest::Wait, [] { return false; });
    } catch (...) {
      if (!had) b.machine().remove_breakpoint(address);
      throw;
    }
    if (!had) b.machine().remove_breakpoint(address);
    return stop(r, r.outcome == Machine::Outcome::Breakpoint ? "breakpoint" : timed_out(end));
  }

  // Until the console has received another character.
  Stop run_to_console(Ticks ticks) {
    Rig &b = board();
    const Ticks end = until(ticks);
    const std::size_t had = b.console().received().size();
    awaiting_console_ = true;
    Machine::Result r{};
    try {
      r = drive(end, Machine::AtRest::Wait, [&] { return b.console().received().size() != had; });
    } catch (...) {
      awaiting_console_ = false;
      throw;
    }
    awaiting_console_ = false;
    return stop(r, b.console().received().size() != had ? "console" : timed_out(end));
  }

  // Until the probed wire `name` is at `level`.
  Stop run_to_pin(const std::string &name, bool level, Ticks ticks) {
    Rig &b = board();
    Line *line = probe(name);
    const Ticks end = until(ticks);
    if (line->level() == level) return stop(Machine::Result{Machine::Outcome::Reached, b.cpu().pc(), b.now()}, "pin");
    awaited_pin_ = name;
    awaited_level_ = level;
    Machine::Result r{};
    try {
      r = drive(end, Machine::AtRest::Wait, [&] { return line->level() == level; });
    } catch (...) {
      awaited_pin_.clear();
      throw;
    }
    awaited_pin_.clear();
    return stop(r, line->level() == level ? "pin" : timed_out(end));
  }

  bool pin(const std::string &name) { return probe(name)->level(); }
  std::vector<std::string> pins() {
    std::vector<std::string> names;
    for (auto &[name, line] : board().board().probes()) names.push_back(name);
    return names;
  }

  py::bytes console_text(std::size_t from) {
    const auto &got = board().console().received();
    return py::bytes(Shown(got, std::min(from, got.size()), got.size()));
  }
  std::size_t console_count() { return board().console().received().size(); }
  // Where `text` first lies in what the console received from character `from` on, by the
  // matcher the run command's --expect uses.
  std::optional<std::size_t> console_find(std::size_t from, const py::bytes &text) {
    const auto m = ConsoleMatcher::Literal(std::string(text)).find(board().console().received(), from);
    if (!m) return std::nullopt;
    return m->begin;
  }
  // When character `index` ended its stop bit, since power-on.
  Ticks console_time(std::size_t index) {
    const auto &got = board().console().received();
    if (index >= got.size()) throw py::index_error("the console has no character " + std::to_string(index));
    return got[index].time - board().stats().since;
  }

  // Typed at the line's pace from now, after what is already on its way.
  Ticks type(const std::string &bytes) {
    Rig &b = board();
    Ticks at = std::max(b.now(), line_free_);
    for (unsigned char c : bytes) {
      b.console().type_at(at, c);
      at += Console::kCharOnLine;
    }
    line_free_ = at;
    return at;
  }
  // A character with a line fault, as the tool's --line-error sends it; its start.
  Ticks line_error(const std::string &kind) {
    Rig &b = board();
    const LineErrorInjection e = ParseLineError("0s:" + kind);
    const Ticks at = std::max(b.now(), line_free_);
    b.console().fault_at(at, e.errors);
    line_free_ = at + Console::kCharOnLine;
    return at;
  }
  void modem(const std::string &line, int level) {
    const ModemInjection m = ParseModem("0s:" + line + "=" + std::to_string(level));
    board().console().modem_at(board().now(), m.bit, m.level);
  }
  // A sensor fault from now on, as --sensor-fault KIND@TIME brings it at its time.
  void sensor_fault(const std::string &kind) {
    Rig &b = board();
    const SensorFault f = ParseSensorFault(kind);
    if (f == SensorFault::None) throw py::value_error("a sensor fault needs its kind");
    if (b.sensor_faults().fault() != SensorFault::None)
      throw py::value_error("the sensor already has a fault: the board takes one");
    b.sensor_faults().inject(f);
    // A state saved from here names the fault as --sensor-fault KIND@TIME would.
    plan_->fault = f;
    plan_->fault_at = b.now();
    plan_->fault_name = kind + "@" + std::to_string(TicksToMicroseconds(b.now())) + "us";
  }
  // Where the board stands now, as a stop for `reason`.
  Stop here(const std::string &reason) {
    Rig &b = board();
    return stop(Machine::Result{Machine::Outcome::Reached, b.cpu().pc(), b.now()}, reason);
  }

  std::pair<std::uint32_t, std::uint32_t> symbol(const std::string &name) {
    auto s = board().image().find(name);
    if (!s) throw py::key_error("the image has no symbol " + name);
    return {s->value, s->size};
  }
  py::bytes read(std::uint32_t address, std::size_t size) {
    check_span(address, size);
    const std::vector<std::uint8_t> bytes = board().read(address, size);
    return py::bytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  void write(std::uint32_t address, const std::string &bytes) {
    check_span(address, bytes.size());
    board().cpu().write(address, std::span(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size()));
  }

  std::uint32_t reg(const std::string &name) { return board().cpu().reg(core_register(name)); }
  void set_reg(const std::string &name, std::uint32_t value) { board().cpu().set_reg(core_register(name), value); }

  // A block's registers as the debugger shows them: name, address, value, write-only, fields.
  py::list regs(const std::string &block) {
    Rig &b = board();
    const auto found = FindBlock(b.bus(), block);
    if (!found) throw py::value_error("no block " + block + ": the board has " + BlockNames(b.bus()));
    const auto [base, p] = *found;
    py::list out;
    for (const auto &[r, reg_name] : RegistersByOffset(*p)) {
      const std::uint32_t at = base + r->offset();
      const std::uint32_t v = b.bus().look(at, r->width());
      py::dict fields;
      for (const Field &f : r->fields()) fields[f.name] = FieldValue(v, f.mask);
      out.append(py::make_tuple(reg_name, at, v, r->access() == Register::Access::WriteOnly, fields));
    }
    return out;
  }

  py::bytes save_state() {
    Rig &b = board();
    const std::vector<std::uint8_t> f = StateFile(*plan_, b.now(), b.save_state(), {});
    return py::bytes(reinterpret_cast<const char *>(f.data()), f.size());
  }

  py::dict figures() {
    Rig &b = board();
    const Machine::Stats &st = b.stats();
    py::dict d;
    d["instructions"] = st.instructions;
    d["cycles"] = st.cycles();
    d["idle_us"] = st.first_idle ? py::cast(TicksToMicroseconds(*st.first_idle - st.since)) : py::none();
    d["spi_frames"] = b.sensor().pins().frames;
    d["interrupts"] = st.interrupts;
    d["stack_bytes"] = b.stack_high_water();
    return d;
  }
  std::array<std::vector<std::uint32_t>, 3> spectra() { return board().spectra(); }
  // The readout judged against the sensor, under the JSON report's names; None before a capture
  // has finished.
  py::object readout() {
    Rig &b = board();
    const auto *sent = b.sensor().finished();
    if (!sent) return py::none();
    return py::module_::import("json").attr("loads")(ToJson(CheckReadout(b.spectra(), *sent)).dump());
  }
  std::vector<std::string> notes() { return board().notes(); }
  std::vector<std::string> faults() {
    std::vector<std::string> out;
    for (const Machine::Fault &f : board().faults()) out.push_back(f.what);
    return out;
  }
  // Each fault as the status registers tell it, with where ("UsageFault: divide by zero, PC ...").
  std::vector<std::string> fault_status() {
    std::vector<std::string> out;
    for (const Machine::Fault &f : board().faults()) out.push_back(f.status);
    return out;
  }
  py::bytes itm() { return py::bytes(board().machine().itm().text()); }
  const std::vector<std::string> &args() const { return args_; }
  std::string image_path() { return board(), plan_->image_path; }

 private:
  Rig &board() {
    if (!rig_) throw py::value_error("the board is closed");
    if (running_) throw py::value_error("the board is running in another thread");
    return *rig_;
  }
  Ticks bound() { return board().stats().since + plan_->bound; }
  Ticks until(Ticks ticks) { return std::min(board().now() + std::min(ticks, kLongestRun), bound()); }
  const char *timed_out(Ticks end) { return end >= bound() ? "max-time" : "time"; }
  static const char *Named(Machine::Outcome o) {
    switch (o) {
      case Machine::Outcome::Idle:
        return "idle";
      case Machine::Outcome::Stuck:
        return "stuck";
      case Machine::Outcome::Halted:
        return "halted";
      default:
        return "stopped";
    }
  }
  Line *probe(const std::string &name) {
    std::string names;
    for (auto &[n, line] : board().board().probes()) {
      if (n == name) return line;
      names += (names.empty() ? "" : " ") + n;
    }
    throw py::value_error("no wire " + name + ": the board's are " + names);
  }
  int core_register(const std::string &name) {
    std::string names;
    for (const auto &[n, id] : CoreRegisters()) {
      if (name == n) return id;
      names += (names.empty() ? "" : " ") + std::string(n);
    }
    throw py::value_error("no core register " + name + ": the core's are " + names);
  }
  void check_span(std::uint32_t address, std::size_t size) {
    board();
    if (size > kMaxTransfer)
      throw py::value_error(std::to_string(size) + " bytes is more than the board's memory (at most " +
                            std::to_string(kMaxTransfer) + " at once)");
    if (static_cast<std::uint64_t>(address) + size > (1ull << 32))
      throw py::value_error("the span at " + Hex8(address) + " runs past the end of the address space");
  }

  // Runs to `end` in slices, the interpreter free meanwhile, until `done` or a stop other than
  // the slice's end. Ctrl-C between slices leaves the board where it is.
  template <typename Done>
  Machine::Result drive(Ticks end, Machine::AtRest rest, Done done) {
    Rig &b = board();
    Machine::Result r{Machine::Outcome::Timeout, b.cpu().pc(), b.now()};
    while (b.now() < end) {
      const Ticks slice = std::min(end, b.now() + kSlice);
      {
        // Another thread may take the interpreter meanwhile, not the board.
        struct Running {
          bool &flag;
          explicit Running(bool &f) : flag(f) { flag = true; }
          ~Running() { flag = false; }
        } running(running_);
        py::gil_scoped_release free;
        r = b.machine().run(slice, rest);
      }
      if (done() || b.now() >= end) break;
      // Waiting at rest, a run ends at its bound as the core stands there; it goes on.
      const bool at_bound = r.outcome == Machine::Outcome::Timeout ||
                            (rest == Machine::AtRest::Wait && b.now() >= slice &&
                             (r.outcome == Machine::Outcome::Idle || r.outcome == Machine::Outcome::Stuck ||
                              r.outcome == Machine::Outcome::Halted));
      if (!at_bound) break;
      if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    }
    return r;
  }

  Stop stop(const Machine::Result &r, const std::string &reason) {
    Rig &b = board();
    const Machine::Stats &st = b.stats();
    return Stop{reason, b.now() - st.since, st.instructions, st.cycles(), r.pc, b.where(r.pc)};
  }

  std::vector<std::string> args_;
  std::unique_ptr<Plan> plan_;
  std::unique_ptr<Rig> rig_;
  std::unique_ptr<OutputFile> vcd_file_;  // before the writer, which writes to it to the end
  std::unique_ptr<VcdWriter> vcd_;
  std::unique_ptr<ExecutionCounter> counter_;  // with coverage or a profile
  Ticks line_free_ = 0;                        // when the console's line is free for the next typed character
  bool awaiting_console_ = false;
  bool running_ = false;
  std::string awaited_pin_;
  bool awaited_level_ = false;
};

}  // namespace
}  // namespace varnek

PYBIND11_MODULE(_varnek, m) {
  using namespace varnek;
  m.doc() = "The simulated board, run in virtual time (use the varnek package, not this module).";
  // The tool's own messages, as the exceptions Python code expects.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const BadInput &e) {
      const std::string what = e.what();
      if (what.find("No such file") != std::string::npos || what.find("does not exist") != std::string::npos)
        PyErr_SetObject(PyExc_FileNotFoundError, py::str(what).ptr());
      else
        PyErr_SetString(PyExc_ValueError, what.c_str());
    } catch (const SimError &e) {
      PyErr_SetString(PyExc_ValueError, e.what());
    } catch (const std::bad_alloc &) {
      PyErr_SetString(PyExc_MemoryError, "out of memory (an input too large for this machine?)");
    }
  });
  m.attr("TICKS_PER_SECOND") = kTicksPerSecond;
  m.attr("CHAR_TICKS") = Console::kCharOnLine;
  m.def("input_form", &InputForm, "The tool's --input option for one byte typed at a virtual time.");
  m.def("parse_duration", &ParseDuration, "Ticks of virtual time in a duration the tool takes (\"20ms\").");

  py::class_<Stop>(m, "Stop")
      .def_readonly("reason", &Stop::reason)
      .def_readonly("ticks", &Stop::ticks)
      .def_readonly("instructions", &Stop::instructions)
      .def_readonly("cycles", &Stop::cycles)
      .def_readonly("pc", &Stop::pc)
      .def_readonly("symbol", &Stop::symbol);

  py::class_<PyBoard>(m, "Board")
      .def(py::init<std::vector<std::string>>())
      .def("close", &PyBoard::close)
      .def_property_readonly("closed", &PyBoard::closed)
      .def("now", &PyBoard::now)
      .def("max_time", &PyBoard::max_time)
      .def("run_for", &PyBoard::run_for)
      .def("run_to_idle", &PyBoard::run_to_idle)
      .def("run_to_address", &PyBoard::run_to_address)
      .def("run_to_console", &PyBoard::run_to_console)
      .def("run_to_pin", &PyBoard::run_to_pin)
      .def("pin", &PyBoard::pin)
      .def("pins", &PyBoard::pins)
      .def("console_text", &PyBoard::console_text)
      .def("console_count", &PyBoard::console_count)
      .def("console_find", &PyBoard::console_find)
      .def("console_time", &PyBoard::console_time)
      .def("type", &PyBoard::type)
      .def("line_error", &PyBoard::line_error)
      .def("modem", &PyBoard::modem)
      .def("here", &PyBoard::here)
      .def("sensor_fault", &PyBoard::sensor_fault)
      .def("symbol", &PyBoard::symbol)
      .def("read", &PyBoard::read)
      .def("write", &PyBoard::write)
      .def("reg", &PyBoard::reg)
      .def("set_reg", &PyBoard::set_reg)
      .def("regs", &PyBoard::regs)
      .def("save_state", &PyBoard::save_state)
      .def("figures", &PyBoard::figures)
      .def("spectra", &PyBoard::spectra)
      .def("readout", &PyBoard::readout)
      .def("notes", &PyBoard::notes)
      .def("faults", &PyBoard::faults)
      .def("fault_status", &PyBoard::fault_status)
      .def("itm", &PyBoard::itm)
      .def_property_readonly("args", &PyBoard::args)
      .def_property_readonly("image_path", &PyBoard::image_path);
}

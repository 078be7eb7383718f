/*
 * Carries out a debugger's requests on a board: registers, memory, breakpoints, resets, stop
 * reasons and the monitor commands. Changes to registers, RAM and peripherals go through change,
 * which hands them to the history when there is one; flash writes and resets instead leave the
 * past first and restart the history afterwards. monitor parses a command, runs the matching
 * report or action and returns its text, with flags telling whether the board moved, halts or
 * runs. A read-only target neither arms the stop on a fault nor clears breakpoints when it goes.
 */
#include "observers/gdb/board_target.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "firmware/device/Varnek.h"
#include "observers/svd.h"

namespace varnek::gdb {

namespace {

// Letters other than w and r count as access; stop_event maps the kinds back to the same letters.
Machine::WatchKind Kind(char k) {
  return k == 'w' ? Machine::WatchKind::Write : k == 'r' ? Machine::WatchKind::Read : Machine::WatchKind::Access;
}

using memory::Inside;

const char *const kHelp =
    "monitor help                 this list\n"
    "monitor regs BLOCK           a block's registers, fields decoded (monitor regs lists the blocks)\n"
    "monitor nvic                 interrupt lines and system exceptions pending, active, with priorities\n"
    "monitor sensor               the sensor's registers, its capture and the frames it has seen\n"
    "monitor fault                the fault status registers decoded, and the last fault\n"
    "monitor itm                  the text the firmware sent through ITM stimulus port 0\n"
    "monitor time                 virtual time and instructions\n"
    "monitor history              what is kept for going back: the snapshots, their memory, the span\n"
    "monitor reset [halt|init]    power-on reset, the core held at the reset vector\n"
    "monitor reset run            power-on reset, the core running from the reset vector\n"
    "monitor halt                 a core running after reset run stops where it is\n"
    "monitor when                 where the board is in its history: time, instructions, past or present\n"
    "monitor goto TIME|start|end  to the first moment at or after a virtual time (20ms, 1.5us)\n"
    "monitor goto insn N          to where the run had executed N instructions\n"
    "monitor bookmark NAME        marks where the board is; monitor goto NAME returns there\n"
    "monitor bookmarks            the marks, with their times\n"
    "None of them but reset, halt and goto changes the board.\n";

}  // namespace

BoardTarget::BoardTarget(Rig &board, bool read_only) : board_(board), read_only_(read_only) {
  if (!read_only_) board_.machine().set_stop_on_fault(true);
}

// Releasing clears the machine's breakpoints and watchpoints altogether, not just those set here,
// so a read-only target must leave that to the one that holds the board.
BoardTarget::~BoardTarget() {
  if (!read_only_) release();
}

void BoardTarget::release() {
  Machine &m = board_.machine();
  m.clear_watchpoints();
  m.clear_breakpoints();
  m.set_stop_on_fault(false);
}

std::uint32_t BoardTarget::read_register(int reg) {
  // The engine keeps the Thumb bit apart until the core first runs; an M-profile core always has it.
  return reg == Cpu::kXpsr ? board_.cpu().reg(reg) | 0x01000000u : board_.cpu().reg(reg);
}

// With a history the action is handed over together with its size in bytes; without one it runs at
// once. The history takes over the function, so an action must capture copies, never references to
// the caller's arguments, and must act on the Rig it is given.
void BoardTarget::change(std::function<void(Rig &)> apply, std::size_t bytes) {
  if (history_) {
    history_->input(std::move(apply), bytes);
  } else {
    apply(board_);
  }
}

void BoardTarget::write_register(int reg, std::uint32_t value) {
  // Bit 0 of a code address is the Thumb mark, not part of the pc: 0x1235 is stored as 0x1234.
  change([reg, v = reg == Cpu::kPc ? value & ~1u : value](Rig &b) { b.cpu().set_reg(reg, v); });
}

// The whole range has to lie in one region: one that runs over the end of RAM is refused, and
// `out` stays as it was.
bool BoardTarget::read_memory(std::uint32_t address, std::size_t length, std::string &out) {
  if (Inside(address, length, memory::kFlashBase, memory::kFlashSize) ||
      Inside(address, length, memory::kRamBase, memory::kRamSize)) {
    out.assign(length, '\0');
    board_.cpu().read(address, std::span(reinterpret_cast<std::uint8_t *>(out.data()), length));
    return true;
  }
  for (auto [base, size] : memory::kRegisterWindows)
    if (Inside(address, length, base, size)) {
      out.assign(length, '\0');
      for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(board_.bus().look(static_cast<std::uint32_t>(address + i), 1));
      return true;
    }
  return false;
}

bool BoardTarget::write_memory(std::uint32_t address, const std::string &bytes) {
  const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
  if (Inside(address, bytes.size(), memory::kFlashBase, memory::kFlashSize)) {
    // This does not go through change, because going back to a snapshot would not undo a flash
    // write. The board leaves its past before the write and the history restarts only after it, so
    // the new history begins with the new flash.
    if (history_) history_->leave_past();
    board_.cpu().write(address, std::span(data, bytes.size()));
    if (history_) history_->restart();  // the snapshots hold no flash: the history starts again
    return true;
  }
  if (Inside(address, bytes.size(), memory::kRamBase, memory::kRamSize)) {
    change([address,
            copy = std::vector<std::uint8_t>(data, data + bytes.size())](Rig &b) { b.cpu().write(address, copy); },
           bytes.size());
    return true;
  }
  for (auto [base, size] : memory::kRegisterWindows)
    if (Inside(address, bytes.size(), base, size)) {
      const auto n = static_cast<unsigned>(bytes.size());
      change(
          [address, n, copy = std::vector<std::uint8_t>(data, data + n)](Rig &b) {
            // A write of register size goes out as one access, so that a register sees the whole
            // value at once and not in pieces. The bytes are little-endian: 78 56 34 12 becomes
            // 0x12345678. Other lengths go byte by byte in rising address order.
            if (n == 1 || n == 2 || n == 4) {
              std::uint32_t v = 0;
              for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(copy[i]) << (8 * i);
              b.bus().write(address, n, v);
            } else {
              for (unsigned i = 0; i < n; ++i) b.bus().write(address + i, 1, copy[i]);
            }
          },
          n);
      return true;
    }
  return false;
}

// Lists the same regions that read_memory and write_memory accept, so a debugger that stays within
// one of them is not refused.
std::vector<MemoryRegion> BoardTarget::memory_map() const {
  std::vector<MemoryRegion> map = {{MemoryRegion::Flash, memory::kFlashBase, memory::kFlashSize, 0x400},
                                   {MemoryRegion::Ram, memory::kRamBase, memory::kRamSize}};
  for (auto [base, size] : memory::kRegisterWindows) map.push_back({MemoryRegion::Peripheral, base, size});
  return map;
}

// The vector table holds addresses, never an instruction: a breakpoint there is one on a function
// the linker dropped, whose debug information it left at address 0.
bool BoardTarget::add_breakpoint(std::uint32_t address, std::string &why) {
  const auto table = board_.image().find("__Vectors");
  // Comparing before subtracting keeps the unsigned difference from wrapping. A table symbol of
  // size 0 still guards its first word: with the table at 0, addresses 0 to 3 are refused. An
  // image without the symbol is not checked.
  if (table && address >= table->value && address - table->value < std::max<std::uint32_t>(table->size, 4)) {
    why = Hex8(address) + " is in the vector table, not code: is the function in the image?";
    return false;
  }
  board_.machine().add_breakpoint(address);
  return true;
}

bool BoardTarget::add_watchpoint(std::uint32_t address, std::uint32_t length, char kind) {
  if (board_.machine().watchpoints() >= kWatchpoints) return false;
  board_.machine().add_watchpoint(address, length, Kind(kind));
  return true;
}

void BoardTarget::remove_watchpoint(std::uint32_t address, std::uint32_t length, char kind) {
  board_.machine().remove_watchpoint(address, length, Kind(kind));
}

void BoardTarget::reset() {
  // Out of the past first, then the reset, then a fresh history that starts at the reset board;
  // flash_done keeps the same order.
  if (history_) history_->leave_past();
  board_.power_on();
  if (history_) history_->restart();
}

// What was programmed is the image now: the board powers on with it, its run and figures afresh.
void BoardTarget::flash_done() {
  if (history_) history_->leave_past();
  board_.power_on(false);
  if (history_) history_->restart();
}

std::optional<StopEvent> BoardTarget::stop_event(const Machine::Result &r) const {
  switch (r.outcome) {
    case Machine::Outcome::Stepped:
      return StopEvent{StopEvent::Step};
    case Machine::Outcome::Breakpoint:
      return StopEvent{StopEvent::Breakpoint};
    case Machine::Outcome::Watch:
      return StopEvent{StopEvent::Watch, r.watch_address,
                       r.watch_kind == Machine::WatchKind::Write  ? 'w'
                       : r.watch_kind == Machine::WatchKind::Read ? 'r'
                                                                  : 'a'};
    case Machine::Outcome::Faulted:
      // A Faulted outcome relies on the board having recorded the fault already: back() on an
      // empty list is undefined.
      return StopEvent{board_.faults().back().kind == Cpu::FaultKind::Undefined ? StopEvent::UndefinedInstruction
                                                                                : StopEvent::MemoryFault};
    default:
      return std::nullopt;
  }
}

void BoardTarget::resume_with(int signal) {
  // Signals 11 (SIGSEGV) and 4 (SIGILL) given on resume let the firmware deal with the fault
  // itself: the core enters its fault handler. Any other signal, 0 included, is ignored. The entry
  // goes through change, so a history is given it as an input.
  if (signal == 11 || signal == 4) change([](Rig &b) { b.machine().enter_fault_handler(); });
}

// Each test looks at the command word and at the arguments that came with it, so a known word with
// the wrong arguments falls through to Unknown. Words after the third are not looked at.
Target::Monitor BoardTarget::monitor(const std::string &command, bool may_change) {
  std::istringstream in(command);
  std::string verb, arg, extra;
  in >> verb >> arg >> extra;
  Monitor m;
  // What changes the board or where it is, refused to a client that only reads.
  auto changing = [&](auto act) {
    if (!may_change) {
      m.status = Monitor::Failed;
      m.text = "monitor " + command + " would change the board: another debugger holds it\n";
    } else {
      act();
    }
    return m;
  };
  auto text = [&](std::string t) {
    m.text = std::move(t);
    return m;
  };
  if (verb == "help" && arg.empty()) return text(kHelp);
  if (verb == "time" && arg.empty()) return text(time());
  if (verb == "when" && arg.empty()) return text(when());
  if (verb == "history" && arg.empty()) return text(history());
  if (verb == "nvic" && arg.empty()) return text(nvic());
  if (verb == "fault" && arg.empty()) return text(fault());
  if (verb == "itm" && arg.empty()) {
    const std::string &t = board_.machine().itm().text();
    return text(t.empty() ? "nothing came through ITM port 0\n" : t.back() == '\n' ? t : t + "\n");
  }
  if (verb == "sensor" && arg.empty()) return text(sensor());
  if (verb == "bookmarks" && arg.empty()) return text(bookmarks());
  // This is not refused to a reading client: a mark is kept in the history and the board stays
  // where it is.
  if (verb == "bookmark" && !arg.empty() && extra.empty()) return text(bookmark(arg));
  // An IDE sends halt at attach, when the board is held already; after a reset run it stops the
  // board where it is.
  if (verb == "halt" && arg.empty())
    return changing([&] {
      // Nothing is stopped here: the flag leaves that to the caller, as `runs` does for reset run.
      m.halts = true;
      m.text = "the core is halted at " + board_.where(board_.cpu().pc()) + "\n";
    });
  if (verb == "reset" && extra.empty() && (arg.empty() || arg == "halt" || arg == "init" || arg == "run"))
    return changing([&] {
      reset();
      m.moved = true;
      m.runs = arg == "run";
      m.text = m.runs ? "power-on reset: the core runs from the reset vector\n"
                      : "power-on reset: the core is at the reset vector\n";
    });
  // A third word is taken after insn only, so goto 20 ms, with a blank, is unknown while goto 20ms
  // is a time.
  if (verb == "goto" && !arg.empty() && (extra.empty() || arg == "insn"))
    return changing([&] {
      try {
        // If this throws, `moved` stays unset, so a failed goto is reported without claiming that
        // the board moved.
        go_to(arg, extra);
        m.text = when();
        m.moved = true;
      } catch (const SimError &e) {
        m.status = Monitor::Failed;
        m.text = std::string(e.what()) + "\n";
      }
    });
  if (verb == "regs" && extra.empty()) {
    // registers dereferences its lookup unchecked, so an unknown or missing name has to be caught
    // here.
    if (!FindBlock(board_.bus(), arg)) return text("monitor regs takes one of: " + BlockNames(board_.bus()) + "\n");
    return text(registers(arg));
  }
  m.status = Monitor::Unknown;
  return m;
}

std::string BoardTarget::registers(const std::string &name) const {
  const auto [base, block] = *FindBlock(board_.bus(), name);
  std::string out;
  char b[64];
  for (const auto &[r, reg_name] : RegistersByOffset(*block)) {
    const std::uint32_t at = base + r->offset();
    const std::uint32_t v = board_.bus().look(at, r->width());
    // The value gets two hex digits per byte: a 2-byte register prints as 0x001F, a 4-byte one as
    // 0x0000001F.
    std::snprintf(b, sizeof b, "%-9s 0x%08X  0x%0*X", reg_name.c_str(), at, 2 * r->width(), v);
    out += b;
    if (r->access() == Register::Access::WriteOnly) out += "  (write-only: the last value written)";
    for (const Field &f : r->fields()) {
      std::snprintf(b, sizeof b, "  %s=%X", f.name, FieldValue(v, f.mask));
      out += b;
    }
    out += '\n';
  }
  return out;
}

std::string BoardTarget::fault() const {
  const SystemControl &scb = board_.machine().scb();
  char b[160];
  std::snprintf(b, sizeof b, "CFSR  0x%08X\nHFSR  0x%08X\nMMFAR 0x%08X\nBFAR  0x%08X\n", scb.cfsr(), scb.hfsr(),
                scb.mmfar(), scb.bfar());
  std::string out = b;
  const std::string what = scb.describe_fault();
  out += what.empty() ? "no fault status held\n" : what + "\n";
  // The registers and the last fault are separate: the firmware can clear the status while the
  // board's list still holds the fault.
  if (!board_.faults().empty()) {
    const Machine::Fault &f = board_.faults().back();
    std::snprintf(b, sizeof b, ", %.4f us\n", TicksToMicroseconds(f.time));
    out += "last fault: " + f.what + " at " + Hex8(f.pc) + " in " + board_.where(f.pc) + b;
  }
  return out;
}

std::string BoardTarget::nvic() const {
  Bus &bus = board_.bus();
  std::string out;
  char b[96];
  auto bits = [&](std::uint32_t offset) {
    // Two 32-bit words make one set with a bit per line: IRQ 35 is bit 3 of the second word.
    return std::uint64_t{bus.peek(NVIC_BASE + offset, 4)} | std::uint64_t{bus.peek(NVIC_BASE + offset + 4, 4)} << 32;
  };
  const std::uint64_t enabled = bits(offsetof(NVIC_Type, ISER)), pending = bits(offsetof(NVIC_Type, ISPR)),
                      active = bits(offsetof(NVIC_Type, IABR));
  for (unsigned n = 0; n < Nvic::kLines; ++n) {
    const std::uint64_t bit = std::uint64_t{1} << n;
    // A priority alone does not list a device line, unlike the system exceptions below.
    if (!((enabled | pending | active) & bit)) continue;
    const std::uint32_t priority = bus.peek(NVIC_BASE + offsetof(NVIC_Type, IP) + n, 1);
    std::snprintf(b, sizeof b, "IRQ %-2u %-22s %s %s %s  priority 0x%02X\n", n, Symbols::exception_name(16 + n).c_str(),
                  enabled & bit ? "enabled" : "disabled", pending & bit ? "pending" : "-",
                  active & bit ? "active" : "-", priority);
    out += b;
  }
  // The system exceptions, where one is pending or active or has a priority set.
  const SystemControl &scb = board_.machine().scb();
  for (unsigned e = SystemControl::kNmi; e < SystemControl::kFirstDevice; ++e) {
    // NMI and HardFault have fixed negative priorities, so theirs is no sign of a setting and they
    // appear only while pending or active. This is also why the priority prints as signed.
    const bool configurable = e >= SystemControl::kMemManage;
    if (!scb.pending(e) && !scb.active(e) && (!configurable || scb.priority(e) == 0)) continue;
    std::snprintf(b, sizeof b, "exc %-2u %-22s %s %s %s  priority %d\n", e, Symbols::exception_name(e).c_str(),
                  scb.enabled(e) ? "enabled" : "disabled", scb.pending(e) ? "pending" : "-",
                  scb.active(e) ? "active" : "-", scb.priority(e));
    out += b;
  }
  if (out.empty()) out = "no interrupt line is enabled, pending or active\n";
  return out;
}

std::string BoardTarget::sensor() const { return board_.sensor().describe(board_.now()); }

std::string BoardTarget::history() const {
  if (!history_) return "no history is kept\n";
  char b[200];
  const auto ms = [](Ticks t) { return TicksToMicroseconds(t) / 1000; };
  std::snprintf(b, sizeof b, "%zu snapshots and %zu inputs, %.1f MB, from %.3f ms to %.3f ms of virtual time%s\n",
                history_->snapshots(), history_->inputs(), static_cast<double>(history_->bytes()) / (1 << 20),
                ms(history_->start().time), ms(history_->head().time),
                history_->in_past() ? "; the board is in its past" : "");
  return b;
}

namespace {
std::string Milliseconds(Ticks t) {
  char b[48];
  // Six decimals of a millisecond show single nanoseconds: 1.5 us prints as 0.001500 ms.
  std::snprintf(b, sizeof b, "%.6f ms", TicksToMicroseconds(t) / 1000);
  return b;
}
}  // namespace

std::string BoardTarget::when() const {
  char b[160];
  std::snprintf(b, sizeof b, "%s of virtual time, %llu instructions, at %s", Milliseconds(board_.now()).c_str(),
                static_cast<unsigned long long>(board_.stats().instructions), board_.where(board_.cpu().pc()).c_str());
  std::string out = b;
  if (!history_) return out + "; no history is kept\n";
  out += history_->in_past() ? "; in the past, the history runs to " + Milliseconds(history_->head().time)
                             : "; in the present";
  return out + " (from " + Milliseconds(history_->start().time) + ")\n";
}

std::string BoardTarget::bookmark(const std::string &name) {
  if (!history_) return "no history is kept: there is nowhere to return to\n";
  // go_to looks among the marks first, so a mark with one of these names would hide the end it
  // stands for.
  if (name == "start" || name == "end") return "'" + name + "' names the history's own ends: choose another name\n";
  history_->mark(name);
  return "bookmark " + name + " at " + Milliseconds(board_.now()) + "\n";
}

std::string BoardTarget::bookmarks() const {
  if (!history_ || history_->marks().empty()) return "no bookmarks\n";
  std::string out;
  for (const auto &[name, at] : history_->marks()) out += name + "  " + Milliseconds(at.time) + "\n";
  return out;
}

// Reads `where` as a mark, then as start, end or insn, then as a time, and throws SimError for
// anything else. Marks win: with a bookmark called 20ms, goto 20ms returns to it.
void BoardTarget::go_to(const std::string &where, const std::string &count) {
  if (!history_) throw SimError("no history is kept: the board cannot move in time");
  const auto mark = history_->marks().find(where);
  if (mark != history_->marks().end()) {
    history_->go_to(mark->second);
  } else if (where == "start") {
    history_->go_to(history_->start());
  } else if (where == "end") {
    history_->go_to(history_->head());
  } else if (where == "insn") {
    // Nineteen digits always fit in an unsigned 64-bit number, whose largest value has twenty, so
    // stoull cannot throw its own out-of-range exception past monitor, which catches only
    // SimError.
    if (count.empty() || count.size() > 19 || count.find_first_not_of("0123456789") != std::string::npos)
      throw SimError("monitor goto insn takes a count of instructions, not '" + count + "'");
    history_->go_to_instruction(std::stoull(count));
  } else if (where[0] >= '0' && where[0] <= '9') {
    history_->go_to_time(ParseDuration(where));
  } else {
    throw SimError("no bookmark '" + where + "'; monitor bookmarks lists them");
  }
}

std::string BoardTarget::time() const {
  char b[128];
  std::snprintf(b, sizeof b, "virtual time %llu ticks (%.4f us), %llu instructions\n",
                static_cast<unsigned long long>(board_.now()), TicksToMicroseconds(board_.now()),
                static_cast<unsigned long long>(board_.stats().instructions));
  return b;
}

}  // namespace varnek::gdb

/*
 * Carries out a debugger's requests on the simulated board. Register numbers are translated to
 * Unicorn's, and memory requests go to the core for flash and RAM or to the bus for peripherals.
 * resume() runs the machine in short slices and turns its outcome into a stop event, asking
 * between slices whether the debugger wants to interrupt. The constructor makes the machine stop
 * on faults, and release() takes that back together with the breakpoints and watchpoints.
 */
#include "board_target.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace varnek::gdb {

namespace {

// Maps the debugger's register numbers to Unicorn's. Numbers in the gap from 16 to 24, and those
// above 31, give -1, which reads as 0 and makes a write do nothing.
int UnicornRegister(int n) {
  if (n >= 0 && n <= 12) return UC_ARM_REG_R0 + n;
  switch (n) {
    case 13: return UC_ARM_REG_SP;
    case 14: return UC_ARM_REG_LR;
    case 15: return UC_ARM_REG_PC;
    case 25: return UC_ARM_REG_XPSR;
    case 26: return UC_ARM_REG_MSP;
    case 27: return UC_ARM_REG_PSP;
    case 28: return UC_ARM_REG_PRIMASK;
    case 29: return UC_ARM_REG_BASEPRI;
    case 30: return UC_ARM_REG_FAULTMASK;
    case 31: return UC_ARM_REG_CONTROL;
    default: return -1;
  }
}

Machine::WatchKind Kind(char k) {
  return k == 'w' ? Machine::WatchKind::Write : k == 'r' ? Machine::WatchKind::Read : Machine::WatchKind::Access;
}

// Windows of the address space whose registers answer through the bus.
constexpr std::pair<std::uint32_t, std::uint32_t> kPeripheralWindows[] = {
    {0x40000000, 0x10000}, {0x42000000, 0x200000}, {0xE000E000, 0x1000}};

bool Inside(std::uint32_t address, std::size_t length, std::uint32_t base, std::uint32_t size) {
  // Compares offsets rather than end addresses, so a range near the top of the address space
  // cannot wrap around. For RAM of 0x2000 bytes, 8 bytes at offset 0x1FFC fail because only 4
  // remain.
  return address >= base && address - base <= size && length <= size - (address - base);
}

// Virtual time a continue runs between looks for the debugger's interrupt.
constexpr Ticks kSlice = kTicksPerSecond / 1000;

}  // namespace

BoardTarget::BoardTarget(Board &board) : board_(board) { board_.machine().set_stop_on_fault(true); }

BoardTarget::~BoardTarget() { release(); }

void BoardTarget::release() {
  Machine &m = board_.machine();
  // Goes through watches_ because the machine needs the address, length and kind of each
  // watchpoint to remove it.
  for (const Watch &w : watches_) m.remove_watchpoint(w.address, w.length, Kind(w.kind));
  watches_.clear();
  m.clear_breakpoints();
  m.set_stop_on_fault(false);
}

std::uint32_t BoardTarget::read_register(int n) {
  const int id = UnicornRegister(n);
  if (id < 0) return 0;
  // The engine keeps the Thumb bit apart until the core first runs; an M-profile core always has it.
  return n == 25 ? board_.cpu().reg(id) | 0x01000000u : board_.cpu().reg(id);
}

void BoardTarget::write_register(int n, std::uint32_t value) {
  const int id = UnicornRegister(n);
  // Bit 0 of a code address is only the Thumb flag, so it is dropped for the PC.
  if (id >= 0) board_.cpu().set_reg(id, n == 15 ? value & ~1u : value);
}

bool BoardTarget::read_memory(std::uint32_t address, std::size_t length, std::string &out) {
  // Sized up front because both branches below fill it in place; after a false return it holds
  // only zeros.
  out.assign(length, '\0');
  if (Inside(address, length, Cpu::kFlashBase, Cpu::kFlashSize) || Inside(address, length, Cpu::kRamBase, Cpu::kRamSize)) {
    board_.cpu().read(address, std::span(reinterpret_cast<std::uint8_t *>(out.data()), length));
    return true;
  }
  // The whole range must lie inside one window; a request that runs past its end is refused and
  // nothing is read.
  for (auto [base, size] : kPeripheralWindows)
    if (Inside(address, length, base, size)) {
      for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<char>(board_.bus().peek(static_cast<std::uint32_t>(address + i), 1));
      return true;
    }
  return false;
}

bool BoardTarget::write_memory(std::uint32_t address, const std::string &bytes) {
  const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
  if (Inside(address, bytes.size(), Cpu::kFlashBase, Cpu::kFlashSize) ||
      Inside(address, bytes.size(), Cpu::kRamBase, Cpu::kRamSize)) {
    board_.cpu().write(address, std::span(data, bytes.size()));
    return true;
  }
  for (auto [base, size] : kPeripheralWindows)
    if (Inside(address, bytes.size(), base, size)) {
      const auto n = static_cast<unsigned>(bytes.size());
      // A length that matches a register access goes out as one bus write, so the peripheral sees
      // a single store. The bytes 01 02 03 04 become 0x04030201, as on a little-endian core. Other
      // lengths are written byte by byte in address order.
      if (n == 1 || n == 2 || n == 4) {
        std::uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(data[i]) << (8 * i);
        board_.bus().write(address, n, v);
      } else {
        for (unsigned i = 0; i < n; ++i) board_.bus().write(address + i, 1, data[i]);
      }
      return true;
    }
  return false;
}

std::vector<MemoryRegion> BoardTarget::memory_map() const {
  std::vector<MemoryRegion> map = {{MemoryRegion::Flash, Cpu::kFlashBase, Cpu::kFlashSize, 0x400},
                                   {MemoryRegion::Ram, Cpu::kRamBase, Cpu::kRamSize}};
  // Listing the peripheral windows as RAM makes the map cover the same ranges that read_memory and
  // write_memory accept.
  for (auto [base, size] : kPeripheralWindows) map.push_back({MemoryRegion::Ram, base, size});
  return map;
}

std::string BoardTarget::status() {
  char b[128];
  std::snprintf(b, sizeof b, "virtual time %llu ticks (%.4f us), %llu instructions\n",
                static_cast<unsigned long long>(board_.now()), TicksToMicroseconds(board_.now()),
                static_cast<unsigned long long>(board_.stats().instructions));
  return b;
}

void BoardTarget::add_watchpoint(std::uint32_t address, std::uint32_t length, char kind) {
  board_.machine().add_watchpoint(address, length, Kind(kind));
  // Recorded so that release() can remove it when the debugger goes.
  watches_.push_back({address, length, kind});
}

void BoardTarget::remove_watchpoint(std::uint32_t address, std::uint32_t length, char kind) {
  board_.machine().remove_watchpoint(address, length, Kind(kind));
  std::erase_if(watches_, [&](const Watch &w) { return w.address == address && w.length == length && w.kind == kind; });
}

StopEvent BoardTarget::resume(bool step, int signal, const std::function<bool(int)> &interrupted) {
  Machine &m = board_.machine();
  // Resuming with the fault's own signal delivers it: the core takes HardFault_Handler.
  if (signal == 11 || signal == 4) m.enter_fault_handler();
  // Translates outcomes the debugger must hear about; the others give nullopt, and the code below
  // decides whether to go on.
  auto event = [&](const Machine::Result &r) -> std::optional<StopEvent> {
    switch (r.outcome) {
      case Machine::Outcome::Stepped: return StopEvent{StopEvent::Step};
      case Machine::Outcome::Breakpoint: return StopEvent{StopEvent::Breakpoint};
      case Machine::Outcome::Watch:
        return StopEvent{StopEvent::Watch, r.watch_address,
                         r.watch_kind == Machine::WatchKind::Write ? 'w' : r.watch_kind == Machine::WatchKind::Read ? 'r' : 'a'};
      case Machine::Outcome::Faulted:
        // The newest entry in the fault list is the one that caused this stop, and its kind
        // selects the event.
        return StopEvent{m.faults().back().kind == Cpu::FaultKind::Undefined ? StopEvent::UndefinedInstruction
                                                                              : StopEvent::MemoryFault};
      default: return std::nullopt;
    }
  };
  if (step) {
    if (auto e = event(m.step(kNever))) return *e;
    // A step that ends with any other outcome is still reported as a completed step, so the
    // debugger always gets an answer.
    return StopEvent{StopEvent::Step};
  }
  using Clock = std::chrono::steady_clock;
  for (;;) {
    // The limit is 1 ms of virtual time, or 16000 ticks, which bounds how long the machine runs
    // before the debugger is heard again.
    const Machine::Result r = m.run(m.now() + kSlice);
    if (auto e = event(r)) return *e;
    if (r.outcome == Machine::Outcome::Timeout) {
      if (interrupted(0)) return StopEvent{StopEvent::Interrupt};
      // The slice was used up with the core still busy, so virtual time has already moved on and
      // needs no correction.
      continue;
    }
    // Idle, stuck in a handler's loop or without a clock: the board waits as a real one would,
    // its time going on at wall-clock pace.
    const auto t0 = Clock::now();
    if (interrupted(10)) return StopEvent{StopEvent::Interrupt};
    const double waited = std::chrono::duration<double>(Clock::now() - t0).count();
    // Moves virtual time on by the time measured around the call, not by the requested wait: 10 ms
    // gives 160000 ticks. Without this step, an idle board would never reach its next timed event.
    board_.scheduler().skip_to(m.now() + static_cast<Ticks>(waited * kTicksPerSecond));
  }
}

}  // namespace varnek::gdb

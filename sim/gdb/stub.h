// The GDB remote protocol's command set for one Cortex-M3 core: registers, memory, breakpoints and
// watchpoints, stepping and continuing, stop replies, the target description and memory map, flash
// programming. It drives a Target and talks through a Connection; it knows neither the machine
// nor the socket.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rsp.h"

namespace varnek::gdb {

struct MemoryRegion {
  enum Type { Flash, Ram } type;
  std::uint32_t start, length;
  std::uint32_t block = 0;  // flash erase block
};

struct StopEvent {
  enum Kind { Step, Breakpoint, Watch, Interrupt, MemoryFault, UndefinedInstruction } kind;
  std::uint32_t address = 0;  // the watchpoint hit
  char watch = 'w';           // 'w' write, 'r' read, 'a' access
};

class Target {
 public:
  virtual ~Target() = default;
  // GDB's numbering for an M-profile core: r0-r12, sp, lr, pc 0-15; xpsr 25; msp, psp, primask,
  // basepri, faultmask, control 26-31.
  virtual std::uint32_t read_register(int n) = 0;
  virtual void write_register(int n, std::uint32_t value) = 0;
  virtual bool read_memory(std::uint32_t address, std::size_t length, std::string &out) = 0;
  virtual bool write_memory(std::uint32_t address, const std::string &bytes) = 0;
  virtual std::vector<MemoryRegion> memory_map() const = 0;
  virtual void add_breakpoint(std::uint32_t address) = 0;
  virtual void remove_breakpoint(std::uint32_t address) = 0;
  virtual void add_watchpoint(std::uint32_t address, std::uint32_t length, char kind) = 0;
  virtual void remove_watchpoint(std::uint32_t address, std::uint32_t length, char kind) = 0;
  // Runs one instruction or until something stops the core; `interrupted(ms)` tells whether the
  // client asked for a stop, waiting up to ms for it. `signal` is the one the client resumes with.
  virtual StopEvent resume(bool step, int signal, const std::function<bool(int)> &interrupted) = 0;
  // Power-on reset, the core held at the reset vector.
  virtual void reset() = 0;
  // One line about the target's state for `monitor time`.
  virtual std::string status() = 0;
};

class Stub {
 public:
  enum class End { Detached, Killed, Disconnected };

  Stub(Target &target, Connection &connection) : target_(target), conn_(connection) {}
  // Answers packets until the client detaches, kills the target or goes away.
  End serve();

  static constexpr int kRegisters[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 25, 26, 27, 28, 29, 30, 31};

 private:
  std::string handle(const std::string &packet, bool &stop);
  std::string resume(bool step, int signal);
  std::string stop_reply(const StopEvent &e);
  std::string query(const std::string &packet);
  std::string breakpoint(const std::string &packet, bool insert);
  std::string xfer(const std::string &document, const std::string &range);
  std::string target_xml() const;
  std::string memory_map_xml() const;

  Target &target_;
  Connection &conn_;
  std::string last_stop_ = "S05";
  std::map<std::uint32_t, char> breakpoints_;  // '0' software, '1' hardware, by address
  End end_ = End::Disconnected;
};

// GDB's CRC-32 for qCRC and compare-sections: polynomial 0x04C11DB7, most significant bit first.
std::uint32_t Crc32(const std::string &bytes, std::uint32_t crc = 0xFFFFFFFFu);

}  // namespace varnek::gdb

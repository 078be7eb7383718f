// The GDB remote protocol's command set for one Cortex-M3 core: registers, memory, breakpoints and
// watchpoints, stepping and continuing, stop replies, the target description and memory map, flash
// programming, the extended mode's restart, and the queries LLDB makes. It drives a Target and
// answers one packet at a time; what runs the core, and the socket, belong to its caller.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnek::gdb {

struct MemoryRegion {
  enum Type { Flash, Ram, Peripheral } type;
  std::uint32_t start, length;
  std::uint32_t block = 0;  // flash erase block
};

struct StopEvent {
  // HistoryBegin: going back came to the start of the history. Bound: the run came to --max-time,
  // which it cannot pass (SIGXCPU, as a time limit).
  enum Kind { Step, Breakpoint, Watch, Interrupt, MemoryFault, UndefinedInstruction, Reset, HistoryBegin, Bound } kind;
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
  // Both check the whole range against the memory map before they touch anything.
  virtual bool read_memory(std::uint32_t address, std::size_t length, std::string &out) = 0;
  virtual bool write_memory(std::uint32_t address, const std::string &bytes) = 0;
  virtual std::vector<MemoryRegion> memory_map() const = 0;
  virtual void add_breakpoint(std::uint32_t address) = 0;
  virtual void remove_breakpoint(std::uint32_t address) = 0;
  // False when every comparator is taken.
  virtual bool add_watchpoint(std::uint32_t address, std::uint32_t length, char kind) = 0;
  virtual void remove_watchpoint(std::uint32_t address, std::uint32_t length, char kind) = 0;
  virtual unsigned watchpoint_limit() const = 0;
  // Power-on reset, the core held at the reset vector.
  virtual void reset() = 0;
  // The flash was programmed (vFlashDone): the board starts afresh from it, as at power-on.
  virtual void flash_done() {}
  // A monitor command's text; `known` false when there is no such command.
  virtual std::string monitor(const std::string &command, bool &known) = 0;
};

class Stub {
 public:
  // What the caller does once the replies are sent.
  struct Action {
    enum Kind { None, Continue, Step, Detach, Kill, ReverseContinue, ReverseStep } kind = None;
    int signal = 0;  // the signal the client resumes with
  };

  explicit Stub(Target &target) : target_(target) {}

  // Handles one packet; the packets to send back, in order, go to `replies`.
  Action handle(const std::string &packet, std::vector<std::string> &replies);
  // The stop reply once a resume ends, or when a client attaches to a core that was running.
  std::string stop_reply(const StopEvent &e);
  bool extended() const { return extended_; }
  // Extended mode's kill: no program until the client runs one again.
  bool killed() const { return killed_; }
  // The client asked for no acknowledgements from the reply just sent on.
  bool no_ack_requested() const { return no_ack_; }

  static constexpr int kRegisters[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                       12, 13, 14, 15, 25, 26, 27, 28, 29, 30, 31};
  // The triple a client should assume: a Cortex-M3, Thumb only.
  static constexpr const char *kTriple = "thumbv7m-none-eabi";

 private:
  std::string query(const std::string &packet, std::vector<std::string> &replies);
  std::string breakpoint(const std::string &packet, bool insert);
  std::string region_info(std::uint32_t address) const;
  bool in_flash(std::uint32_t address, std::size_t length) const;
  std::string xfer(const std::string &document, const std::string &range);
  std::string target_xml() const;
  std::string memory_map_xml() const;

  Target &target_;
  std::string last_stop_ = "S05";
  std::map<std::uint32_t, char> breakpoints_;  // '0' software, '1' hardware, by address
  bool extended_ = false, killed_ = false, no_ack_ = false;
};

// GDB's CRC-32 for qCRC and compare-sections: polynomial 0x04C11DB7, most significant bit first.
std::uint32_t Crc32(const std::string &bytes, std::uint32_t crc = 0xFFFFFFFFu);

}  // namespace varnek::gdb

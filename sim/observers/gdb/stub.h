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
  // A core register as the machine numbers it (Cpu::Reg); the stub's table maps gdb's numbers.
  virtual std::uint32_t read_register(int reg) = 0;
  virtual void write_register(int reg, std::uint32_t value) = 0;
  // Both check the whole range against the memory map before they touch anything.
  virtual bool read_memory(std::uint32_t address, std::size_t length, std::string &out) = 0;
  virtual bool write_memory(std::uint32_t address, const std::string &bytes) = 0;
  virtual std::vector<MemoryRegion> memory_map() const = 0;
  // False, with the reason, where no instruction can be.
  virtual bool add_breakpoint(std::uint32_t address, std::string &why) = 0;
  virtual void remove_breakpoint(std::uint32_t address) = 0;
  // False when every comparator is taken.
  virtual bool add_watchpoint(std::uint32_t address, std::uint32_t length, char kind) = 0;
  virtual void remove_watchpoint(std::uint32_t address, std::uint32_t length, char kind) = 0;
  virtual unsigned watchpoint_limit() const = 0;
  // Power-on reset, the core held at the reset vector.
  virtual void reset() = 0;
  // The flash was programmed (vFlashDone): the board starts afresh from it, as at power-on.
  virtual void flash_done() {}
  // A monitor command's answer. Given `may_change` false, a command that would change the board
  // or its run is refused; refused or failed, its text says why and the reply is an error.
  struct Monitor {
    enum Status { Done, Unknown, Failed } status = Done;
    std::string text;
    bool moved = false;  // the board is somewhere new (a reset, a jump): '?' answers a plain stop
    bool runs = false;   // the board runs on with no stop reply owed (reset run)
    bool halts = false;  // a board running free stops
  };
  virtual Monitor monitor(const std::string &command, bool may_change) = 0;
};

class Stub {
 public:
  // What the caller does once the replies are sent.
  struct Action {
    // Run: the board runs on, free, with no stop reply owed (a monitor's reset run); Halt: a board
    // running free stops where it is.
    enum Kind { None, Continue, Step, Detach, Kill, ReverseContinue, ReverseStep, Run, Halt } kind = None;
    int signal = 0;  // the signal the client resumes with
  };

  // One packet's answer: the packets to send back, in order, and what the caller does then.
  struct Exchange {
    std::vector<std::string> &replies;
    Action action;
    void reply(std::string r) { replies.push_back(std::move(r)); }
    void resume(Action::Kind kind, int signal = 0) { action = Action{kind, signal}; }
  };

  // A packet the stub knows: `name` is the whole packet, or with `prefix` its start, the rest
  // being the arguments the handler gets. `changes`: it changes the board or its run, refused
  // to a client that only reads. `features`: what qSupported says of it.
  struct Packet {
    const char *name;
    bool prefix;
    bool changes;
    void (Stub::*handler)(const std::string &args, Exchange &x);
    const char *features = nullptr;
  };
  static const std::vector<Packet> &packets();

  // One of the core's registers as gdb, LLDB and the target description know it.
  struct CoreRegister {
    const char *name;
    int number;  // gdb's
    int reg;     // the machine's (Cpu::Reg)
    const char *type;
    bool system;  // org.gnu.gdb.arm.m-system rather than m-profile
  };
  static const std::vector<CoreRegister> &core_registers();

  // A stub for a client that only reads (`read_only`) answers every packet that would change the
  // board or the run with an error and a message.
  explicit Stub(Target &target, bool read_only = false) : target_(target), read_only_(read_only) {}

  // Handles one packet; the packets to send back, in order, go to `replies`.
  Action handle(const std::string &packet, std::vector<std::string> &replies);
  // The stop reply once a resume ends, or when a client attaches to a core that was running.
  std::string stop_reply(const StopEvent &e);
  // A stop the client has not been told of: '?' answers with it.
  void note_stop(const StopEvent &e) { stop_text(e); }
  // Extended mode's kill: no program until the client runs one again.
  bool killed() const { return killed_; }
  // The client asked for no acknowledgements from the reply just sent on.
  bool no_ack_requested() const { return no_ack_; }

  // The triple a client should assume: a Cortex-M3, Thumb only.
  static constexpr const char *kTriple = "thumbv7m-none-eabi";

 private:
  void supported(const std::string &, Exchange &x);
  void no_ack(const std::string &, Exchange &x);
  void extended_mode(const std::string &, Exchange &x);
  void why_stopped(const std::string &, Exchange &x);
  void read_registers(const std::string &, Exchange &x);
  void write_registers(const std::string &args, Exchange &x);
  void read_one_register(const std::string &args, Exchange &x);
  void write_one_register(const std::string &args, Exchange &x);
  void read_memory(const std::string &args, Exchange &x);
  void write_memory_hex(const std::string &args, Exchange &x);
  void write_memory_binary(const std::string &args, Exchange &x);
  void continue_(const std::string &, Exchange &x);
  void step(const std::string &, Exchange &x);
  void continue_with(const std::string &args, Exchange &x);
  void step_with(const std::string &args, Exchange &x);
  void reverse_continue(const std::string &, Exchange &x);
  void reverse_step(const std::string &, Exchange &x);
  void vcont_actions(const std::string &, Exchange &x);
  void vcont(const std::string &args, Exchange &x);
  void insert_point(const std::string &args, Exchange &x);
  void remove_point(const std::string &args, Exchange &x);
  void one_thread(const std::string &, Exchange &x);
  void detach(const std::string &, Exchange &x);
  void kill(const std::string &, Exchange &x);
  void vkill(const std::string &, Exchange &x);
  void restart(const std::string &, Exchange &x);
  void run(const std::string &, Exchange &x);
  void flash_erase(const std::string &args, Exchange &x);
  void flash_write(const std::string &args, Exchange &x);
  void flash_done(const std::string &, Exchange &x);
  void target_description(const std::string &args, Exchange &x);
  void memory_map(const std::string &args, Exchange &x);
  void attached(const std::string &, Exchange &x);
  void first_thread(const std::string &, Exchange &x);
  void next_thread(const std::string &, Exchange &x);
  void current_thread(const std::string &, Exchange &x);
  void symbols(const std::string &, Exchange &x);
  void host_info(const std::string &, Exchange &x);
  void process_info(const std::string &, Exchange &x);
  void memory_region(const std::string &args, Exchange &x);
  void watchpoint_info(const std::string &, Exchange &x);
  void crc(const std::string &args, Exchange &x);
  void monitor(const std::string &args, Exchange &x);

  std::string breakpoint(const std::string &args, bool insert);
  std::string region_info(std::uint32_t address) const;
  bool in_flash(std::uint32_t address, std::size_t length) const;
  std::string xfer(const std::string &document, const std::string &range);
  std::string target_xml() const;
  std::string memory_map_xml() const;
  void kill_program(Exchange &x, const char *reply);
  std::string stop_text(const StopEvent &e);
  // A reply's thread as the client names threads.
  std::string threaded(std::string reply) const;
  void refuse(const Packet &packet, Exchange &x);

  Target &target_;
  bool read_only_;
  std::string last_stop_ = "S05";
  std::map<std::uint32_t, char> breakpoints_;  // '0' software, '1' hardware, by address
  bool extended_ = false, killed_ = false, no_ack_ = false, multiprocess_ = false;
};

// GDB's CRC-32 for qCRC and compare-sections: polynomial 0x04C11DB7, most significant bit first.
std::uint32_t Crc32(const std::string &bytes, std::uint32_t crc = 0xFFFFFFFFu);

}  // namespace varnek::gdb

// The simulated board as a debugger's target: its core's registers, its memory (peripheral
// registers read without side effects), breakpoints and watchpoints on the machine, and monitor
// commands that show the board's registers with their fields named as the device header names
// them. Running the core is its caller's: a target only says what a machine's stop means.
#pragma once

#include <optional>

#include "observers/gdb/stub.h"
#include "rig/history.h"
#include "rig/rig.h"

namespace varnek::gdb {

class BoardTarget : public Target {
 public:
  // The core's debug unit has four comparators; the simulator offers more.
  static constexpr unsigned kWatchpoints = 64;

  // A target for a client that only reads leaves the board's stops to the one that holds it.
  explicit BoardTarget(Rig &board, bool read_only = false);
  ~BoardTarget() override;

  std::uint32_t read_register(int reg) override;
  void write_register(int reg, std::uint32_t value) override;
  bool read_memory(std::uint32_t address, std::size_t length, std::string &out) override;
  bool write_memory(std::uint32_t address, const std::string &bytes) override;
  std::vector<MemoryRegion> memory_map() const override;
  bool add_breakpoint(std::uint32_t address, std::string &why) override;
  void remove_breakpoint(std::uint32_t address) override { board_.machine().remove_breakpoint(address); }
  bool add_watchpoint(std::uint32_t address, std::uint32_t length, char kind) override;
  void remove_watchpoint(std::uint32_t address, std::uint32_t length, char kind) override;
  unsigned watchpoint_limit() const override { return kWatchpoints; }
  void reset() override;
  void flash_done() override;
  Monitor monitor(const std::string &command, bool may_change) override;

  // What a machine's stop means to the debugger; nothing when the core just ran out its slice.
  std::optional<StopEvent> stop_event(const Machine::Result &r) const;
  // The core is about to run for the client: a signal it resumes with may be the fault's own,
  // which delivers it to HardFault_Handler.
  void resume_with(int signal);

  // Leaves the board as it runs without a debugger: no breakpoints, watchpoints or fault stops.
  void release();
  // Writes become inputs to the board's history: a write in the past discards what followed.
  void set_history(History *history) { history_ = history; }

 private:
  std::string registers(const std::string &block) const;
  std::string nvic() const;
  std::string fault() const;
  std::string sensor() const;
  std::string time() const;
  std::string history() const;
  std::string when() const;
  std::string bookmark(const std::string &name);
  std::string bookmarks() const;
  // Moves the board along its history: to a time, its start or end, or a bookmark.
  // `count` with insn. Throws SimError when it cannot.
  void go_to(const std::string &where, const std::string &count);

  // A change the debugger makes, through the history when there is one.
  // A change the debugger makes; `bytes` is the data it carries, for the history's budget.
  void change(std::function<void(Rig &)> apply, std::size_t bytes = 0);

  Rig &board_;
  bool read_only_;
  History *history_ = nullptr;
};

}  // namespace varnek::gdb

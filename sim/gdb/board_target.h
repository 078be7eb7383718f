// The simulated board as a debugger's target: its core's registers, its memory (peripheral
// registers read without side effects), and runs that stop exactly where the debugger asked.
// While attached the board never ends at idle: virtual time goes on at wall-clock pace until the
// debugger interrupts.
#pragma once

#include "board.h"
#include "stub.h"

namespace varnek::gdb {

class BoardTarget : public Target {
 public:
  explicit BoardTarget(Board &board);
  ~BoardTarget() override;

  std::uint32_t read_register(int n) override;
  void write_register(int n, std::uint32_t value) override;
  bool read_memory(std::uint32_t address, std::size_t length, std::string &out) override;
  bool write_memory(std::uint32_t address, const std::string &bytes) override;
  std::vector<MemoryRegion> memory_map() const override;
  void add_breakpoint(std::uint32_t address) override { board_.machine().add_breakpoint(address); }
  void remove_breakpoint(std::uint32_t address) override { board_.machine().remove_breakpoint(address); }
  void add_watchpoint(std::uint32_t address, std::uint32_t length, char kind) override;
  void remove_watchpoint(std::uint32_t address, std::uint32_t length, char kind) override;
  StopEvent resume(bool step, int signal, const std::function<bool(int)> &interrupted) override;
  void reset() override { board_.power_on(); }
  std::string status() override;

  // Leaves the board as it runs without a debugger: no breakpoints, watchpoints or fault stops.
  void release();

 private:
  Board &board_;
  std::vector<std::pair<std::uint32_t, bool>> breakpoints_;
  struct Watch {
    std::uint32_t address, length;
    char kind;
  };
  std::vector<Watch> watches_;
};

}  // namespace varnek::gdb

// Counts what the core runs, for coverage and profiles: per halfword of flash, how often the
// instruction there ran and how often the one run after it was not the next in line; with calls
// asked for, every call (bl, blx) and exception entry with the cycles it took, callees included.
// Passes fast-forward skips count as run, the calls inside them followed pass by pass.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "machine/cpu.h"
#include "machine/execution.h"

namespace varnek {

struct Executions {
  std::uint64_t before = 0;  // the run's cycles when counting began (a run from a saved state)
  std::vector<std::uint64_t> runs, jumps;
  // Calls and exception entries by call site (for an exception: the instruction it came before)
  // and entry: how many, and the cycles from entry to return, all included.
  struct Call {
    std::uint64_t count = 0, cycles = 0;
  };
  std::map<std::pair<std::uint32_t, std::uint32_t>, Call> calls;
  std::map<std::uint32_t, std::uint64_t> exception_cycles;  // by handler entry: entries and returns
  // Branches to themselves the core came to rest at: they ran, though no cycle is charged for the
  // wait (a debugger's breakpoint there is hit).
  std::set<std::uint32_t> rested;
};

class ExecutionCounter : public ExecutionObserver {
 public:
  // `code`: the core whose code is read to tell calls and jumps. `calls`: follow calls, for a
  // profile. `per_run`: start afresh at each power-on reset, as the run's figures do.
  ExecutionCounter(const Cpu &code, bool calls, bool per_run);

  const Executions &counts() const { return counts_; }
  // The run's cycles before the counts begin.
  void begin_at(std::uint64_t cycles) { counts_.before = cycles; }

  void comes_next(std::uint32_t address, std::uint64_t cycles) override;
  void ran(std::uint32_t address) override;
  void skipped(std::span<const std::uint32_t> pass, std::uint64_t passes, std::uint64_t cycles) override;
  void entered(std::uint32_t handler, std::uint32_t from, std::uint64_t cycles, unsigned entry_cycles) override;
  void returned(std::uint64_t cycles, unsigned exit_cycles) override;
  void rested(std::uint32_t address) override;
  void discontinued() override;
  void powered_on() override;

 private:
  struct Frame {
    std::uint32_t site, entry, back;  // back: where it returns (kExceptionFrame for a handler)
    std::uint64_t start;
  };
  static constexpr std::uint32_t kNothingRan = 0xFFFFFFFF, kExceptionFrame = 0xFFFFFFFF;

  void clear();
  // The call stack's part of what ran: `address` comes next at `cycles` (a call's entry, a
  // return's way back), whether or not it then runs.
  void track_calls(std::uint32_t address, std::uint64_t cycles);

  const Cpu &code_;  // read on every instruction: inline, not through a std::function
  bool calls_, per_run_;
  Executions counts_;
  std::uint32_t last_run_ = kNothingRan;  // the instruction run last
  std::uint32_t after_last_ = 0;          // and the address after it, where no jump leads
  std::vector<Frame> frames_;
  bool call_pending_ = false;  // the instruction run last was a call
  std::uint32_t call_site_ = 0;
};

}  // namespace varnek

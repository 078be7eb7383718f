// What the core runs, for whoever follows it instruction by instruction (coverage, a profile):
// the machine tells one observer, and nothing when none is set.
#pragma once

#include <cstdint>
#include <span>

namespace varnek {

class ExecutionObserver {
 public:
  virtual ~ExecutionObserver() = default;
  // The instruction at `address` is next after the one that ran last, at `cycles`, whether or
  // not it runs itself (an interrupt may be taken in its place).
  virtual void comes_next(std::uint32_t address, std::uint64_t cycles) = 0;
  // It ran.
  virtual void ran(std::uint32_t address) = 0;
  // Fast-forward skipped `passes` whole passes of the loop `pass`; the last ended at `cycles`.
  virtual void skipped(std::span<const std::uint32_t> pass, std::uint64_t passes, std::uint64_t cycles) = 0;
  // An exception entered `handler` from before `from`, at `cycles`, the entry taking `entry_cycles`.
  virtual void entered(std::uint32_t handler, std::uint32_t from, std::uint64_t cycles, unsigned entry_cycles) = 0;
  // The handler returned; the return took `exit_cycles`, ending at `cycles`.
  virtual void returned(std::uint64_t cycles, unsigned exit_cycles) = 0;
  // The core came to rest at a branch to itself there.
  virtual void rested(std::uint32_t address) = 0;
  // What runs next follows nothing that ran before (a chip reset, a restored state).
  virtual void discontinued() = 0;
  // A power-on reset: the run's figures start afresh.
  virtual void powered_on() {}
};

}  // namespace varnek

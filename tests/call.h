// Calling firmware functions from the host: arguments in r0 to r3 on a fresh stack, a return
// address in the trap page, and buffers placed in RAM above the stack.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "base/errors.h"
#include "rig/rig.h"

namespace varnek::test {

struct CallResult {
  std::uint32_t r0, r1, r2, r3;
  Ticks ticks;  // virtual time the call took
  std::uint64_t instructions;
};

class HostCalls {
 public:
  explicit HostCalls(Rig &board) : board_(board) {}

  // Runs `function` until it returns; throws SimError naming it if it does not within `budget`.
  CallResult call(const std::string &function, std::initializer_list<std::uint32_t> args,
                  Ticks budget = 10 * Rig::kSecond) {
    const Symbol &f = board_.image().symbol(function);
    if (!f.function) throw SimError(function + " is not a function of " + board_.image().path());
    if (args.size() > 4) throw SimError(function + ": at most four arguments");
    Cpu &cpu = board_.cpu();
    int r = Cpu::kR0;
    for (std::uint32_t a : args) cpu.set_reg(r++, a);
    cpu.set_reg(Cpu::kSp, board_.stack_top());
    cpu.set_reg(Cpu::kLr, Cpu::kTrapBase | 1);
    cpu.set_reg(Cpu::kXpsr, 0x01000000);
    cpu.set_reg(Cpu::kPc, f.value & ~1u);
    const Ticks start = board_.now();
    const std::uint64_t instr = board_.stats().instructions;
    const Rig::Result res = board_.run(start + budget);
    if (res.outcome != Rig::Outcome::Returned) {
      const char *why = res.outcome == Rig::Outcome::Timeout ? "did not return within the time allowed"
                        : res.outcome == Rig::Outcome::Stuck ? "got stuck"
                                                             : "did not return";
      throw SimError(function + " " + why + " (stopped in " + res.where + ")");
    }
    return CallResult{cpu.reg(Cpu::kR0), cpu.reg(Cpu::kR1),    cpu.reg(Cpu::kR2),
                      cpu.reg(Cpu::kR3), board_.now() - start, board_.stats().instructions - instr};
  }

  // Copies bytes into RAM above the stack for a call's buffers; returns their address.
  std::uint32_t place(std::span<const std::uint8_t> bytes) {
    if (next_ == 0) next_ = board_.stack_top();
    const std::uint32_t at = (next_ + 7) & ~7u;
    if (at + bytes.size() > memory::kRamBase + memory::kRamSize)
      throw SimError("no room above the stack for a " + std::to_string(bytes.size()) + "-byte buffer");
    board_.cpu().write(at, bytes);
    next_ = at + static_cast<std::uint32_t>(bytes.size());
    return at;
  }
  // Frees every buffer placed so far.
  void release_placed() { next_ = 0; }

 private:
  Rig &board_;
  std::uint32_t next_ = 0;
};

}  // namespace varnek::test

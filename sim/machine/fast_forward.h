// Fast-forward of loops that only wait: a poll of a status register, a delay's countdown. This is
// the rule the machine follows; the README points here.
//
// A loop's head is where a backward jump lands (a call to a lower address lands on a function's
// entry, which heads the loop that calls it just as well). Two whole passes from the head are
// watched, inner loops and calls included. The loop can be skipped when the passes repeat: the
// same instructions; registers the loop reads before writing equal at the head, or moved by the
// same constant step (a countdown's counter); RAM as it was after the first pass; every
// peripheral read one without side effects, returning the same values (each register says when:
// SPISTA with no sticky flag set, COMLSR with no line error, COMTX with no byte waiting; the
// watchdog's count and status follow time and never qualify); no peripheral write, event,
// interrupt or stop.
//
// A loop whose analysis is known (the same instructions, the same steps) is judged by one pass:
// the next pass starts as this one did when RAM is as the pass found it, but for the bytes it
// stores before its first load (Delay1's counter byte), which are no part of its state.
//
// A register that steps may only feed moves, adds, subtracts, compares and compare-and-branch,
// decoded from the Thumb code (thumb.h); the number of passes skipped is bounded so that each of
// them compares the same way (no flag and no zero test changes, no operand wraps), so every
// skipped pass takes the path the watched ones took, and the pass that ends the loop runs for
// real. Registers end as if each pass had run; the machine charges the time and the instructions,
// and tells its execution observer of the passes, calls inside them included.
//
// Passes stop short of the first of: the next scheduled event, the run's bound, a breakpoint in
// the loop, an instruction count asked for. A step under a debugger is one instruction;
// fast-forward is off while a watchpoint, a RAM observer or the access log is set.
//
// Heads that fail, or whose skips save less than watching costs, back off: each failure doubles
// the arrivals they sit out, up to a limit.
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "machine/cpu.h"
#include "machine/thumb.h"

namespace varnek {

class FastForward {
 public:
  explicit FastForward(Cpu &cpu);

  bool recording() const { return phase_ != Phase::Idle; }
  // A head whose loop was skipped before: watched from the first arrival, however reached.
  bool known_head(std::uint32_t pc) const {
    const std::size_t s = slot(pc);
    return known_[s / 64] >> (s % 64) & 1;
  }
  // The core is about to run `pc`, having run `last_pc`: called on each backward jump, and on
  // every instruction while a loop is watched. True when two passes have just been watched and
  // the core stands at the loop's head, ready to skip.
  bool step(std::uint32_t pc, std::uint32_t last_pc);
  // Arriving at a known head some other way.
  void arrive_known(std::uint32_t pc) {
    if (!recording()) arrive(pc);
  }
  // Something other than the loop's own instructions happened: an event, an interrupt, a stop.
  void abort();
  // A peripheral read by the instruction being run; `quiet`: it has no side effect.
  void peripheral_read(std::uint32_t address, unsigned width, std::uint32_t value, bool quiet);
  void peripheral_write() { abort(); }

  // With a loop ready: the instructions of one pass, head first.
  const std::vector<std::uint32_t> &pass() const { return pass_; }
  // How many passes, up to `limit`, take the path of the watched ones.
  std::uint64_t passes_possible(std::uint64_t limit) const;
  // Moves the registers on by `passes` passes (0: skips none) and ends the watch.
  void skip(std::uint64_t passes);

 private:
  enum class Phase { Idle, First, Second };
  static constexpr unsigned kSteppable = 15;              // r0..r12, sp, lr: registers that may step
  static constexpr unsigned kHeadWords = kSteppable + 5;  // and xPSR and the masks, which may not
  using HeadState = std::array<std::uint32_t, kHeadWords>;
  // A compare whose operands step: its outcome must stay what it was in the second pass.
  struct SteppedCompare {
    std::size_t position;
    thumb::Op op;
    std::uint8_t a, b;  // registers; with `b_is_imm`, vb is the immediate and b is unused
    bool b_is_imm;
    std::uint32_t da, db;  // steps per pass
    std::uint32_t va, vb;  // values in the second pass
  };
  struct Read {
    std::uint32_t address;
    unsigned width;
    std::uint32_t value;
  };

  HeadState snapshot() const;
  void start(std::uint32_t pc);
  void fail();
  bool arrive(std::uint32_t pc);
  enum class Verdict { Failed, Watch, Ready };
  Verdict first_done();
  void read_tests(std::size_t position);
  bool second_done();
  // Follows the steps through the pass; false where an instruction could break them.
  bool analyse(std::uint16_t live);
  bool holds(std::uint64_t passes) const;
  std::size_t slot(std::uint32_t pc) const { return (pc >> 1) % kSlots; }

  Cpu &cpu_;
  Phase phase_ = Phase::Idle;
  std::vector<std::uint32_t> pass_;
  std::size_t position_ = 0;
  HeadState first_{}, second_{};
  std::array<std::uint32_t, kSteppable> step_{};
  bool stores_ = false;      // some instruction of the pass may write memory
  bool flags_dead_ = false;  // the pass sets the flags before it reads them
  std::vector<SteppedCompare> tests_;
  std::vector<thumb::Insn> insns_;  // the pass decoded
  std::size_t next_test_ = 0;
  std::vector<Read> reads_;
  std::size_t read_ = 0;
  std::vector<std::uint8_t> ram_, ram_now_;
  // A store before the pass's first load, to an address from a register that does not step:
  // the byte it writes is no part of the loop's state.
  struct Overwritten {
    std::uint8_t base, size;
    std::int32_t offset;
  };
  // What the analysis found for a head's pass in flash, kept for the next time it is the same.
  struct KnownLoop {
    std::vector<std::uint32_t> pass;
    std::array<std::uint32_t, kSteppable> step;
    std::uint16_t live;
    bool ok, stores, flags_dead;
    std::vector<SteppedCompare> tests;
    std::vector<Overwritten> overwritten;
  };
  std::unordered_map<std::uint32_t, KnownLoop> known_loops_;
  bool learn_loop();
  const KnownLoop *analysis_ = nullptr;  // the analysis known for the pass being watched
  bool same_state(const HeadState &a, const HeadState &b) const;
  // RAM now is what `ram_` holds, but for the bytes `exempt` stores (addressed from `first_`).
  bool ram_as_kept(const std::vector<Overwritten> &exempt);

  static constexpr std::size_t kSlots = 1 << 16;
  static constexpr std::size_t kMaxPass = 1 << 14;
  std::vector<std::uint8_t> level_;   // failures in a row, per head
  std::vector<std::uint16_t> wait_;   // arrivals still to sit out
  std::vector<std::uint64_t> known_;  // a bit per head that paid off
};

}  // namespace varnek

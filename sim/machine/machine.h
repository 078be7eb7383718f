// The microcontroller as a machine: the core, the bus, virtual time with its timers, the interrupt
// controller, the run loop, and the policies around them (taking interrupts, idle, faults, chip
// reset). Models attach to it at the base addresses the board gives; it knows nothing of which
// models there are or what sits on their pins.
//
// Virtual time: each instruction is one core cycle; the core clock follows clock control. Before
// each instruction what fell due runs and an interrupt that became ready is taken, so every
// register access happens at its own instruction's time, whatever watches the run. An instruction
// with nothing due, no interrupt to take and no stop asked for only advances the clock and the
// instruction count; a block of such instructions that touches no register window may be charged
// whole as it is entered (set_fast_path). An exception's entry and return cost kEntryCycles and
// kExitCycles.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/format.h"
#include "machine/bus.h"
#include "machine/cpu.h"
#include "machine/execution.h"
#include "machine/fast_forward.h"
#include "machine/nvic.h"
#include "machine/scheduler.h"
#include "machine/stop_points.h"
#include "machine/system_control.h"
#include "machine/systick.h"
#include "machine/thumb.h"
#include "machine/trace.h"
#include "wiring/wires.h"

namespace varnek {

class Machine : private Cpu::Host {
 public:
  enum class Outcome {
    Idle,        // a branch to itself or a sleep in thread mode with nothing left scheduled
    Stuck,       // the same inside an exception handler, or a fault the core cannot take
    Returned,    // a function called from the host came back
    Breakpoint,  // reached the address run_to asked for
    Timeout,     // the bound on virtual time passed
    Halted,      // the core has no clock
    Stepped,     // step() ran its instruction (or took an exception in its place)
    Watch,       // an access hit a watchpoint; the core stops after the accessing instruction
    Faulted,     // a fault, with stop_on_fault set: the core stands at the faulting instruction
    Reached,     // run_to_position came to its position
  };
  // Where a run is: the core cycles so far and the virtual time. Both only grow, the cycles with
  // every instruction and exception entry, so one run passes each position at most once.
  struct Position {
    std::uint64_t cycles = 0;
    Ticks time = 0;
    auto operator<=>(const Position &) const = default;
  };
  using WatchKind = varnek::WatchKind;
  struct Result {
    Outcome outcome;
    std::uint32_t pc;
    Ticks time;
    std::uint32_t watch_address = 0;  // with Watch: the watchpoint that was hit
    WatchKind watch_kind = WatchKind::Write;
  };
  struct Fault {
    Ticks time;
    std::uint32_t pc;
    Cpu::FaultKind kind;
    std::uint32_t address;
    std::string what;
    std::string status = {};  // the fault status registers in words, and where: for a report
  };
  // What the core takes to enter an exception (stacking the frame, fetching the vector), to return
  // from one, and to go from one handler's return straight into the next pending one without
  // unstacking (tail-chaining), in cycles. An exception of higher priority that arrives while
  // another is stacked takes its place at no cost of its own (late arrival), and the other
  // stays pending.
  static constexpr unsigned kEntryCycles = 12, kExitCycles = 10, kTailChainCycles = 6;
  // The figures of the run since the last power-on reset, which started at `since`.
  struct Stats {
    Ticks since = 0;
    std::uint64_t instructions = 0;
    std::uint64_t fast_forwarded = 0;  // of the instructions, those skipped in loops that only wait
    std::uint64_t interrupts = 0;
    std::optional<Ticks> first_idle;
    std::uint64_t chip_resets = 0;
    std::uint64_t exception_entries = 0, exception_returns = 0, tail_chains = 0;
    // Core cycles as the machine charges them: one an instruction, and an exception's entry,
    // return and tail-chain.
    std::uint64_t cycles() const {
      return instructions + kEntryCycles * exception_entries + kExitCycles * exception_returns +
             kTailChainCycles * tail_chains;
    }
  };

  static constexpr Ticks kSecond = kTicksPerSecond;
  static constexpr unsigned kHardFault = SystemControl::kHardFault, kSvc = SystemControl::kSvCall;

  Machine();
  ~Machine() override;

  Scheduler &scheduler() { return sched_; }
  Ticks now() const { return sched_.now(); }
  Bus &bus() { return bus_; }
  const Bus &bus() const { return bus_; }
  Cpu &cpu() { return cpu_; }
  const Cpu &cpu() const { return cpu_; }
  Nvic &nvic() { return nvic_; }
  SystemControl &scb() { return scb_; }
  const SystemControl &scb() const { return scb_; }
  const TraceMacrocell &itm() const { return itm_; }
  TraceMacrocell &itm() { return itm_; }
  // The core rests in a WFI or WFE until something wakes it.
  bool sleeping() const { return sleeping_; }

  // A register block at `base`; the chip reset resets it.
  void attach(std::uint32_t base, Peripheral &p);
  // Device interrupt `irq` follows `line`.
  void connect_irq(unsigned irq, Line &line);
  // The core runs at this clock's rate; at 0 it stops.
  void connect_core_clock(Clock &clock);
  // A rising edge of `line` resets the chip (a watchdog, a reset pin).
  void connect_reset(Line &line);

  // Chip reset (watchdog, reset pin): every block and the core back to reset; RAM keeps its
  // contents. Asked for from a model, it happens before the next block.
  void reset_chip();
  void request_reset() { reset_requested_ = true; }
  // Power-on: a chip reset that starts the figures, and what is counted for coverage and
  // profiles, afresh.
  void power_on_reset();

  // What a run does when the core comes to rest (its idle loop, a handler's loop, no clock): end
  // there, or let time pass, the core waking for what falls due, until `bound`.
  enum class AtRest { End, Wait };
  // Runs from where the core is until it idles, gets stuck, or `bound` (absolute) passes. Waiting
  // at rest, it ends at the bound as Idle, Stuck or Halted while the core is at rest there.
  Result run(Ticks bound, AtRest rest = AtRest::End);
  Result run_to(std::uint32_t address, Ticks bound);
  // Ends the run under way before its next instruction, as its bound would (a core at rest ends
  // there): for a listener that saw what its caller waits for.
  void end_run() { run_.bound = std::min(run_.bound, sched_.now()); }
  // Exactly one instruction, charged its cycles; an interrupt due before it is taken instead.
  Result step(Ticks bound);
  // Runs, waiting at rest, to the first stop at or after `p`, before anything is taken there (an
  // interrupt included); breakpoints and watchpoints still stop it on the way.
  Result run_to_position(Position p);
  // Cycles count on across power-on resets, so that positions only grow.
  Position position() const { return {cycles_before_ + stats_.cycles(), sched_.now()}; }
  // Where the instruction (or exception entry) that ran last started; nothing since power-on.
  std::optional<Position> last_start() const {
    return start_.has ? std::optional<Position>(Position{cycles_before_ + start_.cycles, start_.time}) : std::nullopt;
  }

  // Debugging. Breakpoints are addresses the core stops before; a watchpoint stops it after an
  // access of the kind given to [address, address + length). Neither changes the run.
  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  void clear_breakpoints();
  bool has_breakpoint(std::uint32_t address) const { return stops_.has_breakpoint(address); }
  void add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void clear_watchpoints();
  std::size_t watchpoints() const { return stops_.watchpoints(); }
  // With it set, a fault stops the run (Faulted) before HardFault_Handler is entered;
  // enter_fault_handler() then takes it on the next run.
  void set_stop_on_fault(bool on) { faulting_.stop_first = on; }
  void enter_fault_handler() { faulting_.enter_handler = true; }

  // Loops that only wait are skipped, exactly as if run (on by default). Off while a watchpoint,
  // a RAM observer or an access log is set.
  void set_fast_forward(bool on) { fast_forward_ = on; }
  bool fast_forward() const { return fast_forward_; }
  // Blocks of plain computation run whole, charged at their entry, where nothing can fall due
  // inside them (on by default): their instructions skip the look before each one. It serves runs
  // without fast-forward, whose rule watches every backward jump; a block is plain when it touches
  // no register window, sleeps, masks, waits, exchanges nor moves SP, each load and store
  // addressed from registers it has not yet written, to RAM (loads from flash too).
  void set_fast_path(bool on) { fast_path_ = on; }
  // The instructions the fast path ran, since the machine was made.
  std::uint64_t fast_path_instructions() const { return fast_path_instructions_; }
  // Whoever follows what runs instruction by instruction (coverage, a profile); nothing by default.
  // Passes fast-forward skips are told as run.
  void observe(ExecutionObserver *observer) { observer_ = observer; }
  ExecutionObserver *observer() const { return observer_; }
  // While a run goes back over what it already told: the observer hears nothing.
  void hold_observer(bool held);

  // Saves or restores the machine at a stop: time and timers, the core and RAM, every attached
  // block, the figures and faults. A restore leaves no stop pending.
  void state(StateIo &io);

  const Stats &stats() const { return stats_; }
  const std::vector<Fault> &faults() const { return faults_; }
  // Everything the models noticed that real hardware would not show plainly, once each.
  const std::vector<std::string> &notes() const { return notes_; }
  void note(const std::string &text);
  // Another machine's notes, in place of this one's.
  void take_notes(const Machine &other) { notes_ = other.notes_; }
  // A run ends (as at its bound) after any scheduled event has run: a test of the saved state
  // moves the run to another board there.
  void set_stop_at_events(bool on) { run_.stop_at_events = on; }
  std::function<void(const std::string &)> noter() {
    return [this](const std::string &s) { note(s); };
  }
  // Names an address for reports (the board knows the image's symbols).
  void set_namer(std::function<std::string(std::uint32_t)> namer) { namer_ = std::move(namer); }
  std::string name_of(std::uint32_t pc) const { return namer_ ? namer_(pc) : Hex8(pc); }

  // The stack: from vector word 0 down to `limit`. A word counts as used once it is no longer
  // zero: start-up zeroes the stack, so the one blind spot is a store of zero.
  void set_stack_limit(std::uint32_t limit) { stack_.limit = limit; }
  std::uint32_t stack_top() const { return stack_.top; }
  std::uint32_t stack_limit() const { return stack_.limit; }
  std::uint32_t stack_high_water() const;

 private:
  enum class Reason {
    None,
    Interrupt,
    SelfLoop,
    Trap,
    Breakpoint,
    Timeout,
    ChipReset,
    NoClock,
    Stepped,
    Watch,
    Reached,
    Sleep,
    Hinted,
    DivideByZero,
    Unaligned
  };
  // What the run under way was asked for.
  struct RunRequest {
    Ticks bound = 0;
    AtRest rest = AtRest::End;
    std::uint32_t to_address = 0xFFFFFFFF;  // run_to's
    std::optional<Position> to_position;    // run_to_position's
    bool stepping = false, stepped = false;
    bool stop_at_events = false;  // a test of the saved state
    std::uint64_t events_at_start = 0;
  };
  // Why the core stopped before the instruction, and the interrupt it is to take.
  struct Decision {
    Reason reason = Reason::None;
    unsigned irq = 0;
  };
  // A fault for a debugger to look at first, and a lock-up's cause.
  struct Faulting {
    bool stop_first = false, enter_handler = false;
    std::optional<Cpu::StopInfo> seen;
    unsigned handler = 0;  // the exception that takes it
    std::string lockup;    // why the core could not take its last exception
  };
  // Where the last instruction or entry started.
  struct Start {
    bool has = false;
    std::uint64_t cycles = 0;
    Ticks time = 0;
  };
  struct StackBounds {
    std::uint32_t top = 0, limit = 0;
  };
  bool before_instruction(std::uint32_t address, Cpu::Rest rest) override;
  bool enter_block(std::uint32_t address, unsigned size) override;
  // A block of flash as the fast path judges it, decoded once.
  struct CodeBlock {
    struct Access {
      thumb::SingleAccess at;
      bool store;
    };
    std::uint32_t address = 0, size = 0;
    std::uint32_t last = 0;  // the address of its last instruction
    std::uint64_t instructions = 0;
    bool plain = false, divides = false, accesses = false;
    std::vector<Access> addressed;  // from registers, as they stand at its entry
    std::vector<int> regs;          // the registers those are addressed from
  };
  // The block of flash at [address, address + size), decoded the first time it is asked for.
  const CodeBlock &code_block(std::uint32_t address, unsigned size) {
    const std::uint32_t known =
        code_blocks_for_ == cpu_.flash_writes() ? code_block_at_[(address - memory::kFlashBase) / 2] : 0;
    if (known != 0 && code_blocks_[known - 1].size == size) return code_blocks_[known - 1];
    return decode_block(address, size);
  }
  const CodeBlock &decode_block(std::uint32_t address, unsigned size);
  // Nothing the host set for this run asks for the exact path.
  bool fast_path_open() const;
  // Every instruction of the block would start before anything falls due, with no stop in it.
  bool fits(const CodeBlock &b) const;
  void watched(std::uint32_t address, unsigned size, bool write) override { stops_.accessed(address, size, write); }
  bool stop_or_run(std::uint32_t address, Cpu::Rest rest);
  SystemControl::Masks masks() const;
  // An exception is pending that would wake a sleeping core (WFI: one PRIMASK alone holds back).
  bool wakes() const;
  // Until the core wakes, or the run must end: the outcome that ends it.
  std::optional<Result> sleep();
  // Which handler takes a fault, with its status recorded; 0 when the core cannot take it.
  unsigned classify_fault(const Cpu::StopInfo &stop);
  // `handler`, or HardFault (FORCED recorded) when it is off or cannot preempt what runs; 0 at
  // HardFault's priority or above, where the core locks up.
  unsigned escalated(unsigned handler);
  // The trap the instruction at `address` raises (DIV_0_TRP, UNALIGN_TRP); not `exactly`: the one
  // it may raise, its registers unread.
  Reason trapped(std::uint32_t address, bool exactly) const;
  // The observer, unless it is held.
  ExecutionObserver *told() const { return held_ ? nullptr : observer_; }
  // On the fast path, at a backward jump or inside a watched loop; true when passes were skipped.
  bool watch_loops(std::uint32_t address);
  void update_watch_hooks();
  std::uint32_t mmio_read(std::uint32_t address, unsigned width) override {
    fast_run_.checked = false;  // a read may have side effects
    if (stops_.watchpoints()) watched(address, width, false);
    if (!ff_.recording()) return bus_.read(address, width);
    const bool quiet = bus_.quiet(address, width);
    const std::uint32_t v = bus_.read(address, width);
    ff_.peripheral_read(address, width, v, quiet);
    return v;
  }
  void mmio_write(std::uint32_t address, unsigned width, std::uint32_t value) override {
    fast_run_.checked = false;
    if (stops_.watchpoints()) watched(address, width, true);
    if (ff_.recording()) ff_.peripheral_write();
    bus_.write(address, width, value);
  }
  Result loop(Ticks bound);
  // `late`: an exception that arrives during the stacking and outranks `number` takes its place.
  bool enter(unsigned number, std::uint32_t return_pc, bool late = false);
  // From a handler's return straight into `number`; false when its vector cannot be fetched.
  bool tail_chain(unsigned number, std::uint32_t exc_return);
  bool chain(unsigned number, std::uint32_t exc_return);
  std::uint64_t charge(unsigned cycles);
  Result locked_up(std::uint32_t pc);
  bool wait_until_bound();
  // Records a fault and says which handler takes it (0: none, the core locks up).
  unsigned take_fault(const Cpu::StopInfo &stop);
  // Takes a fault: an outcome when the run ends there.
  std::optional<Result> fault(const Cpu::StopInfo &stop);

  Scheduler sched_;
  Bus bus_;
  Nvic nvic_;
  Cpu cpu_;
  // The core's own blocks in the system control space and beside it.
  SystemControl scb_;
  InterruptControllerType ictr_;
  SoftwareTrigger stir_{nvic_};
  SysTickTimer systick_;
  DebugControl dcb_;
  CycleCounter dwt_;
  TraceMacrocell itm_{dcb_};
  bool sleeping_ = false, event_ = false;  // asleep in WFI or WFE; the event register
  std::vector<Peripheral *> blocks_;
  Clock *core_clock_ = nullptr;
  Ticks ticks_per_cycle_ = 1;  // 0 with no core clock
  FastForward ff_{cpu_};
  bool fast_forward_ = true;
  bool fast_path_ = true;
  std::uint64_t fast_path_instructions_ = 0;
  // What a block's entry looks at, each part kept while nothing can change it.
  struct FastRun {
    bool open = false;  // the host's settings allow whole blocks: for the whole run
    // What events and register accesses move, until the next of either: nothing due, no
    // interrupt ready, a clock; the next event or the bound; no breakpoint, address to run to or
    // trap (a plain block then fits by time alone).
    bool checked = false, ready = false, plain_fits = false;
    Ticks limit = 0;
    // The core in Thumb state outside an IT block: until an instruction that may change that.
    // SP, which no plain block moves: until the exact path's next instruction.
    bool state_known = false, thumb = false, sp_known = false;
    std::uint32_t sp = 0;
  };
  FastRun fast_run_;
  // The block's addresses lie in memory, from the registers as they stand.
  bool addresses_fit(const CodeBlock &b);
  std::vector<std::uint32_t> code_block_at_;  // by halfword of flash: 1 + its index in code_blocks_
  std::vector<CodeBlock> code_blocks_;
  std::uint64_t code_blocks_for_ = ~0ull;  // the flash writes they were decoded after
  std::uint32_t last_pc_ = 0;              // the instruction looked at last
  ExecutionObserver *observer_ = nullptr;
  bool held_ = false;
  StopPoints stops_;
  RunRequest run_;
  Decision decision_;
  std::optional<std::uint32_t> resume_pc_;  // a breakpoint here does not stop the first instruction
  bool reset_requested_ = false;
  Faulting faulting_;
  Stats stats_;
  std::uint64_t cycles_before_ = 0;  // run before the last power-on reset
  Start start_;
  std::vector<Fault> faults_;
  StackBounds stack_;
  std::vector<std::string> notes_;
  std::function<std::string(std::uint32_t)> namer_;
};

}  // namespace varnek

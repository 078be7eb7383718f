/*
 * Runs the simulated core against a scheduler's clock. The core asks before an instruction or a
 * block of them: before_instruction and enter_block let it go on and charge its time, or
 * stop_or_run leaves a reason in decision_ and stops it. loop() then acts on that reason, by
 * entering an exception, sleeping, resetting the chip or returning a Result, and starts the core
 * again. The single-instruction, block and loop-skipping paths must leave time, instruction
 * counts, start_ and last_pc_ alike, because later decisions read them. run_ holds the limits of
 * the run in progress, so the public run and step calls set it before loop() and put it back
 * afterwards.
 */
#include "machine/machine.h"

#include <algorithm>
#include <cmath>

#include "base/errors.h"
#include "base/format.h"
#include "firmware/device/Varnek.h"
#include "machine/symbols.h"

namespace varnek {

namespace {
// Bit 24 of xPSR is the Thumb state; bits 26:25 and 15:10 together hold the IT state. enter_block
// needs the first set and the others clear.
constexpr std::uint32_t kThumbBit = 1u << 24, kItMask = (3u << 25) | (0x3Fu << 10);
// Ticks per core cycle at `hz`; 0 without a clock.
Ticks CycleTicks(double hz) {
  // A running clock gives at least one tick, however fast it is, because 0 is kept for "no clock"
  // and would end the run as NoClock.
  return hz > 0 ? std::max<Ticks>(1, static_cast<Ticks>(std::llround(kTicksPerSecond / hz))) : 0;
}
}  // namespace

// The order of these attach calls is also the order in which reset_chip resets the blocks and
// state() saves them, because attach appends each to blocks_. Moving one changes the layout of a
// saved state.
Machine::Machine()
    : bus_(sched_, noter()),
      cpu_(static_cast<Cpu::Host &>(*this)),
      scb_(
          nvic_, [this] { return cpu_.active_exception(); }, [this] { request_reset(); }),
      systick_(sched_, [this] { scb_.pend(SystemControl::kSysTick); }),
      dwt_(dcb_, [this] { return position().cycles; }) {
  attach(NVIC_BASE, nvic_);
  attach(SCnSCB_BASE, ictr_);
  attach(SysTick_BASE, systick_);
  attach(SCB_BASE, scb_);
  attach(DCB_BASE, dcb_);
  attach(STIR_BASE, stir_);
  attach(DWT_BASE, dwt_);
  attach(ITM_BASE, itm_);
}

Machine::~Machine() = default;

void Machine::note(const std::string &text) {
  // A text already noted is dropped, so a fault repeated in a loop leaves one note, at the place
  // of its first occurrence.
  if (std::find(notes_.begin(), notes_.end(), text) == notes_.end()) notes_.push_back(text);
}

void Machine::attach(std::uint32_t base, Peripheral &p) {
  bus_.attach(base, p);
  blocks_.push_back(&p);
}

void Machine::connect_irq(unsigned irq, Line &line) {
  // The level the line has now is passed on first, so that a line already high when it is
  // connected counts without waiting for a change.
  nvic_.set_line(irq, line.level());
  line.watch([this, irq](Ticks, bool level) { nvic_.set_line(irq, level); });
}

void Machine::connect_reset(Line &line) {
  // A high level only asks for the reset. reset_chip runs later, from loop() or sleep(), when the
  // core is stopped between instructions.
  line.watch([this](Ticks, bool level) {
    if (level) request_reset();
  });
}

void Machine::connect_core_clock(Clock &clock) {
  core_clock_ = &clock;
  // Reads core_clock_ at each change rather than a captured rate. A stopped clock gives 0 ticks
  // per cycle, which closes both quick paths and makes stop_or_run answer NoClock.
  auto update = [this] {
    ticks_per_cycle_ = CycleTicks(core_clock_->hz());
    systick_.set_cycle(ticks_per_cycle_);
  };
  update();
  clock.on_change(update);
}

void Machine::reset_chip() {
  ff_.abort();
  if (ExecutionObserver *o = told()) o->discontinued();
  for (Peripheral *p : blocks_) p->reset();
  cpu_.reset_core();
  // SP is read after reset_core, so the top is the stack pointer the chip starts with.
  stack_.top = cpu_.reg(Cpu::kSp);
  // A limit already known is kept while it lies below the top. Otherwise 0x400 bytes are assumed,
  // cut so that the subtraction cannot wrap: a top of 0x200 gives a limit of 0.
  if (stack_.limit == 0 || stack_.limit >= stack_.top)
    stack_.limit = stack_.top - std::min<std::uint32_t>(0x400, stack_.top);
  stats_.first_idle.reset();
  reset_requested_ = false;
  sleeping_ = event_ = false;
  ++stats_.chip_resets;
}

void Machine::power_on_reset() {
  reset_chip();
  // The cycles must be added to cycles_before_ before stats_ is cleared, or they would be lost
  // from the total. Clearing after reset_chip also wipes the reset it has just counted, so a
  // power-on does not show in chip_resets.
  cycles_before_ += stats_.cycles();
  stats_ = {};
  stats_.since = sched_.now();
  start_.has = false;
  if (observer_) observer_->powered_on();
}

// Looks upwards from the limit for the first word that is not zero and takes it as the deepest
// use. With a limit 0x400 below the top and the first such word 0x380 above the limit, the answer
// is 0x80 bytes. It relies on unused stack reading as zero, so zeros stored at the deepest point
// are not counted. An empty range gives 0.
std::uint32_t Machine::stack_high_water() const {
  const std::uint32_t lo = std::max(stack_.limit, memory::kRamBase) & ~3u;
  const std::uint32_t hi = std::min<std::uint32_t>(stack_.top, memory::kRamBase + memory::kRamSize) & ~3u;
  if (lo >= hi) return 0;
  std::vector<std::uint8_t> stack(hi - lo);
  cpu_.read(lo, stack);
  for (std::uint32_t i = 0; i < stack.size(); i += 4)
    if (stack[i] | stack[i + 1] | stack[i + 2] | stack[i + 3]) return stack_.top - (lo + i);
  return 0;
}

// The common case stays short: only time moves.
bool Machine::before_instruction(std::uint32_t address, Cpu::Rest rest) {
  // An instruction run singly may move SP, so the copy kept for addresses_fit is dropped. Plain
  // blocks do not write r13, which is why the copy can last from one block to the next.
  fast_run_.sp_known = false;
  // The Thumb and IT check of enter_block stays good until an instruction that may change that
  // state comes up; the next block offered then reads xPSR again.
  if (fast_run_.state_known && thumb::MayChangeState(cpu_.halfword(address), cpu_.halfword(address + 2)))
    fast_run_.state_known = false;
  const Ticks now = sched_.now();
  // Each test here stands for something stop_or_run has to handle, so a new reason to stop needs
  // its own test in this condition. resume_pc_ sends the first instruction of a run the long way,
  // where a breakpoint at the starting address is passed over. trapped() is asked without reading
  // registers: a mere possibility of a trap is enough to take the long way.
  if (now < sched_.next_due() && now < run_.bound && rest == Cpu::Rest::None && !scb_.ready() && !reset_requested_ &&
      !run_.stepping && !stops_.hit() && !resume_pc_ && ticks_per_cycle_ != 0 && !stops_.breakpoint_at(address) &&
      address != run_.to_address &&
      !((scb_.divide_trap() || scb_.unaligned_trap()) && trapped(address, false) != Reason::None)) {
    // last_pc_ must still be the previous instruction during this call, as a lower address than
    // last_pc_ is what marks a backward jump. It is updated just after.
    const bool skipped = (address < last_pc_ || ff_.recording() || ff_.known_head(address)) && watch_loops(address);
    last_pc_ = address;
    if (skipped) return stop_or_run(address, rest);  // the time moved: what fell due runs first
    // Told at the cycles before it runs, as on the slow path: a call's cycles do not depend on
    // which path its ends took.
    ExecutionObserver *o = told();
    if (o) o->comes_next(address, stats_.cycles());
    start_.cycles = stats_.cycles();
    start_.time = now;
    sched_.advance(ticks_per_cycle_);
    ++stats_.instructions;
    if (o) o->ran(address);
    return false;
  }
  last_pc_ = address;
  // An event, a stop or an interrupt may follow, and a watched pass must contain none of these, so
  // the watch ends here.
  ff_.abort();
  return stop_or_run(address, rest);
}

bool Machine::watch_loops(std::uint32_t address) {
  // The conditions are tested only before a watch starts; one already being recorded goes on to
  // FastForward::step.
  if (!ff_.recording() && (!fast_forward_ || stops_.watchpoints() != 0 || cpu_.observing_ram() || bus_.logging()))
    return false;
  // Reached for a known head that was not entered by a backward jump. The watch may begin here,
  // but there is nothing to skip yet.
  if (address >= last_pc_ && !ff_.recording()) {
    ff_.arrive_known(address);
    return false;
  }
  if (!ff_.step(address, last_pc_)) return false;
  // Whole passes whose every instruction starts before the next event and the bound.
  const Ticks now = sched_.now();
  // Counts the instructions that can start before the limit. With 10 ticks left and 4 per cycle,
  // (10 - 1) / 4 + 1 = 3, starting at 0, 4 and 8. The limit must lie after now, which
  // before_instruction has checked before calling.
  std::uint64_t fit = (std::min(sched_.next_due(), run_.bound) - now - 1) / ticks_per_cycle_ + 1;
  const std::vector<std::uint32_t> &pass = ff_.pass();
  for (const std::uint32_t pc : pass)
    if (stops_.breakpoint_at(pc) || pc == run_.to_address) fit = 0;
  const std::uint64_t passes = ff_.passes_possible(fit / pass.size());
  // Called with 0 passes too, because skip() is also what ends the watch.
  ff_.skip(passes);
  if (passes == 0) return false;
  const std::uint64_t n = passes * pass.size();
  sched_.advance(n * ticks_per_cycle_);
  stats_.instructions += n;
  stats_.fast_forwarded += n;
  // start_ describes the last instruction skipped, which began one cycle before the new time, just
  // as if it had been run singly.
  start_.cycles = stats_.cycles() - 1;
  start_.time = sched_.now() - ticks_per_cycle_;
  if (ExecutionObserver *o = told()) o->skipped(pass, passes, stats_.cycles());
  return true;
}

// Decodes a block of flash once and keeps the result, with all that can be judged without register
// values. A block that is not plain is kept as well, so that fits() can refuse it without decoding
// it again. Any write to flash empties the cache at the next decode, which also ends the life of
// the references returned earlier.
const Machine::CodeBlock &Machine::decode_block(std::uint32_t address, unsigned size) {
  if (code_blocks_for_ != cpu_.flash_writes()) {
    code_block_at_.assign(memory::kFlashSize / 2, 0);
    code_blocks_.clear();
    code_blocks_for_ = cpu_.flash_writes();
  }
  CodeBlock b;
  b.address = address;
  b.size = size;
  b.plain = true;
  // `written` holds the registers changed so far in the block, `regs` those whose values at entry
  // are needed to work out the addresses.
  std::uint16_t written = 0, regs = 0;
  const auto bit = [](unsigned r) { return static_cast<std::uint16_t>(1u << r); };
  for (std::uint32_t pc = address; pc < address + size;) {
    const std::uint16_t hw1 = cpu_.halfword(pc), hw2 = cpu_.halfword(pc + 2);
    const thumb::Insn insn = thumb::Decode(hw1, hw2);
    b.last = pc;
    ++b.instructions;
    pc += insn.size;
    // These need the long way: waiting hints and self-branches go through the rest handling of
    // stop_or_run, and cps can let a pending interrupt in, which has to be taken before the next
    // instruction.
    const bool waits = hw1 == thumb::kBranchToSelf || hw1 == thumb::kWfe || hw1 == thumb::kWfi || hw1 == thumb::kSev;
    const bool masks = insn.size == 2 && (hw1 & 0xFFE8) == 0xB660;      // cps
    const bool exchanges = insn.size == 2 && (hw1 & 0xFF00) == 0x4700;  // bx, blx: EXC_RETURN, ARM state
    // An instruction an IT block skips does not reach the code hook: it is not counted.
    if (insn.op == thumb::Op::Unknown || insn.op == thumb::Op::It || waits || masks || exchanges ||
        (insn.writes & bit(13)))
      b.plain = false;
    if (insn.size == 4 && thumb::IsDivide(hw1, hw2)) b.divides = true;
    if (insn.loads || insn.stores) {
      const thumb::SingleAccess a = thumb::OperandOf(hw1, hw2);
      b.accesses = true;
      // Size 0 means the operand is not a single access that can be described by base, offset and
      // index, so its address cannot be checked at entry.
      if (a.size == 0) {
        b.plain = false;
      } else if (a.rn == 15) {
        // The PC reads as the instruction's address plus 4, rounded down to a word. For a load at
        // 0x102 with offset 8 that is 0x104 + 8 = 0x10C. The address is fixed, so it is checked
        // here once and not at each entry.
        const std::uint32_t literal = ((b.last + 4) & ~3u) + static_cast<std::uint32_t>(a.offset);
        if (insn.stores || !memory::Inside(literal, a.size, memory::kFlashBase, memory::kFlashSize)) b.plain = false;
      } else if ((written & bit(a.rn)) || a.rm == 15 || (a.rm >= 0 && (written & bit(static_cast<unsigned>(a.rm))))) {
        // The address depends on a register this block has already changed, so the values at entry
        // cannot tell it: "adds r1, #4" followed by "ldr r0, [r1]" rules the block out.
        b.plain = false;
      } else {
        b.addressed.push_back({a, insn.stores});
        regs |= bit(a.rn) | (a.rm >= 0 ? bit(static_cast<unsigned>(a.rm)) : 0);
      }
    }
    // Added after the access has been judged, since an instruction uses its base before it writes
    // its result: "ldr r0, [r0]" alone still counts as addressed from the value at entry.
    written |= insn.writes;
  }
  for (int r = 0; r < 16; ++r)
    if (regs & bit(static_cast<unsigned>(r))) b.regs.push_back(r);
  code_blocks_.push_back(std::move(b));
  // The size after the push is the block's index plus one, which leaves 0 to mean that nothing is
  // decoded at this address.
  code_block_at_[(address - memory::kFlashBase) / 2] = static_cast<std::uint32_t>(code_blocks_.size());
  return code_blocks_.back();
}

// Blocks hide single instructions, so they are offered only when nobody needs to see each one.
// Fast-forward has to see every backward jump and therefore closes this path, except while the
// access log is on, when watch_loops starts no watch anyway.
bool Machine::fast_path_open() const {
  return fast_path_ && (!fast_forward_ || bus_.logging()) && !told() && !ff_.recording() && stops_.watchpoints() == 0 &&
         !cpu_.observing_ram() && !run_.stepping;
}

// The last instruction must start strictly before the limit. Four instructions of 10 ticks from
// tick 100 start last at 130: a limit of 130 refuses the block, 131 lets it through. A refused
// block is run by single instructions, which find the exact place to stop.
bool Machine::fits(const CodeBlock &b) const {
  // Every instruction of it would start before the next event and the bound, as on the exact path.
  if (!b.plain || sched_.now() + (b.instructions - 1) * ticks_per_cycle_ >= fast_run_.limit) return false;
  // With no breakpoint, no target address and no trap enabled for the run, none of the tests below
  // could refuse the block.
  if (fast_run_.plain_fits) return true;
  if ((b.divides && scb_.divide_trap()) || (b.accesses && scb_.unaligned_trap())) return false;
  if (run_.to_address >= b.address && run_.to_address < b.address + b.size) return false;
  for (std::uint32_t pc = b.address; pc < b.address + b.size; pc += 2)
    if (stops_.breakpoint_at(pc)) return false;
  return true;
}

// Lets a block through when each access computed from the registers at entry falls wholly in RAM,
// or in flash for a load. Anything else, such as a peripheral or an address that faults, needs the
// exact time and goes instruction by instruction.
bool Machine::addresses_fit(const CodeBlock &b) {
  std::uint32_t reg[16] = {};
  if (b.regs.size() == 1 && b.regs[0] == Cpu::kSp) {
    if (!fast_run_.sp_known) {
      fast_run_.sp = cpu_.reg(Cpu::kSp);
      fast_run_.sp_known = true;
    }
    reg[Cpu::kSp] = fast_run_.sp;
  } else {
    std::uint32_t values[16];
    cpu_.regs(b.regs, std::span<std::uint32_t>(values, b.regs.size()));
    for (std::size_t i = 0; i < b.regs.size(); ++i) reg[b.regs[i]] = values[i];
  }
  for (const CodeBlock::Access &a : b.addressed) {
    // Base plus offset plus shifted index, wrapping at 32 bits. With r1 = 0x20000000, r2 = 3 and a
    // shift of 2 the address is 0x2000000C.
    const std::uint32_t at =
        reg[a.at.rn] + static_cast<std::uint32_t>(a.at.offset) + (a.at.rm >= 0 ? reg[a.at.rm] << a.at.shift : 0);
    const bool ram = memory::Inside(at, a.at.size, memory::kRamBase, memory::kRamSize);
    if (!ram && (a.store || !memory::Inside(at, a.at.size, memory::kFlashBase, memory::kFlashSize))) return false;
  }
  return true;
}

// Asked only while the run offers blocks (fast_run_.open).
bool Machine::enter_block(std::uint32_t address, unsigned size) {
  // The cache has one entry per halfword of flash, so a block outside flash must be turned away
  // before code_block is asked.
  if (size == 0 || !memory::Inside(address, size, memory::kFlashBase, memory::kFlashSize)) return false;
  // Worked out once and reused by later blocks. stop_or_run clears `checked`, and loop() clears
  // all of fast_run_ before each start of the core.
  if (!fast_run_.checked) {
    fast_run_.checked = true;
    fast_run_.ready = !stops_.hit() && !reset_requested_ && ticks_per_cycle_ != 0 && !scb_.ready();
    fast_run_.limit = std::min(sched_.next_due(), run_.bound);
    fast_run_.plain_fits =
        !stops_.any_breakpoint() && run_.to_address == 0xFFFFFFFF && !scb_.divide_trap() && !scb_.unaligned_trap();
  }
  if (!fast_run_.ready) return false;
  const CodeBlock &b = code_block(address, size);
  if (!fits(b)) return false;
  if (!fast_run_.state_known) {
    // In ARM state, reached by an exchanging branch, the core faults at the block's first
    // instruction: none of it runs. Inside an IT block, returned to from an exception, what the
    // block skips is not counted.
    fast_run_.thumb = (cpu_.reg(Cpu::kXpsr) & (kThumbBit | kItMask)) == kThumbBit;
    fast_run_.state_known = true;
  }
  if (!fast_run_.thumb || (!b.addressed.empty() && !addresses_fit(b))) return false;
  // As the exact path leaves it after the block's last instruction.
  if (resume_pc_) {
    resume_pc_.reset();
    start_.has = true;
  }
  // Taken before the time advances, for start_.time below. Five instructions of 2 ticks from tick
  // 100 end at 110, and the last of them began at 108.
  const Ticks before_last = sched_.now() + (b.instructions - 1) * ticks_per_cycle_;
  sched_.advance(b.instructions * ticks_per_cycle_);
  stats_.instructions += b.instructions;
  fast_path_instructions_ += b.instructions;
  start_.cycles = stats_.cycles() - 1;
  start_.time = before_last;
  last_pc_ = b.last;
  return true;
}

// What happens before the instruction at `address` runs: a stop, or the time it takes.
bool Machine::stop_or_run(std::uint32_t address, Cpu::Rest rest) {
  fast_run_.checked = false;  // what falls due, an interrupt taken, a stop
  if (ExecutionObserver *o = told()) o->comes_next(address, stats_.cycles());  // before anything is taken in its place
  sched_.run_due();
  // Returning true stops the core before the instruction at `address` runs. The reason travels to
  // loop() in decision_.
  auto stop = [this](Reason r) {
    decision_.reason = r;
    return true;
  };
  // A run that starts at a breakpoint must get past it, so the breakpoint test below is skipped
  // for that one instruction. Clearing resume_pc_ makes the breakpoint count again on the next
  // arrival.
  const bool first = resume_pc_ && *resume_pc_ == address;
  resume_pc_.reset();
  // The order of these tests decides which reason wins when several hold at once: a requested
  // reset comes before everything, and a pending interrupt before a breakpoint at the same
  // address.
  if (reset_requested_) return stop(Reason::ChipReset);
  if (stops_.hit()) return stop(Reason::Watch);
  if (run_.stepping && run_.stepped) return stop(Reason::Stepped);
  if (run_.to_position && sched_.now() >= run_.to_position->time && position().cycles >= run_.to_position->cycles)
    return stop(Reason::Reached);
  // An exception is taken before anything else the code would do, a return included.
  if (const auto e = scb_.ready() ? scb_.to_take(masks()) : std::nullopt) {
    decision_.irq = *e;
    return stop(Reason::Interrupt);
  }
  if (address == Cpu::kTrapBase) return stop(Reason::Trap);
  // Unlike a breakpoint, the target address counts even for the first instruction, so run_to an
  // address the core already stands at ends there without running it.
  if (address == run_.to_address || (!first && stops_.breakpoint_at(address))) return stop(Reason::Breakpoint);
  if (rest == Cpu::Rest::SelfLoop && !run_.stepping) {
    if (ExecutionObserver *o = told()) o->rested(address);
    return stop(Reason::SelfLoop);
  }
  if (sched_.now() >= run_.bound || (run_.stop_at_events && sched_.events_run() != run_.events_at_start))
    return stop(Reason::Timeout);
  if (ticks_per_cycle_ == 0) return stop(Reason::NoClock);
  // Asked last and with the real register values, so a division traps only when its divisor is
  // zero. The instruction has not been charged yet.
  if (const Reason r = trapped(address, true); r != Reason::None) return stop(r);
  start_.has = true;
  start_.cycles = stats_.cycles();
  start_.time = sched_.now();
  sched_.advance(ticks_per_cycle_);
  ++stats_.instructions;
  if (ExecutionObserver *o = told()) o->ran(address);
  // The one instruction of a step has been let go; the next arrival here stops with Stepped.
  run_.stepped = true;
  switch (rest) {
    case Cpu::Rest::Sev:
      event_ = true;
      break;
    case Cpu::Rest::Wfe:
      if (event_) {  // the event is taken and the core goes on, past the hint the engine never runs
        event_ = false;
        return stop(Reason::Hinted);
      }
      [[fallthrough]];
    case Cpu::Rest::Wfi:
      return stop(Reason::Sleep);  // it ran: the core goes on past it once awake
    default:
      break;
  }
  return false;
}

// With `exactly` false it tells whether the instruction could trap, reading no registers; with
// true, whether it does now. A 4-byte access at 0x20000002 leaves 2 when divided by 4 and is
// Unaligned.
Machine::Reason Machine::trapped(std::uint32_t address, bool exactly) const {
  const std::uint16_t hw1 = cpu_.halfword(address), hw2 = cpu_.halfword(address + 2);
  if (scb_.divide_trap() && thumb::IsDivide(hw1, hw2) &&
      (!exactly || cpu_.reg(static_cast<int>(thumb::Divisor(hw2))) == 0))
    return Reason::DivideByZero;
  if (!scb_.unaligned_trap()) return Reason::None;
  const thumb::SingleAccess a = thumb::AccessOf(hw1, hw2);
  if (a.size == 0) return Reason::None;
  if (!exactly) return Reason::Unaligned;
  const std::uint32_t at = cpu_.reg(static_cast<int>(a.rn)) + static_cast<std::uint32_t>(a.offset) +
                           (a.rm >= 0 ? cpu_.reg(a.rm) << a.shift : 0);
  return at % a.size != 0 ? Reason::Unaligned : Reason::None;
}

SystemControl::Masks Machine::masks() const {
  static constexpr int kIds[3] = {Cpu::kPrimask, Cpu::kFaultmask, Cpu::kBasepri};
  std::uint32_t v[3];
  cpu_.regs(kIds, v);
  return {(v[0] & 1) != 0, (v[1] & 1) != 0, static_cast<std::uint8_t>(v[2])};
}

bool Machine::wakes() const {
  if (!scb_.ready()) return false;
  SystemControl::Masks m = masks();
  // On this architecture PRIMASK keeps an interrupt from being taken but not from waking the core.
  // The core then goes on after the wait, and the handler runs once the mask is lifted.
  m.primask = false;
  return scb_.to_take(m).has_value();
}

// An empty result means the core should run again; a Result ends the run. When a run ends here
// sleeping_ stays set, so the next one comes back to this wait first.
std::optional<Machine::Result> Machine::sleep() {
  for (;;) {
    sched_.run_due();
    if (reset_requested_) {
      reset_chip();
      return std::nullopt;
    }
    if (wakes()) {
      sleeping_ = false;
      return std::nullopt;
    }
    // Sleep inside an exception handler is reported as Stuck, sleep in thread code as Idle.
    const bool stuck = cpu_.active_exception() != 0;
    const Result rest{stuck ? Outcome::Stuck : Outcome::Idle, cpu_.pc(), sched_.now()};
    if (run_.stop_at_events && sched_.events_run() != run_.events_at_start)
      return Result{Outcome::Timeout, cpu_.pc(), sched_.now()};
    if (sched_.now() >= run_.bound) return rest;
    if (run_.rest == AtRest::Wait) {
      wait_until_bound();
      continue;
    }
    Ticks next;
    // Time jumps straight to the next foreground event, and the loop then runs it and asks again
    // whether the core wakes. With none before the bound the run ends, without moving time up to
    // the bound.
    if (!sched_.next_foreground(next) || next >= run_.bound) return rest;
    sched_.skip_to(next);
  }
}

unsigned Machine::classify_fault(const Cpu::StopInfo &stop) {
  using K = Cpu::FaultKind;
  // Each kind's handler and status bits; the rest go straight to HardFault.
  struct Route {
    K kind;
    unsigned handler;
    std::uint32_t status;
  };
  static constexpr Route kRoutes[] = {
      {K::Read, SystemControl::kBusFault, SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID},
      {K::Write, SystemControl::kBusFault, SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID},
      {K::Fetch, SystemControl::kBusFault, SCB_CFSR_IBUSERR},
      {K::Undefined, SystemControl::kUsageFault, SCB_CFSR_UNDEFINSTR},
      {K::InvalidState, SystemControl::kUsageFault, SCB_CFSR_INVSTATE},
      {K::NoCoprocessor, SystemControl::kUsageFault, SCB_CFSR_NOCP},
      {K::DivideByZero, SystemControl::kUsageFault, SCB_CFSR_DIVBYZERO},
      {K::Unaligned, SystemControl::kUsageFault, SCB_CFSR_UNALIGNED},
      {K::InvalidReturn, SystemControl::kUsageFault, SCB_CFSR_INVPC},
  };
  unsigned handler = kHardFault;
  std::uint32_t status = 0;
  for (const Route &r : kRoutes)
    if (r.kind == stop.fault) {
      handler = r.handler;
      status = r.status;
    }
  // The fault address is recorded only for the kinds whose status marks it as valid, the data
  // reads and writes.
  if (status & SCB_CFSR_BFARVALID) scb_.record_bus_address(stop.fault_address);
  scb_.record_fault(status);
  return escalated(handler);
}

unsigned Machine::escalated(unsigned handler) {
  const int level = scb_.execution_priority(masks());
  if (level < 0) return 0;  // at HardFault's priority or above nothing can take it: lock-up
  // Lower numbers are more urgent, and a handler must be strictly more urgent than what is
  // running. At level 2, a handler of group priority 2 is replaced by HardFault, while one of
  // priority 1 is entered.
  if (handler != kHardFault && (!scb_.enabled(handler) || scb_.group(scb_.priority(handler)) >= level)) {
    scb_.record_hard_fault(SCB_HFSR_FORCED);
    return kHardFault;
  }
  return handler;
}

void Machine::hold_observer(bool held) {
  if (held == held_) return;
  held_ = held;
  // Sent both when the hold starts and when it ends, since in either case the observer cannot join
  // what it saw before to what follows.
  if (observer_) observer_->discontinued();
}

void Machine::state(StateIo &io) {
  // The scheduler goes first because the checks made on loading compare the saved times with
  // sched_.now().
  sched_.state(io);
  cpu_.state(io);
  for (Peripheral *p : blocks_) p->state(io);
  io.section("machine", 1, [this](StateIo &io) {
    io.time("since", stats_.since);
    io("cycles_before", cycles_before_);
    io("instructions", stats_.instructions);
    io("fast_forwarded", stats_.fast_forwarded, stats_.instructions);
    io("interrupts", stats_.interrupts);
    io.time("first_idle", stats_.first_idle);
    io("chip_resets", stats_.chip_resets);
    io("exception_entries", stats_.exception_entries);
    io("exception_returns", stats_.exception_returns, stats_.exception_entries);
    std::uint64_t faults = faults_.size();
    io.count("faults", faults, 8 + 4 + 1 + 4 + 8);
    if (io.loading()) faults_.resize(static_cast<std::size_t>(faults));
    io.group("fault_list", [&] {
      for (Fault &f : faults_) {
        io.time("time", f.time);
        io("pc", f.pc);
        io("kind", f.kind, Cpu::kLastFaultKind);
        io("address", f.address);
        io.text("what", f.what);
        io.text("status", f.status);
      }
    });
    io("has_start", start_.has);
    io("start_cycles", start_.cycles);
    io.time("start_time", start_.time);
    io("stack_top", stack_.top);
    io("stack_limit", stack_.limit);
    io("reset_requested", reset_requested_);
    io("last_pc", last_pc_);
    io.text("lockup", faulting_.lockup);
    // A fault the debugger is looking at, and whether it was told to enter the handler.
    bool faulted = faulting_.seen.has_value();
    io("faulted", faulted);
    // Without a fault a placeholder is written, so the fields are the same in both cases.
    // `faulted` decides on loading whether they are kept.
    Cpu::StopInfo stop = faulting_.seen.value_or(Cpu::StopInfo{Cpu::Stop::Fault, 0});
    io.group("fault", [&] {
      io("kind", stop.kind, Cpu::Stop::Svc);
      io("pc", stop.pc);
      io("fault", stop.fault, Cpu::kLastFaultKind);
      io("fault_address", stop.fault_address);
      io.text("what", stop.what);
    });
    io("enter_fault", faulting_.enter_handler);
    if (!io.loading()) return;
    if (start_.has && start_.cycles > stats_.cycles()) io.refuse("start_cycles", "lies after the cycles run");
    if (start_.has && start_.time > sched_.now()) io.refuse("start_time", "lies after the saved time");
    if (stats_.first_idle && *stats_.first_idle > sched_.now()) io.refuse("first_idle", "lies after the saved time");
    if (stats_.since > sched_.now()) io.refuse("since", "lies after the saved time");
    faulting_.seen = faulted ? std::optional<Cpu::StopInfo>(stop) : std::nullopt;
  });
  io.section("core_state", 1, [this](StateIo &io) {
    io("sleeping", sleeping_);
    io("event", event_);
    io("fault_handler", faulting_.handler, 255u);
    io("tail_chains", stats_.tail_chains);
  });
  if (!io.loading()) return;
  // The core's cycle follows from its clock, restored with clock control.
  ticks_per_cycle_ = core_clock_ ? CycleTicks(core_clock_->hz()) : 1;
  systick_.cycle_restored(ticks_per_cycle_);
  // The watched loop, the observer's history, a watchpoint hit and the resume address all belong
  // to the run before the load, so each is dropped.
  ff_.abort();
  if (ExecutionObserver *o = told()) o->discontinued();
  stops_.forget_hit();
  resume_pc_.reset();
}

void Machine::add_breakpoint(std::uint32_t address) { stops_.add_breakpoint(address); }
void Machine::remove_breakpoint(std::uint32_t address) { stops_.remove_breakpoint(address); }
void Machine::clear_breakpoints() { stops_.clear_breakpoints(); }

void Machine::add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  stops_.add_watchpoint(address, length, kind);
  update_watch_hooks();
}

void Machine::remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  stops_.remove_watchpoint(address, length, kind);
  update_watch_hooks();
}

void Machine::clear_watchpoints() {
  stops_.clear_watchpoints();
  update_watch_hooks();
}

// The core's memory hooks are on only while some watchpoint needs them.
void Machine::update_watch_hooks() { cpu_.watch_memory(stops_.watch_loads(), stops_.watch_stores()); }

unsigned Machine::take_fault(const Cpu::StopInfo &stop) {
  // Must come before describe_fault, which puts into words the status bits recorded here.
  const unsigned handler = classify_fault(stop);
  const std::string status = scb_.describe_fault();
  faults_.push_back(
      Fault{sched_.now(), stop.pc, stop.fault, stop.fault_address, stop.what,
            status.empty() ? std::string() : status + ", PC " + Hex8(stop.pc) + " in " + name_of(stop.pc)});
  const bool has_address =
      stop.fault == Cpu::FaultKind::Read || stop.fault == Cpu::FaultKind::Write || stop.fault == Cpu::FaultKind::Fetch;
  note("fault: " + stop.what + (has_address ? " at address " + Hex8(stop.fault_address) : "") + ", PC " +
       Hex8(stop.pc) + " in " + name_of(stop.pc) + ": " +
       (handler == 0 ? std::string("the core locked up") : "entering " + Symbols::exception_name(handler)));
  return handler;
}

std::optional<Machine::Result> Machine::fault(const Cpu::StopInfo &stop) {
  const unsigned handler = take_fault(stop);
  // The fault is already recorded and its handler chosen, but not entered. loop() enters it on the
  // next run if enter_handler is set by then.
  if (faulting_.stop_first) {  // the debugger looks first; the core stands at the instruction
    faulting_.seen = stop;
    faulting_.handler = handler;
    return Result{Outcome::Faulted, stop.pc, sched_.now()};
  }
  if (handler == 0) return Result{Outcome::Stuck, stop.pc, sched_.now()};
  if (!enter(handler, stop.pc)) return locked_up(stop.pc);
  return std::nullopt;
}

// Where an exception's entry or tail-chain starts, and its cycles charged; the cycles before it.
std::uint64_t Machine::charge(unsigned cycles) {
  const std::uint64_t before = stats_.cycles();
  start_.has = true;
  start_.cycles = before;
  start_.time = sched_.now();
  sched_.advance(cycles * ticks_per_cycle_);
  return before;
}

// The handler of `number` in place of the one running, on the frame as it stands.
bool Machine::chain(unsigned number, std::uint32_t exc_return) {
  try {
    cpu_.chain_exception(number, exc_return, scb_.vector_table());
  } catch (const SimError &e) {
    faulting_.lockup = e.what();
    return false;
  }
  scb_.activate(number);
  return true;
}

// Stacks the frame and enters the handler; false when the frame cannot be stacked.
bool Machine::enter(unsigned number, std::uint32_t return_pc, bool late) {
  try {
    cpu_.enter_exception(number, return_pc, scb_.vector_table(), scb_.stack_align());
  } catch (const SimError &e) {
    faulting_.lockup = e.what();
    return false;
  }
  // Marked active only after the frame is stacked, so a failed entry leaves the exception
  // inactive.
  scb_.activate(number);
  const std::uint64_t before = charge(kEntryCycles);
  ++stats_.exception_entries;
  // A late arrival: something more urgent fell due during the stacking. It takes over the frame
  // just made, and the first exception goes back to pending to be taken afterwards. The entry is
  // charged and counted once.
  if (late) {
    sched_.run_due();  // what fell due while the frame was stacked
    if (const auto e = scb_.ready() ? scb_.to_take(masks()) : std::nullopt) {
      if (!chain(*e, cpu_.reg(Cpu::kLr))) return false;
      scb_.deactivate(number);
      scb_.pend(number);
    }
  }
  if (ExecutionObserver *o = told()) o->entered(cpu_.pc(), return_pc, before, kEntryCycles);
  return true;
}

bool Machine::tail_chain(unsigned number, std::uint32_t exc_return) {
  // Found before chain() changes the core's registers. The frame holds r0 to r3, r12, lr and then
  // the PC, six words in, hence the read at frame + 24 below.
  const std::uint32_t frame = cpu_.reg(exc_return == Cpu::kExcReturnThreadPsp ? Cpu::kPsp : Cpu::kMsp);
  if (!chain(number, exc_return)) return false;
  const std::uint64_t before = charge(kTailChainCycles);
  ++stats_.tail_chains;
  ++stats_.interrupts;
  if (ExecutionObserver *o = told()) {
    o->returned(before, 0);
    o->entered(cpu_.pc(), cpu_.read32(frame + 24), before, kTailChainCycles);
  }
  return true;
}

// A core that cannot stack or unstack an exception frame locks up where it is: a stop for a
// debugger, the end of the run otherwise.
Machine::Result Machine::locked_up(std::uint32_t pc) {
  const std::string what = "lock-up: " + faulting_.lockup + " (SP " + Hex8(cpu_.reg(Cpu::kSp)) + ")";
  faults_.push_back(Fault{sched_.now(), pc, Cpu::FaultKind::Other, cpu_.reg(Cpu::kSp), what});
  note("fault: " + what + ", PC " + Hex8(pc) + " in " + name_of(pc) + ": the core locked up");
  if (faulting_.stop_first) faulting_.seen = Cpu::StopInfo{Cpu::Stop::Fault, pc, Cpu::FaultKind::Other, 0, what};
  return Result{faulting_.stop_first ? Outcome::Faulted : Outcome::Stuck, pc, sched_.now()};
}

Machine::Result Machine::loop(Ticks bound) {
  run_.bound = bound;
  run_.events_at_start = sched_.events_run();
  // Lets the first instruction pass a breakpoint at the place where the run starts.
  resume_pc_ = cpu_.pc();
  if (faulting_.enter_handler && faulting_.seen) {
    if (faulting_.handler == 0) {
      faulting_.enter_handler = false;
      return Result{Outcome::Stuck, faulting_.seen->pc, sched_.now()};
    }
    if (!enter(faulting_.handler, faulting_.seen->pc)) {
      faulting_.enter_handler = false;
      return locked_up(faulting_.seen->pc);
    }
    // The core now stands at the handler's entry, which is not where it was stopped, so a
    // breakpoint there has to count.
    resume_pc_.reset();
    if (run_.stepping) {
      faulting_.enter_handler = false;
      faulting_.seen.reset();
      return Result{Outcome::Stepped, cpu_.pc(), sched_.now()};
    }
  }
  faulting_.enter_handler = false;
  faulting_.seen.reset();
  for (;;) {
    if (sleeping_)
      if (auto r = sleep()) return *r;
    // Cleared before each start, so that a stop nobody asked for shows up as None below.
    decision_.reason = Reason::None;
    fast_run_ = {};
    fast_run_.open = fast_path_open();
    cpu_.offer_blocks(fast_run_.open);
    const Cpu::StopInfo stop = cpu_.run();
    switch (stop.kind) {
      case Cpu::Stop::ExceptionReturn: {
        // The stop reports the address without its lowest bit; it is put back to compare with the
        // EXC_RETURN values, so 0xFFFFFFF8 becomes 0xFFFFFFF9.
        const std::uint32_t exc_return = stop.pc | 1;
        const unsigned exc = cpu_.active_exception();
        // A return to thread code needs this to be the one active exception, unless the system
        // control allows otherwise; a return to a handler needs another one active beneath it.
        const bool to_thread = exc_return != Cpu::kExcReturnHandler;
        const bool valid =
            (exc_return == Cpu::kExcReturnHandler || exc_return == Cpu::kExcReturnThread ||
             exc_return == Cpu::kExcReturnThreadPsp) &&
            scb_.active(exc) &&
            (to_thread ? scb_.active_count() == 1 || scb_.thread_from_handler() : scb_.active_count() > 1);
        if (!valid) {
          if (auto r = fault(Cpu::StopInfo{Cpu::Stop::Fault, last_pc_, Cpu::FaultKind::InvalidReturn, exc_return,
                                           "invalid exception return " + Hex8(exc_return)}))
            return *r;
          continue;
        }
        // Done before asking what to take next, as the finished handler's priority would otherwise
        // still hold others back.
        scb_.deactivate(exc);
        // What would preempt the code returned to is taken on the frame as it stands.
        if (const auto e = scb_.ready() ? scb_.to_take(masks()) : std::nullopt) {
          if (!tail_chain(*e, exc_return)) return locked_up(stop.pc);
          continue;
        }
        try {
          cpu_.exception_return(exc_return);
        } catch (const SimError &e) {
          faulting_.lockup = e.what();
          return locked_up(stop.pc);
        }
        sched_.advance(kExitCycles * ticks_per_cycle_);
        ++stats_.exception_returns;
        if (ExecutionObserver *o = told()) o->returned(stats_.cycles(), kExitCycles);
        if (to_thread && scb_.sleep_on_exit()) sleeping_ = true;
        continue;
      }
      case Cpu::Stop::Svc: {
        const unsigned handler = escalated(kSvc);
        if (handler == 0) return Result{Outcome::Stuck, stop.pc, sched_.now()};
        if (!enter(handler, stop.pc)) return locked_up(stop.pc);
        continue;
      }
      case Cpu::Stop::Fault:
        if (auto r = fault(stop)) return *r;
        continue;
      case Cpu::Stop::Requested:
        break;
    }
    const std::uint32_t pc = stop.pc;
    switch (decision_.reason) {
      case Reason::Interrupt:
        if (!enter(decision_.irq, pc, true)) return locked_up(pc);
        ++stats_.interrupts;
        if (run_.stepping) return Result{Outcome::Stepped, cpu_.pc(), sched_.now()};  // the entry was the step
        continue;
      case Reason::Stepped:
        return Result{Outcome::Stepped, pc, sched_.now()};
      case Reason::Hinted:
        // The core was stopped in front of the hint, and the hints handled here are two bytes
        // long.
        cpu_.set_reg(Cpu::kPc, pc + 2);
        if (run_.stepping) return Result{Outcome::Stepped, pc + 2, sched_.now()};
        continue;
      case Reason::Sleep:
        cpu_.set_reg(Cpu::kPc, pc + 2);
        sleeping_ = true;
        // Only sleep outside a handler counts as idle, and only the first time since the reset.
        if (cpu_.active_exception() == 0 && !stats_.first_idle) stats_.first_idle = sched_.now();
        if (run_.stepping) return Result{Outcome::Stepped, pc + 2, sched_.now()};
        continue;
      case Reason::Unaligned:
        if (auto r = fault(Cpu::StopInfo{Cpu::Stop::Fault, pc, Cpu::FaultKind::Unaligned, 0, "unaligned access"}))
          return *r;
        continue;
      case Reason::DivideByZero:
        if (auto r = fault(Cpu::StopInfo{Cpu::Stop::Fault, pc, Cpu::FaultKind::DivideByZero, 0, "divide by zero"}))
          return *r;
        continue;
      case Reason::Reached:
        return Result{Outcome::Reached, pc, sched_.now()};
      case Reason::Watch: {
        const auto hit = stops_.take_hit();
        return Result{Outcome::Watch, pc, sched_.now(), hit->address, hit->kind};
      }
      case Reason::ChipReset:
        reset_chip();
        continue;
      case Reason::Trap:
        return Result{Outcome::Returned, pc, sched_.now()};
      case Reason::Breakpoint:
        return Result{Outcome::Breakpoint, pc, sched_.now()};
      case Reason::Timeout:
        return Result{Outcome::Timeout, pc, sched_.now()};
      case Reason::SelfLoop: {
        const bool stuck = cpu_.active_exception() != 0;
        if (!stuck && !stats_.first_idle) stats_.first_idle = sched_.now();
        // Nothing runs in a branch to itself: time can jump to the next event.
        if (run_.rest == AtRest::Wait) {
          // After the wait the core is started again on the same branch, so stop_or_run can run
          // the event and take an interrupt it raised.
          if (wait_until_bound()) continue;
          return Result{stuck ? Outcome::Stuck : Outcome::Idle, pc, sched_.now()};
        }
        if (stuck) return Result{Outcome::Stuck, pc, sched_.now()};
        Ticks next;
        if (sched_.next_foreground(next) && next < run_.bound) {
          sched_.skip_to(next);
          continue;
        }
        return Result{Outcome::Idle, pc, sched_.now()};
      }
      case Reason::NoClock:
        // Without a core clock only the models move; a watchdog reset may bring the clock back.
        if (run_.rest == AtRest::Wait ? wait_until_bound() : sched_.next_due() < run_.bound) {
          if (run_.rest == AtRest::End) sched_.skip_to(sched_.next_due());
          continue;
        }
        return Result{Outcome::Halted, pc, sched_.now()};
      case Reason::None:
        // The engine stopped without being asked.
        faults_.push_back(Fault{sched_.now(), pc, Cpu::FaultKind::Other, 0, "emulation stopped"});
        return Result{Outcome::Stuck, pc, sched_.now()};
    }
  }
}

// Time passes up to the next event or the bound, whichever comes first; true when an event came.
bool Machine::wait_until_bound() {
  // An event already due leaves time where it is; the caller's next round runs it.
  const Ticks next = std::min(sched_.next_due(), run_.bound);
  if (next > sched_.now()) sched_.skip_to(next);
  return sched_.now() < run_.bound;
}

Machine::Result Machine::run(Ticks bound, AtRest rest) {
  // An odd address matches no instruction, so this value means there is no target.
  run_.to_address = 0xFFFFFFFF;
  run_.rest = rest;
  Result r = loop(bound);
  run_.rest = AtRest::End;
  return r;
}

Machine::Result Machine::step(Ticks bound) {
  run_.to_address = 0xFFFFFFFF;
  run_.stepping = true;
  run_.stepped = false;
  Result r = loop(bound);
  run_.stepping = false;
  return r;
}

Machine::Result Machine::run_to_position(Position p) {
  run_.to_address = 0xFFFFFFFF;
  // Waiting at rest lets time reach p.time even when the core sleeps or spins; with AtRest::End
  // the run would stop as Idle when no foreground event was left.
  run_.rest = AtRest::Wait;
  run_.to_position = p;
  Result r = loop(p.time);
  run_.to_position.reset();
  run_.rest = AtRest::End;
  // Coming to rest exactly there is coming there.
  if (r.outcome != Outcome::Breakpoint && r.outcome != Outcome::Watch && r.outcome != Outcome::Faulted &&
      position() == p)
    r.outcome = Outcome::Reached;
  return r;
}

Machine::Result Machine::run_to(std::uint32_t address, Ticks bound) {
  // Clears the Thumb bit, so a function's address can be given as it is: 0x101 stops at 0x100.
  run_.to_address = address & ~1u;
  Result r = loop(bound);
  run_.to_address = 0xFFFFFFFF;
  return r;
}

}  // namespace varnek

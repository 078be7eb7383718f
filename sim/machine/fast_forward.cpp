#include "machine/fast_forward.h"

#include <algorithm>
#include <limits>

#include "machine/memory_map.h"

namespace varnek {

namespace {

constexpr int kHeadRegs[] = {Cpu::kR0,   Cpu::kR1,      Cpu::kR2,      Cpu::kR3,        Cpu::kR4,
                             Cpu::kR5,   Cpu::kR6,      Cpu::kR7,      Cpu::kR8,        Cpu::kR9,
                             Cpu::kR10,  Cpu::kR11,     Cpu::kR12,     Cpu::kSp,        Cpu::kLr,
                             Cpu::kXpsr, Cpu::kPrimask, Cpu::kBasepri, Cpu::kFaultmask, Cpu::kControl};

constexpr std::uint64_t kWorth = 64;  // instructions a skip must save for its head to keep trying at once
constexpr unsigned kMaxLevel = 12;
constexpr std::uint64_t kMaxSkip = std::uint64_t{1} << 30;  // keeps the tests' arithmetic in 64 bits

using thumb::Op;

// A value that steps, as a whole number: unsigned or signed reading, `k` passes on.
std::int64_t Unsigned(std::uint32_t v, std::uint32_t d, std::int64_t k) {
  return static_cast<std::int64_t>(v) + k * static_cast<std::int32_t>(d);
}
std::int64_t Signed(std::uint32_t v, std::uint32_t d, std::int64_t k) {
  return static_cast<std::int64_t>(static_cast<std::int32_t>(v)) + k * static_cast<std::int32_t>(d);
}
int Sign(std::int64_t v) { return (v > 0) - (v < 0); }

}  // namespace

static_assert(std::size(kHeadRegs) == 20);

FastForward::FastForward(Cpu &cpu)
    : cpu_(cpu),
      ram_(memory::kRamSize),
      ram_now_(memory::kRamSize),
      level_(kSlots),
      wait_(kSlots),
      known_(kSlots / 64) {}

FastForward::HeadState FastForward::snapshot() const {
  HeadState h;
  cpu_.regs(kHeadRegs, h);
  return h;
}

bool FastForward::arrive(std::uint32_t pc) {
  std::uint16_t &wait = wait_[slot(pc)];
  if (wait > 0) {
    --wait;
    return false;
  }
  start(pc);
  return true;
}

void FastForward::start(std::uint32_t pc) {
  phase_ = Phase::First;
  pass_.assign(1, pc);
  reads_.clear();
  first_ = snapshot();
  // A loop analysed before can be judged by one pass: its compares are read in it, and RAM is
  // taken before it.
  tests_.clear();
  next_test_ = 0;
  analysis_ = nullptr;
  if (const auto it = known_loops_.find(pc); it != known_loops_.end() && it->second.ok) {
    analysis_ = &it->second;
    tests_ = analysis_->tests;
    if (analysis_->stores) cpu_.read(memory::kRamBase, ram_);
    read_tests(0);
  }
}

void FastForward::read_tests(std::size_t position) {
  for (; next_test_ < tests_.size() && tests_[next_test_].position == position; ++next_test_) {
    SteppedCompare &t = tests_[next_test_];
    t.va = cpu_.reg(kHeadRegs[t.a]);
    if (!t.b_is_imm) t.vb = cpu_.reg(kHeadRegs[t.b]);
  }
}

void FastForward::fail() {
  const std::size_t s = slot(pass_[0]);
  // A known loop's last arrival starts a watch that never comes back: the loop ended, no failure.
  if (phase_ == Phase::First && known_head(pass_[0])) {
    phase_ = Phase::Idle;
    return;
  }
  level_[s] = static_cast<std::uint8_t>(std::min<unsigned>(level_[s] + 1u, kMaxLevel));
  wait_[s] = static_cast<std::uint16_t>((1u << level_[s]) - 1);
  phase_ = Phase::Idle;
}

void FastForward::abort() {
  if (recording()) fail();
}

bool FastForward::step(std::uint32_t pc, std::uint32_t last_pc) {
  if (phase_ == Phase::Idle) {
    if (pc < last_pc) arrive(pc);
    return false;
  }
  // A jump back past the head that is no call: the loop watched sits inside a larger one.
  if (pc < last_pc && pc < pass_[0]) {
    const std::uint32_t lr = cpu_.reg(Cpu::kLr);
    if (lr != ((last_pc + 4) | 1) && lr != ((last_pc + 2) | 1)) {
      fail();
      arrive(pc);
      return false;
    }
  }
  if (phase_ == Phase::First) {
    if (pc != pass_[0]) {
      if (pass_.size() == kMaxPass) {
        fail();
      } else {
        pass_.push_back(pc);
        if (analysis_) read_tests(pass_.size() - 1);
      }
      return false;
    }
    phase_ = Phase::Second;  // a pass is whole: from here a failure counts
    switch (first_done()) {
      case Verdict::Failed:
        return false;
      case Verdict::Ready:
        return true;
      case Verdict::Watch:
        break;
    }
  }
  if (position_ == pass_.size()) {
    if (pc == pass_[0]) return second_done();
    fail();
    return false;
  }
  if (pass_[position_] != pc) {
    fail();
    return false;
  }
  read_tests(position_);
  ++position_;
  return false;
}

void FastForward::peripheral_read(std::uint32_t address, unsigned width, std::uint32_t value, bool quiet) {
  if (!recording()) return;
  if (!quiet) {
    fail();
  } else if (phase_ == Phase::First) {
    reads_.push_back(Read{address, width, value});
  } else if (read_ == reads_.size() || reads_[read_].address != address || reads_[read_].width != width ||
             reads_[read_].value != value) {
    fail();
  } else {
    ++read_;
  }
}

// The first pass is whole: learn the steps, and either skip now or watch a second pass.
FastForward::Verdict FastForward::first_done() {
  second_ = snapshot();
  for (unsigned r = 0; r < kSteppable; ++r) step_[r] = second_[r] - first_[r];
  const KnownLoop *known = analysis_;
  std::vector<SteppedCompare> seen = std::move(tests_);
  if (!learn_loop() || !same_state(first_, second_)) {
    fail();
    return Verdict::Failed;
  }
  // The known pass with the known steps, which left RAM as it found it but for what it writes
  // before reading: the next pass starts as this one did, so every pass repeats it.
  if (known && analysis_ == known && seen.size() == tests_.size()) {
    if (!stores_ || ram_as_kept(known->overwritten)) {
      tests_ = std::move(seen);
      return Verdict::Ready;
    }
  }
  if (stores_) cpu_.read(memory::kRamBase, ram_);
  position_ = 0;
  next_test_ = 0;
  read_ = 0;
  return Verdict::Watch;
}

// What the pass does: which registers it reads before writing them (the loop's state; the others
// are whatever the last pass left), whether it may store (RAM is compared only then), whether it
// sets the flags before reading them, and how its registers step. A pass in flash analysed before
// with the same steps is not analysed again.
bool FastForward::learn_loop() {
  constexpr std::uint16_t kCoreMask = (1u << kSteppable) - 1;
  const bool in_flash =
      std::all_of(pass_.begin(), pass_.end(), [](std::uint32_t pc) { return pc < memory::kFlashSize - 4; });
  if (in_flash)
    if (auto it = known_loops_.find(pass_[0]); it != known_loops_.end() && it->second.pass == pass_) {
      const KnownLoop &l = it->second;
      bool same = true;
      for (unsigned r = 0; r < kSteppable && same; ++r) same = !(l.live >> r & 1) || l.step[r] == step_[r];
      if (same) {
        analysis_ = &l;
        step_ = l.step;
        tests_ = l.tests;
        stores_ = l.stores;
        flags_dead_ = l.flags_dead;
        return l.ok;
      }
    }
  analysis_ = nullptr;
  insns_.clear();
  std::uint16_t live = 0, written = 0;
  stores_ = flags_dead_ = false;
  bool flags_known = false;
  unsigned conditional = 0;
  for (const std::uint32_t pc : pass_) {
    const thumb::Insn in = thumb::Decode(cpu_.halfword(pc), cpu_.halfword(pc + 2));
    insns_.push_back(in);
    live |= static_cast<std::uint16_t>(in.reads & ~written & kCoreMask);
    if (!conditional) written |= in.writes;  // a write under IT may not happen
    conditional = in.op == Op::It ? in.it_count : conditional ? conditional - 1 : 0;
    stores_ |= in.stores;
    if (!flags_known && in.reads_flags) flags_known = true;
    if (!flags_known && in.sets_flags && in.op != Op::Mov && in.op != Op::Other && in.op != Op::Unknown)
      flags_known = flags_dead_ = true;  // an add, subtract or compare sets all four
  }
  bool stepping = false;
  for (unsigned r = 0; r < kSteppable; ++r) {
    if (!(live >> r & 1)) step_[r] = 0;  // from before the loop: its value is written before use
    stepping |= step_[r] != 0;
  }
  tests_.clear();
  const bool ok = !stepping || analyse(live);
  std::vector<Overwritten> overwritten;
  std::uint16_t changed = 0;  // registers written so far
  for (const thumb::Insn &in : insns_) {
    if (in.loads || in.op == Op::Unknown || in.op == Op::It || (in.stores && !in.store_size)) break;
    if (in.store_size) {
      if ((changed >> in.base & 1) || in.base >= kSteppable || step_[in.base]) break;
      overwritten.push_back(Overwritten{in.base, in.store_size, in.offset});
    }
    changed |= in.writes;
  }
  if (in_flash)
    known_loops_[pass_[0]] = KnownLoop{pass_, step_, live, ok, stores_, flags_dead_, tests_, std::move(overwritten)};
  return ok;
}

bool FastForward::ram_as_kept(const std::vector<Overwritten> &exempt) {
  cpu_.read(memory::kRamBase, ram_now_);
  for (const Overwritten &o : exempt) {
    const std::uint32_t at = first_[o.base] + static_cast<std::uint32_t>(o.offset) - memory::kRamBase;
    if (at < ram_now_.size() && o.size <= ram_now_.size() - at)
      std::copy_n(ram_.begin() + at, o.size, ram_now_.begin() + at);
  }
  return ram_now_ == ram_;
}

// xPSR and the masks at two arrivals; the condition flags only if the pass reads them first.
bool FastForward::same_state(const HeadState &a, const HeadState &b) const {
  constexpr std::uint32_t kFlags = 0xF8000000;  // N Z C V Q
  const std::uint32_t ignored = flags_dead_ ? kFlags : 0;
  if ((a[kSteppable] & ~ignored) != (b[kSteppable] & ~ignored)) return false;
  for (unsigned r = kSteppable + 1; r < kHeadWords; ++r)
    if (a[r] != b[r]) return false;
  return true;
}

bool FastForward::second_done() {
  const HeadState third = snapshot();
  bool same = read_ == reads_.size() && same_state(second_, third);
  for (unsigned r = 0; r < kSteppable && same; ++r) same = third[r] - second_[r] == step_[r];
  if (same && stores_) same = ram_as_kept({});
  if (!same) {
    fail();
    return false;
  }
  second_ = third;
  return true;
}

bool FastForward::analyse(std::uint16_t live) {
  std::array<std::uint32_t, 16> delta{};
  std::copy(step_.begin(), step_.end(), delta.begin());
  unsigned conditional = 0;
  for (std::size_t pos = 0; pos < pass_.size(); ++pos) {
    const thumb::Insn &in = insns_[pos];
    std::uint16_t moving = 0;
    for (unsigned r = 0; r < kSteppable; ++r)
      if (delta[r]) moving |= static_cast<std::uint16_t>(1u << r);
    const bool in_it = conditional > 0;
    if (conditional) --conditional;
    if (in.op == Op::Unknown) {
      if (moving) return false;
      continue;
    }
    if (in.op == Op::It) {
      conditional = in.it_count;
      continue;
    }
    if (in_it && ((in.reads | in.writes) & moving)) return false;
    if (!(in.reads & moving)) {
      for (unsigned r = 0; r < 16; ++r)
        if (in.writes >> r & 1) delta[r] = 0;
      continue;
    }
    // Only operations whose result steps with their inputs may read a stepping register.
    const bool by_imm = in.op == Op::AddImm || in.op == Op::SubImm || in.op == Op::CmpImm;
    if (in.rn >= kSteppable || (!by_imm && in.rm >= kSteppable)) return false;
    SteppedCompare t{pos, in.op, in.rn, in.rm, false, delta[in.rn], delta[in.rm], 0, 0};
    std::uint32_t out = 0;
    bool test = in.sets_flags;
    switch (in.op) {
      case Op::Mov:
        out = delta[in.rn];
        break;
      case Op::AddImm:
      case Op::SubImm:
      case Op::CmpImm:
        out = delta[in.rn];
        t.b_is_imm = true;
        t.vb = in.imm;
        t.db = 0;
        break;
      case Op::AddReg:
        out = delta[in.rn] + delta[in.rm];
        break;
      case Op::SubReg:
        out = delta[in.rn] - delta[in.rm];
        break;
      case Op::CmpReg:
      case Op::CmnReg:
        break;
      case Op::Cbz:
        test = true;
        break;
      default:
        return false;
    }
    if (test) tests_.push_back(t);
    if (in.writes) delta[in.rd] = out;
  }
  // One pass must move the loop's state on by the step seen at the head; the other registers
  // step as the pass leaves them.
  for (unsigned r = 0; r < kSteppable; ++r) {
    if (!(live >> r & 1))
      step_[r] = delta[r];
    else if (delta[r] != step_[r])
      return false;
  }
  return true;
}

// Every compare that steps keeps its outcome over `passes` more passes: each of the whole
// numbers its flags come from keeps its sign, and no operand wraps.
bool FastForward::holds(std::uint64_t passes) const {
  const auto n = static_cast<std::int64_t>(passes);
  constexpr std::int64_t k31 = std::int64_t{1} << 31, k32 = std::int64_t{1} << 32;
  for (const SteppedCompare &t : tests_) {
    auto fits = [&](std::uint32_t v, std::uint32_t d) {
      const std::int64_t u = Unsigned(v, d, n), s = Signed(v, d, n);
      return u >= 0 && u < k32 && s >= -k31 && s < k31;
    };
    if (!fits(t.va, t.da) || (!t.b_is_imm && !fits(t.vb, t.db))) return false;
    auto same = [&](auto f) { return Sign(f(0)) == Sign(f(n)); };
    auto ua = [&](std::int64_t k) { return Unsigned(t.va, t.da, k); };
    auto sa = [&](std::int64_t k) { return Signed(t.va, t.da, k); };
    auto ub = [&](std::int64_t k) { return Unsigned(t.vb, t.db, k); };
    auto sb = [&](std::int64_t k) { return Signed(t.vb, t.db, k); };
    bool ok;
    switch (t.op) {
      case Op::Mov:
      case Op::Cbz:
        ok = same(ua) && same(sa);
        break;
      case Op::AddImm:
      case Op::AddReg:
      case Op::CmnReg:
        ok = same([&](std::int64_t k) { return ua(k) + ub(k); }) &&
             same([&](std::int64_t k) { return ua(k) + ub(k) - k32; }) &&
             same([&](std::int64_t k) { return sa(k) + sb(k); }) &&
             same([&](std::int64_t k) { return sa(k) + sb(k) - k31; }) &&
             same([&](std::int64_t k) { return sa(k) + sb(k) + k31; });
        break;
      default:  // subtract, compare
        ok = same([&](std::int64_t k) { return ua(k) - ub(k); }) &&
             same([&](std::int64_t k) { return sa(k) - sb(k); }) &&
             same([&](std::int64_t k) { return sa(k) - sb(k) - k31; }) &&
             same([&](std::int64_t k) { return sa(k) - sb(k) + k31; });
        break;
    }
    if (!ok) return false;
  }
  return true;
}

std::uint64_t FastForward::passes_possible(std::uint64_t limit) const {
  std::uint64_t lo = 0, hi = std::min(limit, kMaxSkip);
  if (tests_.empty()) return hi;
  while (lo < hi) {
    const std::uint64_t mid = lo + (hi - lo + 1) / 2;
    if (holds(mid))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

void FastForward::skip(std::uint64_t passes) {
  for (unsigned r = 0; r < kSteppable && passes > 0; ++r)
    if (step_[r]) cpu_.set_reg(kHeadRegs[r], second_[r] + static_cast<std::uint32_t>(passes) * step_[r]);
  if (passes * pass_.size() >= kWorth) {
    const std::size_t s = slot(pass_[0]);
    level_[s] = 0;
    known_[s / 64] |= std::uint64_t{1} << (s % 64);
    phase_ = Phase::Idle;
  } else {
    fail();
  }
}

}  // namespace varnek

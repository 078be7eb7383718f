// Fast-forward: a loop that only waits ends with the instruction count, the time and the registers
// it has when every pass runs; loops whose passes differ run in full; an event, the run's bound
// and a breakpoint land on the instruction they land on without it.
#include <array>
#include <map>

#include "base/format.h"
#include "harness.h"
#include "machine/thumb.h"

namespace varnek::test {
namespace {

struct LoopRun {
  Rig::Outcome outcome;
  std::uint64_t instructions, skipped;
  Ticks ticks;
  std::array<std::uint32_t, 13> r;
  std::uint32_t flags;
  bool operator==(const LoopRun &o) const {
    return outcome == o.outcome && instructions == o.instructions && ticks == o.ticks && r == o.r && flags == o.flags;
  }
};

class FastForwardTest : public CodeTest {
 protected:
  // The fixture's access log would turn fast-forward off.
  FastForwardTest() { board_.bus().set_log(nullptr); }

  // Runs `code` from its first instruction with r0.. set as given (the rest 0, flags clear).
  LoopRun run_code(const std::vector<std::uint16_t> &code, std::map<int, std::uint32_t> regs, bool fast,
                   Ticks bound = Rig::kSecond) {
    board_.machine().set_fast_forward(fast);
    const std::uint32_t at = load(code);
    for (int r = 0; r <= 12; ++r) board_.cpu().set_reg(Cpu::kR0 + r, regs.count(r) ? regs[r] : 0);
    board_.cpu().set_reg(Cpu::kXpsr, 0x01000000);
    const auto i0 = board_.stats().instructions, f0 = board_.stats().fast_forwarded;
    const Ticks t0 = board_.now();
    board_.cpu().set_reg(Cpu::kPc, at);
    const auto res = board_.run(t0 + bound);
    LoopRun out{
        res.outcome, board_.stats().instructions - i0,         board_.stats().fast_forwarded - f0, board_.now() - t0,
        {},          board_.cpu().reg(Cpu::kXpsr) & 0xF0000000};
    for (int r = 0; r <= 12; ++r) out.r[r] = board_.cpu().reg(Cpu::kR0 + r);
    release_placed();
    board_.machine().set_fast_forward(true);
    return out;
  }
};

// Each loop ends in `b .`. Those that may be skipped must be; those whose passes differ, or whose
// counter feeds an operation the analysis does not follow, must run every pass.
TEST_F(FastForwardTest, LoopsEndAsIfEveryPassRan) {
  struct Case {
    const char *name;
    std::vector<std::uint16_t> code;
    std::map<int, std::uint32_t> regs;
    bool skips;
  };
  const Case cases[] = {
      {"subs r0,#1; bne", {0x3801, 0xD1FD, kLoop}, {{0, 100000}}, true},
      {"cbnz r0 at the head", {0xB908, kLoop, 0xBF00, 0x3801, 0xE7FA}, {{0, 70000}}, true},
      {"count up to r1 (cmp reg)", {0x3001, 0x4288, 0xD1FC, kLoop}, {{0, 0}, {1, 50000}}, true},
      {"count up to r8 (cmp with a high register)", {0x3001, 0x4540, 0xD1FC, kLoop}, {{0, 0}, {8, 50000}}, true},
      {"signed, down through zero (bge)", {0x3801, 0xDAFD, kLoop}, {{0, 30000}}, true},
      {"unsigned, up until the carry (bcc)", {0x3001, 0xD3FD, kLoop}, {{0, 0xFFFF0000}}, true},
      {"two counters, steps 2 and -1", {0x3102, 0x3801, 0xD1FC, kLoop}, {{0, 20000}, {1, 7}}, true},
      {"counter copied and compared (adds r3,r0,#0; cmp imm)",
       {0x1C03, 0x3801, 0x2B05, 0xD8FB, kLoop},
       {{0, 40000}},
       true},
      {"by sub.w #0x100 to below zero (bpl)", {0xF5B0, 0x7080, 0xD5FC, kLoop}, {{0, 0x00FFFFFF}}, true},
      {"stores through a stepping pointer", {0xC201, 0x3801, 0xD1FC, kLoop}, {{0, 100}, {2, 0x20000C08}}, false},
      {"exit on the counter shifted (lsr.w, cmp)", {0x3801, 0xEA4F, 0x1310, 0x2B00, 0xD1FA, kLoop}, {{0, 5000}}, false},
      {"counter doubled each pass (adds r0,r0)", {0x1800, 0x3901, 0xD1FC, kLoop}, {{0, 1}, {1, 40}}, false},
  };
  for (const Case &c : cases) {
    const LoopRun slow = run_code(c.code, c.regs, false);
    const LoopRun fast = run_code(c.code, c.regs, true);
    EXPECT_EQ(slow.outcome, Rig::Outcome::Idle) << c.name;
    EXPECT_EQ(slow.skipped, 0u) << c.name;
    EXPECT_TRUE(fast == slow) << c.name << ": " << fast.instructions << " instructions, r0 " << Hex8(fast.r[0])
                              << ", flags " << Hex8(fast.flags) << "; every pass run: " << slow.instructions << ", r0 "
                              << Hex8(slow.r[0]) << ", flags " << Hex8(slow.flags);
    if (c.skips) {
      EXPECT_GT(fast.skipped, slow.instructions / 2) << c.name;
    } else {
      EXPECT_EQ(fast.skipped, 0u) << c.name;
    }
  }
}

// The firmware's own delay: its inner loop stores a stack byte, its outer loop counts down.
TEST_F(FastForwardTest, DelayTakesItsExactTimeForEveryCount) {
  for (std::uint32_t n : {0u, 1u, 2u, 3u, 5u, 6u, 100u, 20200u}) {
    board_.machine().set_fast_forward(false);
    const auto slow = call("Delay1", {n});
    board_.machine().set_fast_forward(true);
    const auto f0 = board_.stats().fast_forwarded;
    const auto fast = call("Delay1", {n});
    EXPECT_EQ(fast.instructions, slow.instructions) << n;
    EXPECT_EQ(fast.ticks, slow.ticks) << n;
    EXPECT_EQ(fast.r0, slow.r0) << n;
    if (n == 20200) {
      EXPECT_GT(board_.stats().fast_forwarded - f0, slow.instructions * 9 / 10);
    }
  }
}

// Once the delay's loop is known, one pass judges it: the byte the pass writes before reading it
// is no part of its state. Of five passes, the first and the last run; three are skipped.
TEST_F(FastForwardTest, AKnownLoopIsJudgedByOnePass) {
  board_.machine().set_fast_forward(false);
  const std::uint64_t pass = call("Delay1", {6}).instructions - call("Delay1", {5}).instructions;
  board_.machine().set_fast_forward(true);
  call("Delay1", {100});
  // The stack below as another caller would leave it: the counter byte no longer reads 32.
  const std::uint32_t sp = board_.cpu().reg(Cpu::kSp);
  const std::vector<std::uint8_t> used(64, 0xAA);
  board_.cpu().write(sp - 64, used);
  const auto f0 = board_.stats().fast_forwarded;
  call("Delay1", {5});
  EXPECT_EQ(board_.stats().fast_forwarded - f0, 3 * pass);
}

// An event in the middle of a countdown sees the counter it sees when every pass runs, and the
// run's bound stops the loop at the same instruction.
TEST_F(FastForwardTest, AnEventAndTheBoundLandMidLoopOnTheSameInstruction) {
  const std::vector<std::uint16_t> countdown = {0x3801, 0xD1FD, kLoop};
  for (Ticks at : {Ticks{1000}, Ticks{4321}, Ticks{100001}}) {
    std::uint32_t seen[2];
    for (bool fast : {false, true}) {
      const Ticks due = board_.now() + at;  // placing the code and setting registers take no time
      board_.scheduler().at(due, [this, &seen, fast] { seen[fast] = board_.cpu().reg(Cpu::kR0); });
      run_code(countdown, {{0, 1000000}}, fast);
    }
    EXPECT_EQ(seen[1], seen[0]) << "event " << at << " ticks in";
    const LoopRun slow = run_code(countdown, {{0, 1000000}}, false, at);
    const LoopRun fast = run_code(countdown, {{0, 1000000}}, true, at);
    EXPECT_EQ(slow.outcome, Rig::Outcome::Timeout);
    EXPECT_TRUE(fast == slow) << "bound " << at << ": r0 " << fast.r[0] << " against " << slow.r[0];
  }
}

// A breakpoint inside a loop stops its first pass; one after it stops once the count is done.
TEST_F(FastForwardTest, BreakpointsStopWhereTheyWould) {
  const std::uint32_t at = load({0x3801, 0xD1FD, 0xBF00, kLoop});
  for (std::uint32_t bp : {at + 2, at + 4}) {
    board_.machine().add_breakpoint(bp);
    board_.cpu().set_reg(Cpu::kR0, 50000);
    board_.cpu().set_reg(Cpu::kPc, at);
    const auto r = board_.run(board_.now() + Rig::kSecond);
    board_.machine().remove_breakpoint(bp);
    EXPECT_EQ(r.outcome, Rig::Outcome::Breakpoint);
    EXPECT_EQ(board_.cpu().pc(), bp);
    EXPECT_EQ(board_.cpu().reg(Cpu::kR0), bp == at + 2 ? 49999u : 0u);
  }
}

// The production image with its watchdog set to reset the chip 2 ms into the power-up pause: the
// chip restarts and runs to idle the same way with every pass run or with waits skipped.
TEST(FastForwardBoard, AWatchdogResetMidDelayGivesTheSameRun) {
  struct Seen {
    std::uint64_t instructions, skipped, resets;
    Ticks idle;
    std::string console;
    std::vector<std::uint8_t> spectra;
  };
  auto run = [](bool fast) {
    Rig b(Image("firmware.elf"));
    b.machine().set_fast_forward(fast);
    EXPECT_EQ(b.run_to("Delay1", Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
    b.bus().write(T3LD, 2, 0x40);  // 64 ticks of the 32 kHz clock
    b.bus().write(T3CON, 2, T3CON_ENABLE_EN | 0xC0 | T3CON_PRE_DIV1 | T3CON_IRQ_DIS | T3CON_PD_EN);
    EXPECT_EQ(b.run(b.now() + 5 * Rig::kSecond).outcome, Rig::Outcome::Idle);
    const auto &st = b.stats();
    return Seen{st.instructions,           st.fast_forwarded,  st.chip_resets,
                st.first_idle.value_or(0), b.console().text(), b.read(b.symbol("XAxisBuffer"), 3 * 1024)};
  };
  const Seen slow = run(false), fast = run(true);
  EXPECT_EQ(slow.resets, 1u) << "the watchdog reset the chip once";
  EXPECT_EQ(fast.resets, slow.resets);
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_EQ(fast.idle, slow.idle);
  EXPECT_EQ(fast.console, slow.console);
  EXPECT_EQ(slow.console, "Product ID: 0A51\n");
  EXPECT_TRUE(fast.spectra == slow.spectra);
  EXPECT_GT(fast.skipped, fast.instructions / 2);
}

// What the analysis of a stepping register reads off each instruction.
TEST(ThumbDecode, RegistersReadAndWritten) {
  using thumb::Op;
  constexpr auto R = [](std::initializer_list<unsigned> rs) {
    std::uint16_t m = 0;
    for (unsigned r : rs) m = static_cast<std::uint16_t>(m | 1u << r);
    return m;
  };
  struct Case {
    std::uint16_t h1, h2;
    Op op;
    std::uint16_t reads, writes;
    bool stores;
  };
  const Case cases[] = {
      {0x3801, 0, Op::SubImm, R({0}), R({0}), false},
      {0x7D00, 0, Op::Other, R({0}), R({0}), false},           // ldrb r0, [r0, #20]
      {0x7539, 0, Op::Other, R({1, 7}), 0, true},              // strb r1, [r7, #20]
      {0x9A01, 0, Op::Other, R({13}), R({2}), false},          // ldr r2, [sp, #4]               // subs r0, #1
      {0xB908, 0, Op::Cbz, R({0}), 0, false},                  // cbnz r0
      {0x4288, 0, Op::CmpReg, R({0, 1}), 0, false},            // cmp r0, r1
      {0xF88D, 0x2007, Op::Other, R({2, 13}), 0, true},        // strb.w r2, [sp, #7]
      {0xF89D, 0x3007, Op::Other, R({13}), R({3}), false},     // ldrb.w r3, [sp, #7]
      {0xF850, 0x1B04, Op::Other, R({0}), R({0, 1}), false},   // ldr.w r1, [r0], #4
      {0xB2DB, 0, Op::Other, R({3}), R({3}), false},           // uxtb r3, r3
      {0xB510, 0, Op::Other, R({4, 13, 14}), R({13}), true},   // push {r4, lr}
      {0xBD10, 0, Op::Other, R({13}), R({4, 13, 15}), false},  // pop {r4, pc}
      {0xF000, 0xF8A1, Op::Other, 0, R({14}), false},          // bl
      {0xF410, 0x6FE0, Op::Other, R({0}), 0, false},           // tst.w r0, #0x700
      {0xE8BD, 0x8010, Op::Unknown, 0xFFFF, 0xFFFF, true},     // ldmia.w sp!, {r4, pc}
  };
  for (const Case &c : cases) {
    const thumb::Insn in = thumb::Decode(c.h1, c.h2);
    EXPECT_EQ(in.op, c.op) << Hex8(c.h1);
    EXPECT_EQ(in.reads, c.reads) << Hex8(c.h1);
    EXPECT_EQ(in.writes, c.writes) << Hex8(c.h1);
    EXPECT_EQ(in.stores, c.stores) << Hex8(c.h1);
  }
  // Where a store before any load writes: base register, offset, bytes.
  struct Store {
    std::uint16_t h1, h2;
    unsigned base;
    std::int32_t offset;
    unsigned size;
  };
  const Store stores[] = {
      {0xF88D, 0x2007, 13, 7, 1},  // strb.w r2, [sp, #7]
      {0x7539, 0, 7, 20, 1},       // strb r1, [r7, #20]
      {0x9102, 0, 13, 8, 4},       // str r1, [sp, #8]
      {0x8091, 0, 2, 4, 2},        // strh r1, [r2, #4]
      {0xF841, 0x2C08, 1, -8, 4},  // str.w r2, [r1, #-8]
      {0xB510, 0, 0, 0, 0},        // push: not one address
      {0xF841, 0x2B04, 0, 0, 0},   // str.w r2, [r1], #4: post-indexed
  };
  for (const Store &c : stores) {
    const thumb::Insn in = thumb::Decode(c.h1, c.h2);
    EXPECT_EQ(in.store_size, c.size) << Hex8(c.h1);
    if (c.size) {
      EXPECT_EQ(in.base, c.base) << Hex8(c.h1);
      EXPECT_EQ(in.offset, c.offset) << Hex8(c.h1);
    }
  }
}

// Reads that fast-forward may repeat: none with a side effect pending, none that follow time.
TEST_F(FastForwardTest, QuietReadsAreThoseWithoutSideEffects) {
  EXPECT_TRUE(board_.bus().quiet(SPISTA, 2)) << "SPISTA with nothing sticky set";
  EXPECT_FALSE(board_.bus().quiet(SPIRX, 2)) << "a read of SPIRX pops the FIFO";
  EXPECT_FALSE(board_.bus().quiet(T3VAL, 2)) << "the watchdog's count follows time";
  EXPECT_FALSE(board_.bus().quiet(T3STA, 2)) << "so do its synchronisation flags";
  bus_write(CLKDIS, 2, 0);
  bus_write(GP0 + GPCON, 2, 0x3C);
  EXPECT_TRUE(board_.bus().quiet(COMLSR, 1)) << "no line error to clear";
  board_.console().type_at(board_.now() + 10, 0x55, LineErrors{true, false, false});
  wait(2 * Console::kCharTicks);
  EXPECT_FALSE(board_.bus().quiet(COMLSR, 1)) << "a framing error waits to be cleared";
  EXPECT_FALSE(board_.bus().quiet(COMTX, 1)) << "a received byte waits to be read";
  bus_read(COMLSR, 1);
  bus_read(COMTX, 1);
  EXPECT_TRUE(board_.bus().quiet(COMLSR, 1));
  EXPECT_TRUE(board_.bus().quiet(COMTX, 1));
  board_.bus().set_log(&log_);
  EXPECT_FALSE(board_.bus().quiet(SPISTA, 2)) << "every read is logged";
}

}  // namespace
}  // namespace varnek::test

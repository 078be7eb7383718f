// The core's own peripherals, each through a small image of its own: SysTick, the vector table
// moved, a reset asked for, priorities and nesting, supervisor calls, faults with their status,
// sleep, the cycle counter and the trace port.

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <tuple>
#include <vector>

#include "harness.h"

namespace varnek::test {
namespace {

struct CoreImage {
  explicit CoreImage(const std::string &name) : board(Image("core_" + name + ".elf")) {}
  std::uint32_t word(const std::string &symbol) { return board.read32(board.symbol(symbol)); }
  Rig::Result run_to(const std::string &symbol) { return board.run_to(symbol, board.now() + Rig::kSecond); }
  Rig board;
};

constexpr Ticks kCycle = 1;  // 16 MHz out of reset: one tick a cycle

TEST(CoreSysTick, InterruptsEveryReloadPlusOneCycles) {
  CoreImage c("SysTickTicks");
  std::vector<Ticks> entries;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) c.board.machine().step(c.board.now() + Rig::kSecond);  // off the handler's first instruction
    const auto r = c.run_to("SysTick_Handler");
    ASSERT_EQ(r.outcome, Rig::Outcome::Breakpoint);
    entries.push_back(r.time);
    EXPECT_EQ(c.board.cpu().active_exception(), 15u);
    EXPECT_TRUE(c.board.machine().scb().active(15));
  }
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_EQ(entries[i] - entries[i - 1], 1600 * kCycle) << i;
  const auto r = c.board.run(c.board.now() + Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
  EXPECT_EQ(c.word("g_ticks"), 5u);
  EXPECT_EQ(c.board.stats().interrupts, 5u);
}

// The counter from the bus: reload, count down, COUNTFLAG set at zero and cleared by the read.
TEST(CoreSysTick, CountsDownAndFlagsTheWrap) {
  CoreImage c("CountFlagPoll");
  ASSERT_EQ(c.run_to("main").outcome, Rig::Outcome::Breakpoint);
  Bus &bus = c.board.bus();
  const std::uint32_t csr = SysTick_BASE, rvr = SysTick_BASE + 4, cvr = SysTick_BASE + 8;
  EXPECT_EQ(bus.read(csr, 4), SYST_CSR_CLKSOURCE) << "processor clock only, off";
  EXPECT_EQ(bus.read(SysTick_BASE + 12, 4), 0xC0000000u) << "CALIB: NOREF and SKEW";
  bus.write(rvr, 4, 99);
  bus.write(cvr, 4, 1234);
  EXPECT_EQ(bus.read(cvr, 4), 0u) << "any write clears it";
  bus.write(csr, 4, SYST_CSR_ENABLE);
  const Ticks start = c.board.now();
  auto value_after = [&](Ticks cycles) {
    c.board.scheduler().skip_to(start + cycles * kCycle);
    return bus.read(cvr, 4);
  };
  EXPECT_EQ(value_after(1), 99u) << "reloads on the first cycle";
  EXPECT_EQ(value_after(50), 50u);
  EXPECT_EQ(bus.peek(csr, 4) & SYST_CSR_COUNTFLAG, 0u);
  EXPECT_EQ(value_after(100), 0u);
  EXPECT_NE(bus.read(csr, 4) & SYST_CSR_COUNTFLAG, 0u) << "set at zero";
  EXPECT_EQ(bus.read(csr, 4) & SYST_CSR_COUNTFLAG, 0u) << "the read cleared it";
  EXPECT_EQ(value_after(101), 99u);
  EXPECT_EQ(value_after(350), 50u) << "a period of RVR + 1";
  bus.write(csr, 4, 0);
  EXPECT_EQ(value_after(400), 50u) << "stands while disabled";
}

TEST(CoreSysTick, APollOfCountFlagIsSkippedToTheWrap) {
  for (const bool ff : {true, false}) {
    CoreImage c("CountFlagPoll");
    c.board.machine().set_fast_forward(ff);
    const auto r = c.board.run(c.board.now() + Rig::kSecond);
    ASSERT_EQ(r.outcome, Rig::Outcome::Idle) << ff;
    EXPECT_EQ(c.word("g_wraps"), 10u);
    if (ff) {
      EXPECT_GT(c.board.stats().fast_forwarded, 100000u) << "the polls were skipped";
    }
    static Ticks first_idle_with;
    if (ff) {
      first_idle_with = *c.board.stats().first_idle;
    } else {
      EXPECT_EQ(*c.board.stats().first_idle, first_idle_with) << "skipping changed the time";
    }
  }
}

TEST(CoreSleep, WfiSleepsUntilSysTickAndIdlesWithNothingLeft) {
  CoreImage c("SleepTicks");
  ASSERT_EQ(c.run_to("main").outcome, Rig::Outcome::Breakpoint);
  const std::uint64_t before = c.board.stats().instructions;
  const auto r = c.board.run(c.board.now() + 20 * Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
  EXPECT_EQ(r.where, "main");
  EXPECT_EQ(c.word("g_ticks"), 10000u);
  EXPECT_TRUE(c.board.machine().sleeping());
  // Ten seconds passed, the waits charged and not run: a handful of instructions a tick.
  EXPECT_GE(r.time, 10 * Rig::kSecond);
  EXPECT_LT(r.time, 10 * Rig::kSecond + Rig::kSecond / 1000);
  EXPECT_LT(c.board.stats().instructions - before, 30u * 10000u);
}

TEST(CoreSleep, SleepOnExitSleepsAgainAfterEachHandler) {
  CoreImage c("SleepOnExit");
  const auto r = c.board.run(c.board.now() + Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
  EXPECT_EQ(c.word("g_ticks"), 5u);
  EXPECT_EQ(c.word("g_main_loops"), 2u) << "main ran only before the first tick and after the last";
  EXPECT_TRUE(c.board.machine().sleeping());
}

// SEV sets the event register: the first WFE after it clears the event and goes on; the next
// sleeps.
TEST(CoreSleep, WfeGoesOnOnceAfterSev) {
  CoreImage c("SleepOnExit");
  ASSERT_EQ(c.run_to("main").outcome, Rig::Outcome::Breakpoint);
  static constexpr std::uint8_t kCode[] = {0x40, 0xBF, 0x20, 0xBF, 0x20, 0xBF, 0xFE, 0xE7};  // sev; wfe; wfe; b .
  const std::uint32_t code = memory::kRamBase + memory::kRamSize - 64;
  c.board.cpu().write(code, kCode);
  c.board.cpu().set_reg(Cpu::kPc, code);
  const std::uint64_t before = c.board.stats().instructions;
  const auto r = c.board.run(c.board.now() + Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle) << ::testing::PrintToString(c.board.notes());
  EXPECT_TRUE(c.board.machine().sleeping());
  EXPECT_EQ(c.board.cpu().pc(), code + 6) << "asleep after the second WFE";
  EXPECT_EQ(c.board.stats().instructions - before, 3u);
}

// A state saved while the core sleeps between ticks carries on exactly as the run it came from.
TEST(CoreSleep, AStateSavedAsleepRunsOnAsTheOriginal) {
  CoreImage a("SleepTicks");
  ASSERT_EQ(a.board.run(Rig::kSecond / 1000 * 3 + 5).outcome, Rig::Outcome::Idle);
  ASSERT_TRUE(a.board.machine().sleeping());
  const std::vector<std::uint8_t> state = a.board.save_state();
  CoreImage b("SleepTicks");
  b.board.load_state(state);
  const auto ra = a.board.run(20 * Rig::kSecond), rb = b.board.run(20 * Rig::kSecond);
  EXPECT_EQ(ra.time, rb.time);
  EXPECT_EQ(a.word("g_ticks"), b.word("g_ticks"));
  EXPECT_EQ(a.board.stats().instructions, b.board.stats().instructions);
  EXPECT_EQ(a.board.stats().cycles(), b.board.stats().cycles());
}

TEST(CoreVectorTable, MovedToRamServesTheNextException) {
  CoreImage c("VectorInRam");
  const auto r = c.board.run(c.board.now() + Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
  EXPECT_EQ(c.word("g_ram_handler_ran"), 1u);
  EXPECT_EQ(c.word("g_flash_handler_ran"), 0u);
  EXPECT_EQ(c.board.bus().peek(SCB_BASE + offsetof(SCB_Type, VTOR), 4), c.word("g_table"));
}

TEST(CoreSystemReset, SysResetReqResetsTheChip) {
  CoreImage c("SystemReset");
  ASSERT_EQ(c.run_to("main").outcome, Rig::Outcome::Breakpoint);
  const std::uint64_t resets = c.board.stats().chip_resets;
  const auto r = c.run_to("Reset_Handler");
  ASSERT_EQ(r.outcome, Rig::Outcome::Breakpoint);
  EXPECT_EQ(c.board.stats().chip_resets, resets + 1);
  // Without the key the write does nothing.
  ASSERT_EQ(c.run_to("main").outcome, Rig::Outcome::Breakpoint);
  c.board.bus().write(SCB_BASE + offsetof(SCB_Type, AIRCR), 4, SCB_AIRCR_SYSRESETREQ);
  EXPECT_EQ(c.board.bus().read(SCB_BASE + offsetof(SCB_Type, AIRCR), 4), 0xFA050000u);
  c.board.cpu().set_reg(Cpu::kPc, c.board.symbol("main") & ~1u);
  EXPECT_EQ(c.board.stats().chip_resets, resets + 1);
}

TEST(CoreNesting, HigherPriorityPreemptsPendSvWaitsAndSvcIsTaken) {
  CoreImage c("Nesting");
  const auto r = c.board.run(c.board.now() + Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
  std::string log;
  for (std::uint8_t b : c.board.read(c.board.symbol("g_log"), c.word("g_len"))) log.push_back(static_cast<char>(b));
  EXPECT_EQ(log, "ABbaPS") << "SPI1 inside SPI0, PendSV after both, then the call";
  EXPECT_EQ(c.word("g_svc_number"), 42u);
  EXPECT_EQ(c.word("g_spi1_lr"), Cpu::kExcReturnHandler) << "SPI1 came from a handler";
  EXPECT_EQ(c.board.machine().scb().active_count(), 0u);
  EXPECT_EQ(c.board.stats().tail_chains, 1u) << "PendSV from SPI0's return";
}

TEST(CoreNesting, AThreadOnTheProcessStackStacksThereAndComesBack) {
  CoreImage c("ProcessStack");
  const auto r = c.board.run(c.board.now() + Rig::kSecond);
  ASSERT_EQ(r.outcome, Rig::Outcome::Idle) << r.where;
  const std::uint32_t lo = c.board.symbol("g_stack"), hi = lo + 64 * 4;
  EXPECT_EQ(c.word("g_svc_lr"), Cpu::kExcReturnThreadPsp);
  EXPECT_EQ(c.word("g_tick_lr"), Cpu::kExcReturnThreadPsp);
  const std::uint32_t handler_sp = c.word("g_handler_sp"), thread_sp = c.word("g_thread_sp");
  EXPECT_TRUE(handler_sp < lo || handler_sp >= hi) << "handlers run on the main stack";
  EXPECT_TRUE(thread_sp >= lo && thread_sp <= hi) << std::hex << thread_sp;
  EXPECT_EQ(c.word("g_control"), 2u) << "back on the process stack";
  EXPECT_EQ(c.board.cpu().reg(Cpu::kPsp), thread_sp);
}

TEST(CoreFaults, DivideByZeroEscalatesOrTrapsAndBusFaultsGiveTheAddress) {
  CoreImage c("Faults");
  const auto r = c.board.run(c.board.now() + Rig::kSecond);
  ASSERT_EQ(r.outcome, Rig::Outcome::Idle) << r.where;
  EXPECT_EQ(c.word("g_step"), 5u) << "every handler stepped its instruction";
  EXPECT_EQ(c.word("g_unaligned_word"), 0x05040302u) << "untrapped, the unaligned read works";
  EXPECT_EQ(c.word("g_unaligned_cfsr"), SCB_CFSR_UNALIGNED);
  EXPECT_EQ(c.word("g_quotient"), 0u) << "untrapped, the quotient is 0";
  EXPECT_EQ(c.word("g_hard_hfsr"), SCB_HFSR_FORCED) << "UsageFault off: escalated";
  EXPECT_EQ(c.word("g_hard_cfsr"), SCB_CFSR_DIVBYZERO);
  EXPECT_EQ(c.word("g_usage_cfsr"), SCB_CFSR_DIVBYZERO);
  EXPECT_EQ(c.word("g_bus_cfsr"), SCB_CFSR_PRECISERR | SCB_CFSR_BFARVALID);
  EXPECT_EQ(c.word("g_bus_bfar"), 0x30000000u);
  ASSERT_EQ(c.board.faults().size(), 4u);
  EXPECT_EQ(c.board.where(c.board.faults()[0].pc), "Divide");
  EXPECT_EQ(c.board.where(c.board.faults()[2].pc), "ReadNowhere");
  const auto &notes = c.board.notes();
  auto noted = [&](const std::string &text) {
    for (const std::string &n : notes)
      if (n.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(noted("divide by zero, PC")) << ::testing::PrintToString(notes);
  EXPECT_TRUE(noted("entering UsageFault_Handler"));
  EXPECT_TRUE(noted("at address 0x30000000, PC"));
  EXPECT_TRUE(noted("entering BusFault_Handler"));
  EXPECT_EQ(c.board.where(c.board.faults()[3].pc), "ReadWordAt");
  EXPECT_EQ(c.board.faults()[3].status.substr(0, 29), "UsageFault: unaligned access,");
}

// The loads and stores UNALIGN_TRP checks, and where they address.
TEST(CoreFaults, TheAlignmentCheckFindsEachSingleAccessAddress) {
  struct Case {
    std::uint16_t hw1, hw2;
    unsigned size, rn;
    int rm;
    unsigned shift;
    std::int32_t offset;
  };
  for (const Case c : {Case{0x6841, 0, 4, 0, -1, 0, 4},          // ldr r1, [r0, #4]
                       Case{0x8842, 0, 2, 0, -1, 0, 2},          // ldrh r2, [r0, #2]
                       Case{0x7841, 0, 0, 0, -1, 0, 0},          // ldrb: any address
                       Case{0x5888, 0, 4, 1, 2, 0, 0},           // ldr r0, [r1, r2]
                       Case{0x9A03, 0, 4, 13, -1, 0, 12},        // ldr r2, [sp, #12]
                       Case{0xF8D1, 0x2008, 4, 1, -1, 0, 8},     // ldr.w r2, [r1, #8]
                       Case{0xF851, 0x2C04, 4, 1, -1, 0, -4},    // ldr r2, [r1, #-4]
                       Case{0xF851, 0x2B04, 4, 1, -1, 0, 0},     // ldr r2, [r1], #4: at r1
                       Case{0xF831, 0x2012, 2, 1, 2, 1, 0},      // ldrh.w r2, [r1, r2, lsl #1]
                       Case{0xF8A1, 0x2006, 2, 1, -1, 0, 6},     // strh.w r2, [r1, #6]
                       Case{0xF891, 0x2001, 0, 0, -1, 0, 0},     // ldrb.w
                       Case{0xE9D1, 0x2300, 0, 0, -1, 0, 0},     // ldrd: checked by the core itself
                       Case{0xF8DF, 0x2004, 0, 0, -1, 0, 0}}) {  // a literal
    const thumb::SingleAccess a = thumb::AccessOf(c.hw1, c.hw2);
    EXPECT_EQ(a.size, c.size) << std::hex << c.hw1;
    if (a.size == 0) continue;
    EXPECT_EQ(a.rn, c.rn) << std::hex << c.hw1;
    EXPECT_EQ(a.rm, c.rm) << std::hex << c.hw1;
    EXPECT_EQ(a.shift, c.shift) << std::hex << c.hw1;
    EXPECT_EQ(a.offset, c.offset) << std::hex << c.hw1;
  }
}

// CYCCNTENA before TRCENA: the counter starts when the second of them is set.
TEST(CoreTrace, CycCntCountsOnceTraceIsEnabledInEitherOrder) {
  CoreImage c("ItmCycles");
  ASSERT_EQ(c.run_to("main").outcome, Rig::Outcome::Breakpoint);
  Bus &bus = c.board.bus();
  const std::uint32_t cyccnt = DWT_BASE + offsetof(DWT_Type, CYCCNT), demcr = DCB_BASE + offsetof(DCB_Type, DEMCR);
  bus.write(DWT_BASE + offsetof(DWT_Type, CTRL), 4, DWT_CTRL_CYCCNTENA);
  c.board.machine().step(c.board.now() + Rig::kSecond);
  EXPECT_EQ(bus.read(cyccnt, 4), 0u) << "without TRCENA it stands";
  bus.write(demcr, 4, DCB_DEMCR_TRCENA);
  for (int i = 0; i < 3; ++i) c.board.machine().step(c.board.now() + Rig::kSecond);
  EXPECT_EQ(bus.read(cyccnt, 4), 3u);
  bus.write(demcr, 4, 0);
  c.board.machine().step(c.board.now() + Rig::kSecond);
  EXPECT_EQ(bus.read(cyccnt, 4), 3u) << "TRCENA cleared stops it";
}

TEST(CoreTrace, ItmPortZeroCarriesTextAndCycCntCountsCycles) {
  CoreImage c("ItmCycles");
  const auto r = c.board.run(c.board.now() + Rig::kSecond);
  ASSERT_EQ(r.outcome, Rig::Outcome::Idle);
  EXPECT_EQ(c.board.machine().itm().text(), "hello from the ITM\n");
  EXPECT_EQ(c.word("g_sum"), 5050u);
  EXPECT_GT(c.word("g_cycles"), 300u);
  EXPECT_LT(c.word("g_cycles"), 2000u);
  EXPECT_EQ(c.board.bus().peek(DWT_BASE + offsetof(DWT_Type, PID) + 4 * 4, 4), 0x02u) << "PID0 of a DWT";
}

// The same CRC-32 by a byte table, unlike the image's bit loop.
std::uint32_t TableCrc32(std::span<const std::uint8_t> data) {
  static const auto kTable = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFF;
  for (std::uint8_t b : data) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Three million instructions of arithmetic on RAM with nothing to wait on: the result is the
// host's, and so are the instructions and cycles with fast-forward on and off.
TEST(CoreCompute, ComputesWhatTheHostDoesAndTakesTheSameCyclesEitherWay) {
  const std::string check = "123456789";
  ASSERT_EQ(TableCrc32({reinterpret_cast<const std::uint8_t *>(check.data()), check.size()}), 0xCBF43926u);
  std::vector<std::uint8_t> data(1024);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  std::uint32_t crc = 0;
  for (int pass = 0; pass < 64; ++pass) {
    data[0] = static_cast<std::uint8_t>(crc);
    crc = TableCrc32(data);
  }
  std::vector<std::uint64_t> figures;
  for (bool ff : {true, false}) {
    CoreImage c("Crc");
    c.board.machine().set_fast_forward(ff);
    const auto r = c.board.run(c.board.now() + Rig::kSecond);
    ASSERT_EQ(r.outcome, Rig::Outcome::Idle);
    EXPECT_EQ(c.word("g_crc"), crc) << "fast-forward " << ff;
    figures.insert(figures.end(), {c.board.stats().instructions, c.board.stats().cycles(), r.time});
  }
  EXPECT_GT(figures[0], 3'000'000u);
  EXPECT_EQ(std::vector(figures.begin(), figures.begin() + 3), std::vector(figures.begin() + 3, figures.end()));
}

// Without fast-forward, every core image and the production image run to the same place with the
// same figures, registers and RAM whether blocks of plain computation run whole or each
// instruction on its own; the CRC runs almost all on the fast path, and the SysTick and DWT polls,
// read through pointers, on the exact one. The production image formats hex digits in IT blocks.
TEST(FastPath, EveryImageEndsTheSameOnEitherPath) {
  struct End {
    Rig::Outcome outcome;
    std::string where;
    Ticks time;
    std::vector<std::uint64_t> figures;
    std::vector<std::uint32_t> regs;
    std::vector<std::uint8_t> ram;
    bool operator==(const End &) const = default;
  };
  const auto run = [](const std::string &image, bool fast, std::uint64_t &fast_run) {
    Rig board(Image(image));
    board.machine().set_fast_forward(false);
    board.machine().set_fast_path(fast);
    const auto r = board.run(board.now() + Rig::kSecond);
    const Machine::Stats &st = board.stats();
    End e{r.outcome,
          r.where,
          r.time,
          {st.instructions, st.cycles(), st.interrupts, st.exception_entries, st.chip_resets,
           board.machine().faults().size()},
          {},
          {}};
    for (int reg = Cpu::kR0; reg < Cpu::kRegs; ++reg) e.regs.push_back(board.cpu().reg(reg));
    e.ram.resize(memory::kRamSize);
    board.cpu().read(memory::kRamBase, e.ram);
    fast_run = board.machine().fast_path_instructions();
    return e;
  };
  for (const char *name : {"core_CountFlagPoll.elf", "core_Crc.elf", "core_Faults.elf", "core_ItmCycles.elf",
                           "core_Nesting.elf", "core_ProcessStack.elf", "core_SleepOnExit.elf", "core_SleepTicks.elf",
                           "core_SysTickTicks.elf", "core_SystemReset.elf", "core_VectorInRam.elf", "firmware.elf"}) {
    std::uint64_t fast_run = 0, exact_run = 0;
    const End fast = run(name, true, fast_run), exact = run(name, false, exact_run);
    EXPECT_TRUE(fast == exact) << name << ": " << fast.figures[0] << " instructions against " << exact.figures[0]
                               << ", at " << fast.time << " against " << exact.time;
    EXPECT_EQ(exact_run, 0u) << name;
    if (std::string(name) == "core_Crc.elf") {
      EXPECT_GT(fast_run, fast.figures[0] * 9 / 10);
    }
  }
}

// Inside the CRC's loops: events that fall at odd times see the same instruction count on either
// path, and so does a breakpoint set where a run's bound left the core, passed again and again.
TEST(FastPath, EventsAndBreakpointsFallAtTheSameInstructionOnEitherPath) {
  struct Seen {
    std::vector<std::uint64_t> at_events;
    std::uint32_t bound_pc = 0;
    std::vector<std::uint64_t> at_breakpoint;
    std::uint64_t fast_run = 0;
  };
  const auto run = [](bool fast) {
    CoreImage c("Crc");
    Machine &m = c.board.machine();
    m.set_fast_forward(false);
    m.set_fast_path(fast);
    Seen s;
    for (Ticks t = 20'011; t < 2'000'000; t += 12'347)
      m.scheduler().at(t, [&m, &s] { s.at_events.push_back(m.stats().instructions); });
    const Machine::Result r = m.run(c.board.now() + 2'345'678);
    EXPECT_EQ(r.outcome, Machine::Outcome::Timeout);
    s.bound_pc = r.pc;
    m.add_breakpoint(r.pc);
    // Passed every pass of the loop: enough of them that the plain instructions run between stops
    // take the run onto the fast path.
    for (int i = 0; i < 2000; ++i) {
      const Machine::Result b = m.run(c.board.now() + Rig::kSecond);
      EXPECT_EQ(b.outcome, Machine::Outcome::Breakpoint);
      s.at_breakpoint.push_back(m.stats().instructions);
    }
    s.fast_run = m.fast_path_instructions();
    return s;
  };
  const Seen fast = run(true), exact = run(false);
  EXPECT_EQ(fast.at_events, exact.at_events);
  EXPECT_EQ(fast.bound_pc, exact.bound_pc);
  EXPECT_EQ(fast.at_breakpoint, exact.at_breakpoint);
  EXPECT_EQ(fast.at_events.size(), 161u);
  EXPECT_GT(fast.fast_run, 1'000'000u);
}

// A branch that clears the Thumb bit, after a plain block, to code in flash that would be plain as
// Thumb: the core faults there before running any of it, on either path, with the same figures.
TEST(FastPath, ABranchToArmStateFaultsTheSameOnEitherPath) {
  constexpr std::uint32_t kBranch = 0x1F000, kTarget = 0x1F100;
  const auto run = [](bool fast) {
    Rig board(Image("firmware_test.elf"));
    board.power_on();
    // adds r2, #1; b next | bx r0: a plain block first, which looks at the core's state
    const std::uint8_t branch[] = {0x01, 0x32, 0xFF, 0xE7, 0x00, 0x47};
    const std::uint8_t target[] = {0x01, 0x31, 0x01, 0x31, 0x01, 0x31, 0xFE, 0xE7};  // adds r1, #1 (3x); b .
    board.cpu().load(kBranch, branch);
    board.cpu().load(kTarget, target);
    board.machine().set_fast_forward(false);
    board.machine().set_fast_path(fast);
    board.cpu().set_reg(Cpu::kR0, kTarget);
    board.cpu().set_reg(Cpu::kR1, 0);
    board.cpu().set_reg(Cpu::kPc, kBranch);
    board.machine().set_stop_on_fault(true);
    const Machine::Result r = board.machine().run(board.now() + Rig::kSecond);
    EXPECT_EQ(r.outcome, Machine::Outcome::Faulted);
    EXPECT_EQ(board.cpu().reg(Cpu::kR1), 0u) << "none of the target ran";
    const Machine::Fault f = board.machine().faults().at(0);
    return std::tuple{r.pc, board.stats().instructions, f.kind, f.pc};
  };
  const auto fast = run(true), exact = run(false);
  EXPECT_EQ(fast, exact);
  EXPECT_EQ(std::get<3>(exact), kTarget);
}

// Resuming inside an IT block, as a return from an exception does: the block's first instructions
// are conditional, and the one whose condition fails is not counted, on either path.
TEST(FastPath, CodeResumedInsideAnItBlockCountsTheSameOnEitherPath) {
  constexpr std::uint32_t kCode = 0x1F200;
  constexpr std::uint32_t kIteEqFirst = 0x0C << 8, kZ = 1u << 30;  // ITSTATE for ITE EQ's first instruction
  const auto run = [](bool fast) {
    Rig board(Image("firmware_test.elf"));
    board.power_on();
    // mov r1, #1 (EQ); mov r1, #2 (NE); adds r2, #1 (2x); b to the next; b .
    const std::uint8_t code[] = {0x01, 0x21, 0x02, 0x21, 0x01, 0x32, 0x01, 0x32, 0xFF, 0xE7, 0xFE, 0xE7};
    board.cpu().load(kCode, code);
    board.machine().set_fast_forward(false);
    board.machine().set_fast_path(fast);
    board.cpu().set_reg(Cpu::kR1, 0);
    board.cpu().set_reg(Cpu::kR2, 0);
    board.cpu().set_reg(Cpu::kXpsr, 0x01000000 | kIteEqFirst | kZ);
    board.cpu().set_reg(Cpu::kPc, kCode);
    const std::uint64_t before = board.stats().instructions;
    const Machine::Result r = board.machine().run(board.now() + Rig::kSecond);
    EXPECT_EQ(r.outcome, Machine::Outcome::Idle);
    EXPECT_EQ(board.cpu().reg(Cpu::kR1), 1u);
    EXPECT_EQ(board.cpu().reg(Cpu::kR2), 2u);
    return board.stats().instructions - before;
  };
  EXPECT_EQ(run(true), run(false));
}

// SP moved on the exact path between two plain blocks addressed from it: the second sees SP as it
// is now, off in memory nothing answers, and faults at its load on either path.
TEST(FastPath, AStackMovedBetweenBlocksIsLookedAtAfresh) {
  constexpr std::uint32_t kCode = 0x1F300;
  const auto run = [](bool fast) {
    Rig board(Image("firmware_test.elf"));
    board.power_on();
    // str r0, [sp]; b next | mov sp, r1; b next | ldr r2, [sp]; adds r3, #1; b next | b .
    const std::uint8_t code[] = {0x00, 0x90, 0xFF, 0xE7, 0x8D, 0x46, 0xFF, 0xE7,
                                 0x00, 0x9A, 0x01, 0x33, 0xFF, 0xE7, 0xFE, 0xE7};
    board.cpu().load(kCode, code);
    board.machine().set_fast_forward(false);
    board.machine().set_fast_path(fast);
    board.machine().set_stop_on_fault(true);
    board.cpu().set_reg(Cpu::kR1, 0x30000000);
    board.cpu().set_reg(Cpu::kSp, 0x20001F00);
    board.cpu().set_reg(Cpu::kPc, kCode);
    const Machine::Result r = board.machine().run(board.now() + Rig::kSecond);
    EXPECT_EQ(r.outcome, Machine::Outcome::Faulted);
    const Machine::Fault f = board.machine().faults().at(0);
    return std::tuple{r.pc, board.stats().instructions, f.kind, f.pc, f.address, board.cpu().reg(Cpu::kR3)};
  };
  const auto fast = run(true), exact = run(false);
  EXPECT_EQ(fast, exact);
  EXPECT_EQ(std::get<3>(exact), kCode + 8) << "the load";
  EXPECT_EQ(std::get<4>(exact), 0x30000000u);
}

}  // namespace
}  // namespace varnek::test

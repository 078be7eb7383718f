// The core and the run loop: the IT state across an interrupt, the core clock, exact fault PCs, the
// exception frame, RAM observers, the stack high-water mark; stopping and looking that leaves the
// run as it was; stripped and erased images.
#include <algorithm>
#include <functional>
#include <map>

#include "harness.h"

namespace varnek::test {
namespace {

using Core = CodeTest;

// An interrupt taken between the instructions of an IT block: the handler runs with the IT state
// cleared, and the return brings it back, so the rest of the block stays conditional.
TEST_F(Core, AnInterruptInsideAnItBlockKeepsTheItState) {
  // The state ITE EQ leaves for its first instruction: ITSTATE 0x0C, in xPSR bits 15:10.
  constexpr std::uint32_t kItState = 0x0C << 8;
  constexpr std::uint32_t kZ = 1u << 30;
  for (bool equal : {true, false}) {
    const std::uint32_t code = load({0x2101, 0x2102, kLoop});  // (mov r1,#1 if EQ) (mov r1,#2 if NE)
    board_.cpu().set_reg(Cpu::kR1, 0);
    board_.cpu().set_reg(Cpu::kXpsr, 0x01000000 | kItState | (equal ? kZ : 0));
    bus_write(ISPR0, 4, 1u << UART_IRQn);
    bus_write(ISER0, 4, 1u << UART_IRQn);
    const auto before = board_.stats().interrupts;
    EXPECT_EQ(run_at(code).outcome, Rig::Outcome::Idle);
    EXPECT_EQ(board_.stats().interrupts, before + 1) << "taken before the first instruction of the block";
    EXPECT_EQ(board_.cpu().reg(Cpu::kR1), equal ? 1u : 2u) << (equal ? "EQ" : "NE");
    release_placed();
  }
}

// Time is the cycles: an instruction each, 12 for an exception's entry and 10 for its return.
TEST_F(Core, CyclesAreInstructionsAndExceptionEntriesAndReturns) {
  const auto before = board_.stats();
  const Ticks t0 = board_.now();
  bus_write(ISPR0, 4, 1u << UART_IRQn);
  bus_write(ISER0, 4, 1u << UART_IRQn);
  EXPECT_EQ(run_at(load({0xBF00, 0xBF00, kLoop})).outcome, Rig::Outcome::Idle);
  const auto &after = board_.stats();
  EXPECT_EQ(after.interrupts - before.interrupts, 1u);
  EXPECT_EQ(after.exception_entries - before.exception_entries, 1u);
  EXPECT_EQ(after.exception_returns - before.exception_returns, 1u);
  const std::uint64_t cycles = after.cycles() - before.cycles();
  EXPECT_EQ(cycles, after.instructions - before.instructions + 22);
  EXPECT_EQ(board_.now() - t0, cycles) << "16 MHz: a tick a cycle";
}

TEST_F(Core, TheCoreClockDividerSetsTheTimeOfEachInstruction) {
  const auto full = call("Delay1", {3});
  call("ClkCfg", {1, 0, 0, 0});  // core at 16 MHz / 2
  const auto half = call("Delay1", {3});
  call("ClkCfg", {0, 0, 1, 0});  // system clock halved instead
  const auto sys = call("Delay1", {3});
  EXPECT_EQ(half.instructions, full.instructions);
  EXPECT_EQ(half.ticks, 2 * full.ticks);
  EXPECT_EQ(sys.ticks, 2 * full.ticks);
  EXPECT_EQ(full.ticks, full.instructions) << "one cycle of 62.5 ns an instruction at 16 MHz";
}

TEST_F(Core, ACoreWithoutAClockStops) {
  bus_write(CLKCON0, 2, CLKCON0_CLKMUX_LFXTAL);  // the crystal is not enabled: no clock
  const auto r = run_at(load({0xBF00, 0xBF00, kLoop}));
  EXPECT_EQ(r.outcome, Rig::Outcome::Halted);
}

// A fault in the middle of a block names the instruction that made the access; the frame
// HardFault_Handler gets holds it and the registers as they were before it.
TEST_F(Core, FaultsStopAtTheFaultingInstruction) {
  struct Case {
    const char *name;
    std::vector<std::uint16_t> code;
    unsigned offset;  // of the faulting instruction
    Cpu::FaultKind kind;
    std::uint32_t address;
  };
  const Case cases[] = {
      // movs r0,#5; adds r0,#1; ldr r2,[r1]; movs r0,#9
      {"load", {0x2005, 0x3001, 0x680A, 0x2009, kLoop}, 4, Cpu::FaultKind::Read, 0x30000000},
      // movs r0,#5; adds r0,#1; str r2,[r1]; movs r0,#9
      {"store", {0x2005, 0x3001, 0x600A, 0x2009, kLoop}, 4, Cpu::FaultKind::Write, 0x30000000},
      // movs r0,#5; adds r0,#1; movs r3,#0; str r0,[r3] (flash)
      {"flash store", {0x2005, 0x3001, 0x2300, 0x6018, kLoop}, 6, Cpu::FaultKind::Write, 0x00000000},
  };
  for (const Case &c : cases) {
    board_.reset_chip();
    ASSERT_EQ(board_.run_to("main", board_.now() + Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
    const std::size_t before = board_.faults().size();
    board_.cpu().set_reg(Cpu::kR1, 0x30000000);
    const std::uint32_t code = load(c.code);
    const auto r = run_at(code);
    ASSERT_EQ(r.where, "HardFault_Handler") << c.name;
    ASSERT_EQ(board_.faults().size(), before + 1) << c.name;
    const auto &f = board_.faults().back();
    EXPECT_EQ(f.pc, code + c.offset) << c.name;
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.address, c.address) << c.name;
    const std::uint32_t frame = board_.cpu().reg(Cpu::kSp);
    EXPECT_EQ(board_.read32(frame + 24), code + c.offset) << c.name << ": stacked PC";
    EXPECT_EQ(board_.read32(frame), 6u) << c.name << ": stacked r0 from before the fault";
    release_placed();
  }
}

TEST_F(Core, AFailedFetchIsReportedAsAFetchAtItsAddress) {
  board_.cpu().set_reg(Cpu::kR1, 0x30000001);
  const std::uint32_t code = load({0x2005, 0x4788, kLoop});  // movs r0,#5; blx r1
  const auto r = run_at(code);
  EXPECT_EQ(r.where, "HardFault_Handler");
  ASSERT_EQ(board_.faults().size(), 1u);
  EXPECT_EQ(board_.faults()[0].kind, Cpu::FaultKind::Fetch);
  EXPECT_EQ(board_.faults()[0].address, 0x30000000u);
  EXPECT_EQ(board_.faults()[0].what, "bus fault on instruction fetch");
  EXPECT_NE(std::find(board_.notes().begin(), board_.notes().end(),
                      "fault: bus fault on instruction fetch at address 0x30000000, PC 0x30000000 in 0x30000000: "
                      "entering HardFault_Handler"),
            board_.notes().end());
}

TEST_F(Core, RamObserversGetThePcOfTheStoringInstruction) {
  const Symbol delay = board_.image().symbol("Delay1");
  std::map<std::uint32_t, std::size_t> pcs;
  board_.cpu().observe_ram_writes([&](std::uint32_t, unsigned width, std::uint32_t, std::uint32_t pc) {
    if (width == 1) ++pcs[pc];
  });
  call("Delay1", {4});
  board_.cpu().observe_ram_writes(nullptr);
  ASSERT_EQ(pcs.size(), 2u) << "the counter's two stores, nothing attributed elsewhere";
  for (const auto &[pc, count] : pcs) {
    EXPECT_GE(pc, delay.value & ~1u);
    EXPECT_LT(pc, (delay.value & ~1u) + delay.size);
    EXPECT_EQ(board_.read(pc, 2), (std::vector<std::uint8_t>{0x8D, 0xF8})) << "strb.w at sp";
  }
}

// The high-water mark counts every word of the stack no longer zero: a push before SP moves too.
TEST_F(Core, TheStackHighWaterMarkIsTheDeepestStore) {
  const std::uint32_t top = board_.stack_top();
  board_.cpu().write(top - 0x400, std::vector<std::uint8_t>(0x400, 0));  // as start-up leaves it
  for (int r = Cpu::kR4; r <= Cpu::kR7; ++r) board_.cpu().set_reg(r, 0x1000u + r);
  board_.cpu().set_reg(Cpu::kSp, top);
  EXPECT_EQ(board_.stack_high_water(), 0u);
  run_at(load({0xB4F0, kLoop}));  // push {r4-r7}
  EXPECT_EQ(board_.stack_high_water(), 16u);
  // SpiFunction's depth is its prologue's register list; its callees use no stack.
  const std::uint32_t spi = board_.symbol("SpiFunction") & ~1u;
  const auto code = board_.read(spi, 4);
  const unsigned first = code[0] | code[1] << 8, second = code[2] | code[3] << 8;
  unsigned depth = 0;
  if ((first & 0xFE00) == 0xB400) {  // push {list[, lr]}
    depth = 4 * (static_cast<unsigned>(__builtin_popcount(first & 0xFF)) + ((first >> 8) & 1));
  } else if (first == 0xE92D) {  // push.w / stmdb sp!, {list}
    depth = 4 * static_cast<unsigned>(__builtin_popcount(second));
  }
  ASSERT_NE(depth, 0u) << "SpiFunction does not open with a push";
  bring_up_spi0();
  for (int r = Cpu::kR3; r <= Cpu::kR12; ++r) board_.cpu().set_reg(r, 0x33333333);
  const std::uint32_t buf = place(std::vector<std::uint8_t>(4));
  call("SpiFunction", {buf, buf, 2});
  EXPECT_EQ(board_.stack_high_water(), depth);
}

TEST_F(Core, ExceptionEntryStacksAnAlignedFrameAndReturnsIntact) {
  // An interrupt on an odd-word stack: the frame realigns to 8 and the return undoes it.
  board_.cpu().set_reg(Cpu::kSp, board_.stack_top() - 4);
  board_.cpu().set_reg(Cpu::kR0, 0x11111111);
  board_.cpu().set_reg(Cpu::kR12, 0xCCCCCCCC);
  const std::uint32_t frame = board_.cpu().enter_exception(16 + 17, 0x1234);
  EXPECT_EQ(frame % 8, 0u);
  EXPECT_EQ(board_.stack_top() - 4 - frame, 36u);
  EXPECT_EQ(board_.cpu().active_exception(), 33u);
  EXPECT_EQ(board_.cpu().reg(Cpu::kLr), 0xFFFFFFF9u);
  EXPECT_EQ(board_.read32(frame + 24), 0x1234u);
  EXPECT_EQ(board_.read32(frame + 28) & (1u << 9), 1u << 9) << "realignment recorded in xPSR";
  board_.cpu().set_reg(Cpu::kR0, 0);
  board_.cpu().exception_return(Cpu::kExcReturnThread);
  EXPECT_EQ(board_.cpu().reg(Cpu::kSp), board_.stack_top() - 4);
  EXPECT_EQ(board_.cpu().reg(Cpu::kR0), 0x11111111u);
  EXPECT_EQ(board_.cpu().reg(Cpu::kR12), 0xCCCCCCCCu);
  EXPECT_EQ(board_.cpu().pc(), 0x1234u);
  EXPECT_EQ(board_.cpu().active_exception(), 0u);
}

// Whatever stops and looks at the core leaves the run as it was: the figures at the first idle and
// the spectra of a board that was stopped, stepped and watched are those of one that was not.
struct Figures {
  std::uint64_t instructions, interrupts;
  Ticks idle;
  std::vector<std::uint32_t> x;
  bool operator==(const Figures &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Figures &f) {
  return os << f.instructions << " instructions, " << f.interrupts << " interrupts, idle at " << f.idle
            << " ticks, X[5] " << f.x.at(5);
}

TEST(Debugging, StopsStepsAndWatchpointsLeaveTheRunAsItWas) {
  auto figures = [](Rig &b) {
    const auto r = b.run(5 * Rig::kSecond);
    EXPECT_EQ(r.outcome, Rig::Outcome::Idle) << r.where;
    return Figures{b.stats().instructions, b.stats().interrupts, b.stats().first_idle.value_or(0),
                   b.read_words(b.symbol("XAxisBuffer"), 256)};
  };
  Rig plain(Image("firmware.elf"));
  const Figures undisturbed = figures(plain);
  struct Case {
    const char *name;
    std::function<void(Rig &)> disturb;
  };
  const Case cases[] = {
      {"a breakpoint hit and removed",
       [](Rig &b) {
         b.machine().add_breakpoint(b.symbol("QuelsorReadFFTData"));
         EXPECT_EQ(b.machine().run(5 * Rig::kSecond).outcome, Machine::Outcome::Breakpoint);
         b.machine().remove_breakpoint(b.symbol("QuelsorReadFFTData"));
       }},
      {"a watchpoint hit and removed",
       [](Rig &b) {
         const std::uint32_t x5 = b.symbol("XAxisBuffer") + 20;
         b.machine().add_watchpoint(x5, 4, Machine::WatchKind::Write);
         EXPECT_EQ(b.machine().run(5 * Rig::kSecond).outcome, Machine::Outcome::Watch);
         b.machine().remove_watchpoint(x5, 4, Machine::WatchKind::Write);
       }},
      {"a thousand steps from inside SpiSta",
       [](Rig &b) {
         b.machine().add_breakpoint(b.symbol("SpiSta"));
         b.machine().run(5 * Rig::kSecond);
         b.machine().clear_breakpoints();
         for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.machine().step(kNever).outcome, Machine::Outcome::Stepped);
       }},
      {"slices of a millisecond, waiting at rest",
       [](Rig &b) {
         for (int i = 0; i < 300; ++i) b.machine().run(b.now() + Rig::kSecond / 1000, Machine::AtRest::Wait);
       }},
  };
  for (const Case &c : cases) {
    Rig b(Image("firmware.elf"));
    c.disturb(b);
    EXPECT_EQ(figures(b), undisturbed) << c.name;
  }
}

TEST(Debugging, ARemovedBreakpointNoLongerStops) {
  Rig b(Image("firmware.elf"));
  const std::uint32_t readout = b.symbol("QuelsorReadFFTData");
  b.machine().add_breakpoint(readout);
  ASSERT_EQ(b.machine().run(5 * Rig::kSecond).outcome, Machine::Outcome::Breakpoint);
  b.machine().remove_breakpoint(readout);
  // The Y and Z readouts call it again.
  EXPECT_EQ(b.machine().run(5 * Rig::kSecond).outcome, Machine::Outcome::Idle);
}

TEST(StrippedImage, RunsToIdleFromItsVectorTable) {
  Rig b(Image("firmware_stripped.elf"));
  EXPECT_FALSE(b.image().find("__initial_sp"));
  const auto r = b.run(5 * Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
  EXPECT_EQ(b.console().text(), "Product ID: 0A51\n");
  EXPECT_EQ(b.stack_top(), b.read32(0));
}

// An erased vector table gives SP 0xFFFFFFFC: the fetch from PC 0xFFFFFFFE faults and the core
// cannot stack the frame for it, so it locks up, and says where.
TEST(ErasedImage, AFaultAtTheFirstFetchLocksTheCoreUp) {
  Rig b(Image("firmware_test.elf"));
  b.cpu().erase_flash();
  b.reset_chip();
  const auto r = b.run(Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Stuck);
  ASSERT_FALSE(b.faults().empty());
  EXPECT_EQ(b.faults().back().what, "lock-up: exception frame at 0xFFFFFFD8 lies outside RAM (SP 0xFFFFFFFC)");
}

}  // namespace
}  // namespace varnek::test

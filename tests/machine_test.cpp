// The machine's wiring and timing: interrupts and the IT state, partial-width accesses, clocks
// gated mid-byte, timers restarted, chip select, UART frames, NVIC priorities, the core clock, exact
// fault PCs, the stack high-water mark, stripped images.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "harness.h"

namespace varnek::test {
namespace {

// Records the edges of a line with their times.
struct Edges {
  explicit Edges(Line &line) {
    line.watch([this](Ticks t, bool level) { at.push_back({t, level}); });
  }
  std::vector<std::pair<Ticks, bool>> at;
};

using Machine_ = FirmwareTest;

// Thumb code placed in RAM, run from its first instruction.
class Code : public FirmwareTest {
 protected:
  std::uint32_t load(std::vector<std::uint16_t> halfwords) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t h : halfwords) {
      bytes.push_back(static_cast<std::uint8_t>(h));
      bytes.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return place(bytes);
  }
  Bench::Result run_at(std::uint32_t pc) {
    board_.cpu().set_reg(UC_ARM_REG_PC, pc);
    return board_.run(board_.now() + Bench::kSecond);
  }
  static constexpr std::uint16_t kLoop = 0xE7FE;  // b .
};

// An interrupt taken between the instructions of an IT block: the handler runs with the IT state
// cleared, and the return brings it back, so the rest of the block stays conditional.
TEST_F(Code, AnInterruptInsideAnItBlockKeepsTheItState) {
  // The state ITE EQ leaves for its first instruction: ITSTATE 0x0C, in xPSR bits 15:10.
  constexpr std::uint32_t kItState = 0x0C << 8;
  constexpr std::uint32_t kZ = 1u << 30;
  for (bool equal : {true, false}) {
    const std::uint32_t code = load({0x2101, 0x2102, kLoop});  // (mov r1,#1 if EQ) (mov r1,#2 if NE)
    board_.cpu().set_reg(UC_ARM_REG_R1, 0);
    board_.cpu().set_reg(UC_ARM_REG_XPSR, 0x01000000 | kItState | (equal ? kZ : 0));
    poke(ISPR0, 4, 1u << UART_IRQn);
    poke(ISER0, 4, 1u << UART_IRQn);
    const auto before = board_.stats().interrupts;
    EXPECT_EQ(run_at(code).outcome, Bench::Outcome::Idle);
    EXPECT_EQ(board_.stats().interrupts, before + 1) << "taken before the first instruction of the block";
    EXPECT_EQ(board_.cpu().reg(UC_ARM_REG_R1), equal ? 1u : 2u) << (equal ? "EQ" : "NE");
    release_placed();
  }
}

TEST_F(Machine_, PartialAccessesTouchOnlyTheirBytes) {
  poke(CLKDIS, 2, 0);
  poke(SPICON, 2, 0x0843);  // master, TXWR, continuous, no overwrite
  for (std::uint32_t b = 1; b <= 5; ++b) poke(SPITX, 1, b);
  wait(Bench::kSecond / 100);
  ASSERT_EQ(board_.spi(0).rx_level(), 4u);
  // Byte reads of either half of SPISTA are peeks: the sticky overflow flag survives them.
  EXPECT_EQ(peek(SPISTA + 1, 1), 0x0Cu) << "four bytes waiting, RXS";
  EXPECT_EQ(peek(SPISTA, 1) & 0x80, 0x80u);
  EXPECT_EQ(peek(SPISTA, 2) & 0x80, 0x80u) << "a byte read cleared RXOF";
  EXPECT_EQ(peek(SPISTA, 2) & 0x80, 0u) << "the whole-register read clears it";
  EXPECT_EQ(peek(SPIRX, 4), 0xFFu) << "a wide read covers SPIRX whole and pops it (MISO floats high)";
  EXPECT_EQ(board_.spi(0).rx_level(), 3u);
  // A byte write merges into the register.
  poke(COMDIV, 2, 0x1234);
  poke(COMDIV + 1, 1, 0xAB);
  EXPECT_EQ(board_.uart().comdiv(), 0xAB34);
  poke(COMDIV, 1, 0xCD);
  EXPECT_EQ(board_.uart().comdiv(), 0xABCD);
}

TEST_F(Machine_, RegistersComeOutOfResetAtTheirDeclaredValues) {
  EXPECT_EQ(peek(T3STA, 2), T3STA_RVAL);
  EXPECT_EQ(peek(T3CON, 2), T3CON_RVAL);
  EXPECT_EQ(peek(CLKDIS, 2), CLKDIS_RVAL);
  EXPECT_EQ(peek(COMLSR, 1), COMLSR_RVAL);
  EXPECT_EQ(peek(COMIIR, 1), COMIIR_RVAL);
  EXPECT_EQ(peek(GP0 + GPPUL, 1), GP0PUL_RVAL);
}

// The UART as bring-up leaves it, 115200 8N1 on port 0, but interrupts off.
class Serial : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    poke(CLKDIS, 2, 0);
    poke(GP0 + GPCON, 2, 0x3C);
    poke(COMDIV, 2, 4);
    poke(COMFBR, 2, 0x88AE);
    poke(COMLCR, 1, 3);
  }
  Ticks frame(unsigned bits) { return static_cast<Ticks>(std::llround(bits * kTicksPerSecond / *board_.uart().baud())); }
  const std::vector<ConsoleByte> &console() { return board_.console().received(); }
  static constexpr std::uint32_t kUartGated = 0x08;
};

TEST_F(Serial, ACharacterGatedMidwayStallsThenFinishes) {
  const Ticks start = board_.now();
  poke(COMTX, 1, 0x41);
  wait(frame(10) / 2);
  poke(CLKDIS, 2, kUartGated);
  wait(Bench::kSecond / 100);
  EXPECT_TRUE(console().empty()) << "nothing leaves while the clock is gated";
  EXPECT_EQ(peek(COMLSR, 1) & 0x40, 0u) << "the transmitter is not empty";
  const Ticks gated = board_.now() - start - frame(10) / 2;
  poke(CLKDIS, 2, 0);
  wait(Bench::kSecond / 100);
  ASSERT_EQ(console().size(), 1u);
  EXPECT_EQ(console()[0].value, 0x41);
  EXPECT_EQ(console()[0].time, start + frame(10) + gated) << "the rest of the character after the clock came back";
  EXPECT_EQ(peek(COMLSR, 1) & 0x60, 0x60u);
}

TEST_F(Serial, ACharacterWrittenWhileGatedLeavesOnceTheClockReturns) {
  poke(CLKDIS, 2, kUartGated);
  poke(COMTX, 1, 0x42);
  wait(Bench::kSecond / 100);
  EXPECT_TRUE(console().empty());
  const Ticks back = board_.now();
  poke(CLKDIS, 2, 0);
  wait(Bench::kSecond / 100);
  ASSERT_EQ(console().size(), 1u);
  EXPECT_EQ(console()[0].time, back + frame(10));
  EXPECT_EQ(peek(COMLSR, 1) & 0x40, 0x40u) << "TEMT: PutChar's wait would end";
}

// Each format's bits as TXD carries them, read back at mid-bit: start, data least significant
// first, parity, stop.
TEST_F(Serial, FramesCarryTheirFormatOnTxd) {
  struct Case {
    std::uint32_t lcr;
    std::uint8_t value;
    std::vector<int> bits;  // after the start bit
  };
  const Case cases[] = {
      {0x03, 0x41, {1, 0, 0, 0, 0, 0, 1, 0, 1}},           // 8N1
      {0x1B, 0x41, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1}},        // 8E1: two ones, even parity 0
      {0x0B, 0x41, {1, 0, 0, 0, 0, 0, 1, 0, 1, 1}},        // 8O1
      {0x07, 0x41, {1, 0, 0, 0, 0, 0, 1, 0, 1, 1}},        // 8N2
      {0x1E, 0x07, {1, 1, 1, 0, 0, 0, 0, 1, 1, 1}},        // 7E2: three ones, parity 1
      {0x00, 0x15, {1, 0, 1, 0, 1, 1}},                     // 5N1
  };
  for (const Case &c : cases) {
    poke(COMLCR, 1, c.lcr);
    Edges txd(board_.uart().txd());
    poke(COMTX, 1, c.value);
    const Ticks start = board_.now();
    wait(Bench::kSecond / 100);
    ASSERT_EQ(console().back().time - start, frame(1 + static_cast<unsigned>(c.bits.size()))) << "LCR " << c.lcr;
    ASSERT_FALSE(txd.at.empty());
    EXPECT_EQ(txd.at.front(), (std::pair<Ticks, bool>{start, false})) << "start bit";
    const double bit = static_cast<double>(kTicksPerSecond) / *board_.uart().baud();
    for (std::size_t k = 0; k < c.bits.size(); ++k) {
      const auto t = start + static_cast<Ticks>((k + 1.5) * bit);
      bool level = true;
      for (const auto &[when, l] : txd.at)
        if (when <= t) level = l;
      EXPECT_EQ(level, c.bits[k] == 1) << "LCR 0x" << std::hex << c.lcr << " bit " << std::dec << k;
    }
  }
}

class Spi : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    bring_up_spi0();
  }
  static constexpr std::uint32_t kSpi0Gated = 0xF5;
};

TEST_F(Spi, AByteGatedMidwayStopsShiftingAndResumes) {
  Edges sclk(board_.spi(0).sclk());
  const Ticks start = board_.now();
  const Ticks byte = 8 * 16;  // 8 us at 1 MHz
  poke(SPITX, 1, 0x56);
  wait(byte / 2);
  const std::size_t edges_before = sclk.at.size();
  poke(CLKDIS, 2, kSpi0Gated);
  wait(Bench::kSecond / 1000);
  EXPECT_EQ(sclk.at.size(), edges_before) << "no clock edge while gated";
  EXPECT_EQ(board_.spi(0).rx_level(), 0u);
  const Ticks gated = board_.now() - start - byte / 2;
  poke(CLKDIS, 2, 0xF4);
  wait(Bench::kSecond / 1000);
  EXPECT_EQ(board_.spi(0).rx_level(), 1u);
  ASSERT_EQ(sclk.at.size(), 16u);
  EXPECT_EQ(sclk.at.back().first, start + byte - 4 + gated) << "the last rising edge, shifted by the gap";
}

TEST_F(Spi, ChipSelectDropsAfterEachByteWithoutContinuousMode) {
  Edges cs(board_.spi(0).cs());
  poke(SPICON, 2, 0xC1CF);  // bring-up's setting less SPICON_CON
  poke(SPITX, 1, 0x56);
  poke(SPITX, 1, 0x00);
  wait(Bench::kSecond / 1000);
  EXPECT_EQ(cs.at.size(), 4u) << "low, high, low, high";
  ASSERT_EQ(board_.sensor().frames().size(), 2u);
  EXPECT_EQ(board_.sensor().frames()[0].mosi.size(), 1u);
  cs.at.clear();
  poke(SPICON, 2, 0xC9CF);  // continuous: one assertion for both
  poke(SPITX, 1, 0x56);
  poke(SPITX, 1, 0x00);
  wait(Bench::kSecond / 1000);
  EXPECT_EQ(cs.at.size(), 2u);
  EXPECT_EQ(board_.sensor().frames().back().mosi, (std::vector<std::uint8_t>{0x56, 0x00}));
}

TEST_F(Spi, ACaptureStartedAgainRunsItsWholeTimeFromTheRestart) {
  board_.sensor().config().capture_ticks = Bench::kSecond / 50;  // 20 ms
  Edges busy(board_.sensor().busy());
  call("QuelsorStartAcquiring");
  const Ticks first = busy.at.at(0).first;
  wait(Bench::kSecond / 100 - (board_.now() - first));  // 10 ms into the 20 ms capture
  call("QuelsorStartAcquiring");
  wait(Bench::kSecond / 20);
  ASSERT_EQ(busy.at.size(), 2u) << "one rise, one fall: the restart kept the line high";
  const Ticks restart = board_.sensor().frames().back().start;
  const Ticks capture = board_.sensor().config().capture_ticks;
  EXPECT_GT(busy.at[1].first, restart + capture - 16 * 20) << "the fall comes a whole capture after the restart";
  EXPECT_LT(busy.at[1].first, restart + capture + 16 * 20);
}

class Interrupts : public Code {
 protected:
  void pend(unsigned irq) { poke(ISPR0, 4, 1u << irq); }
  void enable(unsigned irq) { poke(ISER0, 4, 1u << irq); }
};

TEST_F(Interrupts, TheMostUrgentPendingLineIsTakenFirst) {
  struct Case {
    std::uint8_t spi0_priority, spi1_priority;
    const char *handler;
  };
  for (const Case c : {Case{0x40, 0x20, "SPI1_Int_Handler"}, Case{0x20, 0x40, "SPI0_Int_Handler"},
                       Case{0x20, 0x20, "SPI0_Int_Handler"}}) {  // a tie goes to the lower number
    board_.reset_chip();
    ASSERT_EQ(board_.run_to("main", board_.now() + Bench::kSecond).outcome, Bench::Outcome::Breakpoint);
    poke(IP0 + SPI0_IRQn, 1, c.spi0_priority);
    poke(IP0 + SPI1_IRQn, 1, c.spi1_priority);
    pend(SPI0_IRQn);
    pend(SPI1_IRQn);
    enable(SPI0_IRQn);
    enable(SPI1_IRQn);
    const auto r = run_at(load({kLoop}));
    EXPECT_EQ(r.outcome, Bench::Outcome::Stuck);
    EXPECT_EQ(r.where, c.handler);
    release_placed();
  }
}

TEST_F(Interrupts, ClearedEnableOrPendingTakesNothing) {
  pend(SPI0_IRQn);
  enable(SPI0_IRQn);
  poke(ICER0, 4, 1u << SPI0_IRQn);
  EXPECT_EQ(run_at(load({kLoop})).outcome, Bench::Outcome::Idle) << "ICER disabled it";
  EXPECT_TRUE(board_.nvic().pending(SPI0_IRQn));
  poke(ICPR0, 4, 1u << SPI0_IRQn);
  enable(SPI0_IRQn);
  EXPECT_EQ(run_at(load({kLoop})).outcome, Bench::Outcome::Idle) << "ICPR cleared it";
  EXPECT_EQ(peek(ISER0, 4), 1u << SPI0_IRQn);
}

// Exception entry costs 12 cycles and return 10: the handler's first instruction runs 12 ticks
// after the interrupt was taken, and the interrupted code resumes 10 ticks after the handler's
// last instruction.
TEST_F(Interrupts, EntryTakesTwelveCyclesAndReturnTen) {
  const std::uint32_t handler = load({0xBF00, 0x4770});     // nop; bx lr
  const std::uint32_t code = load({0xBF00, 0xBF00, kLoop});  // nop; nop; b .
  const std::uint32_t vector = 4 * (16 + SPI0_IRQn);
  const std::vector<std::uint8_t> entry = {static_cast<std::uint8_t>(handler | 1), static_cast<std::uint8_t>(handler >> 8),
                                           static_cast<std::uint8_t>(handler >> 16), static_cast<std::uint8_t>(handler >> 24)};
  board_.cpu().write(vector, entry);
  pend(SPI0_IRQn);
  enable(SPI0_IRQn);
  board_.cpu().set_reg(UC_ARM_REG_PC, code);
  const Ticks taken = board_.now();
  board_.machine().add_breakpoint(handler);
  ASSERT_EQ(board_.machine().run(board_.now() + Bench::kSecond).outcome, Machine::Outcome::Breakpoint);
  EXPECT_EQ(board_.now() - taken, 12u) << "entry, before the handler's first instruction";
  board_.machine().clear_breakpoints();
  board_.machine().add_breakpoint(code);
  ASSERT_EQ(board_.machine().run(board_.now() + Bench::kSecond).outcome, Machine::Outcome::Breakpoint);
  EXPECT_EQ(board_.now() - taken, 12u + 2u + 10u) << "the handler's two instructions, then the return";
  board_.machine().clear_breakpoints();
  release_placed();
}

TEST_F(Machine_, TheCoreClockDividerSetsTheTimeOfEachInstruction) {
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

TEST_F(Code, ACoreWithoutAClockStops) {
  poke(CLKCON0, 2, CLKCON0_CLKMUX_LFXTAL);  // the crystal is not enabled: no clock
  const auto r = run_at(load({0xBF00, 0xBF00, kLoop}));
  EXPECT_EQ(r.outcome, Bench::Outcome::Halted);
}

// A fault in the middle of a block names the instruction that made the access; the frame
// HardFault_Handler gets holds it and the registers as they were before it.
TEST_F(Code, FaultsStopAtTheFaultingInstruction) {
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
    ASSERT_EQ(board_.run_to("main", board_.now() + Bench::kSecond).outcome, Bench::Outcome::Breakpoint);
    const std::size_t before = board_.faults().size();
    board_.cpu().set_reg(UC_ARM_REG_R1, 0x30000000);
    const std::uint32_t code = load(c.code);
    const auto r = run_at(code);
    ASSERT_EQ(r.where, "HardFault_Handler") << c.name;
    ASSERT_EQ(board_.faults().size(), before + 1) << c.name;
    const auto &f = board_.faults().back();
    EXPECT_EQ(f.pc, code + c.offset) << c.name;
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.address, c.address) << c.name;
    const std::uint32_t frame = board_.cpu().reg(UC_ARM_REG_SP);
    EXPECT_EQ(board_.read32(frame + 24), code + c.offset) << c.name << ": stacked PC";
    EXPECT_EQ(board_.read32(frame), 6u) << c.name << ": stacked r0 from before the fault";
    release_placed();
  }
}

TEST_F(Code, AFailedFetchIsReportedAsAFetchAtItsAddress) {
  board_.cpu().set_reg(UC_ARM_REG_R1, 0x30000001);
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

TEST_F(Machine_, RamObserversGetThePcOfTheStoringInstruction) {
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
TEST_F(Code, TheStackHighWaterMarkIsTheDeepestStore) {
  const std::uint32_t top = board_.stack_top();
  board_.cpu().write(top - 0x400, std::vector<std::uint8_t>(0x400, 0));  // as start-up leaves it
  for (int r = UC_ARM_REG_R4; r <= UC_ARM_REG_R7; ++r) board_.cpu().set_reg(r, 0x1000u + r);
  board_.cpu().set_reg(UC_ARM_REG_SP, top);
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
  for (int r = UC_ARM_REG_R3; r <= UC_ARM_REG_R12; ++r) board_.cpu().set_reg(r, 0x33333333);
  const std::uint32_t buf = place(std::vector<std::uint8_t>(4));
  call("SpiFunction", {buf, buf, 2});
  EXPECT_EQ(board_.stack_high_water(), depth);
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
  return os << f.instructions << " instructions, " << f.interrupts << " interrupts, idle at " << f.idle << " ticks, X[5] "
            << f.x.at(5);
}

TEST(Debugging, StopsStepsAndWatchpointsLeaveTheRunAsItWas) {
  auto figures = [](Bench &b) {
    const auto r = b.run(5 * Bench::kSecond);
    EXPECT_EQ(r.outcome, Bench::Outcome::Idle) << r.where;
    return Figures{b.stats().instructions, b.stats().interrupts, b.stats().first_idle.value_or(0),
                   b.read_words(b.symbol("XAxisBuffer"), 256)};
  };
  Bench plain(Image("firmware.elf"));
  const Figures undisturbed = figures(plain);
  struct Case {
    const char *name;
    std::function<void(Bench &)> disturb;
  };
  const Case cases[] = {
      {"a breakpoint hit and removed",
       [](Bench &b) {
         b.machine().add_breakpoint(b.symbol("QuelsorReadFFTData"));
         EXPECT_EQ(b.machine().run(5 * Bench::kSecond).outcome, Machine::Outcome::Breakpoint);
         b.machine().remove_breakpoint(b.symbol("QuelsorReadFFTData"));
       }},
      {"a watchpoint hit and removed",
       [](Bench &b) {
         const std::uint32_t x5 = b.symbol("XAxisBuffer") + 20;
         b.machine().add_watchpoint(x5, 4, Machine::WatchKind::Write);
         EXPECT_EQ(b.machine().run(5 * Bench::kSecond).outcome, Machine::Outcome::Watch);
         b.machine().remove_watchpoint(x5, 4, Machine::WatchKind::Write);
       }},
      {"a thousand steps from inside SpiSta",
       [](Bench &b) {
         b.machine().add_breakpoint(b.symbol("SpiSta"));
         b.machine().run(5 * Bench::kSecond);
         b.machine().clear_breakpoints();
         for (int i = 0; i < 1000; ++i) ASSERT_EQ(b.machine().step(kNever).outcome, Machine::Outcome::Stepped);
       }},
      {"slices of a millisecond, waiting at rest",
       [](Bench &b) {
         for (int i = 0; i < 300; ++i) b.machine().run(b.now() + Bench::kSecond / 1000, Machine::AtRest::Wait);
       }},
  };
  for (const Case &c : cases) {
    Bench b(Image("firmware.elf"));
    c.disturb(b);
    EXPECT_EQ(figures(b), undisturbed) << c.name;
  }
}

TEST(Debugging, ARemovedBreakpointNoLongerStops) {
  Bench b(Image("firmware.elf"));
  const std::uint32_t readout = b.symbol("QuelsorReadFFTData");
  b.machine().add_breakpoint(readout);
  ASSERT_EQ(b.machine().run(5 * Bench::kSecond).outcome, Machine::Outcome::Breakpoint);
  b.machine().remove_breakpoint(readout);
  // The Y and Z readouts call it again.
  EXPECT_EQ(b.machine().run(5 * Bench::kSecond).outcome, Machine::Outcome::Idle);
}

TEST(StrippedImage, RunsToIdleFromItsVectorTable) {
  Bench b(Image("firmware_stripped.elf"));
  EXPECT_FALSE(b.image().find("__initial_sp"));
  const auto r = b.run(5 * Bench::kSecond);
  EXPECT_EQ(r.outcome, Bench::Outcome::Idle);
  EXPECT_EQ(b.console().text(), "Product ID: 0A51\n");
  EXPECT_EQ(b.stack_top(), b.read32(0));
}

// An erased vector table gives SP 0xFFFFFFFC: the fetch from PC 0xFFFFFFFE faults and the core
// cannot stack the frame for it, so it locks up, and says where.
TEST(ErasedImage, AFaultAtTheFirstFetchLocksTheCoreUp) {
  Bench b(Image("firmware_test.elf"));
  b.cpu().erase_flash();
  b.reset_chip();
  const auto r = b.run(Bench::kSecond);
  EXPECT_EQ(r.outcome, Bench::Outcome::Stuck);
  ASSERT_FALSE(b.faults().empty());
  EXPECT_EQ(b.faults().back().what, "lock-up: exception frame at 0xFFFFFFD8 lies outside RAM (SP 0xFFFFFFFC)");
}

}  // namespace
}  // namespace varnek::test

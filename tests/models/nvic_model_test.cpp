// The interrupt controller: priorities, enable and pending cleared, and the cycles entry and return
// take.

#include "harness.h"

namespace varnek::test {
namespace {

class NvicModel : public CodeTest {
 protected:
  void pend(unsigned irq) { bus_write(ISPR0, 4, 1u << irq); }
  void enable(unsigned irq) { bus_write(ISER0, 4, 1u << irq); }
};

TEST_F(NvicModel, TheMostUrgentPendingLineIsTakenFirst) {
  struct Case {
    std::uint8_t spi0_priority, spi1_priority;
    const char *handler;
  };
  for (const Case c : {Case{0x40, 0x20, "SPI1_Int_Handler"}, Case{0x20, 0x40, "SPI0_Int_Handler"},
                       Case{0x20, 0x20, "SPI0_Int_Handler"}}) {  // a tie goes to the lower number
    board_.reset_chip();
    ASSERT_EQ(board_.run_to("main", board_.now() + Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
    bus_write(IP0 + SPI0_IRQn, 1, c.spi0_priority);
    bus_write(IP0 + SPI1_IRQn, 1, c.spi1_priority);
    pend(SPI0_IRQn);
    pend(SPI1_IRQn);
    enable(SPI0_IRQn);
    enable(SPI1_IRQn);
    const auto r = run_at(load({kLoop}));
    EXPECT_EQ(r.outcome, Rig::Outcome::Stuck);
    EXPECT_EQ(r.where, c.handler);
    release_placed();
  }
}

TEST_F(NvicModel, ClearedEnableOrPendingTakesNothing) {
  pend(SPI0_IRQn);
  enable(SPI0_IRQn);
  bus_write(ICER0, 4, 1u << SPI0_IRQn);
  EXPECT_EQ(run_at(load({kLoop})).outcome, Rig::Outcome::Idle) << "ICER disabled it";
  EXPECT_TRUE(board_.nvic().pending(SPI0_IRQn));
  bus_write(ICPR0, 4, 1u << SPI0_IRQn);
  enable(SPI0_IRQn);
  EXPECT_EQ(run_at(load({kLoop})).outcome, Rig::Outcome::Idle) << "ICPR cleared it";
  EXPECT_EQ(bus_read(ISER0, 4), 1u << SPI0_IRQn);
}

// Exception entry costs 12 cycles and return 10: the handler's first instruction runs 12 ticks
// after the interrupt was taken, and the interrupted code resumes 10 ticks after the handler's
// last instruction.
TEST_F(NvicModel, EntryTakesTwelveCyclesAndReturnTen) {
  const std::uint32_t handler = load({0xBF00, 0x4770});      // nop; bx lr
  const std::uint32_t code = load({0xBF00, 0xBF00, kLoop});  // nop; nop; b .
  const std::uint32_t vector = 4 * (16 + SPI0_IRQn);
  const std::vector<std::uint8_t> entry = {
      static_cast<std::uint8_t>(handler | 1), static_cast<std::uint8_t>(handler >> 8),
      static_cast<std::uint8_t>(handler >> 16), static_cast<std::uint8_t>(handler >> 24)};
  board_.cpu().write(vector, entry);
  pend(SPI0_IRQn);
  enable(SPI0_IRQn);
  board_.cpu().set_reg(Cpu::kPc, code);
  const Ticks taken = board_.now();
  board_.machine().add_breakpoint(handler);
  ASSERT_EQ(board_.machine().run(board_.now() + Rig::kSecond).outcome, Machine::Outcome::Breakpoint);
  EXPECT_EQ(board_.now() - taken, 12u) << "entry, before the handler's first instruction";
  board_.machine().clear_breakpoints();
  board_.machine().add_breakpoint(code);
  ASSERT_EQ(board_.machine().run(board_.now() + Rig::kSecond).outcome, Machine::Outcome::Breakpoint);
  EXPECT_EQ(board_.now() - taken, 12u + 2u + 10u) << "the handler's two instructions, then the return";
  board_.machine().clear_breakpoints();
  release_placed();
}

// Handlers for the timing tests: a store of r1 to [r0] (or of r3 to [r2]), then a return.
class ChainTiming : public NvicModel {
 protected:
  void vector(unsigned exception, std::uint32_t handler) {
    const std::vector<std::uint8_t> entry = {
        static_cast<std::uint8_t>(handler | 1), static_cast<std::uint8_t>(handler >> 8),
        static_cast<std::uint8_t>(handler >> 16), static_cast<std::uint8_t>(handler >> 24)};
    board_.cpu().write(4 * exception, entry);
  }
  Ticks run_to(std::uint32_t address) {
    board_.machine().clear_breakpoints();
    board_.machine().add_breakpoint(address);
    const auto r = board_.machine().run(board_.now() + Rig::kSecond);
    EXPECT_EQ(r.outcome, Machine::Outcome::Breakpoint);
    board_.machine().clear_breakpoints();
    return board_.now();
  }
};

// SPI1, pended by SPI0's handler at a lower priority, waits for SPI0 to return and is entered
// from its return in 6 cycles without unstacking; the code resumes 10 cycles after SPI1 returns.
TEST_F(ChainTiming, APendingHandlerIsTailChainedInSixCycles) {
  const std::uint32_t spi0 = load({0x6001, 0x4770});  // str r1, [r0]; bx lr
  const std::uint32_t spi1 = load({0xBF00, 0x4770});  // nop; bx lr
  const std::uint32_t code = load({0xBF00, 0xBF00, kLoop});
  vector(16 + SPI0_IRQn, spi0);
  vector(16 + SPI1_IRQn, spi1);
  bus_write(IP0 + SPI0_IRQn, 1, 0x20);
  bus_write(IP0 + SPI1_IRQn, 1, 0x40);
  board_.cpu().set_reg(Cpu::kR0, ISPR0);
  board_.cpu().set_reg(Cpu::kR1, 1u << SPI1_IRQn);
  pend(SPI0_IRQn);
  enable(SPI0_IRQn);
  enable(SPI1_IRQn);
  board_.cpu().set_reg(Cpu::kPc, code);
  const std::uint64_t chains = board_.stats().tail_chains;
  const Ticks taken = board_.now();
  EXPECT_EQ(run_to(spi0) - taken, 12u);
  EXPECT_EQ(run_to(spi1) - taken, 12u + 2u + 6u) << "SPI0's two instructions, then the tail-chain";
  EXPECT_EQ(board_.cpu().reg(Cpu::kLr), Cpu::kExcReturnThread);
  EXPECT_EQ(run_to(code) - taken, 12u + 2u + 6u + 2u + 10u);
  EXPECT_EQ(board_.stats().tail_chains - chains, 1u);
  release_placed();
}

// SysTick, of higher priority, comes due five cycles into SPI0's entry: its handler runs first,
// with the entry's 12 cycles and no more, and SPI0 follows by tail-chaining.
TEST_F(ChainTiming, AHigherPriorityArrivingDuringEntryTakesItsPlace) {
  const std::uint32_t systick = load({0x6013, 0x4770});  // str r3, [r2]; bx lr: stops the counter
  const std::uint32_t spi0 = load({0x4770});
  const std::uint32_t code = load({0xBF00, 0xBF00, kLoop});
  vector(15, systick);
  vector(16 + SPI0_IRQn, spi0);
  bus_write(IP0 + SPI0_IRQn, 1, 0x20);
  board_.cpu().set_reg(Cpu::kR2, SysTick_BASE);
  board_.cpu().set_reg(Cpu::kR3, 0);
  pend(SPI0_IRQn);
  enable(SPI0_IRQn);
  bus_write(SysTick_BASE + 4, 4, 4);  // zero five cycles after it starts
  bus_write(SysTick_BASE + 8, 4, 0);
  bus_write(SysTick_BASE, 4, SYST_CSR_ENABLE | SYST_CSR_TICKINT);
  board_.cpu().set_reg(Cpu::kPc, code);
  const Ticks taken = board_.now();
  EXPECT_EQ(run_to(systick) - taken, 12u) << "late arrival: the one entry";
  EXPECT_TRUE(board_.nvic().pending(SPI0_IRQn));
  EXPECT_EQ(run_to(spi0) - taken, 12u + 2u + 6u);
  EXPECT_EQ(run_to(code) - taken, 12u + 2u + 6u + 1u + 10u);
  release_placed();
}

// BASEPRI holds back what does not outrank it; PRIMASK everything configurable.
TEST_F(NvicModel, BasePriAndPriMaskHoldInterruptsBack) {
  struct Case {
    std::uint32_t basepri, primask;
    bool taken;
  };
  for (const Case c :
       {Case{0x40, 0, false}, Case{0x50, 0, true}, Case{0x30, 0, false}, Case{0, 1, false}, Case{0, 0, true}}) {
    board_.reset_chip();
    ASSERT_EQ(board_.run_to("main", board_.now() + Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
    bus_write(IP0 + SPI0_IRQn, 1, 0x40);
    pend(SPI0_IRQn);
    enable(SPI0_IRQn);
    board_.cpu().set_reg(Cpu::kBasepri, c.basepri);
    board_.cpu().set_reg(Cpu::kPrimask, c.primask);
    const auto r = run_at(load({kLoop}));
    EXPECT_EQ(r.outcome, c.taken ? Rig::Outcome::Stuck : Rig::Outcome::Idle) << c.basepri << " " << c.primask;
    release_placed();
  }
}

}  // namespace
}  // namespace varnek::test

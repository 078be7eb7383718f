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

}  // namespace
}  // namespace varnek::test

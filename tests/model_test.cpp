// Where the models' own logic can be wrong: FIFO order and overflow, interrupt priorities, line
// errors, the bus's decoding, bit-band and reports.
#include <algorithm>

#include "harness.h"

namespace varnek::test {
namespace {

// The models alone, driven straight through the bus; the core stays at the start of main.
using Models = FirmwareTest;

TEST_F(Models, SpiFifosKeepOrderAndOverflowPerRxof) {
  for (bool overwrite : {true, false}) {
    poke(CLKDIS, 2, 0);
    poke(SPICON, 2, 0x0843 | (overwrite ? 0x0100 : 0));  // master, TXWR, continuous
    poke(SPICON, 2, board_.spi(0).spicon() | 0x1000);     // empty the receive FIFO
    poke(SPICON, 2, board_.spi(0).spicon() & ~0x1000u);
    // Nothing on the lines: MISO floats high, but the order shows in the transmit side.
    for (std::uint32_t b = 1; b <= 4; ++b) poke(SPITX, 1, b);
    EXPECT_EQ(board_.spi(0).tx_level(), 3u) << "the first byte is already shifting";
    wait(Bench::kSecond / 100);
    EXPECT_EQ(board_.spi(0).rx_level(), 4u);
    poke(SPITX, 1, 5);
    wait(Bench::kSecond / 100);
    EXPECT_EQ(board_.spi(0).rx_level(), 4u) << "overflow never grows the FIFO past four";
    EXPECT_EQ(peek(SPISTA, 2) & 0x80, 0x80u) << "RXOF reported";
    EXPECT_EQ(peek(SPISTA, 2) & 0x80, 0u) << "and cleared by the read";
  }
}

TEST_F(Models, SpiExchangesWithTheSensorInFifoOrder) {
  poke(CLKDIS, 2, 0);
  poke(GP1 + GPCON, 2, 0xAA00);
  poke(SPICON, 2, 0xC9CF);
  board_.sensor().config().product_id = 0xBEEF;
  for (std::uint32_t b : {0x56u, 0x00u, 0x56u, 0x00u}) poke(SPITX, 1, b);
  wait(Bench::kSecond / 100);
  std::vector<std::uint32_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(peek(SPIRX, 1));
  // One chip-select assertion for all four bytes: one frame of four, which the sensor ignores.
  ASSERT_EQ(board_.sensor().frames().size(), 1u);
  EXPECT_EQ(board_.sensor().frames()[0].mosi.size(), 4u);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(peek(SPIRX, 1), 0u) << "an empty FIFO reads 0";
}

TEST_F(Models, SpiWithoutItsPinsOrClockReachesNobody) {
  poke(SPICON, 2, 0xC9CF);
  poke(SPITX, 1, 0x56);
  wait(Bench::kSecond / 100);
  EXPECT_EQ(board_.spi(0).rx_level(), 0u) << "clock gated at reset: nothing shifts";
  poke(CLKDIS, 2, 0);
  poke(SPITX, 1, 0x56);
  wait(Bench::kSecond / 100);
  EXPECT_TRUE(board_.sensor().frames().empty()) << "pins not on SPI0: the sensor sees nothing";
  EXPECT_EQ(peek(SPIRX, 1), 0xFFu) << "MISO pulled high";
}

// RXS is the FIFO mode's level: set while at least as many bytes wait as SPICON MOD moves (one
// for TX1RX1 up to four for TX4RX4).
TEST_F(Models, SpiRxsFollowsTheFifoMode) {
  poke(CLKDIS, 2, 0);
  for (std::uint32_t mode = 0; mode < 4; ++mode) {
    poke(SPICON, 2, (mode << 14) | 0x0843);  // master, transfer on write, continuous
    poke(SPICON, 2, (mode << 14) | 0x3843);  // and flush both FIFOs
    poke(SPICON, 2, (mode << 14) | 0x0843);
    for (std::uint32_t waiting = 0; waiting <= 4; ++waiting) {
      if (waiting > 0) {
        poke(SPITX, 1, 0x00);
        wait(Bench::kSecond / 1000);
      }
      ASSERT_EQ(board_.spi(0).rx_level(), waiting);
      const bool rxs = (peek(SPISTA, 2) & 0x800) != 0;
      EXPECT_EQ(rxs, waiting >= mode + 1) << "mode TX" << mode + 1 << "RX" << mode + 1 << ", " << waiting << " waiting";
    }
  }
}

TEST_F(Models, UartInterruptSourcesFollowThe16450Priorities) {
  poke(CLKDIS, 2, 0);
  poke(GP0 + GPCON, 2, 0x3C);
  poke(COMDIV, 2, 4);
  poke(COMFBR, 2, 0x88AE);
  poke(COMLCR, 1, 3);
  poke(COMIEN, 1, 0x0F);
  EXPECT_EQ(peek(COMIIR, 1), 0x2u) << "enabling ETBEI with THR empty raises transmit-empty";
  EXPECT_EQ(peek(COMIIR, 1), 0x1u) << "and the read that reports it ends it";
  board_.console().type_at(board_.now() + 10, 0x41);
  board_.console().type_at(board_.now() + 20, 0x42);  // overrun: 0x41 not read yet
  wait(Bench::kSecond / 1000);  // two character times on the line
  EXPECT_TRUE(board_.uart().irq().level());
  EXPECT_EQ(peek(COMIIR, 1), 0x6u) << "line status first";
  EXPECT_EQ(peek(COMLSR, 1) & 0x03, 0x03u) << "data ready and overrun";
  EXPECT_EQ(peek(COMIIR, 1), 0x4u) << "the line-status read ended that source";
  EXPECT_EQ(peek(COMTX, 1), 0x42u);
  EXPECT_EQ(peek(COMIIR, 1), 0x1u);
  board_.uart().set_modem_inputs(0x1);  // CTS rises
  EXPECT_EQ(peek(COMIIR, 1), 0x0u);
  EXPECT_EQ(peek(COMMSR, 1), 0x11u);
  EXPECT_EQ(peek(COMIIR, 1), 0x1u) << "reading COMMSR cleared the change bit";
}

TEST_F(Models, UartInjectedLineErrorsShowInTheLineStatus) {
  poke(CLKDIS, 2, 0);
  poke(GP0 + GPCON, 2, 0x3C);
  board_.console().type_at(board_.now() + 10, 0x55, LineErrors{true, true, false});
  wait(2 * Console::kCharTicks);
  EXPECT_EQ(peek(COMLSR, 1), 0x60u | 0x01 | 0x04 | 0x08);
  board_.console().type_at(board_.now() + 10, 0x55, LineErrors{false, false, true});
  wait(2 * Console::kCharTicks);
  EXPECT_EQ(peek(COMLSR, 1) & 0x10, 0x10u) << "break";
  EXPECT_EQ(peek(COMTX, 1), 0u) << "a break reads as a zero byte";
}

TEST_F(Models, ConsoleBytesReachTheReceiverOnlyThroughItsPin) {
  poke(CLKDIS, 2, 0);
  board_.console().type_at(board_.now() + 10, 0x41);  // port 0 pin 1 still on GPIO
  wait(2 * Console::kCharTicks);
  EXPECT_EQ(board_.uart().comlsr() & 0x01, 0u);
  poke(GP0 + GPCON, 2, 0x0C);
  board_.console().type_at(board_.now() + 10, 0x42);
  wait(2 * Console::kCharTicks);
  EXPECT_EQ(board_.uart().comlsr() & 0x01, 1u);
  EXPECT_EQ(peek(COMTX, 1), 0x42u);
}

TEST_F(Models, BusReportsWhatNoModelClaims) {
  EXPECT_EQ(board_.bus().unclaimed(), 0u);
  peek(0x40003000, 4);        // between blocks
  poke(SPI0 + 0x02, 2, 0x1);  // a reserved halfword inside a block
  EXPECT_EQ(board_.bus().unclaimed(), 2u);
  EXPECT_FALSE(log_.entries().back().claimed);
  const auto &notes = board_.notes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "bus: 32-bit read of 0x40003000, which no register answers"),
            notes.end());
}

TEST_F(Models, BitBandReachesOneBitOfAnyRegister) {
  const std::uint32_t alias = 0x42000000 + (GP0 + GPOUT - 0x40000000) * 32 + 3 * 4;
  poke(alias, 4, 1);
  EXPECT_EQ(board_.gpio(0).gpout(), 0x08);
  EXPECT_EQ(peek(alias, 4), 1u);
  EXPECT_EQ(peek(alias + 4, 4), 0u);
  poke(alias, 4, 0);
  EXPECT_EQ(board_.gpio(0).gpout(), 0x00);
}

TEST_F(Models, ScriptedReadsComeFirstThenTheModelAnswers) {
  board_.bus().script(COMIIR, {0x6, 0x4});
  EXPECT_EQ(peek(COMIIR, 1), 0x6u);
  EXPECT_TRUE(log_.entries().back().scripted);
  EXPECT_EQ(peek(COMIIR, 1), 0x4u);
  EXPECT_EQ(peek(COMIIR, 1), 0x1u);
  EXPECT_FALSE(log_.entries().back().scripted);
}

TEST_F(Models, ExceptionEntryStacksAnAlignedFrameAndReturnsIntact) {
  // An interrupt on an odd-word stack: the frame realigns to 8 and the return undoes it.
  board_.cpu().set_reg(UC_ARM_REG_SP, board_.stack_top() - 4);
  board_.cpu().set_reg(UC_ARM_REG_R0, 0x11111111);
  board_.cpu().set_reg(UC_ARM_REG_R12, 0xCCCCCCCC);
  const std::uint32_t frame = board_.cpu().enter_exception(16 + 17, 0x1234);
  EXPECT_EQ(frame % 8, 0u);
  EXPECT_EQ(board_.stack_top() - 4 - frame, 36u);
  EXPECT_EQ(board_.cpu().active_exception(), 33u);
  EXPECT_EQ(board_.cpu().reg(UC_ARM_REG_LR), 0xFFFFFFF9u);
  EXPECT_EQ(board_.read32(frame + 24), 0x1234u);
  EXPECT_EQ(board_.read32(frame + 28) & (1u << 9), 1u << 9) << "realignment recorded in xPSR";
  board_.cpu().set_reg(UC_ARM_REG_R0, 0);
  board_.cpu().exception_return();
  EXPECT_EQ(board_.cpu().reg(UC_ARM_REG_SP), board_.stack_top() - 4);
  EXPECT_EQ(board_.cpu().reg(UC_ARM_REG_R0), 0x11111111u);
  EXPECT_EQ(board_.cpu().reg(UC_ARM_REG_R12), 0xCCCCCCCCu);
  EXPECT_EQ(board_.cpu().pc(), 0x1234u);
  EXPECT_EQ(board_.cpu().active_exception(), 0u);
}

}  // namespace
}  // namespace varnek::test

// The UART: its interrupt sources and their priorities, line errors, the receiver's pin, a clock gated
// mid-character and each frame format on TXD.
#include <cmath>

#include "harness.h"

namespace varnek::test {
namespace {

// The UART driven straight through the bus; the core stays at the start of main.
class UartModel : public FirmwareTest {
 protected:
  // As bring-up leaves it, 115200 8N1 on port 0, but interrupts off.
  void at_115200_8n1() {
    bus_write(CLKDIS, 2, 0);
    bus_write(GP0 + GPCON, 2, 0x3C);
    bus_write(COMDIV, 2, 4);
    bus_write(COMFBR, 2, 0x88AE);
    bus_write(COMLCR, 1, 3);
  }
  Ticks frame(unsigned bits) {
    return static_cast<Ticks>(std::llround(bits * kTicksPerSecond / *board_.uart().baud()));
  }
  const std::vector<ConsoleByte> &console() { return board_.console().received(); }
  static constexpr std::uint32_t kUartGated = 0x08;
};

TEST_F(UartModel, InterruptSourcesFollowThe16450Priorities) {
  at_115200_8n1();
  bus_write(COMIEN, 1, 0x0F);
  EXPECT_EQ(bus_read(COMIIR, 1), 0x2u) << "enabling ETBEI with THR empty raises transmit-empty";
  EXPECT_EQ(bus_read(COMIIR, 1), 0x1u) << "and the read that reports it ends it";
  board_.console().type_at(board_.now() + 10, 0x41);
  board_.console().type_at(board_.now() + 20, 0x42);  // overrun: 0x41 not read yet
  wait(Rig::kSecond / 1000);                          // two character times on the line
  EXPECT_TRUE(board_.uart().irq().level());
  EXPECT_EQ(bus_read(COMIIR, 1), 0x6u) << "line status first";
  EXPECT_EQ(bus_read(COMLSR, 1) & 0x03, 0x03u) << "data ready and overrun";
  EXPECT_EQ(bus_read(COMIIR, 1), 0x4u) << "the line-status read ended that source";
  EXPECT_EQ(bus_read(COMTX, 1), 0x42u);
  EXPECT_EQ(bus_read(COMIIR, 1), 0x1u);
  board_.uart().set_modem_inputs(0x1);  // CTS rises
  EXPECT_EQ(bus_read(COMIIR, 1), 0x0u);
  EXPECT_EQ(bus_read(COMMSR, 1), 0x11u);
  EXPECT_EQ(bus_read(COMIIR, 1), 0x1u) << "reading COMMSR cleared the change bit";
}

TEST_F(UartModel, InjectedLineErrorsShowInTheLineStatus) {
  bus_write(CLKDIS, 2, 0);
  bus_write(GP0 + GPCON, 2, 0x3C);
  board_.console().type_at(board_.now() + 10, 0x55, LineErrors{true, true, false});
  wait(2 * Console::kCharTicks);
  EXPECT_EQ(bus_read(COMLSR, 1), 0x60u | 0x01 | 0x04 | 0x08);
  board_.console().type_at(board_.now() + 10, 0x55, LineErrors{false, false, true});
  wait(2 * Console::kCharTicks);
  EXPECT_EQ(bus_read(COMLSR, 1) & 0x10, 0x10u) << "break";
  EXPECT_EQ(bus_read(COMTX, 1), 0u) << "a break reads as a zero byte";
}

TEST_F(UartModel, ConsoleBytesReachTheReceiverOnlyThroughItsPin) {
  bus_write(CLKDIS, 2, 0);
  board_.console().type_at(board_.now() + 10, 0x41);  // port 0 pin 1 still on GPIO
  wait(2 * Console::kCharTicks);
  EXPECT_EQ(board_.uart().comlsr() & 0x01, 0u);
  bus_write(GP0 + GPCON, 2, 0x0C);
  board_.console().type_at(board_.now() + 10, 0x42);
  wait(2 * Console::kCharTicks);
  EXPECT_EQ(board_.uart().comlsr() & 0x01, 1u);
  EXPECT_EQ(bus_read(COMTX, 1), 0x42u);
}

TEST_F(UartModel, ACharacterGatedMidwayStallsThenFinishes) {
  at_115200_8n1();
  const Ticks start = board_.now();
  bus_write(COMTX, 1, 0x41);
  wait(frame(10) / 2);
  bus_write(CLKDIS, 2, kUartGated);
  wait(Rig::kSecond / 100);
  EXPECT_TRUE(console().empty()) << "nothing leaves while the clock is gated";
  EXPECT_EQ(bus_read(COMLSR, 1) & 0x40, 0u) << "the transmitter is not empty";
  const Ticks gated = board_.now() - start - frame(10) / 2;
  bus_write(CLKDIS, 2, 0);
  wait(Rig::kSecond / 100);
  ASSERT_EQ(console().size(), 1u);
  EXPECT_EQ(console()[0].value, 0x41);
  EXPECT_EQ(console()[0].time, start + frame(10) + gated) << "the rest of the character after the clock came back";
  EXPECT_EQ(bus_read(COMLSR, 1) & 0x60, 0x60u);
}

TEST_F(UartModel, ACharacterWrittenWhileGatedLeavesOnceTheClockReturns) {
  at_115200_8n1();
  bus_write(CLKDIS, 2, kUartGated);
  bus_write(COMTX, 1, 0x42);
  wait(Rig::kSecond / 100);
  EXPECT_TRUE(console().empty());
  const Ticks back = board_.now();
  bus_write(CLKDIS, 2, 0);
  wait(Rig::kSecond / 100);
  ASSERT_EQ(console().size(), 1u);
  EXPECT_EQ(console()[0].time, back + frame(10));
  EXPECT_EQ(bus_read(COMLSR, 1) & 0x40, 0x40u) << "TEMT: PutChar's wait would end";
}

// Each format's bits as TXD carries them, read back at mid-bit: start, data least significant
// first, parity, stop.
TEST_F(UartModel, FramesCarryTheirFormatOnTxd) {
  at_115200_8n1();
  struct Case {
    std::uint32_t lcr;
    std::uint8_t value;
    std::vector<int> bits;  // after the start bit
  };
  const Case cases[] = {
      {0x03, 0x41, {1, 0, 0, 0, 0, 0, 1, 0, 1}},     // 8N1
      {0x1B, 0x41, {1, 0, 0, 0, 0, 0, 1, 0, 0, 1}},  // 8E1: two ones, even parity 0
      {0x0B, 0x41, {1, 0, 0, 0, 0, 0, 1, 0, 1, 1}},  // 8O1
      {0x07, 0x41, {1, 0, 0, 0, 0, 0, 1, 0, 1, 1}},  // 8N2
      {0x1E, 0x07, {1, 1, 1, 0, 0, 0, 0, 1, 1, 1}},  // 7E2: three ones, parity 1
      {0x00, 0x15, {1, 0, 1, 0, 1, 1}},              // 5N1
  };
  for (const Case &c : cases) {
    bus_write(COMLCR, 1, c.lcr);
    Edges txd(board_.uart().txd());
    bus_write(COMTX, 1, c.value);
    const Ticks start = board_.now();
    wait(Rig::kSecond / 100);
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

}  // namespace
}  // namespace varnek::test

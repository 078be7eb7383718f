// The SPI controller: its FIFOs and their overflow, RXS, the pins and the clock it needs, chip select
// and a clock gated mid-byte.

#include "harness.h"

namespace varnek::test {
namespace {

// The controller driven straight through the bus; the core stays at the start of main.
class SpiModel : public FirmwareTest {
 protected:
  static constexpr std::uint32_t kSpi0Gated = 0xF5;
};

TEST_F(SpiModel, FifosKeepOrderAndOverflowPerRxof) {
  for (bool overwrite : {true, false}) {
    bus_write(CLKDIS, 2, 0);
    bus_write(SPICON, 2, 0x0843 | (overwrite ? 0x0100 : 0));  // master, TXWR, continuous
    bus_write(SPICON, 2, board_.spi(0).spicon() | 0x1000);    // empty the receive FIFO
    bus_write(SPICON, 2, board_.spi(0).spicon() & ~0x1000u);
    // Nothing on the lines: MISO floats high, but the order shows in the transmit side.
    for (std::uint32_t b = 1; b <= 4; ++b) bus_write(SPITX, 1, b);
    EXPECT_EQ(board_.spi(0).tx_level(), 3u) << "the first byte is already shifting";
    wait(Rig::kSecond / 100);
    EXPECT_EQ(board_.spi(0).rx_level(), 4u);
    bus_write(SPITX, 1, 5);
    wait(Rig::kSecond / 100);
    EXPECT_EQ(board_.spi(0).rx_level(), 4u) << "overflow never grows the FIFO past four";
    EXPECT_EQ(bus_read(SPISTA, 2) & 0x80, 0x80u) << "RXOF reported";
    EXPECT_EQ(bus_read(SPISTA, 2) & 0x80, 0u) << "and cleared by the read";
  }
}

TEST_F(SpiModel, ExchangesWithTheSensorInFifoOrder) {
  bus_write(CLKDIS, 2, 0);
  bus_write(GP1 + GPCON, 2, 0xAA00);
  bus_write(SPICON, 2, 0xC9CF);
  board_.sensor().config().product_id = 0xBEEF;
  for (std::uint32_t b : {0x56u, 0x00u, 0x56u, 0x00u}) bus_write(SPITX, 1, b);
  wait(Rig::kSecond / 100);
  std::vector<std::uint32_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(bus_read(SPIRX, 1));
  // One chip-select assertion for all four bytes: one frame of four, which the sensor ignores.
  ASSERT_EQ(board_.sensor().frames().size(), 1u);
  EXPECT_EQ(board_.sensor().frames()[0].mosi.size(), 4u);
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(bus_read(SPIRX, 1), 0u) << "an empty FIFO reads 0";
}

TEST_F(SpiModel, WithoutItsPinsOrClockReachesNobody) {
  bus_write(SPICON, 2, 0xC9CF);
  bus_write(SPITX, 1, 0x56);
  wait(Rig::kSecond / 100);
  EXPECT_EQ(board_.spi(0).rx_level(), 0u) << "clock gated at reset: nothing shifts";
  bus_write(CLKDIS, 2, 0);
  bus_write(SPITX, 1, 0x56);
  wait(Rig::kSecond / 100);
  EXPECT_TRUE(board_.sensor().frames().empty()) << "pins not on SPI0: the sensor sees nothing";
  EXPECT_EQ(bus_read(SPIRX, 1), 0xFFu) << "MISO pulled high";
}

// RXS is the FIFO mode's level: set while at least as many bytes wait as SPICON MOD moves (one
// for TX1RX1 up to four for TX4RX4).
TEST_F(SpiModel, RxsFollowsTheFifoMode) {
  bus_write(CLKDIS, 2, 0);
  for (std::uint32_t mode = 0; mode < 4; ++mode) {
    bus_write(SPICON, 2, (mode << 14) | 0x0843);  // master, transfer on write, continuous
    bus_write(SPICON, 2, (mode << 14) | 0x3843);  // and flush both FIFOs
    bus_write(SPICON, 2, (mode << 14) | 0x0843);
    for (std::uint32_t waiting = 0; waiting <= 4; ++waiting) {
      if (waiting > 0) {
        bus_write(SPITX, 1, 0x00);
        wait(Rig::kSecond / 1000);
      }
      ASSERT_EQ(board_.spi(0).rx_level(), waiting);
      const bool rxs = (bus_read(SPISTA, 2) & 0x800) != 0;
      EXPECT_EQ(rxs, waiting >= mode + 1) << "mode TX" << mode + 1 << "RX" << mode + 1 << ", " << waiting << " waiting";
    }
  }
}

TEST_F(SpiModel, AByteGatedMidwayStopsShiftingAndResumes) {
  bring_up_spi0();
  Edges sclk(board_.spi(0).sclk());
  const Ticks start = board_.now();
  const Ticks byte = 8 * 16;  // 8 us at 1 MHz
  bus_write(SPITX, 1, 0x56);
  wait(byte / 2);
  const std::size_t edges_before = sclk.at.size();
  bus_write(CLKDIS, 2, kSpi0Gated);
  wait(Rig::kSecond / 1000);
  EXPECT_EQ(sclk.at.size(), edges_before) << "no clock edge while gated";
  EXPECT_EQ(board_.spi(0).rx_level(), 0u);
  const Ticks gated = board_.now() - start - byte / 2;
  bus_write(CLKDIS, 2, 0xF4);
  wait(Rig::kSecond / 1000);
  EXPECT_EQ(board_.spi(0).rx_level(), 1u);
  ASSERT_EQ(sclk.at.size(), 16u);
  EXPECT_EQ(sclk.at.back().first, start + byte - 4 + gated) << "the last rising edge, shifted by the gap";
}

TEST_F(SpiModel, ChipSelectDropsAfterEachByteWithoutContinuousMode) {
  bring_up_spi0();
  Edges cs(board_.spi(0).cs());
  bus_write(SPICON, 2, 0xC1CF);  // bring-up's setting less SPICON_CON
  bus_write(SPITX, 1, 0x56);
  bus_write(SPITX, 1, 0x00);
  wait(Rig::kSecond / 1000);
  EXPECT_EQ(cs.at.size(), 4u) << "low, high, low, high";
  ASSERT_EQ(board_.sensor().frames().size(), 2u);
  EXPECT_EQ(board_.sensor().frames()[0].mosi.size(), 1u);
  cs.at.clear();
  bus_write(SPICON, 2, 0xC9CF);  // continuous: one assertion for both
  bus_write(SPITX, 1, 0x56);
  bus_write(SPITX, 1, 0x00);
  wait(Rig::kSecond / 1000);
  EXPECT_EQ(cs.at.size(), 2u);
  EXPECT_EQ(board_.sensor().frames().back().mosi, (std::vector<std::uint8_t>{0x56, 0x00}));
}

}  // namespace
}  // namespace varnek::test

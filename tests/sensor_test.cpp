// The sensor register protocol: frames as the sensor sees them on SPI0.
#include "harness.h"

namespace varnek::test {
namespace {

class SensorProtocol : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    bring_up_spi0();
  }
  const std::vector<SensorFrame> &frames() { return board_.sensor().frames(); }
  using Bytes = std::vector<std::uint8_t>;
};

TEST_F(SensorProtocol, WriteSendsAddressWithBit7AndOnlyTheLowByte) {
  call("QuelsorWriteCommand", {0x3F, 0x108});
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0].mosi, (Bytes{0xBF, 0x08}));
  EXPECT_TRUE(board_.sensor().busy()) << "0x08 at 0x3F starts a capture";
}

TEST_F(SensorProtocol, ReadRepeatsTheRequestAndTakesTheSecondReply) {
  board_.sensor().config().product_id = 0x1234;
  const auto r = call("QuelsorReadCommand", {0x56});
  EXPECT_EQ(r.r0, 0x1234u);
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_EQ(frames()[0].mosi, (Bytes{0x56, 0x00}));
  EXPECT_EQ(frames()[1].mosi, (Bytes{0x56, 0x00}));
  EXPECT_EQ(frames()[1].miso, (Bytes{0x12, 0x34})) << "high byte first";
  // The first reply answers whatever was asked before, here nothing: it is not the result.
  EXPECT_EQ(frames()[0].miso, (Bytes{0x00, 0x00}));
}

TEST_F(SensorProtocol, ReadResultCoversTheWholeSixteenBits) {
  for (std::uint16_t id : {0x0000, 0x00FF, 0xFF00, 0xFFFF, 0x8001}) {
    board_.sensor().config().product_id = id;
    EXPECT_EQ(result("QuelsorReadCommand", {0x56}), id);
  }
}

TEST_F(SensorProtocol, AddressGoesOutUnchanged) {
  call("QuelsorReadCommand", {0x96});  // bit 7 set: on the wire a write frame
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_EQ(frames()[0].mosi, (Bytes{0x96, 0x00}));
}

// Every frame is followed by a 5-unit pause before anything else reaches SPI0.
TEST_F(SensorProtocol, StartAcquiringIsOneFrameThenAPause) {
  const auto pause = call("Delay1", {5});
  mark();
  const auto r = call("QuelsorStartAcquiring");
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0].mosi, (Bytes{0xBF, 0x08}));
  EXPECT_EQ(writes_to(SPITX), (std::vector<Acc>{W8(SPITX, 0xBF), W8(SPITX, 0x08)}));
  // The call lasts the frame plus at least the pause.
  EXPECT_GE(r.instructions, pause.instructions);
  EXPECT_GE(r.ticks, pause.ticks + 2 * board_.spi(0).byte_ticks());
}

TEST_F(SensorProtocol, FramesAreSpacedByThePause) {
  const auto pause = call("Delay1", {5});
  call("QuelsorReadCommand", {0x56});
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_GE(frames()[1].start - frames()[0].start, pause.ticks);
  EXPECT_EQ(board_.sensor().gap_violations(), 0u);
}

}  // namespace
}  // namespace varnek::test

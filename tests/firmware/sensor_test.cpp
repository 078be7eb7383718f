// The sensor register protocol: frames as the sensor sees them on SPI0.
#include "harness.h"

namespace varnek::test {
namespace {

// A byte on SPI0 as bring-up sets it: eight clocks at 1 MHz, 8 us.
constexpr Ticks kByteAtDivider7 = 8 * 16;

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
  EXPECT_TRUE(board_.sensor().busy().level()) << "0x08 at 0x3F starts a capture";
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
  EXPECT_GE(r.ticks, pause.ticks + 2 * kByteAtDivider7);
}

TEST_F(SensorProtocol, FramesAreSpacedByThePause) {
  const auto pause = call("Delay1", {5});
  call("QuelsorReadCommand", {0x56});
  ASSERT_EQ(frames().size(), 2u);
  EXPECT_GE(frames()[1].start - frames()[0].start, pause.ticks);
  EXPECT_EQ(board_.sensor().gap_violations(), 0u);
}

// The spectrum readout.
class Readout : public SensorProtocol {
 protected:
  void SetUp() override {
    SensorProtocol::SetUp();
    for (unsigned k = 0; k < 256; ++k) {
      board_.sensor().config().spectra[0][k] = static_cast<std::uint16_t>(0xAB00 + k);
      board_.sensor().config().spectra[1][k] = static_cast<std::uint16_t>(0x1100 + k);
      board_.sensor().config().spectra[2][k] = static_cast<std::uint16_t>(0xCD00 + k);
    }
    board_.sensor().config().capture_ticks = Rig::kSecond / 50;  // a 20 ms capture, over in the wait below
    call("QuelsorStartAcquiring");
    board_.scheduler().skip_to(board_.now() + Rig::kSecond / 10);  // capture over
    board_.sensor().clear_frames();
    mark();
  }
  // A buffer of 256 entries with a guard word on each side.
  std::uint32_t buffer() {
    std::vector<std::uint8_t> bytes(4 * 258, 0x5A);
    return place(bytes) + 4;
  }
  std::uint32_t word(std::uint32_t address) const { return board_.read32(address); }
};

TEST_F(Readout, OneAxisFillsExactlyItsEntriesFromTheFirst) {
  const std::uint32_t buf = buffer();
  call("QuelsorReadFFTData", {buf, 0x16});
  for (unsigned k = 0; k < 256; ++k) ASSERT_EQ(word(buf + 4 * k), 0x1100u + k) << "entry " << k;
  EXPECT_EQ(word(buf - 4), 0x5A5A5A5Au);
  EXPECT_EQ(word(buf + 4 * 256), 0x5A5A5A5Au);
  // Index written to 0, a priming request, then 256 repeats: 259 frames.
  ASSERT_EQ(frames().size(), 259u);
  EXPECT_EQ(frames()[0].mosi, (Bytes{0x90, 0x00}));
  EXPECT_EQ(frames()[1].mosi, (Bytes{0x91, 0x00}));
  for (unsigned k = 2; k < 259; ++k) ASSERT_EQ(frames()[k].mosi, (Bytes{0x16, 0x00}));
}

TEST_F(Readout, RepliesAreStoredHighByteFirstInTheLowHalf) {
  const std::uint32_t buf = buffer();
  call("QuelsorReadFFTData", {buf, 0x14});
  EXPECT_EQ(word(buf), 0x0000AB00u);
  EXPECT_EQ(word(buf + 4 * 0xCD), 0x0000ABCDu);
}

TEST_F(Readout, TheBusyWaitLooksOnlyAtTheLevelOfBitZero) {
  struct Case {
    std::vector<std::uint32_t> gpin;
  };
  const Case cases[] = {
      {{0x00}},                    // already low: no edge needed
      {{0x01, 0xFF, 0x03, 0xFE}},  // other pins high do not matter
  };
  for (const Case &c : cases) {
    release_placed();
    board_.bus().script(GP2 + GPIN, c.gpin);
    mark();
    call("QuelsorReadThreeAxisData", {buffer(), buffer(), buffer()});
    std::size_t polls = 0;
    for (const Acc &a : accesses()) {
      if (a.address == SPITX) break;
      if (a.address == GP2 + GPIN) ++polls;
    }
    EXPECT_EQ(polls, c.gpin.size());
  }
}

TEST_F(Readout, ThreeAxesComeInTheOrderXYZ) {
  const std::uint32_t x = buffer(), y = buffer(), z = buffer();
  call("QuelsorReadThreeAxisData", {x, y, z});
  EXPECT_EQ(word(x + 4), 0xAB01u);
  EXPECT_EQ(word(y + 4), 0x1101u);
  EXPECT_EQ(word(z + 4), 0xCD01u);
  ASSERT_EQ(frames().size(), 3u * 259);
  EXPECT_EQ(frames()[2].mosi[0], 0x14);
  EXPECT_EQ(frames()[259 + 2].mosi[0], 0x16);
  EXPECT_EQ(frames()[2 * 259 + 2].mosi[0], 0x18);
}

}  // namespace
}  // namespace varnek::test

// The sensor as it sits on SPI0: the spacing it needs between frames, MISO through its pad, and a
// capture started again.
#include <algorithm>

#include "harness.h"

namespace varnek::test {
namespace {

// SPI0 as bring-up leaves it, driven straight through the bus.
class SensorModel : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    bring_up_spi0();
  }
};

// The sensor notes frames that follow the previous one closer than 20 us: 10 us apart is noted,
// 25 us apart is not.
TEST_F(SensorModel, FramesCloserThanTwentyMicrosecondsAreNoted) {
  struct Case {
    Ticks gap;
    std::size_t violations;
  };
  Ticks end = 0;  // when chip select last rose
  board_.spi(0).cs().watch([&end](Ticks t, bool level) {
    if (level) end = t;
  });
  for (const Case c : {Case{16 * 10, 1}, Case{16 * 25, 0}}) {
    const std::size_t before = board_.sensor().gap_violations();
    end = 0;
    bus_write(SPITX, 1, 0x56);
    bus_write(SPITX, 1, 0x00);
    for (int t = 0; end == 0 && t < 16 * 100; ++t) wait(1);  // to the tick the frame ends
    ASSERT_NE(end, 0u);
    board_.scheduler().skip_to(end + c.gap);
    bus_write(SPITX, 1, 0x56);
    bus_write(SPITX, 1, 0x00);
    wait(Rig::kSecond / 1000);
    EXPECT_EQ(board_.sensor().gap_violations() - before, c.violations) << c.gap / 16 << " us apart";
    wait(Rig::kSecond / 1000);
  }
  EXPECT_NE(
      std::find(board_.notes().begin(), board_.notes().end(), "sensor: frames closer together than the sensor allows"),
      board_.notes().end());
}

// MISO reaches the controller only while port 1 pin 4 has the SPI function: on GPIO the
// controller reads the idle-high level whatever the sensor drives.
TEST_F(SensorModel, MisoFollowsItsPadOnlyOnTheSpiFunction) {
  struct Case {
    std::uint32_t function;
    std::vector<std::uint32_t> replies;
  };
  for (const Case &c : {Case{2, {0x0A, 0x51}}, Case{0, {0xFF, 0xFF}}}) {
    call("DioCfgPin", {GP1, 4, c.function});
    for (int k = 0; k < 2; ++k) {  // the product identifier comes back in the second frame
      bus_write(SPITX, 1, 0x56);
      bus_write(SPITX, 1, 0x00);
      wait(Rig::kSecond / 1000);
    }
    std::vector<std::uint32_t> got;
    while (board_.spi(0).rx_level() > 2) bus_read(SPIRX, 1);
    while (board_.spi(0).rx_level() > 0) got.push_back(bus_read(SPIRX, 1));
    EXPECT_EQ(got, c.replies) << "pin 4 on function " << c.function;
  }
}

TEST_F(SensorModel, ACaptureStartedAgainRunsItsWholeTimeFromTheRestart) {
  board_.sensor().config().capture_ticks = Rig::kSecond / 50;  // 20 ms
  Edges busy(board_.sensor().busy());
  call("QuelsorStartAcquiring");
  const Ticks first = busy.at.at(0).first;
  wait(Rig::kSecond / 100 - (board_.now() - first));  // 10 ms into the 20 ms capture
  call("QuelsorStartAcquiring");
  wait(Rig::kSecond / 20);
  ASSERT_EQ(busy.at.size(), 2u) << "one rise, one fall: the restart kept the line high";
  const Ticks restart = board_.sensor().frames().back().start;
  const Ticks capture = board_.sensor().config().capture_ticks;
  EXPECT_GT(busy.at[1].first, restart + capture - 16 * 20) << "the fall comes a whole capture after the restart";
  EXPECT_LT(busy.at[1].first, restart + capture + 16 * 20);
}

}  // namespace
}  // namespace varnek::test

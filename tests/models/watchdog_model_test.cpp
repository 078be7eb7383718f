// The watchdog as the chip runs it: its count from reset, the time-out to the tick, a reset or an
// interrupt request.

#include "harness.h"

namespace varnek::test {
namespace {

using WatchdogModel = FirmwareTest;

TEST_F(WatchdogModel, CountsDownFromResetAtPrescaler256) {
  const std::uint32_t first = bus_read(T3VAL, 2);
  board_.scheduler().skip_to(board_.now() + Rig::kSecond);  // 128 counts at 32768 / 256
  const std::uint32_t later = bus_read(T3VAL, 2);
  EXPECT_LE(first, 0x1000u);
  EXPECT_EQ(first - later, 128u);
}

TEST_F(WatchdogModel, TimeOutInResetModeResetsTheChip) {
  call("WdtLd", {0x10});  // 16 counts at prescaler 256: 125 ms
  call("WdtClrInt");
  const std::uint8_t mark[4] = {0xA5, 0xA5, 0xA5, 0xA5};
  board_.cpu().write(0x20000100, mark);  // RAM outlives a chip reset until start-up zeroes it
  board_.scheduler().skip_to(board_.now() + Rig::kSecond / 4);
  const auto r = board_.run_to("main", board_.now() + Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Breakpoint) << "the core restarted from the vector table";
  EXPECT_EQ(board_.stats().chip_resets, 1u);
  EXPECT_EQ(board_.watchdog().t3con(), 0xE9) << "registers back at their reset values";
  EXPECT_EQ(board_.read32(0x20000100), 0u) << "start-up zeroed RAM again";
}

// The time-out falls (T3LD + 1) counts of the prescaled 32.768 kHz clock after the clear key
// restarts the count, to the tick: 17 counts of 488 ticks (30.5 us) at prescaler 1.
TEST_F(WatchdogModel, TimesOutOneCountAfterTheCountPassesZero) {
  bus_write(T3CON, 2, 0xE2);  // running, periodic, interrupt mode, prescaler 1
  bus_write(T3LD, 2, 0x10);
  wait(Rig::kSecond / 1000);  // past the load's sync time
  std::vector<Ticks> rises;
  board_.watchdog().irq().watch([&](Ticks t, bool level) {
    if (level) rises.push_back(t);
  });
  const Ticks start = board_.now();
  bus_write(T3CLRI, 2, 0xCCCC);
  wait(Rig::kSecond / 100);
  ASSERT_FALSE(rises.empty());
  EXPECT_EQ(rises[0] - start, 17u * 488u);
}

TEST_F(WatchdogModel, TimeOutInInterruptModeRaisesItsRequest) {
  call("WdtCfg", {0x0, 0x2, 0x0});  // prescaler 1: 0x1000 counts take 125 ms
  call("WdtClrInt");
  board_.scheduler().skip_to(board_.now() + Rig::kSecond / 4);
  EXPECT_TRUE(board_.watchdog().irq().level());
  EXPECT_EQ(bus_read(T3STA, 2) & 1, 1u);
  EXPECT_EQ(board_.stats().chip_resets, 0u);
  board_.scheduler().skip_to(board_.now() + Rig::kSecond / 1000);  // past the clear's sync time
  EXPECT_EQ(result("WdtClrInt"), 1);
  EXPECT_FALSE(board_.watchdog().irq().level()) << "the clear key ends the request";
}

}  // namespace
}  // namespace varnek::test

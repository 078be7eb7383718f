// A board's state saved at a stop and restored, on the same board after it ran on or on a new one,
// gives the rest of the run exactly as it went without the stop.
#include <gtest/gtest.h>

#include "harness.h"
#include "summary.h"

namespace varnek::test {
namespace {

constexpr Ticks kMs = Rig::kSecond / 1000;

// Bytes typed on the console during the readout, so that the state holds queued input and a
// character half sent.
void Type(Rig &b) {
  for (int k = 0; k < 40; ++k) b.console().type_at(410 * kMs + 1000 * k + 7, static_cast<std::uint8_t>('a' + k % 26));
}

RunSummary Finish(Rig &b) {
  const Rig::Result r = b.run(2 * Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
  return Summarize(b);
}

struct Point {
  Ticks at;
  const char *into;  // then on into this function, a little way past its entry
  Ticks past = 150;
};

class StateTest : public ::testing::TestWithParam<Point> {};

TEST_P(StateTest, TheRestOfTheRunIsTheSameFromARestoredState) {
  Rig undisturbed(Image("firmware.elf"));
  Type(undisturbed);
  const RunSummary whole = Finish(undisturbed);
  ASSERT_EQ(whole.console.size(), 17u);  // "Product ID: 0A51\n"

  Rig b(Image("firmware.elf"));
  Type(b);
  ASSERT_EQ(b.run(GetParam().at).outcome, Rig::Outcome::Timeout);
  if (GetParam().into) {
    ASSERT_EQ(b.run_to(GetParam().into, Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
    ASSERT_EQ(b.run(b.now() + GetParam().past).outcome, Rig::Outcome::Timeout);
  }
  const bool in_frame = b.spi(0).tx_level() + b.spi(0).rx_level() > 0;
  const bool in_handler = b.cpu().active_exception() != 0;
  const std::vector<std::uint8_t> saved = b.save_state();
  const Ticks at = b.now();
  if (GetParam().into) {
    EXPECT_TRUE(std::string(GetParam().into) == "SpiFunction" ? in_frame : in_handler);
  }
  EXPECT_EQ(Finish(b), whole);

  // The same board, back from its idle loop.
  b.load_state(saved);
  EXPECT_EQ(b.now(), at);
  EXPECT_EQ(Finish(b), whole);

  // A new board on the same image: what it received before the state is not part of it.
  Rig fresh(Image("firmware.elf"));
  fresh.load_state(saved);
  RunSummary rest = Finish(fresh);
  RunSummary expected = whole;
  std::erase_if(expected.console, [at](const auto &c) { return c.first <= at; });
  EXPECT_EQ(rest, expected);
}

// Before the sensor answers, in the busy wait, in the readout while console bytes arrive, an odd
// tick into a console character, inside SPI frames, and inside the UART's interrupt handler.
INSTANTIATE_TEST_SUITE_P(At, StateTest,
                         ::testing::Values(Point{3 * kMs, nullptr}, Point{250 * kMs, nullptr},
                                           Point{400 * kMs, nullptr}, Point{412 * kMs + 333, nullptr},
                                           Point{2 * kMs, "SpiFunction"}, Point{415 * kMs, "SpiFunction"},
                                           Point{2 * kMs, "UART_Int_Handler", 6},
                                           Point{411 * kMs, "UART_Int_Handler", 6}),
                         [](const ::testing::TestParamInfo<Point> &p) {
                           return std::to_string(p.param.at) + (p.param.into ? std::string("_") + p.param.into : "");
                         });

TEST(State, ARestoreRefusesBytesThatDoNotFit) {
  Rig b(Image("firmware.elf"));
  std::vector<std::uint8_t> saved = b.save_state();
  saved.pop_back();
  EXPECT_THROW(b.load_state(saved), SimError);
  saved.push_back(0);
  saved.push_back(0);
  EXPECT_THROW(b.load_state(saved), SimError);
}

}  // namespace
}  // namespace varnek::test

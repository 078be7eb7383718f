// The saved state holds everything a part needs: a scenario driven on the bus gives the same
// readings when, at every scheduled event and after every access, the run moves to a second board
// through its saved state as when it stays on one. A field a part leaves out of its state keeps
// the other board's value and changes what the scenario reads.
#include <functional>
#include <sstream>

#include "harness.h"

namespace varnek::test {
namespace {

// Two boards at the start of main; the scenario runs on whichever holds the run.
class RoundTrip {
 public:
  explicit RoundTrip(bool moving) : moving_(moving) {
    for (auto *b : {&a_, &b_}) b->run_to("main", Rig::kSecond);
  }
  Rig &board() { return *here_; }
  void write(std::uint32_t address, unsigned width, std::uint32_t value) {
    board().bus().write(address, width, value);
    move();
  }
  std::uint32_t read(std::uint32_t address, unsigned width) {
    const std::uint32_t v = board().bus().read(address, width);
    move();
    return v;
  }
  // Time passes event by event, the run moving after each.
  void wait(Ticks t) {
    const Ticks end = board().now() + t;
    while (board().now() < end) {
      const std::uint64_t ran = board().scheduler().events_run();
      board().scheduler().skip_to(std::min(end, board().scheduler().next_due()));
      if (board().scheduler().events_run() != ran) move();
    }
  }
  // What the console received, with the times.
  std::string console() {
    std::ostringstream s;
    for (const ConsoleByte &c : board().console().received()) s << c.time << ':' << int(c.value) << ' ';
    return s.str();
  }

 private:
  void move() {
    if (!moving_) return;
    Rig &there = here_ == &a_ ? b_ : a_;
    there.load_state(here_->save_state());
    there.console().take_received(here_->console());
    here_ = &there;
  }
  bool moving_;
  Rig a_{Image("firmware_test.elf")}, b_{Image("firmware_test.elf")};
  Rig *here_ = &a_;
};

struct Scenario {
  const char *name;
  std::function<std::string(RoundTrip &)> readings;
};

const Scenario kScenarios[] = {
    // The UART's clock gated in the middle of a character and back: the character resumes where it
    // stopped, after the gap.
    {"UartGatedMidCharacter",
     [](RoundTrip &t) {
       t.write(CLKDIS, 2, 0);
       t.write(GP0 + GPCON, 2, 0x3C);
       t.write(COMDIV, 2, 4);
       t.write(COMFBR, 2, 0x88AE);
       t.write(COMLCR, 1, 3);
       t.write(COMTX, 1, 0x41);
       t.wait(700);
       t.write(CLKDIS, 2, 0x08);
       t.wait(Rig::kSecond / 100);
       t.write(CLKDIS, 2, 0);
       t.wait(Rig::kSecond / 100);
       return t.console() + std::to_string(t.read(COMLSR, 1));
     }},
    // A clear of the watchdog shows in T3STA for the three slow clocks it takes to get there.
    {"WatchdogClearSync",
     [](RoundTrip &t) {
       std::string s;
       t.write(T3CLRI, 2, 0xCCCC);
       for (int k = 0; k < 6; ++k) {
         s += std::to_string(t.read(T3STA, 2)) + " ";
         t.wait(16 * 20);  // 20 us
       }
       return s;
     }},
    // The receive FIFO overflows; the sticky RXOF shows until SPISTA is read.
    {"SpiReceiveOverflowSticky",
     [](RoundTrip &t) {
       t.write(CLKDIS, 2, 0);
       t.write(SPICON, 2, 0x0843);  // master, TXWR, continuous
       for (std::uint32_t b = 1; b <= 4; ++b) t.write(SPITX, 1, b);
       t.wait(Rig::kSecond / 100);
       t.write(SPITX, 1, 5);
       t.wait(Rig::kSecond / 100);
       std::string s;
       for (int k = 0; k < 3; ++k) s += std::to_string(t.read(SPISTA, 2)) + " ";
       return s;
     }},
};

class StateRoundTrip : public ::testing::TestWithParam<Scenario> {};

TEST_P(StateRoundTrip, MovingToAnotherBoardAtEveryEventChangesNothing) {
  RoundTrip staying(false), moving(true);
  const std::string expected = GetParam().readings(staying);
  EXPECT_EQ(GetParam().readings(moving), expected);
}

INSTANTIATE_TEST_SUITE_P(Models, StateRoundTrip, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &p) { return std::string(p.param.name); });

}  // namespace
}  // namespace varnek::test

// The board's history: going back to any moment gives that moment exactly, and going forward from
// it again gives the same run, the inputs from outside applied where they came.
#include <gtest/gtest.h>

#include "harness.h"
#include "rig/history.h"
#include "summary.h"

namespace varnek::test {
namespace {

constexpr Ticks kMs = Rig::kSecond / 1000;

// The core as a debugger sees it, and where the run is.
struct Moment {
  std::array<std::uint32_t, 17> regs;
  Machine::Position at;
  bool operator==(const Moment &) const = default;
};

Moment Now(Rig &b) {
  Moment m{{}, b.machine().position()};
  for (int r = 0; r <= 12; ++r) m.regs[r] = b.cpu().reg(Cpu::kR0 + r);
  m.regs[13] = b.cpu().reg(Cpu::kSp);
  m.regs[14] = b.cpu().reg(Cpu::kLr);
  m.regs[15] = b.cpu().reg(Cpu::kPc);
  m.regs[16] = b.cpu().reg(Cpu::kXpsr);
  return m;
}

// Runs in slices as a live session does, the history told after each; bytes typed at 300 ms.
void RunLive(Rig &b, History &h, Ticks until) {
  while (b.now() < until) {
    const auto r = b.machine().run(std::min(until, b.now() + kMs), Machine::AtRest::Wait);
    h.ran();
    if (b.now() >= 300 * kMs && b.now() < 301 * kMs)
      h.input([at = b.now() + 100](Rig &board) { board.console().type_at(at, 'x'); }, 1);
    if (r.outcome != Machine::Outcome::Timeout && r.outcome != Machine::Outcome::Idle) FAIL() << "stopped";
  }
}

// Snapshots close together, and only the one at reset: every replay then runs from power-on.
class HistoryTest : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(HistoryTest, GoingBackThenForwardGivesTheSameRun) {
  Rig b(Image("firmware.elf"));
  History h(b, GetParam());
  RunLive(b, h, 415 * kMs);
  const Moment mid = Now(b);
  RunLive(b, h, 600 * kMs);
  const Moment late = Now(b);
  const std::uint64_t late_interrupts = b.stats().interrupts;
  RunLive(b, h, 900 * kMs);
  const RunSummary whole = Summarize(b);
  ASSERT_TRUE(whole.idle);
  EXPECT_EQ(whole.interrupts, 19u);  // the typed byte's
  EXPECT_EQ(h.snapshots() > 100, GetParam() < kMs);

  h.go_to(mid.at);
  EXPECT_EQ(Now(b), mid);
  EXPECT_TRUE(h.in_past());
  EXPECT_EQ(h.continue_forward(), std::nullopt);
  EXPECT_FALSE(h.in_past());
  EXPECT_EQ(Summarize(b), whole);
  // From the start of the history, over the typed byte, too.
  h.go_to(h.start());
  h.go_to(late.at);
  EXPECT_EQ(Now(b), late);
  EXPECT_EQ(b.stats().interrupts, late_interrupts);
  h.go_to(h.start());
  EXPECT_EQ(b.now(), 0u);
  EXPECT_EQ(h.continue_forward(), std::nullopt);
  EXPECT_EQ(Summarize(b), whole);
}

TEST_P(HistoryTest, AStepBackIsWhereTheStepCameFrom) {
  Rig b(Image("firmware.elf"));
  History h(b, GetParam());
  RunLive(b, h, 412 * kMs);
  std::vector<Moment> moments{Now(b)};
  for (int i = 0; i < 300; ++i) {
    b.machine().step(kNever);
    h.ran();
    moments.push_back(Now(b));
  }
  for (int i = 299; i >= 0; --i) {
    ASSERT_TRUE(h.step_back());
    ASSERT_EQ(Now(b), moments[i]) << "back to step " << i;
  }
  for (int i = 1; i <= 300; ++i) {
    h.step();
    ASSERT_EQ(Now(b), moments[i]) << "forward to step " << i;
  }
  EXPECT_FALSE(h.in_past());
}

INSTANTIATE_TEST_SUITE_P(Interval, HistoryTest, ::testing::Values(std::uint64_t{1} << 12, std::uint64_t{1} << 40));

TEST(History, SnapshotsStayWithinTheirBudget) {
  Rig b(Image("firmware.elf"));
  History h(b, 64, 400 * 1024);
  RunLive(b, h, 400 * kMs);
  const Moment at = Now(b);
  RunLive(b, h, 900 * kMs);
  EXPECT_LE(h.bytes(), 400u * 1024);
  EXPECT_GT(h.snapshots(), 10u);
  h.go_to(at.at);
  EXPECT_EQ(Now(b), at);
}

TEST(History, BackPastTheStartStopsThere) {
  Rig b(Image("firmware.elf"));
  History h(b);
  EXPECT_FALSE(h.step_back());
  RunLive(b, h, 2 * kMs);
  b.machine().add_breakpoint(b.symbol("main"));
  auto hit = h.continue_back();
  ASSERT_TRUE(hit);
  EXPECT_EQ(b.where(b.cpu().pc()), "main");
  hit = h.continue_back();
  EXPECT_FALSE(hit);
  EXPECT_EQ(b.machine().position(), h.start());
}

TEST(History, AnInputInThePastDiscardsWhatFollowed) {
  Rig b(Image("firmware.elf"));
  History h(b, 1 << 12);
  RunLive(b, h, 250 * kMs);
  const Machine::Position back = b.machine().position();
  RunLive(b, h, 500 * kMs);
  const std::uint32_t counter = b.symbol("XAxisBuffer");
  h.go_to(back);
  ASSERT_TRUE(h.in_past());
  const std::size_t before = h.snapshots();
  h.input([counter](Rig &board) { board.cpu().write(counter, std::vector<std::uint8_t>{1, 2, 3, 4}); }, 4);
  EXPECT_FALSE(h.in_past());
  EXPECT_LT(h.snapshots(), before);
  EXPECT_EQ(h.head(), b.machine().position());
  EXPECT_EQ(b.read32(counter), 0x04030201u);
  // The run goes on from the changed past, and going back within it keeps the change.
  RunLive(b, h, 300 * kMs);
  h.go_to(back);
  EXPECT_EQ(b.read32(counter), 0x04030201u);
  EXPECT_EQ(h.continue_forward(), std::nullopt);
  RunLive(b, h, 900 * kMs);
  EXPECT_TRUE(b.stats().first_idle);
}

// The first instruction of the history is one a step back may land on: one step forward from the
// start and one back is the start, and one more back is refused.
TEST(History, AStepBackReachesTheFirstInstruction) {
  for (const Ticks from : {Ticks{0}, 300 * kMs}) {
    Rig b(Image("firmware.elf"));
    if (from) b.run(from);
    History h(b);
    const Moment start = Now(b);
    h.step();
    ASSERT_NE(Now(b), start);
    EXPECT_TRUE(h.step_back()) << "from " << from;
    EXPECT_EQ(Now(b), start) << "from " << from;
    EXPECT_FALSE(h.step_back()) << "before the start, from " << from;
  }
}

// A debugger that writes and steps at idle for ever: what the history keeps for it counts against
// the budget, the oldest past goes, and going back still works from what is kept.
TEST(History, ADebuggersInputsStayWithinTheBudget) {
  Rig b(Image("firmware.elf"));
  ASSERT_EQ(b.run(Rig::kSecond).outcome, Rig::Outcome::Idle);
  constexpr std::size_t kBudget = 1 << 20;
  History h(b, History::kInterval, kBudget);
  const std::uint32_t buffer = b.symbol("XAxisBuffer");
  for (int k = 0; k < 2000; ++k) {
    h.input(
        [buffer, k](Rig &board) {
          board.cpu().write(buffer, std::vector<std::uint8_t>(1024, static_cast<std::uint8_t>(k)));
        },
        1024);
    h.step();
    ASSERT_LE(h.bytes(), kBudget + 64 * 1024) << "after " << k << " writes";
  }
  EXPECT_LT(h.inputs(), 2000u * 2) << "the oldest inputs went";
  EXPECT_GT(h.start().cycles, 0u) << "the history starts later than it did";
  const std::uint8_t last = static_cast<std::uint8_t>(1999);
  ASSERT_TRUE(h.step_back());
  EXPECT_EQ(b.read(buffer, 1)[0], last) << "a step back from the last write keeps it";
  h.go_to(h.start());
  EXPECT_EQ(b.machine().position(), h.start());
}

// A sensor fault that comes during the run: a board put back to before it is rewired as it was,
// and going on brings the fault again at its time, the run the same as the first time through.
TEST(History, ASensorFaultAtATimeComesAgainAfterGoingBack) {
  Rig b(ElfImage::Load(Image("firmware.elf")), {}, SensorFault::Detached, 400 * kMs);
  ASSERT_EQ(b.run(300 * kMs).outcome, Rig::Outcome::Timeout);
  const std::vector<std::uint8_t> before = b.save_state();
  b.run(600 * kMs);
  ASSERT_TRUE(b.sensor_faults().applied());
  const Moment first = Now(b);
  const std::uint64_t frames = b.sensor().pins().frames;
  b.load_state(before);
  EXPECT_FALSE(b.sensor_faults().applied()) << "the fault is undone before its time";
  b.run(600 * kMs);
  EXPECT_TRUE(b.sensor_faults().applied()) << "and comes again at it";
  EXPECT_EQ(Now(b), first);
  EXPECT_EQ(b.sensor().pins().frames, frames);
}

// The budget runs out on a step at rest, which is yet to be taken: the snapshot that lets the
// older past go must come before the step, or a replay from it loses the cycle the step took.
TEST(History, ASnapshotForTheBudgetAtAStepKeepsTheStep) {
  auto write = [](Rig &board) { board.cpu().write(board.symbol("XAxisBuffer"), std::vector<std::uint8_t>(1024, 7)); };
  auto idle = [] {
    auto b = std::make_unique<Rig>(Image("firmware.elf"));
    b->run(Rig::kSecond);
    return b;
  };
  std::size_t budget = 0;
  {  // what the history holds after the sixth write, before the step that follows it
    auto b = idle();
    History h(*b, History::kInterval, 1 << 30);
    for (int k = 0; k < 6; ++k) {
      h.input(write, 1024);
      budget = h.bytes();
      h.step();
    }
  }
  auto b = idle();
  History h(*b, History::kInterval, budget);
  std::vector<Machine::Position> before;  // where each step started
  for (int k = 0; k < 9; ++k) {
    h.input(write, 1024);
    before.push_back(b->machine().position());
    h.step();
  }
  ASSERT_GT(h.start(), before[0]) << "the budget let the oldest past go";
  ASSERT_TRUE(h.step_back());
  EXPECT_EQ(b->machine().position(), before.back());
  h.go_to(h.start());
  EXPECT_EQ(b->machine().position(), h.start());
  h.go_to(before.back());
  EXPECT_EQ(b->machine().position(), before.back());
}

}  // namespace
}  // namespace varnek::test

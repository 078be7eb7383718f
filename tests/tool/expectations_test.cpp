// The console searched as a stream: what a CI job expects is found however the characters came,
// at the virtual time of the one that completed it, and only if that was by the deadline.
#include <gtest/gtest.h>

#include "board/console_match.h"
#include "tools/expectations.h"

namespace varnek::test {
namespace {

// "ID: 0A51\nOK\n", a character every 10 ticks from tick 10, the fourth garbled.
std::vector<ConsoleByte> Received() {
  const std::string text = "ID: 0A51\nOK\n";
  std::vector<ConsoleByte> got;
  for (std::size_t k = 0; k < text.size(); ++k)
    got.push_back({10 * (k + 1), static_cast<std::uint8_t>(text[k]), k == 3});
  return got;
}

TEST(ConsoleMatch, FindsAcrossLinesAtTheTimeOfTheLastCharacter) {
  const auto got = Received();
  const struct {
    ConsoleMatcher matcher;
    Ticks by;
    std::optional<Ticks> at;
  } cases[] = {
      {ConsoleMatcher::Literal("0A51"), kNever, 80},
      {ConsoleMatcher::Literal("51\nOK"), kNever, 110},          // two lines in one match
      {ConsoleMatcher::Literal("ID: 0"), kNever, std::nullopt},  // the space came garbled
      {ConsoleMatcher::Literal("ID:?0"), kNever, 50},
      {ConsoleMatcher::Pattern("[0-9A-F]{4}\n", "re"), kNever, 90},
      {ConsoleMatcher::Pattern("^ID", "re"), kNever, 20},
      {ConsoleMatcher::Literal("0A51"), 80, 80},  // by the deadline, inclusive
      {ConsoleMatcher::Literal("0A51"), 79, std::nullopt},
      {ConsoleMatcher::Pattern("x*", "re"), kNever, std::nullopt},  // only empty matches
  };
  for (const auto &c : cases) {
    const auto m = c.matcher.find(got, 0, c.by);
    ASSERT_EQ(m.has_value(), c.at.has_value()) << &c - cases;
    if (m) {
      EXPECT_EQ(m->time, *c.at) << &c - cases;
    }
  }
  // From a later character on, what lies before is not searched.
  EXPECT_FALSE(ConsoleMatcher::Literal("ID").find(got, 1));
  EXPECT_THROW(ConsoleMatcher::Pattern("(", "--expect-re"), SimError);
}

TEST(ConsoleMatch, WhatTheConsoleHeldByATime) {
  const auto got = Received();
  EXPECT_FALSE(HeldBy(got, 0, 9));
  const auto partial = HeldBy(got, 0, 75);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->text, "ID:?0A5");
  EXPECT_EQ(partial->time, 70u);
  const auto ended = HeldBy(got, 0, 95);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->text, "ID:?0A51\n");
}

TEST(ExpectationValues, PeaksParseOrAreRefusedWithTheirReason) {
  const auto e = ParsePeakExpectation("x@30Hz=0.80g±3%", std::nullopt);
  EXPECT_EQ(e.axis, 0u);
  EXPECT_DOUBLE_EQ(e.hz, 30);
  EXPECT_DOUBLE_EQ(e.g, 0.8);
  EXPECT_NEAR(e.tolerance_g, 0.024, 1e-12);
  const auto order = ParsePeakExpectation("Z@2x=0.45g+-0.02g", 1780.0 / 60);
  EXPECT_EQ(order.axis, 2u);
  EXPECT_NEAR(order.hz, 59.333, 1e-3);
  EXPECT_DOUBLE_EQ(order.tolerance_g, 0.02);
  const struct {
    const char *value, *reason;
  } bad[] = {
      {"x@2x=0.45g±3%", "running speed"}, {"w@30Hz=1g±3%", "x, y or z"},     {"x@30=1g±3%", "in Hz"},
      {"x@3000Hz=1g±3%", "outside"},      {"x@30Hz=1g", "tolerance"},        {"x@30Hz=1±3%", "in g"},
      {"x@30Hz=1g±3", "percentage"},      {"x@30Hz=-1g±3%", "not a number"}, {"x30Hz=1g±3%", "AXIS@"},
  };
  for (const auto &b : bad) {
    try {
      ParsePeakExpectation(b.value, std::nullopt);
      ADD_FAILURE() << b.value << " was taken";
    } catch (const SimError &x) {
      EXPECT_NE(std::string(x.what()).find(b.reason), std::string::npos) << b.value << ": " << x.what();
    }
  }
}

TEST(ExpectationValues, ADeadlineFollowsTheLastAtSign) {
  const auto e = ParseConsoleExpectation(Expectation::Kind::Text, "a@<b@<120ms");
  EXPECT_EQ(e.what, "a@<b");
  EXPECT_EQ(e.by, 120 * kTicksPerSecond / 1000);
  EXPECT_FALSE(ParseConsoleExpectation(Expectation::Kind::FailOn, "x@<1ms").by);  // a pattern alone
  EXPECT_THROW(ParseConsoleExpectation(Expectation::Kind::Text, "@<120ms"), SimError);
  EXPECT_THROW(ParseConsoleExpectation(Expectation::Kind::Text, "ID@<soon"), SimError);
}

}  // namespace
}  // namespace varnek::test

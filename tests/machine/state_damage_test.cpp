// A saved state damaged byte by byte, the way a bad disk or a careless edit would. With its
// checksum as saved, every damaged file is refused as damaged. With the checksum made right again,
// so that the damage reaches the checks behind it: a damaged section header or count is always
// refused, as is a flag or a choice damaged out of its range, each naming its part and field; what
// loads (a value of the board's own changed within its range) runs, bounded in time and memory,
// like any other run, and the board is as good as new for the next state.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>

#include "harness.h"
#include "summary.h"
#include "tools/plan.h"
#include "tools/saved_state.h"

namespace varnek::test {
namespace {

constexpr Ticks kMs = Rig::kSecond / 1000;
using Kind = StateIo::Span::Kind;

RunSummary Finish(Rig &b) {
  b.run(2 * Rig::kSecond);
  return Summarize(b);
}

void Recompute(std::vector<std::uint8_t> &file) {
  const std::uint64_t sum = Digest{}.add(file.data(), file.size() - 8).h;
  std::memcpy(file.data() + file.size() - 8, &sum, 8);
}

// Resident memory now, in KiB.
long Resident() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(StateDamage, DamageIsRefusedWhereItCanBeToldAndRunsBoundedWhereItCannot) {
  // Near the end of the readout, with a character coming in on the console: SPI, UART, sensor and
  // console all in the middle of something.
  const char *argv[] = {"varnek-run", "--no-plot", "--input", "814ms:abc"};
  const Plan plan = MakePlan(4, const_cast<char **>(argv));
  Rig saver(plan.image, plan.sensor, plan.fault);
  for (int k = 0; k < 3; ++k)
    saver.console().type_at(814 * kMs + k * Console::kCharTicks, static_cast<std::uint8_t>('a' + k));
  ASSERT_EQ(saver.run(814 * kMs + 700).outcome, Rig::Outcome::Timeout);
  std::vector<StateIo::Span> spans;
  const std::vector<std::uint8_t> board = saver.save_state(&spans);
  const std::vector<std::uint8_t> file = StateFile(plan, saver.now(), board, {});
  const std::size_t board_at = file.size() - 8 - board.size();

  Rig loaded(plan.image, plan.sensor, plan.fault);
  auto run = [&](const std::vector<std::uint8_t> &bytes) {
    const LoadedState s = ParseStateFile(bytes, plan, "damaged");
    loaded.power_on();
    RestoreState(loaded, s);
    return Finish(loaded);
  };
  const RunSummary undamaged = run(file);
  ASSERT_EQ(undamaged.interrupts, 21u) << "the three bytes served after the state";

  // What each byte of the file is.
  std::vector<StateIo::Span> span_of(file.size(), StateIo::Span{"file", 0, 0, Kind::Header});
  for (const StateIo::Span &s : spans)
    for (std::size_t i = 0; i < s.size; ++i) span_of[board_at + s.offset + i] = s;

  std::map<std::string, unsigned> table;
  std::map<std::string, unsigned> told_loaded;  // damage a check should have refused, by field
  long worst = 0;
  unsigned damaged = 0;
  for (std::size_t at = 23; at < file.size() - 8; ++at) {  // past the magic line and the format
    const StateIo::Span &span = span_of[at];
    const bool ram = span.field == "core.ram";
    for (const std::uint8_t flip : {std::uint8_t{0xFF}, std::uint8_t{0x01}}) {
      if (ram && (flip != 0xFF || at % 97 != 0)) continue;  // the firmware's RAM: a sample
      std::vector<std::uint8_t> bad = file;
      bad[at] ^= flip;
      ++damaged;
      EXPECT_THROW(ParseStateFile(bad, plan, "damaged"), SimError) << "byte " << at << " damaged, checksum as saved";
      Recompute(bad);
      const long before = Resident();
      std::string outcome;
      try {
        outcome = run(bad) == undamaged ? "the undamaged run" : "another run";
      } catch (const SimError &e) {
        outcome = "refused";
        const std::string what = e.what();
        EXPECT_TRUE(what.rfind("damaged: ", 0) == 0 || what.rfind("the saved state's ", 0) == 0) << what;
      }
      worst = std::max(worst, Resident() - before);
      ++table[outcome];
      const bool told = span.kind == Kind::Header || span.kind == Kind::Count ||
                        ((span.kind == Kind::Flag || span.kind == Kind::Choice) && flip == 0xFF);
      if (told && outcome == "another run") ++told_loaded[span.field];
    }
  }
  EXPECT_EQ(run(file), undamaged) << "the board is as good as new after the damaged states";
  EXPECT_LT(worst, 64 * 1024) << "KiB more resident after one damaged state";

  std::string summary;
  for (const auto &[what, n] : table) summary += " " + what + " " + std::to_string(n) + ";";
  std::printf("%u damaged files, the checksum made right:%s largest growth %ld KiB\n", damaged, summary.c_str(), worst);
  std::string fields;
  for (const auto &[field, n] : told_loaded) fields += " " + field + " (" + std::to_string(n) + ")";
  EXPECT_TRUE(told_loaded.empty()) << "damage a check should refuse gave another run:" << fields;
}

}  // namespace
}  // namespace varnek::test

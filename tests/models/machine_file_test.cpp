// Machines described in files: every mistake is refused before a run, naming its key, and what a
// file says is what the sensor is given.
#include <gtest/gtest.h>

#include "base/errors.h"
#include "board/sensor/machine_description.h"

namespace varnek::test {
namespace {

TEST(MachineFile, MistakesAreRefusedNamingTheKey) {
  const struct {
    const char *text, *said;
  } cases[] = {
      {"rpm = 1780\nspeed = 3", "m.toml: speed: unknown key"},
      {"rpm = 1780\n[imbalance]\nw = [[1, 0.5]]", "m.toml: imbalance.w: unknown key (known here: x, y, z)"},
      {"name = 'a'", "m.toml: rpm: missing"},
      {"rpm = 10", "m.toml: rpm: 10 is out of range (60 to 60000)"},
      {"rpm = 'fast'", "m.toml: rpm: expected a number"},
      {"rpm = [1200]", "m.toml: rpm: expected a speed or [from, to]"},
      {"rpm = 1780\n[imbalance]\nx = [[1, 9]]", "m.toml: imbalance.x[0] g: 9 is out of range (0 to 8)"},
      {"rpm = 1780\n[imbalance]\nx = [[1]]", "m.toml: imbalance.x[0]: expected [order, g]"},
      {"rpm = 1780\n[looseness]\ny = [[90, 0.1]]", "m.toml: y: order 90 lies at 2670 Hz, above the spectrum's top"},
      {"rpm = 1780\n[[bearing]]\nx = 0.1", "m.toml: bearing[0].order: missing"},
      {"rpm = 1780\n[[bearing]]\norder = 3\nsidebands = 0.7", "m.toml: bearing[0].sidebands: 0.7 is out of range"},
      {"rpm = 1780\n[resonance]\nhz = 800", "m.toml: resonance: needs hz and q"},
      {"rpm = 1780\n[noise]\nrms = -1", "m.toml: noise.rms: -1 is out of range"},
      {"rpm = 1780\n[sensor]\nclip = 0", "m.toml: sensor.clip: 0 is out of range"},
      {"rpm = 1780\n[sensor]\ndropout = [0.9, 0.5]", "m.toml: sensor.dropout[1]: 0.5 is out of range"},
      {"rpm = 1780\nseconds = 0.1", "m.toml: seconds: 0.1 is out of range (0.4 to 60)"},
      {"rpm = 1780\nrpm = 1800", "m.toml line 2: "},
      {"rpm = 1780\nname = 3", "m.toml: name: expected a string"},
  };
  for (const auto &c : cases) {
    try {
      ParseMachine(c.text, "m.toml");
      ADD_FAILURE() << c.text << " was taken";
    } catch (const SimError &e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.said, 0), 0u) << c.text << "\n  said: " << e.what();
    }
  }
}

TEST(MachineFile, TonesAreSummedByOrderHoweverTheFileGroupsThem) {
  const auto by_cause = Synthesize(
      ParseMachine("rpm = 1780\n[imbalance]\nz = [[1, 0.2], [3, 0.03]]\n[misalignment]\nz = [[2, 0.45, 0.2]]", "a"));
  const auto in_order =
      Synthesize(ParseMachine("rpm = 1780\n[imbalance]\nz = [[1, 0.2], [2, 0.45, 0.2], [3, 0.03]]", "b"));
  EXPECT_EQ(by_cause.axes, in_order.axes);
}

// The sensor's chain: a clip holds the signal within its level, a dropout reads 0 g for its time,
// and a clock running fast shifts a tone down by its ppm.
TEST(MachineFile, TheSensorsChainActsOnTheSignal) {
  const auto clipped = Synthesize(ParseMachine("rpm = 3000\n[imbalance]\nx = [[1, 2.0]]\n[sensor]\nclip = 1.5", "c"));
  const auto [lo, hi] = std::minmax_element(clipped.axes[0].begin(), clipped.axes[0].end());
  EXPECT_DOUBLE_EQ(*hi, 1.5);
  EXPECT_DOUBLE_EQ(*lo, -1.5);
  const auto lost =
      Synthesize(ParseMachine("rpm = 3000\n[imbalance]\nx = [[1, 2.0]]\n[sensor]\ndropout = [0.1, 0.01]", "d"));
  for (std::size_t i = 512; i < 563; ++i) ASSERT_EQ(lost.axes[0][i], 0.0) << i;
  EXPECT_NE(lost.axes[0][511], 0.0);
  EXPECT_NE(lost.axes[0][564], 0.0);
  // 50 Hz read by a clock 1 % fast lies at 49.50 Hz.
  const auto fast =
      Measure(Synthesize(ParseMachine("rpm = 3000\n[imbalance]\nx = [[1, 1.0]]\n[sensor]\nclock_ppm = 10000", "e")));
  const std::vector<std::uint32_t> x(fast.spectra[0].begin(), fast.spectra[0].end());
  const auto peaks = FindPeaks(x);
  const Peak top = *std::max_element(peaks.begin(), peaks.end(), [](auto &a, auto &b) { return a.g < b.g; });
  EXPECT_NEAR(top.hz, 50 / 1.01, 0.1);
}

// Each bearing defect a file lists is in the signal, however many there are.
TEST(MachineFile, EveryBearingIsInTheSignal) {
  std::string text = "rpm = 6000\n";  // 100 Hz: bearing b at b + 0.05 orders, b x 100 + 5 Hz
  for (int b = 1; b <= 10; ++b) text += "[[bearing]]\norder = " + std::to_string(b + 0.05) + "\nx = 0.5\n";
  const auto m = Measure(Synthesize(ParseMachine(text, "many")));
  for (int b = 1; b <= 10; ++b) EXPECT_GT(m.spectra[0][b * 10 + 1], 3000) << "bearing " << b;  // 105 Hz, 205 Hz, ...
}

}  // namespace
}  // namespace varnek::test

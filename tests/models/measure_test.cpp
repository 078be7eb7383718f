// The sensor's measurement: tones land in their bins with their amplitude, the Hann window's
// neighbours, axes kept apart, the busy time the sampling takes, the default machine's peaks.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "board/sensor/machine_description.h"
#include "board/sensor/measure.h"
#include "harness.h"

namespace varnek::test {
namespace {

Recording Tones(std::array<std::pair<double, double>, 3> hz_g) {  // per axis one tone, frequency and peak g
  Recording r;
  r.source = "tones";
  for (unsigned a = 0; a < 3; ++a) {
    r.axes[a].resize(measure::kSamples);
    for (std::size_t i = 0; i < measure::kSamples; ++i)
      r.axes[a][i] = hz_g[a].second *
                     std::sin(2 * std::numbers::pi * hz_g[a].first * static_cast<double>(i) / measure::kSampleRate);
  }
  return r;
}

TEST(Measure, AToneOnABinCentreHasItsAmplitudeThereAndHalfInEachNeighbour) {
  struct Case {
    unsigned bin;
    double g;
  };
  for (const Case c : {Case{3, 0.8}, Case{40, 1.25}, Case{200, 0.05}, Case{254, 6.0}}) {
    const auto m = Measure(Tones({{{c.bin * measure::kBinHz, c.g}, {0, 0}, {0, 0}}}));
    const auto &x = m.spectra[0];
    const double counts = c.g * measure::kCountsPerG;
    EXPECT_NEAR(x[c.bin], counts, 1) << "bin " << c.bin;
    // Hann: each neighbour half the amplitude, the next ones nothing.
    EXPECT_NEAR(x[c.bin - 1], counts / 2, 1) << "bin " << c.bin;
    EXPECT_NEAR(x[c.bin + 1], counts / 2, 1) << "bin " << c.bin;
    EXPECT_LE(x[c.bin - 2], 1) << "bin " << c.bin;
    if (c.bin + 2 < 256) {
      EXPECT_LE(x[c.bin + 2], 1) << "bin " << c.bin;
    }
    EXPECT_TRUE(m.notes.empty());
  }
}

TEST(Measure, TonesStayOnTheirAxes) {
  const auto m = Measure(Tones({{{300, 1.0}, {700, 0.5}, {0, 0}}}));
  for (unsigned k = 0; k < 256; ++k) {
    if (k < 29 || k > 31) {
      EXPECT_LE(m.spectra[0][k], 1) << "X bin " << k;
    }
    if (k < 69 || k > 71) {
      EXPECT_LE(m.spectra[1][k], 1) << "Y bin " << k;
    }
    EXPECT_LE(m.spectra[2][k], 1) << "Z bin " << k;
  }
  EXPECT_NEAR(m.spectra[0][30], 10000, 1);
  EXPECT_NEAR(m.spectra[1][70], 5000, 1);
}

TEST(Measure, TooMuchSignalSaturatesAndIsNoted) {
  const auto m = Measure(Tones({{{100, 9.0}, {0, 0}, {0, 0}}}));
  ASSERT_EQ(m.notes.size(), 2u);
  EXPECT_NE(m.notes[0].find("saturates the +/-8 g range on X"), std::string::npos) << m.notes[0];
  EXPECT_NE(m.notes[1].find("X spectrum saturated at 65535"), std::string::npos) << m.notes[1];
  EXPECT_EQ(m.spectra[0][10], 65535);
}

// The default machine as its parameters say: 1780 rpm (29.67 Hz) on the radial axes, 2x on the
// axial one, the bearing tone (106.2 Hz) standing out on X.
TEST(Measure, TheDefaultMachinesPeaksSitAtItsShaftAndBearingFrequencies) {
  const auto m = Measure(Synthesize(BuiltInMachine()));
  auto argmax = [](const Spectrum &s) {
    return static_cast<unsigned>(std::max_element(s.begin(), s.end()) - s.begin());
  };
  EXPECT_EQ(argmax(m.spectra[0]), 3u) << "X: the shaft, 29.67 Hz";
  EXPECT_EQ(argmax(m.spectra[1]), 3u) << "Y: the shaft";
  EXPECT_EQ(argmax(m.spectra[2]), 6u) << "Z: twice the shaft, 59.33 Hz";
  const auto &x = m.spectra[0];
  EXPECT_GT(x[11], x[9]) << "the bearing tone between 100 and 110 Hz";
  EXPECT_GT(x[11], x[13]);
  EXPECT_GT(x[11], 500) << "at least 50 mg";
}

// The busy line stays high as long as the sampling and computation take.
TEST(Measure, TheBusyTimeIsWhatTheSamplingTakes) {
  QuelsorSensor::Config c;
  c.recording = std::make_shared<Recording>(Synthesize(BuiltInMachine()));
  c.capture_ticks = measure::kCaptureTicks;
  Rig b(Image("firmware.elf"), c);
  std::vector<std::pair<Ticks, bool>> busy;
  b.sensor().busy().watch([&](Ticks t, bool level) { busy.push_back({t, level}); });
  ASSERT_EQ(b.run(5 * Rig::kSecond).outcome, Rig::Outcome::Idle);
  ASSERT_EQ(busy.size(), 2u);
  EXPECT_EQ(busy[1].first - busy[0].first, measure::kCaptureTicks);
  EXPECT_EQ(measure::kCaptureTicks, 2048 * kTicksPerSecond / 5120 + kTicksPerSecond / 200) << "0.4 s of samples, 5 ms";
  const auto x = b.read_words(b.symbol("XAxisBuffer"), 256);
  const auto expected = Measure(*c.recording).spectra[0];
  for (unsigned k = 0; k < 256; ++k) ASSERT_EQ(x[k], expected[k]) << "bin " << k;
}

// A tone between bins is read back at its own frequency and amplitude: the interpolation undoes
// the Hann window's scalloping (up to 15 % low at half a bin) and finds the frequency between the
// two bins.
TEST(Measure, APeakBetweenBinsIsReadAtItsFrequencyAndAmplitude) {
  const struct { double hz, g; } tones[] = {{29.67, 0.80}, {103.3, 1.0}, {515.0, 0.5}, {1234.4, 2.0}};
  for (const auto &t : tones) {
    const auto m = Measure(Tones({{{t.hz, t.g}, {0, 0}, {0, 0}}}));
    const std::vector<std::uint32_t> x(m.spectra[0].begin(), m.spectra[0].end());
    const auto peaks = FindPeaks(x);  // the window's side lobes among them, far lower
    ASSERT_FALSE(peaks.empty());
    const Peak top = *std::max_element(peaks.begin(), peaks.end(), [](auto &a, auto &b) { return a.g < b.g; });
    EXPECT_NEAR(top.hz, t.hz, 0.05) << t.hz;
    EXPECT_NEAR(top.g, t.g, t.g * 0.005) << t.hz;
  }
}

}  // namespace
}  // namespace varnek::test

// The readout judged against the sensor: each common slip in a firmware's readout is named, and a
// readout that holds says so.
#include <gtest/gtest.h>

#include "board/sensor/machine_description.h"
#include "harness.h"
#include "tools/readout.h"

namespace varnek::test {
namespace {

using Buffers = std::array<std::vector<std::uint32_t>, 3>;

// What a sensor might send: a distinct value in every bin of every axis, its two bytes never
// alike (the low byte the bin, the high byte the bin plus 0x80 and the axis).
std::array<Spectrum, 3> Sent() {
  std::array<Spectrum, 3> s{};
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned k = 0; k < 256; ++k) s[a][k] = static_cast<std::uint16_t>(((k + 0x80 + a) & 0xFF) << 8 | k);
  return s;
}

Buffers Read(const std::array<Spectrum, 3> &s) {
  Buffers b;
  for (unsigned a = 0; a < 3; ++a) b[a].assign(s[a].begin(), s[a].end());
  return b;
}

TEST(ReadoutCheck, EachCommonSlipIsNamed) {
  const auto sent = Sent();
  struct Case {
    const char *slip;
    std::function<void(Buffers &)> make;
    std::string finding;
    std::size_t differ;
  };
  const std::vector<Case> cases = {
      {"none", [](Buffers &) {}, "", 0},
      {"bytes swapped",
       [](Buffers &b) {
         for (auto &v : b[1]) v = ((v & 0xFF) << 8) | (v >> 8);
       },
       "bytes swapped", 256},
      {"one off",
       [&](Buffers &b) {
         for (unsigned k = 0; k < 256; ++k) b[0][k] = sent[0][(k + 1) % 256];
       },
       "shifted by 1 bin (entry k holds the sensor's k+1)", 256},
      {"X and Y swapped", [](Buffers &b) { std::swap(b[0], b[1]); }, "axes swapped: X holds Y, Y holds X", 512},
      {"one value", [](Buffers &b) { b[2][109] = 16401; }, "", 1},
  };
  for (const Case &c : cases) {
    Buffers b = Read(sent);
    c.make(b);
    const Readout r = CheckReadout(b, sent);
    EXPECT_EQ(r.values, 768u) << c.slip;
    EXPECT_EQ(r.values - r.matching, c.differ) << c.slip;
    EXPECT_EQ(r.finding, c.finding) << c.slip;
  }
  Buffers b = Read(sent);
  EXPECT_EQ(CheckReadout(b, sent).said(), "the firmware's buffers hold what the sensor sent: 768 of 768 values");
  b[2][109] = 16401;
  EXPECT_EQ(CheckReadout(b, sent).said(),
            "1 of 768 values differ from what the sensor sent; worst: Z bin 109 (1090 Hz) holds 16401, sent " +
                std::to_string(sent[2][109]));
}

// The run's own readout: the default firmware's buffers hold the capture the sensor sent.
TEST(ReadoutCheck, TheFirmwareReadsWhatTheSensorSent) {
  Rig b(Image("firmware.elf"));
  ASSERT_EQ(b.run(Rig::kSecond).outcome, Rig::Outcome::Idle);
  ASSERT_NE(b.sensor().finished(), nullptr);
  EXPECT_TRUE(CheckReadout(b.spectra(), *b.sensor().finished()).holds());
}

// Images that each differ from the production one by a single slip in the readout: the check
// names each one, and counts what it spoils.
TEST(ReadoutCheck, EachSlippedImageIsNamed) {
  const struct {
    const char *image, *finding;
    std::size_t differ;
  } cases[] = {
      {"firmware_bytes_swapped.elf", "bytes swapped", 767},
      {"firmware_no_priming.elf", "shifted by 1 bin (entry k holds the sensor's k-1)", 717},
      {"firmware_axes_swapped.elf", "axes swapped: X holds Y, Y holds X", 480},
  };
  QuelsorSensor::Config machine;  // the built-in machine: values whose bytes and bins all differ
  machine.spectra = Measure(Synthesize(BuiltInMachine())).spectra;
  for (const auto &c : cases) {
    Rig b(Image(c.image), machine);
    ASSERT_EQ(b.run(Rig::kSecond).outcome, Rig::Outcome::Idle) << c.image;
    ASSERT_NE(b.sensor().finished(), nullptr) << c.image;
    const Readout r = CheckReadout(b.spectra(), *b.sensor().finished());
    EXPECT_EQ(r.finding, c.finding) << c.image;
    EXPECT_EQ(r.values - r.matching, c.differ) << c.image;
  }
}

}  // namespace
}  // namespace varnek::test

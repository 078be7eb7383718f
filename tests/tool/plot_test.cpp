// The plot's own record of what it draws: the frequency axis ends just above the energy on a
// readable tick, the largest peaks are named at their interpolated frequency and order without
// overlapping anything, the orders are marked, saturated and misread bins flagged.
#include <gtest/gtest.h>

#include "board/sensor/machine_description.h"
#include "tools/plot.h"

namespace varnek::test {
namespace {

PlotData Default() {
  PlotData d;
  const auto m = Measure(Synthesize(BuiltInMachine()));
  for (unsigned a = 0; a < 3; ++a) d.axes[a].assign(m.spectra[a].begin(), m.spectra[a].end());
  d.shaft_hz = BuiltInMachine().shaft_hz();
  return d;
}

// Nothing drawn as text covers another, or lies outside its panel.
void ExpectApart(const PlotLayout &l) {
  for (unsigned a = 0; a < 3; ++a) {
    const auto &p = l.panels[a];
    std::vector<PlotLayout::Box> boxes{p.key};
    for (const auto &m : p.orders)
      if (!m.text.empty()) boxes.push_back(m.box);
    for (const auto &lab : p.labels) boxes.push_back(lab.box);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_GE(boxes[i].x0, l.f_from) << a << " " << i;
      EXPECT_LE(boxes[i].x1, l.f_to) << a << " " << i;
      EXPECT_LE(boxes[i].y1, p.y_to) << a << " " << i;
      for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(boxes[i].overlaps(boxes[j])) << a << ": " << i << " and " << j;
    }
  }
}

std::vector<std::string> Texts(const PlotLayout::Panel &p) {
  std::vector<std::string> t;
  for (const auto &lab : p.labels) t.push_back(lab.text);
  return t;
}

TEST(Plot, TheDefaultRunIsDrawnWhereItsEnergyIs) {
  const PlotLayout l = Layout(Default());
  EXPECT_EQ(l.f_from, 0);
  EXPECT_EQ(l.f_to, 160);  // the last bin with 1 % of the largest value is 150 Hz
  EXPECT_EQ(l.tick, 20);
  EXPECT_EQ(l.y_label, "amplitude (g peak)");
  EXPECT_EQ(Texts(l.panels[0]), (std::vector<std::string>{"29.66 Hz (1x)", "105.99 Hz (3.57x)", "58.96 Hz (2x)"}));
  EXPECT_EQ(Texts(l.panels[2])[0], "59.31 Hz (2x)");
  std::vector<std::string> marks;
  for (const auto &m : l.panels[1].orders) marks.push_back(m.text);
  EXPECT_EQ(marks, (std::vector<std::string>{"1x", "2x", "3x", "4x", ""}));  // 5x's name would cover the key
  EXPECT_NEAR(l.panels[1].orders[4].hz, 148.33, 0.01);
  ExpectApart(l);
}

TEST(Plot, CrowdedPeaksAreNamedOnlyWhereTheirNamesFit) {
  PlotData d;
  for (auto &a : d.axes) a.assign(256, 0);
  for (unsigned k = 2; k < 40; k += 2) d.axes[0][k] = 5000;  // a comb of equal peaks every 20 Hz
  d.axes[0][10] = d.axes[0][12] = 5200;
  const PlotLayout l = Layout(d);
  EXPECT_FALSE(l.panels[0].labels.empty());
  for (const auto &lab : l.panels[0].labels) EXPECT_EQ(lab.text.find('x'), std::string::npos);  // no speed known
  ExpectApart(l);
}

TEST(Plot, ARangeGivenSaturatedBinsAndAMisreadAreShown) {
  PlotData d = Default();
  d.range = {{100, 500}};
  d.axes[1][30] = 65535;
  d.sent = std::array<Spectrum, 3>{};
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned k = 0; k < 256; ++k) (*d.sent)[a][k] = static_cast<std::uint16_t>(d.axes[a][k]);
  (*d.sent)[1][30] = 1234;
  (*d.sent)[2][7] = 9;
  const PlotLayout l = Layout(d);
  EXPECT_EQ(l.f_from, 100);
  EXPECT_EQ(l.f_to, 500);
  EXPECT_EQ(l.panels[1].saturated, std::vector<unsigned>{30});
  EXPECT_TRUE(l.panels[0].saturated.empty());
  EXPECT_EQ(l.panels[1].differing, std::vector<unsigned>{30});
  EXPECT_EQ(l.panels[2].differing, std::vector<unsigned>{7});
  for (const auto &p : l.panels)
    for (const auto &lab : p.labels) {
      EXPECT_GE(lab.hz, 100);
      EXPECT_LE(lab.hz, 500);
    }
  ExpectApart(l);
  EXPECT_THROW(ParsePlotRange("500:100"), SimError);
  EXPECT_THROW(ParsePlotRange("3000"), SimError);
  EXPECT_THROW(ParsePlotRange("lots"), SimError);
  EXPECT_EQ(ParsePlotRange("250"), (std::array<double, 2>{0, 250}));
}

}  // namespace
}  // namespace varnek::test

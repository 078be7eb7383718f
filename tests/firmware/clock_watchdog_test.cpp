// Clock control and watchdog library operations.
#include "harness.h"

namespace varnek::test {
namespace {

using ClkLib = FirmwareTest;

// The complete access list shows one write to each register and no read, so old fields are
// replaced, not merged. The second call, with all codes zero, therefore leaves nothing of 0x31
// behind.
TEST_F(ClkLib, CfgMasksTheCodesAndWritesSysDivUnmasked) {
  EXPECT_EQ(result("ClkCfg", {9, 6, 1, 9}), 1);
  EXPECT_EQ(accesses(), (std::vector<Acc>{W16(CLKCON0, 0x31), W16(CLKSYSDIV, 0x1)}));
  mark();
  call("ClkCfg", {0, 0, 0, 0});
  EXPECT_EQ(accesses(), (std::vector<Acc>{W16(CLKCON0, 0x0), W16(CLKSYSDIV, 0x0)}));
}

TEST_F(ClkLib, SelFillsBothSpiFieldsFromOneCode) {
  struct Case {
    std::uint32_t spi, i2c, uart, pwm, clkcon1;
  };
  // The fields start at bits 0 (SPI0), 3 (SPI1), 6 (I2C), 9 (UART) and 12 (PWM). The first case is
  // 3 + 0x18 + 0x40 + 0x400 = 0x45B. With SPI code 9, SPI0 gets 9 & 7 = 1 and SPI1 gets 9 << 3 =
  // 0x48, which makes 0x49.
  const Case cases[] = {
      {3, 1, 2, 0, 0x45B},
      {9, 0, 0, 0, 0x49},  // unmasked SPI1 copy carries into the I2C field
      {0, 0, 0, 7, 0x7000},
      {7, 7, 7, 7, 0x7FFF},
  };
  for (const Case &c : cases) {
    mark();
    EXPECT_EQ(result("ClkSel", {c.spi, c.i2c, c.uart, c.pwm}), 1);
    EXPECT_EQ(accesses(), (std::vector<Acc>{W16(CLKCON1, c.clkcon1)}));
  }
}

// Starting from 0xFFFF, with every gate bit set, shows that the argument replaces the register
// without a read: a caller must pass the bits of all the clocks it wants kept off.
TEST_F(ClkLib, DisWritesTheWholeGateRegister) {
  EXPECT_EQ(board_.clocks().clkdis(), 0xFFFF);
  EXPECT_EQ(result("ClkDis", {0xF4}), 1);
  EXPECT_EQ(accesses(), (std::vector<Acc>{W16(CLKDIS, 0xF4)}));
  EXPECT_FALSE(board_.clocks().gated(ClockControl::kDma)) << "bits 15:8 become 0: DMA runs";
  EXPECT_FALSE(board_.clocks().gated(ClockControl::kAdc));
  EXPECT_TRUE(board_.clocks().gated(ClockControl::kI2c));
}

TEST_F(ClkLib, XoscCfgKeepsEnableAndDiv2AndReturnsTheReadBack) {
  EXPECT_EQ(result("XOSCCfg", {0xFF}), 0x05);
  EXPECT_EQ(accesses(), (std::vector<Acc>{W8(XOSCCON, 0x05), R8(XOSCCON, 0x05)}));
  mark();
  // The write stores 0x01 but the scripted read gives 0x04, so the two possible sources of the
  // result differ.
  board_.bus().script(XOSCCON, {0x04});
  EXPECT_EQ(result("XOSCCfg", {0x01}), 0x04) << "the result is the register, not the argument";
}

using WdtLib = FirmwareTest;

TEST_F(WdtLib, CfgKeepsOnlyTheEnableBitAndSelectsPeriodic) {
  struct Case {
    std::uint32_t before, after;
  };
  // The new value is 0x42 plus bit 5 of the old one: 0xE9 & 0x20 = 0x20 gives 0x62, and 0x00 gives
  // 0x42.
  for (const Case c : {Case{0xE9, 0x62}, Case{0x00, 0x42}, Case{0xFF, 0x62}}) {
    board_.bus().script(T3CON, {c.before});
    mark();
    EXPECT_EQ(result("WdtCfg", {0x0, 0x2, 0x0}), 1);
    EXPECT_EQ(accesses(), (std::vector<Acc>{R16(T3CON, c.before), W16(T3CON, c.after)}));
  }
}

TEST_F(WdtLib, GoWritesOnlyTheBitBandWord) {
  struct Case {
    std::uint32_t arg, word;
  };
  // A bit-band word takes only bit 0 of what is stored, so the argument has to be reduced to 0 or
  // 1 first. Stored as it is, 0x100 would clear the enable bit instead of setting it.
  for (const Case c : {Case{0xFFFFFFFF, 1}, Case{1, 1}, Case{0, 0}, Case{0x100, 1}}) {
    mark();
    EXPECT_EQ(result("WdtGo", {c.arg}), 1);
    EXPECT_EQ(accesses(), (std::vector<Acc>{W32(T3CON_ENABLE_BBA, c.word)}));
    EXPECT_EQ((board_.watchdog().t3con() >> 5) & 1, c.word);
  }
  EXPECT_EQ(board_.watchdog().t3con() & ~0x20u, 0xC9u) << "no other T3CON bit changed";
}

// The function does not wait for a clear to finish: it returns 0 and the caller has to try again.
// The second call must follow closely, while the status bit is still set.
TEST_F(WdtLib, ClrIntWritesTheKeyOnlyWhileNoClearIsInProgress) {
  EXPECT_EQ(result("WdtClrInt"), 1);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R32(T3STA_CLRI_BBA, 0), W16(T3CLRI, 0xCCCC)}));
  mark();
  // Right after a clear the status bit is still set: nothing is written.
  EXPECT_EQ(result("WdtClrInt"), 0);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R32(T3STA_CLRI_BBA, 1)}));
}

TEST_F(WdtLib, LoadAndGetters) {
  // The load register is 16 bits wide, so 0x12345 is cut to 0x2345.
  EXPECT_EQ(result("WdtLd", {0x12345}), 1);
  EXPECT_EQ(writes_to(T3LD), (std::vector<Acc>{W16(T3LD, 0x2345)}));
  board_.bus().script(T3VAL, {0xFFFF});
  board_.bus().script(T3STA, {0xFFFF});
  EXPECT_EQ(result("WdtVal"), 0xFFFF);
  EXPECT_EQ(result("WdtSta"), 0xFFFF);
}

}  // namespace
}  // namespace varnek::test

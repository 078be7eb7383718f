// Digital I/O library operations on the port registers.
#include "harness.h"

namespace varnek::test {
namespace {

using DioLib = FirmwareTest;

TEST_F(DioLib, CfgPinReplacesOneFieldByAddition) {
  struct Case {
    std::uint32_t pin, mode, before, after;
  };
  // The two-bit field is cleared and the mode, shifted by twice the pin number, is added. Pin 7
  // with mode 2 turns 0xFFFF into 0x3FFF + 0x8000 = 0xBFFF. Pin 0 with mode 4 turns 0x000C into
  // 0x0010, where an OR would leave 0x000C. From pin 8 on, the field lies beyond the 16-bit
  // register, yet the read and write still happen.
  const Case cases[] = {
      {7, 2, 0xFFFF, 0xBFFF}, {7, 2, 0x0000, 0x8000}, {0, 4, 0x000C, 0x0010},   // code 4 carries
      {4, 2, 0x00FF, 0x02FF}, {8, 3, 0x1234, 0x1234}, {15, 1, 0xABCD, 0xABCD},  // pins 8..15: no change
  };
  for (const Case &c : cases) {
    bus_write(GP1 + GPCON, 2, c.before);
    EXPECT_EQ(result("DioCfgPin", {GP1, c.pin, c.mode}), 1);
    EXPECT_EQ(accesses(), (std::vector<Acc>{R16(GP1 + GPCON, c.before), W16(GP1 + GPCON, c.after)}))
        << "pin " << c.pin << " mode " << c.mode;
  }
}

TEST_F(DioLib, PerPinSettersClearThenAddTheValue) {
  struct Case {
    const char *fn;
    std::uint32_t reg, pin, value, before, after;
  };
  // The pin's bit is cleared, then the value shifted by the pin number is added and the sum cut to
  // eight bits. Pin 0 with value 3 turns 0x02 into 0x05, where an OR would give 0x03; pin 7 with
  // value 2 gives 0x7F + 0x100, stored as 0x7F.
  const Case cases[] = {
      {"DioOenPin", GPOEN, 3, 1, 0x00, 0x08},  {"DioOenPin", GPOEN, 3, 0, 0xFF, 0xF7},
      {"DioOenPin", GPOEN, 0, 3, 0x02, 0x05},  // a value above 1 carries into pin 1
      {"DioOenPin", GPOEN, 7, 2, 0xFF, 0x7F},  // shifted past pin 7: lost
      {"DioPulPin", GPPUL, 2, 0, 0xFF, 0xFB},  {"DioOcePin", GPOCE, 5, 1, 0x01, 0x21},
      {"DioOcePin", GPOCE, 12, 1, 0x5A, 0x5A},  // pin 12: written back unchanged
  };
  for (const Case &c : cases) {
    bus_write(GP0 + c.reg, 1, c.before);
    EXPECT_EQ(result(c.fn, {GP0, c.pin, c.value}), 1);
    EXPECT_EQ(accesses(), (std::vector<Acc>{R8(GP0 + c.reg, c.before), W8(GP0 + c.reg, c.after)}))
        << c.fn << " pin " << c.pin << " value " << c.value;
  }
}

// Arguments wider than the register lose their upper bits: 0x1ABCD is stored as 0xABCD and 0x1F0
// as 0xF0. DioDrv passes its three values to output enable, pull-up and open circuit, in that
// order.
TEST_F(DioLib, WholeRegisterWritesDoNotRead) {
  call("DioCfg", {GP2, 0x1ABCD});
  call("DioOen", {GP2, 0x1F0});
  call("DioPul", {GP2, 0x0F});
  call("DioOce", {GP2, 0x3C});
  call("DioDrv", {GP2, 0x11, 0x22, 0x33});
  EXPECT_EQ(accesses(), (std::vector<Acc>{W16(GP2 + GPCON, 0xABCD), W8(GP2 + GPOEN, 0xF0), W8(GP2 + GPPUL, 0x0F),
                                          W8(GP2 + GPOCE, 0x3C), W8(GP2 + GPOEN, 0x11), W8(GP2 + GPPUL, 0x22),
                                          W8(GP2 + GPOCE, 0x33)}));
}

TEST_F(DioLib, TriStateSetsOpenCircuitThenEnableThenOutput) {
  // A mixed pattern in GPCON would expose any change to the pin functions, which must survive
  // along with the pull-ups.
  bus_write(GP1 + GPCON, 2, 0x1234);
  EXPECT_EQ(result("DioTriState", {GP1}), 1);
  EXPECT_EQ(accesses(), (std::vector<Acc>{W8(GP1 + GPOCE, 0xFF), W8(GP1 + GPOEN, 0xFF), W8(GP1 + GPOUT, 0xFF)}));
  EXPECT_EQ(board_.gpio(1).gpcon(), 0x1234);
  EXPECT_EQ(board_.gpio(1).gppul(), 0xFF);
}

// Each register gets its own read and write with the mask 1 << 2 = 0x04, in the same order as the
// whole-port form.
TEST_F(DioLib, TriStatePinTouchesOnlyItsBits) {
  EXPECT_EQ(result("DioTriStatePin", {GP0, 2}), 1);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(GP0 + GPOCE, 0), W8(GP0 + GPOCE, 0x04), R8(GP0 + GPOEN, 0),
                                          W8(GP0 + GPOEN, 0x04), R8(GP0 + GPOUT, 0), W8(GP0 + GPOUT, 0x04)}));
}

TEST_F(DioLib, OutputWritesReturnTheRegisterReadAfter) {
  EXPECT_EQ(result("DioWr", {GP0, 0x1A5}), 0xA5);
  EXPECT_EQ(accesses(), (std::vector<Acc>{W8(GP0 + GPOUT, 0xA5), R8(GP0 + GPOUT, 0xA5)}));
  call("DioClr", {GP0, 0x05});
  call("DioSet", {GP0, 0x40});
  call("DioTgl", {GP0, 0x81});
  // The three calls build on the 0xA5 written above: clearing 0x05 leaves 0xA0, setting 0x40 gives
  // 0xE0, and toggling 0x81 ends at 0x61.
  EXPECT_EQ(board_.gpio(0).gpout(), 0x61);
}

TEST_F(DioLib, ReadReturnsThePinLevels) {
  // Reset: inputs with pull-ups, and the sensor's busy line low on port 2 pin 0.
  EXPECT_EQ(result("DioRd", {GP2}), 0xFE);
  EXPECT_EQ(result("DioRd", {GP0}), 0xFF);
  // With the pull-ups of pins 7 to 4 off and nothing driving them, those pins read 0.
  call("DioPul", {GP0, 0x0F});
  EXPECT_EQ(result("DioRd", {GP0}), 0x0F);
  board_.bus().script(GP2 + GPIN, {0xFF});
  EXPECT_EQ(result("DioRd", {GP2}), 0xFF) << "eight bits, zero-extended";
}

}  // namespace
}  // namespace varnek::test

// Rig bring-up: the register values and the order it leaves them in.
#include "harness.h"

namespace varnek::test {
namespace {

using BringUp = FirmwareTest;

// Only the address of each write is compared, in the order the firmware made them; the values are
// checked in the next test. A register repeated in the list is written in several steps, so
// merging or splitting steps fails here even if the final value is the same. ISER0 comes last: the
// interrupt line opens once the UART is set up.
TEST_F(BringUp, WritesTheBoardConfigurationInOrder) {
  call("VarnekInitialise");
  std::vector<std::uint32_t> order;
  for (const Acc &a : accesses())
    if (a.dir == 'W') order.push_back(a.address);
  const std::vector<std::uint32_t> expected = {
      T3CON,       CLKDIS,      CLKCON0, CLKSYSDIV, CLKCON1, GP1 + GPCON, GP1 + GPCON, GP1 + GPCON,
      GP1 + GPCON, SPIDIV,      SPICON,  SPICON,    SPICON,  SPICON,      SPICON,      GP0 + GPCON,
      GP0 + GPCON, GP0 + GPCON, COMDIV,  COMFBR,    COMIEN,  COMLCR,      COMIEN,      ISER0};
  EXPECT_EQ(order, expected);
}

TEST_F(BringUp, LeavesTheFixedSettings) {
  call("VarnekInitialise");
  EXPECT_EQ(board_.watchdog().t3con(), 0x62);
  EXPECT_EQ(board_.clocks().clkdis(), 0xF4);
  EXPECT_EQ(board_.clocks().clkcon0(), 0x0000);
  EXPECT_EQ(board_.clocks().clkcon1(), 0x7000);
  EXPECT_EQ(board_.spi(0).spidiv(), 0x87);
  EXPECT_EQ(board_.spi(0).spicon(), 0xC9CF) << "both flush bits clear again";
  EXPECT_EQ(board_.uart().comdiv(), 4);
  EXPECT_EQ(board_.uart().comfbr(), 0x88AE);
  EXPECT_EQ(board_.uart().comlcr(), 0x03);
  EXPECT_EQ(board_.uart().comien(), 0x3F);
  EXPECT_EQ(board_.uart().commcr(), 0x00) << "UrtMod with its write flag 0 writes nothing";
  // Each pin has a two-bit field: 0xAA00 puts code 2 in pins 7 to 4 of port 1, and 0x003C below
  // puts code 3 in pins 1 and 2 of port 0.
  EXPECT_EQ(board_.gpio(1).gpcon(), 0xAA00);
  EXPECT_EQ(board_.gpio(0).gpcon(), 0x003C);
  EXPECT_EQ(board_.gpio(2).gpcon(), 0x0000) << "the busy line keeps its GPIO function";
  // The tolerance is 0.1 percent, about 115 baud, since the divider registers need not give the
  // nominal rate exactly.
  EXPECT_NEAR(*board_.uart().baud(), 115200, 115200 * 0.001);
}

TEST_F(BringUp, EnablesOnlyTheUartInterruptWithOneWrite) {
  call("VarnekInitialise");
  std::vector<Acc> nvic;
  for (const Acc &a : accesses(SCS_BASE, SCS_END))
    if (a.dir == 'W') nvic.push_back(a);
  EXPECT_EQ(nvic, (std::vector<Acc>{W32(ISER0, 0x00020000)}));
  EXPECT_EQ(board_.nvic().enabled_mask(), std::uint64_t{1} << 17);
  EXPECT_EQ(board_.stats().interrupts, 1u) << "the transmit-empty report is served at once";
  EXPECT_EQ(ram8(board_.symbol("ucTxBufferEmpty")), 1);
}

// The core header's enable writes the ISER word of a device interrupt and nothing for a core
// exception's negative number.
TEST_F(BringUp, EnableIrqWritesNoIserWordForACoreException) {
  struct Case {
    int irq;
    std::vector<Acc> writes;
  };
  // A device number n selects word n / 32 and bit n % 32: 33 gives the second word, four bytes on,
  // and bit 1. Negative numbers travel in r0 as two's complement.
  const Case cases[] = {{-1, {}}, {-15, {}}, {17, {W32(ISER0, 1u << 17)}}, {33, {W32(ISER0 + 4, 1u << 1)}}};
  for (const Case &c : cases) {
    mark();
    call("CoreEnableIrq", {static_cast<std::uint32_t>(c.irq)});
    EXPECT_EQ(accesses(SCS_BASE, SCS_END), c.writes) << "IRQ " << c.irq;
  }
}

// Both ports start with nonzero fields that bring-up must preserve. On port 1, 0x55FF becomes
// 0xAAFF: the upper four fields go from 1 to 2 and the low byte stays. On port 0, 0xC0C1 becomes
// 0xC0FD.
TEST_F(BringUp, KeepsTheOtherPinFieldsOfBothPorts) {
  bus_write(GP1 + GPCON, 2, 0x55FF);
  bus_write(GP0 + GPCON, 2, 0xC0C1);
  call("VarnekInitialise");
  EXPECT_EQ(board_.gpio(1).gpcon(), 0xAAFF);
  EXPECT_EQ(board_.gpio(0).gpcon(), 0xC0FD);
}

TEST_F(BringUp, KeepsTheWatchdogRunningStateItFound) {
  // The scripted read has bit 5 clear, so the value written is 0x42 rather than the 0x62 of a
  // running watchdog.
  board_.bus().script(T3CON, {0x00});  // a stopped watchdog stays stopped
  call("VarnekInitialise");
  EXPECT_EQ(writes_to(T3CON), (std::vector<Acc>{W16(T3CON, 0x42)}));
}

}  // namespace
}  // namespace varnek::test

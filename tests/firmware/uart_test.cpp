// UART library operations, console output, and the UART as the console sees it.
#include "harness.h"

namespace varnek::test {
namespace {

using UrtLib = FirmwareTest;

// The clock columns hold whole register values, which the tests unpack into library arguments;
// comdiv and comfbr are the writes expected for them.
struct BaudCase {
  std::uint32_t baud, clkcon1, clksysdiv, comdiv, comfbr;
};

TEST_F(UrtLib, CfgDerivesBothDivisorsFromTheClockDividers) {
  const BaudCase cases[] = {
      {115200, 0x7000, 0, 4, 0x88AE}, {115200, 0x7000, 1, 2, 0x88AE},  // iDiv 2 by CLKSYSDIV
      {115200, 0x0200, 0, 2, 0x88AE}, {115200, 0x0400, 0, 1, 0x88AE},  // iDiv 2, 4 by UARTCD
      {57600, 0x0000, 0, 8, 0x88AE},  {9600, 0x0000, 0, 0x34, 0x8803}, {9600, 0x0A00, 0, 1, 0x8D05},
      {500000, 0x0000, 0, 1, 0x8800}, {7, 0x0000, 0, 0x1704, 0x8800},  // q 71428: COMDIV its low 16 bits, COMFBR from
                                                                       // all of it
  };
  for (const BaudCase &c : cases) {
    // UARTCD is bits 9 to 11 of CLKCON1, and each step halves the clock. For 0x0A00 it is 5, so
    // iDiv is 32 and the UART clock 500 kHz; 500000 / 32 / 9600 is 1.6276. COMDIV takes the 1, and
    // COMFBR 0x8D05 carries 0x505 in its low bits: 1 + 1285/2048 = 1.6274.
    call("ClkSel", {0, 0, (c.clkcon1 >> 9) & 7, (c.clkcon1 >> 12) & 7});
    call("ClkCfg", {0, 0, c.clksysdiv, 0});
    // The clock calls touch registers too; marking here leaves only UrtCfg's own accesses to
    // compare.
    mark();
    const std::int32_t lsr = result("UrtCfg", {UART, c.baud, 3, 0});
    EXPECT_EQ(lsr, 0x60);
    EXPECT_EQ(accesses(), (std::vector<Acc>{R16(CLKCON1, c.clkcon1), R16(CLKSYSDIV, c.clksysdiv), W16(COMDIV, c.comdiv),
                                            W16(COMFBR, c.comfbr), W8(COMIEN, 0), W8(COMLCR, 0x03), R8(COMLSR, 0x60)}))
        << c.baud << " baud, CLKCON1 0x" << std::hex << c.clkcon1 << ", CLKSYSDIV " << c.clksysdiv;
  }
}

// Outside its contract a divisor would be zero: a baud of 0 counts as 1 and an integer divisor of
// 0 as 1, so the call ends with defined register values instead of dividing by zero.
TEST_F(UrtLib, CfgOutsideItsContractStaysDefined) {
  const BaudCase cases[] = {
      {0, 0x0000, 0, 0xA120, 0x8800},  // as 1 baud: q 500000
      {115200, 0x0E00, 0, 1, 0x8800},  // iDiv 128: above UART clock / 32, the fastest setting
      {1000, 0x0E00, 0, 3, 0xF800},    // iDiv 128 in range: fraction factor 0
      {9600, 0x0E00, 1, 1, 0x8800},    // iDiv 256: above UART clock / 32 too
  };
  for (const BaudCase &c : cases) {
    call("ClkSel", {0, 0, (c.clkcon1 >> 9) & 7, 0});
    call("ClkCfg", {0, 0, c.clksysdiv, 0});
    mark();
    call("UrtCfg", {UART, c.baud, 3, 0});
    EXPECT_EQ(writes_to(COMDIV), (std::vector<Acc>{W16(COMDIV, c.comdiv)})) << c.baud;
    EXPECT_EQ(writes_to(COMFBR), (std::vector<Acc>{W16(COMFBR, c.comfbr)})) << c.baud;
  }
}

// Above UART clock / 32 no divisor reaches the rate asked for: the registers get the fastest
// setting they can hold, COMDIV 1 and a factor of exactly 1.
TEST_F(UrtLib, CfgAboveTheFastestRateGivesTheFastestSetting) {
  struct Clocks {
    std::uint32_t uartcd, sysdiv;
  };
  // These pairs give UART clocks of 16, 8, 8 and 2 MHz, so the fastest rates are 500000, 250000,
  // 250000 and 62500 baud.
  for (const Clocks c : {Clocks{0, 0}, Clocks{1, 0}, Clocks{0, 1}, Clocks{3, 0}}) {
    call("ClkSel", {0, 0, c.uartcd, 0});
    call("ClkCfg", {0, 0, c.sysdiv, 0});
    const double uart_clock = 16e6 / (1u << c.uartcd) / (c.sysdiv ? 2 : 1);
    // The first rate is the smallest whole number past the limit, 500001 at 16 MHz, where an
    // off-by-one in the range check would show.
    for (std::uint32_t baud :
         {static_cast<std::uint32_t>(uart_clock / 32) + 1, 600000u, 1000000u, 16000000u, 0x7FFFFFFFu}) {
      if (baud <= uart_clock / 32) continue;
      call("UrtCfg", {UART, baud, 3, 0});
      ASSERT_TRUE(board_.uart().baud());
      EXPECT_DOUBLE_EQ(*board_.uart().baud(), uart_clock / 32) << baud << " baud, UART clock " << uart_clock;
    }
  }
}

// 0xFF must lose bits 6 and 7 on its way into COMLCR: bit 6 is the break control, so a stray
// format argument would otherwise hold the line in break.
TEST_F(UrtLib, CfgMasksTheFormatArguments) {
  call("UrtCfg", {UART, 115200, 0x7, 0xFF});
  EXPECT_EQ(writes_to(COMLCR), (std::vector<Acc>{W8(COMLCR, 0x3F)}));
}

// Clearing turns 0xC3 into 0x03, so bit 7 goes along with bit 6. The second call starts from that
// 0x03, and its argument 5 counts as on.
TEST_F(UrtLib, BreakSetsOrClearsBitSixAndReturnsTheLineStatus) {
  bus_write(COMLCR, 1, 0xC3);
  EXPECT_EQ(result("UrtBrk", {UART, 0}), 0x60);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(COMLCR, 0xC3), W8(COMLCR, 0x03), R8(COMLSR, 0x60)}));
  mark();
  call("UrtBrk", {UART, 5});
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(COMLCR, 0x03), W8(COMLCR, 0x43), R8(COMLSR, 0x60)}));
}

// Bit 5 of COMLSR (0x20) decides. A return of 0 means the byte was not taken and the caller still
// has it to send; 0x141 shows that only the low byte is written.
TEST_F(UrtLib, TxWritesOnlyWhileTheHoldingRegisterIsEmpty) {
  board_.bus().script(COMLSR, {0x60});
  EXPECT_EQ(result("UrtTx", {UART, 0x141}), 1);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(COMLSR, 0x60), W8(COMTX, 0x41)}));
  mark();
  board_.bus().script(COMLSR, {0x00});
  EXPECT_EQ(result("UrtTx", {UART, 0x42}), 0);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(COMLSR, 0x00)}));
}

// Each COMMSR read takes the next scripted value, so the two different results prove that each
// call made its own read, with or without the COMMCR write.
TEST_F(UrtLib, ModWritesOnlyWithItsFlagAndAlwaysReadsModemStatus) {
  board_.bus().script(COMMSR, {0xB0, 0x10});
  EXPECT_EQ(result("UrtMod", {UART, 1, 0}), 0xB0);
  EXPECT_EQ(result("UrtMod", {UART, 3, 1}), 0x10);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(COMMSR, 0xB0), W8(COMMCR, 0x03), R8(COMMSR, 0x10)}));
}

TEST_F(UrtLib, DmaReplacesOnlyTheTwoRequestBits) {
  bus_write(COMIEN, 1, 0x3F);
  call("UrtDma", {UART, 0x10});
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(COMIEN, 0x3F), W8(COMIEN, 0x1F)}));
  // bus_write starts the access window afresh, so only the second call's pair is compared. Its
  // argument 0x01 lies outside bits 4 and 5 and still reaches COMIEN: the argument is ORed in
  // unmasked.
  bus_write(COMIEN, 1, 0x30);
  call("UrtDma", {UART, 0x01});
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(COMIEN, 0x30), W8(COMIEN, 0x01)}));
}

TEST_F(UrtLib, StatusAfterResetAndPlainAccessors) {
  EXPECT_EQ(result("UrtIntSta", {UART}), 0x01);
  EXPECT_EQ(result("UrtLinSta", {UART}), 0x60);
  EXPECT_EQ(result("UrtIntCfg", {UART, 0x3F}), 1);
  EXPECT_EQ(result("UrtModSta", {UART}), 0x00);
  // Received data is read at the address of COMTX, so a value scripted there is what UrtRx
  // returns.
  board_.bus().script(COMTX, {0xFF});
  EXPECT_EQ(result("UrtRx", {UART}), 0xFF);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(COMIIR, 0x01), R8(COMLSR, 0x60), W8(COMIEN, 0x3F), R8(COMMSR, 0x00),
                                          R8(COMTX, 0xFF)}));
}

// The UART as bring-up leaves it, without the interrupt line: 115200 8N1 on port 0.
class ConsoleOut : public FirmwareTest {
 protected:
  // The clocks must be set before UARTINIT, because the divisors are worked out from the clock
  // registers at the time of the call. 0xF4 leaves bit 3 clear, which keeps the UART clock
  // running.
  void SetUp() override {
    FirmwareTest::SetUp();
    call("ClkDis", {0xF4});
    call("ClkSel", {0, 0, 0, 7});
    call("UARTINIT");
    mark();
  }
  std::string console() const { return board_.console().text(); }
  std::uint32_t text(const std::string &s) {
    // The extra byte is the terminating zero, where PutString stops.
    return place(std::vector<std::uint8_t>(s.c_str(), s.c_str() + s.size() + 1));
  }
};

TEST_F(ConsoleOut, PutDataPrintsTheCountOfLowDigitsUpperCase) {
  struct Case {
    std::uint32_t value, count;
    const char *printed;
  };
  // A value wider than the count loses its high digits, as 0x12345 with 4 prints 2345. Counts run
  // from 1 to 8; 0 and the values tried above 8 print nothing.
  const Case cases[] = {
      {0x1234, 4, "1234"}, {0xA, 4, "000A"},  {0x12345, 4, "2345"}, {0xABCDEF01, 8, "ABCDEF01"},
      {0xF, 1, "F"},       {0x64, 4, "0064"}, {0xFFFF, 0, ""},      {0xFFFF, 9, ""},
      {0xFFFF, 10, ""},    {0xFFFF, 200, ""}, {0xFFFF, 255, ""},    {0x0, 2, "00"},
  };
  // The console text accumulates over the cases, so each one compares only what was added since
  // the last.
  std::size_t before = 0;
  for (const Case &c : cases) {
    call("PutData", {c.value, c.count});
    EXPECT_EQ(console().substr(before), c.printed) << "0x" << std::hex << c.value << " count " << std::dec << c.count;
    before = console().size();
  }
}

TEST_F(ConsoleOut, PutStringSendsUpToTheZeroAndCountsTheBytes) {
  EXPECT_EQ(result("PutString", {text("")}), 0);
  EXPECT_TRUE(console().empty());
  EXPECT_EQ(result("PutString", {text("Product ID: ")}), 12);
  EXPECT_EQ(console(), "Product ID: ");
  EXPECT_EQ(console().back(), ' ');
}

TEST_F(ConsoleOut, BytesGoOutExactlyAsPassed) {
  call("PutString", {text("a\nb\r")});
  call("PutChar", {0x0A});
  call("PutChar", {0x00});
  // The length is given because the text ends in a zero byte, which a plain C string would drop.
  EXPECT_EQ(console(), std::string("a\nb\r\n\0", 6)) << "no carriage return added, nothing translated";
}

TEST_F(ConsoleOut, PutCharWritesOnceAndReturnsOnlyOnceTheTransmitterIsEmpty) {
  call("PutChar", {0x41});
  const auto acc = accesses(UART, UART_END);
  ASSERT_GE(acc.size(), 3u);
  EXPECT_EQ(acc[0], R8(COMLSR, 0x60));
  EXPECT_EQ(acc[1], W8(COMTX, 0x41));
  // The last access is left out here and checked below, as it is the one read that must show bit 6
  // (TEMT) set.
  for (std::size_t i = 2; i + 1 < acc.size(); ++i) {
    EXPECT_EQ(acc[i].address, COMLSR);
    EXPECT_EQ(acc[i].value & 0x40, 0u) << "polling went on after TEMT was seen";
  }
  EXPECT_EQ(acc.back().address, COMLSR);
  EXPECT_NE(acc.back().value & 0x40, 0u);
  ASSERT_EQ(board_.console().received().size(), 1u);
  // The one read that saw TEMT came after the stop bit ended, every read before it came earlier.
  const Ticks done = board_.console().received()[0].time;
  const auto &log = log_.entries();
  std::vector<const Access *> polls;
  // The raw log is walked because the entries of accesses() carry no times.
  for (std::size_t i = mark_; i < log.size(); ++i)
    if (log[i].address == COMLSR) polls.push_back(&log[i]);
  ASSERT_GE(polls.size(), 2u);
  EXPECT_GE(polls.back()->time, done) << "TEMT seen only once the byte had left the line";
  EXPECT_LT(polls[polls.size() - 2]->time, done) << "the poll before it came while the byte was still going out";
}

TEST_F(ConsoleOut, PutCharWithTheHoldingRegisterFullStillWaitsForEmpty) {
  // The first read finds bit 5 clear, so COMTX is never written and the byte is not sent; the
  // other three reads are the wait for bit 6.
  board_.bus().script(COMLSR, {0x00, 0x00, 0x00, 0x40});
  call("PutChar", {0x41});
  EXPECT_EQ(accesses(UART, UART_END),
            (std::vector<Acc>{R8(COMLSR, 0x00), R8(COMLSR, 0x00), R8(COMLSR, 0x00), R8(COMLSR, 0x40)}));
  EXPECT_TRUE(console().empty());
}

TEST_F(ConsoleOut, BytesLeaveAtTheProgrammedRate) {
  ASSERT_TRUE(board_.uart().baud());
  // 16 MHz / 32 / 4 / (1 + 174/2048) is about 115211, the nearest these divisors come to 115200.
  EXPECT_NEAR(*board_.uart().baud(), 115211, 1);
  call("PutString", {text("Product ID: ")});
  const auto &bytes = board_.console().received();
  ASSERT_EQ(bytes.size(), 12u);
  const double byte_us = 10 * 1e6 / *board_.uart().baud();  // 8N1: ten bit times, 86.8 us
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    const double gap = TicksToMicroseconds(bytes[i].time - bytes[i - 1].time);
    // A byte cannot start before the ten bits of the previous one are out; the 0.1 us allows for
    // rounding to ticks of 1/16 us.
    EXPECT_GE(gap, byte_us - 0.1);
    EXPECT_LE(gap, byte_us + 5) << "PutChar adds only a few instructions between bytes";
    EXPECT_FALSE(bytes[i].garbled);
  }
}

TEST_F(ConsoleOut, AWrongRateReachesTheConsoleGarbled) {
  // COMDIV and COMFBR keep their old values, so the line runs at about 57600 baud, half of what
  // the console expects.
  call("ClkSel", {0, 0, 1, 7});  // UART clock halved after its divisors were set
  call("PutChar", {0x41});
  ASSERT_EQ(board_.console().received().size(), 1u);
  EXPECT_TRUE(board_.console().received()[0].garbled);
  bool noted = false;
  for (const auto &n : board_.notes()) noted |= n.find("the console listens at 115200") != std::string::npos;
  EXPECT_TRUE(noted);
}

TEST_F(ConsoleOut, NothingReachesTheConsoleWithoutTheTxdPin) {
  // Function 0 takes TXD off the pin, but the UART still shifts the byte out, so PutChar sees TEMT
  // and returns.
  call("DioCfgPin", {GP0, 2, 0});
  call("PutChar", {0x41});
  EXPECT_TRUE(console().empty());
}

TEST_F(ConsoleOut, AGatedUartClockStopsTheTransmitter) {
  call("ClkDis", {0xFC});  // UART clock off too
  try {
    // Ten milliseconds is over a hundred byte times, so only a wait that cannot end runs into the
    // limit.
    call("PutChar", {0x41}, Rig::kSecond / 100);
    FAIL() << "PutChar returned without a transmitter";
  } catch (const SimError &e) {
    // Finding the text at position 0 is a prefix test; the message may go on after it.
    EXPECT_EQ(std::string(e.what()).rfind("PutChar did not return within the time allowed", 0), 0u) << e.what();
  }
  EXPECT_TRUE(console().empty());
}

}  // namespace
}  // namespace varnek::test

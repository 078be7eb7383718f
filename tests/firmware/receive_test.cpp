// Interrupt-driven console input: the UART handler, RecString and ReceiveFromUart.
#include "harness.h"

namespace varnek::test {
namespace {

class UartHandler : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    rx_ = board_.symbol("ucComRx");
    wait_ = board_.symbol("ucWaitForRX");
    txe_ = board_.symbol("ucTxBufferEmpty");
  }
  void set_vars(std::uint8_t rx, std::uint8_t wait, std::uint8_t txe) {
    board_.cpu().write(rx_, std::vector<std::uint8_t>{rx});
    board_.cpu().write(wait_, std::vector<std::uint8_t>{wait});
    board_.cpu().write(txe_, std::vector<std::uint8_t>{txe});
  }
  // Enters the handler through the interrupt controller, as the hardware does.
  void interrupt() {
    bus_write(ISPR0, 4, 1u << 17);  // ISPR: pend UART_IRQn
    bus_write(ISER0, 4, 1u << 17);
    const auto before = board_.stats().interrupts;
    call("Delay1", {1});
    ASSERT_EQ(board_.stats().interrupts, before + 1);
  }
  std::uint32_t rx_ = 0, wait_ = 0, txe_ = 0;
};

TEST_F(UartHandler, ActsOnTheTwoStatusBitsOfOneComiirRead) {
  struct Case {
    std::uint32_t iir;
    bool reads_rx, reads_msr;
    std::uint8_t rx, wait, txe;  // variables afterwards, from 0x00 / 1 / 0
  };
  const Case cases[] = {
      {0x0, false, true, 0x00, 1, 0},   // modem status: one COMMSR read ends it
      {0x1, false, false, 0x00, 1, 0},  // none pending (reset value): nothing
      {0x2, false, false, 0x00, 1, 1},  // transmit empty
      {0x4, true, false, 0x41, 0, 0},   // received byte
      {0x6, true, false, 0x41, 0, 1},   // line status: both
      // The pending source is bits 2:1; set bits above them must not hide a modem-status one.
      {0xC0, false, true, 0x00, 1, 0},
      {0x08, false, true, 0x00, 1, 0},
  };
  for (const Case &c : cases) {
    set_vars(0x00, 1, 0);
    board_.bus().script(COMIIR, {c.iir});
    board_.bus().script(COMTX, {0x41});
    interrupt();
    std::vector<Acc> expected = {R8(COMLSR, 0x60), R8(COMIIR, c.iir)};
    if (c.reads_msr) expected.push_back(R8(COMMSR, 0x00));
    if (c.reads_rx) expected.push_back(R8(COMTX, 0x41));
    EXPECT_EQ(accesses(UART, UART_END), expected) << "COMIIR 0x" << std::hex << c.iir;
    EXPECT_EQ(ram8(rx_), c.rx) << "COMIIR 0x" << std::hex << c.iir;
    EXPECT_EQ(ram8(wait_), c.wait) << "COMIIR 0x" << std::hex << c.iir;
    EXPECT_EQ(ram8(txe_), c.txe) << "COMIIR 0x" << std::hex << c.iir;
    board_.bus().clear_scripts();  // an unread COMRX value must not leak into the next case
  }
}

TEST_F(UartHandler, AByteWithNobodyWaitingStillClearsTheFlagAndReplacesTheSlot) {
  set_vars(0x99, 0, 0);
  board_.bus().script(COMIIR, {0x4});
  board_.bus().script(COMTX, {0x42});
  interrupt();
  EXPECT_EQ(ram8(rx_), 0x42);
  EXPECT_EQ(ram8(wait_), 0);
}

// A chained assignment through COMTX stores once and reads nothing back: a read of offset 0 would
// be a COMRX read that takes a received byte.
TEST_F(UartHandler, AChainedStoreThroughComtxReadsNoByte) {
  board_.bus().script(COMTX, {0x5A});
  mark();
  const auto r = call("HeaderChainedStore", {0x41});
  EXPECT_EQ(accesses(UART, UART_END), (std::vector<Acc>{W8(COMTX, 0x41)}));
  EXPECT_EQ(r.r0, 0x41u) << "the value of the assignment is what was stored";
  board_.bus().clear_scripts();
}

// The whole receive path: bring-up, bytes arriving on RXD at virtual times.
class ConsoleIn : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    call("VarnekInitialise");
    pause_ = call("Delay1", {0x6000}).ticks;
  }
  void feed(Ticks when, std::uint8_t byte) { board_.console().type_at(when, byte); }
  Ticks pause_ = 0;
  static constexpr Ticks kMs = Rig::kSecond / 1000;
};

TEST_F(ConsoleIn, RecStringReturnsTheNextByteNotOneThatCameBefore) {
  feed(board_.now() + kMs, 0x41);
  call("Delay1", {200});  // the handler stores 0x41 meanwhile
  ASSERT_EQ(ram8(board_.symbol("ucComRx")), 0x41);
  feed(board_.now() + 2 * kMs, 0x42);
  EXPECT_EQ(call("RecString").r0, 0x42u);
}

TEST_F(ConsoleIn, ReceiveFromUartAssemblesFirstByteMostSignificant) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t count, value;
  };
  const Case cases[] = {
      {{0x41}, 1, 0x41},
      {{0xAB, 0xCD}, 2, 0xABCD},
      {{0x12, 0x34, 0x56, 0x78}, 4, 0x12345678},
      {{0x9A, 0xBC, 0xDE, 0xF0}, 7, 0x9ABCDEF0},  // a count above 4 is cut to 4
  };
  for (const Case &c : cases) {
    // One byte after each pause, while the wait is on.
    const Ticks start = board_.now();
    for (std::size_t k = 0; k < c.bytes.size(); ++k) feed(start + (k + 1) * (pause_ + 5 * kMs), c.bytes[k]);
    const auto r = call("ReceiveFromUart", {c.count}, 5 * Rig::kSecond);
    EXPECT_EQ(r.r0, c.value) << "count " << c.count;
  }
}

TEST_F(ConsoleIn, ReceiveFromUartOfNothingReturnsAtOnce) {
  const auto r = call("ReceiveFromUart", {0});
  EXPECT_EQ(r.r0, 0u);
  EXPECT_LT(r.instructions, 40u) << "no pause, no wait";
}

// The pause comes before every byte: one that arrives during any of them is lost.
TEST_F(ConsoleIn, AByteArrivingDuringAnyPauseIsLost) {
  struct Case {
    std::uint32_t count;
    std::vector<std::pair<Ticks, std::uint8_t>> bytes;  // after the call starts
    std::uint32_t value;
  };
  const Ticks p = pause_;
  const Case cases[] = {
      {1, {{p / 2, 0x11}, {p + 5 * kMs, 0x22}}, 0x22},
      // The first byte just after the first pause; the second pause starts once it is in.
      {2, {{p + kMs, 0x11}, {p + kMs + p / 2, 0x33}, {2 * p + 10 * kMs, 0x44}}, 0x1144},
  };
  for (const Case &c : cases) {
    const Ticks start = board_.now();
    for (const auto &[after, byte] : c.bytes) feed(start + after, byte);
    EXPECT_EQ(call("ReceiveFromUart", {c.count}, 5 * Rig::kSecond).r0, c.value) << "count " << c.count;
  }
}

// A modem line that changes while the firmware reads the spectra: the handler ends the request
// with one COMMSR read, so the readout goes on and the firmware idles with the data intact.
TEST(ModemLines, AChangeDuringTheReadoutIsServedOnceAndTheReadoutCompletes) {
  QuelsorSensor::Config cfg;
  for (unsigned k = 0; k < 256; ++k) {
    cfg.spectra[0][k] = static_cast<std::uint16_t>(0x1000 + k);
    cfg.spectra[1][k] = static_cast<std::uint16_t>(0x2000 + k);
    cfg.spectra[2][k] = static_cast<std::uint16_t>(0x3000 + k);
  }
  for (std::uint8_t lines : {0x1, 0x2, 0x4 | 0x0, 0x8}) {  // CTS, DSR, RI raised (no change bit until it falls), DCD
    Rig b(test::Image("firmware.elf"), cfg);
    ASSERT_EQ(b.run_to("QuelsorReadFFTData", 5 * Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
    b.scheduler().after(Rig::kSecond / 50, [&b, lines] { b.uart().set_modem_inputs(lines); });
    b.scheduler().after(Rig::kSecond / 25, [&b] { b.uart().set_modem_inputs(0); });  // and back: RI's trailing edge
    const auto before = b.stats().interrupts;
    const auto r = b.run(5 * Rig::kSecond);
    EXPECT_EQ(r.outcome, Rig::Outcome::Idle) << "lines 0x" << std::hex << int(lines);
    EXPECT_LE(b.stats().interrupts - before, 2u) << "one interrupt a change, not a storm";
    const char *names[3] = {"XAxisBuffer", "YAxisBuffer", "ZAxisBuffer"};
    for (unsigned axis = 0; axis < 3; ++axis) {
      const auto words = b.read_words(b.symbol(names[axis]), 256);
      for (unsigned k = 0; k < 256; ++k) ASSERT_EQ(words[k], cfg.spectra[axis][k]) << names[axis] << "[" << k << "]";
    }
  }
}

}  // namespace
}  // namespace varnek::test

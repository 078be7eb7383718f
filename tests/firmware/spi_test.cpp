// SPI library operations, the frame exchange and the counted delay, run as ARM code.
#include "harness.h"

namespace varnek::test {
namespace {

using SpiLib = FirmwareTest;

TEST_F(SpiLib, SetupWritesWholeRegistersWithoutReading) {
  EXPECT_EQ(result("SpiCfg", {SPI0, 0xC000, 0x2, 0x09CD}), 1);
  EXPECT_EQ(result("SpiBaud", {SPI0, 7, 0x80}), 1);
  EXPECT_EQ(result("SpiDma", {SPI0, 0x4, 0x2, 0x1}), 1);
  EXPECT_EQ(accesses(), (std::vector<Acc>{W16(SPICON, 0xC9CF), W16(SPIDIV, 0x87), W16(SPIDMA, 0x07)}));
}

TEST_F(SpiLib, FullFlushPulsesTransmitThenReceive) {
  bus_write(SPICON, 2, 0xC9CF);
  EXPECT_EQ(result("SpiFifoFlush", {SPI0, 0x2000, 0x1000}), 1);
  EXPECT_EQ(accesses(),
            (std::vector<Acc>{R16(SPICON, 0xC9CF), W16(SPICON, 0xE9CF), R16(SPICON, 0xE9CF), W16(SPICON, 0xC9CF),
                              R16(SPICON, 0xC9CF), W16(SPICON, 0xD9CF), R16(SPICON, 0xD9CF), W16(SPICON, 0xC9CF)}));
}

// Flush arguments are compared with their flags for equality, not tested as bits.
TEST_F(SpiLib, FlushArgumentsOtherThanTheFlagSkipThatFifo) {
  struct Case {
    std::uint32_t tx, rx;
    std::vector<Acc> expected;
  };
  const Case cases[] = {
      {0, 0, {}},
      {0x3000, 0x3000, {}},
      {0x1000, 0x2000, {}},  // flags in the wrong arguments
      {0, 0x1000, {R16(SPICON, 0x0001), W16(SPICON, 0x1001), R16(SPICON, 0x1001), W16(SPICON, 0x0001)}},
  };
  for (const Case &c : cases) {
    bus_write(SPICON, 2, 0x0001);
    EXPECT_EQ(result("SpiFifoFlush", {SPI0, c.tx, c.rx}), 1);
    EXPECT_EQ(accesses(), c.expected) << "tx 0x" << std::hex << c.tx << " rx 0x" << c.rx;
  }
}

TEST_F(SpiLib, SingleFlushSettersAreLevelsKeepingOtherBits) {
  bus_write(SPICON, 2, 0xC9CF);
  call("SpiTxFifoFlush", {SPI0, 0x2000});
  call("SpiTxFifoFlush", {SPI0, 0});
  call("SpiRxFifoFlush", {SPI0, 0x1000});
  call("SpiRxFifoFlush", {SPI0, 0x1001});
  EXPECT_EQ(accesses(),
            (std::vector<Acc>{R16(SPICON, 0xC9CF), W16(SPICON, 0xE9CF), R16(SPICON, 0xE9CF), W16(SPICON, 0xC9CF),
                              R16(SPICON, 0xC9CF), W16(SPICON, 0xD9CF), R16(SPICON, 0xD9CF), W16(SPICON, 0xC9CF)}));
}

TEST_F(SpiLib, TransmitWritesTheLowByteWhateverTheFifoHolds) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(result("SpiTx", {SPI0, 0x1A5}), 1);
  const auto w = writes_to(SPITX);
  ASSERT_EQ(w.size(), 5u);
  for (const Acc &a : w) EXPECT_EQ(a, W8(SPITX, 0xA5));
}

TEST_F(SpiLib, GettersZeroExtendOneRead) {
  board_.bus().script(SPIRX, {0xFF});
  board_.bus().script(SPISTA, {0xFFFF});
  board_.bus().script(SPICNT, {0xFFFF});
  EXPECT_EQ(result("SpiRx", {SPI0}), 0xFF);
  EXPECT_EQ(result("SpiSta", {SPI0}), 0xFFFF);
  EXPECT_EQ(result("SpiCountRd", {SPI0}), 0xFFFF);
  EXPECT_EQ(accesses(), (std::vector<Acc>{R8(SPIRX, 0xFF), R16(SPISTA, 0xFFFF), R16(SPICNT, 0xFFFF)}));
}

class SpiExchange : public FirmwareTest {
 protected:
  void SetUp() override {
    FirmwareTest::SetUp();
    bring_up_spi0();
  }
  std::vector<std::uint8_t> exchange(const std::vector<std::uint8_t> &out, CallResult *timing = nullptr) {
    const std::uint32_t o = place(out);
    const std::uint32_t in = place(std::vector<std::uint8_t>(out.size() + 2, 0xEE));
    const auto r = call("SpiFunction", {o, in, static_cast<std::uint32_t>(out.size())});
    if (timing) *timing = r;
    return board_.read(in, out.size() + 2);
  }
};

TEST_F(SpiExchange, ZeroBytesTouchNothing) {
  const auto in = exchange({});
  EXPECT_TRUE(accesses(SPI0, SPI0_END).empty());
  EXPECT_EQ(in, (std::vector<std::uint8_t>{0xEE, 0xEE}));
}

TEST_F(SpiExchange, TwoBytesQueueBothThenCollectOneReplyEach) {
  board_.sensor().config().product_id = 0x1234;
  exchange({0x56, 0x00});  // request
  mark();
  CallResult t{};
  const auto in = exchange({0x56, 0x00}, &t);
  EXPECT_EQ(in, (std::vector<std::uint8_t>{0x12, 0x34, 0xEE, 0xEE}));  // nothing past NoOfBytes

  std::vector<Acc> data;
  for (const Acc &a : accesses(SPI0, SPI0_END))
    if (a.address != SPISTA) data.push_back(a);
  EXPECT_EQ(data, (std::vector<Acc>{W8(SPITX, 0x56), W8(SPITX, 0x00), R8(SPIRX, 0x12), R8(SPIRX, 0x34)}));
  // Each reply read follows a status read that showed a byte waiting.
  const auto all = accesses(SPI0, SPI0_END);
  for (std::size_t i = 1; i < all.size(); ++i)
    if (all[i].address == SPIRX) {
      ASSERT_EQ(all[i - 1].address, SPISTA);
      EXPECT_NE(all[i - 1].value & 0x700, 0u);
    }
  // One chip-select assertion per call: the sensor saw one frame of two bytes.
  ASSERT_EQ(board_.sensor().frames().size(), 2u);
  EXPECT_EQ(board_.sensor().frames()[1].mosi, (std::vector<std::uint8_t>{0x56, 0x00}));
  // Two bytes at 1 MHz serial clock: 16 us on the line; the rest is the library's few instructions.
  EXPECT_GE(t.ticks, 2 * 8 * 16u);
  EXPECT_LT(t.ticks, 2 * 8 * 16u + 16 * 16) << "more than a microsecond a byte beyond the line time";
}

// More bytes than the transmit FIFO holds: every one leaves, in order, none into a full FIFO, and
// the call returns with each reply.
TEST_F(SpiExchange, LongerExchangesSendEveryByteInOrder) {
  for (std::size_t n : {5u, 6u, 8u}) {
    board_.sensor().clear_frames();
    mark();
    std::vector<std::uint8_t> out(n);
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint8_t>(0xA0 + k);
    const auto in = exchange(out);
    std::vector<std::uint8_t> sent;
    for (const auto &f : board_.sensor().frames()) sent.insert(sent.end(), f.mosi.begin(), f.mosi.end());
    EXPECT_EQ(sent, out) << n << " bytes";
    EXPECT_EQ(writes_to(SPITX).size(), n);
    EXPECT_EQ(in[n], 0xEE) << "nothing past NoOfBytes";
    for (const auto &note : board_.notes()) EXPECT_EQ(note.find("full transmit FIFO"), std::string::npos) << note;
    release_placed();
  }
}

TEST_F(SpiExchange, StaleBytesInTheReceiveFifoAreWhatIsRead) {
  board_.sensor().config().product_id = 0x1234;
  exchange({0x56, 0x00});
  // Two bytes clocked by hand and never collected: they wait in the receive FIFO.
  call("SpiTx", {SPI0, 0x56});
  call("SpiTx", {SPI0, 0x00});
  board_.scheduler().skip_to(board_.now() + Rig::kSecond / 1000);  // let them shift
  ASSERT_EQ(board_.spi(0).rx_level(), 2u);
  const auto in = exchange({0x10, 0x00});
  EXPECT_EQ(in[0], 0x12);
  EXPECT_EQ(in[1], 0x34);
}

using Delay = FirmwareTest;

// Each unit is 32 passes of the counting loop: the 8-bit counter is stored 0 once and then
// incremented to 1..32 (0x20), all in RAM.
TEST_F(Delay, UnitsAreThirtyTwoPassesOfTheCounter) {
  for (std::uint32_t n : {0u, 1u, 5u, 37u}) {
    std::size_t stores = 0, finals = 0;
    board_.cpu().observe_ram_writes([&](std::uint32_t, unsigned width, std::uint32_t value, std::uint32_t) {
      if (width != 1) return;
      ++stores;
      if (value == 0x20) ++finals;
    });
    const auto r = call("Delay1", {n});
    board_.cpu().observe_ram_writes(nullptr);
    EXPECT_EQ(finals, n) << "Delay1(" << n << ")";
    EXPECT_EQ(stores, 33 * n) << "Delay1(" << n << ")";
    if (n == 0) {
      EXPECT_LT(r.instructions, 10u);
    }
  }
}

TEST_F(Delay, TimeGrowsLinearlyWithTheCount) {
  const auto one = call("Delay1", {1});
  const auto five = call("Delay1", {5});
  const auto ten = call("Delay1", {10});
  EXPECT_EQ(ten.instructions - five.instructions, 5 * (five.instructions - one.instructions) / 4);
  // What the callers rely on: five units cover the sensor's 20 us between frames, and the
  // power-up pause of 20200 units its 100 ms start.
  EXPECT_GT(five.ticks, 20u * 16);
  EXPECT_GT(20200 * (ten.ticks - five.ticks) / 5, Rig::kSecond / 10);
}

}  // namespace
}  // namespace varnek::test

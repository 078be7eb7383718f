// The test sequence's constants and orders as facts a test loses when one changes: the pause at
// each call site, what reaches the console before and after which sensor frames, the handler's
// order of stores, the memory map, and what start-up does before main.
#include <algorithm>
#include <map>
#include <set>

#include "harness.h"

namespace varnek::test {
namespace {

QuelsorSensor::Config Sensor() {
  QuelsorSensor::Config c;
  c.product_id = 0x1234;
  return c;
}

// Every call of Delay1 in a whole run, with its count and the function that made it.
TEST(Sequence, EachPauseHasItsCountAtItsCallSite) {
  Rig b(Image("firmware.elf"), Sensor());
  b.machine().add_breakpoint(b.symbol("Delay1"));
  std::vector<std::pair<std::uint32_t, std::string>> calls;
  for (;;) {
    const auto r = b.run(5 * Rig::kSecond);
    if (r.outcome != Rig::Outcome::Breakpoint) {
      ASSERT_EQ(r.outcome, Rig::Outcome::Idle);
      break;
    }
    calls.emplace_back(b.cpu().reg(Cpu::kR0), b.where(b.cpu().reg(Cpu::kLr) & ~1u));
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0], (std::pair<std::uint32_t, std::string>{20200, "main"})) << "the power-up pause first";
  // Then one 5-unit pause after every sensor frame, from the sensor driver's frame exchange.
  const std::size_t frames = b.sensor().frames().size();
  ASSERT_EQ(calls.size(), 1 + frames);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    ASSERT_EQ(calls[i].first, 5u) << "call " << i << " from " << calls[i].second;
    // The frame exchange, wherever the compiler placed it: Frame itself or inlined in a caller.
    const std::string &by = calls[i].second;
    ASSERT_TRUE(by == "Frame" || by.rfind("Quelsor", 0) == 0) << "call " << i << " from " << by;
  }
}

// "Product ID: " is on the line before the identifier is read; the digits come from the second
// read frame's reply and go out after it; the line feed ends before the capture starts.
TEST(Sequence, TheConsoleLineAndTheSensorFramesInterleaveInOrder) {
  Rig b(Image("firmware.elf"), Sensor());
  ASSERT_EQ(b.run(5 * Rig::kSecond).outcome, Rig::Outcome::Idle);
  const auto &out = b.console().received();
  const auto &frames = b.sensor().frames();
  ASSERT_EQ(out.size(), 17u);
  ASSERT_GE(frames.size(), 3u);
  EXPECT_LT(out[11].time, frames[0].start) << "the prefix has left before the first read frame";
  EXPECT_GT(out[12].time, frames[1].start) << "the first digit after the reply came";
  EXPECT_EQ(frames[1].miso, (std::vector<std::uint8_t>{0x12, 0x34}));
  EXPECT_LT(out[16].time, frames[2].start) << "the line feed has left before the capture start";
  EXPECT_EQ(frames[2].mosi, (std::vector<std::uint8_t>{0xBF, 0x08}));
  // The readout waits for the busy line: its first frame starts after the capture time.
  EXPECT_GE(frames[3].start - frames[2].start, b.sensor().config().capture_ticks);
}

// The handler stores the received byte before it clears the wait flag: a waiting RecString never
// returns a stale byte.
TEST_F(FirmwareTest, TheHandlerStoresTheByteBeforeClearingTheWait) {
  const std::uint32_t rx = board_.symbol("ucComRx"), wait = board_.symbol("ucWaitForRX");
  board_.cpu().write(wait, std::vector<std::uint8_t>{1});
  std::vector<std::uint32_t> order;
  board_.cpu().observe_ram_writes([&](std::uint32_t a, unsigned, std::uint32_t, std::uint32_t) {
    if (a == rx || a == wait) order.push_back(a);
  });
  board_.bus().script(COMIIR, {0x4});
  board_.bus().script(COMTX, {0x41});
  bus_write(ISPR0, 4, 1u << UART_IRQn);
  bus_write(ISER0, 4, 1u << UART_IRQn);
  call("Delay1", {1});
  board_.cpu().observe_ram_writes(nullptr);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{rx, wait}));
}

// The memory map as documented, in absolute addresses.
TEST(MemoryMap, AreasSitAtTheirDocumentedAddresses) {
  Rig b(Image("firmware.elf"));
  const std::map<std::string, std::uint32_t> documented = {{"XAxisBuffer", 0x20000008}, {"YAxisBuffer", 0x20000408},
                                                           {"ZAxisBuffer", 0x20000808}, {"Heap_Mem", 0x20000C08},
                                                           {"Stack_Mem", 0x20000E08},   {"__initial_sp", 0x20001208}};
  for (const auto &[name, address] : documented) EXPECT_EQ(b.symbol(name), address) << name;
  EXPECT_EQ(b.read32(0), 0x20001208u) << "vector word 0";
}

// From reset to main: no device register is touched, exactly the RAM from 0x20000000 to the
// initial stack pointer is written, the entry point is __main, and the initial values of
// the data sit at the end of the image in flash.
TEST(StartUp, WritesExactlyTheRamInUseAndTouchesNoRegister) {
  Rig b(Image("firmware.elf"));
  AccessRecorder log;
  b.bus().set_log(&log);
  std::set<std::uint32_t> written;
  b.cpu().observe_ram_writes([&](std::uint32_t a, unsigned width, std::uint32_t, std::uint32_t) {
    for (unsigned k = 0; k < width; ++k) written.insert(a + k);
  });
  ASSERT_EQ(b.run_to("main", Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  b.cpu().observe_ram_writes(nullptr);
  EXPECT_TRUE(log.entries().empty()) << log.entries().size() << " register accesses before main";
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(*written.begin(), 0x20000000u);
  EXPECT_EQ(*written.rbegin(), 0x20001207u);
  EXPECT_EQ(written.size(), 0x1208u) << "every byte of it, and nothing else";

  // The image names the run-time start-up; the reset vector leads there through Reset_Handler.
  EXPECT_EQ(b.image().entry(), b.symbol("__main") | 1);
  // The last bytes of the image in flash are the initial data, as RAM holds them at main.
  std::uint32_t end = 0;
  const Segment *last = nullptr;
  for (const Segment &s : b.image().segments())
    if (s.address + s.bytes.size() > end && s.address < memory::kRamBase) {
      end = s.address + static_cast<std::uint32_t>(s.bytes.size());
      last = &s;
    }
  ASSERT_NE(last, nullptr);
  const auto data = b.read(0x20000000, 8);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), last->bytes.end() - 8));
}

// The copy takes each word of initial values from flash in turn, whatever they hold: the data
// of this image is all zero, so a pattern is put in its place.
TEST(StartUp, CopiesEachWordOfTheInitialValues) {
  Rig b(Image("firmware.elf"));
  const std::vector<std::uint8_t> pattern = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  b.cpu().write(b.symbol("__data_load"), pattern);
  ASSERT_EQ(b.run_to("main", Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  EXPECT_EQ(b.read(0x20000000, 8), pattern);
  EXPECT_EQ(b.read(0x20000008, 4), (std::vector<std::uint8_t>(4, 0))) << "the zeroing starts after them";
}

}  // namespace
}  // namespace varnek::test

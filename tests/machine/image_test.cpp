// The production image from reset: console line, capture, readout, idle; the image's layout.
#include <algorithm>
#include <set>

#include "harness.h"

namespace varnek::test {
namespace {

// Builds a sensor whose three axes can't be taken for one another: X climbs by 1 from 0x1000, Y
// falls by 3 from 0xF000 to 0xED03, and Z is k * k * 7 cut to 16 bits, which first wraps at k = 97
// (65863 becomes 327). A swapped axis or a readout shifted by one word then fails the comparison
// with this same config.
QuelsorSensor::Config Sensor(std::uint16_t id) {
  QuelsorSensor::Config c;
  c.product_id = id;
  for (unsigned k = 0; k < 256; ++k) {
    c.spectra[0][k] = static_cast<std::uint16_t>(0x1000 + k);
    c.spectra[1][k] = static_cast<std::uint16_t>(0xF000 - 3 * k);
    c.spectra[2][k] = static_cast<std::uint16_t>(k * k * 7);
  }
  // Replaces the ramp's 0x1000, so the first X word does not fit the sequence after it and has two
  // different bytes.
  c.spectra[0][0] = 0xABCD;
  return c;
}

// Inside these tests the plain name Image means this class, so the function that finds an image
// file has to be called as test::Image.
class Image : public ::testing::Test {
 protected:
  // The bound is a moment on the board's clock, not a duration: a test that has already run for a
  // while gets only what is left of the five seconds.
  Rig::Result run(Rig &b) { return b.run(5 * Rig::kSecond); }
};

TEST_F(Image, PrintsTheProductIdLineExactly) {
  struct Case {
    std::uint16_t id;
    const char *line;
  };
  // The identifiers cover digits, letters in upper case and leading zeros: 0x0064 must print as
  // 0064, not 64.
  for (const Case c :
       {Case{0x1234, "Product ID: 1234\n"}, Case{0xABCD, "Product ID: ABCD\n"}, Case{0x0064, "Product ID: 0064\n"}}) {
    Rig b(test::Image("firmware.elf"), Sensor(c.id));
    const auto r = run(b);
    EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
    // Idle alone does not tell where the core came to rest; the name ties it to main.
    EXPECT_EQ(r.where, "main");
    EXPECT_EQ(b.console().text(), c.line);
    // 12 characters of label, 4 hex digits and the line feed make 17.
    EXPECT_EQ(b.console().received().size(), 17u);
    for (const auto &byte : b.console().received()) EXPECT_FALSE(byte.garbled);
    EXPECT_TRUE(b.faults().empty());
  }
}

TEST_F(Image, ReadsTheThreeSpectraIntoItsArrays) {
  const auto cfg = Sensor(0x1234);
  Rig b(test::Image("firmware.elf"), cfg);
  ASSERT_EQ(run(b).outcome, Rig::Outcome::Idle);
  const char *names[3] = {"XAxisBuffer", "YAxisBuffer", "ZAxisBuffer"};
  for (unsigned axis = 0; axis < 3; ++axis) {
    const auto words = b.read_words(b.symbol(names[axis]), 256);
    for (unsigned k = 0; k < 256; ++k) ASSERT_EQ(words[k], cfg.spectra[axis][k]) << names[axis] << "[" << k << "]";
  }
  // 2 frames for the identifier, 1 capture start, 259 per axis, read X, Y, Z in that order.
  const auto &frames = b.sensor().frames();
  // This must be an ASSERT: the loop below takes pointers into the vector up to frame 3 + 3 * 259
  // - 1 = 779.
  ASSERT_EQ(frames.size(), 3u + 3 * 259);
  for (unsigned axis = 0; axis < 3; ++axis) {
    // X starts at frame 3, Y at 262 and Z at 521. Each block is two index frames and then 257
    // reads, one more than the 256 words kept.
    const auto *f = &frames[3 + axis * 259];
    EXPECT_EQ(f[0].mosi, (std::vector<std::uint8_t>{0x90, 0x00}));
    EXPECT_EQ(f[1].mosi, (std::vector<std::uint8_t>{0x91, 0x00}));
    // The first byte sent is 0x14 for X, 0x16 for Y and 0x18 for Z, the same in every read of the
    // block.
    for (unsigned k = 2; k < 259; ++k) ASSERT_EQ(f[k].mosi[0], 0x14 + 2 * axis);
  }
  EXPECT_EQ(b.sensor().gap_violations(), 0u);
  EXPECT_EQ(b.sensor().early_frames(), 0u) << "the power-up pause covers the sensor's start";
}

TEST_F(Image, StartsTheCaptureOnlyOnceTheLineHasLeftTheTransmitter) {
  Rig b(test::Image("firmware.elf"), Sensor(0x1234));
  AccessRecorder log;
  // While a log is set no read counts as quiet, so the polling loops are not fast-forwarded and
  // the status reads that the times below depend on are all recorded.
  b.bus().set_log(&log);
  ASSERT_EQ(run(b).outcome, Rig::Outcome::Idle);
  const Ticks line_done = b.console().received().back().time;
  // Zero stands for not seen yet in both.
  Ticks capture_write = 0, last_temt_read = 0;
  for (const Access &a : log.entries()) {
    // Keeps overwriting the time, so what remains is the last read before the capture that saw bit
    // 0x40 set.
    if (a.address == COMLSR && !a.write && (a.value & 0x40) && !capture_write) last_temt_read = a.time;
    if (a.address == SPITX && a.write && a.value == 0xBF) {
      capture_write = a.time;
      break;
    }
  }
  ASSERT_NE(capture_write, 0u);
  EXPECT_GE(capture_write, line_done);
  EXPECT_GE(capture_write, last_temt_read);
  // If no read had seen the bit, the time would still be 0 and fail here.
  EXPECT_GE(last_temt_read, line_done) << "the line feed's wait saw the transmitter empty";
}

TEST_F(Image, DoesNothingOnSpiOrTheConsoleOnceIdle) {
  Rig b(test::Image("firmware.elf"), Sensor(0x1234));
  ASSERT_EQ(run(b).outcome, Rig::Outcome::Idle);
  const Ticks idle = *b.stats().first_idle;
  // Bytes from the console keep the handler busy while main idles; nothing else moves.
  for (int k = 0; k < 3; ++k) b.console().type_at(idle + (k + 1) * Rig::kSecond / 100, 'a' + k);
  // The frame count and the log both start after idle, so the traffic of the capture and readout
  // does not count.
  const std::size_t frames = b.sensor().frames().size();
  AccessRecorder log;
  b.bus().set_log(&log);
  const auto r = b.run(idle + Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Idle);
  for (const Access &a : log.entries()) {
    EXPECT_FALSE(a.address >= SPI0 && a.address < SPI0_END) << "SPI access after idle";
    // Only writes count here: a read of the same address takes a received byte, which the handler
    // has to do.
    EXPECT_FALSE(a.address == COMTX && a.write) << "console output after idle";
  }
  EXPECT_EQ(b.sensor().frames().size(), frames);
  EXPECT_EQ(b.read(b.symbol("ucComRx"), 1)[0], 'c') << "the handler took the bytes";
}

TEST_F(Image, InterruptsDuringTheReadoutLeaveTheDataIntact) {
  const auto cfg = Sensor(0x5A5A);
  Rig b(test::Image("firmware.elf"), cfg);
  // Stopping at the start of the readout puts the typed bytes inside it rather than in the
  // power-up pause.
  ASSERT_EQ(b.run_to("QuelsorReadFFTData", 5 * Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  // The bytes come 592 ticks apart, the last one 118400 ticks from here.
  for (int k = 0; k < 200; ++k) b.console().type_at(b.now() + 37 * 16 * (k + 1), static_cast<std::uint8_t>(k));
  const auto before = b.stats().interrupts;
  ASSERT_EQ(run(b).outcome, Rig::Outcome::Idle);
  // Each byte needs an interrupt of its own; two bytes served by one would leave the count short.
  EXPECT_GE(b.stats().interrupts - before, 200u);
  const auto x = b.read_words(b.symbol("XAxisBuffer"), 256);
  const auto z = b.read_words(b.symbol("ZAxisBuffer"), 256);
  for (unsigned k = 0; k < 256; ++k) {
    ASSERT_EQ(x[k], cfg.spectra[0][k]);
    ASSERT_EQ(z[k], cfg.spectra[2][k]);
  }
}

// Deepest path: main, QuelsorReadThreeAxisData, QuelsorReadFFTData, the index write
// QuelsorWriteCommand, the frame, SpiFunction, SpiSta; the UART handler is entered right there.
TEST_F(Image, StackWithAnInterruptAtTheDeepestPointStaysUnderAQuarter) {
  Rig b(test::Image("firmware.elf"), Sensor(0x1234));
  ASSERT_EQ(b.run_to("QuelsorReadFFTData", 5 * Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  // SpiSta also runs for the earlier frames, so the stop in QuelsorReadFFTData must come first for
  // this one to be at the deep end of the chain.
  ASSERT_EQ(b.run_to("SpiSta", 5 * Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  // The stack grows down from __initial_sp, so the difference is the number of bytes in use.
  const std::uint32_t depth = b.symbol("__initial_sp") - b.cpu().reg(Cpu::kSp);
  EXPECT_GE(depth, 6u * 8u) << "six calls deep, each keeping at least its return address";
  b.bus().write(ISPR0, 4, 1u << UART_IRQn);  // taken before SpiSta's first instruction
  const auto before = b.stats().interrupts;
  ASSERT_EQ(run(b).outcome, Rig::Outcome::Idle);
  // Pending the interrupt does nothing unless the firmware has enabled it; the count proves the
  // handler really ran on top of this chain.
  ASSERT_EQ(b.stats().interrupts, before + 1);
  const std::uint32_t used = b.stack_high_water();
  // The exception frame, then at least the handler's saved return value on top of the chain.
  EXPECT_GE(used, depth + 32u + 4u);
  // The stack is 0x400 bytes, so the limit is 256.
  EXPECT_LT(used, 0x400u / 4);
  RecordProperty("stack_high_water_bytes", static_cast<int>(used));
  RecordProperty("deepest_chain_bytes", static_cast<int>(depth));
}

TEST_F(Image, LeavesTheHeapUntouched) {
  Rig b(test::Image("firmware.elf"), Sensor(0x1234));
  std::size_t heap_writes = 0;
  const std::uint32_t heap = b.symbol("Heap_Mem");
  // Start-up zeroes the heap with the rest of RAM; nothing else may write it.
  const Symbol start_up = b.image().symbol("__main");
  // The callback holds references to this test's locals, so the board must not run once they are
  // gone.
  b.cpu().observe_ram_writes([&](std::uint32_t a, unsigned, std::uint32_t, std::uint32_t pc) {
    // The symbol of a Thumb function has bit 0 set while the program counter does not, so the bit
    // is cleared before the range is compared.
    const bool zeroing = pc >= (start_up.value & ~1u) && pc < (start_up.value & ~1u) + start_up.size;
    if (a >= heap && a < heap + 0x200 && !zeroing) ++heap_writes;
  });
  ASSERT_EQ(run(b).outcome, Rig::Outcome::Idle);
  // The count also catches a write of zero, which the look at the contents below cannot see.
  EXPECT_EQ(heap_writes, 0u);
  const auto bytes = b.read(heap, 0x200);
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST_F(Image, StartUpZeroesRamAgainAfterAResetThatFollowsACapture) {
  Rig b(test::Image("firmware.elf"), Sensor(0x1234));
  ASSERT_EQ(run(b).outcome, Rig::Outcome::Idle);
  // Shows that RAM is dirty before the reset; without this the check for zeroes could pass with
  // nothing having been cleared. The first X word is 0xABCD here.
  ASSERT_NE(b.read32(b.symbol("XAxisBuffer")), 0u);
  ASSERT_EQ(b.read(b.symbol("ucTxBufferEmpty"), 1)[0], 1);
  b.reset_chip();  // RAM keeps the capture
  ASSERT_EQ(b.run_to("main", b.now() + Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  const std::uint32_t data = 0x20000000;
  const auto ram = b.read(data, b.stack_top() - data);
  // The check stops at the stack pointer, so it covers the variables, the heap and the unused
  // stack below main.
  const std::size_t live = b.cpu().reg(Cpu::kSp) - data;  // main's own frame is in use
  EXPECT_TRUE(std::all_of(ram.begin(), ram.begin() + static_cast<long>(live), [](std::uint8_t v) { return v == 0; }));
}

TEST_F(Image, VectorTableHoldsTheHandlersBoundByName) {
  Rig b(test::Image("firmware.elf"));
  const auto v = b.read_words(0, 56);
  EXPECT_EQ(v[0], b.symbol("__initial_sp"));
  EXPECT_EQ(v[0] % 8, 0u);
  EXPECT_EQ(v[1], b.symbol("Reset_Handler") | 1);
  // Bit 0 of a vector marks Thumb code; the core faults on entering a handler whose vector has it
  // clear.
  EXPECT_EQ(v[0x84 / 4], b.symbol("UART_Int_Handler") | 1);
  EXPECT_NE(v[0x84 / 4], v[0x40 / 4]) << "board support's handler, not the shared loop";
  // These are words 7 to 10, 13, 26 and 55, which have no handler.
  for (std::uint32_t off : {0x1C, 0x20, 0x24, 0x28, 0x34, 0x68, 0xDC}) EXPECT_EQ(v[off / 4], 0u) << off;

  std::set<std::uint32_t> system;
  for (unsigned w : {2, 3, 4, 5, 6, 11, 12, 14, 15}) {
    EXPECT_EQ(v[w] & 1, 1u);
    system.insert(v[w]);
  }
  // Separate handlers are what lets a stuck run be reported by name, as the fault and SVC tests
  // below expect.
  EXPECT_EQ(system.size(), 9u) << "nine separate system handlers";
  std::set<std::uint32_t> device;
  // Of the 40 device words, 26 and 55 are empty and 33 is the UART's, which leaves 37.
  for (unsigned w = 16; w < 56; ++w)
    if (w != 26 && w != 55 && w != 33) device.insert(v[w]);
  // The set must not be empty when its first element is read below.
  ASSERT_EQ(device.size(), 1u) << "37 device words share one loop";
  EXPECT_EQ(*device.begin() & 1, 1u);
  EXPECT_FALSE(system.count(*device.begin()));
  EXPECT_EQ(b.symbol("__Vectors"), 0u);
  // 56 words of 4 bytes are 224, or 0xE0.
  EXPECT_EQ(b.symbol("__Vectors_Size"), 0xE0u);
  EXPECT_EQ(b.symbol("__Vectors_End"), 0xE0u);
}

TEST_F(Image, AHandlerOfItsOwnTakesExactlyItsSlot) {
  Rig shared(test::Image("firmware_test.elf"));
  Rig own(test::Image("firmware_spi0.elf"));
  const auto a = shared.read_words(0, 56);
  const auto b = own.read_words(0, 56);
  EXPECT_EQ(a[0x88 / 4], shared.symbol("Default_Handler") | 1);
  EXPECT_EQ(b[0x88 / 4], own.symbol("SPI0_Int_Handler") | 1);
  EXPECT_NE(b[0x88 / 4], own.symbol("Default_Handler") | 1);
  // The two images are linked separately, so their addresses can't be compared. What is compared
  // is whether a word equals word 16, the shared loop, in its own image.
  for (unsigned w = 16; w < 56; ++w) {
    if (w == 0x88 / 4) continue;
    EXPECT_EQ(b[w] == b[16], a[w] == a[16]) << "word " << w << " changed its binding";
  }
}

TEST_F(Image, RamLayoutFollowsTheMemoryMap) {
  Rig b(test::Image("firmware_test.elf"));
  // The three small variables share the first 8 bytes of RAM, just below the arrays.
  for (const char *v : {"ucComRx", "ucWaitForRX", "ucTxBufferEmpty"}) {
    EXPECT_GE(b.symbol(v), 0x20000000u) << v;
    EXPECT_LT(b.symbol(v), 0x20000008u) << v;
  }
  const std::uint32_t x = b.symbol("XAxisBuffer");
  EXPECT_EQ(x, 0x20000008u);
  // Each array holds 256 words of 4 bytes, 0x400 in all.
  EXPECT_EQ(b.symbol("YAxisBuffer"), x + 0x400);
  EXPECT_EQ(b.symbol("ZAxisBuffer"), x + 0x800);

  ASSERT_EQ(b.run_to("main", Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  // The function returns its four results in r0 to r3: heap base, stack base, heap limit and stack
  // limit.
  const auto r = HostCalls(b).call("__user_initial_stackheap", {});
  const std::uint32_t heap_base = r.r0, stack_base = r.r1, heap_limit = r.r2, stack_limit = r.r3;
  EXPECT_EQ(heap_base, b.symbol("Heap_Mem"));
  // The three arrays end at 0x20000008 + 0xC00 = 0x20000C08, and the heap may not start below
  // that.
  EXPECT_GE(heap_base, x + 0xC00);
  EXPECT_EQ(heap_limit, heap_base + 0x200);
  EXPECT_EQ(stack_limit, heap_limit) << "the stack follows the heap";
  EXPECT_EQ(stack_base, stack_limit + 0x400);
  EXPECT_EQ(stack_base, b.symbol("__initial_sp"));
  EXPECT_EQ(stack_base, b.read32(0)) << "word 0 of the vector table";
  EXPECT_EQ(heap_base % 8, 0u);
  EXPECT_EQ(stack_limit % 8, 0u);
}

// The linker script's regions are the simulator's memory map: the one cannot move without the other.
TEST(MemoryMap, TheLinkerScriptsRegionsAreTheSimulatorsFlashAndRam) {
  // The script exports its regions as symbols whose values are the numbers themselves, so loading
  // the file is enough and no board is run.
  const ElfImage image = ElfImage::Load(test::Image("firmware.elf"));
  EXPECT_EQ(image.symbol("__flash_origin").value, memory::kFlashBase);
  EXPECT_EQ(image.symbol("__flash_length").value, memory::kFlashSize);
  EXPECT_EQ(image.symbol("__ram_origin").value, memory::kRamBase);
  EXPECT_EQ(image.symbol("__ram_length").value, memory::kRamSize);
}

TEST_F(Image, AFaultEntersHardFaultAndIsReported) {
  Rig b(test::Image("firmware_test.elf"));
  ASSERT_EQ(b.run_to("main", Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  HostCalls calls(b);
  // The second argument is a valid buffer, so that only the address 0x30000000 can fault.
  const std::uint32_t in = calls.place(std::vector<std::uint8_t>(4));
  try {
    // The fault handler never returns to the caller, so the call ends in a SimError that names
    // where the core is.
    calls.call("SpiFunction", {0x30000000, in, 2});
    FAIL() << "a read from unmapped memory returned";
  } catch (const SimError &e) {
    EXPECT_NE(std::string(e.what()).find("HardFault_Handler"), std::string::npos) << e.what();
  }
  ASSERT_EQ(b.faults().size(), 1u);
  EXPECT_EQ(b.faults()[0].address, 0x30000000u);
  // Exception 3 is HardFault, still active because its handler has not returned.
  EXPECT_EQ(b.cpu().active_exception(), 3u);
}

// Were main ever to return, the start-up's next instruction is undefined: a fault, reported.
TEST_F(Image, AReturnFromMainIsAFault) {
  Rig b(test::Image("firmware_test.elf"));
  ASSERT_EQ(b.run_to("main", Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  // The board stands at main's first instruction, where the link register still holds the return
  // address. Its Thumb bit is dropped because the program counter takes the plain address.
  b.cpu().set_reg(Cpu::kPc, b.cpu().reg(Cpu::kLr) & ~1u);  // main's return address
  const auto r = b.run(b.now() + Rig::kSecond);
  EXPECT_EQ(r.where, "HardFault_Handler");
  ASSERT_EQ(b.faults().size(), 1u);
  EXPECT_EQ(b.faults()[0].kind, Cpu::FaultKind::Undefined);
  EXPECT_EQ(b.where(b.faults()[0].pc), "__main");
}

// Code placed in RAM and run from there: what the core does with instructions the firmware never has.
class CodeInRam : public FirmwareTest {
 protected:
  // Only the program counter is set; the other registers and the stack stay as the fixture left
  // them.
  Rig::Result run_code(std::vector<std::uint8_t> code) {
    board_.cpu().set_reg(Cpu::kPc, place(code));
    return board_.run(board_.now() + Rig::kSecond);
  }
};

TEST_F(CodeInRam, AnUndefinedInstructionEndsInHardFault) {
  // Halfwords are stored low byte first, so FF DE is the instruction 0xDEFF.
  const auto r = run_code({0xFF, 0xDE});  // UDF #255
  EXPECT_EQ(r.outcome, Rig::Outcome::Stuck);
  EXPECT_EQ(r.where, "HardFault_Handler");
  ASSERT_EQ(board_.faults().size(), 1u);
  EXPECT_EQ(board_.faults()[0].what, "undefined instruction");
}

TEST_F(CodeInRam, ASupervisorCallIsStuckInItsHandler) {
  const auto r = run_code({0x00, 0xDF});  // SVC #0
  EXPECT_EQ(r.outcome, Rig::Outcome::Stuck);
  EXPECT_EQ(r.where, "SVC_Handler");
  // Exception 11 is the supervisor call.
  EXPECT_EQ(board_.cpu().active_exception(), 11u);
}

TEST_F(Image, AnUnservedDeviceInterruptIsNamedAfterItsSlot) {
  Rig b(test::Image("firmware_test.elf"));
  ASSERT_EQ(b.run_to("main", Rig::kSecond).outcome, Rig::Outcome::Breakpoint);
  // Device interrupt 19 uses vector word 16 + 19 = 35. It stays pending until the next write
  // enables it, and is then taken.
  b.bus().write(ISPR0, 4, 1u << 19);  // pend SPI1_IRQn
  b.bus().write(ISER0, 4, 1u << 19);
  const auto r = b.run(b.now() + Rig::kSecond);
  EXPECT_EQ(r.outcome, Rig::Outcome::Stuck);
  EXPECT_EQ(r.where, "SPI1_Int_Handler") << "the shared loop, named for the slot that entered it";
}

}  // namespace
}  // namespace varnek::test

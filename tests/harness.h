// Test harness: a board running the test image (every library function kept), brought from reset
// to the start of main so that RAM is set up as the firmware expects, and helpers to read the
// access log the way the hardware manual writes sequences.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "call.h"
#include "firmware/device/Varnek.h"
#include "machine/thumb.h"
#include "observers/access_recorder.h"
#include "rig/rig.h"

namespace varnek::test {

inline std::string Image(const std::string &name) { return std::string(VARNEK_FIRMWARE_DIR) + "/" + name; }

// One register access as a test states it.
struct Acc {
  std::uint32_t address;
  unsigned width;
  char dir;  // 'R' or 'W'
  std::uint32_t value;
  bool operator==(const Acc &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Acc &a) {
  return os << a.dir << a.width * 8 << " 0x" << std::hex << a.address << " = 0x" << a.value << std::dec;
}

inline Acc R8(std::uint32_t a, std::uint32_t v) { return {a, 1, 'R', v}; }
inline Acc R16(std::uint32_t a, std::uint32_t v) { return {a, 2, 'R', v}; }
inline Acc R32(std::uint32_t a, std::uint32_t v) { return {a, 4, 'R', v}; }
inline Acc W8(std::uint32_t a, std::uint32_t v) { return {a, 1, 'W', v}; }
inline Acc W16(std::uint32_t a, std::uint32_t v) { return {a, 2, 'W', v}; }
inline Acc W32(std::uint32_t a, std::uint32_t v) { return {a, 4, 'W', v}; }

// Register addresses, from the device header the firmware is built with.
#define VARNEK_ADDR(base, block, member) static_cast<std::uint32_t>((base) + offsetof(block, member))
inline constexpr std::uint32_t CLKCON0 = VARNEK_ADDR(ORV_CLKCTL_BASE, ORV_CLKCTL_TypeDef, CLKCON0),
                               CLKCON1 = VARNEK_ADDR(ORV_CLKCTL_BASE, ORV_CLKCTL_TypeDef, CLKCON1),
                               CLKDIS = VARNEK_ADDR(ORV_CLKCTL_BASE, ORV_CLKCTL_TypeDef, CLKDIS),
                               XOSCCON = VARNEK_ADDR(ORV_CLKCTL_BASE, ORV_CLKCTL_TypeDef, XOSCCON),
                               CLKSYSDIV = VARNEK_ADDR(ORV_CLKCTL_BASE, ORV_CLKCTL_TypeDef, CLKSYSDIV);
inline constexpr std::uint32_t T3LD = VARNEK_ADDR(ORV_WDT_BASE, ORV_WDT_TypeDef, T3LD),
                               T3VAL = VARNEK_ADDR(ORV_WDT_BASE, ORV_WDT_TypeDef, T3VAL),
                               T3CON = VARNEK_ADDR(ORV_WDT_BASE, ORV_WDT_TypeDef, T3CON),
                               T3CLRI = VARNEK_ADDR(ORV_WDT_BASE, ORV_WDT_TypeDef, T3CLRI),
                               T3STA = VARNEK_ADDR(ORV_WDT_BASE, ORV_WDT_TypeDef, T3STA);
inline constexpr std::uint32_t SPI0 = ORV_SPI0_BASE, SPI0_END = ORV_SPI0_BASE + sizeof(ORV_SPI_TypeDef);
inline constexpr std::uint32_t SPISTA = VARNEK_ADDR(SPI0, ORV_SPI_TypeDef, SPISTA),
                               SPIRX = VARNEK_ADDR(SPI0, ORV_SPI_TypeDef, SPIRX),
                               SPITX = VARNEK_ADDR(SPI0, ORV_SPI_TypeDef, SPITX),
                               SPIDIV = VARNEK_ADDR(SPI0, ORV_SPI_TypeDef, SPIDIV),
                               SPICON = VARNEK_ADDR(SPI0, ORV_SPI_TypeDef, SPICON),
                               SPIDMA = VARNEK_ADDR(SPI0, ORV_SPI_TypeDef, SPIDMA),
                               SPICNT = VARNEK_ADDR(SPI0, ORV_SPI_TypeDef, SPICNT);
inline constexpr std::uint32_t UART = ORV_UART_BASE, UART_END = ORV_UART_BASE + sizeof(ORV_UART_TypeDef);
inline constexpr std::uint32_t COMTX = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMTX),
                               COMIEN = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMIEN),
                               COMIIR = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMIIR),
                               COMLCR = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMLCR),
                               COMMCR = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMMCR),
                               COMLSR = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMLSR),
                               COMMSR = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMMSR),
                               COMFBR = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMFBR),
                               COMDIV = VARNEK_ADDR(UART, ORV_UART_TypeDef, COMDIV);
inline constexpr std::uint32_t GP0 = ORV_GP0_BASE, GP1 = ORV_GP1_BASE, GP2 = ORV_GP2_BASE;
inline constexpr std::uint32_t GPCON = offsetof(ORV_GPIO_TypeDef, GPCON), GPOEN = offsetof(ORV_GPIO_TypeDef, GPOEN),
                               GPPUL = offsetof(ORV_GPIO_TypeDef, GPPUL), GPOCE = offsetof(ORV_GPIO_TypeDef, GPOCE),
                               GPIN = offsetof(ORV_GPIO_TypeDef, GPIN), GPOUT = offsetof(ORV_GPIO_TypeDef, GPOUT);
inline constexpr std::uint32_t ISER0 = VARNEK_ADDR(NVIC_BASE, NVIC_Type, ISER),
                               ICER0 = VARNEK_ADDR(NVIC_BASE, NVIC_Type, ICER),
                               ISPR0 = VARNEK_ADDR(NVIC_BASE, NVIC_Type, ISPR),
                               ICPR0 = VARNEK_ADDR(NVIC_BASE, NVIC_Type, ICPR),
                               IP0 = VARNEK_ADDR(NVIC_BASE, NVIC_Type, IP);
inline constexpr std::uint32_t SCS_END = SCS_BASE + 0x1000;

class FirmwareTest : public ::testing::Test {
 protected:
  explicit FirmwareTest(std::string image = "firmware_test.elf") : board_(Image(image)), calls_(board_) {
    board_.bus().set_log(&log_);
  }

  void SetUp() override {
    const auto r = board_.run_to("main", Rig::kSecond);
    ASSERT_EQ(r.outcome, Rig::Outcome::Breakpoint) << "start-up did not reach main: " << r.where;
    mark();
  }

  // Start of the accesses a check looks at.
  void mark() { mark_ = log_.entries().size(); }

  // Accesses since the mark, optionally only those inside [lo, hi).
  std::vector<Acc> accesses(std::uint32_t lo = 0, std::uint32_t hi = 0xFFFFFFFF) const {
    std::vector<Acc> out;
    const auto &log = log_.entries();
    for (std::size_t i = mark_; i < log.size(); ++i)
      if (const Access &a = log[i]; a.address >= lo && a.address < hi)
        out.push_back({a.address, a.width, a.write ? 'W' : 'R', a.value});
    return out;
  }
  std::vector<Acc> writes_to(std::uint32_t address) const {
    std::vector<Acc> out;
    for (const Acc &a : accesses(address, address + 1))
      if (a.dir == 'W') out.push_back(a);
    return out;
  }

  // SPI0 as bring-up leaves it, through the library: pins on SPI0, clock running, mode-3 master,
  // FIFOs flushed. The sensor's frame record starts empty.
  void bring_up_spi0() {
    call("ClkDis", {0xF4});
    for (std::uint32_t pin = Board::kMisoPin; pin <= Board::kCsPin; ++pin)
      call("DioCfgPin", {GP1, pin, Board::kSpiFunction});
    call("SpiBaud", {SPI0, varnek_board::kSpiDivider, 0x80});
    call("SpiCfg", {SPI0, 0xC000, 0x2, 0x09CD});
    call("SpiFifoFlush", {SPI0, 0x2000, 0x1000});
    board_.sensor().clear_frames();
    mark();
  }

  CallResult call(const std::string &fn, std::initializer_list<std::uint32_t> args = {},
                  Ticks budget = 10 * Rig::kSecond) {
    return calls_.call(fn, args, budget);
  }
  // Calls a function whose result is an int.
  std::int32_t result(const std::string &fn, std::initializer_list<std::uint32_t> args = {}) {
    return static_cast<std::int32_t>(calls_.call(fn, args).r0);
  }
  std::uint32_t place(std::span<const std::uint8_t> bytes) { return calls_.place(bytes); }
  void release_placed() { calls_.release_placed(); }
  // Accesses as the core makes them, with the register's side effects (a status read clears what
  // it reports, a receive-register read pops its FIFO); the mark moves past them.
  void bus_write(std::uint32_t address, unsigned width, std::uint32_t value) {
    board_.bus().write(address, width, value);
    mark();
  }
  std::uint32_t bus_read(std::uint32_t address, unsigned width) {
    const std::uint32_t v = board_.bus().read(address, width);
    mark();
    return v;
  }
  // What the register holds, as the debugger sees it: no side effects, no access logged.
  std::uint32_t peek(std::uint32_t address, unsigned width) const { return board_.bus().peek(address, width); }
  std::uint8_t ram8(std::uint32_t address) const { return board_.read(address, 1)[0]; }
  void wait(Ticks t) { board_.scheduler().skip_to(board_.now() + t); }

  AccessRecorder log_;
  Rig board_;
  HostCalls calls_;
  std::size_t mark_ = 0;
};

// Thumb code placed in RAM, run from its first instruction.
class CodeTest : public FirmwareTest {
 protected:
  std::uint32_t load(std::vector<std::uint16_t> halfwords) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t h : halfwords) {
      bytes.push_back(static_cast<std::uint8_t>(h));
      bytes.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return place(bytes);
  }
  Rig::Result run_at(std::uint32_t pc) {
    board_.cpu().set_reg(Cpu::kPc, pc);
    return board_.run(board_.now() + Rig::kSecond);
  }
  static constexpr std::uint16_t kLoop = thumb::kBranchToSelf;
};

// Records the edges of a line with their times.
struct Edges {
  explicit Edges(Line &line) {
    line.watch([this](Ticks t, bool level) { at.push_back({t, level}); });
  }
  std::vector<std::pair<Ticks, bool>> at;
};

}  // namespace varnek::test

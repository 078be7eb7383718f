// Test harness: a board running the test image (every library function kept), brought from reset
// to the start of main so that RAM is set up as the firmware expects, and helpers to read the
// access log the way the hardware manual writes sequences.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "board.h"
#include "errors.h"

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

// Register addresses.
inline constexpr std::uint32_t CLKCON0 = 0x40002000, CLKCON1 = 0x40002004, CLKDIS = 0x4000202C,
                               XOSCCON = 0x40002410, CLKSYSDIV = 0x40002444;
inline constexpr std::uint32_t T3LD = 0x40002580, T3VAL = 0x40002584, T3CON = 0x40002588,
                               T3CLRI = 0x4000258C, T3STA = 0x40002598, T3CON_ENABLE_BBA = 0x4204B114,
                               T3STA_CLRI_BBA = 0x4204B304;
inline constexpr std::uint32_t SPI0 = 0x40004000;
inline constexpr std::uint32_t SPISTA = SPI0 + 0x00, SPIRX = SPI0 + 0x04, SPITX = SPI0 + 0x08,
                               SPIDIV = SPI0 + 0x0C, SPICON = SPI0 + 0x10, SPIDMA = SPI0 + 0x14,
                               SPICNT = SPI0 + 0x18;
inline constexpr std::uint32_t UART = 0x40005000;
inline constexpr std::uint32_t COMTX = UART + 0x00, COMIEN = UART + 0x04, COMIIR = UART + 0x08,
                               COMLCR = UART + 0x0C, COMMCR = UART + 0x10, COMLSR = UART + 0x14,
                               COMMSR = UART + 0x18, COMFBR = UART + 0x24, COMDIV = UART + 0x28;
inline constexpr std::uint32_t GP0 = 0x40006000, GP1 = 0x40006030, GP2 = 0x40006060;
inline constexpr std::uint32_t GPCON = 0x00, GPOEN = 0x04, GPPUL = 0x08, GPOCE = 0x0C, GPIN = 0x14,
                               GPOUT = 0x18;
inline constexpr std::uint32_t ISER0 = 0xE000E100;

class FirmwareTest : public ::testing::Test {
 protected:
  explicit FirmwareTest(std::string image = "firmware_test.elf") : board_(Image(image)) {}

  void SetUp() override {
    const auto r = board_.run_to("main", Board::kSecond);
    ASSERT_EQ(r.outcome, Board::Outcome::Breakpoint) << "start-up did not reach main: " << r.where;
    mark();
  }

  // Start of the accesses a check looks at.
  void mark() { mark_ = board_.bus().log().size(); }

  // Accesses since the mark, optionally only those inside [lo, hi).
  std::vector<Acc> accesses(std::uint32_t lo = 0, std::uint32_t hi = 0xFFFFFFFF) const {
    std::vector<Acc> out;
    const auto &log = board_.bus().log();
    for (std::size_t i = mark_; i < log.size(); ++i) {
      const Access &a = log[i];
      if (a.address >= lo && a.address < hi) out.push_back({a.address, a.width, a.write ? 'W' : 'R', a.value});
    }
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
    for (std::uint32_t pin = 4; pin < 8; ++pin) call("DioCfgPin", {GP1, pin, 2});
    call("SpiBaud", {SPI0, 7, 0x80});
    call("SpiCfg", {SPI0, 0xC000, 0x2, 0x09CD});
    call("SpiFifoFlush", {SPI0, 0x2000, 0x1000});
    board_.sensor().clear_frames();
    mark();
  }

  Board::CallResult call(const std::string &fn, std::initializer_list<std::uint32_t> args = {}) {
    return board_.call(fn, args);
  }
  // Calls a function whose result is an int.
  std::int32_t result(const std::string &fn, std::initializer_list<std::uint32_t> args = {}) {
    return static_cast<std::int32_t>(board_.call(fn, args).r0);
  }
  void poke(std::uint32_t address, unsigned width, std::uint32_t value) {
    board_.bus().write(address, width, value);
    mark();
  }
  std::uint32_t peek(std::uint32_t address, unsigned width) {
    const std::uint32_t v = board_.bus().read(address, width);
    mark();
    return v;
  }
  std::uint8_t ram8(std::uint32_t address) const { return board_.read(address, 1)[0]; }

  Board board_;
  std::size_t mark_ = 0;
};

}  // namespace varnek::test

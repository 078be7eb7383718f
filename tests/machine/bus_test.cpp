// The bus and the register banks behind it: partial-width accesses, reset values, what no model
// claims, bit-band, scripted reads, and a look that changes nothing.
#include <algorithm>

#include "harness.h"

namespace varnek::test {
namespace {

// The register banks driven straight through the bus; the core stays at the start of main.
using BusModel = FirmwareTest;

TEST_F(BusModel, PartialAccessesTouchOnlyTheirBytes) {
  bus_write(CLKDIS, 2, 0);
  bus_write(SPICON, 2, 0x0843);  // master, TXWR, continuous, no overwrite
  for (std::uint32_t b = 1; b <= 5; ++b) bus_write(SPITX, 1, b);
  wait(Rig::kSecond / 100);
  ASSERT_EQ(board_.spi(0).rx_level(), 4u);
  // Byte reads of either half of SPISTA are peeks: the sticky overflow flag survives them.
  EXPECT_EQ(bus_read(SPISTA + 1, 1), 0x0Cu) << "four bytes waiting, RXS";
  EXPECT_EQ(bus_read(SPISTA, 1) & 0x80, 0x80u);
  EXPECT_EQ(bus_read(SPISTA, 2) & 0x80, 0x80u) << "a byte read cleared RXOF";
  EXPECT_EQ(bus_read(SPISTA, 2) & 0x80, 0u) << "the whole-register read clears it";
  EXPECT_EQ(bus_read(SPIRX, 4), 0xFFu) << "a wide read covers SPIRX whole and pops it (MISO floats high)";
  EXPECT_EQ(board_.spi(0).rx_level(), 3u);
  // A byte write merges into the register.
  bus_write(COMDIV, 2, 0x1234);
  bus_write(COMDIV + 1, 1, 0xAB);
  EXPECT_EQ(board_.uart().comdiv(), 0xAB34);
  bus_write(COMDIV, 1, 0xCD);
  EXPECT_EQ(board_.uart().comdiv(), 0xABCD);
}

// The values the register tables give, written out: the models take theirs from the header.
TEST_F(BusModel, RegistersComeOutOfResetAtTheirTablesValues) {
  EXPECT_EQ(bus_read(T3STA, 2), 0x0020u);
  EXPECT_EQ(bus_read(T3CON, 2), 0x00E9u);
  EXPECT_EQ(bus_read(CLKDIS, 2), 0xFFFFu);
  EXPECT_EQ(bus_read(COMLSR, 1), 0x60u);
  EXPECT_EQ(bus_read(COMIIR, 1), 0x01u);
  EXPECT_EQ(bus_read(GP0 + GPPUL, 1), 0xFFu);
}

TEST_F(BusModel, ReportsWhatNoModelClaims) {
  EXPECT_EQ(board_.bus().unclaimed(), 0u);
  bus_read(0x40003000, 4);         // between blocks
  bus_write(SPI0 + 0x02, 2, 0x1);  // a reserved halfword inside a block
  EXPECT_EQ(board_.bus().unclaimed(), 2u);
  EXPECT_FALSE(log_.entries().back().claimed);
  const auto &notes = board_.notes();
  EXPECT_NE(std::find(notes.begin(), notes.end(), "bus: 32-bit read of 0x40003000, which no register answers"),
            notes.end());
}

TEST_F(BusModel, BitBandReachesOneBitOfAnyRegister) {
  const std::uint32_t alias = 0x42000000 + (GP0 + GPOUT - 0x40000000) * 32 + 3 * 4;
  bus_write(alias, 4, 1);
  EXPECT_EQ(board_.gpio(0).gpout(), 0x08);
  EXPECT_EQ(bus_read(alias, 4), 1u);
  EXPECT_EQ(bus_read(alias + 4, 4), 0u);
  bus_write(alias, 4, 0);
  EXPECT_EQ(board_.gpio(0).gpout(), 0x00);
}

TEST_F(BusModel, ScriptedReadsComeFirstThenTheModelAnswers) {
  board_.bus().script(COMIIR, {0x6, 0x4});
  EXPECT_EQ(bus_read(COMIIR, 1), 0x6u);
  EXPECT_TRUE(log_.entries().back().scripted);
  EXPECT_EQ(bus_read(COMIIR, 1), 0x4u);
  EXPECT_EQ(bus_read(COMIIR, 1), 0x1u);
  EXPECT_FALSE(log_.entries().back().scripted);
}

// A look at a register, as the debugger makes one, leaves what a read would clear or pop.
TEST_F(BusModel, ALookChangesNothingThatAReadWould) {
  bus_write(CLKDIS, 2, 0);
  bus_write(SPICON, 2, 0x0843);  // master, TXWR, continuous, no overwrite
  for (std::uint32_t b = 1; b <= 5; ++b) bus_write(SPITX, 1, b);
  bus_write(GP0 + GPCON, 2, 0x3C);
  bus_write(COMIEN, 1, 0x02);  // transmit-empty, raised at once
  wait(Rig::kSecond / 100);
  const std::size_t logged = log_.entries().size();
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(peek(SPISTA, 2) & 0x80, 0x80u) << "RXOF stays";
    EXPECT_EQ(peek(SPIRX, 1), 0xFFu);
    EXPECT_EQ(peek(COMIIR, 1), 0x2u) << "transmit-empty stays";
  }
  EXPECT_EQ(board_.spi(0).rx_level(), 4u) << "nothing popped";
  EXPECT_EQ(log_.entries().size(), logged) << "a look is not an access";
  EXPECT_EQ(bus_read(SPISTA, 2) & 0x80, 0x80u);
  EXPECT_EQ(peek(SPISTA, 2) & 0x80, 0u) << "the read cleared it";
  EXPECT_EQ(bus_read(COMIIR, 1), 0x2u);
  EXPECT_EQ(peek(COMIIR, 1), 0x1u);
}

}  // namespace
}  // namespace varnek::test

// Varnek microcontroller: register blocks, base pointers, field constants, interrupt numbers.
//
// Register blocks are laid out member by member as the device maps them; every offset and every
// block size is pinned below. Field constants are positioned: already shifted into their field.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Interrupt numbers: core exceptions -15..-1, device interrupts 0..38 (vector word 16 + n).

#include "VarnekVectors.h"

// Each row of the vector table with an interrupt number: vector word 16 + n is interrupt n.
#define VARNEK_IRQN_STACK(pos, irq)
// Kind STACK or RESERVED expands to nothing, so such a row adds no enumerator. The gap it leaves
// does no harm: each remaining row works out its number from its own position, not from the row
// before it.
#define VARNEK_IRQN_RESERVED(pos, irq)
// Position 1 gives -16 + 1 = -15. The trailing comma belongs to the row, because the table strings
// the rows together with nothing between them, and an enum accepts a comma after its last entry.
#define VARNEK_IRQN_RESET(pos, irq) irq = -16 + (pos),
// Core exceptions sit below word 16 and so come out negative: position 15 gives -1.
#define VARNEK_IRQN_SYSTEM(pos, irq) irq = -16 + (pos),
// Device rows use the same sum from word 16 upwards: position 25 gives 9, position 54 gives 38.
#define VARNEK_IRQN_DEVICE(pos, irq) irq = -16 + (pos),
// Picks one of the five macros above by pasting the row's kind onto the prefix. The kind has to be
// a bare word such as DEVICE, since an argument next to ## is not macro-expanded first; a kind
// without a macro here breaks the build. The handler name is dropped, because the enum needs only
// the number.
#define VARNEK_IRQN(pos, kind, handler, irq) VARNEK_IRQN_##kind(pos, irq)
// The enumerators are generated from the vector table, so the table's positions are the one source
// of these numbers. The fixed underlying type int keeps the negative exception numbers
// representable whatever rows the table has.
enum IRQn_Type : int { VARNEK_VECTOR_TABLE(VARNEK_IRQN) };
#undef VARNEK_IRQN
// Samples both ends of each range and two lines in between: positions 1, 15, 25, 33 and 54, less
// 16, give -15, -1, 9, 17 and 38. A row given the wrong position stops the build here instead of
// attaching a handler to another line.
static_assert(Reset_IRQn == -15 && SysTick_IRQn == -1 && WDT_IRQn == 9 && UART_IRQn == 17 && PWM_PAIR2_IRQn == 38);

// The core header works with the device's interrupt numbers.
#include "core_cm3.h"

// ---------------------------------------------------------------------------------------------
// Register blocks

// Clock control, 0x40002000.
struct ORV_CLKCTL_TypeDef {
  // Every named register is volatile, so the compiler neither drops nor merges accesses to it.
  // Each member's type also sets the width of the bus access, so changing a type changes what the
  // device sees as well as the layout.
  volatile std::uint16_t CLKCON0;               // 0x000 core clock divider, source, clock-out
  // The gaps are const members, so an assignment to one does not compile.
  const volatile std::uint16_t RESERVED0;       // 0x002
  volatile std::uint16_t CLKCON1;               // 0x004 peripheral clock dividers
  // The array lengths carry the layout: 19 halfwords are 0x26 bytes, and 0x006 + 0x26 = 0x02C,
  // where CLKDIS must land.
  const volatile std::uint16_t RESERVED1[19];   // 0x006
  volatile std::uint16_t CLKDIS;                // 0x02C peripheral clock gates
  // 497 halfwords are 0x3E2 bytes, and 0x02E + 0x3E2 = 0x410.
  const volatile std::uint16_t RESERVED2[497];  // 0x02E
  volatile std::uint8_t XOSCCON;                // 0x410 crystal-oscillator control
  // Counted in bytes, since XOSCCON is a single byte: 0x411 + 51 = 0x444. That address is even, so
  // the 16-bit CLKSYSDIV follows without hidden padding.
  const volatile std::uint8_t RESERVED3[51];    // 0x411
  volatile std::uint16_t CLKSYSDIV;             // 0x444 system clock divide-by-2
};
// These checks name the reserved members too, so a wrong gap length is reported at the first
// member it moves and not merely as a wrong total size.
static_assert(offsetof(ORV_CLKCTL_TypeDef, CLKCON0) == 0x000);
static_assert(offsetof(ORV_CLKCTL_TypeDef, RESERVED0) == 0x002);
static_assert(offsetof(ORV_CLKCTL_TypeDef, CLKCON1) == 0x004);
static_assert(offsetof(ORV_CLKCTL_TypeDef, RESERVED1) == 0x006);
static_assert(offsetof(ORV_CLKCTL_TypeDef, CLKDIS) == 0x02C);
static_assert(offsetof(ORV_CLKCTL_TypeDef, RESERVED2) == 0x02E);
static_assert(offsetof(ORV_CLKCTL_TypeDef, XOSCCON) == 0x410);
static_assert(offsetof(ORV_CLKCTL_TypeDef, RESERVED3) == 0x411);
static_assert(offsetof(ORV_CLKCTL_TypeDef, CLKSYSDIV) == 0x444);
// The last halfword starts at 0x444 and is two bytes long, which gives 0x446 with no tail padding.
static_assert(sizeof(ORV_CLKCTL_TypeDef) == 0x446);

// Watchdog (timer 3), 0x40002580.
struct ORV_WDT_TypeDef {
  // The registers are 16 bits wide on a 4-byte pitch, which is why a reserved halfword follows
  // each of the first three.
  volatile std::uint16_t T3LD;                // 0x00 load value
  const volatile std::uint16_t RESERVED0;     // 0x02
  volatile std::uint16_t T3VAL;               // 0x04 current count
  const volatile std::uint16_t RESERVED1;     // 0x06
  volatile std::uint16_t T3CON;               // 0x08 control
  const volatile std::uint16_t RESERVED2;     // 0x0A
  // Takes a command rather than holding a setting: the accepted value is T3CLRI_VALUE_CLR, defined
  // with the watchdog's fields below.
  volatile std::uint16_t T3CLRI;              // 0x0C clear register, takes the clear key
  // Five halfwords are 10 bytes: 0x0E + 0x0A = 0x18, the offset of T3STA.
  const volatile std::uint16_t RESERVED3[5];  // 0x0E
  volatile std::uint16_t T3STA;               // 0x18 status
};
static_assert(offsetof(ORV_WDT_TypeDef, T3LD) == 0x00);
static_assert(offsetof(ORV_WDT_TypeDef, RESERVED0) == 0x02);
static_assert(offsetof(ORV_WDT_TypeDef, T3VAL) == 0x04);
static_assert(offsetof(ORV_WDT_TypeDef, RESERVED1) == 0x06);
static_assert(offsetof(ORV_WDT_TypeDef, T3CON) == 0x08);
static_assert(offsetof(ORV_WDT_TypeDef, RESERVED2) == 0x0A);
static_assert(offsetof(ORV_WDT_TypeDef, T3CLRI) == 0x0C);
static_assert(offsetof(ORV_WDT_TypeDef, RESERVED3) == 0x0E);
static_assert(offsetof(ORV_WDT_TypeDef, T3STA) == 0x18);
// T3STA at 0x18 plus its two bytes.
static_assert(sizeof(ORV_WDT_TypeDef) == 0x1A);

// GPIO port, 0x40006000 + 0x30 * port. In every 8-bit register bit n is pin n.
struct ORV_GPIO_TypeDef {
  // The one 16-bit register of the port: eight pins with two bits each fill it exactly. Pin n has
  // bits 2n + 1 and 2n, so pin 7 has bits 15 and 14.
  volatile std::uint16_t GPCON;              // 0x00 pin functions, 2 bits per pin
  const volatile std::uint16_t RESERVED0;    // 0x02
  volatile std::uint8_t GPOEN;               // 0x04 output enable
  const volatile std::uint8_t RESERVED1[3];  // 0x05
  volatile std::uint8_t GPPUL;               // 0x08 pull-up enable
  const volatile std::uint8_t RESERVED2[3];  // 0x09
  volatile std::uint8_t GPOCE;               // 0x0C open-circuit output enable
  // Seven bytes instead of the usual three, because the word at 0x10 has no register: 0x0D + 7 =
  // 0x14.
  const volatile std::uint8_t RESERVED3[7];  // 0x0D
  volatile std::uint8_t GPIN;                // 0x14 pin levels
  const volatile std::uint8_t RESERVED4[3];  // 0x15
  volatile std::uint8_t GPOUT;               // 0x18 output levels
  const volatile std::uint8_t RESERVED5[3];  // 0x19
  // GPSET, GPCLR and GPTGL act only on the pins written as 1. A pin can therefore be changed with
  // one plain store, without reading GPOUT first and without disturbing a pin that an interrupt
  // handler changes in between.
  volatile std::uint8_t GPSET;               // 0x1C a 1 sets that output
  const volatile std::uint8_t RESERVED6[3];  // 0x1D
  volatile std::uint8_t GPCLR;               // 0x20 a 1 clears that output
  const volatile std::uint8_t RESERVED7[3];  // 0x21
  volatile std::uint8_t GPTGL;               // 0x24 a 1 toggles that output
};
static_assert(offsetof(ORV_GPIO_TypeDef, GPCON) == 0x00);
static_assert(offsetof(ORV_GPIO_TypeDef, RESERVED0) == 0x02);
static_assert(offsetof(ORV_GPIO_TypeDef, GPOEN) == 0x04);
static_assert(offsetof(ORV_GPIO_TypeDef, RESERVED1) == 0x05);
static_assert(offsetof(ORV_GPIO_TypeDef, GPPUL) == 0x08);
static_assert(offsetof(ORV_GPIO_TypeDef, RESERVED2) == 0x09);
static_assert(offsetof(ORV_GPIO_TypeDef, GPOCE) == 0x0C);
static_assert(offsetof(ORV_GPIO_TypeDef, RESERVED3) == 0x0D);
static_assert(offsetof(ORV_GPIO_TypeDef, GPIN) == 0x14);
static_assert(offsetof(ORV_GPIO_TypeDef, RESERVED4) == 0x15);
static_assert(offsetof(ORV_GPIO_TypeDef, GPOUT) == 0x18);
static_assert(offsetof(ORV_GPIO_TypeDef, RESERVED5) == 0x19);
static_assert(offsetof(ORV_GPIO_TypeDef, GPSET) == 0x1C);
static_assert(offsetof(ORV_GPIO_TypeDef, RESERVED6) == 0x1D);
static_assert(offsetof(ORV_GPIO_TypeDef, GPCLR) == 0x20);
static_assert(offsetof(ORV_GPIO_TypeDef, RESERVED7) == 0x21);
static_assert(offsetof(ORV_GPIO_TypeDef, GPTGL) == 0x24);
// The last register ends at 0x25, and the block is rounded up to 0x26 because its 16-bit members
// give it an alignment of 2. The ports are 0x30 apart, so adding 1 to a port pointer does not
// reach the next port; use the separate base addresses.
static_assert(sizeof(ORV_GPIO_TypeDef) == 0x26);

// SPI controller, 0x40004000 (SPI0) and 0x40004400 (SPI1).
struct ORV_SPI_TypeDef {
  // SPI0 and SPI1 share this layout, so a routine that takes a block pointer can serve either
  // port.
  volatile std::uint16_t SPISTA;             // 0x00 status
  const volatile std::uint16_t RESERVED0;    // 0x02
  // SPIRX and SPITX are byte registers and need byte accesses. Each is an end of a FIFO rather
  // than a storage cell, so a byte written to SPITX is not what a later read of SPIRX returns.
  volatile std::uint8_t SPIRX;               // 0x04 receive FIFO output
  const volatile std::uint8_t RESERVED1[3];  // 0x05
  volatile std::uint8_t SPITX;               // 0x08 transmit FIFO input
  const volatile std::uint8_t RESERVED2[3];  // 0x09
  volatile std::uint16_t SPIDIV;             // 0x0C serial clock divider
  const volatile std::uint16_t RESERVED3;    // 0x0E
  volatile std::uint16_t SPICON;             // 0x10 control
  const volatile std::uint16_t RESERVED4;    // 0x12
  volatile std::uint16_t SPIDMA;             // 0x14 DMA request enables
  const volatile std::uint16_t RESERVED5;    // 0x16
  // The counter has a 16-bit register, although its value mask below covers only the low byte.
  volatile std::uint16_t SPICNT;             // 0x18 byte counter
};
static_assert(offsetof(ORV_SPI_TypeDef, SPISTA) == 0x00);
static_assert(offsetof(ORV_SPI_TypeDef, RESERVED0) == 0x02);
static_assert(offsetof(ORV_SPI_TypeDef, SPIRX) == 0x04);
static_assert(offsetof(ORV_SPI_TypeDef, RESERVED1) == 0x05);
static_assert(offsetof(ORV_SPI_TypeDef, SPITX) == 0x08);
static_assert(offsetof(ORV_SPI_TypeDef, RESERVED2) == 0x09);
static_assert(offsetof(ORV_SPI_TypeDef, SPIDIV) == 0x0C);
static_assert(offsetof(ORV_SPI_TypeDef, RESERVED3) == 0x0E);
static_assert(offsetof(ORV_SPI_TypeDef, SPICON) == 0x10);
static_assert(offsetof(ORV_SPI_TypeDef, RESERVED4) == 0x12);
static_assert(offsetof(ORV_SPI_TypeDef, SPIDMA) == 0x14);
static_assert(offsetof(ORV_SPI_TypeDef, RESERVED5) == 0x16);
static_assert(offsetof(ORV_SPI_TypeDef, SPICNT) == 0x18);
// SPICNT at 0x18 plus its two bytes, with no tail padding.
static_assert(sizeof(ORV_SPI_TypeDef) == 0x1A);

// UART, 0x40005000. Offset 0 is one register under two names: writes go to the transmitter,
// reads come from the receiver.
struct ORV_UART_TypeDef {
  union {
    // Both union members have the same type and address, so the choice of name records only the
    // direction of the access. A read-modify-write through either name would fetch a received byte
    // and transmit the result.
    volatile std::uint8_t COMTX;  // 0x00 transmit holding register (write)
    volatile std::uint8_t COMRX;  // 0x00 receive buffer register (read)
  };
  const volatile std::uint8_t RESERVED0[3];   // 0x01
  volatile std::uint8_t COMIEN;               // 0x04 interrupt and DMA request enables
  const volatile std::uint8_t RESERVED1[3];   // 0x05
  // Reading this register tells the handler which source is pending; the codes are under COMIIR
  // below.
  volatile std::uint8_t COMIIR;               // 0x08 interrupt identification
  const volatile std::uint8_t RESERVED2[3];   // 0x09
  volatile std::uint8_t COMLCR;               // 0x0C line control
  const volatile std::uint8_t RESERVED3[3];   // 0x0D
  volatile std::uint8_t COMMCR;               // 0x10 modem control
  const volatile std::uint8_t RESERVED4[3];   // 0x11
  volatile std::uint8_t COMLSR;               // 0x14 line status
  const volatile std::uint8_t RESERVED5[3];   // 0x15
  volatile std::uint8_t COMMSR;               // 0x18 modem status
  // Eleven bytes carry the layout from 0x19 to 0x24. From there on two of the registers are 16
  // bits wide, so their gaps are counted in halfwords.
  const volatile std::uint8_t RESERVED6[11];  // 0x19
  volatile std::uint16_t COMFBR;              // 0x24 fractional baud divider
  const volatile std::uint16_t RESERVED7;     // 0x26
  volatile std::uint16_t COMDIV;              // 0x28 integer baud divisor
  // Three halfwords: 0x2A + 6 = 0x30.
  const volatile std::uint16_t RESERVED8[3];  // 0x2A
  volatile std::uint8_t COMCON;               // 0x30 UART disable
};
// COMTX and COMRX are both pinned to 0, which fails if the union is ever turned into two separate
// members.
static_assert(offsetof(ORV_UART_TypeDef, COMTX) == 0x00);
static_assert(offsetof(ORV_UART_TypeDef, COMRX) == 0x00);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED0) == 0x01);
static_assert(offsetof(ORV_UART_TypeDef, COMIEN) == 0x04);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED1) == 0x05);
static_assert(offsetof(ORV_UART_TypeDef, COMIIR) == 0x08);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED2) == 0x09);
static_assert(offsetof(ORV_UART_TypeDef, COMLCR) == 0x0C);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED3) == 0x0D);
static_assert(offsetof(ORV_UART_TypeDef, COMMCR) == 0x10);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED4) == 0x11);
static_assert(offsetof(ORV_UART_TypeDef, COMLSR) == 0x14);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED5) == 0x15);
static_assert(offsetof(ORV_UART_TypeDef, COMMSR) == 0x18);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED6) == 0x19);
static_assert(offsetof(ORV_UART_TypeDef, COMFBR) == 0x24);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED7) == 0x26);
static_assert(offsetof(ORV_UART_TypeDef, COMDIV) == 0x28);
static_assert(offsetof(ORV_UART_TypeDef, RESERVED8) == 0x2A);
static_assert(offsetof(ORV_UART_TypeDef, COMCON) == 0x30);
// COMCON ends at 0x31, and the alignment of 2 from the 16-bit members adds one byte of padding,
// hence 0x32.
static_assert(sizeof(ORV_UART_TypeDef) == 0x32);

// ---------------------------------------------------------------------------------------------
// Block bases and pointers. The casts to block pointers live here and nowhere else.

inline constexpr std::uintptr_t ORV_CLKCTL_BASE = 0x40002000;
// Lies above the end of the clock block, 0x40002000 + 0x446 = 0x40002446, so the two blocks do not
// overlap.
inline constexpr std::uintptr_t ORV_WDT_BASE = 0x40002580;
inline constexpr std::uintptr_t ORV_SPI0_BASE = 0x40004000;
// 0x400 above SPI0. The same distance, multiplied by 32, separates the bit-band words of the two
// ports further down.
inline constexpr std::uintptr_t ORV_SPI1_BASE = 0x40004400;
inline constexpr std::uintptr_t ORV_UART_BASE = 0x40005000;
inline constexpr std::uintptr_t ORV_GP0_BASE = 0x40006000;
// One port step of 0x30 above port 0; port 2 is two steps, 0x60.
inline constexpr std::uintptr_t ORV_GP1_BASE = 0x40006030;
inline constexpr std::uintptr_t ORV_GP2_BASE = 0x40006060;

// Macros instead of constants, because C++ does not allow reinterpret_cast in a constant
// expression. Each use is therefore a fresh cast of a fixed integer, and no pointer variable takes
// up RAM or needs initialising at start-up.
#define pORV_CLKCTL (reinterpret_cast<ORV_CLKCTL_TypeDef *>(ORV_CLKCTL_BASE))
#define pORV_WDT (reinterpret_cast<ORV_WDT_TypeDef *>(ORV_WDT_BASE))
#define pORV_SPI0 (reinterpret_cast<ORV_SPI_TypeDef *>(ORV_SPI0_BASE))
#define pORV_SPI1 (reinterpret_cast<ORV_SPI_TypeDef *>(ORV_SPI1_BASE))
#define pORV_UART (reinterpret_cast<ORV_UART_TypeDef *>(ORV_UART_BASE))
#define pORV_GP0 (reinterpret_cast<ORV_GPIO_TypeDef *>(ORV_GP0_BASE))
#define pORV_GP1 (reinterpret_cast<ORV_GPIO_TypeDef *>(ORV_GP1_BASE))
#define pORV_GP2 (reinterpret_cast<ORV_GPIO_TypeDef *>(ORV_GP2_BASE))

// Bit-band: the peripheral area's alias word for one bit of a byte-addressed register.
inline constexpr std::uintptr_t ORV_PERIPH_BASE = 0x40000000;
// Each bit of the bit-band area has a 32-bit word of its own from here upwards, so one byte of
// registers takes up 8 x 4 = 32 bytes of alias space.
inline constexpr std::uintptr_t ORV_PERIPH_BB_BASE = 0x42000000;
// The register address must not lie below ORV_PERIPH_BASE, since the unsigned subtraction would
// wrap. Bit numbers above 7 are allowed and move on to the following byte, which is how 16-bit
// registers are handled.
constexpr std::uintptr_t ORV_BitBandAddress(std::uintptr_t reg, unsigned bit) {
  // Worked for T3CON bit 5: the register is at 0x40002588, 0x2588 x 32 = 0x4B100, and 5 x 4 =
  // 0x14, together 0x4204B114. For bit 13 of SPI0's SPICON at 0x40004010, 13 / 8 = 1 moves to byte
  // 0x4011 and 13 % 8 = 5 picks the bit: 0x80220 + 0x14 gives 0x42080234.
  return ORV_PERIPH_BB_BASE + (reg + bit / 8 - ORV_PERIPH_BASE) * 32 + (bit % 8) * 4;
}
// The one word of the alias region that a bit-band constant names.
inline volatile std::uint32_t &ORV_BitBandWord(std::uintptr_t alias) {
  // Expects an alias address from ORV_BitBandAddress, not a register address. On the Cortex-M3
  // only bit 0 of the word counts: a read yields 0 or 1, and a write changes that one bit while
  // the hardware keeps its neighbours. The reference is volatile, so each use is a real access.
  return *reinterpret_cast<volatile std::uint32_t *>(alias);
}

// ---------------------------------------------------------------------------------------------
// Field constants

// True when every value lies inside its field's mask.
template <class... V>
constexpr bool FieldFits(std::uint32_t msk, V... values) {
  // Folds the test over all values with &&, and an empty list gives true. For mask 0x7 the value
  // 0x4 passes, while 0x8 leaves 0x8 after masking and fails. Zero passes under any mask. The
  // check finds values outside the field, not two names with the same value or a code that is
  // missing.
  return (((static_cast<std::uint32_t>(values) & ~msk) == 0) && ...);
}

// ----- Clock control -----
// CLKCON0
inline constexpr std::uint32_t CLKCON0_RVAL = 0x0;
// core clock divider
inline constexpr std::uint32_t CLKCON0_CD_MSK = 0x7;
// The code is the power of two, not the divisor: DIV16 is 4 because 2 to the 4th is 16. The field
// starts at bit 0, so here the positioned constant and the bare code are the same number.
inline constexpr std::uint32_t CLKCON0_CD_DIV1 = 0x0;
inline constexpr std::uint32_t CLKCON0_CD_DIV2 = 0x1;
inline constexpr std::uint32_t CLKCON0_CD_DIV4 = 0x2;
inline constexpr std::uint32_t CLKCON0_CD_DIV8 = 0x3;
inline constexpr std::uint32_t CLKCON0_CD_DIV16 = 0x4;
inline constexpr std::uint32_t CLKCON0_CD_DIV32 = 0x5;
inline constexpr std::uint32_t CLKCON0_CD_DIV64 = 0x6;
inline constexpr std::uint32_t CLKCON0_CD_DIV128 = 0x7;
// Checks that each code stays within bits 2:0. A value that strayed further would be ORed into the
// clock source field next to it.
static_assert(FieldFits(CLKCON0_CD_MSK, CLKCON0_CD_DIV1, CLKCON0_CD_DIV2, CLKCON0_CD_DIV4, CLKCON0_CD_DIV8,
                        CLKCON0_CD_DIV16, CLKCON0_CD_DIV32, CLKCON0_CD_DIV64, CLKCON0_CD_DIV128));
// clock source
inline constexpr std::uint32_t CLKCON0_CLKMUX_MSK = 0x18;
// Codes 0 to 3 shifted left by 3, so LFOSC is 2 << 3 = 0x10. The register resets to 0, which reads
// as HFOSC with a divider of 1.
inline constexpr std::uint32_t CLKCON0_CLKMUX_HFOSC = 0x0;
inline constexpr std::uint32_t CLKCON0_CLKMUX_LFXTAL = 0x8;
inline constexpr std::uint32_t CLKCON0_CLKMUX_LFOSC = 0x10;
inline constexpr std::uint32_t CLKCON0_CLKMUX_EXTCLK = 0x18;
static_assert(FieldFits(CLKCON0_CLKMUX_MSK, CLKCON0_CLKMUX_HFOSC, CLKCON0_CLKMUX_LFXTAL, CLKCON0_CLKMUX_LFOSC,
                        CLKCON0_CLKMUX_EXTCLK));
// clock-out select
inline constexpr std::uint32_t CLKCON0_CLKOUT_MSK = 0xE0;
// Codes shifted left by 5. The names cover 0, 1, 2, 5, 6 and 7; codes 3 and 4, that is 0x60 and
// 0x80, have no name here.
inline constexpr std::uint32_t CLKCON0_CLKOUT_UCLKCG = 0x0;
inline constexpr std::uint32_t CLKCON0_CLKOUT_UCLK = 0x20;
inline constexpr std::uint32_t CLKCON0_CLKOUT_PCLK = 0x40;
inline constexpr std::uint32_t CLKCON0_CLKOUT_HFOSC = 0xA0;
inline constexpr std::uint32_t CLKCON0_CLKOUT_LFOSC = 0xC0;
inline constexpr std::uint32_t CLKCON0_CLKOUT_LFXTAL = 0xE0;
// This cannot notice the two codes without a name, since it tests only that the named ones lie
// inside bits 7:5.
static_assert(FieldFits(CLKCON0_CLKOUT_MSK, CLKCON0_CLKOUT_UCLKCG, CLKCON0_CLKOUT_UCLK, CLKCON0_CLKOUT_PCLK,
                        CLKCON0_CLKOUT_HFOSC, CLKCON0_CLKOUT_LFOSC, CLKCON0_CLKOUT_LFXTAL));

// CLKCON1
inline constexpr std::uint32_t CLKCON1_RVAL = 0x0;
// SPI0 clock divider
inline constexpr std::uint32_t CLKCON1_SPI0CD_MSK = 0x7;
// Same numbers as the CLKCON0_CD family, but for a different register. The compiler cannot tell a
// mix-up, because all of these are plain 32-bit constants.
inline constexpr std::uint32_t CLKCON1_SPI0CD_DIV1 = 0x0;
inline constexpr std::uint32_t CLKCON1_SPI0CD_DIV2 = 0x1;
inline constexpr std::uint32_t CLKCON1_SPI0CD_DIV4 = 0x2;
inline constexpr std::uint32_t CLKCON1_SPI0CD_DIV8 = 0x3;
inline constexpr std::uint32_t CLKCON1_SPI0CD_DIV16 = 0x4;
inline constexpr std::uint32_t CLKCON1_SPI0CD_DIV32 = 0x5;
inline constexpr std::uint32_t CLKCON1_SPI0CD_DIV64 = 0x6;
inline constexpr std::uint32_t CLKCON1_SPI0CD_DIV128 = 0x7;
// CLKCON1 packs five 3-bit dividers side by side. Their masks add up to 0x7FFF without overlap,
// and bit 15 belongs to none of them.
static_assert(FieldFits(CLKCON1_SPI0CD_MSK, CLKCON1_SPI0CD_DIV1, CLKCON1_SPI0CD_DIV2, CLKCON1_SPI0CD_DIV4,
                        CLKCON1_SPI0CD_DIV8, CLKCON1_SPI0CD_DIV16, CLKCON1_SPI0CD_DIV32, CLKCON1_SPI0CD_DIV64,
                        CLKCON1_SPI0CD_DIV128));
// SPI1 clock divider
inline constexpr std::uint32_t CLKCON1_SPI1CD_MSK = 0x38;
// The same power-of-two codes moved up by 3 bits: DIV128 is 7 << 3 = 0x38. To turn a value read
// from the register into a code, mask first and then shift down by 3.
inline constexpr std::uint32_t CLKCON1_SPI1CD_DIV1 = 0x0;
inline constexpr std::uint32_t CLKCON1_SPI1CD_DIV2 = 0x8;
inline constexpr std::uint32_t CLKCON1_SPI1CD_DIV4 = 0x10;
inline constexpr std::uint32_t CLKCON1_SPI1CD_DIV8 = 0x18;
inline constexpr std::uint32_t CLKCON1_SPI1CD_DIV16 = 0x20;
inline constexpr std::uint32_t CLKCON1_SPI1CD_DIV32 = 0x28;
inline constexpr std::uint32_t CLKCON1_SPI1CD_DIV64 = 0x30;
inline constexpr std::uint32_t CLKCON1_SPI1CD_DIV128 = 0x38;
// Guards the shift: a code placed one bit too high, such as 7 << 4 = 0x70, would leave 0x40
// outside the mask and fail.
static_assert(FieldFits(CLKCON1_SPI1CD_MSK, CLKCON1_SPI1CD_DIV1, CLKCON1_SPI1CD_DIV2, CLKCON1_SPI1CD_DIV4,
                        CLKCON1_SPI1CD_DIV8, CLKCON1_SPI1CD_DIV16, CLKCON1_SPI1CD_DIV32, CLKCON1_SPI1CD_DIV64,
                        CLKCON1_SPI1CD_DIV128));
// I2C clock divider
inline constexpr std::uint32_t CLKCON1_I2CCD_MSK = 0x1C0;
// Codes shifted left by 6, so DIV8 is 3 << 6 = 0xC0. This field straddles the boundary between the
// register's two bytes and cannot be changed with a byte access.
inline constexpr std::uint32_t CLKCON1_I2CCD_DIV1 = 0x0;
inline constexpr std::uint32_t CLKCON1_I2CCD_DIV2 = 0x40;
inline constexpr std::uint32_t CLKCON1_I2CCD_DIV4 = 0x80;
inline constexpr std::uint32_t CLKCON1_I2CCD_DIV8 = 0xC0;
inline constexpr std::uint32_t CLKCON1_I2CCD_DIV16 = 0x100;
inline constexpr std::uint32_t CLKCON1_I2CCD_DIV32 = 0x140;
inline constexpr std::uint32_t CLKCON1_I2CCD_DIV64 = 0x180;
inline constexpr std::uint32_t CLKCON1_I2CCD_DIV128 = 0x1C0;
static_assert(FieldFits(CLKCON1_I2CCD_MSK, CLKCON1_I2CCD_DIV1, CLKCON1_I2CCD_DIV2, CLKCON1_I2CCD_DIV4,
                        CLKCON1_I2CCD_DIV8, CLKCON1_I2CCD_DIV16, CLKCON1_I2CCD_DIV32, CLKCON1_I2CCD_DIV64,
                        CLKCON1_I2CCD_DIV128));
// UART clock divider
inline constexpr std::uint32_t CLKCON1_UARTCD_MSK = 0xE00;
// Codes shifted left by 9: DIV16 is 4 << 9 = 0x800. A divider here slows the clock that feeds the
// baud rate generator, so a change has to go together with the divisor registers.
inline constexpr std::uint32_t CLKCON1_UARTCD_DIV1 = 0x0;
inline constexpr std::uint32_t CLKCON1_UARTCD_DIV2 = 0x200;
inline constexpr std::uint32_t CLKCON1_UARTCD_DIV4 = 0x400;
inline constexpr std::uint32_t CLKCON1_UARTCD_DIV8 = 0x600;
inline constexpr std::uint32_t CLKCON1_UARTCD_DIV16 = 0x800;
inline constexpr std::uint32_t CLKCON1_UARTCD_DIV32 = 0xA00;
inline constexpr std::uint32_t CLKCON1_UARTCD_DIV64 = 0xC00;
inline constexpr std::uint32_t CLKCON1_UARTCD_DIV128 = 0xE00;
static_assert(FieldFits(CLKCON1_UARTCD_MSK, CLKCON1_UARTCD_DIV1, CLKCON1_UARTCD_DIV2, CLKCON1_UARTCD_DIV4,
                        CLKCON1_UARTCD_DIV8, CLKCON1_UARTCD_DIV16, CLKCON1_UARTCD_DIV32, CLKCON1_UARTCD_DIV64,
                        CLKCON1_UARTCD_DIV128));
// PWM clock divider
inline constexpr std::uint32_t CLKCON1_PWMCD_MSK = 0x7000;
// Codes shifted left by 12. VarnekInitialise gives ClkSel the bare code 7 for this field, not the
// positioned CLKCON1_PWMCD_DIV128, which is 7 << 12 = 0x7000.
inline constexpr std::uint32_t CLKCON1_PWMCD_DIV1 = 0x0;
inline constexpr std::uint32_t CLKCON1_PWMCD_DIV2 = 0x1000;
inline constexpr std::uint32_t CLKCON1_PWMCD_DIV4 = 0x2000;
inline constexpr std::uint32_t CLKCON1_PWMCD_DIV8 = 0x3000;
inline constexpr std::uint32_t CLKCON1_PWMCD_DIV16 = 0x4000;
inline constexpr std::uint32_t CLKCON1_PWMCD_DIV32 = 0x5000;
inline constexpr std::uint32_t CLKCON1_PWMCD_DIV64 = 0x6000;
inline constexpr std::uint32_t CLKCON1_PWMCD_DIV128 = 0x7000;
// The topmost of the five fields; a code shifted by 13 instead of 12 would reach bit 15 and fail
// here.
static_assert(FieldFits(CLKCON1_PWMCD_MSK, CLKCON1_PWMCD_DIV1, CLKCON1_PWMCD_DIV2, CLKCON1_PWMCD_DIV4,
                        CLKCON1_PWMCD_DIV8, CLKCON1_PWMCD_DIV16, CLKCON1_PWMCD_DIV32, CLKCON1_PWMCD_DIV64,
                        CLKCON1_PWMCD_DIV128));

// CLKDIS: 1 stops the peripheral's clock
inline constexpr std::uint32_t CLKDIS_RVAL = 0xFFFF;
// Mind the sense of these names: the bit disables, so _EN turns the disabling on and stops the
// clock, while _DIS lets it run. The reset value 0xFFFF has all the bits set, so each peripheral
// named here starts with its clock stopped.
inline constexpr std::uint32_t CLKDIS_DISSPI0CLK_MSK = 0x1;
// One-bit fields follow a pattern from here on: the mask, the bare name for use in an OR list, a
// name for 1 and a name for 0. The first three are the same number, so the choice between them
// only tells the reader what is meant.
inline constexpr std::uint32_t CLKDIS_DISSPI0CLK = 0x1;
inline constexpr std::uint32_t CLKDIS_DISSPI0CLK_EN = 0x1;
inline constexpr std::uint32_t CLKDIS_DISSPI0CLK_DIS = 0x0;
// For a one-bit field this catches a name copied from the neighbouring bit without its value being
// changed.
static_assert(FieldFits(CLKDIS_DISSPI0CLK_MSK, CLKDIS_DISSPI0CLK, CLKDIS_DISSPI0CLK_EN, CLKDIS_DISSPI0CLK_DIS));
// SPI1's gate is not in the list VarnekInitialise hands to ClkDis, although the firmware transfers
// through SPI0 only.
inline constexpr std::uint32_t CLKDIS_DISSPI1CLK_MSK = 0x2;
inline constexpr std::uint32_t CLKDIS_DISSPI1CLK = 0x2;
inline constexpr std::uint32_t CLKDIS_DISSPI1CLK_EN = 0x2;
inline constexpr std::uint32_t CLKDIS_DISSPI1CLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DISSPI1CLK_MSK, CLKDIS_DISSPI1CLK, CLKDIS_DISSPI1CLK_EN, CLKDIS_DISSPI1CLK_DIS));
// First of the five gates VarnekInitialise passes to ClkDis: 0x4 | 0x10 | 0x20 | 0x40 | 0x80 =
// 0xF4.
inline constexpr std::uint32_t CLKDIS_DISI2CCLK_MSK = 0x4;
inline constexpr std::uint32_t CLKDIS_DISI2CCLK = 0x4;
inline constexpr std::uint32_t CLKDIS_DISI2CCLK_EN = 0x4;
inline constexpr std::uint32_t CLKDIS_DISI2CCLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DISI2CCLK_MSK, CLKDIS_DISI2CCLK, CLKDIS_DISI2CCLK_EN, CLKDIS_DISI2CCLK_DIS));
// Must stay out of the ClkDis list: the console depends on the UART, and UARTINIT programs it
// later in the same bring-up.
inline constexpr std::uint32_t CLKDIS_DISUARTCLK_MSK = 0x8;
inline constexpr std::uint32_t CLKDIS_DISUARTCLK = 0x8;
inline constexpr std::uint32_t CLKDIS_DISUARTCLK_EN = 0x8;
inline constexpr std::uint32_t CLKDIS_DISUARTCLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DISUARTCLK_MSK, CLKDIS_DISUARTCLK, CLKDIS_DISUARTCLK_EN, CLKDIS_DISUARTCLK_DIS));
// In the ClkDis list, although ClkSel is also given a divider for the PWM clock.
inline constexpr std::uint32_t CLKDIS_DISPWMCLK_MSK = 0x10;
inline constexpr std::uint32_t CLKDIS_DISPWMCLK = 0x10;
inline constexpr std::uint32_t CLKDIS_DISPWMCLK_EN = 0x10;
inline constexpr std::uint32_t CLKDIS_DISPWMCLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DISPWMCLK_MSK, CLKDIS_DISPWMCLK, CLKDIS_DISPWMCLK_EN, CLKDIS_DISPWMCLK_DIS));
// Bits 5 and 6 gate T0 and T1 separately; the bring-up names both.
inline constexpr std::uint32_t CLKDIS_DIST0CLK_MSK = 0x20;
inline constexpr std::uint32_t CLKDIS_DIST0CLK = 0x20;
inline constexpr std::uint32_t CLKDIS_DIST0CLK_EN = 0x20;
inline constexpr std::uint32_t CLKDIS_DIST0CLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DIST0CLK_MSK, CLKDIS_DIST0CLK, CLKDIS_DIST0CLK_EN, CLKDIS_DIST0CLK_DIS));
inline constexpr std::uint32_t CLKDIS_DIST1CLK_MSK = 0x40;
inline constexpr std::uint32_t CLKDIS_DIST1CLK = 0x40;
inline constexpr std::uint32_t CLKDIS_DIST1CLK_EN = 0x40;
inline constexpr std::uint32_t CLKDIS_DIST1CLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DIST1CLK_MSK, CLKDIS_DIST1CLK, CLKDIS_DIST1CLK_EN, CLKDIS_DIST1CLK_DIS));
// Last of the five gates in the bring-up's list.
inline constexpr std::uint32_t CLKDIS_DISDACCLK_MSK = 0x80;
inline constexpr std::uint32_t CLKDIS_DISDACCLK = 0x80;
inline constexpr std::uint32_t CLKDIS_DISDACCLK_EN = 0x80;
inline constexpr std::uint32_t CLKDIS_DISDACCLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DISDACCLK_MSK, CLKDIS_DISDACCLK, CLKDIS_DISDACCLK_EN, CLKDIS_DISDACCLK_DIS));
// The DMA and ADC gates, bits 8 and 9, are not in the bring-up's ClkDis list.
inline constexpr std::uint32_t CLKDIS_DISDMACLK_MSK = 0x100;
inline constexpr std::uint32_t CLKDIS_DISDMACLK = 0x100;
inline constexpr std::uint32_t CLKDIS_DISDMACLK_EN = 0x100;
inline constexpr std::uint32_t CLKDIS_DISDMACLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DISDMACLK_MSK, CLKDIS_DISDMACLK, CLKDIS_DISDMACLK_EN, CLKDIS_DISDMACLK_DIS));
// The highest gate with a name. The ten masks add up to 0x3FF, so the reset value 0xFFFF also has
// six set bits that have no name here.
inline constexpr std::uint32_t CLKDIS_DISADCCLK_MSK = 0x200;
inline constexpr std::uint32_t CLKDIS_DISADCCLK = 0x200;
inline constexpr std::uint32_t CLKDIS_DISADCCLK_EN = 0x200;
inline constexpr std::uint32_t CLKDIS_DISADCCLK_DIS = 0x0;
static_assert(FieldFits(CLKDIS_DISADCCLK_MSK, CLKDIS_DISADCCLK, CLKDIS_DISADCCLK_EN, CLKDIS_DISADCCLK_DIS));

// XOSCCON
inline constexpr std::uint32_t XOSCCON_RVAL = 0x0;
// Clear after reset, as the register's reset value is 0.
inline constexpr std::uint32_t XOSCCON_ENABLE_MSK = 0x1;
inline constexpr std::uint32_t XOSCCON_ENABLE = 0x1;
inline constexpr std::uint32_t XOSCCON_ENABLE_EN = 0x1;
inline constexpr std::uint32_t XOSCCON_ENABLE_DIS = 0x0;
static_assert(FieldFits(XOSCCON_ENABLE_MSK, XOSCCON_ENABLE, XOSCCON_ENABLE_EN, XOSCCON_ENABLE_DIS));
// Bit 2, not bit 1: bit 1 of this register has no name here, so the two fields are not adjacent.
inline constexpr std::uint32_t XOSCCON_DIV2_MSK = 0x4;
inline constexpr std::uint32_t XOSCCON_DIV2 = 0x4;
inline constexpr std::uint32_t XOSCCON_DIV2_EN = 0x4;
inline constexpr std::uint32_t XOSCCON_DIV2_DIS = 0x0;
static_assert(FieldFits(XOSCCON_DIV2_MSK, XOSCCON_DIV2, XOSCCON_DIV2_EN, XOSCCON_DIV2_DIS));

// CLKSYSDIV
inline constexpr std::uint32_t CLKSYSDIV_RVAL = 0x0;
// The second EN belongs to the value, the first to the field's own name: DIV2EN_EN sets the bit,
// DIV2EN_DIS clears it.
inline constexpr std::uint32_t CLKSYSDIV_DIV2EN_MSK = 0x1;
inline constexpr std::uint32_t CLKSYSDIV_DIV2EN = 0x1;
inline constexpr std::uint32_t CLKSYSDIV_DIV2EN_EN = 0x1;
inline constexpr std::uint32_t CLKSYSDIV_DIV2EN_DIS = 0x0;
static_assert(FieldFits(CLKSYSDIV_DIV2EN_MSK, CLKSYSDIV_DIV2EN, CLKSYSDIV_DIV2EN_EN, CLKSYSDIV_DIV2EN_DIS));

// ----- Watchdog (timer 3) -----
// T3LD
inline constexpr std::uint32_t T3LD_RVAL = 0x1000;
// The field is the whole 16-bit register. The reset value 0x1000 is a count of 4096.
inline constexpr std::uint32_t T3LD_VALUE_MSK = 0xFFFF;
// T3VAL
inline constexpr std::uint32_t T3VAL_RVAL = 0x1000;
// The count starts equal to T3LD's reset value, 4096. With the reset prescaler of 256 that is 4096
// x 256 = 1,048,576 watchdog clocks.
inline constexpr std::uint32_t T3VAL_VALUE_MSK = 0xFFFF;
// T3CON
inline constexpr std::uint32_t T3CON_RVAL = 0xE9;
// power-down behaviour
inline constexpr std::uint32_t T3CON_PD_MSK = 0x1;
// Set in the reset value 0xE9, whose binary form is 1110 1001. VarnekInitialise passes
// T3CON_PD_DIS, the opposite setting.
inline constexpr std::uint32_t T3CON_PD = 0x1;
inline constexpr std::uint32_t T3CON_PD_EN = 0x1;
inline constexpr std::uint32_t T3CON_PD_DIS = 0x0;
static_assert(FieldFits(T3CON_PD_MSK, T3CON_PD, T3CON_PD_EN, T3CON_PD_DIS));
// 1: a time-out requests WDT_IRQn instead of resetting the chip
inline constexpr std::uint32_t T3CON_IRQ_MSK = 0x2;
// Clear in the reset value 0xE9, so until WdtCfg has run a time-out resets the chip.
// VarnekInitialise asks for the interrupt instead and never enables WDT_IRQn in the interrupt
// controller, so a time-out does not disturb the idle loop in main.
inline constexpr std::uint32_t T3CON_IRQ = 0x2;
inline constexpr std::uint32_t T3CON_IRQ_EN = 0x2;
inline constexpr std::uint32_t T3CON_IRQ_DIS = 0x0;
static_assert(FieldFits(T3CON_IRQ_MSK, T3CON_IRQ, T3CON_IRQ_EN, T3CON_IRQ_DIS));
// prescaler
inline constexpr std::uint32_t T3CON_PRE_MSK = 0xC;
// Codes 0 to 3 shifted left by 2, each step multiplying the divisor by 16: 1, 16, 256, 4096. The
// reset value gives 0xE9 & 0xC = 0x8, divide by 256, so the bring-up's choice of DIV1 makes the
// count run 256 times faster.
inline constexpr std::uint32_t T3CON_PRE_DIV1 = 0x0;
inline constexpr std::uint32_t T3CON_PRE_DIV16 = 0x4;
inline constexpr std::uint32_t T3CON_PRE_DIV256 = 0x8;
inline constexpr std::uint32_t T3CON_PRE_DIV4096 = 0xC;
static_assert(FieldFits(T3CON_PRE_MSK, T3CON_PRE_DIV1, T3CON_PRE_DIV16, T3CON_PRE_DIV256, T3CON_PRE_DIV4096));
// watchdog counting
inline constexpr std::uint32_t T3CON_ENABLE_MSK = 0x20;
// Set in the reset value 0xE9, so the watchdog is counting before any firmware runs. The
// bring-up's WdtCfg call has neither this field nor the mode among its arguments.
inline constexpr std::uint32_t T3CON_ENABLE = 0x20;
inline constexpr std::uint32_t T3CON_ENABLE_EN = 0x20;
inline constexpr std::uint32_t T3CON_ENABLE_DIS = 0x0;
static_assert(FieldFits(T3CON_ENABLE_MSK, T3CON_ENABLE, T3CON_ENABLE_EN, T3CON_ENABLE_DIS));
// mode
inline constexpr std::uint32_t T3CON_MOD_MSK = 0x40;
// Free-running is the zero value, so ORing it in cannot leave periodic mode; the bit has to be
// cleared. The reset value 0xE9 has it set, that is periodic.
inline constexpr std::uint32_t T3CON_MOD_FREERUN = 0x0;
inline constexpr std::uint32_t T3CON_MOD_PERIODIC = 0x40;
static_assert(FieldFits(T3CON_MOD_MSK, T3CON_MOD_FREERUN, T3CON_MOD_PERIODIC));
// T3CLRI
inline constexpr std::uint32_t T3CLRI_RVAL = 0x0;
// The register holds no fields: a write is compared as a whole with the clear key defined below.
inline constexpr std::uint32_t T3CLRI_VALUE_MSK = 0xFFFF;
// T3STA
inline constexpr std::uint32_t T3STA_RVAL = 0x20;
// The reset value 0x20 is bit 5, which none of the five named flags covers, so all of these read
// as clear after reset.
inline constexpr std::uint32_t T3STA_IRQ_MSK = 0x1;
inline constexpr std::uint32_t T3STA_IRQ = 0x1;
// Status bits use SET and CLR where control bits use EN and DIS. They describe what a read returns
// and are not meant as settings to write.
inline constexpr std::uint32_t T3STA_IRQ_SET = 0x1;
inline constexpr std::uint32_t T3STA_IRQ_CLR = 0x0;
static_assert(FieldFits(T3STA_IRQ_MSK, T3STA_IRQ, T3STA_IRQ_SET, T3STA_IRQ_CLR));
// The one status flag here with a bit-band word of its own, T3STA_CLRI_BBA below, so it can be
// tested with a single load and no mask.
inline constexpr std::uint32_t T3STA_CLRI_MSK = 0x2;
inline constexpr std::uint32_t T3STA_CLRI = 0x2;
inline constexpr std::uint32_t T3STA_CLRI_SET = 0x2;
inline constexpr std::uint32_t T3STA_CLRI_CLR = 0x0;
static_assert(FieldFits(T3STA_CLRI_MSK, T3STA_CLRI, T3STA_CLRI_SET, T3STA_CLRI_CLR));
// The flags T3STA_CLRI, T3STA_LD and T3STA_CON carry the names of the registers T3CLRI, T3LD and
// T3CON. Keep the prefix in mind when searching: T3STA_LD is a bit, T3LD a register.
inline constexpr std::uint32_t T3STA_LD_MSK = 0x4;
inline constexpr std::uint32_t T3STA_LD = 0x4;
inline constexpr std::uint32_t T3STA_LD_SET = 0x4;
inline constexpr std::uint32_t T3STA_LD_CLR = 0x0;
static_assert(FieldFits(T3STA_LD_MSK, T3STA_LD, T3STA_LD_SET, T3STA_LD_CLR));
inline constexpr std::uint32_t T3STA_CON_MSK = 0x8;
inline constexpr std::uint32_t T3STA_CON = 0x8;
inline constexpr std::uint32_t T3STA_CON_SET = 0x8;
inline constexpr std::uint32_t T3STA_CON_CLR = 0x0;
static_assert(FieldFits(T3STA_CON_MSK, T3STA_CON, T3STA_CON_SET, T3STA_CON_CLR));
// The highest of the named flags, bit 4, just below the unnamed bit that is set at reset.
inline constexpr std::uint32_t T3STA_LOCK_MSK = 0x10;
inline constexpr std::uint32_t T3STA_LOCK = 0x10;
inline constexpr std::uint32_t T3STA_LOCK_SET = 0x10;
inline constexpr std::uint32_t T3STA_LOCK_CLR = 0x0;
static_assert(FieldFits(T3STA_LOCK_MSK, T3STA_LOCK, T3STA_LOCK_SET, T3STA_LOCK_CLR));
// The offset 0x08 is written out here, and the static_assert on T3CON's offset keeps it true. The
// SPI and UART words below use offsetof instead.
inline constexpr std::uintptr_t T3CON_ENABLE_BBA = ORV_BitBandAddress(ORV_WDT_BASE + 0x08, 5);
// Pins the result as a number, so a mistake in the conversion formula or in the watchdog's base
// shows at compile time and not as a write to some other peripheral's bit.
static_assert(T3CON_ENABLE_BBA == 0x4204B114);
// T3STA is at 0x40002598: 0x2598 x 32 = 0x4B300, plus 1 x 4 for bit 1.
inline constexpr std::uintptr_t T3STA_CLRI_BBA = ORV_BitBandAddress(ORV_WDT_BASE + 0x18, 1);
static_assert(T3STA_CLRI_BBA == 0x4204B304);
// The only value T3CLRI accepts: writing it restarts the count from T3LD.
inline constexpr std::uint32_t T3CLRI_VALUE_CLR = 0xCCCC;
// The key needs all 16 bits of the register, so it must be written as a halfword; a byte write
// could not carry it.
static_assert(FieldFits(T3CLRI_VALUE_MSK, T3CLRI_VALUE_CLR));

// ----- GPIO -----
// Pin functions the board selects: mode code shifted to 2 x pin.
inline constexpr std::uint32_t GP0CON_CON1_UARTRXD = 0xC;
// Pin 2 in function 3: 3 << 4 = 0x30. With RXD's 3 << 2 = 0xC that makes 0x3C, the same as
// kUartPinsGpcon in the board header. UARTINIT can OR this into GPCON because function 3 sets both
// bits of each field, so nothing left over from an earlier setting can show through.
inline constexpr std::uint32_t GP0CON_CON2_UARTTXD = 0x30;
// Function 2 on pin 4: 2 << 8. Only the upper bit of the field is set, so an OR alone would turn a
// field that held 1 into 3; the field has to be cleared first.
inline constexpr std::uint32_t GP1CON_CON4_SPI0MISO = 0x200;
// Pin 5: 2 << 10.
inline constexpr std::uint32_t GP1CON_CON5_SPI0SCLK = 0x800;
inline constexpr std::uint32_t GP1CON_CON6_SPI0MOSI = 0x2000;
// Pin 7: 2 << 14. The four SPI0 constants together are 0xAA00, function 2 on pins 4 to 7.
inline constexpr std::uint32_t GP1CON_CON7_SPI0CS = 0x8000;
// Function 0 is all zero bits, so this constant documents the choice but has no effect in an OR.
// Returning the pin to it means clearing GP2CON_CON0_MSK. The board's busy line arrives on this
// pin.
inline constexpr std::uint32_t GP2CON_CON0_GPIO = 0x0;
// port 0
inline constexpr std::uint32_t GP0CON_RVAL = 0x0;
// Zero means that all eight pins start as inputs.
inline constexpr std::uint32_t GP0OEN_RVAL = 0x0;
// All eight pull-ups are on after reset, so an input pin without a driver reads high until its bit
// is cleared.
inline constexpr std::uint32_t GP0PUL_RVAL = 0xFF;
inline constexpr std::uint32_t GP0OCE_RVAL = 0x0;
inline constexpr std::uint32_t GP0OUT_RVAL = 0x0;
// Zero is the harmless value for the set, clear and toggle registers: only written ones act.
inline constexpr std::uint32_t GP0SET_RVAL = 0x0;
inline constexpr std::uint32_t GP0CLR_RVAL = 0x0;
inline constexpr std::uint32_t GP0TGL_RVAL = 0x0;
inline constexpr std::uint32_t GP0CON_CON0_MSK = 0x3;
// Masks for pin n are 3 << 2n, here 3 << 2. Pin 1 is the console's RXD.
inline constexpr std::uint32_t GP0CON_CON1_MSK = 0xC;
// 3 << 4, the field of the console's TXD pin.
inline constexpr std::uint32_t GP0CON_CON2_MSK = 0x30;
inline constexpr std::uint32_t GP0CON_CON3_MSK = 0xC0;
inline constexpr std::uint32_t GP0CON_CON4_MSK = 0x300;
inline constexpr std::uint32_t GP0CON_CON5_MSK = 0xC00;
inline constexpr std::uint32_t GP0CON_CON6_MSK = 0x3000;
inline constexpr std::uint32_t GP0CON_CON7_MSK = 0xC000;
// Direction takes one bit per pin, not two as in the function register: pin n is 1 << n. The same
// family repeats for each pin and for each of the three ports.
inline constexpr std::uint32_t GP0OEN_OEN0_MSK = 0x1;
inline constexpr std::uint32_t GP0OEN_OEN0_OUT = 0x1;
// The input value is zero for every pin, so making a pin an input means clearing its bit; ORing
// this name in changes nothing.
inline constexpr std::uint32_t GP0OEN_OEN0_IN = 0x0;
static_assert(FieldFits(GP0OEN_OEN0_MSK, GP0OEN_OEN0_OUT, GP0OEN_OEN0_IN));
inline constexpr std::uint32_t GP0OEN_OEN1_MSK = 0x2;
inline constexpr std::uint32_t GP0OEN_OEN1_OUT = 0x2;
inline constexpr std::uint32_t GP0OEN_OEN1_IN = 0x0;
static_assert(FieldFits(GP0OEN_OEN1_MSK, GP0OEN_OEN1_OUT, GP0OEN_OEN1_IN));
inline constexpr std::uint32_t GP0OEN_OEN2_MSK = 0x4;
inline constexpr std::uint32_t GP0OEN_OEN2_OUT = 0x4;
inline constexpr std::uint32_t GP0OEN_OEN2_IN = 0x0;
static_assert(FieldFits(GP0OEN_OEN2_MSK, GP0OEN_OEN2_OUT, GP0OEN_OEN2_IN));
inline constexpr std::uint32_t GP0OEN_OEN3_MSK = 0x8;
inline constexpr std::uint32_t GP0OEN_OEN3_OUT = 0x8;
inline constexpr std::uint32_t GP0OEN_OEN3_IN = 0x0;
static_assert(FieldFits(GP0OEN_OEN3_MSK, GP0OEN_OEN3_OUT, GP0OEN_OEN3_IN));
inline constexpr std::uint32_t GP0OEN_OEN4_MSK = 0x10;
inline constexpr std::uint32_t GP0OEN_OEN4_OUT = 0x10;
inline constexpr std::uint32_t GP0OEN_OEN4_IN = 0x0;
static_assert(FieldFits(GP0OEN_OEN4_MSK, GP0OEN_OEN4_OUT, GP0OEN_OEN4_IN));
inline constexpr std::uint32_t GP0OEN_OEN5_MSK = 0x20;
inline constexpr std::uint32_t GP0OEN_OEN5_OUT = 0x20;
inline constexpr std::uint32_t GP0OEN_OEN5_IN = 0x0;
static_assert(FieldFits(GP0OEN_OEN5_MSK, GP0OEN_OEN5_OUT, GP0OEN_OEN5_IN));
inline constexpr std::uint32_t GP0OEN_OEN6_MSK = 0x40;
inline constexpr std::uint32_t GP0OEN_OEN6_OUT = 0x40;
inline constexpr std::uint32_t GP0OEN_OEN6_IN = 0x0;
static_assert(FieldFits(GP0OEN_OEN6_MSK, GP0OEN_OEN6_OUT, GP0OEN_OEN6_IN));
// Pin 7 ends the register: the eight masks add up to 0xFF, with no spare bit.
inline constexpr std::uint32_t GP0OEN_OEN7_MSK = 0x80;
inline constexpr std::uint32_t GP0OEN_OEN7_OUT = 0x80;
inline constexpr std::uint32_t GP0OEN_OEN7_IN = 0x0;
static_assert(FieldFits(GP0OEN_OEN7_MSK, GP0OEN_OEN7_OUT, GP0OEN_OEN7_IN));

// port 1
inline constexpr std::uint32_t GP1CON_RVAL = 0x0;
// Port 1 has the same reset state as port 0: function 0, inputs, pull-ups on. Pins 4 to 7 stay
// that way until VarnekInitialise gives them to SPI0.
inline constexpr std::uint32_t GP1OEN_RVAL = 0x0;
inline constexpr std::uint32_t GP1PUL_RVAL = 0xFF;
inline constexpr std::uint32_t GP1OCE_RVAL = 0x0;
inline constexpr std::uint32_t GP1OUT_RVAL = 0x0;
inline constexpr std::uint32_t GP1SET_RVAL = 0x0;
inline constexpr std::uint32_t GP1CLR_RVAL = 0x0;
inline constexpr std::uint32_t GP1TGL_RVAL = 0x0;
inline constexpr std::uint32_t GP1CON_CON0_MSK = 0x3;
inline constexpr std::uint32_t GP1CON_CON1_MSK = 0xC;
inline constexpr std::uint32_t GP1CON_CON2_MSK = 0x30;
inline constexpr std::uint32_t GP1CON_CON3_MSK = 0xC0;
// The fields of pins 4 to 7 fill the upper byte of the register, 0xFF00, which is exactly the SPI0
// group. Pins 0 to 3 share the lower byte and are not touched by the bring-up's pin loop.
inline constexpr std::uint32_t GP1CON_CON4_MSK = 0x300;
inline constexpr std::uint32_t GP1CON_CON5_MSK = 0xC00;
inline constexpr std::uint32_t GP1CON_CON6_MSK = 0x3000;
inline constexpr std::uint32_t GP1CON_CON7_MSK = 0xC000;
// Values equal those of port 0. The port number in the name is only for the reader; what decides
// the port is the block pointer used for the write.
inline constexpr std::uint32_t GP1OEN_OEN0_MSK = 0x1;
inline constexpr std::uint32_t GP1OEN_OEN0_OUT = 0x1;
inline constexpr std::uint32_t GP1OEN_OEN0_IN = 0x0;
static_assert(FieldFits(GP1OEN_OEN0_MSK, GP1OEN_OEN0_OUT, GP1OEN_OEN0_IN));
inline constexpr std::uint32_t GP1OEN_OEN1_MSK = 0x2;
inline constexpr std::uint32_t GP1OEN_OEN1_OUT = 0x2;
inline constexpr std::uint32_t GP1OEN_OEN1_IN = 0x0;
static_assert(FieldFits(GP1OEN_OEN1_MSK, GP1OEN_OEN1_OUT, GP1OEN_OEN1_IN));
inline constexpr std::uint32_t GP1OEN_OEN2_MSK = 0x4;
inline constexpr std::uint32_t GP1OEN_OEN2_OUT = 0x4;
inline constexpr std::uint32_t GP1OEN_OEN2_IN = 0x0;
static_assert(FieldFits(GP1OEN_OEN2_MSK, GP1OEN_OEN2_OUT, GP1OEN_OEN2_IN));
inline constexpr std::uint32_t GP1OEN_OEN3_MSK = 0x8;
inline constexpr std::uint32_t GP1OEN_OEN3_OUT = 0x8;
inline constexpr std::uint32_t GP1OEN_OEN3_IN = 0x0;
static_assert(FieldFits(GP1OEN_OEN3_MSK, GP1OEN_OEN3_OUT, GP1OEN_OEN3_IN));
inline constexpr std::uint32_t GP1OEN_OEN4_MSK = 0x10;
inline constexpr std::uint32_t GP1OEN_OEN4_OUT = 0x10;
inline constexpr std::uint32_t GP1OEN_OEN4_IN = 0x0;
static_assert(FieldFits(GP1OEN_OEN4_MSK, GP1OEN_OEN4_OUT, GP1OEN_OEN4_IN));
inline constexpr std::uint32_t GP1OEN_OEN5_MSK = 0x20;
inline constexpr std::uint32_t GP1OEN_OEN5_OUT = 0x20;
inline constexpr std::uint32_t GP1OEN_OEN5_IN = 0x0;
static_assert(FieldFits(GP1OEN_OEN5_MSK, GP1OEN_OEN5_OUT, GP1OEN_OEN5_IN));
inline constexpr std::uint32_t GP1OEN_OEN6_MSK = 0x40;
inline constexpr std::uint32_t GP1OEN_OEN6_OUT = 0x40;
inline constexpr std::uint32_t GP1OEN_OEN6_IN = 0x0;
static_assert(FieldFits(GP1OEN_OEN6_MSK, GP1OEN_OEN6_OUT, GP1OEN_OEN6_IN));
inline constexpr std::uint32_t GP1OEN_OEN7_MSK = 0x80;
inline constexpr std::uint32_t GP1OEN_OEN7_OUT = 0x80;
inline constexpr std::uint32_t GP1OEN_OEN7_IN = 0x0;
static_assert(FieldFits(GP1OEN_OEN7_MSK, GP1OEN_OEN7_OUT, GP1OEN_OEN7_IN));

// port 2
inline constexpr std::uint32_t GP2CON_RVAL = 0x0;
// Port 2 starts with pin 0 as an input in function 0, which suits the busy line, since the sensor
// drives it.
inline constexpr std::uint32_t GP2OEN_RVAL = 0x0;
inline constexpr std::uint32_t GP2PUL_RVAL = 0xFF;
inline constexpr std::uint32_t GP2OCE_RVAL = 0x0;
inline constexpr std::uint32_t GP2OUT_RVAL = 0x0;
inline constexpr std::uint32_t GP2SET_RVAL = 0x0;
inline constexpr std::uint32_t GP2CLR_RVAL = 0x0;
inline constexpr std::uint32_t GP2TGL_RVAL = 0x0;
// The field of the busy line's pin; zero in it selects GP2CON_CON0_GPIO.
inline constexpr std::uint32_t GP2CON_CON0_MSK = 0x3;
inline constexpr std::uint32_t GP2CON_CON1_MSK = 0xC;
inline constexpr std::uint32_t GP2CON_CON2_MSK = 0x30;
inline constexpr std::uint32_t GP2CON_CON3_MSK = 0xC0;
inline constexpr std::uint32_t GP2CON_CON4_MSK = 0x300;
inline constexpr std::uint32_t GP2CON_CON5_MSK = 0xC00;
inline constexpr std::uint32_t GP2CON_CON6_MSK = 0x3000;
inline constexpr std::uint32_t GP2CON_CON7_MSK = 0xC000;
// The busy line is driven from outside, so this bit has to stay clear: as an output the pin would
// work against the sensor.
inline constexpr std::uint32_t GP2OEN_OEN0_MSK = 0x1;
inline constexpr std::uint32_t GP2OEN_OEN0_OUT = 0x1;
inline constexpr std::uint32_t GP2OEN_OEN0_IN = 0x0;
static_assert(FieldFits(GP2OEN_OEN0_MSK, GP2OEN_OEN0_OUT, GP2OEN_OEN0_IN));
inline constexpr std::uint32_t GP2OEN_OEN1_MSK = 0x2;
inline constexpr std::uint32_t GP2OEN_OEN1_OUT = 0x2;
inline constexpr std::uint32_t GP2OEN_OEN1_IN = 0x0;
static_assert(FieldFits(GP2OEN_OEN1_MSK, GP2OEN_OEN1_OUT, GP2OEN_OEN1_IN));
inline constexpr std::uint32_t GP2OEN_OEN2_MSK = 0x4;
inline constexpr std::uint32_t GP2OEN_OEN2_OUT = 0x4;
inline constexpr std::uint32_t GP2OEN_OEN2_IN = 0x0;
static_assert(FieldFits(GP2OEN_OEN2_MSK, GP2OEN_OEN2_OUT, GP2OEN_OEN2_IN));
inline constexpr std::uint32_t GP2OEN_OEN3_MSK = 0x8;
inline constexpr std::uint32_t GP2OEN_OEN3_OUT = 0x8;
inline constexpr std::uint32_t GP2OEN_OEN3_IN = 0x0;
static_assert(FieldFits(GP2OEN_OEN3_MSK, GP2OEN_OEN3_OUT, GP2OEN_OEN3_IN));
inline constexpr std::uint32_t GP2OEN_OEN4_MSK = 0x10;
inline constexpr std::uint32_t GP2OEN_OEN4_OUT = 0x10;
inline constexpr std::uint32_t GP2OEN_OEN4_IN = 0x0;
static_assert(FieldFits(GP2OEN_OEN4_MSK, GP2OEN_OEN4_OUT, GP2OEN_OEN4_IN));
inline constexpr std::uint32_t GP2OEN_OEN5_MSK = 0x20;
inline constexpr std::uint32_t GP2OEN_OEN5_OUT = 0x20;
inline constexpr std::uint32_t GP2OEN_OEN5_IN = 0x0;
static_assert(FieldFits(GP2OEN_OEN5_MSK, GP2OEN_OEN5_OUT, GP2OEN_OEN5_IN));
inline constexpr std::uint32_t GP2OEN_OEN6_MSK = 0x40;
inline constexpr std::uint32_t GP2OEN_OEN6_OUT = 0x40;
inline constexpr std::uint32_t GP2OEN_OEN6_IN = 0x0;
static_assert(FieldFits(GP2OEN_OEN6_MSK, GP2OEN_OEN6_OUT, GP2OEN_OEN6_IN));
inline constexpr std::uint32_t GP2OEN_OEN7_MSK = 0x80;
inline constexpr std::uint32_t GP2OEN_OEN7_OUT = 0x80;
inline constexpr std::uint32_t GP2OEN_OEN7_IN = 0x0;
static_assert(FieldFits(GP2OEN_OEN7_MSK, GP2OEN_OEN7_OUT, GP2OEN_OEN7_IN));

// These checks stand apart from the constants they cover because the pin masks are defined after
// the pin functions. Each proves that a function code was shifted to the right pin: UARTTXD's
// 0x30, for example, would fail under pin 1's mask 0xC.
static_assert(FieldFits(GP0CON_CON1_MSK, GP0CON_CON1_UARTRXD));
static_assert(FieldFits(GP0CON_CON2_MSK, GP0CON_CON2_UARTTXD));
// The SPI0 group, one pin per line, so a failure names the pin.
static_assert(FieldFits(GP1CON_CON4_MSK, GP1CON_CON4_SPI0MISO));
static_assert(FieldFits(GP1CON_CON5_MSK, GP1CON_CON5_SPI0SCLK));
static_assert(FieldFits(GP1CON_CON6_MSK, GP1CON_CON6_SPI0MOSI));
static_assert(FieldFits(GP1CON_CON7_MSK, GP1CON_CON7_SPI0CS));
// Zero fits any mask, so this line records which field the constant belongs to and can never fail.
static_assert(FieldFits(GP2CON_CON0_MSK, GP2CON_CON0_GPIO));

// ----- SPI -----
// Per-port reset values and data masks.
inline constexpr std::uint32_t SPI0STA_RVAL = 0x0;
// The two ports have separate names for these values, but both start from the same all-zero state.
inline constexpr std::uint32_t SPI0RX_RVAL = 0x0;
inline constexpr std::uint32_t SPI0TX_RVAL = 0x0;
inline constexpr std::uint32_t SPI0DIV_RVAL = 0x0;
// Read through the field constants below, zero means controller disabled, slave mode, clock idling
// low, one byte per burst and transfers started by a read of SPIRX. Each of these differs from
// what VarnekInitialise asks for.
inline constexpr std::uint32_t SPI0CON_RVAL = 0x0;
inline constexpr std::uint32_t SPI0DMA_RVAL = 0x0;
inline constexpr std::uint32_t SPI0CNT_RVAL = 0x0;
inline constexpr std::uint32_t SPI1STA_RVAL = 0x0;
inline constexpr std::uint32_t SPI1RX_RVAL = 0x0;
inline constexpr std::uint32_t SPI1TX_RVAL = 0x0;
inline constexpr std::uint32_t SPI1DIV_RVAL = 0x0;
inline constexpr std::uint32_t SPI1CON_RVAL = 0x0;
inline constexpr std::uint32_t SPI1DMA_RVAL = 0x0;
inline constexpr std::uint32_t SPI1CNT_RVAL = 0x0;
// The data registers are bytes, so their masks cover them completely. For the counter the mask
// matters: its register is 16 bits wide and only the low 8 hold the count.
inline constexpr std::uint32_t SPI0RX_VALUE_MSK = 0xFF;
inline constexpr std::uint32_t SPI0TX_VALUE_MSK = 0xFF;
inline constexpr std::uint32_t SPI0CNT_VALUE_MSK = 0xFF;
inline constexpr std::uint32_t SPI1RX_VALUE_MSK = 0xFF;
inline constexpr std::uint32_t SPI1TX_VALUE_MSK = 0xFF;
inline constexpr std::uint32_t SPI1CNT_VALUE_MSK = 0xFF;

// SPICON
// FIFO mode: bytes per transfer burst
inline constexpr std::uint32_t SPICON_MOD_MSK = 0xC000;
// The code is the number of bytes less one, shifted left by 14: four bytes are 3 << 14 = 0xC000.
// The bring-up picks four, the same number as the transmit FIFO depth that SpiFunction works with.
inline constexpr std::uint32_t SPICON_MOD_TX1RX1 = 0x0;
inline constexpr std::uint32_t SPICON_MOD_TX2RX2 = 0x4000;
inline constexpr std::uint32_t SPICON_MOD_TX3RX3 = 0x8000;
inline constexpr std::uint32_t SPICON_MOD_TX4RX4 = 0xC000;
// The two mode bits are the top of the register, so a code one place too high would be lost in the
// 16-bit store without any error; this check reports it instead.
static_assert(FieldFits(SPICON_MOD_MSK, SPICON_MOD_TX1RX1, SPICON_MOD_TX2RX2, SPICON_MOD_TX3RX3, SPICON_MOD_TX4RX4));
// transmit FIFO flush
inline constexpr std::uint32_t SPICON_TFLUSH_MSK = 0x2000;
// The bring-up requests both flushes through SpiFifoFlush after SpiCfg, so the first exchange
// cannot read a byte left over from before.
inline constexpr std::uint32_t SPICON_TFLUSH = 0x2000;
inline constexpr std::uint32_t SPICON_TFLUSH_EN = 0x2000;
inline constexpr std::uint32_t SPICON_TFLUSH_DIS = 0x0;
static_assert(FieldFits(SPICON_TFLUSH_MSK, SPICON_TFLUSH, SPICON_TFLUSH_EN, SPICON_TFLUSH_DIS));
// receive FIFO flush
inline constexpr std::uint32_t SPICON_RFLUSH_MSK = 0x1000;
// SpiFunction pairs replies with sent bytes purely by count. A stale byte in the receive FIFO
// would shift every reply by one place, so this FIFO matters as much as the transmit one.
inline constexpr std::uint32_t SPICON_RFLUSH = 0x1000;
inline constexpr std::uint32_t SPICON_RFLUSH_EN = 0x1000;
inline constexpr std::uint32_t SPICON_RFLUSH_DIS = 0x0;
static_assert(FieldFits(SPICON_RFLUSH_MSK, SPICON_RFLUSH, SPICON_RFLUSH_EN, SPICON_RFLUSH_DIS));
// continuous transfer: CS held while bytes remain queued
inline constexpr std::uint32_t SPICON_CON_MSK = 0x800;
// SpiFunction relies on this: it queues up to four bytes before reading a reply, so the select
// line stays asserted for the whole frame. With the bit clear, nothing would hold it between
// bytes.
inline constexpr std::uint32_t SPICON_CON = 0x800;
inline constexpr std::uint32_t SPICON_CON_EN = 0x800;
inline constexpr std::uint32_t SPICON_CON_DIS = 0x0;
static_assert(FieldFits(SPICON_CON_MSK, SPICON_CON, SPICON_CON_EN, SPICON_CON_DIS));
// loopback
inline constexpr std::uint32_t SPICON_LOOPBACK_MSK = 0x400;
// Bit 10 here, while the UART's loopback is bit 4 of COMMCR. The bring-up leaves it clear.
inline constexpr std::uint32_t SPICON_LOOPBACK = 0x400;
inline constexpr std::uint32_t SPICON_LOOPBACK_EN = 0x400;
inline constexpr std::uint32_t SPICON_LOOPBACK_DIS = 0x0;
static_assert(FieldFits(SPICON_LOOPBACK_MSK, SPICON_LOOPBACK, SPICON_LOOPBACK_EN, SPICON_LOOPBACK_DIS));
// slave output enable
inline constexpr std::uint32_t SPICON_SOEN_MSK = 0x200;
// Concerns slave mode only; the board runs SPI0 as master and does not set it.
inline constexpr std::uint32_t SPICON_SOEN = 0x200;
inline constexpr std::uint32_t SPICON_SOEN_EN = 0x200;
inline constexpr std::uint32_t SPICON_SOEN_DIS = 0x0;
static_assert(FieldFits(SPICON_SOEN_MSK, SPICON_SOEN, SPICON_SOEN_EN, SPICON_SOEN_DIS));
// receive FIFO overwritten on overflow
inline constexpr std::uint32_t SPICON_RXOF_MSK = 0x100;
// A setting, not a flag: the flag that reports an overflow is SPISTA_RXOF, 0x80 in the status
// register. The names differ only in the register prefix, and the bits are not in the same place.
inline constexpr std::uint32_t SPICON_RXOF = 0x100;
inline constexpr std::uint32_t SPICON_RXOF_EN = 0x100;
inline constexpr std::uint32_t SPICON_RXOF_DIS = 0x0;
static_assert(FieldFits(SPICON_RXOF_MSK, SPICON_RXOF, SPICON_RXOF_EN, SPICON_RXOF_DIS));
// zeros sent while the transmit FIFO is empty
inline constexpr std::uint32_t SPICON_ZEN_MSK = 0x80;
// Decides what goes out once the queued bytes have run out.
inline constexpr std::uint32_t SPICON_ZEN = 0x80;
inline constexpr std::uint32_t SPICON_ZEN_EN = 0x80;
inline constexpr std::uint32_t SPICON_ZEN_DIS = 0x0;
static_assert(FieldFits(SPICON_ZEN_MSK, SPICON_ZEN, SPICON_ZEN_EN, SPICON_ZEN_DIS));
// transfer started by a write to SPITX or a read of SPIRX
inline constexpr std::uint32_t SPICON_TIM_MSK = 0x40;
// SpiFunction needs TXWR. It waits for a byte in the receive FIFO before it makes its first read,
// so if transfers started on reads, the first one would never begin and the wait would not end.
inline constexpr std::uint32_t SPICON_TIM_TXWR = 0x40;
inline constexpr std::uint32_t SPICON_TIM_RXRD = 0x0;
static_assert(FieldFits(SPICON_TIM_MSK, SPICON_TIM_TXWR, SPICON_TIM_RXRD));
// least significant bit first
inline constexpr std::uint32_t SPICON_LSB_MSK = 0x20;
// Clear in the board's setting, so bytes go out most significant bit first.
inline constexpr std::uint32_t SPICON_LSB = 0x20;
inline constexpr std::uint32_t SPICON_LSB_EN = 0x20;
inline constexpr std::uint32_t SPICON_LSB_DIS = 0x0;
static_assert(FieldFits(SPICON_LSB_MSK, SPICON_LSB, SPICON_LSB_EN, SPICON_LSB_DIS));
// wired-OR output mode
inline constexpr std::uint32_t SPICON_WOM_MSK = 0x10;
// Not in the bring-up's list of settings.
inline constexpr std::uint32_t SPICON_WOM = 0x10;
inline constexpr std::uint32_t SPICON_WOM_EN = 0x10;
inline constexpr std::uint32_t SPICON_WOM_DIS = 0x0;
static_assert(FieldFits(SPICON_WOM_MSK, SPICON_WOM, SPICON_WOM_EN, SPICON_WOM_DIS));
// clock level while idle
inline constexpr std::uint32_t SPICON_CPOL_MSK = 0x8;
// With CPHA_SAMPLETRAILING this is SPI mode 3: the clock rests high, falls first, and data are
// sampled on the rising edge. The two bits have to match the sensor together; changing one alone
// selects another mode.
inline constexpr std::uint32_t SPICON_CPOL_HIGH = 0x8;
inline constexpr std::uint32_t SPICON_CPOL_LOW = 0x0;
static_assert(FieldFits(SPICON_CPOL_MSK, SPICON_CPOL_HIGH, SPICON_CPOL_LOW));
// sampling edge
inline constexpr std::uint32_t SPICON_CPHA_MSK = 0x4;
// The leading edge is whichever comes first after the idle level, so the meaning of this bit as
// rising or falling depends on CPOL.
inline constexpr std::uint32_t SPICON_CPHA_SAMPLETRAILING = 0x4;
inline constexpr std::uint32_t SPICON_CPHA_SAMPLELEADING = 0x0;
static_assert(FieldFits(SPICON_CPHA_MSK, SPICON_CPHA_SAMPLETRAILING, SPICON_CPHA_SAMPLELEADING));
// master mode
inline constexpr std::uint32_t SPICON_MASEN_MSK = 0x2;
// SpiCfg takes this separately from the other settings, as its third argument. Without it the
// controller would wait for someone else's clock.
inline constexpr std::uint32_t SPICON_MASEN = 0x2;
inline constexpr std::uint32_t SPICON_MASEN_EN = 0x2;
inline constexpr std::uint32_t SPICON_MASEN_DIS = 0x0;
static_assert(FieldFits(SPICON_MASEN_MSK, SPICON_MASEN, SPICON_MASEN_EN, SPICON_MASEN_DIS));
// controller enable
inline constexpr std::uint32_t SPICON_ENABLE_MSK = 0x1;
// The last bit of the board's configuration. All the settings passed to SpiCfg add up to 0xC9CF:
// 0xC000 + 0x800 + 0x100 + 0x80 + 0x40 + 0x8 + 0x4 + 0x2 + 0x1.
inline constexpr std::uint32_t SPICON_ENABLE = 0x1;
inline constexpr std::uint32_t SPICON_ENABLE_EN = 0x1;
inline constexpr std::uint32_t SPICON_ENABLE_DIS = 0x0;
static_assert(FieldFits(SPICON_ENABLE_MSK, SPICON_ENABLE, SPICON_ENABLE_EN, SPICON_ENABLE_DIS));

// SPISTA
// chip-select error
inline constexpr std::uint32_t SPISTA_CSERR_MSK = 0x1000;
// The top named bit of SPISTA. The status masks fill bits 12 to 0 without a gap; bits 15 to 13
// have no name.
inline constexpr std::uint32_t SPISTA_CSERR = 0x1000;
inline constexpr std::uint32_t SPISTA_CSERR_SET = 0x1000;
inline constexpr std::uint32_t SPISTA_CSERR_CLR = 0x0;
static_assert(FieldFits(SPISTA_CSERR_MSK, SPISTA_CSERR, SPISTA_CSERR_SET, SPISTA_CSERR_CLR));
// receive FIFO status flag
inline constexpr std::uint32_t SPISTA_RXS_MSK = 0x800;
// Not the same as SPISTA_RX, bit 6, in spite of the similar name.
inline constexpr std::uint32_t SPISTA_RXS = 0x800;
inline constexpr std::uint32_t SPISTA_RXS_SET = 0x800;
inline constexpr std::uint32_t SPISTA_RXS_CLR = 0x0;
static_assert(FieldFits(SPISTA_RXS_MSK, SPISTA_RXS, SPISTA_RXS_SET, SPISTA_RXS_CLR));
// bytes waiting in the receive FIFO
inline constexpr std::uint32_t SPISTA_RXFSTA_MSK = 0x700;
// A count, not a set of flags: the number of bytes shifted left by 8, so three bytes read as
// 0x300. SpiFunction only compares the masked field with zero, which holds for any number of
// waiting bytes.
inline constexpr std::uint32_t SPISTA_RXFSTA_EMPTY = 0x0;
inline constexpr std::uint32_t SPISTA_RXFSTA_ONEBYTE = 0x100;
inline constexpr std::uint32_t SPISTA_RXFSTA_TWOBYTES = 0x200;
inline constexpr std::uint32_t SPISTA_RXFSTA_THREEBYTES = 0x300;
inline constexpr std::uint32_t SPISTA_RXFSTA_FOURBYTES = 0x400;
// The 3-bit field could hold up to 7, but the names stop at 4, the depth of the FIFO.
static_assert(FieldFits(SPISTA_RXFSTA_MSK, SPISTA_RXFSTA_EMPTY, SPISTA_RXFSTA_ONEBYTE, SPISTA_RXFSTA_TWOBYTES,
                        SPISTA_RXFSTA_THREEBYTES, SPISTA_RXFSTA_FOURBYTES));
// receive FIFO overflow
inline constexpr std::uint32_t SPISTA_RXOF_MSK = 0x80;
// SpiFunction has at most four bytes under way at any time, so the four-byte receive FIFO cannot
// overrun in its exchanges even if the loop is held up by an interrupt.
inline constexpr std::uint32_t SPISTA_RXOF = 0x80;
inline constexpr std::uint32_t SPISTA_RXOF_SET = 0x80;
inline constexpr std::uint32_t SPISTA_RXOF_CLR = 0x0;
static_assert(FieldFits(SPISTA_RXOF_MSK, SPISTA_RXOF, SPISTA_RXOF_SET, SPISTA_RXOF_CLR));
// receive flag
inline constexpr std::uint32_t SPISTA_RX_MSK = 0x40;
inline constexpr std::uint32_t SPISTA_RX = 0x40;
inline constexpr std::uint32_t SPISTA_RX_SET = 0x40;
inline constexpr std::uint32_t SPISTA_RX_CLR = 0x0;
static_assert(FieldFits(SPISTA_RX_MSK, SPISTA_RX, SPISTA_RX_SET, SPISTA_RX_CLR));
// transmit flag
inline constexpr std::uint32_t SPISTA_TX_MSK = 0x20;
// SpiFunction waits for replies and not for this flag: a reply can only be there once its byte has
// been clocked out.
inline constexpr std::uint32_t SPISTA_TX = 0x20;
inline constexpr std::uint32_t SPISTA_TX_SET = 0x20;
inline constexpr std::uint32_t SPISTA_TX_CLR = 0x0;
static_assert(FieldFits(SPISTA_TX_MSK, SPISTA_TX, SPISTA_TX_SET, SPISTA_TX_CLR));
// transmit underrun
inline constexpr std::uint32_t SPISTA_TXUR_MSK = 0x10;
// Reports the case that SPICON_ZEN deals with, an empty transmit FIFO during a transfer.
inline constexpr std::uint32_t SPISTA_TXUR = 0x10;
inline constexpr std::uint32_t SPISTA_TXUR_SET = 0x10;
inline constexpr std::uint32_t SPISTA_TXUR_CLR = 0x0;
static_assert(FieldFits(SPISTA_TXUR_MSK, SPISTA_TXUR, SPISTA_TXUR_SET, SPISTA_TXUR_CLR));
// bytes in the transmit FIFO
inline constexpr std::uint32_t SPISTA_TXFSTA_MSK = 0xE;
// The count is shifted left by 1 here, not by 8: four bytes are 0x8. SpiFunction does not read it.
// It tracks the bytes under way itself as queued minus collected, which also counts the byte being
// shifted and so limits both FIFOs at once.
inline constexpr std::uint32_t SPISTA_TXFSTA_EMPTY = 0x0;
inline constexpr std::uint32_t SPISTA_TXFSTA_ONEBYTE = 0x2;
inline constexpr std::uint32_t SPISTA_TXFSTA_TWOBYTES = 0x4;
inline constexpr std::uint32_t SPISTA_TXFSTA_THREEBYTES = 0x6;
inline constexpr std::uint32_t SPISTA_TXFSTA_FOURBYTES = 0x8;
static_assert(FieldFits(SPISTA_TXFSTA_MSK, SPISTA_TXFSTA_EMPTY, SPISTA_TXFSTA_ONEBYTE, SPISTA_TXFSTA_TWOBYTES,
                        SPISTA_TXFSTA_THREEBYTES, SPISTA_TXFSTA_FOURBYTES));
// interrupt flag
inline constexpr std::uint32_t SPISTA_IRQ_MSK = 0x1;
// Bit 0, one place below the transmit count, so that count must be masked before it is shifted
// down.
inline constexpr std::uint32_t SPISTA_IRQ = 0x1;
inline constexpr std::uint32_t SPISTA_IRQ_SET = 0x1;
inline constexpr std::uint32_t SPISTA_IRQ_CLR = 0x0;
static_assert(FieldFits(SPISTA_IRQ_MSK, SPISTA_IRQ, SPISTA_IRQ_SET, SPISTA_IRQ_CLR));

// SPIDIV
// bit-counter reset
inline constexpr std::uint32_t SPIDIV_BCRST_MSK = 0x80;
// The bring-up passes this together with kSpiDivider; the two combined are 0x80 | 0x07 = 0x87.
inline constexpr std::uint32_t SPIDIV_BCRST = 0x80;
inline constexpr std::uint32_t SPIDIV_BCRST_EN = 0x80;
inline constexpr std::uint32_t SPIDIV_BCRST_DIS = 0x0;
// The divider mask that follows covers bits 5:0, so bit 6 lies unused between the two fields. The
// largest divider, 63, gives 16 MHz / (2 x 64) = 125 kHz.
static_assert(FieldFits(SPIDIV_BCRST_MSK, SPIDIV_BCRST, SPIDIV_BCRST_EN, SPIDIV_BCRST_DIS));
// serial clock divider
inline constexpr std::uint32_t SPIDIV_DIV_MSK = 0x3F;

// SPIDMA
// receive DMA request enable
inline constexpr std::uint32_t SPIDMA_IENRXDMA_MSK = 0x4;
// Each direction has its own request bit beside the common enable in bit 0. The firmware uses none
// of the three, because SpiFunction moves each byte in software.
inline constexpr std::uint32_t SPIDMA_IENRXDMA = 0x4;
inline constexpr std::uint32_t SPIDMA_IENRXDMA_EN = 0x4;
inline constexpr std::uint32_t SPIDMA_IENRXDMA_DIS = 0x0;
static_assert(FieldFits(SPIDMA_IENRXDMA_MSK, SPIDMA_IENRXDMA, SPIDMA_IENRXDMA_EN, SPIDMA_IENRXDMA_DIS));
// transmit DMA request enable
inline constexpr std::uint32_t SPIDMA_IENTXDMA_MSK = 0x2;
// Bit 1, below the receive request; the UART's pair in COMIEN is ordered the same way, receive
// above transmit.
inline constexpr std::uint32_t SPIDMA_IENTXDMA = 0x2;
inline constexpr std::uint32_t SPIDMA_IENTXDMA_EN = 0x2;
inline constexpr std::uint32_t SPIDMA_IENTXDMA_DIS = 0x0;
static_assert(FieldFits(SPIDMA_IENTXDMA_MSK, SPIDMA_IENTXDMA, SPIDMA_IENTXDMA_EN, SPIDMA_IENTXDMA_DIS));
// DMA enable
inline constexpr std::uint32_t SPIDMA_ENABLE_MSK = 0x1;
// Clear after reset, like both request bits.
inline constexpr std::uint32_t SPIDMA_ENABLE = 0x1;
inline constexpr std::uint32_t SPIDMA_ENABLE_EN = 0x1;
inline constexpr std::uint32_t SPIDMA_ENABLE_DIS = 0x0;
static_assert(FieldFits(SPIDMA_ENABLE_MSK, SPIDMA_ENABLE, SPIDMA_ENABLE_EN, SPIDMA_ENABLE_DIS));

// ----- UART -----
inline constexpr std::uint32_t COMTX_RVAL = 0x0;
inline constexpr std::uint32_t COMRX_RVAL = 0x0;
// No UART source can raise a request until UARTINIT has enabled it.
inline constexpr std::uint32_t COMIEN_RVAL = 0x0;
// Not zero: bit 0 is COMIIR_NINT, which reads 1 while nothing is pending.
inline constexpr std::uint32_t COMIIR_RVAL = 0x1;
// Read through the field names below, zero means 5-bit words, so the console format has to be set
// before the first character.
inline constexpr std::uint32_t COMLCR_RVAL = 0x0;
inline constexpr std::uint32_t COMMCR_RVAL = 0x0;
// 0x60 is TEMT and THRE together: the transmitter starts out empty. PutChar waits for TEMT only
// after it has written its byte, so this initial state never makes it return early.
inline constexpr std::uint32_t COMLSR_RVAL = 0x60;
inline constexpr std::uint32_t COMMSR_RVAL = 0x0;
inline constexpr std::uint32_t COMFBR_RVAL = 0x0;
// The divisor starts at 1, the smallest that is not zero, and the fractional divider starts
// switched off.
inline constexpr std::uint32_t COMDIV_RVAL = 0x1;
// Zero is the enabled state here, as the one named bit of this register disables.
inline constexpr std::uint32_t COMCON_RVAL = 0x0;
// Transmit and receive data share one address, so there is one mask for each name of the same
// byte.
inline constexpr std::uint32_t COMTX_VALUE_MSK = 0xFF;
inline constexpr std::uint32_t COMRX_VALUE_MSK = 0xFF;

// COMIEN
// receive DMA request enable
inline constexpr std::uint32_t COMIEN_EDMAR_MSK = 0x20;
// UARTINIT passes all six enables, which add up to 0x3F.
inline constexpr std::uint32_t COMIEN_EDMAR = 0x20;
inline constexpr std::uint32_t COMIEN_EDMAR_EN = 0x20;
inline constexpr std::uint32_t COMIEN_EDMAR_DIS = 0x0;
static_assert(FieldFits(COMIEN_EDMAR_MSK, COMIEN_EDMAR, COMIEN_EDMAR_EN, COMIEN_EDMAR_DIS));
// transmit DMA request enable
inline constexpr std::uint32_t COMIEN_EDMAT_MSK = 0x10;
inline constexpr std::uint32_t COMIEN_EDMAT = 0x10;
inline constexpr std::uint32_t COMIEN_EDMAT_EN = 0x10;
inline constexpr std::uint32_t COMIEN_EDMAT_DIS = 0x0;
static_assert(FieldFits(COMIEN_EDMAT_MSK, COMIEN_EDMAT, COMIEN_EDMAT_EN, COMIEN_EDMAT_DIS));
// modem status interrupt enable
inline constexpr std::uint32_t COMIEN_EDSSI_MSK = 0x8;
// Because UARTINIT enables this source, UART_Int_Handler has to read COMMSR when it is reported.
// Dropping that read while leaving the enable in place would make the handler run again and again
// without end.
inline constexpr std::uint32_t COMIEN_EDSSI = 0x8;
inline constexpr std::uint32_t COMIEN_EDSSI_EN = 0x8;
inline constexpr std::uint32_t COMIEN_EDSSI_DIS = 0x0;
static_assert(FieldFits(COMIEN_EDSSI_MSK, COMIEN_EDSSI, COMIEN_EDSSI_EN, COMIEN_EDSSI_DIS));
// receive line status interrupt enable
inline constexpr std::uint32_t COMIEN_ELSI_MSK = 0x4;
// This is why the handler starts with a COMLSR read whose value it throws away: the read itself
// ends the condition.
inline constexpr std::uint32_t COMIEN_ELSI = 0x4;
inline constexpr std::uint32_t COMIEN_ELSI_EN = 0x4;
inline constexpr std::uint32_t COMIEN_ELSI_DIS = 0x0;
static_assert(FieldFits(COMIEN_ELSI_MSK, COMIEN_ELSI, COMIEN_ELSI_EN, COMIEN_ELSI_DIS));
// transmit buffer empty interrupt enable
inline constexpr std::uint32_t COMIEN_ETBEI_MSK = 0x2;
// The handler answers this source by setting ucTxBufferEmpty. PutChar does not look at that flag;
// it polls COMLSR_TEMT.
inline constexpr std::uint32_t COMIEN_ETBEI = 0x2;
inline constexpr std::uint32_t COMIEN_ETBEI_EN = 0x2;
inline constexpr std::uint32_t COMIEN_ETBEI_DIS = 0x0;
static_assert(FieldFits(COMIEN_ETBEI_MSK, COMIEN_ETBEI, COMIEN_ETBEI_EN, COMIEN_ETBEI_DIS));
// receive buffer full interrupt enable
inline constexpr std::uint32_t COMIEN_ERBFI_MSK = 0x1;
// RecString depends on this one. It sets ucWaitForRX and spins until the handler has stored a byte
// and cleared the flag, so with this source disabled it would never return.
inline constexpr std::uint32_t COMIEN_ERBFI = 0x1;
inline constexpr std::uint32_t COMIEN_ERBFI_EN = 0x1;
inline constexpr std::uint32_t COMIEN_ERBFI_DIS = 0x0;
static_assert(FieldFits(COMIEN_ERBFI_MSK, COMIEN_ERBFI, COMIEN_ERBFI_EN, COMIEN_ERBFI_DIS));

// COMIIR
// 1 while no interrupt is pending
inline constexpr std::uint32_t COMIIR_NINT_MSK = 0x1;
// Inverted sense: 1 means idle. Testing the register for non-zero therefore does not tell whether
// an interrupt is pending; 0x1 is the idle value, and 0x0 is a pending modem-status change.
inline constexpr std::uint32_t COMIIR_NINT = 0x1;
inline constexpr std::uint32_t COMIIR_NINT_SET = 0x1;
inline constexpr std::uint32_t COMIIR_NINT_CLR = 0x0;
static_assert(FieldFits(COMIIR_NINT_MSK, COMIIR_NINT, COMIIR_NINT_SET, COMIIR_NINT_CLR));
// pending source
inline constexpr std::uint32_t COMIIR_STA_MSK = 0x6;
// Zero, so no bit test can find it. The handler compares the source and NINT bits together: 0x0 &
// 0x7 equals 0 and matches, while the idle value 0x1 gives 1 and does not.
inline constexpr std::uint32_t COMIIR_STA_MODEMSTATUS = 0x0;
// The source values are codes and not independent flags, although the handler tests them as bits.
// TXBUFEMPTY is bit 1 alone and RXBUFFULL is bit 2 alone, so each of those codes passes just its
// own test.
inline constexpr std::uint32_t COMIIR_STA_TXBUFEMPTY = 0x2;
inline constexpr std::uint32_t COMIIR_STA_RXBUFFULL = 0x4;
// Both bits at once: 0x6 & 0x2 = 0x2 and 0x6 & 0x4 = 0x4, so in the handler a line-status report
// also sets ucTxBufferEmpty, reads COMRX and releases RecString.
inline constexpr std::uint32_t COMIIR_STA_RXLINESTATUS = 0x6;
// The four codes use up the 2-bit field, so no masked value is without a name.
static_assert(FieldFits(COMIIR_STA_MSK, COMIIR_STA_MODEMSTATUS, COMIIR_STA_TXBUFEMPTY, COMIIR_STA_RXBUFFULL,
                        COMIIR_STA_RXLINESTATUS));

// COMLCR
// send break while set
inline constexpr std::uint32_t COMLCR_BRK_MSK = 0x40;
// A level and not a command: the break lasts until the bit is cleared again.
inline constexpr std::uint32_t COMLCR_BRK = 0x40;
inline constexpr std::uint32_t COMLCR_BRK_EN = 0x40;
inline constexpr std::uint32_t COMLCR_BRK_DIS = 0x0;
static_assert(FieldFits(COMLCR_BRK_MSK, COMLCR_BRK, COMLCR_BRK_EN, COMLCR_BRK_DIS));
// stick parity
inline constexpr std::uint32_t COMLCR_SP_MSK = 0x20;
// One of three separate parity bits, with EPS and PEN below. All three are clear in the console's
// setting.
inline constexpr std::uint32_t COMLCR_SP = 0x20;
inline constexpr std::uint32_t COMLCR_SP_EN = 0x20;
inline constexpr std::uint32_t COMLCR_SP_DIS = 0x0;
static_assert(FieldFits(COMLCR_SP_MSK, COMLCR_SP, COMLCR_SP_EN, COMLCR_SP_DIS));
// even parity select
inline constexpr std::uint32_t COMLCR_EPS_MSK = 0x10;
inline constexpr std::uint32_t COMLCR_EPS = 0x10;
inline constexpr std::uint32_t COMLCR_EPS_EN = 0x10;
inline constexpr std::uint32_t COMLCR_EPS_DIS = 0x0;
static_assert(FieldFits(COMLCR_EPS_MSK, COMLCR_EPS, COMLCR_EPS_EN, COMLCR_EPS_DIS));
// parity enable
inline constexpr std::uint32_t COMLCR_PEN_MSK = 0x8;
// Clear for the console, which is the N in 8N1.
inline constexpr std::uint32_t COMLCR_PEN = 0x8;
inline constexpr std::uint32_t COMLCR_PEN_EN = 0x8;
inline constexpr std::uint32_t COMLCR_PEN_DIS = 0x0;
static_assert(FieldFits(COMLCR_PEN_MSK, COMLCR_PEN, COMLCR_PEN_EN, COMLCR_PEN_DIS));
// stop-bit select; clear: one stop bit
inline constexpr std::uint32_t COMLCR_STOP_MSK = 0x4;
// Clear for the console, which is the 1 in 8N1.
inline constexpr std::uint32_t COMLCR_STOP = 0x4;
inline constexpr std::uint32_t COMLCR_STOP_EN = 0x4;
inline constexpr std::uint32_t COMLCR_STOP_DIS = 0x0;
static_assert(FieldFits(COMLCR_STOP_MSK, COMLCR_STOP, COMLCR_STOP_EN, COMLCR_STOP_DIS));
// word length
inline constexpr std::uint32_t COMLCR_WLS_MSK = 0x3;
// The code is the word length less 5, so 8 bits are 3. The console's 8N1 is COMLCR_WLS_8BITS with
// everything else clear, and the complete COMLCR value is 0x3.
inline constexpr std::uint32_t COMLCR_WLS_5BITS = 0x0;
inline constexpr std::uint32_t COMLCR_WLS_6BITS = 0x1;
inline constexpr std::uint32_t COMLCR_WLS_7BITS = 0x2;
inline constexpr std::uint32_t COMLCR_WLS_8BITS = 0x3;
static_assert(FieldFits(COMLCR_WLS_MSK, COMLCR_WLS_5BITS, COMLCR_WLS_6BITS, COMLCR_WLS_7BITS, COMLCR_WLS_8BITS));

// COMMCR
// loopback
inline constexpr std::uint32_t COMMCR_LOOPBACK_MSK = 0x10;
// UARTINIT passes only DTR to UrtMod, so neither this bit nor the two outputs nor RTS are in the
// value it asks for.
inline constexpr std::uint32_t COMMCR_LOOPBACK = 0x10;
inline constexpr std::uint32_t COMMCR_LOOPBACK_EN = 0x10;
inline constexpr std::uint32_t COMMCR_LOOPBACK_DIS = 0x0;
static_assert(FieldFits(COMMCR_LOOPBACK_MSK, COMMCR_LOOPBACK, COMMCR_LOOPBACK_EN, COMMCR_LOOPBACK_DIS));
// output 1
inline constexpr std::uint32_t COMMCR_OUT1_MSK = 0x8;
// OUT1 sits in the higher of the two bits, bit 3, and OUT2 in bit 2.
inline constexpr std::uint32_t COMMCR_OUT1 = 0x8;
inline constexpr std::uint32_t COMMCR_OUT1_EN = 0x8;
inline constexpr std::uint32_t COMMCR_OUT1_DIS = 0x0;
static_assert(FieldFits(COMMCR_OUT1_MSK, COMMCR_OUT1, COMMCR_OUT1_EN, COMMCR_OUT1_DIS));
// output 2
inline constexpr std::uint32_t COMMCR_OUT2_MSK = 0x4;
inline constexpr std::uint32_t COMMCR_OUT2 = 0x4;
inline constexpr std::uint32_t COMMCR_OUT2_EN = 0x4;
inline constexpr std::uint32_t COMMCR_OUT2_DIS = 0x0;
static_assert(FieldFits(COMMCR_OUT2_MSK, COMMCR_OUT2, COMMCR_OUT2_EN, COMMCR_OUT2_DIS));
// request to send
inline constexpr std::uint32_t COMMCR_RTS_MSK = 0x2;
// Bit 1, directly above DTR. The board connects only RXD and TXD, so the firmware has no handshake
// to run.
inline constexpr std::uint32_t COMMCR_RTS = 0x2;
inline constexpr std::uint32_t COMMCR_RTS_EN = 0x2;
inline constexpr std::uint32_t COMMCR_RTS_DIS = 0x0;
static_assert(FieldFits(COMMCR_RTS_MSK, COMMCR_RTS, COMMCR_RTS_EN, COMMCR_RTS_DIS));
// data terminal ready
inline constexpr std::uint32_t COMMCR_DTR_MSK = 0x1;
// The one modem output UARTINIT asks for.
inline constexpr std::uint32_t COMMCR_DTR = 0x1;
inline constexpr std::uint32_t COMMCR_DTR_EN = 0x1;
inline constexpr std::uint32_t COMMCR_DTR_DIS = 0x0;
static_assert(FieldFits(COMMCR_DTR_MSK, COMMCR_DTR, COMMCR_DTR_EN, COMMCR_DTR_DIS));

// COMLSR
// transmitter empty
inline constexpr std::uint32_t COMLSR_TEMT_MSK = 0x40;
// PutChar waits for this bit and not for THRE, so when it returns nothing of the byte is left in
// the shift register. That costs a full character time per byte, about 87 us for 10 bits at 115200
// baud.
inline constexpr std::uint32_t COMLSR_TEMT = 0x40;
inline constexpr std::uint32_t COMLSR_TEMT_SET = 0x40;
inline constexpr std::uint32_t COMLSR_TEMT_CLR = 0x0;
static_assert(FieldFits(COMLSR_TEMT_MSK, COMLSR_TEMT, COMLSR_TEMT_SET, COMLSR_TEMT_CLR));
// transmit holding register empty
inline constexpr std::uint32_t COMLSR_THRE_MSK = 0x20;
// Says only that the holding register can take another byte; the one before may still be on its
// way out. Waiting for this bit instead would make PutChar return before the line is quiet.
inline constexpr std::uint32_t COMLSR_THRE = 0x20;
inline constexpr std::uint32_t COMLSR_THRE_SET = 0x20;
inline constexpr std::uint32_t COMLSR_THRE_CLR = 0x0;
static_assert(FieldFits(COMLSR_THRE_MSK, COMLSR_THRE, COMLSR_THRE_SET, COMLSR_THRE_CLR));
// break indicator
inline constexpr std::uint32_t COMLSR_BI_MSK = 0x10;
// The break flag and the three error flags below belong to the line-status condition, which a read
// of COMLSR ends. Code that wants to act on them has to keep the value it read, since a second
// read may no longer show them.
inline constexpr std::uint32_t COMLSR_BI = 0x10;
inline constexpr std::uint32_t COMLSR_BI_SET = 0x10;
inline constexpr std::uint32_t COMLSR_BI_CLR = 0x0;
static_assert(FieldFits(COMLSR_BI_MSK, COMLSR_BI, COMLSR_BI_SET, COMLSR_BI_CLR));
// framing error
inline constexpr std::uint32_t COMLSR_FE_MSK = 0x8;
// UART_Int_Handler discards the COMLSR value, so a byte received with a framing or parity error is
// stored in ucComRx like any other.
inline constexpr std::uint32_t COMLSR_FE = 0x8;
inline constexpr std::uint32_t COMLSR_FE_SET = 0x8;
inline constexpr std::uint32_t COMLSR_FE_CLR = 0x0;
static_assert(FieldFits(COMLSR_FE_MSK, COMLSR_FE, COMLSR_FE_SET, COMLSR_FE_CLR));
// parity error
inline constexpr std::uint32_t COMLSR_PE_MSK = 0x4;
inline constexpr std::uint32_t COMLSR_PE = 0x4;
inline constexpr std::uint32_t COMLSR_PE_SET = 0x4;
inline constexpr std::uint32_t COMLSR_PE_CLR = 0x0;
static_assert(FieldFits(COMLSR_PE_MSK, COMLSR_PE, COMLSR_PE_SET, COMLSR_PE_CLR));
// overrun error
inline constexpr std::uint32_t COMLSR_OE_MSK = 0x2;
// ucComRx holds a single byte, so besides an overrun in the UART a byte can also be replaced in
// software, when the handler runs twice before RecString returns.
inline constexpr std::uint32_t COMLSR_OE = 0x2;
inline constexpr std::uint32_t COMLSR_OE_SET = 0x2;
inline constexpr std::uint32_t COMLSR_OE_CLR = 0x0;
static_assert(FieldFits(COMLSR_OE_MSK, COMLSR_OE, COMLSR_OE_SET, COMLSR_OE_CLR));
// data ready
inline constexpr std::uint32_t COMLSR_DR_MSK = 0x1;
// The handler does not consult this bit; it decides from the COMIIR code whether to read COMRX.
inline constexpr std::uint32_t COMLSR_DR = 0x1;
inline constexpr std::uint32_t COMLSR_DR_SET = 0x1;
inline constexpr std::uint32_t COMLSR_DR_CLR = 0x0;
static_assert(FieldFits(COMLSR_DR_MSK, COMLSR_DR, COMLSR_DR_SET, COMLSR_DR_CLR));

// COMMSR
// data carrier detect
inline constexpr std::uint32_t COMMSR_DCD_MSK = 0x80;
// The upper four bits are line levels and the lower four report changes. Each change bit is its
// level bit shifted right by 4: DCD 0x80 and DDCD 0x8, RI 0x40 and TERI 0x4, DSR 0x20 and DDSR
// 0x2, CTS 0x10 and DCTS 0x1.
inline constexpr std::uint32_t COMMSR_DCD = 0x80;
// These are status bits, yet they use the EN and DIS endings of a setting; EN simply means that
// the bit reads 1.
inline constexpr std::uint32_t COMMSR_DCD_EN = 0x80;
inline constexpr std::uint32_t COMMSR_DCD_DIS = 0x0;
static_assert(FieldFits(COMMSR_DCD_MSK, COMMSR_DCD, COMMSR_DCD_EN, COMMSR_DCD_DIS));
// ring indicator
inline constexpr std::uint32_t COMMSR_RI_MSK = 0x40;
inline constexpr std::uint32_t COMMSR_RI = 0x40;
inline constexpr std::uint32_t COMMSR_RI_EN = 0x40;
inline constexpr std::uint32_t COMMSR_RI_DIS = 0x0;
static_assert(FieldFits(COMMSR_RI_MSK, COMMSR_RI, COMMSR_RI_EN, COMMSR_RI_DIS));
// data set ready
inline constexpr std::uint32_t COMMSR_DSR_MSK = 0x20;
inline constexpr std::uint32_t COMMSR_DSR = 0x20;
inline constexpr std::uint32_t COMMSR_DSR_EN = 0x20;
inline constexpr std::uint32_t COMMSR_DSR_DIS = 0x0;
static_assert(FieldFits(COMMSR_DSR_MSK, COMMSR_DSR, COMMSR_DSR_EN, COMMSR_DSR_DIS));
// clear to send
inline constexpr std::uint32_t COMMSR_CTS_MSK = 0x10;
inline constexpr std::uint32_t COMMSR_CTS = 0x10;
inline constexpr std::uint32_t COMMSR_CTS_EN = 0x10;
inline constexpr std::uint32_t COMMSR_CTS_DIS = 0x0;
static_assert(FieldFits(COMMSR_CTS_MSK, COMMSR_CTS, COMMSR_CTS_EN, COMMSR_CTS_DIS));
// DCD changed
inline constexpr std::uint32_t COMMSR_DDCD_MSK = 0x8;
// The handler reads COMMSR only to end the modem-status request and throws the value away, so code
// that wants the change bits has to take them from that same read.
inline constexpr std::uint32_t COMMSR_DDCD = 0x8;
inline constexpr std::uint32_t COMMSR_DDCD_EN = 0x8;
inline constexpr std::uint32_t COMMSR_DDCD_DIS = 0x0;
static_assert(FieldFits(COMMSR_DDCD_MSK, COMMSR_DDCD, COMMSR_DDCD_EN, COMMSR_DDCD_DIS));
// trailing edge of RI
inline constexpr std::uint32_t COMMSR_TERI_MSK = 0x4;
// Unlike its three neighbours, this one reports a single direction of change and not both.
inline constexpr std::uint32_t COMMSR_TERI = 0x4;
inline constexpr std::uint32_t COMMSR_TERI_EN = 0x4;
inline constexpr std::uint32_t COMMSR_TERI_DIS = 0x0;
static_assert(FieldFits(COMMSR_TERI_MSK, COMMSR_TERI, COMMSR_TERI_EN, COMMSR_TERI_DIS));
// DSR changed
inline constexpr std::uint32_t COMMSR_DDSR_MSK = 0x2;
inline constexpr std::uint32_t COMMSR_DDSR = 0x2;
inline constexpr std::uint32_t COMMSR_DDSR_EN = 0x2;
inline constexpr std::uint32_t COMMSR_DDSR_DIS = 0x0;
static_assert(FieldFits(COMMSR_DDSR_MSK, COMMSR_DDSR, COMMSR_DDSR_EN, COMMSR_DDSR_DIS));
// CTS changed
inline constexpr std::uint32_t COMMSR_DCTS_MSK = 0x1;
inline constexpr std::uint32_t COMMSR_DCTS = 0x1;
inline constexpr std::uint32_t COMMSR_DCTS_EN = 0x1;
inline constexpr std::uint32_t COMMSR_DCTS_DIS = 0x0;
static_assert(FieldFits(COMMSR_DCTS_MSK, COMMSR_DCTS, COMMSR_DCTS_EN, COMMSR_DCTS_DIS));

// COMFBR
// fractional divider enable
inline constexpr std::uint32_t COMFBR_ENABLE_MSK = 0x8000;
// Together with DIVM in bits 12:11 and DIVN in bits 10:0 this makes up the register; bits 14 and
// 13 have no name. The factor is DIVM + DIVN / 2048, so 1.5 would be DIVM 1 and DIVN 1024, which
// with the enable is 0x8000 | 0x800 | 0x400 = 0x8C00.
inline constexpr std::uint32_t COMFBR_ENABLE = 0x8000;
inline constexpr std::uint32_t COMFBR_ENABLE_EN = 0x8000;
inline constexpr std::uint32_t COMFBR_ENABLE_DIS = 0x0;
static_assert(FieldFits(COMFBR_ENABLE_MSK, COMFBR_ENABLE, COMFBR_ENABLE_EN, COMFBR_ENABLE_DIS));
// DIVM, whole part of the fractional factor
inline constexpr std::uint32_t COMFBR_DIVM_MSK = 0x1800;
// DIVN, fractional part in 2048ths
inline constexpr std::uint32_t COMFBR_DIVN_MSK = 0x7FF;

// COMDIV: integer divisor
inline constexpr std::uint32_t COMDIV_VALUE_MSK = 0xFFFF;

// COMCON
// UART disable (0 after reset: enabled)
inline constexpr std::uint32_t COMCON_DISABLE_MSK = 0x1;
// The sense is the reverse of SPICON_ENABLE: setting this bit switches the peripheral off.
inline constexpr std::uint32_t COMCON_DISABLE = 0x1;
inline constexpr std::uint32_t COMCON_DISABLE_EN = 0x1;
inline constexpr std::uint32_t COMCON_DISABLE_DIS = 0x0;
static_assert(FieldFits(COMCON_DISABLE_MSK, COMCON_DISABLE, COMCON_DISABLE_EN, COMCON_DISABLE_DIS));

// ---------------------------------------------------------------------------------------------
// Per-port copies of the SPI families, with the same values, and the bit-band word of each one-bit
// field in each port's register (the library uses neither).

// SPI0
inline constexpr std::uint32_t SPI0CON_MOD_MSK = SPICON_MOD_MSK;
// Defined through the shared names and not as numbers, so a corrected SPICON value carries over to
// both ports. Everything said about a shared constant holds for its copies.
inline constexpr std::uint32_t SPI0CON_MOD_TX1RX1 = SPICON_MOD_TX1RX1;
inline constexpr std::uint32_t SPI0CON_MOD_TX2RX2 = SPICON_MOD_TX2RX2;
inline constexpr std::uint32_t SPI0CON_MOD_TX3RX3 = SPICON_MOD_TX3RX3;
inline constexpr std::uint32_t SPI0CON_MOD_TX4RX4 = SPICON_MOD_TX4RX4;
inline constexpr std::uint32_t SPI0CON_TFLUSH_MSK = SPICON_TFLUSH_MSK;
inline constexpr std::uint32_t SPI0CON_TFLUSH = SPICON_TFLUSH;
inline constexpr std::uint32_t SPI0CON_TFLUSH_EN = SPICON_TFLUSH_EN;
inline constexpr std::uint32_t SPI0CON_TFLUSH_DIS = SPICON_TFLUSH_DIS;
inline constexpr std::uint32_t SPI0CON_RFLUSH_MSK = SPICON_RFLUSH_MSK;
inline constexpr std::uint32_t SPI0CON_RFLUSH = SPICON_RFLUSH;
inline constexpr std::uint32_t SPI0CON_RFLUSH_EN = SPICON_RFLUSH_EN;
inline constexpr std::uint32_t SPI0CON_RFLUSH_DIS = SPICON_RFLUSH_DIS;
inline constexpr std::uint32_t SPI0CON_CON_MSK = SPICON_CON_MSK;
inline constexpr std::uint32_t SPI0CON_CON = SPICON_CON;
inline constexpr std::uint32_t SPI0CON_CON_EN = SPICON_CON_EN;
inline constexpr std::uint32_t SPI0CON_CON_DIS = SPICON_CON_DIS;
inline constexpr std::uint32_t SPI0CON_LOOPBACK_MSK = SPICON_LOOPBACK_MSK;
inline constexpr std::uint32_t SPI0CON_LOOPBACK = SPICON_LOOPBACK;
inline constexpr std::uint32_t SPI0CON_LOOPBACK_EN = SPICON_LOOPBACK_EN;
inline constexpr std::uint32_t SPI0CON_LOOPBACK_DIS = SPICON_LOOPBACK_DIS;
inline constexpr std::uint32_t SPI0CON_SOEN_MSK = SPICON_SOEN_MSK;
inline constexpr std::uint32_t SPI0CON_SOEN = SPICON_SOEN;
inline constexpr std::uint32_t SPI0CON_SOEN_EN = SPICON_SOEN_EN;
inline constexpr std::uint32_t SPI0CON_SOEN_DIS = SPICON_SOEN_DIS;
inline constexpr std::uint32_t SPI0CON_RXOF_MSK = SPICON_RXOF_MSK;
inline constexpr std::uint32_t SPI0CON_RXOF = SPICON_RXOF;
inline constexpr std::uint32_t SPI0CON_RXOF_EN = SPICON_RXOF_EN;
inline constexpr std::uint32_t SPI0CON_RXOF_DIS = SPICON_RXOF_DIS;
inline constexpr std::uint32_t SPI0CON_ZEN_MSK = SPICON_ZEN_MSK;
inline constexpr std::uint32_t SPI0CON_ZEN = SPICON_ZEN;
inline constexpr std::uint32_t SPI0CON_ZEN_EN = SPICON_ZEN_EN;
inline constexpr std::uint32_t SPI0CON_ZEN_DIS = SPICON_ZEN_DIS;
inline constexpr std::uint32_t SPI0CON_TIM_MSK = SPICON_TIM_MSK;
inline constexpr std::uint32_t SPI0CON_TIM_TXWR = SPICON_TIM_TXWR;
inline constexpr std::uint32_t SPI0CON_TIM_RXRD = SPICON_TIM_RXRD;
inline constexpr std::uint32_t SPI0CON_LSB_MSK = SPICON_LSB_MSK;
inline constexpr std::uint32_t SPI0CON_LSB = SPICON_LSB;
inline constexpr std::uint32_t SPI0CON_LSB_EN = SPICON_LSB_EN;
inline constexpr std::uint32_t SPI0CON_LSB_DIS = SPICON_LSB_DIS;
inline constexpr std::uint32_t SPI0CON_WOM_MSK = SPICON_WOM_MSK;
inline constexpr std::uint32_t SPI0CON_WOM = SPICON_WOM;
inline constexpr std::uint32_t SPI0CON_WOM_EN = SPICON_WOM_EN;
inline constexpr std::uint32_t SPI0CON_WOM_DIS = SPICON_WOM_DIS;
inline constexpr std::uint32_t SPI0CON_CPOL_MSK = SPICON_CPOL_MSK;
inline constexpr std::uint32_t SPI0CON_CPOL_HIGH = SPICON_CPOL_HIGH;
inline constexpr std::uint32_t SPI0CON_CPOL_LOW = SPICON_CPOL_LOW;
inline constexpr std::uint32_t SPI0CON_CPHA_MSK = SPICON_CPHA_MSK;
inline constexpr std::uint32_t SPI0CON_CPHA_SAMPLETRAILING = SPICON_CPHA_SAMPLETRAILING;
inline constexpr std::uint32_t SPI0CON_CPHA_SAMPLELEADING = SPICON_CPHA_SAMPLELEADING;
inline constexpr std::uint32_t SPI0CON_MASEN_MSK = SPICON_MASEN_MSK;
inline constexpr std::uint32_t SPI0CON_MASEN = SPICON_MASEN;
inline constexpr std::uint32_t SPI0CON_MASEN_EN = SPICON_MASEN_EN;
inline constexpr std::uint32_t SPI0CON_MASEN_DIS = SPICON_MASEN_DIS;
inline constexpr std::uint32_t SPI0CON_ENABLE_MSK = SPICON_ENABLE_MSK;
inline constexpr std::uint32_t SPI0CON_ENABLE = SPICON_ENABLE;
inline constexpr std::uint32_t SPI0CON_ENABLE_EN = SPICON_ENABLE_EN;
inline constexpr std::uint32_t SPI0CON_ENABLE_DIS = SPICON_ENABLE_DIS;
// The status copies follow the control copies; registers stay grouped, so a new SPISTA field
// belongs in this stretch and in the matching one for SPI1.
inline constexpr std::uint32_t SPI0STA_CSERR_MSK = SPISTA_CSERR_MSK;
inline constexpr std::uint32_t SPI0STA_CSERR = SPISTA_CSERR;
inline constexpr std::uint32_t SPI0STA_CSERR_SET = SPISTA_CSERR_SET;
inline constexpr std::uint32_t SPI0STA_CSERR_CLR = SPISTA_CSERR_CLR;
inline constexpr std::uint32_t SPI0STA_RXS_MSK = SPISTA_RXS_MSK;
inline constexpr std::uint32_t SPI0STA_RXS = SPISTA_RXS;
inline constexpr std::uint32_t SPI0STA_RXS_SET = SPISTA_RXS_SET;
inline constexpr std::uint32_t SPI0STA_RXS_CLR = SPISTA_RXS_CLR;
inline constexpr std::uint32_t SPI0STA_RXFSTA_MSK = SPISTA_RXFSTA_MSK;
inline constexpr std::uint32_t SPI0STA_RXFSTA_EMPTY = SPISTA_RXFSTA_EMPTY;
inline constexpr std::uint32_t SPI0STA_RXFSTA_ONEBYTE = SPISTA_RXFSTA_ONEBYTE;
inline constexpr std::uint32_t SPI0STA_RXFSTA_TWOBYTES = SPISTA_RXFSTA_TWOBYTES;
inline constexpr std::uint32_t SPI0STA_RXFSTA_THREEBYTES = SPISTA_RXFSTA_THREEBYTES;
inline constexpr std::uint32_t SPI0STA_RXFSTA_FOURBYTES = SPISTA_RXFSTA_FOURBYTES;
inline constexpr std::uint32_t SPI0STA_RXOF_MSK = SPISTA_RXOF_MSK;
inline constexpr std::uint32_t SPI0STA_RXOF = SPISTA_RXOF;
inline constexpr std::uint32_t SPI0STA_RXOF_SET = SPISTA_RXOF_SET;
inline constexpr std::uint32_t SPI0STA_RXOF_CLR = SPISTA_RXOF_CLR;
inline constexpr std::uint32_t SPI0STA_RX_MSK = SPISTA_RX_MSK;
inline constexpr std::uint32_t SPI0STA_RX = SPISTA_RX;
inline constexpr std::uint32_t SPI0STA_RX_SET = SPISTA_RX_SET;
inline constexpr std::uint32_t SPI0STA_RX_CLR = SPISTA_RX_CLR;
inline constexpr std::uint32_t SPI0STA_TX_MSK = SPISTA_TX_MSK;
inline constexpr std::uint32_t SPI0STA_TX = SPISTA_TX;
inline constexpr std::uint32_t SPI0STA_TX_SET = SPISTA_TX_SET;
inline constexpr std::uint32_t SPI0STA_TX_CLR = SPISTA_TX_CLR;
inline constexpr std::uint32_t SPI0STA_TXUR_MSK = SPISTA_TXUR_MSK;
inline constexpr std::uint32_t SPI0STA_TXUR = SPISTA_TXUR;
inline constexpr std::uint32_t SPI0STA_TXUR_SET = SPISTA_TXUR_SET;
inline constexpr std::uint32_t SPI0STA_TXUR_CLR = SPISTA_TXUR_CLR;
inline constexpr std::uint32_t SPI0STA_TXFSTA_MSK = SPISTA_TXFSTA_MSK;
inline constexpr std::uint32_t SPI0STA_TXFSTA_EMPTY = SPISTA_TXFSTA_EMPTY;
inline constexpr std::uint32_t SPI0STA_TXFSTA_ONEBYTE = SPISTA_TXFSTA_ONEBYTE;
inline constexpr std::uint32_t SPI0STA_TXFSTA_TWOBYTES = SPISTA_TXFSTA_TWOBYTES;
inline constexpr std::uint32_t SPI0STA_TXFSTA_THREEBYTES = SPISTA_TXFSTA_THREEBYTES;
inline constexpr std::uint32_t SPI0STA_TXFSTA_FOURBYTES = SPISTA_TXFSTA_FOURBYTES;
inline constexpr std::uint32_t SPI0STA_IRQ_MSK = SPISTA_IRQ_MSK;
inline constexpr std::uint32_t SPI0STA_IRQ = SPISTA_IRQ;
inline constexpr std::uint32_t SPI0STA_IRQ_SET = SPISTA_IRQ_SET;
inline constexpr std::uint32_t SPI0STA_IRQ_CLR = SPISTA_IRQ_CLR;
inline constexpr std::uint32_t SPI0DIV_BCRST_MSK = SPIDIV_BCRST_MSK;
inline constexpr std::uint32_t SPI0DIV_BCRST = SPIDIV_BCRST;
inline constexpr std::uint32_t SPI0DIV_BCRST_EN = SPIDIV_BCRST_EN;
inline constexpr std::uint32_t SPI0DIV_BCRST_DIS = SPIDIV_BCRST_DIS;
inline constexpr std::uint32_t SPI0DIV_DIV_MSK = SPIDIV_DIV_MSK;
inline constexpr std::uint32_t SPI0DMA_IENRXDMA_MSK = SPIDMA_IENRXDMA_MSK;
inline constexpr std::uint32_t SPI0DMA_IENRXDMA = SPIDMA_IENRXDMA;
inline constexpr std::uint32_t SPI0DMA_IENRXDMA_EN = SPIDMA_IENRXDMA_EN;
inline constexpr std::uint32_t SPI0DMA_IENRXDMA_DIS = SPIDMA_IENRXDMA_DIS;
inline constexpr std::uint32_t SPI0DMA_IENTXDMA_MSK = SPIDMA_IENTXDMA_MSK;
inline constexpr std::uint32_t SPI0DMA_IENTXDMA = SPIDMA_IENTXDMA;
inline constexpr std::uint32_t SPI0DMA_IENTXDMA_EN = SPIDMA_IENTXDMA_EN;
inline constexpr std::uint32_t SPI0DMA_IENTXDMA_DIS = SPIDMA_IENTXDMA_DIS;
inline constexpr std::uint32_t SPI0DMA_ENABLE_MSK = SPIDMA_ENABLE_MSK;
inline constexpr std::uint32_t SPI0DMA_ENABLE = SPIDMA_ENABLE;
inline constexpr std::uint32_t SPI0DMA_ENABLE_EN = SPIDMA_ENABLE_EN;
inline constexpr std::uint32_t SPI0DMA_ENABLE_DIS = SPIDMA_ENABLE_DIS;
// Only one-bit fields get a bit-band word, so MOD, RXFSTA, TXFSTA and DIV have none. Bit 13 lies
// in SPICON's upper byte: 0x4011 x 32 + 5 x 4 gives 0x42080234. The bit number is written by hand
// and must agree with the field's mask, here 0x2000 = 1 << 13.
inline constexpr std::uintptr_t SPI0CON_TFLUSH_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 13);
// Mask 0x1000, bit 12, one word below the transmit flush: 0x42080230.
inline constexpr std::uintptr_t SPI0CON_RFLUSH_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 12);
// Bit 11: 0x80220 + 3 x 4 = 0x4208022C, one of the three addresses checked at the end.
inline constexpr std::uintptr_t SPI0CON_CON_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 11);
inline constexpr std::uintptr_t SPI0CON_LOOPBACK_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 10);
inline constexpr std::uintptr_t SPI0CON_SOEN_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 9);
// Bit 8 is the first of the upper byte, at 0x42080220. Not to be confused with SPI0STA_RXOF_BBA,
// the overflow flag in SPISTA.
inline constexpr std::uintptr_t SPI0CON_RXOF_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 8);
// Bit 7 is the last of the lower byte: 0x80200 + 7 x 4 = 0x4208021C. The next word up is bit 8's,
// so the words of a 16-bit register run on in steps of 4 across the byte boundary.
inline constexpr std::uintptr_t SPI0CON_ZEN_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 7);
inline constexpr std::uintptr_t SPI0CON_TIM_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 6);
inline constexpr std::uintptr_t SPI0CON_LSB_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 5);
inline constexpr std::uintptr_t SPI0CON_WOM_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 4);
inline constexpr std::uintptr_t SPI0CON_CPOL_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 3);
inline constexpr std::uintptr_t SPI0CON_CPHA_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 2);
inline constexpr std::uintptr_t SPI0CON_MASEN_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 1);
// Bit 0 of SPICON, at 0x42080200, the first of the register's sixteen words.
inline constexpr std::uintptr_t SPI0CON_ENABLE_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 0);
// SPISTA is at offset 0, so its words start at the block's alias base 0x42080000; bit 12 gives
// 0x42080030. These are status bits, and the words are useful for testing one of them without a
// mask.
inline constexpr std::uintptr_t SPI0STA_CSERR_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 12);
inline constexpr std::uintptr_t SPI0STA_RXS_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 11);
// Bit 7 of SPISTA: 0x4208001C.
inline constexpr std::uintptr_t SPI0STA_RXOF_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 7);
inline constexpr std::uintptr_t SPI0STA_RX_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 6);
inline constexpr std::uintptr_t SPI0STA_TX_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 5);
inline constexpr std::uintptr_t SPI0STA_TXUR_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 4);
// Bit 0 of the register at offset 0, so this is the lowest alias address of the port, 0x42080000.
inline constexpr std::uintptr_t SPI0STA_IRQ_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 0);
// SPIDIV is at offset 0x0C: 0x400C x 32 = 0x80180, plus 7 x 4, gives 0x4208019C. Writing through
// it leaves the divider bits in the same byte as they are.
inline constexpr std::uintptr_t SPI0DIV_BCRST_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPIDIV), 7);
// SPIDMA at offset 0x14, bit 2: 0x80280 + 8 = 0x42080288.
inline constexpr std::uintptr_t SPI0DMA_IENRXDMA_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPIDMA), 2);
inline constexpr std::uintptr_t SPI0DMA_IENTXDMA_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPIDMA), 1);
inline constexpr std::uintptr_t SPI0DMA_ENABLE_BBA =
    ORV_BitBandAddress(ORV_SPI0_BASE + offsetof(ORV_SPI_TypeDef, SPIDMA), 0);

// SPI1
inline constexpr std::uint32_t SPI1CON_MOD_MSK = SPICON_MOD_MSK;
// SPI1's copies repeat SPI0's list name for name. Since both come from the shared constants, a
// value for the wrong port still works; for the bit-band words below that is not so, because the
// port's address is part of the number.
inline constexpr std::uint32_t SPI1CON_MOD_TX1RX1 = SPICON_MOD_TX1RX1;
inline constexpr std::uint32_t SPI1CON_MOD_TX2RX2 = SPICON_MOD_TX2RX2;
inline constexpr std::uint32_t SPI1CON_MOD_TX3RX3 = SPICON_MOD_TX3RX3;
inline constexpr std::uint32_t SPI1CON_MOD_TX4RX4 = SPICON_MOD_TX4RX4;
inline constexpr std::uint32_t SPI1CON_TFLUSH_MSK = SPICON_TFLUSH_MSK;
inline constexpr std::uint32_t SPI1CON_TFLUSH = SPICON_TFLUSH;
inline constexpr std::uint32_t SPI1CON_TFLUSH_EN = SPICON_TFLUSH_EN;
inline constexpr std::uint32_t SPI1CON_TFLUSH_DIS = SPICON_TFLUSH_DIS;
inline constexpr std::uint32_t SPI1CON_RFLUSH_MSK = SPICON_RFLUSH_MSK;
inline constexpr std::uint32_t SPI1CON_RFLUSH = SPICON_RFLUSH;
inline constexpr std::uint32_t SPI1CON_RFLUSH_EN = SPICON_RFLUSH_EN;
inline constexpr std::uint32_t SPI1CON_RFLUSH_DIS = SPICON_RFLUSH_DIS;
inline constexpr std::uint32_t SPI1CON_CON_MSK = SPICON_CON_MSK;
inline constexpr std::uint32_t SPI1CON_CON = SPICON_CON;
inline constexpr std::uint32_t SPI1CON_CON_EN = SPICON_CON_EN;
inline constexpr std::uint32_t SPI1CON_CON_DIS = SPICON_CON_DIS;
inline constexpr std::uint32_t SPI1CON_LOOPBACK_MSK = SPICON_LOOPBACK_MSK;
inline constexpr std::uint32_t SPI1CON_LOOPBACK = SPICON_LOOPBACK;
inline constexpr std::uint32_t SPI1CON_LOOPBACK_EN = SPICON_LOOPBACK_EN;
inline constexpr std::uint32_t SPI1CON_LOOPBACK_DIS = SPICON_LOOPBACK_DIS;
inline constexpr std::uint32_t SPI1CON_SOEN_MSK = SPICON_SOEN_MSK;
inline constexpr std::uint32_t SPI1CON_SOEN = SPICON_SOEN;
inline constexpr std::uint32_t SPI1CON_SOEN_EN = SPICON_SOEN_EN;
inline constexpr std::uint32_t SPI1CON_SOEN_DIS = SPICON_SOEN_DIS;
inline constexpr std::uint32_t SPI1CON_RXOF_MSK = SPICON_RXOF_MSK;
inline constexpr std::uint32_t SPI1CON_RXOF = SPICON_RXOF;
inline constexpr std::uint32_t SPI1CON_RXOF_EN = SPICON_RXOF_EN;
inline constexpr std::uint32_t SPI1CON_RXOF_DIS = SPICON_RXOF_DIS;
inline constexpr std::uint32_t SPI1CON_ZEN_MSK = SPICON_ZEN_MSK;
inline constexpr std::uint32_t SPI1CON_ZEN = SPICON_ZEN;
inline constexpr std::uint32_t SPI1CON_ZEN_EN = SPICON_ZEN_EN;
inline constexpr std::uint32_t SPI1CON_ZEN_DIS = SPICON_ZEN_DIS;
inline constexpr std::uint32_t SPI1CON_TIM_MSK = SPICON_TIM_MSK;
inline constexpr std::uint32_t SPI1CON_TIM_TXWR = SPICON_TIM_TXWR;
inline constexpr std::uint32_t SPI1CON_TIM_RXRD = SPICON_TIM_RXRD;
inline constexpr std::uint32_t SPI1CON_LSB_MSK = SPICON_LSB_MSK;
inline constexpr std::uint32_t SPI1CON_LSB = SPICON_LSB;
inline constexpr std::uint32_t SPI1CON_LSB_EN = SPICON_LSB_EN;
inline constexpr std::uint32_t SPI1CON_LSB_DIS = SPICON_LSB_DIS;
inline constexpr std::uint32_t SPI1CON_WOM_MSK = SPICON_WOM_MSK;
inline constexpr std::uint32_t SPI1CON_WOM = SPICON_WOM;
inline constexpr std::uint32_t SPI1CON_WOM_EN = SPICON_WOM_EN;
inline constexpr std::uint32_t SPI1CON_WOM_DIS = SPICON_WOM_DIS;
inline constexpr std::uint32_t SPI1CON_CPOL_MSK = SPICON_CPOL_MSK;
inline constexpr std::uint32_t SPI1CON_CPOL_HIGH = SPICON_CPOL_HIGH;
inline constexpr std::uint32_t SPI1CON_CPOL_LOW = SPICON_CPOL_LOW;
inline constexpr std::uint32_t SPI1CON_CPHA_MSK = SPICON_CPHA_MSK;
inline constexpr std::uint32_t SPI1CON_CPHA_SAMPLETRAILING = SPICON_CPHA_SAMPLETRAILING;
inline constexpr std::uint32_t SPI1CON_CPHA_SAMPLELEADING = SPICON_CPHA_SAMPLELEADING;
inline constexpr std::uint32_t SPI1CON_MASEN_MSK = SPICON_MASEN_MSK;
inline constexpr std::uint32_t SPI1CON_MASEN = SPICON_MASEN;
inline constexpr std::uint32_t SPI1CON_MASEN_EN = SPICON_MASEN_EN;
inline constexpr std::uint32_t SPI1CON_MASEN_DIS = SPICON_MASEN_DIS;
inline constexpr std::uint32_t SPI1CON_ENABLE_MSK = SPICON_ENABLE_MSK;
inline constexpr std::uint32_t SPI1CON_ENABLE = SPICON_ENABLE;
inline constexpr std::uint32_t SPI1CON_ENABLE_EN = SPICON_ENABLE_EN;
inline constexpr std::uint32_t SPI1CON_ENABLE_DIS = SPICON_ENABLE_DIS;
// Status, divider and DMA copies for SPI1, in the same order as for SPI0.
inline constexpr std::uint32_t SPI1STA_CSERR_MSK = SPISTA_CSERR_MSK;
inline constexpr std::uint32_t SPI1STA_CSERR = SPISTA_CSERR;
inline constexpr std::uint32_t SPI1STA_CSERR_SET = SPISTA_CSERR_SET;
inline constexpr std::uint32_t SPI1STA_CSERR_CLR = SPISTA_CSERR_CLR;
inline constexpr std::uint32_t SPI1STA_RXS_MSK = SPISTA_RXS_MSK;
inline constexpr std::uint32_t SPI1STA_RXS = SPISTA_RXS;
inline constexpr std::uint32_t SPI1STA_RXS_SET = SPISTA_RXS_SET;
inline constexpr std::uint32_t SPI1STA_RXS_CLR = SPISTA_RXS_CLR;
inline constexpr std::uint32_t SPI1STA_RXFSTA_MSK = SPISTA_RXFSTA_MSK;
inline constexpr std::uint32_t SPI1STA_RXFSTA_EMPTY = SPISTA_RXFSTA_EMPTY;
inline constexpr std::uint32_t SPI1STA_RXFSTA_ONEBYTE = SPISTA_RXFSTA_ONEBYTE;
inline constexpr std::uint32_t SPI1STA_RXFSTA_TWOBYTES = SPISTA_RXFSTA_TWOBYTES;
inline constexpr std::uint32_t SPI1STA_RXFSTA_THREEBYTES = SPISTA_RXFSTA_THREEBYTES;
inline constexpr std::uint32_t SPI1STA_RXFSTA_FOURBYTES = SPISTA_RXFSTA_FOURBYTES;
inline constexpr std::uint32_t SPI1STA_RXOF_MSK = SPISTA_RXOF_MSK;
inline constexpr std::uint32_t SPI1STA_RXOF = SPISTA_RXOF;
inline constexpr std::uint32_t SPI1STA_RXOF_SET = SPISTA_RXOF_SET;
inline constexpr std::uint32_t SPI1STA_RXOF_CLR = SPISTA_RXOF_CLR;
inline constexpr std::uint32_t SPI1STA_RX_MSK = SPISTA_RX_MSK;
inline constexpr std::uint32_t SPI1STA_RX = SPISTA_RX;
inline constexpr std::uint32_t SPI1STA_RX_SET = SPISTA_RX_SET;
inline constexpr std::uint32_t SPI1STA_RX_CLR = SPISTA_RX_CLR;
inline constexpr std::uint32_t SPI1STA_TX_MSK = SPISTA_TX_MSK;
inline constexpr std::uint32_t SPI1STA_TX = SPISTA_TX;
inline constexpr std::uint32_t SPI1STA_TX_SET = SPISTA_TX_SET;
inline constexpr std::uint32_t SPI1STA_TX_CLR = SPISTA_TX_CLR;
inline constexpr std::uint32_t SPI1STA_TXUR_MSK = SPISTA_TXUR_MSK;
inline constexpr std::uint32_t SPI1STA_TXUR = SPISTA_TXUR;
inline constexpr std::uint32_t SPI1STA_TXUR_SET = SPISTA_TXUR_SET;
inline constexpr std::uint32_t SPI1STA_TXUR_CLR = SPISTA_TXUR_CLR;
inline constexpr std::uint32_t SPI1STA_TXFSTA_MSK = SPISTA_TXFSTA_MSK;
inline constexpr std::uint32_t SPI1STA_TXFSTA_EMPTY = SPISTA_TXFSTA_EMPTY;
inline constexpr std::uint32_t SPI1STA_TXFSTA_ONEBYTE = SPISTA_TXFSTA_ONEBYTE;
inline constexpr std::uint32_t SPI1STA_TXFSTA_TWOBYTES = SPISTA_TXFSTA_TWOBYTES;
inline constexpr std::uint32_t SPI1STA_TXFSTA_THREEBYTES = SPISTA_TXFSTA_THREEBYTES;
inline constexpr std::uint32_t SPI1STA_TXFSTA_FOURBYTES = SPISTA_TXFSTA_FOURBYTES;
inline constexpr std::uint32_t SPI1STA_IRQ_MSK = SPISTA_IRQ_MSK;
inline constexpr std::uint32_t SPI1STA_IRQ = SPISTA_IRQ;
inline constexpr std::uint32_t SPI1STA_IRQ_SET = SPISTA_IRQ_SET;
inline constexpr std::uint32_t SPI1STA_IRQ_CLR = SPISTA_IRQ_CLR;
inline constexpr std::uint32_t SPI1DIV_BCRST_MSK = SPIDIV_BCRST_MSK;
inline constexpr std::uint32_t SPI1DIV_BCRST = SPIDIV_BCRST;
inline constexpr std::uint32_t SPI1DIV_BCRST_EN = SPIDIV_BCRST_EN;
inline constexpr std::uint32_t SPI1DIV_BCRST_DIS = SPIDIV_BCRST_DIS;
inline constexpr std::uint32_t SPI1DIV_DIV_MSK = SPIDIV_DIV_MSK;
inline constexpr std::uint32_t SPI1DMA_IENRXDMA_MSK = SPIDMA_IENRXDMA_MSK;
inline constexpr std::uint32_t SPI1DMA_IENRXDMA = SPIDMA_IENRXDMA;
inline constexpr std::uint32_t SPI1DMA_IENRXDMA_EN = SPIDMA_IENRXDMA_EN;
inline constexpr std::uint32_t SPI1DMA_IENRXDMA_DIS = SPIDMA_IENRXDMA_DIS;
inline constexpr std::uint32_t SPI1DMA_IENTXDMA_MSK = SPIDMA_IENTXDMA_MSK;
inline constexpr std::uint32_t SPI1DMA_IENTXDMA = SPIDMA_IENTXDMA;
inline constexpr std::uint32_t SPI1DMA_IENTXDMA_EN = SPIDMA_IENTXDMA_EN;
inline constexpr std::uint32_t SPI1DMA_IENTXDMA_DIS = SPIDMA_IENTXDMA_DIS;
inline constexpr std::uint32_t SPI1DMA_ENABLE_MSK = SPIDMA_ENABLE_MSK;
inline constexpr std::uint32_t SPI1DMA_ENABLE = SPIDMA_ENABLE;
inline constexpr std::uint32_t SPI1DMA_ENABLE_EN = SPIDMA_ENABLE_EN;
inline constexpr std::uint32_t SPI1DMA_ENABLE_DIS = SPIDMA_ENABLE_DIS;
// Each SPI1 word lies 0x8000 above its SPI0 counterpart, because the blocks are 0x400 apart and
// 0x400 x 32 = 0x8000. This one is 0x42080234 + 0x8000 = 0x42088234. When copying a line between
// the ports, the base is the part that has to change.
inline constexpr std::uintptr_t SPI1CON_TFLUSH_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 13);
inline constexpr std::uintptr_t SPI1CON_RFLUSH_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 12);
// 0x4208022C + 0x8000 = 0x4208822C, checked at the end against SPI0's.
inline constexpr std::uintptr_t SPI1CON_CON_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 11);
inline constexpr std::uintptr_t SPI1CON_LOOPBACK_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 10);
inline constexpr std::uintptr_t SPI1CON_SOEN_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 9);
inline constexpr std::uintptr_t SPI1CON_RXOF_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 8);
inline constexpr std::uintptr_t SPI1CON_ZEN_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 7);
inline constexpr std::uintptr_t SPI1CON_TIM_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 6);
inline constexpr std::uintptr_t SPI1CON_LSB_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 5);
inline constexpr std::uintptr_t SPI1CON_WOM_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 4);
inline constexpr std::uintptr_t SPI1CON_CPOL_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 3);
inline constexpr std::uintptr_t SPI1CON_CPHA_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 2);
inline constexpr std::uintptr_t SPI1CON_MASEN_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 1);
inline constexpr std::uintptr_t SPI1CON_ENABLE_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPICON), 0);
// SPISTA again starts the block: bit 12 gives 0x42088030.
inline constexpr std::uintptr_t SPI1STA_CSERR_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 12);
inline constexpr std::uintptr_t SPI1STA_RXS_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 11);
inline constexpr std::uintptr_t SPI1STA_RXOF_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 7);
inline constexpr std::uintptr_t SPI1STA_RX_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 6);
inline constexpr std::uintptr_t SPI1STA_TX_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 5);
inline constexpr std::uintptr_t SPI1STA_TXUR_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 4);
inline constexpr std::uintptr_t SPI1STA_IRQ_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPISTA), 0);
// 0x4208019C + 0x8000 = 0x4208819C.
inline constexpr std::uintptr_t SPI1DIV_BCRST_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPIDIV), 7);
inline constexpr std::uintptr_t SPI1DMA_IENRXDMA_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPIDMA), 2);
inline constexpr std::uintptr_t SPI1DMA_IENTXDMA_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPIDMA), 1);
// Bit 0 of SPIDMA: 0x42088280.
inline constexpr std::uintptr_t SPI1DMA_ENABLE_BBA =
    ORV_BitBandAddress(ORV_SPI1_BASE + offsetof(ORV_SPI_TypeDef, SPIDMA), 0);

// Bit-band words of the UART's one-bit fields.
inline constexpr std::uintptr_t COMIEN_EDMAR_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMIEN), 5);
// The UART's alias area starts at 0x420A0000, and COMIEN at offset 0x04 begins 4 x 32 = 0x80 above
// it. Bit 4 adds 0x10, giving 0x420A0090. Through such a word a single source can be switched
// without a read-modify-write of the other enables in code that the handler could interrupt.
inline constexpr std::uintptr_t COMIEN_EDMAT_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMIEN), 4);
// Bit 3: 0x420A0080 + 0xC = 0x420A008C, the UART's entry in the closing check.
inline constexpr std::uintptr_t COMIEN_EDSSI_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMIEN), 3);
inline constexpr std::uintptr_t COMIEN_ELSI_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMIEN), 2);
inline constexpr std::uintptr_t COMIEN_ETBEI_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMIEN), 1);
inline constexpr std::uintptr_t COMIEN_ERBFI_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMIEN), 0);
// COMIIR's source code is two bits wide and has no word, so only the idle bit can be read this
// way: 1 means nothing is pending.
inline constexpr std::uintptr_t COMIIR_NINT_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMIIR), 0);
// COMLCR at offset 0x0C starts at 0x420A0180; bit 6 gives 0x420A0198. The word length is a 2-bit
// field and has to be set through the register itself.
inline constexpr std::uintptr_t COMLCR_BRK_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLCR), 6);
inline constexpr std::uintptr_t COMLCR_SP_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLCR), 5);
inline constexpr std::uintptr_t COMLCR_EPS_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLCR), 4);
inline constexpr std::uintptr_t COMLCR_PEN_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLCR), 3);
inline constexpr std::uintptr_t COMLCR_STOP_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLCR), 2);
// COMMCR at offset 0x10 starts at 0x420A0200; bit 4 gives 0x420A0210.
inline constexpr std::uintptr_t COMMCR_LOOPBACK_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMCR), 4);
inline constexpr std::uintptr_t COMMCR_OUT1_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMCR), 3);
inline constexpr std::uintptr_t COMMCR_OUT2_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMCR), 2);
inline constexpr std::uintptr_t COMMCR_RTS_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMCR), 1);
inline constexpr std::uintptr_t COMMCR_DTR_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMCR), 0);
// COMLSR at offset 0x14 starts at 0x420A0280; bit 6 gives 0x420A0298. A load from an alias word
// still reads the register behind it, so testing one bit here ends a line-status condition just as
// a full read does, and the other flags of that read are lost.
inline constexpr std::uintptr_t COMLSR_TEMT_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLSR), 6);
inline constexpr std::uintptr_t COMLSR_THRE_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLSR), 5);
inline constexpr std::uintptr_t COMLSR_BI_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLSR), 4);
inline constexpr std::uintptr_t COMLSR_FE_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLSR), 3);
inline constexpr std::uintptr_t COMLSR_PE_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLSR), 2);
inline constexpr std::uintptr_t COMLSR_OE_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLSR), 1);
inline constexpr std::uintptr_t COMLSR_DR_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMLSR), 0);
// COMMSR at offset 0x18 starts at 0x420A0300; bit 7 gives 0x420A031C. As with COMLSR, reading one
// bit is a read of the register and ends a pending modem-status request.
inline constexpr std::uintptr_t COMMSR_DCD_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMSR), 7);
inline constexpr std::uintptr_t COMMSR_RI_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMSR), 6);
inline constexpr std::uintptr_t COMMSR_DSR_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMSR), 5);
inline constexpr std::uintptr_t COMMSR_CTS_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMSR), 4);
inline constexpr std::uintptr_t COMMSR_DDCD_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMSR), 3);
inline constexpr std::uintptr_t COMMSR_TERI_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMSR), 2);
inline constexpr std::uintptr_t COMMSR_DDSR_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMSR), 1);
inline constexpr std::uintptr_t COMMSR_DCTS_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMMSR), 0);
// Bit 15 is in the upper byte of COMFBR, at 0x40005025: 0x5025 x 32 = 0xA04A0, plus 7 x 4, gives
// 0x420A04BC.
inline constexpr std::uintptr_t COMFBR_ENABLE_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMFBR), 15);
// COMCON at offset 0x30, bit 0: 0x420A0600. Writing 1 disables the UART.
inline constexpr std::uintptr_t COMCON_DISABLE_BBA =
    ORV_BitBandAddress(ORV_UART_BASE + offsetof(ORV_UART_TypeDef, COMCON), 0);
// One address from each of the three blocks, written out as a number. Between them they check the
// three bases, the offsets of SPICON and COMIEN, and bits in both the lower and the upper byte.
// The remaining words rest on the same formula, but their bit numbers are not checked here against
// the masks.
static_assert(SPI0CON_CON_BBA == 0x4208022C && SPI1CON_CON_BBA == 0x4208822C && COMIEN_EDSSI_BBA == 0x420A008C);

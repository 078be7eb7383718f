// Cortex-M3 core definitions: the parts of the nested vectored interrupt controller we use.
// Included by the device header once it has declared IRQn_Type.
#pragma once

#include <cstddef>
#include <cstdint>

// Interrupt controller, from 0xE000E100 in the system control space.
struct NVIC_Type {
  volatile std::uint32_t ISER[8];              // 0x000 set-enable: a 1 enables that interrupt
  const volatile std::uint32_t RESERVED0[24];  // 0x020
  volatile std::uint32_t ICER[8];              // 0x080 clear-enable
  const volatile std::uint32_t RESERVED1[24];  // 0x0A0
  volatile std::uint32_t ISPR[8];              // 0x100 set-pending
  const volatile std::uint32_t RESERVED2[24];  // 0x120
  volatile std::uint32_t ICPR[8];              // 0x180 clear-pending
  const volatile std::uint32_t RESERVED3[24];  // 0x1A0
  const volatile std::uint32_t IABR[8];        // 0x200 active bits
  const volatile std::uint32_t RESERVED4[56];  // 0x220
  volatile std::uint8_t IP[240];               // 0x300 priority, one byte per interrupt
};
static_assert(offsetof(NVIC_Type, ISER) == 0x000);
static_assert(offsetof(NVIC_Type, ICER) == 0x080);
static_assert(offsetof(NVIC_Type, ISPR) == 0x100);
static_assert(offsetof(NVIC_Type, ICPR) == 0x180);
static_assert(offsetof(NVIC_Type, IABR) == 0x200);
static_assert(offsetof(NVIC_Type, IP) == 0x300);
static_assert(sizeof(NVIC_Type) == 0x3F0);

inline constexpr std::uintptr_t SCS_BASE = 0xE000E000;
inline constexpr std::uintptr_t NVIC_BASE = SCS_BASE + 0x100;

#define NVIC (reinterpret_cast<NVIC_Type *>(NVIC_BASE))

// Enables device interrupt n: a single write of its bit, other enables untouched. The core's own
// exceptions (negative numbers) have no enable bit here and are left alone.
inline void NVIC_EnableIRQ(IRQn_Type n) {
  if (static_cast<int>(n) >= 0) {
    NVIC->ISER[static_cast<unsigned>(n) >> 5] = 1u << (static_cast<unsigned>(n) & 31u);
  }
}

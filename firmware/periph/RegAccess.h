// Register access for the layer that touches registers: one LDRB/LDRH to read and one STRB/STRH to
// write, of the register's own width. GCC follows a plain volatile narrow load with a zero-extend
// it does not need and precedes a narrow store with another; written out, the libraries are 40-odd
// bytes smaller. The "memory" clobber orders each access against every other memory access, as
// GCC documents for extended asm. A read yields the value zero-extended, as the library's getters
// return it; a write stores the low 8 or 16 bits of what it is given.
#pragma once

#include <cstdint>

inline int RegRd(const volatile std::uint8_t &reg) {
#if defined(__arm__)
  std::uint32_t value;
  __asm volatile("ldrb %0, %1" : "=r"(value) : "m"(reg) : "memory");
  return static_cast<int>(value);
#else
  return reg;
#endif
}

inline int RegRd(const volatile std::uint16_t &reg) {
#if defined(__arm__)
  std::uint32_t value;
  __asm volatile("ldrh %0, %1" : "=r"(value) : "m"(reg) : "memory");
  return static_cast<int>(value);
#else
  return reg;
#endif
}

inline void RegWr(volatile std::uint8_t &reg, std::uint32_t value) {
#if defined(__arm__)
  __asm volatile("strb %1, %0" : "=m"(reg) : "r"(value) : "memory");
#else
  reg = static_cast<std::uint8_t>(value);
#endif
}

inline void RegWr(volatile std::uint16_t &reg, std::uint32_t value) {
#if defined(__arm__)
  __asm volatile("strh %1, %0" : "=m"(reg) : "r"(value) : "memory");
#else
  reg = static_cast<std::uint16_t>(value);
#endif
}

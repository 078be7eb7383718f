// The Varnek memory map as the core sees it, the one list the core's memory, the bus's register
// windows and the debugger's map are made from. The linker script states flash and RAM as well;
// a test holds its regions against these.
#pragma once

#include <cstdint>

#include "firmware/device/Varnek.h"

namespace varnek::memory {

inline constexpr std::uint32_t kFlashBase = 0x00000000, kFlashSize = 128 * 1024;
inline constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 8 * 1024;
// Register windows: the peripherals, their bit-band alias (32 words a byte), the core's trace
// blocks, the system control space.
inline constexpr std::uint32_t kPeriphBase = ORV_PERIPH_BASE, kPeriphSize = 0x10000;
inline constexpr std::uint32_t kBitBandBase = ORV_PERIPH_BB_BASE, kBitBandSize = kPeriphSize * 32;
inline constexpr std::uint32_t kScsBase = SCS_BASE, kScsSize = 0x1000;
// The instrumentation trace and the data watchpoint blocks, side by side.
inline constexpr std::uint32_t kTraceBase = ITM_BASE, kTraceSize = 0x2000;

struct Window {
  std::uint32_t base, size;
};
inline constexpr Window kRegisterWindows[] = {
    {kPeriphBase, kPeriphSize}, {kBitBandBase, kBitBandSize}, {kTraceBase, kTraceSize}, {kScsBase, kScsSize}};

// [address, address + length) lies inside [base, base + size).
constexpr bool Inside(std::uint32_t address, std::uint64_t length, std::uint32_t base, std::uint32_t size) {
  return address >= base && address - base <= size && length <= size - (address - base);
}

}  // namespace varnek::memory

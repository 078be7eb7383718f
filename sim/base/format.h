// How the simulator writes numbers for a person: an address or a register value in eight
// hexadecimal digits, and a number as a printf format gives it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace varnek {

inline std::string Hex8(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

inline std::string Fixed(const char *format, double v) {
  char b[48];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

}  // namespace varnek

// How the simulator writes an address or a register value for a person: eight hexadecimal digits.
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

}  // namespace varnek

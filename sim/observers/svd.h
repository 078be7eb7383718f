// The board's register map as a System View Description (CMSIS-SVD), for an IDE's peripheral
// view: every block the board wired at its base, each register's offset, size, access, reset
// value and fields as the model declares them, and a read that changes the model marked as such.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "machine/bus.h"

namespace varnek {

// A block's registers by offset, each with a name made unique where a model declares an array
// under one name (ISER0, ISER1, ...).
struct NamedRegister {
  const Register *reg;
  std::string name;
};
std::vector<NamedRegister> RegistersByOffset(const Peripheral &block);

// The block a name, or a unique start of one, names: the model's own name in lower case
// ("uart", "clk"); nothing for none, or for more than one.
std::optional<std::pair<std::uint32_t, const Peripheral *>> FindBlock(const Bus &bus, const std::string &name);
// The blocks' names as FindBlock takes them, a space between each.
std::string BlockNames(const Bus &bus);
// A field's value within its register's.
inline std::uint32_t FieldValue(std::uint32_t value, std::uint32_t mask) {
  return (value & mask) >> static_cast<unsigned>(__builtin_ctz(mask));
}

// `bus` is a board's just after power-on: each register's reset value is what a read gives then.
void WriteSvd(std::ostream &out, const Bus &bus);

}  // namespace varnek

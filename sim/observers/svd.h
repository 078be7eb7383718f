// The board's register map as a System View Description (CMSIS-SVD), for an IDE's peripheral
// view: every block the board wired at its base, each register's offset, size, access, reset
// value and fields as the model declares them, and a read that changes the model marked as such.
#pragma once

#include <ostream>
#include <string>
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

// `bus` is a board's just after power-on: each register's reset value is what a read gives then.
void WriteSvd(std::ostream &out, const Bus &bus);

}  // namespace varnek

// Names for addresses, as a report or a debugger gives them: the function an address lies in,
// from the image's symbols, or in a shared default handler the exception it serves, from the
// firmware's own vector list.
#pragma once

#include <cstdint>
#include <string>

#include "machine/elf_image.h"

namespace varnek {

class Symbols {
 public:
  explicit Symbols(const ElfImage &image) : image_(image) {}

  // Where `pc` lies; `exception` is the one active then (0 in thread mode).
  std::string where(std::uint32_t pc, unsigned exception) const;
  // The address of a symbol; throws SimError naming it when the image lacks it.
  std::uint32_t address(const std::string &name) const { return image_.symbol(name).value; }

  // The vector-table name of exception `number` (16 + n for device interrupt n).
  static std::string exception_name(unsigned number);

 private:
  const ElfImage &image_;
};

}  // namespace varnek

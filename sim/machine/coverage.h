// Line, branch and function coverage of the firmware in lcov's tracefile format, from what the
// machine counted: a line's count is the most any of its instructions ran; each conditional
// branch (b<cond>, cbz, cbnz, and an instruction an IT block makes conditional) gives two
// branches, taken and not taken; a function's count is its entry's. Lines come from the image's
// DWARF line table; source paths are made relative to the repository that holds them (the
// nearest directory above with a .git), so genhtml works from any clone.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "elf_image.h"
#include "machine.h"

namespace varnek {

// Throws SimError when the image has no DWARF line table to map its code to source lines.
void CheckLineTable(const ElfImage &image);

// `code` gives the halfword of flash at an address. Throws SimError when the image has no line
// table.
void WriteLcov(std::ostream &out, const ElfImage &image, const Machine::Executions &ran,
               const std::function<std::uint16_t(std::uint32_t)> &code, const std::string &test_name);

// A cycle profile in callgrind's format: per function and source line the cycles its
// instructions took (exception entries and returns charged to the handler's first line), and the
// calls (bl, blx, and exception entries as calls from the interrupted function into the handler)
// with the cycles each took, all included. Its total (the summary) is the sum of its own cycles,
// which is the machine's cycles when every instruction ran from flash.
void WriteCallgrind(std::ostream &out, const ElfImage &image, const Machine::Executions &ran);

}  // namespace varnek

// Line, branch and function coverage of the firmware in lcov's tracefile format, from what the
// execution counter counted and the image's line table. A line's count is the most any of its
// instructions ran; a line whose row holds no instruction of its own (its address is the next
// row's, as when a call's argument set-up is folded into the call) counts the instruction at that
// address, which is where a debugger's breakpoint on the line stops. Each conditional branch
// (b<cond>, cbz, cbnz, and an instruction an IT block makes conditional) gives two branches, taken
// and not taken; a function's count is its entry's.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "machine/cpu.h"
#include "machine/elf_image.h"
#include "observers/execution_counter.h"
#include "observers/line_table.h"

namespace varnek {

// `code`: the core whose flash is read to find the conditional branches.
void WriteLcov(std::ostream &out, const LineTable &lines, const ElfImage &image, const Executions &ran, const Cpu &code,
               const std::string &test_name);

}  // namespace varnek

// A cycle profile in callgrind's format, from what the execution counter counted and the image's
// line table: per function (demangled, under the file it is defined in) and source line the
// cycles its instructions took (exception entries and returns charged to the handler's first
// line), lines inlined from another file under that file; and the calls (bl, blx, and exception
// entries as calls from the interrupted function into the handler) with the cycles each took, all
// included. The cycles that ran before the counts began (a run from a saved state) are charged to
// "(before the saved state)", so that the total is the run's.
#pragma once

#include <cstdint>
#include <ostream>

#include "machine/elf_image.h"
#include "observers/execution_counter.h"
#include "observers/line_table.h"

namespace varnek {

void WriteCallgrind(std::ostream &out, const LineTable &lines, const ElfImage &image, const Executions &ran,
                    std::uint64_t before = 0);

}  // namespace varnek

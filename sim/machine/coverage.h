// Line, branch and function coverage of the firmware in lcov's tracefile format, and its cycle
// profile in callgrind's, from what the machine counted and the image's DWARF line table.
//
// Coverage: a line's count is the most any of its instructions ran; a line whose row holds no
// instruction of its own (its address is the next row's, as for a call's argument set-up folded
// into the call) counts the instruction at that address, which is where a debugger's breakpoint on
// the line stops. Each conditional branch (b<cond>, cbz, cbnz, and an instruction an IT block makes
// conditional) gives two branches, taken and not taken; a function's count is its entry's.
//
// Source paths are absolute, as the build that made the image saw them: genhtml, callgrind_annotate
// and KCachegrind find the sources from any working folder on the machine that built it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "machine/elf_image.h"
#include "machine/machine.h"

namespace varnek {

class LineTable {
 public:
  struct Row {
    std::uint32_t address;
    const std::string *file;  // absolute
    int line;
    bool end;  // ends a sequence: no line from here
  };
  // The image's line table, read from its file once, before the run: rows outside flash are left
  // out. Throws SimError when the image has none.
  static std::shared_ptr<const LineTable> Read(const std::string &path);

  const std::vector<Row> &rows() const { return rows_; }
  // The row whose instructions include `address`; nothing outside every sequence.
  const Row *at(std::uint32_t address) const;
  // Where the function that starts at `entry` is defined (its declaration's file and line), which
  // its first row need not be when that row is inlined from elsewhere.
  struct Place {
    const std::string *file;
    int line;
  };
  std::optional<Place> defined(std::uint32_t entry) const;

 private:
  std::vector<Row> rows_;
  std::map<std::uint32_t, Place> defined_;
  std::vector<std::unique_ptr<std::string>> files_;
};

// `code` gives the halfword of flash at an address.
void WriteLcov(std::ostream &out, const LineTable &lines, const ElfImage &image, const Machine::Executions &ran,
               const std::function<std::uint16_t(std::uint32_t)> &code, const std::string &test_name);

// A cycle profile in callgrind's format: per function (demangled) and source line the cycles its
// instructions took (exception entries and returns charged to the handler's first line), lines
// inlined from another file under that file; and the calls (bl, blx, and exception entries as
// calls from the interrupted function into the handler) with the cycles each took, all included.
// `before` cycles ran before the counts began (a run from a saved state): they are charged to
// "(before the saved state)", so that the total is the run's.
void WriteCallgrind(std::ostream &out, const LineTable &lines, const ElfImage &image, const Machine::Executions &ran,
                    std::uint64_t before = 0);

}  // namespace varnek

// The firmware image's DWARF line table, read once before a run, for the coverage and profile
// writers: rows by address, each naming its file (an absolute path, as the build that made the
// image saw it) and line, and where each function is defined. Rows outside flash, and sequences
// the linker dropped (at address 0), are left out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace varnek

#include "observers/line_table.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "base/lazy_library.h"
#include "base/stop.h"
#include "machine/memory_map.h"

#define DW(fn) VARNEK_LAZY(VARNEK_SONAME_DW, fn)

namespace varnek {

namespace {

// A long writer loop hears a stop: one look every so many rows or addresses.
void Heard(std::size_t i) {
  if ((i & 0xFFF) == 0xFFF) StopRequest::check();
}

}  // namespace

std::shared_ptr<const LineTable> LineTable::Read(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SimError(path + ": cannot open it for its line table");
  auto table = std::make_shared<LineTable>();
  std::map<std::string, const std::string *> names;  // as the table gives them: the absolute path
  auto absolute = [&](const char *file) {
    const std::string given = file ? file : "";
    auto [it, fresh] = names.emplace(given, nullptr);
    if (fresh) {
      std::error_code ec;
      const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(given, ec), ec);
      table->files_.push_back(std::make_unique<std::string>(ec || given.empty() ? given : p.string()));
      it->second = table->files_.back().get();
    }
    return it->second;
  };
  {
    std::unique_ptr<Dwarf, int (*)(Dwarf *)> dw(DW(dwarf_begin)(fd, DWARF_C_READ), DW(dwarf_end));
    if (dw) {
      Dwarf_Off offset = 0, next = 0;
      std::size_t header = 0;
      while (DW(dwarf_nextcu)(dw.get(), offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        Dwarf_Lines *lines = nullptr;
        std::size_t n = 0;
        if (DW(dwarf_offdie)(dw.get(), offset + header, &cu)) {
          // The functions defined in it, wherever they nest (namespaces, classes).
          std::vector<Dwarf_Die> stack;
          Dwarf_Die child;
          if (DW(dwarf_child)(&cu, &child) == 0) stack.push_back(child);
          for (std::size_t visited = 0; !stack.empty() && visited < (1u << 20); ++visited) {
            Heard(visited);
            Dwarf_Die die = stack.back();
            stack.pop_back();
            Dwarf_Die next_die;
            if (DW(dwarf_siblingof)(&die, &next_die) == 0) stack.push_back(next_die);
            const int tag = DW(dwarf_tag)(&die);
            Dwarf_Addr low = 0;
            int decl = 0;
            if (tag == DW_TAG_subprogram && DW(dwarf_lowpc)(&die, &low) == 0 && low < memory::kFlashSize &&
                DW(dwarf_decl_line)(&die, &decl) == 0)
              if (const char *file = DW(dwarf_decl_file)(&die))
                table->defined_.emplace(static_cast<std::uint32_t>(low & ~Dwarf_Addr{1}), Place{absolute(file), decl});
            if ((tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type) &&
                DW(dwarf_child)(&die, &child) == 0)
              stack.push_back(child);
          }
        }
        if (DW(dwarf_offdie)(dw.get(), offset + header, &cu) && DW(dwarf_getsrclines)(&cu, &lines, &n) == 0) {
          bool starts = true, dropped = false;
          for (std::size_t i = 0; i < n; ++i) {
            Heard(i);
            Dwarf_Line *l = DW(dwarf_onesrcline)(lines, i);
            Dwarf_Addr a = 0;
            int line = 0;
            bool end = false;
            if (DW(dwarf_lineaddr)(l, &a) != 0 || DW(dwarf_lineno)(l, &line) != 0 ||
                DW(dwarf_lineendsequence)(l, &end) != 0)
              continue;
            // A sequence at address 0 is code the linker dropped (the vector table is there, not
            // code): its lines are not in the image.
            if (starts) dropped = a == 0;
            starts = end;
            if (dropped) continue;
            // Code runs from flash: a row beyond it names nothing the machine counts. A sequence's
            // end may lie just past flash's last byte.
            if (a > memory::kFlashSize || (a == memory::kFlashSize && !end)) continue;
            table->rows_.push_back(
                Row{static_cast<std::uint32_t>(a), absolute(DW(dwarf_linesrc)(l, nullptr, nullptr)), line, end});
          }
        }
        offset = next;
      }
    }
  }
  close(fd);
  if (table->rows_.empty()) throw SimError(path + ": no line table (build it with -g) for --coverage or --profile");
  // By address; where one sequence ends at the address another starts, the end comes first.
  std::stable_sort(table->rows_.begin(), table->rows_.end(), [](const Row &a, const Row &b) {
    return a.address != b.address ? a.address < b.address : a.end && !b.end;
  });
  return table;
}

std::optional<LineTable::Place> LineTable::defined(std::uint32_t entry) const {
  const auto it = defined_.find(entry);
  return it == defined_.end() ? std::nullopt : std::optional<Place>(it->second);
}

const LineTable::Row *LineTable::at(std::uint32_t address) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), address,
                             [](std::uint32_t a, const Row &r) { return a < r.address; });
  if (it == rows_.begin() || (--it)->end) return nullptr;
  // Of rows at one address, the last holds the instructions.
  return &*it;
}

}  // namespace varnek

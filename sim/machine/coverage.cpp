/*
 * Relates the machine's execution counts to source lines and writes them as an lcov or a callgrind
 * report. LineTable::Read loads the address rows and function declarations from the ELF file's
 * DWARF data, and at() and defined() look them up. WriteLcov walks the rows and asks how often
 * their instructions ran; WriteCallgrind goes the other way, from the counted addresses to
 * functions and lines. Counts are kept by halfword, so an address is halved to index them.
 */
#include "machine/coverage.h"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "base/errors.h"
#include "machine/memory_map.h"
#include "base/stop.h"
#include "machine/thumb.h"

namespace varnek {

namespace {

// A long writer loop hears a stop: one look every so many rows or addresses.
void Heard(std::size_t i) {
  // True at 4095, 8191 and so on, once in 4096 steps.
  if ((i & 0xFFF) == 0xFFF) StopRequest::check();
}

std::string Demangled(const std::string &name) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free. A name that is not mangled,
  // such as a C function's, fails and is returned as it stands.
  std::unique_ptr<char, void (*)(void *)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : name;
}

// taken is the part of runs in which the condition held; runs of 0 means it was never tested.
struct Branch {
  std::uint64_t runs, taken;
};
struct File {
  std::map<int, std::uint64_t> lines;  // line, count
  std::map<int, std::vector<Branch>> branches;
  std::map<std::string, std::pair<int, std::uint64_t>> functions;  // name: line, entries
};

}  // namespace

std::shared_ptr<const LineTable> LineTable::Read(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SimError(path + ": cannot open it for its line table");
  auto table = std::make_shared<LineTable>();
  // Each spelling of a path is resolved once. Rows keep plain pointers to the strings, which stay
  // valid as files_ grows because each string has its own allocation, and live as long as the
  // table.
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
    // The inner scope ends the DWARF session before the descriptor it reads from is closed. A file
    // without debug data gives null here and is refused below for having no rows.
    std::unique_ptr<Dwarf, int (*)(Dwarf *)> dw(dwarf_begin(fd, DWARF_C_READ), dwarf_end);
    if (dw) {
      Dwarf_Off offset = 0, next = 0;
      std::size_t header = 0;
      while (dwarf_nextcu(dw.get(), offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        Dwarf_Lines *lines = nullptr;
        std::size_t n = 0;
        if (dwarf_offdie(dw.get(), offset + header, &cu)) {
          // The functions defined in it, wherever they nest (namespaces, classes).
          std::vector<Dwarf_Die> stack;
          Dwarf_Die child;
          if (dwarf_child(&cu, &child) == 0) stack.push_back(child);
          // A depth-first walk with its own stack instead of recursion: each entry pushes its
          // sibling, and only namespaces, classes and structs push their children. The visit limit
          // bounds the work on one unit.
          for (std::size_t visited = 0; !stack.empty() && visited < (1u << 20); ++visited) {
            Heard(visited);
            Dwarf_Die die = stack.back();
            stack.pop_back();
            Dwarf_Die next_die;
            if (dwarf_siblingof(&die, &next_die) == 0) stack.push_back(next_die);
            const int tag = dwarf_tag(&die);
            Dwarf_Addr low = 0;
            int decl = 0;
            // Declarations without code have no low address and drop out here. The key has its
            // lowest bit cleared, so defined() must be asked with an even entry address. If two
            // entries share an address, the first one found stays.
            if (tag == DW_TAG_subprogram && dwarf_lowpc(&die, &low) == 0 && low < memory::kFlashSize &&
                dwarf_decl_line(&die, &decl) == 0)
              if (const char *file = dwarf_decl_file(&die))
                table->defined_.emplace(static_cast<std::uint32_t>(low & ~Dwarf_Addr{1}), Place{absolute(file), decl});
            if ((tag == DW_TAG_namespace || tag == DW_TAG_class_type || tag == DW_TAG_structure_type) &&
                dwarf_child(&die, &child) == 0)
              stack.push_back(child);
          }
        }
        if (dwarf_offdie(dw.get(), offset + header, &cu) && dwarf_getsrclines(&cu, &lines, &n) == 0) {
          bool starts = true, dropped = false;
          for (std::size_t i = 0; i < n; ++i) {
            Heard(i);
            Dwarf_Line *l = dwarf_onesrcline(lines, i);
            Dwarf_Addr a = 0;
            int line = 0;
            bool end = false;
            if (dwarf_lineaddr(l, &a) != 0 || dwarf_lineno(l, &line) != 0 || dwarf_lineendsequence(l, &end) != 0) continue;
            // A sequence at address 0 is code the linker dropped (the vector table is there, not
            // code): its lines are not in the image.
            if (starts) dropped = a == 0;
            // The row after an end row opens a new sequence, and only that first row decides
            // whether the whole sequence is dropped. This must come before the skips below, or a
            // skipped end row would leave the next sequence with the old verdict.
            starts = end;
            if (dropped) continue;
            // Code runs from flash: a row beyond it names nothing the machine counts. A sequence's
            // end may lie just past flash's last byte.
            if (a > memory::kFlashSize || (a == memory::kFlashSize && !end)) continue;
            table->rows_.push_back(Row{static_cast<std::uint32_t>(a), absolute(dwarf_linesrc(l, nullptr, nullptr)), line, end});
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
    // at() takes the last row at an address, so an end row sorted last would hide the code that
    // starts there. The sort is stable to keep the table's own order among the other rows at one
    // address.
    return a.address != b.address ? a.address < b.address : a.end && !b.end;
  });
  return table;
}

std::optional<LineTable::Place> LineTable::defined(std::uint32_t entry) const {
  const auto it = defined_.find(entry);
  return it == defined_.end() ? std::nullopt : std::optional<Place>(it->second);
}

const LineTable::Row *LineTable::at(std::uint32_t address) const {
  auto it = std::upper_bound(rows_.begin(), rows_.end(), address, [](std::uint32_t a, const Row &r) { return a < r.address; });
  // Stepping back gives the last row at or below the address; an end row there means a gap between
  // sequences. With a row at 0x100 and an end at 0x108, 0x104 finds the first and 0x108 finds
  // nothing.
  if (it == rows_.begin() || (--it)->end) return nullptr;
  // Of rows at one address, the last holds the instructions.
  return &*it;
}

void WriteLcov(std::ostream &out, const LineTable &lines, const ElfImage &image, const Machine::Executions &ran,
               const std::function<std::uint16_t(std::uint32_t)> &code, const std::string &test_name) {
  const std::vector<LineTable::Row> &rows = lines.rows();
  std::map<std::string, File> files;
  // Addresses beyond the counted range read as 0 runs.
  auto at = [](const std::vector<std::uint64_t> &v, std::uint32_t a) { return a / 2 < v.size() ? v[a / 2] : 0; };
  // An address listed in ran.rested counts as run at least once, even if its own count is 0.
  auto runs = [&](std::uint32_t a) { return std::max<std::uint64_t>(at(ran.runs, a), ran.rested.count(a)); };
  // Each row covers the instructions from its address up to the next row's; a row with none of
  // its own counts the instruction at its address. An instruction an IT block makes conditional
  // is a branch too: its condition held, or not.
  unsigned it_left = 0;
  std::uint64_t it_runs = 0;
  // The last row has no successor to bound it, so it serves only as an end.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    Heard(i);
    const LineTable::Row &r = rows[i];
    if (r.end || r.line <= 0) {
      it_left = 0;
      continue;
    }
    File &f = files[*r.file];
    std::uint64_t &count = f.lines[r.line];
    const std::uint32_t next = rows[i + 1].address;
    if (next == r.address) {
      count = std::max(count, runs(r.address));
      continue;
    }
    for (std::uint32_t a = r.address; a < next;) {
      const std::uint16_t h1 = code(a), h2 = code(a + 2);
      // The maximum, not the sum: a line of five instructions that each ran 3 times counts 3. The
      // same holds when several rows name one line.
      count = std::max(count, runs(a));
      if (it_left) {
        // The core runs (and the machine counts) such an instruction only when its condition
        // holds; each run of the IT instruction tests it once.
        --it_left;
        // If the IT ran 10 times and this instruction 4 times, the branch has 10 runs, 4 of them
        // taken.
        f.branches[r.line].push_back(Branch{it_runs, runs(a)});
      } else if (const thumb::Insn in = thumb::Decode(h1, h2); in.op == thumb::Op::It) {
        it_left = in.it_count;
        it_runs = runs(a);
      } else if (thumb::IsConditionalBranch(h1, h2)) {
        f.branches[r.line].push_back(Branch{runs(a), at(ran.jumps, a)});
      }
      // Thumb instructions take two or four bytes, so the first halfword decides the step; a fixed
      // step would decode the second half of a long one as an instruction.
      a += thumb::Size(h1);
    }
  }
  for (const Symbol &s : image.functions()) {
    // A Thumb function's symbol value has bit 0 set, while rows and counts use the even address.
    const std::uint32_t entry = s.value & ~1u;
    const LineTable::Row *r = lines.at(entry);
    if (!r || r->line <= 0) continue;
    files[*r->file].functions[s.name] = {r->line, runs(entry)};
  }

  for (const auto &[name, f] : files) {
    out << "TN:" << test_name << "\nSF:" << name << '\n';
    unsigned hit = 0;
    for (const auto &[fn, at] : f.functions) out << "FN:" << at.first << ',' << fn << '\n';
    for (const auto &[fn, at] : f.functions) {
      out << "FNDA:" << at.second << ',' << fn << '\n';
      hit += at.second > 0;
    }
    out << "FNF:" << f.functions.size() << "\nFNH:" << hit << '\n';
    unsigned found = 0;
    hit = 0;
    for (const auto &[line, bs] : f.branches)
      for (std::size_t k = 0; k < bs.size(); ++k) {
        const Branch &b = bs[k];
        // Each branch gives two records, number 0 for taken and 1 for not taken: 10 runs with 4
        // taken write 4 and then 6.
        for (int taken = 1; taken >= 0; --taken) {
          const std::uint64_t n = taken ? b.taken : b.runs - b.taken;
          out << "BRDA:" << line << ',' << k << ',' << (1 - taken) << ',';
          // lcov reads '-' as never evaluated, which differs from evaluated but never taken,
          // written as 0.
          if (b.runs == 0) out << '-';
          else out << n;
          out << '\n';
          ++found;
          hit += n > 0;
        }
      }
    out << "BRF:" << found << "\nBRH:" << hit << '\n';
    hit = 0;
    for (const auto &[line, count] : f.lines) {
      out << "DA:" << line << ',' << count << '\n';
      hit += count > 0;
    }
    out << "LF:" << f.lines.size() << "\nLH:" << hit << "\nend_of_record\n";
  }
}

// Costs are first gathered by function, file and line, and written only afterwards, because a call
// record needs its callee's file and line and the summary needs the whole total.
void WriteCallgrind(std::ostream &out, const LineTable &lines, const ElfImage &image, const Machine::Executions &ran,
                    std::uint64_t before) {
  static const std::string kUnknown = "???";
  struct Where {
    const std::string *file;
    int line;
  };
  auto where = [&](std::uint32_t a) {
    const LineTable::Row *r = lines.at(a);
    return r ? Where{r->file, r->line} : Where{&kUnknown, 0};
  };
  struct Fn {
    const std::string *file = &kUnknown;  // the file of its entry
    int line = 0;                          // and its line
    // By file (its own, or one inlined into it): line: cycles; call site line, callee: count, cycles
    std::map<std::string, std::map<int, std::uint64_t>> self;
    std::map<std::string, std::map<std::pair<int, std::string>, std::pair<std::uint64_t, std::uint64_t>>> calls;
  };
  std::map<std::string, Fn> fns;
  auto function = [&](std::uint32_t a) -> Fn & {
    const auto f = image.function_at(a);
    const std::string name = f ? Demangled(f->name) : kUnknown;
    Fn &fn = fns[name];
    // The place is settled the first time a function is met, and comparing pointers tells whether
    // that has happened. The declaration is preferred; the row at the entry stands in when there
    // is none.
    if (f && fn.file == &kUnknown) {
      const std::uint32_t entry = f->value & ~1u;
      const auto d = lines.defined(entry);
      const Where w = d ? Where{d->file, d->line} : where(entry);
      fn.file = w.file;
      fn.line = w.line;
    }
    return fn;
  };
  auto name_of = [&](std::uint32_t a) {
    const auto f = image.function_at(a);
    return f ? Demangled(f->name) : kUnknown;
  };
  for (std::size_t h = 0; h < ran.runs.size(); ++h) {
    Heard(h);
    if (!ran.runs[h]) continue;
    const auto a = static_cast<std::uint32_t>(2 * h);
    const Where w = where(a);
    // Each run adds one to the cost; the cycles of exceptions are added separately below, on the
    // handler's first line.
    function(a).self[*w.file][w.line] += ran.runs[h];
  }
  for (const auto &[handler, cycles] : ran.exception_cycles) {
    const Where w = where(handler);
    function(handler).self[*w.file][w.line] += cycles;
  }
  for (const auto &[key, c] : ran.calls) {
    const auto [site, callee] = key;
    const Where w = where(site);
    // Called for its effect: it creates the callee's entry with its file and line, even if the
    // callee has no cost of its own, so the lookup while writing finds it filled in.
    function(callee);
    auto &e = function(site).calls[*w.file][{w.line, name_of(callee)}];
    // Call sites on one line with the same callee merge: 3 calls of 30 cycles in all and 2 of 20
    // become 5 and 50.
    e.first += c.count;
    e.second += c.cycles;
  }
  // Only self costs are summed. Call costs include what the callees spent, so adding them would
  // count those cycles twice.
  std::uint64_t total = before;
  for (const auto &[name, f] : fns)
    for (const auto &[file, costs] : f.self)
      for (const auto &[line, cycles] : costs) total += cycles;
  out << "# callgrind format\nversion: 1\ncreator: varnek-run\npositions: line\nevents: Cycles\nsummary: " << total
      << "\n";
  // Earlier cycles get an entry of their own, so the listed costs add up to the summary.
  if (before) out << "\nfl=???\nfn=(before the saved state)\n0 " << before << '\n';
  for (const auto &[name, f] : fns) {
    out << "\nfl=" << *f.file << "\nfn=" << name << '\n';
    // Its own file first, then each file inlined into it.
    std::vector<std::string> order = {*f.file};
    for (const auto &[file, _] : f.self)
      if (file != *f.file) order.push_back(file);
    for (const auto &[file, _] : f.calls)
      if (std::find(order.begin(), order.end(), file) == order.end()) order.push_back(file);
    for (const std::string &file : order) {
      // The fl= line already covers the function's own file, which comes first; fi= switches the
      // file for the lines after it.
      if (file != *f.file) out << "fi=" << file << '\n';
      if (auto it = f.self.find(file); it != f.self.end())
        for (const auto &[line, cycles] : it->second) out << line << ' ' << cycles << '\n';
      if (auto it = f.calls.find(file); it != f.calls.end())
        for (const auto &[key, c] : it->second) {
          const auto &[line, callee] = key;
          const Fn &target = fns[callee];
          // The line after calls= gives the call site's line and the cycles spent in the callee, a
          // cost callgrind keeps apart from self cost.
          out << "cfl=" << *target.file << "\ncfn=" << callee << "\ncalls=" << c.first << ' ' << target.line << '\n'
              << line << ' ' << c.second << '\n';
        }
    }
  }
}

}  // namespace varnek

#include "coverage.h"

#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "errors.h"
#include "thumb.h"

namespace varnek {

namespace {

struct Row {
  std::uint32_t address;
  std::string file;
  int line;
  bool end;  // ends a sequence: no line from here
};

std::vector<Row> LineTable(const std::string &path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SimError(path + ": cannot open it for its line table");
  std::unique_ptr<Dwarf, int (*)(Dwarf *)> dw(dwarf_begin(fd, DWARF_C_READ), dwarf_end);
  std::vector<Row> rows;
  if (dw) {
    Dwarf_Off offset = 0, next = 0;
    std::size_t header = 0;
    while (dwarf_nextcu(dw.get(), offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
      Dwarf_Die cu;
      Dwarf_Lines *lines = nullptr;
      std::size_t n = 0;
      if (dwarf_offdie(dw.get(), offset + header, &cu) && dwarf_getsrclines(&cu, &lines, &n) == 0) {
        for (std::size_t i = 0; i < n; ++i) {
          Dwarf_Line *l = dwarf_onesrcline(lines, i);
          Dwarf_Addr a = 0;
          int line = 0;
          bool end = false;
          const char *file = dwarf_linesrc(l, nullptr, nullptr);
          if (dwarf_lineaddr(l, &a) != 0 || dwarf_lineno(l, &line) != 0 || dwarf_lineendsequence(l, &end) != 0) continue;
          rows.push_back(Row{static_cast<std::uint32_t>(a), file ? file : "", line, end});
        }
      }
      offset = next;
    }
  }
  close(fd);
  if (rows.empty()) throw SimError(path + ": no line table (build it with -g) for --coverage or --profile");
  std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.address < b.address; });
  return rows;
}

// A source path relative to the repository above it, if there is one.
std::string Relative(const std::string &file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(file), ec);
  if (ec) return file;
  for (fs::path dir = p.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / ".git", ec)) return fs::relative(p, dir, ec).string();
    if (dir == dir.root_path()) break;
  }
  return file;
}

struct Branch {
  std::uint64_t runs, taken;
};
struct File {
  std::map<int, std::uint64_t> lines;  // line, count
  std::map<int, std::vector<Branch>> branches;
  std::map<std::string, std::pair<int, std::uint64_t>> functions;  // name: line, entries
};

}  // namespace

void CheckLineTable(const ElfImage &image) { LineTable(image.path()); }

void WriteLcov(std::ostream &out, const ElfImage &image, const Machine::Executions &ran,
               const std::function<std::uint16_t(std::uint32_t)> &code, const std::string &test_name) {
  const std::vector<Row> rows = LineTable(image.path());
  std::map<std::string, File> files;
  auto at = [](const std::vector<std::uint64_t> &v, std::uint32_t a) { return a / 2 < v.size() ? v[a / 2] : 0; };
  auto runs = [&](std::uint32_t a) { return at(ran.runs, a); };
  // Each row covers the instructions from its address up to the next row's. An instruction an IT
  // block makes conditional is a branch too: its condition held, or not.
  unsigned it_left = 0;
  std::uint64_t it_runs = 0;
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    const Row &r = rows[i];
    if (r.end || r.line <= 0) {
      it_left = 0;
      continue;
    }
    File &f = files[r.file];
    std::uint64_t &count = f.lines[r.line];
    for (std::uint32_t a = r.address; a < rows[i + 1].address;) {
      const std::uint16_t h1 = code(a), h2 = code(a + 2);
      count = std::max(count, runs(a));
      if (it_left) {
        // The core runs (and the machine counts) such an instruction only when its condition
        // holds; each run of the IT instruction tests it once.
        --it_left;
        f.branches[r.line].push_back(Branch{it_runs, runs(a)});
      } else if (const thumb::Insn in = thumb::Decode(h1, h2); in.op == thumb::Op::It) {
        it_left = in.it_count;
        it_runs = runs(a);
      } else if (thumb::IsConditionalBranch(h1, h2)) {
        f.branches[r.line].push_back(Branch{runs(a), at(ran.jumps, a)});
      }
      a += thumb::Size(h1);
    }
  }
  for (const Symbol &s : image.functions()) {
    const std::uint32_t entry = s.value & ~1u;
    auto it = std::upper_bound(rows.begin(), rows.end(), entry, [](std::uint32_t a, const Row &r) { return a < r.address; });
    if (it == rows.begin() || (--it)->end || it->line <= 0) continue;
    files[it->file].functions[s.name] = {it->line, runs(entry)};
  }

  for (const auto &[name, f] : files) {
    out << "TN:" << test_name << "\nSF:" << Relative(name) << '\n';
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
        for (int taken = 1; taken >= 0; --taken) {
          const std::uint64_t n = taken ? b.taken : b.runs - b.taken;
          out << "BRDA:" << line << ',' << k << ',' << (1 - taken) << ',';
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

void WriteCallgrind(std::ostream &out, const ElfImage &image, const Machine::Executions &ran) {
  const std::vector<Row> rows = LineTable(image.path());
  auto where = [&](std::uint32_t a) {
    auto it = std::upper_bound(rows.begin(), rows.end(), a, [](std::uint32_t x, const Row &r) { return x < r.address; });
    if (it == rows.begin() || (--it)->end) return std::pair<std::string, int>{"???", 0};
    return std::pair<std::string, int>{Relative(it->file), it->line};
  };
  auto function = [&](std::uint32_t a) {
    const auto f = image.function_at(a);
    return f ? f->name : std::string("???");
  };
  struct Fn {
    std::string file;
    std::map<int, std::uint64_t> self;  // line: cycles
    // call site line, callee: count, cycles
    std::map<std::pair<int, std::string>, std::pair<std::uint64_t, std::uint64_t>> calls;
  };
  std::map<std::string, Fn> fns;
  std::map<std::string, std::pair<std::string, int>> entry;  // function: file, line of its entry
  for (std::size_t h = 0; h < ran.runs.size(); ++h) {
    if (!ran.runs[h]) continue;
    const auto a = static_cast<std::uint32_t>(2 * h);
    const auto [file, line] = where(a);
    Fn &f = fns[function(a)];
    f.file = file;
    f.self[line] += ran.runs[h];
  }
  for (const auto &[handler, cycles] : ran.exception_cycles) {
    const auto [file, line] = where(handler);
    Fn &f = fns[function(handler)];
    f.file = file;
    f.self[line] += cycles;
  }
  for (const auto &[key, c] : ran.calls) {
    const auto [site, callee] = key;
    const auto [file, line] = where(site);
    const std::string name = function(callee);
    Fn &f = fns[function(site)];
    if (f.file.empty()) f.file = file;
    auto &e = f.calls[{line, name}];
    e.first += c.count;
    e.second += c.cycles;
    entry[name] = where(callee);
  }
  std::uint64_t total = 0;
  for (const auto &[name, f] : fns)
    for (const auto &[line, cycles] : f.self) total += cycles;
  out << "# callgrind format\nversion: 1\ncreator: varnek-run\npositions: line\nevents: Cycles\nsummary: " << total
      << "\n";
  for (const auto &[name, f] : fns) {
    out << "\nfl=" << (f.file.empty() ? "???" : f.file) << "\nfn=" << name << '\n';
    for (const auto &[line, cycles] : f.self) out << line << ' ' << cycles << '\n';
    for (const auto &[key, c] : f.calls) {
      const auto &[line, callee] = key;
      const auto &at = entry[callee];
      out << "cfl=" << at.first << "\ncfn=" << callee << "\ncalls=" << c.first << ' ' << at.second << '\n'
          << line << ' ' << c.second << '\n';
    }
  }
}

}  // namespace varnek

#include "observers/lcov.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/stop.h"
#include "machine/thumb.h"

namespace varnek {

namespace {

// A long writer loop hears a stop: one look every so many rows or addresses.
void Heard(std::size_t i) {
  if ((i & 0xFFF) == 0xFFF) StopRequest::check();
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

void WriteLcov(std::ostream &out, const LineTable &lines, const ElfImage &image, const Executions &ran, const Cpu &code,
               const std::string &test_name) {
  const std::vector<LineTable::Row> &rows = lines.rows();
  std::map<std::string, File> files;
  auto at = [](const std::vector<std::uint64_t> &v, std::uint32_t a) { return a / 2 < v.size() ? v[a / 2] : 0; };
  auto runs = [&](std::uint32_t a) { return std::max<std::uint64_t>(at(ran.runs, a), ran.rested.count(a)); };
  // Each row covers the instructions from its address up to the next row's; a row with none of
  // its own counts the instruction at its address. An instruction an IT block makes conditional
  // is a branch too: its condition held, or not.
  unsigned it_left = 0;
  std::uint64_t it_runs = 0;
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
      const std::uint16_t h1 = code.halfword(a), h2 = code.halfword(a + 2);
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
        for (int taken = 1; taken >= 0; --taken) {
          const std::uint64_t n = taken ? b.taken : b.runs - b.taken;
          out << "BRDA:" << line << ',' << k << ',' << (1 - taken) << ',';
          if (b.runs == 0)
            out << '-';
          else
            out << n;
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

}  // namespace varnek

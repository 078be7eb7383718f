#include "observers/callgrind.h"

#include <cxxabi.h>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/stop.h"

namespace varnek {

namespace {

// A long writer loop hears a stop: one look every so many rows or addresses.
void Heard(std::size_t i) {
  if ((i & 0xFFF) == 0xFFF) StopRequest::check();
}

std::string Demangled(const std::string &name) {
  int status = 0;
  // Names the demangler rejects, such as main, pass through unchanged. The result comes from
  // malloc, hence free as the deleter.
  std::unique_ptr<char, void (*)(void *)> d(abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
  return status == 0 && d ? std::string(d.get()) : name;
}

}  // namespace

void WriteCallgrind(std::ostream &out, const LineTable &lines, const ElfImage &image, const Executions &ran,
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
    int line = 0;                         // and its line
    // By file (its own, or one inlined into it): line: cycles; call site line, callee: count, cycles
    std::map<std::string, std::map<int, std::uint64_t>> self;
    std::map<std::string, std::map<std::pair<int, std::string>, std::pair<std::uint64_t, std::uint64_t>>> calls;
  };
  std::map<std::string, Fn> fns;
  auto function = [&](std::uint32_t a) -> Fn & {
    const auto f = image.function_at(a);
    const std::string name = f ? Demangled(f->name) : kUnknown;
    Fn &fn = fns[name];
    if (f && fn.file == &kUnknown) {
      // Bit 0 of a Thumb symbol is not part of the address: 0x101 means code at 0x100.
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
    // There is one slot per halfword, so slot 0x80 is address 0x100. Each run of an instruction is
    // charged one cycle.
    const auto a = static_cast<std::uint32_t>(2 * h);
    const Where w = where(a);
    function(a).self[*w.file][w.line] += ran.runs[h];
  }
  for (const auto &[handler, cycles] : ran.exception_cycles) {
    const Where w = where(handler);
    function(handler).self[*w.file][w.line] += cycles;
  }
  for (const auto &[key, c] : ran.calls) {
    const auto [site, callee] = key;
    const Where w = where(site);
    // Creates the callee's entry with its file and line even if no cycle of its own was counted;
    // the output needs them as the call's target.
    function(callee);
    auto &e = function(site).calls[*w.file][{w.line, name_of(callee)}];
    e.first += c.count;
    e.second += c.cycles;
  }
  std::uint64_t total = before;
  // Only own cycles are added: a call's cycles include its callees', which are counted under their
  // own names.
  for (const auto &[name, f] : fns)
    for (const auto &[file, costs] : f.self)
      for (const auto &[line, cycles] : costs) total += cycles;
  out << "# callgrind format\nversion: 1\ncreator: varnek-run\npositions: line\nevents: Cycles\nsummary: " << total
      << "\n";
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
      if (file != *f.file) out << "fi=" << file << '\n';
      if (auto it = f.self.find(file); it != f.self.end())
        for (const auto &[line, cycles] : it->second) out << line << ' ' << cycles << '\n';
      if (auto it = f.calls.find(file); it != f.calls.end())
        for (const auto &[key, c] : it->second) {
          const auto &[line, callee] = key;
          const Fn &target = fns[callee];
          out << "cfl=" << *target.file << "\ncfn=" << callee << "\ncalls=" << c.first << ' ' << target.line << '\n'
              << line << ' ' << c.second << '\n';
        }
    }
  }
}

}  // namespace varnek

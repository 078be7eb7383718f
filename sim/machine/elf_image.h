// A firmware ELF for the Cortex-M3: loadable segments at their load addresses, and symbols.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varnek {

struct Segment {
  std::uint32_t address;  // load (physical) address: initial values of .data land in flash
  std::vector<std::uint8_t> bytes;
};

struct Symbol {
  std::string name;
  std::uint32_t value;
  std::uint32_t size;
  bool function;
  bool weak;
};

class ElfImage {
 public:
  // The largest file taken: the board's whole flash and RAM many times over.
  static constexpr std::uint64_t kMaxFile = 16 * 1024 * 1024;
  // Throws SimError for a missing file, a non-ELF, an ELF that is not 32-bit little-endian ARM,
  // or one whose counts and offsets do not fit inside the file.
  static ElfImage Load(const std::string &path);

  const std::vector<Segment> &segments() const { return segments_; }
  std::uint32_t entry() const { return entry_; }
  const std::string &path() const { return path_; }

  std::optional<Symbol> find(const std::string &name) const;
  // Throws SimError naming the symbol when the image lacks it.
  const Symbol &symbol(const std::string &name) const;
  // The function symbol whose extent holds the address, if any.
  std::optional<Symbol> function_at(std::uint32_t address) const;
  // Every function symbol, by name.
  std::vector<Symbol> functions() const {
    std::vector<Symbol> out;
    for (const auto &[name, s] : symbols_)
      if (s.function) out.push_back(s);
    return out;
  }

 private:
  std::string path_;
  std::uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::map<std::string, Symbol> symbols_;
  std::map<std::uint32_t, Symbol> functions_;  // by start address, Thumb bit cleared
};

}  // namespace varnek

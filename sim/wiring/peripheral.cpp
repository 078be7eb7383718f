/*
 * Keeps a byte-to-register index, filled as registers are defined, so that an offset anywhere
 * inside a register finds it.
 */
#include "wiring/peripheral.h"

#include "base/errors.h"

namespace varnek {

Register &Peripheral::define(RegisterLayout layout, std::uint32_t reset) {
  if (index_.empty()) index_.assign(size_, -1);
  for (std::uint32_t b = layout.offset; b < layout.offset + layout.width; ++b) {
    if (b >= size_ || index_[b] != -1) throw SimError(name_ + ": register " + layout.name + " overlaps or overruns");
    // Holds the position the register takes when it is appended below, so this must come first.
    index_[b] = static_cast<int>(regs_.size());
  }
  regs_.emplace_back(layout, reset);
  return regs_.back();
}

Register *Peripheral::at(std::uint32_t offset) {
  if (offset >= index_.size() || index_[offset] < 0) return nullptr;
  return &regs_[static_cast<std::size_t>(index_[offset])];
}

}  // namespace varnek

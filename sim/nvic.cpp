/*
 * Keeps one bit per device interrupt in each of four 64-bit sets (enabled, pending, active, line
 * level), with a priority byte beside them. Firmware reaches them through read and write, and
 * set_line brings in the devices' lines. A taken interrupt goes from next to enter and later to
 * exit, in that order: enter clears the pending bit next chose by, and exit decides from the line
 * level whether it pends again.
 */
#include "nvic.h"

namespace varnek {

namespace {
constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300,
                        kIpr = 0x400;
constexpr std::uint64_t kMask = (std::uint64_t{1} << Nvic::kLines) - 1;

// Word w (0 or 1) of a 64-bit bit set.
std::uint32_t word(std::uint64_t bits, unsigned w) { return static_cast<std::uint32_t>(bits >> (32 * w)); }
std::uint64_t at(std::uint32_t value, unsigned w) { return static_cast<std::uint64_t>(value) << (32 * w); }
}  // namespace

unsigned Nvic::width(std::uint32_t offset) const {
  for (std::uint32_t base : {kIser, kIcer, kIspr, kIcpr, kIabr})
    if (offset >= base && offset < base + 0x20 && offset % 4 == 0) return 4;
  if (offset >= kIpr && offset < kIpr + kLines && offset % 4 == 0) return 4;
  return 0;
}

void Nvic::reset() {
  enable_ = pending_ = active_ = line_ = 0;
  priority_.fill(0);
}

std::uint32_t Nvic::read(std::uint32_t offset) {
  const unsigned w = (offset % 0x80) / 4;
  if (offset >= kIpr) {
    // width admits aligned words below 0x428 only, which keeps the four bytes inside priority_.
    const unsigned n = offset - kIpr;
    return priority_[n] | priority_[n + 1] << 8 | priority_[n + 2] << 16 | priority_[n + 3] << 24;
  }
  if (w >= 2) return 0;
  switch (offset & ~0x7Fu) {
    case kIser: case kIcer: return word(enable_, w);
    case kIspr: case kIcpr: return word(pending_, w);
    case kIabr: return word(active_, w);
    default: return 0;
  }
}

void Nvic::write(std::uint32_t offset, std::uint32_t value) {
  const unsigned w = (offset % 0x80) / 4;
  if (offset >= kIpr) {
    // Only the upper four bits are kept, so 0x5F reads back as 0x50.
    for (unsigned i = 0; i < 4; ++i) priority_[offset - kIpr + i] = static_cast<std::uint8_t>(value >> (8 * i)) & 0xF0;
    return;
  }
  if (w >= 2) return;
  const std::uint64_t bits = at(value, w) & kMask;
  switch (offset & ~0x7Fu) {
    case kIser: enable_ |= bits; break;
    case kIcer: enable_ &= ~bits; break;
    case kIspr: pending_ |= bits; break;
    case kIcpr: pending_ &= ~bits; break;
    default: break;  // IABR is read-only
  }
}

void Nvic::set_line(unsigned irq, bool level) {
  const std::uint64_t bit = std::uint64_t{1} << irq;
  line_ = level ? line_ | bit : line_ & ~bit;
  // A line raised while its handler is active does not pend here; line_ remembers it, and exit
  // pends it if it is still high.
  if (level && !(active_ & bit)) pending_ |= bit;
}

std::optional<unsigned> Nvic::next() const {
  const std::uint64_t ready = pending_ & enable_ & ~active_;
  if (!ready) return std::nullopt;
  std::optional<unsigned> best;
  // The strict comparison leaves a tie with the lower number.
  for (unsigned n = 0; n < kLines; ++n)
    if (((ready >> n) & 1) && (!best || priority_[n] < priority_[*best])) best = n;
  return best;
}

void Nvic::enter(unsigned irq) {
  pending_ &= ~(std::uint64_t{1} << irq);
  active_ |= std::uint64_t{1} << irq;
}

void Nvic::exit(unsigned irq) {
  const std::uint64_t bit = std::uint64_t{1} << irq;
  active_ &= ~bit;
  if (line_ & bit) pending_ |= bit;
}

}  // namespace varnek

/*
 * Keeps the enabled, pending and active state of the device interrupts as one bit per line, shared
 * between the register callbacks and the calls below. set_line turns an input's level into a
 * pending bit, next picks the line to take, enter makes it active and exit ends that. An active
 * line is passed over by next until its exit.
 */
#include "machine/nvic.h"

#include <string>

#include "firmware/device/Varnek.h"

namespace varnek {

namespace {
// kLines must stay below 64, since a 64-bit shift by 64 is undefined.
constexpr std::uint64_t kMask = (std::uint64_t{1} << Nvic::kLines) - 1;
// Bits of word w (0 to 7) of a set of lines.
std::uint32_t Word(std::uint64_t bits, unsigned w) { return w < 2 ? static_cast<std::uint32_t>(bits >> (32 * w)) : 0; }
std::uint64_t Bits(std::uint32_t value, unsigned w) { return w < 2 ? (std::uint64_t{value} << (32 * w)) & kMask : 0; }
}  // namespace

Nvic::Nvic() : Peripheral("NVIC", sizeof(NVIC_Type)) {
  static const char *const kNames[5] = {"ISER", "ICER", "ISPR", "ICPR", "IABR"};
  const std::uint32_t bases[5] = {offsetof(NVIC_Type, ISER), offsetof(NVIC_Type, ICER), offsetof(NVIC_Type, ISPR),
                                  offsetof(NVIC_Type, ICPR), offsetof(NVIC_Type, IABR)};
  // Set and clear registers share one word, so both read back the same state.
  std::uint64_t *const state[5] = {&enable_, &enable_, &pending_, &pending_, &active_};
  for (unsigned kind = 0; kind < 5; ++kind) {
    for (unsigned w = 0; w < 8; ++w) {
      Register &r = define({bases[kind] + 4 * w, 4, kNames[kind]});
      std::uint64_t *bits = state[kind];
      r.peek([bits, w] { return Word(*bits, w); });
      if (kind == 4) {
        r.read_only();
      } else {
        const bool set = kind % 2 == 0;  // ISER, ISPR set; ICER, ICPR clear
        r.on_write([this, bits, w, set](std::uint32_t v) {
          *bits = set ? *bits | Bits(v, w) : *bits & ~Bits(v, w);
          update();
        });
      }
    }
  }
  // Four priority bits implemented per interrupt, the upper half of its byte.
  for (unsigned n = 0; n < kLines; ++n)
    define({static_cast<std::uint32_t>(offsetof(NVIC_Type, IP) + n), 1, "IP"})
        .peek([this, n] { return priority_[n]; })
        .on_write([this, n](std::uint32_t v) { priority_[n] = static_cast<std::uint8_t>(v & 0xF0); });
}

void Nvic::reset_state() {
  enable_ = pending_ = active_ = 0;
  priority_.fill(0);
  // Lines keep their levels across a reset: what drives them decides.
  pending_ = line_;
  update();
}

void Nvic::set_line(unsigned irq, bool level) {
  const std::uint64_t bit = std::uint64_t{1} << irq;
  line_ = level ? line_ | bit : line_ & ~bit;
  // A level held high through the handler does not pend here; exit pends it again.
  if (level && !(active_ & bit)) pending_ |= bit;
  update();
}

std::optional<unsigned> Nvic::next() const {
  const std::uint64_t ready = pending_ & enable_ & ~active_;
  if (!ready) return std::nullopt;
  std::optional<unsigned> best;
  for (unsigned n = 0; n < kLines; ++n)
    if (((ready >> n) & 1) && (!best || priority_[n] < priority_[*best])) best = n;
  return best;
}

void Nvic::enter(unsigned irq) {
  pending_ &= ~(std::uint64_t{1} << irq);
  active_ |= std::uint64_t{1} << irq;
  update();
}

void Nvic::exit(unsigned irq) {
  const std::uint64_t bit = std::uint64_t{1} << irq;
  active_ &= ~bit;
  if (line_ & bit) pending_ |= bit;
  update();
}

}  // namespace varnek

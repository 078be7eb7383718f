/*
 * Turns addressed accesses into operations on the registers they touch. read() answers from a
 * script if one is queued; otherwise it and write() translate a bit-band address, split the access
 * by register and pass the outcome to record(), which logs it and notes unanswered addresses.
 * view() takes the same path without scripts or record(), so looking leaves no trace. An access
 * counts as claimed as soon as one register covers any of its bytes.
 */
#include "machine/bus.h"

#include "machine/memory_map.h"

#include <optional>

#include <cstdio>

namespace varnek {

bool Bus::decode(std::uint32_t address, Block &b) const {
  // upper_bound gives the first block above the address, so the block before it is the only
  // candidate; the size check then rejects gaps between blocks.
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) return false;
  --it;
  if (address - it->first >= it->second->size()) return false;
  b = Block{it->second, address - it->first};
  return true;
}

// Calls f(register, first byte of the access it covers, bytes it covers, covered whole) for each
// register the access touches, in address order; false when it touches none.
template <class F>
bool Bus::each_register(std::uint32_t address, unsigned width, F f) const {
  Block b;
  if (!decode(address, b)) return false;
  bool claimed = false;
  // A 4-byte access over two 2-byte registers calls f twice, with first byte 0 and then 2. Bytes
  // that no register covers are stepped over.
  for (unsigned k = 0; k < width;) {
    Register *r = b.p->at(b.offset + k);
    if (!r) {
      ++k;
      continue;
    }
    claimed = true;
    const unsigned first = k;
    while (k < width && b.offset + k < r->offset() + r->width()) ++k;
    const bool whole = r->offset() >= b.offset && r->offset() + r->width() <= b.offset + width;
    f(*r, first, b.offset + first - r->offset(), k - first, whole);
  }
  return claimed;
}

// A register the access covers whole is read; one it covers in part is peeked.
bool Bus::access_read(std::uint32_t address, unsigned width, std::uint32_t &value, Reading how) const {
  value = 0;
  return each_register(address, width, [&](Register &r, unsigned at, unsigned from, unsigned n, bool whole) {
    const std::uint32_t v = whole && how == Reading::Read ? r.read() : how == Reading::Look ? r.look() : r.peek();
    // Reading the upper byte of a 2-byte register holding 0xABCD has from = 1 and at = 0, so 0xAB
    // lands in the low byte of the value. Uncovered bytes stay 0.
    for (unsigned i = 0; i < n; ++i) value |= ((v >> (8 * (from + i))) & 0xFF) << (8 * (at + i));
  });
}

// A narrow write merges into what the register holds.
bool Bus::access_write(std::uint32_t address, unsigned width, std::uint32_t value) {
  return each_register(address, width, [&](Register &r, unsigned at, unsigned from, unsigned n, bool whole) {
    // Writing 0xFF to the upper byte of a 2-byte register holding 0x1234 peeks 0x1234 and writes
    // 0xFF34.
    std::uint32_t v = whole ? 0 : r.peek();
    for (unsigned i = 0; i < n; ++i) {
      const unsigned shift = 8 * (from + i);
      v = (v & ~(0xFFu << shift)) | (((value >> (8 * (at + i))) & 0xFF) << shift);
    }
    r.write(v);
  });
}

void Bus::record(std::uint32_t address, unsigned width, bool write, std::uint32_t value, bool claimed, bool scripted) {
  if (log_) log_->record(Access{clock_.now(), address, width, write, value, claimed, scripted});
  if (claimed) return;
  ++unclaimed_;
  // The count above rises with each unclaimed access, but insert() succeeds only the first time,
  // so an address is noted once.
  if (reported_.insert(address).second) {
    char text[96];
    std::snprintf(text, sizeof text, "bus: %u-bit %s of 0x%08X, which no register answers", width * 8,
                  write ? "write" : "read", address);
    note_(text);
  }
}

namespace {

// A word of the bit-band alias stands for one bit of one peripheral byte.
struct BitBandBit {
  std::uint32_t byte;
  unsigned bit;
};
std::optional<BitBandBit> BitBand(std::uint32_t address) {
  // The subtraction is unsigned, so an address below the base wraps to a large number and one
  // comparison checks both ends.
  if (address - memory::kBitBandBase >= memory::kBitBandSize) return std::nullopt;
  const std::uint32_t off = address - memory::kBitBandBase;
  // Each peripheral byte has 32 alias bytes, four for each bit: offset 44 is byte 1, bit 3.
  return BitBandBit{memory::kPeriphBase + off / 32, (off % 32) / 4};
}

}  // namespace

std::uint32_t Bus::view(std::uint32_t address, unsigned width, Reading how) const {
  std::uint32_t value = 0;
  if (const auto b = BitBand(address)) {
    access_read(b->byte, 1, value, how);
    return (value >> b->bit) & 1;
  }
  access_read(address, width, value, how);
  return value;
}

bool Bus::quiet(std::uint32_t address, unsigned width) const {
  // A log must see every read and a script can change the value. A script entry counts here even
  // when its queue is empty, until clear_scripts().
  if (log_ || scripts_.count(address)) return false;
  const auto b = BitBand(address);
  bool quiet = true;
  const bool claimed =
      each_register(b ? b->byte : address, b ? 1 : width, [&](Register &r, unsigned, unsigned, unsigned, bool whole) {
        // A register covered in part is only peeked by a read, so there it matters whether its
        // value moves, not whether reading it has an effect.
        if (whole ? !r.quiet() : r.moves()) quiet = false;
      });
  return claimed && quiet;
}

std::uint32_t Bus::read(std::uint32_t address, unsigned width) {
  // Scripts match the exact address given, before any bit-band translation, and the model's
  // register is not touched.
  if (auto it = scripts_.find(address); it != scripts_.end() && !it->second.empty()) {
    const std::uint32_t v = it->second.front();
    it->second.pop_front();
    record(address, width, false, v, true, true);
    return v;
  }
  std::uint32_t value = 0;
  bool claimed;
  if (const auto b = BitBand(address)) {
    claimed = access_read(b->byte, 1, value, Reading::Read);
    value = (value >> b->bit) & 1;
  } else {
    claimed = access_read(address, width, value, Reading::Read);
  }
  record(address, width, false, value, claimed, false);
  return value;
}

void Bus::write(std::uint32_t address, unsigned width, std::uint32_t value) {
  bool claimed;
  if (const auto b = BitBand(address)) {
    // The core's bit-band write: a locked read-modify-write of the one byte; the read part has
    // no side effect of its own.
    std::uint32_t byte = 0;
    claimed = access_read(b->byte, 1, byte, Reading::Peek);
    // Only bit 0 of the value counts. The byte is written only if the peek found a register, and
    // its other bits go back as peeked.
    if (claimed) access_write(b->byte, 1, (value & 1) ? byte | (1u << b->bit) : byte & ~(1u << b->bit));
  } else {
    claimed = access_write(address, width, value);
  }
  record(address, width, true, value, claimed, false);
}

void Bus::script(std::uint32_t address, std::vector<std::uint32_t> values) {
  auto &q = scripts_[address];
  // New values queue behind those not yet read.
  q.insert(q.end(), values.begin(), values.end());
}

}  // namespace varnek

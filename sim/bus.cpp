/*
 * Routes each access to the peripheral whose block holds the address and logs the outcome. read()
 * and write() translate bit-band addresses, then go through raw_read() and raw_write(), which
 * settle how the access width fits the register. Scripted values come first on reads and bypass
 * the models altogether.
 */
#include "bus.h"

#include <cstdio>

namespace varnek {

Peripheral *Bus::decode(std::uint32_t address) const {
  // Finds the first block that starts beyond the address; the one before it is the sole candidate.
  // With blocks at 0x1000 and 0x2000, 0x1FF0 gives the first, and counts if 0xFF0 is below its
  // size.
  auto it = blocks_.upper_bound(address);
  if (it == blocks_.begin()) return nullptr;
  --it;
  Peripheral *p = it->second;
  return address - p->base() < p->size() ? p : nullptr;
}

// An access names the register it starts in; a byte access may also reach the upper byte of a
// 16-bit register. Bytes past the register are reserved and read 0.
bool Bus::raw_read(std::uint32_t address, unsigned width, std::uint32_t &value) {
  Peripheral *p = decode(address);
  if (!p) return false;
  const std::uint32_t off = address - p->base();
  if (unsigned w = p->width(off); w != 0) {
    value = p->read(off);
    // A four-byte access skips the mask, as a shift by 32 would be undefined.
    if (width < 4) value &= (1u << (8 * width)) - 1;
    return true;
  }
  if (width == 1 && off > 0 && p->width(off - 1) == 2) {
    // For a register holding 0xABCD, a byte read one past its start gives 0xAB.
    value = (p->read(off - 1) >> 8) & 0xFF;
    return true;
  }
  return false;
}

bool Bus::raw_write(std::uint32_t address, unsigned width, std::uint32_t value) {
  Peripheral *p = decode(address);
  if (!p) return false;
  const std::uint32_t off = address - p->base();
  if (unsigned w = p->width(off); w != 0) {
    // A byte write of 0x56 to a register holding 0x1234 writes 0x1256. The merge reads the
    // register through the model first.
    if (width < w) {  // a narrow write merges into the register
      const std::uint32_t mask = (1u << (8 * width)) - 1;
      value = (p->read(off) & ~mask) | (value & mask);
    }
    p->write(off, w < 4 ? value & ((1u << (8 * w)) - 1) : value);
    return true;
  }
  if (width == 1 && off > 0 && p->width(off - 1) == 2) {
    p->write(off - 1, (p->read(off - 1) & 0x00FF) | ((value & 0xFF) << 8));
    return true;
  }
  return false;
}

void Bus::record(std::uint32_t address, unsigned width, bool write, std::uint32_t value, bool claimed,
                 bool scripted) {
  log_.push_back(Access{clock_.now(), address, width, write, value, claimed, scripted});
  if (claimed) return;
  ++unclaimed_;
  // Each unclaimed access is counted, but an address is noted once, whatever the width or
  // direction.
  if (reported_.insert(address).second) {
    char text[96];
    std::snprintf(text, sizeof text, "bus: %u-bit %s of 0x%08X, which no register answers", width * 8,
                  write ? "write" : "read", address);
    note_(text);
  }
}

std::uint32_t Bus::read(std::uint32_t address, unsigned width) {
  // A scripted read is logged as claimed even where no register exists, and its value is not cut
  // to the width.
  if (auto it = scripts_.find(address); it != scripts_.end() && !it->second.empty()) {
    const std::uint32_t v = it->second.front();
    it->second.pop_front();
    record(address, width, false, v, true, true);
    return v;
  }
  std::uint32_t value = 0;
  bool claimed;
  // The unsigned difference checks both bounds, since a lower address wraps to a large number. A
  // peripheral byte spans 32 alias bytes, four per bit: offset 44 is byte 1, bit 3.
  if (address - kBitBandBase < kBitBandSize) {
    const std::uint32_t off = address - kBitBandBase;
    std::uint32_t byte = 0;
    claimed = raw_read(kPeriphBase + off / 32, 1, byte);
    value = (byte >> ((off % 32) / 4)) & 1;
  } else {
    claimed = raw_read(address, width, value);
  }
  record(address, width, false, value, claimed, false);
  return value;
}

void Bus::write(std::uint32_t address, unsigned width, std::uint32_t value) {
  bool claimed;
  if (address - kBitBandBase < kBitBandSize) {
    // The core's bit-band write: a locked read-modify-write of the one byte.
    const std::uint32_t off = address - kBitBandBase;
    const std::uint32_t reg = kPeriphBase + off / 32;
    const unsigned bit = (off % 32) / 4;
    std::uint32_t byte = 0;
    claimed = raw_read(reg, 1, byte);
    // Just bit 0 of the value matters. The log below keeps the alias address and the value as
    // given, not the merged byte.
    if (claimed) {
      byte = (value & 1) ? byte | (1u << bit) : byte & ~(1u << bit);
      raw_write(reg, 1, byte);
    }
  } else {
    claimed = raw_write(address, width, value);
  }
  record(address, width, true, value, claimed, false);
}

void Bus::script(std::uint32_t address, std::vector<std::uint32_t> values) {
  auto &q = scripts_[address];
  q.insert(q.end(), values.begin(), values.end());
}

}  // namespace varnek

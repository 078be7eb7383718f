/*
 * Finds register blocks on a bus by name and writes the whole bus out as an XML device
 * description. WriteSvd walks the bus's blocks and has RegistersByOffset order and name each one's
 * registers before it prints them. Nothing is kept between calls, but the results of FindBlock and
 * RegistersByOffset point into the bus's own blocks and registers, so they hold only while those
 * stay in place.
 */
#include "observers/svd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

namespace varnek {

namespace {

// The cast to unsigned char is needed because std::tolower is undefined for a negative char other
// than EOF.
std::string Lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string BlockNames(const Bus &bus) {
  std::string names;
  for (const auto &[base, block] : bus.blocks()) names += (names.empty() ? "" : " ") + Lower(block->name());
  return names;
}

// An exact match returns at once, even after other blocks have matched by prefix: with blocks
// "tim1" and "tim10", "tim1" finds the first, while "tim" fits both and gives nothing. Only the
// block's name is lowered here, so the caller has to pass `name` in lower case.
std::optional<std::pair<std::uint32_t, const Peripheral *>> FindBlock(const Bus &bus, const std::string &name) {
  std::optional<std::pair<std::uint32_t, const Peripheral *>> found;
  int matches = 0;
  for (const auto &[base, block] : bus.blocks()) {
    const std::string own = Lower(block->name());
    if (own == name) return std::pair{base, block};
    // rfind from position 0 can match only at the start. Every string starts with the empty one,
    // so an empty name is ruled out first.
    if (!name.empty() && own.rfind(name, 0) == 0) {
      found = std::pair{base, block};
      ++matches;
    }
  }
  return matches == 1 ? found : std::nullopt;
}

std::vector<NamedRegister> RegistersByOffset(const Peripheral &block) {
  // Names are counted in a pass of their own so that the first of a repeated name gets a number
  // too: A, A, B becomes A0, A1, B. Numbers follow the order of declaration, as they are given
  // before the sort.
  std::map<std::string, int> count, seen;
  for (const Register &r : block.registers()) ++count[r.layout().name];
  std::vector<NamedRegister> regs;
  for (const Register &r : block.registers()) {
    const std::string name = r.layout().name;
    regs.push_back({&r, count[name] > 1 ? name + std::to_string(seen[name]++) : name});
  }
  // Stable, so registers declared at the same offset keep their declared order.
  std::stable_sort(regs.begin(), regs.end(), [](auto &a, auto &b) { return a.reg->offset() < b.reg->offset(); });
  return regs;
}

namespace {

std::string Hex(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}

const char *AccessName(Register::Access a) {
  switch (a) {
    case Register::Access::ReadOnly:
      return "read-only";
    case Register::Access::WriteOnly:
      return "write-only";
    case Register::Access::ReadWrite:
      break;
  }
  return "read-write";
}

// A field's behaviour, where it is not the register's.
std::string FieldKind(Field::Kind kind) {
  // Each string is a complete indented line, since WriteSvd streams it straight into the field
  // element; a plain field adds nothing and so takes the register's access.
  switch (kind) {
    case Field::Kind::Plain:
      return "";
    case Field::Kind::ReadOnly:
      return "              <access>read-only</access>\n";
    case Field::Kind::WriteOnly:
      return "              <access>write-only</access>\n";
    case Field::Kind::OneToClear:
      return "              <modifiedWriteValues>oneToClear</modifiedWriteValues>\n";
    case Field::Kind::OneToSet:
      return "              <modifiedWriteValues>oneToSet</modifiedWriteValues>\n";
    case Field::Kind::Keyed:
      return "              <modifiedWriteValues>modify</modifiedWriteValues>\n";
  }
  return "";
}

}  // namespace

void WriteSvd(std::ostream &out, const Bus &bus) {
  out << R"(<?xml version="1.0" encoding="utf-8"?>
<device schemaVersion="1.3" xmlns:xs="http://www.w3.org/2001/XMLSchema-instance" xs:noNamespaceSchemaLocation="CMSIS-SVD.xsd">
  <name>Varnek</name>
  <version>1.0</version>
  <description>Varnek microcontroller: Cortex-M3 core, 16 MHz internal oscillator; the register blocks the board simulator models</description>
  <cpu>
    <name>CM3</name>
    <revision>r0p0</revision>
    <endian>little</endian>
    <mpuPresent>false</mpuPresent>
    <fpuPresent>false</fpuPresent>
    <nvicPrioBits>4</nvicPrioBits>
    <vendorSystickConfig>false</vendorSystickConfig>
  </cpu>
  <addressUnitBits>8</addressUnitBits>
  <width>32</width>
  <peripherals>
)";
  for (const auto &[base, block] : bus.blocks()) {
    out << "    <peripheral>\n      <name>" << block->name() << "</name>\n      <baseAddress>" << Hex(base)
        << "</baseAddress>\n      <addressBlock>\n        <offset>0x0</offset>\n        <size>" << Hex(block->size())
        << "</size>\n        <usage>registers</usage>\n      </addressBlock>\n      <registers>\n";
    for (const auto &[reg, name] : RegistersByOffset(*block)) {
      const Register &r = *reg;
      // Register widths are in bytes and SVD sizes in bits, so 4 is written as 32. The offset is
      // written relative to the block, while peek needs the base added.
      out << "        <register>\n          <name>" << name << "</name>\n          <addressOffset>" << Hex(r.offset())
          << "</addressOffset>\n          <size>" << 8 * r.width() << "</size>\n          <access>"
          << AccessName(r.access()) << "</access>\n          <resetValue>"
          << Hex(bus.peek(base + r.offset(), r.width())) << "</resetValue>\n          <resetMask>" << Hex(r.mask())
          << "</resetMask>\n";
      if (r.read_acts()) out << "          <readAction>modify</readAction>\n";
      if (!r.fields().empty()) {
        out << "          <fields>\n";
        for (const Field &f : r.fields()) {
          // A mask of 0x70 gives offset 4 and width 3. The mask must not be zero, for which
          // __builtin_ctz is undefined, and its bits must be adjacent for the pair to describe it.
          const int offset = __builtin_ctz(f.mask), width = __builtin_popcount(f.mask);
          out << "            <field>\n              <name>" << f.name << "</name>\n              <bitOffset>" << offset
              << "</bitOffset>\n              <bitWidth>" << width << "</bitWidth>\n"
              << FieldKind(f.kind) << "            </field>\n";
        }
        out << "          </fields>\n";
      }
      out << "        </register>\n";
    }
    out << "      </registers>\n    </peripheral>\n";
  }
  out << "  </peripherals>\n</device>\n";
}

}  // namespace varnek

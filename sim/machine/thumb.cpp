/*
 * Classifies Thumb encodings by masks and bit fields, keeping no state between calls. Decode()
 * picks the 16-bit or the 32-bit decoder, and each builds an Insn from small helpers: Make() sets
 * the register masks, Tracked() adds operands, and the others add memory and flag effects. An
 * encoding that no branch recognises stays a default Insn, which is Unknown and claims every
 * effect. AccessOf() and OperandOf() are a separate path that finds address operands; they share
 * Addressed() for 32-bit forms and answer size 0 when nothing matches.
 */
#include "machine/thumb.h"

namespace varnek::thumb {

namespace {

constexpr std::uint16_t R(unsigned n) { return static_cast<std::uint16_t>(1u << n); }

// A fresh Insn assumes that it may load, store and depend on the flags. Those are cleared here,
// and the wrappers below switch back on what applies, so an effect the caller forgets to add is
// hidden from the analysis.
Insn Make(Op op, std::uint16_t reads, std::uint16_t writes, bool flags = false) {
  Insn i;
  i.op = op;
  i.reads = reads;
  i.writes = writes;
  i.sets_flags = flags;
  i.stores = false;
  i.reads_flags = false;
  i.loads = false;
  return i;
}

Insn Loads(Insn i) {
  i.loads = true;
  return i;
}

// Records a store at a register plus a constant. The decoders call it for forms that leave the
// base register unchanged; write-back and register-offset stores keep store_size 0.
Insn StoreAt(Insn i, unsigned base, std::int32_t offset, unsigned size) {
  i.stores = true;
  i.base = static_cast<std::uint8_t>(base);
  i.offset = offset;
  i.store_size = static_cast<std::uint8_t>(size);
  return i;
}

Insn ReadsFlags(Insn i) {
  i.reads_flags = true;
  return i;
}

Insn Stores(Insn i) {
  i.stores = true;
  return i;
}

// Keeps the operands beside the masks. A field the op does not use may hold 0, which is also the
// number of r0, so check op before reading it.
Insn Tracked(Op op, unsigned rd, unsigned rn, unsigned rm, std::uint32_t imm, std::uint16_t reads, std::uint16_t writes,
             bool flags) {
  Insn i = Make(op, reads, writes, flags);
  i.rd = static_cast<std::uint8_t>(rd);
  i.rn = static_cast<std::uint8_t>(rn);
  i.rm = static_cast<std::uint8_t>(rm);
  i.imm = imm;
  return i;
}

// The constant of a data-processing instruction with a modified immediate.
std::uint32_t ExpandImm(std::uint16_t hw1, std::uint16_t hw2) {
  // Three fields are joined: bit 10 of hw1, bits 14 to 12 of hw2 and its low byte. 0xF44F 0x7080
  // gives 0xF80.
  const std::uint32_t imm12 = (hw1 >> 10 & 1) << 11 | (hw2 >> 12 & 7) << 8 | (hw2 & 0xFF);
  const std::uint32_t b = imm12 & 0xFF;
  switch (imm12 >> 8) {
    case 0:
      return b;
    case 1:
      return b << 16 | b;
    case 2:
      return b << 24 | b << 8;
    case 3:
      return b << 24 | b << 16 | b << 8 | b;
    default: {
      // imm12 is at least 0x400 here, so rot runs from 8 to 31 and neither shift reaches 32. For
      // 0xF80, rot is 31 and v is 0x80, which rotates to 0x100.
      const unsigned rot = imm12 >> 7;
      const std::uint32_t v = 0x80 | (imm12 & 0x7F);
      return v >> rot | v << (32 - rot);
    }
  }
}

Insn Decode16(std::uint16_t h) {
  const unsigned lo = h & 7, mid = h >> 3 & 7, hi = h >> 6 & 7, top = h >> 8 & 7;
  switch (h >> 11) {
    case 0b00000:
    case 0b00001:
    case 0b00010:  // shift by immediate; lsls #0 is movs
      return (h >> 6) == 0 ? Tracked(Op::Mov, lo, mid, 0, 0, R(mid), R(lo), true)
                           : Make(Op::Other, R(mid), R(lo), true);
    case 0b00011: {
      const bool sub = h & 0x200;
      if (h & 0x400) return Tracked(sub ? Op::SubImm : Op::AddImm, lo, mid, 0, hi, R(mid), R(lo), true);
      return Tracked(sub ? Op::SubReg : Op::AddReg, lo, mid, hi, 0, R(mid) | R(hi), R(lo), true);
    }
    case 0b00100:
      return Make(Op::Other, 0, R(top), true);  // movs #imm8
    case 0b00101:
      return Tracked(Op::CmpImm, 0, top, 0, h & 0xFF, R(top), 0, true);
    case 0b00110:
      return Tracked(Op::AddImm, top, top, 0, h & 0xFF, R(top), R(top), true);
    case 0b00111:
      return Tracked(Op::SubImm, top, top, 0, h & 0xFF, R(top), R(top), true);
    case 0b01000:
      if (!(h & 0x400)) {  // data processing on low registers
        const unsigned opc = h >> 6 & 15;
        const bool compare = opc == 8 || opc == 10 || opc == 11;  // tst, cmp, cmn
        const Op op = opc == 10 ? Op::CmpReg : opc == 11 ? Op::CmnReg : Op::Other;
        // Both registers are reported as read, though mvns and rsbs need only mid: a surplus read
        // errs on the cautious side.
        const Insn i = Tracked(op, lo, lo, mid, 0, R(lo) | R(mid), compare ? 0 : R(lo), true);
        return opc == 5 || opc == 6 ? ReadsFlags(i) : i;  // adc, sbc
      } else {                                            // on high registers, and branch-exchange
        const unsigned rdn = (h >> 4 & 8) | lo, rm = h >> 3 & 15;
        switch (h >> 8 & 3) {
          case 0:
            return rdn == 15 ? Insn{} : Tracked(Op::AddReg, rdn, rdn, rm, 0, R(rdn) | R(rm), R(rdn), false);
          case 1:
            return Tracked(Op::CmpReg, 0, rdn, rm, 0, R(rdn) | R(rm), 0, true);
          case 2:
            return rdn == 15 ? Insn{} : Tracked(Op::Mov, rdn, rm, 0, 0, R(rm), R(rdn), false);
          default:
            // Bit 7 tells blx, which leaves the return address in r14, from bx. The jump itself is
            // not listed as a write of r15.
            return Make(Op::Other, R(rm), (h & 0x80) ? R(14) : 0);
        }
      }
    case 0b01001:
      return Loads(Make(Op::Other, R(15), R(top)));  // ldr literal
    case 0b01010:
    case 0b01011: {  // load or store, register offset
      const bool store = (h >> 9 & 7) < 3;
      const Insn i = Make(Op::Other, R(mid) | R(hi) | (store ? R(lo) : 0), store ? 0 : R(lo));
      return store ? Stores(i) : Loads(i);
    }
    case 0b01100:
    case 0b01101:
    case 0b01110:
    case 0b01111:
    case 0b10000:
    case 0b10001: {
      const bool load = h & 0x800;  // load or store, immediate offset
      const Insn i = Make(Op::Other, R(mid) | (load ? 0 : R(lo)), load ? R(lo) : 0);
      // The five-bit field counts in units of the access size: strh with 3 in it stores at offset
      // 6.
      const unsigned size = (h >> 11) == 0b01100 || (h >> 11) == 0b01101 ? 4 : (h >> 11) >= 0b10000 ? 2 : 1;
      return load ? Loads(i) : StoreAt(i, mid, static_cast<std::int32_t>((h >> 6 & 31) * size), size);
    }
    case 0b10010:
    case 0b10011: {
      const bool load = h & 0x800;  // SP-relative
      const Insn i = Make(Op::Other, R(13) | (load ? 0 : R(top)), load ? R(top) : 0);
      return load ? Loads(i) : StoreAt(i, 13, static_cast<std::int32_t>((h & 0xFF) * 4), 4);
    }
    case 0b10100:
      return Make(Op::Other, R(15), R(top));  // adr
    case 0b10101:
      return Make(Op::Other, R(13), R(top));  // add rd, sp, #imm
    case 0b10110:
    case 0b10111:
      if ((h & 0xFF00) == 0xB000) return Make(Op::Other, R(13), R(13));  // add/sub sp, #imm
      // The mask ignores bit 11, which tells cbnz from cbz, and bit 9, which is part of the branch
      // distance.
      if ((h & 0xF500) == 0xB100) return Tracked(Op::Cbz, 0, lo, 0, 0, R(lo), 0, false);
      if ((h & 0xFF00) == 0xB200 || (h & 0xFF00) == 0xBA00) return Make(Op::Other, R(mid), R(lo));  // extend, reverse
      if ((h & 0xFE00) == 0xB400) return Stores(Make(Op::Other, (h & 0xFF) | ((h & 0x100) ? R(14) : 0) | R(13), R(13)));
      if ((h & 0xFE00) == 0xBC00) return Loads(Make(Op::Other, R(13), (h & 0xFF) | ((h & 0x100) ? R(15) : 0) | R(13)));
      if ((h & 0xFFE8) == 0xB660) return Make(Op::Other, 0, 0);  // cps
      if ((h & 0xFF00) == 0xBF00) {
        if (h & 0xF) {
          Insn i = ReadsFlags(Make(Op::It, 0, 0));
          // The lowest set bit ends the block: 0b1000 has three trailing zeros and covers one
          // instruction, 0b0001 covers four.
          i.it_count = 4 - static_cast<unsigned>(__builtin_ctz(h & 0xF));
          return i;
        }
        return Make(Op::Other, 0, 0);  // hints
      }
      return Insn{};
    case 0b11000:
    case 0b11001: {  // stm, ldm
      const std::uint16_t list = h & 0xFF;
      if (!(h & 0x800)) return Stores(Make(Op::Other, list | R(top), R(top)));
      return Loads(Make(Op::Other, R(top), list | ((list & R(top)) ? 0 : R(top))));
    }
    case 0b11010:
    case 0b11011:
      return top == 6 || top == 7 ? Insn{} : ReadsFlags(Make(Op::Other, 0, 0));  // b<cond>; udf, svc
    case 0b11100:
      return Make(Op::Other, 0, 0);  // b
    default:
      return Insn{};
  }
}

Insn Decode32(std::uint16_t h1, std::uint16_t h2) {
  const unsigned rn = h1 & 15, rd = h2 >> 8 & 15, rt = h2 >> 12, rm = h2 & 15;
  // In mov.w the Rn field is 15 and stands for no operand; in a literal load it is PC. Neither is
  // reported as a read of r15.
  const std::uint16_t reads_rn = rn == 15 ? 0 : R(rn);
  Insn i;
  if ((h1 & 0xF800) == 0xF000 && (h2 & 0x8000)) {  // branches and control
    if ((h2 & 0xD000) == 0xD000)
      i = Make(Op::Other, 0, R(14));  // bl
    else if ((h2 & 0xD000) == 0x9000)
      i = Make(Op::Other, 0, 0);  // b.w
    else if ((h2 & 0xD000) == 0x8000 && (h1 >> 6 & 0xE) != 0xE)
      i = ReadsFlags(Make(Op::Other, 0, 0));  // b<cond>.w
    else if (h1 == 0xF3BF)
      i = Make(Op::Other, 0, 0);                           // barriers
  } else if ((h1 & 0xFA00) == 0xF000 && !(h2 & 0x8000)) {  // data processing, modified immediate
    const unsigned opc = h1 >> 5 & 15;
    const bool s = h1 & 0x10;
    const std::uint32_t imm = ExpandImm(h1, h2);
    // With 15 in the rd field, opcode 13 is cmp, which sets flags and writes no register. Opcode 8
    // is then cmn, which falls to the last branch and is not tracked.
    if (opc == 8 && rd != 15)
      i = Tracked(Op::AddImm, rd, rn, 0, imm, reads_rn, R(rd), s);
    else if (opc == 13 && rd != 15)
      i = Tracked(Op::SubImm, rd, rn, 0, imm, reads_rn, R(rd), s);
    else if (opc == 13)
      i = Tracked(Op::CmpImm, 0, rn, 0, imm, reads_rn, 0, true);
    else
      i = Make(Op::Other, reads_rn, rd == 15 ? 0 : R(rd), s);
    if (opc == 10 || opc == 11) i = ReadsFlags(i);         // adc, sbc
  } else if ((h1 & 0xFA00) == 0xF200 && !(h2 & 0x8000)) {  // plain immediate: movt and bfi keep part of rd
    i = Make(Op::Other, reads_rn | R(rd), R(rd));
  } else if ((h1 & 0xFE00) == 0xF800) {  // load or store, one register
    const bool load = h1 & 0x10;
    // Turned down are size 3, a store with the sign-extend bit, and a load with 15 as its target,
    // which is a jump or a preload. i then stays Unknown.
    const bool bad = (h1 >> 5 & 3) == 3 || (!load && (h1 & 0x100)) || (load && rt == 15);
    if (!bad) {
      i = Make(Op::Other, reads_rn | (load ? 0 : R(rt)), load ? R(rt) : 0);
      i.stores = !load;
      i.loads = load;
      const unsigned size = 1u << (h1 >> 5 & 3);
      if (!load && (h1 & 0x80)) i = StoreAt(i, rn, h2 & 0xFFF, size);  // [rn, #imm12]
      if (!(h1 & 0x80) && rn != 15) {
        if (h2 & 0x800) {
          if (h2 & 0x100) i.writes |= R(rn);  // write-back
          const std::int32_t imm8 = (h2 & 0x200) ? (h2 & 0xFF) : -static_cast<std::int32_t>(h2 & 0xFF);
          // Bit 10 set with bit 8 clear means the offset is applied and rn is left alone. Low bits
          // 0xC04 of h2 give offset -4.
          if (!load && (h2 & 0x500) == 0x400) i = StoreAt(i, rn, imm8, size);  // [rn, #+/-imm8]
        } else if ((h2 & 0x0FC0) == 0) {
          i.reads |= R(rm);
        } else {
          // Neither an imm8 nor a register form, so what was filled in above is dropped for
          // Unknown.
          i = Insn{};
        }
      }
    }
  } else if ((h1 & 0xFE00) == 0xEA00) {  // data processing, shifted register
    i = Make(Op::Other, reads_rn | R(rm), rd == 15 ? 0 : R(rd), h1 & 0x10);
    const unsigned opc = h1 >> 5 & 15;
    if (opc == 10 || opc == 11 || (h2 >> 4 & 3) == 3) i = ReadsFlags(i);  // adc, sbc; ror, rrx
  } else if ((h1 & 0xFF00) == 0xFA00) {                                   // register shifts, extends
    i = Make(Op::Other, reads_rn | R(rm), R(rd), h1 & 0x10);
  } else if ((h1 & 0xFF80) == 0xFB80 && (h1 >> 4 & 7) != 1 && (h1 >> 4 & 7) != 3) {  // long multiplies
    // rt and rd take the low and high halves of the result. The accumulating forms also read them,
    // so both are listed as read throughout. Types 1 and 3, kept out by the condition, are the
    // divides.
    i = Make(Op::Other, R(rn) | R(rm) | R(rt) | R(rd), R(rt) | R(rd));
  } else if ((h1 & 0xFF00) == 0xFB00) {  // multiplies, divides
    // 15 in the rt field means no accumulator, as in mul and the divides.
    i = Make(Op::Other, R(rn) | R(rm) | (rt == 15 ? 0 : R(rt)), R(rd));
  }
  // Set after all the branches, so that an Unknown instruction also has its true length and a scan
  // can step over it.
  i.size = 4;
  return i;
}

}  // namespace

namespace {
// A 32-bit single load or store's offset from Rn: imm12, imm8 (P U W; post-indexed accesses
// address Rn itself) or a shifted register; false for an encoding that is none of them.
bool Addressed(std::uint16_t hw1, std::uint16_t hw2, SingleAccess &a) {
  if (hw1 & 0x80) {
    a.offset = hw2 & 0xFFF;
  } else if (hw2 & 0x800) {
    const std::int32_t imm = hw2 & 0xFF;
    if (hw2 & 0x400) a.offset = (hw2 & 0x200) ? imm : -imm;
  } else if ((hw2 & 0xFC0) == 0) {
    a.rm = hw2 & 0xF;
    a.shift = (hw2 >> 4) & 3;
  } else {
    return false;
  }
  return true;
}
}  // namespace

// On the 32-bit path size is filled in last, so an early return leaves it 0 even when rn is
// already set. Callers must test size before using the other fields.
SingleAccess AccessOf(std::uint16_t hw1, std::uint16_t hw2) {
  SingleAccess a;
  switch (hw1 >> 12) {
    case 0x5: {  // register offset; op 2, 3 and 6 move bytes
      static constexpr unsigned kSize[8] = {4, 2, 0, 0, 4, 2, 0, 2};
      a.size = kSize[(hw1 >> 9) & 7];
      a.rn = (hw1 >> 3) & 7;
      a.rm = (hw1 >> 6) & 7;
      return a;
    }
    case 0x6:  // word, imm5
    case 0x8:  // halfword, imm5
      a.size = (hw1 >> 12) == 0x6 ? 4 : 2;
      a.rn = (hw1 >> 3) & 7;
      a.offset = static_cast<std::int32_t>(((hw1 >> 6) & 31) * a.size);
      return a;
    case 0x9:  // SP-relative word
      a.size = 4;
      a.rn = 13;
      a.offset = static_cast<std::int32_t>((hw1 & 0xFF) * 4);
      return a;
    default:
      break;
  }
  // 32-bit single loads and stores: 1111 100S 1?xL Rn for imm12, 1111 100S 0?xL Rn otherwise.
  if ((hw1 & 0xFE00) != 0xF800 || (hw1 & 0xF) == 15) return a;
  const unsigned size_bits = (hw1 >> 5) & 3;
  if (size_bits == 0 || size_bits == 3) return a;
  const unsigned size = size_bits == 1 ? 2 : 4;
  a.rn = hw1 & 0xF;
  if (!Addressed(hw1, hw2, a)) return a;
  a.size = size;
  return a;
}

// Takes in the bytes and literals that AccessOf() leaves out. Here too rn may be set on a result
// whose size is 0.
SingleAccess OperandOf(std::uint16_t hw1, std::uint16_t hw2) {
  SingleAccess a;
  const unsigned op5 = hw1 >> 11;
  if (op5 == 0b01001) {  // ldr literal
    a.size = 4;
    a.rn = 15;
    a.offset = static_cast<std::int32_t>((hw1 & 0xFF) * 4);
    return a;
  }
  if (op5 == 0b01010 || op5 == 0b01011) {  // register offset
    static constexpr unsigned kSize[8] = {4, 2, 1, 1, 4, 2, 1, 2};
    a.size = kSize[(hw1 >> 9) & 7];
    a.rn = (hw1 >> 3) & 7;
    a.rm = (hw1 >> 6) & 7;
    return a;
  }
  if (op5 >= 0b01100 && op5 <= 0b10011) {  // immediate offset, and SP-relative words
    a.size = op5 <= 0b01101 ? 4 : op5 <= 0b01111 ? 1 : op5 <= 0b10001 ? 2 : 4;
    if (op5 >= 0b10010) {
      a.rn = 13;
      a.offset = static_cast<std::int32_t>((hw1 & 0xFF) * 4);
    } else {
      a.rn = (hw1 >> 3) & 7;
      a.offset = static_cast<std::int32_t>(((hw1 >> 6) & 31) * a.size);
    }
    return a;
  }
  if ((hw1 & 0xFE00) != 0xF800) return a;
  const unsigned size_bits = (hw1 >> 5) & 3;
  const bool load = hw1 & 0x10;
  if (size_bits == 3 || (!load && (hw1 & 0x100)) || (load && (hw2 >> 12) == 15)) return a;
  a.rn = hw1 & 0xF;
  // For a literal, bit 7 is the sign of a twelve-bit offset: set adds it, clear subtracts it.
  // Addressed() would take a clear bit 7 for an imm8 or register form, so it must not see these.
  if (a.rn == 15) {
    if (!load) return a;
    a.offset = (hw1 & 0x80) ? (hw2 & 0xFFF) : -static_cast<std::int32_t>(hw2 & 0xFFF);
  } else if (!Addressed(hw1, hw2, a)) {
    return a;
  }
  a.size = 1u << size_bits;
  return a;
}

// Size() decides from hw1 alone, so Decode16() is not handed a 32-bit prefix, and hw2 has no
// effect on a 16-bit instruction.
Insn Decode(std::uint16_t hw1, std::uint16_t hw2) { return Size(hw1) == 4 ? Decode32(hw1, hw2) : Decode16(hw1); }

}  // namespace varnek::thumb

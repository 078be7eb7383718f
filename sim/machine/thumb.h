// What a Thumb instruction does to the core's registers, as far as a loop's analysis needs it:
// which registers it reads and writes, and, for the few operations whose result moves in step
// with their inputs (moves, adds and subtracts, compares, compare-and-branch), what they are.
// Anything it cannot tell for sure it reports as Unknown: reads and may write every register.
#pragma once

#include <cstdint>

namespace varnek::thumb {

enum class Op {
  Other,    // reads and writes as given, result not tracked
  Unknown,  // anything: the analysis gives up where it matters
  Mov,      // rd = rn
  AddImm,   // rd = rn + imm
  SubImm,   // rd = rn - imm
  AddReg,   // rd = rn + rm
  SubReg,   // rd = rn - rm
  CmpImm,   // flags of rn - imm
  CmpReg,   // flags of rn - rm
  CmnReg,   // flags of rn + rm
  Cbz,      // branch on rn == 0 (cbnz too: the test is the same)
  It,       // makes the next `it_count` instructions conditional
};

struct Insn {
  unsigned size = 2;  // bytes
  Op op = Op::Unknown;
  std::uint16_t reads = 0xFFFF, writes = 0xFFFF;  // r0..r15, a bit each
  bool sets_flags = false;
  bool stores = true;       // may write memory
  bool reads_flags = true;  // may depend on the condition flags
  bool loads = true;        // may read memory
  // A store to [base, #offset] of `store_size` bytes (0: none, or addressed otherwise).
  std::uint8_t store_size = 0, base = 0;
  std::int32_t offset = 0;
  std::uint8_t rd = 0, rn = 0, rm = 0;
  std::uint32_t imm = 0;
  unsigned it_count = 0;
};

// `hw1` is the first halfword, `hw2` the one after it (used only by 32-bit encodings).
Insn Decode(std::uint16_t hw1, std::uint16_t hw2);

// `b .`: a branch to itself, where a core waits.
inline constexpr std::uint16_t kBranchToSelf = 0xE7FE;
// The hints that sleep and wake.
inline constexpr std::uint16_t kWfe = 0xBF20, kWfi = 0xBF30, kSev = 0xBF40;
// sdiv or udiv, and the register holding the divisor.
inline bool IsDivide(std::uint16_t hw1, std::uint16_t hw2) {
  return (hw1 & 0xFFD0) == 0xFB90 && (hw2 & 0xF0F0) == 0xF0F0;
}
inline unsigned Divisor(std::uint16_t hw2) { return hw2 & 0xF; }

// A load or store of a halfword or word, which must be aligned when CCR.UNALIGN_TRP is set: at
// r[rn] + offset, plus r[rm] << shift where rm is given; size 0 for any other instruction (bytes,
// literals, multiple and exclusive accesses included).
struct SingleAccess {
  unsigned size = 0;
  unsigned rn = 0;
  int rm = -1;
  unsigned shift = 0;
  std::int32_t offset = 0;
};
SingleAccess AccessOf(std::uint16_t hw1, std::uint16_t hw2);

// Where a load or store of one register, of any size, reaches: r[rn] + offset, plus r[rm] << shift
// where rm is given, the base as it is before the instruction (write-back and post-indexing
// included); rn 15 is the literal pool, from the instruction's own address aligned. `size` 0 for
// any other instruction, multiple and exclusive accesses included.
SingleAccess OperandOf(std::uint16_t hw1, std::uint16_t hw2);

// Cheap looks for what runs every instruction. The bytes the instruction takes:
inline unsigned Size(std::uint16_t hw1) { return (hw1 >> 11) >= 0b11101 ? 4 : 2; }
// bl, or blx with a register.
inline bool IsCall(std::uint16_t hw1, std::uint16_t hw2) {
  return ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0xD000) || (hw1 & 0xFF87) == 0x4780;
}
// An instruction that may leave the core in ARM state or inside an IT block: it, bx, blx, pop
// with PC, a move or add to PC, and, taken broadly, every 32-bit load to PC and load multiple.
inline bool MayChangeState(std::uint16_t hw1, std::uint16_t hw2) {
  if (Size(hw1) == 2)
    return ((hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF) != 0) || (hw1 & 0xFF00) == 0x4700 || (hw1 & 0xFF00) == 0xBD00 ||
           ((hw1 & 0xFC00) == 0x4400 && (hw1 & 0x87) == 0x87);
  return (hw1 & 0xFE00) == 0xE800 || ((hw1 & 0xFE10) == 0xF810 && (hw2 >> 12) == 15);
}
// b<cond>, cbz, cbnz, b<cond>.w.
inline bool IsConditionalBranch(std::uint16_t hw1, std::uint16_t hw2) {
  if ((hw1 & 0xF000) == 0xD000) return (hw1 >> 8 & 15) < 14;
  if ((hw1 & 0xF500) == 0xB100) return true;
  return (hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x8000 && (hw1 >> 6 & 15) < 14;
}

}  // namespace varnek::thumb

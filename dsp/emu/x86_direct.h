// Direct x86-64 encodings of the register and immediate forms the code
// generator emits most (moves, ALU operations, shifts, multiplies and
// conditional moves between general registers, and constants into them).
// The generator writes these bytes straight into the assembler's buffer,
// which costs a few host cycles instead of the assembler's general encoding
// path (about 30 per instruction, a fifth of a block compile); everything with a
// memory operand, a label or a call still goes through the assembler. Each
// function writes at most `max_bytes` bytes at `p` and returns the count;
// the bytes are those the assembler gives for the same instruction (checked
// for every register in the tests).
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsp::jit::direct {

constexpr size_t max_bytes = 10;

// Register numbers as the hardware numbers them (rax 0 .. r15 15).
enum class alu : uint8_t { add = 0, or_ = 1, and_ = 4, sub = 5, xor_ = 6, cmp = 7 };
enum class shift : uint8_t { shl = 4, shr = 5, sar = 7 };

namespace detail {
inline size_t rex(uint8_t* p, bool w64, unsigned reg, unsigned rm) {
  uint8_t r = static_cast<uint8_t>(0x40 | (w64 ? 8 : 0) | ((reg >> 3) & 1) << 2 | ((rm >> 3) & 1));
  if (r == 0x40) return 0;
  *p = r;
  return 1;
}
inline uint8_t modrm_rr(unsigned reg, unsigned rm) { return static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7)); }
}  // namespace detail

// d op= s (cmp: flags of d - s).
inline size_t alu_rr(uint8_t* p, alu o, unsigned d, unsigned s, bool w64) {
  size_t n = detail::rex(p, w64, s, d);
  p[n++] = static_cast<uint8_t>(static_cast<unsigned>(o) << 3 | 1);
  p[n++] = detail::modrm_rr(s, d);
  return n;
}

// d := s.
inline size_t mov_rr(uint8_t* p, unsigned d, unsigned s, bool w64) {
  size_t n = detail::rex(p, w64, s, d);
  p[n++] = 0x89;
  p[n++] = detail::modrm_rr(s, d);
  return n;
}

// d op= imm (sign-extended to 64 bits for a 64-bit d); the short form for an
// immediate in -128..127. Not for rax (the assembler has a shorter form there).
inline size_t alu_ri(uint8_t* p, alu o, unsigned d, int32_t imm, bool w64) {
  size_t n = detail::rex(p, w64, 0, d);
  const bool short_form = imm >= -128 && imm <= 127;
  p[n++] = short_form ? 0x83 : 0x81;
  p[n++] = detail::modrm_rr(static_cast<unsigned>(o), d);
  if (short_form) {
    p[n++] = static_cast<uint8_t>(imm);
  } else {
    for (int i = 0; i < 4; ++i) p[n++] = static_cast<uint8_t>(static_cast<uint32_t>(imm) >> (8 * i));
  }
  return n;
}

// d shifted by count (1 .. 63; 1 has a form of its own).
inline size_t shift_ri(uint8_t* p, shift o, unsigned d, unsigned count, bool w64) {
  size_t n = detail::rex(p, w64, 0, d);
  p[n++] = count == 1 ? 0xD1 : 0xC1;
  p[n++] = detail::modrm_rr(static_cast<unsigned>(o), d);
  if (count != 1) p[n++] = static_cast<uint8_t>(count);
  return n;
}

// d *= s (the low half).
inline size_t imul_rr(uint8_t* p, unsigned d, unsigned s, bool w64) {
  size_t n = detail::rex(p, w64, d, s);
  p[n++] = 0x0F;
  p[n++] = 0xAF;
  p[n++] = detail::modrm_rr(d, s);
  return n;
}

// if (condition code cc holds) d := s; cc is the hardware's condition number
// (0x2 below, 0x3 above or equal, 0x4 equal, ...).
inline size_t cmov_rr(uint8_t* p, unsigned cc, unsigned d, unsigned s, bool w64) {
  size_t n = detail::rex(p, w64, d, s);
  p[n++] = 0x0F;
  p[n++] = static_cast<uint8_t>(0x40 | (cc & 15));
  p[n++] = detail::modrm_rr(d, s);
  return n;
}

// d := k (32 bits; the upper half of the register cleared).
inline size_t mov_ri32(uint8_t* p, unsigned d, uint32_t k) {
  size_t n = detail::rex(p, false, 0, d);
  p[n++] = static_cast<uint8_t>(0xB8 | (d & 7));
  for (int i = 0; i < 4; ++i) p[n++] = static_cast<uint8_t>(k >> (8 * i));
  return n;
}

// d := k (all 64 bits).
inline size_t mov_ri64(uint8_t* p, unsigned d, uint64_t k) {
  size_t n = detail::rex(p, true, 0, d);
  p[n++] = static_cast<uint8_t>(0xB8 | (d & 7));
  for (int i = 0; i < 8; ++i) p[n++] = static_cast<uint8_t>(k >> (8 * i));
  return n;
}

}  // namespace dsp::jit::direct

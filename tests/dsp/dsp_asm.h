// Encoders for the instruction words the tests use.
#pragma once

#include <cstdint>

namespace dsp_asm {

// Each of these is a complete one-word instruction. Encoders for instructions with an extension
// word, such as do_imm, return just the first word, and the caller must place the second right
// after it.
constexpr uint32_t nop = 0x000000, enddo = 0x00008C, stop = 0x000087, rts = 0x00000C, trap = 0x000006, reset = 0x000084;
inline uint32_t imm_move(uint32_t imm8, unsigned dst, uint32_t alu = 0) {
  // Destination 0x10 with imm8 0x12 gives 0x301200. An imm8 above 0xFF would run into the
  // destination field.
  return 0x200000 | (dst << 16) | (imm8 << 8) | alu;
}
inline uint32_t reg_move(unsigned src, unsigned dst, uint32_t alu = 0) {
  return 0x200000 | (src << 13) | (dst << 8) | alu;
}
inline uint32_t alu_only(uint32_t alu) { return 0x200000 | alu; }
inline uint32_t jmp(uint32_t a) { return 0x0C0000 | (a & 0xFFF); }
inline uint32_t jsr(uint32_t a) { return 0x0D0000 | (a & 0xFFF); }
inline uint32_t bra_short(int32_t d) {
  // The displacement is cut to nine bits, -256 to 255, and split around bit 5, which stays clear:
  // -2 becomes 0x1FE, its top four bits 0xF go to bits 6-9 and 0x1E to bits 0-4, giving 0x050FDE.
  uint32_t v = static_cast<uint32_t>(d) & 0x1FF;
  return 0x050C00 | ((v >> 5) << 6) | (v & 0x1F);
}
inline uint32_t bcc_short(unsigned cc, int32_t d) {
  uint32_t v = static_cast<uint32_t>(d) & 0x1FF;
  return 0x050400 | (cc << 12) | ((v >> 5) << 6) | (v & 0x1F);
}
inline uint32_t rep_imm(uint32_t n) { return 0x0600A0 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }
// The 12-bit count is stored low byte first: 0x123 gives 0x062381. The next program word must hold
// the address of the loop's last word.
inline uint32_t do_imm(uint32_t n) { return 0x060080 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }
inline uint32_t do_forever() { return 0x000203; }
// xx must stay below 64, since bit 14 is already set in the base: 64 would encode the same word as
// 0.
inline uint32_t add_imm(uint32_t xx, unsigned d) { return 0x014080 | (xx << 8) | (d << 3); }
inline uint32_t inc(unsigned d) { return 0x000008 | d; }
inline uint32_t dec(unsigned d) { return 0x00000A | d; }
inline uint32_t brkcc(unsigned cc) { return 0x000210 | cc; }
// movem reg,P:(Rn) (write P)
inline uint32_t movem_to_p(unsigned reg, unsigned rn) { return 0x074080 | ((0x20 | rn) << 8) | reg; }
// movec #xx,reg
inline uint32_t movec_imm(uint32_t xx, unsigned reg) { return 0x0500A0 | (xx << 8) | reg; }
// X/Y memory move with an ea: load (w=1) or store (w=0) register code reg (0-31)
inline uint32_t mem_move(unsigned space, bool load, unsigned reg, unsigned ea, uint32_t alu = 0) {
  // The register code is split around the space bit: code 4, space 0, a load and ea_imm give
  // 0x44F400.
  return 0x400000 | (((reg >> 3) & 3) << 20) | (space << 19) | ((reg & 7) << 16) | (load ? 0x8000 : 0) | 0x4000 |
         (ea << 8) | alu;
}
constexpr unsigned ea_post_inc(unsigned n) { return 0x18 | n; }
constexpr unsigned ea_indirect(unsigned n) { return 0x20 | n; }
// Both modes take their address or data from a following word.
constexpr unsigned ea_abs = 0x30, ea_imm = 0x34;

}  // namespace dsp_asm

namespace dsp_asm {
// Unlike do_imm, the following word is a displacement from the DOR itself: 3 after a DOR at
// address 0 ends the loop at 3.
inline uint32_t dor_imm(uint32_t n) { return 0x060090 | ((n & 0xFF) << 8) | ((n >> 8) & 0xF); }
inline uint32_t bsr_short(int32_t d) {
  uint32_t v = static_cast<uint32_t>(d) & 0x1FF;
  return 0x050800 | ((v >> 5) << 6) | (v & 0x1F);
}
inline uint32_t bset_aa(unsigned space, uint32_t aa, unsigned n) { return 0x0A0020 | (aa << 8) | (space << 6) | n; }
inline uint32_t bclr_reg(unsigned reg, unsigned n) { return 0x0AC040 | (reg << 8) | n; }
inline uint32_t btst_reg(unsigned reg, unsigned n) { return 0x0BC060 | (reg << 8) | n; }
inline uint32_t bset_reg(unsigned reg, unsigned n) { return 0x0AC060 | (reg << 8) | n; }
// The jump target goes in the following word.
inline uint32_t jclr_reg(unsigned reg, unsigned n) { return 0x0AC000 | (reg << 8) | n; }
}  // namespace dsp_asm

// Instruction set of the audio DSP core: decoding of 24-bit instruction words
// into kinds and operand fields, and the text and byte forms of the data-ALU
// operation of parallel instructions. Pure functions, no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dsp {

// Decoded-instruction kinds (table order of the instruction forms is separate).
enum dsp_kind : uint16_t {
  K_PARALLEL = 0,
  K_ADD_IMM = 1,
  K_ADD_LONG = 2,
  K_SUB_IMM = 3,
  K_SUB_LONG = 4,
  K_CMP_IMM = 5,
  K_CMP_LONG = 6,
  K_CMPU = 7,
  K_AND_IMM = 8,
  K_AND_LONG = 9,
  K_OR_LONG = 10,
  K_OR_IMM = 11,
  K_EOR_IMM = 12,
  K_EOR_LONG = 13,
  K_ANDI = 14,
  K_ORI = 15,
  K_ASL_IMM = 16,
  K_ASR_IMM = 17,
  K_LSL_IMM = 18,
  K_LSR_IMM = 19,
  K_ASL_REG = 20,
  K_ASR_REG = 21,
  K_LSL_REG = 22,
  K_LSR_REG = 23,
  K_BCC_SHORT = 24,
  K_BCC_LONG = 25,
  K_BRA_SHORT = 26,
  K_BRA_LONG = 27,
  K_BSR_SHORT = 28,
  K_BSR_LONG = 29,
  K_BCC_RN = 30,
  K_BRA_RN = 31,
  K_BSR_RN = 32,
  K_BSCC_SHORT = 33,
  K_BSCC_LONG = 34,
  K_BSCC_RN = 35,
  K_BRKCC = 36,
  K_JCC_ABS = 37,
  K_JCC_EA = 38,
  K_JMP_ABS = 39,
  K_JMP_EA = 40,
  K_JSCC_ABS = 41,
  K_JSCC_EA = 42,
  K_JSR_ABS = 43,
  K_JSR_EA = 44,
  K_BCHG = 45,
  K_BCLR = 50,
  K_BSET = 55,
  K_BTST = 60,  // + form 0..4 (ea, aa, pp, qq, D)
  K_BRCLR = 65,
  K_BRSET = 70,
  K_BSCLR = 75,
  K_BSSET = 80,  // + form
  K_JCLR = 85,
  K_JSET = 90,
  K_JSCLR = 95,
  K_JSSET = 100,  // + form
  K_DO_EA = 105,
  K_DO_AA = 106,
  K_DO_IMM = 107,
  K_DO_REG = 108,
  K_DO_FOREVER = 109,
  K_DOR_EA = 110,
  K_DOR_AA = 111,
  K_DOR_IMM = 112,
  K_DOR_REG = 113,
  K_DOR_FOREVER = 114,
  K_ENDDO = 115,
  K_REP_EA = 116,
  K_REP_AA = 117,
  K_REP_IMM = 118,
  K_REP_REG = 119,
  K_MOVE_DISP_LONG = 120,
  K_MOVE_DISP_SHORT = 121,
  K_MOVEC_EA = 122,
  K_MOVEC_AA = 123,
  K_MOVEC_REG = 124,
  K_MOVEC_IMM = 125,
  K_MOVEM_EA = 126,
  K_MOVEM_AA = 127,
  K_MOVEP_EA_PP = 128,
  K_MOVEP_EA_QQ = 129,
  K_MOVEP_PP_PEA = 130,
  K_MOVEP_PP_REG = 131,
  K_MOVEP_QQ_PEA = 132,
  K_MOVEP_QQ_REG = 133,
  K_MPY_SHIFT = 134,
  K_MPYI = 135,
  K_MPYRI = 136,
  K_MACI = 137,
  K_MACRI = 138,
  K_DMAC = 139,
  K_MAC_SU = 140,
  K_MPY_SU = 141,
  K_DIV = 142,
  K_LUA_EA = 143,
  K_LUA_DISP = 144,
  K_LRA_REG = 145,
  K_LRA_ABS = 146,
  K_NORM = 147,
  K_TCC = 148,
  K_NOP = 149,
  K_DEC = 150,
  K_INC = 151,
  K_ILLEGAL = 152,
  K_RESET = 153,
  K_RTI = 154,
  K_RTS = 155,
  K_STOP = 156,
  K_WAIT = 157,
  K_CLB = 158,
  K_NORMF = 159,
  K_DEBUG = 160,
  K_DEBUGCC = 161,
  K_TRAP = 162,
  K_TRAPCC = 163,
  K_MERGE = 164,
  K_EXTRACT_REG = 165,
  K_EXTRACT_IMM = 166,
  K_EXTRACTU_REG = 167,
  K_EXTRACTU_IMM = 168,
  K_INSERT_REG = 169,
  K_INSERT_IMM = 170,
  K_VSL = 171,
  K_PFLUSH = 172,
  K_PFLUSHUN = 173,
  K_PFREE = 174,
  K_PLOCK = 175,
  K_PLOCKR = 176,
  K_PUNLOCK = 177,
  K_PUNLOCKR = 178,
  K_UNDEFINED = 180,
};

// Register codes of the 6-bit register field.
enum : uint8_t {
  R_X0 = 4,
  R_X1 = 5,
  R_Y0 = 6,
  R_Y1 = 7,
  R_A0 = 8,
  R_B0 = 9,
  R_A2 = 10,
  R_B2 = 11,
  R_A1 = 12,
  R_B1 = 13,
  R_A = 14,
  R_B = 15,
  R_R0 = 16,
  R_N0 = 24,
  R_M0 = 32,
  R_EP = 42,
  R_REP_SAVE = 43,
  R_VBA = 48,
  R_SC = 49,
  R_SZ = 56,
  R_SR = 57,
  R_OMR = 58,
  R_SP = 59,
  R_SSH = 60,
  R_SSL = 61,
  R_LA = 62,
  R_LC = 63,
};

// Codes that name no register (bit n for code n).
constexpr uint64_t kInvalidRegisterMask = 0x00FCFB000000000FULL;
// EP, SC, SZ, OMR, SP, SSH, SSL.
constexpr uint64_t kStackModeRegisterMask = 0x3D02040000000000ULL;

inline bool dsp_register_invalid(unsigned code) { return code >= 64 || ((kInvalidRegisterMask >> code) & 1); }
inline bool dsp_register_stack_mode(unsigned code) { return code < 64 && ((kStackModeRegisterMask >> code) & 1); }

extern const char* const dsp_register_names[64];

// Data-ALU operation of a parallel instruction.
struct dsp_alu_op {
  uint8_t kind = 0;  // 0..40
  uint8_t src = 0;   // source accumulator, or 24-bit register code (28-35), or pair high code (16-19), or S1 (36-39)
  uint8_t src2 = 0;  // pair low code (16-19) or S2 (36-39)
  uint8_t dst = 0;   // destination accumulator 0 A, 1 B
  uint8_t neg = 0;   // multiply sign bit k
  bool operator==(const dsp_alu_op&) const = default;
};

// One decoded instruction. Field meaning depends on the kind (see decode.cpp).
struct dsp_instruction {
  uint16_t kind = K_UNDEFINED;
  uint8_t move_class = 0;
  uint8_t cc = 0;       // condition code
  uint8_t acc = 0;      // destination accumulator D (0 A, 1 B)
  uint8_t acc2 = 0;     // source accumulator S / S2
  uint8_t reg = 0;      // register code (S1, D, S, R, ...)
  uint8_t reg2 = 0;     // second register code
  uint8_t field = 0;    // ea MMMRRR, aa, pp or qq field
  uint8_t space = 0;    // 0 X, 1 Y
  uint8_t space2 = 0;   // second space (movep)
  uint8_t w = 0;        // direction
  uint8_t n = 0;        // bit number, shift count, small immediate, variant
  uint8_t neg = 0;      // negate k
  uint8_t rn = 0;       // address register number
  uint8_t rn2 = 0;      // second address register number
  uint8_t form = 0;     // bit-operation form 0 ea, 1 aa, 2 pp, 3 qq, 4 register; tcc pairs bit0 data, bit1 address
  uint8_t variant = 0;  // multiply variant, sign mode, etc.
  int32_t imm = 0;      // immediate, displacement, count
  uint32_t word = 0;    // the (normalised) instruction word
  dsp_alu_op alu;
};

struct dsp_decode_row {
  const char* name;
  uint32_t mask;
  uint32_t pattern;
  uint16_t kind;
  uint8_t aux;
  bool ea_form;
  bool long_ea;
};

extern const dsp_decode_row dsp_decode_table[185];

struct dsp_decode_bucket {
  uint8_t count;
  uint8_t rows[34];
};
// Rows whose mask and pattern admit each value of word bits 19..16.
const dsp_decode_bucket* dsp_decode_buckets();

dsp_instruction dsp_decode(uint32_t word);
unsigned dsp_instruction_words(const dsp_instruction& inst);
dsp_alu_op dsp_decode_alu(uint32_t word);

// Text and byte forms of the data-ALU operation.
bool dsp_format_alu(const dsp_alu_op& op, std::string& sink);
std::string dsp_alu_text(const dsp_alu_op& op);
std::optional<dsp_alu_op> dsp_parse_alu(std::string_view text);
std::optional<uint8_t> dsp_encode_alu(const dsp_alu_op& op);

struct dsp_opcode_form {
  std::string name;
  uint32_t mask;
  uint32_t pattern;
  bool enabled;
};
std::vector<dsp_opcode_form> dsp_opcode_forms();

struct dsp_encode_error {
  int value;
};
std::string dsp_encode_error_text(const dsp_encode_error& e);

}  // namespace dsp

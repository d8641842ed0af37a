/*
 * Turns guest addresses into instruction records, each decoded on first request and then returned
 * from a table. A lookup goes to the dense table when the address lies in its range and to the map
 * otherwise; both hold pointers to the same kind of record, whose operands live in separate
 * blocks. Addresses that do not decode get a record too, marked invalid, so callers always receive
 * a pointer and test its valid flag.
 */
#include "decode.h"

#include <algorithm>
#include <cstdio>

namespace plov::translate {

// Written by hand: the translator formats several addresses for every instruction.
static void put_hex8(char* out, uint32_t v) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Works from the last digit back and writes exactly eight characters, with no NUL.
  for (int i = 7; i >= 0; --i, v >>= 4) out[i] = digits[v & 0xF];
}
std::string hex8(uint32_t v) {
  std::string s(8, '0');
  put_hex8(s.data(), v);
  return s;
}
std::string chex(uint32_t v) {
  // The digits replace positions 2 to 9, between the prefix and the suffix.
  std::string s = "0x00000000u";
  put_hex8(s.data() + 2, v);
  return s;
}

std::string spaced(const std::string& t) {
  std::string o;
  int depth = 0;
  for (char c : t) {
    if (c == '[') depth++;
    if (c == ']') depth--;
    // Signs outside brackets stay as they are.
    if (depth > 0 && (c == '+' || c == '-' || c == '*')) {
      o += ' ';
      o += c;
      o += ' ';
    } else {
      o += c;
    }
  }
  return o;
}

// The image is kept by reference and must outlive the decoder.
Decoder::Decoder(const xbe::Image& img) : img_(img) {
  ZydisDecoderInit(&dec_, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
  // The guest CPU is a Pentium III: F3 0F BC and F3 0F BD run as BSF and BSR (the
  // prefix is ignored), and the hint space 0F 19-0F 1F and 0F 18 /4-7 runs as NOPs,
  // ENDBR32 and the bound-register forms among them. Later CPUs give these bytes
  // meanings the guest never sees.
  for (ZydisDecoderMode later : {ZYDIS_DECODER_MODE_TZCNT, ZYDIS_DECODER_MODE_LZCNT, ZYDIS_DECODER_MODE_CET,
                                 ZYDIS_DECODER_MODE_MPX, ZYDIS_DECODER_MODE_CLDEMOTE})
    ZydisDecoderEnableMode(&dec_, later, ZYAN_FALSE);
  ZydisFormatterInit(&fmt_, ZYDIS_FORMATTER_STYLE_INTEL);
  ZydisFormatterSetProperty(&fmt_, ZYDIS_FORMATTER_PROP_HEX_UPPERCASE, ZYAN_FALSE);
  ZydisFormatterSetProperty(&fmt_, ZYDIS_FORMATTER_PROP_FORCE_SIZE, ZYAN_TRUE);
  const uint32_t low = img.code_low(), high = img.code_high();
  // A code range that is empty or spans more than 64 MiB gets no dense table; at() then uses the
  // map for every address.
  if (low < high && high - low <= (64u << 20)) {
    dense_low_ = low;
    dense_.resize(high - low);
  }
}

const Insn* Decoder::at(uint32_t a) {
  // An address below dense_low_ wraps to a huge unsigned offset, so one compare checks both ends
  // of the range.
  if (const uint32_t offset = a - dense_low_; offset < dense_.size()) {
    Insn*& slot = dense_[offset];
    if (!slot) slot = decode(a);
    return slot;
  }
  auto it = cache_.find(a);
  if (it != cache_.end()) return it->second;
  return cache_[a] = decode(a);
}

Insn* Decoder::decode(uint32_t a) {
  // A deque does not move its elements when it grows at the end, so the pointers handed out
  // earlier stay valid.
  Insn* insn = &insns_.emplace_back();
  insn->address = a;
  uint32_t avail = 0;
  const uint8_t* p = img_.is_executable(a) ? img_.bytes_at(a, &avail) : nullptr;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT]{};
  ZydisDecodedInstruction in;
  // An x86 instruction has at most 15 bytes; fewer are offered when the available bytes end
  // sooner.
  if (p && avail > 0 && ZYAN_SUCCESS(ZydisDecoderDecodeFull(&dec_, p, std::min<uint32_t>(avail, 15), &in, ops))) {
    insn->valid = true;
    insn->length = in.length;
    insn->in = {in.mnemonic,      in.length,        in.operand_width,
                in.address_width, in.operand_count, in.operand_count_visible,
                in.attributes,    in.cpu_flags};
    char buf[256];
    // Passing the address lets the formatter print relative targets as absolute addresses.
    ZydisFormatterFormatInstruction(&fmt_, &in, ops, in.operand_count_visible, buf, sizeof buf, a, nullptr);
    insn->text = spaced(buf);
  } else {
    // A length of 1 keeps next() moving past bytes that do not decode.
    insn->length = 1;
    insn->text = "undecodable bytes";
  }
  // With at least four entries, callers can look at op[0] or op[1] before knowing the operand
  // count. The count includes hidden operands.
  const size_t count = std::max<int>(4, insn->valid ? insn->in.operand_count : 0);
  constexpr size_t block = 8192;
  // An instruction's operands must be contiguous, so a block with too few entries left is
  // abandoned for a new one. The initial count of 0 makes the first call allocate.
  if (operands_left_ < count) {
    operand_blocks_.push_back(std::make_unique<ZydisDecodedOperand[]>(block));
    operands_left_ = block;
  }
  ZydisDecodedOperand* stored = operand_blocks_.back().get() + (block - operands_left_);
  operands_left_ -= count;
  std::copy(ops, ops + count, stored);
  insn->op = stored;
  return insn;
}

bool is_jcc(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_JB:
    case ZYDIS_MNEMONIC_JBE:
    case ZYDIS_MNEMONIC_JL:
    case ZYDIS_MNEMONIC_JLE:
    case ZYDIS_MNEMONIC_JNB:
    case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_JNL:
    case ZYDIS_MNEMONIC_JNLE:
    case ZYDIS_MNEMONIC_JNO:
    case ZYDIS_MNEMONIC_JNP:
    case ZYDIS_MNEMONIC_JNS:
    case ZYDIS_MNEMONIC_JNZ:
    case ZYDIS_MNEMONIC_JO:
    case ZYDIS_MNEMONIC_JP:
    case ZYDIS_MNEMONIC_JS:
    case ZYDIS_MNEMONIC_JZ:
    case ZYDIS_MNEMONIC_JCXZ:
    case ZYDIS_MNEMONIC_JECXZ:
    case ZYDIS_MNEMONIC_LOOP:
    case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
      return true;
    default:
      return false;
  }
}

bool relative_target(const Insn& i, uint32_t* target) {
  if (i.visible() < 1) return false;
  if (i.in.operand_width == 16) return false;  // a 16-bit instruction pointer: no lowering
  const ZydisDecodedOperand& o = i.op[0];
  // The displacement counts from the following instruction: a two-byte jump at 0x1000 with value
  // -2 targets 0x1000 itself. The target is written only on success.
  if (o.type != ZYDIS_OPERAND_TYPE_IMMEDIATE || !o.imm.is_relative) return false;
  *target = (uint32_t)(i.next() + (uint32_t)o.imm.value.s);
  return true;
}

}  // namespace plov::translate

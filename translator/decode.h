// Decoding of the guest's x86-32 code: one record per instruction, decoded once with
// Zydis and kept, with the text that stop reports show.
#pragma once

#include <Zydis/Zydis.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "xbe.h"

namespace plov::translate {

// A guest address as eight upper-case hex digits ("0001A2F0"), as labels and
// function names write it, and as an unsigned C++ literal ("0x0001A2F0u").
std::string hex8(uint32_t v);
std::string chex(uint32_t v);

// What the lowering reads of Zydis's instruction record, kept in place of the whole
// record (which is larger than everything else an instruction keeps): the same
// field names, so that code reads it as it would read the record.
struct InsnInfo {
  ZydisMnemonic mnemonic = ZYDIS_MNEMONIC_INVALID;
  ZyanU8 length = 0;
  ZyanU8 operand_width = 0;
  ZyanU8 address_width = 0;
  ZyanU8 operand_count = 0;
  ZyanU8 operand_count_visible = 0;
  ZydisInstructionAttributes attributes = 0;
  const ZydisAccessedFlags* cpu_flags = nullptr;
};

struct Insn {
  uint32_t address = 0;
  uint32_t length = 0;
  bool valid = false;
  InsnInfo in{};
  // The decoded operands (at least four entries, zero past the instruction's count),
  // kept small because every instruction of the title stays decoded; the decoder
  // holds them.
  const ZydisDecodedOperand* op = nullptr;
  std::string text;
  uint32_t next() const { return address + length; }
  ZydisMnemonic m() const { return in.mnemonic; }
  int visible() const { return in.operand_count_visible; }
};

// Instruction text as the stop reports write it: lower-case Intel syntax with blanks
// around the signs of a memory operand ("dword ptr [ebp + 0x5c]").
std::string spaced(const std::string& t);

class Decoder {
 public:
  explicit Decoder(const xbe::Image& img);
  // Decodes the instruction at a guest address inside an executable section.
  const Insn* at(uint32_t a);
  // True when an entry may start here: executable bytes that decode.
  bool code_at(uint32_t a) { return img_.is_executable(a) && at(a)->valid; }

 private:
  const xbe::Image& img_;
  ZydisDecoder dec_;
  ZydisFormatter fmt_;
  // Decoded instructions by address: a dense table over the executable range (one
  // slot per byte), so that the many lookups of discovery and lowering take constant
  // time; a map for addresses outside it.
  uint32_t dense_low_ = 0;
  std::vector<Insn*> dense_;
  std::map<uint32_t, Insn*> cache_;
  // The records and their operands, allocated in blocks: a title has hundreds of
  // thousands of instructions, and one allocation each would dominate decoding.
  std::deque<Insn> insns_;
  std::vector<std::unique_ptr<ZydisDecodedOperand[]>> operand_blocks_;
  size_t operands_left_ = 0;
  Insn* decode(uint32_t a);
};

// Conditional branches, JCXZ/JECXZ and the LOOP forms: relative jumps that may fall through.
bool is_jcc(ZydisMnemonic m);

// The target of a relative jump or call; false for other operands and for a 16-bit
// instruction pointer, which has no lowering.
bool relative_target(const Insn& i, uint32_t* target);

}  // namespace plov::translate

// Decoding of instruction words and the text and byte forms of data-ALU operations.
#include <gtest/gtest.h>

#include "dsp_isa.h"

using namespace dsp;

TEST(DspDecode, BucketIndexAdmitsEveryRowByBits19To16) {
  const unsigned expected[16] = {25, 33, 3, 2, 11, 7, 12, 4, 3, 3, 21, 21, 27, 17, 1, 1};
  const dsp_decode_bucket* b = dsp_decode_buckets();
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(b[v].count, expected[v]) << "bucket " << v;
}

TEST(DspDecode, FixedWords) {
  struct c {
    uint32_t word;
    unsigned kind;
    unsigned words;
  } cases[] = {
      {0x000000, K_NOP, 1},       {0x00008C, K_ENDDO, 1},
      {0x000005, K_ILLEGAL, 1},   {0x000084, K_RESET, 1},
      {0x00000C, K_RTS, 1},       {0x000004, K_RTI, 1},
      {0x000006, K_TRAP, 1},      {0x000087, K_STOP, 1},
      {0x0AF080, K_JMP_EA, 2},  // jmp absolute (ea 110000)
      {0x0AE080, K_JMP_EA, 1},  // jmp (r0)  (ea 100000)
      {0x0AD880, K_JMP_EA, 1},  // jmp (r0)+
      {0x0C0123, K_JMP_ABS, 1},   {0x0D10C0, K_BRA_LONG, 2},
      {0x060680, K_DO_IMM, 2},    {0x0600A0 | (3 << 8), K_REP_IMM, 1},
      {0x123456 & 0x0, K_NOP, 1},
  };
  for (const c& t : cases) {
    dsp_instruction i = dsp_decode(t.word);
    EXPECT_EQ(i.kind, t.kind) << std::hex << t.word;
    EXPECT_EQ(dsp_instruction_words(i), t.words) << std::hex << t.word;
  }
  EXPECT_EQ(dsp_instruction_words(dsp_decode(0xFFFFFF & 0x000200)), 1u);  // debug
}

TEST(DspDecode, ParallelClassesAndNoMove) {
  dsp_instruction i = dsp_decode(0x200000);
  EXPECT_EQ(i.kind, K_PARALLEL);
  EXPECT_EQ(i.move_class, 2);
  EXPECT_EQ(i.alu.kind, 0);
  // X: move with immediate data into a register: X and Y forms normalise alike.
  uint32_t x_imm = 0x44F400 | 0x00;  // x0 <- #xxxx (X form, ea 110100)
  uint32_t y_imm = 0x4CF400;         // x0 <- #xxxx written as the Y form
  EXPECT_EQ(dsp_decode(x_imm).word, dsp_decode(y_imm).word);
  EXPECT_EQ(dsp_decode(x_imm).kind, K_PARALLEL);
  EXPECT_EQ(dsp_instruction_words(dsp_decode(x_imm)), 2u);
  // L: move with immediate data is refused.
  EXPECT_EQ(dsp_decode(0x40F400).kind, K_UNDEFINED);
  // register-to-register move naming code 0-3 is refused; an immediate short move is not.
  EXPECT_EQ(dsp_decode(0x200400).kind, K_UNDEFINED);
  EXPECT_EQ(dsp_decode(0x21C400).kind, K_PARALLEL);  // x0 -> a (codes 4 and 14)
  EXPECT_EQ(dsp_decode(0x301200).kind, K_PARALLEL);  // #$12,r0 immediate short move
}

TEST(DspDecode, JclrWithMode110IsTheDisplacementMove) {
  // jclr #n,X:ea pattern with ea 110000: the row is skipped and the word is
  // "move X:(r0 + xxxx)".
  for (uint32_t base : {0x0A4080u, 0x0A40A0u, 0x0B4080u, 0x0B40A0u}) {
    dsp_instruction i = dsp_decode(base | 0x3000 | 4);
    EXPECT_EQ(i.kind, K_MOVE_DISP_LONG) << std::hex << base;
    EXPECT_EQ(i.rn, 0);
  }
}

TEST(DspDecode, RefusedRegisterCodes) {
  EXPECT_EQ(dsp_decode(0x0440A0 | (40 << 8) | 4).kind, K_UNDEFINED);  // movec r1,r2 with code 40
  EXPECT_EQ(dsp_decode(0x0440A0 | (4 << 8) | 40).kind, K_UNDEFINED);
  EXPECT_EQ(dsp_decode(0x0AC060 | (50 << 8)).kind, K_UNDEFINED);  // bset #n, code 50
  EXPECT_EQ(dsp_decode(0x0AC060 | (R_X0 << 8)).kind, K_BSET + 4);
}

TEST(DspDecode, AluBytes) {
  EXPECT_EQ(dsp_decode_alu(0x15).kind, 13);
  EXPECT_EQ(dsp_decode_alu(0x1D).kind, 12);
  EXPECT_EQ(dsp_decode_alu(0x04).kind, 40);
  EXPECT_EQ(dsp_decode_alu(0x08).kind, 40);
  EXPECT_EQ(dsp_decode_alu(0x0C).kind, 40);
  EXPECT_EQ(dsp_decode_alu(0x0D).kind, 4);
  EXPECT_EQ(dsp_alu_text(dsp_decode_alu(0x9A)), "mac +y0,y0,b");
  EXPECT_EQ(dsp_alu_text(dsp_decode_alu(0x1D)), "max a,b");
  EXPECT_EQ(dsp_alu_text(dsp_decode_alu(0x15)), "maxm a,b");
}

TEST(DspDecode, AluFormsRoundTripForEveryDefinedByte) {
  for (unsigned b = 0; b < 256; ++b) {
    dsp_alu_op op = dsp_decode_alu(b);
    if (op.kind == 40) {
      EXPECT_FALSE(dsp_encode_alu(op).has_value()) << b;
      continue;
    }
    std::string text = dsp_alu_text(op);
    std::optional<dsp_alu_op> parsed = dsp_parse_alu(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, op) << text;
    std::optional<uint8_t> enc = dsp_encode_alu(*parsed);
    ASSERT_TRUE(enc.has_value()) << text;
    EXPECT_EQ(*enc, b) << text;
  }
}

TEST(DspDecode, AluTextRejections) {
  for (const char* bad : {"mpy x0,x0,a", "mac +x0,x1,a", "add q,a", "tfr a,a", "max b,a", "addl x0,a", "", "add"})
    EXPECT_FALSE(dsp_parse_alu(bad).has_value()) << bad;
}

TEST(DspDecode, FormsListTheTableInOrder) {
  auto forms = dsp_opcode_forms();
  ASSERT_EQ(forms.size(), 185u);
  EXPECT_EQ(forms.front().name, "add #xx, D");
  EXPECT_EQ(forms.back().name, "wait");
  EXPECT_EQ(dsp_encode_error_text({3}), "encode error: 3");
}

// Every form of the table is reachable: some word with its fixed bits
// decodes to the form's kind (variable bits filled at random; refused
// register codes and addressing modes make some fills undefined).
TEST(DspDecode, EveryFormDecodesToItsKind) {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const dsp_decode_row& row : dsp_decode_table) {
    bool hit = false;
    for (int i = 0; i < 4000 && !hit; ++i) {
      uint32_t w = (row.pattern | (next() & ~row.mask)) & 0xFFFFFF;
      dsp_instruction d = dsp_decode(w);
      hit = d.kind == row.kind;
    }
    EXPECT_TRUE(hit) << row.name;
  }
}

// Instruction lengths follow the addressing mode of the extension word.
TEST(DspDecode, LengthsFollowTheExtensionWord) {
  struct c {
    uint32_t word;
    unsigned words;
  } cases[] = {
      {0x0AF080, 2},  // jmp absolute
      {0x0AD880, 1},  // jmp (r0)+
      {0x0BF080, 2},  // jsr absolute
      {0x0A70C4, 2},  // move x:(r0+xxxx),x0
      {0x56F400, 2},  // move #xxxx,a
      {0x56D800, 1},  // move x:(r0)+,a
      {0x0D1080, 2},  // bsr xxxx
      {0x060480, 2},  // do #4,expr
      {0x0604A0, 1},  // rep #4
      {0x0141C0, 2},  // mpyi
      {0x0C1880, 2},  // extractu #CO
      {0x000000, 1},  // nop
  };
  for (const c& t : cases) EXPECT_EQ(dsp_instruction_words(dsp_decode(t.word)), t.words) << std::hex << t.word;
}

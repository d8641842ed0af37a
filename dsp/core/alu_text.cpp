// Text and byte forms of the data-ALU operation of parallel instructions, and
// the list of instruction forms.
#include <array>

#include "dsp_isa.h"

namespace dsp {
namespace {

// Any nonzero value reads as b, so the caller's `dst ^ 1` names the opposite accumulator only
// while dst is 0 or 1.
const char* acc_name(unsigned a) { return a ? "b" : "a"; }

struct mnemonic_entry {
  const char* text;
  // The shape decides which operands the formatter prints and which ones the parser demands. Shape
  // 6 keeps its operands, if it has them, inside the text itself.
  uint8_t shape;  // 0 none, 1 other acc + dst, 2 dst only, 3 pair + dst, 4 reg + dst, 5 multiply, 6 fixed
};

// The position in this table is the operation's kind, and the parser and encoder test those
// positions as plain numbers, so reordering or inserting a row breaks both. A mnemonic may appear
// more than once: add is kind 7 between accumulators, 16 with a register pair and 28 with a single
// register.
const std::array<mnemonic_entry, 41> kMnemonics = {{
    {"move", 0}, {"tfr", 1}, {"addr", 1}, {"tst", 2}, {"cmp", 1},  {"subr", 1},      {"cmpm", 1},
    {"add", 1},  {"rnd", 2}, {"addl", 1}, {"clr", 2}, {"sub", 1},  {"max a,b", 6},   {"maxm a,b", 6},
    {"subl", 1}, {"not", 2}, {"add", 3},  {"adc", 3}, {"sub", 3},  {"sbc", 3},       {"asr", 2},
    {"lsr", 2},  {"abs", 2}, {"ror", 2},  {"asl", 2}, {"lsl", 2},  {"neg", 2},       {"rol", 2},
    {"add", 4},  {"tfr", 4}, {"or", 4},   {"eor", 4}, {"sub", 4},  {"cmp", 4},       {"and", 4},
    {"cmpm", 4}, {"mpy", 5}, {"mpyr", 5}, {"mac", 5}, {"macr", 5}, {"undefined", 6},
}};

// Read the two tables by column: index q gives one allowed ordered pair of multiply operands, and
// q itself becomes bits 4 to 6 of the opcode byte. Index 2 is x1,x0; the reverse order x0,x1 has
// no entry.
const uint8_t kQQQ_S1[8] = {R_X0, R_Y0, R_X1, R_Y1, R_X0, R_Y0, R_X1, R_Y1};
const uint8_t kQQQ_S2[8] = {R_X0, R_Y0, R_X0, R_Y0, R_Y1, R_X0, R_Y0, R_X1};

int reg24_code(std::string_view s) {
  if (s == "x0") return R_X0;
  if (s == "x1") return R_X1;
  if (s == "y0") return R_Y0;
  if (s == "y1") return R_Y1;
  return -1;
}
int acc_code(std::string_view s) { return s == "a" ? 0 : s == "b" ? 1 : -1; }

// The pieces are views into the caller's text and are not trimmed. Empty input gives one empty
// piece and a trailing comma adds another, so the size checks in the parser count every comma.
std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> out;
  size_t p = 0;
  while (true) {
    size_t c = s.find(',', p);
    out.push_back(s.substr(p, c == std::string_view::npos ? std::string_view::npos : c - p));
    if (c == std::string_view::npos) break;
    p = c + 1;
  }
  return out;
}

}  // namespace

// Appends to sink rather than replacing it, and leaves it untouched when the kind is outside the
// table.
bool dsp_format_alu(const dsp_alu_op& op, std::string& sink) {
  if (op.kind > 40) return false;
  const mnemonic_entry& m = kMnemonics[op.kind];
  sink += m.text;
  switch (m.shape) {
    case 1:
      sink += ' ';
      // The source is derived from dst here; op.src is not consulted.
      sink += acc_name(op.dst ^ 1);
      sink += ',';
      sink += acc_name(op.dst);
      break;
    case 2:
      sink += ' ';
      sink += acc_name(op.dst);
      break;
    case 3:
      sink += ' ';
      sink += op.src == R_Y1 ? "y" : "x";
      sink += ',';
      sink += acc_name(op.dst);
      break;
    case 4:
      sink += ' ';
      sink += dsp_register_names[op.src & 63];
      sink += ',';
      sink += acc_name(op.dst);
      break;
    case 5:
      sink += ' ';
      sink += op.neg ? '-' : '+';
      sink += dsp_register_names[op.src & 63];
      sink += ',';
      sink += dsp_register_names[op.src2 & 63];
      sink += ',';
      sink += acc_name(op.dst);
      break;
    default:
      break;
  }
  return true;
}

// A kind outside the table gives an empty string, since the formatter's result is dropped.
std::string dsp_alu_text(const dsp_alu_op& op) {
  std::string s;
  dsp_format_alu(op, s);
  return s;
}

std::optional<dsp_alu_op> dsp_parse_alu(std::string_view text) {
  dsp_alu_op op;
  if (text == "move") return op;
  // Texts with fixed operands are matched whole before the split at the space, because the table
  // search below has no case for their shape.
  if (text == "max a,b") {
    op.kind = 12;
    return op;
  }
  if (text == "maxm a,b") {
    op.kind = 13;
    return op;
  }
  if (text == "undefined") {
    op.kind = 40;
    return op;
  }
  size_t sp = text.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  std::string_view mn = text.substr(0, sp);
  std::vector<std::string_view> args = split_commas(text.substr(sp + 1));
  for (unsigned k = 1; k < 40; ++k) {
    const mnemonic_entry& m = kMnemonics[k];
    // Each `continue` in the switch moves on to the next kind, which is how repeated mnemonics are
    // told apart. For "add x0,a", kind 7 fails because x0 is no accumulator, kind 16 because it is
    // not x or y, and kind 28 accepts it.
    if (mn != m.text) continue;
    switch (m.shape) {
      case 1: {
        if (args.size() != 2) continue;
        int s = acc_code(args[0]), d = acc_code(args[1]);
        // Equal accumulators are refused because the opcode stores just the destination and
        // implies the other as source.
        if (s < 0 || d < 0 || s == d) continue;
        op.kind = k;
        op.dst = d;
        op.src = s;
        return op;
      }
      case 2: {
        if (args.size() != 1) continue;
        int d = acc_code(args[0]);
        if (d < 0) continue;
        op.kind = k;
        op.dst = d;
        if (k == 3 || k == 8 || k == 10 || k == 15) op.src = 0;
        return op;
      }
      case 3: {
        if (args.size() != 2) continue;
        int d = acc_code(args[1]);
        if (d < 0 || (args[0] != "x" && args[0] != "y")) continue;
        op.kind = k;
        op.dst = d;
        // A pair is held as its 1 register in src and its 0 register in src2; the encoder checks
        // both.
        op.src = args[0] == "x" ? R_X1 : R_Y1;
        op.src2 = args[0] == "x" ? R_X0 : R_Y0;
        return op;
      }
      case 4: {
        if (args.size() != 2) continue;
        int r = reg24_code(args[0]), d = acc_code(args[1]);
        if (r < 0 || d < 0) continue;
        op.kind = k;
        op.dst = d;
        op.src = r;
        return op;
      }
      case 5: {
        // The sign is mandatory and belongs to the first operand, matching what the formatter
        // writes.
        if (args.size() != 3 || args[0].empty() || (args[0][0] != '+' && args[0][0] != '-')) continue;
        int s1 = reg24_code(args[0].substr(1)), s2 = reg24_code(args[1]), d = acc_code(args[2]);
        if (s1 < 0 || s2 < 0 || d < 0) continue;
        bool found = false;
        for (unsigned q = 0; q < 8; ++q) found |= kQQQ_S1[q] == s1 && kQQQ_S2[q] == s2;
        if (!found) continue;
        op.kind = k;
        op.dst = d;
        op.src = s1;
        op.src2 = s2;
        op.neg = args[0][0] == '-';
        return op;
      }
      default:
        break;
    }
  }
  return std::nullopt;
}

// Bit 3 of the byte is the destination accumulator in every form that has one. As an example,
// "macr -y1,x1,b" is kind 39 with q = 7: 0x80 | 0x70 | 8 | 4 | 3 = 0xFF. Kind 40 has no encoding
// and yields nullopt.
std::optional<uint8_t> dsp_encode_alu(const dsp_alu_op& op) {
  unsigned d = op.dst & 1;
  unsigned k = op.kind;
  if (k == 0) return 0;
  // max and maxm share low value 5 of the 0x10 group, with bit 3 telling them apart; the switch
  // below therefore skips from 4 to 6.
  if (k == 12) return 0x1D;
  if (k == 13) return 0x15;
  // Low value 4 is skipped, so the kind cannot be used directly. The -1 is a filler for kind 0,
  // which has already returned.
  static const int g0[7] = {-1, 1, 2, 3, 5, 6, 7};  // kinds 1..6 -> OOO
  if (k >= 1 && k <= 6) return static_cast<uint8_t>((d << 3) | g0[k]);
  switch (k) {
    case 7:
      return static_cast<uint8_t>(0x10 | (d << 3) | 0);
    case 8:
      return static_cast<uint8_t>(0x10 | (d << 3) | 1);
    case 9:
      return static_cast<uint8_t>(0x10 | (d << 3) | 2);
    case 10:
      return static_cast<uint8_t>(0x10 | (d << 3) | 3);
    case 11:
      return static_cast<uint8_t>(0x10 | (d << 3) | 4);
    case 14:
      return static_cast<uint8_t>(0x10 | (d << 3) | 6);
    case 15:
      return static_cast<uint8_t>(0x10 | (d << 3) | 7);
    default:
      break;
  }
  if (k >= 16 && k <= 19) {
    unsigned grp;
    if (op.src == R_X1 && op.src2 == R_X0)
      grp = 2;
    else if (op.src == R_Y1 && op.src2 == R_Y0)
      grp = 3;
    else
      return std::nullopt;
    // These low values interleave with 2, 3, 6 and 7 used by kinds 20 to 27 in the same two
    // groups, so the byte stays unique: "sbc y,a" is 0x35 and "asl a" is 0x32.
    static const unsigned o[4] = {0, 1, 4, 5};
    return static_cast<uint8_t>((grp << 4) | (d << 3) | o[k - 16]);
  }
  if (k >= 20 && k <= 27) {
    static const unsigned o[8] = {2, 3, 6, 7, 2, 3, 6, 7};
    unsigned grp = k < 24 ? 2 : 3;
    return static_cast<uint8_t>((grp << 4) | (d << 3) | o[k - 20]);
  }
  if (k >= 28 && k <= 35) {
    int jj;
    switch (op.src) {
      case R_X0:
        jj = 0;
        break;
      case R_Y0:
        jj = 1;
        break;
      case R_X1:
        jj = 2;
        break;
      case R_Y1:
        jj = 3;
        break;
      default:
        return std::nullopt;
    }
    // The low three bits are the offset from kind 28, so those eight table rows must stay in
    // opcode order.
    return static_cast<uint8_t>(0x40 | (jj << 4) | (d << 3) | (k - 28));
  }
  if (k >= 36 && k <= 39) {
    for (unsigned q = 0; q < 8; ++q)
      if (kQQQ_S1[q] == op.src && kQQQ_S2[q] == op.src2)
        return static_cast<uint8_t>(0x80 | (q << 4) | (d << 3) | ((op.neg & 1) << 2) | (k - 36));
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<dsp_opcode_form> dsp_opcode_forms() {
  std::vector<dsp_opcode_form> out;
  // Just a capacity hint; the result has one entry per decode row, in table order, whatever the
  // table's length.
  out.reserve(185);
  for (const dsp_decode_row& r : dsp_decode_table) out.push_back({r.name, r.mask, r.pattern, true});
  return out;
}

std::string dsp_encode_error_text(const dsp_encode_error& e) { return "encode error: " + std::to_string(e.value); }

}  // namespace dsp

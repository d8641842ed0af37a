// plov_x87_gen [--seed S] [--count N] [--length L] <out.S> <out.h>: writes the x87 test
// programs that the translator's x87 tests run translated and on the real CPU (or the
// Unicorn emulator): single instructions over edge operands under both precisions and
// every rounding mode, compares with each of their integer consumers, loads, stores
// and conversions, random sequences, and programs for the transcendental operations,
// the deliberate departures from x86 and the stops.
//
// The real CPU keeps 80-bit registers and the translation keeps doubles. A compared
// program therefore stores every value it leaves as a double, and a random sequence
// passes its whole stack through memory after each step, so that both sides continue
// from the same doubles. Arithmetic under a rounding field other than nearest, FST m32
// under it, and the extended constants are only used where the rounded double is
// exact. Status words are compared through the bits the translation keeps (the
// condition codes and TOP): the real CPU also sets C1 and sticky exception flags.
//
// Data page layout (EBP points at its start, 4 KiB):
//   [0, 64)       the stack left at the end, ST(0) first
//   [64, 128)     integer stores
//   [128, 512)    status words and their consumers, 16 bytes a record
//   [1024, 1088)  the stack while a random sequence passes it through memory
//   [2048, 3072)  the log of a random sequence: ST(0) after every step
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string name;
  std::string body;
  int kind = 0;  // 0: compared with the emulator; 1: run by its own test; 2: compared with the real CPU
};
std::vector<Case> cases;

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
uint32_t fbits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}
std::string hex(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%llX", (unsigned long long)v);
  return b;
}

// Edge operands, each a double (x87_d + 8k) and the float nearest to it (x87_f + 4k).
const uint64_t edge_bits[] = {
    0x0000000000000000ull,  // +0
    0x8000000000000000ull,  // -0
    0x3FF0000000000000ull,  // 1
    0xBFF8000000000000ull,  // -1.5
    0x3FD5555555555555ull,  // 1/3
    0x4004000000000000ull,  // 2.5
    0xC00C000000000000ull,  // -3.5
    0x7FEFFFFFFFFFFFFFull,  // largest double
    0x0010000000000000ull,  // smallest normal double
    0x0000000000000001ull,  // smallest denormal
    0x000FFFFFFFFFFFFFull,  // largest denormal
    0x39B4484BFEEBC2A0ull,  // 1e-30
    0x46293E5939A08CEAull,  // 1e30
    0x7FF0000000000000ull,  // +inf
    0xFFF0000000000000ull,  // -inf
    0x7FF8000000000123ull,  // quiet NaN with a payload
    0x47EFFFFFE0000000ull,  // largest float
    0x3810000000000000ull,  // smallest normal float
    0x4170000010000000ull,  // 2^24 + 1
    0x3FF0000000000001ull,  // 1 + 2^-52
    0x80007FFFFFFFFFFFull,  // a negative denormal
    0x7E37E43C8800759Cull,  // 1e300
    0xC1E0000000000000ull,  // -2^31
    0x43E0000000000000ull,  // 2^63
};
constexpr int edge_count = sizeof edge_bits / sizeof edge_bits[0];
constexpr int edge_nan = 15;

// Values for the rounding instructions: ties, signed zeros, the integer limits.
const double round_values[] = {-0.4,
                               -0.7,
                               0.5,
                               -0.5,
                               1.5,
                               -1.5,
                               2.5,
                               -2.5,
                               3.5,
                               0.49999999999999994,
                               4503599627370495.5,
                               9007199254740994.0,
                               2147483647.4,
                               2147483647.5,
                               2147483648.0,
                               -2147483648.4,
                               -2147483648.5,
                               -2147483649.0,
                               9223372036854775808.0,
                               -9223372036854775808.0,
                               -9223372036854777856.0,
                               9223372036854774784.0,
                               HUGE_VAL,
                               -HUGE_VAL,
                               NAN,
                               -0.0,
                               5e-324,
                               1e300};
constexpr int round_count = sizeof round_values / sizeof round_values[0];

// 80-bit values: pi, values just below 2, ties at the double's last place (to even
// either way), beyond the double's range both ways, an infinity and a NaN.
struct Ext {
  uint64_t mant;
  uint16_t exp;
};
const Ext ext_values[] = {{0xC90FDAA22168C235ull, 0x4000}, {0xFFFFFFFFFFFFFFFFull, 0x3FFF},
                          {0x8000000000000400ull, 0x3FFF}, {0x8000000000000C00ull, 0xBFFF},
                          {0x8000000000000401ull, 0x3FFF}, {0xD6BF94D5E57A42BCull, 0x7FFE},
                          {0x8000000000000001ull, 0x0001}, {0x8000000000000000ull, 0x7FFF},
                          {0xC000000000000800ull, 0xFFFF}, {0xABCDEF0123456789ull, 0x3C05}};
constexpr int ext_count = sizeof ext_values / sizeof ext_values[0];

const uint32_t float_edges[] = {0x00000000u, 0x80000000u, 0x3F800000u, 0x00000001u, 0x007FFFFFu, 0x7F7FFFFFu,
                                0x7F800000u, 0xFF800000u, 0x7FC00123u, 0xBFC00000u, 0x3EAAAAABu, 0x00800000u};
const int32_t int32_edges[] = {0, 1, -1, 2147483647, (int32_t)0x80000000u, 16777217, -16777217};
const int16_t int16_edges[] = {0, 1, -1, 32767, -32768, 3, -12345};
const int64_t int64_edges[] = {
    0, -1, INT64_MAX, INT64_MIN, (1ll << 53) + 1, -((1ll << 53) + 1), 0x7FFFFFFFFFFFFDFFll, 1ll << 62};

// Control words: x87_cw + 2 * (4 * single + rc); entry 0 is the thread default 0x027F.
uint32_t control_word(bool single, int rc) { return (single ? 0x007Fu : 0x027Fu) | (uint32_t)rc << 10; }
std::string set_cw(bool single, int rc) {
  return "  fldcw word ptr [x87_cw + " + std::to_string(2 * (4 * (single ? 1 : 0) + rc)) + "]\n";
}
const char* reset_cw = "  fldcw word ptr [x87_cw]\n";
std::string d(int k) { return "qword ptr [x87_d + " + std::to_string(8 * k) + "]"; }
std::string f(int k) { return "dword ptr [x87_f + " + std::to_string(4 * k) + "]"; }
std::string r(int k) { return "qword ptr [x87_r + " + std::to_string(8 * k) + "]"; }
std::string slot(int byte) { return "[ebp + " + std::to_string(byte) + "]"; }

// Stores the depth-deep stack as doubles at [ebp], ST(0) first, leaving it empty.
std::string spill(int depth) {
  std::string s;
  for (int j = 0; j < depth; ++j) s += "  fstp qword ptr " + slot(8 * j) + "\n";
  return s;
}

// The status word through the bits both sides keep, then SAHF's and TEST AH's view of
// it, as one 16-byte record at `at`.
std::string status_record(int at) {
  std::ostringstream o;
  o << "  fnstsw ax\n  and eax, 0xFFFF7D00\n  mov " << slot(at) << ", eax\n  sahf\n";
  const char* sahf_cc[] = {"b", "z", "p", "be", "s", "nb"};
  for (int k = 0; k < 6; ++k) o << "  set" << sahf_cc[k] << " byte ptr " << slot(at + 4 + k) << "\n";
  o << "  fnstsw ax\n  and eax, 0xFFFF7D00\n  test ah, 0x41\n  setz byte ptr " << slot(at + 10) << "\n";
  o << "  test ah, 0x05\n  setp byte ptr " << slot(at + 11) << "\n  setz byte ptr " << slot(at + 12) << "\n";
  o << "  test ah, 0x44\n  setp byte ptr " << slot(at + 13) << "\n";
  o << "  test ah, 0x01\n  setnz byte ptr " << slot(at + 14) << "\n";
  return o.str();
}

// Every flag consumer after an FCOMI, as 16 bytes at `at`.
std::string eflags_record(int at) {
  const char* cc[] = {"o", "no", "b", "nb", "z", "nz", "be", "nbe", "s", "ns", "p", "np", "l", "nl", "le", "nle"};
  std::string s;
  for (int k = 0; k < 16; ++k) s += std::string("  set") + cc[k] + " byte ptr " + slot(at + k) + "\n";
  return s;
}

// A program starts from a known EAX, whose upper half FNSTSW AX must keep, and from
// known condition codes (those of an equal compare).
std::string begin(bool single, int rc) {
  return "  mov eax, 0xA5C30000\n  fnclex\n  fldz\n  fcomp st(0)\n" + set_cw(single, rc);
}

void add(const std::string& name, const std::string& body, int kind = 2) { cases.push_back({name, body, kind}); }

const char* arith_names[] = {"fadd", "fsub", "fsubr", "fmul", "fdiv", "fdivr"};

void arithmetic_tables() {
  std::mt19937 rng(7);
  const char* forms[] = {"m64", "m32", "st0_st1", "st1_st0", "pop"};
  for (const char* op : arith_names)
    for (const char* form : forms)
      for (int single = 0; single < 2; ++single)
        for (int n = 0; n < 8; ++n) {
          const int a = (int)(rng() % edge_count), b = (int)(rng() % edge_count);
          std::string body = begin(single, 0), fm = form;
          int depth = 1;
          if (fm == "m64") {
            body += "  fld " + d(a) + "\n  " + op + " " + d(b) + "\n";
          } else if (fm == "m32") {
            body += "  fld " + d(a) + "\n  " + op + " " + f(b) + "\n";
          } else if (fm == "st0_st1") {
            body += "  fld " + d(b) + "\n  fld " + d(a) + "\n  " + op + " st(0), st(1)\n";
            depth = 2;
          } else if (fm == "st1_st0") {
            body += "  fld " + d(a) + "\n  fld " + d(b) + "\n  " + op + " st(1), st(0)\n";
            depth = 2;
          } else {
            body += "  fld " + d(a) + "\n  fld " + d(b) + "\n  " + op + "p st(1), st(0)\n";
          }
          body += spill(depth) + reset_cw;
          add(std::string(op) + " " + form + (single ? " pc24" : " pc53") + " [" + hex(edge_bits[a]) + ", " +
                  hex(edge_bits[b]) + "]",
              body);
        }
  // Single precision keeps the double's exponent range: 1e-30 squared stays near
  // 1e-60 and 1e30 squared near 1e60, which FST m32 then turns into 0 and +inf; one
  // third under each precision field, the reserved PC = 01 acting as double.
  add("pc24 range", begin(true, 0) + "  fld " + d(11) + "\n  fmul " + d(11) + "\n  fst dword ptr " + slot(64) +
                        "\n  fld " + d(12) + "\n  fmul " + d(12) + "\n  fst dword ptr " + slot(68) + "\n" + spill(2) +
                        reset_cw);
  // Straight runs of single-precision operations, which test the control word once
  // and work in float while operands and results are normal floats: each run below
  // leaves that path somewhere (a result beyond the float range or below it, a zero,
  // a NaN, an operand that is no float: 2^24 + 1 minus 1 is 2^24 rounded from the
  // double, 2^24 - 1 from the operand first rounded to a float) and must go on from
  // there exactly. Registers loaded before the run (FNCLEX ends one) enter it from
  // the stack; a store inside a run is made once, however the rest of the run goes;
  // a sum feeding only a product is not tested itself, so its overflow must surface
  // through the product, and its exact value below the normal floats must carry on.
  const struct {
    const char* name;
    std::string ops;
    int depth = 1;
  } runs[] = {
      {"overflow and back", "  fld " + f(16) + "\n  fmul " + f(16) + "\n  fdiv " + f(16) + "\n  fadd " + f(2) + "\n"},
      {"underflow and back", "  fld " + f(17) + "\n  fmul " + f(17) + "\n  fdiv " + f(17) + "\n  fmul " + f(4) + "\n"},
      {"below the normal floats",
       "  fld " + f(17) + "\n  fmul " + f(4) + "\n  fmul " + f(5) + "\n  fadd " + f(17) + "\n"},
      {"double operand", "  fld " + d(18) + "\n  fsub " + f(2) + "\n  fmul " + f(4) + "\n  fadd " + f(3) + "\n"},
      {"zero result", "  fld " + f(2) + "\n  fsub " + f(2) + "\n  fadd " + f(4) + "\n  fmul " + f(3) + "\n"},
      {"nan operand", "  fld " + f(15) + "\n  fadd " + f(2) + "\n  fmul " + f(4) + "\n"},
      {"square roots", "  fld " + f(3) + "\n  fsqrt\n  fld " + f(4) + "\n  fsqrt\n  fmul " + f(3) + "\n"},
      {"register forms", "  fld " + f(4) + "\n  fld " + f(3) +
                             "\n  fld st(1)\n  fmul st(0), st(1)\n"
                             "  fdivr st(2), st(0)\n  fsubp st(1), st(0)\n  fxch st(1)\n  fadd st(0), st(1)\n"
                             "  fdivrp st(1), st(0)\n"},
      {"stack operands",
       "  fld " + f(3) + "\n  fld " + f(4) + "\n  fnclex\n  fmul st(0), st(1)\n" +
           "  fadd st(1), st(0)\n  fxch st(1)\n  fdiv " + f(5) + "\n",
       2},
      {"stack operand no float",
       "  fld " + d(18) + "\n  fld " + f(4) + "\n  fnclex\n  fadd st(0), st(1)\n" + "  fmul " + f(3) + "\n", 2},
      {"store then overflow", "  fld " + f(16) + "\n  fmul " + f(2) + "\n  fst dword ptr " + slot(72) + "\n  fmul " +
                                  f(16) + "\n  fdiv " + f(16) + "\n"},
      {"sum overflow into a product", "  fld " + f(16) + "\n  fadd " + f(16) + "\n  fmul " + f(4) + "\n"},
      {"sum below the normal floats into a product",
       "  fld " + f(17) + "\n  fmul " + f(3) + "\n  fadd " + f(17) + "\n  fmul " + f(16) + "\n"},
  };
  for (const auto& run : runs) {
    const int depth = std::string(run.name) == "square roots" ? 2 : run.depth;
    add(std::string("pc24 run ") + run.name,
        begin(true, 0) + run.ops + "  fst dword ptr " + slot(64) + "\n" + spill(depth) + reset_cw);
  }
  // Loops whose body is such a run and a counter: the run's registers stay in float
  // from one pass to the next. Each loop below leaves float in a later pass (a value
  // beyond the float range or below it, under a push and pop in the pass) or before
  // its first one (a register that is no float), and must go on from the pass that
  // left exactly; in one the registers rotate, a value moving unchanged to another,
  // and in one each pass pushes.
  const struct {
    const char* name;
    std::string setup, body, tail;
    int depth, passes = 120;
  } loops[] = {
      {"overflow in a later pass", "  fldz\n  fld " + f(2) + "\n", "  fmul " + f(5) + "\n  fadd st(1), st(0)\n",
       "  dec ecx\n  jnz 1b\n", 2},
      {"underflow in a later pass", "  fldz\n  fld " + f(4) + "\n", "  fmul " + f(4) + "\n  fadd st(1), st(0)\n",
       "  dec ecx\n  jnz 1b\n", 2},
      {"rotation", "  fld " + f(2) + "\n  fld " + f(2) + "\n  fld " + f(2) + "\n",
       "  fxch st(2)\n  fmul " + f(5) + "\n  fadd st(1), st(0)\n", "  inc edx\n  cmp edx, ecx\n  jne 1b\n", 3},
      {"push and pop", "  fldz\n  fld " + f(2) + "\n",
       "  fld st(0)\n  fmul st(0), st(0)\n  faddp st(2), st(0)\n  fmul " + f(3) + "\n", "  dec ecx\n  jnz 1b\n", 2},
      {"register no float", "  fld " + d(18) + "\n", "  fadd " + f(2) + "\n  fmul " + f(5) + "\n",
       "  dec ecx\n  jnz 1b\n", 1},
      {"push in every pass", "  fld " + f(2) + "\n", "  fld st(0)\n  fadd st(0), st(0)\n  fmul " + f(5) + "\n",
       "  dec ecx\n  jnz 1b\n", 5, 4},
  };
  for (const auto& loop : loops)
    add(std::string("pc24 loop ") + loop.name,
        begin(true, 0) + loop.setup + "  mov ecx, " + std::to_string(loop.passes) + "\n  xor edx, edx\n1:\n" +
            loop.body + loop.tail + "  fst dword ptr " + slot(64) + "\n" + spill(loop.depth) + reset_cw);
  // Runs that go on across integer instructions and status-word compares, under both
  // precisions: the integer instructions run once and in their place among the x87
  // operations (a store a later load of the run reads, a compare's flags that an INC
  // keeps for the consumers after the run), a compare sees the values the run has made
  // so far, and a single-precision run that leaves float after one of them goes on
  // from there. Branches, their targets and FLDCW end a run; a path entering its
  // middle finds the context up to date.
  const struct {
    const char* name;
    std::string ops;
    bool status = false;
    bool flags = false;
  } mixed[] = {
      {"integer arithmetic inside",
       "  mov ecx, 5\n  fld " + d(4) + "\n  fmul " + d(5) + "\n  lea edx, [ecx + ecx * 2]\n  add ecx, edx\n  mov " +
           slot(80) + ", ecx\n  fadd " + d(3) + "\n  fld " + d(2) + "\n  imul ecx, dword ptr " + slot(80) +
           ", 3\n  fdiv st(1), st(0)\n  mov " + slot(84) + ", ecx\n  fsubp st(1), st(0)\n"},
      {"integer store read by the run", "  fld " + d(5) + "\n  fmul " + d(4) + "\n  mov dword ptr " + slot(88) +
                                            ", 0x40490FDB\n  fadd dword ptr " + slot(88) + "\n  fmul " + d(3) + "\n"},
      {"integer flags across the run",
       "  mov ecx, 3\n  cmp ecx, 7\n  fld " + d(4) + "\n  fmul " + d(5) + "\n  inc ecx\n  fadd " + d(3) + "\n  fmul " +
           d(4) + "\n  mov " + slot(80) + ", ecx\n",
       false, true},
      {"compares inside",
       "  fld " + d(4) + "\n  fld " + d(5) + "\n  fmul st(0), st(1)\n  fadd " + d(2) + "\n  fcom st(1)\n  fmul " +
           d(3) + "\n  fcomp " + d(5) + "\n  fadd st(0), st(0)\n  fcom " + d(4) + "\n",
       true},
      {"ftst after fucompp",
       "  fld " + d(3) + "\n  fld " + d(4) + "\n  fmul " + d(5) + "\n  fxch st(1)\n  fucompp\n" + "  fld " + d(2) +
           "\n  fadd " + d(4) + "\n  ftst\n",
       true},
      {"unordered compare inside",
       "  fld " + d(edge_nan) + "\n  fadd " + d(2) + "\n  fld " + d(2) + "\n  fmul " + d(5) +
           "\n  fucomp st(1)\n  fmul " + d(5) + "\n",
       true},
      {"fucomi inside after an integer compare",
       "  mov ecx, 3\n  cmp ecx, 7\n  fld " + d(4) + "\n  fld " + d(5) + "\n  fmul st(0), st(1)\n" +
           "  fucomi st(0), st(1)\n  inc ecx\n  fadd " + d(2) + "\n  fmul " + d(4) + "\n  fstp qword ptr " + slot(96) +
           "\n  mov " + slot(80) + ", ecx\n",
       false, true},
      {"integer compare after fcomip inside",
       "  mov ecx, 9\n  fld " + d(5) + "\n  fld " + d(4) + "\n  fcomip st(0), st(1)\n  cmp ecx, 7\n  fmul " + d(4) +
           "\n  dec ecx\n  fadd " + d(3) + "\n  mov " + slot(80) + ", ecx\n",
       false, true},
      {"unordered fucomip inside",
       "  mov ecx, 0x7FFFFFFF\n  fld " + d(edge_nan) + "\n  fld " + d(5) + "\n  fucomip st(0), st(1)\n  inc ecx\n" +
           "  fstp st(0)\n  fld " + d(5) + "\n  fmul " + d(4) + "\n",
       false, true},
      {"compare then overflow",
       "  fld " + f(16) + "\n  fmul " + f(2) + "\n  fcom " + f(2) + "\n  fmul " + f(16) + "\n  fdiv " + f(16) + "\n",
       true},
      {"integer then overflow", "  mov ecx, 1\n  fld " + f(16) + "\n  fmul " + f(2) + "\n  add ecx, ecx\n  fmul " +
                                    f(16) + "\n  fdiv " + f(16) + "\n  mov " + slot(80) + ", ecx\n"},
      {"fldcw inside", "  fld " + d(4) + "\n  fmul " + d(5) + "\n  mov ecx, 2\n" + set_cw(true, 0) + "  fmul " + d(4) +
                           "\n  add ecx, 1\n  fadd " + d(3) + "\n" + set_cw(false, 0) + "  fmul " + d(4) + "\n  fadd " +
                           d(4) + "\n  mov " + slot(80) + ", ecx\n"},
      {"branch into the middle", "  xor ecx, ecx\n  xor edx, edx\n2:\n  fld " + d(4) + "\n  fmul " + d(5) +
                                     "\n  inc ecx\n  cmp ecx, 2\n  jz 1f\n  fadd " + d(3) + "\n  fmul " + d(5) +
                                     "\n1:\n  fmul " + d(4) + "\n  add edx, ecx\n  fadd " + d(2) + "\n  fmul " + d(4) +
                                     "\n  fstp qword ptr " + slot(96) + "\n  cmp ecx, 3\n  jne 2b\n  fld1\n"},
  };
  for (const auto& run : mixed)
    for (int single = 0; single < 2; ++single)
      add(std::string(single ? "pc24" : "pc53") + " mixed run " + run.name,
          begin(single, 0) + run.ops + (run.status ? status_record(128) : "") + (run.flags ? eflags_record(256) : "") +
              spill(1) + reset_cw);
  for (uint32_t cw : {0x007Fu, 0x017Fu, 0x027Fu, 0x037Fu})
    add("one third cw " + hex(cw), begin(false, 0) + "  mov word ptr " + slot(64) + ", " + hex(cw) +
                                       "\n  fldcw word ptr " + slot(64) + "\n  fld1\n  fdiv qword ptr [x87_three]\n" +
                                       spill(1) + reset_cw);
  // Square roots of every edge under both precisions.
  for (int single = 0; single < 2; ++single)
    for (int k = 0; k < edge_count; ++k)
      add(std::string("fsqrt") + (single ? " pc24" : " pc53") + " [" + hex(edge_bits[k]) + "]",
          begin(single, 0) + "  fld " + d(k) + "\n  fsqrt\n" + spill(1) + reset_cw);
}

void rounding_tables() {
  for (int rc = 0; rc < 4; ++rc)
    for (int k = 0; k < round_count; ++k) {
      std::string body = begin(false, rc);
      body += "  fld " + r(k) + "\n  frndint\n  fstp qword ptr " + slot(0) + "\n";
      body += "  fld " + r(k) + "\n  fist dword ptr " + slot(64) + "\n  fistp qword ptr " + slot(72) + "\n";
      body += "  fld " + r(k) + "\n  fistp dword ptr " + slot(80) + "\n" + reset_cw;
      add("round rc" + std::to_string(rc) + " [" + hex(bits(round_values[k])) + "]", body);
    }
}

void compare_tables() {
  const int values[] = {0, 1, 2, 3, 4, 7, 9, 13, 14, edge_nan, 20};
  for (int a : values)
    for (int b : values) {
      std::string name = " [" + hex(edge_bits[a]) + ", " + hex(edge_bits[b]) + "]";
      std::string body = begin(false, 0) + "  fld " + d(b) + "\n  fld " + d(a) + "\n";
      body += "  fcom " + d(b) + "\n" + status_record(128);
      body += "  fcom " + f(b) + "\n" + status_record(144);
      body += "  fcom st(1)\n" + status_record(160);
      body += "  fucom st(1)\n" + status_record(176);
      body += "  ftst\n" + status_record(192);
      body += "  fcomp st(1)\n" + status_record(208);
      body += "  fld " + d(a) + "\n  fucompp\n" + status_record(224);
      body +=
          "  fld " + d(b) + "\n  fld " + d(a) + "\n  fcomp " + d(b) + "\n  fcomp " + f(a) + "\n" + status_record(240);
      add("compare" + name, body + reset_cw);
      // FCOMI and its forms reach EFLAGS directly: every consumer, on the emulator and
      // on the real CPU.
      std::string fcomi = begin(false, 0) + "  fld " + d(b) + "\n  fld " + d(a) + "\n";
      fcomi += "  fcomi st(0), st(1)\n" + eflags_record(256);
      fcomi += "  fucomi st(0), st(1)\n" + eflags_record(272);
      fcomi += "  fld st(1)\n  fcomip st(0), st(1)\n" + eflags_record(288);
      fcomi += "  fucomip st(0), st(1)\n" + eflags_record(304) + "  fstp st(0)\n";
      // The conditional moves after an FUCOMI of a against b: 1.0 or b, by condition.
      const char* moves[] = {"b", "nb", "e", "ne", "be", "nbe", "u", "nu"};
      fcomi += "  fld " + d(b) + "\n  fld " + d(a) + "\n  fucomi st(0), st(1)\n";
      for (int k = 0; k < 8; ++k)
        fcomi += std::string("  fld1\n  fcmov") + moves[k] + " st(0), st(2)\n  fstp qword ptr " + slot(8 * k) + "\n";
      fcomi += "  fcompp\n";
      add("fcomi emulated" + name, fcomi + reset_cw, 0);
      add("fcomi" + name, fcomi + reset_cw, 2);
    }
  // An integer compare's flags reach their consumers across x87 and SSE instructions;
  // an FUCOMIP or a COMISS in between replaces them.
  add("integer flags across x87 and sse",
      begin(false, 0) + "  mov ecx, 5\n  cmp ecx, 7\n  fld1\n  fadd st(0), st(0)\n  movss xmm0, " + f(2) +
          "\n  addss xmm0, xmm0\n" + eflags_record(256) + "  cmp ecx, 3\n  fldz\n  fucomip st(0), st(1)\n" +
          eflags_record(272) + "  cmp ecx, 3\n  comiss xmm0, xmm0\n" + eflags_record(288) + spill(1) + reset_cw);
}

void load_store_tables() {
  for (int k = 0; k < edge_count; ++k) {
    std::string body = begin(false, 0) + "  fld " + d(k) + "\n  fst dword ptr " + slot(64) + "\n";
    body += "  fld st(0)\n  fchs\n  fld st(1)\n  fabs\n" + spill(3) + reset_cw;
    add("store, chs, abs [" + hex(edge_bits[k]) + "]", body);
  }
  for (uint32_t v : float_edges) {
    std::string body = begin(false, 0) + "  mov dword ptr " + slot(64) + ", " + hex(v) + "\n";
    body += "  fld dword ptr " + slot(64) + "\n  fst dword ptr " + slot(68) + "\n" + spill(1) + reset_cw;
    add("fld m32 [" + hex(v) + "]", body);
  }
  for (int32_t v : int32_edges) {
    std::string body = begin(false, 0) + "  mov dword ptr " + slot(64) + ", " + hex((uint32_t)v) + "\n";
    body += "  fild dword ptr " + slot(64) + "\n" + spill(1) + reset_cw;
    add("fild m32 [" + hex((uint32_t)v) + "]", body);
  }
  for (int64_t v : int64_edges) {
    std::string body = begin(false, 0) + "  mov dword ptr " + slot(64) + ", " + hex((uint32_t)v) + "\n";
    body += "  mov dword ptr " + slot(68) + ", " + hex((uint32_t)((uint64_t)v >> 32)) + "\n";
    body += "  fild qword ptr " + slot(64) + "\n" + spill(1) + reset_cw;
    add("fild m64 [" + hex((uint64_t)v) + "]", body);
  }
  // 80-bit memory operands: every edge double through FSTP m80 and back (the 10 bytes
  // are compared too), and 80-bit values with more precision than a double, rounded
  // to nearest as they load.
  for (int k = 0; k < edge_count; ++k)
    add("m80 round trip [" + hex(edge_bits[k]) + "]", begin(false, 0) + "  fld " + d(k) + "\n  fstp tbyte ptr " +
                                                          slot(64) + "\n  fld tbyte ptr " + slot(64) + "\n" + spill(1) +
                                                          reset_cw);
  for (int k = 0; k < ext_count; ++k)
    add("fld m80 [" + hex(ext_values[k].exp) + ":" + hex(ext_values[k].mant) + "]",
        begin(false, 0) + "  fld tbyte ptr [x87_ext + " + std::to_string(16 * k) + "]\n" + spill(1) + reset_cw);
  // FNCLEX keeps the condition codes of an unordered compare.
  add("fnclex after unordered", begin(false, 0) + "  fld " + d(edge_nan) + "\n  fcom st(0)\n  fnclex\n" +
                                    status_record(128) + spill(1) + reset_cw);
  add("constants", begin(false, 0) + "  fld1\n  fldz\n  fldpi\n  fldl2e\n  fldln2\n" + spill(5) + reset_cw);
  // Register moves and exchanges over four distinct values, with TOP seen through the
  // status word at each depth.
  add("register moves",
      begin(false, 0) + "  fld " + d(2) + "\n" + status_record(128) + "  fld " + d(3) + "\n  fld " + d(4) + "\n  fld " +
          d(5) + "\n" + status_record(144) + "  fxch st(2)\n  fld st(3)\n  fst st(2)\n  fstp st(4)\n" +
          "  fxch\n  fld st(0)\n  fstp st(1)\n  fstp st(0)\n" + status_record(160) + spill(3) + reset_cw);
  // The control and status words through memory.
  for (int single = 0; single < 2; ++single)
    for (int rc = 0; rc < 4; ++rc)
      add("control word pc" + std::string(single ? "24" : "53") + " rc" + std::to_string(rc),
          begin(single, rc) + "  fnstcw word ptr " + slot(64) + "\n  fld1\n  fld1\n  fcom " + d(3) +
              "\n  fnstsw word ptr " + slot(66) + "\n  and word ptr " + slot(66) + ", 0x7D00\n" + spill(2) + reset_cw);
}

// The integer-operand forms: arithmetic on 16- and 32-bit integers under both
// precisions (under single precision on floats, whose products and quotients with the
// integers are then rounded once either way), FICOM and FICOMP against each integer,
// 16-bit loads, and 16-bit stores under every rounding field, their limits included.
// The double operands leave out the denormals, which the real CPU's wider exponent
// rounds twice.
void integer_operand_tables() {
  std::mt19937 rng(11);
  const int doubles[] = {0, 1, 2, 3, 4, 5, 6, 7, 11, 12, 13, 14, 15, 16, 18, 19, 21, 22, 23};
  const int double_count = sizeof doubles / sizeof doubles[0];
  for (const char* op : arith_names)
    for (int wide = 0; wide < 2; ++wide)
      for (int single = 0; single < 2; ++single)
        for (int n = 0; n < 6; ++n) {
          const int a = doubles[rng() % double_count], k = (int)(rng() % 7);
          const std::string operand = wide ? "dword ptr [x87_i32 + " + std::to_string(4 * k) + "]"
                                           : "word ptr [x87_i16 + " + std::to_string(2 * k) + "]";
          add(std::string("fi") + (op + 1) + (wide ? " m32" : " m16") + (single ? " pc24" : " pc53") + " [" +
                  hex(edge_bits[a]) + ", " + std::to_string(wide ? int32_edges[k] : int16_edges[k]) + "]",
              begin(single, 0) + "  fld " + (single ? f(a) : d(a)) + "\n  fi" + (op + 1) + " " + operand + "\n" +
                  spill(1) + reset_cw);
        }
  for (int a : {0, 1, 2, 3, 4, 7, 9, 13, 14, edge_nan, 22}) {
    std::string body = begin(false, 0) + "  fld " + d(a) + "\n";
    for (int k = 0; k < 7; ++k) {
      body += "  ficom word ptr [x87_i16 + " + std::to_string(2 * k) + "]\n" + status_record(128 + 16 * k);
      body += "  ficom dword ptr [x87_i32 + " + std::to_string(4 * k) + "]\n" + status_record(240 + 16 * k);
    }
    body += "  fld st(0)\n  ficomp word ptr [x87_i16 + 6]\n  ficomp dword ptr [x87_i32 + 8]\n" + status_record(352) +
            reset_cw;
    add("ficom [" + hex(edge_bits[a]) + "]", body);
  }
  std::string loads = begin(false, 0);
  for (int k = 0; k < 7; ++k) loads += "  fild word ptr [x87_i16 + " + std::to_string(2 * k) + "]\n";
  add("fild m16", loads + spill(7) + reset_cw);
  const double limits[] = {32767.4, 32767.5, 32768.0, -32768.4, -32768.5, -32769.0, 65535.0, -0.5, 2.5, -7.5};
  for (int rc = 0; rc < 4; ++rc)
    for (double v : limits)
      add("fist m16 rc" + std::to_string(rc) + " [" + std::to_string(v) + "]",
          begin(false, rc) + "  mov dword ptr " + slot(1024) + ", " + hex((uint32_t)bits(v)) + "\n  mov dword ptr " +
              slot(1028) + ", " + hex((uint32_t)(bits(v) >> 32)) + "\n  fld qword ptr " + slot(1024) +
              "\n  fist word ptr " + slot(64) + "\n  fistp word ptr " + slot(66) + "\n" + reset_cw);
  for (int k = 0; k < round_count; ++k)
    add("fistp m16 rc0 [" + hex(bits(round_values[k])) + "]",
        begin(false, 0) + "  fld " + r(k) + "\n  fistp word ptr " + slot(64) + "\n" + reset_cw);
}

// FXAM's class and sign, FPREM's and FPREM1's remainder and quotient bits, and FNINIT.
// C1 is kept in these status words (FXAM's sign, bit 0 of the quotient). The real CPU
// reduces a quotient of more than 2^63 in parts, with C2 set until it is done; the
// programs loop on C2 as compilers do, so that both sides end with the whole remainder
// and its quotient bits.
void classify_and_remainder_tables() {
  for (int k = 0; k < edge_count; ++k)
    add("fxam [" + hex(edge_bits[k]) + "]", begin(false, 0) + "  fld " + d(k) +
                                                "\n  fxam\n  fnstsw ax\n  and eax, 0xFFFF7F00\n  mov " + slot(128) +
                                                ", eax\n  fchs\n  fxam\n  fnstsw ax\n  and eax, 0xFFFF7F00\n  mov " +
                                                slot(132) + ", eax\n" + spill(1) + reset_cw);
  const double pairs[][2] = {{5.5, 2.0}, {-7.25, 2.0}, {10.0, -3.0},  {1e10, 3.0},  {1e300, 7.0},    {2.5, 1.0},
                             {3.5, 1.0}, {-2.5, 1.0},  {0.0, 3.0},    {-0.0, 3.0},  {5.0, HUGE_VAL}, {3.0, 0.75},
                             {7.0, 1.0}, {6.0, 1.0},   {1.0, 1e-300}, {-13.0, 4.0}, {0.1, 0.03},     {1e20, -0.3}};
  for (int nearest = 0; nearest < 2; ++nearest)
    for (const auto& p : pairs) {
      const char* op = nearest ? "fprem1" : "fprem";
      std::string body = begin(false, 0);
      for (int j = 0; j < 2; ++j)
        body += "  mov dword ptr " + slot(1024 + 8 * j) + ", " + hex((uint32_t)bits(p[1 - j])) + "\n  mov dword ptr " +
                slot(1028 + 8 * j) + ", " + hex((uint32_t)(bits(p[1 - j]) >> 32)) + "\n  fld qword ptr " +
                slot(1024 + 8 * j) + "\n";
      body += std::string("1:\n  ") + op + "\n  fnstsw ax\n  sahf\n  jp 1b\n  and eax, 0xFFFF7F00\n  mov " + slot(128) +
              ", eax\n" + spill(2) + reset_cw;
      add(std::string(op) + " [" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + "]", body);
    }
  // FNINIT: the default control word, clear codes and TOP 0, with values on the stack
  // and single precision in force before it.
  add("fninit", begin(true, 3) + "  fld " + d(2) + "\n  fld " + d(4) + "\n  fcom st(1)\n  fninit\n  fnstcw word ptr " +
                    slot(64) + "\n  fnstsw word ptr " + slot(66) + "\n  fld " + d(3) + "\n  fmul " + d(2) + "\n" +
                    spill(1) + reset_cw);
}

// Straight runs of x87 code keep their registers in host locals and write them back
// where something else can look at the context: a control-word load in the middle of a
// run (which then changes the precision of what follows), a call in the middle (the
// callee works on the stack the caller left), branches on a compare whose paths do
// different arithmetic and join again, and joins that paths reach with different stack
// depths. Each shape runs with operands that send it down either path.
void run_boundary_tables() {
  for (int single = 0; single < 2; ++single)
    add(std::string("run split by fldcw to pc") + (single ? "24" : "53"),
        begin(!single, 0) + "  fld " + d(2) + "\n  fld " + f(4) + "\n  fmul st(0), st(1)\n  fadd " + f(3) +
            "\n  fxch st(1)\n" + set_cw(single, 0) + "  fmul " + f(4) + "\n  fadd st(0), st(1)\n  fdiv " + f(3) +
            "\n  fxch st(1)\n  fmul " + f(5) + "\n" + set_cw(!single, 0) + "  fdiv st(1), st(0)\n  fmul " + f(4) +
            "\n" + spill(2) + reset_cw);
  add("run split by a call", begin(false, 0) + "  fld " + d(2) + "\n  fld " + d(4) +
                                 "\n  fmul st(0), st(1)\n  fxch st(1)\n  call 3f\n" + "  fmul st(0), st(1)\n  fadd " +
                                 d(5) + "\n  fld st(1)\n  fsub st(0), st(1)\n  jmp 4f\n" + "3:\n  fadd " + d(3) +
                                 "\n  fxch st(1)\n  fld1\n  fdivr st(0), st(1)\n  faddp st(2), st(0)\n  fmul " + d(4) +
                                 "\n  ret\n4:\n" + spill(3) + reset_cw);
  for (int a : {2, 6, edge_nan})
    add("runs across a branch and a join [" + hex(edge_bits[a]) + "]",
        begin(false, 0) + "  fld " + d(4) + "\n  fld " + d(a) + "\n  fmul " + d(5) + "\n  fcom st(1)\n" +
            "  fnstsw ax\n  test ah, 0x41\n  jz 5f\n  fmul st(0), st(1)\n  fadd " + d(3) +
            "\n  fxch st(1)\n  jmp 6f\n5:\n  fdiv st(0), st(1)\n  fsub " + d(3) + "\n6:\n  fld st(1)\n  fmul " + d(5) +
            "\n  faddp st(1), st(0)\n  fld st(0)\n  fsqrt\n" + status_record(128) + spill(3) + reset_cw);
  for (int taken = 0; taken < 2; ++taken)
    add(std::string("join with the stack one deeper on one path, taken ") + (taken ? "yes" : "no"),
        begin(false, 0) + "  mov ecx, " + std::to_string(taken) + "\n  fld " + d(2) + "\n  fld " + d(4) +
            "\n  fmul st(0), st(1)\n  test ecx, ecx\n  jz 7f\n  fld " + d(5) + "\n  fmul st(0), st(1)\n7:\n" +
            "  fld " + d(3) + "\n  fmul st(0), st(1)\n  fadd st(0), st(2)\n" + status_record(128) + spill(3 + taken) +
            reset_cw);
  // Code between calls keeps its registers in locals across branches and joins, TOP
  // known along every path. Under each precision (single precision takes the plain
  // forms) and with operands that send it down each path: a loop whose header and
  // back edge lie inside, branching on FUCOMI to arithmetic that differs by path; a
  // control-word load on one path only, the other path reaching the join under the
  // first precision; a call on one path, the callee working on the stack it finds; a
  // loop whose header is reached with another stack depth on every other pass;
  // conditional moves, integer stores and rounding inside a loop with an integer
  // branch.
  for (int single = 0; single < 2; ++single) {
    const std::string pc = single ? " pc24" : " pc53";
    for (int a : {2, 6, edge_nan}) {
      const std::string operand = " [" + hex(edge_bits[a]) + "]";
      add("locals across a loop with branches" + pc + operand,
          begin(single, 0) + "  mov ecx, 9\n  fld " + d(4) + "\n  fld " + d(a) + "\n1:\n  fld st(0)\n  fmul " + d(5) +
              "\n  fucomi st(0), st(2)\n  jbe 2f\n  faddp st(2), st(0)\n  fmul " + d(3) +
              "\n  jmp 3f\n2:\n  fsubp st(2), st(0)\n  fadd " + d(4) + "\n3:\n  fcom st(1)\n  dec ecx\n  jnz 1b\n" +
              status_record(128) + spill(2) + reset_cw);
      add("locals with fldcw on one path" + pc + operand,
          begin(single, 0) + "  fld " + d(a) + "\n  fld " + f(4) + "\n  fucomi st(0), st(1)\n  jbe 2f\n  fmul " + f(5) +
              "\n" + set_cw(!single, 0) + "  fadd " + f(3) + "\n  fdiv " + f(3) + "\n  jmp 3f\n2:\n  fdiv " + f(3) +
              "\n  fadd " + f(5) + "\n3:\n  fmul " + f(4) + "\n  fdiv " + d(3) +
              "\n  fxch st(1)\n  fdivr st(0), st(1)\n" + spill(2) + reset_cw);
      add("locals with a call on one path" + pc + operand,
          begin(single, 0) + "  fld " + d(a) + "\n  fld " + d(4) + "\n  fucomi st(0), st(1)\n  jbe 2f\n" +
              "  fmul st(0), st(1)\n  call 8f\n  fadd " + d(5) + "\n  jmp 3f\n2:\n  fsub " + d(3) +
              "\n3:\n  fld st(1)\n  fmul st(0), st(1)\n  faddp st(2), st(0)\n  jmp 9f\n8:\n  fadd st(0), st(1)\n" +
              "  fxch st(1)\n  fmul " + d(5) + "\n  fxch st(1)\n  ret\n9:\n" + spill(2) + reset_cw);
    }
    // Under single precision the registers stay floats while every result is one, and
    // the code goes over to double locals in the pass where a product leaves the float
    // range (1e30 squared), across the branch, the call on one path and the join. The
    // factor is a float in the data page, as float data is, not a constant.
    for (int k : {2, 12})
      add("float locals leaving in a loop with a call" + pc + " [" + hex(edge_bits[k]) + "]",
          begin(single, 0) + "  mov eax, " + f(k) + "\n  mov dword ptr " + slot(72) + ", eax\n  mov ecx, 4\n  fld " +
              f(5) + "\n  fld dword ptr " + slot(72) + "\n1:\n  fmul dword ptr " + slot(72) +
              "\n  fucomi st(0), st(1)\n  jbe 2f\n  fld st(0)\n  call 8f\n  fstp qword ptr " + slot(64) +
              "\n  jmp 3f\n2:\n  fadd st(0), st(1)\n3:\n  dec ecx\n  jnz 1b\n  jmp 9f\n8:\n  fmul st(0), st(0)\n" +
              "  fsqrt\n  ret\n9:\n" + eflags_record(256) + spill(2) + reset_cw);
    // After a call the code reads the registers the callee left by stores and compares
    // before it writes them (a double that is no float among them, which the float
    // copy then stores as it is), pushes into the register it popped and stores that,
    // and on one path writes a register that a compare at the join reads.
    for (int a : {2, 4, 6, 12})
      add("registers stored and compared after a call" + pc + " [" + hex(edge_bits[a]) + "]",
          begin(single, 0) + "  fld " + d(5) + "\n  fld " + d(a) + "\n  call 8f\n  fst qword ptr " + slot(64) +
              "\n  fst dword ptr " + slot(72) + "\n  fucomi st(0), st(1)\n  fist dword ptr " + slot(76) +
              "\n  fstp dword ptr " + slot(80) + "\n  fld dword ptr " + slot(72) + "\n  fmul st(0), st(0)\n" +
              "  fst qword ptr " + slot(88) + "\n  jbe 2f\n  fld1\n  fstp st(2)\n2:\n  fcom st(1)\n  fst qword ptr " +
              slot(96) + "\n  jmp 9f\n8:\n  fxch st(1)\n  ret\n9:\n" + status_record(128) + spill(2) + reset_cw);
    add("locals across a join with another depth on every other pass" + pc,
        begin(single, 0) + "  mov ecx, 4\n  fld " + d(2) + "\n  fld " + d(4) + "\n1:\n  test ecx, 1\n  jz 2f\n" +
            "  fld st(1)\n  fmul " + d(5) + "\n2:\n  fadd st(0), st(1)\n  dec ecx\n  jnz 1b\n" + spill(4) + reset_cw);
    for (int rc : {0, 1})
      add("locals with moves, stores and rounding in a loop" + pc + " rc" + std::to_string(rc),
          begin(single, rc) + "  mov ecx, 3\n  fld " + d(6) + "\n  fld " + d(4) +
              "\n1:\n  fucomi st(0), st(1)\n  fcmovnbe st(0), st(1)\n  fist dword ptr " + slot(64) + "\n  fadd " +
              d(5) + "\n  fld st(0)\n  frndint\n  fistp dword ptr " + slot(68) + "\n  cmp ecx, 2\n" +
              "  jne 2f\n  fchs\n  mov " + slot(72) + ", ecx\n2:\n  fxch st(1)\n  dec ecx\n  jnz 1b\n" +
              eflags_record(256) + spill(2) + reset_cw);
  }
}

// Random sequences. Under a rounding field other than nearest only the operations
// whose double result is exact under every mode are drawn. Two places where the
// translation departs from x86 are kept out, each covered by a program of its own
// and by the tables: which of two NaNs of different sign or payload an operation
// returns (the operands carry no NaN, and FCHS and FABS, which could turn the default
// NaN of an invalid operation into another one, are not drawn), and single precision
// rounding through the double (under PC = 00 every value loaded has a 24-bit
// significand, so that no result of double arithmetic lands on a single-precision
// tie that the exact result missed); and results in the double's denormal range,
// which the real CPU rounds twice, in the register and again at the store (the
// operands leave out the denormals and the values near them).
void random_sequences(uint32_t seed, int count, int length) {
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return (int)(rng() % (uint32_t)n); };
  for (int p = 0; p < count; ++p) {
    const bool single = pick(2) == 1;
    const int rc = pick(4) == 0 ? 1 + pick(3) : 0;
    std::vector<int> operands, rounds;
    auto fits = [&](double v) {
      if (v != 0 && std::fabs(v) < 1e-20) return false;
      return !single || (double)(float)v == v || std::isinf(v);
    };
    for (int k = 0; k < edge_count; ++k)
      if (k != edge_nan && fits(from_bits(edge_bits[k]))) operands.push_back(k);
    for (int k = 0; k < round_count; ++k)
      if (!std::isnan(round_values[k]) && fits(round_values[k])) rounds.push_back(k);
    std::vector<int> ints;
    for (int k = 0; k < 7; ++k)
      if (fits((double)int32_edges[k])) ints.push_back(k);
    auto edge = [&]() { return operands[pick((int)operands.size())]; };
    std::ostringstream o;
    o << begin(single, rc);
    int depth = 0;
    for (int step = 0; step < length; ++step) {
      const int choice = depth == 0 ? pick(4) : depth >= 7 ? 4 + pick(16) : pick(20);
      switch (choice) {
        case 0:
          o << "  fld " << d(edge()) << "\n";
          ++depth;
          break;
        case 1:
          o << "  fld " << f(edge()) << "\n";
          ++depth;
          break;
        case 2:
          if (rc == 0)
            o << "  fld " << r(rounds[pick((int)rounds.size())]) << "\n";
          else
            o << (pick(2) ? "  fld1\n" : "  fldz\n");
          ++depth;
          break;
        case 3:
          if (pick(3) == 0)
            o << "  fild word ptr [x87_i16 + " << 2 * pick(7) << "]\n";
          else
            o << "  fild dword ptr [x87_i32 + " << 4 * ints[pick((int)ints.size())] << "]\n";
          ++depth;
          break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8: {  // arithmetic
          if (rc != 0) {
            o << "  frndint\n";
            break;
          }
          const char* op = arith_names[pick(6)];
          const int form = depth >= 2 ? pick(5) : pick(2) * 4;
          if (form == 4 && pick(2))
            o << "  fi" << op + 1 << " word ptr [x87_i16 + " << 2 * pick(7) << "]\n";
          else if (form == 4)
            o << "  fi" << op + 1 << " dword ptr [x87_i32 + " << 4 * ints[pick((int)ints.size())] << "]\n";
          else if (form == 0)
            o << "  " << op << " " << d(edge()) << "\n";
          else if (form == 1)
            o << "  " << op << " " << f(edge()) << "\n";
          else if (form == 2)
            o << "  " << op << " st(0), st(" << 1 + pick(depth - 1) << ")\n";
          else {
            const bool pops = pick(2) == 1;
            o << "  " << op << (pops ? "p" : "") << " st(" << 1 + pick(depth - 1) << "), st(0)\n";
            depth -= pops;
          }
          break;
        }
        case 9:
          o << (rc == 0 ? "  fsqrt\n" : "  frndint\n");
          break;
        case 10:
          o << "  frndint\n";
          break;
        case 11:
          if (depth >= 2) o << "  fxch\n";
          break;
        case 12:
          if (depth >= 2) o << "  fxch st(" << 1 + pick(depth - 1) << ")\n";
          break;
        case 13:
          if (depth < 7) {
            o << "  fld st(" << pick(depth) << ")\n";
            ++depth;
          }
          break;
        case 14:
          if (depth >= 2) {
            o << "  fstp st(" << pick(depth) << ")\n";
            --depth;
          }
          break;
        case 15:
          if (depth >= 2)
            o << (pick(2) ? "  fcom st(" : "  fucom st(") << 1 + pick(depth - 1) << ")\n";
          else
            o << "  fcom " << d(edge()) << "\n";
          o << status_record(128 + 16 * (step % 16));
          break;
        case 16:
          o << "  fist dword ptr " << slot(64 + 4 * (step % 8)) << "\n";
          break;
        case 17:
          if (rc == 0) o << "  fst dword ptr " << slot(96 + 4 * (step % 8)) << "\n";
          break;
        case 18:
          if (depth >= 2) {
            o << "  fistp qword ptr " << slot(64 + 8 * (step % 4)) << "\n";
            --depth;
          }
          break;
        default:
          if (depth >= 2) {
            o << "  fstp qword ptr " << slot(8 * (step % 8)) << "\n";
            --depth;
          }
          break;
      }
      if (depth > 0) {
        o << "  fst qword ptr " << slot(2048 + 8 * step) << "\n";
        for (int j = 0; j < depth; ++j) o << "  fstp qword ptr " << slot(1024 + 8 * j) << "\n";
        for (int j = depth; j-- > 0;) o << "  fld qword ptr " << slot(1024 + 8 * j) << "\n";
      }
    }
    o << status_record(400) << spill(depth) << reset_cw;
    add("random " + std::to_string(p) + " (seed " + std::to_string(seed) + ", pc" + (single ? "24" : "53") + " rc" +
            std::to_string(rc) + ")",
        o.str());
  }
}

// Programs run by their own tests: the transcendental operations on inputs the test
// writes at [ebp + 512..], the deliberate departures from x86, and the stops.
void special_programs() {
  const std::string in0 = "qword ptr [ebp + 512]", in1 = "qword ptr [ebp + 520]";
  add("x87_fcos", "  fld " + in0 + "\n  fcos\n" + spill(1), 1);
  add("x87_fsin", "  fld " + in0 + "\n  fsin\n" + spill(1), 1);
  add("x87_fptan", "  fld " + in0 + "\n  fptan\n" + spill(2), 1);
  add("x87_fsincos", "  fld " + in0 + "\n  fsincos\n" + spill(2), 1);
  add("x87_f2xm1", "  fld " + in0 + "\n  f2xm1\n" + spill(1), 1);
  add("x87_fyl2x", "  fld " + in1 + "\n  fld " + in0 + "\n  fyl2x\n" + spill(1), 1);
  add("x87_fpatan", "  fld " + in1 + "\n  fld " + in0 + "\n  fpatan\n" + spill(1), 1);
  add("x87_fscale", "  fld " + in1 + "\n  fld " + in0 + "\n  fscale\n" + spill(2), 1);
  // The outcome of the last compare, which no instruction reads and code that keeps
  // the x87 state in locals keeps too, left in the context where the code ends: after
  // an FCOM whose outcome a later FUCOMIP replaces, and on a path with no compare at
  // all (the test's flag at [ebp + 528] chooses), where the context keeps the outcome
  // it held before. The FSQRT makes the code round, so that it runs in both copies.
  add("x87_last_compare_kept",
      "  mov ecx, dword ptr [ebp + 528]\n  fld " + in0 + "\n  fsqrt\n  fld " + in1 + "\n  test ecx, ecx\n" +
          "  jz 1f\n  fcom st(0)\n  fucomip st(0), st(1)\n  jmp 2f\n1:\n  fstp st(0)\n2:\n" + spill(1),
      1);
  // 80-bit registers keep the larger exponent range; doubles overflow.
  add("x87_wide_exponent", "  fld " + d(7) + "\n  fmul " + d(7) + "\n  fdiv " + d(7) + "\n" + spill(1), 1);
  // With PC = 00 the significand is rounded through the double: a product whose exact
  // value lies just above a single-precision tie rounds twice.
  add("x87_pc24_double_rounding",
      set_cw(true, 0) + "  fld qword ptr [x87_tie]\n  fmul qword ptr [x87_tie + 8]\n" + spill(1) + reset_cw, 1);
  // Under PC = 00 twice the largest float stays finite (the wide exponent). These sums
  // feed no operation that could show their overflow (none, or a quotient of a zero
  // dividend) and are popped: the registers still hold them, and the context must too.
  add("x87_pc24_sum_left_over",
      set_cw(true, 0) + "  fld " + f(16) + "\n  fadd " + f(16) + "\n  fstp st(0)\n" + reset_cw, 1);
  add("x87_pc24_sum_over_a_zero",
      set_cw(true, 0) + "  fldz\n  fld " + f(16) + "\n  fadd " + f(16) + "\n  fdiv st(1), st(0)\n  fstp st(0)\n" +
          reset_cw + spill(1),
      1);
  // Exception flags stay clear after a division by zero and an inexact result.
  add("x87_no_exception_flags",
      "  mov eax, 0\n  fld1\n  fdiv " + d(0) + "\n  fld1\n  fdiv " + d(4) + "\n  fnstsw ax\n" + spill(2), 1);
  // A signalling NaN loads with its raw bits.
  add("x87_signalling_nan", "  fld qword ptr [x87_snan]\n" + spill(1), 1);
  // Arithmetic rounds to nearest whatever the rounding field says.
  add("x87_rc_up_arithmetic", set_cw(false, 2) + "  fld1\n  fdiv qword ptr [x87_three]\n" + spill(1) + reset_cw, 1);
  // A guest LDMXCSR never reaches the host register that x87 arithmetic on doubles
  // shares: the default word (here with a status flag) leaves 1/3 and 1/0 as the
  // real CPU computes them; a word that rounds up or unmasks division by zero stops.
  auto ldmxcsr = [](const char* word) {
    return "  mov dword ptr " + slot(64) + ", " + word + "\n  ldmxcsr dword ptr " + slot(64) + "\n";
  };
  add("x87_after_default_ldmxcsr",
      ldmxcsr("0x1F81") + "  fld1\n  fdiv qword ptr [x87_three]\n  fld1\n  fdiv " + d(0) + "\n" + spill(2));
  add("x87_ldmxcsr_round_up", ldmxcsr("0x5F80") + "  fld1\n  fdiv qword ptr [x87_three]\n" + spill(1), 1);
  add("x87_ldmxcsr_unmasked_divide", ldmxcsr("0x1D80") + "  fld1\n  fdiv " + d(0) + "\n" + spill(1), 1);
  // Nine pushes: the ninth overwrites the register TOP wraps onto; eight pops read
  // back what the registers hold, the first push's value lost.
  std::string nine;
  for (int k = 0; k < 9; ++k) nine += "  fld " + d(k) + "\n";
  add("x87_ninth_push", nine + "  mov eax, 0\n  fnstsw ax\n" + spill(8), 1);
  add("x87_pop_empty", "  fstp qword ptr " + slot(0) + "\n  fnstsw ax\n", 1);
  // Instructions outside the model stop with their text.
  add("x87_stop_fbld", "  fbld tbyte ptr [ebp + 0x10]\n", 1);
  add("x87_stop_fisttp", "  fisttp dword ptr [ebp + 0x10]\n", 1);
  // The rest of the forms outside the model, each alone.
  const char* more_stops[][2] = {
      {"fbstp", "fbstp tbyte ptr [ebp + 0x10]"},
      {"fxtract", "fxtract"},
      {"fyl2xp1", "fyl2xp1"},
      {"fldl2t", "fldl2t"},
      {"fldlg2", "fldlg2"},
      {"fdecstp", "fdecstp"},
      {"fincstp", "fincstp"},
      {"ffree", "ffree st(1)"},
      {"fnstenv", "fnstenv [ebp + 0x10]"},
      {"fldenv", "fldenv [ebp + 0x10]"},
      {"fnsave", "fnsave [ebp + 0x10]"},
      {"frstor", "frstor [ebp + 0x10]"},
  };
  for (const auto& m : more_stops) add(std::string("x87_stop_") + m[0], std::string("  ") + m[1] + "\n", 1);
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t seed = 20261231;
  int count = 400, length = 24;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() { return i + 1 < argc ? std::strtoul(argv[++i], nullptr, 0) : 0ul; };
    if (a == "--seed")
      seed = (uint32_t)value();
    else if (a == "--count")
      count = (int)value();
    else if (a == "--length")
      length = (int)value();
    else
      files.push_back(a);
  }
  if (files.size() != 2) {
    std::fprintf(stderr, "usage: plov_x87_gen [--seed S] [--count N] [--length L] <out.S> <out.h>\n");
    return 1;
  }
  arithmetic_tables();
  rounding_tables();
  compare_tables();
  load_store_tables();
  integer_operand_tables();
  classify_and_remainder_tables();
  run_boundary_tables();
  random_sequences(seed, count, length);
  special_programs();

  std::ostringstream s;
  s << "// Generated by plov_x87_gen.\n        .intel_syntax noprefix\n";
  s << "        .data\n        .globl xbe_kernel_thunks\nxbe_kernel_thunks:\n        .long 0\n";
  s << "        .globl oracle_data\n        .p2align 4\noracle_data:\n        .fill 4096, 1, 0\n";
  s << "        .section .rodata\n        .p2align 3\n";
  s << "x87_d:\n";
  for (uint64_t b : edge_bits) s << "        .quad " << hex(b) << "\n";
  s << "x87_f:\n";
  for (uint64_t b : edge_bits) s << "        .long " << hex(fbits((float)from_bits(b))) << "\n";
  s << "        .p2align 3\nx87_r:\n";
  for (double v : round_values) s << "        .quad " << hex(bits(v)) << "\n";
  s << "x87_i32:\n";
  for (int32_t v : int32_edges) s << "        .long " << hex((uint32_t)v) << "\n";
  s << "x87_i16:\n";
  for (int16_t v : int16_edges) s << "        .short " << hex((uint16_t)v) << "\n";
  s << "        .p2align 4\nx87_ext:\n";
  for (const Ext& e : ext_values)
    s << "        .quad " << hex(e.mant) << "\n        .short " << hex(e.exp) << ", 0, 0, 0\n";
  s << "x87_cw:\n";
  for (int single = 0; single < 2; ++single)
    for (int rc = 0; rc < 4; ++rc) s << "        .short " << hex(control_word(single, rc)) << "\n";
  // (1 + 2^-24 - 2^-30) x (1 + 2^-30) is exactly 1 + 2^-24 + 2^-54 - 2^-60, just above
  // a single-precision tie: rounded directly it goes up to 1 + 2^-23, but the double
  // first rounds it down onto the tie, which then goes to even (1.0).
  s << "        .p2align 3\nx87_tie:\n        .quad " << hex(bits(1 + 0x1p-24 - 0x1p-30)) << "\n        .quad "
    << hex(bits(1 + 0x1p-30)) << "\n";
  s << "x87_snan:\n        .quad 0x7FF4000000000001\n";
  s << "x87_three:\n        .quad " << hex(bits(3.0)) << "\n";
  s << "        .text\n";
  for (size_t i = 0; i < cases.size(); ++i)
    s << "        .globl oracle_case_" << i << "\noracle_case_" << i << ":  // " << cases[i].name << "\n"
      << cases[i].body << "  ret\n";
  s << "        .section .rdata_cases,\"a\"\n        .long " << cases.size() << "\n";
  for (size_t i = 0; i < cases.size(); ++i) s << "        .long oracle_case_" << i << "\n";
  std::ofstream(files[0]) << s.str();

  std::ostringstream h;
  h << "// Generated by plov_x87_gen.\n#pragma once\nstruct x87_case { const char* name; int kind; };\n";
  h << "inline constexpr x87_case x87_cases[] = {\n";
  for (const Case& c : cases) h << "  {\"" << c.name << "\", " << c.kind << "},\n";
  h << "};\n";
  std::ofstream(files[1]) << h.str();
  return 0;
}

// Builds vertex program instruction words from named fields, for tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vp {

enum Src : uint32_t { NONE = 0, TEMP = 1, INPUT = 2, CONST = 3 };

struct Operand {
  uint32_t kind = NONE;
  uint32_t temp = 0;        // temporary index when kind is TEMP
  uint32_t swizzle = 0x1b;  // xyzw: two bits per component, x highest
  bool negate = false;
};

inline Operand r(uint32_t i, uint32_t sw = 0x1b, bool neg = false) { return {TEMP, i, sw, neg}; }
inline Operand v(uint32_t sw = 0x1b, bool neg = false) { return {INPUT, 0, sw, neg}; }
inline Operand c(uint32_t sw = 0x1b, bool neg = false) { return {CONST, 0, sw, neg}; }
constexpr uint32_t swz(int x, int y, int z, int w) { return uint32_t(x << 6 | y << 4 | z << 2 | w); }

struct Fields {
  uint32_t ilu = 0, mac = 0;
  uint32_t const_index = 0, input_index = 0;
  Operand a, b, c;
  uint32_t mac_mask = 0, temp_dest = 0, ilu_mask = 0;
  uint32_t out_mask = 0;
  bool out_is_output = true;  // false: a constant write
  uint32_t out_address = 0;
  bool out_from_ilu = false;
  bool relative = false;
  bool final = false;
};

inline std::array<uint32_t, 4> encode(const Fields& f) {
  std::array<uint32_t, 4> w{0xdeadbeef, 0, 0, 0};  // W0 carries nothing
  w[1] = f.ilu << 25 | f.mac << 21 | f.const_index << 13 | f.input_index << 9 | uint32_t(f.a.negate) << 8 | f.a.swizzle;
  w[2] = f.a.temp << 28 | f.a.kind << 26 | uint32_t(f.b.negate) << 25 | f.b.swizzle << 17 | f.b.temp << 13 |
         f.b.kind << 11 | uint32_t(f.c.negate) << 10 | f.c.swizzle << 2 | (f.c.temp >> 2);
  w[3] = (f.c.temp & 3) << 30 | f.c.kind << 28 | f.mac_mask << 24 | f.temp_dest << 20 | f.ilu_mask << 16 |
         f.out_mask << 12 | uint32_t(f.out_is_output) << 11 | f.out_address << 3 | uint32_t(f.out_from_ilu) << 2 |
         uint32_t(f.relative) << 1 | uint32_t(f.final);
  return w;
}

// The words of a whole program: its last instruction marked final.
inline std::vector<uint32_t> assemble(std::vector<Fields> program) {
  std::vector<uint32_t> words;
  for (size_t i = 0; i < program.size(); ++i) {
    program[i].final = i + 1 == program.size();
    const auto w = encode(program[i]);
    words.insert(words.end(), w.begin(), w.end());
  }
  return words;
}

// MOV R<t> = c[k], all four components.
inline Fields mov_const_to_temp(uint32_t k, uint32_t t) {
  Fields f;
  f.mac = 1;
  f.a = c();
  f.const_index = k;
  f.mac_mask = 0xF;
  f.temp_dest = t;
  return f;
}

}  // namespace vp

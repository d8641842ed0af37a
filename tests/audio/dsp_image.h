// Effects images for the tests: a small program of our own, laid out and
// scrambled the way the bridge reads it.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "runtime/audio/dsp_bridge.h"
#include "tests/dsp/dsp_asm.h"

namespace dsp_image {

inline constexpr pilot_dsp_unscramble KEYS = {0x5EED5EED12345678ull, 29, 6364136223846793005ull,
                                              1442695040888963407ull};
inline constexpr uint32_t STATE_BASE = 0x100;

struct layout {
  std::vector<uint32_t> program;  // without the closing return word
  std::vector<uint32_t> state;
  uint32_t effects = 1;
  uint32_t scratch = 0x100;
};

inline void put(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// One effect spanning the whole program and state (more effects split the
// state words evenly and give their code to the first).
inline std::vector<uint8_t> build(const layout& l, bool scramble = true) {
  std::vector<uint8_t> b(2048, 0xA5);
  const uint32_t np = uint32_t(l.program.size()) + 1, ns = uint32_t(l.state.size());
  for (uint32_t v : {0u, np, 4 * np + 2072, ns, 3u, 0u}) put(b, v);
  for (uint32_t w : l.program) put(b, w);
  put(b, dsp_asm::rts);
  for (uint32_t w : l.state) put(b, w);
  put(b, l.effects);
  put(b, l.scratch);
  const uint32_t state_offset = 4 * np + 2072, per_state = 4 * ns / l.effects;
  for (uint32_t e = 0; e < l.effects; ++e) {
    const uint32_t code_bytes = e == 0 ? 4 * (np - 1) - 4 * (l.effects - 1) : 4;
    const uint32_t code_offset = e == 0 ? 2072 : 2072 + 4 * (np - 1) - 4 * (l.effects - e);
    for (uint32_t v : {code_offset, code_bytes, state_offset + e * per_state, per_state, 0u, 0u, 0xC000u, 0u})
      put(b, v);
  }
  for (uint32_t e = 0; e < l.effects; ++e) put(b, 0x1111111100000000u + e), put(b, 0xC0FFEE00u + e);
  if (scramble) pilot_dsp_scramble_image(b.data(), uint32_t(b.size()), &KEYS);
  return b;
}

// The copy-with-gain effect: each of the 192 output words (bins 0..5 as the
// bridge leaves them in X 0x0C00) times the gain in its first state word.
inline layout copy_with_gain(uint32_t gain) {
  using namespace dsp_asm;
  const uint32_t start = 0x400;
  return {{0x65F400, STATE_BASE, mem_move(0, true, 6, ea_indirect(5)),  // y0 = gain
           mem_move(0, true, 0x10, ea_imm), 0x000C00,                   // r0 = output area
           do_imm(192), start + 9,                                      // for every output word:
           mem_move(0, true, 4, ea_indirect(0)),                        //   x0 = word
           alu_only(0xD0),                                              //   a = x0 * y0
           mem_move(0, false, 0x0E, ea_post_inc(0))},                   //   word = a
          {gain, 0, 0, 0}};
}

}  // namespace dsp_image

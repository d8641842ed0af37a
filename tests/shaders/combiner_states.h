// Combiner inputs shared by the combiner tests: the render-state words a key
// is built from, the reference program's states, and CombinerCB as the
// generated shaders declare it.
#pragma once

#include <cstdint>

namespace combiner_test {

struct States {
  uint32_t w[256] = {};
};

// The reference program's combiner states: its four stages' alpha and colour
// inputs and outputs, the stage count and control word.
inline States reference_states() {
  States s;
  const uint32_t alpha_in[4] = {0xD4D81010, 0xD4D930DC, 0xD4DA30DC, 0xD4DB30DC};
  const uint32_t rgb_in[4] = {0xC4C80000, 0xC4C920CC, 0xC4CA20CC, 0xC4CB20CC};
  const uint32_t out[4] = {0xC0, 0xC00, 0xC00, 0xC00};
  for (int i = 0; i < 4; ++i) {
    s.w[200 + i] = alpha_in[i];
    s.w[210 + i] = rgb_in[i];
    s.w[218 + i] = s.w[226 + i] = out[i];
  }
  s.w[234] = 0x00011104;
  s.w[251] = 0x80008421;
  return s;
}

struct CombinerCB {
  float c0[8][4];
  float c1[8][4];
  float fc0[4], fc1[4], fog_color[4];
  float alpha_ref;
  uint32_t alpha_func, alpha_test_enable, fog_enable;
  uint32_t alpha_only[4];
  float tex_scale[4][4];
  float shadow_max[4];
  uint32_t shadow_func[4];
  float bump_matrix[4][4];
};
static_assert(sizeof(CombinerCB) == 496);

}  // namespace combiner_test

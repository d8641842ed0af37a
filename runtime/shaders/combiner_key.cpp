// The combiner render states decoded into the canonical key record.
#include <cstring>

#include "combiners.h"

namespace {

// Low four bits are the register, bit 4 the alpha flag, the top three the mapping: 0xC8 gives
// register 8, no alpha, mapping 6. Higher bits are masked off, so callers may pass a shifted word.
nv2a_combiner_input input_byte(uint32_t b) { return {b & 0xF, (b >> 4) & 1, (b >> 5) & 7}; }

// 0x000000C0 sends AB to register 12 and 0x00000C00 sends the sum there; fields left at 0 mean no
// destination, a plain product and no mux.
nv2a_combiner_output output_word(uint32_t w) {
  nv2a_combiner_output o;
  o.cd_destination = w & 0xF;
  o.ab_destination = (w >> 4) & 0xF;
  o.sum_destination = (w >> 8) & 0xF;
  o.cd_dot = (w >> 12) & 1;
  o.ab_dot = (w >> 13) & 1;
  o.mux = (w >> 14) & 1;
  o.operation = (w >> 15) & 7;
  o.cd_blue_to_alpha = (w >> 18) & 1;
  o.ab_blue_to_alpha = (w >> 19) & 1;
  return o;
}

// Texture kind of each texture mode 0..18.
constexpr uint32_t kModeKind[19] = {nv2a_kind_none, nv2a_kind_2d,   nv2a_kind_3d,   nv2a_kind_cube, nv2a_kind_none,
                                    nv2a_kind_none, nv2a_kind_2d,   nv2a_kind_2d,   nv2a_kind_none, nv2a_kind_2d,
                                    nv2a_kind_none, nv2a_kind_cube, nv2a_kind_cube, nv2a_kind_3d,   nv2a_kind_cube,
                                    nv2a_kind_2d,   nv2a_kind_2d,   nv2a_kind_none, nv2a_kind_none};

uint32_t min8(uint32_t n) { return n > 8 ? 8 : n; }

}  // namespace

// Fills the key from the render states but respects a nonzero stage count or texture kind already
// in it, so those fields must be set or zeroed beforehand.
void nv2a_combiners_decode_state(const uint32_t* rs, nv2a_combiner_key* key) {
  if (key->stage_count == 0) key->stage_count = min8(rs[nv2a_rs_combiner_count] & 0xF);
  for (uint32_t s = 0; s < 8; ++s) {
    nv2a_combiner_stage& st = key->stages[s];
    const uint32_t rgb = rs[nv2a_rs_rgb_inputs + s], alpha = rs[nv2a_rs_alpha_inputs + s];
    for (uint32_t i = 0; i < 4; ++i) {
      // Input A is in the highest byte: 0xC4C80000 gives v0 for A, t0 for B and register 0 for C
      // and D.
      st.rgb[i] = input_byte(rgb >> (24 - 8 * i));
      st.alpha[i] = input_byte(alpha >> (24 - 8 * i));
    }
    st.rgb_out = output_word(rs[nv2a_rs_rgb_outputs + s]);
    st.alpha_out = output_word(rs[nv2a_rs_alpha_outputs + s]);
  }
  const uint32_t abcd = rs[nv2a_rs_final_abcd], efg = rs[nv2a_rs_final_efg];
  if (abcd == 0 && efg == 0) {
    // No final combiner set: it passes r0 through.
    for (auto& in : key->final_inputs) in = {0, 0, 0};
    // Inputs A, B and C read zero, so the colour reduces to D, here r0.rgb; input 6 supplies r0.a
    // as the alpha.
    key->final_inputs[3] = {12, 0, 0};
    key->final_inputs[6] = {12, 1, 0};
  } else {
    for (uint32_t i = 0; i < 4; ++i) key->final_inputs[i] = input_byte(abcd >> (24 - 8 * i));
    for (uint32_t i = 0; i < 3; ++i) key->final_inputs[4 + i] = input_byte(efg >> (24 - 8 * i));
  }
  key->final_settings = efg & 0xE0;
  const uint32_t count = rs[nv2a_rs_combiner_count];
  // The top bit keeps flags nonzero for a set count whose option bits are all clear. 0x00011104
  // gives 0x80000111, while 0x4 gives 0x80000000, which means shared constants and the low-bit
  // mux.
  key->flags =
      count == 0 ? 0 : 0x80000000u | ((count >> 8) & 1) | (((count >> 12) & 1) << 4) | (((count >> 16) & 1) << 8);
  for (uint32_t s = 0; s < 8; ++s) {
    key->c0[s] = rs[nv2a_rs_constant0 + s];
    key->c1[s] = rs[nv2a_rs_constant1 + s];
  }
  key->fc0 = rs[nv2a_rs_final_constant0];
  key->fc1 = rs[nv2a_rs_final_constant0 + 1];
  // 0xFF marks that no mode is known, and stays when the kinds come from the program value or the
  // packed form below.
  std::memset(key->mode, 0xFF, sizeof key->mode);
  std::memset(key->dot_mapping, 0, sizeof key->dot_mapping);
  std::memset(key->input_texture, 0, sizeof key->input_texture);
  for (uint32_t k : key->kind)
    if (k != 0) return;  // kinds given by the program value win
  const uint32_t modes = rs[nv2a_rs_texture_modes];
  // With the top bit clear, the word holds four 4-bit kinds; with it set, four 5-bit modes, which
  // are kept as well as mapped to kinds.
  if (!(modes & 0x80000000u)) {
    for (uint32_t i = 0; i < 4; ++i) key->kind[i] = (modes >> (4 * i)) & 0xF;
    return;
  }
  for (uint32_t i = 0; i < 4; ++i) {
    // 0x80008421 yields mode 1 four times, thus a 2D texture on each stage. A mode above 18 is
    // stored as 0 with no texture.
    const uint32_t mode = (modes >> (5 * i)) & 0x1F;
    key->kind[i] = mode <= 18 ? kModeKind[mode] : nv2a_kind_none;
    key->mode[i] = uint8_t(mode <= 18 ? mode : 0);
  }
  const uint32_t dots = rs[nv2a_rs_dot_mapping];
  for (uint32_t i = 0; i < 3; ++i) key->dot_mapping[i] = uint8_t((dots >> (4 * i)) & 0xF);
  const uint32_t inputs = rs[nv2a_rs_input_texture];
  // Out-of-range sources fall back to 0: the first may be 0 or 1, the second 0 to 2. 0x00210000
  // gives 1 and 2.
  key->input_texture[0] = (inputs & 0xE0000u) == 0 ? uint8_t((inputs >> 16) & 0xF) : 0;
  key->input_texture[1] = ((inputs >> 20) & 0xF) <= 2 ? uint8_t((inputs >> 20) & 0xF) : 0;
}

void nv2a_combiners_build_key(uint32_t program, const uint32_t* states, nv2a_combiner_key* key) {
  // Clears padding too, because keys are hashed and compared as raw bytes.
  std::memset(key, 0, sizeof *key);
  // 0x01000104 means four stages, kind 1 on stage 0 and variant 1.
  key->stage_count = min8(program & 0xF);
  key->variant = program >> 24;
  for (uint32_t i = 0; i < 4; ++i) key->kind[i] = (program >> (8 + 4 * i)) & 0xF;
  nv2a_combiners_decode_state(states, key);
  key->stage_count = min8(program & 0xF);
  if (program & 0x00FFFF00u)
    for (uint32_t i = 0; i < 4; ++i) key->kind[i] = (program >> (8 + 4 * i)) & 0xF;
  key->variant = program >> 24;
}

// 32-bit FNV-1a over the leading key bytes, the same range that the cache compares, so keys that
// compare equal hash equally.
uint32_t nv2a_combiners_key_hash(const nv2a_combiner_key* key) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(key);
  uint32_t h = 0x811C9DC5u;
  for (size_t i = 0; i < nv2a_combiner_key_bytes; ++i) h = (h ^ bytes[i]) * 0x01000193u;
  return h;
}

// The reference goes through the same decoder as live state, so a match needs no separate rules,
// just equal bytes. It is built once.
bool nv2a_combiners_is_reference_program(const nv2a_combiner_key* key) {
  // Stage 0 writes r0 = v0 * t0, stages 1..3 add v0 * tN, in RGB and alpha;
  // projective 2D fetches on all four stages; the final combiner outputs r0.
  static const nv2a_combiner_key reference = [] {
    uint32_t rs[256] = {};
    // In 0xD4D930DC the bytes read v0.a, t1.a, one minus zero, and r0.a, so the stage's sum is v0
    // * t1 + r0.
    const uint32_t alpha_in[4] = {0xD4D81010, 0xD4D930DC, 0xD4DA30DC, 0xD4DB30DC};
    const uint32_t rgb_in[4] = {0xC4C80000, 0xC4C920CC, 0xC4CA20CC, 0xC4CB20CC};
    const uint32_t out[4] = {0x000000C0, 0x00000C00, 0x00000C00, 0x00000C00};
    for (uint32_t s = 0; s < 4; ++s) {
      rs[nv2a_rs_alpha_inputs + s] = alpha_in[s];
      rs[nv2a_rs_rgb_inputs + s] = rgb_in[s];
      rs[nv2a_rs_rgb_outputs + s] = out[s];
      rs[nv2a_rs_alpha_outputs + s] = out[s];
    }
    rs[nv2a_rs_combiner_count] = 0x00011104;
    rs[nv2a_rs_texture_modes] = 0x80008421;
    nv2a_combiner_key k;
    std::memset(&k, 0, sizeof k);
    k.stage_count = 4;
    nv2a_combiners_decode_state(rs, &k);
    return k;
  }();
  return std::memcmp(key, &reference, nv2a_combiner_key_bytes) == 0;
}

// The register combiners at run time: the program value the backend sets, the
// key of the current state, a cache of compiled pixel shaders, the one
// explicit-blend shader, the CombinerCB constants and the diagnostics.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "combiners.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/texture_formats.h"

namespace {

// CombinerCB as the generated shaders declare it.
struct CombinerConstants {
  float c0[8][4];
  float c1[8][4];
  float fc0[4];
  float fc1[4];
  float fog_color[4];
  float alpha_ref;
  uint32_t alpha_func;
  uint32_t alpha_test_enable;
  uint32_t fog_enable;
  uint32_t alpha_only[4];
  float tex_scale[4][4];
  float shadow_max[4];
  uint32_t shadow_func[4];
  float bump_matrix[4][4];
};
// The generated cbuffer packs into 16-byte registers, so members must keep this order and each
// array or group of four scalars must start on a 16-byte boundary: 256 bytes for c0 and c1, 48 for
// three colours, 16 for the scalars, then 16 + 64 + 16 + 16 + 64 gives 496.
static_assert(sizeof(CombinerConstants) == 496);

struct Settings {
  bool shadow_compare;
  bool shadow_swap;
  // Goes to the shader as shadow_func.z; nonzero makes a shader with a shadow stage return its
  // shadow debug value instead of the lit result.
  uint32_t shadow_view;
  bool show;
  bool dump;
  int dump_count;
};

// The environment is read on the first call and kept, so a variable changed later in the process
// has no effect.
const Settings& settings() {
  static const Settings s = [] {
    Settings r{};
    const char* compare = std::getenv("VORRAN_D3D8_SHADOW_COMPARE");
    // Comparison is on by default and goes off only for a value starting with '0'; the swap below
    // is the reverse, off unless the value starts with '1'.
    r.shadow_compare = !compare || compare[0] != '0';
    const char* swap = std::getenv("VORRAN_D3D8_SHADOW_SWAP");
    r.shadow_swap = swap && swap[0] == '1';
    const char* view = std::getenv("VORRAN_D3D8_SHADOW_VIEW");
    r.shadow_view = view ? uint32_t(std::strtoul(view, nullptr, 10)) : 0;
    const char* show = std::getenv("VORRAN_D3D8_PS_SHOW");
    r.show = show && show[0];
    const char* dump = std::getenv("VORRAN_D3D8_PS_DUMP");
    r.dump = dump && dump[0];
    if (r.dump) {
      const long n = std::strtol(dump, nullptr, 10);
      // "5" dumps five shaders, while text without a positive number, such as "yes" or "0", falls
      // back to two. With the variable unset the count stays 0 and no shader text is dumped on
      // success.
      r.dump_count = n > 0 ? int(n) : 2;
    }
    return r;
  }();
  return s;
}

struct State {
  uint32_t program = 0;
  // Starts true so that the first bind with a program builds the key.
  bool dirty = true;
  nv2a_combiner_key key{};
  bool reference = false;
  bool explicit_requested = false;
  bool explicit_used = false;
  // Borrowed from a cache entry, which owns it; null means the next ordinary bind must look the
  // key up again.
  rhi_shader* current = nullptr;
  // Owned here and not by the cache, so shutdown releases it separately.
  rhi_shader* explicit_shader = nullptr;
  // Doubles as the clock for last_use in the cache entries.
  uint32_t binds = 0;
  uint32_t compiles = 0;
  uint32_t explicit_compiles = 0;
  int dumped = 0;
  uint32_t logged_hash = 0;
  bool shadow_logged = false;
  rhi_buffer* constants = nullptr;
  nv2a_combiner_cache_entry cache[nv2a_combiner_cache_size]{};
};

// Allocated once and never deleted, so no destructor runs on it at process exit.
State& state() {
  static State* s = new State();
  return *s;
}

// Rebuilds the state in place and carries over only the constant buffer pointer. It releases
// nothing, so shaders must be released before the call.
void reset(State& s) {
  rhi_buffer* constants = s.constants;
  s.~State();
  new (&s) State();
  s.constants = constants;
}

// Alpha sits in the top byte of the packed value but goes last in the output: 0x80FF4000 becomes
// 1.0, 0.251, 0.0, 0.502.
void colour(uint32_t packed, float out[4]) {
  out[0] = float((packed >> 16) & 0xFF) / 255.0f;
  out[1] = float((packed >> 8) & 0xFF) / 255.0f;
  out[2] = float(packed & 0xFF) / 255.0f;
  out[3] = float(packed >> 24) / 255.0f;
}

// Copies the bit pattern instead of converting the number, so 0x3F800000 gives 1.0. Float values
// stored in integer state words must be read this way.
float bits_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

void print_text(const char* text) {
  std::fprintf(stderr, "--- Generated HLSL ---\n%s\n--- End HLSL ---\n", text);
  std::fflush(stderr);
}

void fill_constants(const State& s, const uint32_t* rs, CombinerConstants* cb) {
  // Zeroing first gives defined values to what is not written below, such as shadow_func[3] and
  // the bump matrix of a stage without stage states.
  std::memset(cb, 0, sizeof *cb);
  for (int i = 0; i < 8; ++i) {
    colour(s.key.c0[i], cb->c0[i]);
    colour(s.key.c1[i], cb->c1[i]);
  }
  colour(s.key.fc0, cb->fc0);
  colour(s.key.fc1, cb->fc1);
  // Fog and alpha test values come straight from the render states at each bind, while the
  // combiner colours above come from the key and change only when it is rebuilt.
  colour(rs[34], cb->fog_color);
  cb->alpha_ref = float(rs[24]) / 255.0f;
  cb->alpha_func = rs[25];
  cb->alpha_test_enable = rs[15] != 0;
  cb->fog_enable = rs[28] != 0;
  for (uint32_t i = 0; i < 4; ++i) {
    d3d8_texture* texture = d3d8_stage_texture(i);
    const uint32_t format = pilot_gfx_stage_sampled_format(i);
    const uint32_t* ts = d3d8_texture_stage_states(i);
    cb->alpha_only[i] = format == 0x19 || format == 0x1F;
    float* scale = cb->tex_scale[i];
    scale[0] = scale[1] = 1.0f;
    if (ts) {
      for (int k = 0; k < 4; ++k) cb->bump_matrix[i][k] = bits_float(ts[7 + k]);
      scale[2] = bits_float(ts[19]);
      // Tells the shader whether the two stage states differ, as 1.0 or 0.0, not what their values
      // are.
      scale[3] = ts[16] != ts[17] ? 1.0f : 0.0f;
    }
    uint32_t width = 0, height = 0;
    // A linear texture of 640 by 480 gets 1/640 and 1/480; other formats keep 1.0. The width and
    // height tests also prevent a division by zero.
    if (texture && d3d8_format_is_linear(format) && d3d8_texture_size(texture, &width, &height) && width && height) {
      scale[0] = 1.0f / float(width);
      scale[1] = 1.0f / float(height);
    }
    // The largest depth value as a float: 2^24 - 1 for the first pair of formats, 2^16 - 1 for the
    // second, and 1.0 leaves other formats unscaled.
    cb->shadow_max[i] = format == 0x2A || format == 0x2E   ? 16777215.0f
                        : format == 0x2C || format == 0x30 ? 65535.0f
                                                           : 1.0f;
  }
  cb->shadow_func[0] = rs[nv2a_rs_shadow_func];
  cb->shadow_func[1] = settings().shadow_swap;
  cb->shadow_func[2] = settings().shadow_view;
}

}  // namespace

long nv2a_combiners_init() {
  State& s = state();
  reset(s);
  std::memset(s.cache, 0, sizeof s.cache);
  const rhi_buffer_description d{sizeof(CombinerConstants), 2, 4, 0x10000};
  s.constants = rhi_create_buffer(&d, nullptr);
  if (!s.constants) {
    std::fprintf(stderr, "NV2A combiners: Failed to create constant buffer\n");
    // Passing through int32_t keeps the code negative even where long has 64 bits, so a caller
    // testing for less than zero sees the failure.
    return long(int32_t(0x80004005u));
  }
  std::fprintf(stderr, "NV2A combiners: Initialized (cache size=%d)\n", int(nv2a_combiner_cache_size));
  return 0;
}

void nv2a_combiners_shutdown() {
  State& s = state();
  rhi_release_shader(s.explicit_shader);
  for (auto& e : s.cache)
    if (e.valid || e.shader) rhi_release_shader(e.shader);
  // Saved before the reset so the buffer can be released after it. The reset also puts the program
  // back to 0, so a later bind returns 0 until a program is set.
  rhi_buffer* constants = s.constants;
  reset(s);
  std::memset(s.cache, 0, sizeof s.cache);
  rhi_release_buffer(constants);
  s.constants = nullptr;
  std::fprintf(stderr, "NV2A combiners: Shut down\n");
}

void nv2a_combiners_set_program(uint32_t value) {
  State& s = state();
  // Setting the same value again does not rebuild the key; a caller that changed only render
  // states has to use nv2a_combiners_mark_dirty.
  if (value == s.program) return;
  s.program = value;
  s.dirty = true;
}
uint32_t nv2a_combiners_program() { return state().program; }
int nv2a_combiners_active() { return state().program != 0; }
// Needed after a change to the combiner states, including their constant colours, because bind
// decodes them into the key only while this flag is set.
void nv2a_combiners_mark_dirty() { state().dirty = true; }
// Only a request: bind honours it when the program matches the reference and neither shadow stages
// nor the debug view are in use.
void nv2a_combiners_set_explicit_blend(int flag) {
  state().explicit_requested = flag != 0;
  state().explicit_used = false;
}
int nv2a_combiners_explicit_blend_used() { return state().explicit_used; }
void nv2a_combiners_stats(uint32_t* explicit_count, uint32_t* ordinary_count) {
  if (explicit_count) *explicit_count = state().explicit_compiles;
  if (ordinary_count) *ordinary_count = state().compiles;
}
const nv2a_combiner_key* nv2a_combiners_current_key() { return &state().key; }
const nv2a_combiner_cache_entry* nv2a_combiners_cache() { return state().cache; }
rhi_shader* nv2a_combiners_current_shader() { return state().current; }

// Returns a new shader that the caller must release, or null when generation or compilation fails.
// The counters advance before the compiler runs, so they include failed compiles.
rhi_shader* nv2a_combiners_compile(const nv2a_combiner_key* key, int explicit_blend) {
  State& s = state();
  std::vector<char> buffer(nv2a_combiner_hlsl_capacity);
  const long length = nv2a_combiners_generate_hlsl(key, buffer.data(), buffer.size());
  if (length < 0) {
    std::fprintf(stderr, "NV2A combiners: HLSL generation failed (buffer overflow)\n");
    return nullptr;
  }
  std::string text(buffer.data(), size_t(length));
  if (explicit_blend) {
    text = nv2a_combiners_explicit_rewrite(key, text.data(), text.size());
    ++s.explicit_compiles;
  } else {
    ++s.compiles;
  }
  if (s.dumped < settings().dump_count) {
    ++s.dumped;
    std::fprintf(stderr,
                 "NV2A combiners: shader %08lX: state stages %d, tex_mode %d %d %d %d, c0[0] 0x%08lX c1[0] 0x%08lX, "
                 "final_c0 0x%08lX final_c1 0x%08lX\n",
                 (unsigned long)nv2a_combiners_key_hash(key), int(key->stage_count), int(key->kind[0]),
                 int(key->kind[1]), int(key->kind[2]), int(key->kind[3]), (unsigned long)key->c0[0],
                 (unsigned long)key->c1[0], (unsigned long)key->fc0, (unsigned long)key->fc1);
    print_text(text.c_str());
  }
  const rhi_shader_source source{text.c_str(), text.size(), "ps_combiner", nullptr, "main", "ps_5_0", 1};
  char errors[4096] = {};
  const int64_t start = d3d8_shader_compile_clock();
  rhi_shader* shader = rhi_create_shader(1, &source, errors, sizeof errors);
  d3d8_count_shader_compile(0, start);
  if (!shader) {
    std::fprintf(stderr, "NV2A combiners: HLSL compile failed: %s\n", errors[0] ? errors : "unknown error");
    print_text(text.c_str());
  }
  return shader;
}

// Open addressing with linear probing: the hash picks a start slot and the search wraps from the
// last slot to 0. The mask needs a power-of-two size to spread starts over the whole table.
rhi_shader* nv2a_combiners_lookup(const nv2a_combiner_key* key) {
  State& s = state();
  const uint32_t h = nv2a_combiners_key_hash(key);
  const uint32_t start = h & (nv2a_combiner_cache_size - 1);
  for (uint32_t n = 0; n < nv2a_combiner_cache_size; ++n) {
    nv2a_combiner_cache_entry& e = s.cache[(start + n) % nv2a_combiner_cache_size];
    // An empty slot ends the search, because entries are replaced but not emptied between init and
    // shutdown, so no match can lie beyond the gap. A failed compile leaves the slot empty.
    if (!e.valid) {
      rhi_shader* shader = nv2a_combiners_compile(key, 0);
      if (!shader) return nullptr;
      e = {1, h, *key, shader, s.binds};
      return shader;
    }
    // The hash is a cheap first test; the byte comparison decides, since different keys can share
    // a hash.
    if (e.hash == h && std::memcmp(&e.key, key, nv2a_combiner_key_bytes) == 0) {
      e.last_use = s.binds;
      return e.shader;
    }
  }
  // Full and no match: the least recently bound entry (lowest slot among equals) makes room.
  uint32_t victim = 0;
  // Uses of 7, 3, 3 pick slot 1. The new key may take a slot far from its start, because a full
  // table has no gap to stop a later probe.
  for (uint32_t i = 1; i < nv2a_combiner_cache_size; ++i)
    if (s.cache[i].last_use < s.cache[victim].last_use) victim = i;
  nv2a_combiner_cache_entry& e = s.cache[victim];
  // Cleared before the release so that bind cannot reuse a pointer to a released shader.
  if (e.shader == s.current) s.current = nullptr;
  rhi_release_shader(e.shader);
  e.shader = nullptr;
  rhi_shader* shader = nv2a_combiners_compile(key, 0);
  if (!shader) return nullptr;
  e.hash = h;
  e.key = *key;
  e.shader = shader;
  e.last_use = s.binds;
  return shader;
}

// Returns 0 with nothing bound when no program is set, and 1 once shader and constants are in
// place. Later lines use the shader and mapped memory without checks, so they depend on
// pilot_gfx_stop not returning.
int nv2a_combiners_bind() {
  State& s = state();
  s.explicit_used = false;
  if (s.program == 0) return 0;
  if (!rhi_ready() || !s.constants) pilot_gfx_stop("combiner shader could not execute");
  const uint32_t* rs = d3d8_render_states();
  if (s.dirty) {
    nv2a_combiners_build_key(s.program, rs, &s.key);
    // Tested while the shadow flags of the fresh key are still zero, as they are in the reference
    // key; the result is kept until the next rebuild.
    s.reference = nv2a_combiners_is_reference_program(&s.key);
    s.dirty = false;
    s.current = nullptr;
  }
  const Settings& cfg = settings();
  for (uint32_t i = 0; i < 4; ++i) {
    // Texture formats can change without marking the state dirty, so the flags are checked at each
    // bind. A changed flag alters the key and forces a new lookup.
    const uint8_t flag =
        cfg.shadow_compare && s.key.kind[i] != nv2a_kind_none && d3d8_format_is_depth(pilot_gfx_stage_sampled_format(i))
            ? 1
            : 0;
    if (flag != s.key.shadow[i]) {
      s.key.shadow[i] = flag;
      s.current = nullptr;
    }
  }
  const bool shadow = s.key.shadow[0] || s.key.shadow[1] || s.key.shadow[2] || s.key.shadow[3];
  rhi_shader* shader = nullptr;
  if (s.explicit_requested && s.reference && !shadow && !cfg.show) {
    if (!s.explicit_shader) s.explicit_shader = nv2a_combiners_compile(&s.key, 1);
    shader = s.explicit_shader;
    s.explicit_used = shader != nullptr;
  } else {
    if (!s.current) s.current = nv2a_combiners_lookup(&s.key);
    shader = s.current;
  }
  if (!shader) {
    std::fprintf(stderr, "NV2A combiners: Failed to get shader, falling back to FFP\n");
    pilot_gfx_stop("combiner shader could not execute");
  }
  if (cfg.dump) {
    const uint32_t h = nv2a_combiners_key_hash(&s.key);
    // Logs on a change of hash, so repeated binds of one shader give a single line.
    if (h != s.logged_hash) {
      std::fprintf(stderr, "NV2A combiners: binding shader %08lX\n", (unsigned long)h);
      s.logged_hash = h;
    }
  }
  rhi_set_shader(1, shader);
  // Uploaded even when the shader is unchanged, since fog, alpha test and texture sizes may differ
  // from the previous bind.
  void* memory = rhi_map_buffer(s.constants, 4);
  if (!memory) pilot_gfx_stop("combiner constants upload failed");
  CombinerConstants cb;
  fill_constants(s, rs, &cb);
  std::memcpy(memory, &cb, sizeof cb);
  if (shadow && !s.shadow_logged) {
    s.shadow_logged = true;
    for (uint32_t i = 0; i < 4; ++i)
      if (s.key.shadow[i]) {
        std::fprintf(stderr, "NV2A combiners: shadow map on stage %d, mode %d, SHADOWFUNC %lu (0 = unset)%s\n", int(i),
                     int(s.key.kind[i]), (unsigned long)rs[nv2a_rs_shadow_func],
                     cfg.shadow_swap ? ", compare reversed" : "");
        break;
      }
  }
  rhi_unmap_buffer(s.constants);
  rhi_buffer* buffers[1] = {s.constants};
  rhi_set_constant_buffers(1, 0, 1, buffers);
  ++s.binds;
  return 1;
}

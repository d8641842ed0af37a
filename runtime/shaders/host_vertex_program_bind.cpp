// The run-time side of the host device's vertex programs: 256 program slots
// (handles 0x10000 + slot), stream declarations, the 192-constant shadow with
// the Hor+ widening and the camera zoom, the screen-space parameters, the
// input layouts and the draw-time bind, and the queries of the 2D placement.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_vertex_programs.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/renderer_table.h"
#include "runtime/core/settings/title_settings.h"
#include "shaders.h"

namespace {

// One program slot. count is in instructions of four words each, not in words. hash covers the
// used words and finds the compiled shader in the cache; declaration_hash finds the input layout
// and is 0 without a declaration.
struct Program {
  uint32_t words[d3d8_vsh_max_instructions * 4];
  uint32_t count;
  bool in_use;
  uint32_t hash;
  d3d8_vsh_declaration_entry declaration[16];
  uint32_t declaration_count;
  uint32_t declaration_hash;
};

// The defaults change nothing in the picture: both factors are 1. A null string means the setting
// is absent, which differs from the text "none".
struct Settings {
  uint32_t hor_plus_register = 60;
  float hor_plus = 1;
  float camera_zoom = 1;
  const char* interp_projection = nullptr;
  const char* interp_affine = nullptr;
  bool projection_probe = false;
};

// The settings are read once, on the first call, and kept for the life of the process, so a later
// change to them has no effect.
const Settings& settings() {
  static const Settings s = [] {
    Settings r;
    if (const char* t = settings_get_string("VORRAN_HOR_PLUS_REG", "hor_plus_register")) {
      char* end = nullptr;
      const long v = std::strtol(t, &end, 10);
      // end == t means no number was read. Text after the number is accepted, so "60x" gives 60; a
      // value outside 0..191 leaves the default.
      if (end != t && v >= 0 && v <= 191) r.hor_plus_register = uint32_t(v);
    }
    if (const char* t = settings_get_string("VORRAN_HOR_PLUS", "hor_plus")) {
      char* end = nullptr;
      const double v = std::strtod(t, &end);
      // Written so that NaN, which strtod accepts, fails the comparison and the default stays.
      if (end != t && v > 0 && v <= 4) r.hor_plus = float(v);
    }
    if (const char* t = settings_get_string("VORRAN_CAMERA_ZOOM", "camera_zoom")) {
      char* end = nullptr;
      const double v = std::strtod(t, &end);
      if (end != t && v >= 0.5 && v <= 3) r.camera_zoom = float(v);
    }
    r.interp_projection = settings_get_string("VORRAN_INTERP_PROJECTION", "interp_projection");
    r.interp_affine = settings_get_string("VORRAN_INTERP_AFFINE", "interp_affine");
    r.projection_probe = std::getenv("VORRAN_D3D8_PROJ_PROBE") != nullptr;
    return r;
  }();
  return s;
}

// Everything the binds and queries share. constants is the shadow the caller writes, with Hor+
// already multiplied in but never the camera zoom; the dirty flags say which GPU buffers the next
// bind must rewrite.
struct State {
  Program slots[d3d8_vsh_slot_count];
  uint32_t live;
  uint32_t creations_logged;
  float constants[192][4];
  bool constants_dirty = true;
  float screen_scale[4], screen_offset[4], screen_enable[4];
  bool screen_dirty;
  bool vertex_dirty;  // fed flags changed by a bind
  // Bit i mirrors fed[i] of the vertex data block, so a bind can compare one integer instead of
  // sixteen floats.
  uint32_t fed_mask;
  rhi_buffer* constant_buffer;
  rhi_buffer* screen_buffer;
  rhi_buffer* vertex_buffer;
  // Facts of the program bound last; the query functions at the end of the file answer from these.
  d3d8_vsh_facts bound{{}, false, false, -1};
  const d3d8_vsh_declaration_entry* declaration;
  uint32_t declaration_count;
  // Whether the constant buffer was last written with the zoom in it.
  bool zoom_applied;
  // Once set, it stays set, even across init and shutdown.
  bool factor_taken;
  bool scaling_logged;
  bool zoom_logged;
  int32_t override_projection = -1;
  int32_t override_first = -1, override_count = 0;
  bool override_set;
  int probe_blocks;
  int32_t probe_seen[40][16];
};

// The parentheses matter: they zero the fields that have no initializer of their own before the
// others get theirs.
State* g = new State();

rhi_buffer* make_buffer(uint32_t size, const void* data) {
  const rhi_buffer_description d{size, 2, 4, 0x10000};
  return rhi_create_buffer(&d, data);
}

bool upload(rhi_buffer* buffer, const void* data, size_t size) {
  void* p = rhi_map_buffer(buffer, 4);
  if (!p) return false;
  std::memcpy(p, data, size);
  rhi_unmap_buffer(buffer);
  return true;
}

// A projection takes four registers, so 188 is the last valid start (188..191). Anything else
// becomes -1, meaning none.
int32_t projection_from(int32_t reg) { return reg >= 0 && reg < 189 ? reg : -1; }

// A range of whole groups of four registers within c[0..191].
void keep_range(int32_t first, int32_t last, int32_t* out_first, int32_t* out_count) {
  *out_first = -1;
  *out_count = 0;
  // Registers beyond the last whole group are dropped: 60..69 is ten registers and gives first 60,
  // count 8. Fewer than four give -1 and 0.
  if (first < 0 || last > 191 || last - first + 1 < 4) return;
  *out_first = first;
  *out_count = (last - first + 1) / 4 * 4;
}

}  // namespace

HRESULT d3d8_vsh_init() {
  // A device made again without the last one's shutdown leaks nothing.
  if (g->constant_buffer || g->screen_buffer || g->vertex_buffer) d3d8_vsh_shutdown();
  // Handles from before this call stop being valid, and their slots can be handed out again.
  for (auto& s : g->slots) s = Program{};
  g->live = 0;
  d3d8_vsh_cache_clear();
  std::memset(g->constants, 0, sizeof g->constants);
  g->constants_dirty = true;
  g->bound = d3d8_vsh_facts{{}, false, false, -1};
  g->declaration = nullptr;
  g->declaration_count = 0;
  g->constant_buffer = make_buffer(sizeof g->constants, nullptr);
  if (!g->constant_buffer) {
    std::fprintf(stderr, "D3D8 VSH: Failed to create constant buffer\n");
    return E_FAIL;
  }
  const float zero[12] = {};
  g->screen_buffer = make_buffer(sizeof zero, zero);
  // Not fatal, unlike the other two buffers: bind skips the screen-space buffer when it is null.
  if (!g->screen_buffer) std::fprintf(stderr, "D3D8 VSH: Failed to create screen-space buffer\n");
  // The reset comes before the buffer is created, because the block supplies the buffer's first
  // contents.
  d3d8_vsh_vertex_data_reset();
  g->fed_mask = 0;
  g->vertex_buffer = make_buffer(sizeof(d3d8_vsh_vertex_data), d3d8_vsh_vertex_data_block());
  if (!g->vertex_buffer) {
    std::fprintf(stderr, "D3D8 VSH: Failed to create vertex data buffer\n");
    return E_FAIL;
  }
  g->vertex_dirty = true;
  std::fprintf(stderr, "D3D8 VSH: Vertex shader translator initialized\n");
  return S_OK;
}

// Constants, screen-space values, the interpolation override and the log flags are left alone
// here; init clears the constants itself.
void d3d8_vsh_shutdown() {
  d3d8_vsh_cache_clear();
  rhi_release_buffer(g->constant_buffer);
  rhi_release_buffer(g->screen_buffer);
  rhi_release_buffer(g->vertex_buffer);
  g->constant_buffer = g->screen_buffer = g->vertex_buffer = nullptr;
  for (auto& s : g->slots) s = Program{};
  g->live = 0;
  g->declaration = nullptr;
  g->declaration_count = 0;
}

// Takes the lowest free slot and copies the program into it, so the caller's words are not needed
// afterwards. Nothing is compiled here; the shader is looked up by hash in d3d8_vsh_bind.
HRESULT d3d8_vsh_create(const uint32_t* words, uint32_t count, uint32_t* handle) {
  if (count < 1 || !words || !handle) return E_INVALIDARG;
  uint32_t slot = 0;
  while (slot < d3d8_vsh_slot_count && g->slots[slot].in_use) ++slot;
  if (slot == d3d8_vsh_slot_count) {
    std::fprintf(stderr, "D3D8 VSH: No free shader slots\n");
    return E_OUTOFMEMORY;
  }
  Program& p = g->slots[slot];
  p = Program{};
  // Instructions beyond the maximum are cut off, and the hash below covers just what was kept.
  p.count = count < d3d8_vsh_max_instructions ? count : d3d8_vsh_max_instructions;
  std::memcpy(p.words, words, p.count * 16);
  p.hash = d3d8_vsh_fnv1a(p.words, p.count * 16);
  p.in_use = true;
  ++g->live;
  *handle = d3d8_vsh_handle_base + slot;
  if (g->creations_logged < 64) {
    ++g->creations_logged;
    std::fprintf(stderr, "D3D8 VSH: Created shader handle 0x%lX (%d instructions)%s\n", (unsigned long)*handle,
                 int(p.count), g->creations_logged == 64 ? " (further creates not logged)" : "");
  }
  return S_OK;
}

HRESULT d3d8_vsh_release(uint32_t handle) {
  // The first test rejects values too small to be handles; the unsigned subtraction then bounds
  // the slot. With 256 slots, 0x100FF is the last handle accepted and 0x10100 is refused.
  if (handle <= 0xFFFF || handle - d3d8_vsh_handle_base >= d3d8_vsh_slot_count) return E_INVALIDARG;
  Program& p = g->slots[handle - d3d8_vsh_handle_base];
  // Releasing a free slot again is harmless and returns S_OK; the test keeps live from being
  // counted down twice.
  if (p.in_use) {
    // The compiled shader stays in the cache under its hash.
    p.in_use = false;
    p.declaration_count = 0;
    --g->live;
  }
  return S_OK;
}

HRESULT d3d8_vsh_set_declaration(uint32_t handle, const d3d8_vsh_declaration_entry* entries, uint32_t count) {
  if (handle <= 0xFFFF || handle - d3d8_vsh_handle_base >= d3d8_vsh_slot_count) return E_INVALIDARG;
  Program& p = g->slots[handle - d3d8_vsh_handle_base];
  // A count of 0 is valid with null entries: it removes the declaration, and later binds derive
  // the layout from the shader's inputs instead.
  if (!p.in_use || count > 16 || (count && !entries)) return E_INVALIDARG;
  p.declaration_count = count;
  if (count) std::memcpy(p.declaration, entries, count * sizeof *entries);
  // Hashed from the stored copy as raw bytes, so entries must match byte for byte to share a
  // layout.
  p.declaration_hash = count ? d3d8_vsh_fnv1a(p.declaration, count * sizeof *entries) : 0;
  return S_OK;
}

// Returns 0 for a slot out of range or not in use. The words and declaration handed out point into
// the slot itself, so their contents change when the slot is released and used again. Each output
// may be null.
int d3d8_vsh_query(uint32_t slot, uint32_t* handle, const uint32_t** words, uint32_t* count,
                   const d3d8_vsh_declaration_entry** declaration, uint32_t* declaration_count) {
  if (slot >= d3d8_vsh_slot_count || !g->slots[slot].in_use) return 0;
  const Program& p = g->slots[slot];
  if (handle) *handle = d3d8_vsh_handle_base + slot;
  if (words) *words = p.words;
  if (count) *count = p.count;
  if (declaration) *declaration = p.declaration;
  if (declaration_count) *declaration_count = p.declaration_count;
  return 1;
}

uint32_t d3d8_vsh_hor_plus_register() { return settings().hor_plus_register; }

// Asking for the factor has a side effect: the caller is now the one who applies it, and
// d3d8_vsh_set_constants stops scaling. Values stored earlier keep the scale they already have.
float d3d8_vsh_hor_plus_factor() {
  const float f = settings().hor_plus;
  if (!g->factor_taken && f != 1)
    std::fprintf(stderr, "D3D8 VSH: Hor+ %.4f taken over by the caller; c[%d] is left as uploaded\n", f,
                 int(settings().hor_plus_register));
  g->factor_taken = true;
  return f;
}

void d3d8_vsh_set_constants(int32_t first, const float* values, uint32_t count) {
  if (values && first >= 0) {
    // The 64-bit sum cannot wrap, and the end is clipped to the shadow: first 190 with count 4
    // writes c[190] and c[191] and ignores the rest.
    const uint64_t end = std::min<uint64_t>(uint64_t(first) + count, 192);
    for (uint64_t r = uint64_t(first); r < end; ++r) std::memcpy(g->constants[r], values + 4 * (r - first), 16);
    const float f = settings().hor_plus;
    const uint32_t reg = settings().hor_plus_register;
    if (f != 1 && !g->scaling_logged) {
      g->scaling_logged = true;
      std::fprintf(stderr, "D3D8 VSH: Hor+ scaling c[%d] by %.4f (experimental)\n", int(reg), f);
    }
    // Scales the register just when this call has overwritten it with fresh values. Without the
    // range test, uploads of other registers would multiply it again and again. With register 60,
    // an upload of c[58..61] scales c[60] once.
    if (f != 1 && !g->factor_taken && reg >= uint32_t(first) && reg < end)
      for (float& c : g->constants[reg]) c *= f;
  }
  g->constants_dirty = true;
}

// The live shadow, not a copy: Hor+ is included if it was applied on upload, the camera zoom is
// not.
const float (*d3d8_vsh_constants())[4] { return g->constants; }

// Stores the values and turns the transform on through enable[0]; the buffer itself is written at
// the next bind. If either pointer is null, nothing changes.
void d3d8_vsh_set_screenspace(const float scale[4], const float offset[4]) {
  if (!scale || !offset) return;
  std::memcpy(g->screen_scale, scale, 16);
  std::memcpy(g->screen_offset, offset, 16);
  g->screen_enable[0] = 1.0f;
  g->screen_dirty = true;
}

void d3d8_vsh_get_screenspace(float scale[4], float offset[4], float enable[4]) {
  if (scale) std::memcpy(scale, g->screen_scale, 16);
  if (offset) std::memcpy(offset, g->screen_offset, 16);
  if (enable) std::memcpy(enable, g->screen_enable, 16);
}

void d3d8_vsh_reset_screenspace() {
  std::memset(g->screen_scale, 0, 16);
  std::memset(g->screen_offset, 0, 16);
  std::memset(g->screen_enable, 0, 16);
  g->screen_dirty = true;
}

// Builds one element for each input the shader reads, taking format and offset from the
// declaration. Declared registers the shader does not read get no element. If a register is
// declared twice, the first entry counts.
rhi_input_layout* d3d8_vsh_layout_from_declaration(uint16_t input_mask, uint32_t slot, rhi_shader* shader) {
  if (slot >= d3d8_vsh_slot_count) return nullptr;
  const Program& p = g->slots[slot];
  rhi_input_element elements[16];
  uint32_t n = 0;
  for (uint32_t i = 0; i < 16; ++i) {
    if (!(input_mask & (1u << i))) continue;
    const d3d8_vsh_declaration_entry* feed = nullptr;
    for (uint32_t k = 0; k < p.declaration_count && !feed; ++k)
      if (p.declaration[k].reg == int32_t(i)) feed = &p.declaration[k];
    if (feed) {
      elements[n++] = {"ATTR", i, uint32_t(feed->format), 0, uint32_t(feed->offset)};
    } else {
      // The fed flag of the register is 0, so the shader reads its current value.
      std::fprintf(stderr,
                   "D3D8 VSH: a program reads v%d, which its declaration does not feed; it reads the register's "
                   "current value\n",
                   int(i));
      // The input still gets an element, so that the layout covers the whole input mask.
      elements[n++] = {"ATTR", i, 61, 0, 0};
    }
  }
  // A shader that reads no inputs has no layout; null is then not a failure.
  if (!n) return nullptr;
  rhi_input_layout* layout = rhi_create_input_layout(elements, n, shader);
  if (!layout) std::fprintf(stderr, "D3D8 VSH: CreateInputLayout from declaration failed\n");
  return layout;
}

// Used when the program has no declaration. It assumes the inputs lie tightly packed in register
// order, with a format fixed by the register number except for 8..11. For inputs 0, 3 and 9 with
// code 0 for 9, the offsets are 0, 12 and 16 and the vertex takes 24 bytes.
rhi_input_layout* d3d8_vsh_layout_from_inputs(uint16_t input_mask, uint32_t variant_bits, rhi_shader* shader) {
  rhi_input_element elements[16];
  uint32_t n = 0, offset = 0;
  for (uint32_t j = 0; j < 16; ++j) {
    if (!(input_mask & (1u << j))) continue;
    uint32_t format, size;
    if (j == 0 || j == 2) {
      format = 6, size = 12;
    } else if (j == 1 || j >= 12) {
      format = 2, size = 16;
    } else if (j == 3 || j == 4 || j == 7) {
      format = 28, size = 4;
    } else if (j == 5 || j == 6) {
      format = 41, size = 4;
    } else {
      static constexpr uint32_t kFormat[4] = {16, 6, 2, 41}, kSize[4] = {8, 12, 16, 4};
      // Registers 8..11 have two variant bits each, from bit 16 up: register 9 uses bits 18 and
      // 19. Codes 0 to 3 give sizes of 8, 12, 16 and 4 bytes.
      const uint32_t code = (variant_bits >> (16 + 2 * (j - 8))) & 3;
      format = kFormat[code], size = kSize[code];
    }
    elements[n++] = {"ATTR", j, format, 0, offset};
    offset += size;
  }
  if (!n) return nullptr;
  rhi_input_layout* layout = rhi_create_input_layout(elements, n, shader);
  if (!layout) std::fprintf(stderr, "D3D8 VSH: CreateInputLayout failed\n");
  return layout;
}

// Makes a program current for drawing: shader, input layout, fed flags, then the three constant
// buffers, rewriting a buffer when its data is marked dirty. Each return of 0 comes before the
// first state change, so a failed bind leaves the earlier program and its facts in place.
int d3d8_vsh_bind(uint32_t handle) {
  if (handle <= 0xFFFF || !g->constant_buffer || !g->vertex_buffer || !rhi_ready()) return 0;
  const uint32_t slot = handle - d3d8_vsh_handle_base;
  if (slot >= d3d8_vsh_slot_count || !g->slots[slot].in_use) return 0;
  Program& p = g->slots[slot];
  d3d8_vsh_cache_entry* e = d3d8_vsh_cache_lookup(p.words, p.count, p.hash);
  if (!e) return 0;
  rhi_set_shader(0, e->shader);
  // From here on the position, offset, Hor+ and constant-usage queries answer for this program.
  g->bound = e->facts;
  d3d8_vsh_vertex_data* vd = d3d8_vsh_vertex_data_block();
  if (p.declaration_count) {
    g->declaration = p.declaration;
    g->declaration_count = p.declaration_count;
    rhi_input_layout* layout = nullptr;
    bool found = false;
    // Layouts are kept per compiled shader and keyed by declaration, since programs with equal
    // words share one cache entry but may be fed differently.
    for (uint32_t i = 0; i < e->declaration_layout_count && !found; ++i)
      if (e->declaration_layout_keys[i] == p.declaration_hash) layout = e->declaration_layouts[i], found = true;
    if (!found) {
      if (e->declaration_layout_count < d3d8_vsh_layouts_per_entry) {
        layout = d3d8_vsh_layout_from_declaration(e->input_mask, slot, e->shader);
        e->declaration_layout_keys[e->declaration_layout_count] = p.declaration_hash;
        // A null layout is stored too. Because found is tracked apart from the pointer, a failed
        // or empty layout is not created and logged again at each draw.
        e->declaration_layouts[e->declaration_layout_count++] = layout;
      } else {
        layout = e->declaration_layouts[0];
      }
    }
    rhi_set_input_layout(layout);
    // The mask comes from the declaration, not from what the shader reads. Registers 0 and 3 give
    // 0x9, so fed[0] and fed[3] become 1 and the rest 0.
    uint32_t fed = 0;
    for (uint32_t i = 0; i < p.declaration_count; ++i)
      if (p.declaration[i].reg >= 0 && p.declaration[i].reg < 16) fed |= 1u << p.declaration[i].reg;
    if (fed != g->fed_mask) {
      for (uint32_t i = 0; i < 16; ++i) vd->fed[i] = (fed >> i & 1) ? 1.0f : 0.0f;
      g->fed_mask = fed;
      g->vertex_dirty = true;
    }
  } else {
    g->declaration = nullptr;
    g->declaration_count = 0;
    const uint32_t variant = d3d8_vsh_variant_bits();
    // The low half is the input mask and the high half the bits that choose formats for registers
    // 8..11; the variant's own low bits do not affect the layout. Variant 0x00040001 with mask
    // 0x0201 gives key 0x00040201.
    const uint32_t key = (variant & ~0xFFFFu) | e->input_mask;
    rhi_input_layout* layout = nullptr;
    bool found = false;
    for (uint32_t i = 0; i < e->input_layout_count && !found; ++i)
      if (e->input_layout_keys[i] == key) layout = e->input_layouts[i], found = true;
    if (!found) {
      if (e->input_layout_count < d3d8_vsh_layouts_per_entry) {
        layout = d3d8_vsh_layout_from_inputs(e->input_mask, variant, e->shader);
        e->input_layout_keys[e->input_layout_count] = key;
        e->input_layouts[e->input_layout_count++] = layout;
      } else {
        layout = e->input_layouts[0];
      }
    }
    if (layout) rhi_set_input_layout(layout);
    // Without a declaration each input counts as fed. The flags are rewritten just when the last
    // bind left another mask.
    if (g->fed_mask != 0xFFFF) {
      for (float& f : vd->fed) f = 1.0f;
      g->fed_mask = 0xFFFF;
      g->vertex_dirty = true;
    }
  }

  const float z = settings().camera_zoom;
  const uint32_t r = settings().hor_plus_register;
  if (z != 1 && !g->zoom_logged) {
    g->zoom_logged = true;
    std::fprintf(stderr, "D3D8 VSH: camera zoom %.3f on c[%d..%d] for draws to the screen\n", z, int(r), int(r + 1));
  }
  const bool applies = z != 1 && d3d8_draws_to_screen();
  // Switching between the screen and another target changes what the buffer must hold even if no
  // constant was set, so it has to be rewritten.
  if (applies != g->zoom_applied) g->constants_dirty = true;
  if (g->constants_dirty) {
    if (void* mapped = rhi_map_buffer(g->constant_buffer, 4)) {
      auto* c = static_cast<float(*)[4]>(mapped);
      // The zoom goes into the mapped copy alone. Multiplying the shadow would make it grow with
      // each rewrite and show up in d3d8_vsh_constants.
      std::memcpy(c, g->constants, sizeof g->constants);
      // Two registers are zoomed, r and r + 1, so r may be at most 190; with r = 60 all four
      // components of c[60] and c[61] are multiplied.
      if (applies && r <= 190)
        for (uint32_t k = r; k <= r + 1; ++k)
          for (int j = 0; j < 4; ++j) c[k][j] *= z;
      rhi_unmap_buffer(g->constant_buffer);
    }
    g->constants_dirty = false;
    g->zoom_applied = applies;
  }
  rhi_set_constant_buffers(0, 1, 1, &g->constant_buffer);
  if (g->screen_buffer) {
    if (g->screen_dirty) {
      // The buffer holds scale, offset and enable in that order, four floats each, the twelve
      // floats init sized it for.
      float block[12];
      std::memcpy(block, g->screen_scale, 16);
      std::memcpy(block + 4, g->screen_offset, 16);
      std::memcpy(block + 8, g->screen_enable, 16);
      upload(g->screen_buffer, block, sizeof block);
      g->screen_dirty = false;
    }
    rhi_set_constant_buffers(0, 2, 1, &g->screen_buffer);
  }
  // Two sources can make the block stale: the fed flags changed above, and changes the vertex data
  // code tracks itself. One upload settles both.
  if (g->vertex_dirty || d3d8_vsh_vertex_data_dirty()) {
    upload(g->vertex_buffer, vd, sizeof *vd);
    g->vertex_dirty = false;
    d3d8_vsh_vertex_data_clean();
  }
  rhi_set_constant_buffers(0, 3, 1, &g->vertex_buffer);
  return 1;
}

// Tests the size of the value, not whether a slot exists or is in use; d3d8_vsh_bind checks that.
int d3d8_is_vsh_handle(uint32_t value) { return value > 0xFFFF; }
int32_t d3d8_vsh_position_input() { return g->bound.position_input; }

// Searches the declaration of the program bound last. Returns 0 if that program had none or does
// not feed the register; offset is then left untouched.
int d3d8_vsh_input_offset(uint32_t reg, uint32_t* offset) {
  if (!g->declaration) return 0;
  for (uint32_t i = 0; i < g->declaration_count; ++i)
    if (g->declaration[i].reg == int32_t(reg)) {
      if (offset) *offset = uint32_t(g->declaration[i].offset);
      return 1;
    }
  return 0;
}

// Returns 0 if the value is not a program handle, 1 if the offset was found, and 2 if it is a
// program but its position offset is unknown. The answer describes the program bound last, not the
// handle passed in, so bind that handle first.
int d3d8_vsh_position_offset(uint32_t shader, uint32_t* offset) {
  if (!d3d8_is_vsh_handle(shader)) return 0;
  const int32_t reg = d3d8_vsh_position_input();
  return reg >= 0 && d3d8_vsh_input_offset(uint32_t(reg), offset) ? 1 : 2;
}

int d3d8_vsh_reads_hor_plus_register() { return g->bound.reads_hor_plus ? 1 : 0; }

// Tells whether the four registers from the Hor+ register hold a projection without perspective.
// Returns 0 as well when the bound program does not read that register or the block would run past
// c[191].
int d3d8_vsh_projection_is_affine() {
  const uint32_t r = settings().hor_plus_register;
  if (r + 3 > 191 || !g->bound.reads_hor_plus) return 0;
  const float(*c)[4] = g->constants + r;
  if (settings().projection_probe) {
    int32_t rounded[16];
    // The probe logs each distinct matrix once, up to 40. Comparing hundredths keeps tiny changes
    // from filling the log: 1.234 and 1.238 both become 123.
    for (int i = 0; i < 16; ++i) rounded[i] = int32_t(c[i / 4][i % 4] * 100);
    bool seen = false;
    for (int b = 0; b < g->probe_blocks && !seen; ++b) seen = std::memcmp(g->probe_seen[b], rounded, 64) == 0;
    if (!seen && g->probe_blocks < 40) {
      std::memcpy(g->probe_seen[g->probe_blocks++], rounded, 64);
      std::fprintf(stderr, "[VSH-PROJ] c[%d..%d]: x(%g %g %g %g) y(%g %g %g %g) z(%g %g %g %g) w(%g %g %g %g)\n",
                   int(r), int(r + 3), c[0][0], c[0][1], c[0][2], c[0][3], c[1][0], c[1][1], c[1][2], c[1][3], c[2][0],
                   c[2][1], c[2][2], c[2][3], c[3][0], c[3][1], c[3][2], c[3][3]);
    }
  }
  // The last row must be (0, 0, 0, 1) within a tolerance, which leaves w at 1 for a position whose
  // w is 1. A row such as (0, 0, 1, 0) makes w depend on z and fails.
  return std::fabs(c[3][0]) < 1e-6f && std::fabs(c[3][1]) < 1e-6f && std::fabs(c[3][2]) < 1e-6f &&
                 std::fabs(c[3][3] - 1) < 1e-4f
             ? 1
             : 0;
}

// Bit i stands for the four registers from first + 4 * i. With first 60 and count 10, bits 0 to 2
// are examined, and a program that reads just c[65] gives mask 2. At most 32 groups fit, and a
// partial last group is tested as a whole one.
uint32_t d3d8_vsh_constant_groups_read(uint32_t first, uint32_t count) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 32 && 4 * i < count; ++i) {
    // With relative addressing the register is known just at run time, so each group has to count
    // as read.
    bool reads = g->bound.relative;
    for (uint32_t k = first + 4 * i; k < first + 4 * i + 4 && k < 192 && !reads; ++k)
      reads = (g->bound.constant_usage[k / 32] >> (k % 32)) & 1;
    if (reads) mask |= 1u << i;
  }
  return mask;
}

// Stores the values unchecked; d3d8_vsh_interpolation_settings does the range checks when it reads
// them. An explicit setting still takes precedence over this override.
void d3d8_vsh_set_interpolation_override(int32_t projection_register, int32_t affine_first, int32_t affine_count) {
  g->override_set = true;
  g->override_projection = projection_register;
  g->override_first = affine_first;
  g->override_count = affine_count;
}

// Each answer has its own order of sources. The projection comes from the setting, then the
// override, then the Hor+ register; the affine range from the setting, then the override, then
// none. A result of -1 means nothing to interpolate.
void d3d8_vsh_interpolation_settings(int32_t* projection_register, int32_t* affine_first, int32_t* affine_count) {
  const Settings& s = settings();
  int32_t projection;
  if (s.interp_projection) {
    char* end = nullptr;
    const long v = std::strtol(s.interp_projection, &end, 10);
    // Text without a leading number counts as "none"; it does not fall through to the override.
    projection =
        std::strcmp(s.interp_projection, "none") == 0 || end == s.interp_projection ? -1 : projection_from(int32_t(v));
  } else {
    projection = projection_from(g->override_set ? g->override_projection : int32_t(s.hor_plus_register));
  }
  int32_t first = -1, count = 0;
  // The text gives an inclusive range: "8-15" yields first 8, count 8. A malformed range yields
  // none and also hides the override.
  if (s.interp_affine) {
    int a = 0, b = 0;
    if (std::strcmp(s.interp_affine, "none") != 0 && std::sscanf(s.interp_affine, "%d-%d", &a, &b) == 2)
      keep_range(a, b, &first, &count);
  } else if (g->override_set && g->override_count > 0) {
    // Turns a count into the inclusive end keep_range expects: first 8, count 8 ends at 15.
    keep_range(g->override_first, g->override_first + g->override_count - 1, &first, &count);
  }
  if (projection_register) *projection_register = projection;
  if (affine_first) *affine_first = first;
  if (affine_count) *affine_count = count;
}

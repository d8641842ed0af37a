// The last step from the layer's state to the host Direct3D 8 device: render
// and texture-stage states forwarded with the bookkeeping the backend relies
// on (the strip batch closes when a state really changes, the generation
// counters caches key on advance, the title's alpha blend is kept under the
// blend override), and the title's register-combiner program copied into the
// host device's combiner states.
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/state_forwarding.h"
#include "pilots/native-title/strip_batch.h"
#include "runtime/d3d8/d3d8.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Stands between the title's state changes and the host device, comparing each new value with what
// the host already holds. A real change closes the strip batch first, because strips gathered so
// far must be drawn with the old state, and some changes also advance a generation counter. The
// blend override replaces one state's value on the way while the title's own is remembered. Pixel
// programs are checked whole, then copied through the same render-state path.
constexpr uint32_t kAlphaBlend = 27;
constexpr uint32_t kBlendOverrideValue = 0x1503;
constexpr uint32_t kTextureModes = 251;

// title_alpha_blend is what the title last asked for, even while the host is held at 0, so ending
// the override can restore it.
struct forwarding {
  uint32_t title_alpha_blend;
  uint32_t blend_override;
};
forwarding g_forward{};

// Definition word, first host render state, count.
struct copy_row {
  uint32_t word, state, count;
};
// Row {43, 198, 2} copies words 43 and 44 to states 198 and 199. Together the rows fill states 198
// to 253 except 251, the texture modes, which are written separately. Words 42 and 54 are not
// copied.
constexpr copy_row kCombinerCopy[] = {{0, 200, 8},  {8, 208, 2},  {10, 235, 8}, {18, 243, 8}, {26, 226, 8},
                                      {34, 210, 8}, {43, 198, 2}, {45, 218, 8}, {53, 234, 1}, {55, 252, 2}};

// States that caches depend on through generation 0; other states close the batch without
// advancing it.
bool counts_generation(uint32_t state) {
  switch (state) {
    case 28:
    case 29:
    case 35:
    case 36:
    case 37:
    case 38:
    case 48:
    case 137:
    case 139:
      return true;
    default:
      return false;
  }
}

void set_host_state(uint32_t state, uint32_t value) {
  // Any result but S_OK counts as failure, other success codes included.
  if (dev_SetRenderState(d3d8_device_object_get(), state, value) != S_OK)
    pilot_gfx_failure(E_FAIL, "pilots/native-title/graphics_backend", 1661);
}

}  // namespace

extern "C" {

HRESULT pilot_gfx_apply_render_state(uint32_t state, uint32_t value) {
  if (!d3d8_device_exists()) pilot_gfx_stop("state change before device creation");
  if (state == kAlphaBlend) {
    // Stored before the value is replaced. With the override on, a title write of 1 is remembered
    // as 1 and sent to the host as 0.
    g_forward.title_alpha_blend = value;
    if (g_forward.blend_override) value = 0;
  }
  if (state < 256) {
    if (value != d3d8_render_states()[state]) {
      pilot_native_strip_batch_flush_all();
      if (counts_generation(state)) pilot_gfx_advance_generation(0);
    }
  } else {
    // States from 256 up have no entry to compare with, so each write is treated as a change.
    pilot_native_strip_batch_flush_all();
  }
  set_host_state(state, value);
  return S_OK;
}

// Accepts one nonzero value or 0 and returns 0 for others, leaving the override as it was. If the
// title last wrote 1, turning the override on sends 0 to the host and turning it off sends 1
// again. Without a device only the flag is stored.
int pilot_gfx_set_blend_override(uint32_t value) {
  if (value != kBlendOverrideValue && value != 0) return 0;
  g_forward.blend_override = value ? 1 : 0;
  const uint32_t host = g_forward.blend_override ? 0 : g_forward.title_alpha_blend;
  if (d3d8_device_exists() && host != d3d8_render_states()[kAlphaBlend]) {
    pilot_native_strip_batch_flush_all();
    set_host_state(kAlphaBlend, host);
  }
  return 1;
}

int pilot_gfx_blend_override_active() { return int(g_forward.blend_override); }

void pilot_gfx_apply_texture_stage_state(uint32_t stage, uint32_t state, uint32_t value) {
  if (!d3d8_device_exists()) pilot_gfx_stop("texture state before device creation");
  if (stage < 4 && state < 32) {
    // The host device keeps the value only: one it already holds needs no call.
    if (value == d3d8_texture_stage_states(stage)[state]) return;
    pilot_native_strip_batch_flush_all();
    // Generation 0 belongs to render states, so stages 0 to 3 use counters 1 to 4.
    pilot_gfx_advance_generation(1 + stage);
  }
  if (dev_SetTextureStageState(d3d8_device_object_get(), stage, state, value) != S_OK)
    pilot_gfx_failure(E_FAIL, "pilots/native-title/graphics_backend", 1689);
}

// Every check comes before the first write, so a rejected program leaves the host's states as they
// were. E_INVALIDARG marks a malformed request, E_NOTIMPL a mode or input that is not supported.
HRESULT pilot_gfx_set_pixel_program(const uint32_t* definition, uint32_t modes) {
  if (!d3d8_device_exists() || !definition || (definition[PSDEF_COMBINER_COUNT] & 0xF) > 8 || modes > 0xFFFFF)
    return E_INVALIDARG;
  for (uint32_t k = 0; k < 4; ++k) {
    // Four modes of five bits each; modes has at most 20 bits here, so the last needs no mask.
    // 0x8421 unpacks to 1 in all four stages.
    const uint32_t mode = k < 3 ? (modes >> (5 * k)) & 0x1F : modes >> 15;
    if (mode > 18 || mode == 5 || mode == 7 || mode == 8 || mode == 10 || mode == 18) return E_NOTIMPL;
  }
  if ((definition[PSDEF_FINAL_INPUTS_EFG] & 0xFF) >= 32) return E_NOTIMPL;
  const uint32_t mode0 = modes & 0x1F, mode2 = (modes >> 10) & 0x1F, mode3 = modes >> 15;
  if (mode0 == 6) return E_INVALIDARG;
  // Requires bits 17 to 19 clear, so the four-bit field from bit 16 is 0 or 1. The next check
  // holds the field from bit 20 to at most 2: each input lies below its own stage.
  if (mode2 == 6 && (definition[PSDEF_INPUT_TEXTURE] >> 17 & 0x7)) return E_INVALIDARG;
  if (mode3 == 6 && (definition[PSDEF_INPUT_TEXTURE] >> 20 & 0xF) > 2) return E_INVALIDARG;
  if (modes > 0x97FFF) return E_NOTIMPL;
  const uint32_t* host = d3d8_render_states();
  for (const copy_row& row : kCombinerCopy)
    for (uint32_t i = 0; i < row.count; ++i)
      if (host[row.state + i] != definition[row.word + i])
        pilot_gfx_apply_render_state(row.state + i, definition[row.word + i]);
  if (host[kTextureModes] != (modes | 0x80000000u)) set_host_state(kTextureModes, modes | 0x80000000u);
  // Bit 0x80 keeps the program number nonzero even with no combiners: a count of 3 gives 0x83, a
  // count of 0 gives 0x80.
  const uint32_t program = (definition[PSDEF_COMBINER_COUNT] & 0xF) | 0x80;
  if (program != gfx::shader_links.combiner_program()) {
    pilot_native_strip_batch_flush_all();
    gfx::shader_links.set_combiner_program(program);
  }
  return S_OK;
}

// Answers two states only, each from a host state with another number. For any other it returns 0
// and leaves out unwritten.
int pilot_gfx_query_render_state(uint32_t state, uint32_t* out) {
  if (!out || !d3d8_device_exists()) return 0;
  if (state == 144) return *out = d3d8_render_states()[52], 1;
  if (state == 147) return *out = d3d8_render_states()[22], 1;
  return 0;
}

}  // extern "C"

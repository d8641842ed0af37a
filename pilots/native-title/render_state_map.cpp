// The Direct3D 8 layer's render states, texture-stage states and inline
// push-buffer methods, in the console's numbering and value encodings,
// translated to the host device's desktop numbering. Each entry answers
// whether a value is representable and, when forwarding, applies it.
#include <cstring>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/edge_coverage.h"
#include "pilots/native-title/render_state_map.h"
#include "pilots/native-title/state_forwarding.h"
#include "pilots/native-title/target_feedback.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Each kind names one case of convert, so a row of kRenderRows says both how its value is checked
// and how it is renumbered. A kind without a case there would be refused by the closing return.
enum Kind : uint8_t {
  kAny,
  kBoolean,
  kComparison,
  kBlendFactor,
  kStencilOp,
  kFinite,
  kShade,
  kColourMask,
  kBlendOp,
  kFogMode,
  kFill,
  kCull,
};

// The first row whose layer number matches ends the search, so a layer state must appear once. For
// example, state 58 with value 0x203 matches {58, 25, kComparison} and leaves as host state 25
// with value 4.
struct RenderRow {
  uint16_t layer, host;
  Kind kind;
};

// Layer render state -> host render state and the value encoding.
constexpr RenderRow kRenderRows[] = {
    {57, 23, kComparison},  {58, 25, kComparison},  {59, 27, kBoolean},    {60, 15, kBoolean},   {61, 24, kAny},
    {62, 19, kBlendFactor}, {63, 20, kBlendFactor}, {64, 14, kBoolean},    {66, 9, kShade},      {67, 168, kColourMask},
    {68, 54, kStencilOp},   {69, 55, kStencilOp},   {70, 56, kComparison}, {71, 57, kAny},       {72, 58, kAny},
    {73, 59, kAny},         {74, 171, kBlendOp},    {92, 28, kBoolean},    {93, 35, kFogMode},   {94, 36, kFinite},
    {95, 37, kFinite},      {96, 38, kFinite},      {97, 48, kBoolean},    {102, 137, kBoolean}, {103, 29, kBoolean},
    {115, 139, kAny},       {138, 34, kAny},        {139, 8, kFill},       {143, 7, kBoolean},   {144, 52, kBoolean},
    {145, 53, kStencilOp},  {147, 22, kCull},       {148, 60, kAny},
};

// A single-precision float with all eight exponent bits set is an infinity or a NaN. Testing the
// bits keeps the value an integer throughout: 0x3F800000 (1.0f) passes and 0x7F800000 does not.
bool finite(uint32_t bits) { return (bits & 0x7F800000u) != 0x7F800000u; }

// The host value of a console value, or false when it has none.
bool convert(Kind kind, uint32_t v, uint32_t* out) {
  // Several cases write *out before they test the range, so the output means something only when
  // the result is true.
  switch (kind) {
    case kAny:
      *out = v;
      return true;
    case kBoolean:
      *out = v;
      return v <= 1;
    case kFinite:
      *out = v;
      return finite(v);
    // 0x200 to 0x207 become 1 to 8. Below 0x200 the unsigned subtraction wraps, which does no harm
    // because the test is made on v itself.
    case kComparison:
      *out = v - 0x200 + 1;
      return v >= 0x200 && v <= 0x207;
    // Two runs join into one: 0 and 1 become 1 and 2, then 0x300 to 0x308 become 3 to 11, so 0x302
    // gives 5.
    case kBlendFactor:
      if (v <= 1) return *out = v + 1, true;
      *out = v - 0x300 + 3;
      return v >= 0x300 && v <= 0x308;
    // The two arrays are paired by index and must stay the same length and order; 0 gives 2 while
    // 0x1E00 gives 1.
    case kStencilOp: {
      constexpr uint32_t from[8] = {0, 0x1E00, 0x1E01, 0x1E02, 0x1E03, 0x150A, 0x8507, 0x8508};
      constexpr uint32_t to[8] = {2, 1, 3, 4, 5, 6, 7, 8};
      for (int i = 0; i < 8; ++i)
        if (v == from[i]) return *out = to[i], true;
      return false;
    }
    case kShade:
      if (v == 0x1D00 || v == 0x1D01) return *out = v - 0x1D00 + 1, true;
      return false;
    // The console keeps one flag in the low bit of each byte, and any other set bit refuses the
    // value. Bits 16, 8, 0 and 24 become 1, 2, 4 and 8, so 0x01010000 gives 9.
    case kColourMask:
      if (v & ~0x01010101u) return false;
      *out = ((v >> 16) & 1) * 1 | ((v >> 8) & 1) * 2 | (v & 1) * 4 | ((v >> 24) & 1) * 8;
      return true;
    // The host order differs from the console's, so no offset would do: 0x8007 gives 4 but 0x800A
    // gives 2.
    case kBlendOp: {
      constexpr uint32_t from[5] = {0x8006, 0x8007, 0x8008, 0x800A, 0x800B}, to[5] = {1, 4, 5, 2, 3};
      for (int i = 0; i < 5; ++i)
        if (v == from[i]) return *out = to[i], true;
      return false;
    }
    case kFogMode:
      *out = v;
      return v <= 3;
    case kFill:
      if (v == 0x1B01 || v == 0x1B02) return *out = v - 0x1B01 + 2, true;
      return false;
    case kCull:
      if (v == 0) return *out = 1, true;
      if (v == 0x900 || v == 0x901) return *out = v - 0x900 + 2, true;
      return false;
  }
  return false;
}

// Written by extended_state when forwarding, copied out by pilot_gfx_get_caps_record and consulted
// by pilot_gfx_texture_stage_supported.
pilot_gfx_extended_states g_extended{};

void forward_render_state(uint32_t host, uint32_t value) { pilot_gfx_apply_render_state(host, value); }

// Binds a copy of the current rasterizer state without any depth bias.
void remove_depth_bias() {
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  if (!context) return;
  ID3D11RasterizerState* bound = nullptr;
  // RSGetState adds a reference, which is released once the description is copied. Null means the
  // context is on its default rasterizer state, which has no bias to remove.
  context->RSGetState(&bound);
  if (!bound) return;
  D3D11_RASTERIZER_DESC d{};
  bound->GetDesc(&d);
  bound->Release();
  // With no bias left there is nothing to rebuild, so repeated calls create no further state
  // objects.
  if (d.DepthBias == 0 && d.DepthBiasClamp == 0.0f && d.SlopeScaledDepthBias == 0.0f) return;
  // A Direct3D 11 state object cannot be edited, so a new one is made from the old description;
  // only these three fields change, and culling, fill and the rest carry over.
  d.DepthBias = 0;
  d.DepthBiasClamp = 0.0f;
  d.SlopeScaledDepthBias = 0.0f;
  ID3D11RasterizerState* plain = nullptr;
  // If creation fails, the state bound before stays bound and the caller is not told.
  if (d3d8_GetD3D11Device()->CreateRasterizerState(&d, &plain) >= 0 && plain) {
    pilot_native_ctx_RSSetState(context, plain);
    plain->Release();  // the context keeps it while bound
  }
}

// Handles the states that have no row in kRenderRows but are recorded in g_extended. A refused
// value returns before anything is stored, so the record holds accepted values only; with forward
// 0 the record is left alone.
int extended_state(uint32_t state, uint32_t value, int forward) {
  if (!d3d8_device_exists()) return 0;
  pilot_gfx_extended_states& e = g_extended;
  switch (state) {
    case 65:
      // Alpha-from-luminance targets are not among the host colour targets yet:
      // only the off value is representable.
      if (value != 0) return 0;
      if (forward) e.state65 = value;
      break;
    case 76:
      if (value != 4 && value != 15) return 0;
      if (forward) e.state76 = value, e.state76_applied = 1;
      break;
    // States 112, 117, 137 and 142 each set their own bit in set_mask, because a stored 0 could
    // not otherwise be told from a state never forwarded.
    case 112:
      if (value != 0 && value != 2) return 0;
      if (forward) e.state112 = value, e.set_mask |= 1;
      break;
    case 117:
      if (value != 0 && value != 0x3F800000u) return 0;
      if (forward) e.state117 = value, e.set_mask |= 2;
      break;
    case 137:
      if (value != 0) return 0;
      if (forward) e.state137 = 0, e.set_mask |= 4;
      break;
    case 142:
      if (value > 1) return 0;
      if (forward) e.state142 = value, e.set_mask |= 8;
      break;
    case 149:
      if (value != 0) return 0;
      // Asked or applied, the depth bias goes.
      remove_depth_bias();
      if (forward) e.state149_applied = 1;
      break;
    default:
      return 0;
  }
  // Reached only after a value was accepted, so active tells that at least one of these states has
  // been forwarded.
  if (forward) e.active = 1;
  return 1;
}

// Checks used by stage_value. Only kOperation can change the number; the others pass the value
// through as it came.
enum StageKind : uint8_t {
  kRange,
  kStageFinite,
  kStageAny,
  kArgument,
  kOperation,
  kOneOrFive,
  kZeroOrTwo,
  kIndex,
  kOnlyZero,
  kKept
};
// low and high are inclusive and matter to kRange rows alone; the other rows leave them out and
// they become 0.
struct StageRow {
  uint8_t layer;
  uint8_t host;
  StageKind kind;
  uint8_t low, high;
};
// Marks a layer state that is accepted, after its check, without being sent to the host.
constexpr uint8_t kNoHost = 0xFF;
constexpr StageRow kStageRows[] = {
    {0, 13, kRange, 1, 5},  {1, 14, kRange, 1, 5},   {2, 31, kRange, 1, 5}, {3, 16, kRange, 1, 3},
    {4, 17, kRange, 1, 3},  {5, 18, kRange, 0, 2},   {6, 19, kStageFinite}, {7, 20, kStageAny},
    {8, 21, kRange, 1, 16}, {9, kNoHost, kOnlyZero}, {12, 1, kOperation},   {14, 2, kArgument},
    {15, 3, kArgument},     {16, 4, kRange, 1, 7},   {18, 5, kArgument},    {19, 6, kArgument},
    {20, 28, kOneOrFive},   {21, 24, kZeroOrTwo},    {22, 7, kStageAny},    {23, 8, kStageAny},
    {24, 10, kStageAny},    {25, 9, kStageAny},      {26, 22, kStageAny},   {27, 23, kStageAny},
    {28, 11, kIndex},       {29, 15, kStageAny},     {30, kNoHost, kKept},
};

bool stage_value(const StageRow& row, uint32_t stage, uint32_t v, uint32_t* out) {
  *out = v;
  switch (row.kind) {
    case kRange:
      return v >= row.low && v <= row.high;
    case kStageFinite:
      return finite(v);
    case kStageAny:
    case kKept:
      return true;
    case kOnlyZero:
      return v == 0;
    // The low four bits select 0 to 5 and bits 4 and 5 may be added freely: 0x25 passes, 0x16
    // fails on its selector and 0x40 on its size.
    case kArgument:
      return v < 64 && (v & 0xF) <= 5;
    case kOneOrFive:
      return v == 1 || v == 5;
    case kZeroOrTwo:
      return v == 0 || v == 2;
    // Bit 16 is ignored by the test but kept in the forwarded value, so 0x10002 passes unchanged
    // and 0x20000 is refused.
    case kIndex:
      return (v & ~0x10000u) <= 3;
    case kOperation:
      // The console's two extra operations have desktop numbers 22 and 23, not at the last stage.
      if (v == 25 || v == 26) {
        *out = v - 3;
        return stage < 3;
      }
      return v >= 1 && v <= 14;
  }
  return false;
}

// Ties a push-buffer method to a layer render state, not to a host state, so that its value goes
// through the same conversion as a direct call. Method 0x33C, for one, becomes state 58.
struct MethodRow {
  uint16_t method, layer_state;
};
constexpr MethodRow kStateMethods[] = {
    {0x300, 60}, {0x304, 59},  {0x310, 65}, {0x33C, 58}, {0x340, 61}, {0x344, 62}, {0x348, 63},
    {0x350, 74}, {0x354, 57},  {0x358, 67}, {0x35C, 64}, {0x360, 73}, {0x364, 70}, {0x368, 71},
    {0x36C, 72}, {0x370, 145}, {0x374, 68}, {0x378, 69}, {0x37C, 66}, {0x9F8, 76},
};

}  // namespace

extern "C" {

// Table rows are tried first, then the states that need code of their own. With forward 0 the
// answer comes from the same conversion, so asking and applying agree for every table row.
int pilot_gfx_render_state_map(uint32_t state, uint32_t value, int forward) {
  for (const RenderRow& row : kRenderRows) {
    if (row.layer != state) continue;
    uint32_t host = 0;
    if (!convert(row.kind, value, &host)) return 0;
    if (forward) forward_render_state(row.host, host);
    return 1;
  }
  switch (state) {
    case 65:
    case 76:
    case 112:
    case 117:
    case 137:
    case 142:
    case 149:
      return extended_state(state, value, forward);
    case 150:  // the blend override: asked alone it is not representable
      // Forwarding returns the setter's own result, so it can still answer 0.
      return forward ? pilot_gfx_set_blend_override(value) : 0;
    case 151:  // edge antialiasing
      if (value > 1) return 0;
      if (forward) pilot_gfx_set_edge_coverage(int(value));
      return 1;
    // Only the bits of 1.0f are accepted, and nothing is stored or sent for them.
    case 157:
      return value == 0x3F800000u ? 1 : 0;
    case 159:  // kept for recognising the depth copy pass
      // Like state 150, this one answers 0 when merely asked.
      if (!forward || value > 1) return 0;
      pilot_gfx_keep_depth_copy_state(value);
      return 1;
    default:
      return 0;  // includes the edge coverage and depth-copy states not served here
  }
}

int pilot_gfx_set_render_state(uint32_t state, uint32_t value) { return pilot_gfx_render_state_map(state, value, 1); }

// There is no asking mode here: an accepted value is applied at once. Stages run from 0 to 3, and
// the unsigned test also stops a negative number passed in.
int pilot_gfx_set_texture_state(uint32_t stage, uint32_t state, uint32_t value) {
  if (stage > 3) return 0;
  for (const StageRow& row : kStageRows) {
    if (row.layer != state) continue;
    uint32_t host = 0;
    if (!stage_value(row, stage, value, &host)) return 0;
    if (row.host != kNoHost) pilot_gfx_apply_texture_stage_state(stage, row.host, host);
    return 1;
  }
  return 0;
}

// The groups of methods are disjoint, so their order decides nothing: stage methods at 0x1B0C,
// 0x1B4C, 0x1B8C and 0x1BCC, the render-state table, 0x1710, then two ranges handed to the shader
// hooks.
int pilot_gfx_apply_nv2a_method(uint32_t method, uint32_t value, uint32_t forward) {
  for (uint32_t stage = 0; stage < 4; ++stage) {
    if (method != 0x1B0C + 64 * stage) continue;
    // Only the value 0 is served, and it unbinds the stage's texture.
    if (value != 0) return 0;
    if (forward) dev_SetTexture(d3d8_device_object_get(), stage, nullptr);
    return 1;
  }
  for (const MethodRow& row : kStateMethods)
    if (row.method == method) return pilot_gfx_render_state_map(row.layer_state, value, int(forward));
  if (method == 0x1710) {
    if (value != 0) return 0;
    if (forward) pilot_gfx_vertex_cache_invalidate(1);
    return 1;
  }
  if ((method >= 0x1880 && method <= 0x18FF) || (method >= 0x1940 && method <= 0x1AFF))
    return gfx::shader_hooks.apply_vertex_data_method(method, value, forward);
  return 0;
}

int pilot_gfx_vertex_cache_invalidate(uint32_t forward) {
  if (!d3d8_device_exists()) return 0;
  // No native vertex buffer records are kept by this backend yet: nothing to mark.
  (void)forward;
  return 1;
}

// Kinds 0 and 2 accept points as well as surfaces, while kind 1 accepts surfaces only.
int pilot_gfx_texture_stage_supported(uint32_t kind, uint32_t primitive, uint32_t fvf) {
  if (!d3d8_device_exists() || kind > 2) return 0;
  if (kind == 0) {
    // Bits 8 to 11 count the texture coordinate sets, and each set has two size bits from bit 16
    // up. With fewer than four sets, no size bits may be set beyond those in use: 0x204 has two
    // sets and passes since nothing remains above bit 19.
    const uint32_t sets = (fvf >> 8) & 0xF;
    if ((fvf & 0xF03F) != 4 || sets > 4) return 0;
    if (sets < 4 && (fvf >> (16 + 2 * sets)) != 0) return 0;
  }
  if (kind == 2 && d3d8_render_states()[137] && !gfx::shader_hooks.point_raster_active()) return 0;
  // Console primitives: 1 points, 5 triangles, 6 strip, 7 fan, 8 quads.
  const bool surfaces = primitive >= 5 && primitive <= 8;
  if (kind == 1 && !surfaces) return 0;
  if (!surfaces && !(primitive == 1 && kind != 1)) return 0;
  // The alpha-from-luminance state needs a colour target this backend does not make.
  if (g_extended.state65) return 0;
  return 1;
}

// Copies the whole record, so the caller's copy does not follow later changes; on failure *out is
// left untouched.
int pilot_gfx_get_caps_record(pilot_gfx_extended_states* out) {
  if (!out || !d3d8_device_exists()) return 0;
  *out = g_extended;
  return 1;
}

// Flush submits the queued commands without waiting for them to finish. The removed reason is a
// success code while the device is alive and a failure, hence negative, once it is lost.
int pilot_gfx_kickoff() {
  if (!d3d8_device_exists()) return 0;
  d3d8_GetD3D11ImmediateContext()->Flush();
  return d3d8_GetD3D11Device()->GetDeviceRemovedReason() >= 0 ? 1 : 0;
}

}  // extern "C"

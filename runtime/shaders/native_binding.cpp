// Binding a native vertex program for drawing: the 192 vertex constants, the
// 16 current attributes standing in for inputs no stream supplies (set by
// immediate mode and inline vertex-data methods), and the stream plan.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "fixed_function.h"
#include "native_state.h"
#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/device_state_entries.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/raster_constants.h"
#include "pilots/native-title/renderer_table.h"

using native_vertex::state;

namespace {

// Makes a vertex program current and keeps two constant buffers in step with their CPU copies.
// Binding a program creates the constant buffer; constants collect on the CPU and reach the GPU at
// the upload call, if they changed. The current attributes take the same path through a second
// buffer. The shared native state holds the bound handle and the readiness flags, which the
// screen-quad test and the stream plan consult for the next draw.
constexpr uint32_t kConstantBytes = 192 * 16;
constexpr uint32_t kCurrentBytes = 16 * 16;

ID3D11Buffer* native(rhi_buffer* b) { return b ? d3d11_buffer_resource(b) : nullptr; }

// The environment is read once, at the first call. Only the exact text 0 turns the plan off;
// unset, 00 or 1 leave it on.
bool stream_plan_on() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_SHADER_STREAM_PLAN");
    return !(v && v[0] == '0' && v[1] == '\0');
  }();
  return on;
}

// Finds the streams the program reads and how many bytes of a vertex each must supply. Registers
// outside the input mask and undeclared ones are skipped. Two attributes of stream 0 ending at
// bytes 12 and 28 give extents[0] = 28 and mask 1.
uint32_t plan_of(const pilot_shader_slot& s, uint32_t extents[16]) {
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 16; ++i) extents[i] = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const pilot_shader_declaration_entry& e = s.declaration[k];
    if (!(s.input_mask >> k & 1) || e.type == 0 || e.stream > 15) continue;
    const uint32_t end = e.offset + pilot_shader_declaration_format(e.type);
    if (end > extents[e.stream]) extents[e.stream] = end;
    mask |= 1u << e.stream;
  }
  return mask;
}

}  // namespace

HRESULT pilot_shader_bind_program(uint32_t handle) {
  pilot_shader_slot* s = pilot_shader_slot_of(handle);
  auto& st = state();
  // A repeated bind of the same program skips the stage setup; a dropped flag, another handle or a
  // fixed-format slot forces it.
  const bool rebind = !pilot_native_operation_owner() || !st.program_bound || !st.stage_ready || st.bound != handle ||
                      s->fixed_format != 0;
  if (rebind) {
    pilot_shader_flush_strips();
    // Cleared before the steps that can fail, so after an error the next call sets up the stage
    // again.
    st.program_bound = false;
    // A fixed-format slot gets bookkeeping only: no shader or layout is set here.
    if (s->fixed_format != 0) {
      st.raster_bound = st.stage_ready = false;
      st.bound = handle;
      return S_OK;
    }
    if (!st.constants_buffer) {
      const rhi_buffer_description d{kConstantBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER,
                                     D3D11_CPU_ACCESS_WRITE};
      st.constants_buffer = rhi_create_buffer(&d, nullptr);
      if (!st.constants_buffer) return E_OUTOFMEMORY;
      // The new buffer has no initial data, so the whole constant set must still go up.
      st.constants_dirty = true;
    }
    // An existing buffer still holds the constants of its last upload: they
    // are written again only when one changed since (the dirty flag).
    ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
    if (!c) return E_INVALIDARG;
    pilot_native_ctx_VSSetShader(c, s->shader, nullptr, 0);
    pilot_native_ctx_IASetInputLayout(c, s->layout);
    ID3D11Buffer* constants = native(st.constants_buffer);
    pilot_native_ctx_VSSetConstantBuffers(c, 1, 1, &constants);
    st.bound = handle;
    st.stage_ready = st.program_bound = true;
    d3d8_ffp_set_fog_source(1);  // the program supplies fog
  }
  // Runs even when the setup was skipped, because the current attributes can change between two
  // draws of one program.
  return s->current_mask ? pilot_shader_upload_current_inputs() : S_OK;
}

void pilot_shader_set_constants(uint32_t first, uint32_t count, const void* source) {
  // Testing first before the subtraction keeps 192 - first from wrapping: first 190 with count 3
  // is refused because 3 > 2.
  if (first >= 192 || count == 0 || count > 192 - first || !source) pilot_gfx_stop("vertex constant range");
  auto& st = state();
  // Setting the same bytes again leaves the dirty flag alone and costs no upload.
  if (std::memcmp(st.constants[first], source, 16 * size_t(count)) == 0) return;
  std::memcpy(st.constants[first], source, 16 * size_t(count));
  st.constants_dirty = true;
}

HRESULT pilot_shader_upload_constants() {
  auto& st = state();
  if (!st.constants_buffer || !st.bound) return E_INVALIDARG;
  if (st.constants_dirty) {
    pilot_shader_flush_strips();
    ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
    if (!c) return E_INVALIDARG;
    D3D11_MAPPED_SUBRESOURCE m{};
    // Discard drops the old contents, so all 3072 bytes are copied even when a single register
    // changed.
    const HRESULT hr = pilot_native_cb_version_map(st.constants_buffer, c, D3D11_MAP_WRITE_DISCARD, &m);
    if (FAILED(hr)) return hr;
    std::memcpy(m.pData, st.constants, kConstantBytes);
    c->Unmap(native(st.constants_buffer), 0);
    pilot_native_cb_version_touch(st.constants_buffer);
    ++st.uploads;
    st.constants_dirty = false;
  }
  return pilot_shader_slot_of(st.bound)->current_mask ? pilot_shader_upload_current_inputs() : S_OK;
}

void pilot_shader_snapshot_constants(void* destination) {
  if (destination) std::memcpy(destination, state().constants, kConstantBytes);
}

uint64_t pilot_shader_constant_upload_count() { return state().uploads; }

// Gathers all 16 attributes, then creates the buffer with them or updates it when they differ from
// the last upload. Slot b3 is set in either case, also when the bytes match. Without a device the
// first read fails and the result is E_FAIL.
HRESULT pilot_shader_upload_current_inputs() {
  float values[16][4];
  for (uint32_t k = 0; k < 16; ++k)
    if (!pilot_shader_get_current_input(k, values[k])) return E_FAIL;
  auto& st = state();
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  if (!st.current_buffer) {
    const rhi_buffer_description d{kCurrentBytes, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0};
    st.current_buffer = rhi_create_buffer(&d, values);
    if (!st.current_buffer) return E_OUTOFMEMORY;
    std::memcpy(st.current_cache, values, kCurrentBytes);
    st.current_valid = true;
  } else if (!st.current_valid || std::memcmp(st.current_cache, values, kCurrentBytes) != 0) {
    pilot_shader_flush_strips();
    pilot_native_cb_version_prepare(st.current_buffer);
    c->UpdateSubresource(native(st.current_buffer), 0, nullptr, values, 0, 0);
    std::memcpy(st.current_cache, values, kCurrentBytes);
    st.current_valid = true;
  }
  ID3D11Buffer* b = native(st.current_buffer);
  pilot_native_ctx_VSSetConstantBuffers(c, 3, 1, &b);
  return S_OK;
}

int pilot_shader_get_current_input(uint32_t reg, float out[4]) {
  if (reg > 15 || !out || !d3d8_GetD3D11Device()) return 0;
  d3d8_vsh_get_vertex_data(reg, out);
  return 1;
}

int pilot_shader_set_current_input(uint32_t reg, const float value[4]) {
  if (reg > 15 || !value || !d3d8_GetD3D11Device()) return 0;
  d3d8_vsh_set_vertex_data(reg, value);
  return 1;
}

// Maps a method number to a register and component, and returns 1 when it is one of the three
// vertex-data ranges. 0x188C gives register 1, y; 0x1A38 gives register 3, z. Register 0 is
// refused. With apply 0 it only answers whether the method would be handled.
int pilot_shader_apply_vertex_data_method(uint32_t method, uint32_t value, uint32_t apply) {
  if (method % 4 != 0) return 0;
  enum Form { kTwoFloats, kBytes, kFourFloats } form;
  uint32_t reg, component = 0;
  if (method >= 0x1880 && method <= 0x18FF) {
    form = kTwoFloats;
    reg = (method - 0x1880) / 8;
    component = (method / 4) & 1;
  } else if (method >= 0x1940 && method <= 0x197F) {
    form = kBytes;
    reg = (method - 0x1940) / 4;
  } else if (method >= 0x1A00 && method <= 0x1AFF) {
    form = kFourFloats;
    reg = (method - 0x1A00) / 16;
    component = (method / 4) & 3;
  } else {
    return 0;
  }
  if (reg == 0 || !d3d8_GetD3D11Device()) return 0;
  if (!apply) return 1;
  float v[4];
  d3d8_vsh_get_vertex_data(reg, v);
  switch (form) {
    case kBytes:
      // The lowest byte becomes x: 0xFF000080 gives x = 128/255 and w = 1.
      for (uint32_t i = 0; i < 4; ++i) v[i] = float((value >> (8 * i)) & 0xFF) / 255.0f;
      break;
    case kTwoFloats:
      // The value's bits are the float itself. Either half resets z and w to 0 and 1, while the
      // other half keeps what was read above.
      std::memcpy(&v[component], &value, 4);
      v[2] = 0.0f;
      v[3] = 1.0f;
      break;
    case kFourFloats:
      std::memcpy(&v[component], &value, 4);
      break;
  }
  d3d8_vsh_set_vertex_data(reg, v);
  return 1;
}

// The bound handle stays, but with the flags down even a bind of that same handle sets the stage
// again.
void pilot_shader_reset_stream_state() {
  auto& st = state();
  st.program_bound = st.stage_ready = st.raster_bound = false;
}

void pilot_shader_note_raster_block(const float block[12]) {
  std::memcpy(state().raster_cache, block, sizeof state().raster_cache);
  state().raster_bound = true;
}

namespace {

bool finite_within(float v, float limit) { return std::isfinite(v) && std::fabs(v) <= limit; }
bool on_32nds(float v) { return std::floor(v * 32.0f) == v * 32.0f; }

}  // namespace

int pilot_shader_screen_quad_test(const void* vertices, uint32_t length, uint32_t stride, uint32_t primitive,
                                  uint32_t count) {
  const auto& st = state();
  // Register 121 is read below from the CPU copy, which stands for the GPU contents only when no
  // upload is pending.
  if (!st.program_bound || !st.bound || !st.stage_ready || !st.raster_bound || st.constants_dirty ||
      !st.constants_buffer || !pilot_gfx_raster_constants(nullptr) || !vertices)
    return 0;
  if (primitive != 6 || stride < 52 || stride > 2048 || count != 4 || length < 4 * stride) return 0;
  const pilot_shader_slot* s = pilot_shader_slot_record(st.bound);
  if (!s || !s->shader || !s->screen_quad) return 0;
  uint32_t v[6];
  if (pilot_gfx_get_viewport(v) != S_OK) return 0;
  const uint32_t one = 0x3F800000;
  if (v[0] != 0 || v[1] != 0 || v[2] != 640 || v[3] != 480 || v[4] != 0 || v[5] != one) return 0;
  static constexpr uint32_t kRaster[12] = {0x3B4CCCCD, 0xBB888889, 0x33800001, 0x3F800000, 0xBF800000, 0x3F800000,
                                           0,          0,          0,          0,          0,          0};
  if (std::memcmp(st.raster_cache, kRaster, sizeof kRaster) != 0) return 0;
  const float* c121 = st.constants[121];
  if (c121[2] != 0 || c121[3] != 0) return 0;
  for (int i = 0; i < 2; ++i)
    if (!finite_within(c121[i], 16) || !on_32nds(c121[i])) return 0;
  float window[4][2];
  const uint8_t* base = static_cast<const uint8_t*>(vertices);
  for (uint32_t k = 0; k < 4; ++k) {
    float f[13];
    std::memcpy(f, base + k * stride, sizeof f);
    if (f[2] != 0 || f[3] != 1) return 0;
    for (int i = 5; i < 13; ++i)
      if (!finite_within(f[i], 4096)) return 0;
    for (int i = 0; i < 2; ++i) {
      if (!finite_within(f[i], 4096) || !on_32nds(f[i])) return 0;
      // Positions are cut to sixteenths of a pixel: 10.03125 with offset 0 is 160.5 sixteenths,
      // cut to 160, so 10.0.
      const float w = std::trunc((f[i] + c121[i]) * 16.0f) / 16.0f;
      if (w < 0 || w > (i == 0 ? 640.0f : 480.0f)) return 0;
      window[k][i] = w;
    }
  }
  // Vertices 0 and 1 share x, as do 2 and 3; 0 and 2 share y, as do 1 and 3. (0,0), (0,480),
  // (640,0), (640,480) passes; zero width or height does not.
  if (window[0][0] != window[1][0] || window[2][0] != window[3][0] || window[0][1] != window[2][1] ||
      window[1][1] != window[3][1] || window[0][0] == window[2][0] || window[0][1] == window[1][1])
    return 0;
  return 1;
}

uint32_t pilot_shader_stream_plan(uint32_t extents[16]) {
  const pilot_shader_slot* s = pilot_shader_slot_of(state().bound);
  if (!stream_plan_on()) return plan_of(*s, extents);
  std::memcpy(extents, s->stream_extents, sizeof s->stream_extents);
  return s->stream_mask;
}

uint32_t pilot_shader_capture_streams(uint32_t extents[16]) {
  // Without a bound program the mask and all extents are 0, so the slot lookup in the plan is not
  // reached.
  if (state().program_bound && state().bound) return pilot_shader_stream_plan(extents);
  std::memset(extents, 0, 16 * sizeof(uint32_t));
  return 0;
}

pilot_shader_binding pilot_shader_binding_state() {
  const auto& st = state();
  return {st.bound, st.program_bound, st.stage_ready, st.raster_bound};
}

ID3D11Buffer* pilot_shader_constants_buffer() { return native(state().constants_buffer); }
ID3D11Buffer* pilot_shader_current_inputs_buffer() { return native(state().current_buffer); }

// The 256 native vertex shader slots: building HLSL and a guest declaration
// into a shader with its input layout and stream extents, the shader capture
// switch, and releasing one slot or all of them at device close.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "native_state.h"
#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/renderer_table.h"
#include "runtime/core/host/host_kept_file.h"

namespace native_vertex {

// Keeps one shared State that starts zeroed, so a slot counts as free until its shader pointer is
// set. A program goes from translation to text, then through the bytecode cache or the compiler to
// a shader and layout, and enters the table only when all of that has worked. Handles are the
// table index plus one, which leaves 0 to mean nothing bound. Release flushes pending strips
// first, unbinds the program if it is the bound one, then frees what the slot owns and zeroes it
// for reuse.
State& state() {
  static State* s = new State{};  // process-wide; outlives static destructors of callers
  return *s;
}

// The pointer is taken by reference and ends as null, so a second call does nothing. The vertex
// stage lets go of the buffer and its version record is dropped while the pointer is still valid;
// the release comes last. Without an immediate context only the unbinding is skipped.
void drop_buffer(rhi_buffer*& buffer, uint32_t slot) {
  if (!buffer) return;
  ID3D11Buffer* none = nullptr;
  if (ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext())
    pilot_native_ctx_VSSetConstantBuffers(c, slot, 1, &none);
  pilot_native_cb_version_forget(buffer);
  rhi_release_buffer(buffer);
  buffer = nullptr;
}

uint32_t input_elements(const pilot_shader_slot& s, const pilot_shader_declaration_entry* declaration,
                        D3D11_INPUT_ELEMENT_DESC out[16]) {
  uint32_t n = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const pilot_shader_declaration_entry& e = declaration[k];
    // A register needs both its mask bit and a nonzero type. With input_mask 0x0005 and types set
    // for registers 0, 1 and 2, registers 0 and 2 give elements, and the count is 2.
    if (!(s.input_mask >> k & 1) || e.type == 0) continue;
    if (e.stream > 15) pilot_gfx_stop("invalid declaration stream");
    // The list is packed, but the semantic index keeps the register number k.
    // pilot_shader_build_slot relies on that to get from an element back to its declaration entry.
    out[n++] = {"ATTR",   k,        DXGI_FORMAT(pilot_shader_declaration_dxgi_format(e.type)),
                e.stream, e.offset, D3D11_INPUT_PER_VERTEX_DATA,
                0};
  }
  return n;
}

}  // namespace native_vertex

using native_vertex::state;

namespace {

// Lookup and store both pass this string, so the two calls must keep using the same one.
constexpr char kCacheIdentity[] = "linux-vkd3d21-ieee-v1-native-vs5";

void no_flush() {}
// Never null: it starts as the empty function, and installing null puts that function back.
// pilot_shader_flush_strips can therefore call it without a check.
void (*g_flush)() = no_flush;

// The environment is read once, on the first call, so later changes have no effect. An empty value
// counts as unset and turns capture off.
const char* capture_directory() {
  static const char* dir = [] {
    const char* v = std::getenv("PLOV_PILOT_SHADER_CAPTURE");
    return v && *v ? v : nullptr;
  }();
  return dir;
}

// Writes one built text as shader-N.hlsl: whole under a new temporary name,
// then renamed over the name, so whatever is already there is never followed
// or written into.
void capture(const char* text) {
  const char* dir = capture_directory();
  if (!dir) return;
  static unsigned counter = 0;
  ++counter;
  char path[1024];
  const int n = std::snprintf(path, sizeof path, "%s/shader-%u.hlsl", dir, counter);
  // snprintf returns the length it needed, so a result of 1024 or more means the path was cut
  // short.
  if (n < 0 || size_t(n) >= sizeof path) pilot_gfx_stop("shader capture path too long");
  // A FIFO or device named like the capture is written through, not replaced.
  if (host_write_file(path, text, std::strlen(text), {.mode = 0644, .replace = true}) != host_kept::written)
    pilot_gfx_stop("shader capture failed");
}

void release_com(IUnknown* object) {
  if (object) object->Release();
}

}  // namespace

void pilot_shader_install_strip_flush(void (*flush)()) { g_flush = flush ? flush : no_flush; }
pilot_shader_strip_flush_fn pilot_shader_installed_strip_flush() { return g_flush; }
void pilot_shader_flush_strips() { g_flush(); }

// Takes over text in every case: it is freed on each failing return and stored in the slot on
// success. The slot is not written until the last failing return has passed.
HRESULT pilot_shader_build_slot(pilot_shader_slot* slot, char* text,
                                const pilot_shader_declaration_entry declaration[16]) {
  ID3D11Device* device = d3d8_GetD3D11Device();
  const size_t length = std::strlen(text);
  const rhi_shader_source source{text, length, "plov-nv2a", nullptr, "raster_main", "vs_5_0", 1};
  ID3D10Blob* code = nullptr;
  ID3D11VertexShader* shader = nullptr;
  HRESULT created = E_FAIL;

  void* cached = nullptr;
  size_t cached_size = 0;
  if (d3d11_shader_cache_get(&source, kCacheIdentity, &cached, &cached_size) && cached) {
    if (SUCCEEDED(d3d_blob_create(cached_size, &code))) {
      // The blob gets its own copy because the layout and the slot need the bytecode after the
      // cache's buffer is freed below.
      std::memcpy(code->GetBufferPointer(), cached, cached_size);
      created = device ? device->CreateVertexShader(cached, cached_size, nullptr, &shader) : E_INVALIDARG;
    }
    if (SUCCEEDED(created)) {
      std::fprintf(stderr, "[NATIVE SHADER CACHE] hit bytes=%zu\n", cached_size);
    } else {
      std::fprintf(stderr, "[NATIVE SHADER CACHE] rejected cached bytecode hr=%08x\n", unsigned(created));
      // Clearing both pointers sends rejected bytecode down the same path as a cache miss, so the
      // text is compiled afresh.
      release_com(shader);
      release_com(code);
      shader = nullptr;
      code = nullptr;
    }
    std::free(cached);
  }

  HRESULT compiled = S_OK;
  ID3D10Blob* errors = nullptr;
  if (!code) {
    compiled =
        d3d_compile(text, length, "plov-nv2a", nullptr, nullptr, "raster_main", "vs_5_0", 0x8000, 0, &code, &errors);
    if (SUCCEEDED(compiled)) {
      d3d11_shader_cache_put(&source, kCacheIdentity, code->GetBufferPointer(), code->GetBufferSize());
    } else {
      std::fprintf(stderr, "[SHADER COMPILE] %s\n",
                   errors && errors->GetBufferSize() ? static_cast<const char*>(errors->GetBufferPointer())
                                                     : "no compiler diagnostic");
    }
  }
  // Runs for cache hits and failed compiles too, and must come before any path that frees the
  // text.
  capture(text);
  release_com(errors);
  if (FAILED(compiled)) {
    release_com(code);
    std::free(text);
    return compiled;
  }
  // Still null here only when the bytecode was just compiled; a cache hit has already made its
  // shader.
  if (!shader)
    created = device ? device->CreateVertexShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &shader)
                     : E_INVALIDARG;

  D3D11_INPUT_ELEMENT_DESC elements[16];
  const uint32_t count = native_vertex::input_elements(*slot, declaration, elements);
  auto fail = [&](HRESULT hr) {
    release_com(shader);
    release_com(code);
    std::free(text);
    return hr;
  };
  if (FAILED(created)) return fail(created);
  ID3D11InputLayout* layout = nullptr;
  // A program that reads no stream input has no elements, and its layout stays null.
  if (count) {
    const HRESULT hr =
        device->CreateInputLayout(elements, count, code->GetBufferPointer(), code->GetBufferSize(), &layout);
    if (FAILED(hr)) return fail(hr);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t end =
        elements[i].AlignedByteOffset + pilot_shader_declaration_format(declaration[elements[i].SemanticIndex].type);
    uint32_t& extent = slot->stream_extents[elements[i].InputSlot];
    // Keeps the furthest end per stream, which is why the record must arrive zeroed. If one
    // element ends at byte 12 and another starts at 12 and adds 12, the extent becomes 24.
    if (end > extent) extent = end;
    slot->stream_mask |= 1u << elements[i].InputSlot;
  }
  slot->shader = shader;
  slot->layout = layout;
  slot->bytecode = code;
  std::memcpy(slot->declaration, declaration, sizeof slot->declaration);
  slot->text = text;
  return S_OK;
}

pilot_shader_slot* pilot_shader_slot_record(uint32_t handle) {
  if (handle < 1 || handle > pilot_shader_slot_count) return nullptr;
  return &state().slots[handle - 1];
}

pilot_shader_slot* pilot_shader_slot_of(uint32_t handle) {
  pilot_shader_slot* s = pilot_shader_slot_record(handle);
  if (!s || !s->shader) pilot_gfx_stop("unowned native vertex shader");
  return s;
}

int pilot_shader_free_slot() {
  for (uint32_t i = 0; i < pilot_shader_slot_count; ++i)
    if (!state().slots[i].shader) return int(i);
  return -1;
}

HRESULT pilot_shader_create_program(const uint32_t* instructions, uint32_t count,
                                    const pilot_shader_declaration_entry declaration[16], uint32_t* handle) {
  if (!instructions || !declaration || !handle || count < 1 || count > nv2a_vp_max_instructions ||
      !d3d8_GetD3D11Device())
    return E_INVALIDARG;
  // Looked up before translating, so a full table fails without building anything.
  const int index = pilot_shader_free_slot();
  if (index < 0) return E_OUTOFMEMORY;
  pilot_shader_translation tr{};
  HRESULT hr = pilot_shader_translate_program(instructions, count, declaration, &tr);
  if (FAILED(hr)) return hr;
  pilot_shader_slot slot{};
  slot.input_mask = tr.input_mask;
  slot.current_mask = tr.current_mask;
  slot.screen_quad = tr.screen_quad;
  hr = pilot_shader_build_slot(&slot, tr.text, declaration);
  if (FAILED(hr)) return hr;
  // A plain copy hands the objects and text to the table. The local has no destructor, so nothing
  // is released twice, and a failed build leaves the table entry free.
  state().slots[index] = slot;
  *handle = uint32_t(index) + 1;
  std::fprintf(stderr, "[SHADER CREATE] native=%u instructions=%u inputs=%04x current=%04x bytecode=%zu\n", *handle,
               count, slot.input_mask, slot.current_mask, size_t(slot.bytecode->GetBufferSize()));
  return S_OK;
}

void pilot_shader_release_program(uint32_t handle) {
  // Pending strip draws go out first, while the shader and layout they may use still exist.
  pilot_shader_flush_strips();
  pilot_shader_slot* s = pilot_shader_slot_of(handle);
  auto& st = state();
  // Only the bound program touches the context; releasing another one leaves the current binding
  // and its flags alone.
  if (st.bound == handle) {
    if (ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext()) {
      pilot_native_ctx_VSSetShader(c, nullptr, nullptr, 0);
      pilot_native_ctx_IASetInputLayout(c, nullptr);
    }
    st.bound = 0;
    st.program_bound = st.stage_ready = st.raster_bound = false;
  }
  release_com(s->layout);
  release_com(s->probe_layout);
  release_com(s->probe_shader);
  release_com(s->probe_bytecode);
  std::free(s->text);
  release_com(s->shader);
  release_com(s->bytecode);
  *s = {};
}

uint32_t pilot_shader_current_input_mask(uint32_t handle) { return pilot_shader_slot_of(handle)->current_mask; }

void pilot_shader_release_all() {
  pilot_shader_flush_strips();
  auto& st = state();
  native_vertex::drop_buffer(st.fog_buffer, 5);
  std::memset(st.fog_cache, 0, sizeof st.fog_cache);
  native_vertex::drop_buffer(st.lighting_buffer, 4);
  st.lighting_valid = false;
  std::memset(st.lighting_cache, 0, sizeof st.lighting_cache);
  native_vertex::drop_buffer(st.current_buffer, 3);
  st.current_valid = false;
  std::memset(st.current_cache, 0, sizeof st.current_cache);
  // Free slots are skipped because releasing an unused handle is a fatal stop. Releasing the bound
  // program also clears the binding flags.
  for (uint32_t h = 1; h <= pilot_shader_slot_count; ++h)
    if (st.slots[h - 1].shader) pilot_shader_release_program(h);
  native_vertex::drop_buffer(st.constants_buffer, 1);
  std::memset(st.constants, 0, sizeof st.constants);
  st.uploads = 0;
  st.constants_dirty = false;
  native_vertex::drop_buffer(st.raster_buffer, 0);
  st.bound = 0;
  st.program_bound = st.stage_ready = st.raster_bound = false;
  std::memset(st.raster_cache, 0, sizeof st.raster_cache);
}

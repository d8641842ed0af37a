// The vertex program probe: a slot's program run over given vertices on a
// deferred context, its outputs caught by stream output and read back, for
// the Direct3D 8 layer's draw capture.
#include <cstring>
#include <initializer_list>

#include "native_state.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"

using native_vertex::state;

namespace {

// Given as the rasterized stream, this sends no points on to the rasterizer, so the capture draw
// needs neither a pixel shader nor a render target.
constexpr UINT kNoRasterizedStream = 0xFFFFFFFFu;  // D3D11_SO_NO_RASTERIZED_STREAM

// Null is accepted, so cleanup can pass every pointer without tracking how far setup got.
void release(IUnknown* o) {
  if (o) o->Release();
}

// Compiles the slot's text at entry point main and keeps shader, bytecode and layout in the slot,
// so later probes reuse them. A non-null probe_shader is the mark that the work is done.
HRESULT build_reference(pilot_shader_slot& s) {
  if (s.probe_shader) return S_OK;
  ID3D11Device* device = d3d8_GetD3D11Device();
  ID3D10Blob* errors = nullptr;
  HRESULT hr = d3d_compile(s.text, std::strlen(s.text), "plov-nv2a-reference", nullptr, nullptr, "main", "vs_5_0",
                           0x8000, 0, &s.probe_bytecode, &errors);
  release(errors);
  if (SUCCEEDED(hr))
    hr = device->CreateVertexShader(s.probe_bytecode->GetBufferPointer(), s.probe_bytecode->GetBufferSize(), nullptr,
                                    &s.probe_shader);
  D3D11_INPUT_ELEMENT_DESC elements[16];
  // With no elements the layout stays null, which D3D11 accepts for a shader that reads no vertex
  // buffer.
  const uint32_t n = native_vertex::input_elements(s, s.declaration, elements);
  if (SUCCEEDED(hr) && n)
    hr = device->CreateInputLayout(elements, n, s.probe_bytecode->GetBufferPointer(), s.probe_bytecode->GetBufferSize(),
                                   &s.probe_layout);
  // All three go back to null together. Otherwise a failed layout would leave probe_shader set,
  // and the next call would return S_OK with no layout.
  if (FAILED(hr)) {
    release(s.probe_layout);
    release(s.probe_shader);
    release(s.probe_bytecode);
    s.probe_layout = nullptr;
    s.probe_shader = nullptr;
    s.probe_bytecode = nullptr;
  }
  return hr;
}

// The thirteen registers as 13 x 4 floats in stream 0, by the output names of each entry point.
void declaration_for(uint32_t variant, D3D11_SO_DECLARATION_ENTRY out[15]) {
  // raster_main passes fog as TEXCOORD4 and moves o7 and o8 to TEXCOORD6 and 7, while main names
  // them FOG, TEXCOORD4 and TEXCOORD5.
  const bool raster = variant == 1;
  // A null name is a gap that skips components without writing them. The gaps keep register k at
  // float 4*k: PSIZE, register 6, follows 20 floats plus fog's 1 and its gap of 3, so it lands at
  // float 24. The record is 52 floats long.
  const D3D11_SO_DECLARATION_ENTRY entries[15] = {
      {0, "SV_POSITION", 0, 0, 4, 0},
      {0, nullptr, 0, 0, 4, 0},
      {0, nullptr, 0, 0, 4, 0},
      {0, "COLOR", 0, 0, 4, 0},
      {0, "COLOR", 1, 0, 4, 0},
      {0, raster ? "TEXCOORD" : "FOG", raster ? 4u : 0u, 0, 1, 0},
      {0, nullptr, 0, 0, 3, 0},
      {0, "PSIZE", 0, 0, 1, 0},
      {0, nullptr, 0, 0, 3, 0},
      {0, "TEXCOORD", raster ? 6u : 4u, 0, 4, 0},
      {0, "TEXCOORD", raster ? 7u : 5u, 0, 4, 0},
      {0, "TEXCOORD", 0, 0, 4, 0},
      {0, "TEXCOORD", 1, 0, 4, 0},
      {0, "TEXCOORD", 2, 0, 4, 0},
      {0, "TEXCOORD", 3, 0, 4, 0},
  };
  std::memcpy(out, entries, sizeof entries);
}

// Returns a reference the caller must release, or null when creation fails.
ID3D11Buffer* immutable(ID3D11Device* device, const void* data, uint32_t size, uint32_t bind) {
  D3D11_BUFFER_DESC d{size, D3D11_USAGE_IMMUTABLE, bind, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  ID3D11Buffer* b = nullptr;
  return SUCCEEDED(device->CreateBuffer(&d, &init, &b)) ? b : nullptr;
}

// Whether the immediate context has this buffer bound at a vertex constant slot.
bool bound_at(ID3D11DeviceContext* c, uint32_t slot, ID3D11Buffer* buffer) {
  // The getter adds a reference, which is dropped at once because the pointer is only compared. A
  // null buffer counts as not bound.
  ID3D11Buffer* b = nullptr;
  c->VSGetConstantBuffers(slot, 1, &b);
  release(b);
  return buffer && b == buffer;
}

}  // namespace

// Variant 0 runs the separately compiled main, variant 1 the slot's own shader with raster_main's
// outputs. A null constants pointer means the live constants of the bound program. On success,
// output receives count * pilot_shader_probe_vertex_bytes bytes, so the caller must provide that
// much room.
HRESULT pilot_shader_probe(uint32_t handle, const pilot_shader_probe_stream streams[16], uint32_t count,
                           const float* constants, void* output, uint32_t variant) {
  pilot_shader_slot& s = *pilot_shader_slot_of(handle);
  if (!streams || !output || count < 1 || count > 65536 || variant > 1) return E_INVALIDARG;
  if (s.fixed_format) return E_NOTIMPL;
  ID3D11Device* device = d3d8_GetD3D11Device();
  ID3D11DeviceContext* immediate = d3d8_GetD3D11ImmediateContext();
  if (!device || !immediate) return E_INVALIDARG;
  auto& st = state();
  // Variant 1 borrows the raster constants at b0 from the immediate context, so this program must
  // be the one bound there, even when the caller supplies its own vertex constants.
  if (variant == 1 && (st.bound != handle || !st.raster_bound)) return E_INVALIDARG;
  if (variant == 0) {
    const HRESULT hr = build_reference(s);
    if (FAILED(hr)) return hr;
  }
  uint32_t used_streams = 0;
  for (uint32_t k = 0; k < 16; ++k) {
    const pilot_shader_declaration_entry& e = s.declaration[k];
    // Only registers the program reads and a stream supplies are checked; type 0 takes its value
    // from the current inputs instead.
    if (!(s.input_mask >> k & 1) || e.type == 0) continue;
    const pilot_shader_probe_stream& stream = streams[e.stream];
    // An element must end inside its vertex: 8 bytes at offset 20 need a stride of at least 28.
    if (!stream.data || stream.stride < 1 || stream.stride > 2048 ||
        stream.stride < e.offset + pilot_shader_declaration_format(e.type))
      return E_INVALIDARG;
    used_streams |= 1u << e.stream;
  }

  // Everything the probe makes, released together at the end.
  ID3D11DeviceContext* deferred = nullptr;
  ID3D11GeometryShader* gs = nullptr;
  ID3D11Buffer* vertex_buffers[16] = {};
  ID3D11Buffer* own_constants = nullptr;
  ID3D11Buffer* own_current = nullptr;
  ID3D11Buffer* out = nullptr;
  ID3D11Buffer* staging = nullptr;
  ID3D11CommandList* list = nullptr;
  // Every exit after this point goes through here and hands back its result code. Objects not yet
  // created are still null and are skipped.
  auto finish = [&](HRESULT hr) {
    for (ID3D11Buffer* b : vertex_buffers) release(b);
    for (IUnknown* o : std::initializer_list<IUnknown*>{list, staging, out, own_current, own_constants, gs, deferred})
      release(o);
    return hr;
  };

  HRESULT hr = device->CreateDeferredContext(0, &deferred);
  if (FAILED(hr)) return finish(hr);
  D3D11_SO_DECLARATION_ENTRY so[15];
  declaration_for(variant, so);
  const UINT stride = pilot_shader_probe_vertex_bytes;
  // D3D11 takes vertex shader bytecode here and matches the declaration's names against its output
  // signature, so this must be the code of the same variant.
  ID3D10Blob* code = variant == 0 ? s.probe_bytecode : s.bytecode;
  hr = device->CreateGeometryShaderWithStreamOutput(code->GetBufferPointer(), code->GetBufferSize(), so, 15, &stride, 1,
                                                    kNoRasterizedStream, nullptr, &gs);
  if (FAILED(hr)) return finish(hr);
  for (uint32_t i = 0; i < 16; ++i) {
    if (!(used_streams >> i & 1)) continue;
    // The limits checked above keep the product within 32 bits: 65536 * 2048 is 134217728.
    vertex_buffers[i] = immutable(device, streams[i].data, count * streams[i].stride, D3D11_BIND_VERTEX_BUFFER);
    if (!vertex_buffers[i]) return finish(E_OUTOFMEMORY);
    const UINT offset = 0;
    deferred->IASetVertexBuffers(i, 1, &vertex_buffers[i], &streams[i].stride, &offset);
  }

  // These two only borrow, either from own_constants and own_current or from the live buffers, so
  // finish must not release them.
  ID3D11Buffer* constant_buffer = nullptr;
  ID3D11Buffer* current_buffer = nullptr;
  if (constants) {
    // 192 registers of 16 bytes, the size of c[192] in the generated shader.
    own_constants = immutable(device, constants, 192 * 16, D3D11_BIND_CONSTANT_BUFFER);
    if (!own_constants) return finish(E_OUTOFMEMORY);
    constant_buffer = own_constants;
    if (s.current_mask) {
      float current[16][4];
      for (uint32_t k = 0; k < 16; ++k) d3d8_vsh_get_vertex_data(k, current[k]);
      own_current = immutable(device, current, sizeof current, D3D11_BIND_CONSTANT_BUFFER);
      if (!own_current) return finish(E_OUTOFMEMORY);
      current_buffer = own_current;
    }
  } else {
    // The live constants belong to the bound program, so they mean nothing for another handle.
    if (st.bound != handle) return finish(E_INVALIDARG);
    hr = pilot_shader_upload_constants();
    if (FAILED(hr)) return finish(hr);
    ID3D11VertexShader* vs = nullptr;
    ID3D11InputLayout* layout = nullptr;
    immediate->VSGetShader(&vs, nullptr, nullptr);
    immediate->IAGetInputLayout(&layout);
    release(vs);
    release(layout);
    constant_buffer = pilot_shader_constants_buffer();
    current_buffer = pilot_shader_current_inputs_buffer();
    // The immediate context must really hold this slot's shader, layout and buffers; otherwise the
    // capture would not show what a draw with the present state does.
    if (vs != s.shader || layout != s.layout || !bound_at(immediate, 1, constant_buffer) ||
        (s.current_mask && !bound_at(immediate, 3, current_buffer)))
      return finish(E_INVALIDARG);
  }

  const uint32_t bytes = count * pilot_shader_probe_vertex_bytes;
  D3D11_BUFFER_DESC od{bytes, D3D11_USAGE_DEFAULT, D3D11_BIND_STREAM_OUTPUT, 0, 0, 0};
  hr = device->CreateBuffer(&od, nullptr, &out);
  if (FAILED(hr)) return finish(hr);
  // A default-usage buffer cannot be mapped for reading, so the result goes through this staging
  // copy.
  D3D11_BUFFER_DESC sd{bytes, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  hr = device->CreateBuffer(&sd, nullptr, &staging);
  if (FAILED(hr)) return finish(hr);

  if (variant == 1) {
    ID3D11Buffer* raster = nullptr;
    // The getter's reference can go right after the set, since the deferred context holds its own.
    immediate->VSGetConstantBuffers(0, 1, &raster);
    deferred->VSSetConstantBuffers(0, 1, &raster);
    release(raster);
    deferred->IASetInputLayout(s.layout);
    deferred->VSSetShader(s.shader, nullptr, 0);
  } else {
    deferred->IASetInputLayout(s.probe_layout);
    deferred->VSSetShader(s.probe_shader, nullptr, 0);
  }
  // As points, each vertex gives exactly one record in input order, with no repeats from shared
  // triangles.
  deferred->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  deferred->VSSetConstantBuffers(1, 1, &constant_buffer);
  if (current_buffer) deferred->VSSetConstantBuffers(3, 1, &current_buffer);
  deferred->GSSetShader(gs, nullptr, 0);
  const UINT zero = 0;
  deferred->SOSetTargets(1, &out, &zero);
  deferred->Draw(count, 0);
  ID3D11Buffer* none = nullptr;
  // The buffer is detached as an output before it becomes the copy source.
  deferred->SOSetTargets(1, &none, &zero);
  deferred->CopyResource(staging, out);
  hr = deferred->FinishCommandList(FALSE, &list);
  if (FAILED(hr)) return finish(hr);
  // TRUE restores the immediate context's state after the list has run, so the probe leaves the
  // caller's bindings in place.
  pilot_native_ctx_ExecuteCommandList(immediate, list, TRUE);
  D3D11_MAPPED_SUBRESOURCE m{};
  // Without the do-not-wait flag, Map blocks until the GPU has finished the copy.
  hr = immediate->Map(staging, 0, D3D11_MAP_READ, 0, &m);
  if (FAILED(hr)) return finish(hr);
  std::memcpy(output, m.pData, bytes);
  immediate->Unmap(staging, 0);
  return finish(S_OK);
}

// Captures the registers as main returns them, before any snapping, clip mapping or clamping.
HRESULT pilot_shader_probe_raw(uint32_t handle, const pilot_shader_probe_stream streams[16], uint32_t count,
                               const float* constants, void* output) {
  return pilot_shader_probe(handle, streams, count, constants, output, 0);
}

// Captures the values after raster_main; the handle must be bound with raster state.
HRESULT pilot_shader_probe_raster(uint32_t handle, const pilot_shader_probe_stream streams[16], uint32_t count,
                                  const float* constants, void* output) {
  return pilot_shader_probe(handle, streams, count, constants, output, 1);
}

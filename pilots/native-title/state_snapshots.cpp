// State snapshots: the vertex, geometry and pixel pipeline state of the
// immediate context at one moment, taken from the mirror or from the
// context, and the difference between two snapshots bound on a context.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/state_snapshots.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Records the bound pipeline state in a plain struct and later replays only what differs between
// two such structs. A capture first asks the context mirror for a copy and adds references to it;
// if the mirror declines, it queries the context, whose getters add the references themselves.
// Either way a successful capture owns its objects until pilot_native_state_release. The per-stage
// tables carry counts, which retain and release walk and the delta uses as bounds, so the counts
// must stay in step with the tables.
template <class T>
void ref(T* p) {
  if (p) p->AddRef();
}
template <class T>
void unref(T* p) {
  if (p) p->Release();
}

// Calls f on every object a snapshot names (the used prefix of each table).
template <class F>
void each_object(pilot_native_state* s, F f) {
  // Null entries reach f as well, since a used prefix may have holes; ref and unref skip them. An
  // object bound in two slots is visited twice, so it gains and loses one reference per slot.
  f(s->input_layout);
  f(s->index_buffer);
  for (uint32_t i = 0; i < s->vertex_count; ++i) f(s->vertices[i]);
  for (uint32_t st = 0; st < PILOT_STAGES; ++st) {
    f(s->shaders[st]);
    for (uint32_t i = 0; i < s->instance_counts[st]; ++i) f(s->instances[st][i]);
    for (uint32_t i = 0; i < s->constant_count[st]; ++i) f(s->constants[st][i]);
    for (uint32_t i = 0; i < s->resource_count[st]; ++i) f(s->resources[st][i]);
    for (uint32_t i = 0; i < s->sampler_count[st]; ++i) f(s->samplers[st][i]);
  }
  f(s->rasterizer);
  f(s->blend);
  f(s->depth_stencil);
  f(s->predicate);
  for (auto* t : s->targets) f(t);
  f(s->depth_view);
}

// Returns the index of the last non-null slot plus one, or 0 for an empty table. With only slots 0
// and 3 bound the result is 4, holes included.
template <class T, size_t N>
uint32_t used(T* const (&slots)[N]) {
  uint32_t n = N;
  while (n && !slots[n - 1]) --n;
  return n;
}

bool printed_mirror_capture = false;

// Stage numbers here are the snapshot's own: 0 vertex, 1 geometry, 2 pixel. Shaders are stored as
// their common base, so the stage alone decides the cast, and a shader filed under the wrong stage
// would be cast to the wrong interface.
void set_shader(ID3D11DeviceContext* c, uint32_t st, ID3D11DeviceChild* s, ID3D11ClassInstance* const* i, UINT n) {
  switch (st) {
    case 0:
      c->VSSetShader(static_cast<ID3D11VertexShader*>(s), i, n);
      break;
    case 1:
      c->GSSetShader(static_cast<ID3D11GeometryShader*>(s), i, n);
      break;
    default:
      c->PSSetShader(static_cast<ID3D11PixelShader*>(s), i, n);
      break;
  }
}

// One Set call over the first to the last differing slot of a table.
template <class T, class Set>
void apply_range(T* const* prev, uint32_t prev_count, T* const* next, uint32_t next_count, Set set) {
  // The longer count is scanned so that slots bound only in prev get unbound. For prev {A, B, C}
  // and next {A, D}, slots 1 and 2 differ and set(1, 2, next + 1) binds D and null. Slots past the
  // shorter count are read too, so they have to be null there.
  const uint32_t n = std::max(prev_count, next_count);
  int first = -1, last = -1;
  for (uint32_t i = 0; i < n; ++i)
    if (prev[i] != next[i]) {
      if (first < 0) first = int(i);
      last = int(i);
    }
  if (first >= 0) set(UINT(first), UINT(last - first + 1), next + first);
}

}  // namespace

extern "C" {

void pilot_native_state_retain(pilot_native_state* s) {
  each_object(s, [](auto* p) { ref(p); });
}

// The pointers stay in the struct afterwards, so a second release would drop references it no
// longer holds. Counts must still cover what was retained; trimming in between is harmless because
// it cuts off null slots only.
void pilot_native_state_release(pilot_native_state* s) {
  each_object(s, [](auto* p) { unref(p); });
}

// Releases nothing: a snapshot that owns references has to be released first, or they are lost.
void pilot_native_state_clear(pilot_native_state* s) { std::memset(s, 0, sizeof *s); }

void pilot_native_state_trim_counts(pilot_native_state* s) {
  s->vertex_count = used(s->vertices);
  for (uint32_t st = 0; st < PILOT_STAGES; ++st) {
    s->constant_count[st] = used(s->constants[st]);
    s->resource_count[st] = used(s->resources[st]);
    s->sampler_count[st] = used(s->samplers[st]);
  }
}

// Copies borrowed pointers without adding references, so they last only as long as the mirror's
// bindings unless the caller retains them. Every return of 0 comes before the first write, leaving
// out untouched.
int pilot_native_ctx_mirror_copy_state(ID3D11DeviceContext* c, pilot_native_state* out) {
  if (!out || !c || c != pilot_native_ctx_mirror_context()) return 0;
  if (!pilot_native_ctx_mirror_valid() && !pilot_native_ctx_mirror_attach(c)) return 0;
  pilot_native_output_state o{};
  pilot_native_output_state_fill(&o);
  const pilot_native_state& s = *pilot_native_ctx_mirror_state();
  if (o.extended) return 0;
  out->input_layout = s.input_layout;
  std::memcpy(out->vertices, s.vertices, sizeof s.vertices);
  out->index_buffer = s.index_buffer;
  std::memcpy(out->vertex_strides, s.vertex_strides, sizeof s.vertex_strides);
  std::memcpy(out->vertex_offsets, s.vertex_offsets, sizeof s.vertex_offsets);
  out->index_offset = s.index_offset;
  out->index_format = s.index_format;
  out->topology = s.topology;
  std::memcpy(out->shaders, s.shaders, sizeof s.shaders);
  for (uint32_t st = 0; st < PILOT_STAGES; ++st) {
    // Only the used prefix of each table is copied; slots past the count keep what out held
    // before.
    std::copy_n(s.instances[st], s.instance_counts[st], out->instances[st]);
    std::copy_n(s.constants[st], s.constant_count[st], out->constants[st]);
    std::copy_n(s.resources[st], s.resource_count[st], out->resources[st]);
    std::copy_n(s.samplers[st], s.sampler_count[st], out->samplers[st]);
  }
  std::memcpy(out->instance_counts, s.instance_counts, sizeof s.instance_counts);
  out->rasterizer = s.rasterizer;
  // Everything from blend to the end of the struct goes over as one block. A field placed before
  // blend therefore needs its own copy line above, while one placed after it is covered already.
  const size_t tail = offsetof(pilot_native_state, blend);
  std::memcpy(reinterpret_cast<char*>(out) + tail, reinterpret_cast<const char*>(&s) + tail, sizeof s - tail);
  return 1;
}

int pilot_native_epoch_state_capture(pilot_native_state* out, ID3D11DeviceContext* c) {
  if (pilot_native_ctx_mirror_copy_state(c, out)) {
    // The copied pointers are the mirror's, so references are added here to give the same
    // ownership as the query path below.
    pilot_native_state_retain(out);
    if (!printed_mirror_capture) {
      printed_mirror_capture = true;
      std::fprintf(stderr, "[NATIVE PREPARED STATE] setter_owned_snapshots=1\n");
    }
    return 1;
  }
  pilot_native_state_clear(out);
  // What the snapshot cannot describe.
  bool outside = false;
  // The getters add a reference to whatever they return, so each object found is released at once;
  // only the fact that it was bound matters.
  auto look = [&](auto* p) {
    if (p) {
      outside = true;
      p->Release();
    }
  };
  ID3D11HullShader* hs = nullptr;
  ID3D11DomainShader* ds = nullptr;
  c->HSGetShader(&hs, nullptr, nullptr);
  c->DSGetShader(&ds, nullptr, nullptr);
  look(hs);
  look(ds);
  ID3D11Buffer* so[4]{};
  c->SOGetTargets(4, so);
  for (auto* x : so) look(x);
  ID3D11UnorderedAccessView* uav[8]{};
  // Asking for zero render targets and no depth view limits this query to the unordered access
  // views.
  c->OMGetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 8, uav);
  for (auto* x : uav) look(x);
  c->CSGetUnorderedAccessViews(0, 8, uav);
  for (auto* x : uav) look(x);
  ID3D11ShaderResourceView* views[PILOT_RESOURCE_SLOTS];
  c->HSGetShaderResources(0, PILOT_RESOURCE_SLOTS, views);
  for (auto* x : views) look(x);
  c->DSGetShaderResources(0, PILOT_RESOURCE_SLOTS, views);
  for (auto* x : views) look(x);
  c->CSGetShaderResources(0, PILOT_RESOURCE_SLOTS, views);
  for (auto* x : views) look(x);
  // Nothing has been stored in out yet, so this failure leaves it cleared and without references.
  if (outside) return 0;

  pilot_native_state& s = *out;
  // Counts start at the full table sizes, so that on the later returns of 0, when out already
  // holds references, pilot_native_state_release still reaches all of them. The trim at the end
  // shortens them.
  s.vertex_count = PILOT_VERTEX_SLOTS;
  for (uint32_t st = 0; st < PILOT_STAGES; ++st) {
    s.constant_count[st] = PILOT_CONSTANT_SLOTS;
    s.resource_count[st] = PILOT_RESOURCE_SLOTS;
    s.sampler_count[st] = PILOT_SAMPLER_SLOTS;
  }
  c->IAGetInputLayout(&s.input_layout);
  // The literal sizes here and below (32, 14, 128, 16) are D3D11's slot limits; the snapshot's
  // tables must be at least that large.
  c->IAGetVertexBuffers(0, 32, s.vertices, s.vertex_strides, s.vertex_offsets);
  DXGI_FORMAT f{};
  c->IAGetIndexBuffer(&s.index_buffer, &f, &s.index_offset);
  s.index_format = f;
  D3D11_PRIMITIVE_TOPOLOGY t{};
  c->IAGetPrimitiveTopology(&t);
  s.topology = t;
  // n is the array capacity on input and the number of class instances on output, so it has to be
  // reset before each of the three shader queries.
  UINT n = PILOT_INSTANCE_SLOTS;
  c->VSGetShader(reinterpret_cast<ID3D11VertexShader**>(&s.shaders[0]), s.instances[0], &n);
  s.instance_counts[0] = s.shaders[0] ? n : 0;
  n = PILOT_INSTANCE_SLOTS;
  c->GSGetShader(reinterpret_cast<ID3D11GeometryShader**>(&s.shaders[1]), s.instances[1], &n);
  s.instance_counts[1] = s.shaders[1] ? n : 0;
  n = PILOT_INSTANCE_SLOTS;
  c->PSGetShader(reinterpret_cast<ID3D11PixelShader**>(&s.shaders[2]), s.instances[2], &n);
  s.instance_counts[2] = s.shaders[2] ? n : 0;
  c->VSGetConstantBuffers(0, 14, s.constants[0]);
  c->VSGetShaderResources(0, 128, s.resources[0]);
  c->VSGetSamplers(0, 16, s.samplers[0]);
  c->GSGetConstantBuffers(0, 14, s.constants[1]);
  c->GSGetShaderResources(0, 128, s.resources[1]);
  c->GSGetSamplers(0, 16, s.samplers[1]);
  c->PSGetConstantBuffers(0, 14, s.constants[2]);
  c->PSGetShaderResources(0, 128, s.resources[2]);
  c->PSGetSamplers(0, 16, s.samplers[2]);
  c->RSGetState(&s.rasterizer);
  c->OMGetBlendState(&s.blend, s.blend_factor, &s.sample_mask);
  c->OMGetDepthStencilState(&s.depth_stencil, &s.stencil_ref);
  c->GetPredication(&s.predicate, &s.predicate_value);
  if (s.predicate) return 0;
  // A view onto a buffer rather than a texture makes the capture fail. GetResource adds a
  // reference, which is dropped as soon as the dimension is known.
  for (uint32_t st = 0; st < PILOT_STAGES; ++st)
    for (auto* v : s.resources[st]) {
      if (!v) continue;
      ID3D11Resource* r = nullptr;
      v->GetResource(&r);
      D3D11_RESOURCE_DIMENSION d{};
      if (r) {
        r->GetType(&d);
        r->Release();
      }
      if (d == D3D11_RESOURCE_DIMENSION_BUFFER) return 0;
    }
  c->OMGetRenderTargets(8, s.targets, &s.depth_view);
  // Capacity going in, number of bound viewports coming out; the scissor count works the same way.
  s.viewport_count = 16;
  c->RSGetViewports(&s.viewport_count, s.viewports);
  s.scissor_count = 16;
  c->RSGetScissorRects(&s.scissor_count, s.scissors);
  pilot_native_state_trim_counts(&s);
  return 1;
}

// Assumes the context currently holds p; any other state would leave wrong bindings where p and n
// agree. Objects are compared by address, so p's must still be alive: a new object at a freed
// address would pass for unchanged. The targets and depth view are not set here, so a caller that
// needs n's outputs binds them itself.
void pilot_native_ctx_state_apply_delta(ID3D11DeviceContext* c, const pilot_native_state* p,
                                        const pilot_native_state* n) {
  if (p->input_layout != n->input_layout) c->IASetInputLayout(n->input_layout);
  int first = -1, last = -1;
  // Buffer, stride and offset are set together, so a change in any one marks the slot. If slots 2
  // and 5 differ, one call covers 2 to 5 and rebinds 3 and 4 unchanged.
  for (int i = 0; i < int(PILOT_VERTEX_SLOTS); ++i)
    if (p->vertices[i] != n->vertices[i] || p->vertex_strides[i] != n->vertex_strides[i] ||
        p->vertex_offsets[i] != n->vertex_offsets[i]) {
      if (first < 0) first = i;
      last = i;
    }
  if (first >= 0)
    c->IASetVertexBuffers(first, last - first + 1, n->vertices + first, n->vertex_strides + first,
                          n->vertex_offsets + first);
  if (p->index_buffer != n->index_buffer || p->index_offset != n->index_offset || p->index_format != n->index_format)
    c->IASetIndexBuffer(n->index_buffer, DXGI_FORMAT(n->index_format), n->index_offset);
  if (p->topology != n->topology) c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY(n->topology));
  for (uint32_t st = 0; st < PILOT_STAGES; ++st) {
    const uint32_t count = n->instance_counts[st];
    // The counts are compared first, so std::equal runs only when both lists have the same length.
    if (p->shaders[st] != n->shaders[st] || p->instance_counts[st] != count ||
        !std::equal(n->instances[st], n->instances[st] + count, p->instances[st]))
      set_shader(c, st, n->shaders[st], n->instances[st], count);
  }
  for (uint32_t st = 0; st < PILOT_STAGES; ++st) {
    apply_range(p->constants[st], p->constant_count[st], n->constants[st], n->constant_count[st],
                [&](UINT a, UINT k, ID3D11Buffer* const* b) {
                  if (st == 0)
                    c->VSSetConstantBuffers(a, k, b);
                  else if (st == 1)
                    c->GSSetConstantBuffers(a, k, b);
                  else
                    c->PSSetConstantBuffers(a, k, b);
                });
    apply_range(p->resources[st], p->resource_count[st], n->resources[st], n->resource_count[st],
                [&](UINT a, UINT k, ID3D11ShaderResourceView* const* v) {
                  if (st == 0)
                    c->VSSetShaderResources(a, k, v);
                  else if (st == 1)
                    c->GSSetShaderResources(a, k, v);
                  else
                    c->PSSetShaderResources(a, k, v);
                });
    apply_range(p->samplers[st], p->sampler_count[st], n->samplers[st], n->sampler_count[st],
                [&](UINT a, UINT k, ID3D11SamplerState* const* v) {
                  if (st == 0)
                    c->VSSetSamplers(a, k, v);
                  else if (st == 1)
                    c->GSSetSamplers(a, k, v);
                  else
                    c->PSSetSamplers(a, k, v);
                });
  }
  if (p->rasterizer != n->rasterizer) c->RSSetState(n->rasterizer);
  // The bytes are compared only when the counts match. Values that are equal but differ in bits,
  // such as 0.0 and -0.0, merely cost an extra call.
  if (p->viewport_count != n->viewport_count ||
      std::memcmp(p->viewports, n->viewports, n->viewport_count * sizeof(D3D11_VIEWPORT)) != 0)
    c->RSSetViewports(n->viewport_count, n->viewports);
  if (p->scissor_count != n->scissor_count ||
      std::memcmp(p->scissors, n->scissors, n->scissor_count * sizeof(D3D11_RECT)) != 0)
    c->RSSetScissorRects(n->scissor_count, n->scissors);
  if (p->blend != n->blend || p->sample_mask != n->sample_mask ||
      std::memcmp(p->blend_factor, n->blend_factor, sizeof n->blend_factor) != 0)
    c->OMSetBlendState(n->blend, n->blend_factor, n->sample_mask);
  if (p->depth_stencil != n->depth_stencil || p->stencil_ref != n->stencil_ref)
    c->OMSetDepthStencilState(n->depth_stencil, n->stencil_ref);
  if (p->predicate != n->predicate || p->predicate_value != n->predicate_value)
    c->SetPredication(n->predicate, n->predicate_value);
}

}  // extern "C"

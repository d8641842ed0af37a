// The mirror of the immediate context's bindings. Every wrapper forwards to
// the context first; while the mirror is valid it then records the binding,
// imitating the runtime's hazard rules (a shader resource of a bound output
// is an empty slot; binding an output removes the shader resources that view
// it). Whatever the mirror cannot model invalidates it; the next reader
// attaches it again from the context's Get methods.
#include <algorithm>
#include <cstring>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/state_snapshots.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Sizes of the caches below. They are filled in a ring, so a new entry replaces the oldest one
// once the cache is full.
constexpr uint32_t kFactsCache = 128;
constexpr uint32_t kDescCache = 32;
// Stages are numbered in this order throughout. The first three live in pilot_native_state and the
// other three in context_mirror::blocks, which is why the code keeps testing s < 3.
constexpr uint32_t kAllStages = 6;  // vertex, geometry, pixel, hull, domain, compute

// The bindings of one stage that pilot_native_state has no room for. The pointers are owned
// references.
struct stage_block {
  ID3D11DeviceChild* shader;
  ID3D11ClassInstance* instances[PILOT_INSTANCE_SLOTS];
  uint32_t instance_count;
  ID3D11Buffer* constants[PILOT_CONSTANT_SLOTS];
  ID3D11ShaderResourceView* resources[PILOT_RESOURCE_SLOTS];
  ID3D11SamplerState* samplers[PILOT_SAMPLER_SLOTS];
};

// The entry owns a reference to its view. While it is cached the view cannot die, so its address
// cannot come back as a different view and match by mistake. The two state caches below rely on
// the same rule.
struct facts_entry {
  ID3D11View* view;
  pilot_native_view_facts facts;
};
struct blend_entry {
  ID3D11BlendState* state;
  D3D11_BLEND_DESC desc;
};
struct depth_entry {
  ID3D11DepthStencilState* state;
  D3D11_DEPTH_STENCIL_DESC desc;
};

// Everything known about the one mirrored context. Object pointers here are owned references,
// changed through put and drop or filled by the context's Get methods, which add a reference
// themselves.
struct context_mirror {
  // Survives a reset; only pilot_native_ctx_mirror_bind changes it.
  ID3D11DeviceContext* context;
  // Zero means the recorded bindings cannot be used until pilot_native_ctx_mirror_attach reads
  // them again.
  uint32_t valid;
  pilot_native_state state;
  stage_block blocks[3];  // hull, domain, compute
  ID3D11Buffer* so_targets[4];
  ID3D11UnorderedAccessView* om_uavs[8];
  ID3D11UnorderedAccessView* cs_uavs[8];
  facts_entry facts[kFactsCache];
  // Counts up without wrapping to the cache size; the index is taken modulo that size at use.
  uint32_t facts_next;
  depth_entry depth_cache[kDescCache];
  uint32_t depth_next;
  blend_entry blend_cache[kDescCache];
  uint32_t blend_next;
  // The descriptions of the depth-stencil and blend states now recorded, with the runtime's
  // defaults standing in when a null state is bound.
  D3D11_DEPTH_STENCIL_DESC depth_desc;
  D3D11_BLEND_DESC blend_desc;
  // 1 where the slot's view is of a buffer, otherwise 0. It lets a replaced view be taken out of
  // the count without asking for its facts again.
  int32_t buffer_view[kAllStages][PILOT_RESOURCE_SLOTS];
  // Buffer views bound in stages 0 to 2.
  int32_t buffer_views;
  // Filled resource slots in stages 3 to 5, whatever they view. At zero those stages need no
  // search for aliases.
  int32_t extra_views;
};
context_mirror m{};

// The state Direct3D 11 uses when a null depth-stencil state is bound.
D3D11_DEPTH_STENCIL_DESC default_depth_desc() {
  D3D11_DEPTH_STENCIL_DESC d{};
  d.DepthEnable = 1;
  d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  d.DepthFunc = D3D11_COMPARISON_LESS;
  d.StencilReadMask = 0xff;
  d.StencilWriteMask = 0xff;
  d.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  d.BackFace = d.FrontFace;
  return d;
}

// The state Direct3D 11 uses when a null blend state is bound: blending off and all four channels
// written.
D3D11_BLEND_DESC default_blend_desc() {
  D3D11_BLEND_DESC d{};
  for (auto& r : d.RenderTarget)
    r = {0,
         D3D11_BLEND_ONE,
         D3D11_BLEND_ZERO,
         D3D11_BLEND_OP_ADD,
         D3D11_BLEND_ONE,
         D3D11_BLEND_ZERO,
         D3D11_BLEND_OP_ADD,
         0xf};
  return d;
}

// Replaces an owned reference. The new object is referenced before the old one is released, so the
// slot does not hold an object on its last reference while the swap is under way.
template <class T>
void put(T*& slot, T* value) {
  if (slot == value) return;
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

template <class T>
void drop(T*& slot) {
  if (slot) slot->Release();
  slot = nullptr;
}

// The gate of the wrappers. Calls on another context, or made while the mirror is invalid, are
// still forwarded but not recorded.
bool recording(ID3D11DeviceContext* c) { return c && c == m.context && m.valid; }

// Per-stage tables of the six stages.
ID3D11DeviceChild*& shader_of(uint32_t s) { return s < 3 ? m.state.shaders[s] : m.blocks[s - 3].shader; }
// Stage 4, the domain stage, is blocks[1]. The references returned by these accessors point
// straight into the mirror, so writes through them must keep the reference counts right.
ID3D11ClassInstance** instances_of(uint32_t s) { return s < 3 ? m.state.instances[s] : m.blocks[s - 3].instances; }
uint32_t& instance_count_of(uint32_t s) { return s < 3 ? m.state.instance_counts[s] : m.blocks[s - 3].instance_count; }
ID3D11Buffer** constants_of(uint32_t s) { return s < 3 ? m.state.constants[s] : m.blocks[s - 3].constants; }
ID3D11ShaderResourceView** resources_of(uint32_t s) { return s < 3 ? m.state.resources[s] : m.blocks[s - 3].resources; }

// Raises or lowers a tracked count after slot i changed.
template <class T>
void adjust_count(uint32_t& count, T* const* slots, uint32_t i) {
  // The count is one past the highest filled slot, and holes below it are allowed. With slots 0
  // and 3 filled it is 4; emptying slot 3 walks back over the holes to 1, while emptying slot 0
  // leaves it at 4.
  if (slots[i] && i >= count) count = i + 1;
  if (!slots[i] && count && i == count - 1) {
    while (count && !slots[count - 1]) --count;
  }
}

// Only the first instance_count instances are released, so that count must cover every filled
// instance slot.
void release_block(stage_block& b) {
  for (uint32_t i = 0; i < b.instance_count; ++i) drop(b.instances[i]);
  drop(b.shader);
  for (auto*& x : b.constants) drop(x);
  for (auto*& x : b.resources) drop(x);
  for (auto*& x : b.samplers) drop(x);
  b = {};
}

// Copies the description of a view into a plain 24-byte field. The kind selects the cast, so it
// must match the view's real type: 1 shader resource, 2 render target, 3 depth-stencil, 4
// unordered access. Other kinds return false.
bool view_description(ID3D11View* view, uint32_t kind, uint8_t out[24]) {
  switch (kind) {
    case 1: {
      D3D11_SHADER_RESOURCE_VIEW_DESC d{};
      static_cast<ID3D11ShaderResourceView*>(view)->GetDesc(&d);
      std::memcpy(out, &d, std::min<size_t>(24, sizeof d));
      return true;
    }
    case 2: {
      D3D11_RENDER_TARGET_VIEW_DESC d{};
      static_cast<ID3D11RenderTargetView*>(view)->GetDesc(&d);
      std::memcpy(out, &d, std::min<size_t>(24, sizeof d));
      return true;
    }
    case 3: {
      D3D11_DEPTH_STENCIL_VIEW_DESC d{};
      static_cast<ID3D11DepthStencilView*>(view)->GetDesc(&d);
      std::memcpy(out, &d, std::min<size_t>(24, sizeof d));
      return true;
    }
    case 4: {
      D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
      static_cast<ID3D11UnorderedAccessView*>(view)->GetDesc(&d);
      std::memcpy(out, &d, std::min<size_t>(24, sizeof d));
      return true;
    }
  }
  return false;
}

// Says whether the view covers its entire resource. Only then do two views of one resource surely
// overlap, which is what the hazard rules need. The answer is limited to 2D textures with one mip
// level and one layer; everything else counts as partial.
bool whole_view(const pilot_native_view_facts& f) {
  if (f.dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D || f.texture.MipLevels != 1 || f.texture.ArraySize != 1)
    return false;
  switch (f.kind) {
    case 1: {
      D3D11_SHADER_RESOURCE_VIEW_DESC d{};
      std::memcpy(&d, f.view_description, std::min<size_t>(24, sizeof d));
      if (d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2DMS) return true;
      // 0xffffffff means all levels from the most detailed one on, which is a single level here.
      return d.ViewDimension == D3D11_SRV_DIMENSION_TEXTURE2D && d.Texture2D.MostDetailedMip == 0 &&
             (d.Texture2D.MipLevels == 1 || d.Texture2D.MipLevels == 0xffffffffu);
    }
    case 2: {
      D3D11_RENDER_TARGET_VIEW_DESC d{};
      std::memcpy(&d, f.view_description, std::min<size_t>(24, sizeof d));
      return d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMS ||
             (d.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D && d.Texture2D.MipSlice == 0);
    }
    case 3: {
      D3D11_DEPTH_STENCIL_VIEW_DESC d{};
      std::memcpy(&d, f.view_description, std::min<size_t>(24, sizeof d));
      // The flags mark a read-only depth or stencil view, and the runtime may let such a view stay
      // bound together with a shader resource. Calling it partial sends that case to invalidation
      // instead of a guess.
      if (d.Flags) return false;
      return d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DMS ||
             (d.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D && d.Texture2D.MipSlice == 0);
    }
    case 4: {
      D3D11_UNORDERED_ACCESS_VIEW_DESC d{};
      std::memcpy(&d, f.view_description, std::min<size_t>(24, sizeof d));
      return d.ViewDimension == D3D11_UAV_DIMENSION_TEXTURE2D && d.Texture2D.MipSlice == 0;
    }
  }
  return false;
}

// Lets a wrapper drop the mirror and leave in one statement. The context already has the binding,
// so nothing is lost: the next attach reads it back.
void invalidate() { pilot_native_ctx_mirror_reset(); }

// The state must not be null, as an unused cache entry would match it. The result refers to a
// cache entry that a later miss can overwrite, so callers copy it at once.
const D3D11_BLEND_DESC& blend_desc_fetch(ID3D11BlendState* s) {
  for (auto& e : m.blend_cache)
    if (e.state == s) return e.desc;
  blend_entry& e = m.blend_cache[m.blend_next++ % kDescCache];
  put(e.state, s);
  s->GetDesc(&e.desc);
  return e.desc;
}

// Updates the description only; the state pointer itself is recorded by the caller.
void track_depth_stencil(ID3D11DepthStencilState* s) {
  if (!s) {
    m.depth_desc = default_depth_desc();
    return;
  }
  for (auto& e : m.depth_cache)
    if (e.state == s) {
      m.depth_desc = e.desc;
      return;
    }
  depth_entry& e = m.depth_cache[m.depth_next++ % kDescCache];
  put(e.state, s);
  s->GetDesc(&e.desc);
  m.depth_desc = e.desc;
}

// A null factor means 1, 1, 1, 1, as it does for OMSetBlendState.
void track_blend(ID3D11BlendState* s, const FLOAT* factor, UINT mask) {
  put(m.state.blend, s);
  m.blend_desc = s ? blend_desc_fetch(s) : default_blend_desc();
  for (int i = 0; i < 4; ++i) m.state.blend_factor[i] = factor ? factor[i] : 1.0f;
  m.state.sample_mask = mask;
}

// Step 3 of the resource rule: the slot becomes empty in the mirror.
void empty_resource(uint32_t s, uint32_t i) {
  // The counts are corrected before the view is dropped, and an already empty slot returns early,
  // so no view is subtracted twice.
  ID3D11ShaderResourceView** r = resources_of(s);
  if (!r[i]) return;
  if (s < 3)
    m.buffer_views -= m.buffer_view[s][i];
  else
    m.extra_views -= 1;
  m.buffer_view[s][i] = 0;
  drop(r[i]);
  if (s < 3) adjust_count(m.state.resource_count[s], r, i);
}

// Records shader resources of a stage; false when the mirror was invalidated.
bool record_resources(uint32_t s, UINT start, UINT n, ID3D11ShaderResourceView* const* views) {
  // Each new view has three outcomes: it is recorded, it leaves its slot empty because a bound
  // output covers the same resource, or the mirror gives up. A null array counts as n null views.
  ID3D11ShaderResourceView** r = resources_of(s);
  for (UINT k = 0; k < n; ++k) {
    const uint32_t i = start + k;
    ID3D11ShaderResourceView* v = views ? views[k] : nullptr;
    // A view already recorded here passed the check when it was bound, and binding an output later
    // would have emptied the slot.
    if (v == r[i]) continue;
    if (v) {
      // Stream output targets are not compared with shader resources, so one bound target is
      // enough to give up.
      for (auto* so : m.so_targets)
        if (so) return invalidate(), false;
      const int conflict = pilot_native_ctx_output_conflict(v);
      if (conflict < 0) return invalidate(), false;
      if (conflict == 0) {
        pilot_native_view_facts f;
        if (!prepared_state_view_facts(v, 1, &f)) return invalidate(), false;
        const int32_t flag = f.dimension == D3D11_RESOURCE_DIMENSION_BUFFER ? 1 : 0;
        // Adds the difference between the new and the old view. A buffer view over a texture view
        // adds 1, a texture view over a buffer view subtracts 1, and like over like changes
        // nothing.
        if (s < 3)
          m.buffer_views += flag - m.buffer_view[s][i];
        else if (!r[i])
          m.extra_views += 1;
        m.buffer_view[s][i] = flag;
        put(r[i], v);
        if (s < 3) adjust_count(m.state.resource_count[s], r, i);
        continue;
      }
    }
    // Reached for a null view and for a conflict of 1, where the runtime leaves the slot empty as
    // well.
    empty_resource(s, i);
  }
  return true;
}

// Class instances belong to the shader bound with them. A null shader, or none passed, releases
// the old ones, and a shorter list releases the tail: going from 5 instances to 2 drops slots 2 to
// 4.
void record_shader(uint32_t s, ID3D11DeviceChild* shader, ID3D11ClassInstance* const* inst, UINT n) {
  put(shader_of(s), shader);
  ID3D11ClassInstance** slots = instances_of(s);
  uint32_t& count = instance_count_of(s);
  if (!shader || n == 0) {
    for (uint32_t i = 0; i < count; ++i) drop(slots[i]);
    count = 0;
    return;
  }
  for (UINT i = 0; i < n; ++i) put(slots[i], inst[i]);
  for (uint32_t i = n; i < count; ++i) drop(slots[i]);
  count = n;
}

void shader_wrapper(ID3D11DeviceContext* c, uint32_t s, ID3D11DeviceChild* shader, ID3D11ClassInstance* const* inst,
                    UINT n) {
  if (!recording(c)) return;
  // A null shader is accepted with any count within the limit, because record_shader does not read
  // the instances then.
  if (n > PILOT_INSTANCE_SLOTS || (shader && n > 0 && !inst)) return invalidate();
  record_shader(s, shader, inst, n);
}

void constants_wrapper(ID3D11DeviceContext* c, uint32_t s, UINT start, UINT n, ID3D11Buffer* const* buffers) {
  if (!recording(c)) return;
  // The start is checked first so that the subtraction cannot wrap; start + n could overflow and
  // pass a simpler test.
  if (start > PILOT_CONSTANT_SLOTS || n > PILOT_CONSTANT_SLOTS - start) return invalidate();
  ID3D11Buffer** slots = constants_of(s);
  for (UINT k = 0; k < n; ++k) {
    // A null array empties the slots in the range.
    put(slots[start + k], buffers ? buffers[k] : nullptr);
    if (s < 3) adjust_count(m.state.constant_count[s], slots, start + k);
  }
}

void resources_wrapper(ID3D11DeviceContext* c, uint32_t s, UINT start, UINT n, ID3D11ShaderResourceView* const* v) {
  if (!recording(c)) return;
  if (start > PILOT_RESOURCE_SLOTS || n > PILOT_RESOURCE_SLOTS - start) return invalidate();
  // The result is not needed: on false the mirror has already been reset.
  record_resources(s, start, n, v);
}

// Returns false when the facts of either view cannot be read, and leaves *same unwritten. Callers
// must treat that as unknown, not as different.
bool same_resource_views(ID3D11View* a, uint32_t ka, ID3D11View* b, uint32_t kb, bool* same) {
  pilot_native_view_facts fa, fb;
  if (!prepared_state_view_facts(a, ka, &fa) || !prepared_state_view_facts(b, kb, &fb)) return false;
  *same = fa.resource == fb.resource;
  return true;
}

template <class T>
void release_array(T** a, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) drop(a[i]);
}

}  // namespace

extern "C" {

// Makes the mirror follow a context, or none for null. It reads no bindings; the mirror stays
// invalid until something attaches it. The old context is released after the reset, once its
// recorded bindings are gone.
void pilot_native_ctx_mirror_bind(ID3D11DeviceContext* context) {
  if (m.context) {
    pilot_native_ctx_mirror_reset();
    m.context->Release();
    m.context = nullptr;
  }
  // Removed before the checks, so a null or deferred context leaves no upload hook behind.
  pilot_native_cb_set_upload_hook(nullptr);
  if (!context || context->GetType() != D3D11_DEVICE_CONTEXT_IMMEDIATE) return;
  context->AddRef();
  m.context = context;
  pilot_native_cb_set_upload_hook(pilot_native_ctx_upload_hook);
}

int pilot_native_ctx_mirror_valid() { return m.context && m.valid ? 1 : 0; }

ID3D11DeviceContext* pilot_native_ctx_mirror_context() { return m.context; }

// Points at the live record whether or not it is valid, so check pilot_native_ctx_mirror_valid
// first. The objects in it are borrowed, and later binds change them.
const pilot_native_state* pilot_native_ctx_mirror_state() { return &m.state; }

// Drops the bindings but keeps the view and state caches and does not touch the valid flag. Attach
// uses it to start from empty slots; callers that want the mirror unusable need the reset.
void pilot_native_ctx_mirror_release_all() {
  pilot_native_state_release(&m.state);
  pilot_native_state_clear(&m.state);
  for (auto& b : m.blocks) release_block(b);
  std::memset(m.buffer_view, 0, sizeof m.buffer_view);
  m.buffer_views = 0;
  m.extra_views = 0;
  release_array(m.so_targets, 4);
  release_array(m.om_uavs, 8);
  release_array(m.cs_uavs, 8);
}

// Also empties the caches, so after a reset the mirror keeps no view or state object alive. The
// bound context stays.
void pilot_native_ctx_mirror_reset() {
  m.valid = 0;
  pilot_native_ctx_mirror_release_all();
  for (auto& e : m.facts) drop(e.view), e = {};
  for (auto& e : m.blend_cache) drop(e.state), e = {};
  for (auto& e : m.depth_cache) drop(e.state), e = {};
  m.facts_next = m.blend_next = m.depth_next = 0;
}

// For code that has changed the context without the wrappers. Other contexts are ignored.
void pilot_native_ctx_mirror_invalidate(ID3D11DeviceContext* context) {
  if (context && context == m.context) pilot_native_ctx_mirror_reset();
}

// Reads every binding from the context and rebuilds the derived counts. The Get methods overwrite
// the slots with pointers that carry their own reference, so the old references must be released
// first or they would leak. Returns 0 for a context that is not the mirrored one or when a view's
// facts cannot be read.
int pilot_native_ctx_mirror_attach(ID3D11DeviceContext* c) {
  if (!c || c != m.context) return 0;
  pilot_native_ctx_mirror_release_all();
  pilot_native_state& s = m.state;
  c->IAGetInputLayout(&s.input_layout);
  c->IAGetVertexBuffers(0, 32, s.vertices, s.vertex_strides, s.vertex_offsets);
  DXGI_FORMAT index_format{};
  c->IAGetIndexBuffer(&s.index_buffer, &index_format, &s.index_offset);
  s.index_format = index_format;
  D3D11_PRIMITIVE_TOPOLOGY topology{};
  c->IAGetPrimitiveTopology(&topology);
  s.topology = topology;
  for (uint32_t st = 0; st < kAllStages; ++st) {
    // In: room for instances. Out: how many there are. It has to be set again for each stage.
    UINT n = PILOT_INSTANCE_SLOTS;
    ID3D11DeviceChild** sh = &shader_of(st);
    ID3D11ClassInstance** in = instances_of(st);
    ID3D11Buffer** cb = constants_of(st);
    ID3D11ShaderResourceView** rs = resources_of(st);
    ID3D11SamplerState** sm = st < 3 ? s.samplers[st] : m.blocks[st - 3].samplers;
    switch (st) {
// Reads one stage into the four tables. The break at its end closes the case it is used in.
#define READ_STAGE(P, T)                                 \
  c->P##GetShader(reinterpret_cast<T**>(sh), in, &n);    \
  c->P##GetConstantBuffers(0, PILOT_CONSTANT_SLOTS, cb); \
  c->P##GetShaderResources(0, PILOT_RESOURCE_SLOTS, rs); \
  c->P##GetSamplers(0, PILOT_SAMPLER_SLOTS, sm);         \
  break;
      case 0:
        READ_STAGE(VS, ID3D11VertexShader)
      case 1:
        READ_STAGE(GS, ID3D11GeometryShader)
      case 2:
        READ_STAGE(PS, ID3D11PixelShader)
      case 3:
        READ_STAGE(HS, ID3D11HullShader)
      case 4:
        READ_STAGE(DS, ID3D11DomainShader)
      case 5:
        READ_STAGE(CS, ID3D11ComputeShader)
#undef READ_STAGE
    }
    // Without a shader there are no instances, whatever the call left in n.
    instance_count_of(st) = *sh ? n : 0;
  }
  c->RSGetState(&s.rasterizer);
  // Capacity going in, number bound coming out; the scissor count works the same way.
  s.viewport_count = 16;
  c->RSGetViewports(&s.viewport_count, s.viewports);
  s.scissor_count = 16;
  c->RSGetScissorRects(&s.scissor_count, s.scissors);
  c->OMGetBlendState(&s.blend, s.blend_factor, &s.sample_mask);
  c->OMGetDepthStencilState(&s.depth_stencil, &s.stencil_ref);
  c->GetPredication(&s.predicate, &s.predicate_value);
  c->OMGetRenderTargets(8, s.targets, &s.depth_view);
  // Asks for the unordered access views alone. Targets and depth were read by the call before, and
  // fetching them again would add second references.
  c->OMGetRenderTargetsAndUnorderedAccessViews(0, nullptr, nullptr, 0, 8, m.om_uavs);
  c->CSGetUnorderedAccessViews(0, 8, m.cs_uavs);
  c->SOGetTargets(4, m.so_targets);
  // The Get methods bypass record_resources, so the buffer and extra counts are built here from
  // the filled slots.
  for (uint32_t st = 0; st < kAllStages; ++st) {
    ID3D11ShaderResourceView** rs = resources_of(st);
    for (uint32_t i = 0; i < PILOT_RESOURCE_SLOTS; ++i) {
      if (!rs[i]) continue;
      pilot_native_view_facts f;
      if (!prepared_state_view_facts(rs[i], 1, &f)) {
        pilot_native_ctx_mirror_release_all();
        return 0;
      }
      m.buffer_view[st][i] = f.dimension == D3D11_RESOURCE_DIMENSION_BUFFER ? 1 : 0;
      if (st < 3)
        m.buffer_views += m.buffer_view[st][i];
      else
        m.extra_views += 1;
    }
  }
  pilot_native_state_trim_counts(&s);
  m.blend_desc = s.blend ? blend_desc_fetch(s.blend) : default_blend_desc();
  track_depth_stencil(s.depth_stencil);
  // Set last, once the slots, counts and descriptions agree with each other.
  m.valid = 1;
  return 1;
}

// Looks up, or reads and caches, what the hazard rules need to know of a view. The key is the view
// together with its kind. *out is written only on success. Caching is sound because a view's
// resource and description are fixed at creation.
int prepared_state_view_facts(ID3D11View* view, uint32_t kind, pilot_native_view_facts* out) {
  if (!view || !out || kind < 1 || kind > 4) return 0;
  for (const auto& e : m.facts)
    if (e.view == view && e.facts.kind == kind) {
      *out = e.facts;
      return 1;
    }
  pilot_native_view_facts f{};
  f.kind = kind;
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  if (!resource) return 0;
  D3D11_RESOURCE_DIMENSION dim{};
  resource->GetType(&dim);
  // Stored without a reference. The cached view keeps its resource alive, which is why the
  // reference from GetResource can be released below; a copy of the facts is good only as long as
  // the view lives.
  f.resource = resource;
  f.dimension = dim;
  if (dim == D3D11_RESOURCE_DIMENSION_TEXTURE2D) static_cast<ID3D11Texture2D*>(resource)->GetDesc(&f.texture);
  view_description(view, kind, f.view_description);
  f.whole = whole_view(f) ? 1 : 0;
  // The entry that has been in the cache longest gives way, and put releases its view.
  facts_entry& e = m.facts[m.facts_next++ % kFactsCache];
  put(e.view, view);
  e.facts = f;
  resource->Release();
  *out = f;
  return 1;
}

// Gives up the cache's reference, which would otherwise keep the view and its texture alive until
// the ring replaces it. The search goes on after a match, since one view may be cached under more
// than one kind.
void pilot_native_view_facts_forget(ID3D11View* view) {
  if (!view) return;
  for (auto& e : m.facts)
    if (e.view == view) drop(e.view), e = {};
}

// Compares a shader resource with the bound outputs. 0: none uses its resource. 1: both views
// cover the whole resource, so the runtime binds null instead. -1: the facts are unreadable or one
// view is partial, and the mirror cannot tell.
int pilot_native_ctx_output_conflict(ID3D11ShaderResourceView* view) {
  if (!view) return 0;
  pilot_native_view_facts v;
  if (!prepared_state_view_facts(view, 1, &v)) return -1;
  // Returns true when the search is over, with the result in *answer; false means go on to the
  // next output. The first output on the same resource decides.
  auto decide = [&](ID3D11View* o, uint32_t kind, int* answer) {
    if (!o) return false;
    pilot_native_view_facts f;
    if (!prepared_state_view_facts(o, kind, &f)) return *answer = -1, true;
    if (f.resource != v.resource) return false;
    *answer = v.whole && f.whole ? 1 : -1;
    return true;
  };
  int answer = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (decide(m.state.targets[i], 2, &answer)) return answer;
    if (decide(m.om_uavs[i], 4, &answer)) return answer;
    if (decide(m.cs_uavs[i], 4, &answer)) return answer;
  }
  if (decide(m.state.depth_view, 3, &answer)) return answer;
  return 0;
}

// The opposite direction: a new output removes the shader resources that view it. Returns 1 when
// the mirror now matches, also for a null view, and 0 when it cannot tell. Slots may already have
// been emptied by then, so the caller has to invalidate on 0.
int pilot_native_ctx_unbind_output_aliases(ID3D11View* view, uint32_t kind) {
  if (!view) return 1;
  pilot_native_view_facts o;
  if (!prepared_state_view_facts(view, kind, &o)) return 0;
  for (uint32_t st = 0; st < kAllStages; ++st) {
    if (st >= 3 && m.extra_views == 0) continue;
    ID3D11ShaderResourceView** rs = resources_of(st);
    // The tracked count bounds the search in the first three stages. It is copied because
    // empty_resource can lower it during the loop.
    const uint32_t n = st < 3 ? m.state.resource_count[st] : PILOT_RESOURCE_SLOTS;
    for (uint32_t i = 0; i < n; ++i) {
      if (!rs[i]) continue;
      pilot_native_view_facts f;
      if (!prepared_state_view_facts(rs[i], 1, &f)) return 0;
      if (f.resource != o.resource) continue;
      // Same resource, but perhaps different parts of it: whether the runtime unbinds this view is
      // left open.
      if (!f.whole || !o.whole) return 0;
      empty_resource(st, i);
    }
  }
  return 1;
}

// Copies the recorded output state without adding references and marks the result as borrowed, so
// it is good only until the next change to the bindings. It does not check that the mirror is
// valid.
void pilot_native_output_state_fill(pilot_native_output_state* out) {
  const pilot_native_state& s = m.state;
  std::memcpy(out->targets, s.targets, sizeof out->targets);
  out->depth_view = s.depth_view;
  for (int i = 0; i < 5; ++i) out->pixel_resources[i] = s.resources[2][i];
  out->blend = s.blend;
  out->depth_stencil = s.depth_stencil;
  out->blend_desc = m.blend_desc;
  out->depth_desc = m.depth_desc;
  std::memcpy(out->blend_factor, s.blend_factor, sizeof out->blend_factor);
  out->sample_mask = s.sample_mask;
  out->stencil_ref = s.stencil_ref;
  std::memcpy(out->viewports, s.viewports, sizeof out->viewports);
  std::memcpy(out->scissors, s.scissors, sizeof out->scissors);
  out->viewport_count = s.viewport_count;
  out->scissor_count = s.scissor_count;
  // Set when something is bound that the structure has no field for, such as stream output,
  // unordered access views, predication or a hull shader, so a reader can tell that the copy is
  // not the full picture.
  bool extended = s.predicate || m.buffer_views || m.extra_views || m.blocks[0].shader || m.blocks[1].shader;
  for (auto* x : m.so_targets) extended |= x != nullptr;
  for (int i = 0; i < 8; ++i) extended |= m.om_uavs[i] || m.cs_uavs[i];
  out->extended = extended ? 1 : 0;
  out->borrowed = 1;
}

// The owning form of the fill: it attaches the mirror if needed and then references each object.
// Pair it with pilot_native_output_state_release. On 0 *out is untouched and there is nothing to
// release.
int pilot_native_output_state_take(ID3D11DeviceContext* c, pilot_native_output_state* out) {
  if (!out || !c || c != m.context) return 0;
  if (!m.valid && !pilot_native_ctx_mirror_attach(c)) return 0;
  pilot_native_output_state_fill(out);
  for (auto* x : out->targets)
    if (x) x->AddRef();
  if (out->depth_view) out->depth_view->AddRef();
  for (auto* x : out->pixel_resources)
    if (x) x->AddRef();
  if (out->blend) out->blend->AddRef();
  if (out->depth_stencil) out->depth_stencil->AddRef();
  // Tells the release that the references belong to this copy.
  out->borrowed = 0;
  return 1;
}

// A borrowed copy is cleared without releasing anything. The clearing also makes a second call
// harmless, as it finds null pointers.
void pilot_native_output_state_release(pilot_native_output_state* out) {
  if (!out) return;
  if (!out->borrowed) {
    for (auto*& x : out->targets) drop(x);
    drop(out->depth_view);
    for (auto*& x : out->pixel_resources) drop(x);
    drop(out->blend);
    drop(out->depth_stencil);
  }
  *out = {};
}

// Swaps the bound buffers of one kind for the versions that map returns. Returns 1 when the
// bindings are up to date and 0 when it has not handled them: mirror not recording, stream output
// or unordered access views bound, a failed map, or another kind of buffer.
int pilot_native_ctx_upload_hook(ID3D11DeviceContext* c, uint32_t kind, pilot_native_cb_remap_fn map) {
  if (!recording(c) || !map) return 0;
  for (auto* x : m.so_targets)
    if (x) return 0;
  for (int i = 0; i < 8; ++i)
    if (m.om_uavs[i] || m.cs_uavs[i]) return 0;
  if (kind == D3D11_BIND_CONSTANT_BUFFER) {
    // Two passes: every buffer is mapped before the first one is bound, so a failure returns 0
    // with the bindings as they were.
    ID3D11Buffer* mapped[kAllStages][PILOT_CONSTANT_SLOTS];
    for (uint32_t st = 0; st < kAllStages; ++st)
      for (uint32_t i = 0; i < PILOT_CONSTANT_SLOTS; ++i) {
        ID3D11Buffer* b = constants_of(st)[i];
        mapped[st][i] = b ? map(b) : nullptr;
        if (b && !mapped[st][i]) return 0;
      }
    using one_fn = void (*)(ID3D11DeviceContext*, UINT, UINT, ID3D11Buffer* const*);
    // Stage 2 has no entry because the pixel stage goes through its single-slot wrapper below.
    // Using the wrappers keeps the mirror in step with the context.
    static const one_fn sets[] = {pilot_native_ctx_VSSetConstantBuffers,
                                  pilot_native_ctx_GSSetConstantBuffers,
                                  nullptr,
                                  pilot_native_ctx_HSSetConstantBuffers,
                                  pilot_native_ctx_DSSetConstantBuffers,
                                  pilot_native_ctx_CSSetConstantBuffers};
    for (uint32_t st = 0; st < kAllStages; ++st)
      for (uint32_t i = 0; i < PILOT_CONSTANT_SLOTS; ++i) {
        // An unchanged version costs no call; this covers empty slots too, where both sides are
        // null.
        if (mapped[st][i] == constants_of(st)[i]) continue;
        if (st == 2)
          pilot_native_ctx_PSSetConstantBuffer(c, i, &mapped[st][i]);
        else
          sets[st](c, i, 1, &mapped[st][i]);
      }
    return 1;
  }
  if (kind == D3D11_BIND_VERTEX_BUFFER) {
    ID3D11Buffer* mapped[PILOT_VERTEX_SLOTS];
    for (uint32_t i = 0; i < PILOT_VERTEX_SLOTS; ++i) {
      ID3D11Buffer* b = m.state.vertices[i];
      mapped[i] = b ? map(b) : nullptr;
      if (b && !mapped[i]) return 0;
    }
    for (uint32_t i = 0; i < PILOT_VERTEX_SLOTS; ++i) {
      if (mapped[i] == m.state.vertices[i]) continue;
      // A new version replaces the buffer alone; stride and offset are bound again as recorded.
      UINT stride = m.state.vertex_strides[i], offset = m.state.vertex_offsets[i];
      pilot_native_ctx_IASetVertexBuffers(c, i, 1, &mapped[i], &stride, &offset);
    }
    return 1;
  }
  if (kind == D3D11_BIND_INDEX_BUFFER) {
    // With no index buffer bound there is nothing to swap, and that counts as success.
    if (ID3D11Buffer* b = m.state.index_buffer) {
      ID3D11Buffer* now = map(b);
      if (!now) return 0;
      if (now != b) pilot_native_ctx_IASetIndexBuffer(c, now, DXGI_FORMAT(m.state.index_format), m.state.index_offset);
    }
    return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- wrappers

void pilot_native_ctx_IASetInputLayout(ID3D11DeviceContext* c, ID3D11InputLayout* layout) {
  // The context is called first here and in the wrappers below, so whatever the mirror decides
  // afterwards, the binding itself has been made.
  c->IASetInputLayout(layout);
  if (recording(c)) put(m.state.input_layout, layout);
}

void pilot_native_ctx_IASetPrimitiveTopology(ID3D11DeviceContext* c, D3D11_PRIMITIVE_TOPOLOGY topology) {
  c->IASetPrimitiveTopology(topology);
  if (recording(c)) m.state.topology = topology;
}

void pilot_native_ctx_IASetIndexBuffer(ID3D11DeviceContext* c, ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
  c->IASetIndexBuffer(buffer, format, offset);
  if (!recording(c)) return;
  // A buffer bound for stream output cannot also be an input. The mirror does not work out what
  // the runtime binds in that case.
  for (auto* so : m.so_targets)
    if (buffer && so == buffer) return invalidate();
  put(m.state.index_buffer, buffer);
  m.state.index_format = format;
  m.state.index_offset = offset;
}

void pilot_native_ctx_IASetVertexBuffers(ID3D11DeviceContext* c, UINT start, UINT n, ID3D11Buffer* const* buffers,
                                         const UINT* strides, const UINT* offsets) {
  c->IASetVertexBuffers(start, n, buffers, strides, offsets);
  if (!recording(c)) return;
  if (start > PILOT_VERTEX_SLOTS || n > PILOT_VERTEX_SLOTS - start) return invalidate();
  if (n > 0 && (!buffers || !strides || !offsets)) return invalidate();
  // The whole list is checked before the first slot is recorded.
  for (UINT k = 0; k < n; ++k)
    for (auto* so : m.so_targets)
      if (buffers[k] && so == buffers[k]) return invalidate();
  for (UINT k = 0; k < n; ++k) {
    const UINT i = start + k;
    put(m.state.vertices[i], buffers[k]);
    m.state.vertex_strides[i] = strides[k];
    m.state.vertex_offsets[i] = offsets[k];
    // Run for each slot, so null buffers at the end of the range bring the count down again.
    adjust_count(m.state.vertex_count, m.state.vertices, i);
  }
}

void pilot_native_ctx_OMSetBlendState(ID3D11DeviceContext* c, ID3D11BlendState* state, const FLOAT factor[4],
                                      UINT mask) {
  c->OMSetBlendState(state, factor, mask);
  if (recording(c)) track_blend(state, factor, mask);
}

void pilot_native_ctx_OMSetDepthStencilState(ID3D11DeviceContext* c, ID3D11DepthStencilState* state, UINT ref) {
  c->OMSetDepthStencilState(state, ref);
  if (!recording(c)) return;
  put(m.state.depth_stencil, state);
  m.state.stencil_ref = ref;
  track_depth_stencil(state);
}

void pilot_native_ctx_RSSetState(ID3D11DeviceContext* c, ID3D11RasterizerState* state) {
  c->RSSetState(state);
  if (recording(c)) put(m.state.rasterizer, state);
}

void pilot_native_ctx_RSSetViewports(ID3D11DeviceContext* c, UINT n, const D3D11_VIEWPORT* v) {
  c->RSSetViewports(n, v);
  if (!recording(c)) return;
  if (n > 16 || (n > 0 && !v)) return invalidate();
  // Setting viewports replaces the full set, so entries past n are cleared and leave nothing from
  // an earlier, longer list.
  std::memset(m.state.viewports, 0, sizeof m.state.viewports);
  if (n) std::memcpy(m.state.viewports, v, n * sizeof *v);
  m.state.viewport_count = n;
}

void pilot_native_ctx_RSSetScissorRects(ID3D11DeviceContext* c, UINT n, const D3D11_RECT* r) {
  c->RSSetScissorRects(n, r);
  if (!recording(c)) return;
  if (n > 16 || (n > 0 && !r)) return invalidate();
  std::memset(m.state.scissors, 0, sizeof m.state.scissors);
  if (n) std::memcpy(m.state.scissors, r, n * sizeof *r);
  m.state.scissor_count = n;
}

void pilot_native_ctx_SetPredication(ID3D11DeviceContext* c, ID3D11Predicate* predicate, BOOL value) {
  c->SetPredication(predicate, value);
  if (!recording(c)) return;
  put(m.state.predicate, predicate);
  m.state.predicate_value = value;
}

void pilot_native_ctx_SOSetTargets(ID3D11DeviceContext* c, UINT n, ID3D11Buffer* const* buffers, const UINT* offsets) {
  c->SOSetTargets(n, buffers, offsets);
  // Stream output is not recorded. The next attach reads the targets from the context, and until
  // they are unbound new shader resources keep invalidating the mirror.
  if (c == m.context) invalidate();
}

void pilot_native_ctx_ExecuteCommandList(ID3D11DeviceContext* c, ID3D11CommandList* list, BOOL restore) {
  c->ExecuteCommandList(list, restore);
  // The list may change or clear any binding, so nothing recorded can be kept.
  if (c == m.context) invalidate();
}

// S is the stage number from the list at the top. It must match the prefix P, or the shader would
// be recorded under another stage.
#define SHADER_WRAPPER(P, T, S)                                                                               \
  void pilot_native_ctx_##P##SetShader(ID3D11DeviceContext* c, T* s, ID3D11ClassInstance* const* i, UINT n) { \
    c->P##SetShader(s, i, n);                                                                                 \
    shader_wrapper(c, S, s, i, n);                                                                            \
  }
SHADER_WRAPPER(VS, ID3D11VertexShader, 0)
SHADER_WRAPPER(GS, ID3D11GeometryShader, 1)
SHADER_WRAPPER(PS, ID3D11PixelShader, 2)
SHADER_WRAPPER(HS, ID3D11HullShader, 3)
SHADER_WRAPPER(DS, ID3D11DomainShader, 4)
SHADER_WRAPPER(CS, ID3D11ComputeShader, 5)
#undef SHADER_WRAPPER

#define STAGE_WRAPPERS(P, S)                                                                \
  void pilot_native_ctx_##P##SetConstantBuffers(ID3D11DeviceContext* c, UINT start, UINT n, \
                                                ID3D11Buffer* const* buffers) {             \
    c->P##SetConstantBuffers(start, n, buffers);                                            \
    constants_wrapper(c, S, start, n, buffers);                                             \
  }                                                                                         \
  void pilot_native_ctx_##P##SetShaderResources(ID3D11DeviceContext* c, UINT start, UINT n, \
                                                ID3D11ShaderResourceView* const* views) {   \
    c->P##SetShaderResources(start, n, views);                                              \
    resources_wrapper(c, S, start, n, views);                                               \
  }
STAGE_WRAPPERS(VS, 0)
STAGE_WRAPPERS(GS, 1)
STAGE_WRAPPERS(PS, 2)
STAGE_WRAPPERS(HS, 3)
STAGE_WRAPPERS(DS, 4)
STAGE_WRAPPERS(CS, 5)
#undef STAGE_WRAPPERS

void pilot_native_ctx_PSSetConstantBuffer(ID3D11DeviceContext* c, UINT slot, ID3D11Buffer* const* buffer) {
  c->PSSetConstantBuffers(slot, 1, buffer);
  if (!recording(c)) return;
  if (slot >= PILOT_CONSTANT_SLOTS) return invalidate();
  constants_wrapper(c, 2, slot, 1, buffer);
}

void pilot_native_ctx_PSSetSamplers(ID3D11DeviceContext* c, UINT start, UINT n, ID3D11SamplerState* const* s) {
  c->PSSetSamplers(start, n, s);
  if (!recording(c)) return;
  if (start > PILOT_SAMPLER_SLOTS || n > PILOT_SAMPLER_SLOTS - start) return invalidate();
  for (UINT k = 0; k < n; ++k) {
    // A null array empties the range, as for constant buffers.
    put(m.state.samplers[2][start + k], s ? s[k] : nullptr);
    adjust_count(m.state.sampler_count[2], m.state.samplers[2], start + k);
  }
}

// Follows the runtime in order: reject what cannot be judged, remove shader resources that view
// the new outputs, then record the outputs.
void pilot_native_ctx_OMSetRenderTargets(ID3D11DeviceContext* c, UINT n, ID3D11RenderTargetView* const* views,
                                         ID3D11DepthStencilView* depth) {
  c->OMSetRenderTargets(n, views, depth);
  if (!recording(c)) return;
  if (n > 8 || (n > 0 && !views)) return invalidate();
  for (UINT i = 0; i < n; ++i) {
    if (!views[i]) continue;
    // The runtime does not accept one resource in two output slots, or as colour and depth at
    // once. What stays bound after such a call is not modelled, so a match or an unreadable view
    // gives up.
    for (UINT j = i + 1; j < n; ++j) {
      if (!views[j]) continue;
      bool same = false;
      if (!same_resource_views(views[i], 2, views[j], 2, &same) || same) return invalidate();
    }
    if (depth) {
      bool same = false;
      if (!same_resource_views(views[i], 2, depth, 3, &same) || same) return invalidate();
    }
  }
  // This call can affect unordered access views, which share the output stage, and the mirror does
  // not follow that.
  for (int i = 0; i < 8; ++i)
    if (m.om_uavs[i] || m.cs_uavs[i]) return invalidate();
  for (UINT i = 0; i < n; ++i)
    if (!pilot_native_ctx_unbind_output_aliases(views[i], 2)) return invalidate();
  if (!pilot_native_ctx_unbind_output_aliases(depth, 3)) return invalidate();
  // All eight slots are written: binding one target empties the other seven, as it does in the
  // context.
  for (UINT i = 0; i < 8; ++i) put(m.state.targets[i], i < n ? views[i] : nullptr);
  put(m.state.depth_view, depth);
}

}  // extern "C"

// Binding state of the immediate context: the Set and Get methods, the
// unbinding of shader-resource views that alias a new output, and the
// references every bound object is held by. Apart from closing an open render
// pass instance when the state is cleared, nothing here records GPU work, so a
// deferred context keeps its bindings through this same code.
#include "context.h"

#include <algorithm>
#include <cstring>

#include "shader.h"

namespace plov::d3d11 {
namespace {

// The resource a view shows, as an identity (no reference kept).
ID3D11Resource* resource_of(ID3D11View* v) {
  // An empty slot gives null, which bound_as_output and unbind_resources_of both take as nothing
  // to do, so their callers pass this result on unchecked.
  if (!v) return nullptr;
  ID3D11Resource* r = nullptr;
  v->GetResource(&r);
  if (r) r->Release();  // the view itself keeps it alive
  return r;
}

// Puts objects (null for none) into slots; true when any slot changed. Slots
// that already hold their object are left as they are.
template <class T>
bool hold(Ref<T>* slots, UINT count, T* const* objects) {
  // There is no bounds check here, so callers clamp count to the slots left. With slots {A, B} and
  // objects {A, C}, slot 0 is skipped, slot 1 takes C and the result is true. A null array empties
  // count slots.
  bool changed = false;
  for (UINT i = 0; i < count; ++i) {
    T* o = objects ? objects[i] : nullptr;
    if (slots[i].get() == o) continue;
    slots[i].set(o);
    changed = true;
  }
  return changed;
}

}  // namespace

// Assigning a fresh state drops the references the bindings held. Draws still waiting in held_ are
// not harmed, because held_objects_ keeps its own references to the shaders and input layouts they
// need.
void Context::clear_state() {
  end_rendering();
  state_ = ContextState();
  dirty_ = kDirtyAll;
}

// Only flags are set. prepare_draw asks the buffer for its current handle and offset again when it
// handles the flagged part, and so picks up the new version.
void Context::buffer_renamed(ID3D11Buffer* buffer) {
  // Only bindings that hold the buffer record its old version. Compute
  // descriptors and stream-output targets are written anew at every use.
  for (const auto& v : state_.vertices) {
    if (v.get() == buffer) {
      dirty_ |= kDirtyVertex;
      break;
    }
  }
  if (state_.indices.get() == buffer) dirty_ |= kDirtyIndex;
  // The search ends as soon as the descriptors are dirty, since one match is enough to have the
  // whole graphics set written again.
  for (uint32_t s = 0; s < kStageCount && !(dirty_ & kDirtyDescriptors); ++s) {
    if (s == kCS) continue;
    for (const auto& c : state_.stages[s].constants) {
      if (c.get() == buffer) {
        dirty_ |= kDirtyDescriptors;
        break;
      }
    }
  }
}

// Compares resources and not views, so a shader-resource view matches a render target or depth
// view of the same texture even though they are different objects.
bool Context::bound_as_output(ID3D11Resource* resource) const {
  if (!resource) return false;
  for (const auto& t : state_.targets)
    if (t && resource_of(t.get()) == resource) return true;
  return state_.depth && resource_of(state_.depth.get()) == resource;
}

// Every stage is searched, because one texture may be bound in several stages and slots at once.
// Compute has its own dirty bit, so a view lost there does not make the graphics descriptors be
// written again.
void Context::unbind_resources_of(ID3D11Resource* resource) {
  if (!resource) return;
  for (uint32_t s = 0; s < kStageCount; ++s) {
    for (auto& r : state_.stages[s].resources) {
      if (r && resource_of(r.get()) == resource) {
        r.set(nullptr);
        dirty_ |= s == kCS ? kDirtyCompute : kDirtyDescriptors;
      }
    }
  }
}

// The core pointer is borrowed from the shader object and stays valid because the slot holds a
// reference to that object, so the two must change together. The id is what prepare_draw and
// Dispatch look pipelines up by. A graphics stage also dirties the descriptors, since the bindings
// to fill come from the pipeline's layout.
void Context::set_shader(uint32_t stage, ID3D11DeviceChild* shader, ShaderCore* core, uint64_t id) {
  StageState& st = state_.stages[stage];
  if (st.shader.get() == shader) return;
  st.shader.set(shader);
  st.core = shader ? core : nullptr;
  st.id = shader ? id : 0;
  dirty_ |= stage == kCS ? kDirtyCompute : kDirtyPipeline | kDirtyDescriptors;
}

// PLOV_SET_SHADER(PS, Pixel, PixelShader), for example, defines PSSetShader, which hands
// set_shader the stage kPS. The static_cast requires a shader object of this layer's own class.
// Class instances are ignored.
#define PLOV_SET_SHADER(P, S, T)                                                             \
  void Context::P##SetShader(ID3D11##S##Shader* shader, ID3D11ClassInstance* const*, UINT) { \
    set_shader(k##P, shader, shader ? &static_cast<T*>(shader)->core : nullptr,              \
               shader ? static_cast<T*>(shader)->core.code_id : 0);                          \
  }
PLOV_SET_SHADER(VS, Vertex, VertexShader)
PLOV_SET_SHADER(GS, Geometry, GeometryShader)
PLOV_SET_SHADER(PS, Pixel, PixelShader)
PLOV_SET_SHADER(CS, Compute, ComputeShader)
#undef PLOV_SET_SHADER
// Hull and domain shaders cannot be created here; binding one keeps the slot's record only.
void Context::HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const*, UINT) {
  // No dirty bit is needed: the pipeline key takes its shaders from the vertex, geometry and pixel
  // slots only.
  state_.stages[kHS].shader.set(shader);
}
void Context::DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const*, UINT) {
  state_.stages[kDS].shader.set(shader);
}

void Context::set_constants(uint32_t stage, UINT start, UINT count, ID3D11Buffer* const* buffers) {
  if (start >= D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT) return;
  // The start check above keeps this unsigned subtraction from wrapping. With 14 slots, start 12
  // and count 5 are cut to 2.
  count = std::min(count, D3D11_COMMONSHADER_CONSTANT_BUFFER_API_SLOT_COUNT - start);
  // Slots that already hold these buffers leave the descriptors as they are.
  if (hold(&state_.stages[stage].constants[start], count, buffers))
    dirty_ |= stage == kCS ? kDirtyCompute : kDirtyDescriptors;
}

void Context::set_resources(uint32_t stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views) {
  if (start >= D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT) return;
  count = std::min(count, D3D11_COMMONSHADER_INPUT_RESOURCE_SLOT_COUNT - start);
  bool changed = false;
  for (UINT i = 0; i < count; ++i) {
    Ref<ID3D11ShaderResourceView>& slot = state_.stages[stage].resources[start + i];
    ID3D11ShaderResourceView* v = views ? views[i] : nullptr;
    // A view a slot holds is not bound for output: binding an output unbinds
    // the views of its resource. So the same view stays without a check.
    if (slot.get() == v) continue;
    // A resource bound for output cannot be read at the same time: bind null instead.
    if (v && bound_as_output(resource_of(v))) v = nullptr;
    // Compared again because v may just have become null: an already empty slot that is offered a
    // view of a bound target stays empty and dirties nothing.
    if (slot.get() == v) continue;
    slot.set(v);
    changed = true;
  }
  if (changed) dirty_ |= stage == kCS ? kDirtyCompute : kDirtyDescriptors;
}

void Context::set_samplers(uint32_t stage, UINT start, UINT count, ID3D11SamplerState* const* samplers) {
  if (start >= D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT) return;
  // With 16 slots, start 15 and count 3 store one sampler and ignore the other two.
  count = std::min(count, D3D11_COMMONSHADER_SAMPLER_SLOT_COUNT - start);
  if (hold(&state_.stages[stage].samplers[start], count, samplers))
    dirty_ |= stage == kCS ? kDirtyCompute : kDirtyDescriptors;
}

template <class T, size_t N>
static void get_slots(Ref<T> (&slots)[N], UINT start, UINT count, T** out) {
  if (!out) return;
  // N comes from the array's type, so each kind of slot gets its own limit. Entries past it are
  // set to null, not left alone: asking for three constant buffers from slot 13 gives slot 13 and
  // two nulls.
  for (UINT i = 0; i < count; ++i) out[i] = start + i < N ? ref(slots[start + i].get()) : nullptr;
}

void Context::get_constants(uint32_t stage, UINT start, UINT count, ID3D11Buffer** buffers) {
  get_slots(state_.stages[stage].constants, start, count, buffers);
}
void Context::get_resources(uint32_t stage, UINT start, UINT count, ID3D11ShaderResourceView** views) {
  get_slots(state_.stages[stage].resources, start, count, views);
}
void Context::get_samplers(uint32_t stage, UINT start, UINT count, ID3D11SamplerState** samplers) {
  get_slots(state_.stages[stage].samplers, start, count, samplers);
}

// The initial counts are ignored. Unlike the other slot setters, this one marks compute dirty even
// when the views are the same as before.
void Context::CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views, const UINT*) {
  if (start >= D3D11_PS_CS_UAV_REGISTER_COUNT) return;
  count = std::min(count, D3D11_PS_CS_UAV_REGISTER_COUNT - start);
  for (UINT i = 0; i < count; ++i) {
    ID3D11UnorderedAccessView* v = views ? views[i] : nullptr;
    state_.compute_uavs[start + i].set(v);
    // A resource written through an unordered-access view is not readable through a shader-resource view.
    if (v) unbind_resources_of(resource_of(v));
  }
  dirty_ |= kDirtyCompute;
}

void Context::CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** views) {
  get_slots(state_.compute_uavs, start, count, views);
}

// The layout is part of the pipeline key, and its bindings also decide which vertex slots
// prepare_draw binds, so both parts become dirty.
void Context::IASetInputLayout(ID3D11InputLayout* layout) {
  if (state_.layout.get() == layout) return;
  state_.layout.set(layout);
  dirty_ |= kDirtyPipeline | kDirtyVertex;
}

void Context::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                 const UINT* offsets) {
  if (start >= D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT) return;
  count = std::min(count, D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT - start);
  bool changed = false;
  for (UINT i = 0; i < count; ++i) {
    ID3D11Buffer* b = buffers ? buffers[i] : nullptr;
    const UINT stride = strides ? strides[i] : 0, offset = offsets ? offsets[i] : 0;
    const UINT s = start + i;
    // All three values have to match: the same buffer with another stride or offset needs a new
    // bind command. The stride is passed with that command, so changing it does not call for
    // another pipeline.
    if (state_.vertices[s].get() == b && state_.strides[s] == stride && state_.offsets[s] == offset) continue;
    state_.vertices[s].set(b);
    state_.strides[s] = stride;
    state_.offsets[s] = offset;
    changed = true;
  }
  if (changed) dirty_ |= kDirtyVertex;
}

// Format and offset are both arguments of the index bind command, so a change of either is enough
// to bind again, while the pipeline stays.
void Context::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
  if (state_.indices.get() == buffer && state_.index_format == format && state_.index_offset == offset) return;
  state_.indices.set(buffer);
  state_.index_format = format;
  state_.index_offset = offset;
  dirty_ |= kDirtyIndex;
}

// The topology is part of the pipeline key, so switching between lists and strips looks up another
// pipeline.
void Context::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  if (state_.topology == topology) return;
  state_.topology = topology;
  dirty_ |= kDirtyPipeline;
}

void Context::IAGetInputLayout(ID3D11InputLayout** layout) {
  if (layout) *layout = ref(state_.layout.get());
}

void Context::IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) {
  for (UINT i = 0; i < count; ++i) {
    // Each output array is optional, and entries past the last slot are filled with null or zero
    // so that the caller reads no stale values.
    const bool in = start + i < D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT;
    if (buffers) buffers[i] = in ? ref(state_.vertices[start + i].get()) : nullptr;
    if (strides) strides[i] = in ? state_.strides[start + i] : 0;
    if (offsets) offsets[i] = in ? state_.offsets[start + i] : 0;
  }
}

void Context::IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) {
  if (buffer) *buffer = ref(state_.indices.get());
  if (format) *format = state_.index_format;
  if (offset) *offset = state_.index_offset;
}

void Context::IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) {
  if (topology) *topology = state_.topology;
}

void Context::RSSetState(ID3D11RasterizerState* state) {
  if (state_.rasterizer.get() == state) return;
  state_.rasterizer.set(state);
  // The viewport bit is set too because the state's ScissorEnable chooses between the
  // application's rectangles and the full render area, and both go out together with the
  // viewports.
  dirty_ |= kDirtyPipeline | kDirtyViewport;
}

// A count above the limit, or a missing array, leaves the old viewports in place. A count of zero
// is valid and clears them, after which prepare_draw refuses draws that do not capture stream
// output.
void Context::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count && !viewports)) return;
  std::memset(state_.viewports, 0, sizeof state_.viewports);
  if (count) std::memcpy(state_.viewports, viewports, count * sizeof *viewports);
  state_.viewport_count = count;
  dirty_ |= kDirtyViewport;
}

// Follows the same rules as the viewports. Viewports without a matching rectangle get an empty one
// at draw time when scissoring is on.
void Context::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
  if (count > D3D11_VIEWPORT_AND_SCISSORRECT_OBJECT_COUNT_PER_PIPELINE || (count && !rects)) return;
  std::memset(state_.scissors, 0, sizeof state_.scissors);
  if (count) std::memcpy(state_.scissors, rects, count * sizeof *rects);
  state_.scissor_count = count;
  dirty_ |= kDirtyViewport;
}

void Context::RSGetState(ID3D11RasterizerState** state) {
  if (state) *state = ref(state_.rasterizer.get());
}

void Context::RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) {
  if (!count) return;
  // Without an array the call only asks for the number of bound viewports.
  if (!viewports) {
    *count = state_.viewport_count;
    return;
  }
  const UINT n = std::min(*count, state_.viewport_count);
  if (n) std::memcpy(viewports, state_.viewports, n * sizeof *viewports);
  // Uses the caller's original count, so it must run before the count is overwritten. With room
  // for 4 and 1 bound, one viewport is copied, three are zeroed and the count becomes 1.
  if (*count > n) std::memset(viewports + n, 0, (*count - n) * sizeof *viewports);
  *count = n;
}

void Context::RSGetScissorRects(UINT* count, D3D11_RECT* rects) {
  if (!count) return;
  if (!rects) {
    *count = state_.scissor_count;
    return;
  }
  // With room for 2 and 5 bound, n is 2 and nothing is left to zero. With room for 5 and 2 bound,
  // the last three are zeroed.
  const UINT n = std::min(*count, state_.scissor_count);
  if (n) std::memcpy(rects, state_.scissors, n * sizeof *rects);
  if (*count > n) std::memset(rects + n, 0, (*count - n) * sizeof *rects);
  *count = n;
}

void Context::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) {
  if (count > D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT || (count && !views)) return;
  // Compared before the slot is overwritten below; afterwards the old and new depth views would
  // always look equal.
  bool changed = state_.depth.get() != depth;
  for (UINT i = 0; i < D3D11_SIMULTANEOUS_RENDER_TARGET_COUNT; ++i) {
    // All eight slots are rewritten, so binding one target also clears those left in slots 1 to 7.
    ID3D11RenderTargetView* v = i < count ? views[i] : nullptr;
    changed |= state_.targets[i].get() != v;
    state_.targets[i].set(v);
  }
  state_.depth.set(depth);
  // Outputs win over inputs: shader-resource views of the new outputs are unbound.
  for (UINT i = 0; i < count; ++i) unbind_resources_of(resource_of(views[i]));
  unbind_resources_of(resource_of(depth));
  // The pipeline is affected as well, because its key holds the target formats and the sample
  // count that begin_rendering fills in.
  if (changed) dirty_ |= kDirtyTargets | kDirtyPipeline;
}

// A count of 0xffffffff is Direct3D's D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL and leaves the
// current targets bound.
void Context::OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views,
                                                        ID3D11DepthStencilView* depth, UINT, UINT uav_count,
                                                        ID3D11UnorderedAccessView* const* uavs, const UINT*) {
  // Pixel-stage unordered access is not carried; only the target part applies.
  if (count != 0xffffffffu) OMSetRenderTargets(count, views, depth);
  (void)uav_count;
  (void)uavs;
}

void Context::OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) {
  // State and sample mask belong to the pipeline key, while the blend factor is dynamic state with
  // a bit of its own, so animating the factor causes no pipeline lookup. The test must come before
  // the members are overwritten.
  if (state_.blend.get() != state || state_.sample_mask != sample_mask) dirty_ |= kDirtyPipeline;
  state_.blend.set(state);
  static const FLOAT kOnes[4] = {1, 1, 1, 1};
  if (!factor) factor = kOnes;
  if (std::memcmp(state_.blend_factor, factor, sizeof state_.blend_factor) != 0) {
    std::memcpy(state_.blend_factor, factor, sizeof state_.blend_factor);
    dirty_ |= kDirtyDynamic;
  }
  state_.sample_mask = sample_mask;
}

void Context::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) {
  if (state_.depth_stencil.get() != state) dirty_ |= kDirtyPipeline;
  state_.depth_stencil.set(state);
  // The reference value is set by a command of its own, so changing it alone keeps the pipeline.
  if (state_.stencil_ref != stencil_ref) dirty_ |= kDirtyDynamic;
  state_.stencil_ref = stencil_ref;
}

void Context::OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth) {
  if (views) get_slots(state_.targets, 0, std::min(count, 8u), views);
  if (views)
    for (UINT i = 8; i < count; ++i) views[i] = nullptr;
  if (depth) *depth = ref(state_.depth.get());
}

void Context::OMGetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView** views,
                                                        ID3D11DepthStencilView** depth, UINT, UINT uav_count,
                                                        ID3D11UnorderedAccessView** uavs) {
  // Unordered-access views are reported as null to match the setter, which does not store them.
  OMGetRenderTargets(count, views, depth);
  if (uavs)
    for (UINT i = 0; i < uav_count; ++i) uavs[i] = nullptr;
}

void Context::OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sample_mask) {
  if (state) *state = ref(state_.blend.get());
  if (factor) std::memcpy(factor, state_.blend_factor, sizeof state_.blend_factor);
  if (sample_mask) *sample_mask = state_.sample_mask;
}

void Context::OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencil_ref) {
  if (state) *state = ref(state_.depth_stencil.get());
  if (stencil_ref) *stencil_ref = state_.stencil_ref;
}

// No dirty bit is set because begin_capture reads these slots at each capturing draw. Slots from
// count upward are emptied, so a count of zero unbinds all of them.
void Context::SOSetTargets(UINT count, ID3D11Buffer* const* buffers, const UINT* offsets) {
  for (UINT i = 0; i < D3D11_SO_BUFFER_SLOT_COUNT; ++i) {
    state_.stream_out[i].set(i < count && buffers ? buffers[i] : nullptr);
    // An offset of -1 appends in Direct3D; captures here start at the buffer's beginning then.
    const UINT o = i < count && offsets ? offsets[i] : 0;
    state_.stream_out_offsets[i] = o == 0xffffffffu ? 0 : o;
  }
}

void Context::SOGetTargets(UINT count, ID3D11Buffer** buffers) { get_slots(state_.stream_out, 0, count, buffers); }

void Context::SetPredication(ID3D11Predicate* predicate, BOOL value) {
  state_.predicate.set(predicate);
  state_.predicate_value = value;
}

void Context::GetPredication(ID3D11Predicate** predicate, BOOL* value) {
  if (predicate) *predicate = ref(state_.predicate.get());
  if (value) *value = state_.predicate_value;
}

}  // namespace plov::d3d11

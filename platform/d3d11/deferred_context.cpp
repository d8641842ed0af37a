/*
 * Turns context calls into closures that take an ID3D11DeviceContext and repeat the call on it
 * later. Setters for pipeline bindings also apply the same change to state_ at once, so the
 * tracked state follows the calls while the real context is touched only at playback. Draws,
 * copies, clears and queries are recorded alone. Since playback happens after the caller has
 * returned, a closure owns what it needs: references on objects and copies of arrays, boxes and
 * bytes. FinishCommandList moves the gathered ops_ into a CommandList and starts the next
 * recording empty.
 */
#include "deferred_context.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "format.h"
#include "texture.h"

namespace plov::d3d11 {
namespace {

// References on an array of objects, for a recorded call.
template <class T>
std::vector<Ref<T>> hold(T* const* objects, UINT count) {
  // The result has count entries even when objects is null: hold(nullptr, 3) gives three null
  // references, so playback passes three null pointers and clears those slots. Null entries inside
  // a given array stay null in the same way.
  std::vector<Ref<T>> v(count);
  for (UINT i = 0; i < count; ++i) v[i].set(objects ? objects[i] : nullptr);
  return v;
}

// Builds the plain pointer array that the D3D11 calls expect, at playback time. The pointers are
// borrowed from v and carry no reference of their own, so v must outlive the result; in the
// closures here v is a capture and does.
template <class T>
std::vector<T*> raw(const std::vector<Ref<T>>& v) {
  std::vector<T*> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = v[i].get();
  return out;
}

// Single-object form of hold. A null p gives an empty reference, which replays as null and so
// unbinds.
template <class T>
Ref<T> hold_one(T* p) {
  Ref<T> r;
  r.set(p);
  return r;
}

// Copies a caller's plain array so the closure does not depend on its lifetime. A null p gives an
// empty vector, which lets callers pass null on again for optional arrays such as strides and
// offsets.
template <class T>
std::vector<T> copy(const T* p, UINT count) {
  return p ? std::vector<T>(p, p + count) : std::vector<T>();
}

}  // namespace

// P is the method prefix and S the shader type, so (VS, Vertex) defines VSSetShader taking an
// ID3D11VertexShader and the three VS slot setters. Counts are cut to the D3D11 slots per stage,
// 14 constant buffers, 128 resources and 16 samplers, before use, so state_ and the closure see
// the same number and hold reads no more entries than that. Playback takes the count from
// r.size(), which equals the capped count.
#define PLOV_DEFERRED_STAGE(P, S)                                                                               \
  void DeferredContext::P##SetShader(ID3D11##S##Shader* shader, ID3D11ClassInstance* const*, UINT) {            \
    state_.P##SetShader(shader, nullptr, 0);                                                                    \
    record([s = hold_one(shader)](ID3D11DeviceContext* c) { c->P##SetShader(s.get(), nullptr, 0); });           \
  }                                                                                                             \
  void DeferredContext::P##SetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) {           \
    count = std::min(count, 14u);                                                                               \
    state_.P##SetConstantBuffers(start, count, buffers);                                                        \
    record([start, h = hold(buffers, count)](ID3D11DeviceContext* c) {                                          \
      auto r = raw(h);                                                                                          \
      c->P##SetConstantBuffers(start, UINT(r.size()), r.data());                                                \
    });                                                                                                         \
  }                                                                                                             \
  void DeferredContext::P##SetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) { \
    count = std::min(count, 128u);                                                                              \
    state_.P##SetShaderResources(start, count, views);                                                          \
    record([start, h = hold(views, count)](ID3D11DeviceContext* c) {                                            \
      auto r = raw(h);                                                                                          \
      c->P##SetShaderResources(start, UINT(r.size()), r.data());                                                \
    });                                                                                                         \
  }                                                                                                             \
  void DeferredContext::P##SetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) {           \
    count = std::min(count, 16u);                                                                               \
    state_.P##SetSamplers(start, count, samplers);                                                              \
    record([start, h = hold(samplers, count)](ID3D11DeviceContext* c) {                                         \
      auto r = raw(h);                                                                                          \
      c->P##SetSamplers(start, UINT(r.size()), r.data());                                                       \
    });                                                                                                         \
  }
// Six expansions of four methods each. A change to the macro body therefore reaches all the stages
// at once.
PLOV_DEFERRED_STAGE(VS, Vertex)
PLOV_DEFERRED_STAGE(GS, Geometry)
PLOV_DEFERRED_STAGE(PS, Pixel)
PLOV_DEFERRED_STAGE(HS, Hull)
PLOV_DEFERRED_STAGE(DS, Domain)
PLOV_DEFERRED_STAGE(CS, Compute)
#undef PLOV_DEFERRED_STAGE

void DeferredContext::CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                                const UINT*) {
  // Eight is the number of unordered access slots at feature level 11_0. The cap comes first so
  // that both the tracked state and the recorded call use it.
  count = std::min(count, 8u);
  state_.CSSetUnorderedAccessViews(start, count, views, nullptr);
  record([start, h = hold(views, count)](ID3D11DeviceContext* c) {
    auto r = raw(h);
    c->CSSetUnorderedAccessViews(start, UINT(r.size()), r.data(), nullptr);
  });
}

void DeferredContext::IASetInputLayout(ID3D11InputLayout* layout) {
  state_.IASetInputLayout(layout);
  record([l = hold_one(layout)](ID3D11DeviceContext* c) { c->IASetInputLayout(l.get()); });
}

void DeferredContext::IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                                         const UINT* offsets) {
  // The cap bounds all three arrays, as hold and copy read count entries from each.
  count = std::min(count, 32u);
  state_.IASetVertexBuffers(start, count, buffers, strides, offsets);
  record([start, h = hold(buffers, count), s = copy(strides, count), o = copy(offsets, count)](ID3D11DeviceContext* c) {
    auto r = raw(h);
    // An empty vector's data() need not be null, so a missing array is turned back into null
    // explicitly.
    c->IASetVertexBuffers(start, UINT(r.size()), r.data(), s.empty() ? nullptr : s.data(),
                          o.empty() ? nullptr : o.data());
  });
}

void DeferredContext::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
  state_.IASetIndexBuffer(buffer, format, offset);
  record(
      [b = hold_one(buffer), format, offset](ID3D11DeviceContext* c) { c->IASetIndexBuffer(b.get(), format, offset); });
}

void DeferredContext::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
  state_.IASetPrimitiveTopology(topology);
  record([topology](ID3D11DeviceContext* c) { c->IASetPrimitiveTopology(topology); });
}

void DeferredContext::RSSetState(ID3D11RasterizerState* state) {
  state_.RSSetState(state);
  record([s = hold_one(state)](ID3D11DeviceContext* c) { c->RSSetState(s.get()); });
}

void DeferredContext::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
  // More than the 16 viewports D3D11 allows drops the whole call, leaving both state_ and the
  // recording as they were. The slot setters shorten the count instead.
  if (count > 16) return;
  state_.RSSetViewports(count, viewports);
  record([v = copy(viewports, count), count](ID3D11DeviceContext* c) { c->RSSetViewports(count, v.data()); });
}

void DeferredContext::RSSetScissorRects(UINT count, const D3D11_RECT* rects) {
  if (count > 16) return;
  state_.RSSetScissorRects(count, rects);
  record([v = copy(rects, count), count](ID3D11DeviceContext* c) { c->RSSetScissorRects(count, v.data()); });
}

void DeferredContext::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                         ID3D11DepthStencilView* depth) {
  // Eight is the D3D11 limit on render targets; a larger count changes nothing. A count of zero is
  // still recorded, with its depth view, which is how a depth-only pass is bound.
  if (count > 8) return;
  state_.OMSetRenderTargets(count, views, depth);
  record([h = hold(views, count), d = hold_one(depth)](ID3D11DeviceContext* c) {
    auto r = raw(h);
    c->OMSetRenderTargets(UINT(r.size()), r.data(), d.get());
  });
}

void DeferredContext::OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views,
                                                                ID3D11DepthStencilView* depth, UINT, UINT,
                                                                ID3D11UnorderedAccessView* const*, const UINT*) {
  // 0xffffffff is D3D11_KEEP_RENDER_TARGETS_AND_DEPTH_STENCIL, a marker and not a count, so the
  // current targets stay bound and nothing is recorded.
  if (count != 0xffffffffu) OMSetRenderTargets(count, views, depth);
}

void DeferredContext::OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) {
  state_.OMSetBlendState(state, factor, sample_mask);
  // D3D11 treats a null factor as {1, 1, 1, 1}. Storing that value lets playback pass a valid
  // array in both cases.
  std::array<FLOAT, 4> f = {1, 1, 1, 1};
  if (factor) std::copy(factor, factor + 4, f.begin());
  record([s = hold_one(state), f, sample_mask](ID3D11DeviceContext* c) {
    c->OMSetBlendState(s.get(), f.data(), sample_mask);
  });
}

void DeferredContext::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) {
  state_.OMSetDepthStencilState(state, stencil_ref);
  record(
      [s = hold_one(state), stencil_ref](ID3D11DeviceContext* c) { c->OMSetDepthStencilState(s.get(), stencil_ref); });
}

void DeferredContext::SOSetTargets(UINT count, ID3D11Buffer* const* buffers, const UINT* offsets) {
  count = std::min(count, 4u);
  state_.SOSetTargets(count, buffers, offsets);
  record([h = hold(buffers, count), o = copy(offsets, count)](ID3D11DeviceContext* c) {
    auto r = raw(h);
    c->SOSetTargets(UINT(r.size()), r.data(), o.empty() ? nullptr : o.data());
  });
}

void DeferredContext::SetPredication(ID3D11Predicate* predicate, BOOL value) {
  state_.SetPredication(predicate, value);
  record([p = hold_one(predicate), value](ID3D11DeviceContext* c) { c->SetPredication(p.get(), value); });
}

// Draws take effect with whatever the earlier closures in the list have bound, so they depend on
// the recording order. They change no bindings and leave state_ alone.
void DeferredContext::Draw(UINT vertex_count, UINT first_vertex) {
  record([=](ID3D11DeviceContext* c) { c->Draw(vertex_count, first_vertex); });
}

void DeferredContext::DrawIndexed(UINT index_count, UINT first_index, INT base_vertex) {
  record([=](ID3D11DeviceContext* c) { c->DrawIndexed(index_count, first_index, base_vertex); });
}

void DeferredContext::Dispatch(UINT x, UINT y, UINT z) {
  record([=](ID3D11DeviceContext* c) { c->Dispatch(x, y, z); });
}

void DeferredContext::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box,
                                        const void* data, UINT row_pitch, UINT depth_pitch) {
  // The size of the source is not passed in, so it is worked out below from the resource, the box
  // and the pitches. A size of zero means there is nothing to record.
  if (!resource || !data) return;
  // The source bytes are copied now: the caller may reuse its memory at once.
  size_t size = 0;
  D3D11_RESOURCE_DIMENSION dim;
  resource->GetType(&dim);
  if (dim == D3D11_RESOURCE_DIMENSION_BUFFER) {
    D3D11_BUFFER_DESC bd;
    static_cast<ID3D11Buffer*>(resource)->GetDesc(&bd);
    // For a buffer the box is measured in bytes along x: left 16 and right 48 give 32 bytes. An
    // empty or reversed box gives zero, which also prevents unsigned wraparound.
    size = box ? (box->right > box->left ? box->right - box->left : 0) : bd.ByteWidth;
  } else if (TextureCore* t = texture_core(resource)) {
    // Checked before mip_of, so that the level sizes are only asked for a subresource that exists.
    if (subresource >= t->subresources()) return;
    const UINT mip = t->mip_of(subresource);
    const UINT w = box ? box->right - box->left : t->level_width(mip);
    const UINT h = box ? box->bottom - box->top : t->level_height(mip);
    const UINT dd = box ? box->back - box->front : t->level_depth(mip);
    const UINT rows = row_count(*t->format, h), row = row_bytes(*t->format, w);
    // Must come before the size formula, where dd - 1 would wrap around for a zero depth.
    if (!w || !h || !dd) return;
    // A zero pitch means tightly packed. These defaults serve only the size; playback gets the
    // caller's original pitches.
    const UINT rp = row_pitch ? row_pitch : row, dp = depth_pitch ? depth_pitch : rp * rows;
    // The last row counts only its own bytes, as the caller's memory may end there without
    // padding. With 32-byte rows, 4 rows, a row pitch of 40 and depth 2, dp is 160 and the size is
    // 160 + 120 + 32 = 312, not 320.
    size = size_t(dp) * (dd - 1) + size_t(rp) * (rows - 1) + row;
  }
  if (!size) return;
  std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  // The box is stored by value, so a separate flag is needed to tell a null box, meaning the whole
  // subresource, from a zeroed one.
  const bool has_box = box != nullptr;
  const D3D11_BOX b = box ? *box : D3D11_BOX{};
  record([r = hold_one(resource), subresource, has_box, b, bytes = std::move(bytes), row_pitch,
          depth_pitch](ID3D11DeviceContext* c) {
    c->UpdateSubresource(r.get(), subresource, has_box ? &b : nullptr, bytes.data(), row_pitch, depth_pitch);
  });
}

void DeferredContext::CopyResource(ID3D11Resource* dst, ID3D11Resource* src) {
  record([d = hold_one(dst), s = hold_one(src)](ID3D11DeviceContext* c) { c->CopyResource(d.get(), s.get()); });
}

void DeferredContext::CopySubresourceRegion(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z,
                                            ID3D11Resource* src, UINT src_sub, const D3D11_BOX* box) {
  const bool has_box = box != nullptr;
  const D3D11_BOX b = box ? *box : D3D11_BOX{};
  record([d = hold_one(dst), s = hold_one(src), dst_sub, x, y, z, src_sub, has_box, b](ID3D11DeviceContext* c) {
    c->CopySubresourceRegion(d.get(), dst_sub, x, y, z, s.get(), src_sub, has_box ? &b : nullptr);
  });
}

void DeferredContext::ResolveSubresource(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src, UINT src_sub,
                                         DXGI_FORMAT format) {
  record([d = hold_one(dst), s = hold_one(src), dst_sub, src_sub, format](ID3D11DeviceContext* c) {
    c->ResolveSubresource(d.get(), dst_sub, s.get(), src_sub, format);
  });
}

void DeferredContext::GenerateMips(ID3D11ShaderResourceView* view) {
  record([v = hold_one(view)](ID3D11DeviceContext* c) { c->GenerateMips(v.get()); });
}

void DeferredContext::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  // There is no color to copy without an array, so the call is dropped.
  if (!color) return;
  std::array<FLOAT, 4> f;
  std::copy(color, color + 4, f.begin());
  record([v = hold_one(view), f](ID3D11DeviceContext* c) { c->ClearRenderTargetView(v.get(), f.data()); });
}

void DeferredContext::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) {
  record([v = hold_one(view), flags, depth, stencil](ID3D11DeviceContext* c) {
    c->ClearDepthStencilView(v.get(), flags, depth, stencil);
  });
}

void DeferredContext::Begin(ID3D11Asynchronous* async) {
  record([a = hold_one(async)](ID3D11DeviceContext* c) { c->Begin(a.get()); });
}

void DeferredContext::End(ID3D11Asynchronous* async) {
  record([a = hold_one(async)](ID3D11DeviceContext* c) { c->End(a.get()); });
}

// The nested list is held by reference and runs at its place in the outer playback, so the caller
// may release it after this call.
void DeferredContext::ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) {
  record(
      [l = hold_one(list), restore_state](ID3D11DeviceContext* c) { c->ExecuteCommandList(l.get(), restore_state); });
}

void DeferredContext::ClearState() {
  state_.ClearState();
  record([](ID3D11DeviceContext* c) { c->ClearState(); });
}

HRESULT DeferredContext::FinishCommandList(BOOL restore_state, ID3D11CommandList** list) {
  if (!list) return E_INVALIDARG;
  *list = nullptr;
  // Allocation comes before ops_ is touched: on failure the recording is intact and the caller's
  // pointer is already null.
  auto* l = new (std::nothrow) CommandList(device_);
  if (!l) return E_OUTOFMEMORY;
  l->ops = std::move(ops_);
  // A moved-from container has an unspecified content, so it is emptied explicitly before the next
  // recording.
  ops_.clear();
  // Resets the tracked state only. Calling this class's own ClearState would also put a ClearState
  // call at the head of the next list.
  if (!restore_state) state_.ClearState();
  *list = l;
  return S_OK;
}

}  // namespace plov::d3d11

// Deferred contexts: calls are recorded (with references on every object they
// name) into a command list that the immediate context replays. Bindings are
// also kept in a state record of the deferred context's own, for its Get methods.
#pragma once

#include <functional>
#include <vector>

#include "context.h"
#include "device.h"

namespace plov::d3d11 {

// A finished recording. Each op is a closure that receives the context to play on as its argument.
// Whatever the closures captured stays alive until the list is destroyed, so an application may
// release its own references to the objects once the list exists.
class CommandList final : public Child<ID3D11CommandList> {
 public:
  using Child::Child;
  // Vector order is call order. A binding op affects the draws after it, so ops must not be
  // reordered or merged across a draw.
  std::vector<std::function<void(ID3D11DeviceContext*)>> ops;

 private:
  // Private, so a list cannot sit on the stack or be deleted from outside; its life ends through
  // its reference count.
  ~CommandList() override = default;
};

// Binding setters have two duties: append an op for playback and update state_. A new setter that
// does just the first would play correctly, yet its Get method would go on reporting the old
// binding. The Get methods are inline forwards to state_ and leave ops_ alone.
class DeferredContext final : public Child<ID3D11DeviceContext> {
 public:
  explicit DeferredContext(Device* d) : Child(d), state_(d) {}

// P is the method prefix and S the middle of the shader interface name. The four setters are
// declared here and need definitions for each stage; the four Get methods are complete and read
// state_.
#define PLOV_DEFERRED_STAGE(P, S)                                                                           \
  void P##SetShader(ID3D11##S##Shader* shader, ID3D11ClassInstance* const* instances, UINT count) override; \
  void P##SetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override;                \
  void P##SetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override;      \
  void P##SetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override;                \
  void P##GetShader(ID3D11##S##Shader** shader, ID3D11ClassInstance** instances, UINT* count) override {    \
    state_.P##GetShader(shader, instances, count);                                                          \
  }                                                                                                         \
  void P##GetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override {                     \
    state_.P##GetConstantBuffers(start, count, buffers);                                                    \
  }                                                                                                         \
  void P##GetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) override {           \
    state_.P##GetShaderResources(start, count, views);                                                      \
  }                                                                                                         \
  void P##GetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) override {                     \
    state_.P##GetSamplers(start, count, samplers);                                                          \
  }
  // VS with Vertex yields VSSetShader taking an ID3D11VertexShader. Eight methods for each of six
  // stages make 48 overrides, so a signature changed in the macro changes for all stages at once.
  PLOV_DEFERRED_STAGE(VS, Vertex)
  PLOV_DEFERRED_STAGE(GS, Geometry)
  PLOV_DEFERRED_STAGE(PS, Pixel)
  PLOV_DEFERRED_STAGE(HS, Hull)
  PLOV_DEFERRED_STAGE(DS, Domain)
  PLOV_DEFERRED_STAGE(CS, Compute)
#undef PLOV_DEFERRED_STAGE
  void CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                 const UINT* initial_counts) override;
  // Kept out of the stage macro because compute is the one stage with unordered access slots of
  // its own; those of the pixel stage are bound together with the render targets through the OM
  // methods.
  void CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** views) override {
    state_.CSGetUnorderedAccessViews(start, count, views);
  }
  void IASetInputLayout(ID3D11InputLayout* layout) override;
  void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets) override;
  void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
  void IAGetInputLayout(ID3D11InputLayout** layout) override { state_.IAGetInputLayout(layout); }
  void IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) override {
    state_.IAGetVertexBuffers(start, count, buffers, strides, offsets);
  }
  void IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) override {
    state_.IAGetIndexBuffer(buffer, format, offset);
  }
  void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) override { state_.IAGetPrimitiveTopology(topology); }
  void RSSetState(ID3D11RasterizerState* state) override;
  void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
  void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override;
  void RSGetState(ID3D11RasterizerState** state) override { state_.RSGetState(state); }
  void RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) override { state_.RSGetViewports(count, viewports); }
  void RSGetScissorRects(UINT* count, D3D11_RECT* rects) override { state_.RSGetScissorRects(count, rects); }
  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) override;
  void OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views,
                                                 ID3D11DepthStencilView* depth, UINT uav_start, UINT uav_count,
                                                 ID3D11UnorderedAccessView* const* uavs,
                                                 const UINT* initial_counts) override;
  void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) override;
  void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) override;
  void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth) override {
    state_.OMGetRenderTargets(count, views, depth);
  }
  void OMGetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView** views,
                                                 ID3D11DepthStencilView** depth, UINT uav_start, UINT uav_count,
                                                 ID3D11UnorderedAccessView** uavs) override {
    state_.OMGetRenderTargetsAndUnorderedAccessViews(count, views, depth, uav_start, uav_count, uavs);
  }
  void OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sample_mask) override {
    state_.OMGetBlendState(state, factor, sample_mask);
  }
  void OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencil_ref) override {
    state_.OMGetDepthStencilState(state, stencil_ref);
  }
  void SOSetTargets(UINT count, ID3D11Buffer* const* buffers, const UINT* offsets) override;
  void SOGetTargets(UINT count, ID3D11Buffer** buffers) override { state_.SOGetTargets(count, buffers); }
  void SetPredication(ID3D11Predicate* predicate, BOOL value) override;
  void GetPredication(ID3D11Predicate** predicate, BOOL* value) override { state_.GetPredication(predicate, value); }
  void Draw(UINT vertex_count, UINT first_vertex) override;
  void DrawIndexed(UINT index_count, UINT first_index, INT base_vertex) override;
  void Dispatch(UINT x, UINT y, UINT z) override;
  // Mapping is not recorded: only the immediate context maps here.
  HRESULT Map(ID3D11Resource*, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE* mapped) override {
    // Cleared before failing, so a caller that ignores the result finds a null pData instead of a
    // stale pointer. A null mapped is accepted.
    if (mapped) *mapped = {};
    return E_NOTIMPL;
  }
  // Map() above fails for each call, so there is no mapping to undo.
  void Unmap(ID3D11Resource*, UINT) override {}
  // Playback happens after this call has returned, when the memory behind data and box may be
  // gone. An op therefore cannot keep these pointers and needs the contents; the same holds for
  // the arrays given to the other setters and clears.
  void UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                         UINT row_pitch, UINT depth_pitch) override;
  void CopyResource(ID3D11Resource* dst, ID3D11Resource* src) override;
  void CopySubresourceRegion(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z, ID3D11Resource* src,
                             UINT src_sub, const D3D11_BOX* box) override;
  void ResolveSubresource(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src, UINT src_sub,
                          DXGI_FORMAT format) override;
  void GenerateMips(ID3D11ShaderResourceView* view) override;
  void ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) override;
  void ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) override;
  void Begin(ID3D11Asynchronous* async) override;
  void End(ID3D11Asynchronous* async) override;
  // A result cannot exist before the list is played, so polling here is an error and the caller's
  // buffer is left untouched.
  HRESULT GetData(ID3D11Asynchronous*, void*, UINT, UINT) override { return DXGI_ERROR_INVALID_CALL; }
  // Nothing recorded here reaches the GPU until the list is executed, so there is nothing to
  // submit.
  void Flush() override {}
  void ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) override;
  void ClearState() override;
  D3D11_DEVICE_CONTEXT_TYPE GetType() override { return D3D11_DEVICE_CONTEXT_DEFERRED; }
  HRESULT FinishCommandList(BOOL restore_state, ID3D11CommandList** list) override;

 protected:
  // Accepts exactly ID3D11DeviceContext; a later interface such as ID3D11DeviceContext1 gets false
  // here.
  bool supports(REFIID riid) override { return riid == IID_ID3D11DeviceContext; }

 private:
  ~DeferredContext() override = default;
  // Takes the closure by value and moves it in, so captured references are not counted up and down
  // again. std::function needs a copyable closure, which rules out move-only captures. A command
  // list may be executed more than once, so an op must leave its captures intact.
  void record(std::function<void(ID3D11DeviceContext*)> op) { ops_.push_back(std::move(op)); }
  // An instance of the class the immediate context uses, held by value and separate from the
  // device's own, so bindings made here do not show up there.
  Context state_;  // bindings only: never records GPU work
  // Has the same type as CommandList::ops, so a whole recording can be moved into a list without
  // copying closures.
  std::vector<std::function<void(ID3D11DeviceContext*)>> ops_;
};

}  // namespace plov::d3d11

// The immediate context: Direct3D 11's binding rules on the state record
// (context_bindings.cpp), and the translation of draws, dispatches, copies and
// clears into Vulkan commands on the device's current command buffer
// (context_commands.cpp).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "context_state.h"
#include "device.h"
#include "pipeline_cache.h"

namespace plov::d3d11 {

struct TextureCore;

class Context final : public ID3D11DeviceContext {
 public:
  explicit Context(Device* device);
  ~Context();

  // The context's lifetime is the device's.
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return device_->AddRef(); }
  ULONG Release() override { return device_->Release(); }
  void GetDevice(ID3D11Device** device) override;

#define PLOV_STAGE_METHODS(P, S)                                                                            \
  void P##SetShader(ID3D11##S##Shader* shader, ID3D11ClassInstance* const* instances, UINT count) override; \
  void P##SetConstantBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers) override {               \
    set_constants(k##P, start, count, buffers);                                                             \
  }                                                                                                         \
  void P##SetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView* const* views) override {     \
    set_resources(k##P, start, count, views);                                                               \
  }                                                                                                         \
  void P##SetSamplers(UINT start, UINT count, ID3D11SamplerState* const* samplers) override {               \
    set_samplers(k##P, start, count, samplers);                                                             \
  }                                                                                                         \
  void P##GetShader(ID3D11##S##Shader** shader, ID3D11ClassInstance** instances, UINT* count) override {    \
    if (shader) *shader = static_cast<ID3D11##S##Shader*>(ref(state_.stages[k##P].shader.get()));           \
    if (count) *count = 0;                                                                                  \
  }                                                                                                         \
  void P##GetConstantBuffers(UINT start, UINT count, ID3D11Buffer** buffers) override {                     \
    get_constants(k##P, start, count, buffers);                                                             \
  }                                                                                                         \
  void P##GetShaderResources(UINT start, UINT count, ID3D11ShaderResourceView** views) override {           \
    get_resources(k##P, start, count, views);                                                               \
  }                                                                                                         \
  void P##GetSamplers(UINT start, UINT count, ID3D11SamplerState** samplers) override {                     \
    get_samplers(k##P, start, count, samplers);                                                             \
  }
  PLOV_STAGE_METHODS(VS, Vertex)
  PLOV_STAGE_METHODS(GS, Geometry)
  PLOV_STAGE_METHODS(PS, Pixel)
  PLOV_STAGE_METHODS(HS, Hull)
  PLOV_STAGE_METHODS(DS, Domain)
  PLOV_STAGE_METHODS(CS, Compute)
#undef PLOV_STAGE_METHODS
  void CSSetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView* const* views,
                                 const UINT* initial_counts) override;
  void CSGetUnorderedAccessViews(UINT start, UINT count, ID3D11UnorderedAccessView** views) override;

  void IASetInputLayout(ID3D11InputLayout* layout) override;
  void IASetVertexBuffers(UINT start, UINT count, ID3D11Buffer* const* buffers, const UINT* strides,
                          const UINT* offsets) override;
  void IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) override;
  void IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) override;
  void IAGetInputLayout(ID3D11InputLayout** layout) override;
  void IAGetVertexBuffers(UINT start, UINT count, ID3D11Buffer** buffers, UINT* strides, UINT* offsets) override;
  void IAGetIndexBuffer(ID3D11Buffer** buffer, DXGI_FORMAT* format, UINT* offset) override;
  void IAGetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY* topology) override;

  void RSSetState(ID3D11RasterizerState* state) override;
  void RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) override;
  void RSSetScissorRects(UINT count, const D3D11_RECT* rects) override;
  void RSGetState(ID3D11RasterizerState** state) override;
  void RSGetViewports(UINT* count, D3D11_VIEWPORT* viewports) override;
  void RSGetScissorRects(UINT* count, D3D11_RECT* rects) override;

  void OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views, ID3D11DepthStencilView* depth) override;
  void OMSetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView* const* views,
                                                 ID3D11DepthStencilView* depth, UINT uav_start, UINT uav_count,
                                                 ID3D11UnorderedAccessView* const* uavs,
                                                 const UINT* initial_counts) override;
  void OMSetBlendState(ID3D11BlendState* state, const FLOAT factor[4], UINT sample_mask) override;
  void OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencil_ref) override;
  void OMGetRenderTargets(UINT count, ID3D11RenderTargetView** views, ID3D11DepthStencilView** depth) override;
  void OMGetRenderTargetsAndUnorderedAccessViews(UINT count, ID3D11RenderTargetView** views,
                                                 ID3D11DepthStencilView** depth, UINT uav_start, UINT uav_count,
                                                 ID3D11UnorderedAccessView** uavs) override;
  void OMGetBlendState(ID3D11BlendState** state, FLOAT factor[4], UINT* sample_mask) override;
  void OMGetDepthStencilState(ID3D11DepthStencilState** state, UINT* stencil_ref) override;

  void SOSetTargets(UINT count, ID3D11Buffer* const* buffers, const UINT* offsets) override;
  void SOGetTargets(UINT count, ID3D11Buffer** buffers) override;
  void SetPredication(ID3D11Predicate* predicate, BOOL value) override;
  void GetPredication(ID3D11Predicate** predicate, BOOL* value) override;

  void Draw(UINT vertex_count, UINT first_vertex) override;
  void DrawIndexed(UINT index_count, UINT first_index, INT base_vertex) override;
  void Dispatch(UINT x, UINT y, UINT z) override;
  HRESULT Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
              D3D11_MAPPED_SUBRESOURCE* mapped) override;
  void Unmap(ID3D11Resource* resource, UINT subresource) override;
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
  HRESULT GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) override;
  void Flush() override;
  void ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) override;
  void ClearState() override { clear_state(); }
  D3D11_DEVICE_CONTEXT_TYPE GetType() override { return D3D11_DEVICE_CONTEXT_IMMEDIATE; }
  HRESULT FinishCommandList(BOOL, ID3D11CommandList** list) override {
    if (list) *list = nullptr;
    return DXGI_ERROR_INVALID_CALL;  // only deferred contexts record
  }

  // Layer-internal.
  void clear_state();                         // unbinds everything (device teardown)
  void end_rendering();                       // closes the open render pass instance
  void barrier();                             // orders everything recorded so far before what follows
  void on_new_command_buffer();               // the device started a new command buffer
  void buffer_renamed(ID3D11Buffer* buffer);  // the buffer moved to another version: rebind where it is bound
  const PipelineCache& pipelines() const { return *pipelines_; }
  PipelineCache& pipelines() { return *pipelines_; }
  // Records the held draw commands (see held_) into the command buffer,
  // waiting for the compiles they bind. The device calls it before anything
  // else is recorded or submitted.
  void play_held();
  // Records a command that needs no pipeline: after the held draw commands
  // when there are any, so that it does not end holding them.
  void record(std::function<void(VkCommandBuffer)> command);
  // Draw commands held now.
  size_t held() const { return held_.size(); }

 private:
  enum : uint32_t {
    kDirtyPipeline = 1,
    kDirtyDescriptors = 2,
    kDirtyVertex = 4,
    kDirtyIndex = 8,
    kDirtyViewport = 16,
    kDirtyTargets = 32,
    kDirtyDynamic = 64,
    kDirtyCompute = 128,
    kDirtyAll = 255,
  };
  void set_constants(uint32_t stage, UINT start, UINT count, ID3D11Buffer* const* buffers);
  void set_resources(uint32_t stage, UINT start, UINT count, ID3D11ShaderResourceView* const* views);
  void set_samplers(uint32_t stage, UINT start, UINT count, ID3D11SamplerState* const* samplers);
  void get_constants(uint32_t stage, UINT start, UINT count, ID3D11Buffer** buffers);
  void get_resources(uint32_t stage, UINT start, UINT count, ID3D11ShaderResourceView** views);
  void get_samplers(uint32_t stage, UINT start, UINT count, ID3D11SamplerState** samplers);
  void set_shader(uint32_t stage, ID3D11DeviceChild* shader, ShaderCore* core, uint64_t id);
  bool bound_as_output(ID3D11Resource* resource) const;
  void unbind_resources_of(ID3D11Resource* resource);
  bool prepare_draw();
  bool begin_capture();  // stream output of the next draw, when the bound shaders capture
  void end_capture();
  bool begin_rendering();
  bool write_descriptors(const PipelineLayout& layout, VkPipelineBindPoint point);
  // Whether these writes are the graphics descriptors pushed last; records them when not.
  bool pushed_same(VkPipelineLayout layout, uint32_t count, const VkWriteDescriptorSet* writes);
  void ensure_dummies();
  void copy_texture(TextureCore& dst, UINT dst_sub, UINT x, UINT y, UINT z, TextureCore& src, UINT src_sub,
                    const D3D11_BOX* box);

  Device* device_;
  ContextState state_;
  std::unique_ptr<PipelineCache> pipelines_;
  uint32_t dirty_ = kDirtyAll;
  bool rendering_ = false;
  const Pipeline* pipeline_ = nullptr;
  const Pipeline* compute_pipeline_ = nullptr;
  VkExtent2D render_extent_{};
  uint32_t render_samples_ = 1;
  GraphicsKey key_{};
  SteeringValues steering_;  // the bound shaders' steering integers at the last draw
  // Stand-ins for unbound slots: Vulkan needs a valid descriptor in every used binding.
  VkImage dummy_image_ = VK_NULL_HANDLE, dummy_image3d_ = VK_NULL_HANDLE;
  Allocation dummy_memory_, dummy_memory3d_;
  VkImageView dummy_2d_ = VK_NULL_HANDLE, dummy_array_ = VK_NULL_HANDLE, dummy_cube_ = VK_NULL_HANDLE,
              dummy_3d_ = VK_NULL_HANDLE;
  VkBuffer dummy_buffer_ = VK_NULL_HANDLE;
  Allocation dummy_buffer_memory_;
  VkSampler dummy_sampler_ = VK_NULL_HANDLE;
  // What the current command buffer was last given, so that state set again
  // unchanged (as titles do before every draw) records no command again.
  struct Recorded {
    bool valid = false;
    uint32_t viewport_count = 0;
    VkViewport viewports[16];
    VkRect2D scissors[16];
    bool dynamic = false;
    float blend_factor[4];
    uint32_t stencil_ref = 0;
    struct Vertex {
      VkBuffer buffer;
      VkDeviceSize offset, stride;
    } vertices[D3D11_IA_VERTEX_INPUT_RESOURCE_SLOT_COUNT];
    uint32_t vertex_valid = 0;  // bit per binding
    VkBuffer index = VK_NULL_HANDLE;
    VkDeviceSize index_offset = 0;
    VkIndexType index_type = VK_INDEX_TYPE_UINT16;
  } recorded_;
  // The graphics descriptors last pushed into the command buffer (layout and
  // one record of handles per write): a draw whose bindings resolve to the
  // same handles pushes nothing.
  // The last pipelines found: draws that switch among a few states compare
  // keys instead of hashing them. A steered shader's record also holds
  // the steering values its pipeline was found for (none when they were not
  // known), and is kept only when the cache gave the variant made for them:
  // the unspecialised pipeline the cache hands out while a variant waits for
  // values seen again is not what a later lookup of the same values finds.
  // Forgotten when the cache lets a pipeline or a variant go.
  struct KnownPipeline {
    GraphicsKey key;
    const Pipeline* pipeline;
    const Pipeline* state;    // the state's pipeline, counted as used with a variant
    uint32_t steering_count;  // ~0u: no shader is steered (or their values are not known)
    uint32_t vertex_count;    // of them the vertex shader's
    uint32_t steering[kMaxDrawSteering];
  };
  static constexpr uint32_t kKnownPipelines = 8;
  KnownPipeline known_[kKnownPipelines];
  uint32_t known_count_ = 0, known_next_ = 0, known_hit_ = 0;
  uint64_t known_evictions_ = 0;
  // The pipeline of the draw's state and, in *state, the state's own record
  // (the same unless a variant was found).
  const Pipeline* graphics_pipeline(const InputLayout* layout, const Pipeline** state);
  // Records a draw command, or holds it while earlier ones are held.
  template <class F>
  void emit(F&& record);
  // Binds a pipeline; one still being compiled starts holding the draw
  // commands. `state` is the state's own pipeline, which a variant that
  // cannot be made falls back on.
  void bind_graphics(const Pipeline* p, const Pipeline* state);
  // Draw commands held since a draw bound a pipeline still being compiled
  // on a worker: recorded in order once the commands are submitted or
  // anything else is recorded, so that the pipelines a frame needs compile
  // side by side instead of one after another on the title's thread. Every
  // handle they name was resolved when they were made; the shaders and input
  // layouts the compiles read are held alive meanwhile.
  std::vector<std::function<void(VkCommandBuffer)>> held_;
  std::vector<Ref<ID3D11DeviceChild>> held_objects_;
  bool skip_draws_ = false;  // while playing: the pipeline bound last could not be made
  struct Pushed {
    bool valid = false;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    uint32_t count = 0;
    uint64_t words[3 * (256 + 128)];
  } pushed_;
};

}  // namespace plov::d3d11

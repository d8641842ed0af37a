// The device: Vulkan instance, device and queue, GPU progress tracking,
// memory, per-submission upload space and deferred destruction, and the
// ID3D11Device / IDXGIDevice methods.
#pragma once

#include <vulkan/vulkan.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d11.h"
#include "pipeline_store.h"

namespace plov::d3d11 {

class Device;
class Context;
class Adapter;

// Base of every device child: reference count, device link, QueryInterface.
template <class Iface>
class Child : public Iface {
 public:
  explicit Child(Device* device);
  virtual ~Child();
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D11DeviceChild || supports(riid)) {
      *out = static_cast<Iface*>(this);
      this->AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    ULONG n = refs_.fetch_sub(1) - 1;
    if (n == 0) delete this;
    return n;
  }
  void GetDevice(ID3D11Device** device) override;
  Device* device() const { return device_; }
  uint64_t id() const { return id_; }

 protected:
  virtual bool supports(REFIID) { return false; }
  Device* device_;

 private:
  std::atomic<ULONG> refs_{1};
  uint64_t id_;
};

// Host-visible memory handed out for one submission (uploads, dynamic texture maps).
struct UploadSpace {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceSize offset = 0;
  uint8_t* data = nullptr;
};

struct Allocation {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  void* mapped = nullptr;
};

// The device start-up made ahead (early_device.h) when it was made with these
// flags; false when there is none, it failed, it was taken, or the flags differ.
bool take_early_device(UINT flags, Device** out);

class Device final : public ID3D11Device, public IDXGIDevice {
 public:
  // What a creation on a thread of its own calls on its way (each when given).
  struct Stages {
    // The Vulkan loader has read its drivers; the instance is made next.
    std::function<void()> before_instance;
    // The instance exists and its physical devices were enumerated (or the
    // creation failed before that).
    std::function<void()> enumerated;
  };
  static HRESULT create(UINT flags, Device** out, const Stages* stages = nullptr);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // ID3D11Device
  HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                       ID3D11Buffer** buffer) override;
  HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                          ID3D11Texture2D** texture) override;
  HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                          ID3D11Texture3D** texture) override;
  HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                   ID3D11ShaderResourceView** view) override;
  HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                    ID3D11UnorderedAccessView** view) override;
  HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                 ID3D11RenderTargetView** view) override;
  HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                 ID3D11DepthStencilView** view) override;
  HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode, SIZE_T length,
                            ID3D11InputLayout** layout) override;
  HRESULT CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                             ID3D11VertexShader** shader) override;
  HRESULT CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                               ID3D11GeometryShader** shader) override;
  HRESULT CreateGeometryShaderWithStreamOutput(const void* bytecode, SIZE_T length,
                                               const D3D11_SO_DECLARATION_ENTRY* entries, UINT entry_count,
                                               const UINT* strides, UINT stride_count, UINT rasterized_stream,
                                               ID3D11ClassLinkage* linkage, ID3D11GeometryShader** shader) override;
  HRESULT CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                            ID3D11PixelShader** shader) override;
  HRESULT CreateComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage* linkage,
                              ID3D11ComputeShader** shader) override;
  HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) override;
  HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) override;
  HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) override;
  HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) override;
  HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) override;
  HRESULT CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) override;
  HRESULT CheckFormatSupport(DXGI_FORMAT format, UINT* support) override;
  HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* levels) override;
  D3D_FEATURE_LEVEL GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
  UINT GetCreationFlags() override { return flags_; }
  HRESULT GetDeviceRemovedReason() override { return lost_ ? DXGI_ERROR_DEVICE_REMOVED : S_OK; }
  void GetImmediateContext(ID3D11DeviceContext** context) override;

  // IDXGIDevice
  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT GetAdapter(IDXGIAdapter** adapter) override;

  // Lifetime of children: each holds a private reference.
  void add_private() { private_refs_.fetch_add(1); }
  void release_private();

  // Vulkan access for the object files.
  VkInstance instance() const { return instance_; }
  VkPhysicalDevice physical() const { return physical_; }
  VkDevice vk() const { return device_; }
  VkQueue queue() const { return queue_; }
  uint32_t queue_family() const { return queue_family_; }
  const VkPhysicalDeviceProperties& properties() const { return props_; }
  // The Vulkan pipeline cache kept in the user's cache folder.
  PipelineStore& pipeline_store() { return pipeline_store_; }
  Context* context() const { return context_; }
  Adapter* adapter() const { return adapter_; }
  uint64_t next_id() { return next_id_.fetch_add(1); }
  // One identity per distinct shader code (stage, variant and the bytes of
  // the bytecode and of what was derived from it): shaders made again from
  // the same bytecode share their pipelines.
  uint64_t code_identity(uint32_t stage, uint32_t variant, const void* code, size_t code_bytes,
                         const void* derived = nullptr, size_t derived_bytes = 0);
  // Descriptor pushes (VK_KHR_push_descriptor), when the driver offers them.
  PFN_vkCmdPushDescriptorSetKHR push_descriptors() const { return push_descriptors_; }
  uint32_t max_push_descriptors() const { return max_push_descriptors_; }
  // Graphics shaders read their constant buffers through an index the driver
  // cannot see through (index_constant_blocks): on a driver that otherwise
  // compiles shaders again for the contents of bound uniform buffers.
  bool index_constant_blocks() const { return index_constant_blocks_; }
  // Samplers may take any border colour (VK_EXT_custom_border_color).
  bool custom_border_colours() const { return custom_border_; }
  // Mirror-once addressing is enabled (samplerMirrorClampToEdge).
  bool mirror_once() const { return mirror_once_; }
  // Out-of-range buffer reads return zero instead of undefined values.
  bool robust_buffers() const { return robust_buffers_; }
  // Stream output (VK_EXT_transform_feedback); begin is null without it.
  struct TransformFeedback {
    PFN_vkCmdBindTransformFeedbackBuffersEXT bind = nullptr;
    PFN_vkCmdBeginTransformFeedbackEXT begin = nullptr;
    PFN_vkCmdEndTransformFeedbackEXT end = nullptr;
  };
  const TransformFeedback& xfb() const { return xfb_; }
  // The commands of every draw, taken from the device itself so that calls
  // skip the loader's dispatch (the loader's own entry where the device
  // offers none).
  struct DrawCommands {
    PFN_vkCmdBindPipeline bind_pipeline = nullptr;
    PFN_vkCmdBindVertexBuffers2 bind_vertex_buffers = nullptr;
    PFN_vkCmdBindIndexBuffer bind_index_buffer = nullptr;
    PFN_vkCmdBindDescriptorSets bind_descriptor_sets = nullptr;
    PFN_vkUpdateDescriptorSets update_descriptor_sets = nullptr;
    PFN_vkCmdSetViewportWithCount set_viewports = nullptr;
    PFN_vkCmdSetScissorWithCount set_scissors = nullptr;
    PFN_vkCmdSetBlendConstants set_blend_constants = nullptr;
    PFN_vkCmdSetStencilReference set_stencil_reference = nullptr;
    PFN_vkCmdPipelineBarrier pipeline_barrier = nullptr;
    PFN_vkCmdBeginRendering begin_rendering = nullptr;
    PFN_vkCmdEndRendering end_rendering = nullptr;
    PFN_vkCmdDraw draw = nullptr;
    PFN_vkCmdDrawIndexed draw_indexed = nullptr;
  };
  const DrawCommands& draw_commands() const { return draw_commands_; }

  bool allocate(const VkMemoryRequirements& req, bool host_visible, Allocation* out);
  void free(const Allocation& a);

  // Submissions. The serial of the command buffer being recorded is
  // recording_serial(); completed_serial() is what the GPU has finished.
  // The command buffer to record into, once the context's held draw commands
  // are recorded (Context::play_held); recording_cmd() as it is, for those.
  VkCommandBuffer cmd() {
    if (held_draws_) play_held();
    return current_.cmd;
  }
  VkCommandBuffer recording_cmd() const { return current_.cmd; }
  void hold_draws(bool held) { held_draws_ = held; }
  uint64_t recording_serial() const { return current_.serial; }
  uint64_t completed_serial();
  uint64_t completed_cached() const { return completed_; }  // as last seen, without asking the GPU
  bool recording_empty() const { return !current_.used; }
  void mark_used() { current_.used = true; }
  // Submits the recorded commands. Once more than kMaxSubmissionsInFlight
  // submissions are unfinished, waits for the oldest.
  void flush(VkSemaphore wait = VK_NULL_HANDLE, VkSemaphore signal = VK_NULL_HANDLE);
  static constexpr size_t kMaxSubmissionsInFlight = 4;
  // Waits until the GPU passed `serial`, submitting first when it is still recorded.
  void wait(uint64_t serial);
  bool busy(uint64_t serial) { return serial > completed_serial(); }

  // Host-visible space valid until the current submission completes.
  bool upload(VkDeviceSize size, VkDeviceSize align, UploadSpace* out);
  VkDescriptorSet allocate_set(VkDescriptorSetLayout layout);
  // Runs `destroy` once the GPU finished everything recorded so far.
  void defer(std::function<void()> destroy);

  // Submissions not known to be finished, and command buffers made so far
  // (each reused once its submission completes): for tests of their bounds.
  size_t submissions_in_flight() const { return in_flight_.size(); }
  size_t command_buffers() const { return command_buffers_; }

 private:
  Device() = default;
  ~Device();
  HRESULT init(UINT flags, const Stages* stages);
  void recycle();
  bool begin_submission();
  void wait_submitted(uint64_t serial);  // blocks until the GPU passed a submitted serial
  void play_held();

  struct Chunk {
    VkBuffer buffer = VK_NULL_HANDLE;
    Allocation memory;
    VkDeviceSize size = 0, used = 0;
  };
  struct Submission {
    uint64_t serial = 0;
    bool used = false;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    std::vector<Chunk> chunks;
    std::vector<VkDescriptorPool> pools;
    size_t pool_index = 0;
    std::vector<std::function<void()>> garbage;
  };

  std::atomic<ULONG> refs_{1};
  std::atomic<ULONG> private_refs_{1};
  std::atomic<uint64_t> next_id_{1};
  bool custom_border_ = false;
  bool mirror_once_ = false;
  bool robust_buffers_ = false;
  std::mutex code_mutex_;
  std::unordered_map<std::string, uint64_t> code_ids_;
  UINT flags_ = 0;
  bool lost_ = false;
  bool held_draws_ = false;
  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  uint32_t queue_family_ = 0;
  VkPhysicalDeviceProperties props_{};
  PipelineStore pipeline_store_;
  VkPhysicalDeviceMemoryProperties mem_props_{};
  VkSemaphore timeline_ = VK_NULL_HANDLE;
  PFN_vkCmdPushDescriptorSetKHR push_descriptors_ = nullptr;
  uint32_t max_push_descriptors_ = 0;
  bool index_constant_blocks_ = false;
  TransformFeedback xfb_;
  DrawCommands draw_commands_;
  uint64_t completed_ = 0;
  Submission current_;
  std::deque<Submission> in_flight_;
  std::vector<Submission> spare_;
  std::vector<Chunk> spare_chunks_;
  size_t command_buffers_ = 0;
  Context* context_ = nullptr;
  Adapter* adapter_ = nullptr;
};

template <class Iface>
Child<Iface>::Child(Device* device) : device_(device), id_(device->next_id()) {
  device_->add_private();
}
template <class Iface>
Child<Iface>::~Child() {
  device_->release_private();
}
template <class Iface>
void Child<Iface>::GetDevice(ID3D11Device** out) {
  if (!out) return;
  device_->AddRef();
  *out = device_;
}

// Adds a reference to a possibly null object.
template <class T>
T* ref(T* p) {
  if (p) p->AddRef();
  return p;
}

// A reference-holding pointer for bound state.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref& o) : p_(ref(o.p_)) {}
  Ref& operator=(const Ref& o) {
    set(o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  void set(T* p) {
    if (p == p_) return;
    if (p) p->AddRef();
    if (p_) p_->Release();
    p_ = p;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace plov::d3d11

/*
 * Brings up Vulkan behind the D3D11 device interface and owns what the rest of the layer shares:
 * the queue, memory, upload space, descriptor sets and delayed destruction. Work is recorded into
 * current_, which carries a serial number; flush() submits it, has the GPU signal that serial on a
 * timeline semaphore and moves it to in_flight_. recycle() takes finished submissions from the
 * front, runs their destroy callbacks and returns their pools and chunks to the spare lists that
 * begin_submission() and upload() draw from. The Create methods clear the out pointer, build the
 * object and pass its first reference to the caller through hand_out().
 */
#include "device.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "buffer.h"
#include "command_memory.h"
#include "context.h"
#include "deferred_context.h"
#include "format.h"
#include "shader.h"
#include "query.h"
#include "state.h"
#include "swapchain.h"
#include "texture.h"
#include "view.h"

namespace plov::d3d11 {
namespace {

// 4 MiB. This is also the mark of a reusable chunk: recycle() keeps chunks of exactly this size,
// which lets upload() take any spare one without checking its size.
constexpr VkDeviceSize kChunkSize = 4u << 20;
constexpr uint32_t kSetsPerPool = 512;

// Gives the creation reference to the caller without adding one. With a null out pointer the
// object is dropped and S_FALSE returned, the D3D11 answer for a call that merely validates its
// parameters.
template <class T, class I>
HRESULT hand_out(T* object, I** out) {
  if (!out) {
    object->Release();
    return S_FALSE;
  }
  *out = object;
  return S_OK;
}

bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
  for (const auto& e : list)
    if (std::strcmp(e.extensionName, name) == 0) return true;
  return false;
}

}  // namespace

// Writes *out on success alone, and the caller then owns the new device's first reference. stages
// may be null, and so may each callback in it.
HRESULT Device::create(UINT flags, Device** out, const Stages* stages) {
  auto* d = new (std::nothrow) Device();
  if (!d) {
    // init() does not run on this path, so its Signal cannot make the call; a waiter would
    // otherwise never hear of the failure.
    if (stages && stages->enumerated) stages->enumerated();
    return E_OUTOFMEMORY;
  }
  HRESULT hr = d->init(flags, stages);
  if (FAILED(hr)) {
    // Dropping the first reference destroys the device, so Release() and the destructor must cope
    // with a set-up that stopped at any step.
    d->Release();
    return hr;
  }
  *out = d;
  return S_OK;
}

// The steps depend on each other in this order: instance, physical device, feature queries,
// logical device, entry points, timeline, first command buffer, context and adapter. An early
// return frees nothing itself; create() releases the device and the destructor frees what was
// made.
HRESULT Device::init(UINT flags, const Stages* stages) {
  flags_ = flags;
  // `enumerated` is called on the first return or once the physical device is chosen.
  struct Signal {
    const std::function<void()>* call;
    void fire() {
      if (call && *call) (*call)();
      // Clearing the pointer makes the destructor's call do nothing after an explicit fire(), so
      // the callback runs once on each path.
      call = nullptr;
    }
    ~Signal() { fire(); }
  } signal{stages ? &stages->enumerated : nullptr};
  // Window surfaces: enable every surface extension the loader offers, so
  // that a swap chain can later be made for any SDL2 window.
  uint32_t n = 0;
  // The usual two calls: the first asks for the count, the second fills an array of that size. n
  // is reused below and set back to 0 each time.
  vkEnumerateInstanceExtensionProperties(nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> inst_exts(n);
  vkEnumerateInstanceExtensionProperties(nullptr, &n, inst_exts.data());
  std::vector<const char*> enable;
  for (const char* e : {"VK_KHR_surface", "VK_KHR_xlib_surface", "VK_KHR_xcb_surface"})
    if (has_extension(inst_exts, e)) enable.push_back(e);
  // Wayland needs both the environment variable and the loader's support; the X11 extensions above
  // need the loader's support alone.
  if (std::getenv("WAYLAND_DISPLAY") && has_extension(inst_exts, "VK_KHR_wayland_surface"))
    enable.push_back("VK_KHR_wayland_surface");
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "plov";
  // Dynamic rendering, synchronization2 and the WithCount commands are used as core functions,
  // which takes a 1.3 instance here and a 1.3 device in the check below.
  app.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = uint32_t(enable.size());
  ici.ppEnabledExtensionNames = enable.data();
  if (stages && stages->before_instance) stages->before_instance();
  if (vkCreateInstance(&ici, nullptr, &instance_) != VK_SUCCESS) return E_FAIL;

  n = 0;
  vkEnumeratePhysicalDevices(instance_, &n, nullptr);
  std::vector<VkPhysicalDevice> phys(n);
  vkEnumeratePhysicalDevices(instance_, &n, phys.data());
  // The first device in enumeration order that has version 1.3 and a family with both graphics and
  // compute wins; there is no ranking by type or speed. One family must do both because the device
  // creates a single queue for all its work.
  for (VkPhysicalDevice p : phys) {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(p, &props);
    if (props.apiVersion < VK_API_VERSION_1_3) continue;
    uint32_t qn = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, nullptr);
    std::vector<VkQueueFamilyProperties> qs(qn);
    vkGetPhysicalDeviceQueueFamilyProperties(p, &qn, qs.data());
    for (uint32_t i = 0; i < qn; ++i) {
      if ((qs[i].queueFlags & (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) ==
          (VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT)) {
        physical_ = p;
        queue_family_ = i;
        props_ = props;
        // Leaves the queue family loop only; the test of physical_ after it ends the device loop.
        break;
      }
    }
    if (physical_) break;
  }
  if (!physical_) return E_FAIL;
  // Fired here so that a waiter is released before the logical device, context and pipelines are
  // set up.
  signal.fire();
  vkGetPhysicalDeviceMemoryProperties(physical_, &mem_props_);

  n = 0;
  vkEnumerateDeviceExtensionProperties(physical_, nullptr, &n, nullptr);
  std::vector<VkExtensionProperties> dev_exts(n);
  vkEnumerateDeviceExtensionProperties(physical_, nullptr, &n, dev_exts.data());
  std::vector<const char*> dev_enable;
  // Optional: without the extension the device is still created and can render off screen.
  if (has_extension(dev_exts, VK_KHR_SWAPCHAIN_EXTENSION_NAME)) dev_enable.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
  const bool push = has_extension(dev_exts, VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
  if (push) dev_enable.push_back(VK_KHR_PUSH_DESCRIPTOR_EXTENSION_NAME);
  const bool xfb = has_extension(dev_exts, VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME);
  if (xfb) dev_enable.push_back(VK_EXT_TRANSFORM_FEEDBACK_EXTENSION_NAME);
  const bool border_ext = has_extension(dev_exts, VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);

  // What the layer relies on beyond the core set, asked for explicitly so it
  // holds on any Vulkan 1.3 driver.
  VkPhysicalDeviceCustomBorderColorFeaturesEXT border_q{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
  VkPhysicalDeviceVulkan12Features f12_q{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  if (border_ext) f12_q.pNext = &border_q;
  VkPhysicalDeviceVulkan11Features f11_q{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  // Splices the 1.1 block in behind the 1.2 block. f11_q first takes over what f12_q pointed at,
  // border_q or null, and then f12_q points at f11_q. Swapping these two lines would make f11_q
  // point at itself.
  f11_q.pNext = f12_q.pNext;
  f12_q.pNext = &f11_q;
  VkPhysicalDeviceFeatures2 supported2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
  supported2.pNext = &f12_q;
  vkGetPhysicalDeviceFeatures2(physical_, &supported2);
  // The extension by itself is not enough. A D3D11 sampler description has a border colour but no
  // format, so colours without a format must be supported too.
  custom_border_ = border_ext && border_q.customBorderColors && border_q.customBorderColorWithoutFormat;
  if (custom_border_) dev_enable.push_back(VK_EXT_CUSTOM_BORDER_COLOR_EXTENSION_NAME);
  mirror_once_ = f12_q.samplerMirrorClampToEdge;

  VkPhysicalDeviceFeatures supported;
  vkGetPhysicalDeviceFeatures(physical_, &supported);
  // Starts from all off and copies across the features the layer uses. Asking for one the driver
  // lacks makes vkCreateDevice fail, so a new entry must copy the supported value, not be set to
  // VK_TRUE.
  VkPhysicalDeviceFeatures features{};
  features.geometryShader = supported.geometryShader;
  features.depthClamp = supported.depthClamp;
  features.fillModeNonSolid = supported.fillModeNonSolid;
  features.textureCompressionBC = supported.textureCompressionBC;
  features.independentBlend = supported.independentBlend;
  features.dualSrcBlend = supported.dualSrcBlend;
  features.multiViewport = supported.multiViewport;
  features.samplerAnisotropy = supported.samplerAnisotropy;
  features.depthBiasClamp = supported.depthBiasClamp;
  features.imageCubeArray = supported.imageCubeArray;
  features.shaderStorageImageWriteWithoutFormat = supported.shaderStorageImageWriteWithoutFormat;
  features.shaderStorageImageReadWithoutFormat = supported.shaderStorageImageReadWithoutFormat;
  features.fragmentStoresAndAtomics = supported.fragmentStoresAndAtomics;
  features.shaderImageGatherExtended = supported.shaderImageGatherExtended;
  features.sampleRateShading = supported.sampleRateShading;
  features.robustBufferAccess = supported.robustBufferAccess;
  // llvmpipe folds the uniform-buffer values a shader branches on into its
  // code and compiles the shader again whenever such a buffer is bound: every
  // draw of the runtime's state-steered shaders became a compile. It cannot
  // fold what it reads through an index it does not know, so there constant
  // buffers are read through the view index (see index_constant_blocks).
  VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
  VkPhysicalDeviceProperties2 driver_props{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
  driver_props.pNext = &driver;
  vkGetPhysicalDeviceProperties2(physical_, &driver_props);
  // Three conditions must hold: the driver is llvmpipe, multiview exists, because a shader may
  // read the view index only with that feature, and uniform buffer arrays accept a dynamic index.
  // The latter two features are then enabled exactly when this flag is set.
  index_constant_blocks_ = driver.driverID == VK_DRIVER_ID_MESA_LLVMPIPE && f11_q.multiview &&
                           supported.shaderUniformBufferArrayDynamicIndexing;
  features.shaderUniformBufferArrayDynamicIndexing = index_constant_blocks_;
  robust_buffers_ = supported.robustBufferAccess;
  features.largePoints = supported.largePoints;
  VkPhysicalDeviceVulkan13Features f13{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES};
  // These two can be set without a query because a Vulkan 1.3 driver must support both, as it must
  // timeline semaphores below.
  f13.dynamicRendering = VK_TRUE;
  f13.synchronization2 = VK_TRUE;
  VkPhysicalDeviceTransformFeedbackFeaturesEXT fx{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT};
  fx.transformFeedback = VK_TRUE;
  if (xfb) f13.pNext = &fx;
  VkPhysicalDeviceCustomBorderColorFeaturesEXT border{
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT};
  border.customBorderColors = VK_TRUE;
  border.customBorderColorWithoutFormat = VK_TRUE;
  // Inserts the border block at the head of whatever already follows f13. With both extensions the
  // chain becomes f11, f12, f13, border, fx; with transform feedback alone it is f11, f12, f13,
  // fx.
  if (custom_border_) {
    border.pNext = f13.pNext;
    f13.pNext = &border;
  }
  VkPhysicalDeviceVulkan12Features f12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
  f12.timelineSemaphore = VK_TRUE;
  f12.samplerMirrorClampToEdge = mirror_once_;
  f12.pNext = &f13;
  VkPhysicalDeviceVulkan11Features f11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
  f11.multiview = index_constant_blocks_;
  f11.pNext = &f12;
  float priority = 1.0f;
  VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qci.queueFamilyIndex = queue_family_;
  qci.queueCount = 1;
  qci.pQueuePriorities = &priority;
  VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  dci.pNext = &f11;
  dci.queueCreateInfoCount = 1;
  dci.pQueueCreateInfos = &qci;
  dci.enabledExtensionCount = uint32_t(dev_enable.size());
  dci.ppEnabledExtensionNames = dev_enable.data();
  // The core features go in through this pointer, so VkPhysicalDeviceFeatures2 must not be added
  // to the pNext chain; Vulkan forbids using both.
  dci.pEnabledFeatures = &features;
  if (vkCreateDevice(physical_, &dci, nullptr, &device_) != VK_SUCCESS) return E_FAIL;
  vkGetDeviceQueue(device_, queue_family_, 0, &queue_);
  {
    // Fetches the device's own entry point, which skips the loader's dispatch on each call. That
    // matters for commands issued per draw. If the lookup gives null, the loader's exported
    // function is used instead.
    auto load = [this](auto& fn, auto loader, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(vkGetDeviceProcAddr(device_, name));
      if (!fn) fn = loader;
    };
    DrawCommands& c = draw_commands_;
    load(c.bind_pipeline, vkCmdBindPipeline, "vkCmdBindPipeline");
    load(c.bind_vertex_buffers, vkCmdBindVertexBuffers2, "vkCmdBindVertexBuffers2");
    load(c.bind_index_buffer, vkCmdBindIndexBuffer, "vkCmdBindIndexBuffer");
    load(c.bind_descriptor_sets, vkCmdBindDescriptorSets, "vkCmdBindDescriptorSets");
    load(c.update_descriptor_sets, vkUpdateDescriptorSets, "vkUpdateDescriptorSets");
    load(c.set_viewports, vkCmdSetViewportWithCount, "vkCmdSetViewportWithCount");
    load(c.set_scissors, vkCmdSetScissorWithCount, "vkCmdSetScissorWithCount");
    load(c.set_blend_constants, vkCmdSetBlendConstants, "vkCmdSetBlendConstants");
    load(c.set_stencil_reference, vkCmdSetStencilReference, "vkCmdSetStencilReference");
    load(c.pipeline_barrier, vkCmdPipelineBarrier, "vkCmdPipelineBarrier");
    load(c.begin_rendering, vkCmdBeginRendering, "vkCmdBeginRendering");
    load(c.end_rendering, vkCmdEndRendering, "vkCmdEndRendering");
    load(c.draw, vkCmdDraw, "vkCmdDraw");
    load(c.draw_indexed, vkCmdDrawIndexed, "vkCmdDrawIndexed");
  }
  if (xfb) {
    xfb_.bind = reinterpret_cast<PFN_vkCmdBindTransformFeedbackBuffersEXT>(
        vkGetDeviceProcAddr(device_, "vkCmdBindTransformFeedbackBuffersEXT"));
    xfb_.begin = reinterpret_cast<PFN_vkCmdBeginTransformFeedbackEXT>(
        vkGetDeviceProcAddr(device_, "vkCmdBeginTransformFeedbackEXT"));
    xfb_.end = reinterpret_cast<PFN_vkCmdEndTransformFeedbackEXT>(
        vkGetDeviceProcAddr(device_, "vkCmdEndTransformFeedbackEXT"));
    // begin doubles as the flag for stream output: CreateGeometryShaderWithStreamOutput() tests it
    // alone, so it must be null unless all three functions were found.
    if (!xfb_.bind || !xfb_.end) xfb_.begin = nullptr;
  }
  if (push) {
    push_descriptors_ =
        reinterpret_cast<PFN_vkCmdPushDescriptorSetKHR>(vkGetDeviceProcAddr(device_, "vkCmdPushDescriptorSetKHR"));
    VkPhysicalDevicePushDescriptorPropertiesKHR pp{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PUSH_DESCRIPTOR_PROPERTIES_KHR};
    VkPhysicalDeviceProperties2 p2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    p2.pNext = &pp;
    vkGetPhysicalDeviceProperties2(physical_, &p2);
    // A limit of 0 stands for no push descriptors, also when the extension is listed but its
    // function was not found.
    max_push_descriptors_ = push_descriptors_ ? pp.maxPushDescriptors : 0;
  }

  VkSemaphoreTypeCreateInfo type{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
  // The initial value stays 0 from the zeroed structure. Serials start at 1, so no submission
  // counts as complete before the GPU has signalled it.
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  sci.pNext = &type;
  if (vkCreateSemaphore(device_, &sci, nullptr, &timeline_) != VK_SUCCESS) return E_FAIL;
  current_.serial = 1;
  // Opens the first command buffer before the context exists; from here on current_ is ready for
  // recording.
  if (!begin_submission()) return E_OUTOFMEMORY;
  pipeline_store_.open(device_, props_);
  context_ = new (std::nothrow) Context(this);
  adapter_ = new (std::nothrow) Adapter(this);
  if (!context_ || !adapter_) return E_OUTOFMEMORY;
  // The pipelines an earlier run made are compiled on workers from here on.
  context_->pipelines().start_ahead();
  return S_OK;
}

// The order matters. The GPU is idle before anything is freed, the context and adapter go while
// the Vulkan device still exists, and objects made from the device go before it, with the instance
// last. device_ is null if init() stopped early, and then there is just the instance to destroy.
Device::~Device() {
  if (device_) {
    vkDeviceWaitIdle(device_);
    completed_serial();
    delete context_;
    delete adapter_;
    pipeline_store_.close();
    if (current_.cmd) vkEndCommandBuffer(current_.cmd);
    // The open submission has not been submitted, but joining the list lets one loop free
    // everything. It is moved after the context is deleted, so destroy callbacks deferred during
    // that deletion are run as well.
    in_flight_.push_back(std::move(current_));
    for (auto& s : in_flight_) {
      for (auto& g : s.garbage) g();
      // Chunks of any size are gathered here, since the list is emptied for good below rather than
      // reused.
      for (auto& c : s.chunks) spare_chunks_.push_back(c);
      for (auto p : s.pools) vkDestroyDescriptorPool(device_, p, nullptr);
      // The pool was created with the command_memory() callbacks, and Vulkan requires matching
      // callbacks on destruction.
      vkDestroyCommandPool(device_, s.pool, command_memory());
    }
    for (auto& s : spare_) {
      for (auto p : s.pools) vkDestroyDescriptorPool(device_, p, nullptr);
      vkDestroyCommandPool(device_, s.pool, command_memory());
    }
    for (auto& c : spare_chunks_) {
      vkDestroyBuffer(device_, c.buffer, nullptr);
      // This is Device::free(), which returns Vulkan memory, not the C library's free().
      free(c.memory);
    }
    vkDestroySemaphore(device_, timeline_, nullptr);
    vkDestroyDevice(device_, nullptr);
  }
  if (instance_) vkDestroyInstance(instance_, nullptr);
}

HRESULT Device::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // The device has two COM bases, so a cast to IUnknown would be ambiguous. Both IUnknown and
  // ID3D11Device go through the ID3D11Device base, because COM identity requires one pointer value
  // for each IUnknown query.
  if (riid == IID_IUnknown || riid == IID_ID3D11Device) {
    *out = static_cast<ID3D11Device*>(this);
  } else if (riid == IID_IDXGIDevice || riid == IID_IDXGIObject) {
    *out = static_cast<IDXGIDevice*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Device::AddRef() { return refs_.fetch_add(1) + 1; }

// There are two counts. refs_ holds the application's references; private_refs_ keeps the memory
// alive for internal holders. When refs_ reaches 0 the device lets go of what could keep it alive
// in a cycle and returns one private reference, and the last private one deletes it.
ULONG Device::Release() {
  ULONG n = refs_.fetch_sub(1) - 1;
  if (n == 0) {
    // The last outside reference: drop everything the context binds and what
    // the pipelines compiled ahead hold (input layouts are children too), then
    // the device goes once no child is left.
    if (context_) {
      context_->play_held();
      context_->clear_state();
      context_->pipelines().end_ahead();
    }
    release_private();
  }
  return n;
}

void Device::release_private() {
  if (private_refs_.fetch_sub(1) == 1) delete this;
}

// The reference is taken on the device, not on the context: the context is owned by the device and
// deleted in its destructor, so holding it means holding the device.
void Device::GetImmediateContext(ID3D11DeviceContext** context) {
  if (!context) return;
  AddRef();
  *context = context_;
}

// The parent of a DXGI device is its adapter, so the request is passed to the adapter's
// QueryInterface(), which also settles the interface and the reference.
HRESULT Device::GetParent(REFIID riid, void** parent) { return adapter_->QueryInterface(riid, parent); }

HRESULT Device::GetAdapter(IDXGIAdapter** adapter) {
  if (!adapter) return E_INVALIDARG;
  adapter_->AddRef();
  *adapter = adapter_;
  return S_OK;
}

// ---------------------------------------------------------------- memory

bool Device::allocate(const VkMemoryRequirements& req, bool host_visible, Allocation* out) {
  // Host memory must be coherent as well as visible, since writes through the mapping are not
  // flushed explicitly. All wanted bits must be present: visible (2) plus coherent (4) make 6, so
  // a type with flags 2 gives 2 & 6 = 2 and is passed over, while one with flags 15 gives 6 and
  // fits.
  const VkMemoryPropertyFlags want = host_visible
                                         ? (VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)
                                         : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  int chosen = -1;
  for (uint32_t i = 0; i < mem_props_.memoryTypeCount; ++i) {
    // Bit i of memoryTypeBits says whether the resource may live in type i.
    if (!(req.memoryTypeBits & (1u << i))) continue;
    if ((mem_props_.memoryTypes[i].propertyFlags & want) == want) {
      chosen = int(i);
      break;
    }
  }
  // Device-local memory is a preference, so the lowest allowed type serves if none has it: with
  // bits 0110 that is type 1. Host-visible memory has no such fallback, because the caller needs
  // the mapping.
  if (chosen < 0 && !host_visible) {
    for (uint32_t i = 0; i < mem_props_.memoryTypeCount && chosen < 0; ++i)
      if (req.memoryTypeBits & (1u << i)) chosen = int(i);
  }
  if (chosen < 0) return false;
  VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
  ai.allocationSize = req.size;
  ai.memoryTypeIndex = uint32_t(chosen);
  if (vkAllocateMemory(device_, &ai, nullptr, &out->memory) != VK_SUCCESS) return false;
  out->mapped = nullptr;
  // The mapping stays for the life of the allocation; freeing the memory ends it, so no unmap call
  // is needed.
  if (host_visible && vkMapMemory(device_, out->memory, 0, VK_WHOLE_SIZE, 0, &out->mapped) != VK_SUCCESS) {
    vkFreeMemory(device_, out->memory, nullptr);
    return false;
  }
  return true;
}

void Device::free(const Allocation& a) {
  if (a.memory) vkFreeMemory(device_, a.memory, nullptr);
}

// ---------------------------------------------------------------- submissions

uint64_t Device::completed_serial() {
  uint64_t v = 0;
  // If the query fails, the last known value is returned. That can only understate progress, so
  // nothing is released too early.
  if (vkGetSemaphoreCounterValue(device_, timeline_, &v) == VK_SUCCESS) completed_ = v;
  return completed_;
}

// Makes current_ ready for recording, from a recycled submission if there is one and otherwise
// with a new command pool and buffer. The caller sets current_.serial beforehand.
bool Device::begin_submission() {
  if (!spare_.empty()) {
    // The spare submission still carries its old serial, so the new one is saved across the move.
    // If current_ is 9 and the spare was 5, losing the 9 would have the GPU signal a value the
    // timeline has already passed.
    uint64_t serial = current_.serial;
    current_ = std::move(spare_.back());
    spare_.pop_back();
    current_.serial = serial;
  } else {
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pci.queueFamilyIndex = queue_family_;
    if (vkCreateCommandPool(device_, &pci, command_memory(), &current_.pool) != VK_SUCCESS) return false;
    // Counts newly made pools, one command buffer each; reusing a spare leaves it unchanged.
    ++command_buffers_;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = current_.pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device_, &ai, &current_.cmd) != VK_SUCCESS) return false;
  }
  current_.used = false;
  VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
  bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
  return vkBeginCommandBuffer(current_.cmd, &bi) == VK_SUCCESS;
}

// Submissions finish in serial order on the one queue, so checking the front is enough. With 5, 6
// and 7 in flight and 6 complete, 5 and 6 are recycled and the loop stops at 7.
void Device::recycle() {
  const uint64_t done = completed_serial();
  while (!in_flight_.empty() && in_flight_.front().serial <= done) {
    Submission s = std::move(in_flight_.front());
    in_flight_.pop_front();
    for (auto& g : s.garbage) g();
    s.garbage.clear();
    for (auto& c : s.chunks) {
      c.used = 0;
      // Oversized chunks are destroyed rather than kept, so one large upload does not hold its
      // memory for the rest of the run.
      if (c.size == kChunkSize) {
        spare_chunks_.push_back(c);
      } else {
        vkDestroyBuffer(device_, c.buffer, nullptr);
        free(c.memory);
      }
    }
    s.chunks.clear();
    // Invalidates all sets from the pool at once. Callers therefore must not keep a set from
    // allocate_set() beyond the submission it was allocated in.
    for (auto p : s.pools) vkResetDescriptorPool(device_, p, 0);
    s.pool_index = 0;
    // The whole pool is reset because it was created without the flag that permits resetting
    // single command buffers.
    vkResetCommandPool(device_, s.pool, 0);
    spare_.push_back(std::move(s));
  }
}

void Device::play_held() {
  if (context_) context_->play_held();
}

// Submits what has been recorded and opens the next command buffer. Held calls are played and
// rendering is ended first, since both still record into the buffer being closed. The two
// semaphores are optional binary ones, for work outside the timeline; null leaves them out.
void Device::flush(VkSemaphore wait_semaphore, VkSemaphore signal_semaphore) {
  play_held();
  if (context_) context_->end_rendering();
  vkEndCommandBuffer(current_.cmd);
  uint64_t serial = current_.serial;
  VkTimelineSemaphoreSubmitInfo tl{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
  // Each semaphore needs a value entry, but the value is ignored for a binary one, hence the 0.
  // Submission 7 signals 7 on the timeline, and the next one is numbered 8.
  uint64_t signal_values[2] = {serial, 0};
  uint64_t wait_values[1] = {0};
  VkSemaphore signals[2] = {timeline_, signal_semaphore};
  VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
  tl.signalSemaphoreValueCount = signal_semaphore ? 2 : 1;
  tl.pSignalSemaphoreValues = signal_values;
  tl.waitSemaphoreValueCount = wait_semaphore ? 1 : 0;
  tl.pWaitSemaphoreValues = wait_values;
  VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
  si.pNext = &tl;
  si.commandBufferCount = 1;
  si.pCommandBuffers = &current_.cmd;
  si.signalSemaphoreCount = signal_semaphore ? 2 : 1;
  si.pSignalSemaphores = signals;
  si.waitSemaphoreCount = wait_semaphore ? 1 : 0;
  si.pWaitSemaphores = &wait_semaphore;
  si.pWaitDstStageMask = &wait_stage;
  // Even after a failure the submission goes to in_flight_, so its garbage and chunks keep an
  // owner and the destructor can free them.
  if (vkQueueSubmit(queue_, 1, &si, VK_NULL_HANDLE) != VK_SUCCESS) lost_ = true;
  in_flight_.push_back(std::move(current_));
  // Replaces the moved-from contents with an empty submission before the next serial is set.
  current_ = Submission{};
  current_.serial = serial + 1;
  recycle();
  // Nothing else holds the CPU back when the GPU is slower than recording (a
  // software driver, a title flushing without presenting): wait for the oldest
  // submissions, so that what in-flight command buffers, upload chunks and
  // buffer versions hold stays bounded.
  while (in_flight_.size() > kMaxSubmissionsInFlight && !lost_) {
    // The size is compared afterwards because a failed wait returns as well; without that test the
    // loop could spin on a serial that is not going to arrive.
    const size_t before = in_flight_.size();
    wait_submitted(in_flight_.front().serial);
    recycle();
    if (in_flight_.size() == before) break;  // no progress: the device is lost
  }
  // Comes after the recycling so that a submission just finished can be reused at once.
  if (!begin_submission()) lost_ = true;
  // A new command buffer inherits no pipeline, descriptor sets or dynamic state from the previous
  // one, so the context has to know that its earlier bindings are gone.
  if (context_) context_->on_new_command_buffer();
}

void Device::wait(uint64_t serial) {
  // Serials start at 1, so 0 names no submission and there is nothing to wait for.
  if (serial == 0) return;
  // A serial equal to current_.serial belongs to work still being recorded. Without the flush the
  // GPU would not signal it, and the wait, which has no timeout, would not return.
  if (serial >= current_.serial) flush();
  if (completed_serial() >= serial) return;
  wait_submitted(serial);
  recycle();
}

// Requires a serial that has already been submitted. Unlike wait() it neither flushes nor
// recycles, which lets flush() call it while no command buffer is open.
void Device::wait_submitted(uint64_t serial) {
  if (completed_serial() >= serial) return;
  VkSemaphoreWaitInfo wi{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
  wi.semaphoreCount = 1;
  wi.pSemaphores = &timeline_;
  wi.pValues = &serial;
  if (vkWaitSemaphores(device_, &wi, UINT64_MAX) != VK_SUCCESS) lost_ = true;
}

// Hands out mapped space that belongs to the current submission. The caller writes through the
// pointer and must record its use before the next flush, because the chunk returns to the spare
// list once this submission completes. False means that no buffer or memory could be made.
bool Device::upload(VkDeviceSize size, VkDeviceSize align, UploadSpace* out) {
  if (align < 16) align = 16;
  for (auto& c : current_.chunks) {
    // Rounds up by division, so the alignment need not be a power of two. With used at 100 and an
    // alignment of 16, at is 115 / 16 * 16 = 112, and 50 bytes then leave used at 162. The first
    // chunk with room wins, so small uploads still fill earlier chunks.
    VkDeviceSize at = (c.used + align - 1) / align * align;
    if (at + size <= c.size) {
      c.used = at + size;
      *out = {c.buffer, at, static_cast<uint8_t*>(c.memory.mapped) + at};
      return true;
    }
  }
  Chunk c;
  if (size <= kChunkSize && !spare_chunks_.empty()) {
    c = spare_chunks_.back();
    spare_chunks_.pop_back();
  } else {
    // A request above 4 MiB gets a buffer of exactly its own size: 5 MiB makes a 5 MiB chunk,
    // which recycle() later destroys.
    c.size = size <= kChunkSize ? kChunkSize : size;
    VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bci.size = c.size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (vkCreateBuffer(device_, &bci, nullptr, &c.buffer) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device_, c.buffer, &req);
    if (!allocate(req, true, &c.memory)) {
      vkDestroyBuffer(device_, c.buffer, nullptr);
      return false;
    }
    vkBindBufferMemory(device_, c.buffer, c.memory.memory, 0);
  }
  // The first piece sits at offset 0, which satisfies any alignment.
  c.used = size;
  current_.chunks.push_back(c);
  *out = {c.buffer, 0, static_cast<uint8_t*>(c.memory.mapped)};
  return true;
}

// Pools before pool_index have already run out in this submission; a new one is made when the
// index passes the last. Sets are not freed one by one but come back when recycle() resets the
// pools. Returns VK_NULL_HANDLE on failure.
VkDescriptorSet Device::allocate_set(VkDescriptorSetLayout layout) {
  for (;;) {
    if (current_.pool_index == current_.pools.size()) {
      // Descriptors are shared by all 512 sets of a pool: 4096 uniform buffers, for instance, are
      // eight per set on average. Sets that need more exhaust the pool before its set count does,
      // and the loop then moves on to another.
      VkDescriptorPoolSize sizes[] = {
          {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, kSetsPerPool * 8},   {VK_DESCRIPTOR_TYPE_SAMPLER, kSetsPerPool * 4},
          {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kSetsPerPool * 4},    {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, kSetsPerPool},
          {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, kSetsPerPool}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kSetsPerPool},
      };
      VkDescriptorPoolCreateInfo pci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      pci.maxSets = kSetsPerPool;
      pci.poolSizeCount = 6;
      pci.pPoolSizes = sizes;
      VkDescriptorPool pool;
      if (vkCreateDescriptorPool(device_, &pci, nullptr, &pool) != VK_SUCCESS) return VK_NULL_HANDLE;
      current_.pools.push_back(pool);
    }
    VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    ai.descriptorPool = current_.pools[current_.pool_index];
    ai.descriptorSetCount = 1;
    ai.pSetLayouts = &layout;
    VkDescriptorSet set;
    VkResult r = vkAllocateDescriptorSets(device_, &ai, &set);
    if (r == VK_SUCCESS) return set;
    // A full or fragmented pool is a reason to try the next one; any other error is final.
    if (r != VK_ERROR_OUT_OF_POOL_MEMORY && r != VK_ERROR_FRAGMENTED_POOL) return VK_NULL_HANDLE;
    ++current_.pool_index;
  }
}

// Runs destroy at once if the open submission is unused and none is in flight. Otherwise it waits
// for the current submission to complete, even if just an older one used the object: that may be
// later than necessary but not too early. The callback must own or copy what it needs, as it can
// run much later.
void Device::defer(std::function<void()> destroy) {
  if (!current_.used && in_flight_.empty()) {
    destroy();
    return;
  }
  current_.garbage.push_back(std::move(destroy));
}

// ---------------------------------------------------------------- creation

HRESULT Device::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* data, ID3D11Buffer** buffer) {
  // Cleared before any check, so the caller sees null on each failing path. The other Create
  // methods follow the same pattern.
  if (buffer) *buffer = nullptr;
  if (!desc) return E_INVALIDARG;
  Buffer* b = nullptr;
  HRESULT hr = Buffer::create(this, *desc, data, &b);
  if (FAILED(hr)) return hr;
  return hand_out(b, buffer);
}

HRESULT Device::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                ID3D11Texture2D** texture) {
  if (texture) *texture = nullptr;
  if (!desc) return E_INVALIDARG;
  Texture2D* t = nullptr;
  HRESULT hr = create_texture2d(this, *desc, data, &t);
  if (FAILED(hr)) return hr;
  return hand_out(t, texture);
}

HRESULT Device::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* data,
                                ID3D11Texture3D** texture) {
  if (texture) *texture = nullptr;
  if (!desc) return E_INVALIDARG;
  Texture3D* t = nullptr;
  HRESULT hr = create_texture3d(this, *desc, data, &t);
  if (FAILED(hr)) return hr;
  return hand_out(t, texture);
}

HRESULT Device::CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                         ID3D11ShaderResourceView** view) {
  if (view) *view = nullptr;
  ShaderResourceView* v = nullptr;
  // Neither a null resource nor a null desc is rejected here; both go on to create_srv(). In D3D11
  // a null desc is legal and asks for a view of the whole resource in its own format. The other
  // three view methods do the same with their helpers.
  HRESULT hr = create_srv(this, resource, desc, &v);
  if (FAILED(hr)) return hr;
  return hand_out(v, view);
}

HRESULT Device::CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                          ID3D11UnorderedAccessView** view) {
  if (view) *view = nullptr;
  UnorderedAccessView* v = nullptr;
  HRESULT hr = create_uav(this, resource, desc, &v);
  if (FAILED(hr)) return hr;
  return hand_out(v, view);
}

HRESULT Device::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                       ID3D11RenderTargetView** view) {
  if (view) *view = nullptr;
  RenderTargetView* v = nullptr;
  HRESULT hr = create_rtv(this, resource, desc, &v);
  if (FAILED(hr)) return hr;
  return hand_out(v, view);
}

HRESULT Device::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                       ID3D11DepthStencilView** view) {
  if (view) *view = nullptr;
  DepthStencilView* v = nullptr;
  HRESULT hr = create_dsv(this, resource, desc, &v);
  if (FAILED(hr)) return hr;
  return hand_out(v, view);
}

HRESULT Device::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count, const void* bytecode,
                                  SIZE_T length, ID3D11InputLayout** layout) {
  if (layout) *layout = nullptr;
  InputLayout* l = nullptr;
  HRESULT hr = InputLayout::create(this, elements, count, bytecode, length, &l);
  if (FAILED(hr)) return hr;
  return hand_out(l, layout);
}

template <class T, class I>
static HRESULT create_shader_object(Device* d, const void* bytecode, SIZE_T length, uint32_t stage, I** out) {
  if (out) *out = nullptr;
  ShaderCore core;
  HRESULT hr = make_shader(d, bytecode, length, stage, &core);
  if (FAILED(hr)) return hr;
  auto* s = new (std::nothrow) T(d);
  if (!s) {
    // Until core is moved into an object, this function owns the shader module, so it has to be
    // destroyed by hand here.
    vkDestroyShaderModule(d->vk(), core.module, nullptr);
    return E_OUTOFMEMORY;
  }
  s->core = std::move(core);
  return hand_out(s, out);
}

HRESULT Device::CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                                   ID3D11VertexShader** shader) {
  return create_shader_object<VertexShader>(this, bytecode, length, shader_blob::kVertex, shader);
}
HRESULT Device::CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                                     ID3D11GeometryShader** shader) {
  return create_shader_object<GeometryShader>(this, bytecode, length, shader_blob::kGeometry, shader);
}
HRESULT Device::CreateGeometryShaderWithStreamOutput(const void* bytecode, SIZE_T length,
                                                     const D3D11_SO_DECLARATION_ENTRY* entries, UINT entry_count,
                                                     const UINT* strides, UINT stride_count, UINT rasterized_stream,
                                                     ID3D11ClassLinkage*, ID3D11GeometryShader** shader) {
  if (shader) *shader = nullptr;
  // Stream output is carried by transform feedback, so it is refused when that extension or any of
  // its three functions is missing.
  if (!xfb_.begin) return E_NOTIMPL;
  ShaderCore core;
  HRESULT hr = make_stream_output_shader(this, bytecode, length, entries, entry_count, strides, stride_count,
                                         rasterized_stream, &core);
  if (FAILED(hr)) return hr;
  auto* s = new (std::nothrow) GeometryShader(this);
  if (!s) {
    vkDestroyShaderModule(device_, core.module, nullptr);
    return E_OUTOFMEMORY;
  }
  s->core = std::move(core);
  return hand_out(s, shader);
}
HRESULT Device::CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                                  ID3D11PixelShader** shader) {
  return create_shader_object<PixelShader>(this, bytecode, length, shader_blob::kPixel, shader);
}
HRESULT Device::CreateComputeShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                                    ID3D11ComputeShader** shader) {
  return create_shader_object<ComputeShader>(this, bytecode, length, shader_blob::kCompute, shader);
}

HRESULT Device::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  auto* s = new (std::nothrow) BlendState(this, normalize(*desc));
  if (!s) return E_OUTOFMEMORY;
  return hand_out(s, state);
}
HRESULT Device::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  auto* s = new (std::nothrow) DepthStencilState(this, normalize(*desc));
  if (!s) return E_OUTOFMEMORY;
  return hand_out(s, state);
}
HRESULT Device::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  // Checked ahead of normalize() so that values outside the two enumerations are reported to the
  // caller instead of reaching pipeline creation.
  if (desc->FillMode != D3D11_FILL_SOLID && desc->FillMode != D3D11_FILL_WIREFRAME) return E_INVALIDARG;
  if (desc->CullMode < D3D11_CULL_NONE || desc->CullMode > D3D11_CULL_BACK) return E_INVALIDARG;
  auto* s = new (std::nothrow) RasterizerState(this, normalize(*desc));
  if (!s) return E_OUTOFMEMORY;
  return hand_out(s, state);
}
HRESULT Device::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
  if (state) *state = nullptr;
  if (!desc) return E_INVALIDARG;
  SamplerState* s = nullptr;
  HRESULT hr = SamplerState::create(this, *desc, &s);
  if (FAILED(hr)) return hr;
  return hand_out(s, state);
}
HRESULT Device::CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) {
  if (query) *query = nullptr;
  if (!desc) return E_INVALIDARG;
  if (desc->Query != D3D11_QUERY_EVENT) return E_NOTIMPL;  // only event queries are carried
  auto* q = new (std::nothrow) Query(this, *desc);
  if (!q) return E_OUTOFMEMORY;
  return hand_out(q, query);
}
HRESULT Device::CreateDeferredContext(UINT flags, ID3D11DeviceContext** context) {
  if (context) *context = nullptr;
  // D3D11 defines no flags for this call, so any non-zero value is an error.
  if (flags) return E_INVALIDARG;
  auto* c = new (std::nothrow) DeferredContext(this);
  if (!c) return E_OUTOFMEMORY;
  return hand_out(c, context);
}

// Translates the driver's format features for optimal tiling into D3D11 support bits. An unknown
// format, or one for which no bit results, gives E_FAIL with *support at 0.
HRESULT Device::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
  if (!support) return E_INVALIDARG;
  *support = 0;
  const FormatInfo* f = format_info(format);
  if (!f) return E_FAIL;
  // Formats with no colour equivalent are looked up by their depth format instead.
  VkFormat vk = f->vk != VK_FORMAT_UNDEFINED ? f->vk : f->depth_vk;
  VkFormatProperties p;
  vkGetPhysicalDeviceFormatProperties(physical_, vk, &p);
  UINT s = 0;
  const auto opt = p.optimalTilingFeatures;
  if (opt & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)
    s |= D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_TEXTURE3D | D3D11_FORMAT_SUPPORT_TEXTURECUBE |
         D3D11_FORMAT_SUPPORT_SHADER_LOAD | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE | D3D11_FORMAT_SUPPORT_MIP |
         D3D11_FORMAT_SUPPORT_CPU_LOCKABLE | D3D11_FORMAT_SUPPORT_SHADER_GATHER;
  if (opt & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)
    s |= D3D11_FORMAT_SUPPORT_RENDER_TARGET | D3D11_FORMAT_SUPPORT_MULTISAMPLE_RENDERTARGET |
         D3D11_FORMAT_SUPPORT_MULTISAMPLE_RESOLVE | D3D11_FORMAT_SUPPORT_MULTISAMPLE_LOAD;
  if (opt & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) s |= D3D11_FORMAT_SUPPORT_BLENDABLE;
  // Mip generation needs each level to be blitted from the one above with linear filtering, so
  // both blit directions and the filter are required, along with rendering to the format.
  if ((opt & VK_FORMAT_FEATURE_BLIT_SRC_BIT) && (opt & VK_FORMAT_FEATURE_BLIT_DST_BIT) &&
      (opt & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) && (opt & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT))
    s |= D3D11_FORMAT_SUPPORT_MIP_AUTOGEN;
  // Asked separately because a format can have both a colour and a depth equivalent; the depth
  // bits are then added to those found for the colour one.
  if (f->depth_vk != VK_FORMAT_UNDEFINED) {
    VkFormatProperties dp;
    vkGetPhysicalDeviceFormatProperties(physical_, f->depth_vk, &dp);
    if (dp.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT)
      s |= D3D11_FORMAT_SUPPORT_DEPTH_STENCIL | D3D11_FORMAT_SUPPORT_TEXTURE2D;
    if (dp.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT)
      s |= D3D11_FORMAT_SUPPORT_SHADER_SAMPLE_COMPARISON | D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;
  }
  if (opt & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) s |= D3D11_FORMAT_SUPPORT_TYPED_UNORDERED_ACCESS_VIEW;
  if (p.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT)
    s |= D3D11_FORMAT_SUPPORT_IA_VERTEX_BUFFER | D3D11_FORMAT_SUPPORT_BUFFER;
  if (format == DXGI_FORMAT_R16_UINT || format == DXGI_FORMAT_R32_UINT) s |= D3D11_FORMAT_SUPPORT_IA_INDEX_BUFFER;
  if (format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM) s |= D3D11_FORMAT_SUPPORT_DISPLAY;
  *support = s;
  return s ? S_OK : E_FAIL;
}

HRESULT Device::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT samples, UINT* levels) {
  if (!levels) return E_INVALIDARG;
  *levels = 0;
  const FormatInfo* f = format_info(format);
  // A count of 0 is an error, while an unknown format or an unusable count succeeds with 0 levels.
  // The last test finds powers of two: 4 & 3 is 0 and passes, 3 & 2 is 2 and does not.
  if (!f || samples == 0 || samples > 32 || (samples & (samples - 1))) return samples ? S_OK : E_FAIL;
  VkFormat vk = f->vk != VK_FORMAT_UNDEFINED ? f->vk : f->depth_vk;
  VkImageFormatProperties p;
  const bool depth = is_depth_format(vk);
  VkResult r = vkGetPhysicalDeviceImageFormatProperties(
      physical_, vk, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
      depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &p);
  // Vulkan's sample count bits equal the counts themselves, so the number can be used as a mask:
  // with sampleCounts of 5, that is 1 and 4, asking for 4 matches and asking for 2 does not. One
  // quality level is reported at most.
  if (r == VK_SUCCESS && (p.sampleCounts & samples)) *levels = 1;
  return S_OK;
}

// Gives equal inputs the same id and different inputs different ids. The key holds the full bytes
// rather than a hash, so two shaders cannot collide. The map is guarded by code_mutex_; the key is
// built before locking to keep the locked part short.
uint64_t Device::code_identity(uint32_t stage, uint32_t variant, const void* code, size_t code_bytes,
                               const void* derived, size_t derived_bytes) {
  // The lengths are part of the key because the two byte runs are joined without a separator: "ab"
  // with "c" and "a" with "bc" would otherwise give the same key, but lengths 2, 1 and 1, 2 keep
  // them apart.
  const uint64_t lengths[2] = {code_bytes, derived_bytes};
  std::string key;
  key.reserve(sizeof stage + sizeof variant + sizeof lengths + code_bytes + derived_bytes);
  key.append(reinterpret_cast<const char*>(&stage), sizeof stage);
  key.append(reinterpret_cast<const char*>(&variant), sizeof variant);
  key.append(reinterpret_cast<const char*>(lengths), sizeof lengths);
  if (code_bytes) key.append(static_cast<const char*>(code), code_bytes);
  if (derived_bytes) key.append(static_cast<const char*>(derived), derived_bytes);
  std::lock_guard<std::mutex> lock(code_mutex_);
  // One lookup both finds and inserts. The 0 is a placeholder replaced under the same lock, so
  // another thread cannot see it.
  auto [it, added] = code_ids_.try_emplace(std::move(key), 0);
  if (added) it->second = next_id();
  return it->second;
}

}  // namespace plov::d3d11

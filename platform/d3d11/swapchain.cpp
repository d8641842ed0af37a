/*
 * Puts DXGI on top of Vulkan and SDL2: it describes the GPU, builds swap chains for SDL windows,
 * copies the back buffer into a window image at Present and creates devices for the two entry
 * points at the end. A chain request travels from the device's adapter to its factory and on to
 * SwapChain::create, which sets up the surface, the Vulkan chain and the back buffer in that
 * order. The Vulkan chain is torn down and rebuilt when the present mode changes, the buffers are
 * resized or the surface goes out of date, while the back buffer texture lives on separately.
 * Without a Vulkan chain, Present only flushes the recorded work. Semaphore pairs are taken in
 * turn by frame_, and each one remembers the submission that last used it.
 */
#include "swapchain.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cstring>

#include "context.h"

namespace plov::d3d11 {

// ---------------------------------------------------------------- adapter

Adapter::Adapter(Device* d) : device_(d), factory_(new Factory(d)) {}
// The factory keeps no count of its own, as its AddRef and Release go to the device, so it is
// deleted here directly and lives as long as the adapter.
Adapter::~Adapter() { delete factory_; }

HRESULT Adapter::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDXGIObject || riid == IID_IDXGIAdapter) {
    *out = static_cast<IDXGIAdapter*>(this);
    // This counts on the device, so a caller holding the adapter keeps the whole device alive.
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;  // IDXGIAdapter3's budget queries are not offered
}

// The factory's QueryInterface checks parent for null, clears it and adds the reference.
HRESULT Adapter::GetParent(REFIID riid, void** parent) { return factory_->QueryInterface(riid, parent); }

HRESULT Adapter::GetDesc(DXGI_ADAPTER_DESC* desc) {
  if (!desc) return E_INVALIDARG;
  // Zeroing first gives the two memory sums below their starting value and terminates the
  // description.
  std::memset(desc, 0, sizeof *desc);
  const VkPhysicalDeviceProperties& p = device_->properties();
  // Stopping at 127 leaves the last of the 128 characters zero. Going through uint8_t keeps a byte
  // above 0x7f from being sign-extended into a wrong wide character.
  for (size_t i = 0; i < 127 && p.deviceName[i]; ++i) desc->Description[i] = WCHAR(uint8_t(p.deviceName[i]));
  desc->VendorId = p.vendorID;
  desc->DeviceId = p.deviceID;
  VkPhysicalDeviceMemoryProperties mp;
  vkGetPhysicalDeviceMemoryProperties(device_->physical(), &mp);
  const bool discrete = p.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
  for (uint32_t i = 0; i < mp.memoryHeapCount; ++i) {
    const bool local = mp.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT;
    // Device-local heaps count as dedicated only on a discrete GPU. A discrete card with an 8 GiB
    // local heap and a 16 GiB host heap reports 8 dedicated and 16 shared; an integrated GPU with
    // one 16 GiB local heap reports 0 and 16.
    if (local && discrete)
      desc->DedicatedVideoMemory += SIZE_T(mp.memoryHeaps[i].size);
    else
      desc->SharedSystemMemory += SIZE_T(mp.memoryHeaps[i].size);
  }
  return S_OK;
}

// ---------------------------------------------------------------- factory

HRESULT Factory::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDXGIObject || riid == IID_IDXGIFactory) {
    *out = static_cast<IDXGIFactory*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// An unknown flag is refused before window_ changes, so a failed call keeps the earlier
// association.
HRESULT Factory::MakeWindowAssociation(HWND window, UINT flags) {
  // SDL2 owns the window's keys and modes here; the association only records the window.
  if (flags & ~(DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER | DXGI_MWA_NO_PRINT_SCREEN))
    return DXGI_ERROR_INVALID_CALL;
  window_ = window;
  return S_OK;
}

HRESULT Factory::GetWindowAssociation(HWND* window) {
  if (!window) return DXGI_ERROR_INVALID_CALL;
  *window = window_;
  return S_OK;
}

// The chain is built on the factory's own device_; the device argument is only checked for null.
// The caller's desc is not written, so a size taken from the window shows up in the chain's
// GetDesc instead.
HRESULT Factory::CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swap_chain) {
  // Cleared before the checks, so that each failing path leaves the caller a null pointer.
  if (swap_chain) *swap_chain = nullptr;
  if (!device || !desc || !swap_chain) return DXGI_ERROR_INVALID_CALL;
  SwapChain* s = nullptr;
  HRESULT hr = SwapChain::create(device_, *desc, &s);
  if (FAILED(hr)) return hr;
  *swap_chain = s;
  return S_OK;
}

// ---------------------------------------------------------------- swap chain

HRESULT SwapChain::create(Device* d, const DXGI_SWAP_CHAIN_DESC& desc, SwapChain** out) {
  // Accepts 1 to 16 buffers. The number bounds the index in GetBuffer and influences the Vulkan
  // image count, but only one back buffer texture is made.
  if (desc.BufferCount == 0 || desc.BufferCount > 16) return DXGI_ERROR_INVALID_CALL;
  if (desc.SwapEffect != DXGI_SWAP_EFFECT_DISCARD && desc.SwapEffect != DXGI_SWAP_EFFECT_SEQUENTIAL &&
      desc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL && desc.SwapEffect != DXGI_SWAP_EFFECT_FLIP_DISCARD)
    return DXGI_ERROR_INVALID_CALL;
  // The two flip effects have the highest values of the four accepted, so one comparison selects
  // them. As in DXGI, they need at least two buffers and no multisampling.
  if (desc.SwapEffect >= DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL && (desc.BufferCount < 2 || desc.SampleDesc.Count > 1))
    return DXGI_ERROR_INVALID_CALL;
  // The new chain holds one reference. Each failure below drops it with Release, which runs the
  // destructor; that tests every handle and so copes with a half-built chain.
  auto* s = new (std::nothrow) SwapChain(d);
  if (!s) return E_OUTOFMEMORY;
  s->desc_ = desc;
  if (desc.OutputWindow) {
    auto* window = static_cast<SDL_Window*>(desc.OutputWindow);
    // A zero side means the window's own size, and each side is filled separately: 0x600 on an
    // 800x500 drawable becomes 800x600. The lower bound of 1 keeps a window with no drawable area
    // from giving a zero-sized texture.
    if (s->desc_.BufferDesc.Width == 0 || s->desc_.BufferDesc.Height == 0) {
      int w = 0, h = 0;
      SDL_Vulkan_GetDrawableSize(window, &w, &h);
      if (!s->desc_.BufferDesc.Width) s->desc_.BufferDesc.Width = UINT(std::max(w, 1));
      if (!s->desc_.BufferDesc.Height) s->desc_.BufferDesc.Height = UINT(std::max(h, 1));
    }
    // The surface has to exist before the mode is chosen, because wanted_mode answers FIFO at once
    // when there is none.
    if (!SDL_Vulkan_CreateSurface(window, d->instance(), &s->surface_)) {
      s->Release();
      return DXGI_ERROR_INVALID_CALL;
    }
    // Made for a present that does not wait (the runtime's), so that the
    // first one does not make the chain again.
    s->present_mode_ = s->wanted_mode(0, 0);
    if (!s->make_swapchain()) {
      s->Release();
      return DXGI_ERROR_INVALID_CALL;
    }
  } else if (desc.BufferDesc.Width == 0 || desc.BufferDesc.Height == 0) {
    // With no window there is nothing to take a missing size from. A windowless chain with both
    // sides given is valid: it has a back buffer but no surface.
    s->Release();
    return DXGI_ERROR_INVALID_CALL;
  }
  // Comes after the size has been settled, since the texture is made from desc_ and not from the
  // caller's desc.
  HRESULT hr = s->make_back_buffer();
  if (FAILED(hr)) {
    s->Release();
    return hr;
  }
  *out = s;
  return S_OK;
}

// Replaces back_ without releasing the earlier texture, so a caller that has one must save it
// first, as ResizeBuffers does. On failure back_ is untouched, because create_texture2d writes its
// result only on success.
HRESULT SwapChain::make_back_buffer() {
  D3D11_TEXTURE2D_DESC td{};
  td.Width = desc_.BufferDesc.Width;
  td.Height = desc_.BufferDesc.Height;
  td.MipLevels = 1;
  td.ArraySize = 1;
  td.Format = desc_.BufferDesc.Format;
  // A sample count of 0 is read as 1, as init_core accepts only 1, 2, 4 and 8.
  td.SampleDesc = {std::max(desc_.SampleDesc.Count, 1u), 0};
  td.Usage = D3D11_USAGE_DEFAULT;
  td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
  return create_texture2d(device_, td, nullptr, &back_);
}

// Builds the window chain from surface_, desc_ and present_mode_, so these must be set beforehand.
// Any earlier chain must have gone through destroy_swapchain, because the handle and the semaphore
// lists are overwritten here.
bool SwapChain::make_swapchain() {
  VkPhysicalDevice phys = device_->physical();
  VkBool32 supported = VK_FALSE;
  // Presenting is a property of the queue family and surface together, so a GPU that renders well
  // may still be unable to show images in this window.
  vkGetPhysicalDeviceSurfaceSupportKHR(phys, device_->queue_family(), surface_, &supported);
  if (!supported) return false;
  VkSurfaceCapabilitiesKHR caps;
  if (vkGetPhysicalDeviceSurfaceCapabilitiesKHR(phys, surface_, &caps) != VK_SUCCESS) return false;
  uint32_t n = 0;
  vkGetPhysicalDeviceSurfaceFormatsKHR(phys, surface_, &n, nullptr);
  std::vector<VkSurfaceFormatKHR> formats(n);
  vkGetPhysicalDeviceSurfaceFormatsKHR(phys, surface_, &n, formats.data());
  if (formats.empty()) return false;
  VkSurfaceFormatKHR chosen = formats[0];
  // R8G8B8A8 wins and ends the search, B8G8R8A8 is kept while looking further, and the first
  // format offered is the fallback. For B8G8R8A8 followed by R8G8B8A8 the second is taken.
  for (const auto& f : formats)
    if (f.format == VK_FORMAT_R8G8B8A8_UNORM || f.format == VK_FORMAT_B8G8R8A8_UNORM) {
      chosen = f;
      if (f.format == VK_FORMAT_R8G8B8A8_UNORM) break;
    }
  surface_format_ = chosen.format;
  extent_ = caps.currentExtent;
  // A width of 0xffffffff is Vulkan's sign that the surface takes its size from the chain, so the
  // back buffer's size is used.
  if (extent_.width == 0xffffffffu) extent_ = {desc_.BufferDesc.Width, desc_.BufferDesc.Height};
  // A minimised window can report a 0x0 extent, for which Vulkan allows no chain.
  if (extent_.width == 0 || extent_.height == 0) return false;
  VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
  ci.surface = surface_;
  // Asks for the buffer count, at most 3 and at least what the surface needs. With a surface
  // minimum of 2, BufferCount 1 gives 2 and BufferCount 8 gives 3. A maxImageCount of 0 means no
  // upper limit, hence the test on the next line.
  ci.minImageCount = std::max(caps.minImageCount, std::min(desc_.BufferCount, 3u));
  if (caps.maxImageCount) ci.minImageCount = std::min(ci.minImageCount, caps.maxImageCount);
  ci.imageFormat = chosen.format;
  ci.imageColorSpace = chosen.colorSpace;
  ci.imageExtent = extent_;
  ci.imageArrayLayers = 1;
  // Window images are only ever the target of the blit in Present, never rendered to or sampled.
  ci.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
  ci.preTransform = caps.currentTransform;
  // Vulkan wants exactly one alpha mode. Where opaque is missing, x & -x keeps the lowest bit
  // offered: 1010 in binary becomes 0010.
  ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                          ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                          : VkCompositeAlphaFlagBitsKHR(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
  ci.presentMode = present_mode_;
  ci.clipped = VK_TRUE;
  if (vkCreateSwapchainKHR(device_->vk(), &ci, nullptr, &swapchain_) != VK_SUCCESS) return false;
  n = 0;
  vkGetSwapchainImagesKHR(device_->vk(), swapchain_, &n, nullptr);
  images_.resize(n);
  vkGetSwapchainImagesKHR(device_->vk(), swapchain_, &n, images_.data());
  // One semaphore pair more than there are images: 3 images give 4 pairs. Pairs go by frame and
  // not by image, because the acquire needs its semaphore before the image index is known.
  const size_t slots = n + 1;
  VkSemaphoreCreateInfo sci{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
  acquired_.resize(slots);
  rendered_.resize(slots);
  // Old serials need not carry over, since destroy_swapchain let the device go idle before the
  // semaphores they guarded were destroyed.
  slot_serial_.assign(slots, 0);
  for (size_t i = 0; i < slots; ++i) {
    vkCreateSemaphore(device_->vk(), &sci, nullptr, &acquired_[i]);
    vkCreateSemaphore(device_->vk(), &sci, nullptr, &rendered_[i]);
  }
  return true;
}

// Does nothing without a chain, so it can be called again and from the destructor of a windowless
// chain.
void SwapChain::destroy_swapchain() {
  if (!swapchain_) return;
  // Submitted work may still use the semaphores and images, and Vulkan forbids destroying them
  // until it has finished.
  vkDeviceWaitIdle(device_->vk());
  for (auto s : acquired_) vkDestroySemaphore(device_->vk(), s, nullptr);
  for (auto s : rendered_) vkDestroySemaphore(device_->vk(), s, nullptr);
  acquired_.clear();
  rendered_.clear();
  // The images belong to the Vulkan chain and go with it, so only the handles are dropped here.
  images_.clear();
  vkDestroySwapchainKHR(device_->vk(), swapchain_, nullptr);
  swapchain_ = VK_NULL_HANDLE;
}

// Vulkan requires the chain to be destroyed before its surface. The device is let go last because
// the steps above need it; this balances add_private in the constructor.
SwapChain::~SwapChain() {
  if (back_) back_->Release();
  if (resolved_) resolved_->Release();
  destroy_swapchain();
  if (surface_) vkDestroySurfaceKHR(device_->instance(), surface_, nullptr);
  device_->release_private();
}

ULONG SwapChain::Release() {
  // fetch_sub returns the count before the subtraction, so the last holder sees 1 - 1 = 0 and
  // deletes the chain.
  ULONG n = refs_.fetch_sub(1) - 1;
  if (n == 0) delete this;
  return n;
}

HRESULT SwapChain::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (riid == IID_IUnknown || riid == IID_IDXGIObject || riid == IID_IDXGISwapChain) {
    *out = static_cast<IDXGISwapChain*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

HRESULT SwapChain::GetParent(REFIID riid, void** parent) {
  return device_->adapter()->factory()->QueryInterface(riid, parent);
}

HRESULT SwapChain::GetDevice(REFIID riid, void** device) { return device_->QueryInterface(riid, device); }

HRESULT SwapChain::GetBuffer(UINT index, REFIID riid, void** surface) {
  if (!surface) return DXGI_ERROR_INVALID_CALL;
  *surface = nullptr;
  // The index is checked against the count the application asked for, although all valid indices
  // lead to the same texture.
  if (index >= desc_.BufferCount) return DXGI_ERROR_INVALID_CALL;
  // Every index names the current back buffer: the chain keeps one and copies it at Present.
  return back_->QueryInterface(riid, surface);
}

// Returns the settled description: sides given as zero at creation appear here with the window's
// size.
HRESULT SwapChain::GetDesc(DXGI_SWAP_CHAIN_DESC* desc) {
  if (!desc) return DXGI_ERROR_INVALID_CALL;
  *desc = desc_;
  return S_OK;
}

VkPresentModeKHR SwapChain::wanted_mode(UINT sync_interval, UINT flags) const {
  // FIFO is the one mode Vulkan requires of every surface that can present, so it can be returned
  // without asking.
  if (sync_interval > 0 || !surface_) return VK_PRESENT_MODE_FIFO_KHR;
  uint32_t n = 0;
  vkGetPhysicalDeviceSurfacePresentModesKHR(device_->physical(), surface_, &n, nullptr);
  std::vector<VkPresentModeKHR> modes(n);
  vkGetPhysicalDeviceSurfacePresentModesKHR(device_->physical(), surface_, &n, modes.data());
  auto offered = [&](VkPresentModeKHR m) { return std::find(modes.begin(), modes.end(), m) != modes.end(); };
  // Tearing takes two consents: the chain was made to allow it and this Present asks for it.
  const bool tearing = (flags & DXGI_PRESENT_ALLOW_TEARING) && (desc_.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING);
  if (tearing && offered(VK_PRESENT_MODE_IMMEDIATE_KHR)) return VK_PRESENT_MODE_IMMEDIATE_KHR;
  // Mailbox neither waits nor tears. A surface offering only FIFO and immediate therefore gets
  // FIFO when tearing was not allowed, even with an interval of 0.
  if (offered(VK_PRESENT_MODE_MAILBOX_KHR)) return VK_PRESENT_MODE_MAILBOX_KHR;
  if (offered(VK_PRESENT_MODE_IMMEDIATE_KHR) && tearing) return VK_PRESENT_MODE_IMMEDIATE_KHR;
  return VK_PRESENT_MODE_FIFO_KHR;
}

// Acquires a window image, blits the back buffer into it, submits and queues it for display. The
// back buffer itself is only read, so its contents remain after the call.
HRESULT SwapChain::Present(UINT sync_interval, UINT flags) {
  if (sync_interval > 4) return DXGI_ERROR_INVALID_CALL;
  // Tearing is for flip-model chains made to allow it, presenting without waiting.
  if ((flags & DXGI_PRESENT_ALLOW_TEARING) &&
      (sync_interval != 0 || !(desc_.Flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING)))
    return DXGI_ERROR_INVALID_CALL;
  Context* ctx = device_->context();
  // There is no image to show, but the work recorded so far must still reach the GPU.
  if (!swapchain_) {
    ctx->Flush();
    return S_OK;
  }
  const VkPresentModeKHR mode = wanted_mode(sync_interval, flags);
  // A Vulkan chain's mode is fixed at creation, so a change means a rebuild with a full wait for
  // the device. present_mode_ is set first because make_swapchain reads it.
  if (mode != present_mode_) {
    present_mode_ = mode;
    destroy_swapchain();
    if (!make_swapchain()) {
      ctx->Flush();
      return S_OK;
    }
  }
  // Computed after a possible rebuild, as that can change the number of pairs. With 4 pairs, frame
  // 9 uses pair 1.
  const size_t slot = frame_ % acquired_.size();
  // Vulkan needs a semaphore with no pending work for the acquire, so the submission that last
  // used this pair has to finish first.
  device_->wait(slot_serial_[slot]);
  uint32_t image = 0;
  // A window that shows nothing (hidden, minimised) may never give an image back: wait a bounded time.
  constexpr uint64_t kAcquireTimeout = 1000000000ull;  // 1 s
  VkResult r =
      vkAcquireNextImageKHR(device_->vk(), swapchain_, kAcquireTimeout, acquired_[slot], VK_NULL_HANDLE, &image);
  // No image was acquired and the semaphore was not signalled, so frame_ stays put and the next
  // Present tries the same pair.
  if (r == VK_TIMEOUT || r == VK_NOT_READY) {
    ctx->Flush();
    return DXGI_STATUS_OCCLUDED;
  }
  if (r == VK_ERROR_OUT_OF_DATE_KHR) {
    destroy_swapchain();
    if (!make_swapchain()) return S_OK;  // minimised or gone: nothing to show
    ctx->Flush();
    return S_OK;
  }
  // A suboptimal result still delivers an image and signals the semaphore, so the frame goes on
  // and the chain is rebuilt after presenting.
  if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return DXGI_ERROR_DEVICE_REMOVED;
  // Layout transitions of this kind and blits are not allowed inside a rendering pass, so any open
  // one is ended first.
  ctx->end_rendering();
  ctx->barrier();
  VkCommandBuffer cmd = device_->cmd();
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // UNDEFINED discards what the image held, which costs nothing because the blit covers all of it,
  // and it is also right for an image used for the first time.
  b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = images_[image];
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
  TextureCore* src_core = &back_->core;
  if (src_core->samples > 1) {
    // Resolve first: a blit reads single-sampled images only.
    if (!resolved_) {
      // The single-sampled copy is made at the first multisampled Present with the back buffer's
      // size and format, then reused until ResizeBuffers drops it.
      D3D11_TEXTURE2D_DESC td;
      back_->GetDesc(&td);
      td.SampleDesc = {1, 0};
      td.BindFlags = D3D11_BIND_RENDER_TARGET;
      if (FAILED(create_texture2d(device_, td, nullptr, &resolved_))) return E_OUTOFMEMORY;
    }
    ctx->ResolveSubresource(resolved_, 0, back_, 0, desc_.BufferDesc.Format);
    // The blit below reads what the resolve has just written, so it must be ordered after it.
    ctx->barrier();
    src_core = &resolved_->core;
  }
  TextureCore& src = *src_core;
  // Both first corners stay zero from the initialiser. The blit converts between channel orders
  // and scales when the sizes differ, for example a 1280x720 back buffer into a 1920x1080 window.
  VkImageBlit blit{};
  blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  blit.srcOffsets[1] = {int32_t(src.width), int32_t(src.height), 1};
  blit.dstOffsets[1] = {int32_t(extent_.width), int32_t(extent_.height), 1};
  vkCmdBlitImage(cmd, src.image, VK_IMAGE_LAYOUT_GENERAL, images_[image], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                 &blit, VK_FILTER_NEAREST);
  src.touch(device_, false);
  b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
  // No later access is named, as the display is made to wait through the rendered_ semaphore
  // instead.
  b.dstAccessMask = 0;
  b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
  b.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
  vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0,
                       nullptr, 1, &b);
  device_->mark_used();
  // Read before the flush, while these commands are still the ones being recorded, so the pair is
  // tied to the submission that uses it.
  slot_serial_[slot] = device_->recording_serial();
  // The submission takes the acquire semaphore to wait on and the rendered one to signal; the
  // present below waits for the latter.
  device_->flush(acquired_[slot], rendered_[slot]);
  VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
  pi.waitSemaphoreCount = 1;
  pi.pWaitSemaphores = &rendered_[slot];
  pi.swapchainCount = 1;
  pi.pSwapchains = &swapchain_;
  pi.pImageIndices = &image;
  r = vkQueuePresentKHR(device_->queue(), &pi);
  ++frame_;
  // Pipelines made for this frame are kept for the next run.
  device_->pipeline_store().save_if_due();
  device_->context()->pipelines().save_record_if_due();
  if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR) {
    destroy_swapchain();
    make_swapchain();
    return S_OK;
  }
  return r == VK_SUCCESS ? S_OK : DXGI_ERROR_DEVICE_REMOVED;
}

// AddRef serves as a probe of the count: the chain's own reference plus the probe make 2, and one
// held by the application makes 3, which is refused. The probe is undone on both paths.
HRESULT SwapChain::ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) {
  // Every outside reference to the back buffer must be gone, as in DXGI.
  if (back_->AddRef() > 2) {
    back_->Release();
    return DXGI_ERROR_INVALID_CALL;
  }
  back_->Release();
  // A count of 0 and an UNKNOWN format keep the present values, whereas the flags are always
  // replaced.
  if (count) desc_.BufferCount = count;
  if (format != DXGI_FORMAT_UNKNOWN) desc_.BufferDesc.Format = format;
  desc_.Flags = flags;
  if ((width == 0 || height == 0) && desc_.OutputWindow) {
    int w = 0, h = 0;
    SDL_Vulkan_GetDrawableSize(static_cast<SDL_Window*>(desc_.OutputWindow), &w, &h);
    if (!width) width = UINT(std::max(w, 1));
    if (!height) height = UINT(std::max(h, 1));
  }
  if (width == 0 || height == 0) return DXGI_ERROR_INVALID_CALL;
  // The old texture is kept until its successor exists, so a failed allocation leaves the chain
  // with a valid back buffer.
  Texture2D* old = back_;
  desc_.BufferDesc.Width = width;
  desc_.BufferDesc.Height = height;
  HRESULT hr = make_back_buffer();
  if (FAILED(hr)) {
    back_ = old;
    return hr;
  }
  old->Release();
  // The resolve copy has the old size and format; Present makes a new one when it next needs it.
  if (resolved_) {
    resolved_->Release();
    resolved_ = nullptr;
  }
  if (swapchain_) {
    destroy_swapchain();
    if (!make_swapchain()) return DXGI_ERROR_INVALID_CALL;
  }
  return S_OK;
}

}  // namespace plov::d3d11

// ---------------------------------------------------------------- entry points

using plov::d3d11::Device;

// The adapter and software module are ignored. Outputs are cleared before the checks, and device
// and context may both be null, in which case the call only tests whether a device can be made.
HRESULT D3D11CreateDevice(IDXGIAdapter*, D3D_DRIVER_TYPE driver_type, void*, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT level_count, UINT sdk_version, ID3D11Device** device,
                          D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context) {
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (sdk_version != D3D11_SDK_VERSION) return E_INVALIDARG;
  if (driver_type != D3D_DRIVER_TYPE_HARDWARE && driver_type != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
  // The device reaches 11_0; a list gives the first level in it the device reaches.
  D3D_FEATURE_LEVEL obtained = D3D_FEATURE_LEVEL_11_0;
  if (levels && level_count) {
    bool ok = false;
    // The caller's order decides, not the highest level: {11_1, 11_0, 10_1} gives 11_0, {10_1,
    // 11_0} gives 10_1, and a list with nothing at or below 11_0 fails.
    for (UINT i = 0; i < level_count && !ok; ++i)
      if (levels[i] <= D3D_FEATURE_LEVEL_11_0) ok = true, obtained = levels[i];
    if (!ok) return E_INVALIDARG;
  }
  // The debug layer is not offered.
  if (flags & D3D11_CREATE_DEVICE_DEBUG) return DXGI_ERROR_UNSUPPORTED;
  Device* d = nullptr;
  // A device is created only when take_early_device supplies none.
  if (!take_early_device(flags, &d))
    if (const HRESULT hr = Device::create(flags, &d); FAILED(hr)) return hr;
  if (level) *level = obtained;
  // The context is fetched before the creation reference may be dropped below; the other way round
  // the device could be gone already.
  if (context) d->GetImmediateContext(context);
  if (device)
    *device = d;
  else
    d->Release();
  return S_OK;
}

// The device stays in a local until the swap chain has succeeded, so a failure can release it
// while the caller's device and context are still null.
HRESULT D3D11CreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driver_type, void* software, UINT flags,
                                      const D3D_FEATURE_LEVEL* levels, UINT level_count, UINT sdk_version,
                                      const DXGI_SWAP_CHAIN_DESC* swap_chain_desc, IDXGISwapChain** swap_chain,
                                      ID3D11Device** device, D3D_FEATURE_LEVEL* level, ID3D11DeviceContext** context) {
  if (swap_chain) *swap_chain = nullptr;
  if (device) *device = nullptr;
  if (context) *context = nullptr;
  if (swap_chain && !swap_chain_desc) return E_INVALIDARG;
  ID3D11Device* d = nullptr;
  HRESULT hr =
      D3D11CreateDevice(adapter, driver_type, software, flags, levels, level_count, sdk_version, &d, level, nullptr);
  if (FAILED(hr)) return hr;
  if (swap_chain) {
    DXGI_SWAP_CHAIN_DESC desc = *swap_chain_desc;
    // The cast holds because D3D11CreateDevice hands out only this layer's Device.
    auto* dev = static_cast<Device*>(d);
    hr = dev->adapter()->factory()->CreateSwapChain(d, &desc, swap_chain);
    if (FAILED(hr)) {
      d->Release();
      return hr;
    }
  }
  if (context) d->GetImmediateContext(context);
  if (device)
    *device = d;
  else
    d->Release();
  return S_OK;
}

// DXGI: the adapter, the factory and the swap chain of an SDL2 window. The
// back buffer is always a texture of this layer in the format asked for;
// Present copies (and converts) it into the window surface's image, which
// is how an R8G8B8A8 chain works on surfaces that offer only B8G8R8A8.
#pragma once

#include <vector>

#include "device.h"
#include "texture.h"

namespace plov::d3d11 {

class Factory;

class Adapter final : public IDXGIAdapter {
 public:
  explicit Adapter(Device* d);
  ~Adapter();
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return device_->AddRef(); }
  ULONG Release() override { return device_->Release(); }
  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override;
  Factory* factory() const { return factory_; }

 private:
  Device* device_;
  Factory* factory_;
};

class Factory final : public IDXGIFactory {
 public:
  explicit Factory(Device* d) : device_(d) {}
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return device_->AddRef(); }
  ULONG Release() override { return device_->Release(); }
  HRESULT GetParent(REFIID, void** parent) override {
    if (parent) *parent = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT MakeWindowAssociation(HWND window, UINT flags) override;
  HRESULT GetWindowAssociation(HWND* window) override;
  HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swap_chain) override;

 private:
  Device* device_;
  HWND window_ = nullptr;
};

class SwapChain final : public IDXGISwapChain {
 public:
  static HRESULT create(Device* d, const DXGI_SWAP_CHAIN_DESC& desc, SwapChain** out);
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override;
  HRESULT GetParent(REFIID riid, void** parent) override;
  HRESULT GetDevice(REFIID riid, void** device) override;
  HRESULT Present(UINT sync_interval, UINT flags) override;
  HRESULT GetBuffer(UINT index, REFIID riid, void** surface) override;
  HRESULT ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override;
  HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override;
  // Layer-internal: the window surface's format (for tests).
  VkFormat surface_format() const { return surface_format_; }
  // The Vulkan present mode of the window chain (FIFO before the first image).
  VkPresentModeKHR present_mode() const { return present_mode_; }

 private:
  explicit SwapChain(Device* d) : device_(d) { d->add_private(); }
  ~SwapChain();
  HRESULT make_back_buffer();
  bool make_swapchain();
  // The mode a Present asks for: FIFO for an interval above 0; without
  // waiting, immediate when tearing is allowed, else mailbox; each falls
  // back to what the surface offers.
  VkPresentModeKHR wanted_mode(UINT sync_interval, UINT flags) const;
  void destroy_swapchain();

  std::atomic<ULONG> refs_{1};
  Device* device_;
  DXGI_SWAP_CHAIN_DESC desc_{};
  Texture2D* back_ = nullptr;
  Texture2D* resolved_ = nullptr;  // single-sampled copy of a multisampled back buffer
  VkSurfaceKHR surface_ = VK_NULL_HANDLE;
  VkSwapchainKHR swapchain_ = VK_NULL_HANDLE;
  VkFormat surface_format_ = VK_FORMAT_UNDEFINED;
  VkExtent2D extent_{};
  VkPresentModeKHR present_mode_ = VK_PRESENT_MODE_FIFO_KHR;
  std::vector<VkImage> images_;
  std::vector<VkSemaphore> acquired_, rendered_;
  std::vector<uint64_t> slot_serial_;  // submission that last used each semaphore pair
  size_t frame_ = 0;
};

}  // namespace plov::d3d11

// The Direct3D 11 renderer's device, swap chain and presentation: creation
// with the swap-chain attempts in order of preference, resize that keeps the
// bindings, presentation with tearing for variable refresh, back-buffer
// read-back, and the raw accessors.
#include <cstdio>
#include <cstring>
#include <new>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace gfx {

// Holds the device, immediate context and swap chain that the binding and resource code reach
// through this global. d3d11_init tries the swap-chain kinds in order, keeps the flags of the one
// that worked for later resizes and presents, then makes the back-buffer view. A resize drops that
// view and makes it again, since the swap chain cannot change buffers that are still referenced.
// After d3d11_shutdown the pointers are null, d3d11_ready answers 0, and resize, present and
// read-back return -1.
d3d11_state d3d11{};

namespace {

struct swap_attempt {
  DXGI_SWAP_EFFECT effect;
  uint32_t flags;
  const char* text;
};
// Tried from first to last. A full-screen start skips the flip entries and so gets the blit model.
// The tearing flag needs the flip model.
constexpr swap_attempt kAttempts[] = {
    {DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING,
     "flip model, tearing allowed (variable refresh possible)"},
    {DXGI_SWAP_EFFECT_FLIP_DISCARD, 0, "flip model, no tearing (no variable refresh)"},
    {DXGI_SWAP_EFFECT_DISCARD, 0, "blit model (no variable refresh)"},
};

void release_back_buffer_view() {
  if (d3d11.back_buffer) {
    // Forgotten before the release, while the address cannot yet belong to a new view.
    pilot_native_view_facts_forget(d3d11.back_buffer->native);
    d3d11.back_buffer->native->Release();
    delete d3d11.back_buffer;
    d3d11.back_buffer = nullptr;
  }
  // The handle and this pointer name the same native view and own one reference each, so both must
  // be released before the buffer is free.
  if (d3d11.back_buffer_rtv) {
    pilot_native_view_facts_forget(d3d11.back_buffer_rtv);
    d3d11.back_buffer_rtv->Release();
    d3d11.back_buffer_rtv = nullptr;
  }
}

bool create_back_buffer_view() {
  ID3D11Texture2D* buffer = nullptr;
  if (FAILED(d3d11.swap_chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer)))) return false;
  ID3D11RenderTargetView* rtv = nullptr;
  HRESULT hr = d3d11.device->CreateRenderTargetView(buffer, nullptr, &rtv);
  // The view keeps the buffer alive by itself, so the reference from GetBuffer goes whether or not
  // the view was made.
  buffer->Release();
  if (FAILED(hr)) return false;
  // The texture member is null, so d3d11_view_resource gives null for the back buffer.
  auto* view = new (std::nothrow) rhi_view{rtv, RHI_VIEW_RENDER_TARGET, nullptr};
  if (!view) {
    rtv->Release();
    return false;
  }
  // The handle took the creation reference; this second one is for back_buffer_rtv.
  rtv->AddRef();
  d3d11.back_buffer = view;
  d3d11.back_buffer_rtv = rtv;
  return true;
}

}  // namespace

int d3d11_init(const rhi_init_params* p) {
  DXGI_SWAP_CHAIN_DESC desc{};
  desc.BufferDesc.Width = p->width;
  desc.BufferDesc.Height = p->height;
  desc.BufferDesc.RefreshRate = {60, 1};
  desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc = {1, 0};
  desc.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
  const uint32_t buffers = p->buffer_count ? p->buffer_count : 1;
  desc.OutputWindow = static_cast<HWND>(p->window);
  desc.Windowed = p->windowed != 0;
  uint32_t creation = p->debug ? D3D11_CREATE_DEVICE_DEBUG : 0;
  HRESULT hr = E_FAIL;
  const swap_attempt* chosen = nullptr;
  for (const swap_attempt& a : kAttempts) {
    if (a.effect == DXGI_SWAP_EFFECT_FLIP_DISCARD && !desc.Windowed) continue;
    // The flip model needs at least two buffers: a request for 0 or 1 becomes 2 there and 1 for
    // the blit model.
    desc.BufferCount = a.effect == DXGI_SWAP_EFFECT_FLIP_DISCARD && buffers < 2 ? 2 : buffers;
    desc.SwapEffect = a.effect;
    desc.Flags = a.flags;
    D3D_FEATURE_LEVEL level{};
    hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, creation, nullptr, 0,
                                       D3D11_SDK_VERSION, &desc, &d3d11.swap_chain, &d3d11.device, &level,
                                       &d3d11.context);
    if (FAILED(hr) && creation) {
      std::fprintf(stderr, "D3D8: D3D11 debug layer unavailable (0x%08lX), creating without it\n",
                   static_cast<unsigned long>(static_cast<uint32_t>(hr)));
      // The same attempt is repeated without the debug layer before a less preferred swap chain is
      // tried.
      hr = D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                         &desc, &d3d11.swap_chain, &d3d11.device, &level, &d3d11.context);
      // Neither call worked, so the later attempts start without the debug flag.
      if (FAILED(hr)) creation = 0;
    }
    if (SUCCEEDED(hr)) {
      chosen = &a;
      break;
    }
  }
  if (!chosen) {
    std::fprintf(stderr, "D3D8: Failed to create D3D11 device: 0x%08lX\n",
                 static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    d3d11.swap_chain = nullptr;
    d3d11.device = nullptr;
    d3d11.context = nullptr;
    return -1;
  }
  d3d11.swap_flags = chosen->flags;
  d3d11.tearing = (chosen->flags & DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING) ? 1 : 0;
  std::fprintf(stderr, "[RHI] d3d11: %s swap chain\n", chosen->text);
  if (!create_back_buffer_view()) {
    std::fprintf(stderr, "D3D8: the swap chain's back buffer has no render-target view\n");
    return -1;
  }
  return 0;
}

// Null members are skipped, so this can follow a failed start or run twice.
void d3d11_shutdown() {
  if (d3d11.staging) d3d11.staging->Release();
  d3d11.staging = nullptr;
  release_back_buffer_view();
  if (d3d11.swap_chain) d3d11.swap_chain->Release();
  if (d3d11.context) d3d11.context->Release();
  if (d3d11.device) d3d11.device->Release();
  d3d11.swap_chain = nullptr;
  d3d11.context = nullptr;
  d3d11.device = nullptr;
}

int d3d11_ready() { return d3d11.device && d3d11.context ? 1 : 0; }

rhi_view* d3d11_back_buffer() { return d3d11.back_buffer; }

int d3d11_resize(uint32_t width, uint32_t height) {
  if (!d3d11.swap_chain) return -1;
  ID3D11RenderTargetView* bound[8]{};
  ID3D11DepthStencilView* depth = nullptr;
  // Adds a reference to each view it returns, which release_read has to drop on the way out.
  d3d11.context->OMGetRenderTargets(8, bound, &depth);
  ID3D11Resource* back = nullptr;
  if (d3d11.back_buffer_rtv) d3d11.back_buffer_rtv->GetResource(&back);
  uint32_t mask = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!bound[i] || !back) continue;
    ID3D11Resource* r = nullptr;
    bound[i]->GetResource(&r);
    // Bit i marks slot i as showing the back buffer: slot 0 alone gives 1, slots 0 and 2 give 5.
    // Resources are compared because different views can show the same buffer.
    if (r == back) mask |= 1u << i;
    if (r) r->Release();
  }
  if (back) back->Release();
  bool others = depth != nullptr;
  for (uint32_t i = 1; i < 8; ++i) others |= bound[i] != nullptr;
  auto release_read = [&] {
    for (auto*& v : bound)
      if (v) v->Release(), v = nullptr;
    if (depth) depth->Release(), depth = nullptr;
  };
  // Goes on if the back buffer is unbound, or bound in slot 0 with no other target and no depth
  // view. Otherwise the resize is refused before anything changes, as the other targets would no
  // longer match in size.
  if (mask != 0 && !(mask == 1 && !others)) {
    release_read();
    return -1;
  }
  if (mask == 1) {
    // This reference alone would keep the old buffer in use and make ResizeBuffers fail.
    bound[0]->Release();
    bound[0] = nullptr;
  }
  pilot_native_ctx_mirror_invalidate(d3d11.context);
  pilot_native_ctx_OMSetRenderTargets(d3d11.context, 0, nullptr, nullptr);
  release_back_buffer_view();
  // A count of 0 and the unknown format keep the chain's own; the flags must be those it was
  // created with.
  HRESULT hr = d3d11.swap_chain->ResizeBuffers(0, width, height, DXGI_FORMAT_UNKNOWN, d3d11.swap_flags);
  // Made even after a failed resize, so that the old buffers have a view again and the bindings
  // can be restored.
  const bool view = create_back_buffer_view();
  if (mask == 1 && view) {
    bound[0] = d3d11.back_buffer_rtv;
    bound[0]->AddRef();
  }
  pilot_native_ctx_OMSetRenderTargets(d3d11.context, 8, bound, depth);
  release_read();
  return SUCCEEDED(hr) && view ? 0 : -1;
}

HRESULT d3d11_present(uint32_t sync_interval) {
  if (!d3d11.swap_chain) return -1;
  // DXGI takes the tearing flag only with a sync interval of 0 and a chain created to allow it. An
  // interval of 1 therefore presents without it even when variable refresh is on.
  const UINT flags = sync_interval == 0 && d3d11.variable_refresh && d3d11.tearing ? DXGI_PRESENT_ALLOW_TEARING : 0;
  return d3d11.swap_chain->Present(sync_interval, flags);
}

int d3d11_read_back_buffer(void* destination, uint32_t row_pitch, uint32_t* width, uint32_t* height) {
  if (!d3d11.swap_chain) return -1;
  ID3D11Texture2D* buffer = nullptr;
  if (FAILED(d3d11.swap_chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&buffer)))) return -1;
  rhi_texture* wrapped = d3d11_wrap_texture(buffer);
  buffer->Release();
  if (!wrapped) return -1;
  // The size is written before any pixels are read, so a caller can pass a null destination just
  // to learn it.
  if (width) *width = wrapped->description.width;
  if (height) *height = wrapped->description.height;
  int result = 0;
  if (destination) result = d3d11_read_texture(wrapped, 0, destination, row_pitch);
  d3d11_release_texture(wrapped);
  return result;
}

void d3d11_set_variable_refresh(int on) {
  const uint32_t want = on ? 1 : 0;
  if (want == d3d11.variable_refresh) return;
  // The wish is kept even if the chain cannot tear; d3d11_present tests tearing too, so it then
  // has no effect. The refusal is printed the first time.
  d3d11.variable_refresh = want;
  if (!want || d3d11.tearing) {
    std::fprintf(stderr, "[RHI] d3d11: variable refresh %s\n", want ? "on" : "off");
  } else if (d3d11.refused_refresh++ == 0) {
    std::fprintf(stderr,
                 "[RHI] d3d11: this swap chain cannot present for variable refresh (no tearing support); presenting "
                 "as before\n");
  }
  std::fflush(stderr);
}

}  // namespace gfx

extern "C" {
// These accessors add no reference, and they give null before the device is created and after
// shutdown.
ID3D11Device* d3d8_GetD3D11Device() { return gfx::d3d11.device; }
ID3D11DeviceContext* d3d8_GetD3D11ImmediateContext() { return gfx::d3d11.context; }
IDXGISwapChain* d3d11_swap_chain() { return gfx::d3d11.swap_chain; }
}

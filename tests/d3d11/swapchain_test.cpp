// The swap chain on a real SDL2 window under a private Xvfb server: what
// Present puts on the window is read back with xwd and decoded here.
#include "rig.h"
#include "swapchain.h"
#include "../support/private_xvfb.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
// X11's macros collide with test framework names.
#undef None
#undef Bool
#undef Status
#undef Success
#undef Always
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

using rig::Com;

// One Xvfb server serves the whole suite, while each test opens its own SDL window and calls
// SDL_Quit at its end, so the next SDL_Init connects to the same display afresh. Tests that need
// no window belong outside this fixture and then have to select the driver themselves.
class XServer : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Xvfb picks a free display itself and writes its number to the pipe.
    xvfb_ = plov_support::start_private_xvfb("320x240x24");
    ASSERT_FALSE(xvfb_.display.empty()) << "Xvfb did not start";
    // SDL reads both variables during SDL_Init, so they must be set before a test body runs. The
    // last argument overwrites a DISPLAY inherited from the desktop, which keeps the test windows
    // off it. The assertion above returns first when the server failed, leaving the environment
    // unchanged.
    setenv("DISPLAY", xvfb_.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    rig::use_lavapipe();
  }
  static void TearDownTestSuite() { plov_support::stop_private_xvfb(xvfb_); }
  // Static because the framework builds a new fixture object per test, while the server has to
  // outlive them until TearDownTestSuite stops it.
  static plov_support::private_xvfb xvfb_;
};
plov_support::private_xvfb XServer::xvfb_;

// Channel values as the window's visual stores them, 0 to 255 with eight-bit masks. Callers start
// from a zeroed Pixel so that their polling loops can test it before the first successful read.
struct Pixel {
  int r, g, b;
};

// Reads one pixel of an X window through xwd's dump format.
bool read_window_pixel(unsigned long window, int x, int y, Pixel* out) {
  // Naming the window by id lets xwd run without waiting for a mouse click to choose one.
  const std::string cmd = "xwd -silent -id " + std::to_string(window);
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return false;
  // The output is drained to its end before pclose, so xwd cannot block on a full pipe. If it
  // fails, the data stays empty or short and the checks below return false.
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  pclose(f);
  // The dump's header is a run of 32-bit big-endian fields whatever the host's order, so field 11
  // occupies bytes 44 to 47. A field beyond the data reads as 0 instead of running off the vector.
  auto be = [&](size_t field) -> uint32_t {
    const size_t at = field * 4;
    if (at + 4 > data.size()) return 0;
    return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
  };
  const uint32_t header = be(0), byte_order = be(7), bpp = be(11), line = be(12);
  const uint32_t rmask = be(14), gmask = be(15), bmask = be(16), ncolors = be(19);
  // Only four-byte pixels are decoded below. An empty dump also ends here, since its bpp reads as
  // 0.
  if (bpp != 32) return false;
  // Pixels follow the header and a colour table of 12-byte entries. The row length comes from the
  // header because rows may be padded. In an unpadded window 64 wide, a row is 256 bytes and pixel
  // (10, 10) lies 10 * 256 + 10 * 4 = 2600 bytes into the image.
  const size_t at = header + size_t(ncolors) * 12 + size_t(y) * line + size_t(x) * 4;
  if (at + 4 > data.size()) return false;
  // Byte order 0 means least significant byte first. Either way the four bytes become one number
  // that the header's colour masks can be applied to.
  uint32_t v = byte_order == 0 ? (uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                                  uint32_t(data[at + 3]) << 24)
                               : (uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                                  uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]));
  // Shifts the masked bits down by the position of the mask's lowest set bit: with mask 0xff0000,
  // the value 0xc8641e gives 0xc8, or 200. A zero mask has no set bit for the loop to stop at, so
  // it is answered first.
  auto channel = [&](uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return int((v & mask) >> shift);
  };
  *out = {channel(rmask), channel(gmask), channel(bmask)};
  return true;
}

// Takes buffer 0 anew on each call, since a resize replaces the buffers. Its references are locals
// that end with the call, and the clear binds nothing to the context, so a later ResizeBuffers is
// not refused on their account. A failed ASSERT leaves only this helper; the calling test goes on.
void clear_back_buffer(ID3D11Device* dev, ID3D11DeviceContext* ctx, IDXGISwapChain* chain, const float c[4]) {
  Com<ID3D11Texture2D> back;
  ASSERT_EQ(chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(back.put())), S_OK);
  Com<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(dev->CreateRenderTargetView(back.get(), nullptr, rtv.put()), S_OK);
  ctx->ClearRenderTargetView(rtv.get(), c);
}

// An RGBA8 flip chain of two buffers on `window`; tests change what they vary.
DXGI_SWAP_CHAIN_DESC chain_desc(SDL_Window* window, UINT width, UINT height) {
  DXGI_SWAP_CHAIN_DESC sd{};
  sd.BufferDesc = {width, height, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
  // The flip model accepts only single-sampled buffers, so the multisampled test changes the swap
  // effect along with this.
  sd.SampleDesc = {1, 0};
  sd.BufferUsage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 2;
  // The window handle here is the SDL_Window itself. A null one makes the chain headless.
  sd.OutputWindow = window;
  sd.Windowed = TRUE;
  sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  return sd;
}

TEST_F(XServer, PresentShowsTheBackBufferOnTheWindow) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("plov", 0, 0, 64, 48, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  // SDL compares this version with its own before filling the structure, so it must be set before
  // the call.
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  const unsigned long xid = info.info.x11.window;
  {
    // The inner scope releases the chain, device and context before the window they present to is
    // destroyed.
    DXGI_SWAP_CHAIN_DESC sd = chain_desc(window, 64, 48);
    Com<IDXGISwapChain> chain;
    Com<ID3D11Device> dev;
    Com<ID3D11DeviceContext> ctx;
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &sd, chain.put(), dev.put(), nullptr, ctx.put()),
              S_OK);
    Com<IDXGIFactory> factory;
    ASSERT_EQ(chain->GetParent(IID_IDXGIFactory, reinterpret_cast<void**>(factory.put())), S_OK);
    EXPECT_EQ(factory->MakeWindowAssociation(window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER), S_OK);

    // Distinct red and blue catch a chain that copies RGBA bytes into a BGRA surface unconverted.
    const float first[4] = {200 / 255.0f, 100 / 255.0f, 30 / 255.0f, 1};
    clear_back_buffer(dev.get(), ctx.get(), chain.get(), first);
    ASSERT_EQ(chain->Present(1, 0), S_OK);
    ctx->Flush();
    Pixel p{};
    bool ok = false;
    // The frame reaches the window some time after Present returns, so the window is polled for up
    // to 250 waits of 40 ms, about ten seconds, until the expected red shows up.
    for (int i = 0; i < 250 && !(ok && p.r == 200); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      ok = read_window_pixel(xid, 10, 10, &p);
    }
    ASSERT_TRUE(ok);
    // Exact comparison works because n / 255 stored in an eight-bit UNORM channel comes back as n.
    // With red and blue swapped, this would read 30.
    EXPECT_EQ(p.r, 200);
    EXPECT_EQ(p.g, 100);
    EXPECT_EQ(p.b, 30);

    // Resizing is refused while the back buffer is referenced, then done.
    Com<ID3D11Texture2D> held;
    ASSERT_EQ(chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(held.put())), S_OK);
    // A buffer count of 0 and an unknown format both mean keeping the present ones.
    EXPECT_EQ(chain->ResizeBuffers(0, 32, 24, DXGI_FORMAT_UNKNOWN, 0), DXGI_ERROR_INVALID_CALL);
    held.reset();
    SDL_SetWindowSize(window, 32, 24);
    ASSERT_EQ(chain->ResizeBuffers(0, 32, 24, DXGI_FORMAT_UNKNOWN, 0), S_OK);
    DXGI_SWAP_CHAIN_DESC now{};
    ASSERT_EQ(chain->GetDesc(&now), S_OK);
    EXPECT_EQ(now.BufferDesc.Width, 32u);
    const float second[4] = {10 / 255.0f, 220 / 255.0f, 90 / 255.0f, 1};
    clear_back_buffer(dev.get(), ctx.get(), chain.get(), second);
    ASSERT_EQ(chain->Present(0, 0), S_OK);
    // The first frame's green was 100, so its pixel left in p cannot end this loop early. The
    // point (5, 5) lies inside the shrunken 32 x 24 window.
    for (int i = 0; i < 250 && !(ok && p.g == 220); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      ok = read_window_pixel(xid, 5, 5, &p);
    }
    EXPECT_EQ(p.r, 10);
    EXPECT_EQ(p.g, 220);
    EXPECT_EQ(p.b, 90);
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
}

// The sync interval and the tearing flag choose how the window presents.
TEST_F(XServer, SyncIntervalAndTearingChooseThePresentMode) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("plov", 0, 0, 32, 24, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    DXGI_SWAP_CHAIN_DESC sd = chain_desc(window, 32, 24);
    sd.BufferCount = 2;
    sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    // A present may ask for tearing only if the chain was created with this flag.
    sd.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    Com<IDXGISwapChain> chain;
    Com<ID3D11Device> dev;
    Com<ID3D11DeviceContext> ctx;
    // A list with a single low level shows that the caller's request is honoured, rather than the
    // highest level being returned.
    const D3D_FEATURE_LEVEL wanted[] = {D3D_FEATURE_LEVEL_9_3};
    D3D_FEATURE_LEVEL got{};
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, wanted, 1, D3D11_SDK_VERSION,
                                            &sd, chain.put(), dev.put(), &got, ctx.put()),
              S_OK);
    EXPECT_EQ(got, D3D_FEATURE_LEVEL_9_3);
    // The DXGI interface does not tell which Vulkan present mode is in use, so the test asks the
    // layer's own class.
    auto* s = static_cast<plov::d3d11::SwapChain*>(chain.get());
    const float colour[4] = {0, 0, 0, 1};
    clear_back_buffer(dev.get(), ctx.get(), chain.get(), colour);
    ASSERT_EQ(chain->Present(1, 0), S_OK);
    EXPECT_EQ(s->present_mode(), VK_PRESENT_MODE_FIFO_KHR);
    ASSERT_EQ(chain->Present(0, DXGI_PRESENT_ALLOW_TEARING), S_OK);
    EXPECT_EQ(s->present_mode(), VK_PRESENT_MODE_IMMEDIATE_KHR);
    ASSERT_EQ(chain->Present(0, 0), S_OK);
    EXPECT_NE(s->present_mode(), VK_PRESENT_MODE_IMMEDIATE_KHR);  // mailbox where offered, else FIFO
    // Tearing is valid only with a sync interval of 0. The present after this one shows that the
    // refusal leaves the chain usable.
    EXPECT_EQ(chain->Present(1, DXGI_PRESENT_ALLOW_TEARING), DXGI_ERROR_INVALID_CALL);
    ASSERT_EQ(chain->Present(1, 0), S_OK);
    EXPECT_EQ(s->present_mode(), VK_PRESENT_MODE_FIFO_KHR);
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
}

TEST_F(XServer, MultisampledBlitChainResolvesAtPresent) {
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("plov", 0, 0, 40, 30, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
  {
    DXGI_SWAP_CHAIN_DESC sd = chain_desc(window, 40, 30);
    // Multisampling needs the older blit model, hence the DISCARD effect and single buffer below.
    // The clear gives a pixel's four samples the same colour, so their average is that colour
    // exactly.
    sd.SampleDesc = {4, 0};
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 1;
    sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    Com<IDXGISwapChain> chain;
    Com<ID3D11Device> dev;
    Com<ID3D11DeviceContext> ctx;
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &sd, chain.put(), dev.put(), nullptr, ctx.put()),
              S_OK);
    const float color[4] = {40 / 255.0f, 80 / 255.0f, 160 / 255.0f, 1};
    clear_back_buffer(dev.get(), ctx.get(), chain.get(), color);
    ASSERT_EQ(chain->Present(1, 0), S_OK);
    Pixel p{};
    bool ok = false;
    for (int i = 0; i < 250 && !(ok && p.b == 160); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      ok = read_window_pixel(info.info.x11.window, 20, 15, &p);
    }
    EXPECT_EQ(p.r, 40);
    EXPECT_EQ(p.g, 80);
    EXPECT_EQ(p.b, 160);
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
}

TEST_F(XServer, HiddenWindowPresentsWithoutHanging) {
  // The game window starts hidden; presenting to it must come back.
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("plov", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 32, 32,
                                        SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  {
    DXGI_SWAP_CHAIN_DESC sd = chain_desc(window, 32, 32);
    sd.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_TEARING;
    Com<IDXGISwapChain> chain;
    Com<ID3D11Device> dev;
    Com<ID3D11DeviceContext> ctx;
    ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &sd, chain.put(), dev.put(), nullptr, ctx.put()),
              S_OK);
    // Three presents outnumber the chain's two buffers, so one has to be used again while nothing
    // is visible. The first goes without sync and with tearing, the others wait for sync; an
    // occluded status is as good as success.
    for (int i = 0; i < 3; ++i) {
      const HRESULT hr = chain->Present(i == 0 ? 0 : 1, i == 0 ? DXGI_PRESENT_ALLOW_TEARING : 0);
      EXPECT_TRUE(hr == S_OK || hr == DXGI_STATUS_OCCLUDED) << std::hex << hr;
    }
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
}

// Uses no fixture and so needs no X server, which is why it selects the driver itself.
TEST(HeadlessChain, PresentWithoutWindowFlushes) {
  rig::use_lavapipe();
  DXGI_SWAP_CHAIN_DESC sd = chain_desc(nullptr, 16, 16);
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 1;
  Com<IDXGISwapChain> chain;
  Com<ID3D11Device> dev;
  // Flip model needs two buffers.
  EXPECT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                          &sd, chain.put(), dev.put(), nullptr, nullptr),
            DXGI_ERROR_INVALID_CALL);
  sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
  ASSERT_EQ(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                          &sd, chain.put(), dev.put(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(chain->Present(0, 0), S_OK);
  // The debug layer is not offered; creation says so instead of pretending.
  Com<ID3D11Device> dbg;
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_DEBUG, nullptr, 0,
                              D3D11_SDK_VERSION, dbg.put(), nullptr, nullptr),
            DXGI_ERROR_UNSUPPORTED);
}

}  // namespace

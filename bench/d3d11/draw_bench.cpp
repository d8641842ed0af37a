// CPU cost of the layer per draw (with and without state changes between
// draws, every state already in the pipeline cache), compile time of a
// typical generated vertex and pixel shader through d3d_compile, and resident
// memory over a long run of frames.
// Targets: under 5 microseconds of layer time per cached-state draw on
// lavapipe; resident memory flat after warm-up (growth_per_draw near 0 bytes).
// The memory run takes 10 million draws; --draws=N sets another count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>

#include "d3d11.h"
#include "shaders.h"
#include "tests/support/lavapipe.h"

// Prints the message to stderr and ends the process at once with exit code 2. _Exit runs no
// destructors and no atexit handlers, so a run stopped here prints no closing benchmark report.
// The definition sits outside the anonymous namespace to keep external linkage.
void pilot_gfx_stop(const char* message) {
  std::fprintf(stderr, "[D3D BACKEND STOP] %s\n", message);
  std::_Exit(2);
}

namespace {

// Source-alpha blending into all channels, on or off: the two blend states the
// scenes switch between.
ID3D11BlendState* alpha_blend(ID3D11Device* dev, int enable) {
  D3D11_BLEND_DESC b{};
  // The enable argument lands in BlendEnable and 15 sets all four channel write bits (1 + 2 + 4 +
  // 8). Colour blends by source alpha, while the ONE and ZERO factors make the source alpha
  // replace the target's. The caller owns the returned reference; both scenes release it in their
  // destructors.
  b.RenderTarget[0] = {enable,          D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD,
                       D3D11_BLEND_ONE, D3D11_BLEND_ZERO,      D3D11_BLEND_OP_ADD,        15};
  ID3D11BlendState* state = nullptr;
  dev->CreateBlendState(&b, &state);
  return state;
}

// Compile-time input only: no draw uses this shader. It mixes a matrix transform, a lighting term,
// two texture coordinates and fog, so that the compiler meets a typical amount of work.
const char kVertex[] = R"(
cbuffer Raster : register(b0) { float4 RasterScale; float4 RasterOffset; float4 FogParams; };
cbuffer Constants : register(b1) { float4 c[192]; };
struct VIn { float4 v0 : POSITION; float4 v3 : COLOR0; float4 v4 : COLOR1; float4 v9 : TEXCOORD0; float4 v10 : TEXCOORD1; };
struct VOut { float4 pos : SV_Position; float4 d0 : COLOR0; float4 d1 : COLOR1; float4 t0 : TEXCOORD0; float4 t1 : TEXCOORD1; float fog : FOG; };
VOut main(VIn i) {
  VOut o;
  float4 r0 = i.v0.x * c[0] + i.v0.y * c[1] + i.v0.z * c[2] + i.v0.w * c[3];
  float4 r1 = max(dot(i.v0.xyz, c[8].xyz), 0) * c[9] + c[10];
  o.pos = float4(r0.xy * RasterScale.xy + RasterOffset.xy * r0.w, r0.z * RasterScale.z, r0.w);
  o.d0 = saturate(i.v3 * r1); o.d1 = saturate(i.v4); o.t0 = i.v9 * c[12]; o.t1 = i.v10 * c[13];
  o.fog = saturate((FogParams.y - r0.z) * FogParams.x);
  return o;
}
)";

// Also only compiled, never bound. The isnan test at its end swaps a result whose red is NaN for
// opaque black.
const char kPixel[] = R"(
Texture2D t0 : register(t0); Texture2D t1 : register(t1);
SamplerState s0 : register(s0); SamplerState s1 : register(s1);
cbuffer Combiner : register(b0) { float4 k[16]; float4 fogColor; };
struct PIn { float4 pos : SV_Position; float4 d0 : COLOR0; float4 d1 : COLOR1; float4 t0 : TEXCOORD0; float4 t1 : TEXCOORD1; float fog : FOG; };
float4 main(PIn i) : SV_Target {
  float4 a = t0.Sample(s0, i.t0.xy), b = t1.Sample(s1, i.t1.xy);
  float4 r0 = lerp(a * i.d0, b, k[0].a) + i.d1 * k[1];
  r0.rgb = lerp(fogColor.rgb, r0.rgb, i.fog);
  return isnan(r0.x) ? float4(0, 0, 0, 1) : r0;
}
)";

using plov_support::use_lavapipe;

// The least state a draw needs, bound once in the constructor so that the timed loops pay only for
// what they change themselves. It owns one reference to each object below.
struct Scene {
  ID3D11Device* dev = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ID3D11Buffer* vb = nullptr;
  ID3D11Buffer* cb = nullptr;
  ID3D11Texture2D* target = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11BlendState* blend[2] = {};
  ID3D11DepthStencilState* depth[2] = {};
  // Stays false when the constructor returns early, so each benchmark must test it before touching
  // ctx.
  bool ok = false;

  Scene() {
    use_lavapipe();
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &dev,
                                 nullptr, &ctx)))
      return;
    // Both entry points share one source, which is compiled twice: once as "vs" and once as "ps".
    const char* src =
        "struct V { float4 p : POSITION; }; float4 vs(V v) : SV_Position { return v.p; }"
        "cbuffer C : register(b0) { float4 col; }; float4 ps() : SV_Target { return col; }";
    ID3D10Blob *vcode = nullptr, *pcode = nullptr;
    if (FAILED(d3d_compile(src, std::strlen(src), "bench", nullptr, nullptr, "vs", "vs_5_0", 0x8000, 0, &vcode,
                           nullptr)) ||
        FAILED(
            d3d_compile(src, std::strlen(src), "bench", nullptr, nullptr, "ps", "ps_5_0", 0x8000, 0, &pcode, nullptr)))
      return;
    dev->CreateVertexShader(vcode->GetBufferPointer(), vcode->GetBufferSize(), nullptr, &vs);
    dev->CreatePixelShader(pcode->GetBufferPointer(), pcode->GetBufferSize(), nullptr, &ps);
    D3D11_INPUT_ELEMENT_DESC el{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    // The layout is matched against the input signature inside the vertex shader's bytecode, so
    // the blobs can be released only after this call.
    dev->CreateInputLayout(&el, 1, vcode->GetBufferPointer(), vcode->GetBufferSize(), &layout);
    vcode->Release();
    pcode->Release();
    // A tiny triangle in the top left corner, already in clip space with w = 1. Its legs are 0.1
    // of a viewport that spans 2 units over 64 pixels, or 3.2 pixels, which keeps rasterization
    // small beside the cost of the call. The corners run clockwise, the front side under the
    // default rasterizer state, which culls back faces.
    const float tri[12] = {-1, 1, 0, 1, -0.9f, 1, 0, 1, -1, 0.9f, 0, 1};
    D3D11_BUFFER_DESC bd{sizeof tri, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{tri, 0, 0};
    dev->CreateBuffer(&bd, &init, &vb);
    // 16 bytes hold the one float4 the pixel shader reads. Dynamic usage with CPU write access is
    // what permits the discard map in the state change benchmark.
    D3D11_BUFFER_DESC cd{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    dev->CreateBuffer(&cd, nullptr, &cb);
    D3D11_TEXTURE2D_DESC td{
        64, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
    dev->CreateTexture2D(&td, nullptr, &target);
    dev->CreateRenderTargetView(target, nullptr, &rtv);
    for (int i = 0; i < 2; ++i) {
      blend[i] = alpha_blend(dev, i);
      D3D11_DEPTH_STENCIL_DESC d{};
      // DepthEnable stays zero from the empty initializer, so neither state tests depth. The two
      // differ only in their comparison, which gives the loops two state objects to alternate
      // between.
      d.DepthFunc = i ? D3D11_COMPARISON_LESS : D3D11_COMPARISON_ALWAYS;
      // Zero is not a member of the stencil operation or comparison enums, so both faces are
      // filled in although the stencil test is off.
      d.FrontFace =
          d.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
      dev->CreateDepthStencilState(&d, &depth[i]);
    }
    UINT stride = 16, offset = 0;
    ctx->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
    ctx->IASetInputLayout(layout);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ctx->VSSetShader(vs, nullptr, 0);
    ctx->PSSetShader(ps, nullptr, 0);
    ctx->PSSetConstantBuffers(0, 1, &cb);
    ctx->OMSetRenderTargets(1, &rtv, nullptr);
    D3D11_VIEWPORT vp{0, 0, 64, 64, 0, 1};
    ctx->RSSetViewports(1, &vp);
    // The HRESULTs of the create calls are not looked at; a pointer that is still null is what
    // tells of a failure. The target needs no test of its own because rtv is made from it.
    ok = vs && ps && layout && vb && cb && rtv;
  }
  // Runs after an early return from the constructor too, hence the null test. Views go before
  // their resources, and the context and device go last.
  ~Scene() {
    IUnknown* all[] = {blend[0], blend[1], depth[0], depth[1], rtv, target, cb, vb, layout, ps, vs, ctx, dev};
    for (IUnknown* p : all)
      if (p) p->Release();
  }
};

void BM_DrawNoStateChange(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no device");
  // The first draw with a new combination of states may have to build a pipeline; doing it here
  // keeps that out of the timed loop.
  s.ctx->Draw(3, 0);  // warm the pipeline cache
  int n = 0;
  for (auto _ : state) {
    s.ctx->Draw(3, 0);
    // Submits after each 4096 draws so that recorded work does not pile up without bound. The
    // flush is inside the timed region, spread over those 4096 draws.
    if (++n % 4096 == 0) s.ctx->Flush();
  }
  // Hands over the draws left since the last multiple of 4096, outside the timing and before the
  // scene releases its objects.
  s.ctx->Flush();
}
BENCHMARK(BM_DrawNoStateChange);

void BM_DrawWithCachedStateChanges(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no device");
  for (int i = 0; i < 2; ++i) {  // put both states in the cache
    s.ctx->OMSetBlendState(s.blend[i], nullptr, ~0u);
    s.ctx->OMSetDepthStencilState(s.depth[i], 0);
    s.ctx->Draw(3, 0);
  }
  int n = 0;
  for (auto _ : state) {
    // Alternates 0, 1, 0, 1, so each draw changes both the blend and the depth state from the draw
    // before it, and both pairs were warmed above.
    const int i = n & 1;
    s.ctx->OMSetBlendState(s.blend[i], nullptr, ~0u);
    s.ctx->OMSetDepthStencilState(s.depth[i], 0);
    D3D11_MAPPED_SUBRESOURCE m;
    // Discard asks for fresh storage, so the write need not wait for earlier draws that still read
    // the old contents. The colour is the same each time; what is measured is the upload, not a
    // change of value.
    if (SUCCEEDED(s.ctx->Map(s.cb, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) {
      static const float col[4] = {1, 0, 0, 1};
      std::memcpy(m.pData, col, sizeof col);
      s.ctx->Unmap(s.cb, 0);
    }
    s.ctx->Draw(3, 0);
    if (++n % 4096 == 0) s.ctx->Flush();
  }
  s.ctx->Flush();
}
BENCHMARK(BM_DrawWithCachedStateChanges);

// The same state changes without the constant upload, to separate the two costs.
void BM_DrawWithCachedStateChangesOnly(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no device");
  int n = 0;
  for (auto _ : state) {
    const int i = n & 1;
    s.ctx->OMSetBlendState(s.blend[i], nullptr, ~0u);
    s.ctx->OMSetDepthStencilState(s.depth[i], 0);
    s.ctx->Draw(3, 0);
    if (++n % 4096 == 0) s.ctx->Flush();
  }
  s.ctx->Flush();
}
BENCHMARK(BM_DrawWithCachedStateChangesOnly);

// Shared loop of the two compile benchmarks. The source's entry point must be called main, and len
// must not count the terminating NUL.
void compile(benchmark::State& state, const char* src, size_t len, const char* target) {
  for (auto _ : state) {
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    HRESULT hr = d3d_compile(src, len, "bench", nullptr, nullptr, "main", target, 0x8000, 0, &code, &errors);
    if (FAILED(hr)) {
      // The compiler's text lives in the errors blob, so it has to be passed on before the
      // releases below.
      state.SkipWithError(errors ? static_cast<const char*>(errors->GetBufferPointer()) : "compile failed");
    }
    if (code) code->Release();
    if (errors) errors->Release();
    // SkipWithError does not leave a range-for loop by itself. The break comes after the releases
    // so that a failed compile frees its blobs as well.
    if (FAILED(hr)) break;
  }
}

// sizeof counts the literal's terminating NUL, hence the minus one.
void BM_CompileGeneratedVertexShader(benchmark::State& state) { compile(state, kVertex, sizeof kVertex - 1, "vs_5_0"); }
BENCHMARK(BM_CompileGeneratedVertexShader)->Unit(benchmark::kMillisecond);

void BM_CompileGeneratedPixelShader(benchmark::State& state) { compile(state, kPixel, sizeof kPixel - 1, "ps_5_0"); }
BENCHMARK(BM_CompileGeneratedPixelShader)->Unit(benchmark::kMillisecond);

// Resident set size of this process, from /proc/self/status.
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The line looks like "VmRSS:   51200 kB". Skipping the six characters of the label leaves atof
  // to pass over the blanks and stop at the unit, and the factor 1024 turns 51200 into 52428800
  // bytes. Without such a line the result is 0.
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024.0;
  return 0;
}

// A frame as a title draws it: targets cleared, then textured quads with the
// usual state changes between draws (blend, depth and rasterizer states,
// textures, samplers, per-draw constants through discard maps, vertices
// appended without overwrite), a dynamic texture refreshed once a frame, a
// flush partway and a present at the end, on a chain without a window.
struct FrameScene {
  static constexpr UINT kSize = 128;
  static constexpr int kDrawsPerFrame = 1500;
  // 16 bytes, position then texture coordinates. The input layout's offsets 0 and 8 and the stride
  // in frame() depend on this order and size.
  struct Vertex {
    float x, y, u, v;
  };
  ID3D11Device* dev = nullptr;
  ID3D11DeviceContext* ctx = nullptr;
  IDXGISwapChain* chain = nullptr;
  ID3D11Texture2D* back = nullptr;
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11Texture2D* depth_tex = nullptr;
  ID3D11DepthStencilView* dsv = nullptr;
  ID3D11VertexShader* vs = nullptr;
  ID3D11PixelShader* ps = nullptr;
  ID3D11InputLayout* layout = nullptr;
  ID3D11Buffer* vertices = nullptr;  // dynamic, appended to
  ID3D11Buffer* indices = nullptr;
  ID3D11Buffer* vs_constants = nullptr;
  ID3D11Buffer* ps_constants = nullptr;
  ID3D11Texture2D* textures[4] = {};  // the last one is dynamic
  ID3D11ShaderResourceView* views[4] = {};
  ID3D11SamplerState* samplers[2] = {};
  ID3D11BlendState* blend[2] = {};
  ID3D11DepthStencilState* depth[2] = {};
  ID3D11RasterizerState* raster[2] = {};
  // Byte offset of the next free place in the vertex buffer. It carries over from frame to frame
  // and moves in steps of 64, the size of one quad.
  UINT vertex_cursor = 0;
  bool ok = false;

  FrameScene() {
    use_lavapipe();
    DXGI_SWAP_CHAIN_DESC sd{};
    sd.BufferDesc = {kSize, kSize, {60, 1}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 0};
    sd.SampleDesc = {1, 0};
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 1;
    sd.Windowed = TRUE;
    sd.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    if (FAILED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                             D3D11_SDK_VERSION, &sd, &chain, &dev, nullptr, &ctx)))
      return;
    // GetBuffer adds a reference, so back is released separately from the chain.
    chain->GetBuffer(0, IID_ID3D11Texture2D, reinterpret_cast<void**>(&back));
    dev->CreateRenderTargetView(back, nullptr, &rtv);
    D3D11_TEXTURE2D_DESC dd{
        kSize, kSize, 1, 1, DXGI_FORMAT_D24_UNORM_S8_UINT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL, 0, 0};
    dev->CreateTexture2D(&dd, nullptr, &depth_tex);
    dev->CreateDepthStencilView(depth_tex, nullptr, &dsv);
    // Both constant buffers may sit at b0 because each entry point uses only one of them and each
    // stage has its own slots. place.xy moves the unit quad and place.zw scales it; depth is a
    // constant 0.5.
    const char* src =
        "cbuffer Object : register(b0) { float4 place; float4 tint; };"
        "struct V { float2 p : POSITION; float2 uv : TEXCOORD0; };"
        "struct P { float4 p : SV_Position; float2 uv : TEXCOORD0; float4 tint : COLOR0; };"
        "P vs(V v) { P o; o.p = float4(v.p * place.zw + place.xy, 0.5, 1); o.uv = v.uv; o.tint = tint; return o; }"
        "Texture2D t0 : register(t0); Texture2D t1 : register(t1);"
        "SamplerState s0 : register(s0); SamplerState s1 : register(s1);"
        "cbuffer Material : register(b0) { float4 mix; };"
        "float4 ps(P i) : SV_Target { return lerp(t0.Sample(s0, i.uv), t1.Sample(s1, i.uv), mix.x) * i.tint; }";
    ID3D10Blob *vcode = nullptr, *pcode = nullptr;
    if (FAILED(d3d_compile(src, std::strlen(src), "bench", nullptr, nullptr, "vs", "vs_5_0", 0x8000, 0, &vcode,
                           nullptr)) ||
        FAILED(
            d3d_compile(src, std::strlen(src), "bench", nullptr, nullptr, "ps", "ps_5_0", 0x8000, 0, &pcode, nullptr)))
      return;
    dev->CreateVertexShader(vcode->GetBufferPointer(), vcode->GetBufferSize(), nullptr, &vs);
    dev->CreatePixelShader(pcode->GetBufferPointer(), pcode->GetBufferSize(), nullptr, &ps);
    D3D11_INPUT_ELEMENT_DESC el[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 8, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    dev->CreateInputLayout(el, 2, vcode->GetBufferPointer(), vcode->GetBufferSize(), &layout);
    vcode->Release();
    pcode->Release();
    // Room for 1024 quads of 64 bytes. The size is repeated as the wrap limit in frame(), so the
    // two must change together.
    D3D11_BUFFER_DESC vd{64 * 1024, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    dev->CreateBuffer(&vd, nullptr, &vertices);
    // Two triangles that share the edge between corners 1 and 2 and wind the same way, so a
    // rasterizer state treats both halves alike.
    const uint16_t quad[6] = {0, 1, 2, 2, 1, 3};
    D3D11_BUFFER_DESC id{sizeof quad, D3D11_USAGE_IMMUTABLE, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA iinit{quad, 0, 0};
    dev->CreateBuffer(&id, &iinit, &indices);
    // 32 bytes for place and tint. The same description is cut to 16 below for the pixel shader's
    // mix.
    D3D11_BUFFER_DESC cd{32, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    dev->CreateBuffer(&cd, nullptr, &vs_constants);
    cd.ByteWidth = 16;
    dev->CreateBuffer(&cd, nullptr, &ps_constants);
    uint32_t texels[16 * 16];
    for (int i = 0; i < 4; ++i) {
      // The product is shifted before the OR, which gives each texture its own gradient. Large
      // values spill past 24 bits, but only into the alpha byte, which is already full: t = 255
      // with i = 0 gives 0x010100FD, stored as 0xFF0100FD.
      for (uint32_t t = 0; t < 256; ++t) texels[t] = 0xff000000u | (t * 0x010203u << i);
      // Only the last texture is rewritten by frame(), so only it needs dynamic usage and CPU
      // write access; the others get their contents here for good.
      const bool dynamic = i == 3;
      D3D11_TEXTURE2D_DESC td{16,
                              16,
                              1,
                              1,
                              DXGI_FORMAT_R8G8B8A8_UNORM,
                              {1, 0},
                              dynamic ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_IMMUTABLE,
                              D3D11_BIND_SHADER_RESOURCE,
                              dynamic ? UINT(D3D11_CPU_ACCESS_WRITE) : 0u,
                              0};
      D3D11_SUBRESOURCE_DATA tinit{texels, 16 * 4, 0};
      dev->CreateTexture2D(&td, &tinit, &textures[i]);
      if (textures[i]) dev->CreateShaderResourceView(textures[i], nullptr, &views[i]);
    }
    for (int i = 0; i < 2; ++i) {
      D3D11_SAMPLER_DESC smp{i ? D3D11_FILTER_MIN_MAG_MIP_LINEAR : D3D11_FILTER_MIN_MAG_MIP_POINT,
                             D3D11_TEXTURE_ADDRESS_WRAP,
                             D3D11_TEXTURE_ADDRESS_WRAP,
                             D3D11_TEXTURE_ADDRESS_CLAMP,
                             0,
                             1,
                             D3D11_COMPARISON_NEVER,
                             {0, 0, 0, 0},
                             0,
                             1000};
      dev->CreateSamplerState(&smp, &samplers[i]);
      blend[i] = alpha_blend(dev, i);
      D3D11_DEPTH_STENCIL_DESC d{};
      d.DepthEnable = TRUE;
      // State 0 passes every pixel and leaves depth alone; state 1 tests and writes. As every quad
      // lies at depth 0.5, LESS_EQUAL matters: with LESS, a quad over one that had written depth
      // would be rejected.
      d.DepthWriteMask = i ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
      d.DepthFunc = i ? D3D11_COMPARISON_LESS_EQUAL : D3D11_COMPARISON_ALWAYS;
      d.FrontFace =
          d.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
      dev->CreateDepthStencilState(&d, &depth[i]);
      D3D11_RASTERIZER_DESC r{
          D3D11_FILL_SOLID, i ? D3D11_CULL_BACK : D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
      dev->CreateRasterizerState(&r, &raster[i]);
    }
    // As in Scene, null pointers stand for failed creations. The textures, the back buffer and the
    // depth texture are covered by the views made from them.
    ok = rtv && dsv && vs && ps && layout && vertices && indices && vs_constants && ps_constants && views[0] &&
         views[1] && views[2] && views[3] && samplers[0] && samplers[1] && raster[0] && raster[1];
  }
  // Releases whatever was created, dependents first and the device last; entries left null by an
  // early return are skipped.
  ~FrameScene() {
    IUnknown* all[] = {raster[0],   raster[1],   depth[0],    depth[1],    blend[0],     blend[1],
                       samplers[0], samplers[1], views[0],    views[1],    views[2],     views[3],
                       textures[0], textures[1], textures[2], textures[3], ps_constants, vs_constants,
                       indices,     vertices,    layout,      ps,          vs,           dsv,
                       depth_tex,   rtv,         back,        chain,       ctx,          dev};
    for (IUnknown* p : all)
      if (p) p->Release();
  }

  // Replaces a whole constant buffer. T is copied byte by byte, so it must be trivially copyable
  // and match the buffer: four floats for ps_constants, eight for vs_constants. When the map
  // fails, the buffer is left as it was and the draw goes ahead.
  template <class T>
  void write(ID3D11Buffer* buffer, const T& value) {
    D3D11_MAPPED_SUBRESOURCE m;
    if (FAILED(ctx->Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) return;
    std::memcpy(m.pData, &value, sizeof value);
    ctx->Unmap(buffer, 0);
  }

  // Sets all the state it draws with, since draw 0 also starts a material; only vertex_cursor
  // carries over from the frame before.
  void frame(uint64_t number) {
    // The dynamic texture changes once a frame.
    D3D11_MAPPED_SUBRESOURCE m;
    if (SUCCEEDED(ctx->Map(textures[3], 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) {
      // Rows are addressed through RowPitch, which may exceed the 64 bytes of 16 texels. memset
      // keeps the low byte of the number, so the fill repeats after 256 frames.
      for (UINT y = 0; y < 16; ++y) std::memset(static_cast<uint8_t*>(m.pData) + y * m.RowPitch, int(number), 64);
      ctx->Unmap(textures[3], 0);
    }
    const float clear[4] = {0.1f, 0.2f, 0.3f, 1};
    ctx->OMSetRenderTargets(1, &rtv, dsv);
    ctx->ClearRenderTargetView(rtv, clear);
    ctx->ClearDepthStencilView(dsv, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1, 0);
    D3D11_VIEWPORT vp{0, 0, float(kSize), float(kSize), 0, 1};
    ctx->RSSetViewports(1, &vp);
    ctx->IASetInputLayout(layout);
    ctx->IASetIndexBuffer(indices, DXGI_FORMAT_R16_UINT, 0);
    ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    ctx->VSSetShader(vs, nullptr, 0);
    ctx->PSSetShader(ps, nullptr, 0);
    ctx->VSSetConstantBuffers(0, 1, &vs_constants);
    ctx->PSSetConstantBuffers(0, 1, &ps_constants);
    for (int i = 0; i < kDrawsPerFrame; ++i) {
      if (i % 8 == 0) {  // a new material
        // The low three bits of k walk through all eight blend, depth and rasterizer combinations.
        // Draw 40 has k = 5: blend[1], depth[0], raster[1], views 1 and 2, samplers 1 and 0, and a
        // mix of (5 % 3) / 2 = 1. A frame of 1500 draws has 188 materials.
        const int k = i / 8;
        ctx->OMSetBlendState(blend[k & 1], nullptr, ~0u);
        ctx->OMSetDepthStencilState(depth[(k >> 1) & 1], 0);
        ctx->RSSetState(raster[(k >> 2) & 1]);
        ID3D11ShaderResourceView* pair[2] = {views[k % 4], views[(k + 1) % 4]};
        ctx->PSSetShaderResources(0, 2, pair);
        ID3D11SamplerState* s[2] = {samplers[k & 1], samplers[(k + 1) & 1]};
        ctx->PSSetSamplers(0, 2, s);
        write(ps_constants, std::array<float, 4>{float(k % 3) / 2, 0, 0, 0});
      }
      // Each object's vertices are appended; the buffer is discarded when full.
      const Vertex quad[4] = {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}};
      // No-overwrite promises not to touch bytes that earlier draws may still be reading, which
      // holds because the cursor only moves forward until a discard.
      D3D11_MAP mode = D3D11_MAP_WRITE_NO_OVERWRITE;
      // A quad that ends exactly at 65536 still fits; the next one discards and starts at 0. With
      // 1024 quads to a buffer and 1500 draws, this happens at least once in a frame.
      if (vertex_cursor + sizeof quad > 64 * 1024) {
        mode = D3D11_MAP_WRITE_DISCARD;
        vertex_cursor = 0;
      }
      if (SUCCEEDED(ctx->Map(vertices, 0, mode, 0, &m))) {
        std::memcpy(static_cast<uint8_t*>(m.pData) + vertex_cursor, quad, sizeof quad);
        ctx->Unmap(vertices, 0);
      }
      // The offset is taken before the cursor advances, so indices 0 to 3 refer to the quad just
      // written.
      UINT stride = sizeof(Vertex), offset = vertex_cursor;
      ctx->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
      vertex_cursor += sizeof quad;
      // Places the quads on a 16 by 16 grid of cells 0.125 wide, starting over after 256 draws so
      // that later quads cover earlier ones. Draw 37 is column 5, row 2: x = -0.375, y = -0.75.
      const float x = float(i % 16) / 8 - 1, y = float(i / 16 % 16) / 8 - 1;
      // The tint's alpha of one half makes the blended materials really mix with what lies
      // beneath.
      write(vs_constants, std::array<float, 8>{x, y, 0.125f, 0.125f, 1, 1, 1, 0.5f});
      ctx->DrawIndexed(6, 0, 0);
      if (i == kDrawsPerFrame / 2) ctx->Flush();  // e.g. after a shadow or reflection pass
    }
    chain->Present(0, 0);
  }
};

// Resident memory over many frames: the first tenth of the draws warms the
// layer and the driver up; what the process holds after that must stay flat.
void BM_ResidentMemoryOverManyDraws(benchmark::State& state) {
  FrameScene s;
  if (!s.ok) return state.SkipWithError("no device");
  const uint64_t draws = uint64_t(state.range(0));
  constexpr uint64_t kPerFrame = FrameScene::kDrawsPerFrame;
  // Rounds up to whole frames: 10 million draws become 6667 frames, of which 666 are warm-up. The
  // minimum of two frames keeps at least one after the warm-up, so the divisor below cannot be
  // zero.
  const uint64_t frames = std::max<uint64_t>((draws + kPerFrame - 1) / kPerFrame, 2);
  const uint64_t warm_frames = std::max<uint64_t>(frames / 10, 1);
  double warm = 0, end = 0;
  for (auto _ : state) {
    for (uint64_t f = 0; f < frames; ++f) {
      // Sampled before this frame is drawn, when exactly warm_frames frames are done.
      if (f == warm_frames) warm = resident_bytes();
      s.frame(f);
    }
    // Read while the scene is still alive, so both samples include its objects.
    end = resident_bytes();
  }
  const double after_warm_up = double(frames - warm_frames) * kPerFrame;
  state.counters["draws"] = double(frames) * kPerFrame;
  state.counters["rss_warm_MiB"] = warm / (1 << 20);
  state.counters["rss_end_MiB"] = end / (1 << 20);
  // Negative when the process shrank after warm-up.
  state.counters["growth_per_draw"] = (end - warm) / after_warm_up;  // bytes
}

}  // namespace

int main(int argc, char** argv) {
  // --draws=N sets the length of the memory run; every other flag is Google Benchmark's.
  long draws = 10'000'000;
  // Starts at 1 to keep the program name. Kept arguments move down in place, and kept never passes
  // i, so no unread argument is overwritten.
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    // 8 is the length of the prefix. A value that is not a number reads as 0 and is raised to 1,
    // which the benchmark turns into its minimum of two frames.
    if (std::strncmp(argv[i], "--draws=", 8) == 0)
      draws = std::max(1l, std::atol(argv[i] + 8));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  // Registered here and not by the macro because its argument is known only after the flags are
  // read. One iteration suffices, as the body loops over the frames itself.
  benchmark::RegisterBenchmark("BM_ResidentMemoryOverManyDraws", BM_ResidentMemoryOverManyDraws)
      ->Arg(draws)
      ->Iterations(1)
      ->Unit(benchmark::kSecond);
  benchmark::Initialize(&argc, argv);
  // Needs --draws to be taken out of argv first, or it would be reported as unknown. A mistyped
  // flag ends the program before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

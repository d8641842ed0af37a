// CPU cost of the layer per draw (with and without state changes between
// draws, every state already in the pipeline cache), and compile time of a
// typical generated vertex and pixel shader through d3d_compile.
// Target: under 5 microseconds of layer time per cached-state draw on lavapipe.
#include <benchmark/benchmark.h>
#include <glob.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "d3d11.h"
#include "shaders.h"

void pilot_gfx_stop(const char* message) {
  std::fprintf(stderr, "[D3D BACKEND STOP] %s\n", message);
  std::_Exit(2);
}

namespace {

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

void use_lavapipe() {
  glob_t g{};
  if (glob("/usr/share/vulkan/icd.d/lvp_icd*.json", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    setenv("VK_ICD_FILENAMES", g.gl_pathv[0], 1);
  globfree(&g);
}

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
  bool ok = false;

  Scene() {
    use_lavapipe();
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &dev,
                                 nullptr, &ctx)))
      return;
    const char* src = "struct V { float4 p : POSITION; }; float4 vs(V v) : SV_Position { return v.p; }"
                      "cbuffer C : register(b0) { float4 col; }; float4 ps() : SV_Target { return col; }";
    ID3D10Blob *vcode = nullptr, *pcode = nullptr;
    if (FAILED(d3d_compile(src, std::strlen(src), "bench", nullptr, nullptr, "vs", "vs_5_0", 0x8000, 0, &vcode,
                           nullptr)) ||
        FAILED(d3d_compile(src, std::strlen(src), "bench", nullptr, nullptr, "ps", "ps_5_0", 0x8000, 0, &pcode,
                           nullptr)))
      return;
    dev->CreateVertexShader(vcode->GetBufferPointer(), vcode->GetBufferSize(), nullptr, &vs);
    dev->CreatePixelShader(pcode->GetBufferPointer(), pcode->GetBufferSize(), nullptr, &ps);
    D3D11_INPUT_ELEMENT_DESC el{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
    dev->CreateInputLayout(&el, 1, vcode->GetBufferPointer(), vcode->GetBufferSize(), &layout);
    vcode->Release();
    pcode->Release();
    const float tri[12] = {-1, 1, 0, 1, -0.9f, 1, 0, 1, -1, 0.9f, 0, 1};
    D3D11_BUFFER_DESC bd{sizeof tri, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{tri, 0, 0};
    dev->CreateBuffer(&bd, &init, &vb);
    D3D11_BUFFER_DESC cd{16, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
    dev->CreateBuffer(&cd, nullptr, &cb);
    D3D11_TEXTURE2D_DESC td{64, 64, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_RENDER_TARGET, 0, 0};
    dev->CreateTexture2D(&td, nullptr, &target);
    dev->CreateRenderTargetView(target, nullptr, &rtv);
    for (int i = 0; i < 2; ++i) {
      D3D11_BLEND_DESC b{};
      b.RenderTarget[0] = {i, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_ONE,
                           D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 15};
      dev->CreateBlendState(&b, &blend[i]);
      D3D11_DEPTH_STENCIL_DESC d{};
      d.DepthFunc = i ? D3D11_COMPARISON_LESS : D3D11_COMPARISON_ALWAYS;
      d.FrontFace = d.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                  D3D11_COMPARISON_ALWAYS};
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
    ok = vs && ps && layout && vb && cb && rtv;
  }
  ~Scene() {
    IUnknown* all[] = {blend[0], blend[1], depth[0], depth[1], rtv, target, cb, vb, layout, ps, vs, ctx, dev};
    for (IUnknown* p : all)
      if (p) p->Release();
  }
};

void BM_DrawNoStateChange(benchmark::State& state) {
  Scene s;
  if (!s.ok) return state.SkipWithError("no device");
  s.ctx->Draw(3, 0);  // warm the pipeline cache
  int n = 0;
  for (auto _ : state) {
    s.ctx->Draw(3, 0);
    if (++n % 4096 == 0) s.ctx->Flush();
  }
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
    const int i = n & 1;
    s.ctx->OMSetBlendState(s.blend[i], nullptr, ~0u);
    s.ctx->OMSetDepthStencilState(s.depth[i], 0);
    D3D11_MAPPED_SUBRESOURCE m;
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

void compile(benchmark::State& state, const char* src, size_t len, const char* target) {
  for (auto _ : state) {
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    HRESULT hr = d3d_compile(src, len, "bench", nullptr, nullptr, "main", target, 0x8000, 0, &code, &errors);
    if (FAILED(hr)) {
      state.SkipWithError(errors ? static_cast<const char*>(errors->GetBufferPointer()) : "compile failed");
    }
    if (code) code->Release();
    if (errors) errors->Release();
    if (FAILED(hr)) break;
  }
}

void BM_CompileGeneratedVertexShader(benchmark::State& state) {
  compile(state, kVertex, sizeof kVertex - 1, "vs_5_0");
}
BENCHMARK(BM_CompileGeneratedVertexShader)->Unit(benchmark::kMillisecond);

void BM_CompileGeneratedPixelShader(benchmark::State& state) { compile(state, kPixel, sizeof kPixel - 1, "ps_5_0"); }
BENCHMARK(BM_CompileGeneratedPixelShader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

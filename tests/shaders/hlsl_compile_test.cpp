// The HLSL compilation service: text builder, Blob and d3d_compile; shaders it
// compiles run on the Direct3D 11 layer (lavapipe) where a result is numeric.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "rig.h"
#include "shaders.h"

namespace {

constexpr GUID kOtherIid = {0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
const char kPixel[] =
    "#ifndef isfinite\n#error the prefix is missing\n#endif\nfloat4 main() : SV_Target { return "
    "isnan(asfloat(0x7fc00000u)) ? 1 : 0; }";

struct Holder {
  ID3D10Blob* p = nullptr;
  ~Holder() {
    if (p) p->Release();
  }
};

TEST(ShaderText, AppendsUpToCapacityMinusOne) {
  char buf[8];
  pilot_shader_text t{buf, 0, sizeof buf};
  pilot_shader_text_append(&t, "%s", "abc");
  pilot_shader_text_append(&t, "%d", 1234);  // exactly capacity - used - 1 characters
  EXPECT_EQ(t.used, 7u);
  EXPECT_STREQ(buf, "abc1234");
}

TEST(ShaderTextDeathTest, OverflowStops) {
  char buf[8];
  pilot_shader_text t{buf, 0, sizeof buf};
  pilot_shader_text_append(&t, "abc");
  EXPECT_EXIT(pilot_shader_text_append(&t, "12345"), testing::ExitedWithCode(2),
              "\\[D3D BACKEND STOP\\] shader source capacity exceeded");
  pilot_shader_text full{buf, 8, sizeof buf};
  EXPECT_EXIT(pilot_shader_text_append(&full, "%s", ""), testing::ExitedWithCode(2), "capacity exceeded");
}

TEST(Blobs, CreationAndInterfaces) {
  Holder b;
  ASSERT_EQ(d3d_blob_create(0, &b.p), S_OK);
  EXPECT_EQ(b.p->GetBufferSize(), 0u);
  EXPECT_EQ(*static_cast<const char*>(b.p->GetBufferPointer()), 0);
  void* q = nullptr;
  ASSERT_EQ(b.p->QueryInterface(IID_IUnknown, &q), S_OK);
  EXPECT_EQ(q, b.p);
  EXPECT_EQ(b.p->Release(), 1u);  // the query added exactly one reference
  q = reinterpret_cast<void*>(1);
  EXPECT_EQ(b.p->QueryInterface(kOtherIid, &q), E_NOINTERFACE);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(b.p->QueryInterface(IID_ID3D10Blob, nullptr), E_POINTER);

  Holder big;
  ASSERT_EQ(d3d_blob_create(5, &big.p), S_OK);
  EXPECT_EQ(std::memcmp(big.p->GetBufferPointer(), "\0\0\0\0\0\0", 6), 0);
  ID3D10Blob* out = reinterpret_cast<ID3D10Blob*>(1);
  EXPECT_EQ(d3d_blob_create(SIZE_MAX, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(d3d_blob_create(4, nullptr), E_POINTER);
}

// The code blob (owned by the caller), or null after a failed compile.
ID3D10Blob* compile_for_device(const std::string& source, const char* entry, const char* target) {
  ID3D10Blob* code = nullptr;
  Holder errors;
  EXPECT_EQ(
      d3d_compile(source.data(), source.size(), "t", nullptr, nullptr, entry, target, 0x8000, 0, &code, &errors.p),
      S_OK)
      << (errors.p ? static_cast<const char*>(errors.p->GetBufferPointer()) : "");
  return code;
}

// Draws a pixel shader compiled by d3d_compile over a row of `width` pixels of
// a 32-bit float target, with `bits` in constant buffer 0; the red channel of
// each pixel, left to right.
std::vector<float> draw_row(const std::string& pixel_source, UINT width, const uint32_t (&bits)[4]) {
  rig::Device d;
  const std::string vertex_source = "float4 main(float4 p : POSITION) : SV_Position { return p; }";
  Holder vs, ps;
  vs.p = compile_for_device(vertex_source, "main", "vs_5_0");
  ps.p = compile_for_device(pixel_source, "main", "ps_5_0");
  if (!vs.p || !ps.p) return {};
  rig::Com<ID3D11VertexShader> vertex;
  rig::Com<ID3D11PixelShader> pixel;
  rig::Com<ID3D11InputLayout> layout;
  EXPECT_EQ(d.device->CreateVertexShader(vs.p->GetBufferPointer(), vs.p->GetBufferSize(), nullptr, vertex.put()), S_OK);
  EXPECT_EQ(d.device->CreatePixelShader(ps.p->GetBufferPointer(), ps.p->GetBufferSize(), nullptr, pixel.put()), S_OK);
  const D3D11_INPUT_ELEMENT_DESC element{
      "POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  EXPECT_EQ(d.device->CreateInputLayout(&element, 1, vs.p->GetBufferPointer(), vs.p->GetBufferSize(), layout.put()),
            S_OK);
  // One triangle over the whole target.
  const float corners[3][4] = {{-1, -1, 0, 1}, {-1, 3, 0, 1}, {3, -1, 0, 1}};
  D3D11_BUFFER_DESC vbd{sizeof corners, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA vinit{corners, 0, 0};
  rig::Com<ID3D11Buffer> vb, cb;
  EXPECT_EQ(d.device->CreateBuffer(&vbd, &vinit, vb.put()), S_OK);
  D3D11_BUFFER_DESC cbd{sizeof bits, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA cinit{bits, 0, 0};
  EXPECT_EQ(d.device->CreateBuffer(&cbd, &cinit, cb.put()), S_OK);
  auto target = d.texture(width, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET);
  rig::Com<ID3D11RenderTargetView> rtv;
  EXPECT_EQ(d.device->CreateRenderTargetView(target.get(), nullptr, rtv.put()), S_OK);
  if (!vertex || !pixel || !layout || !vb || !cb || !rtv) return {};
  const float clear[4] = {-100, -100, -100, -100};
  d.ctx->ClearRenderTargetView(rtv.get(), clear);
  ID3D11RenderTargetView* view = rtv.get();
  d.ctx->OMSetRenderTargets(1, &view, nullptr);
  D3D11_VIEWPORT viewport{0, 0, float(width), 1, 0, 1};
  d.ctx->RSSetViewports(1, &viewport);
  UINT stride = 16, offset = 0;
  ID3D11Buffer* vbp = vb.get();
  ID3D11Buffer* cbp = cb.get();
  d.ctx->IASetVertexBuffers(0, 1, &vbp, &stride, &offset);
  d.ctx->IASetInputLayout(layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(vertex.get(), nullptr, 0);
  d.ctx->PSSetShader(pixel.get(), nullptr, 0);
  d.ctx->PSSetConstantBuffers(0, 1, &cbp);
  d.ctx->Draw(3, 0);
  const std::vector<uint8_t> texels = d.read(target.get(), 16);
  std::vector<float> red(width);
  for (UINT x = 0; x < width; ++x) std::memcpy(&red[x], texels.data() + 16 * x, 4);
  return red;
}

struct ShaderRow {
  const char* expression;  // HLSL over q, s, n (NaNs) and inf, giving a float
  float expected;
};

// Evaluates each expression at run time in its own pixel (the operands come
// from a constant buffer, so the compiler cannot fold them) at optimisation
// level 3, as the generated shaders are compiled.
void expect_rows_on_device(const std::vector<ShaderRow>& rows) {
  std::string source =
      "cbuffer Bits : register(b0) { uint4 bits; };\n"
      "float4 main(float4 p : SV_Position) : SV_Target {\n"
      "  float q = asfloat(bits.x), s = asfloat(bits.y), n = asfloat(bits.z), inf = asfloat(bits.w);\n"
      "  uint k = uint(p.x);\n  float r = -50;\n";
  for (size_t i = 0; i < rows.size(); ++i)
    source += "  if (k == " + std::to_string(i) + "u) r = " + rows[i].expression + ";\n";
  source += "  return float4(r, 0, 0, 1);\n}\n";
  // A quiet NaN, the smallest signalling one, a negative quiet one and +infinity.
  const uint32_t bits[4] = {0x7fc00000u, 0x7f800001u, 0xffc00000u, 0x7f800000u};
  const std::vector<float> red = draw_row(source, UINT(rows.size()), bits);
  ASSERT_EQ(red.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(red[i], rows[i].expected) << rows[i].expression;
}

TEST(Compile, PrefixDefinesBitExactNanTests) {
  EXPECT_EQ(std::strlen(pilot_shader_macro_prefix), pilot_shader_macro_prefix_length);
  Holder code, errors;
  EXPECT_EQ(
      d3d_compile(kPixel, sizeof kPixel - 1, "t", nullptr, nullptr, "main", "ps_5_0", 0x8000, 0, &code.p, &errors.p),
      S_OK);
  ASSERT_NE(code.p, nullptr);
  EXPECT_GT(code.p->GetBufferSize(), 0u);
  // The shader above, whose test the compiler may fold, draws 1.
  const uint32_t none[4] = {};
  EXPECT_EQ(draw_row(kPixel, 1, none), std::vector<float>{1.0f});
  expect_rows_on_device({
      {"isnan(q) ? 1.0 : 0.0", 1},
      {"isnan(s) ? 1.0 : 0.0", 1},
      {"isnan(n) ? 1.0 : 0.0", 1},
      {"isnan(inf) ? 1.0 : 0.0", 0},
      {"isnan(-inf) ? 1.0 : 0.0", 0},
      {"isnan(2.5) ? 1.0 : 0.0", 0},
      {"isinf(inf) ? 1.0 : 0.0", 1},
      {"isinf(-inf) ? 1.0 : 0.0", 1},
      {"isinf(q) ? 1.0 : 0.0", 0},
      {"isinf(s) ? 1.0 : 0.0", 0},
      {"isfinite(q) ? 1.0 : 0.0", 0},
      {"isfinite(s) ? 1.0 : 0.0", 0},
      {"isfinite(inf) ? 1.0 : 0.0", 0},
      {"isfinite(2.5) ? 1.0 : 0.0", 1},
  });
}

// Direct3D's rule: when one operand of min or max is a NaN, the result is the other.
TEST(Compile, MinAndMaxOfANanGiveTheOtherOperand) {
  expect_rows_on_device({
      {"min(q, 2.0)", 2},
      {"max(q, 3.0)", 3},
      {"min(4.0, q)", 4},
      {"max(5.0, q)", 5},
      {"min(s, -6.0)", -6},
      {"max(-7.0, s)", -7},
      {"min(n, 8.0)", 8},
      {"max(n, -9.0)", -9},
      {"min(q, inf)", INFINITY},
      {"max(-inf, n)", -INFINITY},
  });
}

TEST(Compile, ArgumentAndIncludeRules) {
  Holder code, errors;
  code.p = reinterpret_cast<ID3D10Blob*>(0);
  EXPECT_EQ(d3d_compile(nullptr, 0, "t", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code.p, &errors.p), E_INVALIDARG);
  EXPECT_EQ(d3d_compile(kPixel, sizeof kPixel - 1, "t", nullptr, nullptr, nullptr, "ps_5_0", 0, 0, &code.p, &errors.p),
            E_INVALIDARG);
  EXPECT_EQ(d3d_compile(kPixel, sizeof kPixel - 1, "t", nullptr, nullptr, "main", nullptr, 0, 0, &code.p, &errors.p),
            E_INVALIDARG);
  // An include handler is refused even for a source that would compile.
  EXPECT_EQ(d3d_compile(kPixel, sizeof kPixel - 1, "t", nullptr, reinterpret_cast<ID3DInclude*>(8), "main", "ps_5_0", 0,
                        0, &code.p, &errors.p),
            E_NOTIMPL);
  EXPECT_EQ(code.p, nullptr);
  EXPECT_EQ(errors.p, nullptr);
}

TEST(Compile, FailuresKeepTheErrorText) {
  const char bad[] = "float4 main() : SV_Target { return nothing_here; }";
  Holder code, errors;
  const HRESULT hr =
      d3d_compile(bad, sizeof bad - 1, "gen", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code.p, &errors.p);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(code.p, nullptr);
  ASSERT_NE(errors.p, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(errors.p->GetBufferPointer())).find("nothing_here"),
            std::string::npos);
  // Without an error out-pointer the failure code still comes back.
  EXPECT_EQ(d3d_compile(bad, sizeof bad - 1, "gen", nullptr, nullptr, "main", "ps_5_0", 0, 0, nullptr, nullptr), hr);
  // A source of length 0 compiles the prefix alone: a compiler failure (no entry point), not an argument error.
  Holder e2;
  const HRESULT empty = d3d_compile("", 0, "gen", nullptr, nullptr, "main", "ps_5_0", 0, 0, nullptr, &e2.p);
  EXPECT_TRUE(FAILED(empty));
  EXPECT_NE(empty, E_INVALIDARG);
  EXPECT_NE(e2.p, nullptr);
}

TEST(Compile, SourceNeedNotBeTerminated) {
  std::string src = std::string(kPixel) + "garbage after the length";
  Holder code;
  EXPECT_EQ(d3d_compile(src.data(), sizeof kPixel - 1, "t", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code.p, nullptr),
            S_OK);
}

}  // namespace

// D3DCompile: profiles, errors, macros and the reflection; its SPIR-V is
// checked by spirv-val, and the backend's own compute shaders run.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "rig.h"
#include "shader_blob.h"

namespace {

using rig::Com;

// Writes the SPIR-V part of a blob to a file and runs spirv-val on it.
int spirv_val(ID3DBlob* blob) {
  // The result is 0 only if the validator ran and accepted the module. A blob that does not parse,
  // a temporary file that cannot be made or a short write gives -1, and a missing spirv-val gives
  // the shell's nonzero status.
  plov::shader_blob::Parsed p;
  if (!plov::shader_blob::parse(blob->GetBufferPointer(), blob->GetBufferSize(), &p)) return -1;
  // A writable array, not a pointer to a literal, because mkstemp replaces the X characters in
  // place with the name it chose.
  char path[] = "/tmp/plov-spirv-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return -1;
  const ssize_t n = write(fd, p.spirv, p.spirv_words * 4);
  // Closed before the validator opens the file by its path, and unlinked after it has finished.
  close(fd);
  int rc = -1;
  if (n == ssize_t(p.spirv_words * 4))
    rc = std::system(("spirv-val --target-env vulkan1.3 " + std::string(path) + " 2>&1").c_str());
  unlink(path);
  return rc;
}

// Compiles one shader per stage, the vertex and pixel ones under two profiles, and validates the
// SPIR-V. The registers b2, t3 and s1 leave gaps below them, so numbering that does not start at 0
// is covered too.
TEST(Compile, ProfilesProduceValidSpirv) {
  const char* vs = R"(
cbuffer M : register(b2) { float4x4 m; };
struct VIn { float3 p : POSITION; float2 t : TEXCOORD1; float4 c : COLOR; };
struct VOut { float4 p : SV_Position; float2 t : TEXCOORD1; float4 c : COLOR0; };
VOut main(VIn i) { VOut o; o.p = mul(float4(i.p, 1), m); o.t = i.t; o.c = i.c; return o; }
)";
  const char* ps = R"(
Texture2D a : register(t3);
SamplerState s : register(s1);
float4 main(float4 p : SV_Position, float2 t : TEXCOORD1) : SV_Target { return a.Sample(s, t) * p.w; }
)";
  const char* gs = R"(
struct V { float4 p : SV_Position; };
[maxvertexcount(3)] void main(triangle V i[3], inout TriangleStream<V> s) { s.Append(i[0]); s.Append(i[1]); s.Append(i[2]); }
)";
  const char* cs = R"(
RWTexture2D<float4> o : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) { o[id.xy] = 1; }
)";
  struct Case {
    const char* src;
    const char* target;
  } cases[] = {{vs, "vs_4_0"}, {vs, "vs_5_0"}, {ps, "ps_4_0"}, {ps, "ps_5_0"}, {gs, "gs_5_0"}, {cs, "cs_5_0"}};
  for (const Case& c : cases) {
    auto code = rig::compile(c.src, "main", c.target);
    // ASSERT here because a null blob would be dereferenced on the next line; the validation
    // itself is an EXPECT, so the remaining targets still run.
    ASSERT_TRUE(code) << c.target;
    EXPECT_EQ(spirv_val(code.get()), 0) << c.target;
  }
}

// b0, t0 and s0 are three different registers in HLSL, but Vulkan numbers the bindings of a
// descriptor set in one space. The reflection must keep slot 0 for each of them and still give out
// three distinct binding numbers.
TEST(Compile, ReflectionNamesInputsAndSeparatesRegisterClasses) {
  const char* ps = R"(
cbuffer A : register(b0) { float4 x; };
Texture2D t0 : register(t0);
SamplerState s0 : register(s0);
float4 main(float4 p : SV_Position) : SV_Target { return t0.Sample(s0, p.xy) + x; }
)";
  auto code = rig::compile(ps, "main", "ps_5_0");
  ASSERT_TRUE(code);
  plov::shader_blob::Parsed p;
  ASSERT_TRUE(plov::shader_blob::parse(code->GetBufferPointer(), code->GetBufferSize(), &p));
  ASSERT_EQ(p.bindings.size(), 3u);
  std::vector<uint32_t> numbers;
  for (const auto& b : p.bindings) {
    EXPECT_EQ(b.slot, 0u);
    numbers.push_back(b.binding);
  }
  // adjacent_find sees equal neighbours only, so the numbers are sorted first to bring duplicates
  // together.
  std::sort(numbers.begin(), numbers.end());
  EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end());

  // Color1 carries its index in the name and is in mixed case. The reflection has to split it into
  // COLOR and 1, the form in which the loop below looks for it.
  const char* vs = R"(
float4 main(float4 a : POSITION, float4 b : TEXCOORD2, float4 c : Color1) : SV_Position { return a + b + c; }
)";
  auto vcode = rig::compile(vs, "main", "vs_5_0");
  ASSERT_TRUE(vcode);
  ASSERT_TRUE(plov::shader_blob::parse(vcode->GetBufferPointer(), vcode->GetBufferSize(), &p));
  ASSERT_EQ(p.inputs.size(), 3u);
  // Stays false if no input is called COLOR, and also if that input has another index.
  bool seen_color = false;
  for (const auto& in : p.inputs)
    if (std::string(in.semantic) == "COLOR") seen_color = in.semantic_index == 1;
  EXPECT_TRUE(seen_color);
}

TEST(Compile, ErrorsComeBackAsText) {
  Com<ID3DBlob> code, err;
  // The length passed along is sizeof minus 1, which leaves out the terminating zero, since
  // D3DCompile takes a counted source.
  const char bad[] = "float4 main() : SV_Target { return undefined_thing; }";
  EXPECT_EQ(
      D3DCompile(bad, sizeof bad - 1, "broken-source", nullptr, nullptr, "main", "ps_5_0", 0, 0, code.put(), err.put()),
      E_FAIL);
  EXPECT_FALSE(code);
  ASSERT_TRUE(err);
  const std::string text(static_cast<const char*>(err->GetBufferPointer()), err->GetBufferSize());
  EXPECT_NE(text.find("undefined_thing"), std::string::npos) << text;
  // The source name given to the compiler has to appear in the message, so that a user can tell
  // which shader failed.
  EXPECT_NE(text.find("broken-source"), std::string::npos) << text;
  // The byte just past the reported size must be zero. ComputeRun relies on this when it prints
  // the error blob as a C string.
  EXPECT_EQ(static_cast<const char*>(err->GetBufferPointer())[err->GetBufferSize()], 0);

  const char ok[] = "float4 main() : SV_Target { return 1; }";
  EXPECT_EQ(D3DCompile(ok, sizeof ok - 1, "x", nullptr, nullptr, "main", "ps_9_9", 0, 0, code.put(), err.put()),
            E_FAIL);
  // The two failures differ: an unknown profile is a compile error, E_FAIL, while a null entry
  // point is a bad argument, E_INVALIDARG.
  EXPECT_EQ(D3DCompile(ok, sizeof ok - 1, "x", nullptr, nullptr, nullptr, "ps_5_0", 0, 0, code.put(), err.put()),
            E_INVALIDARG);
  // The pointer value 1 is Direct3D's marker for the standard file include handler, not an object,
  // so it must not be called through. This implementation answers E_NOTIMPL.
  EXPECT_EQ(D3DCompile(ok, sizeof ok - 1, "x", nullptr, reinterpret_cast<ID3DInclude*>(1), "main", "ps_5_0", 0, 0,
                       code.put(), err.put()),
            E_NOTIMPL);
  // The error blob is optional, and a caller that passes null must still get its code.
  EXPECT_EQ(D3DCompile(ok, sizeof ok - 1, "x", nullptr, nullptr, "main", "ps_5_0", 0x8800, 0, code.put(), nullptr),
            S_OK);
}

// With PICK defined as 2 the first branch compiles. Without the macro the name counts as 0 in #if,
// so the other branch is taken and its text does not parse. Success and failure together show that
// the definition really reached the preprocessor.
TEST(Compile, MacrosSelectCode) {
  const char src[] = "#if PICK == 2\nfloat4 main() : SV_Target { return 2; }\n#else\nsyntax error\n#endif\n";
  // The pair of nulls ends the list, which is passed without a count.
  D3D_SHADER_MACRO macros[] = {{"PICK", "2"}, {nullptr, nullptr}};
  Com<ID3DBlob> code, err;
  EXPECT_EQ(D3DCompile(src, sizeof src - 1, "m", macros, nullptr, "main", "ps_5_0", 0, 0, code.put(), err.put()), S_OK);
  EXPECT_EQ(D3DCompile(src, sizeof src - 1, "m", nullptr, nullptr, "main", "ps_5_0", 0, 0, code.put(), err.put()),
            E_FAIL);
}

// Runs a compute shader over UAV 0 and reads the result texture back.
struct ComputeRun {
  rig::Device& d;
  Com<ID3D11ComputeShader> cs;
  // Compiles the source and creates the shader, nothing more; binding, dispatching and reading
  // back are left to each test. On failure cs stays null, so callers assert it before going on. d
  // is kept by reference and has to outlive this object.
  ComputeRun(rig::Device& d, const std::string& src, UINT flags = 0x8800) : d(d) {
    Com<ID3DBlob> code, err;
    HRESULT hr = D3DCompile(src.data(), src.size(), "compute", nullptr, nullptr, "main", "cs_5_0", flags, 0, code.put(),
                            err.put());
    EXPECT_EQ(hr, S_OK) << (err ? static_cast<const char*>(err->GetBufferPointer()) : "");
    if (code)
      EXPECT_EQ(d.device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.put()),
                S_OK);
  }
};

// Turns a depth and stencil texture into bytes spread over four channels. The shader takes the
// depth as a float, rebuilds its 24-bit integer from the float's bits, and writes it beside the
// stencil value.
TEST(Compile, DepthToArgbShaderRuns) {
  rig::Device d;
  // e is the float's exponent and m its mantissa with the implied top bit. Depth 0.25 has e 125
  // and m 0x800000, which shifted right by 1 gives 0x400000. Depth 0.5 has e 126, so there is no
  // shift and 1 is taken off, giving 0x7fffff. From 1.0 up the result is 0xffffff, and below
  // exponent 103 the shift would leave nothing, so it is 0.
  const std::string src =
      "Texture2D<float4> depth_image:register(t0);\nTexture2D<uint4> stencil_image:register(t1);\n"
      "RWTexture2D<float4> argb_image:register(u0);\n[numthreads(8,8,1)] void main(uint3 id:SV_DispatchThreadID) {\n"
      " uint w,h; argb_image.GetDimensions(w,h); if(id.x>=w || id.y>=h)return;\n"
      " uint bits=asuint(depth_image.Load(int3(id.xy,0)).r); uint e=(bits>>23)&255;\n"
      " uint m=(bits&0x7fffff)|0x800000;\n uint d=e>=127?0xffffff:(e<103?0:((m>>(126-e))-(e>=126?1:0)));\n"
      " uint s=stencil_image.Load(int3(id.xy,0)).g;\n argb_image[id.xy]=float4((d>>8)&255,d&255,s,(d>>16)&255)/255.0;\n"
      "}\n";
  // Pins the length of the text, so an accidental edit stops the test before the shader is run.
  ASSERT_EQ(src.size(), 554u);
  ComputeRun run(d, src);
  ASSERT_TRUE(run.cs);
  const UINT W = 9, H = 5;  // not a multiple of the group size
  std::vector<uint32_t> ds(W * H);
  // The product wraps modulo 2^32, and its low 24 bits scatter the depths over the range. The
  // stencil in the top byte is i * 13 modulo 256, so texel 20 gets 260 - 256 = 4.
  for (UINT i = 0; i < W * H; ++i) ds[i] = ((i * 2654435761u) & 0xffffff) | (i * 13 & 0xff) << 24;
  ds[0] = 0xffffff | 7u << 24;  // depth 1.0
  // Zero takes the shader's small-exponent branch, as the texel before it takes the one for 1.0.
  ds[1] = 0;
  auto depth = d.texture(W, H, DXGI_FORMAT_R24G8_TYPELESS, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL,
                         D3D11_USAGE_DEFAULT, 0, 1, ds.data(), W * 4);
  D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
  sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  sd.Texture2D = {0, 1};
  Com<ID3D11ShaderResourceView> dv, sv;
  sd.Format = DXGI_FORMAT_R24_UNORM_X8_TYPELESS;
  ASSERT_EQ(d.device->CreateShaderResourceView(depth.get(), &sd, dv.put()), S_OK);
  // The same texture again, now for its stencil bits. This format delivers them in the green
  // channel, which is why the shader reads .g.
  sd.Format = DXGI_FORMAT_X24_TYPELESS_G8_UINT;
  ASSERT_EQ(d.device->CreateShaderResourceView(depth.get(), &sd, sv.put()), S_OK);
  auto out = d.texture(W, H, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS);
  Com<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(d.device->CreateUnorderedAccessView(out.get(), nullptr, uav.put()), S_OK);
  // The order matches the registers, depth at t0 and stencil at t1.
  ID3D11ShaderResourceView* views[2] = {dv.get(), sv.get()};
  ID3D11UnorderedAccessView* u = uav.get();
  d.ctx->CSSetShader(run.cs.get(), nullptr, 0);
  d.ctx->CSSetShaderResources(0, 2, views);
  d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
  // Rounded up to whole groups: (9 + 7) / 8 = 2 across and (5 + 7) / 8 = 1 down, so 16 by 8
  // threads run. Those outside the 9 by 5 image return early in the shader.
  d.ctx->Dispatch((W + 7) / 8, (H + 7) / 8, 1);
  auto px = d.read(out.get(), 16);
  for (UINT i = 0; i < W * H; ++i) {
    // The channels hold the middle depth byte, the low byte, the stencil and the high byte, in
    // that order. For texel 0 the depth parts are all 255 and the stencil is 7.
    float f[4];
    std::memcpy(f, &px[i * 16], 16);
    const uint32_t dd = ds[i] & 0xffffff, s = ds[i] >> 24;
    // The shader rebuilds the 24-bit depth from its float; the unorm-to-float
    // conversion may round, so the rebuilt value may be one off.
    const uint32_t got = uint32_t(std::lround(f[3] * 255)) << 16 | uint32_t(std::lround(f[0] * 255)) << 8 |
                         uint32_t(std::lround(f[1] * 255));
    // The difference is taken in signed 64 bits, because an unsigned one would wrap when the
    // rebuilt value is the smaller.
    ASSERT_LE(std::abs(int64_t(got) - int64_t(dd)), 1) << i;
    ASSERT_NEAR(f[2] * 255, float(s), 1e-3) << i;
  }
}

// Copies a 4 by 4 image, enlarged by a whole factor, into a rectangle of a larger texture. With
// scale 2 and offset (3, 1), pixel (5, 2) of the rectangle lands on target texel (8, 3) and takes
// image texel (2, 1).
TEST(Compile, AtlasShaderRuns) {
  rig::Device d;
  const std::string src =
      "Texture2D<float4> image:register(t0);RWTexture2D<float4> target:register(u0);cbuffer Params:register(b0){uint "
      "scale,width,height,dx;uint dy,pad0,pad1,pad2;}[numthreads(8,8,1)]void main(uint3 "
      "p:SV_DispatchThreadID){if(p.x<width&&p.y<height)target[p.xy+uint2(dx,dy)]=image.Load(int3(p.xy/scale,0));}";
  ComputeRun run(d, src, 0x8000);
  ASSERT_TRUE(run.cs);
  uint8_t texels[4 * 4 * 4];
  // The bytes run from 1 to 253 without repeats or a zero, so a misplaced texel cannot pass for
  // the right one or for the cleared background.
  for (int i = 0; i < 64; ++i) texels[i] = uint8_t(i * 4 + 1);
  auto img =
      d.texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, texels, 16);
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(d.device->CreateShaderResourceView(img.get(), nullptr, srv.put()), S_OK);
  std::vector<uint8_t> zero(12 * 12 * 4);
  auto target = d.texture(12, 12, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE,
                          D3D11_USAGE_DEFAULT, 0, 1, zero.data(), 48);
  Com<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(d.device->CreateUnorderedAccessView(target.get(), nullptr, uav.put()), S_OK);
  // Two 16-byte registers in the order of the cbuffer: scale, width, height and dx fill the first;
  // dy and the padding fill the second.
  const uint32_t params[8] = {2, 8, 8, 3, 1, 0, 0, 0};
  D3D11_BUFFER_DESC bd{32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{params, 0, 0};
  Com<ID3D11Buffer> cb;
  ASSERT_EQ(d.device->CreateBuffer(&bd, &init, cb.put()), S_OK);
  ID3D11ShaderResourceView* s = srv.get();
  ID3D11UnorderedAccessView* u = uav.get();
  ID3D11Buffer* b = cb.get();
  d.ctx->CSSetShader(run.cs.get(), nullptr, 0);
  d.ctx->CSSetShaderResources(0, 1, &s);
  d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
  d.ctx->CSSetConstantBuffers(0, 1, &b);
  // One group of 8 by 8 threads covers the 8 by 8 rectangle exactly.
  d.ctx->Dispatch(1, 1, 1);
  auto px = d.read(target.get());
  // For x 5 and y 2 the target byte offset is (3 * 12 + 8) * 4 = 176 and the source offset is (1 *
  // 4 + 2) * 4 = 24, whose red byte is 97.
  for (UINT y = 0; y < 8; ++y)
    for (UINT x = 0; x < 8; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(px[((y + 1) * 12 + x + 3) * 4 + c], texels[((y / 2) * 4 + x / 2) * 4 + c]) << x << "," << y;
  EXPECT_EQ(px[0], 0);  // outside the placed rectangle nothing is written
}

// When one operand is NaN, min and max must return the other. NaN is tried both as the first and
// as the second argument of min, because an implementation built on a plain comparison can get one
// order right and the other wrong.
TEST(Compile, MinMaxIgnoreNaNAsDirect3DDoes) {
  rig::Device d;
  ComputeRun run(d, R"(
RWTexture2D<float4> o : register(u0);
cbuffer C : register(b0) { float4 v; };
[numthreads(1, 1, 1)] void main() { float n = v.x / v.y; o[uint2(0, 0)] = float4(min(n, 2.0), max(n, 3.0), min(4.0, n), 1); }
)",
                 0);
  ASSERT_TRUE(run.cs);
  // The zeros come from a buffer, so the division happens when the shader runs and cannot be
  // folded by the compiler.
  const float v[4] = {0, 0, 0, 0};  // 0 / 0 is NaN
  D3D11_BUFFER_DESC bd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{v, 0, 0};
  Com<ID3D11Buffer> cb;
  ASSERT_EQ(d.device->CreateBuffer(&bd, &init, cb.put()), S_OK);
  auto out = d.texture(1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_UNORDERED_ACCESS);
  Com<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(d.device->CreateUnorderedAccessView(out.get(), nullptr, uav.put()), S_OK);
  ID3D11UnorderedAccessView* u = uav.get();
  ID3D11Buffer* b = cb.get();
  d.ctx->CSSetShader(run.cs.get(), nullptr, 0);
  d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
  d.ctx->CSSetConstantBuffers(0, 1, &b);
  d.ctx->Dispatch(1, 1, 1);
  auto px = d.read(out.get(), 16);
  float f[4];
  std::memcpy(f, px.data(), 16);
  // A NaN that got through would compare unequal here and fail.
  EXPECT_EQ(f[0], 2.0f);
  EXPECT_EQ(f[1], 3.0f);
  EXPECT_EQ(f[2], 4.0f);
}

}  // namespace

namespace {

// Constant buffers follow HLSL's packing (16-byte registers, arrays one element
// per register) and its default column-major matrices.
TEST(Compile, ConstantBufferPackingAndMatrixOrder) {
  // Loads a buffer whose floats are numbered by position, so that every value the shader returns
  // tells which register and component it was read from.
  rig::Device d;
  ComputeRun run(d, R"(
RWTexture2D<float4> o : register(u0);
cbuffer C : register(b0) { float4x4 m; float3 a; float b; float2 c; float e[2]; };
[numthreads(1, 1, 1)] void main() {
  o[uint2(0, 0)] = mul(float4(1, 2, 3, 4), m);
  o[uint2(1, 0)] = float4(a, b);
  o[uint2(2, 0)] = float4(c, e[0], e[1]);
}
)",
                 0x8000);
  ASSERT_TRUE(run.cs);
  // Eight registers of four floats. The padding stays 0, so tight packing would show: e[0] would
  // then be read from float 22 and come out as 0 instead of 25.
  float data[32] = {};
  for (int i = 0; i < 16; ++i) data[i] = float(i + 1);         // m, register by register
  data[16] = 17, data[17] = 18, data[18] = 19, data[19] = 20;  // a.xyz, b
  data[20] = 21, data[21] = 22;                                // c
  data[24] = 25;                                               // e[0] in its own register
  data[28] = 29;                                               // e[1]
  D3D11_BUFFER_DESC bd{sizeof data, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  Com<ID3D11Buffer> cb;
  ASSERT_EQ(d.device->CreateBuffer(&bd, &init, cb.put()), S_OK);
  auto out = d.texture(3, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_UNORDERED_ACCESS);
  Com<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(d.device->CreateUnorderedAccessView(out.get(), nullptr, uav.put()), S_OK);
  ID3D11UnorderedAccessView* u = uav.get();
  ID3D11Buffer* b = cb.get();
  d.ctx->CSSetShader(run.cs.get(), nullptr, 0);
  d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
  d.ctx->CSSetConstantBuffers(0, 1, &b);
  d.ctx->Dispatch(1, 1, 1);
  auto px = d.read(out.get(), 16);
  float f[12];
  std::memcpy(f, px.data(), sizeof f);
  // Column-major storage: register k holds column k, so row-vector times matrix dots with registers.
  for (int k = 0; k < 4; ++k) {
    // For k 0 this is 1 * 1 + 2 * 2 + 3 * 3 + 4 * 4 = 30. Row-major storage would give 1 * 1 + 2 *
    // 5 + 3 * 9 + 4 * 13 = 90. The values are small whole numbers, so exact comparison of floats
    // holds.
    const float want = 1 * data[4 * k] + 2 * data[4 * k + 1] + 3 * data[4 * k + 2] + 4 * data[4 * k + 3];
    EXPECT_EQ(f[k], want) << k;
  }
  // Texel 1 is a followed by b, which shows that b fills the last component of a's register. Texel
  // 2 is c and then both elements of e.
  EXPECT_EQ(f[4], 17);
  EXPECT_EQ(f[7], 20);
  EXPECT_EQ(f[8], 21);
  EXPECT_EQ(f[9], 22);
  EXPECT_EQ(f[10], 25);
  EXPECT_EQ(f[11], 29);
}

}  // namespace

namespace {

// A constant array read through a computed index outside the array (and the
// bound buffer) reads 0, as Direct3D defines it; vertex programs address
// c[a0 + N] this way.
TEST(Compile, ConstantReadsOutsideTheArrayReadZero) {
  // Eight threads each read c through their own index and write to their own texel, so one
  // dispatch checks indices inside, just past, far past and before the array.
  rig::Device d;
  ComputeRun run(d, R"(
RWTexture2D<float4> o : register(u0);
cbuffer Constants : register(b0) { float4 c[192]; };
cbuffer Index : register(b1) { int4 index[8]; };
[numthreads(8, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { o[id.xy] = c[index[id.x].x]; }
)",
                 0x8000);
  ASSERT_TRUE(run.cs);
  float c[192][4];
  for (int i = 0; i < 192; ++i)
    for (int k = 0; k < 4; ++k) c[i][k] = float(i * 4 + k + 1);
  // Each row is one int4 register with the index in x. The first two are the ends of the array,
  // 192 is the first element past it, and the last two are negative.
  const int index[8][4] = {{0}, {191}, {192}, {193}, {200}, {4000}, {-1}, {-300}};
  auto make = [&](const void* data, UINT size) {
    D3D11_BUFFER_DESC bd{size, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    Com<ID3D11Buffer> b;
    EXPECT_EQ(d.device->CreateBuffer(&bd, &init, b.put()), S_OK);
    return b;
  };
  auto constants = make(c, sizeof c);
  auto indices = make(index, sizeof index);
  auto out = d.texture(8, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_UNORDERED_ACCESS);
  Com<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(d.device->CreateUnorderedAccessView(out.get(), nullptr, uav.put()), S_OK);
  ID3D11UnorderedAccessView* u = uav.get();
  // Constants go to b0 and indices to b1, as the shader declares them.
  ID3D11Buffer* b[2] = {constants.get(), indices.get()};
  d.ctx->CSSetShader(run.cs.get(), nullptr, 0);
  d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
  d.ctx->CSSetConstantBuffers(0, 2, b);
  d.ctx->Dispatch(1, 1, 1);
  auto px = d.read(out.get(), 16);
  float f[8][4];
  std::memcpy(f, px.data(), sizeof f);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(f[0][k], c[0][k]);
    EXPECT_EQ(f[1][k], c[191][k]);
    // Rows 2 to 7 are the indices outside the array, and all four components have to be zero.
    for (int t = 2; t < 8; ++t) EXPECT_EQ(f[t][k], 0.0f) << "index " << index[t][0] << " component " << k;
  }
}

}  // namespace

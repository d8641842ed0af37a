// Views and their formats as shaders see them: swizzled A8 and BGRX, typed
// views of typeless textures, 3D textures, mip generation, dynamic uploads.
#include <array>
#include <cstring>

#include "rig.h"

namespace {

using rig::Com;

// Loads texel (x, y) of t0 with a compute shader and returns it as four floats.
struct Loader {
  rig::Device& d;
  Com<ID3D11ComputeShader> cs;
  Com<ID3D11Texture2D> out;
  Com<ID3D11UnorderedAccessView> uav;
  // The texture type is spliced into the HLSL because it must agree with the view: a UINT view
  // needs uint4. The float4 cast then gives both kinds the same output path. The shader reads
  // texel (1, 0) of mip 0, the last coordinate of Load being the mip, so a wrong texel size would
  // not land on the expected bytes.
  explicit Loader(rig::Device& d, const char* texture_type = "Texture2D<float4>") : d(d) {
    const std::string src = std::string(texture_type) + R"( src : register(t0);
RWTexture2D<float4> dst : register(u0);
[numthreads(1, 1, 1)] void main() { dst[uint2(0, 0)] = float4(src.Load(int3(1, 0, 0))); }
)";
    auto code = rig::compile(src, "main", "cs_5_0");
    // If compilation fails, cs stays empty, so callers check it before they call load.
    if (code)
      EXPECT_EQ(d.device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.put()),
                S_OK);
    // A float target keeps integer results such as 255 as they are, where a UNORM one would clamp
    // them to 1.
    out = d.texture(1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_UNORDERED_ACCESS);
    EXPECT_EQ(d.device->CreateUnorderedAccessView(out.get(), nullptr, uav.put()), S_OK);
  }
  // Binds the view, runs one thread and reads the single 16-byte texel back. The view is borrowed
  // for the call, and the shader's declared type has to suit its format.
  std::array<float, 4> load(ID3D11ShaderResourceView* view) {
    ID3D11UnorderedAccessView* u = uav.get();
    d.ctx->CSSetShader(cs.get(), nullptr, 0);
    d.ctx->CSSetShaderResources(0, 1, &view);
    d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
    d.ctx->Dispatch(1, 1, 1);
    auto px = d.read(out.get(), 16);
    std::array<float, 4> f;
    std::memcpy(f.data(), px.data(), 16);
    return f;
  }
};

TEST(Views, SwizzledAndTypedFormatsReadAsDirect3DDefinesThem) {
  rig::Device d;
  // Each case gives the storage format, the view's format, raw bytes and the floats expected. BGRX
  // bytes {255, 0, 51, 0} are blue 1, green 0, red 51 / 255 = 0.2, and alpha reads 1 although its
  // byte is 0. A8 fills alpha alone and leaves the colour 0. The packed formats are little-endian
  // words: 0x001f sets the low five bits, full blue, and 0xf00f sets the lowest nibble, blue, and
  // the highest, alpha.
  struct Case {
    DXGI_FORMAT texture, view;
    uint8_t texel[4];  // the second texel of the row; the first is zero
    float expect[4];
    const char* type;
  } cases[] = {
      {DXGI_FORMAT_A8_UNORM, DXGI_FORMAT_A8_UNORM, {255, 0, 0, 0}, {0, 0, 0, 1}, "Texture2D<float4>"},
      {DXGI_FORMAT_B8G8R8X8_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, {255, 0, 51, 0}, {0.2f, 0, 1, 1}, "Texture2D<float4>"},
      {DXGI_FORMAT_B8G8R8A8_UNORM,
       DXGI_FORMAT_B8G8R8A8_UNORM,
       {255, 0, 51, 102},
       {0.2f, 0, 1, 0.4f},
       "Texture2D<float4>"},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS,
       DXGI_FORMAT_R8G8B8A8_UNORM,
       {255, 0, 51, 102},
       {1, 0, 0.2f, 0.4f},
       "Texture2D<float4>"},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS,
       DXGI_FORMAT_R8G8B8A8_UINT,
       {255, 0, 51, 102},
       {255, 0, 51, 102},
       "Texture2D<uint4>"},
      {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G6R5_UNORM, {0x1f, 0x00, 0, 0}, {0, 0, 1, 1}, "Texture2D<float4>"},
      {DXGI_FORMAT_B4G4R4A4_UNORM, DXGI_FORMAT_B4G4R4A4_UNORM, {0x0f, 0xf0, 0, 0}, {0, 0, 1, 1}, "Texture2D<float4>"},
  };
  // A new Loader per case, because the shader's texture type changes with the view.
  for (const Case& c : cases) {
    Loader l(d, c.type);
    ASSERT_TRUE(l.cs);
    // Texel size by format: one byte for A8, two for the packed 16-bit formats, four for the rest.
    // A case with another size has to be added here, since the offset, the copy and the row pitch
    // depend on it.
    const UINT bytes = c.texture == DXGI_FORMAT_A8_UNORM                                                    ? 1
                       : (c.texture == DXGI_FORMAT_B5G6R5_UNORM || c.texture == DXGI_FORMAT_B4G4R4A4_UNORM) ? 2
                                                                                                            : 4;
    // Room for two texels of the largest size. The first stays zero and the case's bytes start at
    // offset `bytes`, so for B5G6R5 they fill bytes 2 and 3.
    uint8_t row[8] = {};
    std::memcpy(row + bytes, c.texel, bytes);
    auto tex = d.texture(2, 1, c.texture, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, row, 2 * bytes);
    D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
    sd.Format = c.view;
    sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    // Most detailed mip 0, one level.
    sd.Texture2D = {0, 1};
    Com<ID3D11ShaderResourceView> srv;
    ASSERT_EQ(d.device->CreateShaderResourceView(tex.get(), &sd, srv.put()), S_OK) << c.view;
    auto f = l.load(srv.get());
    // The tolerance absorbs the rounding of fractions like 51 / 255; for the UINT case it still
    // demands the exact integer.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(f[i], c.expect[i], 1e-3) << "format " << c.view << " channel " << i;
  }
  // A typeless texture has no default view.
  auto tex = d.texture(2, 1, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D11_BIND_SHADER_RESOURCE);
  Com<ID3D11ShaderResourceView> srv;
  // Without a description the view would take the texture's own format, and a typeless one does
  // not say how to read the bits.
  EXPECT_EQ(d.device->CreateShaderResourceView(tex.get(), nullptr, srv.put()), E_INVALIDARG);
}

TEST(Views, PixelPositionWIsClipW) {
  // Direct3D hands the pixel shader the clip-space w in SV_Position.w (not its reciprocal).
  rig::Device d;
  // Returns w / 8 and z as colour. With w = 4 the first channel is 0.5, whereas the reciprocal
  // would give 0.25 / 8 = 0.03125, so the two conventions cannot be confused.
  const char* src = R"(
struct VOut { float4 pos : SV_Position; };
VOut vs(float4 p : POSITION) { VOut o; o.pos = p; return o; }
float4 ps(float4 pos : SV_Position) : SV_Target { return float4(pos.w / 8, pos.z, 0, 1); }
)";
  auto vcode = rig::compile(src, "vs", "vs_5_0");
  auto pcode = rig::compile(src, "ps", "ps_5_0");
  ASSERT_TRUE(vcode && pcode);
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> ps;
  Com<ID3D11InputLayout> layout;
  ASSERT_EQ(d.device->CreateVertexShader(vcode->GetBufferPointer(), vcode->GetBufferSize(), nullptr, vs.put()), S_OK);
  ASSERT_EQ(d.device->CreatePixelShader(pcode->GetBufferPointer(), pcode->GetBufferSize(), nullptr, ps.put()), S_OK);
  D3D11_INPUT_ELEMENT_DESC el{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  ASSERT_EQ(d.device->CreateInputLayout(&el, 1, vcode->GetBufferPointer(), vcode->GetBufferSize(), layout.put()), S_OK);
  // Every vertex has w = 4 and z = 2 (depth 0.5).
  const float v[] = {-4, 4, 2, 4, 12, 4, 2, 4, -4, -12, 2, 4};
  // Divided by w = 4, the corners are (-1, 1), (3, 1) and (-1, -3): one triangle that covers the
  // whole target. They run clockwise on screen, which the default rasterizer state takes as
  // front-facing and does not cull.
  D3D11_BUFFER_DESC bd{sizeof v, D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{v, 0, 0};
  Com<ID3D11Buffer> vb;
  ASSERT_EQ(d.device->CreateBuffer(&bd, &init, vb.put()), S_OK);
  // A float target keeps the shader's values without eight-bit rounding, so they can be compared
  // closely below.
  auto tex = d.texture(2, 2, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(d.device->CreateRenderTargetView(tex.get(), nullptr, rtv.put()), S_OK);
  ID3D11RenderTargetView* r = rtv.get();
  ID3D11Buffer* b = vb.get();
  UINT stride = 16, offset = 0;
  // A depth range of 0 to 1 passes z / w through unchanged, so pos.z arrives as 2 / 4 = 0.5.
  D3D11_VIEWPORT vp{0, 0, 2, 2, 0, 1};
  d.ctx->OMSetRenderTargets(1, &r, nullptr);
  d.ctx->RSSetViewports(1, &vp);
  d.ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
  d.ctx->IASetInputLayout(layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(vs.get(), nullptr, 0);
  d.ctx->PSSetShader(ps.get(), nullptr, 0);
  d.ctx->Draw(3, 0);
  auto px = d.read(tex.get(), 16);
  float f[4];
  std::memcpy(f, px.data(), 16);
  EXPECT_FLOAT_EQ(f[0], 0.5f);
  EXPECT_FLOAT_EQ(f[1], 0.5f);
}

TEST(Views, InputLayoutsMatchBySemantic) {
  rig::Device d;
  // TEXCOORD3 is declared before POSITION, so a layout matched by position in the list instead of
  // by semantic would pair the wrong inputs.
  const char* src = "float4 vs(float4 b : TEXCOORD3, float4 a : POSITION) : SV_Position { return a + b; }";
  auto code = rig::compile(src, "vs", "vs_5_0");
  ASSERT_TRUE(code);
  Com<ID3D11InputLayout> layout;
  // Elements in another order than the shader declares them, names in another case.
  D3D11_INPUT_ELEMENT_DESC el[] = {
      {"position", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"TEXCOORD", 3, DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  EXPECT_EQ(d.device->CreateInputLayout(el, 2, code->GetBufferPointer(), code->GetBufferSize(), layout.put()), S_OK);
  // An input the shader reads but the layout lacks is an error.
  EXPECT_EQ(d.device->CreateInputLayout(el, 1, code->GetBufferPointer(), code->GetBufferSize(), layout.put()),
            E_INVALIDARG);
  // Direct3D 11 allows at most 32 input elements; this is one more.
  std::vector<D3D11_INPUT_ELEMENT_DESC> many(33, el[0]);
  EXPECT_EQ(d.device->CreateInputLayout(many.data(), 33, code->GetBufferPointer(), code->GetBufferSize(), layout.put()),
            E_INVALIDARG);
  // Bytecode that is not a vertex shader of this layer is refused.
  const uint32_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Com<ID3D11VertexShader> vs;
  EXPECT_EQ(d.device->CreateVertexShader(junk, sizeof junk, nullptr, vs.put()), E_INVALIDARG);
}

TEST(Views, DynamicBlockTexturesAndVolumesRoundTrip) {
  rig::Device d;
  // A dynamic BC1 texture written through a discard map: 8 x 8 texels are 2 x 2 blocks of 8 bytes.
  D3D11_TEXTURE2D_DESC td{8,
                          8,
                          1,
                          1,
                          DXGI_FORMAT_BC1_UNORM,
                          {1, 0},
                          D3D11_USAGE_DYNAMIC,
                          D3D11_BIND_SHADER_RESOURCE,
                          D3D11_CPU_ACCESS_WRITE,
                          0};
  // One mip and one array slice, as a dynamic texture requires. The same description is altered
  // below to make the staging copy.
  Com<ID3D11Texture2D> dyn;
  ASSERT_EQ(d.device->CreateTexture2D(&td, nullptr, dyn.put()), S_OK);
  D3D11_MAPPED_SUBRESOURCE m{};
  ASSERT_EQ(d.ctx->Map(dyn.get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
  // The pitch of a block-compressed texture counts a row of blocks: 2 blocks of 8 bytes make 16.
  EXPECT_EQ(m.RowPitch, 16u);
  uint8_t blocks[32];
  // The values run from 3 to 220 without wrapping, so the 32 bytes all differ and a swapped block
  // or row would show.
  for (int i = 0; i < 32; ++i) blocks[i] = uint8_t(i * 7 + 3);
  // Two copies, one per row of blocks and not per row of texels. The destination steps by the
  // pitch that Map returned, the source by its own packed 16 bytes.
  for (int r = 0; r < 2; ++r) std::memcpy(static_cast<uint8_t*>(m.pData) + r * m.RowPitch, blocks + r * 16, 16);
  d.ctx->Unmap(dyn.get(), 0);
  // A dynamic texture cannot be mapped for reading, so the data comes back through a staging one.
  // Staging resources take no bind flags, and CopyResource needs the size, format and mip count to
  // stay as they were.
  td.Usage = D3D11_USAGE_STAGING;
  td.BindFlags = 0;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  Com<ID3D11Texture2D> st;
  ASSERT_EQ(d.device->CreateTexture2D(&td, nullptr, st.put()), S_OK);
  d.ctx->CopyResource(st.get(), dyn.get());
  // Mapping for reading waits until the GPU has finished the copy. It also refills m, so the
  // comparison uses the staging texture's own pitch.
  ASSERT_EQ(d.ctx->Map(st.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  for (int r = 0; r < 2; ++r)
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(m.pData) + r * m.RowPitch, blocks + r * 16, 16), 0);
  d.ctx->Unmap(st.get(), 0);

  // A 4 x 4 x 3 volume with two levels, read back level by level.
  D3D11_TEXTURE3D_DESC vd{4, 4, 3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                          0, 0};
  // Level 0 is 4 x 4 x 3 texels of 4 bytes, 192 in all. In level 1 each dimension is halved and
  // rounded down, so the depth of 3 becomes 1 and 16 bytes remain.
  std::vector<uint8_t> l0(4 * 4 * 3 * 4), l1(2 * 2 * 1 * 4);
  for (size_t i = 0; i < l0.size(); ++i) l0[i] = uint8_t(i);
  // Counting down from 200 gives level 1 other contents than the start of level 0, so reading the
  // wrong level would be noticed.
  for (size_t i = 0; i < l1.size(); ++i) l1[i] = uint8_t(200 - i);
  // One entry per level, each with its row pitch and slice pitch: 4 texels make 16 bytes and 4
  // rows 64, then 2 texels make 8 bytes and 2 rows 16.
  D3D11_SUBRESOURCE_DATA init[2] = {{l0.data(), 16, 64}, {l1.data(), 8, 16}};
  Com<ID3D11Texture3D> vol, vst;
  ASSERT_EQ(d.device->CreateTexture3D(&vd, init, vol.put()), S_OK);
  vd.Usage = D3D11_USAGE_STAGING;
  vd.BindFlags = 0;
  vd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ASSERT_EQ(d.device->CreateTexture3D(&vd, nullptr, vst.put()), S_OK);
  d.ctx->CopyResource(vst.get(), vol.get());
  ASSERT_EQ(d.ctx->Map(vst.get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  // The mapped side steps by the pitches Map returned, while the source is packed: slice 2, row 3
  // starts at 2 * 64 + 3 * 16 = 176, the last 16 of its 192 bytes.
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y)
      ASSERT_EQ(
          std::memcmp(static_cast<uint8_t*>(m.pData) + z * m.DepthPitch + y * m.RowPitch, &l0[z * 64 + y * 16], 16), 0);
  d.ctx->Unmap(vst.get(), 0);
  // Subresource 1 is the second mip level. It has a single slice, so the depth pitch plays no
  // part.
  ASSERT_EQ(d.ctx->Map(vst.get(), 1, D3D11_MAP_READ, 0, &m), S_OK);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(m.pData) + y * m.RowPitch, &l1[y * 8], 8), 0);
  d.ctx->Unmap(vst.get(), 1);
}

TEST(Views, GenerateMipsAveragesEachLevel) {
  rig::Device d;
  // Zero mip levels ask for the full chain: 4 x 4, 2 x 2 and 1 x 1. Generating mips requires both
  // bind flags, as the levels are read through one kind of view and written through the other.
  D3D11_TEXTURE2D_DESC td{4,
                          4,
                          0,
                          1,
                          DXGI_FORMAT_R8G8B8A8_UNORM,
                          {1, 0},
                          D3D11_USAGE_DEFAULT,
                          D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
                          0,
                          D3D11_RESOURCE_MISC_GENERATE_MIPS};
  Com<ID3D11Texture2D> t;
  ASSERT_EQ(d.device->CreateTexture2D(&td, nullptr, t.put()), S_OK);
  // Reads the description back over the requested one, so td now holds the real level count.
  t->GetDesc(&td);
  EXPECT_EQ(td.MipLevels, 3u);  // a full chain for 0
  uint8_t level0[4 * 4 * 4];
  // Column i % 4 and row i / 4 choose the square's colour. Each 2 x 2 group holds two texels of
  // 100 and two of 200, so level 1 is 150 throughout and so is level 2. Picking a texel instead of
  // averaging would give 100 or 200.
  for (int i = 0; i < 16; ++i) {
    const uint8_t v = (i % 4 + i / 4) % 2 ? 200 : 100;  // a checkerboard averages to 150
    level0[i * 4] = level0[i * 4 + 1] = level0[i * 4 + 2] = v;
    level0[i * 4 + 3] = 255;
  }
  // Only level 0 is written; the levels below it get their contents from GenerateMips.
  d.ctx->UpdateSubresource(t.get(), 0, nullptr, level0, 16, 0);
  Com<ID3D11ShaderResourceView> srv;
  // With no description the view spans the whole chain, and GenerateMips fills the levels below
  // the view's first one.
  ASSERT_EQ(d.device->CreateShaderResourceView(t.get(), nullptr, srv.put()), S_OK);
  d.ctx->GenerateMips(srv.get());
  // The staging copy must have the same three levels for CopyResource. The mip generation flag is
  // cleared below because it needs bind flags that a staging texture cannot have.
  td.MipLevels = 3;
  td.Usage = D3D11_USAGE_STAGING;
  td.BindFlags = 0;
  td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  td.MiscFlags = 0;
  Com<ID3D11Texture2D> st;
  ASSERT_EQ(d.device->CreateTexture2D(&td, nullptr, st.put()), S_OK);
  d.ctx->CopyResource(st.get(), t.get());
  D3D11_MAPPED_SUBRESOURCE m{};
  // Subresource 2 is the 1 x 1 level, made by two successive reductions, so an error in either
  // would reach it. The tolerance of 2 allows for rounding.
  ASSERT_EQ(d.ctx->Map(st.get(), 2, D3D11_MAP_READ, 0, &m), S_OK);
  EXPECT_NEAR(static_cast<uint8_t*>(m.pData)[0], 150, 2);
  d.ctx->Unmap(st.get(), 2);
}

}  // namespace

namespace {

TEST(Views, CubeFacesSampleByDirection) {
  rig::Device d;
  // The directions follow the order of a cube's array slices: +X, -X, +Y, -Y, +Z, -Z. Pixel i of
  // the output therefore shows what direction i fetched. SampleLevel names the mip because a
  // compute shader has no derivatives to choose one from.
  const char* src = R"(
TextureCube<float4> cube : register(t0);
SamplerState s : register(s0);
RWTexture2D<float4> o : register(u0);
[numthreads(1, 1, 1)] void main() {
  const float3 dirs[6] = { float3(1, 0, 0), float3(-1, 0, 0), float3(0, 1, 0), float3(0, -1, 0), float3(0, 0, 1), float3(0, 0, -1) };
  for (uint i = 0; i < 6; ++i) o[uint2(i, 0)] = cube.SampleLevel(s, dirs[i], 0);
}
)";
  auto code = rig::compile(src, "main", "cs_5_0");
  ASSERT_TRUE(code);
  Com<ID3D11ComputeShader> cs;
  ASSERT_EQ(d.device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.put()), S_OK);
  // Face k is filled with the value 40 k + 10.
  uint8_t faces[6][2 * 2 * 4];
  // An immutable texture has to get its contents at creation, one entry per face. The largest
  // fill, 40 * 5 + 10 = 210, still fits in a byte.
  D3D11_SUBRESOURCE_DATA init[6];
  for (int k = 0; k < 6; ++k) {
    std::memset(faces[k], 40 * k + 10, sizeof faces[k]);
    // A row is 2 texels of 4 bytes, and a 2D slice needs no slice pitch.
    init[k] = {faces[k], 8, 0};
  }
  D3D11_TEXTURE2D_DESC td{2,
                          2,
                          1,
                          6,
                          DXGI_FORMAT_R8G8B8A8_UNORM,
                          {1, 0},
                          D3D11_USAGE_IMMUTABLE,
                          D3D11_BIND_SHADER_RESOURCE,
                          0,
                          D3D11_RESOURCE_MISC_TEXTURECUBE};
  Com<ID3D11Texture2D> tex;
  ASSERT_EQ(d.device->CreateTexture2D(&td, init, tex.put()), S_OK);
  Com<ID3D11ShaderResourceView> srv;
  // With no description given, the view's dimension has to be derived from the texture's cube
  // flag, which the check below confirms; a plain array view would not match the shader's
  // TextureCube.
  ASSERT_EQ(d.device->CreateShaderResourceView(tex.get(), nullptr, srv.put()), S_OK);
  D3D11_SHADER_RESOURCE_VIEW_DESC sd;
  srv->GetDesc(&sd);
  EXPECT_EQ(sd.ViewDimension, D3D11_SRV_DIMENSION_TEXTURECUBE);
  // Point filtering avoids blending between faces. As a face is one colour throughout, it does not
  // matter which of its texels a direction hits.
  D3D11_SAMPLER_DESC smp{D3D11_FILTER_MIN_MAG_MIP_POINT,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         0,
                         1,
                         D3D11_COMPARISON_NEVER,
                         {0, 0, 0, 0},
                         0,
                         1000};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(d.device->CreateSamplerState(&smp, sampler.put()), S_OK);
  // The output has the faces' own format, so a byte read as n / 255 is written back as n and can
  // be compared exactly.
  auto out = d.texture(6, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_UNORDERED_ACCESS);
  Com<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(d.device->CreateUnorderedAccessView(out.get(), nullptr, uav.put()), S_OK);
  ID3D11ShaderResourceView* v = srv.get();
  ID3D11SamplerState* ss = sampler.get();
  ID3D11UnorderedAccessView* u = uav.get();
  d.ctx->CSSetShader(cs.get(), nullptr, 0);
  d.ctx->CSSetShaderResources(0, 1, &v);
  d.ctx->CSSetSamplers(0, 1, &ss);
  d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
  d.ctx->Dispatch(1, 1, 1);
  auto px = d.read(out.get());
  // Compares the red byte of pixel k; a face in the wrong slot would differ by at least 40.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(px[k * 4], 40 * k + 10) << "face " << k;
}

}  // namespace

namespace {

TEST(Views, ComparisonSamplingOfADepthView) {
  rig::Device d;
  // In a texture two texels wide the centres lie at 0.25 and 0.75, so the two samples hit one
  // texel each. The reference value is 0.5 in both.
  const char* src = R"(
Texture2D<float> depth : register(t0);
SamplerComparisonState cmp : register(s0);
RWTexture2D<float4> o : register(u0);
[numthreads(1, 1, 1)] void main() {
  o[uint2(0, 0)] = float4(depth.SampleCmpLevelZero(cmp, float2(0.25, 0.5), 0.5),
                          depth.SampleCmpLevelZero(cmp, float2(0.75, 0.5), 0.5), 0, 1);
}
)";
  auto code = rig::compile(src, "main", "cs_5_0");
  ASSERT_TRUE(code);
  Com<ID3D11ComputeShader> cs;
  ASSERT_EQ(d.device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.put()), S_OK);
  const float texels[2] = {0.2f, 0.8f};
  // Typeless storage lets one texture serve as depth buffer and as shader input, each through a
  // view with its own format. The row pitch is two floats, 8 bytes.
  auto tex = d.texture(2, 1, DXGI_FORMAT_R32_TYPELESS, D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE,
                       D3D11_USAGE_DEFAULT, 0, 1, texels, 8);
  D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
  // The typeless texture needs an explicit format here; R32_FLOAT exposes the depth value as an
  // ordinary float.
  sd.Format = DXGI_FORMAT_R32_FLOAT;
  sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  sd.Texture2D = {0, 1};
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(d.device->CreateShaderResourceView(tex.get(), &sd, srv.put()), S_OK);
  // The comparison puts the reference on the left: the sample is 1 where reference < stored depth,
  // otherwise 0. With point filtering a single texel decides, so no fraction between 0 and 1
  // arises and the checks below can be exact.
  D3D11_SAMPLER_DESC smp{D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         D3D11_TEXTURE_ADDRESS_CLAMP,
                         0,
                         1,
                         D3D11_COMPARISON_LESS,
                         {0, 0, 0, 0},
                         0,
                         1000};
  Com<ID3D11SamplerState> sampler;
  ASSERT_EQ(d.device->CreateSamplerState(&smp, sampler.put()), S_OK);
  auto out = d.texture(1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_UNORDERED_ACCESS);
  Com<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(d.device->CreateUnorderedAccessView(out.get(), nullptr, uav.put()), S_OK);
  ID3D11ShaderResourceView* v = srv.get();
  ID3D11SamplerState* ss = sampler.get();
  ID3D11UnorderedAccessView* u = uav.get();
  d.ctx->CSSetShader(cs.get(), nullptr, 0);
  d.ctx->CSSetShaderResources(0, 1, &v);
  d.ctx->CSSetSamplers(0, 1, &ss);
  d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
  d.ctx->Dispatch(1, 1, 1);
  auto px = d.read(out.get(), 16);
  float f[4];
  std::memcpy(f, px.data(), 16);
  EXPECT_EQ(f[0], 0.0f);  // 0.5 < 0.2 fails
  EXPECT_EQ(f[1], 1.0f);  // 0.5 < 0.8 passes
}

}  // namespace

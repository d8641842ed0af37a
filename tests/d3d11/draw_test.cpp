// Pixel tests on lavapipe: what the layer draws, compared with images
// computed on the CPU by Direct3D's rules.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "context.h"
#include "shader.h"
#include "rig.h"

namespace {

using rig::Com;

// The entry names vs and ps are the ones flat_pipeline compiles, and the two float4 inputs match
// its input layout. Positions pass through untouched, so the vertices in these tests are already
// in clip space.
const char* kFlatShaders = R"(
struct VIn { float4 pos : POSITION; float4 col : COLOR0; };
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; };
VOut vs(VIn i) { VOut o; o.pos = i.pos; o.col = i.col; return o; }
float4 ps(VOut i) : SV_Target { return i.col; }
)";

// Eight floats, 32 bytes, with the colour starting at byte 16; the input layout in flat_pipeline
// and the strides below depend on this order. The textured tests carry texture coordinates in r
// and g, because their shaders declare COLOR0 as uv.
struct Vertex {
  float x, y, z, w;
  float r, g, b, a;
};

// Holds what draw binds for one shader pair. A member stays null when its compile or creation
// failed, so tests check the members before relying on them.
struct Pipeline {
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> ps;
  Com<ID3D11InputLayout> layout;
};

// Compiles both entry points of src and makes the shaders and the layout from them. Other sources
// work as long as they keep the names vs and ps and take POSITION and COLOR0 as float4. Compile
// errors return an empty Pipeline and creation errors are recorded without stopping, because a
// gtest ASSERT can't be used in a function that returns a value; hence the ASSERT_TRUE checks in
// many callers.
Pipeline flat_pipeline(rig::Device& d, const char* src = kFlatShaders) {
  Pipeline p;
  auto vs = rig::compile(src, "vs", "vs_5_0");
  auto ps = rig::compile(src, "ps", "ps_5_0");
  if (!vs || !ps) return p;
  EXPECT_EQ(d.device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, p.vs.put()), S_OK);
  EXPECT_EQ(d.device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, p.ps.put()), S_OK);
  // Both elements come from slot 0. Offset 16 is where r begins in Vertex, after four floats of
  // position, so moving a field there means changing it here too.
  D3D11_INPUT_ELEMENT_DESC el[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  EXPECT_EQ(d.device->CreateInputLayout(el, 2, vs->GetBufferPointer(), vs->GetBufferSize(), p.layout.put()), S_OK);
  return p;
}

// Makes a default-usage buffer filled at creation. Direct3D copies the initial data during
// CreateBuffer, so the caller's memory may go away afterwards. The size must be above zero, and
// for a constant buffer a multiple of 16. The two zero pitches in init have no meaning for
// buffers.
Com<ID3D11Buffer> buffer(rig::Device& d, const void* data, UINT size, UINT bind) {
  D3D11_BUFFER_DESC bd{size, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{data, 0, 0};
  Com<ID3D11Buffer> b;
  EXPECT_EQ(d.device->CreateBuffer(&bd, &init, b.put()), S_OK);
  return b;
}

// A render target with its view, bound with a full viewport.
struct Target {
  Com<ID3D11Texture2D> tex;
  Com<ID3D11RenderTargetView> rtv;
  UINT w, h;
  // Creates the texture and view and clears them to zero, but doesn't bind them: a test calls
  // bind, or sets its own viewport. The zero clear is what lets tests read a 0 as "nothing was
  // drawn here". Inside the body w and h are the parameters, which hold the same values as the
  // members.
  Target(rig::Device& d, UINT w, UINT h, UINT samples = 1, DXGI_FORMAT f = DXGI_FORMAT_R8G8B8A8_UNORM) : w(w), h(h) {
    tex = d.texture(w, h, f, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, samples);
    EXPECT_EQ(d.device->CreateRenderTargetView(tex.get(), nullptr, rtv.put()), S_OK);
    const float clear[4] = {0, 0, 0, 0};
    d.ctx->ClearRenderTargetView(rtv.get(), clear);
  }
  // Replaces the bound targets and the viewport together, so a viewport of the test's own has to
  // be set after this call. Leaving out depth unbinds any depth buffer bound earlier.
  void bind(rig::Device& d, ID3D11DepthStencilView* depth = nullptr) {
    ID3D11RenderTargetView* v = rtv.get();
    d.ctx->OMSetRenderTargets(1, &v, depth);
    D3D11_VIEWPORT vp{0, 0, float(w), float(h), 0, 1};
    d.ctx->RSSetViewports(1, &vp);
  }
};

// Uploads v and draws it once, setting the input assembler and the two shaders. Rasterizer, blend,
// depth-stencil, constant buffer and target state are left as the caller set them. The vertex
// buffer's local reference ends on return; the context's binding keeps the buffer alive after
// that. The vector must not be empty, as a buffer of zero bytes can't be created.
void draw(rig::Device& d, Pipeline& p, const std::vector<Vertex>& v, D3D11_PRIMITIVE_TOPOLOGY topo) {
  auto vb = buffer(d, v.data(), UINT(v.size() * sizeof(Vertex)), D3D11_BIND_VERTEX_BUFFER);
  UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* b = vb.get();
  d.ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
  d.ctx->IASetInputLayout(p.layout.get());
  d.ctx->IASetPrimitiveTopology(topo);
  d.ctx->VSSetShader(p.vs.get(), nullptr, 0);
  d.ctx->PSSetShader(p.ps.get(), nullptr, 0);
  d.ctx->Draw(UINT(v.size()), 0);
}

// Coverage of one triangle by Direct3D's rules: pixel centres, top-left fill convention.
std::vector<bool> cpu_coverage(UINT w, UINT h, const float (*ndc)[2]) {
  double sx[3], sy[3];
  for (int i = 0; i < 3; ++i) {
    // The viewport transform: -1..1 becomes 0..w, and y is flipped because rows count downwards.
    // With w = h = 16, the point (-0.75, 0.75) lands at (2, 2). The corners used below are
    // multiples of 1/16, so they fall on half pixels exactly and the comparison with zero further
    // down is free of rounding.
    sx[i] = (ndc[i][0] + 1) / 2 * w;
    sy[i] = (1 - ndc[i][1]) / 2 * h;
  }
  // Twice the signed area. With y pointing down, a positive value means clockwise on screen:
  // (0,0), (16,0), (0,16) gives 16 * 16 - 0 = 256.
  double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sy[1] - sy[0]) * (sx[2] - sx[0]);
  int order[3] = {0, 1, 2};
  if (area < 0) std::swap(order[1], order[2]);  // make it clockwise on screen
  std::vector<bool> out(size_t(w) * h);
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      const double px = x + 0.5, py = y + 0.5;
      bool inside = true;
      for (int e = 0; e < 3; ++e) {
        const int a = order[e], b = order[(e + 1) % 3];
        const double ex = sx[b] - sx[a], ey = sy[b] - sy[a];
        // The edge function: positive when the pixel centre lies on the inner side of a clockwise
        // edge, zero when it lies exactly on the edge. For the edge (0,0) to (16,0) and a centre
        // at y = 0.5 it is 16 * 0.5 = 8, inside.
        const double f = ex * (py - sy[a]) - ey * (px - sx[a]);
        // In clockwise order with y down, a top edge is horizontal and runs right, and a left edge
        // runs upwards. The diagonal of a 16 x 16 target shows the effect: pixel (15, 0) has f = 0
        // for both halves. The upper-left half walks the diagonal downwards (ey = 16) and gives
        // the pixel up; the lower-right half walks it upwards (ey = -16) and takes it.
        const bool top_left = (ey == 0 && ex > 0) || ey < 0;
        if (!(f > 0 || (f == 0 && top_left))) inside = false;
      }
      out[size_t(y) * w + x] = inside;
    }
  return out;
}

TEST(Draw, TrianglesFollowTopLeftRule) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  ASSERT_TRUE(p.vs && p.ps);
  // Culling is off because the table mixes windings, and the default state would drop the
  // counter-clockwise triangles as back faces.
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  Com<ID3D11RasterizerState> rs;
  ASSERT_EQ(d.device->CreateRasterizerState(&rd, rs.put()), S_OK);
  // Edges through pixel centres and corners, in both windings.
  const float tris[][3][2] = {
      {{-1, 1}, {1, 1}, {-1, -1}},  // half of the target: shared diagonal through corners
      {{1, 1}, {1, -1}, {-1, -1}},  // the other half, clockwise
      {{-0.75f, 0.75f}, {0.75f, 0.75f}, {0, -0.75f}},
      {{-0.875f, 0.125f}, {0.625f, -0.875f}, {0.125f, 0.875f}},  // counter-clockwise
      {{-0.5f, -0.5f}, {0.5f, 0.0625f}, {-0.1875f, 0.9375f}},
  };
  // At 16 pixels a step of 1/16 in the table is half a pixel, which is what puts corners and edges
  // exactly on pixel centres. Another size would lose those ties.
  const UINT W = 16, H = 16;
  for (const auto& tri : tris) {
    // A fresh target for each triangle, cleared by its constructor, so no coverage is left over
    // from the one before.
    Target t(d, W, H);
    t.bind(d);
    d.ctx->RSSetState(rs.get());
    std::vector<Vertex> v;
    for (int i = 0; i < 3; ++i) v.push_back({tri[i][0], tri[i][1], 0.5f, 1, 1, 0, 0, 1});
    draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    auto px = d.read(t.tex.get());
    auto want = cpu_coverage(W, H, tri);
    // Red alone decides: the triangle is drawn with red 1 over a target cleared to 0, so a covered
    // pixel reads 255. The bool cast turns the vector<bool> proxy into a plain value for the
    // comparison.
    for (UINT i = 0; i < W * H; ++i) ASSERT_EQ(px[i * 4] == 255, bool(want[i])) << "pixel " << i % W << "," << i / W;
  }
}

TEST(Draw, TwoHalvesCoverEveryPixelOnce) {
  // With additive blending, a pixel drawn twice would show 2 x 100.
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  D3D11_BLEND_DESC bd{};
  // Source and destination are added unweighted, alpha included, so each of the four bytes counts
  // how often its pixel was drawn.
  bd.RenderTarget[0] = {TRUE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_OP_ADD,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_OP_ADD,
                        D3D11_COLOR_WRITE_ENABLE_ALL};
  Com<ID3D11BlendState> bs;
  ASSERT_EQ(d.device->CreateBlendState(&bd, bs.put()), S_OK);
  // The odd size and the corner at -0.3 (x = 4.55 of 13) send the shared edges through pixels at
  // uneven places.
  Target t(d, 13, 7);
  t.bind(d);
  d.ctx->OMSetBlendState(bs.get(), nullptr, 0xffffffff);
  // One layer stores 100 in a byte. A gap between triangles would leave 0 and an overlap 200, both
  // far from the expected value and below saturation.
  const float c = 100 / 255.0f;
  // Three triangles that together tile the whole target and share two edges, both running to the
  // bottom point at x = -0.3. They are clockwise on screen, since this test keeps the default
  // rasterizer state, which culls back faces.
  std::vector<Vertex> v = {{-1, 1, 0, 1, c, c, c, c}, {1, 1, 0, 1, c, c, c, c},      {-0.3f, -1, 0, 1, c, c, c, c},
                           {1, 1, 0, 1, c, c, c, c},  {1, -1, 0, 1, c, c, c, c},     {-0.3f, -1, 0, 1, c, c, c, c},
                           {-1, 1, 0, 1, c, c, c, c}, {-0.3f, -1, 0, 1, c, c, c, c}, {-1, -1, 0, 1, c, c, c, c}};
  draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  auto px = d.read(t.tex.get());
  for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], 100) << i;
}

TEST(Draw, FrontFacesAreClockwiseAndYPointsDown) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  Target t(d, 8, 8);
  t.bind(d);
  // Default rasterizer state culls back faces; the clockwise triangle in the top half survives.
  std::vector<Vertex> v = {{-1, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 0, 1, 0, 1, 0, 1},  {1, 0, 0, 1, 0, 1, 0, 1},
                           {-1, 0, 0, 1, 1, 0, 0, 1}, {1, -1, 0, 1, 1, 0, 0, 1}, {1, 0, 0, 1, 1, 0, 0, 1}};
  draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  auto px = d.read(t.tex.get());
  // Pixels are addressed as (row * width + column) * 4 + channel, with row 0 at the top. Pixel (6,
  // 1) lies inside the first triangle only if y points up in clip space and down in the image; a
  // flipped image would put that triangle at the bottom.
  EXPECT_EQ(px[(1 * 8 + 6) * 4 + 1], 255);  // top right: green, drawn
  // Pixel (6, 6) lies inside the red triangle, so a red of 0 shows that it was culled and not just
  // missed.
  EXPECT_EQ(px[(6 * 8 + 6) * 4 + 0], 0);    // bottom right: the counter-clockwise one is culled
}

TEST(Draw, TexturedQuadSamplesTexelCentres) {
  rig::Device d;
  const char* src = R"(
Texture2D img : register(t0);
SamplerState smp : register(s0);
struct VIn { float4 pos : POSITION; float4 uv : COLOR0; };
struct VOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
VOut vs(VIn i) { VOut o; o.pos = i.pos; o.uv = i.uv.xy; return o; }
float4 ps(VOut i) : SV_Target { return img.Sample(smp, i.uv); }
)";
  // The texture coordinate arrives through COLOR0, which lets this shader use the same Vertex and
  // layout as the flat one.
  Pipeline p = flat_pipeline(d, src);
  ASSERT_TRUE(p.vs && p.ps);
  const UINT N = 4;
  uint8_t texels[N * N * 4];
  // The factor 37 is odd, so the 64 bytes are all different modulo 256. A neighbouring texel, a
  // flipped row or a swapped channel therefore shows up as a mismatch.
  for (UINT i = 0; i < N * N * 4; ++i) texels[i] = uint8_t(i * 37 + 11);
  auto tex =
      d.texture(N, N, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, texels, N * 4);
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(d.device->CreateShaderResourceView(tex.get(), nullptr, srv.put()), S_OK);
  D3D11_SAMPLER_DESC sd{D3D11_FILTER_MIN_MAG_MIP_POINT,
                        D3D11_TEXTURE_ADDRESS_CLAMP,
                        D3D11_TEXTURE_ADDRESS_CLAMP,
                        D3D11_TEXTURE_ADDRESS_CLAMP,
                        0,
                        1,
                        D3D11_COMPARISON_NEVER,
                        {0, 0, 0, 0},
                        0,
                        1000};
  Com<ID3D11SamplerState> smp;
  ASSERT_EQ(d.device->CreateSamplerState(&sd, smp.put()), S_OK);
  // Twice the texture's size, so each texel covers 2 x 2 pixels and no pixel centre falls on a
  // texel border. Pixel 3 has u = 3.5 / 8 = 0.4375, which is 1.75 texels in, hence texel 1 = 3 /
  // 2.
  Target t(d, N * 2, N * 2);
  t.bind(d);
  ID3D11ShaderResourceView* sv = srv.get();
  ID3D11SamplerState* ss = smp.get();
  d.ctx->PSSetShaderResources(0, 1, &sv);
  d.ctx->PSSetSamplers(0, 1, &ss);
  // The strip runs top left, top right, bottom left, bottom right. With v = 0 at the top, row 0 of
  // the texture lands in row 0 of the target.
  std::vector<Vertex> v = {
      {-1, 1, 0, 1, 0, 0, 0, 0}, {1, 1, 0, 1, 1, 0, 0, 0}, {-1, -1, 0, 1, 0, 1, 0, 0}, {1, -1, 0, 1, 1, 1, 0, 0}};
  draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  auto px = d.read(t.tex.get());
  for (UINT y = 0; y < 2 * N; ++y)
    for (UINT x = 0; x < 2 * N; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(px[(y * 2 * N + x) * 4 + c], texels[((y / 2) * N + x / 2) * 4 + c]) << x << "," << y;
}

// Addressing outside 0..1: any border colour, and mirror-once folding once
// about 0 then clamping (where plain mirroring would repeat).
TEST(Draw, BorderColoursAndMirrorOnce) {
  rig::Device d;
  const char* src = R"(
Texture2D img : register(t0);
SamplerState smp : register(s0);
struct VIn { float4 pos : POSITION; float4 uv : COLOR0; };
struct VOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
VOut vs(VIn i) { VOut o; o.pos = i.pos; o.uv = i.uv.xy; return o; }
float4 ps(VOut i) : SV_Target { return img.Sample(smp, i.uv); }
)";
  Pipeline p = flat_pipeline(d, src);
  ASSERT_TRUE(p.vs && p.ps);
  // Four texels in a row: red 10, 20, 30, 40.
  uint8_t texels[16] = {10, 0, 0, 255, 20, 0, 0, 255, 30, 0, 0, 255, 40, 0, 0, 255};
  auto tex =
      d.texture(4, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, texels, 16);
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(d.device->CreateShaderResourceView(tex.get(), nullptr, srv.put()), S_OK);
  // The shared target isn't cleared between cases, because each quad covers it completely and
  // overwrites the previous result.
  Target t(d, 2, 2);
  t.bind(d);
  ID3D11ShaderResourceView* sv = srv.get();
  d.ctx->PSSetShaderResources(0, 1, &sv);
  // One addressing mode with a single u, and the texel or border colour it must give. Texel
  // centres are at 0.125, 0.375, 0.625 and 0.875, so u = 0.375 is red 20. Mirror-once folds -0.375
  // to 0.375 and also gives 20, but clamps 1.625 to the last texel, 40; plain mirroring folds
  // 1.625 to 2 - 1.625 = 0.375, which is 20 again. A border of 0.25 is stored as 64, and 0.75 as
  // 191.
  struct Case {
    D3D11_TEXTURE_ADDRESS_MODE mode;
    float border[4];
    float u;
    uint8_t want[4];
  } cases[] = {
      {D3D11_TEXTURE_ADDRESS_BORDER, {0.25f, 0.5f, 0.75f, 0.5f}, 2.0f, {64, 128, 191, 128}},
      {D3D11_TEXTURE_ADDRESS_BORDER, {0, 0, 0, 0.5f}, -1.0f, {0, 0, 0, 128}},
      {D3D11_TEXTURE_ADDRESS_BORDER, {1, 1, 1, 1}, 2.0f, {255, 255, 255, 255}},
      {D3D11_TEXTURE_ADDRESS_BORDER, {0, 0, 0, 0}, 0.375f, {20, 0, 0, 255}},
      {D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, {0, 0, 0, 0}, -0.375f, {20, 0, 0, 255}},
      {D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, {0, 0, 0, 0}, 1.625f, {40, 0, 0, 255}},
      {D3D11_TEXTURE_ADDRESS_MIRROR, {0, 0, 0, 0}, 1.625f, {20, 0, 0, 255}},
  };
  for (const auto& c : cases) {
    // The mode applies to all three axes, but v stays at 0.5, inside the texture, so only u can
    // reach the border or the mirror.
    D3D11_SAMPLER_DESC sd{D3D11_FILTER_MIN_MAG_MIP_POINT,
                          c.mode,
                          c.mode,
                          c.mode,
                          0,
                          1,
                          D3D11_COMPARISON_NEVER,
                          {c.border[0], c.border[1], c.border[2], c.border[3]},
                          0,
                          1000};
    Com<ID3D11SamplerState> smp;
    ASSERT_EQ(d.device->CreateSamplerState(&sd, smp.put()), S_OK);
    ID3D11SamplerState* ss = smp.get();
    d.ctx->PSSetSamplers(0, 1, &ss);
    // The four corners share one u, so interpolation gives the same value at each pixel and
    // checking the first pixel is enough.
    std::vector<Vertex> v = {{-1, 1, 0, 1, c.u, 0.5f, 0, 0},
                             {1, 1, 0, 1, c.u, 0.5f, 0, 0},
                             {-1, -1, 0, 1, c.u, 0.5f, 0, 0},
                             {1, -1, 0, 1, c.u, 0.5f, 0, 0}};
    draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    auto px = d.read(t.tex.get());
    // The tolerance of 1 allows for rounding: a border of 0.5 is 127.5 in byte units, which may be
    // stored as 127 or 128.
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_NEAR(px[ch], c.want[ch], 1) << "mode " << c.mode << " u " << c.u << " channel " << ch;
  }
}

// An A8 target keeps alpha in its one stored channel: a clear writes the
// colour's alpha there, where an R8 target takes its red.
TEST(Draw, AlphaOnlyTargetsClearTheirAlpha) {
  rig::Device d;
  const float colour[4] = {0.1f, 0.2f, 0.3f, 0.5f};
  // The same clear colour gives a different byte per format: alpha 0.5 becomes 127.5, stored as
  // 128, and red 0.1 becomes 25.5, stored as 26. The two values are far enough apart to tell which
  // channel was taken.
  struct Case {
    DXGI_FORMAT format;
    uint8_t want;
  } cases[] = {{DXGI_FORMAT_A8_UNORM, 128}, {DXGI_FORMAT_R8_UNORM, 26}};
  for (const auto& c : cases) {
    auto tex = d.texture(4, 2, c.format, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    Com<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(d.device->CreateRenderTargetView(tex.get(), nullptr, rtv.put()), S_OK);
    d.ctx->ClearRenderTargetView(rtv.get(), colour);
    // These formats hold one byte per texel, so the read is told 1 and the loop compares each byte
    // with the same value.
    const auto px = d.read(tex.get(), 1);
    for (size_t i = 0; i < px.size(); ++i) EXPECT_EQ(px[i], c.want) << c.format << " texel " << i;
  }
}

// A pixel shader's alpha reaches an A8 target, its red an R8 target, with
// the same shaders bound for both.
TEST(Draw, AlphaOnlyTargetsTakeTheShadersAlpha) {
  rig::Device d;
  const char* src = R"(
struct VIn { float4 pos : POSITION; float4 col : COLOR0; };
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; };
VOut vs(VIn i) { VOut o; o.pos = i.pos; o.col = i.col; return o; }
float4 ps(VOut i) : SV_Target { return float4(0.1, 0.2, 0.3, 0.5) * i.col.x; }
)";
  Pipeline p = flat_pipeline(d, src);
  ASSERT_TRUE(p.vs && p.ps);
  // A8 comes again after R8 with nothing but the target changed. That catches an alpha choice that
  // sticks to the shaders instead of following the format of the bound target.
  struct Case {
    DXGI_FORMAT format;
    uint8_t want;
  } cases[] = {{DXGI_FORMAT_A8_UNORM, 128}, {DXGI_FORMAT_R8_UNORM, 26}, {DXGI_FORMAT_A8_UNORM, 128}};
  for (const auto& c : cases) {
    auto tex = d.texture(4, 4, c.format, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    Com<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(d.device->CreateRenderTargetView(tex.get(), nullptr, rtv.put()), S_OK);
    ID3D11RenderTargetView* rv = rtv.get();
    d.ctx->OMSetRenderTargets(1, &rv, nullptr);
    D3D11_VIEWPORT vp{0, 0, 4, 4, 0, 1};
    d.ctx->RSSetViewports(1, &vp);
    // One oversized triangle reaching to 3 and -3 covers the whole viewport without an inner edge.
    // The texture isn't cleared first, so this full cover is needed for the check of every texel.
    // The red of 1 at each corner keeps the shader's factor at exactly 1.
    std::vector<Vertex> v = {{-1, 1, 0, 1, 1, 0, 0, 0}, {3, 1, 0, 1, 1, 0, 0, 0}, {-1, -3, 0, 1, 1, 0, 0, 0}};
    draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    const auto px = d.read(tex.get(), 1);
    for (size_t i = 0; i < px.size(); ++i) ASSERT_EQ(px[i], c.want) << c.format << " texel " << i;
  }
}

// Module variants checked by the SPIR-V tools' validator: a point size added
// to a vertex shader (once), alpha moved into the first output channel.
std::string validate_and_disassemble(const std::vector<uint32_t>& words) {
  // A writable array, because mkstemp replaces the six X characters in place with the name it
  // chose.
  char path[] = "/tmp/plov-spirv-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "no file";
  // SPIR-V words are four bytes each. A short write counts as a failure, so a truncated module
  // never reaches the validator.
  const bool written = write(fd, words.data(), words.size() * 4) == ssize_t(words.size() * 4);
  close(fd);
  std::string out;
  if (written && std::system((std::string("spirv-val --target-env vulkan1.3 ") + path).c_str()) == 0) {
    if (FILE* p = popen((std::string("spirv-dis --raw-id ") + path).c_str(), "r")) {
      char buf[4096];
      // Reads until fread returns 0, since the disassembly can be longer than one buffer.
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      pclose(p);
    }
  } else {
    out = "invalid";
  }
  std::remove(path);
  return out;
}

TEST(Draw, ModuleVariantsValidate) {
  auto vs = rig::compile(kFlatShaders, "vs", "vs_5_0");
  auto ps = rig::compile(kFlatShaders, "ps", "ps_5_0");
  ASSERT_TRUE(vs && ps);
  plov::shader_blob::Parsed pv, pp;
  ASSERT_TRUE(plov::shader_blob::parse(vs->GetBufferPointer(), vs->GetBufferSize(), &pv));
  ASSERT_TRUE(plov::shader_blob::parse(ps->GetBufferPointer(), ps->GetBufferSize(), &pp));
  // The variant functions edit a vector in place, so the test works on copies of the words the
  // parser found in the compiled blobs.
  std::vector<uint32_t> v(pv.spirv, pv.spirv + pv.spirv_words);
  ASSERT_TRUE(plov::d3d11::add_point_size(v));
  const std::string text = validate_and_disassemble(v);
  EXPECT_NE(text.find("BuiltIn PointSize"), std::string::npos) << text;
  EXPECT_FALSE(plov::d3d11::add_point_size(v));  // it writes one now
  std::vector<uint32_t> f(pp.spirv, pp.spirv + pp.spirv_words);
  // The second argument selects outputs by bit: 2 is location 1, which this shader lacks, and 1 is
  // location 0. The refused call comes first, and the same vector must still be usable for the
  // real one.
  EXPECT_FALSE(plov::d3d11::swap_alpha_outputs(f, 2));  // no output at location 1
  ASSERT_TRUE(plov::d3d11::swap_alpha_outputs(f, 1));
  // The moved alpha appears as a vector shuffle in front of the output. The search also fails if
  // the module didn't validate, as the text is then just "invalid".
  EXPECT_NE(validate_and_disassemble(f).find("OpVectorShuffle"), std::string::npos);
}

// Constant buffers made arrays of one read through the view index: the
// module stays valid for every stage that can have one (a pixel shader's view
// index is flat), a helper function reads them too, and the point-size
// variant still applies on top. Compute modules and modules without constant
// buffers are left alone.
const char* kSteeredShaders = R"(
cbuffer Transform : register(b0) { float4x4 m; float2 shift; uint vs_mode; };
cbuffer Steer : register(b3) { uint mode; float3 pad; float4 a; float4 b; };
struct VIn { float4 pos : POSITION; float4 col : COLOR0; };
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; };
VOut vs(VIn i) {
  VOut o;
  o.pos = vs_mode == 1 ? mul(i.pos, m) : i.pos;
  o.pos.xy += shift;
  o.col = i.col;
  return o;
}
float4 pick(uint k) { return k == 1 ? a : b; }
float4 ps(VOut i) : SV_Target {
  if (mode == 2) discard;
  return pick(mode);
}
)";

TEST(Draw, ConstantBlocksIndexedByTheViewIndexValidate) {
  // A shader to compile, whether its module should be rewritten, and for the rewritten ones a
  // piece of text that must appear in the disassembly.
  struct Case {
    const char* src;
    const char* entry;
    const char* target;
    bool changed;
    const char* expect;  // in the disassembly
  };
  // The first two rows read constant buffers in stages that can have a view index. The flat vertex
  // shader has no constant buffer, and the compute shader has one but runs in a stage the rewrite
  // leaves alone, so both must report no change.
  const Case cases[] = {
      {kSteeredShaders, "vs", "vs_5_0", true, "BuiltIn ViewIndex"},
      {kSteeredShaders, "ps", "ps_5_0", true, "Flat"},
      {kFlatShaders, "vs", "vs_5_0", false, ""},
      {"cbuffer C : register(b0) { uint n; }; RWTexture2D<uint> o : register(u0);\n"
       "[numthreads(1, 1, 1)] void cs() { o[uint2(0, 0)] = n; }",
       "cs", "cs_5_0", false, ""},
  };
  for (const Case& c : cases) {
    auto code = rig::compile(c.src, c.entry, c.target);
    ASSERT_TRUE(code) << c.entry;
    plov::shader_blob::Parsed parsed;
    ASSERT_TRUE(plov::shader_blob::parse(code->GetBufferPointer(), code->GetBufferSize(), &parsed));
    std::vector<uint32_t> words(parsed.spirv, parsed.spirv + parsed.spirv_words);
    // Kept so that a refusal can be checked word for word: returning false while having altered
    // part of the module would fail here.
    const std::vector<uint32_t> before = words;
    ASSERT_EQ(plov::d3d11::index_constant_blocks(words), c.changed) << c.entry;
    if (!c.changed) {
      EXPECT_EQ(words, before) << c.entry;
      continue;
    }
    const std::string text = validate_and_disassemble(words);
    EXPECT_NE(text.find(c.expect), std::string::npos) << c.entry << "\n" << text;
    EXPECT_FALSE(plov::d3d11::index_constant_blocks(words)) << c.entry;  // once only
    // Point size belongs to vertex shaders, so this stage alone goes on to the second rewrite and
    // is validated again with both changes in place.
    if (std::string(c.entry) == "vs") {
      ASSERT_TRUE(plov::d3d11::add_point_size(words));
      EXPECT_NE(validate_and_disassemble(words), "invalid");
    }
  }
}

// Branches steered by a constant buffer follow each draw's contents: the
// buffer rewritten between draws into the two halves of the target, a discard
// taken on the third, and a matrix read beside the steering word.
TEST(Draw, ConstantSteeredBranchesFollowEachDraw) {
  rig::Device d;
  Pipeline p = flat_pipeline(d, kSteeredShaders);
  ASSERT_TRUE(p.vs && p.ps && p.layout);
  // Mirrors the Transform block byte for byte: the matrix takes 64 bytes, shift sits at 64 and
  // vs_mode at 72. The last word pads the struct to 80, since a constant buffer's size must be a
  // multiple of 16.
  struct Transform {
    float m[16];
    float shift[2];
    uint32_t vs_mode, pad;
  } t{};
  // Halves the x extent (column-major: register k holds column k).
  t.m[0] = 0.5f, t.m[5] = 1, t.m[10] = 1, t.m[15] = 1;
  // Takes the branch that reads the matrix. With 0 the vertex shader would skip it and the quad
  // would keep its full width.
  t.vs_mode = 1;
  // Mirrors the Steer block: the mode and three padding words fill the first 16 bytes, then a and
  // b take one register each. Mode 1 picks a, red; other values pick b, blue at the start.
  struct Steer {
    uint32_t mode, pad[3];
    float a[4], b[4];
  } s{1, {}, {1, 0, 0, 1}, {0, 0, 1, 1}};
  auto transform = buffer(d, &t, sizeof t, D3D11_BIND_CONSTANT_BUFFER);
  auto steer = buffer(d, &s, sizeof s, D3D11_BIND_CONSTANT_BUFFER);
  ID3D11Buffer* tb = transform.get();
  ID3D11Buffer* sb = steer.get();
  d.ctx->VSSetConstantBuffers(0, 1, &tb);
  // Slot 3 matches register(b3) in the shader, while the transform goes to slot 0 of the vertex
  // stage.
  d.ctx->PSSetConstantBuffers(3, 1, &sb);
  Target rt(d, 8, 2);
  rt.bind(d);
  // A full-screen triangle pair squeezed to the middle half, moved to each quarter pair.
  const std::vector<Vertex> quad = {{-1, 1, 0, 1, 0, 0, 0, 0}, {1, 1, 0, 1, 0, 0, 0, 0},  {-1, -1, 0, 1, 0, 0, 0, 0},
                                    {1, 1, 0, 1, 0, 0, 0, 0},  {1, -1, 0, 1, 0, 0, 0, 0}, {-1, -1, 0, 1, 0, 0, 0, 0}};
  // The matrix squeezes the quad to -0.5..0.5. A shift of -0.5 moves it to -1..0, pixels 0 to 3,
  // and 0.5 moves it to 0..1, pixels 4 to 7. The third draw lands on the second one's pixels, and
  // its discard must leave them blue.
  const struct {
    float shift;
    uint32_t mode;
  } draws[] = {{-0.5f, 1}, {0.5f, 0}, {0.5f, 2}};
  // Nothing is read back until the loop ends, so the draws may still be pending when the buffers
  // are rewritten. If they saw only the final contents, they would all discard and the target
  // would stay empty.
  for (const auto& dr : draws) {
    t.shift[0] = dr.shift;
    s.mode = dr.mode;
    if (dr.mode == 2) s.b[1] = 1, s.b[2] = 0;  // green, were the discard not taken
    d.ctx->UpdateSubresource(transform.get(), 0, nullptr, &t, 0, 0);
    d.ctx->UpdateSubresource(steer.get(), 0, nullptr, &s, 0, 0);
    draw(d, p, quad, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  }
  const auto px = d.read(rt.tex.get());
  for (UINT y = 0; y < 2; ++y)
    for (UINT x = 0; x < 8; ++x) {
      const uint8_t* q = &px[(y * 8 + x) * 4];
      const uint32_t want = x < 4 ? 0xFF0000FFu : 0xFFFF0000u;  // red left, blue right (ABGR bytes)
      uint32_t got;
      std::memcpy(&got, q, 4);
      EXPECT_EQ(got, want) << x << "," << y;
    }
}

// State set again before every draw records nothing again, so each draw must
// still get its own values: viewports and vertex offsets switched back and
// forth between draws of one pass, a pass broken by a clear in between.
TEST(Draw, StateSwitchedBetweenDrawsReachesEachDraw) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  ASSERT_TRUE(p.vs && p.ps && p.layout);
  Target rt(d, 8, 2);
  rt.bind(d);
  // A red and a blue full-viewport quad in one buffer.
  std::vector<Vertex> v;
  // Six red vertices followed by six blue ones, two clockwise triangles each, so a byte offset
  // alone selects the colour.
  for (float blue : {0.0f, 1.0f})
    for (auto [x, y] : {std::pair{-1, 1}, {1, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, -1}})
      v.push_back({float(x), float(y), 0, 1, 1 - blue, 0, blue, 1});
  auto vb = buffer(d, v.data(), UINT(v.size() * sizeof(Vertex)), D3D11_BIND_VERTEX_BUFFER);
  d.ctx->IASetInputLayout(p.layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(p.vs.get(), nullptr, 0);
  d.ctx->PSSetShader(p.ps.get(), nullptr, 0);
  // Traced through: red left, blue right, red right, blue left, then a clear with blue left, and
  // red right. The same colours stand after the fourth draw and at the end, but the clear means
  // the last two draws have to produce them again.
  const struct {
    float left;
    UINT quad;  // 0 red, 1 blue
    bool clear_first;
  } draws[] = {{0, 0, false}, {4, 1, false}, {4, 0, false}, {0, 1, false}, {0, 1, true}, {4, 0, false}};
  ID3D11Buffer* b = vb.get();
  const float none[4] = {0, 0, 0, 0};
  for (const auto& dr : draws) {
    if (dr.clear_first) {
      d.ctx->ClearRenderTargetView(rt.rtv.get(), none);
      // Binding resets the viewport to the full target, so this has to come before the half-width
      // viewport is set below.
      rt.bind(d);
    }
    // The second quad begins 6 * 32 = 192 bytes into the buffer. The offset moves the quad, which
    // is why Draw keeps starting at vertex 0.
    const UINT stride = sizeof(Vertex), offset = dr.quad * 6 * sizeof(Vertex);
    d.ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    D3D11_VIEWPORT vp{dr.left, 0, 4, 2, 0, 1};
    d.ctx->RSSetViewports(1, &vp);
    d.ctx->Draw(6, 0);
  }
  const auto px = d.read(rt.tex.get());
  for (UINT i = 0; i < 16; ++i) {
    uint32_t got;
    std::memcpy(&got, &px[i * 4], 4);
    EXPECT_EQ(got, i % 8 < 4 ? 0xFFFF0000u : 0xFF0000FFu) << i;  // blue left, red right (ABGR bytes)
  }
}

TEST(Draw, PointListsDrawOnePixelPoints) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  Target t(d, 4, 4);
  t.bind(d);
  // Points at the centres of pixels (0, 0) and (2, 3).
  std::vector<Vertex> v = {{-0.75f, 0.75f, 0, 1, 1, 0, 0, 1}, {0.25f, -0.75f, 0, 1, 0, 1, 0, 1}};
  draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
  const auto px = d.read(t.tex.get());
  // The whole grid is compared, so a point wider than one pixel fails on its neighbours even when
  // its own pixel is right.
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) {
      const uint8_t* c = &px[(y * 4 + x) * 4];
      const bool red = x == 0 && y == 0, green = x == 2 && y == 3;
      EXPECT_EQ(c[0], red ? 255 : 0) << x << "," << y;
      EXPECT_EQ(c[1], green ? 255 : 0) << x << "," << y;
    }
}

// Blend equations against the formula computed here.
TEST(Draw, BlendTable) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  // The rows work out as follows: plain copy 0.5; alpha blend 0.125 + 0.6 = 0.725; reverse
  // subtract is destination minus source, 0.3; min ignores the factors, 0.5; destination colour
  // 0.5 * 0.8 = 0.4; blend factor 0.5 * 0.6 = 0.3.
  struct Case {
    D3D11_BLEND src, dst;
    D3D11_BLEND_OP op;
    float expect;  // for source 0.5 (alpha 0.25) over destination 0.8
  } cases[] = {
      {D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0.5f},
      {D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0.5f * 0.25f + 0.8f * 0.75f},
      {D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, 0.3f},
      {D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MIN, 0.5f},
      {D3D11_BLEND_DEST_COLOR, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0.4f},
      {D3D11_BLEND_BLEND_FACTOR, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 0.5f * 0.6f},
  };
  for (const Case& c : cases) {
    D3D11_BLEND_DESC bd{};
    bd.RenderTarget[0] = {TRUE, c.src, c.dst, c.op, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, 15};
    Com<ID3D11BlendState> bs;
    ASSERT_EQ(d.device->CreateBlendState(&bd, bs.put()), S_OK);
    Target t(d, 4, 4);
    const float dst[4] = {0.8f, 0.8f, 0.8f, 1};
    // Replaces the zero clear of the constructor with the destination colour. 0.8 is exactly 204
    // in a byte, so storing it adds no error of its own.
    d.ctx->ClearRenderTargetView(t.rtv.get(), dst);
    t.bind(d);
    // The factor matters to the last row alone; the other equations don't refer to it.
    const float factor[4] = {0.6f, 0.6f, 0.6f, 0.6f};
    d.ctx->OMSetBlendState(bs.get(), factor, 0xffffffff);
    std::vector<Vertex> v = {
        {-1, 1, 0, 1, .5f, .5f, .5f, .25f}, {3, 1, 0, 1, .5f, .5f, .5f, .25f}, {-1, -3, 0, 1, .5f, .5f, .5f, .25f}};
    draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    auto px = d.read(t.tex.get());
    // Source, destination and factor are equal in red, green and blue, so red stands for the
    // three. The margin of 1.5 covers rounding of results such as 0.3 * 255 = 76.5.
    EXPECT_NEAR(px[0], c.expect * 255, 1.5) << c.src << " " << c.dst << " " << c.op;
  }
}

// Depth and stencil: tests and writes with a D24S8 target.
TEST(Draw, DepthStencilTable) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  // Direct3D puts the new value on the left of the comparison. For depth, 0.5 < 0.3 fails and 0.5
  // > 0.3 passes. For stencil the reference comes first, so LESS with reference 4 asks whether 4 <
  // 5 and passes.
  struct Case {
    D3D11_COMPARISON_FUNC depth_func;
    BOOL stencil;
    D3D11_COMPARISON_FUNC stencil_func;
    UINT ref;
    bool drawn;  // second triangle at depth 0.5 over a first at 0.3, stencil cleared to 5
  } cases[] = {
      {D3D11_COMPARISON_LESS, FALSE, D3D11_COMPARISON_ALWAYS, 0, false},
      {D3D11_COMPARISON_GREATER, FALSE, D3D11_COMPARISON_ALWAYS, 0, true},
      {D3D11_COMPARISON_ALWAYS, TRUE, D3D11_COMPARISON_EQUAL, 5, true},
      {D3D11_COMPARISON_ALWAYS, TRUE, D3D11_COMPARISON_EQUAL, 4, false},
      {D3D11_COMPARISON_ALWAYS, TRUE, D3D11_COMPARISON_LESS, 4, true},
  };
  for (const Case& c : cases) {
    Target t(d, 4, 4);
    auto depth = d.texture(4, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    Com<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(d.device->CreateDepthStencilView(depth.get(), nullptr, dsv.put()), S_OK);
    d.ctx->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 5);
    t.bind(d, dsv.get());
    std::vector<Vertex> first = {{-1, 1, .3f, 1, 0, 0, 1, 1}, {3, 1, .3f, 1, 0, 0, 1, 1}, {-1, -3, .3f, 1, 0, 0, 1, 1}};
    // Drawn with the default depth-stencil state: 0.3 passes LESS against the cleared 1.0 and is
    // stored, and the stencil stays 5. The triangle is blue, so its red is 0.
    draw(d, p, first, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    D3D11_DEPTH_STENCIL_DESC dd{};
    dd.DepthEnable = TRUE;
    dd.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    dd.DepthFunc = c.depth_func;
    dd.StencilEnable = c.stencil;
    dd.StencilReadMask = dd.StencilWriteMask = 0xff;
    // The operations are all KEEP, so this table checks the comparison alone and the stencil value
    // doesn't change. DepthAndStencilWritesReadBack covers the writes.
    dd.FrontFace = dd.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, c.stencil_func};
    Com<ID3D11DepthStencilState> ds;
    ASSERT_EQ(d.device->CreateDepthStencilState(&dd, ds.put()), S_OK);
    d.ctx->OMSetDepthStencilState(ds.get(), c.ref);
    std::vector<Vertex> second = {
        {-1, 1, .5f, 1, 1, 0, 0, 1}, {3, 1, .5f, 1, 1, 0, 0, 1}, {-1, -3, .5f, 1, 1, 0, 0, 1}};
    draw(d, p, second, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // Back to the default state, which the first triangle of the next case relies on. With a
    // leftover GREATER, its 0.3 would fail against the cleared 1.0.
    d.ctx->OMSetDepthStencilState(nullptr, 0);
    auto px = d.read(t.tex.get());
    EXPECT_EQ(px[0] == 255, c.drawn) << c.depth_func << " " << c.stencil << " " << c.stencil_func << " " << c.ref;
  }
}

TEST(Draw, ScissorAndViewportTable) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  // A viewport is given as position and size, a rectangle as edges: {4, 2, 8, 6} covers columns 4
  // to 11 and rows 2 to 7. The last row is an intersection, columns 4 to 5 and rows 4 to 11. The
  // rows with scissoring off pass an empty rectangle, which would remove everything if it were
  // applied.
  struct Case {
    D3D11_VIEWPORT vp;
    BOOL scissor;
    D3D11_RECT rect;
    RECT expect;  // covered pixels of a full-viewport quad
  } cases[] = {
      {{0, 0, 16, 16, 0, 1}, FALSE, {0, 0, 0, 0}, {0, 0, 16, 16}},
      {{4, 2, 8, 6, 0, 1}, FALSE, {0, 0, 0, 0}, {4, 2, 12, 8}},
      {{0, 0, 16, 16, 0, 1}, TRUE, {3, 5, 9, 7}, {3, 5, 9, 7}},
      {{4, 4, 8, 8, 0, 1}, TRUE, {0, 0, 6, 16}, {4, 4, 6, 12}},
  };
  for (const Case& c : cases) {
    Target t(d, 16, 16);
    // The target is bound by hand because Target::bind would set a full viewport in place of the
    // one under test.
    ID3D11RenderTargetView* v = t.rtv.get();
    d.ctx->OMSetRenderTargets(1, &v, nullptr);
    d.ctx->RSSetViewports(1, &c.vp);
    D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, c.scissor, FALSE, FALSE};
    Com<ID3D11RasterizerState> rs;
    ASSERT_EQ(d.device->CreateRasterizerState(&rd, rs.put()), S_OK);
    d.ctx->RSSetState(rs.get());
    d.ctx->RSSetScissorRects(1, &c.rect);
    std::vector<Vertex> q = {
        {-1, 1, 0, 1, 1, 1, 1, 1}, {1, 1, 0, 1, 1, 1, 1, 1}, {-1, -1, 0, 1, 1, 1, 1, 1}, {1, -1, 0, 1, 1, 1, 1, 1}};
    draw(d, p, q, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    d.ctx->RSSetState(nullptr);
    auto px = d.read(t.tex.get());
    for (LONG y = 0; y < 16; ++y)
      for (LONG x = 0; x < 16; ++x) {
        // Left and top edges are inside, right and bottom are outside, as in a Direct3D rectangle.
        const bool in = x >= c.expect.left && x < c.expect.right && y >= c.expect.top && y < c.expect.bottom;
        ASSERT_EQ(px[(y * 16 + x) * 4] == 255, in) << x << "," << y;
      }
  }
}

TEST(Draw, IndexedStripRestartsAtAllOnes) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  Target t(d, 8, 4);
  t.bind(d);
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  Com<ID3D11RasterizerState> rs;
  ASSERT_EQ(d.device->CreateRasterizerState(&rd, rs.put()), S_OK);
  d.ctx->RSSetState(rs.get());
  // Two quads (left quarter and right quarter) in one strip separated by a restart index.
  std::vector<Vertex> v = {{-1, 1, 0, 1, 1, 0, 0, 1},    {-.5f, 1, 0, 1, 1, 0, 0, 1}, {-1, -1, 0, 1, 1, 0, 0, 1},
                           {-.5f, -1, 0, 1, 1, 0, 0, 1}, {.5f, 1, 0, 1, 1, 0, 0, 1},  {1, 1, 0, 1, 1, 0, 0, 1},
                           {.5f, -1, 0, 1, 1, 0, 0, 1},  {1, -1, 0, 1, 1, 0, 0, 1}};
  // 0xffff is the restart value for 16-bit indices; it ends the strip and names no vertex. Without
  // the cut, the strip would go on from vertex 3 to vertex 4 and fill pixels in the middle.
  const uint16_t idx[] = {0, 1, 2, 3, 0xffff, 4, 5, 6, 7};
  auto ib = buffer(d, idx, sizeof idx, D3D11_BIND_INDEX_BUFFER);
  auto vb = buffer(d, v.data(), UINT(v.size() * sizeof(Vertex)), D3D11_BIND_VERTEX_BUFFER);
  UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* b = vb.get();
  d.ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
  d.ctx->IASetIndexBuffer(ib.get(), DXGI_FORMAT_R16_UINT, 0);
  d.ctx->IASetInputLayout(p.layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  d.ctx->VSSetShader(p.vs.get(), nullptr, 0);
  d.ctx->PSSetShader(p.ps.get(), nullptr, 0);
  // The count of 9 includes the restart index.
  d.ctx->DrawIndexed(9, 0, 0);
  auto px = d.read(t.tex.get());
  // The quads span -1..-0.5 and 0.5..1, which on 8 pixels are columns 0 to 1 and 6 to 7. The gap
  // between them must stay at the cleared 0.
  for (UINT x = 0; x < 8; ++x) EXPECT_EQ(px[(1 * 8 + x) * 4] == 255, x < 2 || x >= 6) << x;
}

TEST(Draw, GeometryShaderOnTrianglesAndLineAdjacency) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  // Triangle input: the shader replaces each triangle by its mirror image in x.
  const char* tri_gs = R"(
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; };
[maxvertexcount(3)]
void gs(triangle VOut i[3], inout TriangleStream<VOut> s) {
  for (int k = 0; k < 3; ++k) { VOut o = i[k]; o.pos.x = -o.pos.x; o.col = float4(0, 1, 0, 1); s.Append(o); }
}
)";
  // Line-with-adjacency input: draws the quad spanned by the two adjacent points.
  const char* adj_gs = R"(
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; };
[maxvertexcount(4)]
void gs(lineadj VOut i[4], inout TriangleStream<VOut> s) {
  VOut o = i[0]; o.col = float4(0, 0, 1, 1);
  o.pos = float4(i[0].pos.x, 1, 0, 1); s.Append(o);
  o.pos = float4(i[3].pos.x, 1, 0, 1); s.Append(o);
  o.pos = float4(i[0].pos.x, -1, 0, 1); s.Append(o);
  o.pos = float4(i[3].pos.x, -1, 0, 1); s.Append(o);
}
)";
  // Mirroring in x reverses the winding, so the triangle that comes out of the first shader would
  // be culled by the default state.
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  Com<ID3D11RasterizerState> rs;
  ASSERT_EQ(d.device->CreateRasterizerState(&rd, rs.put()), S_OK);
  {
    auto code = rig::compile(tri_gs, "gs", "gs_5_0");
    ASSERT_TRUE(code);
    Com<ID3D11GeometryShader> gs;
    ASSERT_EQ(d.device->CreateGeometryShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, gs.put()), S_OK);
    Target t(d, 8, 8);
    t.bind(d);
    d.ctx->RSSetState(rs.get());
    d.ctx->GSSetShader(gs.get(), nullptr, 0);
    // A triangle in the left half comes out in the right half, green.
    std::vector<Vertex> v = {{-1, 1, 0, 1, 1, 0, 0, 1}, {0, 1, 0, 1, 1, 0, 0, 1}, {-1, -1, 0, 1, 1, 0, 0, 1}};
    draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    // Unbound before leaving the block, so that the next draw starts without this shader in its
    // path.
    d.ctx->GSSetShader(nullptr, nullptr, 0);
    auto px = d.read(t.tex.get());
    // Pixel (6, 1) lies in the mirrored triangle and must be green. Pixel (1, 1), checked next,
    // lies in the input triangle and must hold no red, since the geometry shader's output replaces
    // its input.
    EXPECT_EQ(px[(1 * 8 + 6) * 4 + 1], 255);
    EXPECT_EQ(px[(1 * 8 + 1) * 4 + 0], 0);
  }
  {
    auto code = rig::compile(adj_gs, "gs", "gs_5_0");
    ASSERT_TRUE(code);
    Com<ID3D11GeometryShader> gs;
    ASSERT_EQ(d.device->CreateGeometryShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, gs.put()), S_OK);
    Target t(d, 8, 8);
    t.bind(d);
    d.ctx->RSSetState(rs.get());
    d.ctx->GSSetShader(gs.get(), nullptr, 0);
    // A line with adjacency takes four vertices: the middle two are the line, the first and last
    // its neighbours. The quad thus runs from x = -0.5 to 0.5, columns 2 to 5, and not from -0.25
    // to 0, as it would if the line's own ends had been used.
    std::vector<Vertex> v = {{-0.5f, 0, 0, 1, 1, 0, 0, 1},
                             {-.25f, 0, 0, 1, 1, 0, 0, 1},
                             {0, 0, 0, 1, 1, 0, 0, 1},
                             {0.5f, 0, 0, 1, 1, 0, 0, 1}};
    draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ);
    d.ctx->GSSetShader(nullptr, nullptr, 0);
    auto px = d.read(t.tex.get());
    for (UINT x = 0; x < 8; ++x) EXPECT_EQ(px[(4 * 8 + x) * 4 + 2] == 255, x >= 2 && x < 6) << x;
  }
}

TEST(Draw, FourTimesMultisampledEdgeResolvesToCoverage) {
  rig::Device d;
  UINT levels = 0;
  ASSERT_EQ(d.device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels), S_OK);
  // Zero quality levels would mean the format can't be multisampled with four samples.
  ASSERT_GE(levels, 1u);
  Pipeline p = flat_pipeline(d);
  Target t(d, 4, 4, 4);
  t.bind(d);
  // A triangle covering exactly half of every pixel on the diagonal.
  std::vector<Vertex> v = {{-1, 1, 0, 1, 1, 1, 1, 1}, {1, 1, 0, 1, 1, 1, 1, 1}, {1, -1, 0, 1, 1, 1, 1, 1}};
  draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  auto px = d.read(t.tex.get());
  EXPECT_EQ(px[(0 * 4 + 3) * 4], 255);  // fully covered
  EXPECT_EQ(px[(3 * 4 + 0) * 4], 0);    // not covered
  const int diag = px[(1 * 4 + 1) * 4];
  // With one to three of the four samples covered, the average is about 64, 128 or 191, all within
  // 40 to 215. The bounds thus accept any of those sample counts but reject a pixel that was
  // resolved as all or nothing.
  EXPECT_GT(diag, 40);  // partly covered samples average between the two
  EXPECT_LT(diag, 215);
}

TEST(Draw, RepeatedStateCreatesNoPipelines) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  Target t(d, 4, 4);
  t.bind(d);
  Com<ID3D11BlendState> a, b;
  // The two descriptions differ in the write mask alone, 15 for all channels and 1 for red, and
  // that is enough to need separate pipelines.
  D3D11_BLEND_DESC bd{};
  bd.RenderTarget[0].RenderTargetWriteMask = 15;
  ASSERT_EQ(d.device->CreateBlendState(&bd, a.put()), S_OK);
  bd.RenderTarget[0].RenderTargetWriteMask = 1;
  ASSERT_EQ(d.device->CreateBlendState(&bd, b.put()), S_OK);
  std::vector<Vertex> v = {{-1, 1, 0, 1, 1, 1, 1, 1}, {1, 1, 0, 1, 1, 1, 1, 1}, {1, -1, 0, 1, 1, 1, 1, 1}};
  auto vb = buffer(d, v.data(), UINT(v.size() * sizeof(Vertex)), D3D11_BIND_VERTEX_BUFFER);
  UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* vbp = vb.get();
  d.ctx->IASetVertexBuffers(0, 1, &vbp, &stride, &offset);
  d.ctx->IASetInputLayout(p.layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(p.vs.get(), nullptr, 0);
  d.ctx->PSSetShader(p.ps.get(), nullptr, 0);
  // Switching back and forth makes both states come up again in the second round, when their
  // pipelines already exist.
  for (int i = 0; i < 2; ++i) {
    d.ctx->OMSetBlendState(a.get(), nullptr, ~0u);
    d.ctx->Draw(3, 0);
    d.ctx->OMSetBlendState(b.get(), nullptr, ~0u);
    d.ctx->Draw(3, 0);
  }
  d.ctx->Flush();
  // Two states, two pipelines; the second round hit the cache. A third blend
  // state object with the first one's description also hits it.
  Com<ID3D11BlendState> c;
  bd.RenderTarget[0].RenderTargetWriteMask = 15;
  ASSERT_EQ(d.device->CreateBlendState(&bd, c.put()), S_OK);
  d.ctx->OMSetBlendState(c.get(), nullptr, ~0u);
  d.ctx->Draw(3, 0);
  auto* layer = static_cast<plov::d3d11::Context*>(d.ctx.get());
  // The device is new, so this is the total since its creation: five draws with three state
  // objects, but only two distinct descriptions.
  EXPECT_EQ(layer->pipelines().created(), 2u);
  auto px = d.read(t.tex.get());
  // Pixel (3, 0) is inside the triangle, and both write masks include red, so it reads 255
  // whichever state drew last.
  EXPECT_EQ(px[3 * 4], 255);
}

TEST(Draw, PipelinesFollowBytecodeAndStayBounded) {
  rig::Device d;
  Target t(d, 4, 4);
  t.bind(d);
  auto vs_code = rig::compile(kFlatShaders, "vs", "vs_5_0");
  auto ps_code = rig::compile(kFlatShaders, "ps", "ps_5_0");
  ASSERT_TRUE(vs_code && ps_code);
  std::vector<Vertex> v = {{-1, 1, 0, 1, 0, 1, 0, 1}, {3, 1, 0, 1, 0, 1, 0, 1}, {-1, -3, 0, 1, 0, 1, 0, 1}};
  auto vb = buffer(d, v.data(), UINT(v.size() * sizeof(Vertex)), D3D11_BIND_VERTEX_BUFFER);
  UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* vbp = vb.get();
  d.ctx->IASetVertexBuffers(0, 1, &vbp, &stride, &offset);
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D11_INPUT_ELEMENT_DESC el[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  auto* layer = static_cast<plov::d3d11::Context*>(d.ctx.get());
  // Counts are compared as a difference, so pipelines made before this point don't matter.
  const size_t before = layer->pipelines().created();
  // The same shaders and layout made again 50 times: one pipeline.
  for (int i = 0; i < 50; ++i) {
    Pipeline p;
    ASSERT_EQ(d.device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr, p.vs.put()),
              S_OK);
    ASSERT_EQ(d.device->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(), nullptr, p.ps.put()),
              S_OK);
    ASSERT_EQ(d.device->CreateInputLayout(el, 2, vs_code->GetBufferPointer(), vs_code->GetBufferSize(), p.layout.put()),
              S_OK);
    d.ctx->IASetInputLayout(p.layout.get());
    d.ctx->VSSetShader(p.vs.get(), nullptr, 0);
    d.ctx->PSSetShader(p.ps.get(), nullptr, 0);
    d.ctx->Draw(3, 0);
  }
  d.ctx->Flush();
  EXPECT_EQ(layer->pipelines().created() - before, 1u);

  // Forty blend states through a cache of sixteen: it never holds more, and
  // every draw, evicted state or not, still writes its channels.
  const_cast<plov::d3d11::PipelineCache&>(layer->pipelines()).set_limit(16);
  Pipeline p = flat_pipeline(d);
  d.ctx->IASetInputLayout(p.layout.get());
  d.ctx->VSSetShader(p.vs.get(), nullptr, 0);
  d.ctx->PSSetShader(p.ps.get(), nullptr, 0);
  // The second round asks for the same 40 descriptions after more of them than the cache can hold
  // have gone by, so states that were evicted have to work again.
  for (int round = 0; round < 2; ++round) {
    for (UINT i = 0; i < 40; ++i) {
      D3D11_BLEND_DESC bd{};
      bd.RenderTarget[0].RenderTargetWriteMask = 2;  // green only
      bd.RenderTarget[0].BlendEnable = TRUE;
      bd.RenderTarget[0].SrcBlend = D3D11_BLEND_ONE;
      bd.RenderTarget[0].DestBlend = D3D11_BLEND_ZERO;
      bd.RenderTarget[0].BlendOp = D3D11_BLEND_OP_ADD;
      bd.RenderTarget[0].SrcBlendAlpha = D3D11_BLEND_ONE;
      bd.RenderTarget[0].DestBlendAlpha = D3D11_BLEND_ZERO;
      // Distinct descriptions that draw alike: only the alpha operation's unused factor differs.
      bd.RenderTarget[0].BlendOpAlpha = D3D11_BLEND_OP(1 + i % 5);
      bd.AlphaToCoverageEnable = FALSE;
      bd.IndependentBlendEnable = i >= 5 ? TRUE : FALSE;
      bd.RenderTarget[1].RenderTargetWriteMask = UINT8(i);
      Com<ID3D11BlendState> b;
      ASSERT_EQ(d.device->CreateBlendState(&bd, b.put()), S_OK);
      const float clear[4] = {0, 0, 0, 0};
      // Cleared before each draw, so the green found below comes from this draw and not from an
      // earlier one.
      d.ctx->ClearRenderTargetView(t.rtv.get(), clear);
      d.ctx->OMSetBlendState(b.get(), nullptr, ~0u);
      d.ctx->Draw(3, 0);
      // Reads back at 0, 13, 26 and 39 in each round, a sample spread over the states that avoids
      // waiting for the GPU on every draw.
      if (i % 13 == 0) {
        auto px = d.read(t.tex.get());
        EXPECT_EQ(px[1], 255) << round << " " << i;
        EXPECT_EQ(px[0], 0) << round << " " << i;
      }
      EXPECT_LE(layer->pipelines().size(), 16u);
    }
  }
  d.ctx->Flush();
}

// Recording is far faster than lavapipe's drawing of large quads: flushes
// alone would let unfinished submissions (and all they hold) pile up.
TEST(Draw, FlushesKeepUnfinishedSubmissionsBounded) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  Target t(d, 256, 256);
  t.bind(d);
  std::vector<Vertex> v = {
      {-1, 1, 0, 1, 1, 1, 1, 1}, {1, 1, 0, 1, 1, 1, 1, 1}, {-1, -1, 0, 1, 1, 1, 1, 1}, {1, -1, 0, 1, 1, 1, 1, 1}};
  auto vb = buffer(d, v.data(), UINT(v.size() * sizeof(Vertex)), D3D11_BIND_VERTEX_BUFFER);
  UINT stride = sizeof(Vertex), offset = 0;
  ID3D11Buffer* vbp = vb.get();
  d.ctx->IASetVertexBuffers(0, 1, &vbp, &stride, &offset);
  d.ctx->IASetInputLayout(p.layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  d.ctx->VSSetShader(p.vs.get(), nullptr, 0);
  d.ctx->PSSetShader(p.ps.get(), nullptr, 0);
  auto* layer = static_cast<plov::d3d11::Device*>(d.device.get());
  constexpr size_t kBound = plov::d3d11::Device::kMaxSubmissionsInFlight;
  size_t most = 0;
  // 48 flushes of 16 full-target draws give the device far more submissions than the limit would
  // let stay unfinished, if the limit is smaller than that.
  for (int flush = 0; flush < 48; ++flush) {
    for (int i = 0; i < 16; ++i) d.ctx->Draw(4, 0);
    d.ctx->Flush();
    // Sampled right after each flush, when a new submission has just been added, and kept as a
    // maximum, so a short excess isn't lost.
    most = std::max(most, layer->submissions_in_flight());
  }
  EXPECT_LE(most, kBound);
  // Command buffers come back for reuse instead of new ones being made.
  EXPECT_LE(layer->command_buffers(), kBound + 1);
  auto px = d.read(t.tex.get());
  EXPECT_EQ(px[(128 * 256 + 128) * 4], 255);
}

// Compute shaders writing RGBA8 and RGBA32F images through unordered-access views.
TEST(Compute, WritesRgba8AndRgba32fImages) {
  rig::Device d;
  const char* src = R"(
RWTexture2D<float4> target : register(u0);
cbuffer Params : register(b0) { float4 scale; };
[numthreads(4, 4, 1)]
void main(uint3 id : SV_DispatchThreadID) { target[id.xy] = float4(id.x, id.y, 1, 2) * scale; }
)";
  auto code = rig::compile(src, "main", "cs_5_0");
  ASSERT_TRUE(code);
  Com<ID3D11ComputeShader> cs;
  ASSERT_EQ(d.device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, cs.put()), S_OK);
  // The scale makes the expected values exact per format. With 1 / 255 the UNORM bytes come out as
  // x, y, 1 and 2; with 0.5 the floats are x / 2, y / 2, 0.5 and 1. The byte count is the texel
  // size used to read back and to index.
  struct Case {
    DXGI_FORMAT format;
    float scale;
    UINT bytes;
  } cases[] = {{DXGI_FORMAT_R8G8B8A8_UNORM, 1 / 255.0f, 4}, {DXGI_FORMAT_R32G32B32A32_FLOAT, 0.5f, 16}};
  for (const Case& c : cases) {
    auto tex = d.texture(8, 8, c.format, D3D11_BIND_UNORDERED_ACCESS | D3D11_BIND_SHADER_RESOURCE);
    Com<ID3D11UnorderedAccessView> uav;
    ASSERT_EQ(d.device->CreateUnorderedAccessView(tex.get(), nullptr, uav.put()), S_OK);
    float params[4] = {c.scale, c.scale, c.scale, c.scale};
    D3D11_BUFFER_DESC bd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{params, 0, 0};
    Com<ID3D11Buffer> cb;
    ASSERT_EQ(d.device->CreateBuffer(&bd, &init, cb.put()), S_OK);
    ID3D11UnorderedAccessView* u = uav.get();
    ID3D11Buffer* b = cb.get();
    d.ctx->CSSetShader(cs.get(), nullptr, 0);
    d.ctx->CSSetUnorderedAccessViews(0, 1, &u, nullptr);
    d.ctx->CSSetConstantBuffers(0, 1, &b);
    // Two by two groups of 4 x 4 threads cover the 8 x 8 image with one thread per texel.
    d.ctx->Dispatch(2, 2, 1);
    auto px = d.read(tex.get(), c.bytes);
    for (UINT y = 0; y < 8; ++y)
      for (UINT x = 0; x < 8; ++x) {
        if (c.bytes == 4) {
          const uint8_t* p = &px[(y * 8 + x) * 4];
          ASSERT_EQ(p[0], x);
          ASSERT_EQ(p[1], y);
          ASSERT_EQ(p[2], 1);
          ASSERT_EQ(p[3], 2);
        } else {
          float f[4];
          // Copied out of the byte array instead of cast, so the floats are read without alignment
          // or aliasing trouble.
          std::memcpy(f, &px[(y * 8 + x) * 16], 16);
          ASSERT_EQ(f[0], x * 0.5f);
          ASSERT_EQ(f[1], y * 0.5f);
          ASSERT_EQ(f[3], 1.0f);
        }
      }
  }
}

}  // namespace

namespace {

TEST(Draw, PackedBgraVertexColoursArriveInRgbOrder) {
  rig::Device d;
  // Builds the pipeline by hand, since flat_pipeline's layout expects the colour as four floats.
  // The shader stays the same: the input assembler expands the packed bytes into a float4.
  auto vs = rig::compile(kFlatShaders, "vs", "vs_5_0");
  auto ps = rig::compile(kFlatShaders, "ps", "ps_5_0");
  ASSERT_TRUE(vs && ps);
  Pipeline p;
  ASSERT_EQ(d.device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, p.vs.put()), S_OK);
  ASSERT_EQ(d.device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, p.ps.put()), S_OK);
  // A Direct3D colour word 0xAARRGGBB is B8G8R8A8 in memory.
  D3D11_INPUT_ELEMENT_DESC el[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
  };
  ASSERT_EQ(d.device->CreateInputLayout(el, 2, vs->GetBufferPointer(), vs->GetBufferSize(), p.layout.put()), S_OK);
  // 20 bytes: four floats and one packed colour at offset 16, where the layout above expects it.
  // The stride below comes from this struct, not from Vertex.
  struct V {
    float x, y, z, w;
    uint32_t argb;
  } v[3] = {{-1, 1, 0, 1, 0xff336699u}, {3, 1, 0, 1, 0xff336699u}, {-1, -3, 0, 1, 0xff336699u}};
  D3D11_BUFFER_DESC bd{sizeof v, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{v, 0, 0};
  Com<ID3D11Buffer> vb;
  ASSERT_EQ(d.device->CreateBuffer(&bd, &init, vb.put()), S_OK);
  Target t(d, 2, 2);
  t.bind(d);
  UINT stride = sizeof(V), offset = 0;
  ID3D11Buffer* b = vb.get();
  d.ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
  d.ctx->IASetInputLayout(p.layout.get());
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(p.vs.get(), nullptr, 0);
  d.ctx->PSSetShader(p.ps.get(), nullptr, 0);
  d.ctx->Draw(3, 0);
  auto px = d.read(t.tex.get());
  // On a little-endian machine 0xff336699 lies in memory as 99 66 33 ff, read as blue, green, red,
  // alpha. The RGBA target then stores red 0x33 first; a mix-up of red and blue would give 0x99
  // here.
  EXPECT_EQ(px[0], 0x33);
  EXPECT_EQ(px[1], 0x66);
  EXPECT_EQ(px[2], 0x99);
  EXPECT_EQ(px[3], 0xff);
}

}  // namespace

namespace {

// What a draw writes into a D24S8 buffer, read back through a staging copy.
TEST(Draw, DepthAndStencilWritesReadBack) {
  rig::Device d;
  Pipeline p = flat_pipeline(d);
  // Each row starts at a boundary of its operation: the saturating forms hold at 255 and 0 while
  // the plain increment wraps from 255 to 0. Invert flips 0x0f to 0xf0, and replace writes the
  // reference, 7, over the cleared 1.
  struct Case {
    D3D11_STENCIL_OP pass;
    UINT ref;
    uint8_t cleared, expect;
  } cases[] = {
      {D3D11_STENCIL_OP_REPLACE, 7, 1, 7},      {D3D11_STENCIL_OP_INCR_SAT, 0, 255, 255},
      {D3D11_STENCIL_OP_INCR, 0, 255, 0},       {D3D11_STENCIL_OP_DECR_SAT, 0, 0, 0},
      {D3D11_STENCIL_OP_INVERT, 0, 0x0f, 0xf0}, {D3D11_STENCIL_OP_ZERO, 0, 9, 0},
  };
  for (const Case& c : cases) {
    Target t(d, 4, 4);
    auto depth = d.texture(4, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    Com<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(d.device->CreateDepthStencilView(depth.get(), nullptr, dsv.put()), S_OK);
    d.ctx->ClearDepthStencilView(dsv.get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, c.cleared);
    t.bind(d, dsv.get());
    D3D11_DEPTH_STENCIL_DESC dd{};
    dd.DepthEnable = TRUE;
    dd.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
    dd.DepthFunc = D3D11_COMPARISON_LESS;
    dd.StencilEnable = TRUE;
    dd.StencilReadMask = dd.StencilWriteMask = 0xff;
    // The third operation is the one for passing both tests. The stencil comparison always passes
    // and 0.25 is less than the cleared 1.0, so that operation runs for each covered pixel.
    dd.FrontFace = dd.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, c.pass, D3D11_COMPARISON_ALWAYS};
    Com<ID3D11DepthStencilState> ds;
    ASSERT_EQ(d.device->CreateDepthStencilState(&dd, ds.put()), S_OK);
    d.ctx->OMSetDepthStencilState(ds.get(), c.ref);
    // The left half at depth 0.25.
    std::vector<Vertex> v = {{-1, 1, .25f, 1, 1, 1, 1, 1},
                             {0, 1, .25f, 1, 1, 1, 1, 1},
                             {-1, -1, .25f, 1, 1, 1, 1, 1},
                             {0, -1, .25f, 1, 1, 1, 1, 1}};
    draw(d, p, v, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    d.ctx->OMSetDepthStencilState(nullptr, 0);
    // Unbinds the colour target and the depth view together, so the depth texture is no longer an
    // output when it is copied for reading.
    ID3D11RenderTargetView* none = nullptr;
    d.ctx->OMSetRenderTargets(1, &none, nullptr);
    auto px = d.read(depth.get());
    for (UINT x = 0; x < 4; ++x) {
      uint32_t word;
      std::memcpy(&word, &px[(1 * 4 + x) * 4], 4);
      // Depth is in the low 24 bits and stencil in the top 8. Depth 0.25 is 0.25 * 0xffffff =
      // 4194303.75, which isn't a whole number, hence the tolerance of 1 on the drawn half.
      const uint32_t dv = word & 0xffffff, st = word >> 24;
      if (x < 2) {
        EXPECT_NEAR(double(dv), 0.25 * 0xffffff, 1.0) << c.pass;
        EXPECT_EQ(st, c.expect) << c.pass;
      } else {
        // The right half wasn't drawn and must keep both cleared values, 1.0 being exactly
        // 0xffffff. This shows that the writes stay within the quad.
        EXPECT_EQ(dv, 0xffffffu) << c.pass;
        EXPECT_EQ(st, c.cleared) << c.pass;
      }
    }
  }
}

}  // namespace

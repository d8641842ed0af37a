// Draws whose pipelines are still being compiled are held until the commands
// are submitted: what is recorded between them (buffer copies, clears, new
// textures) keeps its place among them, and a pipeline that cannot be made
// skips its own draws only and is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context.h"
#include "rig.h"
#include "shader.h"

namespace {

using rig::Com;

// Each test draws single pixels into a one-row render target and compares the bytes read back with
// the exact colours that command order demands. Row builds the shaders, vertex buffer and target
// once and binds the state the draws share. Its write() and draw() then only record work, while
// held() shows whether draws are still waiting and read() forces them to be submitted. A test must
// check ready before using a Row, because construction can stop early. The last expectations look
// at the pipeline cache, which counts the pipelines made and can be told to fail chosen shaders.
const char* kShaders = R"(
struct VIn { float4 pos : POSITION; float4 col : COLOR0; };
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; };
Texture2D img : register(t0);
SamplerState smp : register(s0);
VOut vs(VIn i) { VOut o; o.pos = i.pos; o.col = i.col; return o; }
float4 ps(VOut i) : SV_Target { return i.col; }
float4 magenta(VOut i) : SV_Target { return float4(1, 0, 1, 1); }
float4 sampled(VOut i) : SV_Target { return img.Sample(smp, float2(0.5, 0.5)); }
)";

struct Vertex {
  float x, y, z, w;
  float r, g, b, a;
};

// One triangle over the viewport, in one colour.
std::vector<Vertex> cover(float r, float g, float b) {
  // The corners reach past clip space so that one triangle covers the whole square: the long edge
  // from (3, 1) to (-1, -3) passes through (1, -1). The order is clockwise, which the default
  // rasterizer state treats as front facing, so nothing is culled.
  return {{-1, 1, 0, 1, r, g, b, 1}, {3, 1, 0, 1, r, g, b, 1}, {-1, -3, 0, 1, r, g, b, 1}};
}

// A row of pixels, drawn one pixel at a time through a vertex buffer the
// device owns (so that writing it is a copy in command order).
struct Row {
  // Held by reference, so the Device has to outlive the Row; the tests declare it first.
  rig::Device& d;
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> colour, magenta, sampled;
  Com<ID3D11InputLayout> layout;
  Com<ID3D11Buffer> vb;
  Com<ID3D11Texture2D> tex;
  Com<ID3D11RenderTargetView> rtv;
  // Becomes true only at the end of the constructor. An early return leaves it false, and the
  // tests stop on it before they touch a null shader or view.
  bool ready = false;

  // A constructor cannot use ASSERT macros, since they return from the function. Failures are
  // therefore recorded with EXPECT or by the compile helper, and null objects end the setup.
  Row(rig::Device& device, UINT width) : d(device) {
    auto vs_code = rig::compile(kShaders, "vs", "vs_5_0");
    auto ps_code = rig::compile(kShaders, "ps", "ps_5_0");
    auto magenta_code = rig::compile(kShaders, "magenta", "ps_5_0");
    auto sampled_code = rig::compile(kShaders, "sampled", "ps_5_0");
    if (!vs_code || !ps_code || !magenta_code || !sampled_code) return;
    EXPECT_EQ(d.device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr, vs.put()),
              S_OK);
    for (auto [code, out] : {std::pair{ps_code.get(), &colour}, std::pair{magenta_code.get(), &magenta},
                             std::pair{sampled_code.get(), &sampled}})
      EXPECT_EQ(d.device->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, out->put()),
                S_OK);
    // Position takes bytes 0 to 15 and colour starts at byte 16, matching the two groups of four
    // floats in Vertex.
    const D3D11_INPUT_ELEMENT_DESC el[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    EXPECT_EQ(d.device->CreateInputLayout(el, 2, vs_code->GetBufferPointer(), vs_code->GetBufferSize(), layout.put()),
              S_OK);
    const std::vector<Vertex> black = cover(0, 0, 0);
    // Three vertices of 32 bytes make 96. Default usage cannot be mapped by the CPU, so write()
    // has to go through the context.
    D3D11_BUFFER_DESC vd{UINT(black.size() * sizeof(Vertex)), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{black.data(), 0, 0};
    EXPECT_EQ(d.device->CreateBuffer(&vd, &init, vb.put()), S_OK);
    tex = d.texture(width, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    if (!vs || !colour || !magenta || !sampled || !layout || !vb || !tex) return;
    EXPECT_EQ(d.device->CreateRenderTargetView(tex.get(), nullptr, rtv.put()), S_OK);
    if (!rtv) return;
    // Transparent black marks a pixel no draw has reached: even a black triangle would leave alpha
    // 255, so a skipped draw can be told apart.
    const float clear[4] = {0, 0, 0, 0};
    d.ctx->ClearRenderTargetView(rtv.get(), clear);
    ID3D11RenderTargetView* views[1] = {rtv.get()};
    d.ctx->OMSetRenderTargets(1, views, nullptr);
    UINT stride = sizeof(Vertex), offset = 0;
    ID3D11Buffer* b = vb.get();
    // Bound once for all draws. Later writes change the contents of the buffer, not the binding.
    d.ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    d.ctx->IASetInputLayout(layout.get());
    d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    d.ctx->VSSetShader(vs.get(), nullptr, 0);
    ready = true;
  }

  // A null box replaces the whole buffer, so v must hold at least the three vertices it was
  // created with.
  void write(const std::vector<Vertex>& v) { d.ctx->UpdateSubresource(vb.get(), 0, nullptr, v.data(), 0, 0); }
  void draw(UINT x, ID3D11PixelShader* ps) {
    // The viewport is one pixel wide at column x, which confines the oversized triangle to that
    // pixel.
    const D3D11_VIEWPORT vp{float(x), 0, 1, 1, 0, 1};
    d.ctx->RSSetViewports(1, &vp);
    d.ctx->PSSetShader(ps, nullptr, 0);
    d.ctx->Draw(3, 0);
  }
  // The downcast is valid only because the context comes from this layer's own implementation.
  size_t held() { return static_cast<plov::d3d11::Context*>(d.ctx.get())->held(); }
  plov::d3d11::PipelineCache& pipelines() { return static_cast<plov::d3d11::Context*>(d.ctx.get())->pipelines(); }
  std::vector<uint8_t> read() { return d.read(tex.get()); }
};

using Pixels = std::vector<uint8_t>;

TEST(HeldDraws, WhatIsRecordedBetweenHeldDrawsKeepsItsPlace) {
  rig::Device d;
  Row row(d, 4);
  ASSERT_TRUE(row.ready);
  Com<ID3D11BlendState> blended;
  D3D11_BLEND_DESC bd{};
  // One times source plus zero times destination writes the same colour as no blending. The pixels
  // stay predictable while the differing state calls for a second pipeline.
  bd.RenderTarget[0] = {TRUE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_ZERO,
                        D3D11_BLEND_OP_ADD,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_ZERO,
                        D3D11_BLEND_OP_ADD,
                        D3D11_COLOR_WRITE_ENABLE_ALL};
  ASSERT_EQ(d.device->CreateBlendState(&bd, blended.put()), S_OK);

  // The buffer rewritten between two draws whose pipelines are new: each
  // draw reads what the buffer held when it was drawn.
  row.write(cover(1, 0, 0));
  row.draw(0, row.colour.get());
  EXPECT_GT(row.held(), 0u) << "the draw waits for its pipeline";
  // If this write were applied ahead of the held draw, pixel 0 would come out green as well.
  row.write(cover(0, 1, 0));
  d.ctx->OMSetBlendState(blended.get(), nullptr, ~0u);
  row.draw(1, row.colour.get());
  d.ctx->OMSetBlendState(nullptr, nullptr, ~0u);
  EXPECT_GT(row.held(), 0u);
  // Red, then green, then two pixels that still hold the clear value.
  EXPECT_EQ(row.read(), (Pixels{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(row.held(), 0u) << "the read submitted them";

  // A clear after a held draw covers it; a texture made while draws are held
  // is filled before the draw that samples it.
  row.draw(2, row.magenta.get());
  ASSERT_GT(row.held(), 0u);
  const float blue[4] = {0, 0, 1, 1};
  // A clear ignores the viewport, so all four pixels turn blue, including the magenta one at
  // column 2.
  d.ctx->ClearRenderTargetView(row.rtv.get(), blue);
  const uint8_t yellow[4] = {255, 255, 0, 255};
  auto texel =
      d.texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1, yellow, 4);
  Com<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(d.device->CreateShaderResourceView(texel.get(), nullptr, srv.put()), S_OK);
  Com<ID3D11SamplerState> sampler;
  D3D11_SAMPLER_DESC sd{};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.MaxLOD = 1;
  ASSERT_EQ(d.device->CreateSamplerState(&sd, sampler.put()), S_OK);
  ID3D11ShaderResourceView* views[1] = {srv.get()};
  ID3D11SamplerState* samplers[1] = {sampler.get()};
  d.ctx->PSSetShaderResources(0, 1, views);
  d.ctx->PSSetSamplers(0, 1, samplers);
  row.draw(3, row.sampled.get());
  EXPECT_GT(row.held(), 0u);
  // Three blue pixels show that the clear came after the magenta draw, and the yellow one that the
  // last draw came after the clear and saw the filled texture.
  EXPECT_EQ(row.read(), (Pixels{0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 255, 255, 0, 255}));
  // Colour without blending, colour with blending, magenta and sampled.
  EXPECT_EQ(row.pipelines().created(), 4u);
}

TEST(HeldDraws, APipelineThatCannotBeMadeSkipsOnlyItsDrawsAndIsReported) {
  rig::Device d;
  Row row(d, 3);
  ASSERT_TRUE(row.ready);
  // Has to be set before the first magenta draw, which is what asks for the pipeline.
  row.pipelines().fail_compiles_of(static_cast<plov::d3d11::PixelShader*>(row.magenta.get())->core.code_id);
  row.write(cover(0, 1, 0));
  // Capture starts before the draws and ends after the second read, so a report made at any point
  // between them is caught.
  testing::internal::CaptureStderr();
  row.draw(0, row.magenta.get());
  row.draw(1, row.colour.get());
  // Pixel 0 keeps the clear value, while the draw recorded after the failed one still lands on
  // pixel 1.
  EXPECT_EQ(row.read(), (Pixels{0, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0, 0}));
  // Looked up again after its failure: tried again, and skipped again.
  row.draw(2, row.magenta.get());
  row.draw(0, row.colour.get());
  // Pixel 0 is now green from the working shader, and pixel 2 stays clear because magenta failed
  // again.
  EXPECT_EQ(row.read(), (Pixels{0, 255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 0}));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[D3D11] pipeline creation failed: kind=graphics"), std::string::npos) << err;
  // Both colour draws share one pipeline, and neither magenta attempt adds to the count.
  EXPECT_EQ(row.pipelines().created(), 1u) << "only the pipeline that was made counts";
}

}  // namespace

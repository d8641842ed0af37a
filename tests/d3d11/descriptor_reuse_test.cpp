// Draws in one render pass that go back and forth between pixel shaders of
// different binding layouts, between shaders of the same bindings, and between
// constant buffers: each draw reads the buffers bound for it, whether or not
// the draw before it had the same ones. Buffers the title writes anew
// between draws, and buffers bound again with other offsets, reach each draw
// in whichever binding they serve.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rig.h"

namespace {

using rig::Com;

// A triangle over the whole viewport from the vertex index alone.
constexpr const char* kShaders = R"(
float4 vs(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
}
cbuffer First : register(b0) { float4 first; };
cbuffer Second : register(b1) { float4 second; };
float4 ps_first() : SV_Target { return first; }
float4 ps_second() : SV_Target { return second; }
float4 ps_turned() : SV_Target { return first.brga; }
)";

TEST(DescriptorReuse, EachDrawReadsTheBuffersBoundForIt) {
  rig::Device d;
  auto vs_code = rig::compile(kShaders, "vs", "vs_5_0");
  auto first_code = rig::compile(kShaders, "ps_first", "ps_5_0");
  auto second_code = rig::compile(kShaders, "ps_second", "ps_5_0");
  auto turned_code = rig::compile(kShaders, "ps_turned", "ps_5_0");
  ASSERT_TRUE(vs_code && first_code && second_code && turned_code);
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> ps_first, ps_second, ps_turned;
  ASSERT_EQ(d.device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr, vs.put()),
            S_OK);
  ASSERT_EQ(
      d.device->CreatePixelShader(first_code->GetBufferPointer(), first_code->GetBufferSize(), nullptr, ps_first.put()),
      S_OK);
  ASSERT_EQ(d.device->CreatePixelShader(second_code->GetBufferPointer(), second_code->GetBufferSize(), nullptr,
                                        ps_second.put()),
            S_OK);
  ASSERT_EQ(d.device->CreatePixelShader(turned_code->GetBufferPointer(), turned_code->GetBufferSize(), nullptr,
                                        ps_turned.put()),
            S_OK);
  const std::array<std::array<float, 4>, 3> colours = {{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}};
  Com<ID3D11Buffer> buffers[3];
  for (int i = 0; i < 3; ++i) {
    D3D11_BUFFER_DESC bd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{colours[i].data(), 0, 0};
    ASSERT_EQ(d.device->CreateBuffer(&bd, &init, buffers[i].put()), S_OK);
  }
  constexpr UINT kColumns = 10;
  auto target = d.texture(kColumns, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  Com<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(d.device->CreateRenderTargetView(target.get(), nullptr, rtv.put()), S_OK);
  ID3D11RenderTargetView* t = rtv.get();
  d.ctx->OMSetRenderTargets(1, &t, nullptr);
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(vs.get(), nullptr, 0);

  // Column by column: the pixel shader, the buffers at b0 and b1, and the
  // colour the column must get. The turned shader has the first one's
  // bindings and gives the next colour of the one at b0.
  enum Shader { kFirst, kSecond, kTurned };
  struct Step {
    Shader shader;
    int b0, b1;
    int expected;
  };
  const Step steps[kColumns] = {
      {kFirst, 0, 1, 0},   // red through b0
      {kSecond, 0, 1, 1},  // another layout reads b1: green
      {kFirst, 0, 1, 0},   // back to the first layout with the same buffers: red again
      {kFirst, 2, 1, 2},   // b0 changed: blue
      {kFirst, 0, 1, 0},   // b0 back to red
      {kSecond, 0, 2, 2},  // the second layout with b1 changed: blue
      {kTurned, 0, 2, 1},  // the same bindings as the first shader, red turned: green
      {kFirst, 0, 2, 0},   // and back with nothing rebound: red
      {kTurned, 2, 2, 0},  // b0 changed under the turned shader: blue turned, red
      {kSecond, 2, 1, 1},  // the second layout after both: green
  };
  ID3D11PixelShader* shaders[3] = {ps_first.get(), ps_second.get(), ps_turned.get()};
  for (UINT i = 0; i < kColumns; ++i) {
    const Step& s = steps[i];
    d.ctx->PSSetShader(shaders[s.shader], nullptr, 0);
    ID3D11Buffer* bound[2] = {buffers[s.b0].get(), buffers[s.b1].get()};
    d.ctx->PSSetConstantBuffers(0, 2, bound);
    const D3D11_VIEWPORT vp{float(i), 0, 1, 1, 0, 1};
    d.ctx->RSSetViewports(1, &vp);
    d.ctx->Draw(3, 0);
  }
  const std::vector<uint8_t> pixels = d.read(target.get());
  for (UINT i = 0; i < kColumns; ++i) {
    const auto& c = colours[steps[i].expected];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pixels[4 * i + k], uint8_t(c[k] * 255)) << "column " << i << " channel " << k;
  }
}

// Colours from a vertex buffer, tinted by a constant buffer; the triangle's
// corners come from the index the vertex was fetched by.
constexpr const char* kTinted = R"(
struct Out { float4 pos : SV_Position; float4 col : COLOR; };
Out vs(uint id : SV_VertexID, float4 c : COLOR) {
  uint v = id % 3;
  float2 p = float2((v << 1) & 2, v & 2);
  Out o;
  o.pos = float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
  o.col = c;
  return o;
}
cbuffer Tint : register(b0) { float4 tint; };
float4 ps(Out i) : SV_Target { return i.col * tint; }
)";

TEST(DescriptorReuse, BuffersWrittenOrMovedBetweenDrawsReachEachDraw) {
  rig::Device d;
  auto vs_code = rig::compile(kTinted, "vs", "vs_5_0");
  auto ps_code = rig::compile(kTinted, "ps", "ps_5_0");
  ASSERT_TRUE(vs_code && ps_code);
  Com<ID3D11VertexShader> vs;
  Com<ID3D11PixelShader> ps;
  ASSERT_EQ(d.device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr, vs.put()),
            S_OK);
  ASSERT_EQ(d.device->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(), nullptr, ps.put()),
            S_OK);
  const D3D11_INPUT_ELEMENT_DESC element{"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA,
                                         0};
  Com<ID3D11InputLayout> layout;
  ASSERT_EQ(
      d.device->CreateInputLayout(&element, 1, vs_code->GetBufferPointer(), vs_code->GetBufferSize(), layout.put()),
      S_OK);

  using Colour = std::array<float, 4>;
  const Colour palette[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}};
  auto buffer = [&](UINT bytes, UINT bind, const void* data) {
    D3D11_BUFFER_DESC bd{
        bytes, data ? D3D11_USAGE_DEFAULT : D3D11_USAGE_DYNAMIC, bind, data ? 0u : UINT(D3D11_CPU_ACCESS_WRITE), 0, 0};
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    Com<ID3D11Buffer> b;
    EXPECT_EQ(d.device->CreateBuffer(&bd, data ? &init : nullptr, b.put()), S_OK);
    return b;
  };
  // Vertex j of the palette buffer has colour j / 3; the sequence counts up.
  Colour vertices[12];
  for (int j = 0; j < 12; ++j) vertices[j] = palette[j / 3];
  const uint16_t sequence[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  const Colour white = palette[3];
  auto palette_vb = buffer(sizeof vertices, D3D11_BIND_VERTEX_BUFFER, vertices);
  auto sequence_ib = buffer(sizeof sequence, D3D11_BIND_INDEX_BUFFER, sequence);
  auto white_cb = buffer(16, D3D11_BIND_CONSTANT_BUFFER, white.data());
  auto dynamic_vb = buffer(3 * sizeof(Colour), D3D11_BIND_VERTEX_BUFFER, nullptr);
  auto dynamic_ib = buffer(8, D3D11_BIND_INDEX_BUFFER, nullptr);
  auto dynamic_cb = buffer(16, D3D11_BIND_CONSTANT_BUFFER, nullptr);
  // Each draw's contents are written while the draws before it still read
  // the buffer: the write moves it to another version.
  auto write = [&](ID3D11Buffer* b, const void* data, size_t bytes) {
    D3D11_MAPPED_SUBRESOURCE m{};
    ASSERT_EQ(d.ctx->Map(b, 0, D3D11_MAP_WRITE_DISCARD, 0, &m), S_OK);
    std::memcpy(m.pData, data, bytes);
    d.ctx->Unmap(b, 0);
  };

  // How the colour of column i (palette entry k) reaches its draw.
  enum Kind { kVertexWritten, kIndexWritten, kConstantWritten, kVertexOffset, kIndexOffset };
  struct Case {
    const char* name;
    Kind kind;
  };
  const Case cases[] = {
      {"vertex buffer written", kVertexWritten},     {"index buffer written", kIndexWritten},
      {"constant buffer written", kConstantWritten}, {"vertex buffer offset", kVertexOffset},
      {"index buffer offset", kIndexOffset},
  };
  constexpr UINT kColumns = 6;
  const int colour_of[kColumns] = {0, 1, 1, 2, 0, 3};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto target = d.texture(kColumns, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    Com<ID3D11RenderTargetView> rtv;
    ASSERT_EQ(d.device->CreateRenderTargetView(target.get(), nullptr, rtv.put()), S_OK);
    ID3D11RenderTargetView* t = rtv.get();
    d.ctx->OMSetRenderTargets(1, &t, nullptr);
    d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    d.ctx->IASetInputLayout(layout.get());
    d.ctx->VSSetShader(vs.get(), nullptr, 0);
    d.ctx->PSSetShader(ps.get(), nullptr, 0);
    for (UINT i = 0; i < kColumns; ++i) {
      const int k = colour_of[i];
      ID3D11Buffer* vb = palette_vb.get();
      ID3D11Buffer* ib = sequence_ib.get();
      ID3D11Buffer* cb = white_cb.get();
      UINT vb_offset = 0, ib_offset = 0;
      switch (c.kind) {
        case kVertexWritten: {
          const Colour three[3] = {palette[k], palette[k], palette[k]};
          write(dynamic_vb.get(), three, sizeof three);
          vb = dynamic_vb.get();
          break;
        }
        case kIndexWritten: {
          const uint16_t corners[4] = {uint16_t(3 * k), uint16_t(3 * k + 1), uint16_t(3 * k + 2), 0};
          write(dynamic_ib.get(), corners, sizeof corners);
          ib = dynamic_ib.get();
          break;
        }
        case kConstantWritten:
          write(dynamic_cb.get(), palette[k].data(), 16);
          cb = dynamic_cb.get();
          ib_offset = 9 * sizeof(uint16_t);  // the white vertices
          break;
        case kVertexOffset:
          vb_offset = 3 * k * sizeof(Colour);
          break;
        case kIndexOffset:
          ib_offset = 3 * k * sizeof(uint16_t);
          break;
      }
      // Everything is bound again for every draw, as a title's layer does.
      const UINT stride = sizeof(Colour);
      d.ctx->IASetVertexBuffers(0, 1, &vb, &stride, &vb_offset);
      d.ctx->IASetIndexBuffer(ib, DXGI_FORMAT_R16_UINT, ib_offset);
      d.ctx->PSSetConstantBuffers(0, 1, &cb);
      const D3D11_VIEWPORT vp{float(i), 0, 1, 1, 0, 1};
      d.ctx->RSSetViewports(1, &vp);
      d.ctx->DrawIndexed(3, 0, 0);
    }
    const std::vector<uint8_t> pixels = d.read(target.get());
    for (UINT i = 0; i < kColumns; ++i) {
      const Colour& want = palette[colour_of[i]];
      for (int ch = 0; ch < 4; ++ch)
        EXPECT_EQ(pixels[4 * i + ch], uint8_t(want[ch] * 255)) << "column " << i << " channel " << ch;
    }
  }
}

}  // namespace

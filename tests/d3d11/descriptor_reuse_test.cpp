// Draws in one render pass that go back and forth between pixel shaders of
// different binding layouts, between shaders of the same bindings, and between
// constant buffers: each draw reads the buffers bound for it, whether or not
// the draw before it had the same ones.
#include <gtest/gtest.h>

#include <array>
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

}  // namespace

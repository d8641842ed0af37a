// Runs one generated pixel shader over a 1x1 float target on the Direct3D 11
// layer (lavapipe): a full-screen triangle hands it constant interpolants,
// 1x1 RGBA8 textures sit at t0..t4 and its constant block at b0.
#pragma once

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "rig.h"
#include "shaders.h"

namespace pixel {

using Float4 = std::array<float, 4>;

// Compiles a pixel shader, draws one pixel with it and hands back the four floats it wrote. The
// inputs are copied byte for byte into the vertex shader's constant buffer, so the members here
// must keep the order of its eight float4 fields; the vertex shader passes them on unchanged.
// Compile failures go through a shared message string into a test failure. The pipeline state a
// draw needs is set on the context each time, and the texture slots are emptied afterwards.
struct Inputs {
  Float4 color0{0, 0, 0, 0};
  Float4 color1{0, 0, 0, 0};
  Float4 tc[4]{{0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}};
  Float4 fog{0, 0, 0, 0};  // x is the fog interpolant
  Float4 viewpos{0, 0, 0, 1};
};

// Texel bytes R, G, B, A of t0..t4; a stage left at all zero has no texture bound.
using Texels = std::array<std::array<uint8_t, 4>, 5>;

// What the clear leaves where a pixel was discarded.
constexpr float kCleared = -100.0f;

// Overwritten by each compile, so it has to be read before the next one. It may hold warnings even
// when code was produced.
inline std::string compile_error;

// Compiles with the service every generated shader goes through; empty on failure.
inline std::vector<uint8_t> compile(const std::string& text, const char* target) {
  ID3D10Blob* code = nullptr;
  ID3D10Blob* errors = nullptr;
  // The result code is not looked at: success is judged by whether a code blob came back.
  d3d_compile(text.data(), text.size(), "test", nullptr, nullptr, "main", target, 0, 0, &code, &errors);
  compile_error = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
  std::vector<uint8_t> out;
  if (code) {
    const auto* p = static_cast<const uint8_t*>(code->GetBufferPointer());
    // The bytes are copied because the blob's memory goes away with its release.
    out.assign(p, p + code->GetBufferSize());
    code->Release();
  }
  if (errors) errors->Release();
  return out;
}

// The shader's entry point must be called main. A result of kCleared in all four channels means
// the pixel was discarded; zeros come back, with a test failure recorded, when a shader or the
// target could not be made.
inline Float4 draw(rig::Device& d, const std::string& hlsl, const void* constants, size_t size, const Inputs& in,
                   const Texels& texels) {
  // The corners come from the vertex number alone: 0, 1 and 2 give (-1, 1), (3, 1) and (-1, -3),
  // one clockwise triangle that covers the target. The three corners carry equal values with w at
  // 1, so interpolation cannot alter them.
  static const char kVertex[] =
      "cbuffer V : register(b0) { float4 c0, c1, t0, t1, t2, t3, fogv, vp; };\n"
      "struct O { float4 pos : SV_POSITION; float4 c0 : COLOR0; float4 c1 : COLOR1; float4 t0 : TEXCOORD0;\n"
      "  float4 t1 : TEXCOORD1; float4 t2 : TEXCOORD2; float4 t3 : TEXCOORD3; float fog : TEXCOORD4;\n"
      "  float4 vp : TEXCOORD5; };\n"
      "O main(uint id : SV_VertexID) {\n"
      "  O o; float2 p = float2((id << 1) & 2, id & 2);\n"
      "  o.pos = float4(p * float2(2, -2) + float2(-1, 1), 0, 1);\n"
      "  o.c0 = c0; o.c1 = c1; o.t0 = t0; o.t1 = t1; o.t2 = t2; o.t3 = t3; o.fog = fogv.x; o.vp = vp;\n"
      "  return o; }\n";
  const auto vs = compile(kVertex, "vs_5_0");
  const auto ps = compile(hlsl, "ps_5_0");
  if (vs.empty() || ps.empty()) {
    ADD_FAILURE() << compile_error << "\n" << hlsl;
    return {};
  }
  rig::Com<ID3D11VertexShader> vertex;
  rig::Com<ID3D11PixelShader> pixel;
  EXPECT_EQ(d.device->CreateVertexShader(vs.data(), vs.size(), nullptr, vertex.put()), S_OK);
  EXPECT_EQ(d.device->CreatePixelShader(ps.data(), ps.size(), nullptr, pixel.put()), S_OK);
  auto buffer = [&](const void* data, UINT bytes) {
    // Constant buffers must be a multiple of 16 bytes long: 20 becomes 32. The data goes through a
    // zero-filled copy of the rounded size, since creation reads that many bytes.
    const UINT rounded = (bytes + 15) / 16 * 16;
    std::vector<uint8_t> copy(rounded);
    std::memcpy(copy.data(), data, bytes);
    D3D11_BUFFER_DESC bd{rounded, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{copy.data(), 0, 0};
    rig::Com<ID3D11Buffer> b;
    EXPECT_EQ(d.device->CreateBuffer(&bd, &init, b.put()), S_OK);
    return b;
  };
  auto vcb = buffer(&in, sizeof in);
  auto pcb = buffer(constants, UINT(size));
  rig::Com<ID3D11Texture2D> textures[5];
  rig::Com<ID3D11ShaderResourceView> views[5];
  // Skipped stages stay null here, so binding the five slots also clears whatever an earlier draw
  // left in them.
  ID3D11ShaderResourceView* bound[5] = {};
  for (int i = 0; i < 5; ++i) {
    if (texels[i] == std::array<uint8_t, 4>{0, 0, 0, 0}) continue;
    textures[i] = d.texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, D3D11_USAGE_DEFAULT, 0, 1,
                            texels[i].data(), 4);
    EXPECT_EQ(d.device->CreateShaderResourceView(textures[i].get(), nullptr, views[i].put()), S_OK);
    bound[i] = views[i].get();
  }
  D3D11_SAMPLER_DESC sd{};
  // With one texel, point filtering and clamping, any coordinate returns that texel unblended.
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.MaxLOD = 1000;
  rig::Com<ID3D11SamplerState> sampler;
  EXPECT_EQ(d.device->CreateSamplerState(&sd, sampler.put()), S_OK);
  ID3D11SamplerState* samplers[4] = {sampler.get(), sampler.get(), sampler.get(), sampler.get()};
  // A float target keeps negative values and values above one, which a normalised format would
  // clamp, and leaves kCleared outside the usual colour range.
  auto target = d.texture(1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, D3D11_BIND_RENDER_TARGET);
  rig::Com<ID3D11RenderTargetView> rtv;
  EXPECT_EQ(d.device->CreateRenderTargetView(target.get(), nullptr, rtv.put()), S_OK);
  // The creation checks above record a failure but do not stop, so null objects are caught here
  // before use.
  if (!vertex || !pixel || !rtv) return {};
  const float clear[4] = {kCleared, kCleared, kCleared, kCleared};
  d.ctx->ClearRenderTargetView(rtv.get(), clear);
  ID3D11RenderTargetView* view = rtv.get();
  d.ctx->OMSetRenderTargets(1, &view, nullptr);
  D3D11_VIEWPORT viewport{0, 0, 1, 1, 0, 1};
  d.ctx->RSSetViewports(1, &viewport);
  // No layout and no vertex buffer are needed, because the vertex shader reads nothing but the
  // vertex number.
  d.ctx->IASetInputLayout(nullptr);
  d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  d.ctx->VSSetShader(vertex.get(), nullptr, 0);
  ID3D11Buffer* v = vcb.get();
  d.ctx->VSSetConstantBuffers(0, 1, &v);
  d.ctx->PSSetShader(pixel.get(), nullptr, 0);
  ID3D11Buffer* p = pcb.get();
  d.ctx->PSSetConstantBuffers(0, 1, &p);
  d.ctx->PSSetShaderResources(0, 5, bound);
  d.ctx->PSSetSamplers(0, 4, samplers);
  d.ctx->Draw(3, 0);
  const std::vector<uint8_t> bytes = d.read(target.get(), 16);
  Float4 out;
  std::memcpy(out.data(), bytes.data(), 16);
  // The context holds references to bound views; emptying the slots lets the textures go when this
  // function returns.
  ID3D11ShaderResourceView* none[5] = {};
  d.ctx->PSSetShaderResources(0, 5, none);
  return out;
}

inline float unorm(uint8_t b) { return float(b) / 255.0f; }

}  // namespace pixel

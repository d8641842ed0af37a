// A 1x1 pair of float render targets and a one-point draw over them, for
// vertex stages whose outputs a small pixel shader hands to the targets.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "rig.h"
#include "shaders.h"

namespace stage_rig {

// Compiles a pixel shader from two HLSL expressions, then runs a one-vertex draw through it and
// returns the texels. Call pixel_shader first, since draw binds whatever shader that call left.
// The vertex shader, its constants and the input layout must already be bound on the shared
// context, because draw sets none of them. The object holds its own reference to each resource
// until it is replaced or destroyed.
class PointTarget {
 public:
  PointTarget() {
    ID3D11Device* dev = rig::dev();
    for (int i = 0; i < 2; ++i) {
      D3D11_TEXTURE2D_DESC td{
          1, 1, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0};
      EXPECT_EQ(dev->CreateTexture2D(&td, nullptr, &textures_[i]), S_OK);
      if (textures_[i]) EXPECT_EQ(dev->CreateRenderTargetView(textures_[i], nullptr, &views_[i]), S_OK);
    }
  }
  ~PointTarget() {
    for (IUnknown* o :
         std::initializer_list<IUnknown*>{pixel_, vertices_, views_[0], views_[1], textures_[0], textures_[1]})
      if (o) o->Release();
  }

  // Target 0 and target 1 take the two expressions over the VS_OUT input i.
  void pixel_shader(const char* first, const char* second) {
    // Clearing the pointer means a failed compile leaves no pixel shader, not a released one. The
    // next draw then writes no colour and both targets keep their clear value.
    if (pixel_) pixel_->Release();
    pixel_ = nullptr;
    const std::string text =
        std::string(
            "struct VS_OUT{float4 pos:SV_POSITION;float4 diffuse:COLOR0;float4 specular:COLOR1;"
            "float4 tex0:TEXCOORD0;float4 tex1:TEXCOORD1;float4 tex2:TEXCOORD2;float4 tex3:TEXCOORD3;"
            "float fog:TEXCOORD4;float4 viewpos:TEXCOORD5;};"
            "void main(VS_OUT i,out float4 a:SV_Target0,out float4 b:SV_Target1){a=") +
        first + ";b=" + second + ";}";
    ID3D10Blob* code = nullptr;
    ID3D10Blob* errors = nullptr;
    const HRESULT hr =
        d3d_compile(text.data(), text.size(), "p", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code, &errors);
    EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    // The compiler can return messages with a successful result too, so this blob is released
    // whatever hr says.
    if (errors) errors->Release();
    if (!code) return;
    EXPECT_EQ(rig::dev()->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &pixel_), S_OK);
    code->Release();
  }

  // Draws one point from the vertex with whatever vertex stage is bound; both targets read back.
  std::vector<std::vector<float>> draw(const std::vector<float>& vertex) {
    ID3D11DeviceContext* c = rig::ctx();
    // CreateBuffer overwrites the pointer, so the previous draw's reference has to be dropped
    // first.
    if (vertices_) vertices_->Release();
    vertices_ = nullptr;
    D3D11_BUFFER_DESC bd{UINT(vertex.size() * 4), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{vertex.data(), 0, 0};
    EXPECT_EQ(rig::dev()->CreateBuffer(&bd, &init, &vertices_), S_OK);
    // A result of -100 in every component means the point wrote nothing to that target.
    const float clear[4] = {-100, -100, -100, -100};
    for (auto* v : views_) c->ClearRenderTargetView(v, clear);
    c->OMSetRenderTargets(2, views_, nullptr);
    // With this viewport a clip position of x = 0, y = 0, w = 1 lands at (0.5, 0.5), the centre of
    // the only pixel.
    D3D11_VIEWPORT viewport{0, 0, 1, 1, 0, 1};
    c->RSSetViewports(1, &viewport);
    // The whole vector is one vertex: 12 floats give a stride of 48 bytes.
    UINT stride = UINT(vertex.size() * 4), offset = 0;
    c->IASetVertexBuffers(0, 1, &vertices_, &stride, &offset);
    c->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    c->PSSetShader(pixel_, nullptr, 0);
    c->Draw(1, 0);
    std::vector<std::vector<float>> out;
    for (auto* t : textures_) {
      // The CPU cannot map a default-usage target, so its texel goes through a staging texture of
      // the same size and format, as CopyResource requires.
      D3D11_TEXTURE2D_DESC sd{
          1, 1, 1, 1, DXGI_FORMAT_R32G32B32A32_FLOAT, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
      ID3D11Texture2D* staging = nullptr;
      EXPECT_EQ(rig::dev()->CreateTexture2D(&sd, nullptr, &staging), S_OK);
      // NaN survives only if the readback failed, which keeps that case apart from the -100 of an
      // undrawn target.
      std::vector<float> texel(4, NAN);
      if (staging) {
        c->CopyResource(staging, t);
        D3D11_MAPPED_SUBRESOURCE m{};
        if (c->Map(staging, 0, D3D11_MAP_READ, 0, &m) == S_OK) {
          // One texel is four floats, 16 bytes, so the row pitch plays no part.
          std::memcpy(texel.data(), m.pData, 16);
          c->Unmap(staging, 0);
        }
        staging->Release();
      }
      out.push_back(texel);
    }
    return out;
  }

 private:
  ID3D11Texture2D* textures_[2] = {};
  ID3D11RenderTargetView* views_[2] = {};
  ID3D11PixelShader* pixel_ = nullptr;
  ID3D11Buffer* vertices_ = nullptr;
};

}  // namespace stage_rig

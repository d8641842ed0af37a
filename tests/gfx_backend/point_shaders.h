// The point-sprite test stages shared by the draw and plane tests: the
// vertex stage's output layout is the one the point geometry stage takes
// over; the pixel stage shows which quarter of the sprite's texture
// coordinates a pixel got (red: u >= 0.5, green: v >= 0.5) and the vertex's
// blue.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "pilots/native-title/renderer_table.h"

namespace point_test {

inline constexpr char kShaders[] = R"(
struct pin { float4 position : POSITION; float4 colour : COLOR0; float4 tex3 : TEXCOORD3; };
struct pout {
  float4 pos : SV_POSITION; float4 diffuse : COLOR0; float4 specular : COLOR1;
  float4 tex0 : TEXCOORD0; float4 tex1 : TEXCOORD1; float4 tex2 : TEXCOORD2; float4 tex3 : TEXCOORD3;
  float fog : TEXCOORD4; float4 viewpos : TEXCOORD5;
};
pout vs(pin i) {
  pout o = (pout)0;
  o.pos = i.position; o.diffuse = i.colour; o.tex3 = i.tex3;
  return o;
}
float4 ps(pout i) : SV_Target0 {
  return float4(i.tex3.x >= 0.5 ? 1.0 : 0.0, i.tex3.y >= 0.5 ? 1.0 : 0.0, i.diffuse.b, 1.0);
}
)";

struct Vertex {
  float x, y, z, w;
  uint32_t colour;
  float tex3[4];
};

struct Stages {
  rhi_shader* vs;
  rhi_shader* ps;
  rhi_input_layout* layout;  // of `Vertex`
};

// Both stages and the layout; a failure is reported and leaves the layout none.
inline Stages make_stages() {
  char errors[512] = {};
  const rhi_shader_source vsrc{kShaders, sizeof kShaders - 1, "point-test", nullptr, "vs", "vs_4_0", 0};
  const rhi_shader_source psrc{kShaders, sizeof kShaders - 1, "point-test", nullptr, "ps", "ps_4_0", 0};
  Stages s{rhi_create_shader(0, &vsrc, errors, sizeof errors), nullptr, nullptr};
  if (s.vs) s.ps = rhi_create_shader(1, &psrc, errors, sizeof errors);
  const rhi_input_element elements[3] = {{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0},
                                         {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, 16},
                                         {"TEXCOORD", 3, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 20}};
  if (s.ps) s.layout = rhi_create_input_layout(elements, 3, s.vs);
  if (!s.layout) ADD_FAILURE() << "point stages: " << errors;
  return s;
}

}  // namespace point_test

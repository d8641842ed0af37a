// The point-sprite test stages shared by the draw and plane tests: the
// vertex stage's output layout is the one the point geometry stage takes
// over; the pixel stage shows which quarter of the sprite's texture
// coordinates a pixel got (red: u >= 0.5, green: v >= 0.5) and the vertex's
// blue.
#pragma once

#include <cstdint>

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

}  // namespace point_test

// The CPU raster the draw tests compare against: triangles over a square
// target of `kRasterSize` pixels, vertices in clip space whose positions are
// whole sixteenths of a pixel (exact in float and on the rasterizer's
// subpixel grid). Each triangle paints the pixel centres inside it, in draw
// order; centres on an edge are counted, as the fixtures keep them off edges
// to leave the tie rules out of the comparison.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace cpu_raster {

inline constexpr uint32_t kRasterSize = 32;

// The vertex the draw tests send: a clip-space position and a colour.
struct Vertex {
  float x, y, z, w;
  uint32_t colour;  // R8G8B8A8 in memory
};

// Shaders that paint each primitive in its vertices' colour, not
// interpolated ("vs" and "ps").
inline constexpr char kColourShaders[] = R"(
struct vin { float4 position : POSITION; float4 colour : COLOR0; };
struct vout { float4 position : SV_Position; nointerpolation float4 colour : COLOR0; };
vout vs(vin i) { vout o; o.position = i.position; o.colour = i.colour; return o; }
float4 ps(vout i) : SV_Target0 { return i.colour; }
)";

// A vertex at (x, y) sixteenths of a pixel of the target.
template <class V>
V at(int32_t x, int32_t y, uint32_t colour) {
  return {float(x) / 256.0f - 1.0f, 1.0f - float(y) / 256.0f, 0.5f, 1.0f, colour};
}

struct Raster {
  std::vector<uint32_t> pixels = std::vector<uint32_t>(kRasterSize * kRasterSize, 0);
  int on_edge = 0;
  template <class V>
  void triangle(const V& a, const V& b, const V& c, uint32_t colour) {
    const V* v[3] = {&a, &b, &c};
    int64_t xs[3], ys[3];
    for (int i = 0; i < 3; ++i) {
      xs[i] = std::lround((double(v[i]->x) + 1.0) * 256.0);
      ys[i] = std::lround((1.0 - double(v[i]->y)) * 256.0);
    }
    for (uint32_t y = 0; y < kRasterSize; ++y)
      for (uint32_t x = 0; x < kRasterSize; ++x) {
        const int64_t cx = 16 * x + 8, cy = 16 * y + 8;
        int positive = 0, negative = 0;
        for (int e = 0; e < 3; ++e) {
          const int f = (e + 1) % 3;
          const int64_t d = (xs[f] - xs[e]) * (cy - ys[e]) - (ys[f] - ys[e]) * (cx - xs[e]);
          positive += d > 0;
          negative += d < 0;
        }
        if (positive + negative < 3 && (positive == 0 || negative == 0)) ++on_edge;
        if (positive == 3 || negative == 3) pixels[y * kRasterSize + x] = colour;
      }
  }
  // The triangle in its first vertex's colour.
  template <class V>
  void triangle(const V& a, const V& b, const V& c) {
    triangle(a, b, c, a.colour);
  }
};

}  // namespace cpu_raster

// The console's flexible vertex formats decoded into the 16-slot attribute
// layout of its vertex unit, and the point-sprite parameters a point-list
// draw latches for the point raster path.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/vertex_formats.h"

namespace {

constexpr uint32_t kFloat = 2;
constexpr uint32_t kPackedColour = 0x40;

// Floats of a coordinate set by its two-bit size field: 0 -> 2, 1 -> 3, 2 -> 4, 3 -> 1.
uint32_t coordinate_floats(uint32_t field) { return ((field + 1) & 3) + 1; }

// The message is flushed first because the stop does not come back.
[[noreturn]] void refuse(uint32_t fvf) {
  std::fprintf(stderr, "[D3D FVF] rejected format=%08x\n", fvf);
  std::fflush(stderr);
  pilot_gfx_stop("unqualified FVF: expected XYZ or XYZRHW with admitted normal/colors/coordinates");
}

// A plain one-pixel point, for which point_path is 0.
pilot_gfx_point_params g_points{1.0f, 1.0f, 63.875f, 0, 0, 0, 0, 0, 0, 0};

bool finite_non_negative(float v) { return std::isfinite(v) && v >= 0.0f; }

}  // namespace

extern "C" {

// Returns the vertex size in bytes. out is written only after the whole format has been accepted.
uint32_t pilot_gfx_fvf_validate(uint32_t fvf, pilot_gfx_vertex_layout* out, int blending) {
  const uint32_t type = fvf & 0xF;
  uint32_t mask = 0;
  uint32_t weights = 0;
  bool rhw = false;
  if (blending && type > 5) {
    // Types 6, 8, 10 and 12 carry one to four blend weights after the position; odd types are
    // refused.
    if (type > 12 || (fvf & 1)) refuse(fvf);
    // The mask holds the bits this kind of position may not have. Pretransformed positions also
    // refuse a normal (0x10), and only blended ones admit bit 12, which adds no bytes here.
    mask = 0xE020;
    weights = (type - 4) / 2;
  } else if (type == 4) {
    mask = 0xF030;
    rhw = true;
  } else if (type == 2) {
    mask = 0xF020;
  } else {
    refuse(fvf);
  }
  if (fvf & mask) refuse(fvf);
  const uint32_t sets = (fvf >> 8) & 0xF;
  if (sets > 4) refuse(fvf);
  // Size fields of sets past the count are the title's mistake, not a format we lack.
  if (sets < 4 && (fvf >> (16 + 2 * sets)) != 0) pilot_gfx_stop("FVF coordinate size without coordinate");

  pilot_gfx_vertex_layout layout{};
  uint32_t offset = 0;
  // Each call appends to the vertex, so the calls below must stay in the order the fields have in
  // memory.
  auto place = [&](uint32_t slot, uint32_t format, uint32_t bytes) {
    layout.slots[slot] = {format, 0, offset};
    offset += bytes;
  };
  // Format 0x142 puts the position at 0, a colour at 12 and two coordinate floats at 16, 24 bytes
  // in all.
  place(0, rhw ? 0x42 : 0x32, rhw ? 16 : 12);
  if (weights) place(1, (weights << 4) | kFloat, 4 * weights);
  if (fvf & 0x10) place(2, 0x30 | kFloat, 12);
  if (fvf & 0x40) place(3, kPackedColour, 4);
  if (fvf & 0x80) place(4, kPackedColour, 4);
  for (uint32_t s = 0; s < sets; ++s) {
    const uint32_t n = coordinate_floats((fvf >> (16 + 2 * s)) & 3);
    // Coordinate sets take slots 9 to 12.
    place(9 + s, (n << 4) | kFloat, 4 * n);
  }
  if (out) *out = layout;
  return offset;
}

uint32_t pilot_gfx_fvf_layout(uint32_t fvf, pilot_gfx_vertex_layout* out) {
  return pilot_gfx_fvf_validate(fvf, out, 0);
}
uint32_t pilot_gfx_fvf_layout_checked(uint32_t fvf, pilot_gfx_vertex_layout* out) {
  return pilot_gfx_fvf_validate(fvf, out, 1);
}
uint32_t pilot_gfx_fvf_check(uint32_t fvf) { return pilot_gfx_fvf_validate(fvf, nullptr, 0); }

// Every value is checked before the first one is stored, so a rejected call keeps the earlier
// parameters.
HRESULT pilot_gfx_set_point_params(const uint32_t* states, uint32_t pretransformed) {
  if (!states || pretransformed > 1) return E_INVALIDARG;
  float size, minimum, a, b, c, maximum;
  std::memcpy(&size, &states[0], 4);
  std::memcpy(&minimum, &states[1], 4);
  std::memcpy(&a, &states[4], 4);
  std::memcpy(&b, &states[5], 4);
  std::memcpy(&c, &states[6], 4);
  std::memcpy(&maximum, &states[7], 4);
  const uint32_t sprites = states[2], scaling = states[3];
  for (float v : {size, minimum, a, b, c, maximum})
    if (!finite_non_negative(v)) return E_INVALIDARG;
  if (sprites > 1 || scaling > 1 || minimum > maximum) return E_INVALIDARG;
  // The size is divided by the square root of a + b * d + c * d * d, which three zero factors
  // would make zero.
  if (scaling && !pretransformed && a == 0.0f && b == 0.0f && c == 0.0f) return E_INVALIDARG;
  // The point raster cannot draw past 63.875 pixels.
  constexpr float kLargest = 63.875f;
  g_points.size = size;
  // The limits are capped but the size is stored as given: a maximum of 64 becomes 63.875.
  g_points.minimum = std::fmin(minimum, kLargest);
  g_points.maximum = std::fmin(maximum, kLargest);
  g_points.scale_a = a;
  g_points.scale_b = b;
  g_points.scale_c = c;
  g_points.sprites = sprites;
  g_points.scaling = scaling;
  g_points.pretransformed = pretransformed;
  // Decided from the uncapped values; set as soon as anything differs from a plain one-pixel
  // point.
  g_points.point_path = size != 1.0f || minimum > 1.0f || maximum < 1.0f || sprites || (scaling && !pretransformed);
  return S_OK;
}

// Points at the live record, so a later successful set shows through it.
const pilot_gfx_point_params* pilot_gfx_point_params_current() { return &g_points; }

}  // extern "C"

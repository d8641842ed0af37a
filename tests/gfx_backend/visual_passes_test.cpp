// The visual passes on lavapipe against CPU images of small scenes: the
// edge anti-aliasing of the presentation path (a step, a staircase, a line
// one pixel wide and a flat area below the contrast threshold), the gamma
// ramp, and the radial blur; then the render-size rules, the scaled upload
// of CPU colour images, and the radial blur service's refusals.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_handle.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/visual_passes.h"
#include "rig.h"
#include "runtime/core/mods/mod_plan.h"

namespace {

using rgba = std::array<float, 4>;

// A CPU picture that serves both as upload data and as the reference the shaders are checked
// against. texel clamps its coordinates, so reads past an edge repeat the border pixel. Width and
// height must be at least 1, since std::clamp needs an upper bound not below its lower one.
struct image {
  uint32_t w, h;
  std::vector<uint8_t> bytes;  // RGBA8, rows top to bottom
  rgba texel(int x, int y) const {
    x = std::clamp(x, 0, int(w) - 1);
    y = std::clamp(y, 0, int(h) - 1);
    const uint8_t* p = &bytes[(size_t(y) * w + size_t(x)) * 4];
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
  }
  // Bilinear filtering with clamped addressing, as the linear sampler does.
  rgba sample(float u, float v) const {
    // Texel centres lie half a texel in, so the half is taken off to reach texel indices. With w =
    // 16 and u = 3.5 / 16, x is 3 and fx is 0, and the texel comes back unblended.
    const float x = u * float(w) - 0.5f, y = v * float(h) - 0.5f;
    // floor, not a cast, because x reaches -0.5 at u = 0: floor gives texel -1 with weight 0.5,
    // where truncation would give texel 0 with a negative weight.
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const float fx = x - float(x0), fy = y - float(y0);
    rgba out{};
    for (int c = 0; c < 4; ++c) {
      const float top = texel(x0, y0)[c] * (1 - fx) + texel(x0 + 1, y0)[c] * fx;
      const float bottom = texel(x0, y0 + 1)[c] * (1 - fx) + texel(x0 + 1, y0 + 1)[c] * fx;
      out[c] = top * (1 - fy) + bottom * fy;
    }
    return out;
  }
};

// Calls f once per pixel with integer coordinates. The channels must lie in 0..1, because the
// rounded value is narrowed to a byte and would wrap outside that range. 0.5 becomes 127.5 and is
// stored as 128.
image scene(uint32_t w, uint32_t h, const std::function<rgba(uint32_t, uint32_t)>& f) {
  image m{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const rgba c = f(x, y);
      for (int k = 0; k < 4; ++k) m.bytes[(size_t(y) * w + x) * 4 + k] = uint8_t(std::lround(c[k] * 255));
    }
  return m;
}

float luma(const rgba& c) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; }

// The edge search written out on the CPU.
rgba aa_reference(const image& m_, uint32_t px, uint32_t py) {
  const float tx = 1.0f / float(m_.w), ty = 1.0f / float(m_.h);
  const float u = (float(px) + 0.5f) * tx, v = (float(py) + 0.5f) * ty;
  // Offsets are in texture coordinates and the start is a pixel centre, so steps of one texel land
  // on neighbouring centres and read them unfiltered. At the border the clamp returns the edge
  // pixel again.
  auto at = [&](float du, float dv) { return m_.sample(u + du, v + dv); };
  const rgba m = at(0, 0), n = at(0, -ty), s = at(0, ty), w = at(-tx, 0), e = at(tx, 0);
  const float lm = luma(m), ln = luma(n), ls = luma(s), lw = luma(w), le = luma(e);
  const float lo = std::min({lm, ln, ls, lw, le}), hi = std::max({lm, ln, ls, lw, le});
  const float contrast = hi - lo;
  // Leaves the pixel alone when the local contrast is under 1/32, or under an eighth of the
  // brightest neighbour. Next to white the limit is 0.125. Passing this test also means contrast
  // is above zero, which the division further down relies on.
  if (contrast < std::max(0.03125f, 0.125f * hi)) return m;
  const rgba nw = at(-tx, -ty), ne = at(tx, -ty), sw = at(-tx, ty), se = at(tx, ty);
  const float a = luma(nw), b = luma(ne), c = luma(sw), d = luma(se);
  // Second differences along the columns and along the rows, the centre one counted twice. For a
  // black pixel with a white column to its right, horizontal is 0 and vertical is 1 + 2 + 1 = 4,
  // so the edge is taken to run along y.
  const float horizontal = std::fabs(a + c - 2 * lw) + 2 * std::fabs(ln + ls - 2 * lm) + std::fabs(b + d - 2 * le);
  const float vertical = std::fabs(a + b - 2 * ln) + 2 * std::fabs(lw + le - 2 * lm) + std::fabs(c + d - 2 * ls);
  const bool along_x = horizontal >= vertical;
  const float low = along_x ? ln : lw, high = along_x ? ls : le;
  // The side with the larger luma jump is the one the edge lies on. When both jumps are equal, as
  // on a line one pixel wide, the positive side is taken.
  const float negative = std::fabs(low - lm), positive = std::fabs(high - lm);
  const float direction = negative > positive ? -1.0f : 1.0f;
  const float neighbour = negative > positive ? low : high;
  // (nu, nv) is one texel across the edge towards the chosen side, and (tu, tv) is one texel along
  // it. One component of each is zero.
  const float nu = along_x ? 0 : tx * direction, nv = along_x ? ty * direction : 0;
  const float tu = along_x ? tx : 0, tv = along_x ? 0 : ty;
  const float mean = (lm + neighbour) / 2, threshold = 0.25f * std::max(negative, positive);
  // The walk runs on the border between the two pixel rows or columns, half a texel across. There
  // the bilinear read averages both sides, so the luma stays near mean as long as the edge goes
  // on.
  const float bu = u + nu / 2, bv = v + nv / 2;
  // 8.5 means that no end was found within eight steps. If neither end is found, the offset below
  // is 0.5 - 8.5 / 17 = 0 and the pixel is not shifted.
  float left = 8.5f, right = 8.5f, left_sign = 0, right_sign = 0;
  bool left_done = false, right_done = false;
  for (int i = 1; i <= 8; ++i) {
    if (!left_done) {
      const float dl = luma(m_.sample(bu - tu * float(i), bv - tv * float(i))) - mean;
      // A deviation of a quarter of the luma jump ends the walk on this side. The distance is kept
      // for the offset and the sign tells whether the edge ended on brighter or darker pixels.
      if (std::fabs(dl) >= threshold) left = float(i), left_sign = dl, left_done = true;
    }
    if (!right_done) {
      const float dr = luma(m_.sample(bu + tu * float(i), bv + tv * float(i))) - mean;
      if (std::fabs(dr) >= threshold) right = float(i), right_sign = dr, right_done = true;
    }
  }
  const float end_sign = left < right ? left_sign : right_sign;
  // The nearer the closer end, the larger the shift, up to half a texel. With ends at 2 and 6 it
  // is 0.5 - 2 / 8 = 0.25.
  float offset = 0.5f - std::min(left, right) / (left + right);
  // When the nearer end deviates from the mean in the same direction as the pixel itself, the
  // pixel is on the side that needs no correction and the shift is dropped.
  if ((end_sign > 0) == (lm > mean)) offset = 0;
  const rgba edge = m_.sample(u + nu * offset, v + nv * offset);
  // Measures how far the centre stands out from its four neighbours. A ratio of 0.25 or less gives
  // no blending, so pixels beside a straight edge (1/4 of the contrast) stay as they are; the
  // smoothed result is capped at 0.75.
  float sub = std::clamp((std::fabs((ln + ls + lw + le) / 4 - lm) / contrast - 0.25f) * (4.0f / 3.0f), 0.0f, 1.0f);
  sub = sub * sub * (3 - 2 * sub) * 0.75f;
  rgba out{};
  for (int k = 0; k < 4; ++k) {
    const float average = (m[k] + n[k] + s[k] + w[k] + e[k] + nw[k] + ne[k] + sw[k] + se[k]) / 9;
    out[k] = edge[k] + (average - edge[k]) * sub;
  }
  // The loop above has blended alpha as well; the centre's own alpha is put back.
  out[3] = m[3];
  return out;
}

// Released in reverse declaration order: the views, then the texture.
struct gpu_image {
  rhi_owned<rhi_texture> texture;
  rhi_owned<rhi_view> view;
  rhi_owned<rhi_view> target;
  // With as_target one texture carries both a shader view and a render target view, which the blur
  // test needs to draw over its own source. Without it, target stays empty.
  gpu_image(const image& m, bool as_target) {
    const rhi_texture_description d = rhi_texture_2d(
        m.w, m.h, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | (as_target ? D3D11_BIND_RENDER_TARGET : 0u));
    const rhi_subresource_data data{m.bytes.data(), m.w * 4, m.w * m.h * 4};
    texture.reset(rhi_create_texture(&d, &data));
    view.reset(rhi_create_view(texture, RHI_VIEW_SHADER_RESOURCE, nullptr));
    if (as_target) target.reset(rhi_create_view(texture, RHI_VIEW_RENDER_TARGET, nullptr));
  }
  // w and h must be the texture's own size, since the buffer is sized from them with tightly
  // packed rows. A failed read is recorded but does not stop the caller.
  std::vector<uint8_t> read(uint32_t w, uint32_t h) const {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    EXPECT_EQ(rhi_read_texture(texture, 0, out.data(), w * 4), 0);
    return out;
  }
};

// The presentation path's pass of the source into a target of the same size.
std::vector<uint8_t> present(const image& source, int gamma) {
  // The target starts as all zero bytes, alpha included, so a pixel the pass did not draw differs
  // from the opaque scenes used here.
  gpu_image in(source, false), out(image{source.w, source.h, std::vector<uint8_t>(source.bytes.size())}, true);
  const uint32_t origin[2] = {0, 0}, size[2] = {source.w, source.h};
  EXPECT_EQ(pilot_gfx_present_pass(in.view, source.w, source.h, out.target, origin, size, source.w, source.h, gamma),
            S_OK);
  return out.read(source.w, source.h);
}

// Starts from the initialised defaults and changes only the anti-aliasing field. The plan stays in
// force after the call, so tests that use present install their own first. A failed ASSERT here
// leaves this helper, not the calling test.
void install_plan(uint32_t antialiasing) {
  pilot_visual_mod_plan plan{};
  pilot_mod_plan_init(&plan);
  plan.antialiasing = antialiasing;
  ASSERT_EQ(pilot_gfx_set_visual_options(&plan), 1);
}

// Largest channel difference in 1/255 steps between the GPU and CPU images.
int worst(const std::vector<uint8_t>& got, const image& source, const std::function<rgba(uint32_t, uint32_t)>& f,
          uint32_t* at = nullptr) {
  // The strict comparison below keeps the first pixel with the largest difference, in row order.
  // If the images are equal, *at is not written, so callers set it beforehand.
  int most = 0;
  for (uint32_t y = 0; y < source.h; ++y)
    for (uint32_t x = 0; x < source.w; ++x) {
      const rgba want = f(x, y);
      for (int k = 0; k < 4; ++k) {
        const int d = std::abs(int(got[(size_t(y) * source.w + x) * 4 + k]) - int(std::lround(want[k] * 255)));
        if (d > most) {
          most = d;
          if (at) *at = y * source.w + x;
        }
      }
    }
  return most;
}

TEST(VisualAa, EdgeSearchMatchesTheCpuImage) {
  rig::start();
  install_plan(1);
  const rgba black{0, 0, 0, 1}, white{1, 1, 1, 1};
  struct row {
    const char* what;
    std::function<rgba(uint32_t, uint32_t)> f;
    bool changes;  // the pass alters some pixel
  };
  // The vertical step stays unchanged although its contrast is 1: the edge has no ends, so the
  // shift is 0, and one differing neighbour out of four gives the ratio 0.25, so nothing is
  // blended.
  const row rows[] = {
      {"vertical step", [=](uint32_t x, uint32_t) { return x < 8 ? black : white; }, false},
      {"staircase", [=](uint32_t x, uint32_t y) { return 2 * x + y > 20 ? white : black; }, true},
      {"shallow staircase", [=](uint32_t x, uint32_t y) { return x + 4 * y > 34 ? rgba{0.9f, 0.3f, 0.1f, 1} : black; },
       true},
      {"line one pixel wide", [=](uint32_t x, uint32_t) { return x == 7 ? white : black; }, true},
      {"flat area below the threshold",
       [=](uint32_t x, uint32_t y) {
         // Contrast 7/255 (about 0.027) at a high of 0.2: below the threshold.
         const float v = (x > 4 && x < 10 && y > 4 && y < 10 ? 51 : 44) / 255.0f;
         return rgba{v, v, v, 1};
       },
       false},
  };
  for (const row& r : rows) {
    const image source = scene(16, 16, r.f);
    const std::vector<uint8_t> got = present(source, 0);
    uint32_t at = 0;
    EXPECT_LE(worst(
                  got, source, [&](uint32_t x, uint32_t y) { return aa_reference(source, x, y); }, &at),
              3)
        << r.what << " at " << at % 16 << "," << at / 16;
    // The tolerance above would also accept a small unwanted change, so this compares exact bytes:
    // the pass must leave the two unaffected scenes untouched and must alter the others.
    EXPECT_EQ(got != source.bytes, r.changes) << r.what;
  }
}

TEST(VisualAa, LinePixelsBlendWithTheirNeighbours) {
  rig::start();
  install_plan(1);
  const image source = scene(16, 16, [](uint32_t x, uint32_t) { return x == 7 ? rgba{1, 1, 1, 1} : rgba{0, 0, 0, 1}; });
  const std::vector<uint8_t> got = present(source, 0);
  // The line's pixels take part of the 3 x 3 average (a subpixel feature);
  // its neighbours, on an edge without ends, keep their colour.
  const uint32_t row = 8 * 16;
  // By the reference formula the ratio is 0.5, sub is about 0.194 and the 3 x 3 average is 1/3,
  // which gives about 0.87, or 222. The bounds only demand a partial blend between the average
  // (85) and white.
  EXPECT_LT(got[(row + 7) * 4], 250);
  EXPECT_GT(got[(row + 7) * 4], 85);
  EXPECT_EQ(got[(row + 6) * 4], 0);
  EXPECT_EQ(got[(row + 8) * 4], 0);
}

TEST(VisualGamma, RampMapsThroughTheTable) {
  rig::start();
  install_plan(0);
  const image source = scene(
      8, 8, [](uint32_t x, uint32_t y) { return rgba{float(x * 32) / 255, float(y * 32) / 255, float(128) / 255, 1}; });
  // Three tables of 256 bytes, one after another: red from 0, green from 256, blue from 512.
  std::vector<uint8_t> ramp(768);
  for (int i = 0; i < 256; ++i) ramp[size_t(i)] = ramp[size_t(256 + i)] = ramp[size_t(512 + i)] = uint8_t(i);
  // The identity leaves gamma off even with the flag on.
  pilot_gfx_store_gamma_ramp(ramp.data());
  EXPECT_EQ(pilot_gfx_gamma_changed(), 0);
  EXPECT_EQ(present(source, 1), source.bytes);
  // One blue entry switches it on.
  ramp[512 + 128] = 7;
  pilot_gfx_store_gamma_ramp(ramp.data());
  EXPECT_EQ(pilot_gfx_gamma_changed(), 1);
  std::vector<uint8_t> want = source.bytes;
  for (size_t i = 2; i < want.size(); i += 4) want[i] = 7;
  EXPECT_EQ(present(source, 1), want);
  // The flag off draws without it.
  EXPECT_EQ(present(source, 0), source.bytes);
  // A full ramp of different curves per channel.
  for (int i = 0; i < 256; ++i) {
    ramp[size_t(i)] = uint8_t(255 - i);
    ramp[size_t(256 + i)] = uint8_t(std::lround(255 * std::pow(i / 255.0, 1 / 2.2)));
    ramp[size_t(512 + i)] = uint8_t(i / 2);
  }
  pilot_gfx_store_gamma_ramp(ramp.data());
  want = source.bytes;
  // Each channel is looked up by its own source byte, which is still unmodified when it is read.
  // Red 32 becomes 223 and blue 128 becomes 64; alpha is skipped.
  for (size_t i = 0; i < want.size(); i += 4) {
    want[i] = ramp[want[i]];
    want[i + 1] = ramp[256 + want[i + 1]];
    want[i + 2] = ramp[512 + want[i + 2]];
  }
  EXPECT_EQ(present(source, 1), want);
  EXPECT_EQ(pilot_gfx_set_gamma_ramp(ramp.data()), E_INVALIDARG);  // no device
}

TEST(RadialBlur, MatchesTheCpuImage) {
  rig::start();
  const uint32_t w = 32, h = 24;
  const image source = scene(
      w, h, [](uint32_t x, uint32_t y) { return ((x / 4 + y / 4) & 1) ? rgba{1, 0.5f, 0, 1} : rgba{0, 0.25f, 1, 1}; });
  gpu_image sceneimg(source, true);
  const float strength = 0.06f;
  // Source and destination are the same texture, so the pass has to sample the picture as it was
  // before its own output. The reference below reads the untouched CPU copy.
  ASSERT_EQ(pilot_gfx_radial_blur_draw(sceneimg.texture, sceneimg.target, strength), 1);
  const std::vector<uint8_t> got = sceneimg.read(w, h);
  auto smoothstep = [](float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
  };
  uint32_t at = 0;
  const int d = worst(
      got, source,
      [&](uint32_t x, uint32_t y) {
        const float u = (float(x) + 0.5f) / float(w), v = (float(y) + 0.5f) / float(h);
        const float du = u - 0.5f, dv = v - 0.5f;
        // The horizontal distance is scaled by w / h so that the falloff is a circle in pixels. In
        // a corner the distance is about 0.80 and edge is 1; beside the centre it is about 0.03
        // and edge is 0.
        const float edge = smoothstep(0.12f, 0.65f, std::hypot(du * float(w) / float(h), dv));
        const rgba sharp = source.sample(u, v);
        rgba sum = sharp;
        // Seven taps step towards the centre, and with the sharp pixel they make the eight samples
        // averaged below. The farthest tap covers strength times edge of the way, at most 6
        // percent.
        for (int i = 1; i <= 7; ++i) {
          const rgba t =
              source.sample(u - du * strength * edge * float(i) / 7, v - dv * strength * edge * float(i) / 7);
          for (int k = 0; k < 4; ++k) sum[k] += t[k];
        }
        rgba out{};
        // At most half of the average is mixed in, even where edge is 1.
        for (int k = 0; k < 4; ++k) out[k] = sharp[k] + (sum[k] / 8 - sharp[k]) * edge / 2;
        return out;
      },
      &at);
  EXPECT_LE(d, 3) << at % w << "," << at / w;
  EXPECT_NE(got, source.bytes);  // the corners are blurred
  // The centre stays sharp.
  const size_t centre = (size_t(h / 2) * w + w / 2) * 4;
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + long(centre), got.begin() + long(centre) + 4),
            std::vector<uint8_t>(source.bytes.begin() + long(centre), source.bytes.begin() + long(centre) + 4));
}

TEST(RadialBlur, ServiceRefusesOutOfRangeStrengths) {
  struct row {
    float strength;
    int result;
  };
  const row without_device[] = {{0.0f, 0}, {0.03f, 0}};
  for (const row& r : without_device) EXPECT_EQ(pilot_gfx_radial_blur_pass(r.strength), r.result) << r.strength;
  // The difference between the two tables: before this call a strength of 0 is refused as well,
  // after it 0 and -0 are accepted as nothing to draw.
  pilot_gfx_set_device_window(nullptr, 1);
  const row rows[] = {
      {0.0f, 1},
      {-0.0f, 1},
      {0.0600001f, 0},
      {-0.001f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {0.03f, 0},  // no scene is the bound target
  };
  for (const row& r : rows) EXPECT_EQ(pilot_gfx_radial_blur_pass(r.strength), r.result) << r.strength;
  // Puts the window state back, so that later tests again start from the state the first table
  // needs.
  pilot_gfx_set_device_window(nullptr, 0);
}

TEST(RenderSizes, SceneSizeFollowsThePlanAndTheGaussianGrid) {
  struct row {
    uint32_t w, h, multisample, want_w, want_h;
  };
  const row rows[] = {
      {640, 480, 0, 640, 480},
      {640, 480, 0x2222, 1280, 960},
      {4096, 4096, 0x2222, 8192, 8192},
      {16384, 16, 0, 16384, 16},
  };
  for (const row& r : rows) {
    uint32_t w = 0, h = 0, logical[2] = {};
    pilot_gfx_scene_size(r.w, r.h, r.multisample, &w, &h);
    EXPECT_EQ(w, r.want_w) << r.w << "x" << r.h;
    EXPECT_EQ(h, r.want_h) << r.w << "x" << r.h;
    // The logical size stays the guest's even where the scene is doubled: 640 x 480 with 0x2222
    // renders at 1280 x 960 and still reports 640 x 480.
    pilot_gfx_logical_scene_size(logical);
    EXPECT_EQ(logical[0], r.w);
    EXPECT_EQ(logical[1], r.h);
  }
  // An enhanced plan without render planes: supersampling 2 doubles the
  // render size and says so. With planes (the default) the scene keeps the
  // guest's size and its plane is the larger image.
  const bool planes = pilot_native_planes_on();
  pilot_visual_mod_plan plan{};
  pilot_mod_plan_init(&plan);
  plan.supersampling = 2;
  ASSERT_EQ(pilot_gfx_set_visual_options(&plan), 1);
  // Capturing has to start before the size call, which prints the line. With planes on, nothing
  // may be printed.
  testing::internal::CaptureStderr();
  uint32_t w = 0, h = 0;
  pilot_gfx_scene_size(640, 480, 0, &w, &h);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            planes ? "" : "[VISUAL MOD] guest=640x480 render=1280x960 ssaa_axis=2 aa=0 aniso=1\n");
  EXPECT_EQ(w, planes ? 640u : 1280u);
  EXPECT_EQ(h, planes ? 480u : 960u);
  // Without planes, title targets of the scene's aspect grow with it; depth
  // targets and targets of another shape keep their size. With planes every
  // target keeps its size.
  struct target_row {
    uint32_t flags, w, h, want_w, want_h;
  };
  // 320 x 240 has the 4:3 shape of the 640 x 480 scene and doubles with it, while 256 x 256 does
  // not. Flags 2 and 0 keep even a 640 x 480 target as it is.
  const target_row targets[] = {
      {1, 640, 480, 1280, 960}, {1, 320, 240, 640, 480}, {2, 640, 480, 640, 480},
      {0, 640, 480, 640, 480},  {1, 256, 256, 256, 256},
  };
  for (const target_row& t : targets) {
    pilot_gfx_visual_target_size(t.flags, t.w, t.h, &w, &h);
    EXPECT_EQ(w, planes ? t.w : t.want_w) << t.flags << " " << t.w << "x" << t.h;
    EXPECT_EQ(h, planes ? t.h : t.want_h) << t.flags << " " << t.w << "x" << t.h;
  }
}

TEST(RenderSizesDeathTest, TooLargeScenesStop) {
  uint32_t w = 0, h = 0;
  // Doubling 4097 gives 8194, just past the 8192 that the test above accepts; 16385 is one past
  // the largest undoubled width. The exits happen in child processes, so the test program goes on.
  EXPECT_EXIT(pilot_gfx_scene_size(4097, 480, 0x2222, &w, &h), testing::ExitedWithCode(2),
              "guest raster dimensions exceed native capability");
  EXPECT_EXIT(pilot_gfx_scene_size(16385, 480, 0, &w, &h), testing::ExitedWithCode(2),
              "visual mod scene dimensions exceed native capability");
}

TEST(ScaledUpload, RepeatsSourcePixelsByCentres) {
  rig::start();
  rhi_texture* t = rig::texture(8, 6, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  ASSERT_NE(t, nullptr);
  // A 4 x 3 image with a row pitch wider than its rows.
  std::vector<uint8_t> source(3 * 20, 0xEE);
  // The byte values run from 0 to 179 without repeats, so a wrong pixel, row or channel shows up.
  // The four padding bytes of a row keep 0xEE and must not appear in the texture.
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      for (uint32_t k = 0; k < 4; ++k) source[y * 20 + x * 4 + k] = uint8_t(16 * (y * 4 + x) + k);
  // The buffer has 60 bytes, far less than six rows of 32, so this call depends on the equal-size
  // case returning before it reads pixels.
  EXPECT_EQ(pilot_gfx_scaled_color_upload(t, 0, 8, 6, source.data(), 32), 0);  // same size: not scaled
  EXPECT_EQ(pilot_gfx_scaled_color_upload(t, 0, 4, 3, source.data(), 20), 1);
  std::vector<uint8_t> got(8 * 6 * 4);
  ASSERT_EQ(rhi_read_texture(t, 0, got.data(), 32), 0);
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(got[(y * 8 + x) * 4 + k], source[(y / 2) * 20 + (x / 2) * 4 + k]) << x << "," << y;
  // 3 columns into 8: centres pick 0 0 0 1 1 2 2 2.
  EXPECT_EQ(pilot_gfx_scaled_color_upload(t, 0, 3, 1, source.data(), 12), 1);
  ASSERT_EQ(rhi_read_texture(t, 0, got.data(), 32), 0);
  // Source column = floor((x + 0.5) * 3 / 8). For x = 2 that is floor(0.94) = 0, for x = 3
  // floor(1.31) = 1 and for x = 5 floor(2.06) = 2.
  const uint32_t columns[8] = {0, 0, 0, 1, 1, 2, 2, 2};
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(got[x * 4], source[columns[x] * 4]) << x;
  rhi_release_texture(t);
}

TEST(ScaledUploadDeathTest, OtherTexturesStop) {
  // The statement runs in a child process, which is why it starts the rig and creates the texture
  // itself.
  EXPECT_EXIT(
      {
        rig::start();
        rhi_texture* t = rig::texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, 2);
        std::vector<uint8_t> pixels(64);
        pilot_gfx_scaled_color_upload(t, 0, 4, 4, pixels.data(), 16);
      },
      testing::ExitedWithCode(2), "unsupported scaled CPU color upload");
  EXPECT_EXIT(
      {
        rig::start();
        rhi_texture* t = rig::texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
        std::vector<uint8_t> pixels(64);
        pilot_gfx_scaled_color_upload(t, 0, 4, 4, pixels.data(), 15);  // pitch below 4 x width
      },
      testing::ExitedWithCode(2), "unsupported scaled CPU color upload");
}

}  // namespace

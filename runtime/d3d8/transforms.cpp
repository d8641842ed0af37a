// Transforms, the projection constants, the projection-viewport matrix and
// the window grid (see d3d8.h).
#include "runtime/core/mods/title_mods.h"
#include "runtime/d3d8/layer.h"

extern "C" {

// Keeps the device block's transforms and the values derived from them up to date.
// pilot_d3d_set_transform copies a matrix from guest memory, passes it to the native service and
// stores it in the device block; for the projection it then refreshes the constants and the
// projection-viewport product. That product is computed from the stored projection and viewport,
// so both must be written first. pilot_d3d_apply_viewport only stores its words and leaves the
// product as it was.
void pilot_d3d_init_projection(const float p[16]) {
  using namespace d3d8;
  // Row-major: P[r][c] at 4 (r - 1) + (c - 1).
  const float a = p[10], b = p[11], f = p[14], c = p[15];
  // These values stay when the divisions below would be by zero. Otherwise, with a = 2, b = 1, f =
  // -2 and c = 0, the results are e = 2, c0 = 1 and c2 = 0.5.
  float c0 = 0.0f, e = 1.0f, c2 = 1.0f;
  if (a != b && a != 0.0f) {
    e = (c - f) / (a - b) * b + c;
    c0 = c - f / a * b;
    c2 = 1.0f / e;
  }
  stf(dev(DEV_PROJECTION_CONSTANTS + PROJECTION_C0), c0);
  stf(dev(DEV_PROJECTION_CONSTANTS + PROJECTION_E), e);
  stf(dev(DEV_PROJECTION_CONSTANTS + PROJECTION_C2), c2);
  // Cleared first, so that a perspective matrix set after an affine one drops the flag.
  uint32_t flags = ld32(dev(DEV_FLAGS)) & ~FLAG_AFFINE_PROJECTION;
  if (p[3] == 0.0f && p[7] == 0.0f && p[11] == 0.0f && p[15] == 1.0f) flags |= FLAG_AFFINE_PROJECTION;
  st32(dev(DEV_FLAGS), flags);
}

void pilot_d3d_update_projection_viewport() {
  using namespace d3d8;
  if (ld32(g_layout.render_state_cache + 4 * TS_DEPTH_124) == DEPTH_W_BUFFER)
    pilot_stop("W-buffer projection is unqualified", 2);
  const float W = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_WIDTH))), H = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_HEIGHT)));
  const float min_z = ldf(dev(DEV_VIEWPORT + VIEWPORT_MIN_Z)), max_z = ldf(dev(DEV_VIEWPORT + VIEWPORT_MAX_Z));
  const float z = ldf(dev(DEV_DEPTH_SCALE)), sx = ldf(dev(DEV_SUPERSAMPLE + PAIR_X)),
              sy = ldf(dev(DEV_SUPERSAMPLE + PAIR_Y));
  // Translation sits in the last row. With W = 640 and sx = 1, x from -1 to 1 lands on 0 to 640; y
  // is negated so that 1 lands on the top row. The viewport's X and Y play no part here.
  const float v[16] = {W * sx / 2, 0,          0,          0,         0, -H * sy / 2, 0, 0, 0, 0, (max_z - min_z) * z,
                       0,          W * sx / 2, H * sy / 2, z * min_z, 1};
  float projection[16], out[16];
  std::memcpy(projection, pilot_guest_ptr(dev(DEV_TRANSFORMS + TRANSFORM_BYTES * TRANSFORM_PROJECTION)),
              sizeof projection);
  g_services.ffp_projection_viewport(out, projection, v);
  std::memcpy(pilot_guest_ptr(dev(DEV_PROJECTION_VIEWPORT)), out, sizeof out);
}

void pilot_d3d_set_transform(uint32_t index, uint32_t matrix) {
  using namespace d3d8;
  if (index >= TRANSFORMS) pilot_stop("unqualified transform index", index);
  // The mods see the call before the matrix is read, so that one may adjust
  // the title's matrix in place.
  if (const title_mod_hooks* hooks = pilot_title_mod_hooks(); hooks && hooks->transform)
    hooks->transform(index, matrix, entry_caller());
  check_guest(matrix, TRANSFORM_BYTES, 0);
  // One local copy feeds the native service, the device block and the capture, so all three see
  // the same matrix.
  float m[16];
  std::memcpy(m, pilot_guest_ptr(matrix), sizeof m);
  if (g_services.set_transform(index, m) < 0) pilot_stop("native transform update failed", index);
  std::memcpy(pilot_guest_ptr(dev(DEV_TRANSFORMS + TRANSFORM_BYTES * index)), m, sizeof m);
  // Must follow the store above, because the product reads the projection back from the device
  // block.
  if (index == TRANSFORM_PROJECTION) {
    pilot_d3d_init_projection(m);
    pilot_d3d_update_projection_viewport();
  }
  write_transform_capture(index, m);
}

void pilot_d3d_viewport_window(float offset[4], float scale[4]) {
  using namespace d3d8;
  const float X = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_X))), Y = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_Y)));
  const float W = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_WIDTH))), H = float(ld32(dev(DEV_VIEWPORT + VIEWPORT_HEIGHT)));
  const float min_z = ldf(dev(DEV_VIEWPORT + VIEWPORT_MIN_Z)), max_z = ldf(dev(DEV_VIEWPORT + VIEWPORT_MAX_Z));
  const float z = ldf(dev(DEV_DEPTH_SCALE)), sx = ldf(dev(DEV_SUPERSAMPLE + PAIR_X)),
              sy = ldf(dev(DEV_SUPERSAMPLE + PAIR_Y));
  const float ox = ldf(dev(DEV_SCREEN_OFFSET + PAIR_X)), oy = ldf(dev(DEV_SCREEN_OFFSET + PAIR_Y));
  const float half = (ld32(dev(DEV_FLAGS)) & FLAG_HALF_PIXEL) && pilot_d3d_render_state_value(152) ? -0.5f : 0.0f;
  scale[0] = W * sx / 2, scale[1] = -H * sy / 2, scale[2] = (max_z - min_z) * z, scale[3] = 0;
  // Unlike the matrix above, this includes the viewport origin. With X = 10, W = 640, sx = 1 and
  // no other shift, offset 330 and scale 320 map -1 to 10 and 1 to 650.
  offset[0] = ox + X * sx + half + W * sx / 2;
  offset[1] = oy + Y * sy + half + H * sy / 2;
  offset[2] = min_z * z, offset[3] = 0;
}

void pilot_d3d_apply_viewport(const uint32_t viewport[6]) {
  std::memcpy(pilot_guest_ptr(d3d8::dev(d3d8::DEV_VIEWPORT)), viewport, 4 * d3d8::VIEWPORT_WORDS);
}

}  // extern "C"

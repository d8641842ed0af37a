// 2D placement for widescreen output: the 4:3 scene is stretched to 16:9 at
// presentation, so draws the fixed-function path marks as 2D are squeezed
// horizontally inside the scene target and anchored centre, left or right,
// while full-width 2D draws (backgrounds, fades) stay stretched.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/placement_2d.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

namespace {

// Turns the stored viewport and scissor into rectangles of the scene target, driven by one shared
// state. A caller marks a draw as 2D, sets its mode and tag, then passes the vertices to
// d3d8_place_2d, which may move the anchor or cancel the squeeze before the draw. A change that
// affects placement applies the viewport again at once, while the scissor is worked out when
// d3d8_scissor_rect asks for it. Modes 2 to 4 double as alignment values, so the two sets of
// numbers have to stay equal.
enum : uint32_t { kAuto = 0, kStretch = 1, kCentre = 2, kLeft = 3, kRight = 4, kSide = 5 };
constexpr const char* kModeNames[6] = {"auto", "stretch", "centre", "left", "right", "side"};

struct TagRecord {
  uint32_t tag, mode;
  uint64_t draws;
  float minimum, maximum, widest;
};

struct Placement {
  uint32_t draw_2d;
  uint32_t active;
  uint32_t mode, tag;
  // Holds just centre, left or right; side and auto are resolved to one of these.
  uint32_t alignment = kCentre;
  // -1 follows the display settings, 0 and 1 force the answer.
  int widescreen_override = -1;
  // The scissor store.
  uint32_t scissor_count, scissor_exclusive;
  // first is the rectangle as passed, for reading back; applied is the last one accepted for use
  // and counts only while scissoring is set.
  rhi_rect first, applied;
  uint32_t scissoring;
  bool scissor_said;
  // Tag statistics.
  int stats = -1;
  TagRecord records[256];
  uint32_t record_count;
  uint64_t frames;
};
Placement p{};

bool widescreen() { return p.widescreen_override >= 0 ? p.widescreen_override != 0 : d3d8_widescreen_active() != 0; }

bool stats_on() {
  if (p.stats < 0) {
    const char* v = std::getenv("VORRAN_D3D8_2D_TAGS");
    p.stats = v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
  }
  return p.stats == 1;
}

d3d8_placement_geometry geometry() {
  const d3d8_scene_record* s = d3d8_scene_surface();
  return {s->scene_width, s->scene_height, s->back_width, s->back_height, d3d8_draws_to_screen() ? 0u : 1u,
          p.active,       p.alignment};
}

// The squeeze factor and anchor of a placed draw; false when nothing is squeezed.
bool squeeze(const d3d8_placement_geometry* g, float* m, float* anchor) {
  if (!g->active || g->has_override || g->scene_height == 0) return false;
  *m = (9.0f * float(g->scene_width)) / (16.0f * float(g->scene_height));
  // A 640x480 scene gives 5760 / 7680 = 0.75; a 1280x720 one gives exactly 1 and is left alone.
  if (!(*m > 0.0f && *m < 1.0f)) return false;
  *anchor = g->alignment == kLeft ? 0.0f : g->alignment == kRight ? float(g->scene_width) : float(g->scene_width) / 2;
  return true;
}

void ratios(const d3d8_placement_geometry* g, float* x, float* y) {
  *x = *y = 1.0f;
  if (g->has_override) return;
  if (g->back_width) *x = float(g->scene_width) / float(g->back_width);
  if (g->back_height) *y = float(g->scene_height) / float(g->back_height);
}

uint32_t logical_or_back_width() {
  const uint32_t w = d3d8_logical_width();
  return w ? w : d3d8_scene_surface()->back_width;
}

void set_active(uint32_t active) {
  if (active == p.active) return;
  // Stored before the call, since d3d8_apply_viewport reads it back through geometry().
  p.active = active;
  d3d8_apply_viewport();
}

void set_alignment(uint32_t alignment) {
  if (alignment == p.alignment) return;
  p.alignment = alignment;
  // An inactive placement ignores the alignment, so the viewport needs no update then.
  if (p.active) d3d8_apply_viewport();
}

}  // namespace

extern "C" {

void d3d8_set_widescreen_for_test(int on) { p.widescreen_override = on; }

D3D11_VIEWPORT d3d8_place_viewport(const d3d8_viewport* v, const d3d8_placement_geometry* g) {
  float rx, ry;
  ratios(g, &rx, &ry);
  D3D11_VIEWPORT out{float(v->x) * rx,      float(v->y) * ry, float(v->width) * rx,
                     float(v->height) * ry, v->min_z,         v->max_z};
  float m, l;
  if (squeeze(g, &m, &l)) {
    // The anchor is the point that stays put. In a 640-wide scene at 0.75 a full-width viewport
    // becomes 80..560 centred, 0..480 left and 160..640 right.
    out.TopLeftX = (out.TopLeftX - l) * m + l;
    out.Width *= m;
  }
  return out;
}

rhi_rect d3d8_place_scissor(const rhi_rect* r, const d3d8_placement_geometry* g) {
  float rx, ry;
  ratios(g, &rx, &ry);
  float left = float(r->left) * rx, right = float(r->right) * rx;
  float m, l;
  if (squeeze(g, &m, &l)) {
    left = (left - l) * m + l;
    right = (right - l) * m + l;
  }
  return {int32_t(left), int32_t(float(r->top) * ry), int32_t(right), int32_t(float(r->bottom) * ry)};
}

void d3d8_apply_viewport() {
  if (!rhi_ready()) return;
  d3d8_viewport v{};
  // Starts from the stored viewport each time, so repeated calls do not squeeze twice.
  dev_GetViewport(d3d8_device_object_get(), &v);
  const d3d8_placement_geometry g = geometry();
  const D3D11_VIEWPORT native = d3d8_place_viewport(&v, &g);
  rhi_set_viewport(1, &native);
}

void d3d8_set_draw_is_2d(uint32_t flag) {
  // Kept even without widescreen output, because the tag statistics count the draw all the same.
  p.draw_2d = flag ? 1 : 0;
  set_active(p.draw_2d && widescreen() ? 1 : 0);
}

uint32_t d3d8_draw_is_2d() { return p.active; }
uint32_t d3d8_2d_alignment() { return p.alignment; }

void d3d8_set_2d_mode(uint32_t mode, uint32_t tag) {
  p.tag = tag;
  if (mode >= 6) {
    if (p.mode == kAuto) return;
    p.mode = kAuto;
    set_alignment(kCentre);
    return;
  }
  // Side mode keeps the anchor of its last draw here; d3d8_place_2d measures again.
  if (mode == p.mode) return;
  p.mode = mode;
  set_alignment(mode == kLeft || mode == kRight ? mode : kCentre);
}

uint32_t d3d8_get_2d_mode(uint32_t* tag) {
  if (tag) *tag = p.tag;
  return p.mode;
}

void d3d8_set_scissors(uint32_t count, uint32_t exclusive, const rhi_rect* rects) {
  p.scissor_exclusive = exclusive;
  p.first = {};
  // Null rects switch scissoring off whatever count says.
  if (!rects) {
    p.scissor_count = 0;
    p.scissoring = 0;
    return;
  }
  p.scissor_count = count;
  if (count == 0) {
    p.scissoring = 0;
  } else {
    p.first = rects[0];
    p.scissoring = exclusive ? 0 : 1;
    if (!exclusive) p.applied = rects[0];
  }
  if ((exclusive || count > 1) && !p.scissor_said) {
    p.scissor_said = true;
    std::fprintf(stderr, "D3D8: SetScissors with %u rectangle(s)%s: the host applies at most one inclusive rectangle\n",
                 count, exclusive ? ", exclusive" : "");
  }
}

int d3d8_get_scissors(uint32_t* count, uint32_t* exclusive, rhi_rect* rect) {
  if (count) *count = p.scissor_count;
  if (exclusive) *exclusive = p.scissor_exclusive;
  if (rect) *rect = p.first;
  return p.scissor_count ? 1 : 0;
}

uint32_t d3d8_scissor_rect(rhi_rect* out) {
  if (out) {
    // Filled even when the result is 0, from the last applied rectangle, so the caller has to
    // check the result.
    const d3d8_placement_geometry g = geometry();
    *out = d3d8_place_scissor(&p.applied, &g);
  }
  return p.scissoring;
}

// Scans x as a raw float and writes the range only when it returns 1. The range is in the
// vertices' own units, before any squeeze.
int d3d8_vertex_x_extent(const uint8_t* vertices, uint32_t stride, uint32_t count, float* minimum, float* maximum,
                         int* pretransformed) {
  *pretransformed = 0;
  if (!vertices || !stride || !count) return 0;
  uint32_t shader = 0, offset = 0;
  dev_GetVertexShader(d3d8_device_object_get(), &shader);
  const int program = gfx::shader_hooks.vsh_position_offset(shader, &offset);
  if (program == 2) return 0;
  if (program == 0) {
    if ((shader & 0xE) != 4) return 0;  // only pre-transformed positions are in screen space
    offset = 0;
    *pretransformed = 1;
  }
  // The four bytes of x have to lie inside one vertex.
  if (stride < uint64_t(offset) + 4) return 0;
  float lo = 3.4e38f, hi = -3.4e38f;
  // Larger draws are judged by their first 8192 vertices.
  const uint32_t n = std::min(count, 8192u);
  for (uint32_t i = 0; i < n; ++i) {
    float x;
    std::memcpy(&x, vertices + size_t(i) * stride + offset, 4);
    lo = std::min(lo, x);
    hi = std::max(hi, x);
  }
  // Counts only the part inside the scissor. A scissor that misses the draw leaves hi below lo,
  // which gives a negative width.
  if (p.scissoring && d3d8_draws_to_screen()) {
    lo = std::max(lo, float(p.applied.left));
    hi = std::min(hi, float(p.applied.right));
  }
  *minimum = lo;
  *maximum = hi;
  return 1;
}

int d3d8_detect_2d_extent(const uint8_t* vertices, uint32_t stride, uint32_t count) {
  const float w = float(logical_or_back_width());
  if (w == 0.0f) return 0;
  float lo, hi;
  int pre = 0;
  if (!d3d8_vertex_x_extent(vertices, stride, count, &lo, &hi, &pre)) return 0;
  const float width = hi - lo;
  // With a logical width of 640, pre-transformed vertices have to span 627.2 units and others 480
  // to count as full width.
  if (d3d8_display_settings()->placement_mode == 0) return width >= (pre ? 0.98f : 0.75f) * w ? 1 : 0;
  if (width < 0.98f * w) return 0;
  // Full width and untextured (or a 1 x 1 texture): a fade or a backdrop colour.
  d3d8_texture* t = d3d8_stage_texture(0);
  if (!t) return 1;
  uint32_t tw = 0, th = 0;
  d3d8_texture_size(t, &tw, &th);
  return tw <= 1 && th <= 1 ? 1 : 0;
}

void d3d8_place_2d(const uint8_t* vertices, uint32_t stride, uint32_t count) {
  if (!p.draw_2d) return;
  float lo = 0, hi = 0;
  int pre = 0;
  int extent = -1;  // not yet read
  if (stats_on()) {
    TagRecord* r = nullptr;
    for (uint32_t i = 0; i < p.record_count && !r; ++i)
      if (p.records[i].tag == p.tag && p.records[i].mode == p.mode) r = &p.records[i];
    // Once 256 pairs of tag and mode are stored, new pairs go uncounted until the next report
    // empties the table.
    if (!r && p.record_count < 256) {
      r = &p.records[p.record_count++];
      *r = {p.tag, p.mode, 0, 3.4e38f, -3.4e38f, 0.0f};
    }
    if (r) {
      ++r->draws;
      extent = d3d8_vertex_x_extent(vertices, stride, count, &lo, &hi, &pre);
      if (extent) {
        r->minimum = std::min(r->minimum, lo);
        r->maximum = std::max(r->maximum, hi);
        r->widest = std::max(r->widest, hi - lo);
      }
    }
  }
  if (!p.active) return;
  switch (p.mode) {
    case kSide: {
      // The statistics may already have measured this draw; -1 means they did not.
      if (extent < 0) extent = d3d8_vertex_x_extent(vertices, stride, count, &lo, &hi, &pre);
      const float w = float(logical_or_back_width());
      uint32_t alignment = kCentre;
      if (extent) {
        // With a width of 640 the borders lie at 213.3 and 426.7: 0..200 has its middle at 100 and
        // goes left, 500..640 has it at 570 and goes right.
        const float c = (lo + hi) / 2;
        alignment = c < w / 3 ? kLeft : c > 2 * w / 3 ? kRight : kCentre;
      }
      set_alignment(alignment);
      return;
    }
    case kAuto:
      if (!d3d8_detect_2d_extent(vertices, stride, count)) return;
      [[fallthrough]];
    case kStretch:
      // Clears the request too, so later draws stay stretched and uncounted until
      // d3d8_set_draw_is_2d is called again.
      p.draw_2d = 0;
      set_active(0);
      return;
    default:
      return;  // centre, left and right keep the alignment
  }
}

void d3d8_report_2d_tags() {
  if (!stats_on()) return;
  if (++p.frames % 120 != 0) return;
  const float w = float(logical_or_back_width());
  std::fprintf(stderr, "[2D-TAGS] frame %lu: %d tag(s)\n", static_cast<unsigned long>(p.frames), int(p.record_count));
  for (uint32_t i = 0; i < p.record_count; ++i) {
    const TagRecord& r = p.records[i];
    // Tags whose draws had no readable extent still hold the start values, with maximum below
    // minimum, and report 0.
    const float covered = w == 0 || r.maximum < r.minimum ? 0.0f : (r.maximum - r.minimum) * 100 / w;
    const float widest = w == 0 ? 0.0f : r.widest * 100 / w;
    std::fprintf(stderr, "[2D-TAGS]   tag %08X %-7s draws %6lu  x %7.1f..%7.1f (%5.1f%%) widest %5.1f%%\n", r.tag,
                 r.mode < 6 ? kModeNames[r.mode] : "auto", static_cast<unsigned long>(r.draws), r.minimum, r.maximum,
                 covered, widest);
  }
  std::fflush(stderr);
  // Each report covers just the 120 calls that led up to it.
  p.record_count = 0;
}

}  // extern "C"

// The placement of 2D draws on widescreen output: viewports and scissors
// squeezed into the scene, and the detection of 2D draws.
#pragma once

#include <cstdint>

#include "d3d11.h"
#include "pilots/native-title/renderer_table.h"

extern "C" {

struct d3d8_viewport;

// What the placement of a 2D draw depends on.
struct d3d8_placement_geometry {
  uint32_t scene_width, scene_height;
  uint32_t back_width, back_height;
  uint32_t has_override;  // a render-target override is set
  uint32_t active;        // a 2D draw with widescreen output
  uint32_t alignment;     // 2 centre, 3 left, 4 right
};
// The stored viewport in the scene target, squeezed for a placed 2D draw.
D3D11_VIEWPORT d3d8_place_viewport(const d3d8_viewport* viewport, const d3d8_placement_geometry* g);
// A scissor rectangle in the scene target, placed like the viewport.
rhi_rect d3d8_place_scissor(const rhi_rect* rect, const d3d8_placement_geometry* g);
void d3d8_apply_viewport();
void d3d8_set_draw_is_2d(uint32_t flag);
uint32_t d3d8_draw_is_2d();
void d3d8_set_2d_mode(uint32_t mode, uint32_t tag);
uint32_t d3d8_get_2d_mode(uint32_t* tag);
uint32_t d3d8_2d_alignment();
void d3d8_set_scissors(uint32_t count, uint32_t exclusive, const rhi_rect* rects);
int d3d8_get_scissors(uint32_t* count, uint32_t* exclusive, rhi_rect* rect);
uint32_t d3d8_scissor_rect(rhi_rect* out);
// Minimum and maximum x of a user-memory draw; 0 when it has none.
int d3d8_vertex_x_extent(const uint8_t* vertices, uint32_t stride, uint32_t count, float* minimum, float* maximum,
                         int* pretransformed);
int d3d8_detect_2d_extent(const uint8_t* vertices, uint32_t stride, uint32_t count);
void d3d8_place_2d(const uint8_t* vertices, uint32_t stride, uint32_t count);
void d3d8_report_2d_tags();
// Tests and diagnostics: widescreen output as placement sees it (none: the display settings).
void d3d8_set_widescreen_for_test(int widescreen);

}  // extern "C"

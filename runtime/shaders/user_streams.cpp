// The user-stream check of the draw path: whether the vertex stages take a
// draw's stream-0 vertices as a layout whose draw blends in the pixel stage
// (reading the target copy) instead of the output merger. The stages have no
// such layout: every draw's vertices are read through the bound vertex
// stage as they are, so no vertices are recognised and each draw keeps the
// output merger's blending.
#include "native_vertex.h"

int pilot_shader_prepare_up_streams(const void* bytes, uint32_t length, uint32_t stride, uint32_t primitive,
                                    uint32_t count) {
  (void)bytes, (void)length, (void)stride, (void)primitive, (void)count;
  return 0;
}

// Stream-0 preparation: the explicit-blend request a draw makes from its
// stream-0 vertices. Only while the four-stage depth copy pattern is active
// does the backend ask the shader translation whether it recognises the
// vertices: those of a user-memory draw (asked once, when the draw begins),
// or the bytes the draw reads from the native vertex buffer bound at
// stream 0.
#include "pilots/native-title/native_vertex_buffers.h"
#include "pilots/native-title/stream0_prepare.h"
#include "pilots/native-title/target_feedback.h"

namespace {

int no_user_stream(const void*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

struct user_streams {
  pilot_gfx_user_stream_check check = no_user_stream;
  int in_progress = 0;
  int answer = 0;
};
user_streams g_streams;

}  // namespace

extern "C" {

void pilot_gfx_install_user_stream_check(pilot_gfx_user_stream_check check) {
  g_streams.check = check ? check : no_user_stream;
}
pilot_gfx_user_stream_check pilot_gfx_installed_user_stream_check() { return g_streams.check; }

void pilot_gfx_up_streams_begin(const void* data, uint32_t length, uint32_t stride, uint32_t primitive,
                                uint32_t count) {
  g_streams.in_progress = 1;
  g_streams.answer = g_streams.check(data, length, stride, primitive, count) ? 1 : 0;
}

void pilot_gfx_up_streams_end() { g_streams.in_progress = g_streams.answer = 0; }

int pilot_gfx_up_streams_active() { return g_streams.in_progress; }

int pilot_gfx_stream0_up_prepare(uint32_t primitive, uint32_t start, uint32_t count) {
  if (!pilot_gfx_depth_resolve_pattern()) return 0;
  if (g_streams.in_progress) return g_streams.answer;
  uint32_t stride = 0;
  const uint32_t handle = pilot_gfx_vertex_stream(0, &stride);
  if (!handle) return 0;
  uint32_t size = 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(pilot_gfx_vertex_buffer_bytes(handle, &size));
  if (!bytes || (uint64_t(start) + count) * stride > size) return 0;
  return g_streams.check(bytes + uint64_t(start) * stride, count * stride, stride, primitive, count) ? 1 : 0;
}

}  // extern "C"

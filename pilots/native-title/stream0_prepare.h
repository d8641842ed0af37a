// The stream-0 vertices of a draw as shader translation's explicit-blend
// check reads them, and the user-memory streams of a draw in progress.
#pragma once

#include <cstdint>

extern "C" {

// The explicit-blend request a draw makes from its stream-0 vertices, asked
// of the shader translation (vertex bytes, byte length, stride, primitive,
// count; 1 when it recognises them) only while the four-stage depth copy
// pattern is active. A user-memory draw's answer is taken when it begins and
// dropped when it ends; other draws are answered from the bytes they read of
// the native vertex buffer at stream 0 (a user-memory draw is in progress
// from begin to end, and none may start inside another). Until start-up
// installs the shader translation's check, no vertices are recognised.
typedef int (*pilot_gfx_user_stream_check)(const void* bytes, uint32_t length, uint32_t stride, uint32_t primitive,
                                           uint32_t count);
void pilot_gfx_install_user_stream_check(pilot_gfx_user_stream_check check);
pilot_gfx_user_stream_check pilot_gfx_installed_user_stream_check();
void pilot_gfx_up_streams_begin(const void* data, uint32_t length, uint32_t stride, uint32_t primitive, uint32_t count);
void pilot_gfx_up_streams_end();
int pilot_gfx_up_streams_active();
int pilot_gfx_stream0_up_prepare(uint32_t primitive, uint32_t start, uint32_t count);

}  // extern "C"

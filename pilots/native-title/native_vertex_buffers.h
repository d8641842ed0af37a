// Native vertex buffers: creation, uploads, stream binding and the CPU
// copies the draws read.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

HRESULT pilot_gfx_create_vertex_buffer(uint32_t bytes, uint32_t* handle);
void pilot_gfx_destroy_vertex_buffer(uint32_t handle);
void pilot_gfx_bind_vertex_stream(uint32_t stream, uint32_t handle, uint32_t stride);
void pilot_gfx_upload_vertex_buffer(uint32_t handle, const void* source, uint32_t bytes);
void pilot_gfx_sync_vertex_ranges(uint32_t handle, const void* source, uint32_t offset, uint32_t count);
// While strip batching is on, small draw-time spans widen to whole pages.
void pilot_gfx_set_vertex_strip_batching(int on);
uint32_t pilot_gfx_vertex_stream(uint32_t stream, uint32_t* stride);
// The CPU copy of a native vertex buffer and its size (stops on a handle it
// does not own).
const void* pilot_gfx_vertex_buffer_bytes(uint32_t handle, uint32_t* size);
uint64_t pilot_gfx_vertex_buffer_last_use(uint32_t handle);
void pilot_gfx_stamp_vertex_streams(uint64_t serial);
HRESULT pilot_gfx_read_vertex_buffer(uint32_t handle, void* out, uint32_t bytes);
// Device close: stops while a record is live.
void pilot_gfx_release_vertex_buffers();

}  // extern "C"

// The buffer versions: dynamic buffers rewritten within one frame get a
// fresh version each, so draws already recorded keep reading what they were
// given.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct rhi_buffer;

struct pilot_native_cb_tracked;
struct pilot_native_cb_version;

using pilot_native_cb_barrier_fn = void (*)(int can_version);
using pilot_native_cb_remap_fn = ID3D11Buffer* (*)(ID3D11Buffer*);
using pilot_native_cb_upload_hook_fn = int (*)(ID3D11DeviceContext*, uint32_t bind_flags, pilot_native_cb_remap_fn);

inline constexpr uint32_t PILOT_NATIVE_CB_RECORDS = 1024;
inline constexpr uint32_t PILOT_NATIVE_CB_NODES = 4096;
inline constexpr uint64_t PILOT_NATIVE_CB_BUDGET = 0x2000000;

int pilot_native_cb_version_barrier(pilot_native_cb_barrier_fn callback);
void pilot_native_cb_set_upload_hook(pilot_native_cb_upload_hook_fn hook);
pilot_native_cb_tracked* pilot_native_cb_version_track(rhi_buffer* buffer, int create);
pilot_native_cb_tracked* pilot_native_cb_version_find(rhi_buffer* buffer);
ID3D11Buffer* pilot_native_cb_version_remap(ID3D11Buffer* buffer);
HRESULT pilot_native_cb_version_map(rhi_buffer* buffer, ID3D11DeviceContext* context, uint32_t map_type,
                                    D3D11_MAPPED_SUBRESOURCE* out);
HRESULT pilot_native_cb_version_map_range(rhi_buffer* buffer, ID3D11DeviceContext* context, uint32_t map_type,
                                          uint32_t offset, uint32_t length, D3D11_MAPPED_SUBRESOURCE* out);
void* pilot_native_cb_version_write(rhi_buffer* buffer, uint32_t map_type, uint32_t offset, uint32_t length);
void pilot_native_cb_version_touch(rhi_buffer* buffer);
void pilot_native_cb_version_prepare(rhi_buffer* buffer);
int pilot_native_cb_version_borrow(ID3D11Buffer* buffer, pilot_native_cb_version** slot);
void pilot_native_cb_version_release(pilot_native_cb_version** slot);
int pilot_native_cb_version_is_tracked(const void* pointer);
int pilot_native_cb_version_current(ID3D11Buffer* buffer);
ID3D11Buffer* pilot_native_cb_version_for_range(ID3D11Buffer* buffer, ID3D11DeviceContext* context);
void pilot_native_cb_version_forget(rhi_buffer* buffer);
void pilot_native_cb_version_reset();

// What tests and diagnostics read of the table.
struct pilot_native_cb_stats {
  uint64_t extra_bytes;
  uint32_t outstanding_borrows;
  uint32_t free_nodes;
  uint32_t records_in_use;
};
void pilot_native_cb_version_stats(pilot_native_cb_stats* out);
// Sets the extra-byte count (tests reach the budget edge without 32 MiB of buffers).
void pilot_native_cb_version_set_extra_for_test(uint64_t extra);
// Version count and the "modified in place" mark of a tracked buffer (-1 untracked).
int pilot_native_cb_version_count(rhi_buffer* buffer);
int pilot_native_cb_version_modified(rhi_buffer* buffer);

}  // extern "C"

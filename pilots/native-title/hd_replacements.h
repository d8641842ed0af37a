// HD texture replacements: the catalog, its candidates and their artwork,
// and the matching of uploaded textures against it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "d3d11.h"

extern "C" {

struct pilot_gfx_native_texture;

// The catalog named by PLOV_PILOT_TEXTURE_REPLACEMENTS: "PLOVHD1\0", a count
// of at most 2048, then that many 108-byte records and nothing else.
inline constexpr size_t PILOT_GFX_HD_HEADER_BYTES = 12;
inline constexpr size_t PILOT_GFX_HD_RECORD_BYTES = 108;
inline constexpr uint32_t PILOT_GFX_HD_MAX_CANDIDATES = 2048;
// Loaded artwork counts twice its level-0 bytes against this budget.
inline constexpr uint64_t PILOT_GFX_HD_GPU_BUDGET = 256ull << 20;

struct pilot_gfx_hd_record {
  uint32_t native_format;  // 14, 17 or 18
  uint32_t native_width, native_height, native_bytes;
  uint32_t art_width, art_height, art_bytes;
  uint8_t native_head[16];    // the first 16 bytes of the native data
  uint8_t native_digest[32];  // SHA-256 of the native data
  uint8_t art_digest[32];     // SHA-256 of the artwork file (also its name)
};
// One record's 108 bytes: 1 when every rule holds (out filled), else 0.
int pilot_gfx_hd_record_parse(const uint8_t* bytes, pilot_gfx_hd_record* out);
// A whole catalog: the candidate count with out[0..n) filled (out may be
// none), or -1 for a malformed catalog.
int32_t pilot_gfx_hd_catalog_parse(const uint8_t* data, size_t length, pilot_gfx_hd_record* out);

struct pilot_gfx_hd_candidate {
  pilot_gfx_hd_record record;
  ID3D11ShaderResourceView* full_view;    // every mip level of the artwork
  ID3D11ShaderResourceView* level0_view;  // mip 0 only
  uint64_t last_use;
  uint32_t failed;  // never tried again
  uint32_t native_tried;
  uint8_t* native_copy;  // owned; none until loaded
  uint32_t probe_offset;
};
// Reads the catalog the first time it is called (later calls do nothing);
// any fault leaves no candidates and says so.
void pilot_gfx_hd_catalog_load();
uint32_t pilot_gfx_hd_candidate_count();
pilot_gfx_hd_candidate* pilot_gfx_hd_candidates();
// The artwork of a candidate for sampling, loaded on first use within the
// budget (least recently used artwork evicted first); owned by the
// candidate. None for a failed candidate or when nothing can be evicted.
ID3D11ShaderResourceView* pilot_gfx_hd_artwork_view(uint32_t index, int level0_only);
// The candidate's native data read from beside the catalog (tried once per
// device), or none.
const uint8_t* pilot_gfx_hd_native_copy(uint32_t index);
uint64_t pilot_gfx_hd_gpu_bytes();
// Device close: releases all loaded artwork and native copies (the catalog,
// failed marks and use stamps stay).
void pilot_gfx_hd_device_close();
// Device close: releases the atlas composition's shader and constants.
void pilot_gfx_hd_atlas_pipeline_close();
// Tests: forget the catalog as at process start and set the GPU budget.
void pilot_gfx_hd_reset_for_test(uint64_t budget);
// The stages (bit per stage) to examine again since artwork was released;
// the stage changes of the native textures include them.
uint32_t pilot_gfx_hd_take_stage_marks();
// Level 0 of a native texture just uploaded: looked up among the candidates
// (format, size, first 16 bytes, then SHA-256), the texture's HD slot set to
// the match or cleared. Render and depth targets are never matched.
// Linear ARGB8 levels of at most 1024 x 1024 are searched for candidates
// found at exactly one place (at most 64 patches); with patches the texture
// gets an enhanced copy at the largest artwork ratio with each patch's
// artwork drawn over its rectangle.
void pilot_gfx_hd_match_upload(uint32_t handle, const void* source, uint32_t bytes);
// Drops a texture's enhanced copy (destruction, a new upload) and marks the
// stages changed; the bytes the enhanced copies hold (8 per texel, 256 MiB
// at most).
void pilot_gfx_hd_atlas_release(pilot_gfx_native_texture* texture);
uint64_t pilot_gfx_hd_atlas_bytes();
// The artwork a stage samples instead of its texture: the texture matched a
// candidate (level 0 only without mip filtering) and the GPU copy is not
// newer than the uploaded data; else none.
ID3D11ShaderResourceView* pilot_gfx_hd_stage_view(uint32_t stage, pilot_gfx_native_texture* texture);

}  // extern "C"

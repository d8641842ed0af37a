// The guest texture formats: their host formats and sizes, the swizzled
// layout, texel conversion and level uploads, and the palettes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct rhi_texture;

// Guest texture format codes (0..122; codes above take 4 bytes per texel).
uint32_t d3d8_format_dxgi(uint32_t code);  // unknown codes: R8G8B8A8, said once per code
uint32_t d3d8_format_bits(uint32_t code);
int d3d8_format_is_block_compressed(uint32_t code);
int d3d8_format_is_depth(uint32_t code);
int d3d8_format_is_linear(uint32_t code);  // texture coordinates in texels
int d3d8_format_is_swizzled(uint32_t code);
int d3d8_format_needs_conversion(uint32_t code);
uint32_t d3d8_format_host_bits(uint32_t code);
int d3d8_format_is_palette(uint32_t code);
uint32_t d3d8_format_row_bytes(uint32_t code, uint32_t width);
uint32_t d3d8_level_bytes(uint32_t code, uint32_t width, uint32_t height);
// Bytes of levels 0 .. level - 1 of a chain whose level 0 is width x height.
uint32_t d3d8_chain_offset(uint32_t code, uint32_t width, uint32_t height, uint32_t level);
// The console's swizzled layout to rows of width texels of `bytes` each.
void d3d8_unswizzle(const void* source, void* destination, uint32_t width, uint32_t height, uint32_t bytes);
// Converts a tightly packed guest level into a tightly packed host level.
void d3d8_convert_texels(uint32_t code, uint32_t width, uint32_t height, const void* source, void* destination,
                         uint32_t palette);
// What one level's upload hands the renderer: *out is a temporary to free
// (none: the guest data is uploaded as it is), with its row pitch and rows.
// Returns the byte count.
size_t d3d8_prepare_level(uint32_t code, uint32_t width, uint32_t height, const void* data, uint32_t pitch,
                          uint32_t palette, void** out, uint32_t* out_pitch, uint32_t* rows);
void d3d8_upload_level(rhi_texture* texture, uint32_t code, uint32_t width, uint32_t height, uint32_t level,
                       const void* data, uint32_t pitch, uint32_t palette);
// The four palettes of the palette-index code (a grey ramp until replaced).
const uint32_t* d3d8_palette_entries(uint32_t n);
// Replaces palette n with 1024 bytes, or resets it to the ramp for none.
const uint32_t* d3d8_palette(uint32_t n, const void* bytes);

}  // extern "C"

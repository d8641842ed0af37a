// State and helpers shared by the layer's texture, target and shader-object
// files (not part of the layer's interface).
#pragma once

#include "runtime/d3d8/layer.h"

namespace d3d8 {

extern pilot_d3d8_texture_services g_textures_backend;
extern pilot_d3d8_shader_services g_shaders_backend;

inline constexpr uint32_t TAG_TEXH = 0x48584554u;  // "TEXH"

void check_texture_header(uint32_t header);

inline pilot_d3d_texture_record* texture_at(uint32_t index) { return pilot_d3d_texture_record_at(index); }
inline uint32_t header_references(uint32_t header) { return ld32(header) & PILOT_D3D_COMMON_REFERENCES; }
inline uint32_t header_type(uint32_t header) {
  return (ld32(header) & PILOT_D3D_COMMON_TYPE_MASK) >> PILOT_D3D_COMMON_TYPE_SHIFT;
}
// Byte offset of a level inside a record's storage.
uint32_t level_offset(const pilot_d3d_texture_record* record, uint32_t level);
// 1 when a header is presentation surface `index` (present in the mask).
bool is_presentation(uint32_t header, uint32_t index);

}  // namespace d3d8

// Internal passes: the state they save and restore around their draws, the
// fixed states they draw with, and the flat-colour geometry stage.
#pragma once

#include <cstdint>

#include "d3d11.h"
#include "pilots/native-title/renderer_table.h"

extern "C" {

// Internal passes draw on the title's immediate context with their constant
// buffer at pixel slot 7, their images at pixel slots 9 and 10 and their
// sampler at pixel slot 9, so the title's lower pixel slots need no saving.
// The record holds what such a pass overwrites (references held from save
// to restore); it lives on the stack of one pass.
struct pilot_native_pass_state {
  rhi_saved_target target;
  ID3D11VertexShader* vertex_shader;
  ID3D11PixelShader* pixel_shader;
  ID3D11GeometryShader* geometry_shader;
  ID3D11InputLayout* input_layout;
  uint32_t topology;
  ID3D11Buffer* pixel_constants;                 // slot 7
  ID3D11ShaderResourceView* pixel_resources[2];  // slots 9 and 10
  ID3D11SamplerState* pixel_sampler;             // slot 9
  ID3D11BlendState* blend;
  float blend_factor[4];
  uint32_t sample_mask;
  ID3D11DepthStencilState* depth_stencil;
  uint32_t stencil_ref;
  ID3D11RasterizerState* rasterizer;
};
// Fills the record from the immediate context and unbinds the geometry stage.
void pilot_native_pass_state_save(pilot_native_pass_state* state);
// Binds the saved state again through the mirror and drops the references;
// the record is empty afterwards.
void pilot_native_pass_state_restore(pilot_native_pass_state* state);
// The geometry stage a draw of the console primitive type needs under the
// host device's shade mode: none for points or smooth shading; under flat
// shading the triangle variant for lists, strips and fans, the quad variant
// (line-with-adjacency input) for quad lists; E_NOTIMPL for other types
// (the stage is left alone); a compile or creation failure is returned.
HRESULT pilot_native_flat_color_shader_select(uint32_t primitive);
// The fixed states internal passes draw with, each made anew (none on
// failure): blending that writes the source as it is through `write_mask`,
// solid filling without culling (depth clip on; multisampled rasterisation
// on request), no depth or stencil test and no depth write, and a linear
// sampler clamped at the edges.
rhi_blend_state* pilot_native_pass_opaque_blend(uint32_t write_mask);
rhi_rasterizer_state* pilot_native_pass_rasterizer(int multisample);
rhi_depth_stencil_state* pilot_native_pass_no_depth();
rhi_sampler_state* pilot_native_pass_linear_clamp();
// Device close: both cached flat-colour geometry shaders.
void pilot_native_flat_color_release();
// How often the flat-colour shaders were compiled (each variant once per device).
uint32_t pilot_native_flat_color_compiles();

}  // extern "C"

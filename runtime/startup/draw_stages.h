// The Direct3D 8 layer's draw and vertex-shader members that the graphics
// backend and the shader translation serve, joined where their calls differ.
#pragma once

#include <cstdint>

#include "runtime/d3d8/d3d8.h"
#include "runtime/shaders/shaders.h"

// Fills the point-parameter, window-grid, fixed-function lighting,
// pre-transformed fog and reference-transform members of `draws`.
void pilot_startup_serve_draw_stages(pilot_d3d8_draw_services* draws);

// The layer's eight point parameters (the render states as it holds them,
// read as floats) latched by the backend for a draw with `vertex_shader`:
// the backend also wants to know whether the vertices are pre-transformed,
// which the shader's position kind tells. Non-zero when accepted.
int pilot_startup_point_params(const float params[8], uint32_t vertex_shader);

// The draw capture's reference transform: every one of `count` vertices of
// the bound program `native` run over the live constants, 208 bytes each.
// The layer hands over where each stream's first vertex lies; the probe also
// needs the streams' strides, which the title's stream table holds.
int32_t pilot_startup_prepare_reference(uint32_t native, const void* const streams[16], const uint32_t strides[16],
                                        uint32_t count, uint8_t* out);

// Fills the vertex-shader members of `shaders`: element sizes, native
// programs and fixed-function programs made for a declaration, binding and
// release.
void pilot_startup_serve_shader_objects(pilot_d3d8_shader_services* shaders);

// A declaration of the layer (data type 2 for a register no stream supplies)
// as the shader translation takes it (type 0 for such a register).
void pilot_startup_shader_declaration(const pilot_d3d_shader_input inputs[16], pilot_shader_declaration_entry out[16]);

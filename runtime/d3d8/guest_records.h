// Layouts of the records inside the title library's device block and of the
// title's own graphics records the layer reads and writes: byte offsets
// from the record's guest address (word indices where the record is a word
// array). The device block's own fields are the DEV_* of layer.h; resource
// headers are in d3d8.h. Private to runtime/d3d8.
#pragma once

#include <cstdint>

#include "runtime/d3d8/d3d8.h"

namespace d3d8 {

// The viewport at DEV_VIEWPORT (u32 position and size, f32 depth range).
inline constexpr uint32_t VIEWPORT_X = 0;
inline constexpr uint32_t VIEWPORT_Y = 4;
inline constexpr uint32_t VIEWPORT_WIDTH = 8;
inline constexpr uint32_t VIEWPORT_HEIGHT = 12;
inline constexpr uint32_t VIEWPORT_MIN_Z = 16;
inline constexpr uint32_t VIEWPORT_MAX_Z = 20;
inline constexpr uint32_t VIEWPORT_WORDS = 6;
// The f32 pairs at DEV_SUPERSAMPLE and DEV_SCREEN_OFFSET.
inline constexpr uint32_t PAIR_X = 0;
inline constexpr uint32_t PAIR_Y = 4;
// The three f32 projection constants at DEV_PROJECTION_CONSTANTS.
inline constexpr uint32_t PROJECTION_C0 = 0;
inline constexpr uint32_t PROJECTION_E = 4;
inline constexpr uint32_t PROJECTION_C2 = 8;

// The transforms at DEV_TRANSFORMS: ten 4 x 4 f32 matrices.
inline constexpr uint32_t TRANSFORM_BYTES = 64;
inline constexpr uint32_t TRANSFORMS = 10;
inline constexpr uint32_t TRANSFORM_VIEW = 0;
inline constexpr uint32_t TRANSFORM_PROJECTION = 1;

// The gamma ramps at DEV_GAMMA_RAMPS (one per presentation buffer) and their
// pending flags at DEV_GAMMA_PENDING, one u32 each.
inline constexpr uint32_t GAMMA_RAMP_BYTES = 768;
inline constexpr uint32_t GAMMA_RAMPS = 2;

// The tiles at DEV_TILES.
inline constexpr uint32_t TILE_MEMORY = 4;  // the tile's memory address, low 26 bits
inline constexpr uint32_t TILE_SIZE = 8;    // bytes, 0 for an unused tile
inline constexpr uint32_t TILE_BYTES = 24;
inline constexpr uint32_t TILES = 8;

// The presentation surface projection at DEV_SURFACE_PROJECTION: the bound
// target and depth surfaces, the number of presentation buffers, then the
// buffers' headers.
inline constexpr uint32_t PROJECTION_TARGET = 0x00;
inline constexpr uint32_t PROJECTION_DEPTH = 0x04;
inline constexpr uint32_t PROJECTION_BUFFER_COUNT = 0x08;
inline constexpr uint32_t PROJECTION_FRONT = 0x0C;
inline constexpr uint32_t PROJECTION_BACK = 0x10;
inline constexpr uint32_t PROJECTION_THIRD = 0x14;  // with three buffers
inline constexpr uint32_t PROJECTION_DEPTH_BUFFER = 0x18;
inline constexpr uint32_t PROJECTION_BYTES_TWO = 24;
inline constexpr uint32_t PROJECTION_BYTES_THREE = 28;

// The light records of the light table: the first bytes are what the
// lighting snapshot takes; the enabled bit and the active list's link.
inline constexpr uint32_t LIGHT_SNAPSHOT_BYTES = 104;
inline constexpr uint32_t LIGHT_FLAGS = 104;  // u8, bit 0: enabled
inline constexpr uint32_t LIGHT_NEXT = 140;
inline constexpr uint32_t LIGHT_BYTES = 144;
// The material at DEV_MATERIAL.
inline constexpr uint32_t MATERIAL_BYTES = 68;

// The presentation parameters the title passes to device creation and
// reset.
inline constexpr uint32_t PRESENT_PARAMETERS_WORDS = 17;

// A vertex shader object (the title's handle is its address | 1): the
// reference count, flags, program length, the texture-coordinate counts,
// the 16 declared inputs and a trailing zero word.
inline constexpr uint32_t VS_REFERENCES = 0;
inline constexpr uint32_t VS_FLAGS = 4;
inline constexpr uint32_t VS_PROGRAM_LENGTH = 8;  // instructions
inline constexpr uint32_t VS_RESERVED = 12;
inline constexpr uint32_t VS_TEXTURE_COUNTS = 16;  // one byte per texture coordinate set
inline constexpr uint32_t VS_INPUTS = 20;
inline constexpr uint32_t VS_TAIL = 276;
inline constexpr uint32_t VS_OBJECT_BYTES = 280;
// One declared input.
inline constexpr uint32_t VS_INPUT_STREAM = 0;
inline constexpr uint32_t VS_INPUT_OFFSET = 4;
inline constexpr uint32_t VS_INPUT_TYPE = 8;
inline constexpr uint32_t VS_INPUT_TESSELLATION = 12;
inline constexpr uint32_t VS_INPUT_BYTES = 16;
inline constexpr uint32_t VS_INPUT_REGISTERS = 16;
// The input registers the flags and counts describe.
inline constexpr uint32_t VS_REGISTER_DIFFUSE = 3;
inline constexpr uint32_t VS_REGISTER_SPECULAR = 4;
inline constexpr uint32_t VS_REGISTER_TEXTURE0 = 9;
inline constexpr uint32_t VS_TEXTURE_SETS = 4;
// Flags: a program object, pretransformed positions, diffuse and specular
// inputs present.
inline constexpr uint32_t VS_FLAG_PRETRANSFORMED = 1u << 1;
inline constexpr uint32_t VS_FLAG_PROGRAM = 1u << 4;
inline constexpr uint32_t VS_FLAG_DIFFUSE = 1u << 10;
inline constexpr uint32_t VS_FLAG_SPECULAR = 1u << 11;

// A pixel shader object: reference count, flags, the address of its
// definition and (in the objects the layer makes) the definition itself.
inline constexpr uint32_t PS_REFERENCES = 0;
inline constexpr uint32_t PS_FLAGS = 4;
inline constexpr uint32_t PS_DEFINITION_ADDRESS = 8;
inline constexpr uint32_t PS_DEFINITION = 12;
// The pixel shader definition's words are named in d3d8.h (the backend reads them too).

// A locked rectangle {pitch, address} and a rectangle {left, top, right,
// bottom} the title passes.
inline constexpr uint32_t LOCKED_PITCH = 0;
inline constexpr uint32_t LOCKED_BITS = 4;
inline constexpr uint32_t LOCKED_BYTES = 8;
inline constexpr uint32_t RECT_LEFT = 0;
inline constexpr uint32_t RECT_TOP = 4;
inline constexpr uint32_t RECT_RIGHT = 8;
inline constexpr uint32_t RECT_BOTTOM = 12;
inline constexpr uint32_t RECT_BYTES = 16;

// The record the vertical blank callback receives: the tick, the last
// retired presentation and the flags.
inline constexpr uint32_t VBLANK_TICK = 0;
inline constexpr uint32_t VBLANK_RETIRED = 4;
inline constexpr uint32_t VBLANK_FLAGS = 8;

// Title render states by their title index (the render-state cache's words).
inline constexpr uint32_t TS_DEPTH_64 = 64, TS_FOG = 82, TS_LIGHTING = 92, TS_POINT_MIN = 107, TS_POINT_MAX = 113,
                          TS_TEXTURE_MODES = 117, TS_VERTEX_BLEND = 118, TS_TWO_SIDED = 122, TS_DEPTH_124 = 124,
                          TS_POINT_132 = 132;
// TS_DEPTH_124's value that asks for a W buffer.
inline constexpr uint32_t DEPTH_W_BUFFER = 2;

}  // namespace d3d8

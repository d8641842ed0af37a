// State and helpers shared by the layer's own files (not part of its
// interface).
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/d3d8/d3d8.h"
#include "runtime/d3d8/guest_records.h"
#include "runtime/generated/glue.h"

namespace d3d8 {

// Services of the later subsystems as installed.
extern pilot_d3d8_services g_services;
extern pilot_d3d8_title_layout g_layout;

// Device block fields the layer touches.
inline constexpr uint32_t DEV_PUT = 0x0000;
inline constexpr uint32_t DEV_LIMIT = 0x0004;
inline constexpr uint32_t DEV_FLAGS = 0x0008;
inline constexpr uint32_t DEV_STAGE_FORMATS = 0x000C;
inline constexpr uint32_t DEV_BASE_VERTEX = 0x001C;
inline constexpr uint32_t DEV_PIXEL_SHADER = 0x0370;
inline constexpr uint32_t DEV_PIXEL_FINAL_COMBINER = 0x0374;  // definition words 8 | 9
inline constexpr uint32_t DEV_PIXEL_FINAL_FLAGS = 0x0378;     // definition word 59 & 0x100
inline constexpr uint32_t DEV_PIXEL_TEXTURE_MODES = 0x037C;
inline constexpr uint32_t DEV_VERTEX_SHADER = 0x0380;
inline constexpr uint32_t DEV_VERTEX_SHADER_HANDLE = 0x0384;
inline constexpr uint32_t DEV_VERTEX_SHADER_CLEARED = 0x0388;  // set to 0 with every vertex shader
inline constexpr uint32_t DEV_INDEX_HEADER = 0x038C;
// The light table {base address, count, first active light}.
inline constexpr uint32_t DEV_LIGHTS = 0x0390;
inline constexpr uint32_t DEV_LIGHT_COUNT = 0x0394;
inline constexpr uint32_t DEV_ACTIVE_LIGHT = 0x0398;
inline constexpr uint32_t DEV_PIXEL_CONSTANTS = 0x03EC;
inline constexpr uint32_t DEV_REFERENCES = 0x043C;
inline constexpr uint32_t DEV_PROJECTION_CONSTANTS = 0x0440;
inline constexpr uint32_t DEV_DEPTH_SCALE = 0x044C;
inline constexpr uint32_t DEV_SUPERSAMPLE = 0x0454;
inline constexpr uint32_t DEV_PROJECTION_VIEWPORT = 0x0470;
inline constexpr uint32_t DEV_TRANSFORMS = 0x0750;
inline constexpr uint32_t DEV_VIEWPORT = 0x09D0;
inline constexpr uint32_t DEV_SCREEN_OFFSET = 0x09E8;
inline constexpr uint32_t DEV_MATERIAL = 0x09F0;
inline constexpr uint32_t DEV_STAGE_TEXTURES = 0x0A78;
inline constexpr uint32_t DEV_VERTEX_CONSTANTS = 0x0B98;
inline constexpr uint32_t DEV_VERTEX_PROGRAM = 0x1798;
inline constexpr uint32_t DEV_CONSTANT_MODE = 0x2018;
inline constexpr uint32_t DEV_MULTISAMPLE = 0x205C;
inline constexpr uint32_t DEV_PRESENT_INTERVAL = 0x2064;
inline constexpr uint32_t DEV_SURFACE_PROJECTION = 0x2070;
inline constexpr uint32_t DEV_TILES = 0x211C;
inline constexpr uint32_t DEV_GAMMA_RAMPS = 0x247C;
inline constexpr uint32_t DEV_GAMMA_PENDING = 0x2A7C;
inline constexpr uint32_t DEV_GAMMA_CURRENT = 0x2A84;
inline constexpr uint32_t DEV_FLIP_COUNTER = 0x2ABC;

inline constexpr uint32_t FLAG_AFFINE_PROJECTION = 1u << 1;
inline constexpr uint32_t FLAG_RECORDING = 1u << 2;
inline constexpr uint32_t FLAG_CONSTANTS_UNMIRRORED = 1u << 4;
inline constexpr uint32_t FLAG_HALF_PIXEL = 1u << 15;

inline uint32_t ld32(uint32_t a) {
  uint32_t v;
  std::memcpy(&v, pilot_guest_ptr(a), 4);
  return v;
}
inline void st32(uint32_t a, uint32_t v) { std::memcpy(pilot_guest_ptr(a), &v, 4); }
inline float ldf(uint32_t a) {
  float v;
  std::memcpy(&v, pilot_guest_ptr(a), 4);
  return v;
}
inline void stf(uint32_t a, float v) { std::memcpy(pilot_guest_ptr(a), &v, 4); }
inline uint32_t dev(uint32_t offset) { return g_layout.device + offset; }
inline uint32_t fbits(float f) {
  uint32_t v;
  std::memcpy(&v, &f, 4);
  return v;
}
inline float bitsf(uint32_t v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

// A guest range the title passed: non-null, inside 4 GiB and committed
// (writable when the layer writes it); else "invalid graphics guest range".
void check_guest(uint32_t address, uint64_t bytes, int write);

// Device state of the layer (device.cpp).
struct device_state {
  int created = 0;
  int closing = 0;
  uint32_t parameters[PRESENT_PARAMETERS_WORDS] = {};
  uint32_t refresh_rate = 60;
  uint64_t display_epoch = 0;
  int display_active = 0;
  int wait_trace = 0;
  uint32_t arena_base = 0;
  uint32_t arena_size = 0;
  uint32_t swap_count = 0;
  uint32_t draw_count = 0;
};
extern device_state g_device;

// Handlers of the own entries (entry_table.cpp): 1 when the entry was served.
int serve_entry(uint32_t index, uint32_t args);
// The entries on textures, surfaces, targets and shader objects
// (object_entries.cpp): 1 when the entry was served.
int serve_object_entry(uint32_t index, uint32_t args);
// Device release of the texture and shader tables (texture_entries.cpp).
void textures_release();
void caps_fill(uint32_t address);
// The trace flag (on unless PLOV_PILOT_TRACE is exactly "0").
int trace_on();

// Device entries (device.cpp).
void create_device(uint32_t args);
uint32_t device_add_ref();
uint32_t device_release();

// Surfaces (surfaces.cpp).
void surfaces_release();
extern uint32_t g_bound_target;
extern uint32_t g_bound_depth;
void surfaces_flip_two_buffer();
bool surfaces_reserve_fresh(const pilot_d3d_descriptor& d, uint32_t fresh[4]);
void surfaces_release_fresh(uint32_t fresh[4]);
void surfaces_adopt_fresh(const pilot_d3d_descriptor& d, const uint32_t fresh[4]);

// Vertex and index buffers (buffers.cpp): unbinds every stream and the index
// buffer and frees the ownership tables at the last device Release.
void buffers_release();

// Transforms (transform_capture.cpp): the capture file of one SetTransform,
// when a capture folder is set.
void write_transform_capture(uint32_t index, const float matrix[16]);

// The guest return address of the innermost graphics entry, 0 outside every
// entry: word 0 of the innermost frame of the thread's frame page.
inline uint32_t entry_caller() {
  const pilot_guest_context& c = pilot_guest_ctx;
  return c.graphics_frame_depth ? ld32(c.graphics_frame_page + 256 * (c.graphics_frame_depth - 1)) : 0;
}

// Push buffer (push_buffer.cpp).
void inline_arena_create();
void inline_arena_release();

// Entry names of the table the glue generated.
inline const char* entry_name(uint32_t index) { return pilot_graphics_entries[index].name; }

// Draw, presentation and display services as installed (draw_services.cpp).
extern pilot_d3d8_draw_services g_draw;
extern pilot_d3d8_display_services g_display;

// What the draw path uses of the shader objects and texture ownership:
// the native program of a vertex program handle (declaration_only for a
// declaration without a program, drawn with the fixed-function transform),
// the refresh of a bound stage texture from guest storage with its sampling
// format, the bind of the title's pixel program (negative on refusal), the
// preparation of a texture render target and the retirement of a texture
// record. It calls them through this record, which its tests fill with
// stand-ins.
struct vertex_shader_view {
  uint32_t native;
  uint32_t object;  // guest shader object
  int declaration_only;
  const uint8_t* program;   // the entry's program copy, 16 bytes per instruction
  uint32_t program_length;  // instructions in that copy
};
struct draw_links {
  void (*vertex_shader)(uint32_t handle, vertex_shader_view* out);
  void (*stage_texture_refresh)(uint32_t stage, uint32_t header);
  int32_t (*bind_pixel_program)(uint32_t pixel_shader, uint32_t texture_modes);
  void (*prepare_target)(uint32_t header);
  void (*texture_record_retire)(uint32_t record);
};
extern draw_links g_draw_links;
// The vertex program of the draw in progress, for its captures.
extern vertex_shader_view g_capture_view;
// The title mods' horizontal scale and anchor of that draw.
extern float g_capture_placement[2];

// Presentation state shared by the swap, the vertical-blank routine and the
// GPU waits (present.cpp).
struct present_state {
  uint32_t interval = 1;
  uint64_t next_present = 0;
  uint64_t pacing_index = 0;
  uint32_t waiters = 0;
  int pulse_held = 0;
  uint32_t last_retired = 0;
  uint32_t callback = 0;  // guest vertical-blank routine
};
extern present_state g_present;
extern pilot_condition g_present_condition;
// Clears the queue and the pacing state (device creation and release).
void present_reset();

// 1 inside a guest interrupt routine (a DPC or the display pulse).
bool in_interrupt();

}  // namespace d3d8

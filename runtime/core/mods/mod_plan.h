// Mod plan file: the optional text file that selects the visual and pacing
// changes of the title mods (wider aspect, render resolution, supersampling,
// antialiasing, anisotropic filtering, frame rate), the record it yields and
// the two size computations the graphics backend makes with the record.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Visual mod plan record: nine u32 fields in this order.
struct pilot_visual_mod_plan {
  uint32_t version;           // 1
  uint32_t resolution;        // render height; 0 keeps the base size
  uint32_t supersampling;     // 1..64
  uint32_t antialiasing;      // 0, 1
  uint32_t filtering;         // anisotropy 1, 2, 4, 8, 16
  uint32_t frame_rate_mode;   // 0, 1, 2
  uint32_t frame_rate;        // 0 with mode 0, else 60 or 120
  uint32_t aspect_numerator;  // 1..65536
  uint32_t aspect_denominator;
};
static_assert(sizeof(pilot_visual_mod_plan) == 36);

// Operation bits of a parsed plan.
inline constexpr uint32_t PILOT_MOD_OP_ASPECT = 1;
inline constexpr uint32_t PILOT_MOD_OP_RESOLUTION = 2;
inline constexpr uint32_t PILOT_MOD_OP_ANTIALIASING = 4;
inline constexpr uint32_t PILOT_MOD_OP_SUPERSAMPLING = 8;
inline constexpr uint32_t PILOT_MOD_OP_FILTERING = 16;
inline constexpr uint32_t PILOT_MOD_OP_FRAME_RATE = 32;

// What a successful parse delivers.
struct pilot_parsed_mod_plan {
  char identity[65];     // SHA-256 of the title image, lowercase hex
  char plugin_name[96];  // aspect plugin, empty without an aspect operation
  uint32_t operations;   // OR of the operation bits present
  uint32_t adaptive;     // aspect adaptive flag
  pilot_visual_mod_plan plan;
};

void pilot_mod_plan_init(pilot_visual_mod_plan* record);
// 1 when every field holds a valid value and the aspect lies within
// 4:3..32:9; 0 otherwise (null record, other version).
int pilot_mod_plan_validate(const pilot_visual_mod_plan* record);
// One line without its trailing carriage returns and line feeds: 1 with the
// line in `buffer`, 0 at end of file, on a line longer than 255 bytes with
// its line feed, on a NUL byte, or on an empty line.
int pilot_mod_plan_read_line(FILE* file, char buffer[256]);
// 1 with `out` filled when the whole file is a valid plan; 0 with `out`
// untouched otherwise.
int pilot_mod_plan_parse(FILE* file, pilot_parsed_mod_plan* out);
// The size a render target of width x height gets under the plan, for a
// title whose base size is base_width x base_height. 1 and out[0..1] on
// success, 0 when an input is out of range or a result exceeds
// `max_dimension`.
int pilot_mod_plan_render_size(const pilot_visual_mod_plan* record, uint32_t base_width, uint32_t base_height,
                               uint32_t width, uint32_t height, uint32_t max_dimension, uint32_t out[2]);
// Scales a logical size like a render target only when it has the base
// size's aspect; any other logical size is returned unchanged.
int pilot_mod_plan_logical_size(const pilot_visual_mod_plan* record, uint32_t base_width, uint32_t base_height,
                                uint32_t logical_width, uint32_t logical_height, uint32_t max_dimension,
                                uint32_t out[2]);

}  // extern "C"

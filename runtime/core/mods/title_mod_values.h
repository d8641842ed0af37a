// The title's own numbers the mods compare with and write: hook ids, scene
// ids and states, object sizes, draw kinds and the fields of title records
// that are the same in every build. What differs between builds (addresses,
// tags, field offsets) is in the build's profile (title_mod_profile.h).
#pragma once

#include <cstdint>

namespace title_values {

// Hooked title functions, by hook id.
inline constexpr uint32_t HOOK_BOOST_EFFECT = 1;
inline constexpr uint32_t HOOK_RESOURCE_LOADER_STEP = 2;  // ECX: the resource loader
inline constexpr uint32_t HOOK_SCENE_UPDATE = 3;          // ECX: a scene object
inline constexpr uint32_t HOOK_CHAPTER_QUERY = 10;        // ECX: the chapter object
inline constexpr uint32_t HOOK_CUTSCENE_UPDATE = 11;      // ECX: the cutscene
inline constexpr uint32_t HOOK_CUTSCENE_COMPLETION = 12;  // ECX: the cutscene
// The scene object's handler of loading phase n is hook LOADING_PHASE + n.
inline constexpr uint32_t HOOK_LOADING_PHASE = 32;

// The resource loader's resource class: the low bits of its type word.
inline constexpr uint32_t LOADER_TYPE = 72;
inline constexpr uint32_t LOADER_CLASS_MASK = 63;

// Scenes: the highest scene state, the state that shows the HUD and the
// scene id that is never widescreen.
inline constexpr uint32_t SCENE_STATE_LAST = 118;
inline constexpr uint32_t SCENE_STATE_HUD = 15;
inline constexpr uint32_t SCENE_ID_NO_WIDESCREEN = 90;
// The HUD scene's modes in which its lower elements keep to the left edge.
inline constexpr uint32_t HUD_MODES_LEFT[] = {3, 5, 13, 14};

// The scene projection: 16 floats, row by row; the horizontal scale is
// element 0, its offset element 8, then the four frustum floats.
inline constexpr uint32_t PROJECTION_SCALE_X = 0;  // byte offsets
inline constexpr uint32_t PROJECTION_OFFSET_X = 32;
inline constexpr uint32_t FRUSTUM_FLOATS = 4;

// The draws the mods look at: the title's screen-space 2D draws by primitive
// type, and (for the trace) the position-and-one-texture-coordinate vertex
// format.
inline constexpr uint32_t DRAW_PRIMITIVE_2D = 66;
inline constexpr uint32_t DRAW_VERTEX_FORMAT_XYZ_TEX1 = 0x102;

// Start-up screens: the object's size, its last state (the warning screen)
// and the warning timer's run-out value.
inline constexpr uint32_t STARTUP_SCREEN_BYTES = 188;
inline constexpr uint32_t STARTUP_STATE_WARNING = 13;
inline constexpr uint32_t STARTUP_WARNING_TIMER_END = 421;
// The pads' held-button words: one per port, this many bytes apart, and the
// bits of Start and A.
inline constexpr uint32_t PAD_PORTS = 4;
inline constexpr uint32_t PAD_WORD_STRIDE = 64;
inline constexpr uint32_t PAD_START_OR_A = 0x5;

// The chapter the Test Runs open in.
inline constexpr uint32_t CHAPTER_TEST_RUNS = 9;
// The Test Run menu and its allocations, in bytes.
inline constexpr uint32_t MENU_BYTES = 380;
inline constexpr uint32_t MENU_BLOCK_BYTES = 80;  // its pointer block
inline constexpr uint32_t MENU_SOURCE_BYTES = 96;
inline constexpr uint32_t MENU_DATA_BYTES = 624;  // the source data, 156 words
inline constexpr uint32_t MENU_HEADER_BYTES = 64;
inline constexpr uint32_t MENU_LIST_BYTES[4] = {208, 208, 96, 112};
// A list record: four words (area index, two values, availability).
inline constexpr uint32_t MENU_RECORD_BYTES = 16;
inline constexpr uint32_t MENU_LIST_RECORDS_MAX = 13;
// The Test Run areas and the soul tables.
inline constexpr uint32_t TEST_RUN_AREAS = 14;
inline constexpr uint32_t SOUL_GRID_SIDE = 10;  // a 10 x 10 grid
inline constexpr uint32_t SOUL_ENTRIES = 256;

}  // namespace title_values

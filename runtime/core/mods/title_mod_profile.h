// The title data the mods read, per title build. A zero address means the
// build's profile has no value for it; the feature that needs it stays
// inactive.
#pragma once

#include <cstdint>

struct title_mod_profile {
  const char* build_identity;     // SHA-256 of the title image the mods are for
  uint32_t chapter_query_caller;  // return address of the Test Run menu's chapter query
  uint32_t chapter_object;        // the object the chapter query runs on
  uint32_t boost_request_caller;  // the boost effect's call that requests the blur
  uint32_t boost_other_caller;    // its second call
  uint32_t root_pointer;          // dword holding the title's root object
  // A pointer read from title data is used for an object of n bytes only
  // when heap_low <= p < heap_end, p is a multiple of 4 and p + n <= heap_end.
  uint32_t heap_low;
  uint32_t heap_end;
  uint32_t held_button_word;  // held-button bits; bit 0 is Start
  // The cutscene chain: root slots, method-table tags and field offsets.
  struct {
    uint32_t root_cutscene, root_player, root_scene;
    uint32_t cutscene_tag, player_tag, scene_tag;
    uint32_t cutscene_sign, cutscene_player, cutscene_mode, cutscene_event, cutscene_companion;
    uint32_t player_scene, player_event, scene_state;
  } cutscene;
  // The start-up screens: four pad words (64 bytes apart, one per port) and
  // the root's start-up screen with its tag, state, warning timer and input
  // latch offsets.
  uint32_t pad_words;
  struct {
    uint32_t root_screen, tag, state, warning_timer, input_latch;
  } startup;
  // The scene probe and the widescreen projection: the root's scene and HUD
  // objects, the title's projection matrix, its copy, the four frustum
  // floats, the logical viewport and the scene projection's transform call.
  struct {
    uint32_t root_scene, scene_tag, scene_id, scene_state;
    uint32_t root_hud, hud_tag, hud_mode, root_scope_bytes, root_hud_owner, owner_tag, root_trace_word;
    uint32_t matrix, matrix_copy, frustum, logical_viewport, transform_caller;
  } scene;
  // Seamless loading: the root's second scene slot and resource loader, the
  // scene's resource queue, and the loader's size and fields.
  struct {
    uint32_t root_second_scene, root_loader, scene_queue;
    uint32_t loader_bytes, pending, type, asset, io_first, io_second, status, file_name, errors, class1, class11;
  } loading;
  // Early Test Runs: the chapter word, the soul collection, the Test Run
  // areas, and the Test Run menu's layout (its pointer block with the menu
  // source, list header, four list buffers and source data, and the four
  // lists' places and record counts in the source data).
  struct {
    uint32_t chapter, soul_bitmap, area_table, soul_grid, soul_entries;
    uint32_t root_menu, menu_tag, menu_block, source, header, lists[4], data, unlocked_areas;
    uint32_t list_offsets[4], list_records[4];
  } test_runs;
};

// The profile of the title build this program was generated from.
const title_mod_profile* title_mod_build_profile();
// Replaces the build's profile for the next attach (null: the build's own).
void title_mods_use_profile(const title_mod_profile* profile);

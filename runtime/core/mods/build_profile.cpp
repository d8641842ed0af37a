// The mod profile of the linked title build, read from the named constants of
// its build profile. A value the profile does not give reads as 0, which keeps
// the feature that needs it inactive (the demo title gives none).
#include "runtime/core/mods/title_mod_profile.h"
#include "runtime/generated/generated_abi.h"

#include <string>

namespace {

// Keys are plain strings, so a misspelt one still compiles and then behaves like a value the
// profile does not give.
uint32_t v(const char* name) { return pilot_profile_lookup(name); }

title_mod_profile from_build() {
  // Value-initialised, so a member not assigned below is zero or null.
  title_mod_profile p{};
  // Taken straight from the generated build data, not looked up by name.
  p.build_identity = pilot_profile_xbe_sha256;
  p.chapter_query_caller = v("mod_chapter_query_caller");
  p.chapter_object = v("mod_chapter_object");
  p.boost_request_caller = v("mod_boost_request_caller");
  p.boost_other_caller = v("mod_boost_other_caller");
  p.root_pointer = v("mod_root_pointer");
  p.heap_low = v("mod_heap_low");
  p.heap_end = v("mod_heap_end");
  p.held_button_word = v("mod_held_button_word");
  // The braces fill members by position, here and in the groups below, so the order must match the
  // struct's declaration. Two swapped keys would still compile and put each value in the other's
  // member.
  p.cutscene = {v("mod_root_cutscene"),  v("mod_root_cutscene_player"), v("mod_root_scene"),
                v("mod_cutscene_tag"),   v("mod_cutscene_player_tag"),  v("mod_scene_tag"),
                v("mod_cutscene_sign"),  v("mod_cutscene_player"),      v("mod_cutscene_mode"),
                v("mod_cutscene_event"), v("mod_cutscene_companion"),   v("mod_player_scene"),
                v("mod_player_event"),   v("mod_scene_state")};
  p.pad_words = v("mod_pad_words");
  p.startup = {v("mod_root_startup_screen"), v("mod_startup_screen_tag"), v("mod_startup_state"),
               v("mod_startup_warning_timer"), v("mod_startup_input_latch")};
  // The keys for the root scene, scene tag and scene state are also read into `cutscene`, so
  // changing one in the build profile affects both groups.
  p.scene = {
      v("mod_root_scene"),      v("mod_scene_tag"),     v("mod_scene_id"),         v("mod_scene_state"),
      v("mod_root_hud"),        v("mod_hud_tag"),       v("mod_hud_mode"),         v("mod_root_scope_bytes"),
      v("mod_root_hud_owner"),  v("mod_hud_owner_tag"), v("mod_root_trace_word"),  v("mod_projection_matrix"),
      v("mod_projection_copy"), v("mod_frustum"),       v("mod_logical_viewport"), v("mod_scene_transform_caller")};
  p.loading = {v("mod_root_second_scene"), v("mod_root_loader"),   v("mod_scene_queue"),      v("mod_loader_bytes"),
               v("mod_loader_pending"),    v("mod_loader_type"),   v("mod_loader_asset"),     v("mod_loader_io_first"),
               v("mod_loader_io_second"),  v("mod_loader_status"), v("mod_loader_file_name"), v("mod_loader_errors"),
               v("mod_loader_class1"),     v("mod_loader_class11")};
  // A reference, so the assignments below land in `p` itself; a copy would be lost on return.
  auto& t = p.test_runs;
  t.chapter = v("mod_chapter");
  t.soul_bitmap = v("mod_soul_bitmap");
  t.area_table = v("mod_area_table");
  t.soul_grid = v("mod_soul_grid");
  t.soul_entries = v("mod_soul_entries");
  t.root_menu = v("mod_root_test_run_menu");
  t.menu_tag = v("mod_test_run_menu_tag");
  t.menu_block = v("mod_test_run_menu_block");
  t.source = v("mod_test_run_source");
  t.header = v("mod_test_run_header");
  t.lists[0] = v("mod_test_run_list_0");
  t.lists[1] = v("mod_test_run_list_1");
  t.lists[2] = v("mod_test_run_list_2");
  t.lists[3] = v("mod_test_run_list_3");
  t.data = v("mod_test_run_data");
  t.unlocked_areas = v("mod_test_run_unlocked_areas");
  for (int k = 0; k < 4; ++k) {
    const std::string n = std::to_string(k);
    // For k = 2 the key is mod_test_run_list_offset_2. The joined string is a temporary that lives
    // until the end of this statement, long enough for the lookup.
    t.list_offsets[k] = v(("mod_test_run_list_offset_" + n).c_str());
    t.list_records[k] = v(("mod_test_run_list_records_" + n).c_str());
  }
  return p;
}

}  // namespace

const title_mod_profile* title_mod_build_profile() {
  // Built on the first call, and only once even if several threads arrive together. Later calls
  // return the same pointer, which stays valid until the program's statics are destroyed.
  static const title_mod_profile profile = from_build();
  return &profile;
}

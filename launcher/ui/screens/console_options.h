// The options that hosts of the library's other consoles offer and that this
// program's host configuration and model never carry: saves and accessory
// paks, the online identity, the solar sensor, multitap and stylus, host
// shortcuts and assist tools, and the display options of the video page.
// One process-wide record holds them; zeroed, it offers nothing, which is
// what the Xbox launcher sees. Tests and other hosts fill it before drawing.
#pragma once

#include <cstdint>

#include "launcher_model.h"

namespace launcher {

// A cartridge plugged into a Transfer Pak, as the host reported it.
struct PakCartridgeFacts {
  char title[64];
  char save_text[64];
  char id[32];
  int32_t colour;  // 1..4, 0 unknown
};

struct SaveOptions {
  int32_t save_kind;          // 0 none, 1 battery save, 2 memory cards
  int32_t memory_card_count;  // of the profile
  uint8_t card_enabled[2];
  char card_path[2][512];
  uint16_t card_usage[2];      // bit k: block k holds data, as last read
  uint8_t card_usage_read[2];  // card_usage holds a reading of card_path
  // Netplay ("zov"): which of this machine's card slots it would bring to a
  // match (0 slot 1), and whether it offers that card.
  int32_t card_seat_choice;
  uint8_t card_offered;
  const char* battery_save_path;
  const char* pass_code_file;
  const char* pass_code_text_file;
  const char* pass_code_label;
  const char* pass_code_label2;
  char pass_code[16];
  // Accessory paks, per port.
  uint8_t paks_offered;
  int32_t pak_state[4];  // 1 on, -1 off, 0 on once a cartridge is chosen
  char pak_rom[4][512];
  char pak_save[4][512];
  PakCartridgeFacts cartridge[4];
};

struct IdentityOptions {
  uint8_t offered;
  char player_name[64];
  const char* note;
};

struct SolarOptions {
  uint8_t offered;
  int32_t mode;  // 0 live, 1 fixed level
  int32_t level;
  char postal_code[16];
  char country[8];
  int32_t full_sun;  // W/m²; below 1 reads as 900
};

// One entry of a profile's controller-type list.
struct ControllerTypeEntry {
  int32_t id;
  const char* name;
  int32_t buttons;
};

struct InputOptions {
  // Player 1 may use the keyboard together with the mouse.
  uint8_t mouse_offered;
  int32_t keyboard_mouse;
  // The controller-type buttons; without a list, "Analog" (1) and "D-Pad" (2).
  uint8_t type_choice_offered;
  const ControllerTypeEntry* types;
  int32_t type_count;
  int32_t controller_type[8];
  uint8_t multitap_available, multitap_enabled;
  uint8_t multitap_analog_available, multitap_analog;
  uint8_t stylus_available, stylus;
  uint32_t hotkey_mask;  // of the profile (bit i: hotkey i); 0x7FF without a profile
  uint8_t open_launcher_hotkey;
  // The controller configuration's further sections: motion (gyro) input,
  // the NES Zapper, and the binding editors, which this program's host
  // hides for every system.
  uint8_t gyro_offered;
  uint8_t zapper_offered;
  uint8_t binding_editors_offered;
  // The profile's binding columns per action (0 or 1: one), whether its
  // bindings are direct codes (keys and pad inputs in one column), and its
  // optional table layout: `layout_rows` x `layout_columns` action indices,
  // row by row.
  int32_t binding_columns;
  uint8_t direct_binding_codes;
  const int32_t* layout_index;
  int32_t layout_rows, layout_columns;
};

constexpr int kMaxShortcuts = 8;

struct AssistOptions {
  int32_t enabled;
  const char* description;
  uint8_t assist_flavour;  // the shortcuts are assist controls, not host shortcuts
  const char* shortcut_names[kMaxShortcuts];
  int32_t shortcut_count;
  int32_t shortcut_key[kMaxShortcuts];  // SDL scancode, <= 0 unbound
  int32_t shortcut_pad[kMaxShortcuts];  // pad binding code
  int32_t start_key[kMaxShortcuts];     // the copy "Reset" restores
  int32_t start_pad[kMaxShortcuts];
  int32_t capture_row;     // row + 1 being captured, 0 none
  int32_t capture_column;  // 0 key, 1 pad
};

// What a host offers on the video page, with its lists.
struct VideoOffers {
  uint8_t window_size, renderer, internal_resolution, antialiasing, texture_filter, fmv_filter, screen_model, scanlines,
      frame_interpolation, skip_fmv, perspective, rewind, vsync, integer_scaling, hd_pack, sharp_scaling, affine,
      frame_blend, run_ahead, shader, dynamic_resolution, render_thread;
  const char* const* renderer_names;
  const char* const* renderer_ids;
  int32_t renderer_count;
  const char* renderer_note;
  const char* const* resolution_names;
  const int32_t* resolution_values;
  int32_t resolution_count;
  const char* resolution_note;
  const char* const* texture_filter_names;
  const int32_t* texture_filter_values;
  int32_t texture_filter_count;
  const char* const* screen_model_names;  // of the profile; none gives the built-in four
  int32_t screen_model_count;
  const char* const* layout_names;
  int32_t layout_count;
  const char* const* aspect_names;
  int32_t aspect_count;
  uint32_t aspect_mask;  // bit 1 16:9, bit 2 21:9
  uint8_t aspect_badge;
  const char* aspect_label;
  const char* aspect_tooltip;
  uint32_t preset_mask;  // bit i-1: preset i offered
  int32_t detected_preset;
  const char* detection_note;
  void (*apply_preset)(int preset);
  int (*detect_preset)();
};

// The video settings beyond the settings block's window scale, fullscreen
// mode, linear filtering and rewind buffer and interval.
struct VideoValues {
  int32_t window_width, aspect, renderer_choice;
  char renderer_id[64];
  int32_t supersampling, antialiasing, texture_filter, screen_model, frame_interpolation, presentation_target, skip_fmv,
      integer_scaling, hd_textures;
  char hd_pack_folder[512];
  int32_t sharp_scaling, affine, screen_layout, perspective, rewind_enabled;
  char shader_path[512];
  int32_t fmv_filter, vsync_mode, frame_blend, run_ahead, scanlines, scanline_strength, internal_resolution,
      dynamic_resolution, dynamic_min, render_thread, present_thread, smooth_motion, quality_preset, custom_base;
};

// What a host offers on the audio page.
struct AudioOffers {
  const char* const* device_names;  // output devices; empty names are skipped
  int32_t device_count;
  uint8_t hq_audio;
  uint8_t msu1;
  const char* msu1_help;
  const char* const* language_names;
  int32_t language_count;
};

// The audio settings beyond the settings block's sample rate and volume.
struct AudioValues {
  char device[128];  // empty: the system default
  int32_t hq_audio;
  int32_t msu1_music;
  char msu1_folder[512];
  int32_t language;
};

// What a disc-based console's host knows of the chosen disc.
struct DiscFacts {
  char serial[32];  // empty: unknown
  char region[16];  // empty: unknown
  uint8_t iso_header_ok;
  int32_t subchannel_state;  // 2 subchannel file found, 1 missing, other not needed
  int32_t track_count;
  uint8_t tracks_match;
  char track_note[256];
};

// The game page's rows for other consoles: disc images, the subchannel
// file, and an MSU-1 patch offer for the chosen ROM.
struct GameOffers {
  uint8_t disc_based;  // the profile's disc flag
  uint8_t subchannel_offered;
  uint8_t online_offered;  // the disc's track layout matters for online play
  DiscFacts disc;
  uint8_t msu1_offered;
  const char* msu1_text;      // none: the built-in offer text
  char msu1_patch_path[512];  // the IPS patch the offer applies
  uint8_t msu1_skipped;       // "Skip (Play Unpatched)" was pressed
};

struct ConsoleOptions {
  GameOffers game;
  SaveOptions saves;
  IdentityOptions identity;
  SolarOptions solar;
  InputOptions input;
  AssistOptions assist;
  VideoOffers video_offers;
  VideoValues video;
  AudioOffers audio_offers;
  AudioValues audio;
};

ConsoleOptions& console_options();
// Back to nothing offered.
void reset_console_options();
// The video offers the library's configuration gives a system id (ASCII
// case-insensitive); "xbox" and unknown ids get none.
VideoOffers video_offers_for_system(const char* system_id);
// The audio offers of a system id in the same way: only "zov" has one, its
// high-quality SPU.
AudioOffers audio_offers_for_system(const char* system_id);

}  // namespace launcher

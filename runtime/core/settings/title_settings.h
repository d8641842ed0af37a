// Per-title settings file: "key = value" lines in the user's configuration
// directory, every key overridable by its environment variable. Loaded once,
// on the first lookup with a key; a missing file is created with commented
// defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" {

inline constexpr int SETTINGS_MAX_ENTRIES = 64;
inline constexpr int SETTINGS_KEY_BYTES = 64;
inline constexpr int SETTINGS_VALUE_BYTES = 512;

struct title_settings {
  int32_t resolution_scale;
  int32_t widescreen;
  double hor_plus;
  int32_t hor_plus_register;
  char widescreen_2d[16];
  int32_t anisotropy;
  char frame_cap[16];
  int32_t fps_overlay;
  int32_t fullscreen;
  int32_t vrr;
  int32_t frame_interp;
  char game_dir[512];
};

int settings_config_dir(char* buffer, size_t size);
int settings_dir(char* buffer, size_t size);
int settings_path(uint32_t title_id, char* buffer, size_t size);
void settings_set_title(uint32_t title_id);
uint32_t settings_title();
void settings_load();
void settings_parse(FILE* file);
char* settings_trim(char* text);
int settings_is_false(const char* text);
void settings_defaults(title_settings* record);
void settings_reset(title_settings* record);
int settings_load_record(const char* path, title_settings* record);
int settings_write_file(const char* path, const title_settings* record);
const char* settings_get_string(const char* variable, const char* key);
long settings_get_int(const char* variable, const char* key, long fallback);
double settings_get_double(const char* variable, const char* key, double fallback);
int settings_get_bool(const char* variable, const char* key, int fallback);
const char* settings_loaded_path();

// Forgets the loaded table so the next lookup loads again (tests only).
void settings_reset_for_tests();
// Empties the table but keeps it loaded, so lookups read only what is
// parsed next (fuzzing).
void settings_clear_entries_for_tests();

}  // extern "C"

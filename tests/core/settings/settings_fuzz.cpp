// Fuzz target of the settings file reader: any bytes parse without fault,
// and every lookup answers within the table's limits.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "runtime/core/settings/title_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  static const bool loaded = settings_get_string(nullptr, "vrr") || true;  // the one load, before any input
  (void)loaded;
  settings_clear_entries_for_tests();
  settings_parse(f);
  std::fclose(f);
  for (const char* key : {"vrr", "resolution_scale", "hor_plus", "frame_cap", "game_dir", ""}) {
    const char* v = settings_get_string(nullptr, key);
    if (v && std::strlen(v) > 511) __builtin_trap();
    (void)settings_get_int(nullptr, key, 1);
    (void)settings_get_double(nullptr, key, 1.0);
    (void)settings_get_bool(nullptr, key, 1);
  }
  return 0;
}

// Fuzzes the reader of one family of binding files (chosen when the target
// is built): any bytes as the file either load or are refused, and the
// family's writer then edits the same file without fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "input_config.h"
#include "../../support/temp_folder.h"

namespace {

using namespace launcher;

// Every input becomes a file in the working folder, is loaded by the reader of one family and is
// then changed through that family's writer, so a crash in either ends the run. All inputs share
// one process and fixed file names, so each family function drops the state of the previous input
// before it loads. Except in config, which looks for the line it wrote, no result is checked.
void put(const char* name, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (!f) std::abort();
  // An empty input may come with a null pointer, so nothing is written, but the file still exists
  // and is empty.
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

// A missing file gives the same empty string as an empty one.
std::string slurp(const char* name) {
  std::string text;
  if (FILE* f = std::fopen(name, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void generic(const uint8_t* data, size_t size) {
  put("keybinds.ini", data, size);
  controller_keybinds_forget();
  controller_keybinds_load(nullptr);
  controller_keybinds_set_key(2, 3, controller_keybinds_get_key(1, 3));
  controller_keybinds_save();
}

void zov(const uint8_t* data, size_t size) {
  put("zov.ini", data, size);
  zov_keybinds_forget();
  zov_keybinds_load("zov.ini");
  // The code comes from the fuzzed file and is raised by one, so 44 is written as 45 and the
  // writer also gets codes the file didn't contain.
  zov_keybinds_set_slot("zov.ini", 4, 23, 1, zov_keybinds_get_slot("zov.ini", 0, 0, 1) + 1);
}

void n64(const uint8_t* data, size_t size) {
  put("input.cfg", data, size);
  n64_input_forget();
  n64_input_reload("input.cfg");
  int kind = 0, value = 0;
  n64_input_get("input.cfg", 1, 17, 1, &kind, &value);
  char text[32];
  n64_binding_text(kind, value, text, sizeof text);
  // A binding read from device 1 is stored for device 0, so the writer meets kinds and values that
  // came from another device.
  n64_input_set("input.cfg", 0, 17, 1, kind, value);
}

void nes(const uint8_t* data, size_t size) {
  put("nes.ini", data, size);
  nes_keybinds_forget();
  nes_keybinds_load("nes.ini");
  nes_keybinds_set("nes.ini", 3, 7, nes_camera_key("nes.ini", 11));
  nes_set_zapper_options("nes.ini", false, true);
}

void genesis(const uint8_t* data, size_t size) {
  put("settings.ini", data, size);
  genesis_settings_forget();
  genesis_settings_load("settings.ini");
  int kind = 0, index = 0, direction = 0;
  genesis_pad_binding("settings.ini", 3, 11, &kind, &index, &direction);
  genesis_set_pad_binding("settings.ini", 1, 0, kind, index, direction);
}

void gameboy(const uint8_t* data, size_t size) {
  put("prefs.ini", data, size);
  gb_prefs_forget();
  gb_prefs_load("prefs.ini");
  gb_prefs_set_key("prefs.ini", 7, 1, gb_prefs_key("prefs.ini", 0, 0));
}

void pad_store(const uint8_t* data, size_t size) {
  put("input.ini", data, size);
  pad_store_release_all();
  char guid[40] = "", name[64] = "";
  // The GUID is taken from the fuzzed file itself, so this branch runs only when the reader found
  // a pad in it.
  if (pad_store_pad_at(&kZovPadSpec, "input.ini", 0, guid, sizeof guid, name, sizeof name)) {
    char text[48];
    pad_store_binding_text(&kZovPadSpec, "input.ini", guid, 3, text, sizeof text);
    pad_store_set_binding(&kZovPadSpec, "input.ini", guid, 3, 2, 1, -1);
  }
  // The second spec writes to the same file, whether or not a pad was found.
  pad_store_remember_pad(&kN64PadSpec, "input.ini", "00ff", "Pad", 12);
}

void config(const uint8_t* data, size_t size) {
  put("config.ini", data, size);
  auto model = std::make_unique<LauncherModel>();
  std::memset(model.get(), 0, sizeof *model);
  launcher_input_forget();
  launcher_load_input_bindings(model.get(), "config.ini", nullptr);
  char map[12][48];
  config_read_pad_map(1, map);
  char value[64];
  config_read_pad_profile_value("ab", "Name", value, sizeof value);
  ini_write_value("config.ini", "Controller.ab", "k", "v");
  // The line is there afterwards, whatever the file held.
  if (size < 1024 * 1024 && slurp("config.ini").find("k = v\n") == std::string::npos) std::abort();
}

// The build picks an entry by its position, from 0 for generic to 7 for config, so reordering the
// table changes what each target tests.
void (*const kFamilies[])(const uint8_t*, size_t) = {generic, zov, n64, nes, genesis, gameboy, pad_store, config};

}  // namespace

// The folder is static so that it lasts until the process exits, and entering it comes before any
// input because the families use relative names.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The files the families write go to a folder removed when the fuzzer exits.
  static const plov_support::temp_folder folder("plov-input-fuzz");
  if (chdir(folder.c_str()) != 0) std::abort();
  // The keybinds' console lines would flood the fuzzer's output.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kFamilies[PLOV_INPUT_FAMILY](data, size);
  return 0;
}

// Console tools: the console setup and boot choice files, the saved-design
// (graffiti) requests exchanged with the outside host through a folder, and
// the kernel-dump check. All of it runs on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher_settings.h"

namespace launcher {

struct SavedDesign {
  uint32_t slot;
  uint32_t size_class;
  uint32_t detail;
  uint32_t width;
  uint32_t height;
  uint32_t thumb_width;
  uint32_t thumb_height;
  uint8_t flag;
  char sha256[65];
  const uint8_t* thumbnail;  // RGBA, null when the design has none
};
static_assert(sizeof(SavedDesign) == 104);

// A design of the last gallery read, with its own thumbnail pixels.
struct StoredDesign {
  SavedDesign info;
  std::vector<uint8_t> pixels;
};

using ConsoleToolsFn = void (*)(void* user);

// Fixed layout read by the screens; the trailing members are private to the
// console tools code.
struct QuorvinConsoleTools {
  uint32_t acknowledged;
  uint32_t locked;
  uint32_t zero;
  char kernel_path[4096];
  char eeprom_path[4096];
  char storage_path[4096];
  char hdd_path[4096];
  uint8_t boot_offered;
  uint8_t boot_enabled;
  char boot_kernel_path[4096];
  char boot_status[512];
  ConsoleToolsFn save_boot_choice;
  ConsoleToolsFn save_console_choice;
  uint8_t import_enabled;
  uint8_t request_pending;
  uint8_t refresh_wanted;
  int32_t slot_count;
  char status[1024];
  char capacity[512];
  int (*stage_artwork_import_request)(void* user, const char* game, const char* source, int size, int fit, int density,
                                      const unsigned char* pixels, int width, int height);
  int (*stage_saved_design_request)(void* user, const char* game, const char* action, uint32_t slot, const char* sha);
  int (*console_tools_design_info)(void* user, int index, SavedDesign* out);
  const uint8_t* (*console_tools_gallery_state)(void* user, int* width, int* height);
  uint32_t gallery_generation;
  uint32_t artwork_generation;
  uint32_t design_count;
  int32_t preview_slot;
  uint8_t gallery_loaded;
  ConsoleToolsFn read_image_import_result;
  void* user;

  std::vector<StoredDesign> designs;
  std::vector<uint8_t> preview_pixels;
  uint32_t preview_width;
  uint32_t preview_height;
  // The first-run prompt's answers of this run: the user went to choose the
  // console files, or skipped them (which saved the choice as acknowledged).
  uint8_t files_chosen;
  uint8_t files_skipped;
};
static_assert(offsetof(QuorvinConsoleTools, kernel_path) == 12);
static_assert(offsetof(QuorvinConsoleTools, hdd_path) == 12300);
static_assert(offsetof(QuorvinConsoleTools, boot_offered) == 16396);
static_assert(offsetof(QuorvinConsoleTools, boot_kernel_path) == 16398);
static_assert(offsetof(QuorvinConsoleTools, boot_status) == 20494);
static_assert(offsetof(QuorvinConsoleTools, save_boot_choice) == 21008);
static_assert(offsetof(QuorvinConsoleTools, import_enabled) == 21024);
static_assert(offsetof(QuorvinConsoleTools, slot_count) == 21028);
static_assert(offsetof(QuorvinConsoleTools, status) == 21032);
static_assert(offsetof(QuorvinConsoleTools, capacity) == 22056);
static_assert(offsetof(QuorvinConsoleTools, stage_artwork_import_request) == 22568);
static_assert(offsetof(QuorvinConsoleTools, gallery_generation) == 22600);
static_assert(offsetof(QuorvinConsoleTools, preview_slot) == 22612);
static_assert(offsetof(QuorvinConsoleTools, gallery_loaded) == 22616);
static_assert(offsetof(QuorvinConsoleTools, read_image_import_result) == 22624);
static_assert(offsetof(QuorvinConsoleTools, user) == 22632);

struct LauncherCatalog;

// Gives the record its starting values (done by the catalog reader).
void init_console_tools(QuorvinConsoleTools& tools, LauncherCatalog* owner);
// Fills the function slots; `main` does it when the catalog has a console record.
void wire_console_tools(LauncherCatalog& catalog);

// Process-wide pointer to the console tools of this run; null without a console record.
extern QuorvinConsoleTools* g_console_tools;

int stage_saved_design_request(void* user, const char* game, const char* action, uint32_t slot, const char* sha);
int stage_artwork_import_request(void* user, const char* game, const char* source, int size, int fit, int density,
                                 const unsigned char* pixels, int width, int height);
void read_image_import_result(void* user);
int console_tools_design_info(void* user, int index, SavedDesign* out);
const uint8_t* console_tools_gallery_state(void* user, int* width, int* height);
void save_console_choice(void* user);  // throws "Could not save console setup choices"
void save_boot_choice(void* user);
int check_kernel_dump_selection(const char* path, BiosInfo* out);

}  // namespace launcher

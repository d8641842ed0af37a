// The standard in-game menu: the display, graphics, audio and system rows a
// game host picks by mask, followed by the host's own rows.
#include <cstdlib>
#include <cstring>

#include "runtime_menu.h"

namespace {

// Labels are looked up by position: the Fullscreen row below runs from 0 to 2 and gives a count of
// 3. Adding a label to this or the filter lists means raising both numbers in the row that uses
// it.
const char* const kFullscreen[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilter[] = {"Nearest", "Linear"};
const char* const kFmvFilter[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// Ranges whose maximum comes from the configuration.
enum Limit { kFixed, kWindowScale, kResolutionScale, kStateSlots, kViewMode };

// Template for one item. `bit` is a position in the configuration's `item_mask`, and `limit` names
// the configuration value that replaces `max` or the choices at creation. The text pointers go
// into the items uncopied, so they must point at storage that lasts, such as the literals used
// here.
struct StandardRow {
  int bit;
  const char* key;
  const char* section;
  const char* label;
  uint32_t kind;
  int32_t min, max, step;
  Limit limit;
  const char* const* choices;
  uint64_t choice_count;
  const char* help;
  const char* prompt;
};

constexpr uint32_t kToggle = RUNTIME_MENU_TOGGLE, kRange = RUNTIME_MENU_RANGE, kChoice = RUNTIME_MENU_CHOICE,
                   kAction = RUNTIME_MENU_ACTION;

// In the order the rows are generated; bit 19 gives two rows.
const StandardRow kRows[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", kChoice, 0, 2, 1, kFixed, kFullscreen, 3,
     "Choose windowed or fullscreen output.", nullptr},
    {1, "display.window_scale", "Display", "Window scale", kRange, 1, 0, 1, kWindowScale, nullptr, 0,
     "Resize the window in native-size steps.", nullptr},
    {2, "display.view_mode", "Display", "View mode", kChoice, 0, 2, 1, kViewMode, nullptr, 0,
     "Native, fixed widescreen, or live window aspect.", nullptr},
    {3, "display.widescreen_hud", "Display", "Edge HUD", kToggle, 0, 1, 1, kFixed, nullptr, 0,
     "Anchor status groups to widescreen edges.", nullptr},
    {19, "display.menu_dim", "Display", "Game dimming", kRange, 0, 100, 10, kFixed, nullptr, 0,
     "How dark the game gets behind a menu.", nullptr},
    {19, "display.menu_opacity", "Display", "Menu opacity", kRange, 0, 100, 10, kFixed, nullptr, 0,
     "How solid the menus' backgrounds are.", nullptr},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", kToggle, 0, 1, 1, kFixed, nullptr, 0,
     "Snap output to whole native-pixel multiples.", nullptr},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", kToggle, 0, 1, 1, kFixed, nullptr, 0,
     "Smooth the final game image.", nullptr},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", kChoice, 0, 1, 1, kFixed, kTextureFilter, 2,
     "Choose nearest or linear sampling.", nullptr},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", kChoice, 0, 3, 1, kFixed, kFmvFilter, 4,
     "Choose how full-motion video is scaled up.", nullptr},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", kRange, 1, 0, 1, kResolutionScale, nullptr, 0,
     "Set the internal rendering resolution.", nullptr},
    {8, "graphics.color_correction", "Graphics", "Color correction", kToggle, 0, 1, 1, kFixed, nullptr, 0,
     "Use display-aware handheld color correction.", nullptr},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", kToggle, 0, 1, 1, kFixed, nullptr, 0,
     "Simulate the original LCD response.", nullptr},
    {10, "audio.enabled", "Audio", "Audio", kToggle, 0, 1, 1, kFixed, nullptr, 0, "Enable or mute game audio output.",
     nullptr},
    {11, "audio.volume", "Audio", "Volume", kRange, 0, 100, 5, kFixed, nullptr, 0, "Set the in-game mixer volume.",
     nullptr},
    {12, "system.resume", "System", "Resume game", kAction, 0, 0, 0, kFixed, nullptr, 0,
     "Close settings and return to the game.", nullptr},
    {21, "system.state_slot", "System", "State slot", kRange, 1, 0, 1, kStateSlots, nullptr, 0,
     "The slot Save state and Load state use.", nullptr},
    {13, "system.save_state", "System", "Save state", kAction, 0, 0, 0, kFixed, nullptr, 0, "Save the current state.",
     nullptr},
    {14, "system.load_state", "System", "Load state", kAction, 0, 0, 0, kFixed, nullptr, 0,
     "Load the current state slot.", nullptr},
    {20, "system.pause_in_menu", "System", "Pause in menu", kToggle, 0, 1, 1, kFixed, nullptr, 0,
     "Hold the game while a menu is open.", nullptr},
    {15, "system.reset", "System", "Reset game", kAction, 0, 0, 0, kFixed, nullptr, 0, "Reset the emulated machine.",
     nullptr},
    {17, "system.return_to_launcher", "System", "Return to launcher", kAction, 0, 0, 0, kFixed, nullptr, 0,
     "Close the game, open the launcher. Press twice.", "Press again for the launcher"},
    {18, "system.quit", "System", "Quit game", kAction, 0, 0, 0, kFixed, nullptr, 0, "Close the game. Press twice.",
     "Press again to quit"},
};

// Indexed by view mode number, for modes the configuration gives no label.
const char* const kViewModeDefaults[3] = {"Native", "16:9 fixed", "Adaptive"};

// Zero and negative values count as not set. The fallback is the caller's choice: (0, 8) gives 8,
// (-1, 10) gives 10 and (4, 8) gives 4.
int32_t or_eight(int32_t v, int32_t fallback) { return v > 0 ? v : fallback; }

}  // namespace

// Works in two passes over the table: the first counts the selected rows so the arrays can be
// sized, the second fills them and appends the host's items. Both passes must apply the same mask
// test, or the fill would run past the arrays. Returns null for no configuration, no rows, an
// oversized count, failed allocation or a menu that cannot be created.
RuntimeMenu* runtime_menu_create_standard(const RuntimeMenuStandardConfig* config) {
  if (!config) return nullptr;
  const uint64_t mask = config->item_mask;
  uint64_t standard = 0;
  // Rows are counted rather than mask bits because a bit can select several rows: a mask with only
  // bit 19 set gives 2.
  for (const StandardRow& row : kRows)
    if (mask & (1ull << row.bit)) ++standard;
  // A count without an array is ignored, so the copy loop further down never reads through null.
  const uint64_t extra = config->extra_items ? config->extra_count : 0;
  // Dividing the limit instead of multiplying the count keeps the check itself from wrapping. The
  // subtraction cannot go below zero, as `standard` is at most the length of the small table.
  if (extra > (UINT64_MAX / sizeof(RuntimeMenuItem)) - standard) return nullptr;
  const uint64_t total = standard + extra;
  if (total == 0) return nullptr;

  // Zeroed memory matters: fields that the fill loop leaves alone, such as `choice_values` on
  // every row but the view mode, stay null.
  auto* items = static_cast<RuntimeMenuItem*>(std::calloc(total, sizeof(RuntimeMenuItem)));
  auto* labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
  auto* values = static_cast<int32_t*>(std::calloc(3, sizeof(int32_t)));
  // Bits 17 and 18 select the rows that have a prompt in the table. With either one set, the
  // prompt array runs parallel to all items, the host's included; otherwise it stays null.
  const bool confirmations = mask & ((1ull << 17) | (1ull << 18));
  auto* prompts = confirmations ? static_cast<const char**>(std::calloc(total, sizeof(const char*))) : nullptr;
  // Usable after any partial failure, because free accepts null.
  auto give_up = [&]() -> RuntimeMenu* {
    std::free(items);
    std::free(labels);
    std::free(values);
    std::free(prompts);
    return nullptr;
  };
  if (!items || !labels || !values || (confirmations && !prompts)) return give_up();

  uint64_t view_count = 0;
  for (int i = 0; i < 3; ++i) {
    // Mode 0 is listed whatever the options say; modes 1 and 2 need their bit. Options of 4 give
    // the labels of modes 0 and 2, the values {0, 2} and a count of 2, so the second choice still
    // stands for mode 2.
    if (i > 0 && !(config->view_mode_options & (1u << i))) continue;
    labels[view_count] = config->view_mode_labels[i] ? config->view_mode_labels[i] : kViewModeDefaults[i];
    values[view_count] = i;
    ++view_count;
  }

  uint64_t n = 0;
  for (const StandardRow& row : kRows) {
    if (!(mask & (1ull << row.bit))) continue;
    RuntimeMenuItem& item = items[n];
    item.key = row.key;
    item.section = row.section;
    item.label = row.label;
    item.help = row.help;
    item.kind = row.kind;
    item.min = row.min;
    item.max = row.max;
    item.step = row.step;
    item.choice_labels = row.choices;
    item.choice_count = row.choice_count;
    // The three configured ranges have a minimum of 1 and a maximum of 0 in the table, which is an
    // empty range until the maximum is set here.
    switch (row.limit) {
      case kWindowScale:
        item.max = or_eight(config->window_scale_max, 8);
        break;
      case kResolutionScale:
        item.max = or_eight(config->resolution_scale_max, 8);
        break;
      case kStateSlots:
        item.max = or_eight(config->state_slots, 10);
        break;
      case kViewMode:
        // The two arrays belong together: position k in one describes position k in the other, and
        // only the first `view_count` entries are filled.
        item.choice_labels = labels;
        item.choice_values = values;
        item.choice_count = view_count;
        break;
      case kFixed:
        break;
    }
    if (prompts) prompts[n] = row.prompt ? row.prompt : "";
    ++n;
  }
  // `n` carries on from the standard rows, which puts the host's items last. The struct copy is
  // shallow, so pointers inside an item still refer to the host's data.
  for (uint64_t i = 0; i < extra; ++i, ++n) {
    items[n] = config->extra_items[i];
    if (prompts) prompts[n] = "";
  }

  // Works on a copy because the configuration is const. Only the item list and its count are
  // replaced; everything else the host supplied is passed on as it is.
  RuntimeMenuHost host = config->host;
  host.items = items;
  host.item_count = total;
  RuntimeMenu* menu = runtime_menu_create(&host);
  if (!menu) return give_up();
  // The menu takes over the arrays only once it exists; until then `give_up` frees them. The label
  // and value arrays are handed over along with the items because the view mode item points into
  // them.
  menu->owned_items = items;
  menu->view_mode_labels = labels;
  menu->view_mode_values = values;
  menu->prompts = prompts;
  return menu;
}

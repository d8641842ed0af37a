// The in-game settings menu offered to a game host: a list of setting rows
// the host describes, navigated by the host's button events, and drawn either
// into a 32-bit pixel buffer or as a Dear ImGui overlay. The menu keeps no
// setting values; every value goes through the host's callbacks, addressed by
// the row's dotted key. Plain functions over plain records with C linkage;
// every function accepts an absent menu or item and then does nothing or
// returns 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum RuntimeMenuKind {
  RUNTIME_MENU_TOGGLE = 0,
  RUNTIME_MENU_RANGE = 1,
  RUNTIME_MENU_CHOICE = 2,
  RUNTIME_MENU_ACTION = 3,
  RUNTIME_MENU_TEXT = 4,
};

enum RuntimeMenuEvent {
  RUNTIME_MENU_EVENT_MENU = 0,
  RUNTIME_MENU_EVENT_BACK = 1,
  RUNTIME_MENU_EVENT_UP = 2,
  RUNTIME_MENU_EVENT_DOWN = 3,
  RUNTIME_MENU_EVENT_LEFT = 4,
  RUNTIME_MENU_EVENT_RIGHT = 5,
  RUNTIME_MENU_EVENT_ACCEPT = 6,
};

// One setting row. Every text is borrowed from the host.
typedef struct RuntimeMenuItem {
  const char* key;      // dotted setting key, may be absent
  const char* section;  // "Section/Group/..."; absent or empty is "Settings"
  const char* label;
  const char* help;        // footer text while selected; absent or empty: the renderer's hint
  uint32_t kind;           // RuntimeMenuKind
  int32_t min, max, step;  // a step of 0 or less counts as 1
  const char* const* choice_labels;
  uint64_t choice_count;
  const int32_t* choice_values;  // absent: choice i stands for min + i
} RuntimeMenuItem;

typedef struct RuntimeMenuHost {
  const char* title;             // absent: "Settings"
  const char* subtitle;          // may be absent
  const RuntimeMenuItem* items;  // kept by pointer: must outlive the menu
  uint64_t item_count;
  void* user;  // first argument of every callback
  int (*get_value)(void* user, const RuntimeMenuItem* item, int32_t* out);
  int (*set_value)(void* user, const RuntimeMenuItem* item, int32_t value);
  int (*activate)(void* user, const RuntimeMenuItem* item);
  int (*is_enabled)(void* user, const RuntimeMenuItem* item);  // absent: all enabled
  void (*on_changed)(void* user);
  void (*on_open_changed)(void* user, int open);
  int (*get_text)(void* user, const RuntimeMenuItem* item, char* buffer, size_t size);
  int (*set_text)(void* user, const RuntimeMenuItem* item, const char* text);
  const char* system_id;     // chooses the colour theme of both renderers
  const char* select_label;  // overlay footer; absent: "Select"
  const char* back_label;    // overlay footer; absent: "Back"
  uint32_t layout_flags;     // RUNTIME_MENU_LAYOUT_*
} RuntimeMenuHost;

#define RUNTIME_MENU_LAYOUT_TOUCH 1u

#define RUNTIME_MENU_MAX_DEPTH 8
#define RUNTIME_MENU_GROUP_PATH_MAX 191
#define RUNTIME_MENU_TOAST_MAX 47
#define RUNTIME_MENU_EDIT_SIZE 128
#define RUNTIME_MENU_MESSAGE_TITLE_MAX 95
#define RUNTIME_MENU_MESSAGE_BODY_MAX 319

// The menu context, created and owned by the library. Renderers read it;
// hosts change it only through the functions below.
typedef struct RuntimeMenu {
  RuntimeMenuHost host;
  char** sections;  // first path components, in order of first appearance
  uint64_t section_count;
  uint64_t section;    // current section index
  uint64_t selection;  // row of the current listing
  uint32_t open;
  uint32_t in_section;  // 0: the section list
  char group_path[RUNTIME_MENU_GROUP_PATH_MAX + 1];
  uint64_t group_depth;
  uint64_t group_rows[RUNTIME_MENU_MAX_DEPTH];  // the row entered at each level
  int32_t toast_ticks;                          // 1/60 s each
  float toast_fraction;
  char toast[RUNTIME_MENU_TOAST_MAX + 1];
  const RuntimeMenuItem* pending;  // waits for its second press
  uint32_t editing;
  char edit[RUNTIME_MENU_EDIT_SIZE];
  float dim;      // 0..1, default 150/255
  float opacity;  // 0..1, default 1
  char message_title[RUNTIME_MENU_MESSAGE_TITLE_MAX + 1];
  char message_body[RUNTIME_MENU_MESSAGE_BODY_MAX + 1];
  // Owned by a standard menu only.
  RuntimeMenuItem* owned_items;
  const char** view_mode_labels;
  int32_t* view_mode_values;
  const char** prompts;  // one per item, "" where none; absent without confirmations
} RuntimeMenu;

// Standard items, by bit of RuntimeMenuStandardConfig::item_mask.
enum RuntimeMenuStandardItem {
  RUNTIME_MENU_STD_FULLSCREEN = 1 << 0,
  RUNTIME_MENU_STD_WINDOW_SCALE = 1 << 1,
  RUNTIME_MENU_STD_VIEW_MODE = 1 << 2,
  RUNTIME_MENU_STD_WIDESCREEN_HUD = 1 << 3,
  RUNTIME_MENU_STD_INTEGER_SCALE = 1 << 4,
  RUNTIME_MENU_STD_LINEAR_FILTER = 1 << 5,
  RUNTIME_MENU_STD_TEXTURE_FILTER = 1 << 6,
  RUNTIME_MENU_STD_RESOLUTION_SCALE = 1 << 7,
  RUNTIME_MENU_STD_COLOR_CORRECTION = 1 << 8,
  RUNTIME_MENU_STD_LCD_GHOSTING = 1 << 9,
  RUNTIME_MENU_STD_AUDIO_ENABLED = 1 << 10,
  RUNTIME_MENU_STD_VOLUME = 1 << 11,
  RUNTIME_MENU_STD_RESUME = 1 << 12,
  RUNTIME_MENU_STD_SAVE_STATE = 1 << 13,
  RUNTIME_MENU_STD_LOAD_STATE = 1 << 14,
  RUNTIME_MENU_STD_RESET = 1 << 15,
  RUNTIME_MENU_STD_FMV_FILTER = 1 << 16,
  RUNTIME_MENU_STD_RETURN_TO_LAUNCHER = 1 << 17,
  RUNTIME_MENU_STD_QUIT = 1 << 18,
  RUNTIME_MENU_STD_MENU_LOOK = 1 << 19,  // game dimming and menu opacity
  RUNTIME_MENU_STD_PAUSE_IN_MENU = 1 << 20,
  RUNTIME_MENU_STD_STATE_SLOT = 1 << 21,
};

#define RUNTIME_MENU_VIEW_FIXED_WIDE 2u  // offer "16:9 fixed"
#define RUNTIME_MENU_VIEW_ADAPTIVE 4u    // offer "Adaptive"

typedef struct RuntimeMenuStandardConfig {
  RuntimeMenuHost host;  // items and item_count are ignored
  uint64_t item_mask;
  uint32_t view_mode_options;
  const char* view_mode_labels[3];     // absent: "Native", "16:9 fixed", "Adaptive"
  int32_t window_scale_max;            // 0 or less: 8
  int32_t resolution_scale_max;        // 0 or less: 8
  const RuntimeMenuItem* extra_items;  // copied after the standard items
  uint64_t extra_count;
  int32_t state_slots;  // 0 or less: 10
} RuntimeMenuStandardConfig;

RuntimeMenu* runtime_menu_create(const RuntimeMenuHost* host);
RuntimeMenu* runtime_menu_create_standard(const RuntimeMenuStandardConfig* config);
void runtime_menu_destroy(RuntimeMenu* menu);

int runtime_menu_is_open(const RuntimeMenu* menu);
int runtime_menu_is_editing(const RuntimeMenu* menu);
void runtime_menu_open(RuntimeMenu* menu);
void runtime_menu_close(RuntimeMenu* menu);
// 1 when the menu took the event.
int runtime_menu_handle_event(RuntimeMenu* menu, int event, int pressed, int repeat);
void runtime_menu_adjust(RuntimeMenu* menu, int direction, int activate, int repeat);

uint64_t runtime_menu_row_count(const RuntimeMenu* menu);
// The row's item, or none for a group row (its name goes to the buffer) and
// for an index out of range.
const RuntimeMenuItem* runtime_menu_row(const RuntimeMenu* menu, uint64_t index, char* name, size_t size);
int runtime_menu_enter_group(RuntimeMenu* menu, uint64_t row);
int runtime_menu_leave_group(RuntimeMenu* menu);
void runtime_menu_current_path(const RuntimeMenu* menu, char buffer[256]);
void runtime_menu_breadcrumb(const RuntimeMenu* menu, char* buffer, size_t size);
uint64_t runtime_menu_section_item_count(const RuntimeMenu* menu, uint64_t section);
const RuntimeMenuItem* runtime_menu_section_item(const RuntimeMenu* menu, uint64_t section, uint64_t n);

int runtime_menu_is_enabled(const RuntimeMenu* menu, const RuntimeMenuItem* item);
int runtime_menu_get_value(const RuntimeMenu* menu, const RuntimeMenuItem* item, int32_t* out);
int runtime_menu_get_text(const RuntimeMenu* menu, const RuntimeMenuItem* item, char* buffer, size_t size);
int runtime_menu_set_text(RuntimeMenu* menu, const RuntimeMenuItem* item, const char* text);
// The prompt a standard menu's item asks before it acts, or none.
const char* runtime_menu_confirm_prompt(const RuntimeMenu* menu, const RuntimeMenuItem* item);

void runtime_menu_set_opacity(RuntimeMenu* menu, float dim, float opacity);
void runtime_menu_show_toast(RuntimeMenu* menu, const char* text);
int runtime_menu_confirm(RuntimeMenu* menu, const RuntimeMenuItem* item, const char* prompt);
void runtime_menu_set_message(RuntimeMenu* menu, const char* title, const char* body);
int runtime_menu_has_message(const RuntimeMenu* menu);
void runtime_menu_select_section(RuntimeMenu* menu, uint64_t index);
void runtime_menu_show_sections(RuntimeMenu* menu);

// ---- Pixel-buffer renderer: rows of 0xAARRGGBB words (B, G, R, A in memory).

typedef struct RuntimeMenuPalette {
  uint32_t panel, line, selection, accent, text, highlight;  // 0xRRGGBB
} RuntimeMenuPalette;

RuntimeMenuPalette runtime_menu_palette(const char* system_id);
void runtime_menu_fill_rect(uint32_t* pixels, int width, int height, int pitch, int x, int y, int w, int h,
                            uint32_t colour, int alpha);
void runtime_menu_draw_frame(uint32_t* pixels, int width, int height, int pitch, int x, int y, int w, int h,
                             int thickness, uint32_t colour);
// Draws the text in the built-in 5x7 font at whole-multiple `scale`; returns
// the x after the last glyph drawn.
int runtime_menu_draw_text(uint32_t* pixels, int width, int height, int pitch, int x, int y, int scale, uint32_t colour,
                           const char* text, int right_limit);
void runtime_menu_draw_message(const RuntimeMenu* menu, uint32_t* pixels, int width, int height, int pitch, int scale);
void runtime_menu_render(RuntimeMenu* menu, uint32_t* pixels, int width, int height, int pitch);

// ---- Dear ImGui overlay.

typedef struct RuntimeMenuOverlayColour {
  float r, g, b, a;
} RuntimeMenuOverlayColour;

typedef struct RuntimeMenuOverlayTheme {
  float item_spacing, value_inset, window_padding, frame_rounding, window_rounding, row_height;
  RuntimeMenuOverlayColour window_bg, pane_bg, header_hovered, button, header, border, header_active, accent, text,
      muted;
} RuntimeMenuOverlayTheme;

// Call between the Dear ImGui frame start and its render.
void runtime_menu_overlay_draw(RuntimeMenu* menu);
void runtime_menu_overlay_theme(RuntimeMenuOverlayTheme* theme, const char* system_id);
void runtime_menu_overlay_sections(RuntimeMenu* menu, const RuntimeMenuOverlayTheme* theme, int single_pane);
void runtime_menu_overlay_rows(RuntimeMenu* menu, const RuntimeMenuOverlayTheme* theme, int touch);
void runtime_menu_overlay_message(const RuntimeMenu* menu, const RuntimeMenuOverlayTheme* theme);

#ifdef __cplusplus
}
#endif

// Saves and accessory paks: memory cards, the battery-save and pass-code
// row, and the Transfer Pak panels of the pak ports.
#pragma once

#include <cstdint>
#include <string>

#include "console_options.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// Memory cards shown: the profile's count when 1 or 2, else 2.
int memory_cards_shown(int profile_count);
// Cards per row for `n` cards in `width` px with `spacing` between them.
int memory_card_columns(int n, float width, float spacing);
float memory_card_width(int columns, float width);
// Blocks in use among the 15 of a card (bit 15 is not a block).
int memory_card_used_blocks(uint16_t usage);

// The model's card operations, over the console options.
uint16_t memory_card_usage(const LauncherModel* model, int slot);
void toggle_memory_card(LauncherModel* model, int slot);
void set_memory_card_path(LauncherModel* model, int slot, const char* path);
// Formats a blank card at `path`; on failure the slot is left as it was.
void create_memory_card(LauncherModel* model, int slot, const char* path);

// Stores a pass code of 12 digits 1..8 (blanks and '-' dropped); false and
// nothing stored for anything else.
bool save_pass_code(LauncherModel* model, const char* text);

// Size of the battery save, -1 when it is missing, unreadable or no
// regular file.
long long battery_save_size(const char* path);
// Replaces the battery save with `picked`, first keeping the current file
// as "<save>.bak"; false (and the save untouched) when either cannot be
// read or written.
bool replace_save_file(const char* save_path, const char* picked);
// Keeps the save as "<save>.bak" and removes it; false when nothing was
// removed.
bool clear_save_file(const char* save_path);
// `text` cut on the right to `width` px: the longest prefix with "…" that
// fits, or "…" alone.
std::string ellipsize_text_right(const char* text, float width);

// Pak ports: the player count cut to the host's pak ports, within 0..4.
int pak_port_count(const LauncherModel* model);
bool transfer_pak_on(const LauncherModel* model, int port);
// 1 Transfer Pak, 0 none.
int pak_kind_of_port(const LauncherModel* model, int port);
bool pak_kind_has_body(int kind);
const char* pak_kind_name(int kind);
void toggle_transfer_pak(LauncherModel* model, int port);
void remove_transfer_pak(LauncherModel* model, int port);
void set_transfer_pak_rom(LauncherModel* model, int port, const char* path);
void set_transfer_pak_save(LauncherModel* model, int port, const char* path);
// "PLAYER 1 - TRANSFER PAK".
std::string pak_port_heading(int port, int kind);

// Picker completions of the pak panel; a cancel (null) does nothing.
void on_transfer_pak_rom_picked(LauncherModel* model, int port, const char* path);
void on_transfer_pak_save_picked(LauncherModel* model, int port, const char* path);

// The icon for a cartridge of `colour` (1..4) when `inserted`, else the
// empty one; colours outside 1..4 also give the empty icon.
int cartridge_icon_index(bool inserted, int colour);
// The size of a `width` x `height` picture fitted into `box_w` x `box_h`
// with its aspect kept; 0 x 0 for a picture without size.
struct FittedSize {
  float width, height;
};
FittedSize fit_picture(float width, float height, float box_w, float box_h);

void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
void draw_pak_port(LauncherModel* model, const LauncherTheme& theme, int port, float width);
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int port);

}  // namespace launcher

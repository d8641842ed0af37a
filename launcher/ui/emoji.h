// Colour emoji and flags for the launcher's texts. Each distinct emoji
// sequence is rendered once into RGBA (from the flag sheet for flags, else
// from a colour emoji font through FreeType and HarfBuzz) and registered as a
// custom glyph of the Dear ImGui atlas. Dear ImGui 1.86 here has 16-bit
// characters, so the glyphs live at private-use code points U+E000 upward.
#pragma once

#include <string>

#include <cstddef>
#include <cstdint>

#include "launcher_theme.h"

namespace launcher {

struct EmojiBitmap {
  int32_t width;
  int32_t height;
  uint8_t* pixels;  // width x height RGBA, rows top to bottom, not premultiplied
};

constexpr uint32_t kEmojiFirstCodePoint = 0xE000;
constexpr int kEmojiMaxEntries = 1024;
constexpr size_t kEmojiMaxPixelBytes = 0x7FFFFF;

// Length 1..4 and the code point; anything malformed is U+FFFD of length 1.
int utf8_decode(const uint8_t* bytes, size_t available, uint32_t* code_point);
size_t emoji_sequence_length(const uint8_t* bytes, size_t available);
bool emoji_next_run(const char* text, const char* end, const char* from, const char** start, size_t* length);

bool emoji_backend_available();
const char* emoji_backend_name();
bool emoji_rasterize(const char* sequence, size_t length, int pixel_size, EmojiBitmap* out);
void emoji_bitmap_free(EmojiBitmap* bitmap);

bool emoji_load_flag_sheet(const char* path);
bool emoji_flag_sheet_loaded();
bool emoji_flag_available(char first, char second);
bool emoji_regional_pair(const char* sequence, size_t length, char* first, char* second);
bool emoji_flag_from_sheet(char first, char second, int pixel_size, EmojiBitmap* out);

// Rewrites text for display: each emoji run becomes its glyph's code point.
void emoji_prepare_text(const char* text, char* output, size_t capacity);
// The sequence a substitute code point stands for, or null.
const char* emoji_sequence_of(uint32_t code_point, size_t* length);
void emoji_set_pixel_size(int pixel_size);
bool emoji_atlas_needs_rebuild();

void emoji_draw_flag(const LauncherTheme& theme, const char* code);

// Builds the launcher's font atlas at the given scale, with the emoji glyphs,
// re-creates the font texture and re-applies the launcher style.
void ui_build_fonts(const LauncherTheme& theme, const char* main_font, const char* japanese_font,
                    const char* symbol_font, const char* symbol_font2, float scale);

// The fonts the launcher's window builds its atlas from: the main, the
// Japanese, the symbol and the second symbol font, under the assets folder.
void ui_font_paths(std::string out[4]);

// Starts building the font atlas on a thread at the scale the window is
// expected to open at, while the window opens; ui_build_fonts takes it when
// it is asked for the same fonts at that scale with no emoji glyph to place,
// and drops it otherwise. Nothing starts while a Dear ImGui context exists,
// and ui_build_fonts_ahead_join must be called before one is created.
void ui_build_fonts_ahead(const LauncherTheme& theme, const char* main_font, const char* japanese_font,
                          const char* symbol_font, float scale);
void ui_build_fonts_ahead_join();

}  // namespace launcher

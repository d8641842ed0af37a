// The in-game menu drawn straight into a host's 32-bit pixel buffer, for
// hosts without a GUI toolkit: filled and outlined rectangles, a built-in
// 5x7 font, and a layout in whole multiples of a 224-line screen.
#include <cstdio>
#include <cstring>

#include "runtime_menu.h"
#include "runtime_menu_internal.h"

namespace {

// A 5x7 glyph: row r (0 = top) in bits 5r..5r+4, the highest of the five
// bits the leftmost column.
constexpr uint64_t glyph(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3, uint8_t r4, uint8_t r5, uint8_t r6) {
  // The mask keeps a stray high bit out of the neighbouring row. Seven rows of five bits reach bit
  // 34, so each row is widened to 64 bits before the shift.
  const uint8_t rows[7] = {r0, r1, r2, r3, r4, r5, r6};
  uint64_t g = 0;
  for (int r = 0; r < 7; ++r) g |= uint64_t(rows[r] & 0x1F) << (5 * r);
  return g;
}

// Characters 32 (space) to 95 ("_"), plain upper-case shapes.
constexpr uint64_t kFont[64] = {
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00),  // space
    glyph(0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x04),  // !
    glyph(0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00),  // "
    glyph(0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A),  // #
    glyph(0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04),  // $
    glyph(0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03),  // %
    glyph(0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D),  // &
    glyph(0x0C, 0x04, 0x08, 0x00, 0x00, 0x00, 0x00),  // '
    glyph(0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02),  // (
    glyph(0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08),  // )
    glyph(0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00),  // *
    glyph(0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00),  // +
    glyph(0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08),  // ,
    glyph(0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00),  // -
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C),  // .
    glyph(0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00),  // /
    glyph(0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E),  // 0
    glyph(0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),  // 1
    glyph(0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F),  // 2
    glyph(0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),  // 3
    glyph(0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02),  // 4
    glyph(0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),  // 5
    glyph(0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E),  // 6
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),  // 7
    glyph(0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E),  // 8
    glyph(0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C),  // 9
    glyph(0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00),  // :
    glyph(0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08),  // ;
    glyph(0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02),  // <
    glyph(0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00),  // =
    glyph(0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08),  // >
    glyph(0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04),  // ?
    glyph(0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E),  // @
    glyph(0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11),  // A
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E),  // B
    glyph(0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E),  // C
    glyph(0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C),  // D
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F),  // E
    glyph(0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10),  // F
    glyph(0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F),  // G
    glyph(0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11),  // H
    glyph(0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E),  // I
    glyph(0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C),  // J
    glyph(0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11),  // K
    glyph(0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F),  // L
    glyph(0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11),  // M
    glyph(0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11),  // N
    glyph(0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),  // O
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10),  // P
    glyph(0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D),  // Q
    glyph(0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11),  // R
    glyph(0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E),  // S
    glyph(0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04),  // T
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E),  // U
    glyph(0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04),  // V
    glyph(0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A),  // W
    glyph(0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11),  // X
    glyph(0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04),  // Y
    glyph(0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F),  // Z
    glyph(0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E),  // [
    glyph(0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00),  // backslash
    glyph(0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E),  // ]
    glyph(0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00),  // ^
    glyph(0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F),  // _
};

// Stands for control characters, "`" and "{" to DEL: a question mark cut out
// of a lit cell, so it differs from a real "?".
constexpr uint64_t kFallback = glyph(0x11, 0x0E, 0x1E, 0x1D, 0x1B, 0x1F, 0x1B);

// One row per family, picked directly by runtime_menu_family, in the order the trailing comments
// give. The numbers are 0xRRGGBB, as the fill function splits them: red 0x9B, green 0xEF and blue
// 0x0A make the bright green of the first row.
constexpr RuntimeMenuPalette kPalettes[] = {
    {0x111410, 0x394731, 0x242F1D, 0x9BEF0A, 0x9EAA95, 0xEDF1EA},  // xbox
    {0x121725, 0x283147, 0x202C45, 0x2D7CFF, 0x7D89A2, 0xE8EBF5},  // ps
    {0x17152A, 0x342F52, 0x292545, 0x766CF0, 0x8582A4, 0xEBEAF4},  // gba
    {0x1A121D, 0x3B2943, 0x2D1F34, 0x9A5CFF, 0x97899E, 0xEEEAF0},  // gbc
    {0x141A0F, 0x2D381F, 0x232C18, 0x9A5CFF, 0x8A9279, 0xE9ECDF},  // gb
    {0x111725, 0x25344B, 0x1F2C43, 0x16A1E6, 0x7E8AA3, 0xE9ECF5},  // ge
    {0x13151A, 0x343B44, 0x212A30, 0x5392EC, 0x8E97A2, 0xEBEFF4},  // nds
    {0x181A1D, 0x34363B, 0x2C2E34, 0x3473DF, 0x898E97, 0xECEDF0},  // n64
    {0x181B1E, 0x33373C, 0x2C2F36, 0xE43127, 0x898E95, 0xEBEBED},  // nes
    {0x131A28, 0x2B3550, 0x242F46, 0x9A5CFF, 0x8690A8, 0xEBEDF6},  // everything else
};

// The footer starts from this hint; a selected group replaces it with the one below, and a
// selected item with help text shows that instead.
constexpr const char kListHint[] = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";
constexpr const char kGroupHint[] = "ENTER OPEN  ESC BACK";

// pitch counts bytes, not pixels, so the step is made on a byte pointer. The product is formed in
// size_t so that large buffers do not overflow an int. y must not be negative; the fill function
// clips before it calls this.
uint32_t* row_at(uint32_t* pixels, int pitch, int y) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + size_t(pitch) * size_t(y));
}

// x / 255 rounded down, exact for 0 <= x <= 255 * 255, in shifts that vector
// units do well.
inline uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// Layout width of a text: 6s per byte below 128.
int text_width(const char* text, int s) {
  // Bytes from 128 up are skipped just as the drawing function skips them, so measured and drawn
  // widths agree. The sum includes the empty column after the last glyph: "On" at scale 1 counts
  // 12, though its last lit column can be the 11th.
  int n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p)
    if (*p < 128) ++n;
  return n * 6 * s;
}

// Bundles the buffer and the scale so that layout code passes just positions and colours. It
// borrows the pixels. Coordinates are real pixels, already multiplied by s by the caller.
struct Target {
  uint32_t* pixels;
  int width, height, pitch, s;
  void fill(int x, int y, int w, int h, uint32_t colour, int alpha) const {
    runtime_menu_fill_rect(pixels, width, height, pitch, x, y, w, h, colour, alpha);
  }
  int text(int x, int y, uint32_t colour, const char* t, int limit) const {
    return runtime_menu_draw_text(pixels, width, height, pitch, x, y, s, colour, t, limit);
  }
  // Right-aligned to `right`, never starting left of `left`.
  void text_right(int left, int right, int y, uint32_t colour, const char* t) const {
    // A text wider than the space starts at `left` and loses its end at `right`. With left 10,
    // right 100 and a text 120 wide, x would be -20 and becomes 10.
    int x = right - text_width(t, s);
    if (x < left) x = left;
    text(x, y, colour, t, right);
  }
};

// The value column of an item row.
void value_text(const RuntimeMenu* menu, const RuntimeMenuItem* item, char* out, size_t size) {
  // The value column is narrow, so an action shows just ">" and a value that cannot be read or has
  // no label shows "?".
  if (item->kind == RUNTIME_MENU_ACTION) {
    std::snprintf(out, size, ">");
    return;
  }
  int32_t value = 0;
  if (!runtime_menu_get_value(menu, item, &value)) {
    std::snprintf(out, size, "?");
    return;
  }
  if (item->kind == RUNTIME_MENU_TOGGLE) {
    std::snprintf(out, size, "%s", value ? "On" : "Off");
  } else if (item->kind == RUNTIME_MENU_CHOICE && item->choice_labels && item->choice_count) {
    const char* label = nullptr;
    // A value list is searched and its first match counts; otherwise the label index is the
    // distance from item->min, so min -1 and value 0 give index 1.
    if (item->choice_values) {
      for (uint64_t i = 0; i < item->choice_count; ++i)
        if (item->choice_values[i] == value) {
          label = item->choice_labels[i];
          break;
        }
    } else {
      const int64_t index = int64_t(value) - item->min;
      if (index >= 0 && uint64_t(index) < item->choice_count) label = item->choice_labels[index];
    }
    std::snprintf(out, size, "%s", label ? label : "?");
  } else {
    std::snprintf(out, size, "%d", value);
  }
}

}  // namespace

RuntimeMenuPalette runtime_menu_palette(const char* system_id) { return kPalettes[runtime_menu_family(system_id)]; }

// The one place in this file that writes pixels; frames, glyphs and panels all end up here. It
// clips to the buffer itself, so callers may pass rectangles that lie partly or wholly outside.
void runtime_menu_fill_rect(uint32_t* pixels, int width, int height, int pitch, int x, int y, int w, int h,
                            uint32_t colour, int alpha) {
  // A row of pixels must fit in the pitch, or writes would run into the next row. The product is
  // taken in 64 bits so that a huge width cannot wrap and pass the test.
  if (!pixels || width <= 0 || height <= 0 || int64_t(pitch) < int64_t(width) * 4 || w <= 0 || h <= 0) return;
  // The far corners are added in 64 bits because x + w can exceed an int. An x of -5 with a width
  // of 20 is cut to columns 0 to 14.
  int64_t x0 = x, y0 = y, x1 = int64_t(x) + w, y1 = int64_t(y) + h;
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  if (x0 >= x1 || y0 >= y1) return;
  // The clamp must come before `keep`, which is unsigned and would wrap for an alpha above 255.
  if (alpha < 0) alpha = 0;
  if (alpha > 255) alpha = 255;
  const uint32_t opaque = 0xFF000000u | (colour & 0xFFFFFFu);
  const uint32_t cb = colour & 0xFF, cg = (colour >> 8) & 0xFF, cr = (colour >> 16) & 0xFF;
  const uint32_t a = uint32_t(alpha), keep = 255 - a;
  // The colour's share is the same for each pixel, so it is multiplied once. Both weights add up
  // to 255, which keeps the sum within the 255 * 255 that div255 handles exactly. Black at alpha
  // 130 over a channel of 200 gives 125 * 200 / 255 = 98.
  const uint32_t pb = a * cb, pg = a * cg, pr = a * cr;
  for (int64_t yy = y0; yy < y1; ++yy) {
    uint32_t* row = row_at(pixels, pitch, int(yy));
    // Full alpha needs no old pixel, so this path only writes. An alpha of 0 takes the path below,
    // which keeps the colours and still sets the top byte to 0xFF.
    if (alpha == 255) {
      for (int64_t xx = x0; xx < x1; ++xx) row[xx] = opaque;
      continue;
    }
    for (int64_t xx = x0; xx < x1; ++xx) {
      const uint32_t old = row[xx];
      const uint32_t b = div255(pb + keep * (old & 0xFF));
      const uint32_t g = div255(pg + keep * ((old >> 8) & 0xFF));
      const uint32_t r = div255(pr + keep * ((old >> 16) & 0xFF));
      row[xx] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
}

// The four bars lie inside the rectangle. They overlap at the corners, which does not show because
// they are drawn at full alpha. A thickness of 0 or less draws nothing, since the fill rejects
// empty sizes.
void runtime_menu_draw_frame(uint32_t* pixels, int width, int height, int pitch, int x, int y, int w, int h,
                             int thickness, uint32_t colour) {
  const int t = thickness;
  runtime_menu_fill_rect(pixels, width, height, pitch, x, y, w, t, colour, 255);
  runtime_menu_fill_rect(pixels, width, height, pitch, x, y + h - t, w, t, colour, 255);
  runtime_menu_fill_rect(pixels, width, height, pitch, x, y, t, h, colour, 255);
  runtime_menu_fill_rect(pixels, width, height, pitch, x + w - t, y, t, h, colour, 255);
}

// Draws from the left and returns the x where the next character would go. A null text or one with
// no drawable byte returns x unchanged.
int runtime_menu_draw_text(uint32_t* pixels, int width, int height, int pitch, int x, int y, int scale, uint32_t colour,
                           const char* text, int right_limit) {
  if (!text) return x;
  const int s = scale < 1 ? 1 : scale;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    unsigned char c = *p;
    // Bytes of multi-byte UTF-8 characters are dropped without moving x, so such a character
    // leaves no gap.
    if (c >= 128) continue;
    // Stops before a glyph that would not fit whole: at scale 1 with a limit of 100, a glyph may
    // start at 95 but not at 96. The empty column after it is not counted.
    if (int64_t(x) + 5 * s > right_limit) break;
    // The font ends at "_" (95), so lower-case letters are drawn with the upper-case shapes.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    const uint64_t g = (c >= 32 && c <= 95) ? kFont[c - 32] : kFallback;
    // Column 0 is the highest bit of its row, hence 4 - col: row 2, column 1 is bit 13. A lit bit
    // becomes a block of s by s pixels.
    for (int r = 0; r < 7; ++r)
      for (int col = 0; col < 5; ++col)
        if ((g >> (5 * r + 4 - col)) & 1)
          runtime_menu_fill_rect(pixels, width, height, pitch, x + col * s, y + r * s, s, s, colour, 255);
    x += 6 * s;
  }
  return x;
}

// Lays out a box near the top of the screen from the text itself: the lines are split first,
// because their number and widest length give the box its size.
void runtime_menu_draw_message(const RuntimeMenu* menu, uint32_t* pixels, int width, int height, int pitch, int scale) {
  if (!menu || !pixels) return;
  const int s = scale < 1 ? 1 : scale;
  const RuntimeMenuPalette pal = runtime_menu_palette(menu->host.system_id);
  // Lines: the title when set, then the body cut at each line break; at most
  // eight, and a break at the very end adds no empty line.
  char lines[8][RUNTIME_MENU_MESSAGE_BODY_MAX + 1];
  int count = 0;
  // The title takes one of the eight lines, which leaves seven for the body.
  if (menu->message_title[0]) std::snprintf(lines[count++], sizeof lines[0], "%s", menu->message_title);
  for (const char* p = menu->message_body; *p && count < 8;) {
    const char* end = std::strchr(p, '\n');
    const size_t n = end ? size_t(end - p) : std::strlen(p);
    // A line buffer holds RUNTIME_MENU_MESSAGE_BODY_MAX bytes and the terminator, so the copy
    // relies on the body staying within that length. Two breaks in a row give n = 0 and so an
    // empty line in the box.
    std::memcpy(lines[count], p, n);
    lines[count++][n] = 0;
    if (!end) break;
    p = end + 1;
  }
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    const int w = text_width(lines[i], s);
    if (w > widest) widest = w;
  }
  int bw = widest + 8 * s;
  // On a narrow screen the box stops one s short of each edge; lines that no longer fit are cut at
  // the right and not wrapped.
  if (bw > width - 2 * s) bw = width - 2 * s;
  // A line takes 9s, seven for the glyph and two between lines, and the extra 6s leaves 4s free
  // above and below the text. Two lines at scale 2 make 48 pixels.
  const int bx = (width - bw) / 2, by = 4 * s, bh = 9 * s * count + 6 * s;
  const Target t{pixels, width, height, pitch, s};
  t.fill(bx, by, bw, bh, pal.panel, int(230.0f * menu->opacity));
  // Half the text scale, but at least one pixel, because s / 2 is 0 at scale 1.
  const int border = s / 2 < 1 ? 1 : s / 2;
  runtime_menu_draw_frame(pixels, width, height, pitch, bx, by, bw, bh, border, pal.accent);
  for (int i = 0; i < count; ++i) {
    // Without a title the first line belongs to the body and must not get the accent colour.
    const bool title = i == 0 && menu->message_title[0];
    t.text(bx + 4 * s, 8 * s + 9 * s * i, title ? pal.accent : pal.highlight, lines[i], bx + bw - 4 * s);
  }
}

// Draws one frame from back to front: darkening, panel, header, list, footer, message. Later steps
// cover earlier ones, so their order matters. The one thing it changes in the menu is the toast
// counter.
void runtime_menu_render(RuntimeMenu* menu, uint32_t* pixels, int width, int height, int pitch) {
  if (!menu || !pixels || width <= 0 || height <= 0 || int64_t(pitch) < int64_t(width) * 4) return;
  // The division rounds down, so a height of 480 gives 2 and 1080 gives 4. Anything below 224
  // stays at 1, since a scale of 0 would collapse the layout.
  int s = height / 224;
  if (s < 1) s = 1;
  if (!menu->open) {
    if (runtime_menu_has_message(menu)) runtime_menu_draw_message(menu, pixels, width, height, pitch, s);
    return;
  }
  const Target t{pixels, width, height, pitch, s};
  const RuntimeMenuPalette pal = runtime_menu_palette(menu->host.system_id);
  int pw = 244 * s;
  // Keeps 6s free on each side when the screen is too narrow for the full panel: 240 pixels at
  // scale 1 give a panel of 228.
  if (pw > width - 12 * s) pw = width - 12 * s;
  const int px = (width - pw) / 2, py = 6 * s, ph = height - 12 * s;
  // The left and right edges for text, 8s inside the panel; header, list and footer all align to
  // them.
  const int L = px + 8 * s, R = px + pw - 8 * s;

  // A menu dim of 0.5882353 gives an alpha of 130, and other values scale in proportion, so a dim
  // of 1 gives about 221.
  int dim = int(130.0f * (menu->dim / 0.5882353f));
  if (dim > 255) dim = 255;
  t.fill(0, 0, width, height, 0x000000, dim);
  t.fill(px, py, pw, ph, pal.panel, int(238.0f * menu->opacity));
  runtime_menu_draw_frame(pixels, width, height, pitch, px, py, pw, ph, s, pal.accent);

  // Header: the title on the left; on the right the breadcrumb inside a
  // group, else the subtitle; both move apart onto two lines when crowded.
  const char* title = menu->host.title ? menu->host.title : "Settings";
  char crumb[512];
  const char* right = menu->host.subtitle ? menu->host.subtitle : "";
  if (menu->in_section && menu->group_path[0]) {
    runtime_menu_breadcrumb(menu, crumb, sizeof crumb);
    right = crumb;
  }
  // pw - 16s is the distance from L to R, and 4s is the smallest gap wanted between the two texts.
  // At scale 1 with a panel of 244, widths of 120 and 108 need 232 of the 228 available, so the
  // right text drops to a second line and everything down to the list moves by 10s.
  const bool moved = text_width(title, s) + text_width(right, s) + 4 * s > pw - 16 * s;
  const int shift = moved ? 10 * s : 0;
  t.text(L, 14 * s, pal.accent, title, R);
  t.text_right(L, R, moved ? 24 * s : 14 * s, pal.text, right);
  t.fill(L, 30 * s + shift, R - L, s, pal.line, 255);

  // The list, scrolled so the selection stays in view.
  const int top = 38 * s + shift, row_h = 15 * s;
  // What remains between the list's top and the footer, in whole rows: height 224 at scale 1 gives
  // (224 - 34 - 38) / 15 = 10, or 9 with the header on two lines. At least one row is kept so that
  // the selection can be shown.
  int visible = (height - 34 * s - top) / row_h;
  if (visible < 1) visible = 1;
  const bool sections = !menu->in_section;
  const uint64_t count = sections ? menu->section_count : runtime_menu_row_count(menu);
  const uint64_t selected = sections ? menu->section : menu->selection;
  // Once the selection passes the first page it sits on the last visible row: selected 12 with 10
  // visible starts at 3. Testing first keeps the unsigned subtraction from wrapping.
  const uint64_t first = selected < uint64_t(visible) ? 0 : selected - uint64_t(visible) + 1;
  const char* hint = kListHint;
  for (uint64_t i = first; i < count && i < first + uint64_t(visible); ++i) {
    const int k = int(i - first);
    const int y = top + row_h * k;
    const bool is_selected = i == selected;
    // Drawn before the text so that it lies behind it. The bar starts 3s above the glyphs, which
    // places their 7s inside the 15s row.
    if (is_selected) t.fill(px + 4 * s, y - 3 * s, pw - 8 * s, row_h, pal.selection, 255);
    char name[256];
    const RuntimeMenuItem* item = nullptr;
    if (sections) {
      std::snprintf(name, sizeof name, "%s", menu->sections[i]);
    } else {
      item = runtime_menu_row(menu, i, name, sizeof name);
    }
    // item stays null for sections as well as for groups, so both are drawn as entries that open,
    // marked with ">". The group hint is meant for groups alone, hence the extra test.
    if (!item) {
      t.text(L, y, is_selected ? pal.highlight : pal.text, name, R - 12 * s);
      t.text(R - 5 * s, y, is_selected ? pal.accent : pal.text, ">", R);
      if (is_selected && !sections) hint = kGroupHint;
      continue;
    }
    char value[128];
    value_text(menu, item, value, sizeof value);
    // The value is placed first from the right edge, and the label is then cut 8s before it, so a
    // long label gives way to the value.
    const int vx = R - text_width(value, s);
    // A disabled item keeps the selection bar but not the bright text, so the user sees both where
    // the selection is and that it cannot be changed.
    const bool lit = is_selected && runtime_menu_is_enabled(menu, item);
    t.text(L, y, lit ? pal.highlight : pal.text, item->label, vx - 8 * s);
    t.text(vx, y, lit ? pal.accent : pal.text, value, R);
    if (is_selected && item->help && item->help[0]) hint = item->help;
  }

  // The footer is measured from the bottom of the screen, so it stays put however many rows the
  // list has.
  t.fill(L, height - 38 * s, R - L, s, pal.line, 255);
  t.text(L, height - 31 * s, pal.text, hint, R);
  if (menu->toast_ticks > 0) {
    t.text_right(L, R, height - 18 * s, pal.accent, menu->toast);
    // One tick goes by for each call with the menu open, so how long the toast lasts depends on
    // how often the host renders.
    --menu->toast_ticks;
  }
  // Comes last so that the message lies on top of the open menu.
  if (runtime_menu_has_message(menu)) runtime_menu_draw_message(menu, pixels, width, height, pitch, s);
}

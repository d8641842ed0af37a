/*
 * Finds emoji sequences in UTF-8 text, draws each as a colour picture from a flag sheet or a
 * colour font, and gives it one code point in the Dear ImGui font atlas. Preparing a text swaps
 * sequences for those code points and caches new pictures, which then ask for an atlas rebuild;
 * building the fonts reserves their rectangles, copies the pixels in, uploads the texture and sets
 * the style. The font, flag sheet, cache and ahead-built atlas are globals without locks, so the
 * helper threads must be joined before other code touches what they use. Pictures are cached once
 * a pixel size is set, which the font build does.
 */
#include "emoji.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "boot_timing.h"
#include "font_check.h"
#include "images.h"
#include "imgui.h"
#include "imgui_freetype.h"
#include "backends/imgui_impl_opengl3.h"

namespace launcher {
namespace {

struct Range {
  uint32_t lo, hi;
};

// Emoji shown as pictures by default outside the whole blocks (Unicode's
// Emoji_Presentation property).
const Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}};

// Emoji shown as text by default; they become pictures only before U+FE0F.
const Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},  {0x2122, 0x2122}, {0x2139, 0x2139},
    {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},  {0x23ED, 0x23EF}, {0x23F1, 0x23F2},
    {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},   {0x25B6, 0x25B6},  {0x25C0, 0x25C0}, {0x25FB, 0x25FC},
    {0x2600, 0x2604},   {0x260E, 0x260E},   {0x2611, 0x2611},   {0x2618, 0x2618},  {0x261D, 0x261D}, {0x2620, 0x2620},
    {0x2622, 0x2623},   {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},  {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},  {0x2668, 0x2668}, {0x267B, 0x267B},
    {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},  {0x269B, 0x269C}, {0x26A0, 0x26A0},
    {0x26A7, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26C8},   {0x26CF, 0x26CF},  {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
    {0x26E9, 0x26E9},   {0x26F0, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9},  {0x2702, 0x2702}, {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},  {0x2716, 0x2716}, {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},  {0x2763, 0x2764}, {0x27A1, 0x27A1},
    {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},  {0x3297, 0x3297}, {0x3299, 0x3299},
    {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202}, {0x1F237, 0x1F237}};

template <size_t N>
bool in(const Range (&table)[N], uint32_t cp) {
  for (const Range& r : table)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

// The 26 code points stand for the letters A to Z; two in a row make a flag.
bool regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool skin_tone(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

// ---- rendering back end --------------------------------------------------

enum class Backend { kUntested, kNone, kFreeType };

// One face serves the whole process. FreeType reads from bytes for as long as the face is open, so
// the string must not be changed or cleared before the face is closed. test_backend may fill this
// on a helper thread; ui_build_fonts_ahead_join must come before other uses.
struct FontBackend {
  Backend state = Backend::kUntested;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  hb_font_t* hb = nullptr;
  int strike = 0;
  bool face_tried = false;
  std::string bytes;  // the face's file, which FreeType reads from memory
};
// Colour emoji fonts are larger than text fonts (bitmaps of every glyph).
constexpr size_t kEmojiFontMaxBytes = 64u << 20;
FontBackend g_font;

bool open_face() {
  // One attempt per process: a failure is remembered too, so a missing font costs the file search
  // once and a font installed later is not noticed.
  if (g_font.face_tried) return g_font.face != nullptr;
  g_font.face_tried = true;
  if (FT_Init_FreeType(&g_font.library) != 0) return false;
  std::vector<std::string> paths;
  // The font named in the environment is tried before the system paths, and if it cannot be read
  // or opened the search goes on with those.
  if (const char* v = std::getenv("VORRAN_UI_EMOJI_FONT"); v && *v) paths.push_back(v);
  for (const char* p : {"/usr/share/fonts/noto/NotoColorEmoji.ttf", "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf",
                        "/usr/share/fonts/google-noto-emoji/NotoColorEmoji.ttf",
                        "/usr/share/fonts/google-noto/NotoColorEmoji.ttf", "/usr/share/fonts/TTF/NotoColorEmoji.ttf",
                        "/usr/local/share/fonts/NotoColorEmoji.ttf", "/System/Library/Fonts/Apple Color Emoji.ttc"})
    paths.push_back(p);
  // Read by us (a regular file, opened without blocking, bounded) and opened
  // from memory, so a FIFO or an endless file named here holds nothing up.
  for (const std::string& p : paths) {
    if (read_regular_file(p, kEmojiFontMaxBytes, &g_font.bytes) != ReadStatus::kOk) continue;
    if (FT_New_Memory_Face(g_font.library, reinterpret_cast<const FT_Byte*>(g_font.bytes.data()),
                           FT_Long(g_font.bytes.size()), 0, &g_font.face) == 0)
      break;
    g_font.face = nullptr;
    g_font.bytes.clear();
  }
  FT_Face f = g_font.face;
  if (!f) return false;
  // The renderer works from fixed-size colour bitmaps, so a face without colour or without a
  // strike is given up. The search does not resume with the next path, because it ended at the
  // first face that opened.
  if (!FT_HAS_COLOR(f) || f->num_fixed_sizes < 1) {
    FT_Done_Face(f);
    g_font.face = nullptr;
    g_font.bytes.clear();
    return false;
  }
  int best = 0;
  // The tallest strike is taken because pictures are mostly scaled down from it, which keeps more
  // detail than enlarging a small one.
  for (int i = 1; i < f->num_fixed_sizes; ++i)
    if (f->available_sizes[i].height > f->available_sizes[best].height) best = i;
  FT_Select_Size(f, best);
  g_font.strike = f->available_sizes[best].height;
  // The strike becomes the canvas height and a divisor in render_with_font, so it must end up at
  // least 1 even when the font reports no usable height.
  if (g_font.strike < 1) g_font.strike = f->size ? int(f->size->metrics.y_ppem) : 0;
  if (g_font.strike < 1) g_font.strike = 109;
  // The HarfBuzz font holds its own reference to the face and shapes at the size selected above,
  // so the size has to be selected first.
  g_font.hb = hb_ft_font_create_referenced(f);
  return true;
}

// Averages the canvas blocks that each output pixel covers; colour weighted
// by alpha, alpha as the plain mean.
void scale_into(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh, EmojiBitmap* out) {
  out->width = dw;
  out->height = dh;
  // Allocated with malloc to match emoji_bitmap_free. On failure the size is set but pixels is
  // null, which is what the callers test.
  out->pixels = static_cast<uint8_t*>(std::malloc(size_t(dw) * dh * 4));
  if (!out->pixels) return;
  for (int y = 0; y < dh; ++y) {
    // Each output row covers source rows y0 up to but not including y1. Shrinking 136 rows to 16,
    // row 0 averages rows 0 to 7 and row 1 rows 8 to 16. When enlarging, the max keeps at least
    // one source row: from 10 to 20, output rows 0 and 1 both read row 0.
    const int y0 = y * sh / dh, y1 = std::max(y0 + 1, (y + 1) * sh / dh);
    for (int x = 0; x < dw; ++x) {
      const int x0 = x * sw / dw, x1 = std::max(x0 + 1, (x + 1) * sw / dw);
      double r = 0, g = 0, b = 0, a = 0;
      int n = 0;
      for (int yy = y0; yy < y1 && yy < sh; ++yy)
        for (int xx = x0; xx < x1 && xx < sw; ++xx) {
          const uint8_t* p = &src[(size_t(yy) * sw + xx) * 4];
          // Weighting by alpha keeps clear pixels from darkening the edges. An opaque red pixel
          // beside a clear one gives r = 255 * 255 and a = 255, so red stays 255 while alpha
          // becomes 128; a plain mean would have halved the red as well.
          r += p[0] * double(p[3]);
          g += p[1] * double(p[3]);
          b += p[2] * double(p[3]);
          a += p[3];
          ++n;
        }
      uint8_t* o = out->pixels + (size_t(y) * dw + x) * 4;
      o[0] = a > 0 ? uint8_t(r / a + 0.5) : 0;
      o[1] = a > 0 ? uint8_t(g / a + 0.5) : 0;
      o[2] = a > 0 ? uint8_t(b / a + 0.5) : 0;
      o[3] = n ? uint8_t(a / n + 0.5) : 0;
    }
  }
}

// Shapes the sequence into glyphs, loads each as straight-alpha RGBA, lays them side by side on a
// canvas one strike high and scales that to the wanted height. Fails when no glyph of the sequence
// could be found or loaded. The output may be wider than it is high.
bool render_with_font(const char* seq, size_t len, int size, EmojiBitmap* out) {
  if (!open_face()) return false;
  FT_Face f = g_font.face;
  struct Glyph {
    unsigned index;
    int advance;
  };
  std::vector<Glyph> glyphs;
  if (g_font.hb) {
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_add_utf8(buf, seq, int(len), 0, int(len));
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, HB_SCRIPT_COMMON);
    hb_buffer_set_language(buf, hb_language_from_string("en", -1));
    // Shaping is what turns a joined sequence into a single glyph where the font has one; looking
    // up the characters one by one would give its parts.
    hb_shape(g_font.hb, buf, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    // Glyph 0 means the font lacks the character and is dropped, so a sequence the font does not
    // know at all ends as a failure. Positions are in 1/64 pixel. The limit of 16 bounds the
    // canvas width.
    for (unsigned i = 0; i < count && glyphs.size() < 16; ++i)
      if (info[i].codepoint) glyphs.push_back({info[i].codepoint, pos[i].x_advance / 64});
    hb_buffer_destroy(buf);
  } else {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(seq);
    for (size_t at = 0; at < len && glyphs.size() < 16;) {
      uint32_t cp;
      at += size_t(utf8_decode(p + at, len - at, &cp));
      // Without shaping, joiners, variation selectors, keycap marks, skin tones and tags have no
      // picture of their own, so they are skipped and the remaining characters are drawn next to
      // each other.
      if (cp == 0x200D || cp == 0xFE0F || cp == 0x20E3 || skin_tone(cp) || (cp >= 0xE0020 && cp <= 0xE007F)) continue;
      if (const unsigned g = FT_Get_Char_Index(f, cp)) glyphs.push_back({g, 0});
    }
  }
  if (glyphs.empty()) return false;
  struct Loaded {
    int advance, left, top, w, h;
    std::vector<uint8_t> rgba;
  };
  std::vector<Loaded> loaded;
  int canvas_w = 0;
  for (const Glyph& g : glyphs) {
    if (FT_Load_Glyph(f, g.index, FT_LOAD_COLOR) != 0) continue;
    FT_GlyphSlot slot = f->glyph;
    // A glyph that comes as an outline is rendered to grey coverage; one that fails to load or
    // render is left out while the others go on.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
    const FT_Bitmap& bm = slot->bitmap;
    Loaded l;
    // The shaped advance is preferred, then the glyph's own, then the bitmap's width. Advances add
    // up to the canvas width, so zero ones would leave no room for the picture.
    l.advance = g.advance >= 1 ? g.advance : int(slot->advance.x / 64) >= 1 ? int(slot->advance.x / 64) : int(bm.width);
    l.left = slot->bitmap_left;
    l.top = slot->bitmap_top;
    l.w = int(bm.width);
    l.h = int(bm.rows);
    l.rgba.resize(size_t(l.w) * l.h * 4);
    for (int y = 0; y < l.h; ++y)
      for (int x = 0; x < l.w; ++x) {
        // Rows are found through pitch, not width, since FreeType may pad them.
        const uint8_t* s = bm.buffer + y * bm.pitch;
        uint8_t* d = &l.rgba[(size_t(y) * l.w + x) * 4];
        if (bm.pixel_mode == FT_PIXEL_MODE_BGRA) {
          // Premultiplied BGRA from the colour strike.
          const uint8_t b = s[x * 4], gg = s[x * 4 + 1], r = s[x * 4 + 2], a = s[x * 4 + 3];
          // Undoes the premultiplication because scaling and blending expect straight alpha: a
          // stored red of 64 at alpha 128 becomes 64 * 255 / 128 = 127. The min holds a colour
          // larger than its alpha at 255, and alpha 0 avoids the division.
          d[0] = a ? uint8_t(std::min(255, r * 255 / a)) : 0;
          d[1] = a ? uint8_t(std::min(255, gg * 255 / a)) : 0;
          d[2] = a ? uint8_t(std::min(255, b * 255 / a)) : 0;
          d[3] = a;
        } else if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
          // Grey coverage becomes white with that coverage as alpha. Pixels in other modes stay
          // zero, that is, transparent.
          d[0] = d[1] = d[2] = 255;
          d[3] = s[x];
        }
      }
    canvas_w += l.advance;
    loaded.push_back(std::move(l));
  }
  if (loaded.empty() || canvas_w < 1) return false;
  const int ch = g_font.strike;
  std::vector<uint8_t> canvas(size_t(canvas_w) * ch * 4, 0);
  const int ascender = f->size ? int(f->size->metrics.ascender / 64) : ch;
  int pen = 0;
  for (const Loaded& l : loaded) {
    // bitmap_top counts upward from the baseline, so subtracting it from the ascender gives the
    // row from the canvas top. A glyph taller than the ascender starts at row 0 instead of above
    // the canvas.
    const int ox = pen + l.left, oy = std::max(0, ascender - l.top);
    for (int y = 0; y < l.h; ++y)
      for (int x = 0; x < l.w; ++x) {
        const int cx = ox + x, cy = oy + y;
        // Glyphs may reach past their advance or below the strike; what lies outside the canvas is
        // cut off, not wrapped into the next row.
        if (cx < 0 || cy < 0 || cx >= canvas_w || cy >= ch) continue;
        const uint8_t* s = &l.rgba[(size_t(y) * l.w + x) * 4];
        uint8_t* d = &canvas[(size_t(cy) * canvas_w + cx) * 4];
        // Blends over what earlier glyphs left, in straight alpha. On an empty spot da is 0, so oa
        // equals sa and the glyph's colour passes through unchanged.
        const float sa = s[3] / 255.0f, da = d[3] / 255.0f, oa = sa + da * (1 - sa);
        for (int c = 0; c < 3; ++c) d[c] = oa > 0 ? uint8_t((s[c] * sa + d[c] * da * (1 - sa)) / oa + 0.5f) : 0;
        d[3] = uint8_t(oa * 255 + 0.5f);
      }
    pen += l.advance;
  }
  // Keeps the proportions: a canvas 136 wide at a strike of 128, drawn at size 16, becomes 17
  // wide. The max keeps a very narrow one at one pixel.
  const int dw = std::max(1, int(std::lround(double(canvas_w) * size / ch)));
  scale_into(canvas, canvas_w, ch, dw, size, out);
  return out->pixels != nullptr;
}

void test_backend() {
  if (g_font.state != Backend::kUntested) return;
  // Set to kNone before the trial, so a font that opens but cannot draw is recorded as no backend
  // and not tried again. Opening the face alone would not show that.
  g_font.state = Backend::kNone;
  EmojiBitmap test{};
  if (render_with_font("\xF0\x9F\x98\x80", 4, 16, &test)) g_font.state = Backend::kFreeType;
  emoji_bitmap_free(&test);
}

// ---- flag sheet ----------------------------------------------------------

struct FlagSheet {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0, cell_w = 0, cell_h = 0;
  bool present[26][26] = {};
};
FlagSheet g_sheet;

int letter_index(char c) {
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= 'A' && c <= 'Z') return c - 'A';
  return -1;
}

// ---- glyph cache ---------------------------------------------------------

struct EmojiGlyph {
  std::string sequence;
  uint32_t code_point;
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
  bool rendered = false;
  int atlas_rect = -1;
};
// index maps a sequence to its position in entries. Entries are appended and not removed, because
// a glyph's code point is the first one plus its position: taking one out would make later code
// points show other pictures.
struct EmojiCache {
  std::vector<EmojiGlyph> entries;
  std::map<std::string, int> index;
  size_t pixel_bytes = 0;
  int pixel_size = 0;
  bool rebuild = false;
  bool logged = false;
};
EmojiCache g_cache;

bool render_entry(EmojiGlyph& e, int size) {
  EmojiBitmap bm{};
  // The byte budget is tested before drawing, so the picture that crosses it is still kept and the
  // ones after it are refused.
  if (g_cache.pixel_bytes > kEmojiMaxPixelBytes || !emoji_rasterize(e.sequence.data(), e.sequence.size(), size, &bm))
    return false;
  e.width = bm.width;
  e.height = bm.height;
  e.pixels.assign(bm.pixels, bm.pixels + size_t(bm.width) * bm.height * 4);
  emoji_bitmap_free(&bm);
  e.rendered = true;
  g_cache.pixel_bytes += e.pixels.size();
  return true;
}

void put_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    // Four-byte form: U+1F1E6 gives F0 9F 87 A6, the lead byte carrying the top three bits and
    // each following byte six.
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

ImVec4 colour(const ThemeColour& c) { return ImVec4(c.r, c.g, c.b, c.a); }

}  // namespace

// Reads one character and returns how many bytes to step over. Empty, cut or malformed input
// yields U+FFFD and a step of 1, so a scan moves on past bad bytes; with n at 0 it returns 1 as
// well, so callers must test for the end themselves.
int utf8_decode(const uint8_t* b, size_t n, uint32_t* cp) {
  *cp = 0xFFFD;
  if (n == 0) return 1;
  const uint8_t c = b[0];
  int len;
  uint32_t v;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2, v = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, v = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, v = c & 0x07;
  } else {
    return 1;
  }
  if (n < size_t(len)) return 1;
  for (int i = 1; i < len; ++i) {
    if ((b[i] & 0xC0) != 0x80) return 1;
    v = v << 6 | (b[i] & 0x3F);
  }
  *cp = v;
  return len;
}

// Returns the byte length of the emoji that starts at b, without following joiners, or 0 when the
// text there is to be shown as text. emoji_next_run adds the joined parts.
size_t emoji_sequence_length(const uint8_t* b, size_t n) {
  if (n == 0) return 0;
  uint32_t cp;
  size_t at = size_t(utf8_decode(b, n, &cp));
  // Looks at the next character without stepping over it; a result of 0 means the text has ended
  // and next was not set.
  auto peek = [&](uint32_t* next) -> size_t {
    if (at >= n) return 0;
    return size_t(utf8_decode(b + at, n - at, next));
  };
  uint32_t next;
  size_t step;
  if (regional(cp)) {
    // Takes a second letter if there is one. A single regional letter still counts as an emoji of
    // 4 bytes, and in a run of three the first two pair up.
    if ((step = peek(&next)) && regional(next)) at += step;
    return at;
  }
  // These count only as keycaps, otherwise each digit in ordinary text would become a picture. "1"
  // with U+FE0F and U+20E3 is 1 + 3 + 3 = 7 bytes; the selector may be absent, the keycap mark may
  // not.
  if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
    if ((step = peek(&next)) && next == 0xFE0F) at += step;
    if ((step = peek(&next)) && next == 0x20E3) return at + step;
    return 0;
  }
  if (in(kPresentation, cp)) {
    if ((step = peek(&next)) && next == 0xFE0F) at += step;
    // A tone modifier standing alone is an emoji itself and does not take a second tone.
    if (!skin_tone(cp) && (step = peek(&next)) && skin_tone(next)) at += step;
    // A tag run counts only when its cancel tag ends it.
    size_t tag = at;
    while (tag < n) {
      const size_t s = size_t(utf8_decode(b + tag, n - tag, &next));
      if (next >= 0xE0020 && next <= 0xE007E) {
        tag += s;
        continue;
      }
      // The cancel tag counts after at least one other tag. If the run breaks off or the text ends
      // first, at is left alone and the base emoji is returned without its tags.
      if (next == 0xE007F && tag > at) at = tag + s;
      break;
    }
    return at;
  }
  if (in(kTextDefault, cp)) {
    // U+2764 alone returns 0 and stays text; followed by U+FE0F it is 3 + 3 = 6 bytes.
    if (!((step = peek(&next)) && next == 0xFE0F)) return 0;
    at += step;
    if ((step = peek(&next)) && skin_tone(next)) at += step;
    return at;
  }
  return 0;
}

// Finds the first emoji run at or after from. When there is none it returns false and leaves start
// and length untouched. from has to lie on a character boundary.
bool emoji_next_run(const char* text, const char* end, const char* from, const char** start, size_t* length) {
  const uint8_t* e = reinterpret_cast<const uint8_t*>(end);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(from);
  while (p < e) {
    size_t len = emoji_sequence_length(p, size_t(e - p));
    if (len) {
      // Glues on further emoji that follow a zero-width joiner, so a family is one picture: two
      // four-byte people with a joiner make 4 + 3 + 4 = 11 bytes. A joiner with no emoji after it
      // is left outside the run.
      for (;;) {
        uint32_t cp;
        const uint8_t* q = p + len;
        if (q >= e) break;
        const size_t j = size_t(utf8_decode(q, size_t(e - q), &cp));
        if (cp != 0x200D) break;
        const size_t more = emoji_sequence_length(q + j, size_t(e - q - j));
        if (!more) break;
        len += j + more;
      }
      *start = reinterpret_cast<const char*>(p);
      *length = len;
      return true;
    }
    uint32_t cp;
    // Steps by a whole character, so a test does not begin in the middle of a multi-byte one.
    p += utf8_decode(p, size_t(e - p), &cp);
  }
  return false;
}

bool emoji_backend_available() {
  test_backend();
  return g_font.state == Backend::kFreeType;
}

const char* emoji_backend_name() { return emoji_backend_available() ? "freetype+harfbuzz" : "none"; }

void emoji_bitmap_free(EmojiBitmap* bm) {
  if (!bm) return;
  // Resetting the bitmap after the free makes a second call free a null pointer, which does
  // nothing.
  std::free(bm->pixels);
  *bm = EmojiBitmap{};
}

// The flag sheet comes first and the font serves the rest, including flags the sheet lacks. out is
// overwritten without freeing what it held, so pass one that owns no pixels; on success the caller
// owns them.
bool emoji_rasterize(const char* seq, size_t len, int size, EmojiBitmap* out) {
  if (!seq || len == 0 || size < 1 || !out) return false;
  *out = EmojiBitmap{};
  char a, b;
  if (emoji_regional_pair(seq, len, &a, &b) && emoji_flag_available(a, b))
    return emoji_flag_from_sheet(a, b, size, out);
  test_backend();
  if (g_font.state != Backend::kFreeType) return false;
  return render_with_font(seq, len, size, out);
}

bool emoji_load_flag_sheet(const char* path) {
  if (!path || !*path) return false;
  int w = 0, h = 0;
  uint8_t* px = image_load_rgba_checked(path, &w, &h);
  if (!px) return false;
  // Both sides must divide evenly into 26 cells, or letters and cells would drift apart.
  if (w <= 25 || h <= 25 || w % 26 || h % 26) {
    texture_free_rgba(px);
    return false;
  }
  // The old sheet is replaced after the new one has loaded and passed, so a failed load keeps the
  // previous flags. Pictures already in the cache are not redrawn.
  g_sheet = FlagSheet{};
  g_sheet.pixels.assign(px, px + size_t(w) * h * 4);
  texture_free_rgba(px);
  g_sheet.width = w, g_sheet.height = h, g_sheet.cell_w = w / 26, g_sheet.cell_h = h / 26;
  for (int r = 0; r < 26; ++r)
    for (int c = 0; c < 26; ++c) {
      // A cell counts as a flag from its first pixel that is not fully transparent, where the
      // search stops.
      bool any = false;
      for (int y = 0; y < g_sheet.cell_h && !any; ++y)
        for (int x = 0; x < g_sheet.cell_w && !any; ++x)
          any = g_sheet.pixels[((size_t(r) * g_sheet.cell_h + y) * w + size_t(c) * g_sheet.cell_w + x) * 4 + 3] != 0;
      g_sheet.present[r][c] = any;
    }
  return true;
}

bool emoji_flag_sheet_loaded() { return g_sheet.width > 0; }

bool emoji_flag_available(char first, char second) {
  const int r = letter_index(first), c = letter_index(second);
  return emoji_flag_sheet_loaded() && r >= 0 && c >= 0 && g_sheet.present[r][c];
}

bool emoji_regional_pair(const char* seq, size_t len, char* first, char* second) {
  // Two regional letters take exactly 8 bytes, so a single letter or a longer joined sequence is
  // no pair. U+1F1EF and U+1F1F5 come out as J and P.
  if (len != 8) return false;
  const uint8_t* b = reinterpret_cast<const uint8_t*>(seq);
  uint32_t a, c;
  if (utf8_decode(b, 8, &a) != 4 || utf8_decode(b + 4, 4, &c) != 4 || !regional(a) || !regional(c)) return false;
  *first = char('A' + (a - 0x1F1E6));
  *second = char('A' + (c - 0x1F1E6));
  return true;
}

bool emoji_flag_from_sheet(char first, char second, int size, EmojiBitmap* out) {
  if (!out || size < 1 || !emoji_flag_available(first, second)) return false;
  const int r = letter_index(first), c = letter_index(second);
  // The cell is copied out because scale_into averages a whole image whose rows lie directly after
  // one another.
  std::vector<uint8_t> cell(size_t(g_sheet.cell_w) * g_sheet.cell_h * 4);
  for (int y = 0; y < g_sheet.cell_h; ++y)
    std::memcpy(&cell[size_t(y) * g_sheet.cell_w * 4],
                &g_sheet.pixels[((size_t(r) * g_sheet.cell_h + y) * g_sheet.width + size_t(c) * g_sheet.cell_w) * 4],
                size_t(g_sheet.cell_w) * 4);
  const int dw = std::max(1, int(std::lround(double(g_sheet.cell_w) * size / g_sheet.cell_h)));
  scale_into(cell, g_sheet.cell_w, g_sheet.cell_h, dw, size, out);
  return out->pixels != nullptr;
}

// Redraws the pictures that existed at the old size. Entries keep their code points, so prepared
// text stays meaningful, but the atlas still holds the old rectangles until the fonts are built
// again; ui_build_fonts does that right after this call.
void emoji_set_pixel_size(int size) {
  if (size == g_cache.pixel_size) return;
  g_cache.pixel_size = size;
  // The budget starts over, since each redraw below adds its bytes again.
  g_cache.pixel_bytes = 0;
  for (EmojiGlyph& e : g_cache.entries) {
    const bool was = e.rendered;
    e.rendered = false;
    e.pixels.clear();
    if (was && size > 0) render_entry(e, size);
  }
}

bool emoji_atlas_needs_rebuild() { return g_cache.rebuild; }

// Copies the text with each drawable emoji replaced by its own code point, and leaves the others
// as they were. Longer results are cut to capacity - 1 bytes. A new picture becomes visible after
// the next font build, which the rebuild flag asks for.
void emoji_prepare_text(const char* text, char* output, size_t capacity) {
  if (!output || capacity == 0) return;
  output[0] = '\0';
  if (!text) return;
  const char* end = text + std::strlen(text);
  std::string out;
  const char* at = text;
  const char* start;
  size_t len;
  while (emoji_next_run(text, end, at, &start, &len)) {
    out.append(at, start);
    std::string seq(start, len);
    int found = -1;
    // Before a pixel size is set nothing is cached, so emoji seen that early are tried again on a
    // later call.
    if (g_cache.pixel_size > 0) {
      auto it = g_cache.index.find(seq);
      if (it != g_cache.index.end()) {
        found = it->second;
      } else if (int(g_cache.entries.size()) < kEmojiMaxEntries) {
        EmojiGlyph e;
        e.sequence = seq;
        e.code_point = kEmojiFirstCodePoint + uint32_t(g_cache.entries.size());
        // An entry is stored even when drawing fails, so the same sequence is not drawn again for
        // each text; it stays unrendered and its original bytes are output.
        if (render_entry(e, g_cache.pixel_size)) g_cache.rebuild = true;
        found = int(g_cache.entries.size());
        g_cache.index.emplace(seq, found);
        g_cache.entries.push_back(std::move(e));
      }
    }
    if (found >= 0 && g_cache.entries[size_t(found)].rendered)
      put_utf8(g_cache.entries[size_t(found)].code_point, out);
    else
      out += seq;
    at = start + len;
  }
  out.append(at, end);
  const size_t n = std::min(out.size(), capacity - 1);
  std::memcpy(output, out.data(), n);
  output[n] = '\0';
}

// Goes back from a code point to the sequence it replaced. The pointer leads into the cache, and
// preparing a text with a new emoji may move the entries, so use it before then.
const char* emoji_sequence_of(uint32_t cp, size_t* length) {
  if (cp < kEmojiFirstCodePoint || cp - kEmojiFirstCodePoint >= g_cache.entries.size()) return nullptr;
  const EmojiGlyph& e = g_cache.entries[cp - kEmojiFirstCodePoint];
  if (length) *length = e.sequence.size();
  return e.sequence.c_str();
}

void emoji_draw_flag(const LauncherTheme& theme, const char* code) {
  // The second character is read only if the first is a letter, so an empty code stops at its
  // terminator.
  if (!code || letter_index(code[0]) < 0 || letter_index(code[1]) < 0) return;
  const char a = char(std::toupper(code[0])), b = char(std::toupper(code[1]));
  // With neither a font nor a sheet picture the code is written as text, such as [JP].
  if (emoji_backend_available() || emoji_flag_available(a, b)) {
    std::string seq;
    put_utf8(0x1F1E6 + uint32_t(a - 'A'), seq);
    put_utf8(0x1F1E6 + uint32_t(b - 'A'), seq);
    char text[32];
    emoji_prepare_text(seq.c_str(), text, sizeof text);
    ImGui::TextUnformatted(text);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", a, b);
  } else {
    ImGui::TextColored(colour(theme.slot(13)), "[%c%c]", a, b);
  }
  // Leaves the cursor on the same line, 6 pixels on, so the caller's next item stands beside the
  // flag.
  ImGui::SameLine(0, 6);
}

namespace {

// Fills `atlas` with the launcher's fonts at `size` pixels times `density`
// and builds it: the fonts from files, checked and measured, or the default
// font where they would not fit. With `emoji`, the rendered colour emoji get
// their rectangles beside the glyphs. Touches nothing but the atlas and the
// checked fonts' store, so that it may run before the Dear ImGui context
// exists, on another thread.
void build_font_atlas(ImFontAtlas* atlas, float size, float density, const char* main_font, const char* japanese_font,
                      const char* symbol_font, bool emoji) {
  // FreeType rasterises the atlas; it checks every table it reads, where the
  // built-in rasteriser trusts them.
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->FontBuilderFlags = kFontAtlasBuilderFlags;
  // Fonts that passed the check, kept for the atlas's rebuilds; the atlas
  // reads them from memory and never owns them. A merged font is added at
  // the size that gives it the main font's em square, so that its glyphs
  // are drawn as large as the text around them.
  const std::string* main_bytes = nullptr;
  // Returns null when the font cannot be had, and the atlas then goes without it. main_bytes is
  // read at call time, so the main font must be added and main_bytes set before a merged font is.
  auto add = [&](const char* path, const ImFontConfig& config, const ImWchar* ranges) -> ImFont* {
    const std::string* bytes = font_for_atlas(path);
    if (!bytes) return nullptr;
    const float at =
        config.MergeMode && main_bytes ? font_atlas_merge_size(*main_bytes, size * density, *bytes) : size * density;
    // Named by its file, as a font added from a file is: from memory it has
    // no name, and the name tells which file a glyph of the atlas came from.
    ImFontConfig named = config;
    const char* slash = std::strrchr(path, '/');
    std::snprintf(named.Name, sizeof named.Name, "%s, %.0fpx", slash ? slash + 1 : path, double(at));
    return font_atlas_add(atlas, *bytes, at, named, ranges);
  };
  ImFont* font = nullptr;
  // The first pass uses the font files, the second the built-in font alone. The second runs when
  // the measured fonts do not fit or the build fails.
  for (const bool with_files : {true, false}) {
    // Drops what a failed first pass left behind, both fonts and custom rectangles.
    atlas->Clear();
    // Dear ImGui 1.86 has no rasterising density: fonts are built at the
    // physical size and drawn at the inverse global scale.
    ImFontConfig base;
    base.SizePixels = size * density;
    font = with_files ? add(main_font, ImFontConfig(), nullptr) : nullptr;
    main_bytes = font ? font_for_atlas(main_font) : nullptr;
    if (!font) font = atlas->AddFontDefault(&base);
    if (with_files) {
      ImFontConfig c;
      // Merging adds glyphs to the font added just before, so the main font has to come first. The
      // same config then serves the symbol font, which is why the unhinted flag is reset between
      // the two.
      c.MergeMode = true;
      c.OversampleH = c.OversampleV = 2;
      c.FontBuilderFlags = kFontSourceUnhinted;
      add(japanese_font, c, atlas->GetGlyphRangesJapanese());
      c.FontBuilderFlags = 0;
      // Static because Dear ImGui keeps the pointer to the ranges instead of a copy; the closing 0
      // ends the list.
      static const ImWchar kSymbols[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0x2300, 0x23FF, 0x2460, 0x24FF, 0x25A0,
                                         0x25FF, 0x2600, 0x26FF, 0x2700, 0x27BF, 0x2B00, 0x2BFF, 0};
      c.PixelSnapH = true;
      add(symbol_font, c, kSymbols);
    }
    for (EmojiGlyph& e : g_cache.entries) {
      if (!emoji) break;
      // The index belonged to the atlas before Clear, so it is dropped even for an entry that gets
      // no new rectangle.
      e.atlas_rect = -1;
      if (e.rendered)
        e.atlas_rect = atlas->AddCustomRectFontGlyph(font, ImWchar(e.code_point), e.width, e.height, float(e.width + 1),
                                                     ImVec2(0, (size * density - e.height) / 2));
    }
    // Dear ImGui's builder trusts the glyphs' sizes; the fonts from files are
    // measured first, and fonts that would not fit leave the atlas to the
    // default font.
    std::string why;
    // The second pass is not measured: there is nothing left to fall back to.
    if (with_files && !font_atlas_fits(*atlas, &why)) {
      std::fprintf(stderr, "[launcher] fonts not used: %s; the default font stands in\n", why.c_str());
      continue;
    }
    if (atlas->Build()) break;
    std::fprintf(stderr, "[launcher] font atlas failed to build; the default font stands in\n");
  }
}

// The atlas built ahead on a thread while the window opens, and what it was
// built for.
struct AtlasAhead {
  std::thread worker;
  std::thread emoji;  // opens the colour emoji font and tries it, meanwhile
  ImFontAtlas* atlas = nullptr;
  float size = 0, density = 0;
  std::string fonts[3];
};
AtlasAhead g_ahead;

}  // namespace

void ui_font_paths(std::string out[4]) {
  out[0] = resolve_asset_path("assets/fonts/LatoLatin-Regular.ttf");
  out[1] = resolve_asset_path("assets/fonts/NotoSansJP-Subset.ttf");
  out[2] = resolve_asset_path("assets/fonts/NotoSansSymbols2-Regular.ttf");
  out[3] = resolve_asset_path("assets/fonts/OpenMoji-black-glyf.ttf");
}

void ui_build_fonts_ahead(const LauncherTheme& theme, const char* main_font, const char* japanese_font,
                          const char* symbol_font, float scale) {
  // Dear ImGui counts every allocation in its current context: with none, the
  // builder's allocations on the thread touch nothing the caller uses.
  if (g_ahead.worker.joinable() || g_ahead.emoji.joinable() || g_ahead.atlas || ImGui::GetCurrentContext()) return;
  g_ahead.size = theme.font_size();
  g_ahead.density = scale > 0 ? scale : 1;
  g_ahead.fonts[0] = main_font ? main_font : "";
  g_ahead.fonts[1] = japanese_font ? japanese_font : "";
  g_ahead.fonts[2] = symbol_font ? symbol_font : "";
  g_ahead.atlas = IM_NEW(ImFontAtlas)();
  // Runs beside the atlas worker, which works without emoji and so does not use the emoji font's
  // state.
  g_ahead.emoji = std::thread(test_backend);
  g_ahead.worker = std::thread([] {
    build_font_atlas(g_ahead.atlas, g_ahead.size, g_ahead.density, g_ahead.fonts[0].c_str(), g_ahead.fonts[1].c_str(),
                     g_ahead.fonts[2].c_str(), /*emoji=*/false);
    // The renderer uploads the atlas as RGBA; the conversion is made here too.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // Nothing is converted when both passes failed; ui_build_fonts then sees an atlas that is not
    // built and makes its own.
    if (g_ahead.atlas->IsBuilt()) g_ahead.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
  });
}

// May be called again, as a joined thread is no longer joinable. It has to run before the program
// ends once the threads were started, because destroying a thread that is still joinable
// terminates the process.
void ui_build_fonts_ahead_join() {
  if (g_ahead.worker.joinable()) g_ahead.worker.join();
  if (g_ahead.emoji.joinable()) g_ahead.emoji.join();
}

// Needs a Dear ImGui context with its OpenGL renderer set up. Sets the emoji size, takes or builds
// the atlas, paints the emoji in, uploads the texture and then applies the theme.
void ui_build_fonts(const LauncherTheme& theme, const char* main_font, const char* japanese_font,
                    const char* symbol_font, const char* symbol_font2, float scale) {
  ImGuiIO& io = ImGui::GetIO();
  const float size = theme.font_size();
  const float density = scale > 0 ? scale : 1;
  // Comes before the atlas, so that the rectangles are reserved for pictures of the new size.
  emoji_set_pixel_size(int(std::lround(size * density)));
  // The second symbol font covers code points above U+FFFF only, which 16-bit
  // characters cannot hold; those come from the emoji glyphs instead.
  (void)symbol_font2;
  // An atlas built ahead is taken when it was built for these fonts at this
  // size and no emoji glyph needs a place in it; otherwise it is dropped.
  ui_build_fonts_ahead_join();
  // Taking the pointer out of g_ahead leaves this function as its single owner: it is either
  // handed to the context or deleted below.
  ImFontAtlas* ahead = std::exchange(g_ahead.atlas, nullptr);
  bool emoji_rendered = false;
  for (const EmojiGlyph& e : g_cache.entries) emoji_rendered = emoji_rendered || e.rendered;
  if (ahead && !emoji_rendered && g_ahead.size == size && g_ahead.density == density &&
      g_ahead.fonts[0] == (main_font ? main_font : "") && g_ahead.fonts[1] == (japanese_font ? japanese_font : "") &&
      g_ahead.fonts[2] == (symbol_font ? symbol_font : "") && ahead->IsBuilt()) {
    // This atlas has no emoji rectangles. An index left from an earlier atlas would make the copy
    // below write over other glyphs.
    for (EmojiGlyph& e : g_cache.entries) e.atlas_rect = -1;
    IM_DELETE(io.Fonts);  // the context's own atlas, which it frees at its end
    io.Fonts = ahead;
  } else {
    if (ahead) IM_DELETE(ahead);
    build_font_atlas(io.Fonts, size, density, main_font, japanese_font, symbol_font, /*emoji=*/true);
  }
  unsigned char* atlas;
  int aw, ah;
  // Returns the atlas's own pixel buffer, so what is written into it below goes up with the
  // texture. It must be done before the upload.
  io.Fonts->GetTexDataAsRGBA32(&atlas, &aw, &ah);
  for (const EmojiGlyph& e : g_cache.entries) {
    if (e.atlas_rect < 0) continue;
    const ImFontAtlasCustomRect* r = io.Fonts->GetCustomRectByIndex(e.atlas_rect);
    // The build reserves the rectangles but does not fill them. The copy goes row by row because a
    // picture's rows are shorter than the atlas's.
    for (int y = 0; y < e.height; ++y)
      std::memcpy(atlas + (size_t(r->Y + y) * aw + r->X) * 4, &e.pixels[size_t(y) * e.width * 4], size_t(e.width) * 4);
  }
  // Drawing shrinks what was built larger: size 20 at density 1.5 is built at 30 pixels and drawn
  // at 1 / 1.5, which is 20 units again.
  io.FontGlobalScale = 1.0f / density;
  // Cleared once the cached pictures are in the buffer; one prepared after this sets it again.
  g_cache.rebuild = false;
  if (!g_cache.logged) {
    g_cache.logged = true;
    std::fprintf(stderr, "[vyq] color emoji backend: %s; flags: %s\n", emoji_backend_name(),
                 emoji_flag_sheet_loaded() ? "bundled sheet" : "provider");
  }
  // The renderer makes its shaders on its first frame when it has none, and
  // with them the font texture once more: on a context's first build the
  // shaders are made here with the texture, so that the atlas is uploaded
  // once (and no texture is left behind). A later build, which may come
  // between a frame's start and its drawing, replaces the texture alone.
  static ImGuiContext* g_renderer_made_for = nullptr;
  if (g_renderer_made_for != ImGui::GetCurrentContext()) {
    g_renderer_made_for = ImGui::GetCurrentContext();
    ImGui_ImplOpenGL3_DestroyDeviceObjects();
    ImGui_ImplOpenGL3_CreateDeviceObjects();
  } else {
    // The old texture goes first, since creating a new one overwrites the renderer's handle to it.
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
  }

  ImGuiStyle& style = ImGui::GetStyle();
  // Starts from the defaults, so a build after a theme change keeps nothing of the earlier theme.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.Colors[ImGuiCol_Text] = colour(theme.slot(12));
  style.Colors[ImGuiCol_TextDisabled] = colour(theme.slot(13));
  style.Colors[ImGuiCol_WindowBg] = colour(theme.slot(2));
  style.Colors[ImGuiCol_ChildBg] = colour(theme.slot(3));
  style.Colors[ImGuiCol_PopupBg] = colour(theme.slot(3));
  style.Colors[ImGuiCol_Border] = colour(theme.slot(7));
  style.Colors[ImGuiCol_FrameBg] = colour(theme.slot(4));
  style.Colors[ImGuiCol_FrameBgHovered] = colour(theme.slot(6));
  style.Colors[ImGuiCol_FrameBgActive] = colour(theme.slot(7));
  style.Colors[ImGuiCol_Button] = colour(theme.slot(6));
  style.Colors[ImGuiCol_ButtonHovered] = colour(theme.slot(7));
  style.Colors[ImGuiCol_ButtonActive] = colour(theme.slot(9));
  style.Colors[ImGuiCol_Header] = colour(theme.slot(6));
  style.Colors[ImGuiCol_HeaderHovered] = colour(theme.slot(7));
  style.Colors[ImGuiCol_HeaderActive] = colour(theme.slot(9));
  style.Colors[ImGuiCol_CheckMark] = colour(theme.slot(8));
  style.Colors[ImGuiCol_Separator] = colour(theme.slot(7));
  style.Colors[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.55f);
  style.WindowRounding = style.FrameRounding = style.ChildRounding = theme.loose[2] * 2;
  // Slot 18 holds distances instead of a colour: g is the horizontal padding and the item spacing,
  // r the vertical padding.
  style.FramePadding = ImVec2(theme.slot(18).g, theme.slot(18).r);
  style.ItemSpacing = ImVec2(theme.slot(18).g, theme.slot(18).g);
}

}  // namespace launcher

// The pixel-buffer renderer of the in-game menu: whole scenes against golden
// PNGs at 320x200 and 640x480, and the layout rules checked at key pixels
// whose colours follow from the blend formula by hand.
//
// The goldens were drawn by this renderer, looked over by eye and pinned by
// the key-pixel checks below; PLOV_WRITE_GOLDENS=1 rewrites them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "ingame_support.h"
#include "runtime_menu.h"

namespace {

using ingame_test::RecordingHost;
using ingame_test::run_events;

const std::string kGoldens = std::string(PLOV_SOURCE_DIR) + "/tests/launcher/ingame_goldens/";

struct Buffer {
  int width, height;
  std::vector<uint32_t> px;
  Buffer(int w, int h, uint32_t fill = 0xFF000000u) : width(w), height(h), px(size_t(w) * h, fill) {}
  uint32_t* data() { return px.data(); }
  int pitch() const { return width * 4; }
  uint32_t at(int x, int y) const { return px[size_t(y) * width + x] & 0xFFFFFFu; }
  // A game picture under the menu: vertical bands of two colours.
  void game() {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) px[size_t(y) * width + x] = ((x / 16) % 2) ? 0xFFC08040u : 0xFF3060F0u;
  }
};

// (a * c + (255 - a) * old) / 255 per channel, rounded down.
uint32_t blend(uint32_t colour, uint32_t old, int a) {
  uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const uint32_t c = (colour >> shift) & 0xFF, o = (old >> shift) & 0xFF;
    out |= ((a * c + (255 - a) * o) / 255) << shift;
  }
  return out;
}

// Compares with the golden PNG (RGBA), or rewrites it when asked.
void expect_golden(const Buffer& b, const std::string& name) {
  std::vector<uint8_t> rgba(size_t(b.width) * b.height * 4);
  for (size_t i = 0; i < b.px.size(); ++i) {
    rgba[i * 4 + 0] = (b.px[i] >> 16) & 0xFF;
    rgba[i * 4 + 1] = (b.px[i] >> 8) & 0xFF;
    rgba[i * 4 + 2] = b.px[i] & 0xFF;
    rgba[i * 4 + 3] = b.px[i] >> 24;
  }
  const std::string path = kGoldens + name;
  const char* write = std::getenv("PLOV_WRITE_GOLDENS");
  if (write && std::string(write) == "1") {
    ASSERT_NE(stbi_write_png(path.c_str(), b.width, b.height, 4, rgba.data(), b.width * 4), 0);
    return;
  }
  int w = 0, h = 0, comp = 0;
  uint8_t* golden = stbi_load(path.c_str(), &w, &h, &comp, 4);
  ASSERT_NE(golden, nullptr) << path;
  ASSERT_EQ(w, b.width);
  ASSERT_EQ(h, b.height);
  size_t differing = 0, first = SIZE_MAX;
  for (size_t i = 0; i < rgba.size(); ++i)
    if (rgba[i] != golden[i]) {
      ++differing;
      if (first == SIZE_MAX) first = i / 4;
    }
  stbi_image_free(golden);
  if (differing) {
    const std::string actual = std::string(PLOV_BINARY_DIR) + "/" + name;
    stbi_write_png(actual.c_str(), b.width, b.height, 4, rgba.data(), b.width * 4);
    ADD_FAILURE() << differing << " bytes differ from " << path << ", first at pixel (" << first % b.width << ", "
                  << first / b.width << "); this run's picture: " << actual;
  }
}

const char* const kModes[] = {"Windowed", "Borderless", "Exclusive"};

struct Scene {
  RecordingHost host;
  std::vector<RuntimeMenuItem> items;
  RuntimeMenu* menu = nullptr;
  explicit Scene(const char* subtitle = "Vesk", const char* title = nullptr) {
    auto add = [&](const char* key, const char* section, const char* label, uint32_t kind, const char* help) {
      RuntimeMenuItem i{};
      i.key = key;
      i.section = section;
      i.label = label;
      i.kind = kind;
      i.help = help;
      i.max = 100;
      i.step = 5;
      items.push_back(i);
      return &items.back();
    };
    items.reserve(8);
    RuntimeMenuItem* mode = add("display.fullscreen", "Display", "Fullscreen", RUNTIME_MENU_CHOICE, "Pick an output");
    mode->choice_labels = kModes;
    mode->choice_count = 3;
    mode->max = 2;
    add("display.hud", "Display", "Edge HUD", RUNTIME_MENU_TOGGLE, nullptr);
    add("audio.volume", "Display", "Volume", RUNTIME_MENU_RANGE, "Mixer volume {0-100}");
    add("display.crt", "Display/Advanced", "Scanlines", RUNTIME_MENU_TOGGLE, nullptr);
    add("display.unread", "Display", "Broken value", RUNTIME_MENU_RANGE, nullptr);
    add("system.quit", "System", "Quit game", RUNTIME_MENU_ACTION, nullptr);
    host.values = {{"display.fullscreen", 1}, {"display.hud", 1}, {"audio.volume", 85}};
    host.unreadable.insert("display.unread");
    RuntimeMenuHost h = host.host(items.data(), items.size());
    h.subtitle = subtitle;
    h.title = title;
    menu = runtime_menu_create(&h);
  }
  ~Scene() { runtime_menu_destroy(menu); }
};

TEST(InGamePixels, Golden320x200InsideASection) {
  Scene scene;
  run_events(scene.menu, "menu accept down down right");  // Volume 85 -> 90, "Saved"
  Buffer b(320, 200);
  b.game();
  const Buffer game = b;
  runtime_menu_render(scene.menu, b.data(), b.width, b.height, b.pitch());
  expect_golden(b, "menu_320x200.png");

  // Scale 1 (200 / 224 = 0): panel 244 wide at x 38, y 6, 188 high.
  const RuntimeMenuPalette xbox = runtime_menu_palette("xbox");
  const uint32_t dimmed = blend(0, game.at(0, 0), 130);
  EXPECT_EQ(b.at(0, 0), dimmed);
  EXPECT_EQ(b.at(37, 100), blend(0, game.at(37, 100), 130));
  EXPECT_EQ(b.at(38, 6), xbox.accent);
  EXPECT_EQ(b.at(281, 193), xbox.accent);
  EXPECT_EQ(b.at(282, 100), blend(0, game.at(282, 100), 130));
  EXPECT_EQ(b.at(39, 7), blend(xbox.panel, blend(0, game.at(39, 7), 130), 238));
  // Header line at y 30 from L = 46 to R = 274.
  EXPECT_EQ(b.at(46, 30), xbox.line);
  EXPECT_EQ(b.at(273, 30), xbox.line);
  EXPECT_NE(b.at(274, 30), xbox.line);
  // Row 2 (Volume) is selected: its band runs from y 38 - 3 + 30 = 65, 15 high.
  EXPECT_EQ(b.at(42, 65), xbox.selection);
  EXPECT_EQ(b.at(277, 79), xbox.selection);
  EXPECT_NE(b.at(42, 80), xbox.selection);
  // Footer line at height - 38 = 162.
  EXPECT_EQ(b.at(100, 162), xbox.line);
  // The title's "S" at (46, 14): its top row lights columns 1 to 4.
  EXPECT_NE(b.at(46, 14), xbox.accent);
  EXPECT_EQ(b.at(47, 14), xbox.accent);
  // The toast was drawn once and lost a tick.
  EXPECT_EQ(scene.menu->toast_ticks, 89);
}

TEST(InGamePixels, Golden640x480InAGroupWithAMessage) {
  Scene scene;
  run_events(scene.menu, "menu accept up up accept");  // row 3 of Display is the group Advanced
  ASSERT_STREQ(scene.menu->group_path, "Advanced");
  runtime_menu_set_message(scene.menu, "Saved state", "Slot 3\nwritten\n");
  Buffer b(640, 480);
  b.game();
  runtime_menu_render(scene.menu, b.data(), b.width, b.height, b.pitch());
  expect_golden(b, "menu_640x480.png");

  // Scale 2: panel 488 wide at x 76, outline 2 thick.
  const RuntimeMenuPalette xbox = runtime_menu_palette("xbox");
  EXPECT_EQ(b.at(76, 240), xbox.accent);
  EXPECT_EQ(b.at(77, 240), xbox.accent);
  EXPECT_NE(b.at(78, 240), xbox.accent);
  EXPECT_EQ(b.at(563, 240), xbox.accent);
  // Message: three lines ("Saved state", "Slot 3", "written"), widest 11 x 12
  // = 132, box 148 wide at x 246, y 8, 9 * 2 * 3 + 12 = 66 high, outline 1.
  EXPECT_EQ(b.at(246, 8), xbox.accent);
  EXPECT_EQ(b.at(393, 73), xbox.accent);
  EXPECT_NE(b.at(246, 74), xbox.accent);
  EXPECT_NE(b.at(247, 9), xbox.accent);
}

TEST(InGamePixels, ListScrollsToKeepTheSelectionInView) {
  RecordingHost host;
  std::vector<std::string> keys;
  for (int i = 0; i < 20; ++i) keys.push_back("row." + std::to_string(i));
  std::vector<RuntimeMenuItem> items(20);
  for (int i = 0; i < 20; ++i) {
    items[i].key = keys[i].c_str();
    items[i].label = keys[i].c_str();
    items[i].section = "Rows";
    items[i].kind = RUNTIME_MENU_RANGE;
  }
  // Logs the rows whose values the renderer reads: the rows it draws.
  struct Reads {
    static int get(void* user, const RuntimeMenuItem* item, int32_t* out) {
      static_cast<std::vector<std::string>*>(user)->push_back(item->key);
      *out = 0;
      return 1;
    }
  };
  std::vector<std::string> reads;
  RuntimeMenuHost h{};
  h.items = items.data();
  h.item_count = items.size();
  h.user = &reads;
  h.get_value = Reads::get;
  RuntimeMenu* menu = runtime_menu_create(&h);
  runtime_menu_open(menu);
  runtime_menu_select_section(menu, 0);
  menu->selection = 12;
  Buffer b(320, 220);  // (220 - 34 - 38) / 15 = 9 rows, just below 10
  runtime_menu_render(menu, b.data(), b.width, b.height, b.pitch());
  std::vector<std::string> shown;
  for (int i = 4; i <= 12; ++i) shown.push_back(keys[i]);
  EXPECT_EQ(reads, shown);
  // The selected row is the last shown: its band starts at 38 - 3 + 15 * 8.
  const RuntimeMenuPalette other = runtime_menu_palette(nullptr);
  EXPECT_EQ(b.at(42, 155), other.selection);
  runtime_menu_destroy(menu);
}

TEST(InGamePixels, NarrowBufferAndCrowdedHeader) {
  struct Case {
    const char* name;
    int width;
    const char* title;
    const char* subtitle;
    int panel_x, panel_right, line_y;
  };
  const Case cases[] = {
      {"narrow buffer: panel of width - 12", 200, "Menu", nullptr, 6, 193, 30},
      {"wide enough: panel of 244", 400, "Menu", "Title", 78, 321, 30},
      // 24 + 21 characters (270 px) + 4 exceed 244 - 16: the subtitle moves down.
      {"crowded header moves down", 400, "A RATHER LONG GAME TITLE", "WITH ITS SUBTITLE TOO", 78, 321, 40},
      // 37 characters (222 px) + 4 fit in 228; one more does not.
      {"header that just fits", 400, "Settings", "12345678901234567890123456789", 78, 321, 30},
      {"header one character too long", 400, "Settings", "123456789012345678901234567890", 78, 321, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene(c.subtitle, c.title);
    runtime_menu_open(scene.menu);
    Buffer b(c.width, 200, 0xFFFFFFFFu);
    runtime_menu_render(scene.menu, b.data(), b.width, b.height, b.pitch());
    const RuntimeMenuPalette xbox = runtime_menu_palette("xbox");
    EXPECT_EQ(b.at(c.panel_x, 100), xbox.accent);
    EXPECT_EQ(b.at(c.panel_right, 100), xbox.accent);
    EXPECT_EQ(b.at(c.panel_x + 8, c.line_y), xbox.line);
    EXPECT_NE(b.at(c.panel_x + 8, c.line_y == 30 ? 40 : 30), xbox.line);
    // The first section's band follows the list top (38 or 48, less 3).
    EXPECT_EQ(b.at(c.panel_x + 5, c.line_y + 5), xbox.selection);
  }
}

// The footer hint, drawn over a plain white game: the expected picture is
// the rendered one with the hint band cleared and the wanted hint drawn.
TEST(InGamePixels, FooterHintFollowsTheSelection) {
  const struct {
    const char* script;
    const char* hint;
  } cases[] = {
      {"menu", "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT"},
      {"menu accept", "Pick an output"},  // the item's help
      {"menu accept down", "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT"},
      {"menu accept up up", "ENTER OPEN  ESC BACK"},  // the group row Advanced
  };
  const RuntimeMenuPalette xbox = runtime_menu_palette("xbox");
  const uint32_t band = blend(xbox.panel, 0x7D7D7D, 238);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Scene scene;
    run_events(scene.menu, c.script);
    Buffer b(320, 200, 0xFFFFFFFFu);
    runtime_menu_render(scene.menu, b.data(), b.width, b.height, b.pitch());
    Buffer expected = b;
    runtime_menu_fill_rect(expected.data(), 320, 200, 1280, 46, 169, 228, 7, band, 255);
    runtime_menu_draw_text(expected.data(), 320, 200, 1280, 46, 169, 1, xbox.text, c.hint, 274);
    EXPECT_EQ(b.px, expected.px);
  }
}

TEST(InGamePixels, DimAndOpacity) {
  struct Case {
    float dim, opacity;
    uint32_t outside, inside;  // over a white game
  };
  const RuntimeMenuPalette xbox = runtime_menu_palette("xbox");
  const Case cases[] = {
      {150.0f / 255.0f, 1.0f, 0x7D7D7D, blend(xbox.panel, 0x7D7D7D, 238)},
      {1.0f, 1.0f, 0x232323, blend(xbox.panel, 0x232323, 238)},  // 130 / 0.5882353 is just below 221
      {0.0f, 0.0f, 0xFFFFFF, 0xFFFFFF},                          // the game shows through the panel
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dim);
    Scene scene;
    runtime_menu_open(scene.menu);
    runtime_menu_set_opacity(scene.menu, c.dim, c.opacity);
    Buffer b(320, 200, 0xFFFFFFFFu);
    runtime_menu_render(scene.menu, b.data(), b.width, b.height, b.pitch());
    EXPECT_EQ(b.at(2, 2), c.outside);
    EXPECT_EQ(b.at(40, 8), c.inside);
    EXPECT_EQ(b.px[2] >> 24, 0xFFu);
  }
}

TEST(InGamePixels, TextGlyphs) {
  auto draw = [](const char* text, int scale = 1) {
    Buffer b(64, 16);
    const int end = runtime_menu_draw_text(b.data(), b.width, b.height, b.pitch(), 1, 1, scale, 0xFFFFFF, text, 64);
    b.px.push_back(uint32_t(end));
    return b.px;
  };
  EXPECT_EQ(draw("abc xyz"), draw("ABC XYZ"));
  EXPECT_EQ(draw("A\xC3\xA9"
                 "B"),
            draw("AB"));               // bytes above 127 draw nothing and take no room
  EXPECT_EQ(draw("{"), draw("\x01"));  // the fallback glyph
  EXPECT_EQ(draw("{"), draw("~"));
  EXPECT_NE(draw("{"), draw("?"));
  EXPECT_EQ(draw("{").back(), 7u);             // 1 + 6
  EXPECT_EQ(draw("ABCDEFGHIJK").back(), 61u);  // the 11th glyph would pass 64
  // Scale 2: every lit cell is a 2x2 square; "I" lights its top row at columns 1-3.
  Buffer b(32, 32);
  runtime_menu_draw_text(b.data(), 32, 32, 128, 0, 0, 2, 0x123456, "I", 32);
  EXPECT_EQ(b.at(1, 1), 0u);
  EXPECT_EQ(b.at(2, 0), 0x123456u);
  EXPECT_EQ(b.at(7, 1), 0x123456u);
  EXPECT_EQ(b.at(8, 0), 0u);
  EXPECT_EQ(b.at(4, 13), 0x123456u);  // bottom row of the stem, y 12..13
  EXPECT_EQ(b.at(4, 14), 0u);
}

TEST(InGamePixels, PrimitivesClipAndBlend) {
  Buffer b(8, 8, 0xFF102030u);
  runtime_menu_fill_rect(b.data(), 8, 8, 32, -4, -4, 6, 6, 0xFFFFFF, 128);
  EXPECT_EQ(b.at(1, 1), blend(0xFFFFFF, 0x102030, 128));
  EXPECT_EQ(b.at(2, 2), 0x102030u);
  runtime_menu_draw_frame(b.data(), 8, 8, 32, 2, 2, 10, 10, 2, 0xABCDEF);
  EXPECT_EQ(b.at(3, 7), 0xABCDEFu);
  EXPECT_EQ(b.at(4, 4), 0x102030u);
  EXPECT_EQ(b.at(7, 4), 0x102030u);  // the right band lies outside the buffer

  // Unusable buffers are left alone.
  Buffer untouched(8, 8, 0xFF102030u);
  Scene scene;
  runtime_menu_open(scene.menu);
  runtime_menu_render(scene.menu, untouched.data(), 8, 8, 31);
  runtime_menu_render(scene.menu, untouched.data(), 0, 8, 32);
  runtime_menu_render(nullptr, untouched.data(), 8, 8, 32);
  runtime_menu_fill_rect(untouched.data(), 8, 8, 31, 0, 0, 8, 8, 0, 255);
  EXPECT_EQ(untouched.px, std::vector<uint32_t>(64, 0xFF102030u));
}

TEST(InGamePixels, ClosedMenuDrawsOnlyItsMessage) {
  Scene scene;
  Buffer b(320, 200);
  b.game();
  const Buffer game = b;
  runtime_menu_render(scene.menu, b.data(), b.width, b.height, b.pitch());
  EXPECT_EQ(b.px, game.px);

  runtime_menu_set_message(scene.menu, "Hi", "a\nbb\n");
  runtime_menu_render(scene.menu, b.data(), b.width, b.height, b.pitch());
  // Three lines: box 12 + 8 = 20 wide at x 150, y 4, 9 * 3 + 6 = 33 high.
  const RuntimeMenuPalette xbox = runtime_menu_palette("xbox");
  EXPECT_EQ(b.at(150, 4), xbox.accent);
  EXPECT_EQ(b.at(169, 36), xbox.accent);
  EXPECT_EQ(b.at(170, 36), game.at(170, 36));
  EXPECT_EQ(b.at(150, 37), game.at(150, 37));
  EXPECT_EQ(b.at(151, 5), blend(xbox.panel, game.at(151, 5), 230));
  EXPECT_EQ(b.at(0, 0), game.at(0, 0));  // no dimming while closed
}

TEST(InGamePixels, PaletteBySystemId) {
  const struct {
    const char* id;
    uint32_t accent;
  } cases[] = {{"xbox", 0x9BEF0A}, {"XBOX", 0x9BEF0A}, {"xbox360", 0x9A5CFF}, {"ps2", 0x2D7CFF},
               {"GBA", 0x766CF0},  {"gbc", 0x9A5CFF},  {"gb", 0x9A5CFF},      {"genesis", 0x16A1E6},
               {"nds", 0x5392EC},  {"N64", 0x3473DF},  {"nes", 0xE43127},     {nullptr, 0x9A5CFF}};
  for (const auto& c : cases) EXPECT_EQ(runtime_menu_palette(c.id).accent, c.accent) << (c.id ? c.id : "none");
  EXPECT_EQ(runtime_menu_palette("gbc").text, 0x97899Eu);
  EXPECT_EQ(runtime_menu_palette("gbx").text, 0x8A9279u);
}

}  // namespace

// What the launcher looks like with the assets the build puts beside it:
// the pictures decode (our loader and ImageMagick agree) with the sizes and
// aspects of the boxes the screens draw them into; the fonts give "…", "—",
// Japanese and symbol characters from their own glyphs, drawn as large as
// the main font's text around them; every text of every
// view the scripted driver reaches fits the space it is drawn in, at three
// window sizes and UI scales 1 and 2, with the real fonts and with Dear
// ImGui's own font in their place (the probe copy of plov_launcher measures
// each text with ImGui's font and checks it against its item rectangles);
// and the dashboard shows its pictures.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "emoji.h"
#include "font_check.h"
#include "imgui.h"
#include "imgui_freetype.h"
#include "images.h"
#include "launcher_model.h"
#include "launcher_theme.h"
#include "platform_window.h"
#include "window_support.h"

namespace {

using namespace launcher_test;

const std::string kAssets = std::string(PLOV_BINARY_DIR) + "/launcher/assets";

// ---- pictures ----

struct Picture {
  const char* name;
  int width, height;
  // The box a screen fits the picture into (width : height), or 0 when the
  // screens take the picture's own aspect.
  float box_w, box_h;
};
// Twice the largest box each is drawn into, so that UI scale 2 stays sharp.
const Picture kPictures[] = {
    {"boxart.tga", 360, 500, 0.72f, 1},  // the placeholder case's aspect
    {"brand_mark.tga", 176, 132, 44, 33},    {"verdict_ok.tga", 64, 64, 1, 1},
    {"verdict_warn.tga", 64, 64, 1, 1},      {"verdict_bad.tga", 64, 64, 1, 1},
    {"verdict_none.tga", 64, 64, 1, 1},      {"pad_xbox.jpg", 360, 248, 180, 124},
    {"memcard.tga", 148, 164, 0.902439f, 1}, {"tpak_empty.tga", 176, 224, 88, 112},
    {"cart_empty.tga", 64, 64, 30, 30},      {"cart_red.tga", 64, 64, 30, 30},
    {"cart_blue.tga", 64, 64, 30, 30},       {"cart_yellow.tga", 64, 64, 30, 30},
    {"cart_green.tga", 64, 64, 30, 30},
};

class Pictures : public ScratchTest {};

TEST_F(Pictures, EveryPictureDecodesWithTheSizeAndAspectOfItsBox) {
  for (const Picture& p : kPictures) {
    SCOPED_TRACE(p.name);
    const std::string file = kAssets + "/img/" + p.name;
    int w = 0, h = 0;
    uint8_t* pixels = launcher::image_load_rgba_checked(file.c_str(), &w, &h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, p.width);
    EXPECT_EQ(h, p.height);
    // Something is drawn: not one flat colour.
    int differing = 0;
    for (int i = 1; i < w * h; ++i) differing += std::memcmp(pixels + 4 * i, pixels, 4) != 0;
    EXPECT_GT(differing, w * h / 10);
    // The TGA pictures that are loaded without a colour key carry their
    // own transparency: their first pixel is see-through.
    if (std::strstr(p.name, ".tga") && std::strcmp(p.name, "boxart.tga") != 0 && std::strcmp(p.name, "brand_mark.tga"))
      EXPECT_EQ(pixels[3], 0);
    if (std::strstr(p.name, ".jpg")) {
      // Keyed on its first pixel (tolerance 24): the pad's body at the
      // centre is far from the key colour.
      const uint8_t* c = pixels + 4 * (size_t(h / 2) * w + w / 2);
      int far = 0;
      for (int k = 0; k < 3; ++k) far = std::max(far, std::abs(int(c[k]) - int(pixels[k])));
      EXPECT_GT(far, 24);
    }
    launcher::texture_free_rgba(pixels);
    // ImageMagick reads the same size.
    EXPECT_EQ(image_size(file, dir_), std::to_string(p.width) + "x" + std::to_string(p.height));
    EXPECT_NEAR(float(p.width) / p.height, p.box_w / p.box_h, 0.01f);
  }
  // The pad picture the Xbox profile names is the one made.
  EXPECT_STREQ(launcher::xbox_system_profile().pad_picture, "pad_xbox.jpg");
}

// ---- fonts ----

class Fonts : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }
};

TEST_F(Fonts, EllipsisDashJapaneseAndSymbolsComeFromTheLoadedFonts) {
  launcher::PlatformWindow window;
  ASSERT_TRUE(launcher::platform_open(&window, "Fonts", 640, 480));
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
  launcher::LauncherTheme theme;
  launcher::launcher_fill_theme(&theme, "xbox");
  const std::string fonts = kAssets + "/fonts/";
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    launcher::ui_build_fonts(
        theme, (fonts + "LatoLatin-Regular.ttf").c_str(), (fonts + "NotoSansJP-Subset.ttf").c_str(),
        (fonts + "NotoSansSymbols2-Regular.ttf").c_str(), (fonts + "OpenMoji-black-glyf.ttf").c_str(), scale);
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // The main font is Lato, not Dear ImGui's own.
    ASSERT_GT(font->ConfigDataCount, 0);
    EXPECT_NE(std::strstr(font->ConfigData[0].Name, "LatoLatin-Regular.ttf"), nullptr) << font->ConfigData[0].Name;
    EXPECT_GE(font->ConfigDataCount, 3);  // Lato with the Japanese and the symbol fonts merged
    struct Char {
      ImWchar code;
      const char* what;
    } chars[] = {{0x2026, "ellipsis"}, {0x2014, "em dash"}, {0x65E5, "kanji"}, {0x30AB, "katakana"},
                 {0x3042, "hiragana"}, {0x26A1, "symbol"},  {0x2605, "star"},  {'A', "latin"}};
    for (const Char& c : chars) {
      const ImFontGlyph* g = font->FindGlyphNoFallback(c.code);
      ASSERT_NE(g, nullptr) << c.what;
      EXPECT_NE(g, font->FallbackGlyph) << c.what;
      EXPECT_GT(g->AdvanceX, 0) << c.what;
      EXPECT_GT(g->X1 - g->X0, 0) << c.what;  // a visible shape, not an empty box
    }
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  launcher::platform_close(&window);
}

// The size a glyph is drawn at, in the atlas's pixels: its bitmap's width
// and height, its advance, and the height of its middle over the baseline
// (the builder puts the baseline at the font's rounded ascent).
struct Drawn {
  float width, height, advance, middle;
};
Drawn drawn(const ImFont* font, ImWchar code) {
  const ImFontGlyph* g = font->FindGlyphNoFallback(code);
  if (!g) return {0, 0, 0, 0};
  return {g->X1 - g->X0, g->Y1 - g->Y0, g->AdvanceX, std::round(font->Ascent) - (g->Y0 + g->Y1) / 2};
}

// Glyphs merged from the Japanese and the symbol fonts are drawn at the size
// of the Lato text around them: "…" and "—" as wide and as high as Lato's
// own (which the launcher's atlas does not take from Lato, built here in an
// atlas of Lato alone at the same size), and the symbols and Japanese
// characters about as tall as Lato's capitals. At one pixel size for all,
// they came out at three fifths to two thirds of it.
TEST_F(Fonts, MergedGlyphsAreDrawnAsLargeAsTheMainFontsText) {
  launcher::PlatformWindow window;
  ASSERT_TRUE(launcher::platform_open(&window, "Fonts", 640, 480));
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
  launcher::LauncherTheme theme;
  launcher::launcher_fill_theme(&theme, "xbox");
  const std::string fonts = kAssets + "/fonts/";
  const std::string lato_path = fonts + "LatoLatin-Regular.ttf";
  const std::string* lato = launcher::font_for_atlas(lato_path.c_str());
  ASSERT_NE(lato, nullptr);
  enum Measure { kWidth, kHeight, kAdvance, kMiddle };
  const char* const kMeasures[] = {"width", "height", "advance", "middle"};
  auto pick = [](const Drawn& d, Measure m) {
    return m == kWidth ? d.width : m == kHeight ? d.height : m == kAdvance ? d.advance : d.middle;
  };
  const struct {
    ImWchar code;
    const char* what;
    Measure measure;
    ImWchar lato_code;  // the Lato glyph it is held to, by the same measure or by its height
    float low, high;    // the ratio allowed
  } cases[] = {
      {0x2026, "ellipsis", kWidth, 0x2026, 0.8f, 1.25f},  {0x2026, "ellipsis", kHeight, 0x2026, 0.75f, 1.5f},
      {0x2014, "em dash", kAdvance, 0x2014, 0.9f, 1.45f}, {0x2014, "em dash", kMiddle, 0x2014, 0.75f, 1.25f},
      {0x26A1, "voltage", kHeight, 'H', 0.85f, 1.35f},    {0x2605, "star", kHeight, 'H', 0.85f, 1.35f},
      {0x65E5, "kanji", kHeight, 'H', 0.95f, 1.45f},      {0x30AB, "katakana", kHeight, 'H', 0.9f, 1.45f},
      {0x3042, "hiragana", kHeight, 'H', 0.9f, 1.45f},
  };
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    launcher::ui_build_fonts(theme, lato_path.c_str(), (fonts + "NotoSansJP-Subset.ttf").c_str(),
                             (fonts + "NotoSansSymbols2-Regular.ttf").c_str(),
                             (fonts + "OpenMoji-black-glyf.ttf").c_str(), scale);
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // Lato alone, with its own dash and ellipsis, at the launcher's size.
    ImFontAtlas alone;
    alone.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    alone.FontBuilderFlags = launcher::kFontAtlasBuilderFlags;
    static const ImWchar kLatoRanges[] = {0x0020, 0x00FF, 0x2014, 0x2014, 0x2026, 0x2026, 0};
    ImFont* own = launcher::font_atlas_add(&alone, *lato, font->FontSize, ImFontConfig(), kLatoRanges);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(alone.Build());
    ASSERT_EQ(drawn(own, 'H').height, drawn(font, 'H').height);  // the same Lato
    for (const auto& c : cases) {
      const Drawn merged = drawn(font, c.code);
      const Drawn reference = drawn(own, c.lato_code);
      const float want = c.lato_code == c.code ? pick(reference, c.measure) : reference.height;
      ASSERT_GT(want, 0) << c.what;
      const float ratio = pick(merged, c.measure) / want;
      EXPECT_GE(ratio, c.low) << c.what << " " << kMeasures[c.measure] << " " << pick(merged, c.measure)
                              << " for Lato's " << want;
      EXPECT_LE(ratio, c.high) << c.what << " " << kMeasures[c.measure] << " " << pick(merged, c.measure)
                               << " for Lato's " << want;
    }
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  launcher::platform_close(&window);
}

// Which asset font holds each character, as fontTools reads the files: the
// launcher's characters are in the fonts it merges them from.
TEST_F(Fonts, TheFontFilesHoldTheCharactersTheLauncherDraws) {
  const std::string script =
      "from fontTools.ttLib import TTFont\n"
      "d = '" +
      kAssets +
      "/fonts/'\n"
      "lato = TTFont(d + 'LatoLatin-Regular.ttf').getBestCmap()\n"
      "jp = TTFont(d + 'NotoSansJP-Subset.ttf').getBestCmap()\n"
      "sym = TTFont(d + 'NotoSansSymbols2-Regular.ttf').getBestCmap()\n"
      "mono = TTFont(d + 'OpenMoji-black-glyf.ttf').getBestCmap()\n"
      "print(all(c in lato for c in range(0x20, 0x7F)), 0x2026 in sym, 0x2014 in sym, 0x65E5 in jp, 0x26A1 in sym,\n"
      "      0x1F600 in mono, len(jp) < 8000)\n";
  write_text(path("cmap.py"), script);
  // Debian's python3, whose fontTools the build uses too.
  const ProcessResult r = run_command("/usr/bin/python3 cmap.py", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "True True True True True True True\n");
}

// The atlas the launcher builds on a thread while its window opens is taken
// when it was built at the scale the window then has, and is the atlas the
// window would have built itself, pixel for pixel; built at another scale it
// is dropped and the window builds its own. Either way the renderer's first
// frame keeps the texture the build uploaded (it made a second one of the
// same atlas when it made its shaders).
TEST_F(Fonts, AnAtlasBuiltAheadIsTakenOnlyAtItsScaleAndUploadedOnce) {
  launcher::LauncherTheme theme;
  launcher::launcher_fill_theme(&theme, "xbox");
  const std::string fonts = kAssets + "/fonts/";
  const std::string paths[3] = {fonts + "LatoLatin-Regular.ttf", fonts + "NotoSansJP-Subset.ttf",
                                fonts + "NotoSansSymbols2-Regular.ttf"};
  struct Atlas {
    int width = 0, height = 0;
    std::vector<unsigned char> alpha;
    float font_size = 0;
  };
  // Opens the window, builds the fonts at `scale` (after an atlas built
  // ahead at `ahead`, when it is above 0) and runs the renderer's first frame.
  auto build = [&](float ahead, float scale, bool* taken) {
    Atlas out;
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    if (ahead > 0) launcher::ui_build_fonts_ahead(theme, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(), ahead);
    launcher::PlatformWindow window;
    EXPECT_TRUE(launcher::platform_open(&window, "Fonts", 640, 480));
    launcher::ui_build_fonts_ahead_join();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    EXPECT_TRUE(ImGui_ImplOpenGL3_Init("#version 330"));
    ImFontAtlas* own = ImGui::GetIO().Fonts;
    launcher::ui_build_fonts(theme, paths[0].c_str(), paths[1].c_str(), paths[2].c_str(),
                             (fonts + "OpenMoji-black-glyf.ttf").c_str(), scale);
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    *taken = atlas != own;
    const ImTextureID uploaded = atlas->TexID;
    EXPECT_NE(uploaded, ImTextureID(0));
    ImGui_ImplOpenGL3_NewFrame();
    EXPECT_EQ(atlas->TexID, uploaded);
    unsigned char* pixels = nullptr;
    atlas->GetTexDataAsAlpha8(&pixels, &out.width, &out.height);
    out.alpha.assign(pixels, pixels + size_t(out.width) * out.height);
    out.font_size = atlas->Fonts[0]->FontSize;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext();
    launcher::platform_close(&window);
    return out;
  };
  bool taken = false;
  const Atlas own = build(0, 1, &taken);
  EXPECT_FALSE(taken);
  const struct {
    float ahead;
    bool taken;
  } cases[] = {{1, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ahead);
    const Atlas got = build(c.ahead, 1, &taken);
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(got.font_size, own.font_size);
    EXPECT_EQ(got.width, own.width);
    EXPECT_EQ(got.height, own.height);
    EXPECT_TRUE(got.alpha == own.alpha);
  }
}

// ---- every view fits, and the dashboard shows its pictures ----

struct Look {
  const char* catalog;  // "console": console, boot and mod records; "setup": the wizard asks for the kernel dump
  bool real_fonts;
  int scale;
};

void PrintTo(const Look& l, std::ostream* os) {
  *os << l.catalog << (l.real_fonts ? " real fonts" : " ImGui's font") << " scale " << l.scale;
}

class Fit : public ScratchTest, public ::testing::WithParamInterface<Look> {
 protected:
  static void SetUpTestSuite() { XServer::start("3840x2160x24"); }
  static void TearDownTestSuite() { XServer::stop(); }

  void write_catalog(const std::string& kind) {
    py("write('game.xbe', xbe(title_id=0x4D530004, total=9000, fill=1))");
    const std::string digest = run_command("sha256sum game.xbe", dir_).out.substr(0, 64);
    const std::string visuals = "70656d76616c652e656e68616e63656d656e742e76697375616c73", feature = "73757065",
                      axis = "61786973";
    std::string text = "plov-launcher 1\ntitle 4b65737472756e65 -\nidentity " + digest + "\n";
    if (kind == "console")
      text += "setup 0 -\nconsole 1 0 2f65 2f73 2f632e63686f696365 2f682e696d67\nboot 0 - - 2f62\npackage " + visuals +
              " 56697375616c73 322e31 -\nfeature " + visuals + " " + feature + " - - 1\noption " + visuals + " " +
              feature + " " + axis + " - 32 -\nchoice " + visuals + " " + feature + " " + axis + " 32 -\n";
    else
      text += "setup 1 -\n";
    write_text(path("launch.cat"), text + "end\n");
  }
};

TEST_P(Fit, EveryTextOfEveryViewFitsItsSpace) {
  const Look look = GetParam();
  write_catalog(look.catalog);
  std::string program = std::string(PLOV_BINARY_DIR) + "/launcher/plov_launcher_fit_probe";
  if (!look.real_fonts) {
    // A copy without an assets folder beside it draws with ImGui's font.
    fs::copy_file(program, path("probe"));
    program = path("probe").string();
  }
  std::string script;
  for (const char* size : {"1100x880", "1280x800", "1920x1080"}) {
    int w = 0, h = 0;
    std::sscanf(size, "%dx%d", &w, &h);
    script += "size:" + std::to_string(w * look.scale) + "x" + std::to_string(h * look.scale) + ";wait:3;";
    for (const char* view :
         {"dashboard", "settings", "mods", "controller", "assist_tools", "credits", "netplay_mode", "netplay", "lobby"})
      script += std::string("view:") + view + ";wait:2;";
  }
  const ProcessResult r =
      run_command("KWQ_FORCE_SCALE=" + std::to_string(look.scale) + " KWQ_SCRIPT=" + shell_quote(script + "quit") +
                      " " + shell_quote(program) + " launch.cat result.txt game.xbe",
                  dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.err.find("[FIT] checked"), std::string::npos) << r.err;
  std::stringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.rfind("[FIT] cut", 0) != 0 && line.rfind("[FIT] covered", 0) != 0) << line;
  EXPECT_EQ(r.err.find("[dbg] unknown"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Looks, Fit,
                         ::testing::Values(Look{"console", true, 1}, Look{"console", true, 2},
                                           Look{"console", false, 1}, Look{"console", false, 2}, Look{"setup", true, 1},
                                           Look{"setup", true, 2}, Look{"setup", false, 1}, Look{"setup", false, 2}),
                         [](const ::testing::TestParamInfo<Look>& i) {
                           return std::string(i.param.catalog) + (i.param.real_fonts ? "Fonts" : "ImGuiFont") +
                                  "Scale" + std::to_string(i.param.scale);
                         });

class Screens : public Fit {};

// Pixels of a region within 40 of a colour in each channel.
int near(const std::vector<Rgb>& pixels, int r, int g, int b) {
  int n = 0;
  for (const Rgb& p : pixels) n += std::abs(p.r - r) < 40 && std::abs(p.g - g) < 40 && std::abs(p.b - b) < 40;
  return n;
}

TEST_F(Screens, MainPagesAtThreeSizesAndTheDashboardShowsItsPictures) {
  write_catalog("console");
  for (const char* size : {"1100x880", "1280x800", "1920x1080"}) {
    SCOPED_TRACE(size);
    const std::string s = size;
    std::string script = "size:" + s + ";wait:3;";
    for (const char* view : {"dashboard", "settings", "mods", "controller"})
      script += std::string("view:") + view + ";wait:3;shot:" + view + ".png;";
    const ProcessResult r = run_command("KWQ_SCRIPT=" + shell_quote(script + "quit") + " " +
                                            shell_quote(launcher_program()) + " launch.cat result.txt game.xbe",
                                        dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* view : {"dashboard", "settings", "mods", "controller"})
      EXPECT_EQ(image_size(path(std::string(view) + ".png"), dir_), s) << view;
    int w = 0, h = 0;
    std::sscanf(size, "%dx%d", &w, &h);
    // The header's brand mark, left of the title: the bowl's green.
    EXPECT_GT(near(read_region(path("dashboard.png"), 8, 4, 48, 44, dir_), 0x5D, 0xA5, 0x07), 30);
    // The box art in the game column: its green band.
    EXPECT_GT(near(read_region(path("dashboard.png"), 16, 80, 390, 200, dir_), 0x5D, 0xA5, 0x07), 2000);
    // The pad in the PLAYER 1 panel (right column, below the heading): its
    // yellow, red and blue face buttons fill the band the picture takes.
    const std::vector<Rgb> band = read_region(path("dashboard.png"), 420, 100, w - 430, 150, dir_);
    EXPECT_GT(near(band, 0xF2, 0xD4, 0x3A), 30);
    EXPECT_GT(near(band, 0xF1, 0x52, 0x52), 30);
    EXPECT_GT(near(band, 0x4F, 0x8F, 0xE8), 30);
  }
}

}  // namespace

// Pictures decoded by libpng, libjpeg-turbo and our TGA reader, compared
// pixel by pixel with ImageMagick's own decoding of the same files; damaged
// pictures (a JPEG Huffman table of more than 256 codes, cut files) refused
// with a line. Fonts checked with FreeType before the atlas sees them: a cut
// font, tables outside the file and foreign bytes refused, a good font built
// into an atlas by Dear ImGui's FreeType rasteriser.
#include <ft2build.h>
#include <sys/stat.h>
#include <unistd.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "font_check.h"
#include "images.h"
#include "imgui.h"
#include "imgui_freetype.h"
#include "launcher_test_support.h"
#include "picture_decode.h"

namespace {

using namespace launcher_test;

class PictureFiles : public ScratchTest {
 protected:
  // Runs a shell command in the scratch folder; fails the test on error.
  void sh(const std::string& command) {
    ProcessResult r = run_command(command, dir_);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
  }
  // Runs Python with the fixtures of this test imported.
  void fixture(const std::string& script) {
    write_text(path("fixture.py"), "import sys\nsys.path.insert(0, " + shell_quote(fixtures_dir()) +
                                       ")\nfrom outside_fixtures import *\n" + script + "\n");
    sh("python3 fixture.py");
  }
};

// The same picture in many encodings: ImageMagick writes each and reads it
// back as RGBA, which our decoding must give (exactly, or within the rounding
// a 16-bit or colour-converted file allows). ImageMagick keeps a TGA's
// origin as a tag, so its pixels are taken after -auto-orient.
TEST_F(PictureFiles, DecodedPixelsMatchImageMagick) {
  // 13 x 7: odd sizes catch row strides; a gradient with varying alpha.
  sh("convert -size 13x7 gradient:'#ff000080-#00ffc0ff' -channel A -fx 'i/w' +channel -depth 8 source.png");
  const struct {
    const char* file;
    const char* options;
    int tolerance;
  } cases[] = {
      {"rgba.png", "", 0},
      {"rgba16.png", "-depth 16", 1},
      {"palette.png", "-type Palette PNG8:", 0},
      {"grey.png", "-alpha off -colorspace Gray", 0},
      {"interlaced.png", "-interlace PNG", 0},
      {"plain32.tga", "-compress None", 0},
      {"rle32.tga", "-compress RLE", 0},
      {"plain24.tga", "-alpha off -compress None", 0},
      {"grey.tga", "-alpha off -colorspace Gray -compress None", 0},
      {"greyrle.tga", "-alpha off -colorspace Gray -compress RLE", 0},
      {"mapped.tga", "-alpha off -type Palette -compress None", 0},
      {"mappedrle.tga", "-alpha off -type Palette -compress RLE", 0},
      {"topdown.tga", "-orient TopLeft -compress None", 0},
      {"baseline.jpg", "-alpha off -quality 90", 1},
      {"progressive.jpg", "-alpha off -interlace JPEG -quality 90", 1},
      {"grey.jpg", "-alpha off -colorspace Gray", 1},
      {"subsampled.jpg", "-alpha off -sampling-factor 2x2", 1},
  };
  for (const auto& c : cases) {
    const std::string file = c.file, out = c.file;
    std::string options = c.options, prefix;
    if (const size_t colon = options.find("PNG8:"); colon != std::string::npos) {
      options.erase(colon);
      prefix = "PNG8:";
    }
    sh("convert source.png " + options + " " + prefix + out + " && convert " + out +
       " -auto-orient -depth 8 rgba:" + out + ".rgba");
    const std::string want = read_text(path(out + ".rgba"));
    ::testing::internal::CaptureStderr();
    int w = 0, h = 0;
    uint8_t* px = launcher::image_load_rgba_checked(path(out).c_str(), &w, &h);
    const std::string said = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(px, nullptr) << file << ": " << said;
    EXPECT_EQ(said, "") << file;
    ASSERT_EQ(w, 13) << file;
    ASSERT_EQ(h, 7) << file;
    ASSERT_EQ(want.size(), size_t(13 * 7 * 4)) << file;
    int worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      const int d = std::abs(int(px[i]) - int(uint8_t(want[i])));
      if (d > worst) worst = d, worst_at = i;
    }
    const size_t p = worst_at / 4 * 4;
    EXPECT_LE(worst, c.tolerance) << file << " at pixel " << worst_at / 4 << " channel " << worst_at % 4 << ": "
                                  << int(px[p]) << "," << int(px[p + 1]) << "," << int(px[p + 2]) << ","
                                  << int(px[p + 3]) << " for " << int(uint8_t(want[p])) << ","
                                  << int(uint8_t(want[p + 1])) << "," << int(uint8_t(want[p + 2])) << ","
                                  << int(uint8_t(want[p + 3]));
    launcher::texture_free_rgba(px);
  }
}

// Damaged pictures are not drawn and one line names each: a JPEG whose
// Huffman table claims 400 codes (a decoder that trusts the count writes
// past its tables), files cut short in their pixel data, and a PNG chunk that
// declares more bytes than the file holds.
TEST_F(PictureFiles, DamagedPicturesAreRefusedWithALine) {
  sh("convert -size 8x8 gradient:red-blue -quality 90 base.jpg && convert -size 8x8 gradient:red-blue base.png && "
     "convert -size 40x30 plasma:fractal -seed 1 -compress RLE cut.tga && "
     "convert -size 40x30 gradient:red-blue -interlace JPEG cut.jpg && "
     "convert -size 40x30 gradient:red-blue -compress None cutplain.tga");
  fixture(
      "open('crafted.jpg','wb').write(crafted_jpeg(open('base.jpg','rb').read()))\n"
      "b = open('base.jpg','rb').read(); q = b.index(b'\\xff\\xdb')\n"
      "open('stray.jpg','wb').write(b[:q] + b'\\0\\0' + b[q:])\n"
      "for name in ('cut.tga', 'cut.jpg', 'cutplain.tga'):\n"
      "  d = open(name, 'rb').read(); open(name, 'wb').write(d[:len(d) * 2 // 3])\n"
      "t = bytearray(open('cutplain.tga', 'rb').read()); t[2] = 1; t[1] = 1; t[5] = 2; t[7] = 24\n"
      "open('badindex.tga', 'wb').write(bytes(t[:18]) + bytes(6) + bytes([9]) * 1200)\n"
      "import struct\n"
      "p = open('base.png', 'rb').read(); ihdr = 8 + 12 + 13\n"
      "open('longtext.png', 'wb').write(p[:ihdr] + struct.pack('>I', 1677524773) + b'tEXtComment\\0' + p[ihdr:])\n");
  // The base decodes: only the table makes the difference. Stray bytes
  // between two markers leave the picture whole, and it is drawn.
  int w = 0, h = 0;
  for (const char* file : {"base.jpg", "stray.jpg"}) {
    uint8_t* whole = launcher::image_load_rgba_checked(path(file).c_str(), &w, &h);
    ASSERT_NE(whole, nullptr) << file;
    launcher::texture_free_rgba(whole);
  }
  for (const char* file : {"crafted.jpg", "cut.tga", "cut.jpg", "cutplain.tga", "badindex.tga", "longtext.png"}) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launcher::image_load_rgba_checked(path(file).c_str(), &w, &h), nullptr) << file;
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(w, 0) << file;
    EXPECT_EQ(said.rfind("[launcher] picture not drawn: " + path(file).string() + " (", 0), 0u) << file << ": " << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << file << ": " << said;
  }
  // A chunk that declares more bytes than the file holds is refused before
  // libpng allocates what it declares.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(launcher::image_load_rgba_checked(path("longtext.png").c_str(), &w, &h), nullptr);
  const std::string long_text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(long_text.find("chunk tEXt at byte 33 declares 1677524773 bytes, beyond the file's end"), std::string::npos)
      << long_text;
  // The crafted table is refused by the probe already: no pixel memory.
  const std::string crafted = read_text(path("crafted.jpg"));
  EXPECT_EQ(launcher::image_probe(reinterpret_cast<const uint8_t*>(crafted.data()), crafted.size(), &w, &h),
            launcher::ImageFormat::kNone);
}

class FontFiles : public PictureFiles {};

// The check passes real fonts and our small one, and refuses what would crash
// or abort the rasteriser: a cut font, tables placed outside the file,
// foreign bytes, an empty file and one above the bound, and glyphs that the
// atlas would make bitmaps of many times the font size (a line height of two
// units, as the fuzzer found, or a glyph thirty em squares tall), and a font
// without a Latin glyph, on which the atlas gives up.
TEST_F(FontFiles, FreeTypeChecksEachFontBeforeTheAtlas) {
  fixture(
      "f = tiny_font(); open('tiny.ttf','wb').write(f)\n"
      "real = open('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf','rb').read()\n"
      "open('real.ttf','wb').write(real)\n"
      "open('cut.ttf','wb').write(real[:len(real) // 3])\n"
      "open('cuttiny.ttf','wb').write(f[:200])\n"
      "open('farglyf.ttf','wb').write(moved_tables(real, 'glyf', 0x7FFFFFF0))\n"
      "open('farhead.ttf','wb').write(moved_tables(f, 'head', len(f) - 10))\n"
      "import random; r = random.Random(5); open('random.ttf','wb').write(bytes(r.randrange(256) for _ in "
      "range(4096)))\n"
      "open('empty.ttf','wb').write(b'')\n"
      "open('shortline.ttf','wb').write(tiny_font(ascender=2, descender=0))\n"
      "open('tallglyph.ttf','wb').write(tiny_font(height=30000))\n"
      "open('nolatin.ttf','wb').write(tiny_font(first=0x3041, last=0x3050))\n");
  sh("truncate -s 33M big.ttf");
  const struct {
    const char* file;
    bool accepted;
  } cases[] = {{"tiny.ttf", true},     {"real.ttf", true},       {"cut.ttf", false},       {"cuttiny.ttf", false},
               {"farglyf.ttf", false}, {"farhead.ttf", false},   {"random.ttf", false},    {"empty.ttf", false},
               {"big.ttf", false},     {"shortline.ttf", false}, {"tallglyph.ttf", false}, {"nolatin.ttf", false}};
  for (const auto& c : cases) {
    std::string bytes, why;
    const launcher::FontRead r = launcher::font_read_checked(path(c.file).c_str(), &bytes, &why);
    EXPECT_EQ(r, c.accepted ? launcher::FontRead::kOk : launcher::FontRead::kRefused) << c.file << ": " << why;
    EXPECT_EQ(bytes.empty(), !c.accepted) << c.file;
    EXPECT_EQ(why.empty(), c.accepted) << c.file << ": " << why;
  }
  std::string bytes, why;
  EXPECT_EQ(launcher::font_read_checked(path("missing.ttf").c_str(), &bytes, &why), launcher::FontRead::kMissing);

  // What passed builds into an atlas with Dear ImGui's FreeType rasteriser,
  // from memory; the glyphs of the small font are there.
  ImGui::CreateContext();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas->FontBuilderFlags = launcher::kFontAtlasBuilderFlags;
  const std::string* tiny = launcher::font_for_atlas(path("tiny.ttf").c_str());
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(launcher::font_for_atlas(path("tiny.ttf").c_str()), tiny);  // read once
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<char*>(tiny->data()), int(tiny->size()), 16, &config);
  ASSERT_NE(font, nullptr);
  ASSERT_TRUE(atlas->Build());
  const ImFontGlyph* glyph = font->FindGlyphNoFallback('A');
  ASSERT_NE(glyph, nullptr);
  EXPECT_GT(glyph->X1 - glyph->X0, 4);
  EXPECT_EQ(font->FindGlyphNoFallback(0x3042), nullptr);
  ImGui::DestroyContext();
}

// The atlas measures every glyph its fonts ask for before Dear ImGui builds
// it: the builder stages each glyph's pixels in 256 KiB blocks and writes a
// larger glyph past its block (the heap corruption the fuzzer found, from an
// em square that comes to less than half a pixel: FreeType refuses the size
// and the glyphs come out at a sixty-fourth of a pixel a unit, hundreds of
// pixels wide). Every font here passes the file check; the measure refuses
// it where the atlas cannot hold it, naming the font, and what it lets
// through builds, at the size it measured: an outline 254.5 pixels wide is a
// glyph of 255 pixels in the built atlas, one of 255.1 pixels (256) is
// refused; glyphs that fit but need more than the atlas's area are refused;
// and glyphs larger than the box of all glyphs their font's header gives
// (which the file check holds to its line) are refused by their own size.
TEST_F(FontFiles, TheAtlasMeasuresEveryGlyphBeforeItBuilds) {
  fixture(
      "open('huge.ttf','wb').write(tiny_font(ascender=1000, descender=0, left=-3900, bottom=-3900, width=7800, "
      "height=7800, last=0xFF))\n"
      "open('tinyem.ttf','wb').write(tiny_font(em=16, ascender=20000, descender=0, width=20000, height=20000))\n"
      "open('wide255.ttf','wb').write(tiny_font(ascender=7200, descender=0, left=0, width=25450, height=2550))\n"
      "open('wide256.ttf','wb').write(tiny_font(ascender=7200, descender=0, left=0, width=25510, height=2550))\n"
      "open('many.ttf','wb').write(tiny_font(ascender=1000, descender=0, left=0, width=3500, height=3500, "
      "last=0x2FF))\n"
      "open('liar.ttf','wb').write(tiny_font(height=30000, box=(100, 0, 500, 700)))\n");
  static const ImWchar kLatin[] = {0x0020, 0x00FF, 0}, kMany[] = {0x0020, 0x02FF, 0};
  const std::string real = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const struct {
    std::string file;
    float size;
    const ImWchar* ranges;
    const char* refusal;  // null: fits
    int width_of_a;       // in the built atlas; 0: not compared
    unsigned flags = 0;   // the source's own builder flags
  } cases[] = {
      {"huge.ttf", 13, kLatin, nullptr, 102},
      {"huge.ttf", 40, kLatin, "font 1, 40px: the glyph of U+0021 is 312 by 312 pixels, over 255 a side", 0},
      {"tinyem.ttf", 18, kLatin, "font 1, 18px: FreeType has no glyphs at this size", 0},
      {"tinyem.ttf", 72, kLatin, "font 1, 72px: FreeType has no glyphs at this size", 0},
      {"wide255.ttf", 72, kLatin, nullptr, 255},
      {"wide256.ttf", 72, kLatin, "font 1, 72px: the glyph of U+0021 is 256 by 26 pixels, over 255 a side", 0},
      // Rasterised unhinted, the outline measured is the glyph drawn.
      {"wide255.ttf", 72, kLatin, nullptr, 255, launcher::kFontSourceUnhinted},
      {"wide256.ttf", 72, kLatin, "font 1, 72px: the glyph of U+0021 is 256 by 26 pixels, over 255 a side", 0,
       launcher::kFontSourceUnhinted},
      {"huge.ttf", 40, kLatin, "font 1, 40px: the glyph of U+0021 is 312 by 312 pixels, over 255 a side", 0,
       launcher::kFontSourceUnhinted},
      {"huge.ttf", 13, kLatin, nullptr, 102, launcher::kFontSourceUnhinted},
      {"many.ttf", 36, kMany, nullptr, 126},
      {"many.ttf", 72, kMany, "the glyphs need 47", 0},
      // The header's box of all glyphs says 700 units; the glyphs are 30000.
      {"liar.ttf", 18, kLatin, "font 1, 18px: the glyph of U+0021 is 8 by 540 pixels, over 255 a side", 0},
      {real, 72, nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " at " + std::to_string(int(c.size)) + "px" + (c.flags ? " unhinted" : ""));
    std::string bytes, why;
    ASSERT_EQ(launcher::font_read_checked((c.file[0] == '/' ? c.file : path(c.file).string()).c_str(), &bytes, &why),
              launcher::FontRead::kOk)
        << why;
    ImFontAtlas atlas;
    atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    atlas.FontBuilderFlags = launcher::kFontAtlasBuilderFlags;
    ImFontConfig config;
    config.FontBuilderFlags = c.flags;
    ImFont* font = launcher::font_atlas_add(&atlas, bytes, c.size, config, c.ranges);
    ASSERT_NE(font, nullptr);
    const bool fits = launcher::font_atlas_fits(atlas, &why);
    EXPECT_EQ(fits, c.refusal == nullptr) << why;
    if (!fits) {
      EXPECT_NE(why.find(c.refusal ? c.refusal : "?"), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(why, "");
    ASSERT_TRUE(atlas.Build());
    const ImFontGlyph* a = font->FindGlyphNoFallback('A');
    ASSERT_NE(a, nullptr);
    if (c.width_of_a) EXPECT_EQ(a->X1 - a->X0, float(c.width_of_a));
  }
}

// The atlas's measure takes each glyph's outline unhinted and holds what the
// light auto-hinter makes of it to font_hinted_pixels_bound; FreeType's own
// hinted load, as Dear ImGui's builder makes it, is the oracle. Every glyph
// of real fonts (a TrueType and a CFF face among them, Latin, Japanese and
// symbols) at the sizes the launcher builds, and of small fonts whose em
// square is a few pixels, stays within the bound. In the last, the
// hinter's alignment zones come from letters of a Latin x-height and cap
// height and "|" is ten em squares tall: the x-height that the hinter lands
// on a pixel stretches that glyph by several pixels.
TEST_F(FontFiles, TheHintedGlyphStaysWithinTheBoundOfItsOutline) {
  fixture(
      "open('smallem.ttf','wb').write(tiny_font(em=1000, ascender=4000, descender=-1000, height=3000, "
      "last=0xFF))\n"
      "import string\n"
      "h = dict({c: 440 for c in string.ascii_lowercase}, **{c: 700 for c in string.ascii_uppercase}, **{'|': 10000})\n"
      "open('stretched.ttf','wb').write(tiny_font(ascender=1000, descender=0, height=300, heights=h))\n");
  const std::string assets = std::string(PLOV_BINARY_DIR) + "/launcher/assets/fonts/";
  const struct {
    std::string file;
    std::vector<int> sizes;
  } cases[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", {13, 18, 36, 72}},
      {assets + "LatoLatin-Regular.ttf", {13, 18, 36, 72}},
      {assets + "NotoSansJP-Subset.ttf", {13, 26, 61}},
      {assets + "NotoSansSymbols2-Regular.ttf", {18, 31, 62}},
      {path("smallem.ttf").string(), {8, 10, 13, 18}},
      {path("stretched.ttf").string(), {8, 10, 13, 18, 25}},
  };
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  constexpr FT_Int32 kHinted = FT_LOAD_NO_BITMAP | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_LIGHT;
  for (const auto& c : cases) {
    std::ifstream in(c.file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    ASSERT_FALSE(data.empty()) << c.file;
    FT_Face face = nullptr;
    ASSERT_EQ(
        FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(data.data()), FT_Long(data.size()), 0, &face), 0)
        << c.file;
    for (const int size : c.sizes) {
      SCOPED_TRACE(c.file + " at " + std::to_string(size) + "px");
      FT_Size_RequestRec request = {FT_SIZE_REQUEST_TYPE_REAL_DIM, 0, FT_Long(size) * 64, 0, 0};
      ASSERT_EQ(FT_Request_Size(face, &request), 0);
      const double em = double(face->size->metrics.y_scale) / 65536 * face->units_per_EM / 64;
      int over = 0;
      for (FT_Long g = 0; g < face->num_glyphs && over < 5; ++g) {
        if (FT_Load_Glyph(face, FT_UInt(g), FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) continue;
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        const launcher::PixelBox bound = launcher::font_hinted_pixels_bound(box.xMin, box.yMin, box.xMax, box.yMax, em);
        ASSERT_EQ(FT_Load_Glyph(face, FT_UInt(g), kHinted), 0) << "glyph " << g;
        // The pixels the rasteriser covers: every one the hinted box touches.
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        const int64_t width = ((box.xMax + 63) >> 6) - (box.xMin >> 6);
        const int64_t height = ((box.yMax + 63) >> 6) - (box.yMin >> 6);
        if (width > bound.width || height > bound.height) {
          ++over;
          ADD_FAILURE() << "glyph " << g << " is " << width << " by " << height << " pixels hinted, over its bound "
                        << bound.width << " by " << bound.height;
        }
      }
    }
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
}

}  // namespace

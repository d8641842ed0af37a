// The launcher started with damaged fonts and pictures in its assets folder:
// each is named in one line and left out, the default font stands in, and
// the window runs its frames and ends as it does with good assets. The
// program is copied into a scratch folder, since it finds its assets beside
// itself.
#include <sys/stat.h>

#include "launcher_test_support.h"
#include "window_support.h"

namespace {

using namespace launcher_test;

class DamagedAssets : public ScratchTest {
 protected:
  static void SetUpTestSuite() { XServer::start(); }
  static void TearDownTestSuite() { XServer::stop(); }
};

TEST_F(DamagedAssets, TheWindowStartsWithEachNamedAndLeftOut) {
  fs::create_directories(path("bin/assets/fonts"));
  fs::create_directories(path("bin/assets/img"));
  fs::copy_file(launcher_program(), path("bin/plov_launcher"));
  ASSERT_EQ(run_command("convert -size 8x8 gradient:red-blue -quality 90 base.jpg && "
                        "convert -size 64x48 gradient:red-blue -compress RLE boxart.tga",
                        dir_)
                .status,
            0);
  write_text(path("fixture.py"), "import sys\nsys.path.insert(0, " + shell_quote(fixtures_dir()) +
                                     ")\nfrom outside_fixtures import *\n"
                                     "real = open('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf','rb').read()\n"
                                     "open('bin/assets/fonts/LatoLatin-Regular.ttf','wb').write(real[:len(real)//3])\n"
                                     "open('bin/assets/fonts/NotoSansJP-Subset.ttf','wb').write(bytes(5000))\n"
                                     "open('bin/assets/img/flags.png','wb').write("
                                     "crafted_jpeg(open('base.jpg','rb').read()))\n"
                                     "t = open('boxart.tga','rb').read()\n"
                                     "open('bin/assets/img/boxart.tga','wb').write(t[:len(t)//2])\n");
  ASSERT_EQ(run_command("python3 fixture.py", dir_).status, 0);
  ASSERT_EQ(::mkfifo(path("bin/assets/fonts/NotoSansSymbols2-Regular.ttf").c_str(), 0600), 0);
  write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b -\nidentity " + std::string(64, 'a') + "\nend\n");
  ProcessResult r = run_command("KWQ_SMOKE_FRAMES=3 timeout 60 bin/plov_launcher launch.cat result.txt game.xbe", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string assets = path("bin/assets/").string();
  for (const std::string& line :
       {"[launcher] font not used: " + assets + "fonts/LatoLatin-Regular.ttf (",
        "[launcher] font not used: " + assets + "fonts/NotoSansJP-Subset.ttf (",
        "[launcher] font not used: " + assets + "fonts/NotoSansSymbols2-Regular.ttf (not a regular file)",
        "[launcher] picture not drawn: " + assets + "img/boxart.tga (",
        "[launcher] picture not drawn: " + assets + "img/flags.png ("}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << "named more than once: " << line;
  }
}

// A font that passes the file check but whose glyphs the atlas cannot hold
// (an em square under half a pixel: FreeType refuses the size, and Dear
// ImGui's builder would write each glyph past its staging block) is named
// with what the atlas's measure found, and the default font stands in.
TEST_F(DamagedAssets, AFontTheAtlasCannotHoldLeavesItToTheDefaultFont) {
  fs::create_directories(path("bin/assets/fonts"));
  fs::copy_file(launcher_program(), path("bin/plov_launcher"));
  write_text(path("fixture.py"), "import sys\nsys.path.insert(0, " + shell_quote(fixtures_dir()) +
                                     ")\nfrom outside_fixtures import *\n"
                                     "open('bin/assets/fonts/NotoSansJP-Subset.ttf','wb').write("
                                     "tiny_font(em=16, ascender=20000, descender=0, width=20000, height=20000))\n");
  ASSERT_EQ(run_command("python3 fixture.py", dir_).status, 0);
  write_text(path("launch.cat"), "plov-launcher 1\ntitle 4b -\nidentity " + std::string(64, 'a') + "\nend\n");
  ProcessResult r = run_command("KWQ_SMOKE_FRAMES=3 timeout 60 bin/plov_launcher launch.cat result.txt game.xbe", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.err.find("[launcher] fonts not used: NotoSansJP-Subset.ttf, ");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
  EXPECT_NE(line.find("px: FreeType has no glyphs at this size; the default font stands in"), std::string::npos)
      << line;
  EXPECT_EQ(r.err.find("font not used: "), std::string::npos) << "the file check passes it\n" << r.err;
}

}  // namespace

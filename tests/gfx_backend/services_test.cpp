// The title-mod services, picture fitting, the HLSL dump and the backend's stop.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "pilots/native-title/display_settings.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/renderer_table.h"
#include "rig.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(ModServices, PresentationAndOutputAspectRules) {
  pilot_gfx_set_device_window(nullptr, 0);
  // One table drives two setters: ok is the answer expected from pilot_gfx_set_presentation for
  // n:d at height h, aspect_ok the one from pilot_gfx_set_output_aspect, which gets no height. So
  // 16:9 at 2161 and 4:3 at 239 fail the first and pass the second.
  struct Case {
    uint32_t n, d, h;
    int ok, aspect_ok;
  } cases[] = {{16, 9, 2160, 1, 1}, {16, 9, 2161, 0, 1},       {4, 3, 240, 1, 1},  {4, 3, 239, 0, 1},
               {21, 9, 1080, 1, 1}, {32, 9, 1080, 1, 1},       {5, 4, 1080, 0, 0}, {33, 9, 1080, 0, 0},
               {0, 9, 1080, 0, 0},  {65537, 65536, 1080, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(pilot_gfx_set_presentation(c.n, c.d, c.h), c.ok) << c.n << ":" << c.d << " " << c.h;
  uint32_t p[3];
  // The last accepted row is 32:9 at 1080; the four rows after it are refused, so the stored ratio
  // must still start with 32.
  pilot_gfx_presentation(p);
  EXPECT_EQ(p[0], 32u);  // refusals changed nothing after the last accepted one
  // All zeros is accepted although 0:9 was refused: it takes the selection back, and the stored
  // height then reads 0.
  EXPECT_EQ(pilot_gfx_set_presentation(0, 0, 0), 1);
  pilot_gfx_presentation(p);
  EXPECT_EQ(p[2], 0u);
  for (const auto& c : cases) EXPECT_EQ(pilot_gfx_set_output_aspect(c.n, c.d), c.aspect_ok) << c.n << ":" << c.d;
  // The 7s are markers that show whether the getter wrote its outputs.
  uint32_t w = 7, h = 7;
  ASSERT_EQ(pilot_gfx_set_output_aspect(16, 9), 1);
  pilot_gfx_output_aspect(&w, &h);
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 9u);
  ASSERT_EQ(pilot_gfx_set_output_aspect(0, 0), 1);
  // With the aspect taken back to 0:0 the getter leaves its outputs alone, so the marker survives.
  w = h = 7;
  pilot_gfx_output_aspect(&w, &h);
  EXPECT_EQ(w, 7u);
  // Once a device exists the presentation can no longer change; the output aspect can.
  pilot_gfx_set_device_window(nullptr, 1);
  EXPECT_EQ(pilot_gfx_set_presentation(16, 9, 1080), 0);
  EXPECT_EQ(pilot_gfx_set_output_aspect(16, 9), 1);
  // The aspect and the device flag outlive the test, so both go back to their unset values for the
  // tests that follow.
  pilot_gfx_set_output_aspect(0, 0);
  pilot_gfx_set_device_window(nullptr, 0);
}

TEST(ModServices, VisualOptions) {
  pilot_gfx_set_device_window(nullptr, 0);
  // The values go by member order, so a member inserted into or moved within pilot_visual_mod_plan
  // shifts them silently.
  pilot_visual_mod_plan plan{1, 1080, 2, 1, 16, 1, 60, 16, 9};
  EXPECT_EQ(pilot_gfx_set_visual_options(&plan), 1);
  EXPECT_EQ(d3d8_display_settings()->anisotropy, 16u);
  // Both refused plans are copies of the accepted one with a single field changed, so that field
  // alone can be the cause of the refusal.
  pilot_visual_mod_plan mode2 = plan;
  mode2.frame_rate_mode = 2;
  EXPECT_EQ(pilot_gfx_set_visual_options(&mode2), 0);
  pilot_visual_mod_plan bad = plan;
  bad.resolution = 1000;
  EXPECT_EQ(pilot_gfx_set_visual_options(&bad), 0);
  ASSERT_NE(pilot_gfx_render_plan(), nullptr);
  // The plan with resolution 1000 was the last one offered; reading 1080 shows that a refusal
  // leaves the stored plan untouched.
  EXPECT_EQ(pilot_gfx_render_plan()->resolution, 1080u);
  pilot_gfx_set_device_window(nullptr, 1);
  EXPECT_EQ(pilot_gfx_set_visual_options(&plan), 0);
  pilot_gfx_set_device_window(nullptr, 0);
}

uint32_t replayed[3] = {1, 1280, 720};
// Stands in for a recorded observation: it fills the buffer only for tag 11, argument 0 and
// exactly 12 bytes, the size of the three words of replayed. The test expects words 1 and 2 back
// as width and height.
void replay(uint32_t tag, uint64_t argument, void* buffer, size_t length) {
  if (tag == 11 && argument == 0 && length == 12) std::memcpy(buffer, replayed, 12);
}

TEST(ModServices, WindowSizeAndItsReplay) {
  pilot_gfx_set_device_window(nullptr, 0);
  uint32_t out[2] = {0, 0};
  EXPECT_EQ(pilot_gfx_window_size(out), 0);
  pilot_gfx_set_observe_hook(replay);
  EXPECT_EQ(pilot_gfx_window_size(out), 1);
  EXPECT_EQ(out[0], 1280u);
  EXPECT_EQ(out[1], 720u);
  // The hook is a global pointer; left installed, it would feed 1280 x 720 to later callers.
  pilot_gfx_set_observe_hook(nullptr);
}

TEST(ModServices, RadialBlurRefusals) {
  pilot_gfx_set_device_window(nullptr, 0);
  EXPECT_EQ(pilot_gfx_radial_blur_pass(0.0f), 0);  // no device
  pilot_gfx_set_device_window(nullptr, 1);
  EXPECT_EQ(pilot_gfx_radial_blur_pass(0.0f), 1);
  EXPECT_EQ(pilot_gfx_radial_blur_pass(-0.01f), 0);
  EXPECT_EQ(pilot_gfx_radial_blur_pass(0.07f), 0);
  // NaN compares false with both limits, so a check written as "below the minimum or above the
  // maximum" would let it through; this line pins the refusal.
  EXPECT_EQ(pilot_gfx_radial_blur_pass(NAN), 0);
  pilot_gfx_set_device_window(nullptr, 0);
}

TEST(Failure, StopAndFailureLines) {
  // The threadsafe style starts the program again for the child instead of only forking, which
  // would copy just the calling thread of a process that may already run renderer threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(pilot_gfx_stop("unqualified backend method: dev_SetPalette"), testing::ExitedWithCode(2),
              "\\[D3D BACKEND STOP\\] unqualified backend method: dev_SetPalette");
  EXPECT_EXIT(pilot_gfx_failure(HRESULT(0x80004005u), "graphics_clear_backend", 3), testing::ExitedWithCode(2),
              "\\[D3D FAILURE\\] graphics_clear_backend:3 status=80004005");
  // 0x8007000E is E_OUTOFMEMORY: it ends with the general stop line, without the place and status
  // that the failure above prints.
  EXPECT_EXIT(pilot_gfx_failure(HRESULT(0x8007000Eu), "graphics_backend", 12), testing::ExitedWithCode(2),
              "\\[D3D BACKEND STOP\\] native graphics work failed");
}

TEST(Display, FitRect) {
  // Source size, target size and the expected centred rectangle. For 640 x 480 into 1920 x 1080
  // the height limits the scale to 2.25, so the width is 1440 and x is (1920 - 1440) / 2 = 240. A
  // source width of 0 has no ratio to keep and gets the whole target.
  struct Case {
    uint32_t sw, sh, tw, th;
    d3d8_rect r;
  } cases[] = {{640, 480, 1920, 1080, {240, 0, 1440, 1080}},
               {1920, 1080, 640, 480, {0, 60, 640, 360}},
               {640, 480, 640, 480, {0, 0, 640, 480}},
               {0, 480, 640, 480, {0, 0, 640, 480}}};
  for (const auto& c : cases) {
    const d3d8_rect r = d3d8_fit_rect(c.sw, c.sh, c.tw, c.th);
    EXPECT_EQ(r.x, c.r.x);
    EXPECT_EQ(r.y, c.r.y);
    EXPECT_EQ(r.width, c.r.width);
    EXPECT_EQ(r.height, c.r.height);
  }
}

// Body of the death test's child. It reports through its exit status: 11 for a file with a wrong
// name or a leftover .tmp, 12 for a wrong file count or header, 0 for success. _Exit skips the
// test environments, so the renderer's tear-down does not run here.
[[noreturn]] void dump_three_sources(const char* dir) {
  // Has to come before the first shader is compiled, because the directory is read only once.
  setenv("VORRAN_D3D8_HLSL_DIR", dir, 1);
  rig::start();
  const char* ps = "float4 main() : SV_Target { return float4(1, 0, 0, 1); }";
  const char* a[] = {"A", "1", nullptr};
  const char* b[] = {"A", "2", nullptr};
  rhi_shader_source s{ps, strlen(ps), "dump", a, "main", "ps_4_0", 0};
  // The same source and macros twice must give one file; the changed macro value below gives the
  // second. Three compiles, two files.
  for (int i = 0; i < 2; ++i) rhi_release_shader(rhi_create_shader(1, &s, nullptr, 0));
  s.macros = b;
  rhi_release_shader(rhi_create_shader(1, &s, nullptr, 0));
  int files = 0;
  bool header = false;
  DIR* d = opendir(dir);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    ++files;
    if (n.rfind("dump-main-ps_4_0-", 0) != 0 || n.find(".tmp") != std::string::npos) std::_Exit(11);
    std::ifstream f(std::string(dir) + "/" + n);
    std::string first, second;
    std::getline(f, first);
    std::getline(f, second);
    // readdir returns names in no fixed order, so either macro value is accepted, and one file
    // with the right two lines is enough.
    header |= first == "// entry=main target=ps_4_0 name=dump" && (second == "#define A 1" || second == "#define A 2");
    // rmdir removes only an empty directory, so the files go as they are checked.
    unlink((std::string(dir) + "/" + n).c_str());
  }
  closedir(d);
  rmdir(dir);
  std::_Exit(files == 2 && header ? 0 : 12);
}

// Runs in its own process: the dump directory is read once.
TEST(Display, HlslDumpWritesEachSourceOnce) {
  // A fresh process: the dump switch is read once, and this one has compiled shaders already.
  // The child, started again, dumps into its parent's folder.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto dir = plov_support::temp_folder::shared("PLOV_HLSL_TEST_FOLDER", "plov-hlsl");
  EXPECT_EXIT(dump_three_sources(dir.c_str()), testing::ExitedWithCode(0), "writing every compiled HLSL source");
}

}  // namespace

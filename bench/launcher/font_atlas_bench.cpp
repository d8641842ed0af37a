// The launcher's font atlas as its window builds it (Lato with the Japanese
// and the symbol fonts merged in, from the assets folder the build puts
// beside plov_launcher), at UI scales 1 and 2, in a window with an OpenGL
// context under a private Xvfb: each iteration measures every glyph the
// atlas will make, builds the atlas and uploads its texture. The files are
// read and checked once per process, in the first iteration. The CPU time is
// the whole process's, so that the measure's threads are counted; the wall
// time follows the machine's load. Part of the start to the first frame
// (launcher_window_bench), without the process's start and the window.
//
// Figures (CPU per build, load average 40 to 90 on 15 cores): 145-168 ms at
// scale 1 and 165-196 ms at scale 2 when every glyph was loaded hinted to
// be measured and the Japanese font was auto-hinted; 56-69 ms and 90-140 ms
// with the glyphs bounded from their unhinted outlines on four threads and
// the Japanese font unhinted. At scale 2 the merged fonts' glyphs, drawn as
// large as Lato's now, need an atlas twice as large (2048 x 4096).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "../../tests/support/private_xvfb.h"
#include "backends/imgui_impl_opengl3.h"
#include "emoji.h"
#include "imgui.h"
#include "launcher_theme.h"
#include "platform_window.h"

namespace {

const std::string kFonts = std::string(PLOV_BINARY_DIR) + "/launcher/assets/fonts/";

// The window, its context and Dear ImGui, opened once for the process.
bool open_window() {
  static plov_support::private_xvfb server = plov_support::start_private_xvfb("1280x1024x24");
  if (server.display.empty()) return false;
  std::atexit([] { plov_support::stop_private_xvfb(server); });
  setenv("DISPLAY", server.display.c_str(), 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  static launcher::PlatformWindow window;
  if (!launcher::platform_open(&window, "Fonts", 640, 480)) return false;
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  return ImGui_ImplOpenGL3_Init("#version 330");
}

void BM_FontAtlasBuild(benchmark::State& state) {
  static const bool ready = open_window();
  if (!ready) {
    state.SkipWithError("no window");
    return;
  }
  launcher::LauncherTheme theme;
  launcher::launcher_fill_theme(&theme, "xbox");
  const std::string lato = kFonts + "LatoLatin-Regular.ttf", japanese = kFonts + "NotoSansJP-Subset.ttf",
                    symbols = kFonts + "NotoSansSymbols2-Regular.ttf", symbols2 = kFonts + "OpenMoji-black-glyf.ttf";
  for (auto _ : state)
    launcher::ui_build_fonts(theme, lato.c_str(), japanese.c_str(), symbols.c_str(), symbols2.c_str(),
                             float(state.range(0)));
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  state.counters["atlas_kpixels"] = double(width) * height / 1000;
}
BENCHMARK(BM_FontAtlasBuild)->Arg(1)->Arg(2)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A private Xvfb server per test program, with Mesa's software OpenGL, and
// screenshots read through ImageMagick.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "launcher_test_support.h"
#include "../support/private_xvfb.h"

namespace launcher_test {

class XServer {
 public:
  // Starts Xvfb on a display it picks itself and points DISPLAY at it.
  static void start(const char* geometry = "1920x1440x24") {
    if (server_.pid > 0) return;
    server_ = plov_support::start_private_xvfb(geometry, /*noreset=*/true);
    ASSERT_FALSE(server_.display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", server_.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  static void stop() { plov_support::stop_private_xvfb(server_); }

 private:
  static inline plov_support::private_xvfb server_;
};

struct Rgb {
  int r, g, b;
};

// The pixels of a region of a picture as ImageMagick decodes them.
inline std::vector<Rgb> read_region(const fs::path& picture, int x, int y, int w, int h, const fs::path& dir) {
  const std::string geometry =
      std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y);
  const fs::path raw = dir / ".region.rgb";
  run_command("convert " + shell_quote(picture.string()) + " -crop " + geometry +
                  " +repage -depth 8 rgb:" + shell_quote(raw.string()),
              dir);
  const std::string bytes = read_text(raw);
  fs::remove(raw);
  std::vector<Rgb> out;
  for (size_t i = 0; i + 2 < bytes.size(); i += 3)
    out.push_back({uint8_t(bytes[i]), uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2])});
  return out;
}

inline std::string image_size(const fs::path& picture, const fs::path& dir) {
  ProcessResult r = run_command("identify -format %wx%h " + shell_quote(picture.string()), dir);
  return r.out;
}

}  // namespace launcher_test

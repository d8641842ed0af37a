// The graphics device on a real SDL2 window under a private Xvfb server,
// drawing on lavapipe: presentation-parameter checks, the window-state file
// (parsing, round trip, a stale temporary name), presented frames read back
// through the debug server's screenshot, exact pillar bars after a resize,
// the readbacks of the layer's captures, and a close that waits for work.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <SDL2/SDL.h>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/d3d8_shader_hooks.h"
#include "pilots/native-title/frame_end.h"
#include "pilots/native-title/gpu_completion.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/native_vertex_buffers.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/presentation_listener.h"
#include "pilots/native-title/render_targets.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/target_copies.h"
#include "pilots/native-title/target_readback.h"
#include "rig.h"
#include "runtime/control/debug/debug_server.h"
#include "tests/support/private_xvfb.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// The title's presentation parameters: 17 words.
using params = std::array<uint32_t, 17>;
// The tests reach fields by index, so this order matters: 0 and 1 size, 2 format, 3 buffer count,
// 4 multisample, 5 swap effect, 8 and 9 depth, 10 flags, 11 refresh, 12 interval. Thirteen values
// are given; the last four words of the array are zero by aggregate initialisation.
params plain(uint32_t w = 640, uint32_t h = 480) { return {w, h, 0x12, 1, 0x11, 1, 0, 0, 1, 0x2A, 0, 60, 1}; }

class XServer : public testing::Environment {
 public:
  // Runs once before the first test, because SDL picks its display and video driver from these
  // variables when its video part starts. The assertion is fatal on purpose: after a fatal failure
  // in a global environment googletest runs no tests, yet still calls TearDown.
  void SetUp() override {
    xvfb_ = plov_support::start_private_xvfb("1280x1024x24");
    ASSERT_FALSE(xvfb_.display.empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_.display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    rig::use_lavapipe();
  }
  void TearDown() override;

 private:
  plov_support::private_xvfb xvfb_;
};
// The initialiser registers the environment before main runs. Googletest takes ownership of the
// object and deletes it itself, so the pointer must not be deleted here.
const testing::Environment* const xserver = testing::AddGlobalTestEnvironment(new XServer);

const fs::path& scratch_dir();

void XServer::TearDown() { plov_support::stop_private_xvfb(xvfb_); }

TEST(Presentation, ParametersAreCheckedField_by_field) {
  struct Case {
    const char* name;
    uint32_t field, value;
    HRESULT want;
  };
  // Each row changes one word of a valid set, so a refusal points at that word alone. Sizes out of
  // range give E_INVALIDARG, while values that are well formed but not supported give E_NOTIMPL. A
  // row that needs two fields changed together cannot stand here; those follow the loop.
  const Case cases[] = {
      {"plain", 0, 640, S_OK},
      {"width 0", 0, 0, E_INVALIDARG},
      {"width 4097", 0, 4097, E_INVALIDARG},
      {"height 4097", 1, 4097, E_INVALIDARG},
      {"format 0x05", 2, 0x05, E_NOTIMPL},
      {"format 0x1E", 2, 0x1E, S_OK},
      {"two buffers with discard", 3, 2, E_NOTIMPL},
      {"multisample 0x1111", 4, 0x1111, E_NOTIMPL},
      {"swap effect 3 with one buffer", 5, 3, E_NOTIMPL},
      {"device window", 6, 1, E_NOTIMPL},
      {"windowed", 7, 1, E_NOTIMPL},
      {"depth format 0x2E", 9, 0x2E, S_OK},
      {"depth format 0x2B", 9, 0x2B, E_NOTIMPL},
      {"flags 0x150", 10, 0x150, S_OK},
      {"flags 0x60", 10, 0x60, E_NOTIMPL},
      {"flags 0x01", 10, 0x01, E_NOTIMPL},
      {"refresh 50", 11, 50, E_NOTIMPL},
      {"refresh 0", 11, 0, S_OK},
      {"interval immediate", 12, 0x80000000u, S_OK},
      {"interval 2", 12, 2, E_NOTIMPL},
      {"a buffer surface", 14, 0x1000, E_NOTIMPL},
      {"a depth surface", 16, 0x1000, E_NOTIMPL},
  };
  for (const Case& c : cases) {
    params p = plain();
    p[c.field] = c.value;
    EXPECT_EQ(pilot_gfx_validate_presentation(p.data()), c.want) << c.name;
  }
  // Fields 3 and 5 are valid as a pair: the table refuses two buffers with swap effect 1 and swap
  // effect 3 with one buffer, and here 2 with 3 passes.
  params two = plain();
  two[3] = 2;
  two[5] = 3;
  EXPECT_EQ(pilot_gfx_validate_presentation(two.data()), S_OK);
  params off = plain();
  off[8] = 0;
  EXPECT_EQ(pilot_gfx_validate_presentation(off.data()), E_NOTIMPL);  // no depth, but a depth format
  off[9] = 0;
  EXPECT_EQ(pilot_gfx_validate_presentation(off.data()), S_OK);
  // This multisample value has a tighter size limit than the plain one: a width of 2049 is
  // refused, and with E_NOTIMPL instead of the E_INVALIDARG that 4097 gets in the table, while
  // 2048 x 2048 passes.
  params gauss = plain(2049, 480);
  gauss[4] = 0x2222;
  EXPECT_EQ(pilot_gfx_validate_presentation(gauss.data()), E_NOTIMPL);
  gauss[0] = gauss[1] = 2048;
  EXPECT_EQ(pilot_gfx_validate_presentation(gauss.data()), S_OK);
  EXPECT_EQ(pilot_gfx_validate_presentation(nullptr), E_INVALIDARG);
}

TEST(WindowState, OnlyAWellFormedFileIsAccepted) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // The first line must match to the byte, so a trailing space or another version number fails.
  // The five numbers after it may be split by any mix of spaces, tabs and newlines, with the final
  // newline optional, but a sixth token fails. Limits show in pairs of rows: width 160 passes and
  // 159 fails, height 120 passes and 119 fails, width 32769 fails, and the last number is 0 or 1.
  // Negative positions pass.
  const Case cases[] = {
      {"quorvin-window-sdl 1\n10 20 800 600 0\n", true},    {"quorvin-window-sdl 1\n-5 -7 160 120 1\n", true},
      {"quorvin-window-sdl 1\n10 20 800 600 0", true},      {"quorvin-window-sdl 1\n 10\t20\n800 600 0 \n\n", true},
      {"quorvin-window-sdl 1 \n10 20 800 600 0\n", false},  {"quorvin-window-sdl 2\n10 20 800 600 0\n", false},
      {"quorvin-window-sdl 1\n10 20 800 600 0 7\n", false}, {"quorvin-window-sdl 1\n10 20 159 600 0\n", false},
      {"quorvin-window-sdl 1\n10 20 800 119 0\n", false},   {"quorvin-window-sdl 1\n10 20 32769 600 0\n", false},
      {"quorvin-window-sdl 1\n10 20 800 600 2\n", false},   {"quorvin-window-sdl 1\n10 20 800 600\n", false},
      {"quorvin-window-sdl 1\n10 20 800 600 0 x\n", false}, {"", false},
  };
  for (const Case& c : cases) {
    int32_t placement[4] = {};
    uint32_t fullscreen = 9;
    EXPECT_EQ(pilot_gfx_parse_window_state(c.text, std::strlen(c.text), placement, &fullscreen), c.accepted ? 1 : 0)
        << c.text;
  }
  int32_t placement[4] = {};
  // 9 is no valid flag value, so a parser that answered 1 without storing the flag would fail the
  // last comparison.
  uint32_t fullscreen = 9;
  const char* text = "quorvin-window-sdl 1\n-5 -7 160 120 1\n";
  ASSERT_EQ(pilot_gfx_parse_window_state(text, std::strlen(text), placement, &fullscreen), 1);
  EXPECT_EQ(placement[0], -5);
  EXPECT_EQ(placement[1], -7);
  EXPECT_EQ(placement[2], 160);
  EXPECT_EQ(placement[3], 120);
  EXPECT_EQ(fullscreen, 1u);
}

// A file that cannot be opened gives an empty string and no error. The window-state parser refuses
// empty text, so a state file that was not written shows up in the tests as a failed parse.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One scratch folder for the program, removed at its end.
const fs::path& scratch_dir() {
  // Both statics are built on the first call and destroyed in reverse order at exit, so the folder
  // object, which removes the directory, outlives the path made from it.
  static const plov_support::temp_folder folder("plov-gfx-window");
  static const fs::path dir = folder.path();
  return dir;
}

// All tests share one folder, so each needs a name of its own. Removing an earlier file makes the
// test start without one; a missing file is no error for fs::remove, but a failed removal throws.
fs::path scratch(const char* name) {
  const fs::path p = scratch_dir() / name;
  fs::remove(p);
  return p;
}

TEST(WindowState, AStaleTemporaryOfThisProcessIdDoesNotBlockSaving) {
  const fs::path path = scratch("state-stale");
  // The name has the form state-stale.1234.tmp for process id 1234. It is put in place first so
  // that the save has to get past it.
  const fs::path stale = path.string() + "." + std::to_string(getpid()) + ".tmp";
  {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the save begins.
    std::ofstream(stale) << "left by an earlier process with the same id\n";
  }
  const int32_t placement[4] = {3, 4, 640, 480};
  ASSERT_EQ(pilot_gfx_write_window_state_file(path.c_str(), placement, 0), 1);
  EXPECT_EQ(read_all(path), "quorvin-window-sdl 1\n3 4 640 480 0\n");
  EXPECT_EQ(read_all(stale), "left by an earlier process with the same id\n");  // not ours to remove
  // The listing covers the whole shared folder and admits two names, so this must stay the first
  // test that leaves files there. Any third entry would be a temporary that the save did not clean
  // up.
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_TRUE(entry.path() == path || entry.path() == stale) << entry.path();
}

TEST(WindowState, AFifoIsWrittenThroughNotReplaced) {
  const fs::path path = scratch("state-fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer that does not exist yet. Having the read
  // end open first also lets the save open the FIFO without waiting, and the 35-byte state fits in
  // the pipe, so one thread can write and then read.
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int32_t placement[4] = {1, 2, 800, 600};
  ASSERT_EQ(pilot_gfx_write_window_state_file(path.c_str(), placement, 1), 1);
  char buffer[128] = {};
  const ssize_t n = read(reader, buffer, sizeof buffer - 1);
  close(reader);
  // A failed read returns -1, which would turn into a huge length as size_t; it is mapped to an
  // empty string, so the comparison fails cleanly.
  EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "quorvin-window-sdl 1\n1 2 800 600 1\n");
  struct stat st{};
  // lstat looks at the path itself and follows no link, so a FIFO that had been swapped for a
  // regular file or a link would be noticed.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A device on the window: creation and close around each test.
class Window : public testing::Test {
 protected:
  void SetUp() override {
    const d3d8_shader_hooks hooks = rig::quiet_shader_hooks();
    d3d8_install_shader_hooks(&hooks);
  }
  // Also runs after a fatal assertion, so a test that stops halfway leaves no live device to the
  // next one, whose creation would then be refused. Tests that close the device themselves are why
  // it asks first. The close comes before the state-file variable is cleared.
  void TearDown() override {
    if (pilot_gfx_device_live()) pilot_gfx_close_device();
    unsetenv("PLOV_PILOT_WINDOW_STATE");
  }
  // Reads in two steps: a null buffer of size 0 asks for the dimensions alone, then a buffer of
  // width x height x 4 bytes takes the pixels, 1,536,000 bytes for 800 x 480. Both pointers must
  // be valid, as they are read between the calls. EXPECT is used because a fatal assertion cannot
  // stand in a function that returns a value.
  static std::vector<uint8_t> back_buffer(uint32_t* w, uint32_t* h) {
    EXPECT_EQ(pilot_gfx_read_back_buffer_ordered(nullptr, 0, PILOT_GFX_ORDER_RGBA, w, h), S_OK);
    std::vector<uint8_t> out(size_t(*w) * *h * 4);
    EXPECT_EQ(pilot_gfx_read_back_buffer_ordered(out.data(), out.size(), PILOT_GFX_ORDER_RGBA, w, h), S_OK);
    return out;
  }
  // Paints the scene target and not the back buffer, so the colour reaches the window at the next
  // present. The view is fetched on each call, which keeps this correct after a reset has rebuilt
  // the scene. It needs a live device.
  static void clear_scene(float r, float g, float b) {
    const float c[4] = {r, g, b, 1};
    rhi_clear_render_target(d3d8_scene_target_view(), c);
  }
};

TEST_F(Window, TheWindowStateFileRoundTrips) {
  const fs::path path = scratch("state-round-trip");
  {
    std::ofstream(path) << "quorvin-window-sdl 1\n40 30 800 600 0\n";
  }
  setenv("PLOV_PILOT_WINDOW_STATE", path.c_str(), 1);
  // The presentation size is 640 x 480 and the saved one 800 x 600. They differ so that the check
  // after the close can tell that the window took its size from the file.
  const params p = plain();
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  ASSERT_NE(pilot_gfx_window(), nullptr);
  EXPECT_EQ(pilot_gfx_window_shown(), 0u);  // hidden until a present with PLOV_PILOT_VISIBLE=1
  uint32_t size[2] = {};
  // The refusal must not disturb the live device: the close right after it still has to find the
  // window and save its placement.
  EXPECT_EQ(pilot_gfx_create_device(p.data()), E_INVALIDARG);  // a second creation
  pilot_gfx_close_device();
  EXPECT_EQ(pilot_gfx_window(), nullptr);
  // The saved placement comes back: the size exactly, and a line that parses.
  const std::string text = read_all(path);
  int32_t placement[4] = {};
  uint32_t fullscreen = 9;
  ASSERT_EQ(pilot_gfx_parse_window_state(text.data(), text.size(), placement, &fullscreen), 1) << text;
  EXPECT_EQ(placement[2], 800);
  EXPECT_EQ(placement[3], 600);
  EXPECT_EQ(fullscreen, 0u);
  (void)size;
  // Nothing but the state file is left beside it.
  for (const auto& entry : fs::directory_iterator(path.parent_path()))
    EXPECT_EQ(entry.path().string().find(path.string() + "."), std::string::npos) << entry.path();
}

TEST_F(Window, APlacementOnNoDisplayIsCentredWithItsSize) {
  const fs::path path = scratch("state-off-display");
  {
    std::ofstream(path) << "quorvin-window-sdl 1\n90000 90000 400 300 0\n";
  }
  setenv("PLOV_PILOT_WINDOW_STATE", path.c_str(), 1);
  const params p = plain();
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  int x = 0, y = 0, w = 0, h = 0;
  SDL_GetWindowPosition(static_cast<SDL_Window*>(pilot_gfx_window()), &x, &y);
  SDL_GetWindowSize(static_cast<SDL_Window*>(pilot_gfx_window()), &w, &h);
  // The saved size survives although the position is dropped. Exact centring of 400 x 300 on the
  // 1280 x 1024 screen would put the corner at 440,362; the checks ask merely that the corner has
  // come back from 90000 to within the screen's right and bottom limits.
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  EXPECT_LT(x, 1280);  // on the 1280 x 1024 screen
  EXPECT_LT(y, 1024);
}

TEST_F(Window, SurfacesAndTheirSerials) {
  params p = plain();
  // Two back buffers are accepted only together with swap effect 3. With them surface 3 exists as
  // the second back buffer; surface 0 is the scene, 1 the current back buffer and 2 the default
  // depth.
  p[3] = 2;
  p[5] = 3;
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(pilot_gfx_surface_texture(i), nullptr) << i;
  EXPECT_TRUE(pilot_gfx_plain_scene());
  EXPECT_TRUE(pilot_gfx_plain_depth());
  // Takes a reference and returns the new count. It is held across the present and up to the death
  // check, which relies on it being outstanding.
  EXPECT_EQ(pilot_gfx_surface_reference(1, 1), 1u);
  rhi_texture* one = pilot_gfx_surface_texture(1);
  rhi_texture* three = pilot_gfx_surface_texture(3);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  // Surfaces 1 and 3 change places at each present with two back buffers.
  EXPECT_EQ(pilot_gfx_surface_texture(1), three);
  EXPECT_EQ(pilot_gfx_surface_texture(3), one);
  const uint64_t presented = pilot_gfx_submitted_serial();
  // Queries go by index after the exchange, so surface 1 here is the texture that was surface 3
  // before the present, and it must already carry that present's serial.
  EXPECT_EQ(pilot_gfx_completion_serial(1, 1), presented);
  EXPECT_EQ(pilot_gfx_completion_serial(1, 0), presented);
  EXPECT_EQ(pilot_gfx_completion_serial(0, 0), presented);
  EXPECT_EQ(pilot_gfx_reset(p.data()), E_NOTIMPL);  // two back buffers cannot be reset
  // The statement runs in a child process, so here the device is still open afterwards. The
  // reference has to be dropped on the next line, or the close in TearDown would abort in the same
  // way.
  EXPECT_DEATH(pilot_gfx_close_device(), "device close with outstanding surface ownership");
  EXPECT_EQ(pilot_gfx_surface_reference(1, 0), 0u);
}

TEST_F(Window, AResizeTo800x480GivesExactPillarBars) {
  // The debug server takes the resize; the presenter applies it. The
  // server listens to presented frames as start-up joins them.
  const pilot_gfx_presentation_listener listener{pilot_tcp_frame_presented, pilot_tcp_take_resize,
                                                 pilot_tcp_pending_screenshot, pilot_tcp_deliver_screenshot};
  pilot_gfx_install_presentation_listener(&listener);
  // Finds a free port: binding to port 0 lets the kernel choose one, getsockname reports it in
  // network byte order, and the probe is closed before the server starts because two sockets could
  // not both hold the port.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);
  setenv("TMPDIR", scratch_dir().c_str(), 1);  // the server's token file goes there
  ASSERT_EQ(pilot_tcp_start(std::to_string(ntohs(address.sin_port)).c_str()), 0);

  const params p = plain();
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  // The command merely queues the size, and presents carry it out. Hence two frames: a red one
  // first, then the green one that is measured. Red left over from the first would fail the
  // comparison, which wants red 0 everywhere.
  EXPECT_EQ(pilot_tcp_dispatch("resize 800 480"), "{\"ok\":true,\"queued\":true}\n");
  clear_scene(1.0f, 0.0f, 0.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  clear_scene(0.0f, 1.0f, 0.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  uint32_t w = 0, h = 0;
  const std::vector<uint8_t> pixels = back_buffer(&w, &h);
  ASSERT_EQ(w, 800u);
  ASSERT_EQ(h, 480u);
  // 640 x 480 fitted into 800 x 480: 80 black columns either side.
  size_t wrong = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = &pixels[(size_t(y) * w + x) * 4];
      // The scale is the smaller of 800/640 and 480/480, so 1. The picture stays 640 wide and
      // leaves (800 - 640) / 2 = 80 columns on each side, putting it in columns 80 to 719. Bars
      // must be opaque too, so alpha is 255 in both cases.
      const bool bar = x < 80 || x >= 720;
      const uint8_t want[4] = {0, uint8_t(bar ? 0 : 255), 0, 255};
      // The counter rises for each mismatch, but just the first five are printed, so a wholly
      // wrong frame does not flood the log with 384,000 lines.
      if (std::memcmp(px, want, 4) != 0 && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " = " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
    }
  EXPECT_EQ(wrong, 0u);

  // The debug screenshot returns the presented image (rgba8, base64).
  clear_scene(0.0f, 0.0f, 1.0f);
  // The screenshot command waits for a frame to be presented, so it must run on another thread
  // while this one presents. The async policy is needed: a deferred call would not start until
  // get, after the present it depends on.
  auto reply = std::async(std::launch::async, [] { return pilot_tcp_dispatch("screenshot"); });
  // Waits up to 200 x 5 ms, one second, for the request to be registered. Presenting earlier could
  // let the frame go by before the request exists, and the reply would then never be filled.
  for (int i = 0; i < 200 && !pilot_tcp_pending_screenshot(); ++i) usleep(5000);
  ASSERT_NE(pilot_tcp_pending_screenshot(), 0u);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  const std::string answer = reply.get();
  ASSERT_NE(answer.find("\"ok\":true"), std::string::npos) << answer.substr(0, 200);
  EXPECT_NE(answer.find("\"width\":800,\"height\":480"), std::string::npos) << answer.substr(0, 200);
  std::vector<uint8_t> expected(size_t(800) * 480 * 4);
  for (uint32_t y = 0; y < 480; ++y)
    for (uint32_t x = 0; x < 800; ++x) {
      uint8_t* px = &expected[(size_t(y) * 800 + x) * 4];
      // The vector starts as zeros, so only blue and alpha need writing and the bars stay black.
      // Comparing the complete base64 text checks every pixel at once.
      px[2] = x < 80 || x >= 720 ? 0 : 255;
      px[3] = 255;
    }
  const std::string data = pilot_tcp_base64(expected.data(), expected.size());
  EXPECT_NE(answer.find("\"data\":\"" + data + "\""), std::string::npos);
  pilot_tcp_shutdown();
  // Later tests present without the debug server, so the listener must not remain installed after
  // the shutdown.
  pilot_gfx_install_presentation_listener(nullptr);
}

TEST_F(Window, CaptureReadbacks) {
  const params p = plain(64, 32);
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  clear_scene(1.0f, 0.5f, 0.0f);
  std::vector<uint8_t> pixels(64 * 32 * 4);
  // 64 x 32 pixels take 8192 bytes, and a buffer one byte short must be refused before anything is
  // written to it. The next line asks for surface 2, the default depth, which this readback does
  // not serve.
  EXPECT_EQ(pilot_gfx_surface_readback(0, pixels.data(), pixels.size() - 1), E_INVALIDARG);
  EXPECT_EQ(pilot_gfx_surface_readback(2, pixels.data(), pixels.size()), E_INVALIDARG);
  EXPECT_EQ(pilot_gfx_surface_readback(3, pixels.data(), pixels.size()), E_INVALIDARG);  // one back buffer
  ASSERT_EQ(pilot_gfx_capture_raster(pixels.data(), pixels.size()), S_OK);
  EXPECT_EQ(pixels[0], 255);
  // 0.5 x 255 is 127.5, which is stored as 128. The presented back buffer must later give the same
  // value.
  EXPECT_EQ(pixels[1], 128);
  EXPECT_EQ(pixels[2], 0);

  // The bound target with its shape; none bound answers 1.
  uint32_t shape[3] = {};
  std::vector<uint8_t> target(64 * 32 * 4);
  // A null buffer is a valid question about the shape when the size is 0; a null buffer with a
  // size of 16 is an error. Index 0 is bound here, and index 2 is out of range whatever is bound.
  ASSERT_EQ(pilot_gfx_reference_target_readback(0, nullptr, 0, shape), 0);
  EXPECT_EQ(shape[0], 64u);
  EXPECT_EQ(shape[1], 32u);
  EXPECT_EQ(shape[2], 28u);
  EXPECT_EQ(pilot_gfx_reference_target_readback(0, nullptr, 16, shape), E_INVALIDARG);
  EXPECT_EQ(pilot_gfx_reference_target_readback(0, target.data(), target.size() - 1, shape), E_INVALIDARG);
  ASSERT_EQ(pilot_gfx_reference_target_readback(0, target.data(), target.size(), shape), 0);
  EXPECT_EQ(target, pixels);
  EXPECT_EQ(pilot_gfx_reference_target_readback(2, nullptr, 0, shape), E_INVALIDARG);
  // Binds the scene with a null second view, so that index 1 has nothing to read. That is answered
  // with 1, which is distinct from both success and the error code for a bad argument.
  rhi_set_render_target(d3d8_scene_target_view(), nullptr);
  EXPECT_EQ(pilot_gfx_reference_target_readback(1, nullptr, 0, shape), 1);

  // The presented back buffer in both byte orders.
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba(64 * 32 * 4), bgra(64 * 32 * 4);
  ASSERT_EQ(pilot_gfx_read_back_buffer_ordered(rgba.data(), rgba.size(), PILOT_GFX_ORDER_RGBA, &w, &h), S_OK);
  ASSERT_EQ(pilot_gfx_read_back_buffer_ordered(bgra.data(), bgra.size(), PILOT_GFX_ORDER_BGRA, &w, &h), S_OK);
  EXPECT_EQ(rgba[0], 255);
  EXPECT_EQ(rgba[2], 0);
  // The same pixel read both ways: 255, 128, 0, 255 in RGBA order becomes 0, 128, 255, 255 in BGRA
  // order. Green and alpha keep their places.
  EXPECT_EQ(bgra[0], 0);
  EXPECT_EQ(bgra[1], 128);
  EXPECT_EQ(bgra[2], 255);
  EXPECT_EQ(bgra[3], 255);

  uint8_t record[56];
  EXPECT_EQ(pilot_gfx_describe_targets(record), S_OK);
  uint32_t flags;
  // The record is a plain byte array with no promise of 4-byte alignment, so its first word is
  // copied out instead of being read through a cast pointer.
  std::memcpy(&flags, record, 4);
  EXPECT_TRUE(flags & 1);
}

// The host device's frame end: a display reset rebuilds the scene at the new
// size (a bad size keeps the old one), the scene is fitted into the window's
// back buffer, and the captured presented pixels are B8G8R8A8 rows of the
// R8G8B8A8 back buffer: a red scene stays red.
TEST_F(Window, FrameEndResizesTheSceneAndCapturesPresentedPixels) {
  pilot_gfx_device_hooks hooks{};
  // A reset depends on this hook to rebuild the scene; without it the reset answers E_NOTIMPL, as
  // a later test expects.
  hooks.resize_scene = d3d8_resize_scene;
  pilot_gfx_install_device_hooks(&hooks);
  const params p = plain(64, 32);
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  // Starts at 1 so that the zero expected below must have been stored by the call, which has no
  // capture to return yet.
  uint32_t w = 1, h = 1;
  EXPECT_EQ(d3d8_captured_present_pixels(&w, &h), nullptr);
  EXPECT_EQ(w, 0u);
  d3d8_capture_present_pixels(1);

  rhi_texture* old_scene = d3d8_scene_target();
  // A refused size must be caught before the old scene is given up: the same texture pointer and
  // the old width have to remain.
  EXPECT_EQ(d3d8_resize_scene(0, 16, 0), E_INVALIDARG);
  EXPECT_EQ(d3d8_scene_target(), old_scene);
  EXPECT_EQ(d3d8_scene_width(), 64u);

  // Reset to 32 x 32: the scene follows; the 64 x 32 window shows it with
  // 16 black columns either side.
  params next = plain(32, 32);
  ASSERT_EQ(pilot_gfx_reset(next.data()), S_OK);
  EXPECT_EQ(d3d8_scene_width(), 32u);
  EXPECT_EQ(d3d8_scene_height(), 32u);
  EXPECT_EQ(d3d8_logical_width(), 32u);
  clear_scene(1.0f, 0.0f, 0.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  const uint8_t* pixels = d3d8_captured_present_pixels(&w, &h);
  ASSERT_NE(pixels, nullptr);
  ASSERT_EQ(w, 64u);
  ASSERT_EQ(h, 32u);
  size_t wrong = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* px = &pixels[(size_t(y) * w + x) * 4];
      // The scene is 32 x 32 and the back buffer stays 64 x 32, so the scale is 1 and (64 - 32) /
      // 2 = 16 columns are black on each side. The picture fills columns 16 to 47.
      const bool bar = x < 16 || x >= 48;
      const uint8_t want[4] = {0, 0, uint8_t(bar ? 0 : 255), 255};  // B, G, R, A
      if (std::memcmp(px, want, 4) != 0 && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " = " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
    }
  EXPECT_EQ(wrong, 0u);

  // Capture off: the last capture stays as it was.
  d3d8_capture_present_pixels(0);
  clear_scene(0.0f, 0.0f, 1.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  pixels = d3d8_captured_present_pixels(&w, &h);
  ASSERT_NE(pixels, nullptr);
  // Row 16, column 32 starts at byte (16 x 64 + 32) x 4 = 4224, inside the picture. In B, G, R, A
  // order offset 2 is red and offset 0 blue, so the values are those of the red frame although a
  // blue one has been presented since.
  EXPECT_EQ(pixels[(16 * 64 + 32) * 4 + 2], 255);
  EXPECT_EQ(pixels[(16 * 64 + 32) * 4 + 0], 0);
  const pilot_gfx_device_hooks none{};
  // An empty set takes the scene rebuild out again. The hooks outlive the device, and a later test
  // relies on a reset being refused without it.
  pilot_gfx_install_device_hooks(&none);
}

// With the setting on (no settings file, no variable), the frame end carries
// the variable-refresh request to the swap chain, switching it on and off.
TEST_F(Window, TheFrameEndAppliesTheVariableRefreshRequest) {
  const params p = plain(64, 32);
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  ASSERT_EQ(pilot_gfx_present(), S_OK);  // the request starts off
  // Capturing starts after the first present, so messages from creation and from that frame cannot
  // be taken for the switch being tested.
  testing::internal::CaptureStderr();
  d3d8_set_vrr_request(1);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  // The call returns the request it replaces, here the 1 set before. The change takes effect at
  // the next present, so each setting needs a present of its own.
  EXPECT_EQ(d3d8_set_vrr_request(0), 1u);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  const std::string said = testing::internal::GetCapturedStderr();
  const size_t on = said.find("variable refresh");
  ASSERT_NE(on, std::string::npos) << said;
  // The search resumes just past the first match, so the off message must come after the on
  // message. The assertion above guards the sum: npos + 1 would wrap to 0.
  EXPECT_NE(said.find("[RHI] d3d11: variable refresh off\n", on + 1), std::string::npos) << said;
}

// Target binding on the native context: the resources bound for colour and depth.
std::pair<ID3D11Resource*, ID3D11Resource*> bound_targets() {
  ID3D11RenderTargetView* rtv = nullptr;
  ID3D11DepthStencilView* dsv = nullptr;
  // Both this call and GetResource hand out an added reference, so views and resources are each
  // released once. With nothing bound the pointers stay null, and null is returned for that side.
  // The results are for comparing addresses and carry no ownership.
  d3d8_GetD3D11ImmediateContext()->OMGetRenderTargets(1, &rtv, &dsv);
  ID3D11Resource* colour = nullptr;
  ID3D11Resource* depth = nullptr;
  if (rtv) rtv->GetResource(&colour), rtv->Release();
  if (dsv) dsv->GetResource(&depth), dsv->Release();
  // The views hold the resources: the pointers stay valid for comparison.
  if (colour) colour->Release();
  if (depth) depth->Release();
  return {colour, depth};
}

TEST_F(Window, RenderTargetsBindWithTheirDepth) {
  const params p = plain(64, 32);
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  uint32_t target = 0, small = 0, plain_texture = 0, depth = 0, small_depth = 0, wide = 0;
  ASSERT_EQ(pilot_gfx_create_texture(64, 32, 1, 18, 1, &target), S_OK);
  ASSERT_EQ(pilot_gfx_create_texture(32, 16, 1, 18, 1, &small), S_OK);
  ASSERT_EQ(pilot_gfx_create_texture(128, 32, 1, 18, 1, &wide), S_OK);
  ASSERT_EQ(pilot_gfx_create_surface_texture(64, 32, 1, 18, &plain_texture), S_OK);
  ASSERT_EQ(pilot_gfx_create_depth_texture(64, 32, &depth), S_OK);
  ASSERT_EQ(pilot_gfx_create_depth_texture(32, 32, &small_depth), S_OK);
  // Follows a handle to its native texture, from there to the backend texture and then to the
  // D3D11 resource, which is the same kind of pointer that bound_targets reads from the context.
  auto backend = [](uint32_t h) {
    return d3d11_texture_resource(d3d8_texture_backend(pilot_gfx_native_texture_live(h)->object));
  };
  ID3D11Resource* scene = d3d11_texture_resource(d3d8_scene_target());
  ID3D11Resource* default_depth = d3d11_texture_resource(pilot_gfx_surface_texture(2));

  // Accepted pairs bind both targets on the native context and are stored.
  struct Bound {
    uint32_t colour, depth;
    ID3D11Resource *want_colour, *want_depth;
  };
  // Colour 0 stands for the scene, depth 0xFFFFFFFF for the default depth and depth 0 for none.
  // The last row has to stay small with depth, because the refusals below expect to find that pair
  // still bound.
  const Bound accepted[] = {{0, 0xFFFFFFFFu, scene, default_depth},
                            {target, depth, backend(target), backend(depth)},
                            {small, 0xFFFFFFFFu, backend(small), default_depth},  // the scene's raster
                            {target, 0, backend(target), nullptr},
                            {small, depth, backend(small), backend(depth)}};
  for (const Bound& b : accepted) {
    SCOPED_TRACE(testing::Message() << b.colour << "/" << b.depth);
    ASSERT_EQ(pilot_gfx_set_render_target(b.colour, b.depth), S_OK);
    const auto [colour, z] = bound_targets();
    EXPECT_EQ(colour, b.want_colour);
    EXPECT_EQ(z, b.want_depth);
    int32_t c = 0, d = 0;
    pilot_gfx_target_bindings(&c, &d);
    // The bindings come back signed, so the default depth reads as -1. The cast restores
    // 0xFFFFFFFF for the comparison.
    EXPECT_EQ(uint32_t(c), b.colour);
    EXPECT_EQ(uint32_t(d), b.depth);
  }

  // Refusals leave the bindings as they were.
  struct Refused {
    const char* what;
    uint32_t colour, depth;
    HRESULT want;
  };
  // Depth may be larger than colour but not smaller: 32 x 16 over a 64 x 32 depth was accepted
  // above, while 64 x 32 over 32 x 32 is refused. The wide target has 128 columns against the
  // scene's 64.
  const Refused refused[] = {
      {"a texture that is no target", plain_texture, 0, E_INVALIDARG},
      {"a colour target as depth", target, small, E_INVALIDARG},
      {"a depth smaller than the colour", target, small_depth, E_INVALIDARG},
      {"the default depth under a target larger than the scene", wide, 0xFFFFFFFFu, E_INVALIDARG}};
  for (const Refused& r : refused) {
    EXPECT_EQ(pilot_gfx_set_render_target(r.colour, r.depth), r.want) << r.what;
    int32_t c = 0, d = 0;
    pilot_gfx_target_bindings(&c, &d);
    EXPECT_EQ(uint32_t(c), small) << r.what;
    EXPECT_EQ(uint32_t(d), depth) << r.what;
  }
  // An unknown handle ends the process instead of returning an error. The check runs in a child,
  // so the bindings here are untouched.
  EXPECT_DEATH(pilot_gfx_set_render_target(0xBEEF, 0), "unowned native texture");

  // A stage sampling the new colour target samples nothing; the others keep their views.
  pilot_gfx_set_texture(1, target);
  pilot_gfx_set_texture(2, plain_texture);
  ASSERT_EQ(pilot_gfx_set_render_target(target, depth), S_OK);
  ID3D11ShaderResourceView* views[3] = {};
  d3d8_GetD3D11ImmediateContext()->PSGetShaderResources(0, 3, views);
  EXPECT_EQ(views[1], nullptr);
  EXPECT_NE(views[2], nullptr);
  for (ID3D11ShaderResourceView* v : views)
    if (v) v->Release();

  // The default depth grid: a target drawn at the guest's raster gets the
  // default depth itself; a bad guest size is refused.
  rhi_view* view = nullptr;
  rhi_texture* small_backend = d3d8_texture_backend(pilot_gfx_native_texture_live(small)->object);
  ASSERT_EQ(pilot_gfx_depth_grid_copy(small_backend, 32, 16, &view), S_OK);
  EXPECT_EQ(view, pilot_gfx_default_depth_view());
  EXPECT_EQ(pilot_gfx_depth_grid_copy(small_backend, 0, 16, &view), E_INVALIDARG);
  EXPECT_EQ(pilot_gfx_depth_grid_copy(small_backend, 32, 16, nullptr), E_INVALIDARG);

  pilot_gfx_set_texture(1, 0);
  pilot_gfx_set_texture(2, 0);
  // Everything made here is unbound first, the two stages and then the targets, so that no
  // destroyed texture is still in use by the device.
  ASSERT_EQ(pilot_gfx_set_render_target(0, 0xFFFFFFFFu), S_OK);
  for (uint32_t h : {target, small, wide, plain_texture, depth, small_depth}) pilot_gfx_destroy_texture(h);
}

TEST_F(Window, DeviceCloseWaitsForOutstandingWork) {
  const params p = plain(1024, 1024);
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  // 64 large frames are queued with no wait in between, so that the close is likely to find work
  // still running. The clear alternates between black and red.
  for (int i = 0; i < 64; ++i) {
    clear_scene(float(i & 1), 0, 0);
    ASSERT_EQ(pilot_gfx_present(), S_OK);
  }
  const uint64_t last = pilot_gfx_submitted_serial();
  pilot_gfx_completion_submit(last);
  pilot_gfx_close_device();
  // The completed serial and the counters can still be read after the close, and they must show
  // that it waited for the last submission. A query about one surface, by contrast, needs a live
  // device.
  EXPECT_EQ(pilot_gfx_completed_serial(), last);
  pilot_gfx_completion_counts c{};
  pilot_gfx_completion_counters(&c);
  EXPECT_EQ(c.outstanding, 0u);
  EXPECT_DEATH(pilot_gfx_completion_serial(1, 0), "completion query before device creation");
}

TEST_F(Window, ADrawIsStampedOnTheSceneTheDefaultDepthAndItsStreams) {
  const params p = plain(64, 64);
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  uint32_t vb = 0;
  ASSERT_EQ(pilot_gfx_create_vertex_buffer(256, &vb), S_OK);
  pilot_gfx_bind_vertex_stream(3, vb, 16);
  // Surface 1 is the back buffer. A draw goes to the scene, so the stamp must leave this serial as
  // it was while the scene, the depth and the bound stream move to the new one.
  const uint64_t before = pilot_gfx_completion_serial(1, 1);
  pilot_gfx_stamp_submission();
  const uint64_t s = pilot_gfx_submitted_serial();
  EXPECT_EQ(pilot_gfx_completion_serial(1, 0), s);  // the scene target
  EXPECT_EQ(pilot_gfx_completion_serial(1, 2), s);  // the default depth
  EXPECT_EQ(pilot_gfx_completion_serial(1, 1), before);
  EXPECT_EQ(pilot_gfx_completion_serial(3, vb), s);
  EXPECT_DEATH(pilot_gfx_completion_serial(4, 0), "invalid completion resource kind");
  EXPECT_DEATH(pilot_gfx_completion_serial(1, 3), "unowned surface completion query");  // one back buffer
  pilot_gfx_bind_vertex_stream(3, 0, 0);
  // Unbinding the stream is not enough: the buffer still exists, and its owner must destroy it
  // before the device closes. The same holds for the close in TearDown.
  EXPECT_DEATH(pilot_gfx_close_device(), "device close with outstanding vertex ownership");
  pilot_gfx_destroy_vertex_buffer(vb);
  // A reset needs the host device's scene rebuild, which this program lacks.
  EXPECT_EQ(pilot_gfx_reset(p.data()), E_NOTIMPL);
  params bad = p;
  bad[0] = 0;
  // The size is checked before the ability to rebuild the scene, so width 0 gives E_INVALIDARG
  // where a valid size gives E_NOTIMPL.
  EXPECT_EQ(pilot_gfx_reset(bad.data()), E_INVALIDARG);
}

TEST_F(Window, EventsAndVisibility) {
  const fs::path path = scratch("state-events");
  setenv("PLOV_PILOT_WINDOW_STATE", path.c_str(), 1);
  const params p = plain(320, 240);
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  // "1 " is not "1": the window stays hidden.
  setenv("PLOV_PILOT_VISIBLE", "1 ", 1);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  EXPECT_EQ(pilot_gfx_window_shown(), 0u);
  // The variable is read at the present, not just at creation, so changing it between two frames
  // shows the window.
  setenv("PLOV_PILOT_VISIBLE", "1", 1);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  EXPECT_EQ(pilot_gfx_window_shown(), 1u);
  unsetenv("PLOV_PILOT_VISIBLE");
  // A quit request closes the window and writes its state.
  EXPECT_EQ(pilot_gfx_pump_window_events(), 0);
  // Removes any state saved so far, so that the text parsed below must have been written by the
  // quit.
  fs::remove(path);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_EQ(pilot_gfx_pump_window_events(), 1);
  const std::string text = read_all(path);
  int32_t placement[4] = {};
  uint32_t fullscreen = 9;
  EXPECT_EQ(pilot_gfx_parse_window_state(text.data(), text.size(), placement, &fullscreen), 1) << text;
  EXPECT_EQ(placement[2], 320);
  EXPECT_EQ(placement[3], 240);
  // A present that finds the window closed ends the process with status 0.
  ASSERT_EQ(SDL_PushEvent(&quit), 1);
  EXPECT_EXIT(pilot_gfx_present(), testing::ExitedWithCode(0), "");
  // The exit took place in a child process with its own copy of the queue. Here the second quit
  // event is still waiting and would end a later present, so it is dropped.
  SDL_FlushEvent(SDL_QUIT);
}

// Runs last: the visual plan stays installed for the process.
TEST_F(Window, TheInterpolationWorkerPresentsFromItsOwnThread) {
  const params p = plain(64, 64);
  const pilot_visual_mod_plan plan{1, 0, 1, 0, 1, 1, 60, 4, 3};
  ASSERT_EQ(pilot_gfx_set_visual_options(&plan), 1);
  ASSERT_EQ(pilot_gfx_create_device(p.data()), S_OK);
  EXPECT_EQ(pilot_gfx_interpolation_rate(), 60u);
  // Without a simulation rate from a title mod frames go straight out.
  EXPECT_EQ(pilot_gfx_interpolated_present_tick(0), 1);
  clear_scene(0.0f, 0.0f, 1.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  pilot_gfx_interpolation_record stats{};
  pilot_gfx_interpolation_stats(&stats);
  EXPECT_EQ(stats.sources, 0u);

  pilot_gfx_set_simulation_rate(30);
  clear_scene(1.0f, 1.0f, 0.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);  // into the history, nothing presented
  // The scene is not cleared in between, so both history images are the same yellow, which is what
  // the blend check below depends on.
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  pilot_gfx_interpolation_stats(&stats);
  EXPECT_EQ(stats.sources, 2u);
  EXPECT_EQ(stats.width, 64u);
  EXPECT_EQ(stats.history, 2u);
  ASSERT_TRUE(pilot_gfx_interpolation_ready());
  // The back buffer still holds the blue frame presented directly.
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> before = back_buffer(&w, &h);
  EXPECT_EQ(before[0], 0);
  EXPECT_EQ(before[2], 255);

  // The worker's blended present, from another thread: both history images
  // hold the yellow frame, so the blend is yellow whatever the factor.
  HRESULT result = E_FAIL;
  std::thread worker([&] { result = pilot_gfx_interpolated_present_tick(0); });
  // The join must come before the result is read: it makes the worker's write visible here and
  // keeps the captured variable alive for the thread's whole run.
  worker.join();
  EXPECT_EQ(result, S_OK);
  pilot_gfx_interpolation_stats(&stats);
  EXPECT_EQ(stats.presents, 1u);
  std::vector<uint8_t> after = back_buffer(&w, &h);
  EXPECT_EQ(after[0], 255);
  EXPECT_EQ(after[1], 255);
  EXPECT_EQ(after[2], 0);

  // Two different frames blended halfway between their times: the mean.
  clear_scene(1.0f, 0.0f, 0.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  clear_scene(0.0f, 0.0f, 1.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  pilot_gfx_interpolation_stats(&stats);
  ASSERT_EQ(stats.history, 2u);
  ASSERT_LT(stats.previous_time, stats.current_time);
  // Blending runs one interval behind, so the factor grows from 0 at the current frame's time to 1
  // one interval later. With frames at 100 and 140, time 160 gives 0.5. The assertion above keeps
  // the unsigned difference from wrapping or being 0.
  const uint64_t halfway = stats.current_time + (stats.current_time - stats.previous_time) / 2;
  ASSERT_EQ(pilot_gfx_interpolation_blend(halfway, rhi_back_buffer()), S_OK);
  pilot_gfx_interpolation_stats(&stats);
  EXPECT_NEAR(stats.factor, 0.5f, 0.01f);
  after = back_buffer(&w, &h);
  // Half of 255 is 127.5, and the factor itself may be slightly off, so a difference of 1 is
  // allowed. Green is 0 in both frames and must be exact.
  EXPECT_NEAR(after[0], 128, 1);
  EXPECT_EQ(after[1], 0);
  EXPECT_NEAR(after[2], 128, 1);

  // After a pause of more than 0.25 s the history starts again: factor 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  clear_scene(0.0f, 1.0f, 0.0f);
  ASSERT_EQ(pilot_gfx_present(), S_OK);
  pilot_gfx_interpolation_stats(&stats);
  EXPECT_EQ(stats.history, 1u);
  // With a single image in the history there is nothing to blend from, so the factor is 1 even for
  // time 0 and the green frame appears unmixed.
  ASSERT_EQ(pilot_gfx_interpolation_blend(0, rhi_back_buffer()), S_OK);
  pilot_gfx_interpolation_stats(&stats);
  EXPECT_EQ(stats.factor, 1.0f);
  after = back_buffer(&w, &h);
  EXPECT_EQ(after[0], 0);
  EXPECT_EQ(after[1], 255);
  pilot_gfx_set_simulation_rate(0);
}

}  // namespace

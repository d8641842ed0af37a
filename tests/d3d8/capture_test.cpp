// Diagnostic captures: PPM images from the fake readback, the fixed-draw
// layout read back by a small Python reader, the file caps, kept files next
// to those of an earlier run, FIFOs written through, and captures that are
// off when their variable is empty. Capture settings are read once per
// process, so each case runs in a process of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/layer.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "tests/d3d8/draw_fakes.h"
#include "tests/support/guest_rig.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr pilot_d3d8_title_layout L = PILOT_D3D8_LAYOUT_VESK_USA;
// Word of the device block that selects the vertex shader. The cases store either a plain FVF code
// such as 0x44, or the address of a shader object with its low bit set.
constexpr uint32_t DEV_SHADER = L.device + 0x384;
// Entry numbers for d3d8_call. Entries used only once or twice are written as bare numbers in the
// cases.
constexpr uint32_t E_SET_STREAM = 79, E_RELEASE = 98, E_SWAP = 110, E_DRAW = 113, E_DRAW_INDEXED = 114, E_DATA_2F = 115,
                   E_BEGIN = 117, E_END = 118, E_CREATE_VB = 120;
// The cases share one scratch area, so offsets must not overlap: the shader object at 0x500 takes
// 272 bytes and ends at 0x610, before the texture header at 0x700 and the indices at 0x800. OUT is
// overwritten by each bind_buffer call.
constexpr uint32_t OUT = D3D8_SCRATCH + 0xF00, INDICES = D3D8_SCRATCH + 0x800;

// A file that can't be opened reads as an empty string, so a comparison with expected content
// fails and nothing throws.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}
// Uses lstat, so a FIFO is found without opening it, which could block, and a symbolic link counts
// as itself.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
// Counts draw-1.ppm to draw-99.ppm only. Gaps in the numbering and files with other names don't
// disturb the count.
size_t files_in(const std::string& folder) {
  size_t n = 0;
  for (uint32_t i = 1; i < 100; ++i) n += exists(folder + "/draw-" + std::to_string(i) + ".ppm");
  return n;
}

// The PPM the fake's readback gives for a width x height raster.
// What the Python reader prints for a capture file.
std::string python_reading(const std::string& file) {
  // The single quotes keep a path with spaces in one piece, so the path itself must hold no single
  // quote.
  const std::string command = "python3 '" PLOV_SOURCE_DIR "/tests/d3d8/read_capture.py' '" + file + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "popen failed";
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, p)) text += line;
  // A reader that exits with an error adds this mark, so an exact comparison fails even when the
  // text printed before the error was right.
  if (::pclose(p) != 0) text += "(reader failed)";
  return text;
}

// Byte k of pixel p is (4p + k) * 7 cut to eight bits. The fourth value of each pixel is skipped,
// so pixel 0 is 0, 7, 14 and pixel 1 is 28, 35, 42. An 8 x 4 image is 11 header bytes and 96 pixel
// bytes, 107 in all.
std::string expected_ppm(uint32_t width, uint32_t height) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (size_t p = 0; p < size_t(width) * height; ++p)
    for (size_t k = 0; k < 3; ++k) out += char(uint8_t((4 * p + k) * 7));
  return out;
}

// Gives each case a folder, a fresh rig with the draw fake installed, and a device with an 8 x 4
// presentation. Bodies passed to isolated() set their variables and make their calls in a child
// process, so nothing they change in memory or environment reaches the parent; only files in the
// folder do.
class D3d8Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A death test's child runs the case again from its start: it finds the
    // folder its parent made through the environment.
    made_.emplace(plov_support::temp_folder::shared("D3D8_CAPTURE_TEST_FOLDER", "d3d8-capture"));
    // Parent and child must agree on this path, since some cases check in the parent what a child
    // wrote, or give a second child the files of the first.
    folder_ = *made_;
    d3d8_rig_setup();
    draw_fake_install();
    // An 8 x 4 presentation keeps the images small.
    const uint32_t overrides[] = {0, 8, 1, 4};
    d3d8_write_parameters(D3D8_SCRATCH, overrides, 2);
    ASSERT_EQ(d3d8_call(32, {0, 1, 0, 0x40, D3D8_SCRATCH, D3D8_SCRATCH + 0x100}), 0u);
    // The shader the cases draw with unless they store another. It is a transformed position of 16
    // bytes and a 4-byte colour, which matches the 20-byte vertices of bind_buffer.
    st(DEV_SHADER, 0x44);
  }
  void TearDown() override {
    // The device closes while the folder still exists; made_ is an optional so that the folder can
    // be given up at this point and not later.
    d3d8_close_device();
    made_.reset();
  }

  // Runs `body` in a process of its own; it passes when no check failed.
  template <typename F>
  void isolated(F body) {
    // Here the body runs in the test process itself, so its settings stay in force for whatever
    // runs next. Run one case at a time this way.
    if (std::getenv("D3D8_CAPTURE_DIRECT")) return body();  // to see a case's failures
    // The child reaches this statement by running the case again, so code placed before isolated()
    // runs in both processes and must stand being repeated. An ASSERT in the body leaves only the
    // body, and the exit code then reports the failure. The empty pattern accepts whatever the
    // child prints.
    EXPECT_EXIT(
        {
          body();
          std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }

  // A vertex buffer of 20-byte vertices whose byte i is i, at stream 0.
  uint32_t bind_buffer() {
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(d3d8_call(E_CREATE_VB, {0x100, 0, 0, 0, OUT}), 0u);
    const uint32_t header = ld(OUT);
    // The create call hands back a guest header address; the bytes are reached through the layer's
    // record for that header, whose cpu field is a guest address.
    const pilot_d3d_vertex_record* r = pilot_d3d_vertex_record_at(uint32_t(pilot_d3d_vertex_record_find(header)));
    for (uint32_t i = 0; i < 0x100; ++i) *pilot_guest_ptr(r->cpu + i) = uint8_t(i);
    // With a stride of 20, vertex k starts at byte 20k. A draw of three vertices from vertex 1
    // therefore reads bytes 20 to 79, the values many expectations below are built from.
    d3d8_call(E_SET_STREAM, {0, header, 20});
    return header;
  }
  void release_buffer(uint32_t header) {
    // Stream 0 is emptied first, so it no longer names the buffer when the header is released.
    d3d8_call(E_SET_STREAM, {0, 0, 0});
    d3d8_call(E_RELEASE, {header});
  }

  std::optional<plov_support::temp_folder> made_;
  std::string folder_;
};

TEST_F(D3d8Capture, PresentCaptureWritesPpmFromTheReadbackAtItsInterval) {
  isolated([&] {
    setenv("PLOV_PILOT_PRESENT_CAPTURE", folder_.c_str(), 1);
    setenv("PLOV_PILOT_PRESENT_CAPTURE_INTERVAL_MS", "100", 1);
    st(L.device + 0x2064, 0x80000000u);
    // The fake clock counts 10,000 ticks to the millisecond, so the interval of 100 ms is
    // 1,000,000 ticks.
    g_draw_fake.now = 1000;
    d3d8_call(E_SWAP, {0});
    g_draw_fake.now = 1000 + 500000;  // 50 ms later: not yet due
    d3d8_call(E_SWAP, {0});
    EXPECT_EQ(g_draw_fake.count("capture_raster"), 1u);
    EXPECT_EQ(read_file(folder_ + "/present-1.ppm"), expected_ppm(8, 4));
    EXPECT_FALSE(exists(folder_ + "/present-2.ppm"));
    // Exactly one interval after the first capture. The swap at 50 ms must not have restarted the
    // wait, and a swap that falls right on the interval is due.
    g_draw_fake.now = 1000 + 1000000;
    d3d8_call(E_SWAP, {0});
    EXPECT_TRUE(exists(folder_ + "/present-2.ppm"));
    // From here on this variable hides the guest store function st, so the rest of the body can't
    // write guest words.
    struct stat st;
    EXPECT_EQ(::stat((folder_ + "/present-1.ppm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  });
  auto short_interval = [&] {
    setenv("PLOV_PILOT_PRESENT_CAPTURE", folder_.c_str(), 1);
    // One below the value the case above runs with. The stop reports the refused number itself.
    setenv("PLOV_PILOT_PRESENT_CAPTURE_INTERVAL_MS", "99", 1);
    d3d8_call(E_SWAP, {0});
  };
  PLOV_EXPECT_STOP(short_interval(), "present capture interval outside range", 99);
}

TEST_F(D3d8Capture, ASecondRunIntoTheSameFolderKeepsTheFirstRunsFiles) {
  // The guards are needed because the child runs these lines again: mkfifo fails on a path that
  // already exists.
  if (!exists(folder_ + "/present-1.ppm")) std::ofstream(folder_ + "/present-1.ppm") << "earlier run";
  if (!exists(folder_ + "/present-2.ppm")) ASSERT_EQ(::mkfifo((folder_ + "/present-2.ppm").c_str(), 0600), 0);
  isolated([&] {
    setenv("PLOV_PILOT_PRESENT_CAPTURE", folder_.c_str(), 1);
    // A reader holds the FIFO open, so the capture writes through it.
    const int reader = ::open((folder_ + "/present-2.ppm").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    d3d8_call(E_SWAP, {0});
    EXPECT_EQ(read_file(folder_ + "/present-1.ppm"), "earlier run");
    // The image is 107 bytes, so one read takes everything the finished swap left in the FIFO.
    char buffer[512];
    const ssize_t n = ::read(reader, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), expected_ppm(8, 4));
    ::close(reader);
    struct stat st;
    // Checks that the capture wrote into the FIFO and did not replace it with a regular file.
    ASSERT_EQ(::lstat((folder_ + "/present-2.ppm").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // No interval is set here, so the clock moves far enough for the next swap to be due. Numbers
    // 1 and 2 are taken by now, which makes the next file present-3.
    g_draw_fake.now = 20000000;
    d3d8_call(E_SWAP, {0});
    EXPECT_EQ(read_file(folder_ + "/present-3.ppm"), expected_ppm(8, 4));
  });
}

TEST_F(D3d8Capture, CaptureFoldersAreChecked) {
  std::ofstream(folder_ + "/plain") << "x";
  // One path names a regular file where a folder is needed. The other has a 1020-letter name, well
  // over the 255 bytes that common Linux file systems allow.
  const std::string plain = folder_ + "/plain", deep = folder_ + "/" + std::string(1020, 'd');
  for (const std::string* folder : {&plain, &deep}) {
    auto swap_into = [&] {
      setenv("PLOV_PILOT_PRESENT_CAPTURE", folder->c_str(), 1);
      d3d8_call(E_SWAP, {0});
    };
    PLOV_EXPECT_STOP(swap_into(), "present capture allocation/path", 1);
  }
}

TEST_F(D3d8Capture, FixedDrawLayoutReadBackByPython) {
  isolated([&] {
    setenv("PLOV_PILOT_FVF_CAPTURE", folder_.c_str(), 1);
    // Both caches are cleared so that the two words stored below are the only nonzero state in the
    // file. The 512 bytes are four stages of 32 words.
    std::memset(pilot_guest_ptr(L.render_state_cache), 0, 146 * 4);
    std::memset(pilot_guest_ptr(L.texture_stage_cache), 0, 512);
    st(L.render_state_cache + 4 * 90, 0xAB);     // title slot 90 -> word 100
    // Index 33 is 32 * 1 + 1. The reader counts nonzero bytes, not words, so 0x1234 shows up as
    // nonzero=2.
    st(L.texture_stage_cache + 4 * 33, 0x1234);  // stage 1, state 1
    const uint32_t h = bind_buffer();
    d3d8_call(E_DRAW, {5, 1, 3});
    // (An indexed draw with the capture on stops: see
    // InputCapturesStopTheDrawsTheyCannotSerialize.)
    release_buffer(h);
    EXPECT_FALSE(exists(folder_ + "/fixed-draw-2.bin"));
    const std::string text = python_reading(folder_ + "/fixed-draw-1.bin");
    // The file numbers its vertices from 0 while the draw starts at vertex 1, hence k + 1: vertex
    // 0 of the file begins with byte 20, printed as 14.
    auto vertex = [](uint32_t k) {
      std::string hex;
      char b[3];
      for (uint32_t i = 0; i < 20; ++i) std::snprintf(b, sizeof b, "%02x", (20 * (k + 1) + i) & 0xFF), hex += b;
      return hex;
    };
    EXPECT_EQ(text,
              "header fvf=00000044 primitive=5 first=1 count=3 stride=20 size=20\n"
              "states 100=000000ab\n"
              "stages 512 nonzero=2\n"
              "vertex 0 " +
                  vertex(0) + "\nvertex 1 " + vertex(1) + "\nvertex 2 " + vertex(2) + "\n");
  });
}

TEST_F(D3d8Capture, FeedbackCaptureOfAUserPointerDrawReadBackByPython) {
  isolated([&] {
    setenv("PLOV_PILOT_FEEDBACK_CAPTURE", folder_.c_str(), 1);
    std::memset(pilot_guest_ptr(L.render_state_cache), 0, 146 * 4);
    std::memset(pilot_guest_ptr(L.texture_stage_cache), 0, 512);
    constexpr uint32_t USER = D3D8_SCRATCH + 0x400;
    // Three vertices of 20 bytes, valued 0x80 to 0xBB, which can't be mistaken for the contents of
    // bind_buffer.
    for (uint32_t i = 0; i < 60; ++i) *pilot_guest_ptr(USER + i) = uint8_t(0x80 + i);
    d3d8_call(111, {5, 3, USER, 20});  // no feedback: no file
    EXPECT_FALSE(exists(folder_ + "/feedback-1.bin"));
    // From now on the fake reports feedback. The draw before this one used up no number, so this
    // one is written as feedback-1.
    g_draw_fake.feedback = 2;
    d3d8_call(111, {5, 3, USER, 20});
    std::string vertices;
    char b[3];
    for (uint32_t k = 0; k < 3; ++k) {
      vertices += "vertex " + std::to_string(k) + " ";
      for (uint32_t i = 0; i < 20; ++i) std::snprintf(b, sizeof b, "%02x", 0x80 + 20 * k + i), vertices += b;
      vertices += "\n";
    }
    EXPECT_EQ(python_reading(folder_ + "/feedback-1.bin"),
              "feedback version=1 primitive=5 first=0 count=3 shader=00000044 stride=20 feedback=2 "
              "offset=0.53125,0.53125\nstates \nstages 512 nonzero=0\n" +
                  vertices);
  });
}

// A vertex program whose guest object states five instructions while the
// layer's copy holds two.
const uint8_t PROGRAM[32] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a,
                             0x1b, 0x1c, 0x1d, 0x1e, 0x1f, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25,
                             0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f};
constexpr uint32_t SHADER_OBJECT = D3D8_SCRATCH + 0x500;

TEST_F(D3d8Capture, ProgramDrawCaptureCopiesNoMoreThanTheStoredProgram) {
  isolated([&] {
    setenv("PLOV_PILOT_DRAW_CAPTURE", folder_.c_str(), 1);
    setenv("PLOV_PILOT_DRAW_CAPTURE_LIMIT", "1", 1);
    // 272 bytes reach just past the format word of the sixteenth input, at 28 + 16 * 15, so inputs
    // that are not set below read as zero.
    std::memset(pilot_guest_ptr(SHADER_OBJECT), 0, 272);
    // The object claims five instructions, but the view returned below holds two, which is the 32
    // bytes of PROGRAM. The capture must go by the view; trusting this word would read past the
    // array.
    st(SHADER_OBJECT + 8, 5);
    st(SHADER_OBJECT + 28, 0x32);  // input 0: float3 at stream 0, offset 0
    st(SHADER_OBJECT + 28 + 16 * 3, 0x42);
    // Input 3 starts at byte 12, right after the three floats of input 0.
    st(SHADER_OBJECT + 24 + 16 * 3, 12);
    // The lambda captures nothing, so it can be stored as a plain function pointer; what it uses
    // must live at namespace scope. The 9 comes back as native=9 in the file.
    d3d8::g_draw_links.vertex_shader = [](uint32_t, d3d8::vertex_shader_view* out) {
      *out = d3d8::vertex_shader_view{9, SHADER_OBJECT, 0, PROGRAM, 2};
    };
    g_draw_fake.stream_mask = 1;
    g_draw_fake.stream_strides[0] = 20;
    // A two-level DXT1 texture at stage 0 for the scene capture.
    constexpr uint32_t TEXTURE = D3D8_SCRATCH + 0x700, STORAGE = D3D8_SCRATCH + 0x900;
    std::memset(pilot_guest_ptr(TEXTURE), 0, 20);
    st(TEXTURE + 12, PILOT_D3DFMT_DXT1 << 8);
    for (uint32_t i = 0; i < 40; ++i) *pilot_guest_ptr(STORAGE + i) = uint8_t(0x50 + i);
    pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(pilot_d3d_texture_record_slot());
    *r = pilot_d3d_texture_record{};
    // DXT1 takes 8 bytes for each 4 x 4 block: the 8 x 8 level has four blocks, 32 bytes, and the
    // 4 x 4 level one block, 8 bytes, which gives the 40.
    r->header = TEXTURE, r->data = STORAGE, r->bytes = 40, r->width = 8, r->height = 8, r->levels = 2, r->native = 1;
    r->format = PILOT_D3DFMT_DXT1;
    // With a refresh that does nothing, the draw uses the hand-built record as it stands.
    d3d8::g_draw_links.stage_texture_refresh = [](uint32_t, uint32_t) {};
    st(L.device + 0xA78, TEXTURE);
    const uint32_t h = bind_buffer();
    // The low bit marks the word as a shader object and not an FVF code.
    st(DEV_SHADER, SHADER_OBJECT | 1);
    d3d8_call(E_DRAW, {5, 1, 3});
    d3d8_call(E_DRAW, {5, 1, 3});  // past the limit of one
    // Takes the hand-built texture off stage 0, so that later calls in this process don't meet it.
    st(L.device + 0xA78, 0);
    release_buffer(h);
    // The scene of the captured draw, with its targets read after it.
    std::string storage, level0, level1;
    char x[3];
    for (uint32_t i = 0; i < 40; ++i) std::snprintf(x, sizeof x, "%02x", 0x50 + i), storage += x;
    // The levels hold what the fake's readback returns, starting at 16 for each level, while the
    // storage holds the guest bytes from 0x50. The different values show which source each part of
    // the file came from.
    for (uint32_t i = 0; i < 32; ++i) std::snprintf(x, sizeof x, "%02x", 16 + i), level0 += x;
    for (uint32_t i = 0; i < 8; ++i) std::snprintf(x, sizeof x, "%02x", 16 + i), level1 += x;
    char line[256];
    std::snprintf(line, sizeof line,
                  "scene version=1 sequence=1 primitive=5 first=1 count=3 colour=%08x depth=%08x pixel=00000000 "
                  "depth_scale=1.67772e+07\n",
                  pilot_d3d_surface_header(0), pilot_d3d_surface_header(2));
    EXPECT_EQ(python_reading(folder_ + "/scene-1.bin"),
              std::string(line) + "target 0 2x1 format=28 pixels=c0c1c2c3c4c5c6c7\ntarget 1 0x0 format=0 pixels=\n" +
                  "stage 0 header=00300700 8x8 levels=2 format=12 storage=" + storage + " level=8x8/16x2/" + level0 +
                  " level=4x4/8x1/" + level1 + "\n");
    // The limit of one holds for the scene file as well as the draw file.
    EXPECT_FALSE(exists(folder_ + "/scene-2.bin"));
    EXPECT_FALSE(exists(folder_ + "/draw-2.bin"));
    std::string stream;
    char b[3];
    // Vertices 1 to 3 only: the stream is cut to the range drawn and does not include vertex 0.
    for (uint32_t i = 20; i < 80; ++i) std::snprintf(b, sizeof b, "%02x", i), stream += b;
    std::string program;
    for (uint8_t v : PROGRAM) std::snprintf(b, sizeof b, "%02x", v), program += b;
    EXPECT_EQ(python_reading(folder_ + "/draw-1.bin"),
              "draw version=1 primitive=5 first=1 count=3 program=2 native=9\n"
              "viewport 00000000 00000000 00000280 000001e0 00000000 3f800000\n"
              "inputs 0:32/0/0 3:42/0/12\n"
              "constants 3072 first=00000000 last=bfbfbfbf\n"
              "program " +
                  program +
                  "\n"
                  "stream 0 stride=20 " +
                  stream +
                  "\n"
                  "references 09 0a 0b\n");
  });
  // Runs in a child of its own, so it has to repeat the setup; what the body above changed is
  // gone. The stop comes at a program draw, so the draw has to be complete.
  auto bad_limit = [&] {
    setenv("PLOV_PILOT_DRAW_CAPTURE", folder_.c_str(), 1);
    setenv("PLOV_PILOT_DRAW_CAPTURE_LIMIT", "257", 1);
    d3d8::g_draw_links.vertex_shader = [](uint32_t, d3d8::vertex_shader_view* out) {
      *out = d3d8::vertex_shader_view{9, SHADER_OBJECT, 0, PROGRAM, 2};
    };
    g_draw_fake.stream_strides[0] = 20;
    bind_buffer();
    st(DEV_SHADER, SHADER_OBJECT | 1);
    d3d8_call(E_DRAW, {5, 1, 3});
  };
  PLOV_EXPECT_STOP(bad_limit(), "draw capture limit outside range", 257);
}

TEST_F(D3d8Capture, MovieRecordsTheVideoTexturesLumaAtEachSwapAndKeepsAnEarlierRunsFile) {
  if (!exists(folder_ + "/movie.bin")) std::ofstream(folder_ + "/movie.bin") << "earlier run";
  isolated([&] {
    // This variable names a file and not a folder. As movie.bin is already there, the new
    // recording goes to movie.bin.2.
    setenv("PLOV_PILOT_MOVIE_CAPTURE", (folder_ + "/movie.bin").c_str(), 1);
    constexpr uint32_t TEXTURE = D3D8_SCRATCH + 0x700;
    std::memset(pilot_guest_ptr(TEXTURE), 0, 20);
    st(TEXTURE + 12, PILOT_D3DFMT_YUY2 << 8);
    const uint32_t slot = pilot_d3d_texture_record_slot();
    pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(slot);
    *r = pilot_d3d_texture_record{};
    // With a sampling step of 16, a 40 x 20 picture gives a grid of 3 x 2, rounded up on both
    // sides. That is why each record holds six luma values, 07 to 0c.
    r->header = TEXTURE, r->width = 40, r->height = 20, r->native = 7, r->format = PILOT_D3DFMT_YUY2;
    d3d8::g_draw_links.stage_texture_refresh = [](uint32_t, uint32_t) {};
    st(L.device + 0xA78 + 4, TEXTURE);  // stage 1
    d3d8_call(70, {1});                 // YUV conversion on
    st(L.device + 0x2064, 0x80000000u);
    const uint32_t h = bind_buffer();
    g_draw_fake.now = 100;
    d3d8_call(E_DRAW, {5, 0, 3});
    g_draw_fake.now = 250;
    d3d8_call(E_SWAP, {0});
    d3d8_call(E_SWAP, {0});  // nothing sampled since: no record
    g_draw_fake.now = 400;
    d3d8_call(E_DRAW, {5, 0, 3});
    // The third swap. Its record says swap=3, so the swap without a sample is counted even though
    // it writes nothing.
    g_draw_fake.now = 600;
    d3d8_call(E_SWAP, {0});
    release_buffer(h);
    st(L.device + 0xA78 + 4, 0);
    *pilot_d3d_texture_record_at(slot) = pilot_d3d_texture_record{};  // the stand-in owns no storage
    // The recording is read only after the device has closed. When the case runs directly,
    // TearDown closes it a second time.
    d3d8_close_device();
    EXPECT_EQ(read_file(folder_ + "/movie.bin"), "earlier run");
    const std::string text = python_reading(folder_ + "/movie.bin.2");
    EXPECT_NE(text.find("movie texture=00300700 format=36 40x20 stage=1 step=16 grid=3x2 swap=1 "), std::string::npos)
        << text;
    EXPECT_NE(text.find("sampled=100 presented=250 serial=1 luma=0708090a0b0c\n"), std::string::npos) << text;
    EXPECT_NE(text.find("swap=3 "), std::string::npos) << text;
    EXPECT_NE(text.find("sampled=400 presented=600 serial=3 luma=0708090a0b0c\n"), std::string::npos) << text;
    // One line for each record: two lines confirm that the second swap added none.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  });
}

TEST_F(D3d8Capture, AFilteredFrameCaptureWritesTheDrawsInputsBetweenItsImages) {
  isolated([&] {
    setenv("PLOV_PILOT_FRAME_CAPTURE", folder_.c_str(), 1);
    // Equal to the shader SetUp stores, so the draw passes the filter.
    setenv("PLOV_PILOT_FRAME_CAPTURE_SHADER", "0x44", 1);
    const uint32_t h = bind_buffer();
    // Out of order on purpose: the file must keep the indices as given, while the stream part
    // holds vertices 0 to 2 in buffer order, 60 bytes.
    const uint16_t indices[3] = {2, 0, 1};
    std::memcpy(pilot_guest_ptr(INDICES), indices, sizeof indices);
    d3d8_call(E_DRAW_INDEXED, {5, 3, INDICES});
    release_buffer(h);
    EXPECT_TRUE(exists(folder_ + "/draw-1.ppm"));  // before
    EXPECT_TRUE(exists(folder_ + "/draw-2.ppm"));  // after
    std::string stream;
    char b[3];
    for (uint32_t i = 0; i < 60; ++i) std::snprintf(b, sizeof b, "%02x", i), stream += b;
    char line[256];
    // The caller 00112233 is what d3d8_call uses when no caller is passed.
    std::snprintf(line, sizeof line,
                  "inputs ZIDF version=1 caller=00112233 shader=00000044 primitive=5 first=0 count=3 indices=3 "
                  "base=0 target=%08x depth=%08x sizes=166,128,160,16 program=0\n",
                  pilot_d3d_surface_header(0), pilot_d3d_surface_header(2));
    EXPECT_EQ(
        python_reading(folder_ + "/fixed-1.bin"),
        std::string(line) + "declared 0:42/0/0 3:40/0/16\ntransform0 1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1\n" +
            "stream 0 stride=20 bytes=60 buffer=" +
            [&] {
              char h8[9];
              std::snprintf(h8, sizeof h8, "%08x", h);
              return std::string(h8);
            }() +
            " " + stream + "\nindex 2 0 1\n");
  });
}

TEST_F(D3d8Capture, DrawStateCaptureCoversEveryDrawOfTheFrameAfterTheFirst) {
  isolated([&] {
    setenv("PLOV_PILOT_DRAW_STATE_CAPTURE", folder_.c_str(), 1);
    setenv("PLOV_PILOT_DRAW_STATE_TEXTURES", "1", 1);
    constexpr uint32_t TEXTURE = D3D8_SCRATCH + 0x700;
    std::memset(pilot_guest_ptr(TEXTURE), 0, 20);
    st(TEXTURE + 12, PILOT_D3DFMT_LIN_A8R8G8B8 << 8);
    pilot_d3d_texture_record* r = pilot_d3d_texture_record_at(pilot_d3d_texture_record_slot());
    *r = pilot_d3d_texture_record{};
    // Four pixels of 4 bytes make a row of 16 bytes, and two rows make the 32 bytes expected in
    // the texture file.
    r->header = TEXTURE, r->width = 4, r->height = 2, r->levels = 1, r->native = 3;
    r->format = PILOT_D3DFMT_LIN_A8R8G8B8;
    d3d8::g_draw_links.stage_texture_refresh = [](uint32_t, uint32_t) {};
    st(L.device + 0xA78, TEXTURE);
    st(L.device + 0x2064, 0x80000000u);
    const uint32_t h = bind_buffer();
    d3d8_call(E_DRAW, {5, 0, 3});  // frame 0: not captured
    d3d8_call(E_SWAP, {0});
    d3d8_call(E_DRAW, {5, 0, 3});
    // The last argument replaces the caller, which lets the two captured draws be told apart by
    // it.
    d3d8_call(E_DRAW, {6, 0, 4}, 0x00445566);
    d3d8_call(E_SWAP, {0});
    d3d8_call(E_DRAW, {5, 0, 3});  // frame 2: not captured
    st(L.device + 0xA78, 0);
    release_buffer(h);
    EXPECT_FALSE(exists(folder_ + "/draw-state-3.bin"));
    // Both captured draws use the texture, but it is read back once, into a file named after its
    // header.
    EXPECT_EQ(g_draw_fake.count("read_texture"), 1u);
    const std::string stage = "stage 0 300700 3 4 2 1 12 0 0\n";
    // The reader prints these fields in hex: 12 is format 18, the number the texture file shows in
    // decimal. Likewise states=a6 is 166 words and stages=80 is 128 words.
    EXPECT_EQ(python_reading(folder_ + "/draw-state-1.bin"),
              "state version=1 sequence=1 frame=1 shader=44 native=0 primitive=5 first=0 count=3 indices=0 "
              "target=30000 depth=30040 pixel=0 caller=112233 states=a6 stages=80\n" +
                  stage + "definition nonzero=0\n");
    EXPECT_EQ(python_reading(folder_ + "/draw-state-2.bin"),
              "state version=1 sequence=2 frame=1 shader=44 native=0 primitive=6 first=0 count=4 indices=0 "
              "target=30000 depth=30040 pixel=0 caller=445566 states=a6 stages=80\n" +
                  stage + "definition nonzero=0\n");
    EXPECT_EQ(read_file(folder_ + "/raster-2.bin").size(), 56u);
    EXPECT_EQ(uint8_t(read_file(folder_ + "/raster-2.bin")[0]), 0xA0u);
    EXPECT_EQ(python_reading(folder_ + "/texture-00300700.bin"),
              "texture header=00300700 4x2 format=18 row=16 bytes=32 first=3031323334353637\n");
  });
}

TEST_F(D3d8Capture, AShaderObjectsDrawCaptureHoldsItsKeptProgramWhateverItsLengthWordSays) {
  isolated([&] {
    setenv("PLOV_PILOT_DRAW_CAPTURE", folder_.c_str(), 1);
    // CreateVertexShader over {stream 0, v0 float3, v3 float4} and a program
    // of four instructions whose words count up from 1.
    constexpr uint32_t FUNCTION = 0x00191000, DECLARATION = 0x00194000;
    // A stream token, two register tokens with the data type from bit 16 and the register number
    // in the low bits, and the end token.
    const uint32_t tokens[4] = {0x20000000u, 0x40000000u | 0x32u << 16, 0x40000000u | 0x42u << 16 | 3, 0xFFFFFFFFu};
    std::memcpy(pilot_guest_ptr(DECLARATION), tokens, sizeof tokens);
    // The upper half holds the instruction count, 4. Sixteen words follow, four for each
    // instruction.
    st(FUNCTION, 4u << 16 | 0x2078);
    for (uint32_t i = 0; i < 16; ++i) st(FUNCTION + 4 + 4 * i, i + 1);
    ASSERT_EQ(d3d8_call(78, {DECLARATION, FUNCTION, OUT, 0}), 0u);
    // Read before bind_buffer, which stores its own result in OUT.
    const uint32_t handle = ld(OUT);
    d3d8_call(84, {handle});
    // The handle is the object address with its low bit set, so the 1 comes off before the offset
    // of the length word is added. The capture must still say program=4.
    st(handle - 1 + 8, 136);  // the title scribbles over its program length
    g_draw_fake.stream_mask = 1;
    // 12 bytes for the three floats and 16 for the four.
    g_draw_fake.stream_strides[0] = 28;
    const uint32_t h = bind_buffer();
    d3d8_call(E_DRAW, {5, 0, 3});
    release_buffer(h);
    const std::string text = python_reading(folder_ + "/draw-1.bin");
    std::string program;
    char b[9];
    // Each word is below 256 and stored low byte first, so word 1 reads 01000000.
    for (uint32_t i = 1; i <= 16; ++i) std::snprintf(b, sizeof b, "%02x000000", i), program += b;
    EXPECT_NE(text.find("program=4 "), std::string::npos) << text;
    // Undeclared registers carry data type 2.
    EXPECT_NE(text.find("inputs 0:32/0/0 1:2/0/0 2:2/0/0 3:42/0/12 4:2/0/0 "), std::string::npos) << text;
    EXPECT_NE(text.find("program " + program + "\n"), std::string::npos) << text;
  });
}

TEST_F(D3d8Capture, EmptyCaptureVariablesAreOff) {
  isolated([&] {
    for (const char* name : {"PLOV_PILOT_DRAW_CAPTURE", "PLOV_PILOT_FVF_CAPTURE", "PLOV_PILOT_FRAME_CAPTURE",
                             "PLOV_PILOT_PRESENT_CAPTURE"})
      setenv(name, "", 1);
    const uint32_t h = bind_buffer();
    d3d8_call(E_DRAW, {5, 0, 3});
    const uint16_t indices[3] = {0, 1, 2};
    std::memcpy(pilot_guest_ptr(INDICES), indices, sizeof indices);
    d3d8_call(E_DRAW_INDEXED, {5, 3, INDICES});
    d3d8_call(E_SWAP, {0});
    release_buffer(h);
    // Both draws and the swap still go through; only the readback is missing.
    EXPECT_EQ(g_draw_fake.count("draw") + g_draw_fake.count("draw_indexed"), 2u);
    EXPECT_EQ(g_draw_fake.count("capture_raster"), 0u);
  });
}

TEST_F(D3d8Capture, DrawCapturesStopAtThirtyTwoAndFilterByShader) {
  isolated([&] {
    setenv("PLOV_PILOT_FRAME_CAPTURE", folder_.c_str(), 1);
    const uint32_t h = bind_buffer();
    // One draw more than the cap allows.
    for (int i = 0; i < 33; ++i) d3d8_call(E_DRAW, {5, 0, 3});
    release_buffer(h);
    EXPECT_EQ(files_in(folder_), 32u);
    EXPECT_EQ(g_draw_fake.count("capture_raster"), 32u);  // after-images only
    EXPECT_EQ(read_file(folder_ + "/draw-32.ppm"), expected_ppm(8, 4));
  });
  ::unlink((folder_ + "/draw-1.ppm").c_str());
  // With draw-1 removed and 2 to 32 still there, the free numbers are 1 and 33. The cap does not
  // refuse number 33: it counts the images of this run, not the file numbers.
  isolated([&] {
    setenv("PLOV_PILOT_FRAME_CAPTURE", folder_.c_str(), 1);
    setenv("PLOV_PILOT_FRAME_CAPTURE_SHADER", "0x44", 1);
    const uint32_t h = bind_buffer();
    d3d8_call(E_DRAW, {5, 0, 3});
    // A second draw with another shader, which must add no image.
    st(DEV_SHADER, 0x144);
    d3d8_call(E_DRAW, {5, 0, 3});
    release_buffer(h);
    // Filtered: a before and an after image of the matching draw, in the
    // free numbers the earlier run left.
    EXPECT_EQ(g_draw_fake.count("capture_raster"), 2u);
    EXPECT_TRUE(exists(folder_ + "/draw-1.ppm"));
    EXPECT_TRUE(exists(folder_ + "/draw-33.ppm"));
  });
  // Zero, a number followed by letters, a malformed prefix, and 2 to the power 32, one more than a
  // uint32 holds. Since "12abc" is refused, digits without 0x are not taken as hex.
  struct bad {
    const char* value;
  } values[] = {{"0x0"}, {"12abc"}, {"x1"}, {"0x100000000"}};
  for (const bad& b : values) {
    SCOPED_TRACE(b.value);
    auto filtered_draw = [&] {
      setenv("PLOV_PILOT_FRAME_CAPTURE", folder_.c_str(), 1);
      setenv("PLOV_PILOT_FRAME_CAPTURE_SHADER", b.value, 1);
      bind_buffer();
      d3d8_call(E_DRAW, {5, 0, 3});
    };
    PLOV_EXPECT_STOP(filtered_draw(), "frame capture shader must be a nonzero uint32 literal", 0);
  }
}

// The input captures serialize only what they can write truly: never an
// immediate batch (its vertices are no stream's; the frame capture counts as
// on once set at all), no indexed draw under the draw or FVF capture, and
// under those neither untransformed FVF input nor a vertex program that
// reads current attributes. Each stops before anything is written.
TEST_F(D3d8Capture, InputCapturesStopTheDrawsTheyCannotSerialize) {
  enum draw_kind { IMMEDIATE, INDEXED, PLAIN };
  // One row for each refused draw: the variable to set, the draw to make, and the message and
  // number the stop must report. For the FVF and program rows that number is the shader word.
  struct scope {
    const char* name;
    const char* variable;
    bool folder;  // the variable names the folder, else it is set empty
    uint32_t shader;
    uint32_t current_mask;  // the current attributes a program reads
    draw_kind kind;
    const char* message;
    uint32_t value;
  } cases[] = {
      {"immediate, frame capture", "PLOV_PILOT_FRAME_CAPTURE", true, 0x44, 0, IMMEDIATE,
       "unqualified immediate input serialization/source", 0},
      {"immediate, frame capture set empty", "PLOV_PILOT_FRAME_CAPTURE", false, 0x44, 0, IMMEDIATE,
       "unqualified immediate input serialization/source", 0},
      {"immediate, draw capture", "PLOV_PILOT_DRAW_CAPTURE", true, 0x44, 0, IMMEDIATE,
       "unqualified immediate input serialization/source", 0},
      {"immediate, FVF capture", "PLOV_PILOT_FVF_CAPTURE", true, 0x44, 0, IMMEDIATE,
       "unqualified immediate input serialization/source", 0},
      {"indexed, draw capture", "PLOV_PILOT_DRAW_CAPTURE", true, 0x44, 0, INDEXED,
       "indexed draw input capture outside qualified diagnostic scope", 0},
      {"indexed, FVF capture", "PLOV_PILOT_FVF_CAPTURE", true, 0x44, 0, INDEXED,
       "indexed draw input capture outside qualified diagnostic scope", 0},
      {"XYZ FVF, FVF capture", "PLOV_PILOT_FVF_CAPTURE", true, 0x12, 0, PLAIN,
       "XYZ FVF input serialization outside qualified diagnostic scope", 0x12},
      {"blended FVF, draw capture", "PLOV_PILOT_DRAW_CAPTURE", true, 0x16, 0, PLAIN,
       "XYZ FVF input serialization outside qualified diagnostic scope", 0x16},
      {"program reading current attributes, draw capture", "PLOV_PILOT_DRAW_CAPTURE", true, 0x00A00001, 1u << 3, PLAIN,
       "current vertex input serialization outside qualified diagnostic scope", 0x00A00001},
  };
  for (const scope& c : cases) {
    SCOPED_TRACE(c.name);
    // All settings are made inside this lambda, which runs in the child, so no row sees the
    // variables or fakes of another.
    auto capture_draw = [&] {
      setenv(c.variable, c.folder ? folder_.c_str() : "", 1);
      setenv("PLOV_PILOT_FRAME_CAPTURE_SHADER", "0x44", 1);
      // Gives a shader without program bytes, for the row whose shader word is an object.
      d3d8::g_draw_links.vertex_shader = [](uint32_t, d3d8::vertex_shader_view* out) {
        *out = d3d8::vertex_shader_view{5, 0, 0, nullptr, 0};
      };
      g_draw_fake.current_mask = c.current_mask;
      g_draw_fake.stream_strides[0] = 20;
      bind_buffer();
      st(DEV_SHADER, c.shader);
      if (c.kind == IMMEDIATE) {
        d3d8_call(E_BEGIN, {8});
        for (int i = 0; i < 4; ++i) d3d8_call(E_DATA_2F, {0, 0, 0});
        d3d8_call(E_END, {});
      } else if (c.kind == INDEXED) {
        const uint16_t indices[3] = {2, 0, 1};
        std::memcpy(pilot_guest_ptr(INDICES), indices, sizeof indices);
        d3d8_call(E_DRAW_INDEXED, {5, 3, INDICES});
      } else {
        d3d8_call(E_DRAW, {5, 0, 3});
      }
    };
    // The folder is shared by all the rows, so a file left by an earlier row would also fail the
    // checks that follow.
    PLOV_EXPECT_STOP(capture_draw(), c.message, c.value);
    // Nothing was captured before the stop.
    for (const char* name : {"/draw-1.ppm", "/fixed-1.bin", "/fixed-draw-1.bin", "/draw-1.bin"})
      EXPECT_FALSE(exists(folder_ + name)) << name;
  }
  // Empty draw and FVF captures are off: the immediate batch is drawn.
  isolated([&] {
    // The frame capture variable stays unset here, because setting it even to an empty string
    // stops an immediate batch, as the second row shows.
    setenv("PLOV_PILOT_DRAW_CAPTURE", "", 1);
    setenv("PLOV_PILOT_FVF_CAPTURE", "", 1);
    d3d8_call(E_BEGIN, {8});
    for (int i = 0; i < 4; ++i) d3d8_call(E_DATA_2F, {0, 0, 0});
    d3d8_call(E_END, {});
    EXPECT_EQ(g_draw_fake.count("draw_up"), 1u);
  });
}

}  // namespace

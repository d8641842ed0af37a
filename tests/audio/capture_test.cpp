// The output capture under SDL's disk driver: its window rules, and the
// effects bridge's gain and latency measured by sox in the captured file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audio/audio_internal.h"
#include "runtime/audio/dsp_bridge.h"
#include "tests/audio/command_output.h"
#include "tests/audio/dsp_image.h"
#include "tests/support/temp_folder.h"

using namespace pilot_audio;

namespace {

TEST(CaptureWindows, OnlyBoundedOrderedWindowsAreAccepted) {
  struct Case {
    const char* seconds;
    const char* windows;
    bool accepted;
  } cases[] = {
      {nullptr, nullptr, true},
      {"300", nullptr, true},
      {"0", nullptr, false},
      {"301", nullptr, false},
      {"30s", nullptr, false},
      {"-5", nullptr, false},
      {nullptr, "10:5,12:5", false},
      {nullptr, "0:300,301:300", true},
      {nullptr, "900:301", false},
      {nullptr, "1000:201", false},
      {nullptr, "1000:200", true},
      {nullptr, "0:1,2:1,4:1", true},
      {nullptr, "0:1,2:1,4:1,6:1", false},
      {nullptr, "0:1,", false},
      {nullptr, "0:1x", false},
      {nullptr, "5", false},
      {nullptr, "5:0", false},
      {nullptr, "5:1,3:1", false},
  };
  for (const Case& c : cases) {
    std::vector<capture_window> w;
    EXPECT_EQ(parse_capture_windows(c.seconds, c.windows, &w), c.accepted)
        << (c.seconds ? c.seconds : "-") << " " << (c.windows ? c.windows : "-");
  }
  std::vector<capture_window> w;
  ASSERT_TRUE(parse_capture_windows("7", nullptr, &w));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].start, 0u);
  EXPECT_EQ(w[0].length, 7u);
  ASSERT_TRUE(parse_capture_windows(nullptr, "0:300,301:300", &w));
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1].start, 301u);
}

std::string run(const std::string& cmd) { return command_output(cmd + " 2>&1"); }

bool regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A 1 kHz square wave of amplitude 0.5 on bin 0 through the copy-with-gain
// effect at 0.5: the capture holds 0.25 on output 0, nothing elsewhere, and
// its edges stay 1 kHz apart; the first sound lands exactly one block after a mixer pass begins (the
// source starts at a pass of 480 frames, 15 blocks).
TEST(OutputCapture, EffectsBridgeGainAndLatencyMeasuredBySox) {
  const plov_support::temp_folder dir("plov-capture");
  const std::string capture = dir / "bus.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("PLOV_PILOT_AUDIO_CAPTURE", capture.c_str(), 1);
  setenv("PLOV_PILOT_AUDIO_CAPTURE_SECONDS", "2", 1);

  const char* message = nullptr;
  const std::vector<uint8_t> bytes = dsp_image::build(dsp_image::copy_with_gain(0x400000));
  pilot_dsp_image* image = pilot_dsp_load_image(bytes.data(), uint32_t(bytes.size()), &dsp_image::KEYS, &message);
  ASSERT_NE(image, nullptr);
  std::vector<uint8_t> storage(pilot_dsp_image_size(image));
  pilot_dsp_instance* instance = pilot_dsp_instance_direct(image, storage.data(), 0x00800000);
  const dsp_runner runner{instance, [](void* d, const uint32_t* in, uint32_t* out) {
                            pilot_dsp_run_block(static_cast<pilot_dsp_instance*>(d), in, out);
                          }};
  // The graph exists before the engine opens, so that the capture's window
  // is not spent on building it.
  ASSERT_EQ(pilot_audio_open_device(), 0u);
  ASSERT_EQ(install_dsp(&runner), 0u);
  // The capture arms after the DSP swap restarted the engine.
  for (int i = 0; i < 200 && capture_filled() < 9600; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(capture_filled(), 9600u);

  std::vector<int16_t> square(4800);
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i % 48) < 24 ? 16384 : -16384;
  Buffer* b = nullptr;
  ASSERT_EQ(create_voice(uint32_t(square.size() * 2), 1, 48000, 16, &b, false), 0u);
  const uint32_t bin = 0;
  const int32_t volume = 0;
  ASSERT_EQ(set_output_matrix(b, 1, &bin, &volume), 0u);
  ASSERT_EQ(b->write(0, square.data(), uint32_t(square.size() * 2)), 0u);
  ASSERT_EQ(b->play(true), 0u);
  for (int i = 0; i < 1000 && !regular_file(capture); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(regular_file(capture));
  destroy_voice(b);
  pilot_audio_close_device();
  pilot_dsp_destroy_instance(instance);
  pilot_dsp_free_image(image);

  const std::string raw = "sox -t raw -e floating-point -b 32 -c 6 -r 48000 " + capture + " -n";
  const std::string all = run(raw + " remix 1 stat");
  const double frames = stat_value(all, "Samples read");
  // The window ends at its scheduled second even though arming came later.
  // The mixer keeps real time in an optimised build; a sanitizer build on a
  // loaded machine falls behind it by up to a fifth of the window.
#if defined(__has_feature) && __has_feature(address_sanitizer)
  EXPECT_GT(frames, 72000.0);
#else
  EXPECT_GT(frames, 80000.0);
#endif
  EXPECT_LE(frames, 96000.0);
  const std::string loud = run(raw + " remix 1 silence 1 1 0.0001 stat");
  const double leading = frames - stat_value(loud, "Samples read");
  EXPECT_GT(leading, 9600.0);
  EXPECT_EQ(std::fmod(leading, 480.0), 32.0) << leading;
  const std::string ch0 = run(raw + " remix 1 trim " + std::to_string(leading / 48000.0 + 0.01) + " 0.2 stat");
  EXPECT_NEAR(stat_value(ch0, "Maximum amplitude"), 0.25, 1e-6) << ch0;
  EXPECT_NEAR(stat_value(ch0, "RMS     amplitude"), 0.25, 1e-4) << ch0;
  // Two steps of 0.5 per 48 frames: the square is still at 1 kHz.
  EXPECT_NEAR(stat_value(ch0, "Mean    delta"), 1.0 / 48, 1e-4) << ch0;
  EXPECT_EQ(stat_value(run(raw + " remix 2-6 stat"), "Maximum amplitude"), 0.0);
  const std::string clock = run("cat " + capture + ".clock.csv");
  EXPECT_EQ(clock.rfind("frame,time_100ns\n0,", 0), 0u) << clock;
  EXPECT_NE(clock.find("\n38400,"), std::string::npos) << clock;
}

}  // namespace

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> slurp(const std::string& path) {
  std::vector<uint8_t> out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
  }
  return out;
}

// One capture window with the ingress file, the timeline and the stream
// lines on: a voice is made, written, played to its end and destroyed. The
// ingress holds every byte written and every chunk the feeder submitted,
// each equal to the data at its offset; the timeline names the operations.
TEST(CaptureDiagnostics, IngressAndTimelineRecordAWindowsBufferOperations) {
  const plov_support::temp_folder dir("plov-ingress");
  const std::string base = dir, capture = base + "/bus.raw", ingress = base + "/ingress.bin",
                    timeline = base + "/timeline.csv";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("PLOV_PILOT_AUDIO_CAPTURE", capture.c_str(), 1);
  setenv("PLOV_PILOT_AUDIO_CAPTURE_SECONDS", "1", 1);
  setenv("PLOV_PILOT_AUDIO_INGRESS", ingress.c_str(), 1);
  setenv("PLOV_PILOT_AUDIO_TIMELINE", timeline.c_str(), 1);
  setenv("PLOV_PILOT_AUDIO_STREAM_PROFILE", "1", 1);
  std::vector<uint8_t> pcm(9600);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 7 + (i >> 8));
  // The session runs with stderr captured; a failure inside it returns from
  // the lambda, and the captured lines are printed with it.
  ::testing::internal::CaptureStderr();
  [&] {
    ASSERT_EQ(pilot_audio_open_device(), 0u);
    for (int i = 0; i < 200 && capture_filled() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Buffer* b = nullptr;
    ASSERT_EQ(create_voice(uint32_t(pcm.size()), 1, 48000, 16, &b, false), 0u);
    EXPECT_EQ(b->write(0, pcm.data(), uint32_t(pcm.size())), 0u);
    EXPECT_EQ(b->play(false), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    destroy_voice(b);
    for (int i = 0; i < 300 && !regular_file(capture); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }();
  pilot_audio_close_device();
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("PLOV_PILOT_AUDIO_INGRESS");
  unsetenv("PLOV_PILOT_AUDIO_TIMELINE");
  unsetenv("PLOV_PILOT_AUDIO_STREAM_PROFILE");
  unsetenv("PLOV_PILOT_AUDIO_CAPTURE");
  unsetenv("PLOV_PILOT_AUDIO_CAPTURE_SECONDS");
  ASSERT_FALSE(::testing::Test::HasFailure()) << err;

  const std::vector<uint8_t> area = slurp(ingress);
  ASSERT_FALSE(area.empty()) << err;
  std::string kinds;
  uint32_t chunk_bytes = 0;
  for (size_t at = 0; at < area.size();) {
    ASSERT_LE(at + 80, area.size());
    const uint8_t* h = &area[at];
    ASSERT_EQ(le32(h), 0x50414C5Au);  // "ZLAP"
    EXPECT_EQ(le32(h + 4), 2u);
    ASSERT_EQ(le32(h + 12), 80u);
    const uint32_t kind = le32(h + 8), offset = le32(h + 56), length = le32(h + 60);
    ASSERT_LE(at + 80 + length, area.size());
    EXPECT_EQ(le32(h + 52), pcm.size());
    EXPECT_EQ(le32(h + 44), 1u);
    EXPECT_EQ(le32(h + 48), 16u);
    if (kind == 1 || kind == 2) {
      ASSERT_LE(offset + length, pcm.size());
      EXPECT_EQ(std::memcmp(h + 80, pcm.data() + offset, length), 0) << kind << " at " << offset;
      if (kind == 2) chunk_bytes += length;
    }
    if (kinds.empty() || kinds.back() != char('0' + kind)) kinds += char('0' + kind);
    at += 80 + length;
  }
  // Created, written, started, then chunks (with the play's state change
  // after its first ones) and the end.
  EXPECT_EQ(kinds.substr(0, 2), "31") << kinds;
  EXPECT_EQ(kinds.back(), '5') << kinds;
  EXPECT_NE(kinds.find('4'), std::string::npos) << kinds;
  EXPECT_EQ(chunk_bytes, pcm.size()) << kinds;
  EXPECT_NE(err.find("[AUDIO INGRESS] bytes=" + std::to_string(area.size()) + " overflow=0 window=0"),
            std::string::npos)
      << err;

  const std::string csv = run("cat " + timeline);
  EXPECT_EQ(csv.rfind("time,buffer,operation,offset,bytes,play,write,samples,baseline,queued,playing,capacity,rate,"
                      "thread,cpu\n",
                      0),
            0u)
      << csv;
  for (const char* op : {",write,0,9600,", ",play,", ",read,0,", ",destroy,"})
    EXPECT_NE(csv.find(op), std::string::npos) << op << "\n" << csv;
  EXPECT_NE(err.find("[AUDIO TIMELINE] records="), std::string::npos) << err;
  EXPECT_NE(err.find("[AUDIO STREAM] time="), std::string::npos) << err;
  EXPECT_NE(err.find(" operation=write offset=0 bytes=9600 "), std::string::npos) << err;
}

TEST(CaptureDiagnosticsDeath, AnIngressFileThatExistsStopsTheWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child, started again, writes into its parent's folder.
  const auto dir = plov_support::temp_folder::shared("PLOV_INGRESS_TEST_FOLDER", "plov-ingress");
  const std::string base = dir, ingress = base + "/ingress.bin";
  std::fclose(std::fopen(ingress.c_str(), "w"));
  EXPECT_EXIT(
      {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        setenv("PLOV_PILOT_AUDIO_CAPTURE", (base + "/bus.raw").c_str(), 1);
        setenv("PLOV_PILOT_AUDIO_INGRESS", ingress.c_str(), 1);
        pilot_audio_open_device();
        std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      ::testing::ExitedWithCode(2), "\\[PILOT AUDIO STOP\\] audio source capture create: 80004005");
}

}  // namespace

namespace {

// A 2D voice moves between the front submix (all its bins in 0..5) and the
// whole bus (any bin beyond) as its bins change, and sounds the same on
// each: a constant 0.25 on bin 3, then on bins 3 and 20, then on bin 2.
TEST(OutputCapture, VoicesSoundTheSameWhetherTheyMixIntoTheFrontOrTheWholeBus) {
  const plov_support::temp_folder dir("plov-capture");
  const std::string capture = dir / "bus.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("PLOV_PILOT_AUDIO_CAPTURE", capture.c_str(), 1);
  setenv("PLOV_PILOT_AUDIO_CAPTURE_SECONDS", "2", 1);
  ASSERT_EQ(pilot_audio_open_device(), 0u);
  for (int i = 0; i < 200 && capture_filled() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<int16_t> level(4800, 8192);
  Buffer* b = nullptr;
  ASSERT_EQ(create_voice(uint32_t(level.size() * 2), 1, 48000, 16, &b, false), 0u);
  ASSERT_EQ(b->write(0, level.data(), uint32_t(level.size() * 2)), 0u);
  struct Step {
    std::vector<uint32_t> bins;
    int channel;  // the sox channel (output + 1) that carries the voice
    uint32_t from = 0, to = 0;
  } steps[] = {{{3}, 4}, {{3, 20}, 4}, {{2}, 3}};
  ASSERT_EQ(b->play(true), 0u);
  for (Step& s : steps) {
    const std::vector<int32_t> volumes(s.bins.size(), 0);
    ASSERT_EQ(set_output_matrix(b, uint32_t(s.bins.size()), s.bins.data(), volumes.data()), 0u);
    s.from = capture_filled();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.to = capture_filled();
  }
  destroy_voice(b);
  pilot_audio_close_device();
  unsetenv("PLOV_PILOT_AUDIO_CAPTURE");
  unsetenv("PLOV_PILOT_AUDIO_CAPTURE_SECONDS");
  const std::string raw = "sox -t raw -e floating-point -b 32 -c 6 -r 48000 " + capture + " -n";
  for (const Step& s : steps) {
    ASSERT_GT(s.to, s.from + 9600) << s.channel;
    // The middle of the step, clear of the mixer pass that changed it.
    const std::string trim =
        " trim " + std::to_string(s.from + 4800) + "s " + std::to_string(s.to - s.from - 9600) + "s";
    for (int channel = 1; channel <= 6; ++channel) {
      const std::string stat = run(raw + " remix " + std::to_string(channel) + trim + " stat");
      EXPECT_NEAR(stat_value(stat, "RMS     amplitude"), channel == s.channel ? 0.25 : 0.0, 1e-4)
          << "step on channel " << s.channel << ", channel " << channel << "\n"
          << stat;
    }
  }
}

}  // namespace

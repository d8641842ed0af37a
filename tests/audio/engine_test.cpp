// The FAudio engine, buffer voices and the mix bus under SDL's disk audio
// driver: what reaches the output file is measured by sox.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/audio/audio_internal.h"
#include "runtime/audio/spatial_effect.h"
#include "tests/audio/command_output.h"
#include "tests/support/temp_folder.h"

using namespace pilot_audio;

namespace {

// Path of the running test's raw output. SetUp fills it in before the device opens, and sox_stat,
// a free function with no access to the fixture, reads it from here.
std::string g_output;

// Every test gets an empty folder of its own and a newly opened device, so the samples sox
// measures come from that test alone.
class AudioEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.emplace("plov-audio");
    g_output = *dir_ / "out.raw";
    // SDL takes the driver and the file name from the environment when audio starts, so both must
    // be set before the device opens.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", g_output.c_str(), 1);
    ASSERT_EQ(pilot_audio_open_device(), 0u);
  }
  void TearDown() override {
    // A test that measures the file closes the device itself, so there may be nothing left to
    // close here. The folder goes last, when no device writes into it any more.
    if (pilot_audio_device_open()) pilot_audio_close_device();
    dir_.reset();
  }
  // An optional lets SetUp make the folder and TearDown delete it at a chosen point, after the
  // device has closed.
  std::optional<plov_support::temp_folder> dir_;
};

// sox's "stat" of channel `channel` of the disk output (float32 stereo at
// 48000 Hz) from `start` seconds for `length` seconds.
std::string sox_stat(uint32_t channel, double start, double length) {
  // sox's remix counts channels from 1, so callers pass 1 for left and 2 for right. The -n
  // discards the audio, and stat prints to stderr, hence the redirection into the pipe.
  char cmd[512];
  std::snprintf(cmd, sizeof cmd,
                "sox -t raw -e floating-point -b 32 -c 2 -r 48000 %s -n remix %u trim %.3f %.3f stat 2>&1",
                g_output.c_str(), channel, start, length);
  return command_output(cmd);
}

// A mono 16-bit sine. The sample count is cut to a whole number: 48000 Hz for 0.1 s gives 4800
// samples, which at 1000 Hz is 100 full periods, so a loop over it has no seam. Amplitudes up to
// 1.0 stay inside int16_t.
std::vector<int16_t> tone(uint32_t rate, double hz, double amplitude, double seconds) {
  std::vector<int16_t> s(size_t(rate * seconds));
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate)));
  return s;
}

TEST_F(AudioEngine, LoopingToneAtMinus600HasItsRmsAndPitch) {
  // A 1 kHz mono tone of one period per 48 samples, looping; bins 0 and 1
  // carry it to the first two outputs, the front pair of the mastering voice.
  const auto pcm = tone(48000, 1000.0, 0.8, 0.1);
  Buffer* b = nullptr;
  ASSERT_EQ(create_voice(uint32_t(pcm.size() * 2), 1, 48000, 16, &b, false), 0u);
  ASSERT_EQ(b->write(0, pcm.data(), uint32_t(pcm.size() * 2)), 0u);
  // The volume is in hundredths of a decibel: -600 is -6 dB, a factor of 10^(-0.3), about 0.501.
  ASSERT_EQ(b->set_volume(-600), 0u);
  ASSERT_EQ(b->play(true), 0u);
  // Long enough that the half second measured from 0.5 s on lies well inside what was played.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  uint32_t status = 0;
  EXPECT_EQ(b->status(&status), 0u);
  EXPECT_EQ(status, 5u);  // playing and looping
  // Bins 0 and 1 are outputs 0 and 1; FAudio folds the six outputs into the
  // mastering pair with its own downmix gains.
  float downmix[12];
  mix_bus_downmix(downmix);
  destroy_voice(b);
  pilot_audio_close_device();

  for (uint32_t channel : {1u, 2u}) {
    // The matrix has one row of six input gains for each mastering channel. Bins 0 and 1 carry the
    // same tone in phase, so their gains simply add.
    const double fold = downmix[(channel - 1) * 6 + 0] + downmix[(channel - 1) * 6 + 1];
    // With a fold of 0 the expected level and its tolerance would both be 0, and a silent file
    // would pass.
    ASSERT_GT(fold, 0.1);
    // The RMS of a sine is its peak over the square root of two. A fold of 1 would give 0.8 x
    // 0.501 / 1.414, about 0.283.
    const double expected = fold * 0.8 * std::pow(10.0, -600 / 2000.0) / std::sqrt(2.0);
    const std::string stat = sox_stat(channel, 0.5, 0.5);
    SCOPED_TRACE(stat);
    EXPECT_NEAR(stat_value(stat, "RMS     amplitude"), expected, expected * 0.02);
    EXPECT_NEAR(stat_value(stat, "Rough   frequency"), 1000.0, 20.0);
  }
}

TEST_F(AudioEngine, NonLoopingBufferStopsWithCursorsAtZero) {
  const auto pcm = tone(44100, 440.0, 0.5, 0.2);
  Buffer* b = nullptr;
  ASSERT_EQ(create_voice(uint32_t(pcm.size() * 2), 1, 44100, 16, &b, false), 0u);
  ASSERT_EQ(b->write(0, pcm.data(), uint32_t(pcm.size() * 2)), 0u);
  ASSERT_EQ(b->play(false), 0u);
  uint32_t status = 0, play = 1, write = 1;
  EXPECT_EQ(b->status(&status), 0u);
  EXPECT_EQ(status, 1u);
  // Half of the 200 ms sound: the play cursor has moved and the write cursor must be ahead of it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  b->position(&play, &write);
  EXPECT_GT(play, 0u);
  EXPECT_GT(write, play);
  // Runs far past the end, leaving time for the audio already queued to drain before the status is
  // read.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(b->status(&status), 0u);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(b->position(&play, &write), 0u);
  EXPECT_EQ(play, 0u);
  EXPECT_EQ(write, 0u);
  destroy_voice(b);
}

TEST_F(AudioEngine, StopKeepsTheCursorAndSilencesTheOutput) {
  const auto pcm = tone(48000, 1000.0, 0.5, 1.0);
  Buffer* b = nullptr;
  ASSERT_EQ(create_voice(uint32_t(pcm.size() * 2), 1, 48000, 16, &b, false), 0u);
  ASSERT_EQ(b->write(0, pcm.data(), uint32_t(pcm.size() * 2)), 0u);
  ASSERT_EQ(b->play(false), 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(b->stop(), 0u);
  uint32_t play = 0, write = 0, again = 0;
  b->position(&play, &write);
  // Cursors count bytes, 96000 a second here. The 300 ms wait should give about 28800; the bounds
  // of 9600 and 57600 allow for device latency and a busy machine.
  EXPECT_GT(play, 48000u * 2 / 10);  // at least 100 ms played
  EXPECT_LT(play, 48000u * 2 * 6 / 10);
  EXPECT_EQ(play % 2, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  b->position(&again, nullptr);
  EXPECT_EQ(again, play);
  destroy_voice(b);
  // Closing the device first completes the file that sox is about to read.
  pilot_audio_close_device();
  const std::string stat = sox_stat(1, 0.6, 0.3);  // after the stop
  EXPECT_LT(stat_value(stat, "Maximum amplitude"), 1e-6) << stat;
}

TEST_F(AudioEngine, VoiceRequestsOutsideTheQualifiedShapesAreRefused) {
  Buffer* b = nullptr;
  // Each row spoils one thing: no bytes, three channels, a rate too low or too high, 24-bit
  // samples, half a sample at the end (101 bytes), and a stereo source for a spatial voice.
  struct Case {
    uint32_t bytes, channels, rate, bits;
    bool spatial;
  } cases[] = {{0, 1, 48000, 16, false},    {100, 3, 48000, 16, false}, {100, 1, 99, 16, false},
               {100, 1, 200001, 16, false}, {100, 1, 48000, 24, false}, {101, 1, 48000, 16, false},
               {100, 2, 48000, 16, true}};
  for (const Case& k : cases)
    EXPECT_EQ(create_voice(k.bytes, k.channels, k.rate, k.bits, &b, k.spatial), PILOT_AUDIO_INVALID_PARAMETER);
  EXPECT_EQ(create_voice(100, 1, 48000, 16, nullptr, false), PILOT_AUDIO_INVALID_PARAMETER);
  EXPECT_EQ(voice_count(), 0u);
}

// 256 voices may exist at once. The refused one must neither raise the count nor keep a slot, so
// destroying the 256 brings it back to 0.
TEST_F(AudioEngine, The257thVoiceFailsAndLeavesNothingBehind) {
  std::vector<Buffer*> voices(256);
  for (auto& v : voices) ASSERT_EQ(create_voice(64, 1, 48000, 16, &v, false), 0u);
  Buffer* extra = nullptr;
  EXPECT_EQ(create_voice(64, 1, 48000, 16, &extra, false), PILOT_AUDIO_OUT_OF_MEMORY);
  EXPECT_EQ(voice_count(), 256u);
  for (auto* v : voices) destroy_voice(v);
  EXPECT_EQ(voice_count(), 0u);
}

TEST(ChunkGeometry, FramesAndQueuedChunksFollowTheRate) {
  // The rows fit chunks of 10 ms, held between 1 and 512 frames, and a queue of about 40 ms. At
  // 150000 Hz, 1500 frames are cut to 512, and 6000 frames of queue need 12 such chunks.
  struct Case {
    uint32_t rate, frames, chunks;
  } cases[] = {{44100, 441, 4}, {8000, 80, 4}, {48000, 480, 4}, {150000, 512, 12}, {99, 1, 4}, {200000, 512, 16}};
  for (const Case& k : cases) {
    EXPECT_EQ(chunk_frames(k.rate), k.frames) << k.rate;
    EXPECT_EQ(target_chunks(k.rate), k.chunks) << k.rate;
  }
}

// The mix bus alone: words, saturation and the one-block latency.
TEST(MixBus, BinsPassToOutputsOneBlockLater) {
  Effects fx;
  fx.reset_block();
  // The output starts at 1.0, so a frame that process fails to write shows up as a mismatch.
  std::vector<float> in(BINS * 96, 0.0f), out(OUTPUTS * 96, 1.0f);
  for (uint32_t f = 0; f < 96; ++f) {
    in[f * BINS + 0] = f == 5 ? 0.5f : 0.0f;
    in[f * BINS + 3] = -0.25f;
    in[f * BINS + 6] = 0.9f;  // bins above 5 reach no output without a graph
  }
  bool valid = false;
  fx.process(in.data(), false, out.data(), 40, &valid);  // passes need not be whole blocks
  fx.process(in.data() + 40 * BINS, false, out.data() + 40 * OUTPUTS, 56, &valid);
  // A block is 32 frames, so input frame 5 comes out at 37 and the first 32 frames are silent. The
  // split at frame 40 falls inside the second block and must not move anything.
  for (uint32_t f = 0; f < 96; ++f) {
    EXPECT_EQ(out[f * OUTPUTS + 0], f == 37 ? 0.5f : 0.0f) << f;
    EXPECT_EQ(out[f * OUTPUTS + 3], f < 32 ? 0.0f : -0.25f) << f;
    for (uint32_t k : {1u, 2u, 4u, 5u}) EXPECT_EQ(out[f * OUTPUTS + k], 0.0f);
  }
  EXPECT_TRUE(valid);
}

TEST(MixBus, SamplesSaturateAtTheEndsOfThe24BitRange) {
  struct Case {
    float in;
    float out;
  } cases[] = {{1.0f, 8388607.0f / 8388608.0f}, {-1.0f, -1.0f},
               {4.0f, 8388607.0f / 8388608.0f}, {-3.0f, -1.0f},
               {1.5e-7f, 1.0f / 8388608.0f},    {-1.5e-7f, -1.0f / 8388608.0f}};
  for (const Case& k : cases) {
    Effects fx;
    fx.reset_block();
    std::vector<float> in(BINS * 64, k.in), out(OUTPUTS * 64);
    bool valid = false;
    fx.process(in.data(), false, out.data(), 64, &valid);
    // Frame 40 lies past the 32 frames of latency, so it holds input and not the initial silence.
    EXPECT_EQ(out[40 * OUTPUTS], k.out) << k.in;
  }
}

TEST(MixBusDeath, NonFiniteSampleStops) {
  Effects fx;
  fx.reset_block();
  std::vector<float> in(BINS, 0.0f), out(OUTPUTS);
  // Bin 17 reaches no output without a graph, yet a NaN there still stops the process, and a
  // single frame is enough to trigger it.
  in[17] = NAN;
  bool valid;
  EXPECT_EXIT(fx.process(in.data(), false, out.data(), 1, &valid), ::testing::ExitedWithCode(2),
              "\\[PILOT AUDIO STOP\\] nonfinite mixed sample: 80004005");
}

}  // namespace

namespace {

// A 3D voice plays through its spatial effect: the committed block routes
// the left ear to bin 0 at half gain and filter A's send to bin 3, and the
// mix bus passes bins 0..5 to its outputs.
TEST_F(AudioEngine, ASpatialVoiceReachesTheBinsThroughItsCommittedBlock) {
  std::vector<int16_t> square(4800);
  // 24 samples up and 24 down make a 1 kHz square wave with a peak of 16384 / 32768 = 0.5. The 100
  // whole periods loop without a seam.
  for (size_t i = 0; i < square.size(); ++i) square[i] = (i % 48) < 24 ? 16384 : -16384;
  Buffer* b = nullptr;
  ASSERT_EQ(create_voice(uint32_t(square.size() * 2), 1, 48000, 16, &b, true), 0u);
  ASSERT_EQ(b->write(0, square.data(), uint32_t(square.size() * 2)), 0u);
  spatial_block block = spatial_identity();
  // The routing gains start at index 66, six sources to a bin. This is bin 0 from source 0; the
  // next line is bin 3 from source 5.
  block.v[66 + 0 * 6 + 0] = 0.5f;
  block.v[66 + 3 * 6 + 5] = 1.0f;
  ASSERT_EQ(commit_spatial(b, block), 0u);
  spatial_block wrong = block;
  wrong.v[62] = 43.0f;
  EXPECT_EQ(commit_spatial(b, wrong), PILOT_AUDIO_INVALID_PARAMETER);
  Buffer* flat = nullptr;
  ASSERT_EQ(create_voice(96, 1, 48000, 16, &flat, false), 0u);
  // A voice created without the spatial flag refuses even the block that was accepted above.
  EXPECT_EQ(commit_spatial(flat, block), PILOT_AUDIO_INVALID_PARAMETER);
  destroy_voice(flat);

  // Half a second of six-channel frames. The mixer writes into this vector while the capture is
  // armed, so it is disarmed below before the vector goes away.
  std::vector<float> tap(size_t(24000) * OUTPUTS);
  ASSERT_EQ(b->play(true), 0u);
  ASSERT_EQ(arm_capture(tap.data(), 24000, nullptr, 0), 0u);
  // Polls for up to 3 s, so a stalled device fails the test instead of hanging it.
  for (int i = 0; i < 300 && capture_filled() < 24000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(capture_filled(), 24000u);
  ASSERT_EQ(arm_capture(nullptr, 0, nullptr, 0), 0u);
  float peak[OUTPUTS] = {};
  // Skips the first 100 ms, which may hold silence from before the voice reached the bus.
  for (size_t f = 4800; f < 24000; ++f)
    for (uint32_t k = 0; k < OUTPUTS; ++k) peak[k] = std::max(peak[k], std::fabs(tap[f * OUTPUTS + k]));
  // The 0.5 peak times the half gain is 0.25 in bin 0, and at full gain 0.5 in bin 3. Bins without
  // a gain must be exactly zero.
  EXPECT_NEAR(peak[0], 0.25f, 1e-4);
  EXPECT_NEAR(peak[3], 0.5f, 1e-4);
  EXPECT_EQ(peak[1], 0.0f);
  EXPECT_EQ(peak[2], 0.0f);
  destroy_voice(b);
}

}  // namespace

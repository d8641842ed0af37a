// The mix bus in a session: a recording journals the bins that carry sound
// and verifies the DSP graph's outputs; a replay takes the bins from the
// journal and must hear exactly the recorded outputs. A small journal of
// our own stands in for the session's.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "runtime/audio/audio_internal.h"
#include "runtime/audio/dsp_bridge.h"
#include "runtime/core/session_hooks.h"
#include "tests/audio/dsp_image.h"

using namespace pilot_audio;

namespace {

// One journaled event. The tag and argument identify the call, and the bytes are its payload,
// which a replay either hands back or compares.
struct entry {
  uint32_t tag;
  uint64_t argument;
  std::vector<uint8_t> bytes;
};
// Mode 1 appends entries and any other mode consumes them from the front, so the order of calls is
// checked too. The lambdas below capture nothing, which is why the state has to be global.
struct journal {
  uint32_t mode = 1;
  std::deque<entry> entries;
  uint32_t mismatches = 0, enters = 0;
  bool refuse_entry = false;
} g_journal;

// Recording stores a copy of the bytes. Otherwise the front entry is taken: with overwrite the
// caller's bytes become the recorded ones, without it they must equal them. A call beyond the last
// entry counts as a mismatch and leaves the bytes alone.
void check(uint32_t tag, uint64_t argument, std::vector<uint8_t>* bytes, bool overwrite) {
  if (g_journal.mode == 1) {
    g_journal.entries.push_back({tag, argument, *bytes});
    return;
  }
  if (g_journal.entries.empty()) {
    ++g_journal.mismatches;
    return;
  }
  entry e = g_journal.entries.front();
  g_journal.entries.pop_front();
  // The size is compared before any overwrite, so the caller's vector never changes length;
  // observe_u64 copies 8 bytes back out and relies on that. A mismatched entry is still consumed.
  if (e.tag != tag || e.argument != argument || e.bytes.size() != bytes->size())
    ++g_journal.mismatches;
  else if (overwrite)
    *bytes = e.bytes;
  else if (e.bytes != *bytes)
    ++g_journal.mismatches;
}

pilot_session_ops fake_ops() {
  pilot_session_ops ops{};
  ops.mode = [] { return g_journal.mode; };
  // Passes overwrite as true, so in replay the caller gets the recorded value instead of its own.
  ops.observe_u64 = [](uint32_t tag, uint64_t argument, uint64_t value) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &value, 8);
    check(tag, argument, &b, true);
    std::memcpy(&value, b.data(), 8);
    return value;
  };
  // Compares only: a replay that computes other bytes raises the mismatch count, and the caller's
  // data stays as it is.
  ops.verify = [](uint32_t tag, uint64_t argument, const void* data, uint64_t length) {
    std::vector<uint8_t> b(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    check(tag, argument, &b, false);
  };
  return ops;
}

// Owns the image, the instance and the storage handed to it, with effects.dsp holding a raw
// pointer to the instance. A copy would destroy the same instance and image twice.
struct graph {
  explicit graph(uint32_t gain) {
    const char* message = nullptr;
    const std::vector<uint8_t> bytes = dsp_image::build(dsp_image::copy_with_gain(gain));
    image = pilot_dsp_load_image(bytes.data(), uint32_t(bytes.size()), &dsp_image::KEYS, &message);
    // Sized before its address is taken on the next line; a later resize could move the bytes away
    // from the instance.
    storage.resize(pilot_dsp_image_size(image));
    instance = pilot_dsp_instance_isolated(image, storage.data(), 0x00800000);
    effects.dsp = {instance, [](void* d, const uint32_t* in, uint32_t* out) {
                     pilot_dsp_run_block(static_cast<pilot_dsp_instance*>(d), in, out);
                   }};
    // The remaining hooks are set after the braced assignment above, which replaces the whole dsp
    // member.
    effects.dsp.begin = [](void* d) { pilot_dsp_isolated_begin(static_cast<pilot_dsp_instance*>(d)); };
    effects.dsp.publish = [](void* d) { pilot_dsp_isolated_publish(static_cast<pilot_dsp_instance*>(d)); };
    effects.dsp.digest = [](void* d) { return pilot_dsp_state_digest(static_cast<pilot_dsp_instance*>(d)); };
    effects.reset_block();
  }
  ~graph() {
    // The instance goes before the image it was made from; the storage vector is released only
    // after this body.
    pilot_dsp_destroy_instance(instance);
    pilot_dsp_free_image(image);
  }
  // Passes of uneven lengths; `noise` mixes sound into bins 0, 3 and 20.
  std::vector<float> run(bool noise) {
    // The fixed seed gives each noisy run the same samples.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-0.9f, 0.9f);
    std::vector<float> heard;
    for (uint32_t frames : {480u, 100u, 380u, 960u}) {
      // The output starts at 1, so silence is seen only if process writes it.
      std::vector<float> in(size_t(frames) * BINS, 0.0f), out(size_t(frames) * OUTPUTS, 1.0f);
      if (noise)
        for (uint32_t f = 0; f < frames; ++f)
          for (uint32_t j : {0u, 3u, 20u}) in[f * BINS + j] = sample(random);
      bool valid = false;
      effects.process(in.data(), false, out.data(), frames, &valid);
      heard.insert(heard.end(), out.begin(), out.end());
    }
    return heard;
  }
  pilot_dsp_image* image;
  std::vector<uint8_t> storage;
  pilot_dsp_instance* instance;
  Effects effects;
};

class MixerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    g_journal = journal{};
    const pilot_session_ops ops = fake_ops();
    pilot_session_install_ops(&ops);
    saved_ = g_mixer_ownership;
    // Entering yields a nonzero running count, or 0 when the test refuses it; leaving does
    // nothing.
    g_mixer_ownership = {[](uint32_t) -> uint32_t { return g_journal.refuse_entry ? 0 : ++g_journal.enters; },
                         [](uint32_t) {}};
  }
  void TearDown() override {
    const pilot_session_ops none{};
    pilot_session_install_ops(&none);
    g_mixer_ownership = saved_;
  }
  mixer_ownership saved_;
};

TEST_F(MixerSession, ReplayHearsTheRecordedDspOutputsFromTheJournaledBins) {
  std::vector<float> recorded, replayed;
  {
    // The scope destroys the recording graph before the mode changes, so the replay starts with a
    // new instance.
    graph g(0x400000);
    recorded = g.run(true);
  }
  ASSERT_FALSE(g_journal.entries.empty());
  float loudest = 0;
  for (float v : recorded) loudest = std::max(loudest, std::fabs(v));
  EXPECT_GT(loudest, 0.3f);  // the graph made sound at half gain
  g_journal.mode = 2;
  {
    graph g(0x400000);
    replayed = g.run(false);  // the mix is silent: the bins come from the journal
  }
  EXPECT_EQ(g_journal.mismatches, 0u);
  // An empty journal shows that the replay made no fewer calls than the recording; extra calls
  // would have counted as mismatches.
  EXPECT_TRUE(g_journal.entries.empty());
  EXPECT_EQ(replayed, recorded);
}

TEST_F(MixerSession, AGraphThatSoundsDifferentlyInReplayDiverges) {
  {
    graph(0x400000).run(true);
  }
  g_journal.mode = 2;
  {
    // Half the recorded gain. The bins still come from the journal, so the difference arises in
    // the graph's outputs.
    graph(0x200000).run(false);
  }
  EXPECT_GT(g_journal.mismatches, 0u);
}

TEST_F(MixerSession, APassWithoutTheGuestCpuIsSilentAndJournalsNothing) {
  graph g(0x400000);
  g_journal.refuse_entry = true;
  const std::vector<float> heard = g.run(true);
  for (float v : heard) ASSERT_EQ(v, 0.0f);
  EXPECT_TRUE(g_journal.entries.empty());
  EXPECT_EQ(pilot_dsp_blocks_run(g.instance), 0u);
}

}  // namespace

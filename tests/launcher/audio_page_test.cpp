// The audio page's rows per system, and its sample-rate and volume steps.
#include <string>
#include <vector>

#include "audio_page.h"
#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

class AudioPage : public Headless {};

TEST_F(AudioPage, RowsFollowTheSystemAndXboxHasNoAudioPage) {
  // The Xbox settings list names only the system page.
  EXPECT_EQ(launcher::find_launcher_page(model_->system_profile->system_pages,
                                         model_->system_profile->system_page_count, "audio", model_.get()),
            nullptr);
  struct Case {
    const char* system;
    std::vector<std::string> rows;
  } cases[] = {{"snes", {"Sample rate", "Volume"}},
               {"NES", {"Volume"}},
               {"nds", {"Volume"}},
               {"gba", {"Sample rate", "Volume"}}};
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  model_->system_profile = &profile;
  for (const Case& c : cases) {
    profile.system_id = c.system;
    EXPECT_EQ(launcher::audio_page_rows(model_.get()), c.rows) << c.system;
    frame([&] { launcher::draw_audio_controls(model_.get(), theme_); });
  }
}

TEST_F(AudioPage, SampleRatesCycleAndVolumeStaysWithinItsRange) {
  struct Rate {
    int from, to;
  } rates[] = {{32000, 44100}, {44100, 48000}, {48000, 32040}, {32040, 32000}, {22050, 32000}};
  for (const Rate& r : rates) {
    model_->settings.sample_rate = r.from;
    launcher::audio_cycle_sample_rate(model_.get());
    EXPECT_EQ(model_->settings.sample_rate, r.to) << r.from;
  }
  struct Volume {
    int from, step, to;
  } volumes[] = {{100, 5, 100}, {3, -5, 0}, {50, 5, 55}, {98, 5, 100}};
  for (const Volume& v : volumes) {
    model_->settings.volume = v.from;
    launcher::audio_adjust_volume(model_.get(), v.step);
    EXPECT_EQ(model_->settings.volume, v.to) << v.from;
  }
}

}  // namespace
}  // namespace launcher_test

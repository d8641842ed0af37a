// The audio page's rows per system and per host offer, its sample-rate and
// volume steps, and the device and language accessors.
#include <cstring>
#include <string>
#include <vector>

#include "audio_page.h"
#include "console_options.h"
#include "screens.h"
#include "options_page_support.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

// Calls the audio page's functions directly on a launcher model and compares the rows, settings
// and names they produce. What the host offers and the chosen device, language and folder live in
// console_options(), reached by reference through offers() and values(); sample rate and volume
// live in the model's settings. A test therefore writes one of these places first and then calls
// the page. Drawing runs inside frame() and only has to complete, as nothing drawn is compared.
class AudioPage : public OptionsPage {
 protected:
  static launcher::AudioOffers& offers() { return launcher::console_options().audio_offers; }
  static launcher::AudioValues& values() { return launcher::console_options().audio; }
};

TEST_F(AudioPage, RowsFollowTheSystemAndXboxHasNoAudioPage) {
  // The Xbox settings list names only the system page.
  EXPECT_EQ(launcher::find_launcher_page(model_->system_profile->system_pages,
                                         model_->system_profile->system_page_count, "audio", model_.get()),
            nullptr);
  // Rows are compared as whole ordered lists, so an extra or moved row fails too. The zov and ZOV
  // pair shows that the case of the id does not change the result.
  struct Case {
    const char* system;
    std::vector<std::string> rows;
  } cases[] = {{"snes", {"Sample rate", "Volume"}},
               {"NES", {"Volume"}},
               {"nds", {"Volume"}},
               {"gba", {"Sample rate", "Volume"}},
               {"zov", {"Sample rate", "Volume", "High-quality SPU"}},
               {"ZOV", {"Sample rate", "Volume", "High-quality SPU"}}};
  // A local copy, so that its id can be changed per case. The model keeps a pointer to it, so it
  // has to outlive the calls in the loop.
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  model_->system_profile = &profile;
  for (const Case& c : cases) {
    profile.system_id = c.system;
    // Changed together with the id, so that a system is not judged with the offers of the one
    // before it.
    offers() = launcher::audio_offers_for_system(c.system);
    EXPECT_EQ(launcher::audio_page_rows(model_.get()), c.rows) << c.system;
    frame([&] { launcher::draw_audio_controls(model_.get(), theme_); });
  }
}

TEST_F(AudioPage, SampleRatesCycleAndVolumeStaysWithinItsRange) {
  // The cycle is 32000, 44100, 48000, 32040 and back to 32000. A rate outside it, such as 22050,
  // enters at 32000.
  struct Rate {
    int from, to;
  } rates[] = {{32000, 44100}, {44100, 48000}, {48000, 32040}, {32040, 32000}, {22050, 32000}};
  for (const Rate& r : rates) {
    model_->settings.sample_rate = r.from;
    launcher::audio_cycle_sample_rate(model_.get());
    EXPECT_EQ(model_->settings.sample_rate, r.to) << r.from;
  }
  // The sum is clamped to 0 through 100: 98 + 5 = 103 gives 100, and 3 - 5 = -2 gives 0.
  struct Volume {
    int from, step, to;
  } volumes[] = {{100, 5, 100}, {3, -5, 0}, {50, 5, 55}, {98, 5, 100}};
  for (const Volume& v : volumes) {
    model_->settings.volume = v.from;
    launcher::audio_adjust_volume(model_.get(), v.step);
    EXPECT_EQ(model_->settings.volume, v.to) << v.from;
  }
}

TEST_F(AudioPage, HostOffersAddTheirRowsInOrder) {
  // Static, because the offers hold pointers to these arrays and live in the console options,
  // beyond this test's body.
  static const char* const devices[] = {"", "HDMI", "USB DAC"};
  static const char* const languages[] = {"English", "Deutsch", "Français"};
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  profile.system_id = "nes";
  model_->system_profile = &profile;
  // The id nes gives Volume alone, so the four rows after it come from these offers.
  offers() = {devices, 3, 1, 1, "Put the .pcm tracks beside the game.", languages, 3};
  EXPECT_EQ(launcher::audio_page_rows(model_.get()),
            (std::vector<std::string>{"Volume", "Output device", "High-quality SPU", "MSU-1 music", "Language"}));
  // A list without a count, or a count without a list, offers nothing.
  offers() = {devices, 0, 0, 0, nullptr, nullptr, 3};
  EXPECT_EQ(launcher::audio_page_rows(model_.get()), (std::vector<std::string>{"Volume"}));
  // Everything offered draws, also with values out of range.
  offers() = {devices, 3, 1, 1, "help", languages, 3};
  values().language = 7;
  std::strcpy(values().device, "Gone");
  // Fills the folder up to its last byte, which has to be zero already to end the string.
  std::memset(values().msu1_folder, 'm', sizeof values().msu1_folder - 1);
  for (int i = 0; i < 2; ++i) frame([&] { launcher::draw_audio_controls(model_.get(), theme_); });
}

TEST_F(AudioPage, DeviceNamesAreBoundedAndAStrangerStaysThePreview) {
  launcher::AudioValues& v = values();
  EXPECT_STREQ(launcher::audio_device_text(v), "(system default)");
  launcher::audio_set_device(v, "Not in the host list");
  EXPECT_STREQ(launcher::audio_device_text(v), "Not in the host list");
  launcher::audio_set_device(v, nullptr);
  EXPECT_STREQ(launcher::audio_device_text(v), "(system default)");
  const std::string long_name(300, 'd');
  launcher::audio_set_device(v, long_name.c_str());
  // A name that is too long is cut, here from 300 characters to 127, unlike the folder below.
  EXPECT_EQ(std::strlen(v.device), 127u);
  // A folder path is taken whole or not at all: a cut one names another folder.
  launcher::audio_set_msu1_folder(v, "/music");
  const std::string long_folder(900, 'f');
  // Keeps what the refusal may print out of the test output; its text is not compared.
  testing::internal::CaptureStderr();
  launcher::audio_set_msu1_folder(v, long_folder.c_str());
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(v.msu1_folder, "/music");
  launcher::audio_set_msu1_folder(v, nullptr);
  EXPECT_STREQ(v.msu1_folder, "");
}

TEST_F(AudioPage, LanguagesClampTheirNameAndWrapWhenCycled) {
  static const char* const languages[] = {"English", "Deutsch", "Français"};
  launcher::AudioOffers o{};
  launcher::AudioValues v{};
  // With no list, even a plausible index has to give an empty name.
  v.language = 1;
  EXPECT_STREQ(launcher::audio_language_name(o, v), "");
  launcher::audio_cycle_language(o, v);
  EXPECT_EQ(v.language, 1);  // no languages: unchanged
  o.language_names = languages;
  o.language_count = 3;
  // The name is clamped but the step is not taken from the clamped index: -4 reads as English,
  // index 0, yet moves to 0 and not to 1. Index 9 reads as the last name and moves to 0 as well.
  struct Case {
    int index;
    const char* name;
    int next;
  } cases[] = {{0, "English", 1}, {2, "Français", 0}, {-4, "English", 0}, {9, "Français", 0}};
  for (const Case& c : cases) {
    v.language = c.index;
    EXPECT_STREQ(launcher::audio_language_name(o, v), c.name) << c.index;
    launcher::audio_cycle_language(o, v);
    EXPECT_EQ(v.language, c.next) << c.index;
  }
}

}  // namespace
}  // namespace launcher_test

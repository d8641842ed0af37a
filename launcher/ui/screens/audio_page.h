// The settings view's audio page: sample rate, volume and the options a
// host offers (output device, high-quality audio, MSU-1 music, language).
#pragma once

#include <string>
#include <vector>

#include "console_options.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// The rows the page draws for the model's system, in order.
std::vector<std::string> audio_page_rows(const LauncherModel* model);
// 32000 -> 44100 -> 48000 -> 32040 -> 32000; any other rate gives 32000.
void audio_cycle_sample_rate(LauncherModel* model);
// Adds `step` percent, kept within 0..100.
void audio_adjust_volume(LauncherModel* model, int step);

// The stored output device, "(system default)" when none is stored.
const char* audio_device_text(const AudioValues& values);
// Stores at most 127 characters of `name`; null stores the system default.
void audio_set_device(AudioValues& values, const char* name);
// Stores at most 511 characters of `folder`; null empties it.
void audio_set_msu1_folder(AudioValues& values, const char* folder);
// The chosen language's name (index clamped, the first when negative); an
// empty text without languages.
const char* audio_language_name(const AudioOffers& offers, const AudioValues& values);
// The next language, wrapping; nothing without languages.
void audio_cycle_language(const AudioOffers& offers, AudioValues& values);

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);

}  // namespace launcher

// The settings view's audio page: sample rate, volume and the options a
// host offers (output device, high-quality audio, MSU-1 music, language).
#pragma once

#include <string>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// The rows the page draws for the model's system, in order.
std::vector<std::string> audio_page_rows(const LauncherModel* model);
// 32000 -> 44100 -> 48000 -> 32040 -> 32000; any other rate gives 32000.
void audio_cycle_sample_rate(LauncherModel* model);
// Adds `step` percent, kept within 0..100.
void audio_adjust_volume(LauncherModel* model, int step);

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);

}  // namespace launcher

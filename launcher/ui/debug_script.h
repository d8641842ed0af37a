// The scripted UI driver: KWQ_SCRIPT holds ";"-separated commands that switch
// views, click, press keys, type, resize, wait, take screenshots and quit, one
// command per frame after the frame is rendered and before it is presented.
#pragma once

#include "launcher_model.h"
#include "platform_window.h"

namespace launcher {

constexpr int kScriptMaxCommands = 64;
constexpr int kScriptMaxText = 2047;

void debug_script_load();
// Prepares a script from text (the loader passes KWQ_SCRIPT's value).
void debug_script_load_text(const char* text);
bool debug_script_active();
void debug_script_step(PlatformWindow* window, LauncherModel* model);
bool debug_script_step_bare(PlatformWindow* window);
bool debug_script_run_command(PlatformWindow* window, LauncherModel* model);
void debug_save_screenshot(const char* path, int width, int height);

}  // namespace launcher

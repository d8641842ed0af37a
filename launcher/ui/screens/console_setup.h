// The system page's console setup rows and buttons.
#pragma once

#include <string>

#include "console_tools.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// The last refusal of a console choice save, shown under the buttons.
extern std::string g_console_setup_message;

void draw_system_section(LauncherModel* model, const LauncherTheme& theme);
// One labelled path row; choosing or typing a path empties `paired`.
void draw_console_file_row(LauncherModel* model, const char* label, const char* title, char* buffer, int kind,
                           char* paired);
// Kinds: 0 a dump file, 1 a folder, 2 a hard-disk image, 3 a startup kernel.
void quorvin_pick_console_file(LauncherModel* model, const char* title, char* buffer, int kind, char* paired);
// The kernel dump is one value, the settings' firmware path: the console
// setup's "Kernel dump" row edits it and the record's kernel field is only
// its copy for the host (and for the result's "kernel" line), made by this
// before every save and on every frame.
void console_hand_kernel(const LauncherModel* model, QuorvinConsoleTools* tools);
// "Save" and "Use defaults" (which also forgets the kernel dump).
void console_setup_save(LauncherModel* model, QuorvinConsoleTools* tools);
void console_setup_use_defaults(LauncherModel* model, QuorvinConsoleTools* tools);
// The first-run prompt's two answers. Choosing only marks the prompt
// answered for this run (the console setup page's "Save" records the
// choice); skipping records the choice as acknowledged, with the paths as
// they are, through the console choice file. False when that save was
// refused; its message is then in g_console_setup_message.
void console_files_choose(QuorvinConsoleTools* tools);
bool console_files_skip(LauncherModel* model, QuorvinConsoleTools* tools);
// Whether the first-run prompt is due: console tools whose record is not
// acknowledged and that the user has neither chosen nor skipped this run.
bool console_files_prompt_due(const QuorvinConsoleTools* tools);

}  // namespace launcher

// Shared between the front and the format files: which console family the
// model configures, and the label helpers the pad profile and config.ini
// operations call back into.
#pragma once

#include "launcher_model.h"

namespace launcher::input {

enum class Family { kGeneric, kSnes, kGba, kZov, kN64, kNes, kGenesis, kGameBoy };

// The family of the model's system profile; a model without a profile or an
// id is generic.
Family family_of(const LauncherModel* model);

// Hotkey labels: the defaults, then the "KeyMap" section of the settings file.
void load_hotkey_labels(LauncherModel* model);
// The "snes" pad labels of player 1 or 2 from the "GamepadMap" section.
void snes_pad_labels(LauncherModel* model, int player);

// The input-file path given at load, or the family's default file name.
const char* input_path_or(const char* fallback);
// "input.ini" beside the "zov" keybinds file and beside the "n64" input.cfg.
const char* zov_store_path();
const char* n64_store_path();

}  // namespace launcher::input

// The names of the controllers the launcher has seen, remembered by id in a
// small file beside the catalog, the label of Player 1's gamepad, the device
// used last and the catalog's automatic Player 1 choice.
#pragma once

#include <SDL2/SDL.h>

#include <map>
#include <string>

#include "gamepads.h"
#include "launcher_model.h"

namespace launcher {

constexpr size_t kControllerNamesMaxBytes = 32768;
constexpr size_t kControllerNamesMaxEntries = 64;

void load_controller_names(const char* catalog_path, bool player1_auto);
void save_controller_names(LauncherModel* model, const GamepadInfo* gamepads, int count);
void list_named_gamepads(LauncherModel* model, const GamepadInfo* gamepads, int count);
void track_last_input_device(const SDL_Event& event);
const char* controller_display_name(const char* id, const char* name);
void clear_player1_auto_source();
bool player1_source_is_auto();

// What the names file holds now, for the screens and tests.
const std::map<std::string, std::string>& controller_names();
const std::string& controller_names_path();
int last_input_device();

}  // namespace launcher

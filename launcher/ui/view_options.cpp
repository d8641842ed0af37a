// View switching and the display options reached in this program.
#include "launcher_model.h"

namespace launcher {

void launcher_set_view(LauncherModel* model, int view) {
  if (!model || view < 0 || view >= kViewCount) return;
  // Entering one of these views turns online mode on if netplay is offered; only view 0 turns it
  // off, so other views leave it as it is.
  const bool online_view = view == 3 || view == 7 || view == 8 || view == 9;
  if (view == 0 && model->online_active) {
    // The flag is set before the hook runs, while current_view still names the view being left.
    model->online_active = 0;
    if (model->online_hook) model->online_hook(0, view);
  } else if (online_view && model->netplay_offered && !model->online_active) {
    model->online_active = 1;
    if (model->online_hook) model->online_hook(1, view);
  }
  if (model->current_view == 3 && view != 3) model->start_into_online = 0;
  model->current_view = view;
}

void launcher_open_controller_config(LauncherModel* model, int player) {
  if (!model) return;
  model->current_view = 2;
  // Clamped to 0..kMaxPlayers - 1: -1 becomes 0.
  model->configured_player = player < 0 ? 0 : player > kMaxPlayers - 1 ? kMaxPlayers - 1 : player;
}

// This program offers no renderer choice.
bool launcher_renderer_choosable(const LauncherModel*) { return false; }

}  // namespace launcher

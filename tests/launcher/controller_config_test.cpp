// The controller configuration view's 3D camera section: drawn for player 1
// while a switched-on mod feature adds camera controls, with the capture
// started by its key buttons.
#include <cstring>
#include <string>
#include <vector>

#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

using launcher::VorranLauncherCModFeature;

std::vector<VorranLauncherCModFeature>* g_features;

int count(void*) { return int(g_features->size()); }
int info(void*, int i, VorranLauncherCModFeature* out) {
  if (i < 0 || i >= int(g_features->size())) return 0;
  *out = (*g_features)[size_t(i)];
  return 1;
}

VorranLauncherCModFeature feature(bool enabled, bool camera) {
  VorranLauncherCModFeature f{};
  std::snprintf(f.key, sizeof f.key, "voxel");
  f.enabled = enabled;
  const uint32_t flag = camera;
  std::memcpy(reinterpret_cast<char*>(&f) + 4400, &flag, sizeof flag);
  return f;
}

class ControllerConfig : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    g_features = &features_;
    table_.feature_count = count;
    table_.feature_info = info;
    model_->mod_host = &table_;
  }
  std::string drawn_text() {
    std::string text;
    frame([&] {
      ImGui::LogToBuffer();
      launcher::draw_controller_config(model_.get(), theme_);
      text = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
    return text;
  }

  std::vector<VorranLauncherCModFeature> features_;
  launcher::VorranLauncherCModHost table_{};
};

TEST_F(ControllerConfig, TheCameraSectionNeedsPlayerOneAndASwitchedOnCameraFeature) {
  struct Case {
    std::vector<VorranLauncherCModFeature> features;
    int player;
    bool shown;
  } cases[] = {
      {{}, 0, false},
      {{feature(false, true)}, 0, false},
      {{feature(true, false)}, 0, false},
      {{feature(true, false), feature(true, true)}, 0, true},
      {{feature(true, true)}, 1, false},
  };
  model_->player_count = 2;
  for (const Case& c : cases) {
    features_ = c.features;
    model_->configured_player = c.player;
    const std::string text = drawn_text();
    EXPECT_NE(text.find("Input source"), std::string::npos) << text;
    EXPECT_EQ(text.find("3D CAMERA") != std::string::npos, c.shown) << c.features.size() << " " << c.player;
    EXPECT_EQ(text.find("Toggle Voxel 3D") != std::string::npos, c.shown) << text;
    // The Xbox view has no dead zone.
    EXPECT_EQ(text.find("Deadzone"), std::string::npos) << text;
  }
  model_->mod_host = nullptr;
  EXPECT_EQ(drawn_text().find("3D CAMERA"), std::string::npos);
}

TEST_F(ControllerConfig, ACapturedCameraKeyAsksForAKeyAndSaysHowToLeave) {
  features_ = {feature(true, true)};
  model_->configured_player = 0;
  std::snprintf(model_->input_labels.camera[0], sizeof model_->input_labels.camera[0], "Keypad 8");
  std::string text = drawn_text();
  EXPECT_NE(text.find("Keypad 8"), std::string::npos) << text;
  EXPECT_NE(text.find("(unbound)"), std::string::npos) << text;
  EXPECT_EQ(text.find("Listening"), std::string::npos) << text;
  launcher::launcher_begin_key_capture(model_.get(), 0);
  text = drawn_text();
  EXPECT_NE(text.find("[ press a key... ]"), std::string::npos) << text;
  EXPECT_EQ(text.find("Keypad 8"), std::string::npos) << text;
  EXPECT_NE(text.find("Listening... (Esc cancels, Backspace unbinds)"), std::string::npos) << text;
}

TEST_F(ControllerConfig, PadProfileButtonsFollowTheFamily) {
  launcher::SystemProfile profile = launcher::xbox_system_profile();
  model_->system_profile = &profile;
  model_->configured_player = 0;
  struct Case {
    const char* system;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"snes", {"Save Profile", "Rename", "Delete Profile", "Deadzone"}, {"Rename Gamepad", "Delete Gamepad"}},
      {"n64", {"Save Profile", "Rename Gamepad", "Delete Gamepad", "Deadzone"}, {"Delete Profile"}},
      {"zov", {"Rename Gamepad", "Delete Gamepad", "Deadzone"}, {"Save Profile", "Delete Profile"}},
      {"xbox", {"Input source"}, {"Save Profile", "Rename", "Delete", "Deadzone"}},
      {"gba", {"Deadzone"}, {"Save Profile", "Rename", "Delete"}},
  };
  for (const Case& c : cases) {
    profile.system_id = c.system;
    const std::string text = drawn_text();
    for (const std::string& piece : c.shown) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
    for (const std::string& piece : c.absent) EXPECT_EQ(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
}

}  // namespace
}  // namespace launcher_test

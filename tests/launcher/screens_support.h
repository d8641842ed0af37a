// A headless Dear ImGui context for the screens' tests: the built-in font,
// a fixed display and frames run by hand, with the pointer and keys set
// directly on the IO record.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher_test {

class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60;
    launcher::launcher_fill_theme(&theme_, "xbox");
    model_ = std::make_unique<launcher::LauncherModel>();
    model_->system_profile = &launcher::xbox_system_profile();
    model_->player_count = 1;
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // One frame: `body` runs inside a full-display window named "##launcher".
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    body();
    ImGui::End();
    ImGui::Render();
  }
  // A click where the pointer is: a frame of `body` with the left button
  // down, then one with it up.
  void click_frames(const std::function<void()>& body) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
  }

  // Child windows of "##launcher" drawn in the last frame, by their own name.
  static std::vector<std::string> children_drawn() {
    std::vector<std::string> names;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows) {
      if (!(w->Flags & ImGuiWindowFlags_ChildWindow) || w->LastFrameActive != g.FrameCount) continue;
      std::string name = w->Name;
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) name = name.substr(slash + 1);
      const size_t tail = name.rfind('_');
      if (tail != std::string::npos && name.size() - tail == 9) name = name.substr(0, tail);
      names.push_back(name);
    }
    return names;
  }
  static ImGuiWindow* child(const char* name) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (ImGuiWindow* w : g.Windows)
      if ((w->Flags & ImGuiWindowFlags_ChildWindow) && std::strstr(w->Name, (std::string("/") + name + "_").c_str()))
        return w;
    return nullptr;
  }

  launcher::LauncherTheme theme_{};
  std::unique_ptr<launcher::LauncherModel> model_;
};

}  // namespace launcher_test

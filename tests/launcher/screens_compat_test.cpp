// The widgets written in place of newer Dear ImGui calls, run headless with
// the pointer and keys set on the IO record.
#include "imgui_compat.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

class Compat : public Headless {};

TEST_F(Compat, AnAutoHeightChildTakesTheHeightItsContentHadLastFrame) {
  auto draw = [&](int rows) {
    frame([&] {
      launcher::begin_child("auto", 300, 0, launcher::kChildAutoHeight);
      for (int i = 0; i < rows; ++i) ImGui::Dummy(ImVec2(10, 50));
      launcher::end_child();
      launcher::begin_child("fixed", 300, 77, 0);
      ImGui::Dummy(ImVec2(10, 500));
      launcher::end_child();
    });
  };
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  draw(3);
  EXPECT_FLOAT_EQ(child("auto")->Size.y, 1);         // nothing measured yet
  const float pad = child("auto")->WindowPadding.y;  // a child without border has none
  draw(3);
  const float three = pad + 3 * 50 + 2 * spacing + pad;
  EXPECT_FLOAT_EQ(child("auto")->Size.y, three);
  EXPECT_FLOAT_EQ(child("fixed")->Size.y, 77);
  // The same with a border, whose child has padding on both edges.
  frame([&] {
    launcher::begin_child("framed", 300, 0, launcher::kChildAutoHeight | launcher::kChildBorder);
    ImGui::Dummy(ImVec2(10, 50));
    launcher::end_child();
  });
  const float framed_pad = child("framed")->WindowPadding.y;
  EXPECT_GT(framed_pad, 0);
  frame([&] {
    launcher::begin_child("framed", 300, 0, launcher::kChildAutoHeight | launcher::kChildBorder);
    ImGui::Dummy(ImVec2(10, 50));
    launcher::end_child();
  });
  EXPECT_FLOAT_EQ(child("framed")->Size.y, framed_pad + 50 + framed_pad);
  draw(1);  // shrinking content: the next frame follows it
  draw(1);
  EXPECT_FLOAT_EQ(child("auto")->Size.y, pad + 50 + pad);
  frame([&] { EXPECT_FLOAT_EQ(launcher::child_measured_height("auto"), pad + 50 + pad); });
}

TEST_F(Compat, ATextLinkReportsAClickOnRelease) {
  ImGuiIO& io = ImGui::GetIO();
  ImVec2 at;
  bool clicked = false;
  auto draw = [&] {
    frame([&] {
      at = ImGui::GetCursorScreenPos();
      clicked = launcher::text_link("Open folder", ImVec4(1, 1, 1, 1));
    });
  };
  draw();
  io.MousePos = ImVec2(at.x + 5, at.y + 5);
  draw();
  io.MouseDown[0] = true;
  draw();
  EXPECT_FALSE(clicked);
  io.MouseDown[0] = false;
  draw();
  EXPECT_TRUE(clicked);
  // Outside the text nothing is clicked.
  io.MousePos = ImVec2(at.x + 300, at.y + 5);
  draw();
  io.MouseDown[0] = true;
  draw();
  io.MouseDown[0] = false;
  draw();
  EXPECT_FALSE(clicked);
}

TEST_F(Compat, TooltipsWaitUntilThePointerHasRestedLongEnough) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 0.1f;
  ImVec2 at;
  bool shown = false;
  auto draw = [&] {
    frame([&] {
      at = ImGui::GetCursorScreenPos();
      ImGui::Button("Help", ImVec2(80, 30));
      shown = launcher::item_hovered_for(0.45f);
      ImGui::Button("Other", ImVec2(80, 30));
    });
  };
  draw();
  io.MousePos = ImVec2(at.x + 10, at.y + 10);
  int frames_until_shown = 0;
  for (int i = 0; i < 10 && !shown; ++i, ++frames_until_shown) draw();
  EXPECT_GE(frames_until_shown, 5);
  EXPECT_LE(frames_until_shown, 7);
  // Leaving and coming back starts the wait again.
  io.MousePos = ImVec2(at.x + 500, at.y + 500);
  draw();
  draw();
  EXPECT_FALSE(shown);
  io.MousePos = ImVec2(at.x + 10, at.y + 10);
  draw();
  EXPECT_FALSE(shown);
}

// A disabled item waits for the pointer only when the caller allows it.
TEST_F(Compat, DisabledItemsExplainThemselvesOnlyWhenAllowed) {
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = 0.1f;
  ImVec2 at;
  bool plain = false, allowed = false;
  auto draw = [&] {
    frame([&] {
      at = ImGui::GetCursorScreenPos();
      ImGui::BeginDisabled();
      ImGui::Button("Off", ImVec2(80, 30));
      ImGui::EndDisabled();
      plain = launcher::item_hovered_for(0.45f);
      allowed = launcher::item_hovered_for(0.45f, ImGuiHoveredFlags_AllowWhenDisabled);
    });
  };
  draw();
  io.MousePos = ImVec2(at.x + 10, at.y + 10);
  int frames = 0;
  for (; frames < 10 && !allowed; ++frames) draw();
  EXPECT_GE(frames, 5);
  EXPECT_LE(frames, 7);
  EXPECT_FALSE(plain);
}

TEST_F(Compat, NamedKeysGoThroughTheBackEndsKeyMap) {
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Enter] = 40;
  io.KeyMap[ImGuiKey_Escape] = 41;
  bool enter = false, escape = false, enter_down = false;
  auto draw = [&](bool repeat) {
    frame([&] {
      enter = launcher::named_key_pressed(ImGuiKey_Enter, repeat);
      escape = launcher::named_key_pressed(ImGuiKey_Escape, repeat);
      enter_down = launcher::named_key_down(ImGuiKey_Enter);
    });
  };
  draw(true);
  io.KeysDown[40] = true;
  draw(false);
  EXPECT_TRUE(enter);
  EXPECT_TRUE(enter_down);
  EXPECT_FALSE(escape);
  draw(false);  // held, without repeat: pressed only once
  EXPECT_FALSE(enter);
  EXPECT_TRUE(enter_down);
  io.KeyMap[ImGuiKey_Enter] = -1;  // a key the back end does not map
  draw(true);
  EXPECT_FALSE(enter_down);
}

}  // namespace
}  // namespace launcher_test

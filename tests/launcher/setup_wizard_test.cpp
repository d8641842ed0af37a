// The first-run setup wizard drawn headless in the Xbox kernel-dump mode:
// when it opens, its disabled Continue and its Quit, and the family and
// case-folding rules behind its texts.
#include <cstring>
#include <string>

#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

class Wizard : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    model_->setup_wizard_applies = 1;
    model_->setup_wizard_open = 1;
    model_->bios_offered = 1;
    model_->bios_needed = 1;
    std::strcpy(model_->media_noun, "Xbox executable");
    std::strcpy(model_->system_display_name, "XBOX");
  }
  void draw() {
    frame([&] { launcher::draw_setup_wizard_modal(model_.get(), theme_); });
  }
  // Whether the popup window was drawn in the last frame.
  static bool popup_open(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->LastFrameActive == ImGui::GetFrameCount();
  }
  // The screen centre of the item with `label` in the popup, after a frame.
  ImVec2 item(const char* label) {
    ImGuiWindow* w = ImGui::FindWindowByName("First-run setup");
    EXPECT_NE(w, nullptr);
    ImVec2 found(-1, -1);
    if (!w) return found;
    const ImGuiID id = w->GetID(label);
    // Items are found through the hover test: sweep the window's rows.
    ImGuiIO& io = ImGui::GetIO();
    for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && found.x < 0; y += 4)
      for (float x = w->Pos.x; x < w->Pos.x + w->Size.x && found.x < 0; x += 16) {
        io.MousePos = ImVec2(x, y);
        draw();
        if (ImGui::GetCurrentContext()->HoveredId == id) found = io.MousePos;
      }
    return found;
  }
  void click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    draw();
    io.MouseDown[0] = true;
    draw();
    io.MouseDown[0] = false;
    draw();
  }
};

TEST_F(Wizard, OpensOnlyWhenSetupIsOfferedAndOpen) {
  draw();
  draw();
  EXPECT_TRUE(popup_open("First-run setup"));
  // Without the host's offer nothing is drawn, even with the flag set.
  model_->setup_wizard_applies = 0;
  draw();
  EXPECT_FALSE(popup_open("First-run setup"));
}

TEST_F(Wizard, WithNoFilesContinueIsDisabledAndQuitEndsTheLauncher) {
  draw();
  draw();
  ASSERT_FALSE(launcher::launcher_can_confirm_selection(model_.get()));
  const ImVec2 cont = item("Continue to launcher");
  ASSERT_GE(cont.x, 0) << "no Continue button";
  click(cont);
  EXPECT_TRUE(model_->setup_wizard_open);  // disabled: nothing confirmed
  const ImVec2 quit = item("Quit");
  ASSERT_GE(quit.x, 0);
  click(quit);
  EXPECT_EQ(model_->exit_request, 2);
}

TEST_F(Wizard, FamiliesComeFromTheDisplayNameIgnoringCase) {
  struct Case {
    const char* name;
    int family;
  } cases[] = {{"XBOX", 0},
               {"Sony PlayStation Classic", 1},
               {"zov", 1},
               {"Game Boy Advance", 2},
               {"super nintendo", 3},
               {"SNES", 3},
               {nullptr, 0},
               {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(launcher::setup_wizard_family(c.name), c.family) << (c.name ? c.name : "null");
  EXPECT_EQ(launcher::text_contains_nocase("", ""), 0);
  EXPECT_EQ(launcher::text_contains_nocase("abc", ""), 1);
  EXPECT_EQ(launcher::text_contains_nocase("\xC3\xA9T\xC3\xA9", "\xC3\xA9t"), 1);  // only A..Z fold
  EXPECT_EQ(launcher::text_contains_nocase("\xC3\x89T", "\xC3\xA9t"), 0);
}

}  // namespace
}  // namespace launcher_test

// The first-run setup wizard drawn headless in the Xbox kernel-dump mode:
// when it opens, its disabled Continue and its Quit, and the family and
// case-folding rules behind its texts.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

TEST_F(Wizard, TheProgressStatusKeepsTwoLinesAndTheWindowItsHeight) {
  model_->job_running = 1;
  auto height = [&](const std::string& status) {
    std::snprintf(model_->job_activity, sizeof model_->job_activity, "%s", status.c_str());
    // The job cannot be polled to an end here: the launcher has none running.
    for (int i = 0; i < 3; ++i) {
      model_->job_running = 1;
      frame([&] { launcher::draw_setup_progress_modal(model_.get(), theme_); });
    }
    ImGuiWindow* w = ImGui::FindWindowByName("Setup progress");
    return w ? w->Size.y : -1.0f;
  };
  const float short_status = height("Copying");
  ASSERT_GT(short_status, 0);
  EXPECT_EQ(height(std::string(240, 'x') + " " + std::string(14, 'y')), short_status);
  EXPECT_EQ(height(""), short_status);

  frame([&] {
    const float room = 2 * ImGui::GetTextLineHeight() + 1;
    const std::string text(600, 'a');
    const std::string fit = launcher::setup_status_fit(text.c_str(), 300, room);
    EXPECT_LE(ImGui::CalcTextSize(fit.c_str(), nullptr, false, 300).y, room);
    ASSERT_GT(fit.size(), 3u);
    EXPECT_EQ(fit.substr(fit.size() - 3), "\xE2\x80\xA6");
    EXPECT_LE(fit.size(), 259u + 3);
    // One more byte would not fit: the cut is the longest.
    const std::string longer = text.substr(0, fit.size() - 3 + 1) + "\xE2\x80\xA6";
    EXPECT_GT(ImGui::CalcTextSize(longer.c_str(), nullptr, false, 300).y, room);
    // Two-byte characters are never split.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    const std::string cut = launcher::setup_status_fit(accents.c_str(), 300, room);
    EXPECT_EQ((cut.size() - 3) % 2, 0u);
    EXPECT_EQ(launcher::setup_status_fit("short", 300, room), "short");
  });

  struct Case {
    const char* status;
    bool warning;
  } cases[] = {{"WARNING: low disk space", true}, {"Copying. Do not close the launcher.", true},
               {"DO NOT unplug", true},           {"warning: do not close", false},
               {"Copying 3 of 9", false},         {"A WARNING later", false}};
  for (const Case& c : cases) EXPECT_EQ(launcher::setup_status_alarming(c.status), c.warning) << c.status;
}

TEST_F(Wizard, HeadingsFollowTheBuildTheFirmwareAndTheFamily) {
  struct Case {
    bool ready, prepare, firmware;
    int family;
    const char* heading;
    const char* body_start;
  } cases[] = {
      {false, false, true, 0, "Setup required", "Kestrune needs a kernel dump for save setup and an extracted XBE."},
      {false, false, false, 0, "Setup required", "Kestrune needs a playable XBE before you can launch."},
      {false, false, true, 1, "Setup required", "Kestrune needs a XBE to launch."},
      {false, false, false, 1, "Setup required", "Kestrune needs a playable XBE before you can launch."},
      {false, false, true, 2, "Setup required", "Kestrune needs a Game Boy Advance BIOS dump"},
      {false, false, false, 3, "Setup required", "Kestrune needs a playable Super Nintendo XBE"},
      {true, false, true, 1, "Confirm BIOS and XBE", "This build is already generated."},
      {true, false, true, 0, "Confirm BIOS and XBE", "This build is already ready. Confirm a BIOS image"},
      {true, false, false, 2, "Confirm XBE", "This build is already ready. Confirm a playable XBE"},
      {true, true, true, 1, "Rebuild required for this BIOS", "Kestrune was built against a different BIOS."},
  };
  for (const Case& c : cases) {
    const auto h = launcher::setup_media_heading(c.ready, c.prepare, c.firmware, c.family, "Kestrune", "XBE");
    EXPECT_EQ(h.heading, c.heading) << c.family << c.ready << c.prepare << c.firmware;
    EXPECT_EQ(h.body.rfind(c.body_start, 0), 0u) << h.body;
  }
}

TEST_F(Wizard, TheFamilyPicksTheFirmwareStepAndTheMediaHint) {
  // The popup's text as Dear ImGui's log writes it; the log ends with the
  // popup window, so it goes to a file that outlives it.
  const std::string log = ::testing::TempDir() + "wizard_text.log";
  auto text = [&] {
    std::remove(log.c_str());  // the log appends to its file
    frame([&] {
      ImGui::LogToFile(-1, log.c_str());
      launcher::draw_setup_wizard_modal(model_.get(), theme_);
      ImGui::LogFinish();
    });
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  struct Case {
    const char* display;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"XBOX",
       {"1. Kernel dump (preview save setup)", "(none selected)",
        "Select an Xbox ISO/XISO or the .xbe in its extracted game folder."},
       {"OpenBIOS"}},
      {"Sony PlayStation", {"1. PlayStation BIOS (optional)", "OpenBIOS", "Use OpenBIOS"}, {"Kernel dump"}},
      {"Game Boy Advance",
       {"1. GBA BIOS (required)", "gba_bios.bin", "Select your verified Game Boy Advance ROM (.gba)."},
       {"OpenBIOS"}},
      {"Super Nintendo", {"Select your Super Nintendo ROM (.sfc / .smc)."}, {"OpenBIOS"}},
  };
  for (const Case& c : cases) {
    std::strcpy(model_->system_display_name, c.display);
    text();
    const std::string shown = text();
    for (const std::string& piece : c.shown) EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\n" << shown;
    for (const std::string& piece : c.absent) EXPECT_EQ(shown.find(piece), std::string::npos) << piece << "\n" << shown;
  }

  // A set of two discs replaces the single image row.
  static const launcher::DiscSlot slots[] = {{1, "Disc 1", "game1.cue"}, {2, "Disc 2", "game2.cue"}};
  model_->disc_slots = slots;
  model_->disc_count = 2;
  std::strcpy(model_->system_display_name, "XBOX");
  text();
  const std::string discs = text();
  for (const char* piece : {"2. Disc images (2)", "0 of 2 located", "Disc 1", "Disc 2", "Browse"})
    EXPECT_NE(discs.find(piece), std::string::npos) << piece << "\n" << discs;
  EXPECT_EQ(discs.find("Select an Xbox ISO"), std::string::npos) << discs;
}

}  // namespace
}  // namespace launcher_test

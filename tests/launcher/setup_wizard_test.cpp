// The first-run setup wizard drawn headless in the Xbox kernel-dump mode:
// when it opens, its disabled Continue and its Quit, and the family and
// case-folding rules behind its texts; for other consoles the toolchain
// page, the build step, the discs found next to one another and a host
// job's progress.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "file_browser.h"
#include "screens.h"
#include "screens_support.h"
#include "../support/temp_folder.h"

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
  // Draws frames while the host job runs (at most about two seconds).
  void draw_until_job_done() {
    for (int i = 0; i < 2000 && model_->job_running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      draw();
    }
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
  // The rectangle of the item with `label`: grown from a point that hovers
  // it, one pixel at a time while it still does.
  ImRect rect(const char* label) {
    const ImVec2 inside = item(label);
    if (inside.x < 0) return ImRect();
    const ImGuiID id = ImGui::FindWindowByName("First-run setup")->GetID(label);
    ImGuiIO& io = ImGui::GetIO();
    auto hovers = [&](ImVec2 p) {
      io.MousePos = p;
      draw();
      return ImGui::GetCurrentContext()->HoveredId == id;
    };
    ImRect r(inside, inside);
    while (hovers(ImVec2(r.Min.x - 1, inside.y))) r.Min.x -= 1;
    while (hovers(ImVec2(r.Max.x + 1, inside.y))) r.Max.x += 1;
    while (hovers(ImVec2(inside.x, r.Min.y - 1))) r.Min.y -= 1;
    while (hovers(ImVec2(inside.x, r.Max.y + 1))) r.Max.y += 1;
    return r;
  }
  // The popup's text as Dear ImGui's log writes it; the log ends with the
  // popup window, so it goes to a file that outlives it.
  std::string text() {
    // One log per case: the suite's tests run in parallel processes.
    const std::string log = log_folder_ / "wizard_page.log";
    std::remove(log.c_str());  // the log appends to its file
    frame([&] {
      ImGui::LogToFile(-1, log.c_str());
      launcher::draw_setup_wizard_modal(model_.get(), theme_);
      ImGui::LogFinish();
    });
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
  plov_support::temp_folder log_folder_{"plov-wizard-log"};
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

// The disabled Continue's reason stands clear of Quit wherever the pointer
// rests on Continue, also when the wizard fills the window's height and a
// tooltip has no room under the pointer.
TEST_F(Wizard, TheDisabledContinuesReasonNeverCoversQuit) {
  for (float height : {800.0f, 420.0f, 340.0f}) {
    ImGui::GetIO().DisplaySize = ImVec2(1280, height);
    draw();
    draw();
    ImGuiWindow* w = ImGui::FindWindowByName("First-run setup");
    ASSERT_NE(w, nullptr);
    const ImRect cont = rect("Continue to launcher"), quit = rect("Quit");
    ASSERT_GT(cont.GetWidth(), 0) << height;
    ASSERT_GT(quit.GetWidth(), 0) << height;
    for (ImVec2 at : {cont.GetCenter(), ImVec2(cont.Min.x + 2, cont.Max.y - 2), ImVec2(cont.Max.x - 2, cont.Min.y + 2),
                      ImVec2(cont.Max.x - 2, cont.Max.y - 2)}) {
      ImGui::GetIO().MousePos = at;
      for (int i = 0; i < 3; ++i) draw();
      ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
      ASSERT_TRUE(tip && tip->LastFrameActive == ImGui::GetFrameCount()) << height << " " << at.x << "," << at.y;
      const ImRect shown(tip->Pos, ImVec2(tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y));
      EXPECT_FALSE(shown.Overlaps(quit)) << height << " at " << at.x << "," << at.y << ": tooltip " << shown.Min.x
                                         << "," << shown.Min.y << "-" << shown.Max.x << "," << shown.Max.y << " quit "
                                         << quit.Min.x << "," << quit.Min.y << "-" << quit.Max.x << "," << quit.Max.y;
    }
  }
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

// A host job that reports a step of progress, then waits for the test.
std::atomic<int> g_job_gate{0};
std::string g_job_path;
int gated_job(void*, const char* path, launcher::SetupJobProgress* progress) {
  g_job_path = path;
  launcher::setup_job_report(progress, 0.25f, 0.5f, "Unpacking cmake");
  g_job_gate = 1;
  while (g_job_gate == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (g_job_gate == 3) {
    launcher::setup_job_detail(progress, "The archive is damaged.");
    return 0;
  }
  launcher::setup_job_report(progress, 1.0f, -1, "Toolchain installed.");
  return 1;
}
void wait_for_gate(int value) {
  for (int i = 0; i < 5000 && g_job_gate != value; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(g_job_gate.load(), value);
}

TEST_F(Wizard, BuildStepTextsConfirmLabelsAndProgressFollowTheHostAndFamily) {
  struct Step {
    const char* host_heading;
    const char* host_button;
    bool rebuild, firmware;
    int family;
    const char *heading, *button;
  } steps[] = {
      {nullptr, nullptr, false, true, 1, "3. Generate from disc", "Prepare disc\xE2\x80\xA6"},
      {nullptr, nullptr, false, false, 1, "2. Generate from disc", "Prepare disc\xE2\x80\xA6"},
      {nullptr, nullptr, false, true, 0, "3. Convert raw dump (optional)", "Convert raw dump\xE2\x80\xA6"},
      {"", "", true, false, 2, "2. Convert raw dump (optional)", "Generate & rebuild\xE2\x80\xA6"},
      {"Build the game", "Build now", true, true, 1, "3. Build the game", "Build now"},
  };
  for (const Step& c : steps) {
    EXPECT_EQ(launcher::setup_build_step_heading(c.host_heading, c.family, c.firmware), c.heading);
    EXPECT_EQ(launcher::setup_build_step_button(c.host_button, c.rebuild, c.family), c.button);
  }
  EXPECT_EQ(launcher::setup_confirm_label(false, true, "XBE"), "Continue to launcher");
  EXPECT_EQ(launcher::setup_confirm_label(true, true, "XBE"), "Confirm BIOS and XBE");
  EXPECT_EQ(launcher::setup_confirm_label(true, false, "XBE"), "Confirm XBE");
  EXPECT_EQ(launcher::setup_confirm_label(true, false, std::string(80, 'n').c_str()).size(), 63u);

  struct Find {
    int located, count;
    bool enabled;
  } finds[] = {{0, 2, false}, {1, 2, true}, {2, 2, false}, {1, 3, true}, {0, 0, false}};
  for (const Find& c : finds)
    EXPECT_EQ(launcher::setup_find_discs_enabled(c.located, c.count), c.enabled) << c.located << "/" << c.count;

  struct Progress {
    float overall, step, shown;
  } progress[] = {{0.3f, -1, 0.3f}, {0.3f, 0, 0}, {0.3f, 0.8f, 0.8f}};
  for (const Progress& c : progress) {
    model_->job_progress = c.overall;
    model_->job_step_progress = c.step;
    EXPECT_FLOAT_EQ(launcher::setup_progress_fraction(model_.get()), c.shown);
  }

  // Why Continue is disabled, in the order the checks apply.
  std::strcpy(model_->media_noun, "Xbox executable");
  EXPECT_EQ(launcher::setup_confirm_blocker(model_.get(), true), "Select a Xbox executable first");
  model_->game_selected = 1;
  std::strcpy(model_->game_path, "/g/game.xbe");
  model_->job_running = 1;
  EXPECT_EQ(launcher::setup_confirm_blocker(model_.get(), true), "Wait for the current job to finish");
  model_->job_running = 0;
  model_->bios_needs_prepare = 1;
  EXPECT_EQ(launcher::setup_confirm_blocker(model_.get(), true),
            "Generate & rebuild with this BIOS first, or switch to OpenBIOS");
  model_->bios_needs_prepare = 0;
  // The firmware is named as its row names it.
  struct Firmware {
    const char* system;
    const char* reason;
  } firmware[] = {{"XBOX", "Kernel dump check required"},
                  {"Sony PlayStation", "BIOS check required"},
                  {"Game Boy Advance", "BIOS check required"}};
  for (const Firmware& f : firmware) {
    std::strcpy(model_->system_display_name, f.system);
    EXPECT_EQ(launcher::setup_confirm_blocker(model_.get(), true), f.reason) << f.system;
    EXPECT_EQ(launcher::setup_confirm_blocker(model_.get(), false), "") << f.system;
  }
  std::strcpy(model_->system_display_name, "XBOX");
}

TEST_F(Wizard, TheToolchainPageInstallsThroughTheHostsJobWithItsProgress) {
  std::strcpy(model_->system_display_name, "Sony PlayStation");
  std::strcpy(model_->title, "Kestrune");
  model_->toolchain_step = 1;
  model_->toolchain_job = gated_job;
  draw();
  const std::string page = text();
  for (const char* piece : {"Build tools", "Kestrune builds game sources on your machine.", "1. Portable toolchain",
                            "Toolchain zip", "(none selected)", "Brindlewharf/solvane-toolchains"})
    EXPECT_NE(page.find(piece), std::string::npos) << piece << "\n" << page;
  EXPECT_EQ(page.find("Installed:"), std::string::npos) << page;

  // Neither the download nor a zip: Next does nothing.
  EXPECT_FALSE(launcher::launcher_toolchain_ready(model_.get()));
  const ImVec2 next = item("Next##tc_next");
  ASSERT_GE(next.x, 0);
  click(next);
  EXPECT_FALSE(model_->job_running);
  // Ticking the download hides the zip section and lets Next start the job.
  std::strcpy(model_->job_detail, "an older failure");
  click(item("Download latest portable toolchain##tc"));
  EXPECT_TRUE(model_->toolchain_auto_download);
  EXPECT_STREQ(model_->job_detail, "");
  EXPECT_EQ(text().find("Toolchain zip"), std::string::npos);
  g_job_gate = 0;
  click(item("Next##tc_next"));
  ASSERT_TRUE(model_->job_running);
  EXPECT_TRUE(popup_open("Setup progress"));  // shown in the frame the job started
  wait_for_gate(1);
  EXPECT_EQ(g_job_path, "");  // an empty path asks for the download
  draw();
  EXPECT_FLOAT_EQ(model_->job_progress, 0.25f);
  EXPECT_FLOAT_EQ(launcher::setup_progress_fraction(model_.get()), 0.5f);
  EXPECT_STREQ(model_->job_activity, "Unpacking cmake");
  EXPECT_FALSE(popup_open("First-run setup"));
  g_job_gate = 2;
  draw_until_job_done();
  ASSERT_FALSE(model_->job_running);
  // Done: the media page follows, with the job's last status.
  EXPECT_EQ(model_->wizard_step, 1);
  EXPECT_TRUE(model_->toolchain_present);
  draw();
  const std::string media = text();
  EXPECT_NE(media.find("1. PlayStation BIOS (optional)"), std::string::npos) << media;
  EXPECT_NE(media.find("Toolchain installed."), std::string::npos) << media;
  // "Back" returns to the toolchain page with the texts cleared.
  click(item("Back"));
  EXPECT_EQ(model_->wizard_step, 0);
  EXPECT_STREQ(model_->job_activity, "");
}

TEST_F(Wizard, AnUpdateCanBeSkippedAndAFailedInstallSaysWhy) {
  std::strcpy(model_->system_display_name, "Sony PlayStation");
  model_->toolchain_step = 1;
  model_->toolchain_job = gated_job;
  model_->toolchain_present = model_->toolchain_newer = 1;
  std::strcpy(model_->toolchain_installed, "v3");
  draw();
  const std::string page = text();
  EXPECT_NE(page.find("Toolchain update"), std::string::npos) << page;
  EXPECT_NE(page.find("Installed: v3   Latest: \xE2\x80\x94"), std::string::npos) << page;

  // A zip install that fails keeps the page, with the job's reason.
  std::strcpy(model_->toolchain_zip, "/t/cmake-clang-v1-linux.zip");
  g_job_gate = 0;
  click(item("Update##tc_next"));
  ASSERT_TRUE(model_->job_running);
  wait_for_gate(1);
  EXPECT_EQ(g_job_path, "/t/cmake-clang-v1-linux.zip");
  g_job_gate = 3;
  draw_until_job_done();
  ASSERT_FALSE(model_->job_running);
  EXPECT_EQ(model_->wizard_step, 0);
  EXPECT_NE(text().find("The archive is damaged."), std::string::npos);

  click(item("Skip for now##tc_skip"));
  EXPECT_EQ(model_->wizard_step, 1);
  EXPECT_TRUE(launcher::launcher_toolchain_ready(model_.get()));
  EXPECT_STREQ(model_->job_activity, "Keeping current toolchain \xE2\x80\x94 continue with BIOS and disc.");
}

TEST_F(Wizard, FindOtherDiscsTakesTheExpectedNamesBesideTheDiscFound) {
  const plov_support::temp_folder folder("discs");
  const std::string dir = folder;
  for (const char* name : {"/game1.cue", "/game3.cue"}) std::ofstream(dir + name) << "FILE";
  ::mkfifo((dir + "/game2.cue").c_str(), 0600);  // not a disc image: never taken
  static const launcher::DiscSlot slots[] = {
      {1, "Disc 1", "/nowhere/game1.cue"}, {2, "Disc 2", "/nowhere/game2.cue"}, {3, "Disc 3", "/nowhere/game3.cue"}};
  model_->disc_slots = slots;
  model_->disc_count = 3;
  draw();
  draw();
  // Nothing located: disabled.
  const ImVec2 find = item("Find other discs");
  ASSERT_GE(find.x, 0);
  click(find);
  EXPECT_STREQ(model_->job_activity, "");
  launcher::launcher_set_disc_path(model_.get(), 0, (dir + "/game1.cue").c_str());
  click(item("Find other discs"));
  EXPECT_STREQ(model_->job_activity, "Located 1 more disc image(s).");
  EXPECT_EQ(std::string(launcher::launcher_disc_path(model_.get(), 2)), dir + "/game3.cue");
  EXPECT_STREQ(launcher::launcher_disc_path(model_.get(), 1), "/nowhere/game2.cue");
  EXPECT_EQ(launcher::launcher_find_sibling_discs(model_.get()), 0);
}

TEST_F(Wizard, TheBuildStepPreparesTheChosenGameAndTheRebuildCaseOffersOpenBios) {
  std::strcpy(model_->system_display_name, "Sony PlayStation");
  std::strcpy(model_->media_noun, "disc image");
  model_->disc_prepare_job = gated_job;
  model_->prepare_chosen_game = 1;
  draw();
  const std::string page = text();
  EXPECT_NE(page.find("3. Generate from disc"), std::string::npos) << page;
  const ImVec2 prepare = item("Prepare disc\xE2\x80\xA6##setup_build");
  ASSERT_GE(prepare.x, 0);
  click(prepare);  // no game chosen: disabled
  EXPECT_FALSE(model_->job_running);
  model_->game_selected = 1;
  std::strcpy(model_->game_path, "/g/game.cue");
  g_job_gate = 0;
  click(item("Prepare disc\xE2\x80\xA6##setup_build"));
  ASSERT_TRUE(model_->job_running);
  wait_for_gate(1);
  EXPECT_EQ(g_job_path, "/g/game.cue");
  g_job_gate = 2;
  draw_until_job_done();
  ASSERT_FALSE(model_->job_running);

  // Without preparing the chosen game the button asks for the disc first,
  // in the wizard's own browser; a cancel starts nothing.
  setenv("VORRAN_UI_BUILTIN_FILE_PICKER", "1", 1);
  launcher::g_file_browser = {};
  model_->prepare_chosen_game = 0;
  click(item("Prepare disc\xE2\x80\xA6##setup_build"));
  ASSERT_TRUE(launcher::g_file_browser.open);
  EXPECT_STREQ(launcher::g_file_browser.title, "Select disc (.cue/.bin/.car)");
  EXPECT_EQ(launcher::g_file_browser.patterns, (std::vector<std::string>{"*.cue", "*.bin", "*.car"}));
  auto done = std::move(launcher::g_file_browser.callback);
  launcher::g_file_browser = {};
  done(nullptr);
  EXPECT_FALSE(model_->job_running);
  g_job_gate = 0;
  done("/g/other.cue");
  ASSERT_TRUE(model_->job_running);
  wait_for_gate(1);
  EXPECT_EQ(g_job_path, "/g/other.cue");
  g_job_gate = 2;
  draw_until_job_done();
  ASSERT_FALSE(model_->job_running);

  // A built game whose firmware needs a rebuild, without the host's build
  // job: the rebuild button stays disabled and OpenBIOS is offered.
  model_->build_ready = 1;
  model_->bios_needs_prepare = 1;
  std::strcpy(model_->settings.bios_path, "/b/scph.bin");
  draw();
  const std::string rebuild = text();
  EXPECT_NE(rebuild.find("Rebuild required for this BIOS"), std::string::npos) << rebuild;
  EXPECT_EQ(rebuild.find("Continue to launcher"), std::string::npos) << rebuild;
  ASSERT_NE(launcher::launcher_generate_blocker(model_.get()), nullptr);
  click(item("Generate & rebuild"));
  EXPECT_FALSE(model_->job_running);
  click(item("Use OpenBIOS"));
  EXPECT_STREQ(model_->settings.bios_path, "");
}

// The single-image step of a disc console: the game row's "OK" needs a
// verdict and, for a disc image, an accepted mount; the verdict block, the
// PlayStation note with the dumping tool and the track-image warning follow
// the chosen file and the family.
TEST_F(Wizard, ADiscImageNeedsAnAcceptedMountAndShowsItsVerdictAndNotes) {
  struct Accept {
    int kind, mount;
    const char* size;
    bool ok;
  } accepts[] = {{1, 1, "700 MB", true}, {1, 2, "700 MB", true}, {1, 0, "700 MB", false}, {1, 3, "700 MB", false},
                 {0, 0, "700 MB", true}, {0, 3, "700 MB", true}, {1, 1, "--", false}};
  model_->game_selected = 1;
  std::strcpy(model_->game_path, "/games/disc.cue");
  for (const Accept& a : accepts) {
    model_->game_kind = a.kind;
    model_->disc_mount_verdict = a.mount;
    std::strcpy(model_->size_text, a.size);
    EXPECT_EQ(launcher::setup_game_accepted(model_.get()), a.ok) << a.kind << " " << a.mount << " " << a.size;
  }

  model_->bios_offered = 0;
  model_->bios_verified = 1;
  std::strcpy(model_->media_noun, "disc");
  std::strcpy(model_->size_text, "700 MB");
  model_->game_kind = 1;
  model_->disc_mount_verdict = 1;
  struct Case {
    const char* display;
    const char* path;
    std::vector<std::string> shown, absent;
  } cases[] = {
      {"Sony PlayStation",
       "/games/Disc (Track 1).BIN",
       {"NOTE: lumenrig games require", "with redumper (https://", "). You cannot convert a single-track",
        "Disc not recognized", "You picked a track image (.BIN). Prefer the matching .cue"},
       {"Select an Xbox ISO"}},
      {"Sony PlayStation", "/games/disc.cue", {"NOTE: lumenrig", "Disc not recognized"}, {"track image"}},
      {"Sony PlayStation", "/games/disc.img", {"You picked a track image (.img)."}, {}},
      // Other families: the one-line hint, no note and no track warning.
      {"XBOX", "/games/disc.bin", {"Select an Xbox ISO", "Disc not recognized"}, {"NOTE:", "redumper", "track image"}},
  };
  for (const Case& c : cases) {
    std::strcpy(model_->system_display_name, c.display);
    std::strcpy(model_->game_path, c.path);
    text();
    const std::string shown = text();
    for (const std::string& piece : c.shown) EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\n" << shown;
    for (const std::string& piece : c.absent) EXPECT_EQ(shown.find(piece), std::string::npos) << piece << "\n" << shown;
  }
  // A file that is no disc image has no verdict block.
  model_->game_kind = 0;
  text();
  EXPECT_EQ(text().find("Disc not recognized"), std::string::npos);

  struct Warning {
    const char* path;
    bool warned;
  } warnings[] = {{"a.bin", true}, {"a.Img", true}, {"a.cue", false}, {"a.bin.cue", false},
                  {".bin", true},  {"bin", false},  {"", false},      {nullptr, false}};
  for (const Warning& w : warnings)
    EXPECT_EQ(!launcher::setup_track_image_warning(w.path).empty(), w.warned) << (w.path ? w.path : "null");
}

// With netplay on, a disc image whose mount is not accepted cannot be
// confirmed, and the disabled button says why; a refused mount (3) or a
// host without netplay leaves the choice to the game row.
TEST_F(Wizard, NetplayRefusesADiscMountThatIsNotAccepted) {
  model_->bios_offered = model_->bios_needed = 0;
  model_->game_selected = 1;
  std::strcpy(model_->game_path, "/games/disc.cue");
  std::strcpy(model_->size_text, "700 MB");
  model_->game_kind = 1;
  struct Case {
    int netplay, kind, mount;
    bool can;
  } cases[] = {{1, 1, 0, false}, {1, 1, 1, true}, {1, 0, 0, true}, {0, 1, 0, true}};
  for (const Case& c : cases) {
    model_->netplay_offered = c.netplay;
    model_->game_kind = c.kind;
    model_->disc_mount_verdict = c.mount;
    EXPECT_EQ(launcher::launcher_can_confirm_selection(model_.get()), c.can) << c.netplay << c.kind << c.mount;
    EXPECT_EQ(launcher::setup_confirm_blocker(model_.get(), false),
              c.can ? "" : "Disc mount / track layout not accepted");
  }
}

// The disc list's "(?)" shows the accepted dumps and the dumping tool with
// its address when hovered.
TEST_F(Wizard, TheDiscListHelpNamesTheDumpingTool) {
  static const launcher::DiscSlot slots[] = {{1, "Disc 1", "game1.cue"}, {2, "Disc 2", "game2.cue"}};
  model_->disc_slots = slots;
  model_->disc_count = 2;
  draw();
  draw();
  ImGuiWindow* w = ImGui::FindWindowByName("First-run setup");
  ASSERT_NE(w, nullptr);
  // Sweep the window until a tooltip opens and keep that frame's text.
  std::string shown;
  ImGuiIO& io = ImGui::GetIO();
  for (float y = w->Pos.y; y < w->Pos.y + w->Size.y && shown.empty(); y += 4)
    for (float x = w->Pos.x; x < w->Pos.x + w->Size.x && shown.empty(); x += 6) {
      io.MousePos = ImVec2(x, y);
      draw();
      if (popup_open("##Tooltip_00")) shown = text();
    }
  for (const char* piece :
       {"lumenrig games require a .cue + .bin dump", "from the original disc with redumper (https://",
        "Always point Generate at the .cue when one exists."})
    EXPECT_NE(shown.find(piece), std::string::npos) << piece << "\n" << shown;
  EXPECT_NE(launcher::setup_disc_help_text().find("\n\nAlways point Generate"), std::string::npos);
}

}  // namespace
}  // namespace launcher_test

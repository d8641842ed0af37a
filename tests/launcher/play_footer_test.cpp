// The play footer drawn headless: PLAY's enabled state, its commit through
// the mod host, the setup wizard opened by a click while PLAY is disabled,
// NETPLAY and the per-view extras.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

int commits = 0;
int commit_answer = 1;
int count_commit(void*, const char*) {
  ++commits;
  return commit_answer;
}
const char* no_error(void*) { return ""; }

class Footer : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    char name[] = "/tmp/plov_footer_XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "XBEH", 4), 4);
    close(fd);
    game_ = name;
    commits = 0;
    commit_answer = 1;
    host_.commit = count_commit;
    host_.last_error = no_error;
  }
  void TearDown() override {
    std::remove(game_.c_str());
    launcher::g_mod_commit_job = nullptr;
    Headless::TearDown();
  }
  void make_playable() {
    model_->game_selected = 1;
    std::snprintf(model_->game_path, sizeof model_->game_path, "%s", game_.c_str());
  }
  // Draws the footer; with `click` the left button goes down at `at` on
  // this frame and up on the next.
  void draw(bool click = false, ImVec2 at = ImVec2(-1, -1)) {
    ImGuiIO& io = ImGui::GetIO();
    auto body = [&] {
      const ImVec2 start = ImGui::GetCursorScreenPos();
      const float width = ImGui::GetContentRegionAvail().x;
      play_ = ImVec2(start.x + width - 105, start.y + 1.5f + 23.75f + 23);
      netplay_ = ImVec2(play_.x - 105 - 12 - 85, play_.y);
      launcher::draw_play_footer(model_.get(), theme_);
    };
    if (at.x >= 0) io.MousePos = at;
    frame(body);
    if (click) click_frames(body);
  }

  std::string game_;
  launcher::VorranLauncherCModHost host_{};
  ImVec2 play_, netplay_;
};

TEST_F(Footer, PlayCommitsTheModsAndRequestsTheLaunch) {
  make_playable();
  model_->mod_host = &host_;
  ASSERT_TRUE(launcher::launcher_can_play(model_.get()));
  draw();
  draw(true, play_);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(model_->exit_request, 1);

  // A refused commit keeps the launcher open with the status line, in the
  // Mods view.
  model_->exit_request = 0;
  commit_answer = 0;
  launcher::LauncherModCommitJob job;
  launcher::g_mod_commit_job = &job;
  draw(true, play_);
  EXPECT_EQ(model_->exit_request, 0);
  EXPECT_EQ(model_->current_view, 4);
  EXPECT_STREQ(model_->mod_status, "The mod operation failed.");

  // While the job runs, PLAY does nothing.
  model_->current_view = 0;
  job.running = 1;
  const int before = commits;
  draw(true, play_);
  EXPECT_EQ(commits, before);
  EXPECT_EQ(model_->exit_request, 0);
  job.running = 0;
}

TEST_F(Footer, ADisabledPlayOpensTheSetupWizardOnAnyClickOnlyWhenOffered) {
  for (bool offered : {false, true}) {
    model_->setup_wizard_applies = offered;
    model_->setup_wizard_open = 0;
    draw();
    draw(true, ImVec2(40, 40));  // far from the footer
    EXPECT_EQ(bool(model_->setup_wizard_open), offered);
    EXPECT_EQ(model_->exit_request, 0);
  }
  model_->setup_wizard_open = 0;
  model_->setup_wizard_applies = 0;
  draw(true, play_);
  EXPECT_EQ(model_->exit_request, 0);  // disabled: never pressed
}

// A disabled PLAY looks disabled: no vertex of the button's area carries the
// accent colour that an enabled PLAY is filled and framed with, and the
// reason stands beside it in the row, not only in its tooltip.
TEST_F(Footer, ADisabledPlayLooksDisabledAndSaysWhyBesideIt) {
  launcher::g_current_theme = &theme_;
  const launcher::ThemeColour& accent = theme_.slot(11);
  auto accent_vertices = [&] {
    const ImRect button(ImVec2(play_.x - 105 - 14, play_.y - 23 - 14), ImVec2(play_.x + 105 + 14, play_.y + 23 + 14));
    int n = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (!button.Contains(v.pos)) continue;
        const ImVec4 c = ImGui::ColorConvertU32ToFloat4(v.col);
        n += std::abs(c.x - accent.r) < 0.02f && std::abs(c.y - accent.g) < 0.02f && std::abs(c.z - accent.b) < 0.02f &&
             c.w > 0.01f;
      }
    }
    return n;
  };
  std::string logged;
  auto draw_logged = [&] {
    frame([&] {
      const ImVec2 start = ImGui::GetCursorScreenPos();
      const float width = ImGui::GetContentRegionAvail().x;
      play_ = ImVec2(start.x + width - 105, start.y + 1.5f + 23.75f + 23);
      ImGui::LogToBuffer();
      launcher::draw_play_footer(model_.get(), theme_);
      logged = ImGui::GetCurrentContext()->LogBuffer.c_str();
      ImGui::LogFinish();
    });
  };
  struct Case {
    const char* name;
    bool playable;
    int view;
    const char* reason;  // null: none shown
  } cases[] = {
      {"dashboard, no game", false, 0, "Select a valid Xbox executable first"},
      {"settings, no game", false, 1, "Select a valid Xbox executable first"},
      {"controller view, no game", false, 2, "Select a valid Xbox executable first"},
      {"dashboard, playable", true, 0, nullptr},
  };
  for (const Case& c : cases) {
    std::strcpy(model_->media_noun, "Xbox executable");
    model_->current_view = c.view;
    model_->game_selected = 0;
    model_->game_path[0] = 0;
    if (c.playable) make_playable();
    ASSERT_EQ(launcher::launcher_can_play(model_.get()), c.playable) << c.name;
    draw_logged();
    draw_logged();
    if (c.playable)
      EXPECT_GT(accent_vertices(), 0) << c.name;
    else
      EXPECT_EQ(accent_vertices(), 0) << c.name;
    EXPECT_EQ(logged.find("Select a valid") != std::string::npos, c.reason != nullptr) << c.name << ": " << logged;
    if (c.reason) EXPECT_NE(logged.find(c.reason), std::string::npos) << c.name << ": " << logged;
  }
  // A mod status takes the reason's place.
  model_->game_selected = 0;
  std::strcpy(model_->mod_status, "The mod operation failed.");
  draw_logged();
  EXPECT_NE(logged.find("The mod operation failed."), std::string::npos) << logged;
  EXPECT_EQ(logged.find("Select a valid"), std::string::npos) << logged;
  launcher::g_current_theme = nullptr;
}

TEST_F(Footer, NetplayShowsOnTheFirstViewsOnlyWhenOffered) {
  make_playable();
  for (int view : {0, 1, 2, 4}) {
    model_->netplay_offered = 1;
    model_->current_view = view;
    draw();
    draw(true, netplay_);
    EXPECT_EQ(model_->current_view, view <= 2 ? 8 : view) << view;
    EXPECT_EQ(model_->exit_request, 0) << view;
  }
  // The netplay mode view has no PLAY.
  model_->current_view = 8;
  draw(true, play_);
  EXPECT_EQ(model_->exit_request, 0);
}

TEST_F(Footer, TheDashboardsCheckboxAsksBeforeSkippingTheLauncher) {
  ImVec2 box;
  auto body = [&] {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    box = ImVec2(start.x + 8, start.y + 1.5f + 23.75f + 23);
    launcher::draw_play_footer(model_.get(), theme_);
  };
  ImGuiIO& io = ImGui::GetIO();
  frame(body);
  io.MousePos = box;
  frame(body);
  io.MouseDown[0] = true;
  frame(body);
  io.MouseDown[0] = false;
  frame(body);
  EXPECT_EQ(model_->settings.skip_launcher, 0);  // not yet: a confirmation comes first
  EXPECT_TRUE(model_->skip_confirm_open);
}

}  // namespace
}  // namespace launcher_test

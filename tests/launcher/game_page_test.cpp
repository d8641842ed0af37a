// The game page drawn headless: the picture's share of the window height,
// a window too short for a picture, the rows other consoles bring (disc
// verdict, MSU-1 offer, the disc number on the Browse button, the save row)
// and the MSU-1 patched copy written beside the ROM.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "atomic_file.h"
#include "console_options.h"
#include "file_browser.h"
#include "screens.h"
#include "options_page_support.h"
#include "screens_support.h"
#include "../support/temp_folder.h"

namespace launcher_test {
namespace {

// Shared by every test below, Msu1Patch included. State sits in two places: the model_ that each
// draw call is handed, and the launcher's global console options, so a test may have to set both
// before it draws.
class GamePage : public OptionsPage {
 protected:
  // Sets the flag and the path together, since the panel is given both through the model; a path
  // longer than the array is cut by snprintf.
  void choose(const char* path) {
    model_->game_selected = 1;
    std::snprintf(model_->game_path, sizeof model_->game_path, "%s", path);
  }
  // Returned by reference, so an assignment through it changes the launcher's own options and
  // shows in the next call that reads them.
  launcher::GameOffers& offers() { return launcher::console_options().game; }
  // The panel's content height after two frames with a window of `height`.
  float panel_height(float height) {
    // The height goes in twice: Dear ImGui takes its display size from the IO struct, while the
    // launcher has its own variable for the window height. Both must agree for the panel to be
    // laid out as in a real window.
    ImGui::GetIO().DisplaySize = ImVec2(1100, height);
    launcher::dashboard_window_height = height;
    // A window that fits its content is sized from what the frame before measured, so after a
    // change of height the first frame can still show the old size.
    for (int i = 0; i < 2; ++i) frame([&] { launcher::draw_game_panel(model_.get(), theme_, false); });
    return child("game")->Size.y;
  }
};

// The height is what remains of the window after the padding and the budget, capped at 368. With a
// padding of 8, 880 leaves 666 and is capped, 500 leaves 286, and 300 with a budget of 254 leaves
// 30. That last case shows that the function applies no lower limit itself.
TEST_F(GamePage, ThePictureTakesWhatTheRestLeavesUpTo368Pixels) {
  const float pad = ImGui::GetStyle().WindowPadding.y;
  struct Case {
    float window, budget, picture;
  } cases[] = {{880, 198, 368}, {500, 198, 500 - 2 * pad - 198}, {300, 254, 300 - 2 * pad - 254}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(launcher::game_picture_height(c.window, c.budget), c.picture);
}

TEST_F(GamePage, AWindowTooShortForAPictureKeepsTheRest) {
  const float tall = panel_height(880);
  const float short_window = panel_height(290);  // 290 - 16 - 198 < 96: no picture
  // At 880 the picture can have its full 368 pixels, so leaving it out has to shorten the panel by
  // nearly that much; 300 leaves slack for spacing.
  EXPECT_GT(tall - short_window, 300);
  EXPECT_GT(short_window, 80);  // the verdict, facts and Browse remain
  model_->game_selected = 1;
  std::snprintf(model_->game_path, sizeof model_->game_path, "/games/missing.xbe");
  std::snprintf(model_->status_line, sizeof model_->status_line,
                "A long notice that wraps across the panel width "
                "and takes more room below the picture.");
  EXPECT_LT(panel_height(880), tall + 60);  // the notice's room comes out of the picture
}

TEST_F(GamePage, TheGameFilePickerUsesTheNounAndTheProfilesFilters) {
  // Sends the request to the built-in browser, whose state the test can read. The variable
  // outlives this test, so the desktop picker's test has to unset it.
  setenv("VORRAN_UI_BUILTIN_FILE_PICKER", "1", 1);
  launcher::g_file_browser = {};
  struct Case {
    const char* noun;
    const char* title;
  } cases[] = {{"XBE", "Select XBE"}, {"", "Select ROM"}};
  // An empty noun falls back to "ROM".
  for (const Case& c : cases) {
    std::snprintf(model_->media_noun, sizeof model_->media_noun, "%s", c.noun);
    launcher::request_game_file_picker(model_.get());
    ASSERT_TRUE(launcher::g_file_browser.open);
    EXPECT_STREQ(launcher::g_file_browser.title, c.title);
    EXPECT_EQ(launcher::g_file_browser.patterns, (std::vector<std::string>{"*.xbe", "*.iso", "*.xiso"}));
    // The callback is moved out before the browser is reset, because the reset would destroy it
    // along with the rest of the state.
    auto done = std::move(launcher::g_file_browser.callback);
    launcher::g_file_browser = {};
    done(nullptr);  // a cancel selects nothing
    EXPECT_FALSE(model_->game_selected);
  }
}

// When the desktop picker fails, the page under Browse says why, as the
// picker's failure names it: a path too long to take is not a picker that
// could not run.
TEST_F(GamePage, AFailedDesktopPickNamesItsCause) {
  // This folder becomes the whole PATH, so the only zenity that can be found there is the script
  // written for each case.
  plov_support::temp_folder bin{"plov-game-picker"};
  // A slash and 600 letters make 601 bytes, over the 511 named in the expected message.
  const std::string long_path = "/" + std::string(600, 'p');
  struct Case {
    const char* name;
    std::string answer;  // the fake zenity's shell commands
    const char* shown;   // null: no failure text
  } cases[] = {
      {"a path longer than the game path", "echo " + long_path,
       "The desktop file picker could not be used: zenity printed a path longer than 511 bytes."},
      {"an unknown exit", "exit 3", "The desktop file picker could not be used: zenity exited 3."},
      {"a cancel", "exit 1", nullptr},
  };
  const char* old_path = std::getenv("PATH");
  // Copied before setenv runs, since the pointer getenv returned may not survive a change to the
  // variable.
  const std::string kept_path = old_path ? old_path : "";
  unsetenv("VORRAN_UI_BUILTIN_FILE_PICKER");
  setenv("PATH", std::string(bin.path()).c_str(), 1);
  for (const Case& c : cases) {
    const std::string zenity = std::string(bin.path()) + "/zenity";
    {
      // The inner block closes the stream before the launcher starts the script: the text must be
      // flushed by then, and Linux refuses to execute a file that is still open for writing.
      std::ofstream out(zenity);
      // With PATH cut down to one folder the script cannot reach other programs by name. It names
      // its shell by full path and its answers use only echo and exit, which the shell has built
      // in.
      out << "#!/bin/sh\n" << c.answer << "\n";
    }
    ::chmod(zenity.c_str(), 0755);
    // Both globals are cleared for each case, so that a failure or an open browser from the case
    // before cannot decide this one.
    launcher::g_picker_desktop_failed = false;
    launcher::g_file_browser = {};
    ::testing::internal::CaptureStderr();
    launcher::request_game_file_picker(model_.get());
    ::testing::internal::GetCapturedStderr();
    std::string text;
    for (int i = 0; i < 2; ++i)
      frame([&] {
        ImGui::LogToBuffer();
        launcher::draw_game_panel(model_.get(), theme_, false);
        // The log buffer holds the text of the widgets drawn since LogToBuffer. It has to be
        // copied before LogFinish, which empties it. Each frame overwrites the copy, so the checks
        // see the second frame.
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
      });
    if (c.shown) EXPECT_NE(text.find(c.shown), std::string::npos) << c.name << "\n" << text;
    // Checked in both directions: a failure must be shown, and a cancel, which zenity reports as
    // exit 1, must not be shown as one.
    EXPECT_EQ(text.find("could not be used") != std::string::npos, c.shown != nullptr) << c.name << "\n" << text;
    // In each case the script did run, so the message must not claim otherwise.
    EXPECT_EQ(text.find("could not run"), std::string::npos) << c.name << "\n" << text;
    launcher::g_file_browser = {};
  }
  // The environment belongs to the whole process, so later tests would otherwise search only the
  // temporary folder.
  setenv("PATH", kept_path.c_str(), 1);
  launcher::g_picker_desktop_failed = false;
}

// Rows add up on a base of 198: identity 56, disc checklist 120, several discs 62, battery save
// 96, pass code 96, MSU-1 offer 198, and 194 for kernel and fallback together. A disc game with
// identity and two discs thus needs 198 + 120 + 56 + 62 = 436.
TEST_F(GamePage, TheBudgetBelowThePictureGrowsWithEachRowShown) {
  // Static because the model keeps a pointer to the slots and lives longer than the test body.
  static const launcher::DiscSlot kTwo[] = {{1, nullptr, "/d/1.cue"}, {2, nullptr, "/d/2.cue"}};
  struct Case {
    bool disc, identity, discs, battery, pass, kernel, msu1, skipped, fallback;
    float budget;
  } cases[] = {
      {false, false, false, false, false, false, false, false, false, 198},
      {false, true, false, false, false, false, false, false, false, 254},
      {true, false, false, false, false, false, false, false, false, 318},
      {true, true, true, false, false, false, false, false, false, 374 + 62},
      {false, false, false, true, true, false, false, false, false, 198 + 96 + 96},
      {false, false, false, false, false, true, false, false, true, 198 + 110 + 84},
      {false, false, false, false, false, false, true, false, false, 198 + 198},
      {false, false, false, false, false, false, true, true, false, 198},  // a skipped offer takes no room
  };
  for (const Case& c : cases) {
    // Clears what the last case left in the global options. The model is not covered by this, so
    // each of its fields used here is assigned again in every case.
    launcher::reset_console_options();
    offers().disc_based = c.disc;
    model_->disc_slots = kTwo;
    model_->disc_count = c.discs ? 2 : 0;
    launcher::console_options().saves.battery_save_path = c.battery ? "/s/game.srm" : nullptr;
    launcher::console_options().saves.pass_code_file = c.pass ? "/s/code.txt" : nullptr;
    model_->bios_needed = c.kernel;
    offers().msu1_offered = c.msu1;
    offers().msu1_skipped = c.skipped;
    EXPECT_FLOAT_EQ(launcher::game_panel_budget(model_.get(), c.identity, c.fallback), c.budget)
        << c.disc << c.identity << c.discs << c.battery << c.pass << c.kernel << c.msu1 << c.fallback;
    // Either kind of save brings up the save row, though the budget counts 96 for each kind.
    EXPECT_EQ(launcher::game_save_row_shown(model_.get()), c.battery || c.pass);
    EXPECT_EQ(launcher::msu1_offer_shown(model_.get()), c.msu1 && !c.skipped);
  }
}

// The number is the slot index plus one and appears only with more than one disc. The label takes
// " / SBI" whenever it is offered, but the title takes it only when there is no number. The label
// is cut to 47 bytes; the title, 50 bytes in the last case, is not.
TEST_F(GamePage, TheBrowseLabelNamesTheCurrentDiscOnlyWithSeveralDiscs) {
  static const launcher::DiscSlot kDiscs[] = {{1, nullptr, "/d/1.cue"}, {2, nullptr, "/d/2.cue"}};
  struct Case {
    const char* noun;
    int discs, current;
    bool sbi;
    const char *label, *title;
  } cases[] = {
      {"XBE", 0, 0, false, "Browse For XBE", "Select XBE"},
      {"Disc", 1, 0, false, "Browse For Disc", "Select Disc"},
      {"Disc", 2, 1, false, "Browse For Disc 2", "Select Disc 2"},
      {"Disc", 2, 0, true, "Browse For Disc 1 / SBI", "Select Disc 1"},
      {"Disc", 1, 0, true, "Browse For Disc / SBI", "Select Disc / SBI"},
      {"", 0, 0, false, "Browse For ROM", "Select ROM"},
      // Cut to 47 bytes.
      {"PlayStation disc image in a Redump layout", 2, 1, true, "Browse For PlayStation disc image in a Redump l",
       "Select PlayStation disc image in a Redump layout 2"},
  };
  for (const Case& c : cases) {
    std::snprintf(model_->media_noun, sizeof model_->media_noun, "%s", c.noun);
    model_->disc_slots = kDiscs;
    model_->disc_count = c.discs;
    model_->current_disc_slot = c.current;
    offers().subchannel_offered = c.sbi;
    EXPECT_EQ(launcher::game_browse_label(model_.get()), c.label);
    EXPECT_EQ(launcher::game_browse_title(model_.get()), c.title);
  }
  // Choosing a disc moves the number on the button and stays within the set.
  model_->disc_count = 2;
  offers().subchannel_offered = 0;
  // Slots count from 0 and the saved disc number from 1, so an index of 9 among two discs ends at
  // slot 1, disc 2.
  launcher::select_disc(model_.get(), 9);
  EXPECT_EQ(launcher::game_browse_label(model_.get()), "Browse For PlayStation disc image in a Redump l");
  EXPECT_EQ(model_->current_disc_slot, 1);
  EXPECT_EQ(model_->settings.disc_number, 2);
}

// Without a game the host's verdict is ignored, even a good one. Verdicts 1 to 3 have their own
// texts; any other tested number, 0 or 7, reads as not recognized.
TEST_F(GamePage, TheDiscVerdictAndChecklistFollowTheHostsFacts) {
  struct Case {
    bool game;
    int verdict;
    const char* text;
    launcher::VerdictTone tone;
    launcher::VerdictIcon icon;
  } cases[] = {
      {false, 1, "No disc selected", launcher::VerdictTone::kMuted, launcher::VerdictIcon::kNone},
      {true, 1, "Disc verified", launcher::VerdictTone::kSuccess, launcher::VerdictIcon::kOk},
      {true, 2, "Disc verified (warnings)", launcher::VerdictTone::kWarning, launcher::VerdictIcon::kWarn},
      {true, 3, "Disc verification failed", launcher::VerdictTone::kFailed, launcher::VerdictIcon::kBad},
      {true, 0, "Disc not recognized", launcher::VerdictTone::kWarning, launcher::VerdictIcon::kNone},
      {true, 7, "Disc not recognized", launcher::VerdictTone::kWarning, launcher::VerdictIcon::kNone},
  };
  for (const Case& c : cases) {
    model_->game_selected = c.game;
    std::snprintf(model_->game_path, sizeof model_->game_path, "%s", c.game ? "/d/game.cue" : "");
    model_->host_verdict = c.verdict;
    const launcher::DiscStatus s = launcher::disc_verdict_status(model_.get());
    EXPECT_STREQ(s.text, c.text);
    EXPECT_EQ(s.tone, c.tone) << c.text;
    EXPECT_EQ(s.icon, c.icon) << c.text;
  }

  // Flattens the rows to "label=value/mark;" so that one comparison covers their order, number and
  // content. In the expected strings mark 1 goes with a fact that is present or matches, 2 with
  // one missing or mismatched, and 0 with one that is not judged.
  auto rows = [this] {
    std::ostringstream out;
    for (const launcher::DiscCheckRow& r : launcher::disc_checklist_rows(model_.get()))
      out << r.label << "=" << r.value << "/" << r.mark << ";";
    return out.str();
  };
  const std::string dash = "\xE2\x80\x94";
  model_->game_selected = 0;
  model_->game_path[0] = '\0';
  offers().online_offered = 1;
  EXPECT_EQ(rows(), "Serial=" + dash + "/2;Region=" + dash + "/2;ISO header=" + dash + "/0;SBI File=" + dash + "/0;");
  choose("/d/game.cue");
  // A reference into the global options, so rows() sees each change. The steps build on each
  // other: a fact that is not assigned again keeps its value from the step before.
  launcher::DiscFacts& d = offers().disc;
  std::snprintf(d.serial, sizeof d.serial, "SLUS-00594");
  std::snprintf(d.region, sizeof d.region, "NTSC-U");
  d.iso_header_ok = 1;
  d.subchannel_state = 1;
  d.track_count = 0;
  std::snprintf(d.track_note, sizeof d.track_note, "This project needs 2 tracks.");
  EXPECT_EQ(rows(), "Serial=SLUS-00594/1;Region=NTSC-U/1;ISO header=OK/1;SBI File=Missing/2;Tracks=" + dash + "/2;");
  EXPECT_STREQ(launcher::disc_track_warning(model_.get()), "This project needs 2 tracks.");
  d.iso_header_ok = 0;
  d.subchannel_state = 2;
  d.track_count = 2;
  // The note is still set, but a matching count turns the row good and silences the warning.
  d.tracks_match = 1;
  EXPECT_EQ(rows(), "Serial=SLUS-00594/1;Region=NTSC-U/1;ISO header=Mismatch/2;SBI File=OK/1;Tracks=2/1;");
  EXPECT_EQ(launcher::disc_track_warning(model_.get()), nullptr);
  d.subchannel_state = 0;
  offers().online_offered = 0;
  // The count and the note are still set and the match flag is off, yet neither a Tracks row nor a
  // warning is expected now that online play is not offered.
  d.tracks_match = 0;
  EXPECT_EQ(rows(), "Serial=SLUS-00594/1;Region=NTSC-U/1;ISO header=Mismatch/2;SBI File=N/A/0;");
  EXPECT_EQ(launcher::disc_track_warning(model_.get()), nullptr);
}

TEST_F(GamePage, ADiscConsoleDrawsTheChecklistAndTheMsu1OfferUntilSkipped) {
  static const launcher::DiscSlot kDiscs[] = {{1, "Disc 1", "/d/1.cue"}, {2, "Disc 2", "/d/2.cue"}};
  model_->disc_slots = kDiscs;
  model_->disc_count = 2;
  auto checklist = [] {
    ImGuiWindow* game = child("game");
    // Dear ImGui keeps a table's record after the frame that drew it, so this also finds one drawn
    // earlier. The check for no checklist must therefore come before the first frame with
    // disc_based set.
    return game && ImGui::TableFindByID(game->GetIDNoKeepAlive("verdict_checklist")) != nullptr;
  };
  frame([&] { launcher::draw_game_panel(model_.get(), theme_, false); });
  EXPECT_FALSE(checklist());  // the Xbox panel has its verdict line instead
  offers().disc_based = 1;
  frame([&] { launcher::draw_game_panel(model_.get(), theme_, false); });
  EXPECT_TRUE(checklist());
  // Draws a new frame on each call, so each check reflects the flags set just before it.
  auto offer_drawn = [this] {
    frame([&] { launcher::draw_game_panel(model_.get(), theme_, false); });
    const auto drawn = children_drawn();
    return std::count(drawn.begin(), drawn.end(), "msu1_patch_block");
  };
  EXPECT_EQ(offer_drawn(), 0);
  offers().msu1_offered = 1;
  EXPECT_EQ(offer_drawn(), 1);
  launcher::skip_msu1_patch(model_.get());
  EXPECT_EQ(offer_drawn(), 0);
}

class Msu1Patch : public GamePage {
 protected:
  std::string at(const char* name) { return (dir_ / name).string(); }
  // The temporary stream closes at the end of the statement, so the bytes are in the file when the
  // next step reads it. An existing file is emptied first.
  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A file that cannot be opened reads as an empty string, so a comparison with expected bytes
  // also fails when the file is missing.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Must stay declared before dir_, which is initialised from it; members are initialised in order
  // of declaration.
  plov_support::temp_folder folder_{"plov-msu1"};
  std::filesystem::path dir_ = folder_.path();
};

// An IPS record is a 3-byte offset, a 2-byte length and the data, high byte first. The explicit
// length of 5 is needed because the header's zero bytes would otherwise end the string. "abcdefgh"
// becomes "abXYefgh", and the write at offset 8, just past the end, makes it nine bytes.
TEST_F(Msu1Patch, PatchROMWritesAPatchedCopyBesideTheUntouchedOriginal) {
  // An IPS patch: "PATCH", a record at offset 2 writing "XY", one growing
  // the file at offset 8 with "Z", "EOF".
  const std::string ips = std::string("PATCH") + std::string("\x00\x00\x02\x00\x02", 5) + "XY" +
                          std::string("\x00\x00\x08\x00\x01", 5) + "Z" + "EOF";
  write(at("game.sfc"), "abcdefgh");
  write(at("msu1.ips"), ips);
  choose(at("game.sfc").c_str());
  offers().msu1_offered = 1;
  std::snprintf(offers().msu1_patch_path, sizeof offers().msu1_patch_path, "%s", at("msu1.ips").c_str());
  ASSERT_TRUE(launcher::write_msu1_patched_rom(model_.get())) << model_->status_line;
  EXPECT_EQ(read(at("game (MSU-1).sfc")), "abXYefghZ");
  EXPECT_EQ(read(at("game.sfc")), "abcdefgh");
  EXPECT_FALSE(launcher::msu1_offer_shown(model_.get()));

  // Failures keep the offer, write nothing and say why.
  struct Case {
    const char* rom;
    const char* patch;
    const char* notice;
  } cases[] = {
      {"missing.sfc", "msu1.ips", "The ROM could not be read for patching."},
      {"game.sfc", "missing.ips", "The MSU-1 patch could not be read."},
      {"game.sfc", "broken.ips", "The MSU-1 patch does not apply to this ROM."},
      {"folder.sfc", "msu1.ips", "The ROM could not be read for patching."},
  };
  write(at("broken.ips"), "PATCH\x00\x00");
  // A folder under the ROM's name exists but cannot be read as a file, and must give the same
  // notice as a missing one.
  std::filesystem::create_directory(dir_ / "folder.sfc");
  for (const Case& c : cases) {
    // The copy from the success above, if left, would fail the check that nothing was written.
    std::filesystem::remove(at("game (MSU-1).sfc"));
    // A successful patch withdraws the offer, so it is made again here; the check below then shows
    // that a failure leaves it standing.
    offers().msu1_offered = 1;
    choose(at(c.rom).c_str());
    std::snprintf(offers().msu1_patch_path, sizeof offers().msu1_patch_path, "%s", at(c.patch).c_str());
    EXPECT_FALSE(launcher::write_msu1_patched_rom(model_.get())) << c.rom << " " << c.patch;
    EXPECT_STREQ(model_->status_line, c.notice);
    EXPECT_TRUE(launcher::msu1_offer_shown(model_.get()));
    EXPECT_FALSE(std::filesystem::exists(at("game (MSU-1).sfc")));
  }
}

// The patched copy never takes the ROM's place nor writes into it: a name
// that already leads to the ROM (a link or a hard link) is refused, as are a
// FIFO without a reader and a folder, each within a second.
TEST_F(Msu1Patch, TheCopyNeverReplacesOrWritesIntoTheRom) {
  const std::string ips = std::string("PATCH") + std::string("\x00\x00\x02\x00\x02", 5) + "XY" + "EOF";
  write(at("msu1.ips"), ips);
  // Shortens the wait for a FIFO's reader to a tenth of a second, so that the refusal falls well
  // inside the one-second limit. The setting is global and is put back at the end.
  launcher::set_fifo_reader_wait(std::chrono::milliseconds(100));
  const struct {
    const char* node;
    const char* notice;  // the status line, or null when the copy is written
  } cases[] = {
      {"link to the ROM", "The patched ROM would replace the original; nothing was written."},
      {"hard link to the ROM", "The patched ROM would replace the original; nothing was written."},
      {"FIFO", "The patched ROM could not be written beside the original."},
      {"folder", "The patched ROM could not be written beside the original."},
      {"sparse file", nullptr},
  };
  for (const auto& c : cases) {
    // Runs before the ROM is written again. It removes a link itself rather than what the link
    // leads to, and a folder as well as a file.
    std::filesystem::remove_all(dir_ / "game (MSU-1).sfc");
    write(at("game.sfc"), "abcdefgh");
    const std::string copy = at("game (MSU-1).sfc");
    const std::string node = c.node;
    // The relative target is resolved from the link's own folder, which is where the ROM is.
    if (node == "link to the ROM") std::filesystem::create_symlink("game.sfc", copy);
    if (node == "hard link to the ROM") std::filesystem::create_hard_link(at("game.sfc"), copy);
    if (node == "FIFO") ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
    if (node == "folder") std::filesystem::create_directory(copy);
    if (node == "sparse file") {
      write(copy, "");
      // Gives the file a length of 1 GiB without storing the data. The copy must still be written
      // within the second, and none of the old length may remain: the read below expects exactly
      // eight bytes.
      ASSERT_EQ(::truncate(copy.c_str(), 1ll << 30), 0);
    }
    choose(at("game.sfc").c_str());
    offers().msu1_offered = 1;
    std::snprintf(offers().msu1_patch_path, sizeof offers().msu1_patch_path, "%s", at("msu1.ips").c_str());
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    const bool written = launcher::write_msu1_patched_rom(model_.get());
    ::testing::internal::GetCapturedStderr();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << node;
    EXPECT_EQ(written, c.notice == nullptr) << node;
    if (c.notice) EXPECT_STREQ(model_->status_line, c.notice) << node;
    // Checked for every node, as a write through either link would show up in the ROM itself.
    EXPECT_EQ(read(at("game.sfc")), "abcdefgh") << node;
    if (!c.notice) EXPECT_EQ(read(copy), "abXYefgh") << node;
  }
  launcher::set_fifo_reader_wait(std::chrono::milliseconds(launcher::kFifoReaderWaitMs));
}

}  // namespace
}  // namespace launcher_test

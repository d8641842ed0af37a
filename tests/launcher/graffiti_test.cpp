// The graffiti screen against a scripted console tools record that serves a
// 3-design gallery: the space check on a changed game or storage, install,
// view and delete requests with their digests, and picture refusals. The
// pictures are written by ImageMagick.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "graffiti.h"
#include "launcher_test_support.h"
#include "screens.h"
#include "screens_support.h"
#include "../support/temp_folder.h"

namespace launcher_test {
namespace {

using launcher::QuorvinConsoleTools;
using launcher::SavedDesign;

// One staging call as the screen made it. stage_art fills everything but slot and sha, stage_saved
// only kind, game, slot and sha; the fields a call does not carry keep their zero or empty
// defaults, so a test should check only those that belong to its kind.
struct Request {
  std::string kind;  // "inspect", "install", "load", "delete"
  std::string game, source, sha;
  int size = 0, fit = 0, detail = 0, width = 0, height = 0;
  uint32_t slot = 0;
};

// What the callbacks read and write: calls are logged and counted here, and the gallery is served
// from here. The designs point into thumb, so it must not be resized once SetUp has filled the
// list.
struct Responder {
  std::vector<Request> requests;
  std::vector<SavedDesign> designs;
  std::vector<uint8_t> thumb = std::vector<uint8_t>(8 * 8 * 4, 200);
  int saves = 0;
  int polls = 0;
};
// The callbacks ignore their context pointer and find the running test's Responder through this
// global, so SetUp must set it before the screen can make a call.
Responder* g_responder = nullptr;

int stage_art(void*, const char* game, const char* source, int size, int fit, int detail, const unsigned char* pixels,
              int width, int height) {
  // An inspect request comes without pixels, so a null pointer tells the two kinds apart. game and
  // source are turned into strings and must not be null, even when no picture is chosen.
  g_responder->requests.push_back({pixels ? "install" : "inspect", game, source, "", size, fit, detail, width, height});
  return 1;
}
int stage_saved(void*, const char* game, const char* action, uint32_t slot, const char* sha) {
  Request r;
  r.kind = action;
  r.game = game;
  r.slot = slot;
  r.sha = sha;
  g_responder->requests.push_back(r);
  return 1;
}
int design_info(void*, int index, SavedDesign* out) {
  // An index outside the list reports 0 and leaves *out as it was.
  if (index < 0 || index >= int(g_responder->designs.size())) return 0;
  *out = g_responder->designs[size_t(index)];
  return 1;
}
void save_choice(void*) { ++g_responder->saves; }
void poll(void*) { ++g_responder->polls; }

int uploads = 0;
// Ids start at 1 and rise with each upload, so 0 can stand for no texture and an unchanged id
// proves that nothing was uploaded again. The counter runs on across tests, so they compare ids
// and expect no fixed number.
launcher::Texture fake_upload(const uint8_t*, int w, int h) { return {uint32_t(++uploads), w, h}; }
void fake_release(launcher::Texture* t) { *t = {}; }

class Graffiti : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    g_responder = &responder_;
    // Screen state and texture functions are globals, so both are set afresh before the first
    // frame; a path or picture left over from another test could change whether a request is sent.
    launcher::g_graffiti = {};
    launcher::g_graffiti_textures = {fake_upload, fake_release};
    tools_ = std::make_unique<QuorvinConsoleTools>();
    QuorvinConsoleTools& t = *tools_;
    t.import_enabled = 1;
    // -1 means that the number of free slots is not known. A new space check puts it back to this
    // value, and install treats it as room available.
    t.slot_count = -1;
    t.preview_slot = -1;
    t.stage_artwork_import_request = stage_art;
    t.stage_saved_design_request = stage_saved;
    t.console_tools_design_info = design_info;
    t.save_console_choice = save_choice;
    t.read_image_import_result = poll;
    std::strcpy(t.storage_path, "/saves");
    launcher::g_console_tools = tools_.get();
    std::strcpy(model_->game_path, "/games/jsrf.xbe");
    model_->game_selected = 1;
    for (uint32_t i = 0; i < 3; ++i) {
      SavedDesign d{};
      // Slots run 0, 5, 10 while indexes run 0, 1, 2, so a request that sent the index in place of
      // the slot would fail for designs 1 and 2.
      d.slot = i * 5;
      d.size_class = i;
      d.detail = i == 2 ? 4 : 1;
      d.width = i == 1 ? 0 : 128;  // design 1 has no full-size artwork
      d.height = 128;
      d.flag = 1;
      d.thumb_width = d.thumb_height = i == 0 ? 0 : 8;  // design 0 has no thumbnail
      d.thumbnail = i == 0 ? nullptr : responder_.thumb.data();
      // Pads the number with zeros to 64 digits: design 2 gets sixty zeros and then 1002, so each
      // design can be told by its digest.
      std::snprintf(d.sha256, sizeof d.sha256, "%064u", 1000 + i);
      responder_.designs.push_back(d);
    }
  }
  void TearDown() override {
    // The global is a raw pointer to the record in tools_, which dies with the fixture, so it has
    // to be dropped here.
    launcher::g_console_tools = nullptr;
    launcher::g_graffiti = {};
    Headless::TearDown();
  }
  // The host's answer to the inspect request: free slots and the gallery.
  void answer_with_gallery(int free_slots) {
    tools_->slot_count = free_slots;
    tools_->design_count = uint32_t(responder_.designs.size());
    tools_->gallery_loaded = 1;
    // The raised number marks the gallery as a new one; the next graffiti_sync_textures goes by it
    // and also drops the selection.
    ++tools_->gallery_generation;
  }
  std::string picture(const std::string& name, const std::string& size) {
    const std::string path = (scratch_ / name).string();
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. If convert fails, the path is still returned.
    EXPECT_EQ(run_command("convert -size " + size + " xc:red " + shell_quote(path), scratch_).status, 0);
    return path;
  }

  // scratch_ is initialised from folder_, so folder_ must stay declared before it.
  plov_support::temp_folder folder_{"graffiti"};
  fs::path scratch_ = folder_.path();
  Responder responder_;
  std::unique_ptr<QuorvinConsoleTools> tools_;
};

TEST_F(Graffiti, AChangedGameOrStorageSendsANewSpaceCheckAndEmptiesTheGrid) {
  EXPECT_TRUE(launcher::graffiti_frame_start(model_.get()));
  ASSERT_EQ(responder_.requests.size(), 1u);
  // A reference into the vector, good only until the next request is recorded, since push_back may
  // move the elements. The checks on it therefore come before the storage path changes.
  const Request& r = responder_.requests[0];
  EXPECT_EQ(r.kind, "inspect");
  EXPECT_EQ(r.game, "/games/jsrf.xbe");
  EXPECT_EQ(r.source, "");
  EXPECT_EQ(r.detail, 1);
  EXPECT_EQ(responder_.saves, 1);  // the console choice is saved first
  answer_with_gallery(4);
  launcher::graffiti_frame_start(model_.get());
  EXPECT_EQ(responder_.requests.size(), 1u);  // unchanged: nothing new is asked
  launcher::graffiti_sync_textures();
  // Design 0 has no thumbnail but still takes an entry, which keeps thumbnail indexes equal to
  // design indexes.
  EXPECT_EQ(launcher::g_graffiti.thumbnails.size(), 3u);

  // The gallery on hand belongs to the old storage, so the new check drops it at once, before the
  // host replies, and the sync that follows empties the grid.
  std::strcpy(tools_->storage_path, "/other-saves");
  launcher::graffiti_frame_start(model_.get());
  EXPECT_EQ(responder_.requests.size(), 2u);
  EXPECT_FALSE(tools_->gallery_loaded);
  EXPECT_EQ(tools_->slot_count, -1);
  launcher::graffiti_sync_textures();
  EXPECT_TRUE(launcher::g_graffiti.thumbnails.empty());

  std::strcpy(model_->game_path, "/games/other.xbe");
  launcher::graffiti_frame_start(model_.get());
  EXPECT_EQ(responder_.requests.back().game, "/games/other.xbe");

  // No game: no request, and the status asks for one.
  model_->game_path[0] = 0;
  const size_t before = responder_.requests.size();
  launcher::graffiti_frame_start(model_.get());
  EXPECT_EQ(responder_.requests.size(), before);
  bool notice;
  EXPECT_STREQ(launcher::graffiti_status_line(model_.get(), &notice),
               "Choose your game on the main screen to see available graffiti slots and save space.");
  // Without image import the screen does nothing at all.
  tools_->import_enabled = 0;
  EXPECT_FALSE(launcher::graffiti_frame_start(model_.get()));
}

// A space check the host never answers does not read "Checking..." for
// ever: after the wait the screen says that the host program has not
// answered, and an answer that comes later replaces that.
TEST_F(Graffiti, AHostThatDoesNotAnswerIsNamedAfterTheWait) {
  // Plays a host that takes the request and then stays silent: pending is set and not cleared
  // until a step answers. Only a lambda without captures converts to a plain function pointer, so
  // it reaches the record through the global.
  tools_->stage_artwork_import_request = [](void*, const char*, const char*, int, int, int, const unsigned char*, int,
                                            int) {
    launcher::g_console_tools->request_pending = 1;
    std::snprintf(launcher::g_console_tools->status, sizeof launcher::g_console_tools->status,
                  "Checking available save space...");
    return 1;
  };
  std::string text;
  // Draws one frame per half second of simulated time, so 10 seconds take 20 frames, and text ends
  // up with the last frame's words. The log must be copied before LogFinish, which empties the
  // buffer.
  auto draw_for = [&](double seconds) {
    ImGui::GetIO().DeltaTime = 0.5f;
    for (double waited = 0; waited < seconds; waited += 0.5)
      frame([&] {
        ImGui::LogToBuffer();
        launcher::draw_quorvin_image_import(model_.get(), theme_);
        text = ImGui::GetCurrentContext()->LogBuffer.c_str();
        ImGui::LogFinish();
      });
  };
  const std::string silent = "The host program has not answered for";
  // The waits add up: the first three steps end after about 1, 11 and 17 seconds of silence. The
  // third looks for the leading digit only, so a count from 10 to 19 matches.
  struct Step {
    double seconds;  // drawn for this long
    bool answer;     // the host answers first
    const char* shown;
    const char* hidden;
  } steps[] = {
      {1, false, "Checking available save space...", silent.c_str()},
      {10, false, "Checking free slots and save space...", silent.c_str()},
      {6, false, "The host program has not answered for 1", "Checking"},
      {1, true, "12 designs fit", silent.c_str()},
  };
  for (const Step& step : steps) {
    if (step.answer) {
      tools_->request_pending = 0;
      std::snprintf(tools_->capacity, sizeof tools_->capacity, "12 designs fit");
      tools_->status[0] = 0;
    }
    draw_for(step.seconds);
    EXPECT_NE(text.find(step.shown), std::string::npos) << step.shown << "\n" << text;
    EXPECT_EQ(text.find(step.hidden), std::string::npos) << step.hidden << "\n" << text;
  }
}

TEST_F(Graffiti, ViewAndDeleteNameTheSelectedDesignByItsDigest) {
  launcher::graffiti_frame_start(model_.get());
  answer_with_gallery(4);
  launcher::graffiti_sync_textures();
  // Design 0 has no thumbnail: no texture, but it can still be selected.
  EXPECT_EQ(launcher::g_graffiti.thumbnails[0].id, 0u);
  EXPECT_NE(launcher::g_graffiti.thumbnails[1].id, 0u);
  launcher::g_graffiti.selected = 2;
  ASSERT_TRUE(launcher::graffiti_view_selected(model_.get()));
  EXPECT_EQ(responder_.requests.back().kind, "load");
  EXPECT_EQ(responder_.requests.back().slot, 10u);
  EXPECT_EQ(responder_.requests.back().sha, std::string(60, '0') + "1002");
  launcher::g_graffiti.selected = 1;
  // Asking only raises the question; the delete request goes out with graffiti_confirm_delete, for
  // the design selected here.
  ASSERT_TRUE(launcher::graffiti_ask_delete_selected());
  EXPECT_TRUE(launcher::g_graffiti.open_delete);
  ASSERT_TRUE(launcher::graffiti_confirm_delete(model_.get()));
  EXPECT_EQ(responder_.requests.back().kind, "delete");
  EXPECT_EQ(responder_.requests.back().slot, 5u);
  EXPECT_EQ(responder_.requests.back().sha, std::string(60, '0') + "1001");
  // A new gallery clears the selection.
  ++tools_->gallery_generation;
  launcher::graffiti_sync_textures();
  EXPECT_EQ(launcher::g_graffiti.selected, -1);
  // Both modes draw over the gallery without a GL context.
  for (int mode : {0, 1}) {
    launcher::g_graffiti.mode = mode;
    frame([&] { launcher::draw_quorvin_image_import(model_.get(), theme_); });
  }
}

TEST_F(Graffiti, InstallSendsThePicturesPixelsWithTheChoices) {
  launcher::graffiti_frame_start(model_.get());
  answer_with_gallery(0);
  EXPECT_FALSE(launcher::graffiti_install(model_.get()));  // no picture yet
  const std::string art = picture("art.png", "6x3");
  launcher::on_graffiti_image_picked(art.c_str());
  ASSERT_EQ(launcher::g_graffiti.width, 6);
  EXPECT_FALSE(launcher::graffiti_install(model_.get()));  // no free slot
  tools_->slot_count = -1;                                 // unknown counts as free
  launcher::g_graffiti.size = 4;
  launcher::g_graffiti.fit = 1;
  // The choice is an index and not the factor itself: 2 is sent as 4, just as the untouched choice
  // went out as 1 in the space check.
  launcher::g_graffiti.detail = 2;
  ASSERT_TRUE(launcher::graffiti_install(model_.get()));
  const Request& r = responder_.requests.back();
  EXPECT_EQ(r.kind, "install");
  EXPECT_EQ(r.source, art);
  EXPECT_EQ(r.size, 4);
  EXPECT_EQ(r.fit, 1);
  EXPECT_EQ(r.detail, 4);
  EXPECT_EQ(r.width, 6);
  EXPECT_EQ(r.height, 3);
}

TEST_F(Graffiti, TooLargeOrUnreadablePicturesAreRefusedAndThePreviousOneStays) {
  const std::string good = picture("good.png", "4x4");
  launcher::on_graffiti_image_picked(good.c_str());
  ASSERT_EQ(launcher::g_graffiti.width, 4);
  launcher::graffiti_sync_textures();
  // Kept for comparison: a refused picture that was uploaded anyway, or a needless second upload
  // of the good one, would show as a different id.
  const uint32_t texture = launcher::g_graffiti.texture.id;
  EXPECT_NE(texture, 0u);
  for (const std::string& bad :
       {picture("wide.png", "8193x1"), picture("tall.png", "1x8193"), (scratch_ / "missing.png").string()}) {
    launcher::on_graffiti_image_picked(bad.c_str());
    EXPECT_EQ(launcher::g_graffiti.error, launcher::kGraffitiImageRefused) << bad;
    EXPECT_EQ(launcher::g_graffiti.image_path, good);
    EXPECT_EQ(launcher::g_graffiti.width, 4);
    launcher::graffiti_sync_textures();
    EXPECT_EQ(launcher::g_graffiti.texture.id, texture);
  }
  // The largest accepted side still loads and clears the error.
  const std::string edge = picture("edge.png", "8192x1");
  launcher::on_graffiti_image_picked(edge.c_str());
  EXPECT_EQ(launcher::g_graffiti.width, 8192);
  EXPECT_TRUE(launcher::g_graffiti.error.empty());
  launcher::on_graffiti_image_picked(nullptr);  // a cancel changes nothing
  EXPECT_EQ(launcher::g_graffiti.image_path, edge);
}

// Detail 0 counts the save alone. Detail 1 doubles both sides, so the third case adds 384 * 256
// pixels * 4 * 4 bytes + 88 = 1572952 to 925602, about 2440 KiB. Detail 2 multiplies the pixels by
// 16 instead of 4.
TEST_F(Graffiti, NewDesignSizesCountTheNativeSaveAndTheSharperArtwork) {
  struct Case {
    int size, detail;
    double kib;
  } cases[] = {{0, 0, 121762 / 1024.0},
               {4, 0, 1848226 / 1024.0},
               {2, 1, (925602 + 384.0 * 256 * 4 * 4 + 88) / 1024},
               {4, 2, (1848226 + 1024.0 * 256 * 16 * 4 + 88) / 1024}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(launcher::graffiti_new_design_kib(c.size, c.detail), c.kib);
  // 121762 / 1024 is about 118.9, so adding 0.5 and cutting the fraction gives 119.
  EXPECT_EQ(int(launcher::graffiti_new_design_kib(0, 0) + 0.5), 119);
}

}  // namespace
}  // namespace launcher_test

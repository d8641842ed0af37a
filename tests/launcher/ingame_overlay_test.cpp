// The Dear ImGui overlay of the in-game menu in a headless context: window
// and pane geometry at 1280x720, 1920x1080 (touch) and a narrow display,
// the draw lists (dim rectangle, themed colours), the texts drawn (through
// Dear ImGui's own text log), and pointer and keyboard use of rows, steppers,
// "< Back" and the text editor.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "ingame_support.h"
#include "runtime_menu.h"

namespace {

using ingame_test::RecordingHost;
using ingame_test::run_events;

const char* const kViewLabels[] = {"A", "B", "C"};
const int32_t kViewValues[] = {0, 5, 9};
constexpr int kEnter = 13, kEscape = 27;

class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    unsigned char* pixels;
    int w, h;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60;
    io.KeyMap[ImGuiKey_Enter] = kEnter;
    io.KeyMap[ImGuiKey_Escape] = kEscape;

    auto add = [&](const char* key, const char* section, const char* label, uint32_t kind, int32_t max = 100) {
      RuntimeMenuItem i{};
      i.key = key;
      i.section = section;
      i.label = label;
      i.kind = kind;
      i.max = max;
      i.step = 5;
      items_.push_back(i);
      return &items_.back();
    };
    items_.reserve(8);
    add("audio.volume", "Display", "Volume", RUNTIME_MENU_RANGE)->help = "Mixer level";
    add("display.hud", "Display", "Edge HUD", RUNTIME_MENU_TOGGLE, 1);
    RuntimeMenuItem* view = add("display.view", "Display", "View", RUNTIME_MENU_CHOICE, 9);
    view->choice_labels = kViewLabels;
    view->choice_values = kViewValues;
    view->choice_count = 3;
    add("player.name", "Display", "Name", RUNTIME_MENU_TEXT);
    add("input.gyro_sensitivity", "Display", "Gyro", RUNTIME_MENU_RANGE, 400);
    add("display.more", "Display/More", "Scanlines", RUNTIME_MENU_TOGGLE, 1);
    add("system.quit", "System", "Quit", RUNTIME_MENU_ACTION);
    host_.values = {{"audio.volume", 85}, {"display.hud", 1}, {"display.view", 7}, {"input.gyro_sensitivity", 150}};
  }
  void TearDown() override {
    runtime_menu_destroy(menu_);
    ImGui::DestroyContext();
  }

  RuntimeMenu* make(uint32_t layout = 0, const char* system = "xbox") {
    RuntimeMenuHost h = host_.host(items_.data(), items_.size());
    h.subtitle = "Vesk";
    h.system_id = system;
    h.layout_flags = layout;
    menu_ = runtime_menu_create(&h);
    return menu_;
  }

  // One frame; returns the texts Dear ImGui drew in the first window of
  // the frame. Dear ImGui logs a window's texts until that window ends and
  // then hands them to the clipboard, which the fixture catches.
  std::string frame() {
    ImGuiIO& io = ImGui::GetIO();
    io.ClipboardUserData = &logged_;
    io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<std::string*>(user)->append(text); };
    logged_.clear();
    ImGui::NewFrame();
    ImGui::LogToClipboard();
    runtime_menu_overlay_draw(menu_);
    ImGui::LogFinish();
    ImGui::Render();
    return logged_;
  }
  void click(ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame();
    frame();
    io.MouseDown[0] = true;
    frame();
    io.MouseDown[0] = false;
    frame();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    frame();
  }
  void press(int key) {
    ImGui::GetIO().KeysDown[key] = true;
    frame();
    ImGui::GetIO().KeysDown[key] = false;
    frame();
  }

  static ImGuiWindow* window(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w && w->Active ? w : nullptr;
  }
  static ImGuiWindow* child(const char* name) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const std::string part = std::string("/") + name + "_";
    for (ImGuiWindow* w : g.Windows)
      if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->Active && std::strstr(w->Name, part.c_str())) return w;
    return nullptr;
  }
  static bool has_colour(const ImDrawList* list, ImU32 colour) {
    for (const ImDrawVert& v : list->VtxBuffer)
      if (v.col == colour) return true;
    return false;
  }

  RecordingHost host_;
  std::vector<RuntimeMenuItem> items_;
  RuntimeMenu* menu_ = nullptr;
  std::string logged_;
};

ImU32 packed(const RuntimeMenuOverlayColour& c, float alpha = 1.0f) {
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.r, c.g, c.b, c.a * alpha));
}

TEST_F(Overlay, TwoPanesAt1280x720) {
  make();
  run_events(menu_, "menu accept");
  frame();
  const std::string texts = frame();
  ImGuiWindow* w = window("##vorran-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 780);
  EXPECT_EQ(w->Size.y, 672);
  EXPECT_EQ(w->Pos.x, 250);
  EXPECT_EQ(w->Pos.y, 24);
  ImGuiWindow* sections = child("##sections");
  ASSERT_NE(sections, nullptr);
  EXPECT_EQ(sections->Size.x, 190);
  EXPECT_EQ(sections->ContentSize.y, 2 * 44 + 8);  // two rows of 44 and the spacing between them
  ASSERT_NE(child("##items"), nullptr);
  EXPECT_EQ(child("##content"), nullptr);

  for (const char* text :
       {"Settings", "Vesk", "Display", "System", "Volume", "Mixer level", "85", "On", "Unavailable", "(not set)",
        "1.50x", "More  >", "Resume", "Select  Select    Back  Back    D-pad / Arrows  Navigate"})
    EXPECT_NE(texts.find(text), std::string::npos) << text;
  EXPECT_EQ(texts.find("< Back"), std::string::npos);  // no group entered

  // The dim rectangle covers the display on the background draw list.
  const ImDrawList* back = ImGui::GetBackgroundDrawList();
  ASSERT_GE(back->VtxBuffer.Size, 4);
  EXPECT_EQ(back->VtxBuffer[0].pos.x, 0);
  EXPECT_EQ(back->VtxBuffer[2].pos.x, 1280);
  EXPECT_EQ(back->VtxBuffer[2].pos.y, 720);
  EXPECT_EQ(back->VtxBuffer[0].col, IM_COL32(0, 0, 0, 150));
  ImDrawData* data = ImGui::GetDrawData();
  ASSERT_GT(data->CmdListsCount, 0);
  EXPECT_EQ(data->CmdLists[0], back);

  RuntimeMenuOverlayTheme theme;
  runtime_menu_overlay_theme(&theme, "xbox");
  EXPECT_TRUE(has_colour(w->DrawList, packed(theme.window_bg, 0.98f)));
  EXPECT_TRUE(has_colour(w->DrawList, packed(theme.accent)));                 // the title
  EXPECT_TRUE(has_colour(child("##items")->DrawList, packed(theme.accent)));  // the selected row's value
  EXPECT_TRUE(has_colour(w->DrawList, packed(theme.pane_bg, 0.96f)));         // Dear ImGui puts pane backgrounds there
}

TEST_F(Overlay, TouchLayoutAt1920x1080) {
  ImGui::GetIO().DisplaySize = ImVec2(1920, 1080);
  make(RUNTIME_MENU_LAYOUT_TOUCH, "ps2");
  runtime_menu_open(menu_);
  frame();
  const std::string texts = frame();
  ImGuiWindow* w = window("##vorran-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 1866);  // margin 0.05 x 1080 = 54
  EXPECT_EQ(w->Size.y, 1026);
  ImGuiWindow* sections = child("##sections");
  ASSERT_NE(sections, nullptr);
  // Dear ImGui rounds sizes and positions down to whole pixels.
  EXPECT_NEAR(sections->Size.x, 373.2f, 1.0f);
  // k = 91.8 is raised to 92: rows 92 high, spacing 8 x 92 / 44.
  EXPECT_NEAR(sections->ContentSize.y, 2 * 92 + 8 * 92 / 44.0f, 2.0f);
  EXPECT_NE(texts.find("Tap a section or setting"), std::string::npos);
  RuntimeMenuOverlayTheme theme;
  runtime_menu_overlay_theme(&theme, "ps2");
  EXPECT_TRUE(has_colour(w->DrawList, packed(theme.accent)));
  // T = clamp(38.88, 34, 48) over the 13-pixel built-in font.
  EXPECT_NEAR(w->FontWindowScale, 38.88f / 13.0f, 0.01f);
}

TEST_F(Overlay, OnePaneBackReturnsToTheSectionList) {
  ImGui::GetIO().DisplaySize = ImVec2(648, 720);
  make();
  run_events(menu_, "menu accept");
  frame();
  const std::string texts = frame();
  ImGuiWindow* w = window("##vorran-runtime-ui");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 600);
  EXPECT_EQ(child("##sections"), nullptr);
  ImGuiWindow* content = child("##content");
  ASSERT_NE(content, nullptr);
  EXPECT_NE(texts.find("< Back"), std::string::npos);
  click(ImVec2(content->DC.CursorStartPos.x + 6, content->DC.CursorStartPos.y + 4));
  EXPECT_EQ(menu_->in_section, 0u);
  EXPECT_EQ(menu_->open, 1u);
  const std::string list = frame();
  EXPECT_EQ(list.find("Volume"), std::string::npos);
  EXPECT_NE(list.find("System"), std::string::npos);
}

// Hovering a section makes it current without entering it; hovering a row
// enters its section; a click on a section enters it only in one pane.
TEST_F(Overlay, PointerOnSectionsAndRows) {
  struct Case {
    float display_width;
    const char* pane;
    bool click;
    uint32_t in_section;
  };
  for (const Case& c : {Case{1280, "##sections", false, 0}, Case{1280, "##sections", true, 0},
                        Case{648, "##content", false, 0}, Case{648, "##content", true, 1}}) {
    SCOPED_TRACE(std::string(c.pane) + (c.click ? " click" : " hover"));
    runtime_menu_destroy(menu_);
    ImGui::GetIO().DisplaySize = ImVec2(c.display_width, 720);
    make();
    runtime_menu_open(menu_);
    frame();
    frame();
    ImGuiWindow* pane = child(c.pane);
    ASSERT_NE(pane, nullptr);
    const ImVec2 second(pane->DC.CursorStartPos.x + 40, pane->DC.CursorStartPos.y + 44 + 8 + 22);
    if (c.click) {
      click(second);
    } else {
      ImGui::GetIO().MousePos = second;
      frame();
      frame();
    }
    EXPECT_EQ(menu_->section, 1u);
    EXPECT_EQ(menu_->in_section, c.in_section);
    ImGui::GetIO().MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
  }

  // In two panes the rows of the current section are shown beside the list;
  // hovering one enters the section and selects it.
  runtime_menu_destroy(menu_);
  ImGui::GetIO().DisplaySize = ImVec2(1280, 720);
  make();
  runtime_menu_open(menu_);
  frame();
  frame();
  ImGuiWindow* items = child("##items");
  ASSERT_NE(items, nullptr);
  ImGui::GetIO().MousePos = ImVec2(items->DC.CursorStartPos.x + 40, items->DC.CursorStartPos.y + 52 + 8 + 20);
  frame();
  frame();
  EXPECT_EQ(menu_->in_section, 1u);
  EXPECT_EQ(menu_->selection, 1u);
}

TEST_F(Overlay, RangeRowsChangeOnlyThroughTheirSteppers) {
  make();
  run_events(menu_, "menu accept");
  frame();
  frame();
  ImGuiWindow* items = child("##items");
  ASSERT_NE(items, nullptr);
  const ImVec2 top = items->DC.CursorStartPos;
  const float right = items->ContentRegionRect.Max.x;
  const float middle = top.y + (44 + 8) / 2.0f;  // the row has a help line
  click(ImVec2(top.x + 30, top.y + 12));
  EXPECT_EQ(host_.values["audio.volume"], 85);
  EXPECT_EQ(host_.joined_log(), "open=1");
  click(ImVec2(right - 8 - 19, middle));  // "+"
  EXPECT_EQ(host_.values["audio.volume"], 90);
  click(ImVec2(right - 8 - 38 - 6 - 19, middle));  // "-"
  click(ImVec2(right - 8 - 38 - 6 - 19, middle));
  EXPECT_EQ(host_.values["audio.volume"], 80);
  EXPECT_STREQ(menu_->toast, "Saved");

  // A click on the toggle row below flips it.
  click(ImVec2(top.x + 30, top.y + 52 + 8 + 10));
  EXPECT_EQ(host_.values["display.hud"], 0);
  EXPECT_EQ(menu_->selection, 1u);
}

TEST_F(Overlay, EditorSavesOnEnterAndNotOnEscape) {
  struct Case {
    int key;
    const char* text;  // the host's text afterwards
    const char* toast;
  };
  for (const Case& c : {Case{kEnter, "Z", "Saved"}, Case{kEscape, "Ada", ""}}) {
    SCOPED_TRACE(c.key);
    runtime_menu_destroy(menu_);
    host_.texts["player.name"] = "Ada";
    host_.log.clear();
    make();
    run_events(menu_, "menu accept down down down accept");
    ASSERT_EQ(runtime_menu_is_editing(menu_), 1);
    EXPECT_STREQ(menu_->edit, "Ada");
    frame();
    frame();
    frame();
    ImGui::GetIO().AddInputCharacter('Z');
    frame();
    press(c.key);
    EXPECT_EQ(runtime_menu_is_editing(menu_), 0);
    EXPECT_EQ(host_.texts["player.name"], c.text);
    EXPECT_STREQ(menu_->toast, c.toast);
  }
}

TEST_F(Overlay, ToastCountsDownByFrameTime) {
  make();
  runtime_menu_open(menu_);
  runtime_menu_show_toast(menu_, "Slot 2");
  ImGui::GetIO().DeltaTime = 0.025f;  // one and a half ticks
  const std::string texts = frame();
  EXPECT_NE(texts.find("Slot 2"), std::string::npos);
  EXPECT_EQ(menu_->toast_ticks, 179);
  EXPECT_NEAR(menu_->toast_fraction, 0.5f, 1e-4f);
  frame();
  EXPECT_EQ(menu_->toast_ticks, 177);
  EXPECT_NEAR(menu_->toast_fraction, 0.0f, 1e-4f);
  ImGui::GetIO().DeltaTime = 4.0f;  // more than is left
  frame();
  EXPECT_EQ(menu_->toast_ticks, 0);
  EXPECT_EQ(menu_->toast_fraction, 0.0f);
}

TEST_F(Overlay, ClosedMenuShowsOnlyTheMessageWindow) {
  make();
  frame();
  EXPECT_EQ(window("##vorran-runtime-ui-toast"), nullptr);
  runtime_menu_set_message(menu_, "Saved state", "Slot 3");
  frame();  // an auto-sized window measures itself first
  const std::string texts = frame();
  ImGuiWindow* message = window("##vorran-runtime-ui-toast");
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(window("##vorran-runtime-ui"), nullptr);
  EXPECT_EQ(message->Pos.y, 24);
  EXPECT_NEAR(message->Pos.x + message->Size.x / 2, 640, 1.0f);
  EXPECT_NE(texts.find("Saved state"), std::string::npos);
  EXPECT_NE(texts.find("Slot 3"), std::string::npos);
  EXPECT_EQ(ImGui::GetBackgroundDrawList()->VtxBuffer.Size, 0);  // no dimming while closed

  // A zero display skips the whole frame, message included.
  runtime_menu_open(menu_);
  ImGui::GetIO().DisplaySize = ImVec2(0, 0);
  frame();
  EXPECT_EQ(window("##vorran-runtime-ui-toast"), nullptr);
  runtime_menu_overlay_draw(nullptr);
}

TEST_F(Overlay, ThemeBySystemId) {
  RuntimeMenuOverlayTheme t;
  runtime_menu_overlay_theme(&t, "nes");
  EXPECT_FLOAT_EQ(t.accent.r, 0.898f);
  EXPECT_FLOAT_EQ(t.header_active.r, 0.659f);
  EXPECT_EQ(t.row_height, 44);
  runtime_menu_overlay_theme(&t, "zov");
  EXPECT_FLOAT_EQ(t.window_bg.b, 0.086f);
  runtime_menu_overlay_theme(&t, "gbc");
  EXPECT_FLOAT_EQ(t.muted.g, 0.541f);
}

}  // namespace

// The in-game menu's model: sections and groups from section paths, events,
// value changes through the host, the two-press confirmation and the
// standard menu.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ingame_support.h"
#include "runtime_menu.h"

namespace {

using ingame_test::RecordingHost;
using ingame_test::run_events;

const char* const kViewLabels[] = {"A", "B", "C"};
// The values have gaps, so a test can tell a step through the list from a step by one: right from
// 0 must give 5 and not 1. Both arrays are static because the items only point to them.
const int32_t kViewValues[] = {0, 5, 9};

// The label repeats the key, and the default range 0 to 1 suits a toggle. Key and section are
// stored as bare pointers, so the strings passed in must outlive the item and each menu that uses
// it.
RuntimeMenuItem item(const char* key, const char* section, uint32_t kind, int32_t min = 0, int32_t max = 1,
                     int32_t step = 1) {
  RuntimeMenuItem i{};
  i.key = key;
  i.section = section;
  i.label = key;
  i.kind = kind;
  i.min = min;
  i.max = max;
  i.step = step;
  return i;
}

// Display: Fullscreen, Scale, View, group G1 (nine levels deep), group
// Advanced (two items, one row). Then Audio, and Settings for the item
// without a path; the three items with broken paths appear nowhere.
std::vector<RuntimeMenuItem> fixture_items() {
  // The order is part of the tests. Sections are numbered by first appearance, rows likewise
  // within a section, and several tests take items by index, such as items[2] for the view choice.
  // An item put in the middle shifts the expected sel numbers.
  std::vector<RuntimeMenuItem> items;
  items.push_back(item("video.mode", "Display", RUNTIME_MENU_TOGGLE));
  items.push_back(item("video.scale", "Display", RUNTIME_MENU_RANGE, 1, 4));
  // The range 0 to 9 plays no part in stepping: a choice moves through choice_values, so only 0, 5
  // and 9 can be set.
  RuntimeMenuItem view = item("video.view", "Display", RUNTIME_MENU_CHOICE, 0, 9);
  view.choice_labels = kViewLabels;
  view.choice_values = kViewValues;
  view.choice_count = 3;
  items.push_back(view);
  items.push_back(item("deep", "Display/G1/G2/G3/G4/G5/G6/G7/G8/G9", RUNTIME_MENU_TOGGLE));
  items.push_back(item("audio.volume", "Audio", RUNTIME_MENU_RANGE, 0, 100, 5));
  items.push_back(item("bad.lead", "/Bad", RUNTIME_MENU_TOGGLE));
  items.push_back(item("bad.double", "Bad//x", RUNTIME_MENU_TOGGLE));
  items.push_back(item("bad.trail", "Bad/", RUNTIME_MENU_TOGGLE));
  items.push_back(item("display.sub", "Display/Advanced", RUNTIME_MENU_TOGGLE));
  items.push_back(item("nopath", nullptr, RUNTIME_MENU_TOGGLE));
  items.push_back(item("display.sub2", "Display/Advanced", RUNTIME_MENU_TOGGLE));
  return items;
}

// Packs the menu's position into one line, so that a table case can compare all of it at once. The
// line must begin with the open flag, because the table test reads that prefix to learn whether
// destroying the menu should report a close.
std::string state(const RuntimeMenu* m) {
  char path[256];
  runtime_menu_current_path(m, path);
  return "open=" + std::to_string(m->open) + " in=" + std::to_string(m->in_section) +
         " sec=" + std::to_string(m->section) + " sel=" + std::to_string(m->selection) + " path=" + path;
}

// One script with its starting values and all it should leave behind. A toggle whose key is
// missing from values starts out off: its first flip sets 1.
struct EventCase {
  const char* name;
  std::map<std::string, int32_t> values;
  // Event names are sent from left to right. A star after a name marks a repeat from a held key, a
  // tilde marks a release, and a bare name is a fresh press.
  const char* script;
  const char* state;  // as state() prints it
  const char* log;    // the host's callbacks, in order
  const char* toast;
};

// Display lists five rows: mode 0, scale 1, view 2, G1 3 and Advanced 4. Up from row 0 therefore
// lands on 4, and the scripts count their downs by this list. Sections are Display 0, Audio 1 and
// Settings 2, which is why up from Display gives sec=2.
TEST(InGameMenuEvents, TableOfScripts) {
  // Steps are worked out first and then brought into range: volume 98 + 5 = 103 becomes 100, and
  // scale -7 - 1 = -8 becomes 1. Scale 4 at its maximum stays 4, so there is no set, no changed
  // and no toast. A view of 7 is not among 0, 5, 9 and counts as index 0: right moves to index 1,
  // value 5, and left wraps to index 2, value 9.
  const std::vector<EventCase> cases = {
      {"menu opens on the section list", {}, "menu", "open=1 in=0 sec=0 sel=0 path=Display", "open=1", ""},
      {"closed menu takes only a fresh menu press",
       {},
       "down accept menu* menu~",
       "open=0 in=0 sec=0 sel=0 path=Display",
       "",
       ""},
      {"section list wraps upward", {}, "menu up", "open=1 in=0 sec=2 sel=0 path=Settings", "open=1", ""},
      {"section list wraps downward", {}, "menu down down down", "open=1 in=0 sec=0 sel=0 path=Display", "open=1", ""},
      {"rows wrap from first to last", {}, "menu accept up", "open=1 in=1 sec=0 sel=4 path=Display", "open=1", ""},
      {"rows wrap from last to first", {}, "menu accept up down", "open=1 in=1 sec=0 sel=0 path=Display", "open=1", ""},
      {"repeat moves the selection",
       {},
       "menu accept down* down*",
       "open=1 in=1 sec=0 sel=2 path=Display",
       "open=1",
       ""},
      {"toggle ignores repeat", {}, "menu accept right* left*", "open=1 in=1 sec=0 sel=0 path=Display", "open=1", ""},
      {"toggle flips either way",
       {{"video.mode", 1}},
       "menu accept left",
       "open=1 in=1 sec=0 sel=0 path=Display",
       "open=1;set video.mode=0;changed",
       "Saved"},
      {"accept on a toggle flips it",
       {},
       "menu accept accept",
       "open=1 in=1 sec=0 sel=0 path=Display",
       "open=1;set video.mode=1;changed",
       "Saved"},
      {"range follows repeat",
       {{"video.scale", 1}},
       "menu accept down right* right*",
       "open=1 in=1 sec=0 sel=1 path=Display",
       "open=1;set video.scale=2;changed;set video.scale=3;changed",
       "Saved"},
      {"range at max stays without a call",
       {{"video.scale", 4}},
       "menu accept down right",
       "open=1 in=1 sec=0 sel=1 path=Display",
       "open=1",
       ""},
      {"range below min is raised to min",
       {{"video.scale", -7}},
       "menu accept down left",
       "open=1 in=1 sec=0 sel=1 path=Display",
       "open=1;set video.scale=1;changed",
       "Saved"},
      {"choice wraps forward through its values",
       {{"video.view", 9}},
       "menu accept down down right",
       "open=1 in=1 sec=0 sel=2 path=Display",
       "open=1;set video.view=0;changed",
       "Saved"},
      {"choice wraps backward through its values",
       {{"video.view", 0}},
       "menu accept down down left",
       "open=1 in=1 sec=0 sel=2 path=Display",
       "open=1;set video.view=9;changed",
       "Saved"},
      {"choice outside its values moves from index 0 (right)",
       {{"video.view", 7}},
       "menu accept down down right",
       "open=1 in=1 sec=0 sel=2 path=Display",
       "open=1;set video.view=5;changed",
       "Saved"},
      {"choice outside its values moves from index 0 (left)",
       {{"video.view", 7}},
       "menu accept down down left",
       "open=1 in=1 sec=0 sel=2 path=Display",
       "open=1;set video.view=9;changed",
       "Saved"},
      {"choice follows repeat",
       {{"video.view", 0}},
       "menu accept down down right* right*",
       "open=1 in=1 sec=0 sel=2 path=Display",
       "open=1;set video.view=5;changed;set video.view=9;changed",
       "Saved"},
      {"accept on a group row enters it",
       {},
       "menu accept down down down accept",
       "open=1 in=1 sec=0 sel=0 path=Display/G1",
       "open=1",
       ""},
      {"a repeated accept does not enter a group",
       {},
       "menu accept down down down accept*",
       "open=1 in=1 sec=0 sel=3 path=Display",
       "open=1",
       ""},
      {"two items of one group make one row",
       {},
       "menu accept up accept down",
       "open=1 in=1 sec=0 sel=1 path=Display/Advanced",
       "open=1",
       ""},
      {"back in a group restores the group's row",
       {},
       "menu accept up accept down back",
       "open=1 in=1 sec=0 sel=4 path=Display",
       "open=1",
       ""},
      {"back in a section returns to the section list",
       {},
       "menu down accept back",
       "open=1 in=0 sec=1 sel=0 path=Audio",
       "open=1",
       ""},
      {"repeated back does nothing", {}, "menu accept back*", "open=1 in=1 sec=0 sel=0 path=Display", "open=1", ""},
      {"back on the section list closes", {}, "menu back", "open=0 in=0 sec=0 sel=0 path=Display", "open=1;open=0", ""},
      {"repeated menu press keeps the menu open",
       {},
       "menu menu*",
       "open=1 in=0 sec=0 sel=0 path=Display",
       "open=1",
       ""},
      {"menu inside a group closes and clears it",
       {},
       "menu accept up accept menu",
       "open=0 in=0 sec=0 sel=0 path=Display",
       "open=1;open=0",
       ""},
      {"reopening keeps the section, clears the rest",
       {},
       "menu down accept down menu menu",
       "open=1 in=0 sec=1 sel=0 path=Audio",
       "open=1;open=0;open=1",
       ""},
      {"released presses are taken and do nothing",
       {},
       "menu down~ accept~",
       "open=1 in=0 sec=0 sel=0 path=Display",
       "open=1",
       ""},
      {"left and right do nothing on the section list",
       {},
       "menu right left",
       "open=1 in=0 sec=0 sel=0 path=Display",
       "open=1",
       ""},
      {"an item without a path lives in Settings",
       {},
       "menu up accept right",
       "open=1 in=1 sec=2 sel=0 path=Settings",
       "open=1;set nopath=1;changed",
       "Saved"},
      {"volume steps by five",
       {{"audio.volume", 98}},
       "menu down accept right",
       "open=1 in=1 sec=1 sel=0 path=Audio",
       "open=1;set audio.volume=100;changed",
       "Saved"},
  };
  // The cases share one list. It is declared outside the loop so that it outlives the menus, whose
  // hosts point at these items.
  const std::vector<RuntimeMenuItem> items = fixture_items();
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host and menu for each case, so no value, log entry or remembered section reaches the
    // next one.
    RecordingHost host;
    host.values = c.values;
    RuntimeMenuHost h = host.host(items.data(), items.size());
    RuntimeMenu* menu = runtime_menu_create(&h);
    ASSERT_NE(menu, nullptr);
    run_events(menu, c.script);
    EXPECT_EQ(state(menu), c.state);
    EXPECT_EQ(host.joined_log(), c.log);
    EXPECT_STREQ(menu->toast, c.toast);
    // A toast that reports a result lasts 90 ticks, half as long as a confirmation prompt. With no
    // toast the counter has to stay at 0.
    EXPECT_EQ(menu->toast_ticks, c.toast[0] ? 90 : 0);
    // The script's calls are already checked; clearing them leaves only what destroying the menu
    // reports.
    host.log.clear();
    runtime_menu_destroy(menu);
    // strstr returns the start of the state only if it begins with "open=1". A menu still open
    // must tell the host that it closes, and one already closed must not report it a second time.
    EXPECT_EQ(host.joined_log(), std::string(std::strstr(c.state, "open=1") == c.state ? "open=0" : ""));
  }
}

TEST(InGameMenuEvents, ResultsTellWhetherTheMenuTookTheEvent) {
  const std::vector<RuntimeMenuItem> items = fixture_items();
  RecordingHost host;
  RuntimeMenuHost h = host.host(items.data(), items.size());
  RuntimeMenu* menu = runtime_menu_create(&h);
  // One digit per event. The closed menu passes on down, the released menu key and the repeated
  // one, giving 000; the fresh menu press opens it, and from then on even a release is taken,
  // giving 111.
  EXPECT_EQ(run_events(menu, "down menu~ menu* menu down~ up"), "000111");
  EXPECT_EQ(runtime_menu_handle_event(menu, 7, 1, 0), 1);  // unknown events are swallowed while open
  // Without a menu the event is reported as not taken, so a caller can pass it on.
  EXPECT_EQ(runtime_menu_handle_event(nullptr, RUNTIME_MENU_EVENT_MENU, 1, 0), 0);
  runtime_menu_destroy(menu);
}

TEST(InGameMenuModel, SectionsAndListings) {
  const std::vector<RuntimeMenuItem> items = fixture_items();
  RecordingHost host;
  RuntimeMenuHost h = host.host(items.data(), items.size());
  RuntimeMenu* menu = runtime_menu_create(&h);
  ASSERT_EQ(menu->section_count, 3u);
  EXPECT_STREQ(menu->sections[0], "Display");
  EXPECT_STREQ(menu->sections[1], "Audio");
  EXPECT_STREQ(menu->sections[2], "Settings");  // no "Bad": its items have broken paths

  // Goes straight into the section, as accept on the section list would, so the rows below are
  // those of Display.
  runtime_menu_select_section(menu, 0);
  ASSERT_EQ(runtime_menu_row_count(menu), 5u);
  // Filled beforehand, so that the empty name expected for an item row proves that the call wrote
  // to the buffer.
  char name[8] = "junk";
  EXPECT_EQ(runtime_menu_row(menu, 2, name, sizeof name), &items[2]);
  EXPECT_STREQ(name, "");
  // A group row has no item, so the result is null and the name tells which group it is. Four
  // bytes hold "Adv" and the closing zero.
  EXPECT_EQ(runtime_menu_row(menu, 4, name, 4), nullptr);
  EXPECT_STREQ(name, "Adv");  // cut to the buffer
  // Past the last row both results are empty. Null alone does not mean the end, since group rows
  // return it too; the empty name makes the difference.
  EXPECT_EQ(runtime_menu_row(menu, 5, name, sizeof name), nullptr);
  EXPECT_STREQ(name, "");

  // Only items whose path is exactly the section's name count.
  EXPECT_EQ(runtime_menu_section_item_count(menu, 0), 3u);
  // The third argument counts within the section and not in the whole list. Display has just three
  // items of its own, so 2 is the last valid one.
  EXPECT_EQ(runtime_menu_section_item(menu, 0, 2), &items[2]);
  EXPECT_EQ(runtime_menu_section_item(menu, 0, 3), nullptr);
  EXPECT_EQ(runtime_menu_section_item_count(menu, 9), 0u);

  menu->section = 7;  // out of range: nothing is listed or adjusted
  EXPECT_EQ(runtime_menu_row_count(menu), 0u);
  runtime_menu_adjust(menu, 1, 1, 0);
  EXPECT_TRUE(host.log.empty());
  runtime_menu_destroy(menu);
}

TEST(InGameMenuModel, CreationRefusesEmptyHosts) {
  // Stays on the stack for the whole test, because the host description only points to it.
  RuntimeMenuItem one = item("k", "S", RUNTIME_MENU_TOGGLE);
  RuntimeMenuHost h{};
  EXPECT_EQ(runtime_menu_create(nullptr), nullptr);
  EXPECT_EQ(runtime_menu_create(&h), nullptr);
  h.items = &one;
  EXPECT_EQ(runtime_menu_create(&h), nullptr);  // count 0
  h.item_count = 1;
  RuntimeMenu* menu = runtime_menu_create(&h);  // no callbacks at all
  ASSERT_NE(menu, nullptr);
  // With nothing set by the host, the menu starts with a dim level of 150 out of 255.
  EXPECT_FLOAT_EQ(menu->dim, 150.0f / 255.0f);
  run_events(menu, "menu accept right accept");  // a host without callbacks changes nothing
  EXPECT_STREQ(menu->toast, "");
  runtime_menu_destroy(menu);
}

TEST(InGameMenuGroups, DepthAndPathLengthLimits) {
  const std::vector<RuntimeMenuItem> items = fixture_items();
  RecordingHost host;
  RuntimeMenuHost h = host.host(items.data(), items.size());
  RuntimeMenu* menu = runtime_menu_create(&h);
  // Three downs from the first row select G1, row 3, which is the row the check on the selection
  // expects again after leaving all groups.
  run_events(menu, "menu accept down down down");
  // One accept more than the depth limit allows. The ninth finds G9 selected and has to leave
  // depth and path as they are.
  for (int level = 0; level < 9; ++level) run_events(menu, "accept");
  EXPECT_EQ(menu->group_depth, 8u);
  EXPECT_STREQ(menu->group_path, "G1/G2/G3/G4/G5/G6/G7/G8");
  char row[8];
  EXPECT_EQ(runtime_menu_row(menu, 0, row, sizeof row), nullptr);
  EXPECT_STREQ(row, "G9");  // listed, but not entered
  char crumb[64];
  // The writer stops adding parts once the text has reached four characters less than the buffer
  // size. The full trail has 7 + 8 * 5 = 47 characters and fits below 64 - 4 = 60.
  runtime_menu_breadcrumb(menu, crumb, sizeof crumb);
  EXPECT_STREQ(crumb, "Display > G1 > G2 > G3 > G4 > G5 > G6 > G7 > G8");
  runtime_menu_breadcrumb(menu, crumb, 16);  // written while fewer than 12 characters are out
  EXPECT_STREQ(crumb, "Display > G1");
  // The limit is 13 - 4 = 9. After "Display" 7 characters are out, so the separator still starts
  // and brings it to 10, and then G1 is left out.
  runtime_menu_breadcrumb(menu, crumb, 13);  // a separator begun below the limit goes out whole
  EXPECT_STREQ(crumb, "Display > ");
  // Here the limit is 4 - 4 = 0, so not even the section name is begun and the text stays empty.
  runtime_menu_breadcrumb(menu, crumb, 4);
  EXPECT_STREQ(crumb, "");
  // Each call goes up one level and returns 1; the call after the eighth has no group left to
  // leave and returns 0.
  for (int level = 0; level < 8; ++level) EXPECT_EQ(runtime_menu_leave_group(menu), 1);
  EXPECT_EQ(runtime_menu_leave_group(menu), 0);
  EXPECT_EQ(menu->selection, 3u);
  runtime_menu_destroy(menu);

  // A group path may hold 191 characters and no more.
  const std::string a(150, 'a'), fits(40, 'b'), too_long(41, 'c');
  // The section name does not count towards the limit: 150 + 1 + 40 = 191 fits, and 150 + 1 + 41 =
  // 192 is one too many. The items point into these strings, so they must live until the menu is
  // destroyed.
  const std::string p1 = "S/" + a + "/" + fits, p2 = "S/" + a + "/" + too_long;
  std::vector<RuntimeMenuItem> long_items = {item("x", p1.c_str(), RUNTIME_MENU_TOGGLE),
                                             item("y", p2.c_str(), RUNTIME_MENU_TOGGLE)};
  RuntimeMenuHost lh = host.host(long_items.data(), long_items.size());
  menu = runtime_menu_create(&lh);
  runtime_menu_select_section(menu, 0);
  // Both items share the long first group, so the section shows a single row. Inside it, row 0 is
  // the group that fits and row 1 the one that is too long.
  ASSERT_EQ(runtime_menu_enter_group(menu, 0), 1);
  // A refused group must leave the path untouched, which the length check after it confirms.
  EXPECT_EQ(runtime_menu_enter_group(menu, 1), 0);
  EXPECT_EQ(std::strlen(menu->group_path), 150u);
  EXPECT_EQ(runtime_menu_enter_group(menu, 0), 1);
  EXPECT_EQ(std::strlen(menu->group_path), 191u);
  EXPECT_EQ(runtime_menu_enter_group(menu, 0), 0);  // an item row, not a group
  runtime_menu_destroy(menu);
}

// Ticks the toast down the way the pixel renderer does: one per drawn frame.
void draw_frames(RuntimeMenu* menu, int frames) {
  // Only the tick count matters here, so a small picture does. The last argument of the render
  // call is the row length in bytes, 64 pixels of 4 bytes each.
  std::vector<uint32_t> pixels(64 * 64);
  for (int i = 0; i < frames; ++i) runtime_menu_render(menu, pixels.data(), 64, 64, 64 * 4);
}

// Passes no items of its own, since the standard menu builds its rows from the mask. The host is
// taken by reference because the callbacks record into it, so it must outlive the menu.
RuntimeMenuStandardConfig standard_config(RecordingHost& host, uint64_t mask) {
  RuntimeMenuStandardConfig c{};
  c.host = host.host(nullptr, 0);
  c.item_mask = mask;
  return c;
}

TEST(InGameMenuConfirm, SecondPressMustComeWhileThePromptShows) {
  struct Case {
    const char* name;
    int frames_between;  // drawn frames between the two presses
    const char* log;
    const char* toast;
  };
  // The prompt lasts 180 ticks. After 179 drawn frames one tick is left and the press still
  // confirms; after 180 the prompt is gone, and the press counts as a first one that asks again.
  const Case cases[] = {
      {"second press at once quits", 0, "activate system.quit", "Done"},
      {"second press on the prompt's last tick quits", 179, "activate system.quit", "Done"},
      {"second press after 180 ticks asks again", 180, "", "Press again to quit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    RuntimeMenuStandardConfig cfg = standard_config(host, RUNTIME_MENU_STD_QUIT);
    RuntimeMenu* menu = runtime_menu_create_standard(&cfg);
    ASSERT_NE(menu, nullptr);
    // The menu opens, the first accept enters the section, and the second is the first press on
    // the quit row.
    run_events(menu, "menu accept accept");
    EXPECT_STREQ(menu->toast, "Press again to quit");
    EXPECT_EQ(menu->toast_ticks, 180);
    // Drops the opening call, so that the log compared below holds only what the second press
    // causes.
    host.log.clear();
    draw_frames(menu, c.frames_between);
    run_events(menu, "accept");
    EXPECT_EQ(host.joined_log(), c.log);
    EXPECT_STREQ(menu->toast, c.toast);
    // Asking again starts the full 180 ticks anew, while the result toast gets 90.
    EXPECT_EQ(menu->toast_ticks, std::string(c.toast) == "Done" ? 90 : 180);
    runtime_menu_destroy(menu);
  }
}

TEST(InGameMenuConfirm, PendingPromptIsDroppedByCloseAndByOtherItems) {
  RecordingHost host;
  // The rows follow the menu's own table and not the order in which the flags are written here.
  RuntimeMenuStandardConfig cfg =
      standard_config(host, RUNTIME_MENU_STD_QUIT | RUNTIME_MENU_STD_RETURN_TO_LAUNCHER | RUNTIME_MENU_STD_RESUME);
  RuntimeMenu* menu = runtime_menu_create_standard(&cfg);
  ASSERT_NE(menu, nullptr);
  // Rows: Resume game, Return to launcher, Quit game.
  run_events(menu, "menu accept down accept down accept");
  EXPECT_STREQ(menu->toast, "Press again to quit");  // the launcher prompt did not carry over
  // Two first presses on different rows must not add up to a confirmation, so up to here the host
  // has heard of nothing but the opening.
  EXPECT_EQ(host.joined_log(), "open=1");
  run_events(menu, "menu");
  // The pending row has to go together with the prompt. If it outlived the close, the next single
  // press after reopening would quit.
  EXPECT_EQ(menu->pending, nullptr);
  EXPECT_STREQ(menu->toast, "");
  EXPECT_EQ(menu->toast_ticks, 0);
  // Up from the first row wraps to quit, the last of the three.
  run_events(menu, "menu accept up accept");  // the first press again, not a quit
  EXPECT_EQ(host.joined_log(), "open=1;open=0;open=1");
  // A toast of its own replaces the prompt and the pending press with it.
  runtime_menu_show_toast(menu, "Slot 3");
  run_events(menu, "accept");
  EXPECT_STREQ(menu->toast, "Press again to quit");
  // Resume has no prompt: it acts on the first press.
  run_events(menu, "down accept");
  // Down wrapped from quit to resume, the first row, whose activation is the only one in the whole
  // log.
  EXPECT_EQ(host.joined_log(), "open=1;open=0;open=1;activate system.resume");
  runtime_menu_destroy(menu);
  EXPECT_EQ(host.log.back(), "open=0");
}

TEST(InGameMenuModel, RefusedAndUnreadableValuesShowNothing) {
  const std::vector<RuntimeMenuItem> items = fixture_items();
  RecordingHost host;
  // The host turns down each set. The attempt still appears in the log, but no changed call and no
  // "Saved" toast may follow it.
  host.refuse = true;
  // Without a current value there is nothing to step from, so the menu must not try a set at all.
  host.unreadable.insert("video.scale");
  host.disabled.insert("video.view");
  RuntimeMenuHost h = host.host(items.data(), items.size());
  RuntimeMenu* menu = runtime_menu_create(&h);
  run_events(menu, "menu accept right down right down right");
  EXPECT_EQ(host.joined_log(), "open=1;set video.mode=1");  // refused; scale unreadable; view disabled
  EXPECT_STREQ(menu->toast, "");
  runtime_menu_destroy(menu);
}

TEST(InGameMenuModel, TextRowsEditThroughTheHost) {
  RuntimeMenuItem rows[] = {item("player.name", "Player", RUNTIME_MENU_TEXT)};
  RecordingHost host;
  // Longer than the edit field, to show that starting to edit cuts the host's text to 127
  // characters.
  host.texts["player.name"] = std::string(200, 'n');
  RuntimeMenuHost h = host.host(rows, 1);
  RuntimeMenu* menu = runtime_menu_create(&h);
  // The first accept only enters the section. The repeated one comes from the same held key and
  // must not begin editing by accident.
  run_events(menu, "menu accept accept*");
  EXPECT_EQ(runtime_menu_is_editing(menu), 0);  // not on repeat
  run_events(menu, "accept");
  EXPECT_EQ(runtime_menu_is_editing(menu), 1);
  EXPECT_EQ(std::strlen(menu->edit), 127u);
  // Goes through the same steps as a changed value: the host stores the text, then hears of the
  // change, and the toast appears.
  EXPECT_EQ(runtime_menu_set_text(menu, &rows[0], "Ada"), 1);
  EXPECT_EQ(host.texts["player.name"], "Ada");
  EXPECT_EQ(host.log.back(), "changed");
  EXPECT_STREQ(menu->toast, "Saved");
  // Room for two characters and the closing zero, so "Ada" comes back as "Ad".
  char text[3];
  EXPECT_EQ(runtime_menu_get_text(menu, &rows[0], text, sizeof text), 1);
  EXPECT_STREQ(text, "Ad");
  // Closing has to end the editing as well, or the reopened menu would still be in the text field.
  runtime_menu_close(menu);
  EXPECT_EQ(menu->editing, 0u);
  runtime_menu_destroy(menu);
}

TEST(InGameMenuModel, TextsAreCutToTheirFields) {
  RuntimeMenuItem one = item("k", "S", RUNTIME_MENU_TOGGLE);
  RecordingHost host;
  RuntimeMenuHost h = host.host(&one, 1);
  RuntimeMenu* menu = runtime_menu_create(&h);
  // Longer than each of the fields tested here: 47 characters are kept for a toast, 95 for a title
  // and 319 for a body.
  const std::string long_text(400, 'x');
  runtime_menu_show_toast(menu, long_text.c_str());
  EXPECT_EQ(std::strlen(menu->toast), 47u);
  EXPECT_EQ(menu->toast_ticks, 180);
  // A null text takes the toast away, ticks included; a null title and body do the same for the
  // message further down.
  runtime_menu_show_toast(menu, nullptr);
  EXPECT_EQ(menu->toast_ticks, 0);
  runtime_menu_set_message(menu, long_text.c_str(), long_text.c_str());
  EXPECT_EQ(std::strlen(menu->message_title), 95u);
  EXPECT_EQ(std::strlen(menu->message_body), 319u);
  EXPECT_EQ(runtime_menu_has_message(menu), 1);
  runtime_menu_set_message(menu, nullptr, nullptr);
  EXPECT_EQ(runtime_menu_has_message(menu), 0);
  // Both values are limited to the range 0 to 1: the 2 ends up as full dim, the -1 as zero
  // opacity.
  runtime_menu_set_opacity(menu, 2.0f, -1.0f);
  EXPECT_EQ(menu->dim, 1.0f);
  EXPECT_EQ(menu->opacity, 0.0f);
  runtime_menu_destroy(menu);
}

TEST(InGameMenuStandard, ItemsInTableOrderWithTheirLimits) {
  RecordingHost host;
  RuntimeMenuItem extra = item("input.gyro", "Controls", RUNTIME_MENU_RANGE, 0, 300, 10);
  // Sets the lowest 22 bits. The list below has 23 standard rows before the extra one, so bits and
  // rows do not match one to one.
  RuntimeMenuStandardConfig cfg = standard_config(host, (1ull << 22) - 1);
  cfg.view_mode_options = RUNTIME_MENU_VIEW_ADAPTIVE;
  // Labels are indexed by the mode's value and not by its place in the row: the adaptive mode has
  // value 2, yet it becomes entry 1 when only "Native" stands before it.
  cfg.view_mode_labels[2] = "Live";
  cfg.window_scale_max = 5;
  // A negative count is unusable, so the slot row falls back to its default of 10, just as the
  // resolution scale left at zero falls back to 8.
  cfg.state_slots = -3;
  cfg.extra_items = &extra;
  cfg.extra_count = 1;
  RuntimeMenu* menu = runtime_menu_create_standard(&cfg);
  ASSERT_NE(menu, nullptr);
  const std::vector<std::string> keys = {"display.fullscreen",
                                         "display.window_scale",
                                         "display.view_mode",
                                         "display.widescreen_hud",
                                         "display.menu_dim",
                                         "display.menu_opacity",
                                         "graphics.integer_scale",
                                         "graphics.linear_filter",
                                         "graphics.texture_filter",
                                         "graphics.fmv_filter",
                                         "graphics.resolution_scale",
                                         "graphics.color_correction",
                                         "graphics.lcd_ghosting",
                                         "audio.enabled",
                                         "audio.volume",
                                         "system.resume",
                                         "system.state_slot",
                                         "system.save_state",
                                         "system.load_state",
                                         "system.pause_in_menu",
                                         "system.reset",
                                         "system.return_to_launcher",
                                         "system.quit",
                                         "input.gyro"};
  // The size is asserted before the loop, which would otherwise read past the end of a shorter
  // table.
  ASSERT_EQ(menu->host.item_count, keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(menu->host.items[i].key, keys[i]) << i;
  // The extra item follows the standard rows, so its section comes last.
  const std::vector<std::string> sections = {"Display", "Graphics", "Audio", "System", "Controls"};
  ASSERT_EQ(menu->section_count, sections.size());
  for (size_t i = 0; i < sections.size(); ++i) EXPECT_EQ(menu->sections[i], sections[i]);

  // Points into the menu's own table, where the extra item was copied behind the standard rows. It
  // is valid only until the menu is destroyed.
  const RuntimeMenuItem* items = menu->host.items;
  EXPECT_EQ(items[1].max, 5);    // window scale
  EXPECT_EQ(items[10].max, 8);   // resolution scale, defaulted
  EXPECT_EQ(items[16].max, 10);  // state slots, defaulted
  EXPECT_EQ(items[14].step, 5);
  ASSERT_EQ(items[2].choice_count, 2u);  // "Native" and the adaptive mode
  EXPECT_STREQ(items[2].choice_labels[1], "Live");
  EXPECT_EQ(items[2].choice_values[1], 2);
  // Leaving for the launcher needs two presses and has a prompt; the reset row before it has none
  // and acts at once.
  EXPECT_STREQ(runtime_menu_confirm_prompt(menu, &items[21]), "Press again for the launcher");
  EXPECT_EQ(runtime_menu_confirm_prompt(menu, &items[20]), nullptr);
  EXPECT_EQ(runtime_menu_confirm_prompt(menu, &extra), nullptr);  // not one of the menu's own rows
  runtime_menu_destroy(menu);

  // With no standard rows and no extra ones the table would be empty, and creation is refused as
  // for a host without items.
  cfg.item_mask = 0;
  cfg.extra_count = 0;
  EXPECT_EQ(runtime_menu_create_standard(&cfg), nullptr);
}

TEST(InGameMenuStandard, ViewModeSkipsOptionsNotOffered) {
  RecordingHost host;
  RuntimeMenuStandardConfig cfg = standard_config(host, RUNTIME_MENU_STD_VIEW_MODE);
  cfg.view_mode_options = RUNTIME_MENU_VIEW_FIXED_WIDE | RUNTIME_MENU_VIEW_ADAPTIVE;
  RuntimeMenu* menu = runtime_menu_create_standard(&cfg);
  // Set after the menu was created: the value is read from the host when the row is changed, so
  // the menu starts from 2 and not from an earlier reading.
  host.values["display.view_mode"] = 2;
  run_events(menu, "menu accept right");  // wraps to Native
  EXPECT_EQ(host.values["display.view_mode"], 0);
  runtime_menu_destroy(menu);

  cfg.view_mode_options = 0;  // only "Native": the choice has one entry
  menu = runtime_menu_create_standard(&cfg);
  EXPECT_EQ(menu->host.items[0].choice_count, 1u);
  // The view mode row acts without confirmation, so a menu made of it alone has no prompt table.
  EXPECT_EQ(menu->prompts, nullptr);
  // Removes the calls of the first menu, including the close reported when it was destroyed.
  host.log.clear();
  // With one entry, right wraps from "Native" to itself. The value stays 0, so the host gets no
  // set call and the log holds only the opening.
  run_events(menu, "menu accept right");
  EXPECT_EQ(host.joined_log(), "open=1");
  runtime_menu_destroy(menu);
}

}  // namespace

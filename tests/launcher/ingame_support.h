// A recording game host for the in-game menu's tests: values and texts by
// key, a log of every callback the menu makes, and a small script of button
// events ("menu accept down right* back~": * repeat, ~ released).
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "runtime_menu.h"

namespace ingame_test {

// Stands in for a game behind the menu: it answers the menu's callbacks from maps keyed by item
// key and logs what the menu asks for, so a test can compare the whole exchange as one string.
// host() hands out a table of static callbacks with this object as the user pointer, and self()
// turns that pointer back, so the object must outlive the table's use and not move. run_events
// feeds button events to a menu, one runtime_menu_handle_event call per word of the script.
struct RecordingHost {
  std::map<std::string, int32_t> values;
  std::map<std::string, std::string> texts;
  std::set<std::string> disabled;
  std::set<std::string> unreadable;
  // While true, set_value and set_text return 0 and store nothing, but the attempt is still
  // logged.
  bool refuse = false;
  std::vector<std::string> log;

  static std::string key(const RuntimeMenuItem* item) { return item->key ? item->key : "(none)"; }
  static RecordingHost* self(void* user) { return static_cast<RecordingHost*>(user); }

  static int get_value(void* user, const RuntimeMenuItem* item, int32_t* out) {
    RecordingHost* h = self(user);
    // Checked before the values, so a key in both sets fails, and *out is left unwritten.
    if (h->unreadable.count(key(item))) return 0;
    auto it = h->values.find(key(item));
    *out = it == h->values.end() ? 0 : it->second;
    return 1;
  }
  static int set_value(void* user, const RuntimeMenuItem* item, int32_t value) {
    RecordingHost* h = self(user);
    h->log.push_back("set " + key(item) + "=" + std::to_string(value));
    if (h->refuse) return 0;
    h->values[key(item)] = value;
    return 1;
  }
  static int activate(void* user, const RuntimeMenuItem* item) {
    self(user)->log.push_back("activate " + key(item));
    return 1;
  }
  static int is_enabled(void* user, const RuntimeMenuItem* item) { return !self(user)->disabled.count(key(item)); }
  static void on_changed(void* user) { self(user)->log.push_back("changed"); }
  static void on_open_changed(void* user, int open) { self(user)->log.push_back("open=" + std::to_string(open)); }
  static int get_text(void* user, const RuntimeMenuItem* item, char* buffer, size_t size) {
    auto it = self(user)->texts.find(key(item));
    if (it == self(user)->texts.end()) return 0;
    // Cuts a long text to size - 1 characters plus the terminator and still reports success.
    snprintf(buffer, size, "%s", it->second.c_str());
    return 1;
  }
  static int set_text(void* user, const RuntimeMenuItem* item, const char* text) {
    RecordingHost* h = self(user);
    h->log.push_back("text " + key(item) + "=" + text);
    if (h->refuse) return 0;
    h->texts[key(item)] = text;
    return 1;
  }

  // The table points at the caller's items without copying them. Fields not set here, such as
  // subtitle, stay null.
  RuntimeMenuHost host(const RuntimeMenuItem* items, uint64_t count) {
    RuntimeMenuHost h{};
    h.title = "Settings";
    h.items = items;
    h.item_count = count;
    h.user = this;
    h.get_value = get_value;
    h.set_value = set_value;
    h.activate = activate;
    h.is_enabled = is_enabled;
    h.on_changed = on_changed;
    h.on_open_changed = on_open_changed;
    h.get_text = get_text;
    h.set_text = set_text;
    h.system_id = "xbox";
    return h;
  }

  std::string joined_log() const {
    std::string s;
    for (const std::string& line : log) s += (s.empty() ? "" : ";") + line;
    return s;
  }
};

// Runs a script of events; returns the results of handle_event, one digit each.
inline std::string run_events(RuntimeMenu* menu, const std::string& script) {
  static const std::map<std::string, int> kEvents = {
      {"menu", RUNTIME_MENU_EVENT_MENU},    {"back", RUNTIME_MENU_EVENT_BACK}, {"up", RUNTIME_MENU_EVENT_UP},
      {"down", RUNTIME_MENU_EVENT_DOWN},    {"left", RUNTIME_MENU_EVENT_LEFT}, {"right", RUNTIME_MENU_EVENT_RIGHT},
      {"accept", RUNTIME_MENU_EVENT_ACCEPT}};
  std::istringstream in(script);
  std::string word, results;
  while (in >> word) {
    int repeat = 0, pressed = 1;
    // The star is stripped before the tilde, so a word with both is written "up~*"; "up*~" would
    // leave "up*", which is no key of the table.
    if (word.back() == '*') repeat = 1, word.pop_back();
    if (word.back() == '~') pressed = 0, word.pop_back();
    // at() throws on an unknown word, so a misspelt script fails loudly. The digit holds for
    // results 0 to 9.
    results += char('0' + runtime_menu_handle_event(menu, kEvents.at(word), pressed, repeat));
  }
  return results;
}

}  // namespace ingame_test

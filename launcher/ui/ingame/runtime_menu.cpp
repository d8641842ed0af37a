// The in-game menu's navigation: sections and nested groups taken from the
// items' section paths, the listing of the current path, events, value
// changes through the host's callbacks, the toast and the two-press
// confirmation.
#include "runtime_menu.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime_menu_internal.h"

namespace {

// Items with no section path and items that name "Settings" outright therefore end up in one
// section.
constexpr const char kDefaultSection[] = "Settings";

// Cuts the text to fit and always terminates it; null gives an empty string. The capacity must be
// at least 1, because capacity - 1 is unsigned and would wrap. The 48-byte toast buffer keeps 47
// bytes of text.
void copy_cut(char* out, size_t capacity, const char* text) {
  size_t n = text ? std::strlen(text) : 0;
  if (n > capacity - 1) n = capacity - 1;
  if (n) std::memcpy(out, text, n);
  out[n] = 0;
}

// The saved entries of group_rows stay behind; with the depth at 0 they are not read before being
// overwritten.
void clear_groups(RuntimeMenu* menu) {
  menu->group_path[0] = 0;
  menu->group_depth = 0;
}

// Replacing the toast also disarms a waiting confirmation, since its prompt is no longer on show.
// An empty or null text gets 0 ticks, so this doubles as a way to clear the toast.
void set_toast(RuntimeMenu* menu, const char* text, int32_t ticks) {
  copy_cut(menu->toast, sizeof menu->toast, text);
  menu->toast_ticks = menu->toast[0] ? ticks : 0;
  menu->toast_fraction = 0;
  menu->pending = nullptr;
}

bool same_bytes(const char* a, size_t alen, const char* b, size_t blen) {
  return alen == blen && std::memcmp(a, b, alen) == 0;
}

// The current path: the section name, then "/" and the group path when a
// group is entered. Empty when the section index is out of range.
size_t build_path(const RuntimeMenu* menu, char* out, size_t capacity) {
  // Callers pass 256 bytes: a section name of 63, the slash and a group path of 191 make 255,
  // which leaves one for the terminator.
  out[0] = 0;
  if (menu->section >= menu->section_count) return 0;
  size_t n = 0;
  auto put = [&](const char* s) {
    for (; *s && n + 1 < capacity; ++s) out[n++] = *s;
  };
  put(menu->sections[menu->section]);
  if (menu->group_path[0]) {
    put("/");
    put(menu->group_path);
  }
  out[n] = 0;
  return n;
}

// Where an item sits below `path`: 0 not below it, 1 the item is a row of
// it, 2 it lies in the group whose name is returned.
int place_below(const RuntimeMenuItem& item, const char* path, size_t path_len, const char** group, size_t* group_len) {
  const char* p = runtime_menu_item_path(&item);
  if (!p || std::strncmp(p, path, path_len) != 0) return 0;
  // The byte after the matching prefix decides. With the path "Audio", "Audio" is a row,
  // "Audio/Mixer" lies in a group and "AudioExtra" is unrelated.
  if (p[path_len] == 0) return 1;
  if (p[path_len] != '/') return 0;
  const char* name = p + path_len + 1;
  const char* end = std::strchr(name, '/');
  *group = name;
  *group_len = end ? size_t(end - name) : std::strlen(name);
  return 2;
}

}  // namespace

// Resolves the path the listing and the section table work with. A leading, trailing or doubled
// slash gives null, so no component is ever empty; an item such as "Video//CRT" then appears in no
// listing and creates no section.
const char* runtime_menu_item_path(const RuntimeMenuItem* item) {
  const char* p = item->section;
  if (!p || !*p) return kDefaultSection;
  const size_t n = std::strlen(p);
  if (p[0] == '/' || p[n - 1] == '/' || std::strstr(p, "//")) return nullptr;
  return p;
}

// Walks the items in host order and numbers the visible rows. A group takes one row, at the place
// of its first item: under "Video", the paths "Video", "Video/CRT", "Video/CRT/Mask", "Video" give
// item 0, group CRT and item 3. The walk goes on after a hit, so count is the full total even when
// the wanted row was found or lies out of range. The group name points into the item's own path
// and is not terminated; use group_len.
RuntimeMenuRow runtime_menu_find_row(const RuntimeMenu* menu, uint64_t wanted) {
  RuntimeMenuRow row{};
  if (!menu || menu->section >= menu->section_count) return row;
  char path[256];
  const size_t path_len = build_path(menu, path, sizeof path);
  const RuntimeMenuItem* items = menu->host.items;
  for (uint64_t i = 0; i < menu->host.item_count; ++i) {
    const char* group = nullptr;
    size_t group_len = 0;
    const int place = place_below(items[i], path, path_len, &group, &group_len);
    if (place == 0) continue;
    if (place == 2) {
      bool seen = false;
      // A group already met through an earlier item has its row, so later members must not add
      // another.
      for (uint64_t j = 0; j < i && !seen; ++j) {
        const char* other = nullptr;
        size_t other_len = 0;
        seen = place_below(items[j], path, path_len, &other, &other_len) == 2 &&
               same_bytes(group, group_len, other, other_len);
      }
      if (seen) continue;
    }
    // The count before the increment is this row's index.
    if (row.count == wanted) {
      row.found = 1;
      row.item = place == 1 ? &items[i] : nullptr;
      row.group = group;
      row.group_len = group_len;
    }
    ++row.count;
  }
  return row;
}

// Copies the host record but not the items it points to. The zeroed allocation supplies the rest
// of the starting state: closed, first section, no group, no toast and none of the arrays a
// standard menu owns.
RuntimeMenu* runtime_menu_create(const RuntimeMenuHost* host) {
  if (!host || !host->items || host->item_count == 0) return nullptr;
  auto* menu = static_cast<RuntimeMenu*>(std::calloc(1, sizeof(RuntimeMenu)));
  if (!menu) return nullptr;
  menu->host = *host;
  menu->dim = 150.0f / 255.0f;
  menu->opacity = 1.0f;
  // An item adds at most one section, so item_count slots are enough without growing the array.
  menu->sections = static_cast<char**>(std::calloc(host->item_count, sizeof(char*)));
  if (!menu->sections) {
    std::free(menu);
    return nullptr;
  }
  for (uint64_t i = 0; i < host->item_count; ++i) {
    const char* p = runtime_menu_item_path(&host->items[i]);
    if (!p) continue;
    const char* slash = std::strchr(p, '/');
    const size_t n = slash ? size_t(slash - p) : std::strlen(p);
    bool known = false;
    for (uint64_t s = 0; s < menu->section_count && !known; ++s)
      known = same_bytes(menu->sections[s], std::strlen(menu->sections[s]), p, n);
    if (known) continue;
    char* name = static_cast<char*>(std::malloc(n + 1));
    // A failed name allocation drops that section but still yields a menu; section_count covers
    // only names that were stored.
    if (!name) continue;
    std::memcpy(name, p, n);
    name[n] = 0;
    menu->sections[menu->section_count++] = name;
  }
  return menu;
}

void runtime_menu_destroy(RuntimeMenu* menu) {
  if (!menu) return;
  // The host hears of the closing first, while the menu's memory is still intact.
  if (menu->open && menu->host.on_open_changed) menu->host.on_open_changed(menu->host.user, 0);
  for (uint64_t s = 0; s < menu->section_count; ++s) std::free(menu->sections[s]);
  std::free(menu->sections);
  std::free(menu->owned_items);
  std::free(menu->view_mode_labels);
  std::free(menu->view_mode_values);
  std::free(menu->prompts);
  std::free(menu);
}

int runtime_menu_is_open(const RuntimeMenu* menu) { return menu && menu->open ? 1 : 0; }
int runtime_menu_is_editing(const RuntimeMenu* menu) { return menu && menu->open && menu->editing ? 1 : 0; }

// Opening lands on the section list and keeps the section chosen last. Calling it on an open menu
// resets the position again, but the host is told only when the state really changes.
void runtime_menu_open(RuntimeMenu* menu) {
  if (!menu) return;
  menu->selection = 0;
  menu->in_section = 0;
  clear_groups(menu);
  if (!menu->open) {
    menu->open = 1;
    if (menu->host.on_open_changed) menu->host.on_open_changed(menu->host.user, 1);
  }
}

void runtime_menu_close(RuntimeMenu* menu) {
  if (!menu) return;
  menu->editing = 0;
  // An armed confirmation and its prompt must not outlast the menu. An ordinary toast is left to
  // run on.
  if (menu->pending) {
    menu->pending = nullptr;
    menu->toast[0] = 0;
    menu->toast_ticks = 0;
    menu->toast_fraction = 0;
  }
  if (!menu->open) return;
  menu->open = 0;
  menu->in_section = 0;
  clear_groups(menu);
  if (menu->host.on_open_changed) menu->host.on_open_changed(menu->host.user, 0);
}

// No row can have this index, so the search only counts.
uint64_t runtime_menu_row_count(const RuntimeMenu* menu) { return runtime_menu_find_row(menu, UINT64_MAX).count; }

// With a name buffer, null with a non-empty name means a group row and null with an empty name
// means no such row, which is why the buffer is cleared before the search.
const RuntimeMenuItem* runtime_menu_row(const RuntimeMenu* menu, uint64_t index, char* name, size_t size) {
  if (name && size) name[0] = 0;
  const RuntimeMenuRow row = runtime_menu_find_row(menu, index);
  if (!row.found) return nullptr;
  if (!row.item && name && size) {
    const size_t n = row.group_len < size - 1 ? row.group_len : size - 1;
    std::memcpy(name, row.group, n);
    name[n] = 0;
  }
  return row.item;
}

int runtime_menu_enter_group(RuntimeMenu* menu, uint64_t index) {
  if (!menu || menu->group_depth >= RUNTIME_MENU_MAX_DEPTH || menu->section >= menu->section_count) return 0;
  const RuntimeMenuRow row = runtime_menu_find_row(menu, index);
  if (!row.found || row.item || row.group_len == 0) return 0;
  const size_t have = std::strlen(menu->group_path);
  // Entering "CRT" from "Filter" needs 3 + 1 + 6 = 10 bytes for "Filter/CRT". Up to 191 fit, since
  // the buffer holds one more for the terminator.
  const size_t need = row.group_len + (have ? 1 : 0) + have;
  if (need > RUNTIME_MENU_GROUP_PATH_MAX) return 0;
  // Remembers the row so that leaving the group puts the selection back on it.
  menu->group_rows[menu->group_depth++] = index;
  char* at = menu->group_path + have;
  if (have) *at++ = '/';
  std::memcpy(at, row.group, row.group_len);
  at[row.group_len] = 0;
  menu->selection = 0;
  return 1;
}

// Cuts the last component, "Filter/CRT" becoming "Filter", and restores the row saved on entry.
// The 0 at the top of a section tells the Back handling to show the section list instead.
int runtime_menu_leave_group(RuntimeMenu* menu) {
  if (!menu || !menu->group_path[0]) return 0;
  char* slash = std::strrchr(menu->group_path, '/');
  if (slash)
    *slash = 0;
  else
    menu->group_path[0] = 0;
  if (menu->group_depth > 0)
    menu->selection = menu->group_rows[--menu->group_depth];
  else
    menu->selection = 0;
  return 1;
}

void runtime_menu_current_path(const RuntimeMenu* menu, char buffer[256]) {
  if (!buffer) return;
  buffer[0] = 0;
  if (menu) build_path(menu, buffer, 256);
}

void runtime_menu_breadcrumb(const RuntimeMenu* menu, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = 0;
  // The size check also keeps size - 4 in the loop below from wrapping.
  if (!menu || menu->section >= menu->section_count || size <= 4) return;
  char path[256];
  build_path(menu, path, sizeof path);
  size_t n = 0;
  // One step writes at most 3 bytes. With size 16 the last step starts at 11 and ends at 14 at
  // most, which leaves room for the terminator.
  for (const char* p = path; *p && n < size - 4; ++p) {
    if (*p == '/') {
      std::memcpy(buffer + n, " > ", 3);
      n += 3;
    } else {
      buffer[n++] = *p;
    }
  }
  buffer[n] = 0;
}

namespace {

// Items whose section path is exactly the section's name; an item without a
// path counts as the empty path.
const RuntimeMenuItem* nth_section_item(const RuntimeMenu* menu, uint64_t section, uint64_t n, uint64_t* count) {
  *count = 0;
  if (!menu || section >= menu->section_count) return nullptr;
  for (uint64_t i = 0; i < menu->host.item_count; ++i) {
    const char* p = menu->host.items[i].section ? menu->host.items[i].section : "";
    if (std::strcmp(p, menu->sections[section]) != 0) continue;
    // The counter ends at the full total only when n is never reached; a hit stops it at n + 1.
    if ((*count)++ == n) return &menu->host.items[i];
  }
  return nullptr;
}

}  // namespace

uint64_t runtime_menu_section_item_count(const RuntimeMenu* menu, uint64_t section) {
  uint64_t count = 0;
  // An index that is never reached makes the helper run through all items and leave the total in
  // count. Items in nested groups are not included.
  nth_section_item(menu, section, UINT64_MAX, &count);
  return count;
}

const RuntimeMenuItem* runtime_menu_section_item(const RuntimeMenu* menu, uint64_t section, uint64_t n) {
  uint64_t count = 0;
  return nth_section_item(menu, section, n, &count);
}

// Without the callback, items count as enabled; any non-zero answer becomes 1.
int runtime_menu_is_enabled(const RuntimeMenu* menu, const RuntimeMenuItem* item) {
  if (!menu || !item) return 0;
  if (!menu->host.is_enabled) return 1;
  return menu->host.is_enabled(menu->host.user, item) ? 1 : 0;
}

int runtime_menu_get_value(const RuntimeMenu* menu, const RuntimeMenuItem* item, int32_t* out) {
  if (!menu || !item || !out || !menu->host.get_value) return 0;
  return menu->host.get_value(menu->host.user, item, out) ? 1 : 0;
}

int runtime_menu_get_text(const RuntimeMenu* menu, const RuntimeMenuItem* item, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (!menu || !item || !menu->host.get_text) return 0;
  if (!menu->host.get_text(menu->host.user, item, buffer, size)) {
    buffer[0] = 0;
    return 0;
  }
  // Terminates the text whatever the callback wrote, so the last byte is never available for
  // content.
  buffer[size - 1] = 0;
  return 1;
}

int runtime_menu_set_text(RuntimeMenu* menu, const RuntimeMenuItem* item, const char* text) {
  if (!menu || !item || !menu->host.set_text) return 0;
  if (!menu->host.set_text(menu->host.user, item, text ? text : "")) return 0;
  set_toast(menu, "Saved", 90);
  if (menu->host.on_changed) menu->host.on_changed(menu->host.user);
  return 1;
}

const char* runtime_menu_confirm_prompt(const RuntimeMenu* menu, const RuntimeMenuItem* item) {
  if (!menu || !item || !menu->prompts || !menu->owned_items) return nullptr;
  // The prompts run parallel to owned_items, so the pointer must lie in that array before its
  // offset can serve as an index.
  if (item < menu->owned_items || item >= menu->owned_items + menu->host.item_count) return nullptr;
  const char* prompt = menu->prompts[item - menu->owned_items];
  return prompt && *prompt ? prompt : nullptr;
}

namespace {

float clamp_unit(float v) {
  if (!(v >= 0.0f)) return 0.0f;  // also NaN
  return v > 1.0f ? 1.0f : v;
}

}  // namespace

void runtime_menu_set_opacity(RuntimeMenu* menu, float dim, float opacity) {
  if (!menu) return;
  menu->dim = clamp_unit(dim);
  menu->opacity = clamp_unit(opacity);
}

// Runs for 180 ticks, three seconds, and cancels a confirmation that is waiting.
void runtime_menu_show_toast(RuntimeMenu* menu, const char* text) {
  if (menu) set_toast(menu, text, 180);
}

// Returns 1 on the second press and 0 on the one that arms it. The prompt's toast is the time
// limit: once toast_ticks is 0, the next press arms again. Pressing an item with another key moves
// the confirmation to that item.
int runtime_menu_confirm(RuntimeMenu* menu, const RuntimeMenuItem* item, const char* prompt) {
  if (!menu || !item) return 0;
  if (menu->pending && menu->toast_ticks != 0) {
    const char* a = menu->pending->key ? menu->pending->key : "";
    const char* b = item->key ? item->key : "";
    if (std::strcmp(a, b) == 0) {
      menu->pending = nullptr;
      return 1;
    }
  }
  set_toast(menu, prompt ? prompt : "Press again to confirm", 180);
  // Must follow set_toast, which clears pending.
  menu->pending = item;
  return 0;
}

// Null counts as empty, so passing null for both texts removes the message.
void runtime_menu_set_message(RuntimeMenu* menu, const char* title, const char* body) {
  if (!menu) return;
  copy_cut(menu->message_title, sizeof menu->message_title, title);
  copy_cut(menu->message_body, sizeof menu->message_body, body);
}

int runtime_menu_has_message(const RuntimeMenu* menu) {
  return menu && (menu->message_title[0] || menu->message_body[0]) ? 1 : 0;
}

// An index out of range changes nothing; a valid one opens the section at its first row, outside
// any group.
void runtime_menu_select_section(RuntimeMenu* menu, uint64_t index) {
  if (!menu || index >= menu->section_count) return;
  menu->section = index;
  menu->selection = 0;
  menu->in_section = 1;
  clear_groups(menu);
}

// The section index is kept, so the list still points at the section just left.
void runtime_menu_show_sections(RuntimeMenu* menu) {
  if (!menu) return;
  menu->in_section = 0;
  menu->selection = 0;
  clear_groups(menu);
}

namespace {

// The value a choice moves to: by index in its value array, or by offset
// from min, wrapping both ways. False when the choice has no entries.
bool next_choice(const RuntimeMenuItem& item, int32_t value, int direction, int32_t* out) {
  // Counted in 64 bits because max - min can exceed the 32-bit range. Without a choice_count, min
  // 1 and max 4 give 4 entries.
  const int64_t n = item.choice_count ? int64_t(item.choice_count) : int64_t(item.max) - int64_t(item.min) + 1;
  if (n < 1) return false;
  if (item.choice_values) {
    // A value missing from the array counts as entry 0, so a step right from it goes to entry 1.
    int64_t index = 0;
    for (int64_t i = 0; i < n; ++i)
      if (item.choice_values[i] == value) {
        index = i;
        break;
      }
    *out = item.choice_values[(index + direction + n) % n];
  } else {
    int64_t offset = (int64_t(value) - item.min + direction) % n;
    // The remainder of a negative number is negative in C++. With min 1 and 4 entries, left from 1
    // gives offset -1, then 3, which is value 4; right from 4 gives offset 0, which is value 1.
    if (offset < 0) offset += n;
    *out = int32_t(item.min + offset);
  }
  return true;
}

}  // namespace

// Applies a press to the selected row. Left and right come in with activate 0 and can change only
// toggles, choices and ranges; accept comes in with activate 1 and direction 1, so it also steps
// those forward. The menu is still used after the host's callbacks return, so a callback must not
// destroy it.
void runtime_menu_adjust(RuntimeMenu* menu, int direction, int activate, int repeat) {
  if (!menu || menu->section >= menu->section_count) return;
  const RuntimeMenuRow row = runtime_menu_find_row(menu, menu->selection);
  if (!row.found) return;
  const RuntimeMenuHost& host = menu->host;
  if (!row.item) {
    if (activate && !repeat) runtime_menu_enter_group(menu, menu->selection);
    return;
  }
  const RuntimeMenuItem* item = row.item;
  if (!runtime_menu_is_enabled(menu, item)) return;
  if (item->kind == RUNTIME_MENU_ACTION) {
    // Repeats are ignored, so holding the button down cannot answer its own confirmation prompt.
    if (!activate || repeat || !host.activate) return;
    const char* prompt = runtime_menu_confirm_prompt(menu, item);
    if (prompt && !runtime_menu_confirm(menu, item, prompt)) return;
    if (host.activate(host.user, item)) set_toast(menu, "Done", 90);
    return;
  }
  if (item->kind == RUNTIME_MENU_TEXT) {
    if (!activate || repeat) return;
    menu->edit[0] = 0;
    // A failed read may leave partial text behind, so editing then starts from an empty field.
    if (host.get_text && !host.get_text(host.user, item, menu->edit, sizeof menu->edit)) menu->edit[0] = 0;
    menu->edit[sizeof menu->edit - 1] = 0;
    menu->editing = 1;
    return;
  }
  if (!host.set_value || !host.get_value) return;
  int32_t value = 0;
  if (!host.get_value(host.user, item, &value)) return;
  int32_t next = value;
  if (item->kind == RUNTIME_MENU_TOGGLE) {
    // A held button would otherwise flip the toggle back and forth; choices and ranges do accept
    // repeats.
    if (repeat) return;
    next = value == 0 ? 1 : 0;
  } else if (item->kind == RUNTIME_MENU_CHOICE) {
    if (!next_choice(*item, value, direction, &next)) return;
  } else {
    const int64_t step = item->step > 0 ? item->step : 1;
    // The sum is formed in 64 bits so it cannot overflow before it is limited. With max 100 and
    // step 5, 98 goes to 103 and is cut to 100.
    int64_t v = int64_t(value) + int64_t(direction) * step;
    if (v < item->min) v = item->min;
    if (v > item->max) v = item->max;
    next = int32_t(v);
  }
  // At the end of a range, or with a single choice, nothing changes, so the host is not called and
  // no "Saved" appears.
  if (next == value || !host.set_value(host.user, item, next)) return;
  set_toast(menu, "Saved", 90);
  if (host.on_changed) host.on_changed(host.user);
}

namespace {

// With 3 rows, up from 0 gives 2 and down from 2 gives 0. A value beyond the count, left over from
// a longer listing, comes back into range: up to the last row, down to the first.
uint64_t wrap_step(uint64_t value, uint64_t count, bool up) {
  if (count == 0) return 0;
  if (up) return (value == 0 || value >= count) ? count - 1 : value - 1;
  return value + 1 >= count ? 0 : value + 1;
}

}  // namespace

// A closed menu takes only a fresh press of the menu button and leaves the rest to the host. An
// open one returns 1 for whatever arrives, releases and unknown events included, so the host can
// keep them from the game.
int runtime_menu_handle_event(RuntimeMenu* menu, int event, int pressed, int repeat) {
  if (!menu) return 0;
  if (!menu->open) {
    if (event != RUNTIME_MENU_EVENT_MENU || !pressed || repeat) return 0;
    runtime_menu_open(menu);
    return 1;
  }
  if (!pressed || event < 0 || event > RUNTIME_MENU_EVENT_ACCEPT) return 1;
  switch (event) {
    case RUNTIME_MENU_EVENT_MENU:
      if (!repeat) runtime_menu_close(menu);
      break;
    case RUNTIME_MENU_EVENT_BACK:
      if (repeat) break;
      // Back climbs one level per press: out of the innermost group, then to the section list,
      // then out of the menu.
      if (!menu->in_section)
        runtime_menu_close(menu);
      else if (!runtime_menu_leave_group(menu))
        runtime_menu_show_sections(menu);
      break;
    case RUNTIME_MENU_EVENT_UP:
    case RUNTIME_MENU_EVENT_DOWN: {
      const bool up = event == RUNTIME_MENU_EVENT_UP;
      // Up and down move the row inside a section, but the section itself while the section list
      // is active.
      if (menu->in_section)
        menu->selection = wrap_step(menu->selection, runtime_menu_row_count(menu), up);
      else
        menu->section = wrap_step(menu->section, menu->section_count, up);
      break;
    }
    case RUNTIME_MENU_EVENT_LEFT:
    case RUNTIME_MENU_EVENT_RIGHT:
      if (menu->in_section) runtime_menu_adjust(menu, event == RUNTIME_MENU_EVENT_LEFT ? -1 : 1, 0, repeat);
      break;
    case RUNTIME_MENU_EVENT_ACCEPT:
      if (menu->in_section) {
        runtime_menu_adjust(menu, 1, 1, repeat);
      } else if (!repeat) {
        menu->selection = 0;
        menu->in_section = 1;
        clear_groups(menu);
      }
      break;
  }
  return 1;
}

namespace {

// Letters compare without regard to case; digits exactly.
bool begins(const char* id, const char* prefix) {
  // The prefix must be in lower case, as only the id is folded. An id shorter than the prefix
  // fails at its terminator, before anything past it is read.
  for (; *prefix; ++id, ++prefix) {
    const char a = (*id >= 'A' && *id <= 'Z') ? char(*id + 32) : *id;
    if (a != *prefix) return false;
  }
  return true;
}

}  // namespace

// The order matters: "gba" and "gbc" also begin with "gb", so they are tested first. The test for
// "xbox" wants the whole id, so "xbox360" gets the default, while the others accept any ending, as
// "ps2" does for "ps".
RuntimeMenuFamily runtime_menu_family(const char* id) {
  if (!id) return kMenuFamilyDefault;
  if (begins(id, "xbox") && id[4] == 0) return kMenuFamilyXbox;
  if (begins(id, "ps")) return kMenuFamilyPs;
  if (begins(id, "gba")) return kMenuFamilyGba;
  if (begins(id, "gbc")) return kMenuFamilyGbc;
  if (begins(id, "gb")) return kMenuFamilyGb;
  if (begins(id, "ge")) return kMenuFamilyGe;
  if (begins(id, "nds")) return kMenuFamilyNds;
  if (begins(id, "n64")) return kMenuFamilyN64;
  if (begins(id, "nes")) return kMenuFamilyNes;
  return kMenuFamilyDefault;
}

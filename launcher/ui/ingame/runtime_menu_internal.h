// What the menu's model shares with its two renderers and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime_menu.h"

// One row of the current listing: an item, or a group named by `group`
// (borrowed from an item's section path, `group_len` bytes, not terminated).
struct RuntimeMenuRow {
  uint64_t count;  // rows of the whole listing
  int found;
  const RuntimeMenuItem* item;
  const char* group;
  size_t group_len;
};

// Walks the listing of the current path and stops at row `wanted`.
RuntimeMenuRow runtime_menu_find_row(const RuntimeMenu* menu, uint64_t wanted);

// The item's section path, "Settings" when absent or empty, or none when the
// path begins or ends with "/" or holds "//".
const char* runtime_menu_item_path(const RuntimeMenuItem* item);

// The colour family both renderers pick by system id.
enum RuntimeMenuFamily {
  kMenuFamilyXbox,
  kMenuFamilyPs,
  kMenuFamilyGba,
  kMenuFamilyGbc,
  kMenuFamilyGb,
  kMenuFamilyGe,
  kMenuFamilyNds,
  kMenuFamilyN64,
  kMenuFamilyNes,
  kMenuFamilyDefault,
};
RuntimeMenuFamily runtime_menu_family(const char* system_id);

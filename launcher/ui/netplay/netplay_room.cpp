// The lobby room (view 7): the seat and spectator tables with their rows,
// the room's notes and chat, the Lobby Settings modal, the "Swap seats?" and
// "Game ROM needed" prompts, and the room's footer with the host's PLAY.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "console_options.h"
#include "emoji.h"
#include "file_browser.h"
#include "file_utils.h"
#include "imgui.h"
#include "netplay.h"
#include "netplay_widgets.h"
#include "screens.h"

namespace launcher {

namespace {

// Snapshot of the room that collect_lobby_state rebuilds from the provider; the page draws from it
// and the footer picks its buttons from it. It has no pointers of its own, so value initialisation
// is enough to empty it, including the two name lists.
struct LobbyStatus {
  LobbyMember seats[8];
  // True where the member found for that slot has a non-empty name. A row of seats is meaningful
  // only when its flag is set.
  bool seat_filled[8];
  LobbyMember spectators[4];
  bool spectator_filled[4];
  int seat_count;
  int spectator_slots;
  // Slot number of the first spectator row. Seats and spectators share one numbering, so
  // spectators[k] is the member in slot spectator_first + k.
  int spectator_first;
  int seated;
  // Seated members other than the host who are not ready or lack mods. The tally is separate from
  // needs_files, and one member can be counted in both.
  int not_ready;
  char not_ready_names[160];
  int needs_files;
  char needs_files_text[256];
  // Files this machine still has to select for the room's mods. Other players' files are counted
  // in needs_files instead.
  int local_missing_files;
  char local_missing_names[160];
  bool local_not_ready;
  bool is_host;
  bool linked_consoles;
};

// Adds a name to a zero-terminated list, with ", " before it unless the list is empty: "Ann" and
// then "Bob" gives "Ann, Bob". A name that does not fit is cut at the end of the buffer, so the
// text may be shorter than the matching count suggests.
void append_name(char* list, size_t size, const char* name) {
  const size_t n = std::strlen(list);
  // With no room beyond the terminator, later names are dropped. The test also keeps size - n from
  // shrinking to nothing in the call below.
  if (n + 1 >= size) return;
  std::snprintf(list + n, size - n, "%s%s", n ? ", " : "", name);
}

}  // namespace

// Turns a ';' separated id list into readable text by swapping in feature titles where the mod
// host has them. With a feature titled "Bee" under "a/b", the list "a/b;c" becomes "Bee, c". A
// null list gives an empty string, and a null model just leaves the ids as they are.
std::string launcher_mod_list_text(const LauncherModel* model, const char* ids) {
  std::string out;
  if (!ids) return out;
  const VorranLauncherCModHost* host = model ? model->mod_host : nullptr;
  const char* at = ids;
  while (*at) {
    const char* end = std::strchr(at, ';');
    // The last item needs no ';' after it: it runs to the terminator, and at then lands on that
    // terminator, which ends the loop.
    const std::string id(at, end ? static_cast<size_t>(end - at) : std::strlen(at));
    at = end ? end + 1 : at + id.size();
    // Doubled, leading or trailing separators give empty items, which must not add a stray ", " to
    // the text.
    if (id.empty()) continue;
    std::string name = id;
    // "package/feature" items name a feature the mod host knows.
    const size_t slash = id.find('/');
    // Both callbacks are optional, so both are tested. An id without a slash cannot name a feature
    // and keeps its own text.
    if (host && host->feature_count && host->feature_info && slash != std::string::npos) {
      // The cap bounds the search done for each item, and a negative count simply skips the loop.
      const int count = std::min(host->feature_count(host->user), 4096);
      for (int i = 0; i < count; ++i) {
        VorranLauncherCModFeature f{};
        if (!host->feature_info(host->user, i, &f)) continue;
        // The host fills these fixed arrays, so a terminator is forced into each before the
        // compare and the title cleaning read up to it.
        f.key[sizeof f.key - 1] = 0;
        f.package_id[sizeof f.package_id - 1] = 0;
        f.title[sizeof f.title - 1] = 0;
        // The part before the first slash must equal the whole package id and the rest must equal
        // the whole key. "pack/x" therefore does not match package "package", and any further
        // slash belongs to the key.
        if (id.compare(0, slash, f.package_id) != 0 || id.compare(slash + 1, std::string::npos, f.key) != 0) continue;
        char title[128];
        clean_outside_text(f.title, title, sizeof title);
        // A title that is empty after cleaning would leave a gap in the list, so the id stays as
        // the shown name.
        if (title[0]) name = title;
        break;
      }
    }
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

namespace {

// Runs on a member's text as soon as it arrives from the provider. collect_lobby_state tests the
// name afterwards, so a name left empty by cleaning counts as an open row.
void clean_member(LobbyMember& m) {
  clean_field(m.name);
  clean_field(m.account_key);
  clean_field(m.file_ids);
  clean_field(m.region);
}

// Rebuilds the snapshot from nothing. The seat count and the spectator range come first because
// member slots are turned into rows with them, and the tallies come last because they read the
// finished seat table. It also updates the stored player_count.
void collect_lobby_state(LauncherModel* model, NetplayCalls p, LobbyStatus* st) {
  NetplayState& s = netplay_state();
  *st = LobbyStatus{};
  st->is_host = p->is_host().value_or(0) != 0;
  int seats = p->lobby_player_count().value_or(0);
  // A count above 1 is taken from the provider and remembered. For 0, 1 or no answer, the
  // remembered count is used, and failing that the launcher's own count for this kind of room.
  if (seats > 1) {
    s.player_count = seats;
  } else {
    seats = s.player_count >= 1 ? s.player_count : launcher_netplay_player_count(model, s.room_is_lan ? 1 : 2);
  }
  // The upper bound is the length of the seat arrays, which later loops index up to seat_count.
  // The lower bound keeps two rows on show even when a smaller count comes back.
  st->seat_count = std::clamp(seats, 2, 8);
  if (p->spectators_offered().value_or(0)) {
    st->spectator_slots = std::clamp(p->spectator_slot_count().value_or(0), 0, 4);
    st->spectator_first = p->first_spectator_slot().value_or(0);
    // Slot 0 is a seat, so a first spectator slot of 0 or less cannot be right, and the spectator
    // table is dropped for this snapshot.
    if (st->spectator_first <= 0) st->spectator_slots = 0;
  }
  const int count = std::min(p->member_count().value_or(0), 64);
  for (int i = 0; i < count; ++i) {
    LobbyMember m{};
    // An index the provider cannot answer is skipped and the rest are still read. Members are
    // placed by their slot, not by this index.
    if (!p->get_member(static_cast<uint32_t>(i), &m).value_or(false)) continue;
    clean_member(m);
    if (m.is_spectator) {
      // With spectator_first 8, a spectator in slot 9 gets k = 1 and is shown as S2. A slot
      // outside the offered range is left out, which also keeps k inside the array.
      const int k = m.slot - st->spectator_first;
      if (k >= 0 && k < st->spectator_slots) {
        st->spectators[k] = m;
        st->spectator_filled[k] = m.name[0] != 0;
      }
    } else if (m.slot >= 0 && m.slot < 8) {
      st->seats[m.slot] = m;
      st->seat_filled[m.slot] = m.name[0] != 0;
    }
  }
  // Only seats are tallied, so a spectator never holds up the start. An open seat is passed over
  // and does not count as someone who is not ready.
  for (int i = 0; i < st->seat_count; ++i) {
    if (!st->seat_filled[i]) continue;
    ++st->seated;
    const LobbyMember& m = st->seats[i];
    // The host counts as seated but is left out of the readiness tallies. The host's own machine
    // is covered by the local_ fields.
    if (m.is_host) continue;
    // Missing mods take precedence: a member is listed for files only once the mods are there. The
    // local player is excluded because the local_missing_ fields report those files.
    if (m.mod_facts && !m.is_local && !m.missing_mods && m.files_to_select) {
      ++st->needs_files;
      const std::string entry = std::string(m.name) + " (" + launcher_mod_list_text(model, m.file_ids) + ")";
      append_name(st->needs_files_text, sizeof st->needs_files_text, entry.c_str());
    }
    if (!m.ready || (m.mod_facts && m.missing_mods)) {
      ++st->not_ready;
      append_name(st->not_ready_names, sizeof st->not_ready_names, m.name);
    }
  }
  for (const MissingModResource& e : collect_missing_mod_resources(model, p)) {
    ++st->local_missing_files;
    append_name(st->local_missing_names, sizeof st->local_missing_names, e.resource.label);
  }
  st->local_not_ready = !launcher_can_play(model);
  // Linking needs at least four seats. A lobby type reported by the provider decides, with 1
  // meaning linked; without one, the provider's offer of linked lobbies is used.
  if (st->seat_count > 3) {
    const auto type = p->lobby_type();
    st->linked_consoles = type ? *type == 1 : p->linked_lobby_offered().value_or(0) != 0;
  }
}

// One lobby table as the rows see it.
struct LobbyTable {
  // Borrowed pointers into a LobbyStatus, so a table is good only as long as that snapshot stays
  // in place. Nothing is copied, and two tables may look at the same rows.
  LobbyMember* rows;
  bool* filled;
  int count;
  // Row i stands for slot first_slot + i. Drag payloads, moves and kicks use the slot, while the
  // visible P or S number comes from row_number.
  int first_slot;
  bool spectators;
  const char* prefix;
};

// The row's number as shown after its prefix: seats count from P1 across
// the seat tables, spectator rows from S1.
int row_number(const LobbyTable& table, int row) { return (table.spectators ? 0 : table.first_slot) + row + 1; }

// Asks for the local player to get the target row. An open row is requested directly; a taken one
// needs its occupant's consent, so it becomes a swap request. Messages appear here only on
// failure, since the room page shows the progress of a swap from swap_request_state.
void seat_request(NetplayCalls p, const LobbyTable& target, int row, int slot) {
  char text[160];
  if (!target.filled[row]) {
    const auto rc = p->request_seat(slot);
    if (!rc || *rc != 0) {
      std::snprintf(text, sizeof text, "Could not move to %s%d (seat refused by the host).", target.prefix,
                    row_number(target, row));
      netplay_set_status(text);
    }
    return;
  }
  const auto rc = p->request_seat_swap(slot);
  // A call that gives no result is worded as a taken seat, while a non-zero code means that the
  // asking itself failed.
  if (!rc) {
    std::snprintf(text, sizeof text, "%s%d is taken.", target.prefix, row_number(target, row));
    netplay_set_status(text);
  } else if (*rc != 0) {
    std::snprintf(text, sizeof text, "Could not ask %s to swap seats.", target.rows[row].name);
    netplay_set_status(text);
  }
}

// Decides what dropping the member from slot "from" onto a row means. A host moves other people
// directly; for the local player it is a seat or swap request, except that a hosting player moves
// directly when the spectator table is involved and the room can run that way.
void drop_member(NetplayCalls p, const LobbyTable* tables, int table_count, const LobbyTable& target, int row, int from,
                 bool hosting) {
  const int to = target.first_slot + row;
  const LobbyTable* source = nullptr;
  const LobbyMember* member = nullptr;
  for (int i = 0; i < table_count; ++i) {
    // The payload carries only a slot, so the member is looked up in the current tables. With a
    // spectator table starting at slot 8, slot 9 misses the seat table and is found there in row
    // 1.
    const int k = from - tables[i].first_slot;
    if (k >= 0 && k < tables[i].count && tables[i].filled[k]) {
      source = &tables[i];
      member = &tables[i].rows[k];
    }
  }
  // The dragged member may have left the room before the drop, which leaves member null. Dropping
  // a row on itself is ignored too.
  if (!member || from == to) return;
  char text[160];
  auto move = [&] {
    const auto rc = p->move_member(from, to);
    if (rc && *rc != 0) {
      std::snprintf(text, sizeof text, "Could not move %s to %s%d.", member->name, target.prefix,
                    row_number(target, row));
      netplay_set_status(text);
    }
  };
  const char* no_spectating = "This room cannot run the match with the host in the spectator table.";
  if (!member->is_local) {
    // Without hosting, a drop of somebody else's row does nothing.
    if (hosting) move();
    return;
  }
  const bool can_spectate = p->host_can_spectate().value_or(0) != 0;
  // Either end in the spectator table brings a hosting player here. If the room cannot run with a
  // spectating host, moving into that table is refused, while coming back from it to a seat falls
  // through to the ordinary seat request.
  if (hosting && (source->spectators || target.spectators)) {
    if (can_spectate) {
      move();
      return;
    }
    if (target.spectators) {
      netplay_set_status(no_spectating);
      return;
    }
  } else if (!hosting && source->spectators && target.filled[row] && target.rows[row].is_host) {
    // Swapping with the host's seat would send the host to the spectator table, so a watcher's
    // request is stopped here when the room cannot run that way.
    if (!can_spectate) {
      netplay_set_status(no_spectating);
      return;
    }
  }
  seat_request(p, target, row, to);
}

bool system_zov(const LauncherModel* m) { return m && equal_ignore_case(m->system_id, "zov"); }

// "zov": P2's memory card, a card icon after seat 1's name. Lit when the
// member offers a card it has and the room takes guest cards. This
// machine's own row toggles its offer; the host toggles the room's guest
// card permission from another member's row.
void draw_p2_memory_card(const LauncherTheme& t, NetplayCalls p, const LobbyMember& m, bool hosting) {
  const ThemeRoles r = theme_roles(t);
  SaveOptions& saves = console_options().saves;
  const bool allowed = p->memory_card_flag().value_or(0) != 0;
  // All three must hold: the room's permission, the member's offer and a card to bring. The
  // tooltips below name the first of these that fails.
  const bool lit = allowed && m.card_offered && m.has_card;
  const bool own = m.is_local != 0;
  const bool clickable = own || hosting;
  ImGui::SameLine();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Centres the 18 pixel button on the text line; a 26 pixel line puts it 4 pixels down.
  const float y = at.y + (ImGui::GetTextLineHeight() - 18) * 0.5f;
  ImGui::SetCursorScreenPos(ImVec2(at.x, y));
  // The button is submitted for everybody, because the hover test below needs an item even where a
  // click does nothing.
  if (ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18)) && clickable) {
    // Own row is tested first, so a host who sits in seat 2 toggles the personal offer here and
    // not the room's permission.
    if (own) {
      // The stored option has to change along with the provider's value, because the room page
      // sends the stored option again on each pass.
      saves.card_offered = !saves.card_offered;
      p->set_memory_card_seat(saves.card_seat_choice, saves.card_offered != 0);
    } else {
      p->set_memory_card_flag(!allowed);
    }
  }
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 ink = ImGui::GetColorU32(lit ? col(r.success) : col(r.muted, 0.6f));
  // A card with its corner cut, and its contacts.
  const ImVec2 a(at.x + 3, y + 1), b(at.x + 23, y + 17);
  d->PathLineTo(ImVec2(a.x, a.y));
  d->PathLineTo(ImVec2(b.x - 5, a.y));
  d->PathLineTo(ImVec2(b.x, a.y + 5));
  d->PathLineTo(ImVec2(b.x, b.y));
  d->PathLineTo(ImVec2(a.x, b.y));
  d->PathStroke(ink, ImDrawFlags_Closed, 1.5f);
  // Three contacts, each 2 wide and 4 apart, starting 3, 7 and 11 pixels from the card's left
  // edge.
  for (int k = 0; k < 3; ++k) d->AddRectFilled(ImVec2(a.x + 3 + 4 * k, b.y - 6), ImVec2(a.x + 5 + 4 * k, b.y - 2), ink);
  if (!hovered) return;
  char name[64];
  clean_outside_text(m.name, name, sizeof name);
  if (!allowed) {
    ImGui::SetTooltip(
        "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot choices "
        "only.%s",
        hosting && !own ? "\nClick to allow P2's card." : "");
  } else if (lit) {
    ImGui::SetTooltip(
        "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this match. The "
        "host's slot-2 card is not used.%s",
        name, clickable ? "\nClick to turn it off." : "");
  } else if (!m.can_bring_card) {
    ImGui::SetTooltip("%s's launcher cannot bring a memory card (older build).", name);
  } else if (!m.has_card) {
    if (own)
      ImGui::SetTooltip(
          "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
    else
      ImGui::SetTooltip("%s has no slot-1 memory card to bring.", name);
  } else if (own) {
    ImGui::SetTooltip(
        "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for games like "
        "Yu-Gi-Oh! where each\nplayer duels from their own card). Click to turn it on.");
  } else {
    ImGui::SetTooltip("%s has a memory card but has not offered it. Only %s can turn\nthat on.", name, name);
  }
}

// Draws one row in two layers: an invisible selectable across all columns takes drops, then the
// cursor goes back and the visible cells are drawn over it. The tables argument is passed on so
// that a drop can come from a row outside this table.
void draw_member_row(LauncherModel* model, const LauncherTheme& t, NetplayCalls p, const LobbyTable& table, int row,
                     const LobbyTable* tables, int table_count, bool hosting) {
  const ThemeRoles r = theme_roles(t);
  const bool filled = table.filled[row];
  const LobbyMember& m = table.rows[row];
  const int slot = table.first_slot + row;
  // Labels such as "##member_drag_handle" repeat on each row, so the slot is what tells their ids
  // apart. Seats and spectators have separate slots, which keeps it unique across tables.
  ImGui::PushID(slot);
  ImGui::TableNextRow(0, 42);
  ImGui::TableSetColumnIndex(0);
  const ImVec2 row_start = ImGui::GetCursorPos();
  // Overlap is allowed so that the grip, the player menu and the kick button drawn on top still
  // get the mouse.
  ImGui::Selectable("##member_row_drop", false,
                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap, ImVec2(0, 42));
  if (ImGui::BeginDragDropTarget()) {
    if (const ImGuiPayload* payload = ImGui::AcceptDragDropPayload("NETPLAY_MEMBER_SLOT")) {
      int from;
      // The payload is the int stored by the drag source below. Copying the bytes avoids reading
      // an int through an untyped pointer.
      std::memcpy(&from, payload->Data, sizeof from);
      drop_member(p, tables, table_count, table, row, from, hosting);
    }
    ImGui::EndDragDropTarget();
  }
  ImGui::SetCursorPos(row_start);
  // The grip: three short lines, bright when the row can be dragged.
  const bool draggable = filled && (m.is_local ? true : hosting);
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImGui::InvisibleButton("##member_drag_handle", ImVec2(30, 42));
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImU32 grip = ImGui::GetColorU32(col(draggable ? r.body : t.slot(14 - 1)));
  // The lines sit at 17, 21 and 25 pixels in the 42 pixel row, so the grip is centred.
  for (int k = -1; k <= 1; ++k) {
    const float y = p0.y + 21 + k * 4;
    d->AddRectFilled(ImVec2(p0.x + 8, y - 0.75f), ImVec2(p0.x + 22, y + 0.75f), grip);
  }
  if (draggable && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (draggable && ImGui::BeginDragDropSource()) {
    // ImGui keeps its own copy of the payload, so the address of a local variable is enough here.
    ImGui::SetDragDropPayload("NETPLAY_MEMBER_SLOT", &slot, sizeof slot);
    ImGui::Text("%s%d  %s  %s", table.prefix, row_number(table, row), m.name,
                m.is_host          ? "Host"
                : table.spectators ? "Watching"
                                   : "Connected");
    ImGui::EndDragDropSource();
  }
  ImGui::TableSetColumnIndex(1);
  ImGui::Text("%s%d", table.prefix, row_number(table, row));
  ImGui::TableSetColumnIndex(2);
  if (filled) {
    if (m.region[0]) {
      emoji_draw_flag(t, m.region);
      ImGui::SameLine();
    }
    char name[128];
    emoji_prepare_text(m.name, name, sizeof name);
    ImGui::TextUnformatted(name);
    if (!m.is_local) draw_player_menu(model, m.account_key, m.name, nullptr);
    // Slot 1 is P2, the seat whose card the icon stands for. The icon is left out when the
    // provider has no call to carry the choice.
    if (system_zov(model) && !table.spectators && slot == 1 && p.has(&NetplayProvider::set_memory_card_seat))
      draw_p2_memory_card(t, p, m, hosting);
  } else {
    ImGui::TextColored(col(r.muted), table.spectators ? "Open seat" : "Open slot");
  }
  ImGui::TableSetColumnIndex(3);
  // The first match wins. Missing mods and files come before readiness, so a player who is held up
  // by them sees that cause and not a plain "Not ready".
  if (!filled) {
    ImGui::TextUnformatted("Waiting");
  } else if (m.is_host) {
    ImGui::TextUnformatted("Host");
  } else if (table.spectators) {
    ImGui::TextColored(col(r.muted), "Watching");
    tooltip("Runs the match in sync. Its controllers do not reach the game.");
  } else if (m.mod_facts && m.missing_mods) {
    ImGui::TextColored(col(r.warning), "Needs mods");
  } else if (m.mod_facts && m.files_to_select) {
    ImGui::TextColored(col(r.warning), "Needs files");
    // The list text is built only under the mouse, because it may search through all the mod
    // host's features.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Has to select: %s", launcher_mod_list_text(model, m.file_ids).c_str());
  } else if (m.ready) {
    ImGui::TextUnformatted("Connected");
  } else {
    ImGui::TextColored(col(r.warning), "Not ready");
    tooltip("Has not selected their copy of the game yet.");
  }
  ImGui::TableSetColumnIndex(4);
  // A negative latency stands for no measurement and shows a dash, as do open rows and the
  // player's own row.
  if (filled && !m.is_local && m.latency_ms >= 0)
    ImGui::Text("%d ms", m.latency_ms);
  else
    ImGui::TextUnformatted("—");
  ImGui::TableSetColumnIndex(5);
  // The kick control is the boot glyph: a button where the host may kick,
  // else the same glyph dimmed in a framed box.
  char boot[32];
  emoji_prepare_text("\U0001F97E", boot, sizeof boot);
  const ImVec2 glyph = ImGui::CalcTextSize(boot);
  if (hosting && filled && !m.is_host && p.has(&NetplayProvider::kick_member)) {
    char label[48];
    // The part after ## is not displayed; it keeps the button's id text distinct from its glyph.
    std::snprintf(label, sizeof label, "%s##kick", boot);
    if (ImGui::Button(label, ImVec2(32, 32))) {
      if (!p->kick_member(slot)) netplay_set_status("Kick unavailable");
    }
    tooltip("Kick player");
  } else {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // The draw list calls below create no item, so this one reserves the space in the cell and
    // gives the tooltip something to hover.
    ImGui::Dummy(ImVec2(32, 32));
    ImDrawList* d = ImGui::GetWindowDrawList();
    d->AddRect(at, ImVec2(at.x + 32, at.y + 32), ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding);
    d->AddText(ImVec2(at.x + (32 - glyph.x) * 0.5f, at.y + (32 - glyph.y) * 0.5f),
               ImGui::GetColorU32(ImGuiCol_TextDisabled), boot);
    tooltip(!hosting    ? "Only the host can kick"
            : !filled   ? (table.spectators ? "Open seat" : "Open slot")
            : m.is_host ? "Cannot kick the host"
                        : "Kick unavailable");
  }
  ImGui::PopID();
}

// Draws one table with the columns that draw_member_row fills by index, so a change to the column
// order must be made in both. The id must differ between tables shown together.
void draw_table(LauncherModel* model, const LauncherTheme& t, NetplayCalls p, const char* id, const LobbyTable& table,
                const LobbyTable* tables, int table_count, bool hosting) {
  // When BeginTable returns false, EndTable must not be called, hence the early return.
  if (!ImGui::BeginTable(id, 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) return;
  ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
  ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 40);
  ImGui::TableSetupColumn(table.spectators ? "Spectator" : "Player", ImGuiTableColumnFlags_WidthStretch);
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthFixed, 100);
  ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 72);
  ImGui::TableSetupColumn("Kick", ImGuiTableColumnFlags_WidthFixed, 56);
  ImGui::TableHeadersRow();
  for (int i = 0; i < table.count; ++i) draw_member_row(model, t, p, table, i, tables, table_count, hosting);
  ImGui::EndTable();
}

// A read-only input box lets the text be selected and copied, which plain text does not. It works
// on a local copy of up to 255 characters, refreshed on each draw.
void draw_copyable_field(const char* id, const char* text, const LauncherTheme& t) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%s", text);
  const ThemeColour& panel = t.slot(1);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(panel.r * 0.65f, panel.g * 0.65f, panel.b * 0.65f, panel.a));
  ImGui::InputText(id, buffer, sizeof buffer, ImGuiInputTextFlags_ReadOnly);
  ImGui::PopStyleColor();
}

// Shows how to reach the room. An online room gives its lobby server and, if there is one, the
// match relay; a LAN room gives address, port and public address.
void draw_room_address_section(NetplayCalls p, const LauncherTheme& t) {
  NetplayState& s = netplay_state();
  draw_section_heading("ROOM");
  if (!s.room_is_lan) {
    char url[256];
    clean_outside_text(p->get_lobby_url().value_or("").c_str(), url, sizeof url);
    ImGui::TextUnformatted("Lobby Server");
    // The provider's address is preferred, then the stored one, then a plain placeholder so that
    // the field is never blank.
    draw_copyable_field("##lobby_server", url[0] ? url : s.lobby_url[0] ? s.lobby_url : "lobby server", t);
    char relay[200] = "";
    if (p->get_match_relay(relay, sizeof relay).value_or(false)) {
      relay[sizeof relay - 1] = 0;
      char clean[200];
      clean_outside_text(relay, clean, sizeof clean);
      if (clean[0]) {
        ImGui::TextUnformatted("Match Relay");
        ImGui::TextUnformatted(clean);
      }
    }
    return;
  }
  std::string address = s.room_address, port = "7777";
  // The last colon separates the port: "pc:7000" becomes "pc" and "7000". Without a colon the
  // whole text is the address and the port stays "7777".
  const size_t colon = address.rfind(':');
  if (colon != std::string::npos) {
    port = address.substr(colon + 1);
    address.resize(colon);
  }
  ImGui::TextUnformatted("LAN IP Address");
  ImGui::SameLine(300);
  ImGui::TextUnformatted("Port");
  ImGui::SetNextItemWidth(280);
  draw_copyable_field("##lobby_ip", address.c_str(), t);
  ImGui::SameLine(300);
  ImGui::SetNextItemWidth(96);
  draw_copyable_field("##lobby_port", port.c_str(), t);
  // The public address is asked for once per run, the first time a LAN room's section is drawn,
  // and the answer is kept. A failed request is not repeated, so "Unavailable" then stays on show.
  static bool asked = false;
  static char public_address[64] = "Unavailable";
  if (!asked) {
    asked = true;
    char got[64] = "";
    if (p->get_public_address(got, sizeof got).value_or(false)) {
      got[63] = 0;
      clean_outside_text(got, public_address, sizeof public_address);
      if (!public_address[0]) std::snprintf(public_address, sizeof public_address, "Unavailable");
    }
  }
  ImGui::TextUnformatted("Public IP Address");
  ImGui::SetNextItemWidth(280);
  draw_copyable_field("##lobby_public_ip", public_address, t);
  ImGui::SameLine();
  ImGui::SmallButton("?");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(
        "Direct IP over the internet needs UDP port forwarding on your router.\n\n1. On your router, forward the Port "
        "shown above (UDP) from the Public IP Address to this PC's LAN IP Address.\n2. Remote friends Join Direct "
        "with your Public IP and that Port.\n3. Players on your local network can keep using the LAN IP "
        "Address.\n\nRouter menus differ (Port Forwarding, Virtual Server, or NAT). Leave the lobby open while they "
        "connect.");
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// The provider's connection types by index; each label is outside text.
void draw_connection_type(NetplayCalls p) {
  const auto count = p->connection_type_count();
  const auto current = p->connection_type();
  int probe = 0;
  // The whole control is left out unless the provider answers all three calls. Asking for entry 0
  // also catches an empty list.
  if (!count || !current || !p->get_connection_type(0, &probe)) return;
  const int n = std::clamp(*count, 0, 64);
  struct Entry {
    int id;
    char label[96];
  };
  Entry entries[64];
  int shown = 0;
  // Stays as the combo's text when the current id matches none of the listed entries.
  const char* preview = "Unsupported connection type";
  for (int i = 0; i < n; ++i) {
    int id = -1;
    const auto label = p->get_connection_type(static_cast<uint32_t>(i), &id);
    if (!label) continue;
    // shown advances only for entries that were read, so a failed index leaves no gap. The clamp
    // to 64 above keeps it within the array.
    Entry& e = entries[shown++];
    e.id = id;
    clean_outside_text(label->c_str(), e.label, sizeof e.label);
    // preview points into the local array, whose entries do not move before the combo has been
    // drawn.
    if (id == *current) preview = e.label;
  }
  ImGui::TextUnformatted("Connection type");
  ImGui::SameLine();
  ImGui::SetNextItemWidth(240);
  if (ImGui::BeginCombo("##connection_type", preview)) {
    for (int i = 0; i < shown; ++i) {
      // Two connection types may have the same label, so the index keeps their ids apart.
      ImGui::PushID(i);
      // A negative id would become a huge number in the unsigned cast, so clicking such an entry
      // sends nothing.
      if (ImGui::Selectable(entries[i].label, entries[i].id == *current) && entries[i].id >= 0)
        p->set_connection_type(static_cast<uint32_t>(entries[i].id));
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
}

// Host and guest share this window. The settings_open flag drives it: the footer sets the flag,
// and the popup is opened here so that OpenPopup and BeginPopupModal run at the same id level, as
// ImGui requires.
void draw_lobby_settings_modal(LauncherModel* m, NetplayCalls p, const LauncherTheme& t, bool hosting) {
  NetplayState& s = netplay_state();
  if (!s.settings_open) return;
  // Two values the provider keeps for the open settings; the launcher only
  // holds them.
  s.room_value_a = p->room_value_a().value_or(0);
  s.room_value_b = p->room_value_b().value_or(0);
  if (!ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  if (!ImGui::BeginPopupModal("Lobby Settings", nullptr, ImGuiWindowFlags_NoResize)) return;
  draw_room_address_section(p, t);
  draw_section_heading("MATCH SETTINGS");
  if (!hosting) {
    ImGui::SameLine();
    ImGui::TextUnformatted(" (set by the host)");
  }
  // A guest reloads on each draw and so follows the host's changes. A host loads once per opening,
  // because reloading would overwrite edits; the footer clears settings_loaded when it opens the
  // window.
  if (!hosting || !s.settings_loaded) {
    s.settings_loaded = 1;
    s.input_delay = std::clamp(p->input_delay().value_or(s.input_delay), 2, 20);
    s.input_prediction = std::clamp(p->input_prediction().value_or(s.input_prediction), 2, 16);
    s.rollback = p->rollback_enabled().value_or(s.rollback) != 0;
  }
  // Wraps all the match settings for guests and ends just before Close, which a guest must still
  // be able to press.
  if (!hosting) ImGui::BeginDisabled();
  draw_connection_type(p);
  bool manual = s.manual_delay;
  ImGui::TextUnformatted("Manual Input Delay");
  ImGui::SameLine();
  if (ImGui::Checkbox("##manual_input_delay", &manual)) s.manual_delay = manual;
  tooltip(
      "Off (default): at match start the host sets input delay from the highest peer latency in the lobby.\n\nOn: "
      "use the frame value to the right for every player.");
  ImGui::SameLine();
  // The checkbox above has already stored its new value, so this test and the matching EndDisabled
  // below see the same state and stay paired.
  if (!s.manual_delay) ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(140);
  int delay = s.input_delay;
  if (ImGui::InputInt("##lobby_input_delay", &delay, 1)) {
    // A typed value is clamped before it is stored and sent: 25 becomes 20, and 0 becomes 2.
    s.input_delay = std::clamp(delay, 2, 20);
    p->set_input_delay(static_cast<uint32_t>(s.input_delay));
  }
  if (!s.manual_delay) ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::TextUnformatted("(frames)");
  // Prediction belongs to rollback, so its controls are greyed out without it. This disabled block
  // nests inside the guest's one and holds a further one for the number field.
  bool rollback_on = s.rollback;
  if (!rollback_on) ImGui::BeginDisabled();
  bool manual_p = s.manual_prediction;
  ImGui::TextUnformatted("Manual Input Prediction");
  ImGui::SameLine();
  if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) s.manual_prediction = manual_p;
  ImGui::SameLine();
  if (!s.manual_prediction) ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(140);
  int prediction = s.input_prediction;
  if (ImGui::InputInt("##lobby_input_prediction", &prediction, 1)) {
    s.input_prediction = std::clamp(prediction, 2, 16);
    p->set_input_prediction(static_cast<uint32_t>(s.input_prediction));
  }
  if (!s.manual_prediction) ImGui::EndDisabled();
  if (!rollback_on) ImGui::EndDisabled();
  // The match's multitap analog setting, where the console has multitap
  // analog; the host's choice goes to the provider.
  if (multitap_analog_available(m)) {
    bool analog = p->multitap_analog().value_or(multitap_analog_value()) != 0;
    if (ImGui::Checkbox("Multitap analog (hack)", &analog)) {
      // The local value and the provider's are set together, because the local one is the fallback
      // when the provider reports none.
      multitap_analog_value() = analog;
      p->set_multitap_analog(analog);
    }
    tooltip(
        "Host-enforced DualShock sticks on multitap tap seats for this match (match_caps.multitap_analog). Off = "
        "faithful digital taps. Peers apply the host setting at launch.");
  }
  if (!hosting) ImGui::EndDisabled();
  if (ImGui::Button("Close", ImVec2(120, 0))) {
    s.settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Set by "Later" to keep the ROM prompt from reopening on the next draw. It is cleared once the
// copy is playable and on leaving the lobby, so the prompt can appear again afterwards.
bool rom_prompt_dismissed = false;

// Shows another player's request for this seat until it is answered. Within 30 seconds of "Keep my
// seat", new requests are declined without a prompt.
void draw_swap_prompt(NetplayCalls p, const LobbyStatus& st) {
  NetplayState& s = netplay_state();
  char name[64] = "";
  int slot = -1;
  const int pending = p->pending_swap_request(name, sizeof name, &slot).value_or(0);
  if (!pending) return;
  if (ImGui::GetTime() < s.decline_until) {
    p->answer_swap_request(false);
    return;
  }
  name[63] = 0;
  char clean[64];
  clean_outside_text(name, clean, sizeof clean);
  if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
  if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  ImGui::Text("%s wants to swap seats with you.", clean[0] ? clean : "Another player");
  if (slot >= 0) {
    // Slots below the first spectator slot are seats. With that slot at 8, a request from slot 2
    // reads P3 and one from slot 9 reads S2.
    if (st.spectator_slots == 0 || slot < st.spectator_first)
      ImGui::Text("They are in P%d; you would move there.", slot + 1);
    else
      ImGui::Text("They are watching from S%d; you would move there and they would take your seat.",
                  slot - st.spectator_first + 1);
  }
  if (ImGui::Button("Swap", ImVec2(120, 0))) {
    p->answer_swap_request(true);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Keep my seat", ImVec2(140, 0))) {
    p->answer_swap_request(false);
    // ImGui's clock is in seconds. The room page shows the time left in this window.
    s.decline_until = ImGui::GetTime() + 30;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_rom_prompt(LauncherModel* m, const LauncherTheme& t, const LobbyStatus& st) {
  if (!st.local_not_ready) {
    rom_prompt_dismissed = false;
    return;
  }
  if (rom_prompt_dismissed) return;
  if (!ImGui::IsPopupOpen("Game ROM needed")) ImGui::OpenPopup("Game ROM needed");
  ImGui::SetNextWindowSize(ImVec2(520, 0));
  if (!ImGui::BeginPopupModal("Game ROM needed", nullptr, ImGuiWindowFlags_NoResize)) return;
  const char* game = m->display_name[0] ? m->display_name : "this game";
  const char* noun = m->media_noun[0] ? m->media_noun : "ROM";
  ImGui::TextWrapped("Every player runs the match from their own copy of %s. Select your %s so the match can start.",
                     game, noun);
  // This function has already returned if the game can be played, so a selected path at this point
  // is a file that was not accepted. Just its name after the last slash is shown, or the whole
  // path if it has none.
  if (m->game_selected && m->game_path[0]) {
    const char* base = std::strrchr(m->game_path, '/');
    ImGui::PushStyleColor(ImGuiCol_Text, col(theme_roles(t).warning));
    ImGui::TextWrapped("%s is not a recognized copy of %s.", base ? base + 1 : m->game_path, game);
    ImGui::PopStyleColor();
  }
  char label[96];
  std::snprintf(label, sizeof label, "Select %s…", noun);
  if (ImGui::Button(label, ImVec2(180, 0))) {
    char title[96];
    std::snprintf(title, sizeof title, "Select %s", noun);
    request_rom_picker(m, title, nullptr, 0, nullptr, false);
  }
  ImGui::SameLine();
  if (ImGui::Button("Later", ImVec2(120, 0))) {
    rom_prompt_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Lives outside the page function so that draw_lobby_footer can read it. It keeps the last
// collected state, also when the page returns before collecting.
LobbyStatus g_status;

}  // namespace

// One pass of the room: poll the provider, report this machine's state to it, take a waiting
// launch, then collect the snapshot and draw from it. The modals and prompts come last and use the
// same snapshot.
void draw_lobby_room_page(LauncherModel* m, const LauncherTheme& t) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  NetplayState& s = netplay_state();
  const ThemeRoles r = theme_roles(t);
  draw_display_size_combo(m);
  // Comes before the provider reads below, so that they see the result of this poll.
  p->poll();
  netplay_apply_lobby_error(m);
  // A value of the room's the provider keeps; the launcher only holds it.
  s.room_option_e = p->room_option_e().value_or(0);
  if (system_zov(m) && p.has(&NetplayProvider::set_memory_card_seat)) {
    const SaveOptions& saves = console_options().saves;
    // Sent on each pass, so a card choice changed elsewhere in the options reaches the room
    // without a step of its own.
    p->set_memory_card_seat(saves.card_seat_choice, saves.card_offered != 0);
  }
  // There is no ready button: a player is ready exactly while the launcher can play the game, and
  // choosing a file updates it on the next pass.
  p->set_local_ready(launcher_can_play(m));
  if (p->launch_pending().value_or(0)) netplay_take_launch(m);
  // If the provider cannot say whether it is in a lobby, a LAN room is taken as joined and an
  // online one as not.
  if (!p->in_lobby().value_or(s.room_is_lan)) {
    ImGui::TextUnformatted("Leaving lobby…");
    return;
  }
  LobbyStatus& st = g_status;
  collect_lobby_state(m, p, &st);
  const float width = ImGui::GetContentRegionAvail().x;
  // Side by side, the chat takes 380 pixels and the gap 20, which is the 400 taken off the seats.
  // At a width of 1000 the seats get 600.
  const bool side_by_side = width >= 920;
  ImGui::BeginChild("lobby_seats", ImVec2(side_by_side ? width - 400 : 0, side_by_side ? 0 : 0), false);
  draw_section_heading("PLAYERS");
  ImGui::SameLine();
  ImGui::Text("  %d / %d seated", st.seated, st.seat_count);
  if (s.status[0]) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(r.warning));
    ImGui::TextWrapped("%s", s.status);
    ImGui::PopStyleColor();
  }
  // Entry 0 is the full seat table and entry 1 the spectators. Both point into the snapshot, and
  // table_count hides the second when no spectator slots are offered.
  LobbyTable tables[2] = {{st.seats, st.seat_filled, st.seat_count, 0, false, "P"},
                          {st.spectators, st.spectator_filled, st.spectator_slots, st.spectator_first, true, "S"}};
  const int table_count = st.spectator_slots > 0 ? 2 : 1;
  if (st.linked_consoles) {
    // Two linked consoles: seats 0 and 1 on console A, 2 and 3 on B. Both
    // tables are views of the one seat table, so a row keeps its slot.
    ImGui::TextUnformatted("ZOV-Link lobby");
    ImGui::SameLine(0, 0);
    ImGui::TextColored(col(r.muted), " — two linked consoles, 2 players each");
    LobbyTable a = tables[0], b = tables[0];
    a.count = std::min(2, st.seat_count);
    // Moves the view on by two seats. Pointers and first_slot must shift together: row 0 of
    // console B is then slot 2 and is labelled P3.
    b.rows += 2, b.filled += 2, b.first_slot = 2, b.count = std::clamp(st.seat_count - 2, 0, 2);
    ImGui::TextUnformatted("Console A — Players 1 & 2");
    // The row view is a, but the full tables go along for drops, so a player can be dragged from
    // one console to the other.
    draw_table(m, t, p, "lobby_players_a", a, tables, table_count, st.is_host);
    ImGui::TextUnformatted("Console B — Players 3 & 4");
    draw_table(m, t, p, "lobby_players_b", b, tables, table_count, st.is_host);
    if (st.seat_count < 3 || (!st.seat_filled[2] && (st.seat_count == 3 || !st.seat_filled[3])))
      ImGui::TextWrapped("Console B is empty — the match will start as a standard 2-player race.");
  } else {
    if (table_count > 1) ImGui::TextUnformatted("Players");
    draw_table(m, t, p, "lobby_players", tables[0], tables, table_count, st.is_host);
  }
  if (system_zov(m) && st.seat_filled[1] && st.seats[1].can_bring_card && st.seats[1].has_card &&
      st.seats[1].card_offered && p->memory_card_flag().value_or(0)) {
    char name[64];
    clean_outside_text(st.seats[1].name, name, sizeof name);
    ImGui::TextWrapped("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.", name);
  }
  if (table_count > 1) {
    ImGui::TextUnformatted("Spectators");
    draw_table(m, t, p, "lobby_spectators", tables[1], tables, table_count, st.is_host);
    for (int i = 0; i < st.spectator_slots; ++i)
      if (st.spectator_filled[i] && st.spectators[i].is_host)
        ImGui::TextWrapped("%s", st.is_host ? "You are hosting from the spectator table: you keep save states and "
                                              "the host controls; your controller is not in the game."
                                            : "The host is spectating and still runs the match.");
  }
  // 1 is a request still waiting, -1 a refusal that stays until OK is pressed, and 2 is cleared at
  // once without a message.
  const int swap = p->swap_request_state().value_or(0);
  if (swap == 1) {
    ImGui::TextUnformatted("Waiting for the other player to accept the seat swap…");
  } else if (swap == -1) {
    ImGui::TextUnformatted("That player kept their seat.");
    ImGui::SameLine();
    if (ImGui::Button("OK##swapres")) p->clear_swap_request_state();
  } else if (swap == 2) {
    p->clear_swap_request_state();
  }
  const double now = ImGui::GetTime();
  // The remaining time is cut to whole seconds and 1 is added, so 0.4 seconds left reads as 1 and
  // not 0.
  if (now < s.decline_until)
    ImGui::Text("Declining seat requests for another %d s.", static_cast<int>(s.decline_until - now) + 1);
  if (st.is_host)
    ImGui::TextColored(col(r.muted), "%s",
                       table_count > 1
                           ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                           : "Drag a row to move a player to another seat.");
  ImGui::EndChild();
  if (side_by_side) ImGui::SameLine(0, 20);
  ImGui::BeginChild("lobby_side", ImVec2(side_by_side ? 380 : 0, side_by_side ? 0 : 320), false);
  // Tests whether the provider answers at all, not the number: a room with no messages yet still
  // gets the chat panel.
  if (p->lobby_chat_count()) {
    draw_chat_panel(m, t, ChatSource{p, false}, "lobby_chat", "CHAT", "Say hello — everyone in the room sees this.",
                    "Message the lobby…", "Chat is not available in this room.", s.lobby_chat, sizeof s.lobby_chat,
                    &s.lobby_chat_serial, &s.lobby_chat_refocus);
  } else {
    draw_section_heading("CHAT");
    ImGui::TextUnformatted("This build does not have lobby chat.");
  }
  ImGui::EndChild();
  draw_lobby_settings_modal(m, p, t, st.is_host);
  draw_lobby_mods_modal(m, t, st.is_host);
  draw_swap_prompt(p, st);
  draw_rom_prompt(m, t, st);
  // Waits until the game copy is chosen and the mods window is closed, so that this prompt does
  // not compete with those popups.
  if (!st.local_not_ready && !s.mods_open) prompt_mod_files_needed(m, t, p, st.is_host);
}

// Settles the match settings and then starts the match. The order matters: rollback goes first,
// automatic delay depends on it and on latency, and automatic prediction depends on the delay. A
// failed start leaves a message in the room.
void netplay_press_lobby_play(LauncherModel* m) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  NetplayState& s = netplay_state();
  p->set_rollback_enabled(s.rollback);
  int latency = 0;
  const int count = std::min(p->member_count().value_or(0), 64);
  for (int i = 0; i < count; ++i) {
    LobbyMember member{};
    if (p->get_member(static_cast<uint32_t>(i), &member).value_or(false) && !member.is_local)
      latency = std::max(latency, member.latency_ms);
  }
  // The stored delay changes only if the provider answered the call, so the prediction below is
  // worked out from the value in use.
  if (!s.manual_delay) {
    const int delay = auto_input_delay(latency, s.rollback);
    if (p->set_input_delay(static_cast<uint32_t>(delay))) s.input_delay = delay;
  }
  // Uses the stored delay whether it was automatic or typed in by the host.
  if (s.rollback && !s.manual_prediction) {
    s.input_prediction = auto_input_prediction(s.input_delay);
    p->set_input_prediction(static_cast<uint32_t>(s.input_prediction));
  }
  // A provider that gives no count of missing mods is treated as having none missing.
  p->set_mods_ready(p->missing_mod_count().value_or(0) == 0);
  const auto rc = p->start_match(&m->settings);
  if (!rc || *rc != 0) {
    netplay_set_status("Could not start lobby (need at least two players, or server rejected start).");
    return;
  }
  s.status[0] = 0;
  // The launch may be available at once. If not, the room page looks for it after each poll and
  // takes it there.
  if (p->launch_pending().value_or(0))
    netplay_take_launch(m);
  else
    netplay_set_status("Starting match…");
}

// Draws the room's buttons from the snapshot the page last collected. Leave is handled first and
// returns, so nothing more is drawn for a room that was just left.
void draw_lobby_footer(LauncherModel* m, const LauncherTheme&, float x, float y, float width) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  NetplayState& s = netplay_state();
  const LobbyStatus& st = g_status;
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.55f, 0.16f, 0.16f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.70f, 0.22f, 0.22f, 1));
  const bool leave = ImGui::Button("Leave Lobby", ImVec2(150, 46));
  ImGui::PopStyleColor(2);
  if (leave) {
    rom_prompt_dismissed = false;
    s.room_is_lan = 0;
    s.settings_open = 0;
    s.mods_open = 0;
    // collect_lobby_state falls back on this count, so a leftover value could give the next room
    // the wrong number of seats.
    s.player_count = 0;
    p->leave_lobby();
    launcher_set_view(m, 3);
    s.lobby_refresh = 0;
    return;
  }
  ImGui::SetCursorPos(ImVec2(x + 160, y));
  if (ImGui::Button(st.is_host ? "Settings" : "Room Info", ImVec2(130, 46))) {
    // Makes the settings window load the provider's values again the next time it is drawn, which
    // matters for a host, who loads them once per opening.
    s.settings_loaded = 0;
    s.settings_open = 1;
  }
  tooltip(st.is_host ? "Room address, match settings, and the mod plan"
                     : "Room address and the settings the host chose");
  if (m->mod_host) {
    ImGui::SetCursorPos(ImVec2(x + 300, y));
    // A click is ignored while the file browser is open, so the mods window does not open on top
    // of it.
    if (ImGui::Button(st.is_host ? "Mods" : "View Mods", ImVec2(130, 46)) && !g_file_browser.open) s.mods_open = 1;
    tooltip(st.is_host ? "Pick the mods everyone in this lobby will run"
                       : "See the mods the host has enabled for this lobby");
  }
  if (st.is_host) {
    // The first obstacle found becomes the tooltip, and null means that PLAY is enabled. A host
    // alone in the room without a game copy is told to wait for a player first, then to select the
    // copy.
    const char* reason = st.seated < 2                ? "Waiting for another player to join"
                         : st.local_not_ready         ? "Select your copy of the game first"
                         : st.local_missing_files > 0 ? "Select the files this lobby's mods need first"
                         : st.not_ready > 0   ? "Waiting for every player to be ready (their copy of the game, or "
                                                "this lobby's mods)"
                         : st.needs_files > 0 ? "Waiting for every player to select the files this lobby's mods need"
                                              : nullptr;
    ImGui::SetCursorPos(ImVec2(x + width - 210, y));
    if (draw_footer_button("##lobby_play", "PLAY", reason == nullptr, true, 210, 46)) netplay_press_lobby_play(m);
    if (reason) tooltip(reason);
  } else if (st.local_not_ready) {
    const char* noun = m->media_noun[0] ? m->media_noun : "ROM";
    char label[96];
    std::snprintf(label, sizeof label, "Select %s…", noun);
    ImGui::SetCursorPos(ImVec2(x + width - 210, y));
    ImGui::PushID("##lobby_select_rom");
    // Opens the same picker as the ROM prompt, so a guest who pressed "Later" can still choose a
    // copy from here.
    if (draw_footer_button("##lobby_select_rom", label, true, true, 210, 46)) {
      char title[96];
      std::snprintf(title, sizeof title, "Select %s", noun);
      request_rom_picker(m, title, nullptr, 0, nullptr, false);
    }
    ImGui::PopID();
    tooltip("The match cannot start until you select your copy of the game.");
  } else {
    const char* text = "Waiting for the host to start…";
    ImGui::SetCursorPos(ImVec2(x + (width - ImGui::CalcTextSize(text).x) * 0.5f, y + 14));
    ImGui::TextUnformatted(text);
  }
}

}  // namespace launcher

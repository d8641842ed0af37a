// The netplay views: the mode page (view 8), the sign-in view (9), the lobby
// list (3) and the lobby room (7), with the room's member rows, the player
// menu and the chat panels. Every page runs the provider's poll first and
// draws from what the provider answers this frame.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "emoji.h"
#include "imgui.h"
#include "netplay.h"
#include "netplay_widgets.h"
#include "screens.h"

namespace launcher {

namespace {

// Outside text prepared for display: cleaned, then emoji substituted.
void display_text(const char* text, char* out, size_t capacity) {
  // The cleaned copy is held to the smaller of the two buffer sizes, so text longer than 1023
  // bytes is cut even when the output has more room.
  char clean[1024];
  clean_outside_text(text, clean, std::min(capacity, sizeof clean));
  emoji_prepare_text(clean, out, capacity);
}

// The text is passed as an argument to "%s", so a percent sign in a server message is printed and
// not read as a format.
void warning_text(const LauncherTheme& t, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, col(theme_roles(t).warning));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// The provider must answer the state question at all, whatever the state is, and must also say
// that sign-in is offered. A missing provider means no offer.
bool sign_in_offered(NetplayCalls p) {
  if (!p || !p->sign_in_state()) return false;
  return p->sign_in_offered().value_or(0) != 0;
}

}  // namespace

// ---- display size ----

void draw_display_size_combo(LauncherModel* m) {
  // With one size or none there is nothing to choose, so the combo is left out.
  if (!m || !m->display_sizes || m->display_size_count <= 1) return;
  const int count = std::min<int>(m->display_size_count, 16);
  // A stored choice may come from a longer list, so it is brought into range before it is used as
  // an index. With 20 sizes, count is 16 and the highest choice is 15.
  m->display_size_choice = std::clamp(m->display_size_choice, 0, count - 1);
  auto name = [&](int i) { return m->display_sizes[i] ? m->display_sizes[i] : ""; };
  ImGui::SetNextItemWidth(200);
  if (ImGui::BeginCombo("Your display##netplay_view", name(m->display_size_choice))) {
    for (int i = 0; i < count; ++i) {
      ImGui::PushID(i);
      if (ImGui::Selectable(name(i), i == m->display_size_choice)) m->display_size_choice = i;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  tooltip("Only changes your view. Other players can use a different size.");
}

// ---- names ----

std::string netplay_display_name(const LauncherModel* m) {
  // The account name wins only while the state is 2 and the name is not empty after cleaning; in
  // all other cases the locally entered name is used. A null model gives an empty string.
  if (!m) return {};
  if (NetplayCalls p = netplay_provider(m); p) {
    if (p->sign_in_state().value_or(0) == 2) {
      char name[64];
      // The temporary string lives until the end of this full expression, so its c_str() stays
      // valid for the whole call.
      clean_outside_text(p->account_name().value_or("").c_str(), name, sizeof name);
      if (name[0]) return name;
    }
  }
  return m->user_name;
}

// Returns a seat counted from 1. It tries the member flagged as local first, then a member whose
// name matches, and falls back to 1 when neither gives an answer.
int netplay_local_seat(const LauncherModel* m) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return 1;
  const int count = std::clamp(p->member_count().value_or(0), 0, 64);
  std::vector<LobbyMember> members;
  for (int i = 0; i < count; ++i) {
    LobbyMember member{};
    // A member that cannot be read is stored blank instead of being skipped, so positions in the
    // vector stay equal to the provider's indexes, which the name match below relies on.
    if (!p->get_member(static_cast<uint32_t>(i), &member).value_or(false)) member = LobbyMember{};
    clean_field(member.name);
    members.push_back(member);
  }
  // A seat outside the room's eight is no seat.
  auto seat_of = [](const LobbyMember& member) { return member.slot >= 0 && member.slot < 8 ? member.slot : -1; };
  // Spectators hold no playing seat, so they are passed over here even when flagged as local. Slot
  // 0 is returned as seat 1 and slot 7 as seat 8.
  for (const LobbyMember& member : members)
    if (member.is_local && !member.is_spectator && seat_of(member) >= 0) return seat_of(member) + 1;
  char name[64];
  // Cleaned in the same way as the member names above; otherwise the exact comparison could fail
  // on characters that were removed from just one side.
  clean_outside_text(m->user_name[0] ? m->user_name : p->account_name().value_or("").c_str(), name, sizeof name);
  if (!name[0]) return 1;
  for (size_t i = 0; i < members.size(); ++i) {
    if (std::strcmp(members[i].name, name) != 0) continue;
    // A matching member without a valid slot is given its place in the list: at index 2, slot 4
    // gives seat 5 while slot -1 gives seat 3.
    return seat_of(members[i]) >= 0 ? seat_of(members[i]) + 1 : static_cast<int>(i) + 1;
  }
  return 1;
}

// Fills the editor with the name currently shown and drops the error of an earlier attempt before
// raising the flag that asks for it to open.
void open_player_name_editor(LauncherModel* m) {
  NetplayState& s = netplay_state();
  std::snprintf(s.name_edit, sizeof s.name_edit, "%s", netplay_display_name(m).c_str());
  s.name_error[0] = 0;
  s.name_open = 1;
}

// ---- option card ----

bool draw_option_card(const LauncherTheme& t, const char* id, const char* title, const char* description,
                      bool highlighted, float width) {
  // Lays an invisible button over the card's area for mouse and keyboard input, then paints the
  // card through the draw list, which takes no part in layout. Returns true in the frame the card
  // is pressed.
  const ThemeRoles r = theme_roles(t);
  ImGui::PushID(id);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton("##card", ImVec2(width, 150));
  const bool hot = ImGui::IsItemHovered() || ImGui::IsItemFocused();
  ImDrawList* d = ImGui::GetWindowDrawList();
  const ImVec2 q(p.x + width, p.y + 150);
  d->AddRectFilled(p, q, ImGui::GetColorU32(col(hot ? t.slot(2) : t.slot(1))), 10);
  if (hot)
    d->AddRect(p, q, ImGui::GetColorU32(col(highlighted ? r.accent : t.slot(16))), 10, 0, 2);
  else
    d->AddRect(p, q, ImGui::GetColorU32(col(t.slot(3))), 10, 0, 1);
  d->AddText(ImVec2(p.x + 20, p.y + 18), ImGui::GetColorU32(col(highlighted ? r.accent : r.heading)), title);
  // The text starts 20 pixels in and wraps at width - 48, which leaves 28 pixels free on the
  // right. A card 420 wide wraps its description at 372.
  d->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(p.x + 20, p.y + 50), ImGui::GetColorU32(col(r.body)),
             description, nullptr, width - 48);
  // Leaves the cursor 14 pixels below the card, so cards stack by default; a caller that wants
  // them side by side sets the position itself.
  ImGui::SetCursorScreenPos(ImVec2(p.x, q.y + 14));
  ImGui::PopID();
  return pressed;
}

// ---- mode page (view 8) ----

void draw_netplay_mode_page(LauncherModel* m, const LauncherTheme& t) {
  NetplayState& s = netplay_state();
  const ThemeRoles r = theme_roles(t);
  draw_display_size_combo(m);
  NetplayCalls p = netplay_provider(m);
  if (p) p->poll();
  const float w = ImGui::GetContentRegionAvail().x;
  // Two cards and the 24 pixel gap must fit the width. At 800 each card is 385, which makes 794 in
  // total; above 900 they stay at 420, or 864 together.
  const float card = w > 900 ? 420 : (w - 30) / 2;
  const float text_width = w > 900 ? 760 : std::min(w, 760.0f);
  draw_section_heading("NETPLAY");
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_width);
  ImGui::TextWrapped("How do you want to play? You can change this any time by coming back here.");
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 18));
  // Remembered because drawing the first card moves the cursor down, while the second card and the
  // status line are both placed relative to this point.
  const ImVec2 top = ImGui::GetCursorPos();
  if (draw_option_card(t, "lan", "LAN / Direct IP",
                       "Play with someone on your network, or connect straight to an address they give you. No "
                       "account, no lobby server.",
                       false, card)) {
    // Clearing connecting makes the lobby page start a new connection, this time in the mode
    // chosen here.
    s.connecting = 0;
    s.mode = 1;
    s.status[0] = 0;
    launcher_set_view(m, 3);
  }
  ImGui::SetCursorPos(ImVec2(top.x + card + 24, top.y));
  // True only with a provider present, so p may be used below wherever offered has been checked
  // first.
  const bool offered = sign_in_offered(p);
  const int state = offered ? p->sign_in_state().value_or(0) : 0;
  const char* signed_text =
      "Find players on the lobby server. Sign in with Discord so your name is yours across sessions.";
  bool checking_disabled = false, still_checking = false;
  const char* text =
      "Find players on the lobby server. This server does not offer sign-in, so you will play as a guest.";
  if (!offered) {
    s.sign_in_check_start = 0;
  } else if (state == 1) {
    // Zero means that no check is being timed. If the check begins at 100.0 seconds the card stays
    // disabled through 105.0; after that it can be pressed even though the state is still 1.
    if (s.sign_in_check_start == 0) s.sign_in_check_start = ImGui::GetTime();
    still_checking = ImGui::GetTime() - s.sign_in_check_start > 5;
    checking_disabled = !still_checking;
    text = checking_disabled ? "Checking your saved sign-in…" : signed_text;
  } else {
    s.sign_in_check_start = 0;
    text = signed_text;
  }
  if (checking_disabled) ImGui::BeginDisabled();
  const bool online = draw_option_card(t, "online", "Online Netplay", text, true, card);
  if (checking_disabled) ImGui::EndDisabled();
  if (online) {
    // The order matters, since p may be null when sign-in is not offered. Players who are already
    // signed in go straight to the lobby list, and the others go through the sign-in view.
    if (!offered || p->sign_in_state().value_or(0) == 2) {
      s.connecting = 0;
      s.mode = 2;
      // The lobby page recognises this message by its first ten characters, "Connecting", and
      // later clears or replaces it, so the wording must keep that start.
      netplay_set_status("Connecting to lobby server…");
      launcher_set_view(m, 3);
    } else {
      launcher_set_view(m, 9);
    }
  }
  // Returns to the left edge below both cards: 150 pixels of card and 40 of space, whichever card
  // was drawn last.
  ImGui::SetCursorPos(ImVec2(top.x, top.y + 190));
  if (offered && state == 2) {
    char name[128];
    display_text(p->account_name().value_or("").c_str(), name, sizeof name);
    ImGui::TextUnformatted("Signed in as");
    ImGui::SameLine(0, 6);
    ImGui::TextColored(col(r.accent), "%s", name);
  } else if (offered && state == 1) {
    ImGui::TextUnformatted(still_checking ? "Still checking your saved sign-in — you can continue as a guest."
                                          : "Checking your saved sign-in…");
  } else if (offered && state == 3) {
    char error[160];
    clean_outside_text(p->sign_in_error().value_or("").c_str(), error, sizeof error);
    char line[200];
    // The dash is added only when there is an error text to follow it, so an empty error leaves
    // just "Not signed in".
    std::snprintf(line, sizeof line, "Not signed in%s%s", error[0] ? " — " : "", error);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 760);
    warning_text(t, line);
    ImGui::PopTextWrapPos();
  }
}

// ---- sign-in view (9) ----

void draw_sign_in_page(LauncherModel* m, const LauncherTheme& t) {
  NetplayCalls p = netplay_provider(m);
  draw_section_heading("SIGN IN");
  ImGui::TextWrapped(
      "Signing in with Discord gives you a name that is yours across sessions and devices, on this server and any "
      "other that uses it.");
  if (!p) {
    ImGui::TextWrapped("This launcher has no netplay service, so there is nothing to sign in to.");
    if (ImGui::Button("Back", ImVec2(120, 34))) launcher_set_view(m, 8);
    return;
  }
  p->poll();
  const int state = p->sign_in_state().value_or(0);
  // Leaves for the lobby list as soon as the provider reports a finished sign-in, before any
  // button is drawn.
  if (state == 2) {
    launcher_set_view(m, 3);
    return;
  }
  if (state == 1) ImGui::TextUnformatted("Waiting for Discord…");
  if (ImGui::Button(state == 3 ? "Retry Discord Sign In" : "Sign in with Discord", ImVec2(240, 40))) {
    // A provider that gives no answer counts as a failure, because the default is 1 and only 0
    // means the sign-in has started.
    if (p->begin_sign_in().value_or(1) != 0) {
      char error[160];
      clean_outside_text(p->sign_in_error().value_or("").c_str(), error, sizeof error);
      netplay_set_status(error[0] ? error : "Could not start the sign-in.");
    } else {
      // Removes the message of an earlier attempt, which would otherwise stay on screen while this
      // one is waiting.
      netplay_state().status[0] = 0;
    }
  }
  if (state == 3) {
    char error[160];
    clean_outside_text(p->sign_in_error().value_or("").c_str(), error, sizeof error);
    if (error[0]) warning_text(t, error);
  }
  if (netplay_state().status[0]) warning_text(t, netplay_state().status);
  if (ImGui::Button("Back", ImVec2(120, 34))) launcher_set_view(m, 8);
}

// ---- connection and lists ----

void start_lobby_connection(LauncherModel* m) {
  // Sets connecting on each path that reaches connect(), which stops the lobby page from calling
  // this again on every frame.
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  NetplayState& s = netplay_state();
  // The name is handed over before any connect call, so the provider already has it when the
  // connection begins.
  if (m->user_name[0]) p->set_player_name(m->user_name);
  const bool connected = p->is_connected().value_or(0) != 0;
  const auto connecting = p->is_connecting();
  if ((connecting && *connecting) || connected) {
    p->connect();
    s.connecting = 1;
    // With the connection already up, there is no need for a "Connecting" message.
    if (connected) return;
  } else if (!p->prepare_connect()) {
    p->connect();
    s.connecting = 1;
  } else {
    p->connect();
    s.connecting = 1;
  }
  netplay_set_status("Connecting to lobby server…");
}

// Rebuilds the list of this machine's addresses, then settles which one to show, keeping the
// earlier choice if it is still there.
void refresh_local_addresses(LauncherModel* m) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  NetplayState& s = netplay_state();
  s.address_count = 0;
  bool enumerated = false;
  for (uint32_t i = 0; i < 8; ++i) {
    LocalAddress e{};
    const auto ok = p->get_local_address_entry(i, &e);
    // A missing answer means the provider cannot list addresses and a false one means the list has
    // ended; either way the loop stops.
    if (!ok) break;
    enumerated = true;
    if (!*ok) break;
    clean_field(e.address);
    clean_field(e.label);
    if (!e.address[0]) continue;
    bool seen = false;
    // Duplicates are judged by the address alone, so the same address under a second label is
    // dropped and the first label stays.
    for (int k = 0; k < s.address_count; ++k) seen |= !std::strcmp(s.addresses[k].address, e.address);
    if (!seen) s.addresses[s.address_count++] = e;
  }
  (void)enumerated;
  // Falls back to the call that returns a single address, used when the list gave nothing usable,
  // and gives the result a general label.
  if (s.address_count == 0) {
    char address[64] = "";
    if (p->get_local_address(address, sizeof address).value_or(false)) {
      address[63] = 0;
      LocalAddress e{};
      clean_outside_text(address, e.address, sizeof e.address);
      std::snprintf(e.label, sizeof e.label, "Local network");
      if (e.address[0]) s.addresses[s.address_count++] = e;
    }
  }
  if (s.address_count == 0) {
    // Returns before preferred_address is touched, so the earlier choice is found again when the
    // network comes back.
    std::snprintf(s.detected_address, sizeof s.detected_address, "Unavailable");
    return;
  }
  const char* wanted = s.preferred_address[0] ? s.preferred_address : s.detected_address;
  // Index 0 is the answer when the wanted address is gone. If it is third in the list, chosen
  // becomes 2.
  int chosen = 0;
  for (int k = 0; k < s.address_count; ++k)
    if (!std::strcmp(s.addresses[k].address, wanted)) chosen = k;
  std::snprintf(s.detected_address, sizeof s.detected_address, "%s", s.addresses[chosen].address);
  std::snprintf(s.preferred_address, sizeof s.preferred_address, "%s", s.addresses[chosen].address);
}

// Cheap to call on every frame: the list goes out when its text has changed or when a new
// connection has not had it yet.
void send_block_list(LauncherModel* m) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  static std::string last_sent;
  static bool sent = false;
  static char text[10496];
  blocked_accounts_text(text, sizeof text);
  if (p->is_connected().value_or(0)) {
    if (!sent || last_sent != text) {
      // Remembered as sent only if the call gives a true result, so a failed attempt is repeated
      // on the next call.
      if (p->set_blocked_accounts(text)) {
        last_sent = text;
        sent = true;
      }
    }
  } else {
    // A new connection must be given the list again even if the text is unchanged, so losing the
    // connection forgets that it was sent.
    sent = false;
  }
}

// Works from selected_lobby, so callers must set that first. The room view opens only when the
// provider returns 0; other answers leave the player on the list.
void join_selected_lobby(LauncherModel* m) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  NetplayState& s = netplay_state();
  if (s.selected_lobby < 0) {
    netplay_set_status("Select a lobby from the server list.");
    return;
  }
  LobbyRecord lobby{};
  // The selection is just an index into a list that can change between frames, so the record is
  // read again and may be gone.
  if (!p->get_lobby(static_cast<uint32_t>(s.selected_lobby), &lobby).value_or(false)) {
    netplay_set_status("Selected lobby is no longer available.");
    return;
  }
  clean_field(lobby.id);
  // A locked lobby is not joined from here: the old password is wiped and the prompt is requested
  // instead.
  if (lobby.locked) {
    s.password[0] = 0;
    s.password_prompt_open = 1;
    return;
  }
  char bind[64];
  if (find_free_netplay_port(bind, sizeof bind) != 0) {
    netplay_set_status("No free UDP port near 7778. Try again.");
    return;
  }
  const auto rc = p->join_lobby(lobby.id, "", bind);
  // Without an answer nothing is known about the join, so neither the view nor the status line
  // changes.
  if (!rc) return;
  if (*rc == 0) {
    // An id that starts with "lan:" carries the address after those four characters, so "lan:abc"
    // stores "abc" as the room address. Other lobbies store an empty address.
    const bool lan = !std::strncmp(lobby.id, "lan:", 4);
    s.room_is_lan = lan;
    std::snprintf(s.room_address, sizeof s.room_address, "%s", lan ? lobby.id + 4 : "");
    // The lobby's own size is used when it is at least 2; otherwise the launcher's count for mode
    // 1 (LAN) or 2 (online) takes its place.
    s.player_count = lobby.max_players > 1 ? lobby.max_players : launcher_netplay_player_count(m, lan ? 1 : 2);
    s.status[0] = 0;
    launcher_set_view(m, 7);
  } else if (*rc == -3) {
    netplay_set_status("No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
  } else {
    netplay_set_status("Could not join lobby.");
  }
}

// ---- player menu ----

void draw_player_menu(LauncherModel* m, const char* key, const char* name, const char* message_id) {
  NetplayState& s = netplay_state();
  // The menu exists only in online mode; in LAN mode a right click on a name does nothing.
  if (s.mode != 2) return;
  // Attaches to the item drawn just before, so this must be called directly after the player's
  // name. Plain text has no ID of its own, so the caller's PushID keeps one row's menu apart from
  // another's.
  if (!ImGui::BeginPopupContextItem("##player_menu")) return;
  char shown[96];
  display_text(name && name[0] ? name : "Player", shown, sizeof shown);
  ImGui::TextUnformatted(shown);
  ImGui::Separator();
  if (key && key[0]) {
    // Read once and kept for this frame. A click below changes the stored state, and reading it
    // again could leave BeginDisabled and EndDisabled unmatched.
    const int state = moderation_state(key);
    if (state == 2) ImGui::BeginDisabled();
    // Switches between 0 and 1. In state 2 the item is ticked but disabled, because blocking
    // already includes ignoring.
    if (ImGui::MenuItem("Ignore Player", nullptr, state != 0)) set_moderation_state(key, name, state == 0 ? 1 : 0);
    if (state == 2) ImGui::EndDisabled();
    tooltip(state == 2 ? "Already blocked, which includes this" : "Hide their chat. They can still be in your lobby.");
    // Unblocking goes to 0, not back to 1, so a player who had been ignored before the block is no
    // longer ignored after it.
    if (ImGui::MenuItem("Block Player", nullptr, state == 2)) set_moderation_state(key, name, state == 2 ? 0 : 2);
    tooltip("Hide their chat, hide them from the lists, and ask the matchmaker not to pair you.");
    NetplayCalls p = netplay_provider(m);
    // Needs a provider with the reporting call as well as a message id. The online player list
    // passes no id, so the entry does not appear there.
    if (p && p.has(&NetplayProvider::report_message) && message_id && message_id[0] &&
        ImGui::MenuItem("Report Message...")) {
      // Copied into the shared state because the chat line is gone after this frame, while the
      // report dialog stays open. The note, reason and error are reset so that nothing carries
      // over from an earlier report.
      std::snprintf(s.report_message_id, sizeof s.report_message_id, "%s", message_id);
      std::snprintf(s.report_sender, sizeof s.report_sender, "%s", name && name[0] ? name : "Player");
      s.report_note[0] = 0;
      s.report_reason = 0;
      s.report_error[0] = 0;
      s.report_open = 1;
    }
    if (p && p.has(&NetplayProvider::report_message) && message_id && message_id[0])
      tooltip(
          "Send this line to the server's moderation queue. The server records what IT relayed, not text from "
          "here.");
    if (ImGui::MenuItem("Moderation list...")) s.moderation_open = 1;
  } else {
    ImGui::TextUnformatted("Signed-out players cannot be ignored:");
    ImGui::TextUnformatted("there is no account to remember.");
  }
  ImGui::EndPopup();
}

// ---- chat ----

void emoji_restore_text(const char* text, char* out) {
  // Turns glyph code points back into the emoji sequences they stand for and copies everything
  // else unchanged. The output buffer must hold kEmojiRestoreSize bytes.
  out[0] = 0;
  if (!text) return;
  const size_t limit = kEmojiRestoreSize - 1;
  size_t used = 0;
  const auto* at = reinterpret_cast<const uint8_t*>(text);
  size_t left = std::strlen(text);
  auto put = [&](const char* piece, size_t length) {
    // A piece goes in whole or not at all, so output that runs out of room does not end in the
    // middle of a character or an emoji.
    if (used + length > limit) return false;
    std::memcpy(out + used, piece, length);
    used += length;
    return true;
  };
  while (left > 0) {
    // The first byte gives the UTF-8 length: 0x41 means 1, 0xC3 means 2, 0xE2 means 3 and 0xF0
    // means 4. A stray continuation byte such as 0x80 counts as 1.
    const uint8_t lead = at[0];
    const size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xC0 && lead < 0xE0 ? 2
                                                        : 1;
    // If the text ends before the character is complete, one byte is copied at a time, so the loop
    // still moves forward and does not read past the end.
    size_t piece = length <= left ? length : 1;
    const char* sequence = nullptr;
    size_t sequence_length = 0;
    if (piece > 1) {
      uint32_t code_point = 0;
      // The code point is looked up only if decoding used up exactly the expected bytes; a
      // malformed sequence is copied as it is.
      if (utf8_decode(at, piece, &code_point) == static_cast<int>(piece))
        sequence = emoji_sequence_of(code_point, &sequence_length);
    }
    const bool fits = sequence ? put(sequence, sequence_length) : put(reinterpret_cast<const char*>(at), piece);
    if (!fits) break;
    at += piece;
    left -= piece;
  }
  out[used] = 0;
}

// Rewrites the field so that emoji appear as glyphs, and returns true only if it changed
// something. Restoring first puts glyphs from earlier edits and newly typed emoji into the same
// form before they are converted together.
bool chat_convert_buffer(char* buffer, size_t size, int* cursor) {
  if (!buffer || size == 0) return false;
  char restored[kEmojiRestoreSize];
  char converted[kEmojiRestoreSize];
  emoji_restore_text(buffer, restored);
  emoji_prepare_text(restored, converted, sizeof converted);
  const size_t length = std::strlen(converted);
  // Nothing is written when the result is the same or when it would not fit with its terminator; a
  // result of 100 bytes needs a size of at least 101.
  if (std::strcmp(converted, buffer) == 0 || length >= size) return false;
  const int text_length = static_cast<int>(std::strlen(buffer));
  // Without a cursor the end of the text is assumed. The clamp keeps a wrong position inside the
  // text.
  const int at = std::clamp(cursor ? *cursor : text_length, 0, std::min(text_length, 1023));
  char before[kEmojiRestoreSize];
  std::memcpy(before, buffer, static_cast<size_t>(at));
  before[at] = 0;
  char before_restored[kEmojiRestoreSize];
  char before_converted[kEmojiRestoreSize];
  // The text before the cursor goes through the same two steps, and its new length is the new
  // cursor. If a 4-byte emoji there became a 3-byte glyph, a cursor at 6 would move to 5.
  emoji_restore_text(before, before_restored);
  emoji_prepare_text(before_restored, before_converted, sizeof before_converted);
  std::memcpy(buffer, converted, length + 1);
  // Capped because the part before the cursor, converted alone, may come out differently from the
  // same part inside the whole text.
  if (cursor) *cursor = static_cast<int>(std::min(std::strlen(before_converted), length));
  return true;
}

namespace {

int chat_input_callback(ImGuiInputTextCallbackData* data) {
  if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
  int cursor = data->CursorPos;
  // Works on a copy, since ImGui keeps its own length and change flags for the buffer and expects
  // edits to go through DeleteChars and InsertChars.
  char copy[kEmojiRestoreSize];
  std::snprintf(copy, sizeof copy, "%s", data->Buf);
  if (!chat_convert_buffer(copy, static_cast<size_t>(data->BufSize), &cursor)) return 0;
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, copy);
  // Replacing all the text moves the cursor, so it is set last, and the selection is collapsed
  // onto it.
  data->CursorPos = data->SelectionStart = data->SelectionEnd = cursor;
  return 0;
}

// Ctrl+C and Ctrl+X in a field that shows emoji glyphs put the glyph code
// points on the clipboard; they are turned back into the emoji there.
void restore_copied_text() {
  const ImGuiIO& io = ImGui::GetIO();
  if (!io.KeyCtrl) return;
  if (!ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C)) && !ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_X)))
    return;
  const char* copied = ImGui::GetClipboardText();
  if (!copied || !copied[0]) return;
  char restored[kEmojiRestoreSize];
  emoji_restore_text(copied, restored);
  // The clipboard is written only if something was restored, so ordinary copied text is left
  // alone.
  if (std::strcmp(restored, copied) != 0) ImGui::SetClipboardText(restored);
}

}  // namespace

// Returns true only when the provider accepts the message. The field is emptied in that case
// alone, so a failed message stays there to be sent again.
bool chat_send(const ChatSource& src, char* edit, size_t edit_size, const char* failure_text) {
  if (!src.provider || !edit || !edit_size) return false;
  const std::string text = chat_trim(edit);
  // Blank input is ignored without a status message, so pressing Enter in an empty field does
  // nothing visible.
  if (text.empty()) return false;
  // The field shows emoji as glyph code points; the room gets the emoji.
  char restored[kEmojiRestoreSize];
  emoji_restore_text(text.c_str(), restored);
  char clean[kEmojiRestoreSize];
  clean_outside_text(restored, clean, sizeof clean);
  const auto rc = src.server ? src.provider->send_server_chat(clean) : src.provider->send_lobby_chat(clean);
  // No answer from the provider is treated in the same way as a refusal.
  if (!rc || *rc != 0) {
    netplay_set_status(failure_text);
    return false;
  }
  edit[0] = 0;
  return true;
}

void draw_chat_panel(LauncherModel* m, const LauncherTheme& t, const ChatSource& src, const char* id, const char* title,
                     const char* empty_text, const char* hint, const char* failure_text, char* edit, size_t edit_size,
                     int32_t* last_serial, uint8_t* refocus) {
  const ThemeRoles r = theme_roles(t);
  ImGui::PushID(id);
  ImGui::TextColored(col(r.heading), "%s", title);
  ImGui::Dummy(ImVec2(0, 2));
  // Leaves room below the log for the input row and 10 pixels of space, but keeps at least 80.
  // With 400 available and a row of 24, the log gets 366.
  const float log_height = std::max(80.0f, ImGui::GetContentRegionAvail().y - ImGui::GetFrameHeight() - 10);
  ImGui::BeginChild("##chat_log", ImVec2(0, log_height), true);
  ImGui::PushTextWrapPos(0);
  NetplayCalls p = src.provider;
  const int count = p ? (src.server ? p->server_chat_count() : p->lobby_chat_count()).value_or(0) : 0;
  int serial = *last_serial;
  if (count <= 0) {
    ImGui::TextColored(col(r.body), "%s", empty_text);
  } else {
    for (int i = 0; i < count && i < 4096; ++i) {
      ChatLine line{};
      const auto ok = src.server ? p->get_server_chat_line(static_cast<uint32_t>(i), &line)
                                 : p->get_lobby_chat_line(static_cast<uint32_t>(i), &line);
      if (!ok.value_or(false)) continue;
      clean_field(line.sender);
      clean_field(line.message_id);
      clean_field(line.account_key);
      clean_field(line.text);
      // Noted before the moderation filter, so a hidden player's line counts as seen too.
      serial = line.serial;
      char text[640];
      emoji_prepare_text(line.text, text, sizeof text);
      // System lines have no sender or menu and are not checked against the moderation list.
      if (line.system) {
        ImGui::TextColored(col(r.body), "%s", text);
        continue;
      }
      // The player's own lines are shown whatever the list says; lines from ignored or blocked
      // accounts are dropped while drawing and stay in the provider's history.
      if (!line.own && moderation_is_listed(line.account_key)) continue;
      char sender[128];
      emoji_prepare_text(line.sender[0] ? line.sender : "?", sender, sizeof sender);
      ImGui::PushID(i);
      ImGui::TextColored(col(line.own ? r.accent : r.success), "%s", sender);
      if (!line.own) draw_player_menu(m, line.account_key, line.sender, line.message_id);
      ImGui::SameLine(0, 6);
      ImGui::TextWrapped("%s", text);
      ImGui::PopID();
    }
  }
  // Scrolls down only when the last line read has a new serial, so someone reading older messages
  // is not pulled to the bottom on every frame.
  if (serial != *last_serial) {
    ImGui::SetScrollHereY(1.0f);
    *last_serial = serial;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  const float width = ImGui::GetContentRegionAvail().x - 72 - 8;
  // Enter takes the focus out of the field. The flag set below gives it back on the next frame,
  // and it must be used before the field is drawn, because the call applies to the next widget.
  if (*refocus) {
    ImGui::SetKeyboardFocusHere();
    *refocus = 0;
  }
  ImGui::SetNextItemWidth(width);
  const bool enter = ImGui::InputTextWithHint("##chat_edit", hint, edit, edit_size,
                                              ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                              chat_input_callback);
  // Comes after the field has handled the keys, so the clipboard already holds the copied text.
  if (ImGui::IsItemActive()) restore_copied_text();
  if (enter) *refocus = 1;
  ImGui::SameLine(0, 8);
  const bool send = ImGui::Button("Send", ImVec2(72, 0));
  if (enter || send) chat_send(src, edit, edit_size, failure_text);
  ImGui::PopID();
}

// ---- lobby list (view 3) ----

void draw_netplay_lobbies_page(LauncherModel* m, const LauncherTheme& t) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  NetplayState& s = netplay_state();
  const ThemeRoles r = theme_roles(t);
  draw_display_size_combo(m);
  // Runs once, before the first connection. The settings file is read after the provider's address
  // so that it can override it, and the final address is then handed back to the provider.
  if (!s.settings_file_read) {
    s.settings_file_read = 1;
    // The provider's lobby server address, unless the settings file names one.
    if (const auto url = p->get_lobby_url(); url && !url->empty())
      clean_outside_text(url->c_str(), s.lobby_url, sizeof s.lobby_url);
    load_network_settings(".");
    if (s.lobby_url[0]) p->set_lobby_url(s.lobby_url);
    p->lobby_list_option_b(1);
    p->lobby_list_option_a(1);
    refresh_local_addresses(m);
  }
  // The name editor opens by itself only once, so a player who closes it without entering a name
  // is not asked again on every frame.
  if (netplay_display_name(m).empty() && !s.name_open && !s.name_auto_opened) {
    s.name_auto_opened = 1;
    open_player_name_editor(m);
  }
  // Connects once per choice of mode: both branches set connecting, and the mode page clears it.
  // LAN mode is set before its connect call.
  if (!s.connecting) {
    if (s.mode == 1) {
      p->set_lan_mode(1);
      p->connect();
      s.connecting = 1;
      s.status[0] = 0;
    } else {
      start_lobby_connection(m);
    }
    // The old selection was an index into the previous list and would point at an unrelated lobby
    // in the new one.
    s.selected_lobby = -1;
  }
  p->poll();
  netplay_apply_lobby_error(m);
  if (p->launch_pending().value_or(0)) netplay_take_launch(m);
  if (p->is_connected().value_or(0)) {
    p->is_connecting();
    // Only a "Connecting" message is cleared, so an error from a failed join stays visible while
    // connected.
    if (!std::strncmp(s.status, "Connecting", 10)) s.status[0] = 0;
  } else if (!p->is_connecting().value_or(0) && s.connecting && !std::strncmp(s.status, "Connecting", 10)) {
    // Shown once per attempt: the new text no longer starts with "Connecting", so the condition is
    // false on the next frame.
    netplay_set_status("Could not reach lobby server.");
  }

  const bool online = s.mode != 1;
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Tests whether the provider answers at all, not how many players there are, so zero players
  // still gets a panel. It also needs 880 pixels of width.
  const bool players_panel = online && p->online_player_count() && avail.x >= 880;
  const bool server_chat = online && p->server_chat_count() && p->is_connected().value_or(0) && avail.y > 430;
  const float gap = std::max(10.0f, ImGui::GetStyle().ItemSpacing.y * 2);
  // Reserves 230 pixels for the chat and the gap above it: 700 available with a gap of 10 leaves
  // 460 for the lists.
  const float top_height = server_chat ? avail.y - 230 - gap : avail.y;
  const float lobby_width = players_panel ? avail.x - 300 - 20 : avail.x;

  ImGui::BeginChild("netplay_lobbies", ImVec2(lobby_width, top_height), false);
  draw_section_heading("LOBBIES");
  if (s.status[0]) warning_text(t, s.status);
  ImGui::Separator();
  // Done on each frame so that a change made in a player menu reaches the server soon after.
  send_block_list(m);
  p->set_lan_mode(online ? 2 : 1);
  if (ImGui::BeginTable("netplay_lobby_table", 5, ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
    ImGui::TableSetupColumn("Lobby", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn("Players", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Spectators", ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn("Latency", ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn("Join", ImGuiTableColumnFlags_WidthFixed, 80);
    ImGui::TableHeadersRow();
    const int count = p->lobby_count().value_or(0);
    if (count <= 0) {
      ImGui::TableNextRow(0, 32);
      ImGui::TableSetColumnIndex(0);
      ImGui::TextColored(col(r.muted), "No lobbies yet - host one.");
    }
    for (int i = 0; i < count && i < 1024; ++i) {
      LobbyRecord lobby{};
      if (!p->get_lobby(static_cast<uint32_t>(i), &lobby).value_or(false)) continue;
      clean_field(lobby.id);
      clean_field(lobby.name);
      clean_field(lobby.region);
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 32);
      ImGui::TableSetColumnIndex(0);
      // The row's hit area covers all columns, so overlap must be allowed for the Join button in
      // the last column to receive its own clicks.
      if (ImGui::Selectable("##lobby_row", s.selected_lobby == i,
                            ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap |
                                ImGuiSelectableFlags_AllowDoubleClick,
                            ImVec2(0, 32))) {
        s.selected_lobby = i;
        s.status[0] = 0;
        if (ImGui::IsMouseDoubleClicked(0)) join_selected_lobby(m);
      }
      ImGui::SameLine(0, 0);
      if (lobby.region[0]) {
        emoji_draw_flag(t, lobby.region);
        ImGui::SameLine();
      }
      char name[96];
      // The case with both tags comes first, because either of the single tests would also match
      // it and lose the other tag.
      const char* tags = lobby.kind == 1 && lobby.locked ? "  [ZOV-Link] [locked]"
                         : lobby.kind == 1               ? "  [ZOV-Link]"
                         : lobby.locked                  ? "  [locked]"
                                                         : "";
      std::snprintf(name, sizeof name, "%s%s", lobby.name[0] ? lobby.name : "Unnamed lobby", tags);
      char shown[160];
      emoji_prepare_text(name, shown, sizeof shown);
      ImGui::TextUnformatted(shown);
      ImGui::TableSetColumnIndex(1);
      ImGui::Text("%d/%d", lobby.players, lobby.max_players);
      ImGui::TableSetColumnIndex(2);
      // Both the permission and a capacity above zero are needed; otherwise the column says "No"
      // instead of something like "0/0".
      if (lobby.spectators_allowed && lobby.max_spectators > 0)
        ImGui::Text("%d/%d", lobby.spectators, lobby.max_spectators);
      else
        ImGui::TextColored(col(r.muted), "No");
      ImGui::TableSetColumnIndex(3);
      // A negative latency means there is no value to show. An estimate is marked, so 48 appears
      // as "~48 ms", while a measured value has no tilde.
      if (lobby.latency_ms < 0)
        ImGui::TextColored(col(r.muted), "—");
      else if (lobby.latency_estimated)
        ImGui::TextColored(col(r.muted), "~%d ms", lobby.latency_ms);
      else
        ImGui::Text("%d ms", lobby.latency_ms);
      ImGui::TableSetColumnIndex(4);
      const bool can = launcher_can_netplay(m);
      if (!can) ImGui::BeginDisabled();
      if (ImGui::Button("Join", ImVec2(64, 0))) {
        // join_selected_lobby reads the shared selection, so it must point at this row before the
        // call.
        s.selected_lobby = i;
        s.status[0] = 0;
        join_selected_lobby(m);
      }
      if (!can) ImGui::EndDisabled();
      // The flag lets the disabled button still explain itself, with the launcher's status line if
      // there is one and a general hint if not.
      if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", m->status_line[0] ? m->status_line : "Mount the supported .cue dump before joining.");
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::EndChild();

  if (players_panel) {
    ImGui::SameLine(0, 20);
    ImGui::BeginChild("netplay_online", ImVec2(300, top_height), false);
    const int count = std::max(0, p->online_player_count().value_or(0));
    draw_section_heading("PLAYERS ONLINE");
    ImGui::SameLine();
    // This is the provider's total, so it can be larger than the number of rows when blocked
    // players are hidden below.
    ImGui::Text("%d", count);
    tooltip("Players on the lobby server for this game.");
    if (count == 0) {
      ImGui::TextColored(col(r.muted), "Nobody else is online for this game.");
    } else if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn("Player", ImGuiTableColumnFlags_WidthStretch);
      ImGui::TableSetupColumn("Where", ImGuiTableColumnFlags_WidthFixed, 72);
      for (int i = 0; i < count && i < 1024; ++i) {
        OnlinePlayer op{};
        if (!p->get_online_player(static_cast<uint32_t>(i), &op).value_or(false)) continue;
        clean_field(op.name);
        clean_field(op.account_key);
        clean_field(op.region);
        clean_field(op.status);
        // Blocked players disappear from the list, but the player's own row stays. Ignored players
        // remain and are tagged further down.
        if (!op.is_you && moderation_is_blocked(op.account_key)) continue;
        ImGui::PushID(i);
        ImGui::TableNextRow(0, 26);
        ImGui::TableSetColumnIndex(0);
        if (op.region[0]) {
          emoji_draw_flag(t, op.region);
          ImGui::SameLine();
        }
        char name[96];
        emoji_prepare_text(op.name[0] ? op.name : "Player", name, sizeof name);
        ImGui::TextUnformatted(name);
        if (op.is_you) {
          ImGui::SameLine();
          ImGui::TextColored(col(r.accent), "(you)");
        } else {
          // There is no chat line behind this row, so no message id is passed and the menu offers
          // no report.
          draw_player_menu(m, op.account_key, op.name, nullptr);
          if (moderation_is_listed(op.account_key)) {
            ImGui::SameLine();
            ImGui::TextColored(col(r.muted), "(ignored)");
          }
        }
        ImGui::TableSetColumnIndex(1);
        if (op.in_lobby) {
          ImGui::TextUnformatted(op.hosting ? "Hosting" : "In lobby");
          if (op.status[0]) tooltip(op.status);
        } else {
          ImGui::TextUnformatted("Browsing");
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    ImGui::EndChild();
  }
  if (server_chat) {
    // ImGui adds its own spacing after the dummy, so that amount is taken off first: a gap of 10
    // with a spacing of 4 needs a dummy of 6.
    ImGui::Dummy(ImVec2(0, gap - ImGui::GetStyle().ItemSpacing.y));
    ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false);
    // The true value selects server chat over lobby chat. The draft text, last serial and focus
    // flag live in the shared state, so they survive from frame to frame.
    draw_chat_panel(m, t, ChatSource{p, true}, "server_chat", "SERVER CHAT",
                    "Everyone online for this game sees this — no history, only what is said while you are here.",
                    "Message everyone playing this game…", "Chat is not available right now.", s.server_chat,
                    sizeof s.server_chat, &s.server_chat_serial, &s.server_chat_refocus);
    ImGui::EndChild();
  }
}

}  // namespace launcher

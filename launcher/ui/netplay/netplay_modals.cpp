// The netplay footer row of the lobby list and the netplay modals: Host
// Lobby, Join Direct, the join password, Automatch with "Match found",
// Player Name, Report Message, the moderation list and Network Settings.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emoji.h"
#include "imgui.h"
#include "netplay.h"
#include "netplay_widgets.h"
#include "screens.h"

namespace launcher {

namespace {

// Shows nothing for a null or empty message, so callers can pass an error buffer every frame
// without checking it. The text goes through "%s", so a '%' inside a message is printed as it
// stands.
void warning(const LauncherTheme& t, const char* text, float wrap = 0) {
  if (!text || !text[0]) return;
  ImGui::PushStyleColor(ImGuiCol_Text, col(theme_roles(t).warning));
  // A positive wrap is a width measured from the cursor, so it is turned into a window position
  // here. Zero makes ImGui wrap at the window's right edge.
  ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0);
  ImGui::TextWrapped("%s", text);
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

// The pivot of 0.5, 0.5 puts the window's middle, not its corner, on the middle of the viewport.
// The position is set on each frame because an auto-sized modal grows and shrinks with its text,
// and would otherwise drift off centre.
void centre_next() {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
}

// Opens `name` while `flag` is set; false when it is not shown this frame.
bool begin_modal(const char* name, uint8_t flag, float width) {
  if (!flag) return false;
  // OpenPopup is called while the popup is not already open, so a state flag set anywhere is
  // enough to raise the modal. A caller that closes it has to clear the flag as well as call
  // CloseCurrentPopup, or the next frame opens it again. EndPopup is due only after a true return.
  if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  centre_next();
  // Applied when the window appears; a width of 0 leaves the size to the contents.
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Appearing);
  return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

const char* kQueued = "Queued";

// A null queue is sent as an empty name, which is what the footer passes when there is no choice
// of queues to show. The outcome goes to the netplay status text: a refusal shows the provider's
// cleaned error or a stock sentence, and success clears what was there.
void join_automatch_queue(LauncherModel* m, const char* queue) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  const auto rc = p->join_automatch(queue ? queue : "");
  // An empty result means that the call gave no answer, which differs from a refusal, so the
  // status is left alone.
  if (!rc) return;
  if (*rc != 0) {
    char text[160];
    clean_outside_text(p->last_error_text().value_or("").c_str(), text, sizeof text);
    netplay_set_status(text[0] ? text : "Could not join the automatch queue.");
  } else {
    netplay_state().status[0] = 0;
  }
}

// Prepares the state that draw_host_modal and netplay_create_lobby work from, and raises the modal
// last through host_open. A launcher that cannot play online gets a status message instead, and a
// player with no name is sent to the name editor first, because the default lobby name is built
// from it.
void press_host_lobby(LauncherModel* m) {
  NetplayState& s = netplay_state();
  if (!launcher_can_netplay(m)) {
    netplay_set_status(m->status_line[0] ? m->status_line : "Mount the supported .cue dump before hosting.");
    return;
  }
  const std::string name = netplay_display_name(m);
  if (name.empty()) {
    open_player_name_editor(m);
    return;
  }
  // Mode 1 is the LAN list. The choice is copied into host_lan here, and the modal and the
  // creation step read that copy, not the mode.
  s.host_lan = s.mode == 1;
  if (!s.host_lan) start_lobby_connection(m);
  refresh_local_addresses(m);
  // Fills in a name only when there is none, so one the player typed earlier survives. The
  // password below is the opposite: it is emptied each time, so an old one cannot carry over to a
  // new lobby unnoticed.
  if (!m->lobby_name[0]) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", name.c_str());
  s.host_password[0] = 0;
  s.host_open = 1;
}

// Loads the edit box with the address the provider holds now, or with nothing when there is no
// provider. Saving or cancelling is handled in draw_network_settings.
void press_network_settings(LauncherModel* m) {
  NetplayState& s = netplay_state();
  NetplayCalls p = netplay_provider(m);
  clean_outside_text(p ? p->get_lobby_url().value_or("").c_str() : "", s.lobby_url, sizeof s.lobby_url);
  s.network_settings_open = 1;
}

// In LAN mode the provider is switched to LAN before connect, and lobby_refresh is raised;
// otherwise the work is left to start_lobby_connection.
void press_refresh(LauncherModel* m) {
  NetplayState& s = netplay_state();
  NetplayCalls p = netplay_provider(m);
  if (s.mode == 1) {
    if (p) {
      p->set_lan_mode(1);
      p->connect();
    }
    s.lobby_refresh = 1;
    s.status[0] = 0;
  } else {
    start_lobby_connection(m);
  }
  // The selection is an index into the lobby list, and after a refresh the same index may be a
  // different lobby, so it is dropped.
  s.selected_lobby = -1;
}

}  // namespace

// ---- footer row of view 3 ----

void draw_netplay_footer_row(LauncherModel* m, const LauncherTheme& t, float x, float y, float width) {
  // View 7 is the room entered after hosting or joining; it has its own footer.
  if (m->current_view == 7) {
    draw_lobby_footer(m, t, x, y, width);
    return;
  }
  NetplayState& s = netplay_state();
  NetplayCalls p = netplay_provider(m);
  // The answer is kept as an optional because the tooltip tells two cases apart: no answer at all,
  // and a server that answers no. Both leave the button disabled.
  const auto offered_answer = p ? p->automatch_offered() : std::nullopt;
  const bool offered = offered_answer.value_or(0) != 0;
  const int state = p ? p->automatch_state().value_or(0) : 0;
  const int waiting = p ? p->automatch_waiting().value_or(0) : 0;
  const int seconds = std::max(0, p ? p->automatch_seconds().value_or(0) : 0);
  char label[64];
  // Minutes and two-digit seconds, so 125 seconds reads 2:05. Negative times were raised to 0
  // above.
  if (state == 1)
    std::snprintf(label, sizeof label, "⚡ %s %d:%02d", kQueued, seconds / 60, seconds % 60);
  else
    std::snprintf(label, sizeof label, "⚡ %s", "Automatch");
  char shown[80];
  emoji_prepare_text(label, shown, sizeof shown);
  // One comparison for states 2 and 3, the two stages of a match offer. State 2 gives 0 and state
  // 3 gives 1, while state 1 wraps to a huge unsigned number and fails. The button is disabled in
  // those stages because the offer is answered in the "Match found" popup.
  const bool offer_waits = static_cast<unsigned>(state - 2) < 2;
  const bool automatch_enabled = offered && !offer_waits;
  const char* automatch_tip = !offered_answer ? "This build has no automatch support yet"
                              : !offered      ? "This lobby server does not offer automatch"
                              : offer_waits   ? "Answer the match offer to continue"
                              : state == 1    ? (waiting > 0 ? "Others are waiting in this queue - click to leave"
                                                             : "Nobody else is waiting yet - click to leave")
                                              : "Queue for a match against anyone else waiting";
  // Uses p without a check. That holds because it runs only from an enabled control, and
  // automatch_enabled needs a non-zero answer from a provider. State 1 means already queued, so
  // the press leaves the queue; with more than one queue it opens the picker, and otherwise it
  // joins with an empty queue name.
  auto press_automatch = [&] {
    if (state == 1)
      p->leave_automatch();
    else if (p->automatch_queue_count().value_or(0) > 1)
      s.automatch_open = 1;
    else
      join_automatch_queue(m, "");
  };
  const bool lan = s.mode == 1;
  // The left buttons end at x + 500 and the right one takes the last 190 units, so at 708 a gap of
  // 18 remains. Below that width the same actions move into a popup menu.
  if (width < 708) {
    ImGui::SetCursorPos(ImVec2(x, y));
    if (draw_footer_button("Actions##np_footer", "Actions", true, false, 160, 46))
      ImGui::OpenPopup("##netplay_footer_menu");
    if (ImGui::BeginPopup("##netplay_footer_menu")) {
      ImGui::BeginChild("##netplay_footer_scroll", ImVec2(220, 168));
      if (ImGui::Selectable("Host Lobby")) press_host_lobby(m);
      if (ImGui::Selectable("Network Settings")) press_network_settings(m);
      if (ImGui::Selectable("Refresh")) press_refresh(m);
      tooltip("Reload server lobbies and rescan LAN/Direct IP");
      if (lan) {
        if (ImGui::Selectable("Join Direct")) s.join_open = 1;
      } else {
        if (ImGui::Selectable(shown, false, automatch_enabled ? 0 : ImGuiSelectableFlags_Disabled)) press_automatch();
        tooltip(automatch_tip);
      }
      ImGui::EndChild();
      ImGui::EndPopup();
    }
    return;
  }
  ImGui::SetCursorPos(ImVec2(x, y));
  if (draw_footer_button("##np_host", "Host Lobby", true, false, 190, 46)) press_host_lobby(m);
  ImGui::SetCursorPos(ImVec2(x + 200, y));
  if (draw_footer_button("##np_settings", "Network Settings", true, false, 170, 46)) press_network_settings(m);
  ImGui::SetCursorPos(ImVec2(x + 380, y));
  if (draw_footer_button("##np_refresh", "Refresh", true, false, 120, 46)) press_refresh(m);
  tooltip("Reload server lobbies and rescan LAN/Direct IP");
  ImGui::SetCursorPos(ImVec2(x + width - 190, y));
  if (lan) {
    if (draw_footer_button("##np_join", "Join Direct", true, false, 190, 46)) s.join_open = 1;
  } else {
    if (draw_footer_button("##np_automatch", shown, automatch_enabled, false, 190, 46)) press_automatch();
    tooltip(automatch_tip);
    if (state == 1) {
      char text[32];
      std::snprintf(text, sizeof text, "%d waiting", waiting);
      // Centres the count under the automatch button: the button spans the last 190 units, so its
      // middle is 95 from the right edge, and half the text width is taken off that.
      ImGui::SetCursorPos(ImVec2(x + width - 95 - ImGui::CalcTextSize(text).x * 0.5f, y + 48));
      ImGui::TextUnformatted(text);
    }
  }
}

// ---- host and join ----

int netplay_create_lobby(LauncherModel* m) {
  NetplayState& s = netplay_state();
  NetplayCalls p = netplay_provider(m);
  if (m && m->lobby_name[0] && p && p->name_rejected(m->lobby_name).value_or(0)) {
    std::snprintf(s.host_error, sizeof s.host_error, "That lobby name can't be used. Please rename the lobby.");
    return -1;
  }
  if (!launcher_can_netplay(m)) {
    std::snprintf(s.host_error, sizeof s.host_error, "%s",
                  m && m->status_line[0] ? m->status_line : "Disc TOC not valid for netplay.");
    return -1;
  }
  if (!p) return -1;
  if (!s.host_lan) start_lobby_connection(m);
  char address[96];
  std::snprintf(address, sizeof address, "%s:%s", s.detected_address[0] ? s.detected_address : "127.0.0.1",
                s.host_port[0] ? s.host_port : "7777");
  const int port = address_port(address);
  char port_error[160];
  // Composed before probing because two places use it: the local probe below, and result -4 from
  // the provider. The port named is the one the player asked for, not one tried later.
  std::snprintf(port_error, sizeof port_error,
                s.host_lan ? "Port %s is already in use. Choose a different port for this LAN lobby."
                           : "No free UDP port near %s. Try again.",
                s.host_port);
  bool ok = true;
  if (s.host_lan) {
    ok = udp_port_is_free(port) != 0;
  } else {
    const int free_port = find_free_udp_port(port, 32);
    ok = free_port >= 0 && (free_port == port || replace_address_port(address, sizeof address, free_port) == 0);
  }
  if (!ok) {
    std::snprintf(s.host_error, sizeof s.host_error, "%s", port_error);
    return -1;
  }
  const int max_players =
      std::min(std::clamp(s.host_max_players, 2, 8), launcher_netplay_player_count(m, s.host_lan ? 1 : 2));
  // Rollback, prediction and delay are not part of HostLobbyParams, so they are handed to the
  // provider separately, before the lobby exists.
  p->set_rollback_enabled(s.rollback);
  p->set_input_prediction(static_cast<uint32_t>(s.input_prediction));
  p->set_input_delay(static_cast<uint32_t>(s.input_delay));
  const HostLobbyParams params{m->lobby_name[0] ? m->lobby_name : "Netplay Lobby",
                               address,
                               s.host_password,
                               &m->settings,
                               s.host_lan != 0,
                               max_players};
  const auto rc = p->host_lobby(params);
  // The probe closes its socket again, so another program can take the port before the provider
  // binds it. Result -4 gets the same message as a failed probe.
  if (rc && *rc == -4) {
    std::snprintf(s.host_error, sizeof s.host_error, "%s", port_error);
    return -1;
  }
  if (!rc || *rc != 0) {
    std::snprintf(s.host_error, sizeof s.host_error, "Could not create lobby.");
    return -1;
  }
  // Takes the port from the final address, which may differ from the one typed. This has to come
  // before save_network_settings, which writes host_port to the file as the preferred port.
  const char* colon = std::strrchr(address, ':');
  std::snprintf(s.host_port, sizeof s.host_port, "%s", colon ? colon + 1 : "7777");
  std::snprintf(s.room_address, sizeof s.room_address, "%s", address);
  std::snprintf(s.preferred_address, sizeof s.preferred_address, "%s", s.detected_address);
  save_network_settings(".");
  s.player_count = max_players;
  s.host_error[0] = 0;
  // A lobby made in server mode still counts as a LAN room when the provider is not connected, or
  // gives no answer, at this point.
  s.room_is_lan = s.host_lan ? 1 : !p->is_connected().value_or(0);
  s.host_open = 0;
  return 0;
}

// Joins the typed address under an id of the form "lan:host:port". The provider also gets a local
// address to bind, which find_free_netplay_port picks from 7778 to 7809. Returns 0 on success; on
// -1 join_open stays set, so the modal remains for another try.
int netplay_join_direct(LauncherModel* m) {
  NetplayState& s = netplay_state();
  NetplayCalls p = netplay_provider(m);
  if (!p) return -1;
  char target[96];
  std::snprintf(target, sizeof target, "lan:%s:%s", s.join_host[0] ? s.join_host : "127.0.0.1",
                s.join_port[0] ? s.join_port : "7777");
  char bind[64];
  if (find_free_netplay_port(bind, sizeof bind) != 0) {
    netplay_set_status("No free UDP port near 7778. Try again.");
    return -1;
  }
  const auto rc = p->join_lobby(target, s.join_password, bind);
  if (!rc) return -1;
  if (*rc == 0) {
    s.room_is_lan = 1;
    std::snprintf(s.room_address, sizeof s.room_address, "%s", target + 4);
    s.player_count = launcher_netplay_player_count(m, 1);
    s.status[0] = 0;
    s.join_open = 0;
    return 0;
  }
  netplay_set_status(*rc == -2   ? "Incorrect password."
                     : *rc == -3 ? "No response from that IP:port. Check the host is in the LAN waiting room, UDP "
                                   "is forwarded, and the firewall allows the game port."
                                 : "Could not join (lobby full, already started, or game/version mismatch).");
  return -1;
}

// ---- modals ----

namespace {

// Edits the shared host fields directly, so what is typed is what netplay_create_lobby reads.
// While the modal is closed, each call clears host_error, so an old failure does not greet the
// next opening.
void draw_host_modal(LauncherModel* m, const LauncherTheme& t) {
  NetplayState& s = netplay_state();
  if (!s.host_open) {
    s.host_error[0] = 0;
    return;
  }
  NetplayCalls p = netplay_provider(m);
  if (!begin_modal("Host Lobby", s.host_open, 520)) return;
  ImGui::TextUnformatted("Lobby name");
  ImGui::SetNextItemWidth(430);
  if (ImGui::InputText("##host_lobby_name", m->lobby_name, sizeof m->lobby_name)) s.host_error[0] = 0;
  // The number of players the game supports for this kind of lobby; it limits the list below and
  // decides whether there is a choice at all.
  const int g = launcher_netplay_player_count(m, s.host_lan ? 1 : 2);
  // Rooms of two linked consoles, when the provider offers them, fix the
  // player count by their type.
  const bool typed = p && p->linked_lobby_offered().value_or(0) != 0;
  if (typed) {
    static const char* const kKinds[2] = {"Standard — 1 console, 2 players", "ZOV-Link — 2 consoles, 4 players"};
    const int kind = p->lobby_type().value_or(0) == 1 ? 1 : 0;
    ImGui::TextUnformatted("Lobby Type");
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##host_lobby_kind", kKinds[kind])) {
      for (int k = 0; k < 2; ++k)
        if (ImGui::Selectable(kKinds[k], k == kind)) p->set_lobby_type(k);
      ImGui::EndCombo();
    }
    // Asked again after the combo, because a pick in it may just have changed the type; the count
    // below then matches within the same frame.
    const bool linked = p->lobby_type().value_or(0) == 1;
    if (linked) {
      ImGui::SameLine();
      ImGui::TextUnformatted("P1/P2 on console A, P3/P4 on console B");
    }
    s.host_max_players = linked ? 4 : 2;
  }
  // The inner clamp keeps the upper bound at 2 or more, since std::clamp needs its low bound not
  // to exceed the high one. With g of 4 a stored 6 becomes 4, and with g of 0 the result is 2.
  s.host_max_players = std::clamp(s.host_max_players, 2, std::clamp(g, 2, 8));
  ImGui::TextUnformatted("Max Players");
  ImGui::SetNextItemWidth(140);
  // Locked when the lobby type sets the count, or when the game supports fewer than three players
  // and 2 is the only choice. The value stays constant for the frame, which keeps BeginDisabled
  // and EndDisabled paired.
  const bool fixed = typed || g < 3;
  if (fixed) ImGui::BeginDisabled();
  char preview[8];
  std::snprintf(preview, sizeof preview, "%d", s.host_max_players);
  if (ImGui::BeginCombo("##host_max_players", preview)) {
    for (int n = 2; n <= std::min(g, 8); ++n) {
      char item[8];
      std::snprintf(item, sizeof item, "%d", n);
      if (ImGui::Selectable(item, n == s.host_max_players)) {
        s.host_max_players = n;
        if (p) {
          // Picking a count also adopts the provider's rollback default for it. No answer becomes
          // -1, which leaves the current setting alone.
          const int d = p->rollback_default(n).value_or(-1);
          if (d >= 0) s.rollback = d != 0;
        }
      }
    }
    ImGui::EndCombo();
  }
  if (fixed) {
    ImGui::EndDisabled();
    if (!typed) {
      ImGui::SameLine();
      ImGui::TextUnformatted("(this game is 2-player)");
    }
  }
  // Tests whether there is an answer, not what it is: a provider that answers "not allowed" still
  // gets the checkbox, shown unticked. LAN lobbies do not offer it.
  if (!s.host_lan && p && p->spectators_allowed()) {
    bool allowed = p->spectators_allowed().value_or(0) != 0;
    if (ImGui::Checkbox("Allow Spectators", &allowed)) p->set_spectators_allowed(allowed);
    ImGui::SameLine();
    ImGui::Text("up to %d, on top of the players", 4);
  }
  if (ImGui::BeginTable("##host_lan_conn", 2)) {
    ImGui::TableSetupColumn("Advertised IP Address", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("Port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableHeadersRow();
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::SetNextItemWidth(290);
    // With fewer than two addresses there is nothing to choose, so the field is read-only. In the
    // combo a pick sets both detected_address and preferred_address, because hosting uses the
    // first and the settings file prefers the second.
    if (s.address_count < 2) {
      ImGui::InputText("##host_ip", s.detected_address, sizeof s.detected_address, ImGuiInputTextFlags_ReadOnly);
    } else if (ImGui::BeginCombo("##host_ip", s.detected_address)) {
      for (int i = 0; i < s.address_count; ++i) {
        char item[140];
        if (s.addresses[i].label[0])
          std::snprintf(item, sizeof item, "%s (%s)", s.addresses[i].address, s.addresses[i].label);
        else
          std::snprintf(item, sizeof item, "%s", s.addresses[i].address);
        // Rows with the same text would share one ImGui id without this.
        ImGui::PushID(i);
        if (ImGui::Selectable(item, !std::strcmp(s.addresses[i].address, s.detected_address))) {
          std::snprintf(s.detected_address, sizeof s.detected_address, "%s", s.addresses[i].address);
          std::snprintf(s.preferred_address, sizeof s.preferred_address, "%s", s.addresses[i].address);
          save_network_settings(".");
        }
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::SetNextItemWidth(110);
    ImGui::InputText("##host_port", s.host_port, sizeof s.host_port, ImGuiInputTextFlags_CharsDecimal);
    // Saves once, when the field loses focus after a change, instead of writing the file for each
    // keystroke.
    if (ImGui::IsItemDeactivatedAfterEdit()) save_network_settings(".");
    ImGui::EndTable();
  }
  ImGui::TextUnformatted("Password (optional)");
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", s.host_password, sizeof s.host_password, ImGuiInputTextFlags_Password);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    s.host_open = 0;
    s.host_error[0] = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // detected_address can hold these two words in place of an address, so a non-empty field is not
  // enough to host with.
  const bool address_ok = s.detected_address[0] && std::strcmp(s.detected_address, "Unavailable") &&
                          std::strcmp(s.detected_address, "Detecting...");
  // Stricter than the creation step: a port that is empty or out of range disables the button
  // here, so the fallback to 7777 is not reached from this modal.
  const bool can = port_text_valid(s.host_port) && address_ok && launcher_can_netplay(m);
  if (!can) ImGui::BeginDisabled();
  const bool create = ImGui::Button("Create Lobby", ImVec2(150, 0));
  if (!can) ImGui::EndDisabled();
  if (!launcher_can_netplay(m))
    tooltip(m->status_line[0] ? m->status_line : "Mount the supported .cue dump for netplay.");
  // The popup closes and the room view opens only after success. A failure falls through to the
  // warning below, which prints the reason in the same frame.
  if (create && netplay_create_lobby(m) == 0) {
    ImGui::CloseCurrentPopup();
    launcher_set_view(m, 7);
  }
  warning(t, s.host_error, 430);
  ImGui::EndPopup();
}

void draw_join_modal(LauncherModel* m, const LauncherTheme& t) {
  NetplayState& s = netplay_state();
  if (!begin_modal("Join Direct", s.join_open, 0)) return;
  ImGui::PushTextWrapPos(480);
  ImGui::TextWrapped(
      "Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh — hosts announce via "
      "UDP broadcast). The host must create with LAN/Direct IP Only checked and keep the waiting room open. Use "
      "their LAN IP on the same network, or their Public IP with UDP port-forwarded to the host PC. Lobbies on the "
      "lobby server are joined from the server list instead.");
  ImGui::PopTextWrapPos();
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("Host IP", s.join_host, sizeof s.join_host);
  ImGui::SetNextItemWidth(160);
  ImGui::InputText("Port", s.join_port, sizeof s.join_port, ImGuiInputTextFlags_CharsDecimal);
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("Password (optional)", s.join_password, sizeof s.join_password, ImGuiInputTextFlags_Password);
  // Printed inside the modal because the reasons for a failed join are set as netplay status, not
  // in a separate error field.
  warning(t, s.status, 480);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    s.join_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  // Needs a host and a port in 1..65535, so the defaults in netplay_join_direct do not come into
  // play from this button.
  const bool can = s.join_host[0] && port_text_valid(s.join_port);
  if (!can) ImGui::BeginDisabled();
  const bool join = ImGui::Button("Join Direct", ImVec2(140, 0));
  if (!can) ImGui::EndDisabled();
  if (join && netplay_join_direct(m) == 0) {
    ImGui::CloseCurrentPopup();
    launcher_set_view(m, 7);
  }
  ImGui::EndPopup();
}

// Asks for the password of the selected lobby and joins it. The prompt closes after an attempt
// whether or not it worked, with the outcome left in the status, so another try starts by opening
// it again.
void draw_password_prompt(LauncherModel* m) {
  NetplayState& s = netplay_state();
  if (!begin_modal("Lobby password", s.password_prompt_open, 360)) return;
  ImGui::TextUnformatted("This lobby needs a password.");
  ImGui::SetNextItemWidth(320);
  ImGui::InputText("##join_password", s.password, sizeof s.password, ImGuiInputTextFlags_Password);
  bool close = ImGui::Button("Cancel", ImVec2(120, 0));
  ImGui::SameLine();
  NetplayCalls p = netplay_provider(m);
  if (ImGui::Button("Join", ImVec2(120, 0)) && p) {
    LobbyRecord lobby{};
    char bind[64];
    // The lobby is fetched when Join is pressed, not when the prompt opened, so one that has gone
    // in the meantime is reported instead of joined.
    if (s.selected_lobby < 0 || !p->get_lobby(static_cast<uint32_t>(s.selected_lobby), &lobby).value_or(false)) {
      netplay_set_status("Selected lobby is no longer available.");
    } else if (find_free_netplay_port(bind, sizeof bind) != 0) {
      netplay_set_status("No free UDP port near 7778. Try again.");
    } else {
      clean_field(lobby.id);
      const auto rc = p->join_lobby(lobby.id, s.password, bind);
      if (rc && *rc == 0) {
        const bool lan = !std::strncmp(lobby.id, "lan:", 4);
        s.room_is_lan = lan;
        std::snprintf(s.room_address, sizeof s.room_address, "%s", lan ? lobby.id + 4 : "");
        // The lobby's own limit is used when it is at least 2; a smaller value falls back to the
        // launcher's count for this kind of lobby.
        s.player_count = lobby.max_players > 1 ? lobby.max_players : launcher_netplay_player_count(m, lan ? 1 : 2);
        s.status[0] = 0;
        launcher_set_view(m, 7);
      } else {
        netplay_set_status(rc && *rc == -2 ? "Incorrect password." : "Could not join lobby.");
      }
    }
    close = true;
  }
  // Cancel and Join share this exit, so the typed password is wiped on both paths.
  if (close) {
    s.password_prompt_open = 0;
    s.password[0] = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

// Draws two separate popups: the queue picker, raised by automatch_open, and "Match found", raised
// by the provider's state. The second needs no flag from the player, so an offer shows up whatever
// they were doing when it arrived.
void draw_automatch(LauncherModel* m, const LauncherTheme& t) {
  NetplayCalls p = netplay_provider(m);
  if (!p) return;
  NetplayState& s = netplay_state();
  const ThemeRoles r = theme_roles(t);
  if (begin_modal("Automatch", s.automatch_open, 0)) {
    ImGui::PushTextWrapPos(420);
    ImGui::TextWrapped(
        "Pick a queue. The server owns these settings for the whole match -- both players agreed to them by queueing "
        "here, so neither side can change them once a pair is found.");
    ImGui::PopTextWrapPos();
    const auto count = p->automatch_queue_count();
    if (!count || *count == 0) warning(t, "This server has no automatch queues.");
    // Shows at most 64 queues whatever count is reported, and skips one that cannot be fetched.
    for (int i = 0; count && i < std::min(*count, 64); ++i) {
      AutomatchQueue q{};
      if (!p->get_automatch_queue(static_cast<uint32_t>(i), &q).value_or(false)) continue;
      clean_field(q.id);
      clean_field(q.label);
      clean_field(q.description);
      clean_field(q.release);
      ImGui::PushID(i);
      if (ImGui::Button(q.label[0] ? q.label : q.id, ImVec2(280, 34))) {
        // Joins by the queue's id, though the button shows the label when there is one. The picker
        // closes whatever the result; join_automatch_queue leaves a refusal in the status.
        join_automatch_queue(m, q.id);
        s.automatch_open = 0;
        ImGui::CloseCurrentPopup();
      }
      if (q.description[0]) ImGui::TextUnformatted(q.description);
      if (q.release[0]) ImGui::Text("Release %s", q.release);
      ImGui::PopID();
    }
    if (ImGui::Button("Cancel", ImVec2(120, 0))) {
      s.automatch_open = 0;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
  const int state = p->automatch_state().value_or(0);
  // State 2 is an offer waiting for this player's answer, and state 3 is waiting for the other
  // player. Leaving both resets offer_shown, so the next offer opens the popup again.
  if (state != 2 && state != 3) {
    s.offer_shown = 0;
    return;
  }
  // Opens the popup once per offer. Going from state 2 to 3 keeps the same window and only changes
  // its lower half.
  if (!s.offer_shown) {
    s.offer_shown = 1;
    ImGui::OpenPopup("Match found");
  }
  centre_next();
  if (!ImGui::BeginPopupModal("Match found", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // Zeroed first, so that fields the call does not fill read as empty text. The text is cleaned
  // before it is drawn because it describes another player.
  MatchOffer offer{};
  const bool have = p->get_match_offer(&offer).value_or(false);
  clean_field(offer.name);
  clean_field(offer.handle);
  clean_field(offer.region);
  clean_field(offer.queue);
  if (have) {
    if (offer.region[0]) {
      emoji_draw_flag(t, offer.region);
      ImGui::SameLine();
    }
    char name[96];
    emoji_prepare_text(offer.name[0] ? offer.name : "Opponent", name, sizeof name);
    ImGui::TextUnformatted(name);
    if (offer.handle[0]) ImGui::Text("@%s", offer.handle);
    if (offer.queue[0]) ImGui::Text("Queue: %s", offer.queue);
    // A negative latency means that there is no estimate.
    if (offer.latency_ms >= 0)
      ImGui::Text("Estimated latency: ~%d ms", offer.latency_ms);
    else
      ImGui::TextUnformatted("Estimated latency: unknown");
  } else {
    ImGui::TextUnformatted("An opponent is ready.");
  }
  if (state == 2) {
    if (have)
      ImGui::TextColored(col(offer.seconds_left > 5 ? r.muted : r.warning), "Auto-declines in %ds", offer.seconds_left);
    if (ImGui::Button("Accept", ImVec2(140, 34))) p->answer_match_offer(true);
    ImGui::SameLine();
    if (ImGui::Button("Decline", ImVec2(140, 34))) p->answer_match_offer(false);
    ImGui::TextUnformatted("Declining or letting this lapse puts you on a short queue cooldown.");
  } else {
    ImGui::TextColored(col(r.heading), "Waiting for %s to accept...",
                       have && offer.name[0] ? offer.name : "the other player");
    ImGui::TextUnformatted("If they decline you go back to the front of the queue, not the back.");
  }
  ImGui::EndPopup();
}

// Edits name_edit and stores it in one of two places. For a signed-in player it becomes the
// account's display name; otherwise it becomes the launcher's own user_name.
void draw_player_name(LauncherModel* m, const LauncherTheme& t) {
  NetplayState& s = netplay_state();
  if (!begin_modal("Player Name", s.name_open, 0)) return;
  NetplayCalls p = netplay_provider(m);
  const ThemeRoles r = theme_roles(t);
  const char* label = "Player name";
  // Stays -1 when sign-in is unavailable, and then the window has the name field alone. Otherwise
  // 1 is waiting for the browser and 2 is signed in. Other values offer the sign-in button, with
  // the last error added for 3.
  int state = -1;
  if (p && p->sign_in_state() && p->sign_in_offered().value_or(0)) {
    state = p->sign_in_state().value_or(0);
    if (state == 2) {
      char name[64], handle[64];
      clean_outside_text(p->account_name().value_or("").c_str(), name, sizeof name);
      clean_outside_text(p->account_handle().value_or("").c_str(), handle, sizeof handle);
      ImGui::TextUnformatted("Signed in as");
      ImGui::SameLine();
      ImGui::TextColored(col(r.accent), "%s", name[0] ? name : "Signed in");
      if (handle[0]) {
        ImGui::SameLine();
        ImGui::Text("@%s", handle);
      }
      if (ImGui::Button("Sign out", ImVec2(120, 0))) {
        p->sign_out();
        s.name_error[0] = 0;
      }
      label = "Display name (other players see this)";
    } else if (state == 1) {
      ImGui::TextUnformatted("Waiting for Discord…");
      ImGui::PushTextWrapPos(360);
      ImGui::TextWrapped("Finish signing in on the page that opened in your browser, then come back here.");
      ImGui::PopTextWrapPos();
    } else {
      ImGui::PushTextWrapPos(360);
      ImGui::TextWrapped(
          "Sign in with Discord so your name is yours across sessions. Optional — you can play as a guest.");
      ImGui::PopTextWrapPos();
      if (ImGui::Button("Sign in with Discord", ImVec2(200, 0))) {
        // No answer counts as 1, a failure, so the press does not go by without a message.
        if (p->begin_sign_in().value_or(1) != 0) {
          char error[128];
          clean_outside_text(p->sign_in_error().value_or("").c_str(), error, sizeof error);
          std::snprintf(s.name_error, sizeof s.name_error, "%s", error[0] ? error : "Could not start the sign-in.");
        } else {
          s.name_error[0] = 0;
        }
      }
      if (state == 3) {
        char error[128];
        clean_outside_text(p->sign_in_error().value_or("").c_str(), error, sizeof error);
        warning(t, error, 360);
      }
    }
  }
  ImGui::TextUnformatted(label);
  ImGui::SetNextItemWidth(320);
  const bool enter =
      ImGui::InputText("##player_name", s.name_edit, sizeof s.name_edit, ImGuiInputTextFlags_EnterReturnsTrue);
  if (ImGui::IsItemEdited()) s.name_error[0] = 0;
  warning(t, s.name_error, 320);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    // Puts the edit box back to the name in use, since typing changed it directly. With no name at
    // all, cancelling also goes back to view 0. This branch returns early and so needs its own
    // EndPopup.
    const std::string name = netplay_display_name(m);
    std::snprintf(s.name_edit, sizeof s.name_edit, "%s", name.c_str());
    s.name_open = 0;
    s.name_error[0] = 0;
    ImGui::CloseCurrentPopup();
    if (name.empty()) {
      s.name_auto_opened = 0;
      launcher_set_view(m, 0);
    }
    ImGui::EndPopup();
    return;
  }
  ImGui::SameLine();
  const bool empty = !s.name_edit[0];
  if (empty) ImGui::BeginDisabled();
  const bool save = ImGui::Button("Save", ImVec2(120, 0));
  if (empty) ImGui::EndDisabled();
  // Enter works in the field even while Save is disabled, so the empty test is repeated here.
  if ((save || enter) && !empty) {
    char name[64];
    clean_outside_text(s.name_edit, name, sizeof name);
    if (p && p->name_rejected(name).value_or(0)) {
      std::snprintf(s.name_error, sizeof s.name_error, "That name can't be used. Please pick another one.");
    } else if (state == 2) {
      // A non-zero answer means that the account refused the name, and the window stays open. The
      // provider's player name is changed only once the account has taken it.
      if (p->set_account_display_name(name).value_or(0)) {
        std::snprintf(s.name_error, sizeof s.name_error, "That name can't be used. Please pick another one.");
      } else {
        p->set_player_name(name);
        s.name_open = 0;
        ImGui::CloseCurrentPopup();
      }
    } else {
      char old_default[96];
      // Built before user_name is overwritten, because it shows whether the lobby name is still
      // the default. When "Ann" becomes "Bob", "Ann's Lobby" turns into "Bob's Lobby", while a
      // name the player chose, such as "Friday games", stays.
      std::snprintf(old_default, sizeof old_default, "%s's Lobby", m->user_name);
      const bool follow = !m->lobby_name[0] || !std::strcmp(m->lobby_name, old_default);
      std::snprintf(m->user_name, sizeof m->user_name, "%s", name);
      if (follow) std::snprintf(m->lobby_name, sizeof m->lobby_name, "%s's Lobby", netplay_display_name(m).c_str());
      if (p) p->set_player_name(name);
      s.name_open = 0;
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

struct Reason {
  const char* key;
  const char* label;
};
// The key is what goes to the provider and the label is what the player sees. report_reason is an
// index into this table, and draw_report has its size written in as 6 and 7, so adding a row means
// changing those too.
const Reason kReasons[7] = {{"harassment", "Harassment"},
                            {"hate_speech", "Hate speech"},
                            {"threats", "Threats"},
                            {"sexual_content", "Sexual content"},
                            {"spam", "Spam"},
                            {"cheating_claim", "Cheating claim"},
                            {"other", "Something else"}};

void draw_report(LauncherModel* m, const LauncherTheme& t) {
  NetplayState& s = netplay_state();
  if (!begin_modal("Report Message", s.report_open, 520)) return;
  char sender[96];
  emoji_prepare_text(s.report_sender, sender, sizeof sender);
  ImGui::Text("Reporting a message from %s", sender);
  // Brings a stray index back to 0 before it is used to read the table below.
  if (s.report_reason < 0 || s.report_reason > 6) s.report_reason = 0;
  ImGui::TextUnformatted("Reason");
  ImGui::SetNextItemWidth(260);
  if (ImGui::BeginCombo("##report_reason", kReasons[s.report_reason].label)) {
    for (int i = 0; i < 7; ++i)
      if (ImGui::Selectable(kReasons[i].label, i == s.report_reason)) s.report_reason = i;
    ImGui::EndCombo();
  }
  ImGui::TextUnformatted("Anything to add (optional)");
  ImGui::SetNextItemWidth(460);
  ImGui::InputTextWithHint("##report_note", "What happened, in a sentence", s.report_note, sizeof s.report_note);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
  ImGui::TextWrapped(
      "The server already has the message and records its own copy, along with a little of the conversation around "
      "it. Nothing is sent from here except the reason and your note.");
  ImGui::PopTextWrapPos();
  warning(t, s.report_error);
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    s.report_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  NetplayCalls p = netplay_provider(m);
  // Sending needs a provider that has report_message and a message id to refer to; without either
  // the button is disabled.
  const bool can = p && p.has(&NetplayProvider::report_message) && s.report_message_id[0];
  if (!can) ImGui::BeginDisabled();
  if (ImGui::Button("Send Report", ImVec2(150, 0)) && p) {
    const char* ids[1] = {s.report_message_id};
    // Passes the id as a list of one, with the reason and the note but not the message text. When
    // it fails the window stays open and keeps both for another try.
    const auto rc = p->report_message(ids, 1, kReasons[s.report_reason].key, s.report_note);
    if (!rc || *rc != 0) {
      std::snprintf(s.report_error, sizeof s.report_error, "Could not send the report. Are you still connected?");
    } else {
      s.report_open = 0;
      netplay_set_status("Report sent to the moderation queue.");
      ImGui::CloseCurrentPopup();
    }
  }
  if (!can) ImGui::EndDisabled();
  ImGui::EndPopup();
}

void draw_moderation_window(const LauncherTheme& t) {
  NetplayState& s = netplay_state();
  if (!begin_modal("Moderation list", s.moderation_open, 460)) return;
  // The count is taken once, but Remove shortens the list during the loop; moderation_entry then
  // returns 0 for an index past the end and the row is skipped.
  const int count = moderation_entry_count();
  if (count == 0) ImGui::TextColored(col(theme_roles(t).muted), "Nobody is ignored or blocked.");
  for (int i = 0; i < count; ++i) {
    // Large enough for a full entry: keys have at most 39 characters and labels at most 63, plus
    // the closing zero. A cut key would not match in set_moderation_state.
    char key[40], label[64];
    int state = 0;
    if (!moderation_entry(i, key, sizeof key, label, sizeof label, &state)) continue;
    ImGui::PushID(i);
    char shown[96];
    emoji_prepare_text(label[0] ? label : key, shown, sizeof shown);
    ImGui::Text("%s  [%s]", shown, state == 2 ? "blocked" : "ignored");
    ImGui::SameLine(360);
    // State 0 deletes the entry, moves the last one into its place and saves the file. Removing A
    // from A, B, C leaves C, B: this frame goes on with B, and C appears in the first row on the
    // next.
    if (ImGui::SmallButton("Remove")) set_moderation_state(key, nullptr, 0);
    ImGui::PopID();
  }
  if (ImGui::Button("Close", ImVec2(120, 0))) {
    s.moderation_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_network_settings(LauncherModel* m) {
  NetplayState& s = netplay_state();
  if (!begin_modal("Network Settings", s.network_settings_open, 460)) return;
  NetplayCalls p = netplay_provider(m);
  ImGui::TextUnformatted("Lobby server");
  ImGui::SetNextItemWidth(420);
  ImGui::InputText("##lobby_server_url", s.lobby_url, sizeof s.lobby_url);
  if (ImGui::Button("Save", ImVec2(120, 0))) {
    // Order matters from here: the cleaned address is stored, given to the provider and saved, and
    // only then is the connection started, so that it uses the new server. Saving also writes the
    // preferred address and port.
    char clean[256];
    clean_outside_text(s.lobby_url, clean, sizeof clean);
    std::snprintf(s.lobby_url, sizeof s.lobby_url, "%s", clean);
    if (p) p->set_lobby_url(s.lobby_url);
    save_network_settings(".");
    start_lobby_connection(m);
    s.network_settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel", ImVec2(120, 0))) {
    // The input box edits lobby_url directly, so cancelling restores it from the provider.
    clean_outside_text(p ? p->get_lobby_url().value_or("").c_str() : "", s.lobby_url, sizeof s.lobby_url);
    s.network_settings_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// Meant to run on each frame, even with nothing open: draw_host_modal clears its old error while
// closed, and draw_automatch both watches for a match offer and rearms its popup.
void draw_netplay_modals(LauncherModel* m, const LauncherTheme& t) {
  draw_host_modal(m, t);
  draw_join_modal(m, t);
  draw_password_prompt(m);
  draw_automatch(m, t);
  draw_player_name(m, t);
  draw_report(m, t);
  draw_moderation_window(t);
  draw_network_settings(m);
}

}  // namespace launcher

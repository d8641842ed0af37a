// The launcher's screens: the page table and the dashboard and settings views
// built from it, the small drawing operations every page shares, the picker
// completions that feed a chosen path into the model, and the mod commit job
// that runs a host's commit on a worker thread while the window keeps drawing.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "launcher_model.h"
#include "launcher_theme.h"
#include "host_config.h"
#include "gamepads.h"
#include "images.h"

namespace launcher {

// One row of the page table. `view` is descriptive (0 dashboard, 1 settings,
// 2 controller configuration); `slot` places a page within its view (0 left
// column, 1 right column, 2 after the columns).
struct LauncherPage {
  const char* key;
  int view;
  int slot;
  bool (*visible)(const LauncherModel* model);
  void (*draw)(LauncherModel* model, const LauncherTheme& theme);
};

// The constant table, ending with an all-empty row.
const LauncherPage* launcher_page_table();
// The row with that key, ignoring visibility; null for a null or unknown key.
const LauncherPage* launcher_page_by_key(const char* key);
// False for no page, true for a page without a test, else the test's verdict.
bool launcher_page_visible(const LauncherPage* page, const LauncherModel* model);
const char* launcher_ui_toolkit_name();

// The row for `key` when the profile's key list (`keys`, `count` entries)
// holds it, the table has it and its test passes; only the first list entry
// equal to the key counts.
const LauncherPage* find_launcher_page(const char* const* keys, int count, const char* key, const LauncherModel* model);

// Visibility tests of the pages.
bool save_page_visible(const LauncherModel* model);
bool solar_page_visible(const LauncherModel* model);
bool identity_page_visible(const LauncherModel* model);
bool tpak_page_visible(const LauncherModel* model);
bool system_page_visible(const LauncherModel* model);
bool input_page_visible(const LauncherModel* model);

// Views 0 and 1; `width` is the launcher window's width in pixels.
void draw_dashboard_page(LauncherModel* model, const LauncherTheme& theme, int width);
void draw_settings_page(LauncherModel* model, const LauncherTheme& theme);
// View 2: the "controller_config" page of the profile's list, when found.
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);

// Layout state written by the views each frame and read by the pages drawn
// in the same frame.
extern float dashboard_window_height;
extern bool game_panel_fixed_height;
extern bool save_page_in_dashboard_column;
extern bool settings_two_columns;

// The dashboard's decision: columns from 820 px up, stacked below.
constexpr int kDashboardColumnsFrom = 820;
bool dashboard_uses_columns(int width);

// The colours and sizes pages read, by role, from the theme's numbered slots.
struct ThemeRoles {
  const ThemeColour& accent;
  const ThemeColour& heading;
  const ThemeColour& body;
  const ThemeColour& muted;
  const ThemeColour& success;
  const ThemeColour& warning;
  float gap;
};
ThemeRoles theme_roles(const LauncherTheme& theme);
// The theme of the running window, for helpers drawn without an argument;
// null outside the window's loop (the default palette is used then).
extern const LauncherTheme* g_current_theme;

// Shared drawing operations; they draw into the current window at the cursor.
void draw_section_heading(const char* text);
// Keeps the end of `text` visible within `width` pixels: "…" plus the
// longest tail that fits, cut at byte positions. `out_size` is at least 4.
void ellipsize_text_left(const char* text, char* out, size_t out_size, float width);
void draw_setting_label(const char* label, const LauncherTheme& theme, float control_width);
void draw_verdict_mark(bool ok, const LauncherTheme& theme);
// One row of a table the caller opened with three columns.
void draw_fact_row(const char* label, const char* value, const LauncherTheme& theme, bool with_mark, bool ok);
bool controller_shortcuts_available(const LauncherModel* model);
// "Multitap analog (hack)": whether the console offers it, and the
// launcher's own value of it (the netplay room's fallback).
bool multitap_analog_available(const LauncherModel* model);
uint8_t& multitap_analog_value();

// Picker completions: each ignores a cancel (null path). A console file
// path goes into a 4096-byte buffer and empties its paired buffer.
void on_console_file_picked(char* buffer, char* paired, const char* path);
// A disc slot's image, and a disc image the host's preparation job takes.
void on_disc_slot_picked(LauncherModel* model, int slot, const char* path);
void on_disc_image_to_prepare_picked(LauncherModel* model, const char* path);

// The graffiti designs screen, the body of the built-in graffiti tool; it
// draws nothing without a console record that offers image import.
void draw_quorvin_image_import(LauncherModel* model, const LauncherTheme& theme);

// The Mods view's features page; it draws nothing unless the mod host has
// the feature count, feature info, option info and both setter slots.
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
bool mod_features_offered(const VorranLauncherCModHost* host);
// The Mods view's installed packages page; it draws nothing unless the mod
// host has the package count and info slots. The flag says whether the view
// shows it rather than the features page; it lives for the whole run.
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
extern bool g_mods_view_packages;
// The Mods view's list of the packages the mod host could not load, drawn
// above its page; nothing when the host reports none or lacks the slots.
void draw_mod_load_failures(LauncherModel* model, const LauncherTheme& theme);

// The first-run setup wizard, drawn every frame while setup is open or a
// job runs; the kernel-dump picker it shares with the console setup.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_progress_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_setup_progress_body(LauncherModel* model, const LauncherTheme& theme);
// The progress window's status line cut to `limit` pixels of height at
// `wrap_width`: the longest prefix (of at most 259 bytes, ending before a
// UTF-8 lead byte) that fits with "…" appended; the text itself when it fits.
std::string setup_status_fit(const char* text, float wrap_width, float limit);
// Warning colour: begins with "WARNING", or holds "Do not close" or "DO NOT".
bool setup_status_alarming(const char* status);
void request_bios_picker(LauncherModel* model, const char* title, int flag);
// The media page's heading and introduction: `ready` the build is ready,
// `prepare` the firmware needs a rebuild, `firmware` the firmware step is on.
struct SetupHeading {
  std::string heading;
  std::string body;
};
SetupHeading setup_media_heading(bool ready, bool prepare, bool firmware, int family, const char* title,
                                 const char* noun);
// The toolchain page offers an update: a toolchain is installed, a newer
// one exists and the user has not kept the old one for this session.
bool setup_toolchain_update_mode(const LauncherModel* model);
// "Find other discs" needs one disc located and one still missing.
bool setup_find_discs_enabled(int located, int count);
// The build step's heading ("3." with the firmware step, else "2.") and
// its button, each the host's text when it gives one.
std::string setup_build_step_heading(const char* host_heading, int family, bool firmware);
std::string setup_build_step_button(const char* host_label, bool rebuild, int family);
// "Continue to launcher", or with the build ready "Confirm BIOS and <noun>"
// / "Confirm <noun>" (at most 63 bytes).
std::string setup_confirm_label(bool ready, bool firmware, const char* noun);
// Why the confirm button is disabled; empty when no reason applies.
std::string setup_confirm_blocker(const LauncherModel* model, bool firmware);
// The game row reads "OK": a chosen file with a verdict, and for a disc
// image a disc-mount verdict other than 0 (not accepted) and 3 (refused).
bool setup_game_accepted(const LauncherModel* model);
// The disc list's "(?)" help and the PlayStation note of the single-image
// step; both name the disc-dumping tool with its web address.
std::string setup_disc_help_text();
std::string setup_disc_note();
// The warning for a chosen track image (".bin" or ".img", any letter case)
// instead of its .cue; empty for any other file.
std::string setup_track_image_warning(const char* path);
// The progress bar's value: the step progress, else the overall one.
float setup_progress_fraction(const LauncherModel* model);
// 1 when `searched` occurs in `text`, folding only A..Z; 0 for an empty text.
int text_contains_nocase(const char* text, const char* searched);
// 1 PlayStation, 2 Game Boy Advance, 3 Super Nintendo, 0 any other system.
int setup_wizard_family(const char* display_name);

// The game page's panel and its picker; the box art the launcher window
// loaded (null before it starts).
void draw_game_panel(LauncherModel* model, const LauncherTheme& theme, bool fixed_height);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool save);
// The game picker titled "Select " and the media noun, with the game
// page's filters.
void request_game_file_picker(LauncherModel* model);
float game_picture_height(float window_height, float budget);
// Height of everything below the picture but the selection notice: the
// verdict and facts for the identity, the disc choice, the save row, the
// kernel-dump reminder, the MSU-1 offer and the built-in browser fallback.
float game_panel_budget(const LauncherModel* model, bool identity_valid, bool fallback);
// "Browse For <noun>", the current disc's number with two or more discs,
// then " / SBI" when the subchannel file is asked for; at most 47 bytes.
std::string game_browse_label(const LauncherModel* model);
// The picker's title for the same choice.
std::string game_browse_title(const LauncherModel* model);
bool msu1_offer_shown(const LauncherModel* model);
bool game_save_row_shown(const LauncherModel* model);
// Writes the MSU-1 patched copy of the chosen ROM beside it, named
// "<name> (MSU-1)<extension>"; the original is never touched. The offer
// is dismissed on success; a failure is told in the game selection notice.
bool write_msu1_patched_rom(LauncherModel* model);
// "Skip (Play Unpatched)": the offer goes away for this run.
void skip_msu1_patch(LauncherModel* model);
// Makes disc slot `slot` (clamped) the current one.
void select_disc(LauncherModel* model, int slot);

// The disc verdict block of disc-based consoles.
enum class VerdictTone { kMuted, kSuccess, kWarning, kFailed };
enum class VerdictIcon { kNone, kOk, kWarn, kBad };
struct DiscStatus {
  const char* text;
  VerdictTone tone;
  VerdictIcon icon;
};
DiscStatus disc_verdict_status(const LauncherModel* model);
struct DiscCheckRow {
  std::string label;
  std::string value;
  int mark;  // 0 none, 1 check, 2 cross
};
std::vector<DiscCheckRow> disc_checklist_rows(const LauncherModel* model);
// The track note under the checklist, or null when it is not shown.
const char* disc_track_warning(const LauncherModel* model);
void draw_disc_verdict(LauncherModel* model, const LauncherTheme& theme, float width);
// The verdict icons the launcher window loaded: ok, warn, bad, none (each
// null, or without a texture id, when missing).
extern const Texture* g_verdict_textures[4];
extern const Texture* g_boxart_texture;
// The memory card picture of the save page (null before the window starts).
extern const Texture* g_memcard_texture;
// Pictures of the pak panel, likewise: the empty Transfer Pak, and the
// cartridge icons, 0 empty and 1..4 the colours a host reports (red, blue,
// yellow, green).
extern const Texture* g_tpak_texture;
extern const Texture* g_cartridge_textures[5];

// The controller page. The launcher window installs how gamepads are
// listed and named and how player 1's catalog choice is forgotten; without
// them no gamepad is listed and names stay as SDL gives them.
struct ControllerPageHooks {
  int (*enumerate)(GamepadInfo* out, int capacity);
  const char* (*display_name)(const char* guid, const char* name);
  void (*clear_auto_source)();
};
extern ControllerPageHooks g_controller_hooks;
extern const Texture* g_pad_texture;
struct GamepadChoice {
  char guid[40];
  char name[64];
  int32_t instance_id;
  uint8_t connected;
};
std::vector<GamepadChoice> gamepad_choices(const LauncherModel* model, int player,
                                           const std::vector<GamepadInfo>& pads);
const char* controller_status(const LauncherModel* model, int player, const std::vector<GamepadInfo>& pads);
void draw_player_controller_panel(LauncherModel* model, const LauncherTheme& theme, int player, float width);
// This machine's 1-based seat in the netplay room, asked by player 1's
// heading while netplay is offered; the netplay screens install it at
// start-up (null: seat 1).
extern int (*g_netplay_local_seat)(const LauncherModel* model);
// The heading of a player's panel: "PLAYER 2", or for player 1 while
// netplay is offered "PLAYER <seat> / NETPLAY".
std::string player_panel_heading(const LauncherModel* model, int player);
void draw_input_source_choices(LauncherModel* model, int player);
// The keyboard items of a player's source list: "Keyboard + Mouse" and
// "Keyboard" for player 1 when the host offers the mouse, else "Keyboard".
std::vector<std::string> keyboard_source_labels(int player);
// Stores the source as the model does; when the host offers the type choice
// without a type list, a keyboard makes the port digital and a gamepad analog.
void set_player_source(LauncherModel* model, int player, int source, int32_t instance_id, const char* name,
                       const char* guid);
// Player 1 on the keyboard, with or without the mouse.
void use_keyboard_for_player1(LauncherModel* model, bool mouse);
struct ControllerTypeButton {
  int32_t type;
  std::string name;
  bool enabled;
  bool current;
};
// The controller-type buttons of a player's panel; none unless offered.
std::vector<ControllerTypeButton> controller_type_buttons(const LauncherModel* model, int player);
void set_controller_type(LauncherModel* model, int player, int type);
// The "##pakkind" combo of a pak port: "None" or "Transfer Pak".
void draw_pak_kind_choice(LauncherModel* model, int port, float width);

// The controller configuration view (view 2) for the configured player,
// and the form label its rows share.
void draw_controller_config(LauncherModel* model, const LauncherTheme& theme);
int controller_config_player(const LauncherModel* model);
// Whether some mod feature that adds camera controls is switched on.
bool camera_feature_enabled(const LauncherModel* model);
void draw_field_label(const char* text, const LauncherTheme& theme);
// The sections of the controller configuration view, in drawing order, for
// its configured player.
enum class ConfigSection { kSource, kPak, kMouse, kMotion, kCamera, kBindings, kZapper, kShortcuts };
std::vector<ConfigSection> controller_config_sections(const LauncherModel* model);
// Mouse settings of the "MOUSE" section. A click binding is an index of the
// profile's button table, -1 none; other indices are refused.
void set_mouse_sensitivity(LauncherModel* model, float value);  // 0.01..0.5
void toggle_mouse_invert_x(LauncherModel* model);
void toggle_mouse_invert_y(LauncherModel* model);
void set_mouse_button_binding(LauncherModel* model, int row, int index);
const char* mouse_button_binding_name(const LauncherModel* model, int row);
// Motion: the sensitivity (0.25..4, only while gyro input is offered), the
// connected pad of player 1 that the "MOTION" section reads (-1 none), its
// status line and the meter's output in -1536..1536.
void set_gyro_sensitivity(LauncherModel* model, float value);
int gyro_pad_index(const LauncherModel* model, const std::vector<GamepadInfo>& pads);
std::string gyro_status_text(const LauncherModel* model, const std::vector<GamepadInfo>& pads);
float gyro_meter_output(const LauncherModel* model, const std::vector<GamepadInfo>& pads);
// The Zapper's two options: kept in the NES keybinds file, or with
// host-managed input in the host's copies (1 on, -1 off).
void toggle_zapper_mouse(LauncherModel* model);
void toggle_zapper_crosshair(LauncherModel* model);
// The binding table of the common branch for player `player`.
struct BindingTableMode {
  bool direct;    // host-managed input: scancodes and pad codes
  int columns;    // binding columns per action, 1 or 2
  bool pad_mode;  // pad inputs rather than keys
  std::string heading;
};
BindingTableMode binding_table_mode(const LauncherModel* model, int player);
// The actions of the table row by row: the profile's layout when it holds
// every action, else `count` actions in order over the columns that fit
// `width` for cells `cell_width` wide (1..4).
struct BindingGrid {
  int columns;
  std::vector<int> actions;
};
BindingGrid binding_grid(int count, float width, float cell_width);
// The action that "Auto Map" step `step` captures.
int auto_map_action(int count, int step);
// One frame of "Auto Map" for `player`: starts the next capture once the
// previous one ended and the pad is at rest, and stops after the last
// action or on Escape. Returns whether it still runs.
bool auto_map_frame(LauncherModel* model, int player, bool pad_mode, bool escape, bool pad_at_rest);
void start_auto_map(int player);
// Escape: the window's event handling takes it while a capture runs, so it
// ends the sequence from there.
void stop_auto_map();
bool auto_map_running(int player);
int auto_map_step();
// With host-managed input and host defaults: the player's key and pad codes
// back to the defaults.
void reset_player_bindings(LauncherModel* model, int player);
// "zov": the binding layout, 8 rows of 3 action indices row by row (read
// column by column it is the order of "Map All Bindings"), and that
// sequence: it starts at the first action of the order for the configured
// player, as pad captures when the player has a gamepad, and moves on each
// time a capture is stored, ending after the 24th.
const int* zov_binding_layout();
void map_all_bindings(LauncherModel* model);
void advance_map_all(LauncherModel* model);
int map_all_step();  // -1 while it does not run
// A finished capture of a player binding: with host-managed input into the
// settings block, otherwise into the console's binding file; then "Map All"
// moves on, or the capture ends. A pad capture still waiting for the pad's
// release takes nothing.
void finish_key_capture(LauncherModel* model, int scancode);
void finish_pad_capture(LauncherModel* model, int kind, int index, int direction, int code);
// How often `label` is among player `player`'s 24 primary and 24 alternate
// key labels (empty and unbound labels never count), and the ", "-joined
// actions whose primary or alternate label equals that of the binding
// (`action`, `column`), the binding itself left out; under 160 characters.
int binding_label_uses(const LauncherModel* model, int player, const char* label);
std::string also_bound_to(const LauncherModel* model, int player, int action, int column);
// A shortcut capture of the assist view or the controller configuration,
// finished by the window's event handling: whether one runs, its column (0
// key, 1 pad; -1 none), storing the captured scancode or pad code (0
// unbinds) and ending it.
bool shortcut_capture_running();
int shortcut_capture_column();
void finish_shortcut_capture(int code);
void cancel_shortcut_capture();
// The pad code a shortcut capture takes from a pressed `button` while the
// pad holds the buttons of `held`: the chord 1000 + mask when two or more
// are down, -1 (nothing taken) for Select alone, else the one button's code
// for the captured shortcut.
int shortcut_pad_capture_code(const LauncherModel* model, uint32_t held, int button);
// Width of a pad-profile button: 130 px, or more when its label needs it.
float profile_button_width(const char* label);
// The note under the shortcut table when it has no controller column.
const char* shortcut_pad_hidden_note(const LauncherModel* model);

// View 5: the assist mode switch, the fast-forward speed and the host's
// shortcuts with their keyboard and controller bindings.
void draw_assist_tools_page(LauncherModel* model, const LauncherTheme& theme);

// The footer under every view, and its large button (true when pressed
// while enabled).
void draw_play_footer(LauncherModel* model, const LauncherTheme& theme);
bool draw_footer_button(const char* id, const char* label, bool enabled, bool primary, float width, float height);
// The footer row of the two netplay views (3 and 7), drawn by the netplay
// screens; the window installs it at start-up (null: the row stays empty).
extern void (*g_netplay_footer_row)(LauncherModel* model, const LauncherTheme& theme, float x, float y, float width);

// The worker that commits the chosen mods. Armed on the UI thread, started
// by the loop at the end of a frame, harvested once `done` is seen.
class LauncherModCommitJob {
 public:
  using Operation = int (*)(void* user, const char* argument);
  using ErrorText = const char* (*)(void* user);

  ~LauncherModCommitJob();

  bool arm(Operation operation, ErrorText error_text, void* user, const char* argument);
  void set_error(const char* text);
  void set_prepare_error(const char* text);
  bool begin_prepare(const VorranLauncherCModHost* host, const char* id, void* context);
  // 1 nothing to commit, 2 commit armed, 3 failure.
  int run_prepare(const VorranLauncherCModHost* host, const char* id, bool launch);
  // Creates the worker; a failure to create it is stored as a finished failure.
  void start();
  // Joins a finished worker (running stays set until harvest).
  bool finished() const { return done.load(std::memory_order_acquire) != 0; }
  void join();

  std::thread thread;
  std::atomic<uint8_t> done{0};
  uint8_t running = 0;
  uint8_t start_pending = 0;
  uint8_t success = 0;
  Operation operation = nullptr;
  ErrorText error_text_fn = nullptr;
  void* user = nullptr;
  std::string argument;
  char error_text[1024] = {};
  const VorranLauncherCModHost* preparation_host = nullptr;
  std::string preparation_id;
  void* preparation_context = nullptr;
  uint8_t prepared = 0;
  uint8_t launch_after_commit = 0;
  uint8_t preparation_failed = 0;
  char preparation_error[1024] = {};
  uint8_t close_requested = 0;
};

// The loop's job, null outside the loop; PLAY commits synchronously then.
extern LauncherModCommitJob* g_mod_commit_job;

// The slots of the host table that pick the prepared, threaded commit.
using ModPrepareSlot = int (*)(void* user, const char* launch_path);
using ModContextSlot = void* (*)(void* user);
bool mod_host_preparation_offered(const VorranLauncherCModHost* host);
ModPrepareSlot mod_host_prepare_slot(const VorranLauncherCModHost* host);
ModContextSlot mod_host_context_slot(const VorranLauncherCModHost* host);

// Writes the host's last error, or "The mod operation failed.", into the
// model's mod status text.
void record_mod_operation_error(LauncherModel* model, const VorranLauncherCModHost* host);

// The steps of the window's loop around a commit.
// PLAY's commit: true when the launch may be requested now.
bool mod_commit_at_play(LauncherModel* model, LauncherModCommitJob* job, bool resuming);
// Starts an armed job at the end of a frame.
void mod_commit_start_pending(LauncherModCommitJob* job, bool close_asked);
// At the top of a frame: 0 nothing to harvest, 1 harvested a success with
// launch (request 1 set), 2 a success without launch, 3 a failure (status
// text set, Mods view), 4 a close asked during the commit.
int mod_commit_harvest(LauncherModel* model, LauncherModCommitJob* job, bool close_asked);
// The loop's early preparation, once per frame while nothing runs; `ui_busy`
// is true while an item is active or a popup is open.
void mod_commit_early_prepare(LauncherModel* model, LauncherModCommitJob* job, bool ui_busy, bool resuming);

}  // namespace launcher

// The launcher's frame loop over Dear ImGui on SDL2 and OpenGL: set-up of the
// interface, its textures and fonts, events, frames and the fixed teardown.
#include <GL/gl.h>

#include <cfloat>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "boot_timing.h"
#include "controller_names.h"
#include "debug_script.h"
#include "emoji.h"
#include "gamepads.h"
#include "images.h"
#include "input_config.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "launcher_window.h"
#include "netplay.h"
#include "screens.h"

namespace launcher {
namespace {

struct LauncherTextures {
  Texture boxart, pad, brand, verdict[4], memcard;
};
LauncherTextures g_textures;
const LauncherTheme* g_theme = nullptr;

Texture load_asset(const std::string& relative, int tolerance = -1) {
  const std::string path = resolve_asset_path(relative.c_str());
  return tolerance < 0 ? texture_load_file(path.c_str()) : texture_load_file_keyed(path.c_str(), tolerance);
}

// A pad picture without its own alpha is keyed on its first pixel.
Texture load_pad_picture(const std::string& relative) {
  const std::string path = resolve_asset_path(relative.c_str());
  uint8_t header[18] = {};
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    const bool full = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    if (full && header[16] == 32) return texture_load_file(path.c_str());
  }
  return texture_load_file_keyed(path.c_str(), 24);
}

void load_textures(const LauncherModel* m) {
  g_textures.boxart = m->boxart_path[0] ? texture_load_file(resolve_asset_path(m->boxart_path).c_str())
                                        : load_asset("assets/img/boxart.tga");
  const char* pad = m->system_profile && m->system_profile->pad_picture ? m->system_profile->pad_picture : "pad.tga";
  g_textures.pad = load_pad_picture(std::string("assets/img/") + pad);
  g_textures.brand = load_asset("assets/img/brand_mark.tga");
  const char* verdicts[4] = {"verdict_ok", "verdict_warn", "verdict_bad", "verdict_none"};
  for (int i = 0; i < 4; ++i) g_textures.verdict[i] = load_asset(std::string("assets/img/") + verdicts[i] + ".tga");
  g_textures.memcard = load_asset("assets/img/memcard.tga");
  if (!emoji_load_flag_sheet(resolve_asset_path("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[vyq] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void delete_textures() {
  for (Texture* t : {&g_textures.boxart, &g_textures.pad, &g_textures.brand, &g_textures.verdict[0],
                     &g_textures.verdict[1], &g_textures.verdict[2], &g_textures.verdict[3], &g_textures.memcard})
    texture_delete(t);
}

bool modifier_scancode(int sc) { return sc >= 224 && sc <= 231; }

// Routes an event to an active binding or hotkey capture; true when taken.
bool route_to_capture(LauncherModel* m, const SDL_Event& e, const GamepadInfo* pads, int pad_count) {
  if (!launcher_capture_active(m)) return false;
  if (e.type == SDL_KEYDOWN) {
    const SDL_Keycode key = e.key.keysym.sym;
    if (key == SDLK_ESCAPE) {
      launcher_cancel_binding_capture(m);
      launcher_cancel_hotkey_capture(m);
      launcher_cancel_key_capture(m);
    } else if (key == SDLK_BACKSPACE) {
      if (m->hotkey_capture)
        launcher_store_hotkey(m, 0);
      else if (m->capture_active)
        launcher_store_captured_key(m, 0);
      launcher_cancel_binding_capture(m);
      launcher_cancel_hotkey_capture(m);
    } else if (m->hotkey_capture) {
      if (!modifier_scancode(e.key.keysym.scancode)) {
        launcher_store_hotkey(m, int(key));
        launcher_cancel_hotkey_capture(m);
      }
    } else if (m->key_capture) {
      m->keyboard_keys[m->key_capture_index] = int(key);
      launcher_cancel_key_capture(m);
    } else if (m->capture_active && !m->capture_pad) {
      launcher_store_captured_key(m, int(key));
      launcher_cancel_binding_capture(m);
    }
    return true;
  }
  if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERAXISMOTION) {
    const int player = m->selected_player;
    bool own = false;
    for (int i = 0; i < pad_count; ++i)
      own = own || (pads[i].instance_id == e.cbutton.which &&
                    std::strcmp(pads[i].guid, m->settings.gamepad_guid[player]) == 0);
    if (m->hotkey_capture) {
      if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        if (e.cbutton.button == SDL_CONTROLLER_BUTTON_BACK) return true;  // "select" is no hotkey
        const uint32_t mask = gamepad_button_mask(e.cbutton.which) | 1u << e.cbutton.button;
        launcher_store_hotkey(m, __builtin_popcount(mask) >= 2 ? int(1000 + mask) : e.cbutton.button + 1);
        launcher_cancel_hotkey_capture(m);
      } else if (e.caxis.value > 20000 || e.caxis.value < -20000) {
        launcher_store_hotkey(m, 100 + (e.caxis.value > 0 ? 1 : 0) + 2 * e.caxis.axis);
        launcher_cancel_hotkey_capture(m);
      }
    } else if (m->capture_active && own) {
      if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        m->capture_pad = 1;
        launcher_store_captured_button(m, launcher_encode_pad_button(m, player, e.cbutton.button));
        launcher_cancel_binding_capture(m);
      } else if (e.caxis.value > 20000 || e.caxis.value < -20000) {
        m->capture_pad = 1;
        launcher_store_captured_button(m, 100 + (e.caxis.value > 0 ? 1 : 0) + 2 * e.caxis.axis);
        launcher_cancel_binding_capture(m);
      }
    }
    return true;
  }
  return e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT;
}

}  // namespace

void draw_launcher_background(float x, float y, float width, float height) {
  if (!g_theme) return;
  ImDrawList* d = ImGui::GetWindowDrawList();
  auto col = [](const ThemeColour& c, float alpha) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, alpha)); };
  const ThemeColour &s1 = g_theme->slot(1), &s2 = g_theme->slot(2), &accent = g_theme->slot(8);
  const float mid = y + height * 0.42f;
  d->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + width, mid), col(s1, 1), col(s1, 1), col(s2, 1), col(s2, 1));
  d->AddRectFilledMultiColor(ImVec2(x, mid), ImVec2(x + width, y + height), col(s2, 1), col(s2, 1), col(s1, 1),
                             col(s1, 1));
  d->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + width, y + 90), col(accent, 0.10f), col(accent, 0.10f),
                             col(accent, 0), col(accent, 0));
  if (g_theme->scanlines)
    for (float yy = y; yy < y + height; yy += 3)
      d->AddLine(ImVec2(x, yy), ImVec2(x + width, yy), col(g_theme->slot(17), g_theme->slot(17).a));
}

// Drawn in place of the launcher window while the commit job runs.
static void draw_commit_window(const LauncherModCommitJob& job) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(420, 0));
  ImGui::Begin("Preparing game##launch_commit", nullptr,
               ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                   ImGuiWindowFlags_NoSavedSettings);
  ImGui::TextUnformatted("Preparing your game...");
  const float phase = float(ImGui::GetTime() - int(ImGui::GetTime()));
  ImGui::ProgressBar(phase, ImVec2(-1, 0), "");
  ImGui::TextWrapped("%s", job.close_requested ? "Closing when preparation finishes."
                                               : "Checking and preparing your selected content. Please wait.");
  ImGui::End();
}

int run_launcher_backend(PlatformWindow* w, LauncherModel* m, const LauncherTheme& theme) {
  boot_timing_mark("vyq:backend_run:begin");
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  const char* nav = std::getenv("KWQ_NAV_ALWAYS");
  const bool nav_always = nav && nav[0] == '1';
  g_theme = &theme;
  g_current_theme = &theme;
  // The one commit job of this run; PLAY reaches it through the pointer.
  LauncherModCommitJob commit_job;
  g_mod_commit_job = &commit_job;
  // The netplay screens: their footer row and the moderation list, which
  // lives in the launcher's working folder.
  g_netplay_footer_row = draw_netplay_footer_row;
  load_moderation_list(".");
  ImGui_ImplSDL2_InitForOpenGL(w->window, w->context);
  ImGui_ImplOpenGL3_Init("#version 330");
  boot_timing_mark("vyq:imgui_gl_ready");
  load_textures(m);
  g_boxart_texture = &g_textures.boxart;
  g_pad_texture = &g_textures.pad;
  g_controller_hooks = {[](GamepadInfo* out, int capacity) { return gamepad_enumerate(out, capacity, false); },
                        controller_display_name, clear_player1_auto_source};
  boot_timing_mark("vyq:textures_loaded");
  const std::string fonts[4] = {resolve_asset_path("assets/fonts/LatoLatin-Regular.ttf"),
                                resolve_asset_path("assets/fonts/NotoSansJP-Subset.ttf"),
                                resolve_asset_path("assets/fonts/NotoSansSymbols2-Regular.ttf"),
                                resolve_asset_path("assets/fonts/OpenMoji-black-glyf.ttf")};
  debug_script_load();
  long smoke_frames = 0;
  if (const char* v = std::getenv("KWQ_SMOKE_FRAMES")) smoke_frames = std::strtol(v, nullptr, 10);
  const bool low_power = std::getenv("PLOV_LAUNCHER_LOW_POWER") != nullptr;

  GamepadInfo pads[kGamepadSlots] = {};
  int pad_count = 0;
  float built_scale = 0;
  bool first_frame = true, first_swap = true, gamepad_seen = false;
  long frames = 0;
  float mouse_x = -FLT_MAX, mouse_y = -FLT_MAX;
  std::vector<SDL_Event> deferred;

  for (;;) {
    if (mod_commit_harvest(m, &commit_job, w->quit_requested) == 4) w->quit_requested = true;
    if (m->exit_request || w->quit_requested) break;
    if (smoke_frames > 0 && ++frames > smoke_frames) {
      w->quit_requested = true;
      break;
    }
    // Dear ImGui 1.86 reads key state once per frame, so a key pressed and
    // released within one batch of events would never be seen: a release
    // that follows its own press is held back to the next frame.
    std::vector<SDL_Event> events = std::move(deferred);
    deferred.clear();
    SDL_Event e;
    if (events.empty() && SDL_WaitEventTimeout(&e, 16)) events.push_back(e);
    while (SDL_PollEvent(&e)) events.push_back(e);
    std::vector<SDL_Scancode> pressed;
    std::vector<uint8_t> buttons_down;
    for (SDL_Event& ev : events) {
      if (ev.type == SDL_KEYUP) {
        bool same_batch = false;
        for (SDL_Scancode sc : pressed) same_batch = same_batch || sc == ev.key.keysym.scancode;
        if (same_batch) {
          deferred.push_back(ev);
          continue;
        }
      }
      if (ev.type == SDL_MOUSEBUTTONUP) {
        bool same_batch = false;
        for (uint8_t b : buttons_down) same_batch = same_batch || b == ev.button.button;
        if (same_batch) {
          deferred.push_back(ev);
          continue;
        }
      }
      if (!deferred.empty()) {
        deferred.push_back(ev);  // keep the order of everything after a held release
        continue;
      }
      if (ev.type == SDL_KEYDOWN) pressed.push_back(ev.key.keysym.scancode);
      if (ev.type == SDL_MOUSEBUTTONDOWN) buttons_down.push_back(ev.button.button);
      if (w->scale != 1) {
        if (ev.type == SDL_MOUSEMOTION) {
          ev.motion.x = int(ev.motion.x / w->scale);
          ev.motion.y = int(ev.motion.y / w->scale);
        } else if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP) {
          ev.button.x = int(ev.button.x / w->scale);
          ev.button.y = int(ev.button.y / w->scale);
        }
      }
      if (ev.type == SDL_MOUSEMOTION) mouse_x = float(ev.motion.x), mouse_y = float(ev.motion.y);
      if (ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP)
        mouse_x = float(ev.button.x), mouse_y = float(ev.button.y);
      if (ev.type == SDL_QUIT || (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE)) {
        // A running commit is never cut short: the window closes when it ends.
        if (commit_job.running)
          commit_job.close_requested = 1;
        else
          w->quit_requested = true;
        continue;
      }
      track_last_input_device(ev);
      if (!commit_job.running && route_to_capture(m, ev, pads, pad_count)) continue;
      ImGui_ImplSDL2_ProcessEvent(&ev);
      if (ev.type == SDL_CONTROLLERBUTTONDOWN || ev.type == SDL_JOYBUTTONDOWN) gamepad_seen = true;
    }

    platform_update_scale(w);
    if (first_frame || w->scale != built_scale || emoji_atlas_needs_rebuild()) {
      ui_build_fonts(theme, fonts[0].c_str(), fonts[1].c_str(), fonts[2].c_str(), fonts[3].c_str(), w->scale);
      if (first_frame) boot_timing_mark("vyq:fonts_built");
      built_scale = w->scale;
      first_frame = false;
    }
    pad_count = gamepad_enumerate(pads, kGamepadSlots, true);
    list_named_gamepads(m, pads, pad_count);
    // Other consoles' players follow their pads; nothing happens for the Xbox.
    launcher_zov_assign_pads(m, pads, pad_count);
    launcher_snes_attach_pads(m, pads, pad_count);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    const bool nav_pad = !launcher_capture_active(m) && gamepad_seen && !commit_job.running;
    if (nav_pad)
      io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
    else
      io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
    if (SDL_GetWindowFlags(w->window) & SDL_WINDOW_MINIMIZED) {
      io.DisplaySize = ImVec2(0, 0);
    } else if (w->display_size[0] > 0 && w->display_size[1] > 0) {
      io.DisplaySize = ImVec2(w->display_size[0], w->display_size[1]);
      io.DisplayFramebufferScale =
          ImVec2(float(w->drawable_size[0]) / w->display_size[0], float(w->drawable_size[1]) / w->display_size[1]);
    }
    // The mouse as the events gave it, in interface units: 1.86's back end
    // polls SDL's own state, which pushed events and scaling do not reach.
    if (mouse_x > -FLT_MAX) io.MousePos = ImVec2(mouse_x, mouse_y);
    ImGui::NewFrame();
    // 1.86 has no setting for an always-visible navigation cursor; its
    // highlight flag is cleared every frame instead.
    if (nav_always) GImGui->NavDisableHighlight = false;
    if (!commit_job.running)
      mod_commit_early_prepare(m, &commit_job,
                               ImGui::IsAnyItemActive() || ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId), false);
    if (commit_job.running)
      draw_commit_window(commit_job);
    else
      draw_launcher_window(m, theme, io.DisplaySize.y);
    ImGui::Render();
    mod_commit_start_pending(&commit_job, w->quit_requested);

    glViewport(0, 0, w->drawable_size[0], w->drawable_size[1]);
    const ThemeColour& bg = theme.slot(1);
    glClearColor(bg.r, bg.g, bg.b, bg.a);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    debug_script_step(w, m);
    platform_swap(w);
    if (low_power && !(SDL_GetWindowFlags(w->window) & SDL_WINDOW_INPUT_FOCUS))
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (first_swap) {
      boot_timing_mark("vyq:first_swap");
      first_swap = false;
    }
  }

  commit_job.join();
  g_mod_commit_job = nullptr;
  save_controller_names(m, pads, pad_count);
  if (m->exit_request == 1 || m->exit_request == 3) launcher_zov_bind_connected_pads(m, pads, pad_count);
  boot_timing_mark("vyq:action_requested");
  gamepad_close_all();
  boot_timing_mark("vyq:input_closed");
  g_boxart_texture = nullptr;
  g_pad_texture = nullptr;
  g_controller_hooks = {};
  delete_textures();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  g_theme = nullptr;
  g_current_theme = nullptr;
  boot_timing_mark("vyq:backend_closed");
  if (w->quit_requested && !m->exit_request) m->exit_request = 2;
  return m->exit_request;
}

const Texture& launcher_boxart_texture() { return g_textures.boxart; }
const Texture& launcher_brand_texture() { return g_textures.brand; }

}  // namespace launcher

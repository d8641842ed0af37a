// The launcher's frame loop over Dear ImGui on SDL2 and OpenGL: set-up of the
// interface, its textures and fonts, events, frames and the fixed teardown.
#include <GL/gl.h>

#include <algorithm>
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
#include "atomic_file.h"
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
  Texture boxart, pad, brand, verdict[4], memcard, tpak, cartridge[5];
};
LauncherTextures g_textures;
const LauncherTheme* g_theme = nullptr;

Texture load_asset(const std::string& relative, int tolerance = -1) {
  const std::string path = resolve_asset_path(relative.c_str());
  return tolerance < 0 ? texture_load_file(path.c_str()) : texture_load_file_keyed(path.c_str(), tolerance);
}

// A picture that is no 32-bit TGA is keyed on its first pixel.
Texture load_keyed_picture(const std::string& relative) {
  const std::string path = resolve_asset_path(relative.c_str());
  std::string header;
  if (read_regular_file(path, 18, &header, OverLimit::kTakePrefix) == ReadStatus::kOk && header.size() == 18 &&
      header[16] == 32)
    return texture_load_file(path.c_str());
  return texture_load_file_keyed(path.c_str(), 24);
}

void load_textures(const LauncherModel* m) {
  g_textures.boxart = m->boxart_path[0] ? texture_load_file(resolve_asset_path(m->boxart_path).c_str())
                                        : load_asset("assets/img/boxart.tga");
  const char* pad = m->system_profile && m->system_profile->pad_picture ? m->system_profile->pad_picture : "pad.tga";
  g_textures.pad = load_keyed_picture(std::string("assets/img/") + pad);
  g_textures.brand = load_asset("assets/img/brand_mark.tga");
  const char* verdicts[4] = {"verdict_ok", "verdict_warn", "verdict_bad", "verdict_none"};
  for (int i = 0; i < 4; ++i) g_textures.verdict[i] = load_asset(std::string("assets/img/") + verdicts[i] + ".tga");
  g_textures.memcard = load_asset("assets/img/memcard.tga");
  g_textures.tpak = load_keyed_picture("assets/img/tpak_empty.tga");
  const char* cartridges[5] = {"cart_empty", "cart_red", "cart_blue", "cart_yellow", "cart_green"};
  for (int i = 0; i < 5; ++i)
    g_textures.cartridge[i] = load_keyed_picture(std::string("assets/img/") + cartridges[i] + ".tga");
  if (!emoji_load_flag_sheet(resolve_asset_path("assets/img/flags.png").c_str()))
    std::fprintf(stderr, "[vyq] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
}

void delete_textures() {
  for (Texture* t :
       {&g_textures.boxart, &g_textures.pad, &g_textures.brand, &g_textures.verdict[0], &g_textures.verdict[1],
        &g_textures.verdict[2], &g_textures.verdict[3], &g_textures.memcard, &g_textures.tpak})
    texture_delete(t);
  for (Texture& t : g_textures.cartridge) texture_delete(&t);
}

bool modifier_scancode(int sc) { return sc >= 224 && sc <= 231; }

// Routes an event to an active binding or hotkey capture; true when taken.
bool route_to_capture(LauncherModel* m, const SDL_Event& e, const GamepadInfo* pads, int pad_count) {
  if (shortcut_capture_running()) {
    // A shortcut takes the next key in its key column, the next pad button
    // or pushed axis in its pad column.
    const int column = shortcut_capture_column();
    if (e.type == SDL_KEYDOWN) {
      const SDL_Keycode key = e.key.keysym.sym;
      if (key == SDLK_ESCAPE)
        cancel_shortcut_capture();
      else if (key == SDLK_BACKSPACE)
        finish_shortcut_capture(0);
      else if (column == 0 && !modifier_scancode(e.key.keysym.scancode))
        finish_shortcut_capture(int(e.key.keysym.scancode));
      return true;
    }
    if (column == 1 && e.type == SDL_CONTROLLERBUTTONDOWN) {
      const int code = shortcut_pad_capture_code(m, gamepad_button_mask(e.cbutton.which), e.cbutton.button);
      if (code >= 0) finish_shortcut_capture(code);
    } else if (column == 1 && e.type == SDL_CONTROLLERAXISMOTION && (e.caxis.value > 20000 || e.caxis.value < -20000))
      finish_shortcut_capture(100 + (e.caxis.value > 0 ? 1 : 0) + 2 * e.caxis.axis);
    if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERAXISMOTION) return true;
    return e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT;
  }
  if (!launcher_capture_active(m)) return false;
  // A binding file's key capture also takes mouse buttons 1..5 (codes
  // 513..517); the click that started the capture ended on its release.
  if (e.type == SDL_MOUSEBUTTONDOWN && m->capture_active && !m->capture_pad && !m->host_input && e.button.button >= 1 &&
      e.button.button <= 5) {
    finish_key_capture(m, 512 + e.button.button);
    return true;
  }
  if (e.type == SDL_KEYDOWN) {
    const SDL_Keycode key = e.key.keysym.sym;
    if (key == SDLK_ESCAPE) {
      stop_auto_map();
      launcher_cancel_binding_capture(m);
      launcher_cancel_hotkey_capture(m);
      launcher_cancel_key_capture(m);
    } else if (key == SDLK_BACKSPACE) {
      if (m->hotkey_capture)
        launcher_capture_hotkey_key(m, 0, 0, 0);
      else if (m->capture_active && !m->capture_pad)
        finish_key_capture(m, 0);
      launcher_cancel_binding_capture(m);
      launcher_cancel_hotkey_capture(m);
    } else if (m->hotkey_capture) {
      // The chord goes to config.ini with the modifiers held with the key.
      launcher_capture_hotkey_key(m, int(key), int(e.key.keysym.scancode), int(e.key.keysym.mod));
    } else if (m->key_capture) {
      m->keyboard_keys[m->key_capture_index] = int(key);
      launcher_cancel_key_capture(m);
    } else if (m->capture_active && !m->capture_pad) {
      // Player bindings are kept as scancodes (the key's place, not its
      // layout's letter); hotkeys and camera keys as key codes.
      finish_key_capture(m, int(e.key.keysym.scancode));
    }
    return true;
  }
  if (e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERAXISMOTION) {
    // Only the pad of the player being configured binds.
    const int player = std::clamp(m->configured_player, 0, kMaxPlayers - 1);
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
        finish_pad_capture(m, 1, e.cbutton.button, 0, launcher_encode_pad_button(m, -1, e.cbutton.button));
      } else if (e.caxis.value > 20000 || e.caxis.value < -20000) {
        const int direction = e.caxis.value > 0 ? 1 : -1;
        finish_pad_capture(m, 2, e.caxis.axis, direction, 100 + (direction > 0 ? 1 : 0) + 2 * e.caxis.axis);
      }
    }
    return true;
  }
  return e.type == SDL_KEYUP || e.type == SDL_TEXTINPUT;
}

template <typename T>
void append_bytes(std::vector<unsigned char>& out, const T& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), p, p + sizeof value);
}

}  // namespace

bool PresentedFrame::same_as_last(const ImDrawData* d, uint64_t textures) {
  // Everything the renderer reads: the display, the textures, every vertex,
  // index and command with its clip rectangle and texture.
  next_.clear();
  append_bytes(next_, textures);
  append_bytes(next_, d->DisplayPos);
  append_bytes(next_, d->DisplaySize);
  append_bytes(next_, d->FramebufferScale);
  append_bytes(next_, d->CmdListsCount);
  for (int l = 0; l < d->CmdListsCount; ++l) {
    const ImDrawList* list = d->CmdLists[l];
    append_bytes(next_, list->VtxBuffer.Size);
    append_bytes(next_, list->IdxBuffer.Size);
    append_bytes(next_, list->CmdBuffer.Size);
    const auto* v = reinterpret_cast<const unsigned char*>(list->VtxBuffer.Data);
    next_.insert(next_.end(), v, v + size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    const auto* i = reinterpret_cast<const unsigned char*>(list->IdxBuffer.Data);
    next_.insert(next_.end(), i, i + size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& c : list->CmdBuffer) {
      append_bytes(next_, c.ClipRect);
      append_bytes(next_, c.TextureId);
      append_bytes(next_, c.VtxOffset);
      append_bytes(next_, c.IdxOffset);
      append_bytes(next_, c.ElemCount);
      append_bytes(next_, c.UserCallback);
      append_bytes(next_, c.UserCallbackData);
    }
  }
  if (next_ == last_) return true;
  last_.swap(next_);
  return false;
}

void draw_launcher_background(float x, float y, float width, float height) {
  draw_launcher_background_around(x, y, width, height, ImVec2(0, 0), ImVec2(0, 0));
}

void draw_launcher_background_around(float x, float y, float width, float height, ImVec2 hole_min, ImVec2 hole_max) {
  if (!g_theme) return;
  ImDrawList* d = ImGui::GetWindowDrawList();
  auto col = [](const ThemeColour& c, float alpha) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, alpha)); };
  const ThemeColour &s1 = g_theme->slot(1), &s2 = g_theme->slot(2), &accent = g_theme->slot(8);
  const float mid = y + height * 0.42f;
  // The gradient's colour at row yy: slot 1 at the top, slot 2 at 42 % of
  // the height, slot 1 again at the bottom.
  auto at = [&](float yy) {
    const float f = yy <= mid ? (mid > y ? (yy - y) / (mid - y) : 1)
                              : (y + height > mid ? (y + height - yy) / (y + height - mid) : 1);
    const float g = std::clamp(f, 0.0f, 1.0f);
    return ImGui::GetColorU32(ImVec4(s1.r + (s2.r - s1.r) * g, s1.g + (s2.g - s1.g) * g, s1.b + (s2.b - s1.b) * g, 1));
  };
  // One rectangle of the gradient, cut at the middle row so that each piece
  // is linear like the whole.
  auto band = [&](float x0, float y0, float x1, float y1) {
    if (x1 <= x0 || y1 <= y0) return;
    if (y0 < mid && y1 > mid) {
      d->AddRectFilledMultiColor(ImVec2(x0, y0), ImVec2(x1, mid), at(y0), at(y0), at(mid), at(mid));
      d->AddRectFilledMultiColor(ImVec2(x0, mid), ImVec2(x1, y1), at(mid), at(mid), at(y1), at(y1));
    } else {
      d->AddRectFilledMultiColor(ImVec2(x0, y0), ImVec2(x1, y1), at(y0), at(y0), at(y1), at(y1));
    }
  };
  const bool hole = hole_max.x > hole_min.x && hole_max.y > hole_min.y && !g_theme->scanlines;
  if (!hole) {
    d->AddRectFilledMultiColor(ImVec2(x, y), ImVec2(x + width, mid), col(s1, 1), col(s1, 1), col(s2, 1), col(s2, 1));
    d->AddRectFilledMultiColor(ImVec2(x, mid), ImVec2(x + width, y + height), col(s2, 1), col(s2, 1), col(s1, 1),
                               col(s1, 1));
  } else {
    // What an opaque panel covers is not painted: in software GL every
    // pixel of a full-window gradient costs as much as the rest of a frame.
    const float top = std::clamp(hole_min.y, y, y + height), bottom = std::clamp(hole_max.y, y, y + height);
    const float left = std::clamp(hole_min.x, x, x + width), right = std::clamp(hole_max.x, x, x + width);
    band(x, y, x + width, top);
    band(x, bottom, x + width, y + height);
    band(x, top, left, bottom);
    band(right, top, x + width, bottom);
  }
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
  ui_build_fonts_ahead_join();  // the atlas built ahead runs without a context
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
  g_netplay_local_seat = netplay_local_seat;
  load_moderation_list(".");
  ImGui_ImplSDL2_InitForOpenGL(w->window, w->context);
  ImGui_ImplOpenGL3_Init("#version 330");
  boot_timing_mark("vyq:imgui_gl_ready");
  load_textures(m);
  g_boxart_texture = &g_textures.boxart;
  g_pad_texture = &g_textures.pad;
  g_memcard_texture = &g_textures.memcard;
  for (int i = 0; i < 4; ++i) g_verdict_textures[i] = &g_textures.verdict[i];
  g_tpak_texture = &g_textures.tpak;
  for (int i = 0; i < 5; ++i) g_cartridge_textures[i] = &g_textures.cartridge[i];
  g_controller_hooks = {[](GamepadInfo* out, int capacity) { return gamepad_enumerate(out, capacity, false); },
                        controller_display_name, clear_player1_auto_source};
  boot_timing_mark("vyq:textures_loaded");
  std::string fonts[4];
  ui_font_paths(fonts);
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
  // An idle frame whose draw data equals the last presented one is not
  // rendered and swapped again: the window already shows that picture. The
  // interface still runs every frame (screens poll files, timers advance),
  // so anything that changes the picture changes the draw data. A window
  // event (exposed, resized, shown) or a font rebuild always presents, and
  // so does every frame of a UI script, whose steps read the back buffer.
  PresentedFrame presented;
  int drawn_size[2] = {0, 0};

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
      if (ev.type == SDL_WINDOWEVENT) presented.forget();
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
      presented.forget();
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

    if (drawn_size[0] != w->drawable_size[0] || drawn_size[1] != w->drawable_size[1] || debug_script_active()) {
      presented.forget();
      drawn_size[0] = w->drawable_size[0], drawn_size[1] = w->drawable_size[1];
    }
    const bool unchanged = presented.same_as_last(ImGui::GetDrawData(), texture_generation());
    if (!unchanged) {
      glViewport(0, 0, w->drawable_size[0], w->drawable_size[1]);
      const ThemeColour& bg = theme.slot(1);
      glClearColor(bg.r, bg.g, bg.b, bg.a);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    debug_script_step(w, m);
    if (!unchanged) platform_swap(w);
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
  g_memcard_texture = nullptr;
  for (const Texture*& v : g_verdict_textures) v = nullptr;
  g_tpak_texture = nullptr;
  for (const Texture*& t : g_cartridge_textures) t = nullptr;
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

// The window title, graphics call-frame retirement and the layer's install
// (see d3d8.h).
#include "runtime/d3d8/d3d8.h"

#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/memory/guest_memory.h"

namespace {
wchar_t g_title[PILOT_GFX_TITLE_CHARS] = L"Xbox native reference";
int g_window_created = 0;
}  // namespace

extern "C" {

void pilot_d3d8_install() { pilot_thread_exit_hook_add(pilot_graphics_abi_retire); }

int32_t pilot_gfx_set_window_title(const char* title) {
  if (g_window_created) return PILOT_GFX_E_UNEXPECTED;
  if (!title || !*title) return PILOT_GFX_E_INVALIDARG;
  wchar_t wide[PILOT_GFX_TITLE_CHARS + 1];
  // A failed conversion (invalid UTF-8 or no room) leaves the title as it was.
  int32_t n =
      host_utf8_to_wide(HOST_CP_UTF8, 8 /* invalid characters fail */, title, -1, wide, int32_t(PILOT_GFX_TITLE_CHARS));
  if (n <= 0) return PILOT_GFX_E_INVALIDARG;
  std::memcpy(g_title, wide, sizeof(wchar_t) * size_t(n));
  return 0;
}

const wchar_t* pilot_gfx_window_title() { return g_title; }
void pilot_gfx_note_window_created(int created) { g_window_created = created; }

void pilot_graphics_abi_retire() {
  pilot_guest_context& c = pilot_guest_ctx;
  if (c.graphics_frame_depth) pilot_stop("thread exits inside graphics ABI callback", c.graphics_frame_depth);
  if (c.graphics_frame_page == 0) return;
  uint32_t base = c.graphics_frame_page, size = 0;
  uint32_t status = pilot_vm_decommit(&base, &size, 0x8000);
  if (status) pilot_stop("graphics ABI frame retirement failed", status);
  c.graphics_frame_page = 0;
}

}  // extern "C"

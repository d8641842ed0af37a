// The Direct3D 8 layer: what the runtime's start-up and thread ends use
// before any device exists (the window title, the retirement of a thread's
// graphics call-frame page) and the layer's install.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr int32_t PILOT_GFX_E_UNEXPECTED = int32_t(0x8000FFFFu);
inline constexpr int32_t PILOT_GFX_E_INVALIDARG = int32_t(0x80070057u);
inline constexpr uint32_t PILOT_GFX_TITLE_CHARS = 256;

// Registers the layer's thread-exit hook (pilot_graphics_abi_retire) with
// the core, so that the end of every guest thread retires its call frame.
// Start-up calls it before any guest thread runs. Idempotent.
void pilot_d3d8_install();

// Stores the UTF-8 title for the window the device creates: 0, or
// E_UNEXPECTED once the window exists, E_INVALIDARG for a missing, empty or
// invalid text or one longer than 255 characters.
int32_t pilot_gfx_set_window_title(const char* title);
// The stored title as wide characters (initially "Xbox native reference").
const wchar_t* pilot_gfx_window_title();
// Marks the window as created (the device does when it opens it).
void pilot_gfx_note_window_created(int created);

// At a thread's end: stops "thread exits inside graphics ABI callback" while
// a graphics call frame is open; releases the thread's frame page (stop
// "graphics ABI frame retirement failed" with the status).
void pilot_graphics_abi_retire();

}  // extern "C"

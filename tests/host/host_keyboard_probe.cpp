// Runs under a virtual X server: opens a focused SDL window and, for every
// SDL scancode held alone, prints which virtual keys the layer reads as down,
// with SDL's own name of the scancode: "<vk> <scancode name>" per line.
#include "host_platform.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstring>

int main() {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::printf("no-video %s\n", SDL_GetError());
    return 1;
  }
  SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 64, 48, SDL_WINDOW_SHOWN);
  SDL_RaiseWindow(window);
  SDL_SetWindowInputFocus(window);
  for (int i = 0; i < 200 && SDL_GetKeyboardFocus() != window; ++i) {
    SDL_PumpEvents();
    SDL_Delay(10);
  }
  host_keyboard_snapshot();
  if (host_foreground_window() != window) {
    std::printf("no-focus\n");
    return 1;
  }
  uint32_t pid = 0;
  if (host_window_thread_process_id(window, &pid) != host_current_thread_id() || pid != host_current_process_id()) {
    std::printf("bad-owner\n");
    return 1;
  }
  host_rect rect{};
  if (!GetClientRect(window, &rect) || rect.right != 64 || rect.bottom != 48) {
    std::printf("bad-rect\n");
    return 1;
  }
  // SDL's key state array stands in for real key presses.
  auto* state = const_cast<Uint8*>(SDL_GetKeyboardState(nullptr));
  for (int scancode = 0; scancode < SDL_NUM_SCANCODES; ++scancode) {
    std::memset(state, 0, SDL_NUM_SCANCODES);
    state[scancode] = 1;
    host_keyboard_snapshot();
    for (int vk = 0; vk < 256; ++vk)
      if (host_get_async_key_state(vk) == 0x8000)
        std::printf("%d %s\n", vk, SDL_GetScancodeName(SDL_Scancode(scancode)));
  }
  std::memset(state, 0, SDL_NUM_SCANCODES);
  SDL_DestroyWindow(window);
  SDL_Quit();
  std::printf("end\n");
  std::fflush(stdout);  // before any exit-time checks of the libraries
  return 0;
}

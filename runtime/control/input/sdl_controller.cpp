// Player 1's SDL2 game controller. One thread makes every SDL call: it
// follows hot-plugging, publishes a pad snapshot under the snapshot lock and
// carries out rumble requests that guest threads post to it. SDL runs its
// joystick thread (SDL_JOYSTICK_THREAD) and this thread updates the
// controllers every pass, so device events are drained at least every 4 ms
// and never pile up unread.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "runtime/control/input/input.h"

namespace {

using steady = std::chrono::steady_clock;

// State shared by the controller thread and its callers. wake_lock covers woken, started_flag and
// start_result; snapshot_lock covers the fields from status to acknowledgement. selection and
// automatic are written before the thread starts and then only read.
struct controller_state {
  char selection[33] = {};
  bool automatic = true;
  std::atomic<bool> stop{false};
  bool started_flag = false;
  std::thread thread;
  bool running = false;
  uint32_t start_result = 0;
  std::mutex wake_lock;
  std::condition_variable wake;
  // Remembers a wake sent while the thread is busy, which a bare notification would lose.
  bool woken = false;
  std::condition_variable started;
  // under the snapshot lock
  std::mutex snapshot_lock;
  std::condition_variable acknowledged;
  uint32_t status = PILOT_INPUT_NOT_CONNECTED;
  uint8_t pad[18] = {};
  bool has_rumble = false;
  // Numbers the rumble requests. A request is pending while this differs from acknowledged_count,
  // and left and right hold the strengths of the newest one.
  uint64_t requests = 0;
  uint16_t left = 0, right = 0;
  uint64_t acknowledged_count = 0;
  uint32_t acknowledgement = 0;
  // Held for a whole rumble call, so a second caller cannot replace the strengths or the
  // acknowledgement while the first still waits.
  std::mutex requester_lock;
};

controller_state g_sdl;
// Not cleared after a failure, so SDL start-up is attempted at most once per process.
bool g_start_called = false;

void signal_wake() {
  std::lock_guard<std::mutex> hold(g_sdl.wake_lock);
  g_sdl.woken = true;
  g_sdl.wake.notify_one();
}

void read_controller(SDL_GameController* c, uint8_t out[18]) {
  std::memset(out, 0, 18);
  // The position in the array is the bit number in byte 0, up on the D-pad being bit 0 and the
  // right stick press bit 7. It has to match the bits keyboard_pad uses.
  static constexpr SDL_GameControllerButton digital[8] = {
      SDL_CONTROLLER_BUTTON_DPAD_UP,    SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
      SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_BACK,
      SDL_CONTROLLER_BUTTON_LEFTSTICK,  SDL_CONTROLLER_BUTTON_RIGHTSTICK};
  for (int i = 0; i < 8; ++i)
    if (SDL_GameControllerGetButton(c, digital[i])) out[0] |= uint8_t(1u << i);
  static constexpr SDL_GameControllerButton analog[6] = {SDL_CONTROLLER_BUTTON_A,
                                                         SDL_CONTROLLER_BUTTON_B,
                                                         SDL_CONTROLLER_BUTTON_X,
                                                         SDL_CONTROLLER_BUTTON_Y,
                                                         SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                                                         SDL_CONTROLLER_BUTTON_RIGHTSHOULDER};
  for (int i = 0; i < 6; ++i) out[2 + i] = SDL_GameControllerGetButton(c, analog[i]) ? 255 : 0;
  out[8] = pilot_sdl_trigger_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
  out[9] = pilot_sdl_trigger_byte(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
  int16_t sticks[4];
  // Relies on SDL numbering its first four axes left x, left y, right x, right y. The odd ones are
  // therefore vertical and get turned round: 20000 becomes -20000, and -32768 is clamped to 32767.
  for (int i = 0; i < 4; ++i) {
    const int16_t v = SDL_GameControllerGetAxis(c, SDL_GameControllerAxis(i));
    // The console counts up as positive; SDL counts down.
    sticks[i] = (i & 1) ? (v == -32768 ? int16_t(32767) : int16_t(-v)) : v;
  }
  std::memcpy(out + 10, sticks, 8);
}

// Each pass updates SDL, handles a lost controller, looks for one if none is open, publishes the
// snapshot, answers a pending rumble request, then sleeps. The controller pointer is local, so no
// other thread can use it after it is closed.
void controller_thread() {
  // Both hints come before the subsystem starts, since SDL reads them while initializing. The
  // first keeps input coming when the program's window is not in front.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  SDL_SetHint(SDL_HINT_JOYSTICK_THREAD, "1");
  auto signal_started = [](uint32_t result) {
    std::lock_guard<std::mutex> hold(g_sdl.wake_lock);
    g_sdl.start_result = result;
    g_sdl.started_flag = true;
    g_sdl.started.notify_all();
  };
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
    std::fprintf(stderr, "[PILOT INPUT STOP] SDL controller initialization failed: %s\n", SDL_GetError());
    signal_started(PILOT_INPUT_NOT_SUPPORTED);
    return;
  }
  SDL_GameController* controller = nullptr;
  bool first = true;
  steady::time_point last_scan{};
  while (!g_sdl.stop.load()) {
    SDL_GameControllerUpdate();
    // The snapshot is read from the controller itself and nothing in the
    // runtime reads SDL's device events, so drop them each pass before they
    // fill the process's event queue.
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
    bool scan_now = false;
    if (controller && !SDL_GameControllerGetAttached(controller)) {
      SDL_GameControllerClose(controller);
      controller = nullptr;
      std::fprintf(stderr, "[INPUT SDL] selected controller disconnected; waiting for guid=%s\n", g_sdl.selection);
      scan_now = true;
    }
    const auto now = steady::now();
    // Searches at once on the first pass and after a disconnect, then at most every 250 ms, since
    // walking the device list each 4 ms pass would be wasted work.
    if (!controller && (first || scan_now || now - last_scan >= std::chrono::milliseconds(250))) {
      last_scan = now;
      const int count = SDL_NumJoysticks();
      for (int i = 0; i < count; ++i) {
        if (!SDL_IsGameController(i)) continue;
        char guid[33] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        if (!g_sdl.automatic && std::strcmp(guid, g_sdl.selection) != 0) continue;
        controller = SDL_GameControllerOpen(i);
        if (controller)
          std::fprintf(stderr, "[INPUT SDL] connected name=\"%s\" guid=%s\n",
                       SDL_GameControllerName(controller) ? SDL_GameControllerName(controller) : "", guid);
        // Leaves the loop even if opening failed; the controller then stays null and a later scan
        // tries again.
        break;
      }
    }
    if (controller) {
      uint8_t pad[18];
      // The pad is read into a local buffer before the lock is taken, so guest reads are not held
      // up by these SDL calls.
      read_controller(controller, pad);
      const bool rumble = SDL_GameControllerHasRumble(controller) == SDL_TRUE;
      std::lock_guard<std::mutex> hold(g_sdl.snapshot_lock);
      g_sdl.status = 0;
      std::memcpy(g_sdl.pad, pad, 18);
      g_sdl.has_rumble = rumble;
      if (g_sdl.requests != g_sdl.acknowledged_count) {
        uint32_t result;
        if (rumble)
          result = SDL_GameControllerRumble(controller, g_sdl.left, g_sdl.right, 0xFFFFFFFFu) == 0
                       ? 0
                       : PILOT_INPUT_NOT_SUPPORTED;
        else
          result = (g_sdl.left | g_sdl.right) ? PILOT_INPUT_NOT_SUPPORTED : 0;
        g_sdl.acknowledgement = result;
        g_sdl.acknowledged_count = g_sdl.requests;
        g_sdl.acknowledged.notify_all();
      }
    } else {
      std::lock_guard<std::mutex> hold(g_sdl.snapshot_lock);
      g_sdl.status = PILOT_INPUT_NOT_CONNECTED;
      std::memset(g_sdl.pad, 0, 18);
      g_sdl.has_rumble = false;
      if (g_sdl.requests != g_sdl.acknowledged_count) {
        // Answers a pending request at once when no controller is there, so the caller does not
        // sit out its one-second limit.
        g_sdl.acknowledgement = PILOT_INPUT_NOT_CONNECTED;
        g_sdl.acknowledged_count = g_sdl.requests;
        g_sdl.acknowledged.notify_all();
      }
    }
    // Start-up is reported after a full pass, so a controller already plugged in is in the
    // snapshot before pilot_sdl_input_start returns.
    if (first) {
      first = false;
      signal_started(0);
    }
    std::unique_lock<std::mutex> hold(g_sdl.wake_lock);
    // Sleeps 4 ms, or less when a rumble request or a stop sets woken. The flag is cleared under
    // the same lock, so a wake sent later still cuts the next wait short.
    g_sdl.wake.wait_for(hold, std::chrono::milliseconds(4), [] { return g_sdl.woken; });
    g_sdl.woken = false;
  }
  if (controller) {
    // Rumble was started with the longest duration, so it is switched off before the controller is
    // closed.
    SDL_GameControllerRumble(controller, 0, 0, 0);
    SDL_GameControllerClose(controller);
  }
  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  std::lock_guard<std::mutex> hold(g_sdl.snapshot_lock);
  g_sdl.status = PILOT_INPUT_NOT_CONNECTED;
  g_sdl.has_rumble = false;
}

// Upper-case digits are refused because SDL writes GUIDs in lower case and the scan compares the
// text exactly.
bool valid_guid(const char* text) {
  if (std::strlen(text) != 32) return false;
  for (const char* p = text; *p; ++p)
    if (!std::strchr("0123456789abcdef", *p)) return false;
  return true;
}

}  // namespace

extern "C" {

uint8_t pilot_sdl_trigger_byte(int16_t value) {
  if (value <= 0) return 0;
  // Scales 0..32767 to 0..255, adding half the divisor to round to nearest. 16384 gives 4194303 /
  // 32767 = 128, 64 gives 0, 65 gives 1 and 32767 gives 255.
  return uint8_t((int32_t(value) * 255 + 16383) / 32767);
}

uint32_t pilot_sdl_input_start(const char* selection) {
  if (!selection) return PILOT_INPUT_INVALID_PARAMETER;
  const bool automatic = std::strcmp(selection, "auto") == 0;
  // The argument is checked before g_start_called is set, so a malformed GUID does not use up the
  // one start.
  if (!automatic && !valid_guid(selection)) return PILOT_INPUT_INVALID_PARAMETER;
  if (g_start_called) return PILOT_INPUT_ALREADY_INITIALISED;
  g_start_called = true;
  std::snprintf(g_sdl.selection, sizeof g_sdl.selection, "%s", selection);
  g_sdl.automatic = automatic;
  g_sdl.stop.store(false);
  try {
    g_sdl.thread = std::thread(controller_thread);
  } catch (...) {
    return PILOT_INPUT_NOT_ENOUGH_MEMORY;
  }
  {
    std::unique_lock<std::mutex> hold(g_sdl.wake_lock);
    // Waits for the thread's first report. The flag in the predicate covers a thread that reports
    // before this wait begins.
    g_sdl.started.wait(hold, [] { return g_sdl.started_flag; });
  }
  if (g_sdl.start_result != 0) {
    // The thread has left its function by itself but must still be joined, because destroying a
    // joinable std::thread ends the process.
    g_sdl.thread.join();
    return g_sdl.start_result;
  }
  g_sdl.running = true;
  // Registered after g_sdl was constructed, so at exit the thread is joined before g_sdl is
  // destroyed.
  std::atexit(pilot_sdl_input_stop);
  std::fprintf(stderr, "[INPUT SDL] Player 1 selected guid=%s; hot-plug enabled\n", g_sdl.selection);
  return 0;
}

// Copies the latest snapshot and makes no SDL call, so it can be called from guest threads. The
// state is left untouched when no controller is connected.
uint32_t pilot_sdl_input_state(uint32_t port, uint8_t state[18]) {
  if (port != 0) return PILOT_INPUT_NOT_CONNECTED;
  std::lock_guard<std::mutex> hold(g_sdl.snapshot_lock);
  if (g_sdl.status == 0) std::memcpy(state, g_sdl.pad, 18);
  return g_sdl.status;
}

uint32_t pilot_sdl_input_capabilities(uint32_t port, uint8_t gamepad[18], uint32_t* motors) {
  if (port != 0) return PILOT_INPUT_NOT_CONNECTED;
  std::lock_guard<std::mutex> hold(g_sdl.snapshot_lock);
  if (g_sdl.status != 0) return g_sdl.status;
  std::memset(gamepad, 0, 18);
  gamepad[0] = 0xFF;
  std::memset(gamepad + 2, 255, 16);
  *motors = g_sdl.has_rumble ? 0xFFFFFFFFu : 0;
  return 0;
}

// Posts the strengths to the controller thread and waits for its answer, because SDL calls are
// kept to that thread.
uint32_t pilot_sdl_input_rumble(uint32_t port, uint16_t left, uint16_t right) {
  if (port != 0 || !g_sdl.running) return PILOT_INPUT_NOT_CONNECTED;
  std::lock_guard<std::mutex> requester(g_sdl.requester_lock);
  std::unique_lock<std::mutex> hold(g_sdl.snapshot_lock);
  g_sdl.left = left;
  g_sdl.right = right;
  const uint64_t request = ++g_sdl.requests;
  // The snapshot lock is released before wake_lock is taken, so the two are not held together and
  // the controller thread can take the request right away.
  hold.unlock();
  signal_wake();
  hold.lock();
  const auto deadline = steady::now() + std::chrono::milliseconds(1000);
  // Testing the count covers an answer that arrived before the wait as well as spurious wake-ups.
  // After a timeout the request stays pending, so the thread may still carry it out later.
  while (g_sdl.acknowledged_count < request) {
    if (steady::now() >= deadline) return PILOT_INPUT_TIMED_OUT;
    g_sdl.acknowledged.wait_for(hold, std::chrono::milliseconds(10));
  }
  return g_sdl.acknowledgement;
}

// Does nothing if the controller is not running, so a second call is harmless. stop is set before
// the wake, so the woken thread sees it, and the join lets it close the controller before this
// returns.
void pilot_sdl_input_stop() {
  if (!g_sdl.running) return;
  g_sdl.running = false;
  g_sdl.stop.store(true);
  signal_wake();
  if (g_sdl.thread.joinable()) g_sdl.thread.join();
}

}  // extern "C"

// The device made ahead (see early_device.h).
#include "early_device.h"

#include <SDL2/SDL.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "device.h"

namespace plov::d3d11 {
namespace {

struct EarlyDevice {
  std::mutex mutex;
  std::condition_variable enumerated_now;  // and SDL's video being open
  std::thread thread;
  bool started = false;
  bool video = false;
  bool enumerated = false;
  bool taken = false;
  UINT flags = 0;
  HRESULT result = E_FAIL;
  Device* device = nullptr;
};

// Never destroyed: finish_early_device is what ends it, before exit.
EarlyDevice& early() {
  static EarlyDevice* e = new EarlyDevice;
  return *e;
}

// Joins the thread once, on the first of the takers and finishers.
void join_once(EarlyDevice& e, std::unique_lock<std::mutex>& hold) {
  if (e.taken) return;
  e.taken = true;
  hold.unlock();
  if (e.thread.joinable()) e.thread.join();
  hold.lock();
}

}  // namespace

void start_early_device(unsigned flags) {
  EarlyDevice& e = early();
  {
    std::lock_guard<std::mutex> hold(e.mutex);
    if (e.started) return;
    e.started = true;
    e.flags = flags;
    e.thread = std::thread([&e, flags] {
      Device::Stages stages;
      // The loader reads its drivers meanwhile; the instance waits for SDL.
      stages.before_instance = [&e] {
        std::unique_lock<std::mutex> hold(e.mutex);
        e.enumerated_now.wait(hold, [&e] { return e.video; });
      };
      stages.enumerated = [&e] {
        // The driver's libraries are loaded by now: this handler runs before
        // their own at exit.
        std::atexit(finish_early_device);
        std::lock_guard<std::mutex> hold(e.mutex);
        e.enumerated = true;
        e.enumerated_now.notify_all();
      };
      Device* d = nullptr;
      const HRESULT result = Device::create(flags, &d, &stages);
      std::lock_guard<std::mutex> hold(e.mutex);
      e.result = result;
      e.device = d;
    });
  }
  // Without a display this fails, as the window's opening later does.
  SDL_InitSubSystem(SDL_INIT_VIDEO);
  std::lock_guard<std::mutex> hold(e.mutex);
  e.video = true;
  e.enumerated_now.notify_all();
}

void wait_early_enumeration() {
  EarlyDevice& e = early();
  std::unique_lock<std::mutex> hold(e.mutex);
  if (e.started) e.enumerated_now.wait(hold, [&e] { return e.enumerated; });
}

void finish_early_device() {
  EarlyDevice& e = early();
  std::unique_lock<std::mutex> hold(e.mutex);
  if (!e.started) return;
  join_once(e, hold);
  Device* d = e.device;
  e.device = nullptr;
  hold.unlock();
  if (d) d->Release();
}

bool take_early_device(UINT flags, Device** out) {
  EarlyDevice& e = early();
  std::unique_lock<std::mutex> hold(e.mutex);
  if (!e.started || e.taken) return false;
  join_once(e, hold);
  Device* d = e.device;
  e.device = nullptr;
  hold.unlock();
  if (FAILED(e.result) || !d || flags != e.flags) {
    if (d) d->Release();
    return false;
  }
  *out = d;
  return true;
}

}  // namespace plov::d3d11

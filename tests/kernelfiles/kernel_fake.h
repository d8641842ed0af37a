// Recording fake of the kernel's object and thread services that the
// asynchronous file path uses (waitable registry, file APC queue, thread
// table), behind the kernel's own header.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/core/host/host_platform.h"
#include "runtime/kernel/kernel.h"

namespace kf {
// Guest event handle -> host event the registry resolves it to.
void fake_register_event(uint32_t guest_handle, host_handle event);
// Registers guest thread `index` as alive with its guest handle.
void fake_register_thread(uint32_t index, uint32_t guest_handle, bool exited = false);
// The APC records queued so far (copied; the fake frees them).
struct queued_apc {
  uint32_t thread_index;
  uint32_t owner_handle;
  uint32_t routine;
  uint32_t context;
  uint32_t io_status_block;
};
std::vector<queued_apc> fake_queued_apcs();
}  // namespace kf

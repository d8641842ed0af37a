/*
 * Stands in for the kernel's event lookup, file APC queue and thread table, answering from what
 * tests registered beforehand. One mutex guards the shared maps and list, so registration, service
 * calls and inspection may come from different threads.
 */
#include "tests/kernelfiles/kernel_fake.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace kf {
namespace {
std::mutex g_mutex;
std::map<uint32_t, host_handle> g_events;
std::map<uint32_t, pilot_kernel_thread_view> g_threads;
std::vector<queued_apc> g_apcs;
}  // namespace

void fake_register_event(uint32_t guest_handle, host_handle event) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_events[guest_handle] = event;
}
void fake_register_thread(uint32_t index, uint32_t guest_handle, bool exited) {
  std::lock_guard<std::mutex> lock(g_mutex);
  pilot_kernel_thread_view v{};
  v.used = 1;
  v.handle = guest_handle;
  v.exited = exited ? 1 : 0;
  g_threads[index] = v;
}
// Records accumulate across calls, and the copy stays unchanged when more are queued.
std::vector<queued_apc> fake_queued_apcs() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_apcs;
}
}  // namespace kf

using namespace kf;

extern "C" {

void* pilot_kernel_registry_object(uint32_t handle, uint32_t kind, uint32_t* status, int) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_events.find(handle);
  if (it == g_events.end()) {
    *status = 0xC0000008;
    return nullptr;
  }
  if (kind != 1) {
    *status = 0xC0000024;
    return nullptr;
  }
  // The caller receives its own handle to the same event, so closing it leaves the registered one
  // open.
  host_handle duplicate = nullptr;
  if (!host_duplicate_handle(host_current_process(), it->second, host_current_process(), &duplicate, 0, 0, 2)) {
    *status = 0xC000009A;
    return nullptr;
  }
  *status = 0;
  return duplicate;
}

int pilot_kernel_queue_file_apc(pilot_file_apc_record* record) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_threads.find(record->thread_index);
  // The handle must match as well as the index. On refusal the record is untouched and remains the
  // caller's.
  if (it == g_threads.end() || it->second.exited || it->second.handle != record->owner_handle) return 0;
  g_apcs.push_back(
      {record->thread_index, record->owner_handle, record->routine, record->context, record->io_status_block});
  CloseHandle(record->thread_reference);
  // Success takes ownership, so the fields are copied before the record is freed.
  std::free(record);
  return 1;
}

uint32_t pilot_kernel_in_dpc() { return 0; }

pilot_kernel_thread_view pilot_kernel_thread_state(uint32_t slot) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_threads.find(slot);
  // An unregistered slot reads as a zeroed view, with used 0.
  return it == g_threads.end() ? pilot_kernel_thread_view{} : it->second;
}

}  // extern "C"

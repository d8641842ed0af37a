// The glue thunks' entry points (see glue.h): each calls the service start-up
// installed, or stops naming the entry and its guest address while the layer
// that serves it is not installed.
#include "runtime/generated/glue.h"

#include <atomic>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"

namespace {

std::atomic<pilot_graphics_abi_service> g_graphics{nullptr};
std::atomic<pilot_audio_entry_service> g_audio{nullptr};
std::atomic<pilot_input_entry_service> g_input{nullptr};
std::atomic<pilot_cache_mount_service> g_cache_mount{nullptr};

[[noreturn]] void stop_entry(const pilot_glue_entry& e) { pilot_stop(e.name, e.guest_address); }

}  // namespace

extern "C" {

void pilot_glue_install_graphics(pilot_graphics_abi_service service) { g_graphics.store(service); }
void pilot_glue_install_audio(pilot_audio_entry_service service) { g_audio.store(service); }
void pilot_glue_install_input(pilot_input_entry_service service) { g_input.store(service); }
void pilot_glue_install_cache_mount(pilot_cache_mount_service service) { g_cache_mount.store(service); }
pilot_graphics_abi_service pilot_glue_installed_graphics() { return g_graphics.load(); }
pilot_audio_entry_service pilot_glue_installed_audio() { return g_audio.load(); }
pilot_input_entry_service pilot_glue_installed_input() { return g_input.load(); }
pilot_cache_mount_service pilot_glue_installed_cache_mount() { return g_cache_mount.load(); }

// The frame a graphics thunk hands over must match its entry's record: at most
// 32 dwords, 4 bytes each, exactly the entry's argument bytes, and an array
// whenever there are any. A service never sees a frame that breaks this.
void pilot_graphics_abi_call(uint32_t entry, const uint32_t* arguments, uint32_t count, uint32_t bytes) {
  if (entry >= pilot_graphics_entry_count || count > 32 || bytes != 4 * count ||
      bytes != pilot_graphics_entries[entry].argument_bytes || (count != 0 && arguments == nullptr))
    pilot_stop("invalid graphics ABI frame", entry);
  const pilot_graphics_abi_service service = g_graphics.load(std::memory_order_acquire);
  if (!service) stop_entry(pilot_graphics_entries[entry]);
  service(entry, arguments, count, bytes);
}

void pilot_audio_entry(uint32_t entry) {
  if (entry >= pilot_audio_entry_count) pilot_stop("unknown audio entry", entry);
  const pilot_audio_entry_service service = g_audio.load(std::memory_order_acquire);
  if (!service) stop_entry(pilot_audio_entries[entry]);
  service(entry);
}

void pilot_input_entry(uint32_t entry, title_host_function last_error) {
  if (entry >= pilot_input_entry_count) pilot_stop("unknown input boundary", entry);
  const pilot_input_entry_service service = g_input.load(std::memory_order_acquire);
  if (!service) pilot_stop(pilot_input_entries[entry].name, pilot_input_entry_addresses[entry]);
  service(entry, last_error);
}

void pilot_cache_mount_entry(title_host_function last_error) {
  const pilot_cache_mount_service service = g_cache_mount.load(std::memory_order_acquire);
  if (!service) pilot_stop("cache_mount_thunk", pilot_cache_mount_address);
  service(last_error);
}

}  // extern "C"

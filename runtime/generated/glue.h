// The glue between the title's console-library calls and the runtime's
// services: the entry records the translator emits for each title build, and
// the four entry points its thunks call. The services behind them belong to
// later layers (the graphics call frame, the audio and input dispatchers, the
// kernel's utility-drive mount), so each entry point is a seam that start-up
// fills; until it is filled, a call stops naming the entry and its guest
// address.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/generated/function_table.h"

extern "C" {

// One record of the graphics or audio entry table, in entry-number order.
struct pilot_glue_entry {
  const char* name;
  uint32_t guest_address;   // the replaced library function
  uint32_t argument_bytes;  // stdcall bytes the entry pops
  uint32_t code_length;     // bytes of the replaced machine code
  uint32_t reserved;        // 0
  const char* code_digest;  // SHA-256 of that code, 64 lowercase hex
};
// One record of the input entry table.
struct pilot_input_glue_entry {
  const char* name;
  uint32_t argument_bytes;
  uint32_t reserved;  // 0
};

// Generated data of the title build. A library entry the build does not
// contain keeps its name and argument bytes with guest address 0.
extern const pilot_glue_entry pilot_graphics_entries[];
extern const pilot_glue_entry pilot_audio_entries[];
extern const pilot_input_glue_entry pilot_input_entries[];
// Guest address of each input thunk's function-table row (0: absent).
extern const uint32_t pilot_input_entry_addresses[];
extern const std::size_t pilot_graphics_entry_count;
extern const std::size_t pilot_audio_entry_count;
extern const std::size_t pilot_input_entry_count;
extern const uint32_t pilot_cache_mount_address;  // 0: the build has no cache-mount thunk

// The native CPU services, in the service order of PILOT_NATIVE_SERVICE_SPECS:
// the translated original of each entry's library function (null where the
// build does not have the entry) and the bytes it pops.
struct pilot_native_cpu_service {
  title_host_function function;
  uint32_t argument_bytes;
};
extern const pilot_native_cpu_service pilot_native_cpu_services[];

// The four entry points of the thunks. A graphics thunk passes the stack
// arguments it copied (null, 0, 0 for an entry without any); the input and
// cache-mount thunks pass the title's last-error routine as a host function.
// An entry number outside its table stops ("invalid graphics ABI frame" also
// for a count or byte count that disagrees with the entry, "unknown audio
// entry", "unknown input boundary") before any service runs.
void pilot_graphics_abi_call(uint32_t entry, const uint32_t* arguments, uint32_t count, uint32_t bytes);
void pilot_audio_entry(uint32_t entry);
void pilot_input_entry(uint32_t entry, title_host_function last_error);
void pilot_cache_mount_entry(title_host_function last_error);

// The services behind them, installed by start-up (null restores the stop).
using pilot_graphics_abi_service = void (*)(uint32_t entry, const uint32_t* arguments, uint32_t count, uint32_t bytes);
using pilot_audio_entry_service = void (*)(uint32_t entry);
using pilot_input_entry_service = void (*)(uint32_t entry, title_host_function last_error);
using pilot_cache_mount_service = void (*)(title_host_function last_error);
void pilot_glue_install_graphics(pilot_graphics_abi_service service);
void pilot_glue_install_audio(pilot_audio_entry_service service);
void pilot_glue_install_input(pilot_input_entry_service service);
void pilot_glue_install_cache_mount(pilot_cache_mount_service service);
// The services installed now (none: the entries stop).
pilot_graphics_abi_service pilot_glue_installed_graphics();
pilot_audio_entry_service pilot_glue_installed_audio();
pilot_input_entry_service pilot_glue_installed_input();
pilot_cache_mount_service pilot_glue_installed_cache_mount();

// Calls the title's last-error routine as a guest call, as the input and
// cache-mount services do when an entry fails: pushes `code` and a zero return
// address, runs the routine and requires esp back where it was before the
// pushes; otherwise stops with `mismatch` ("input LastError callback ABI
// mismatch", "cache LastError callback ABI mismatch") and the esp it left.
void pilot_glue_call_last_error(title_host_function routine, uint32_t code, const char* mismatch);

// The hook wrappers' lookup from hook id to the hooked function's translated
// body (argument bytes written to the out word, always 0); null for any id
// that names no hook. Generated with each title build.
title_host_function title_hook_original(uint32_t hook_id, uint32_t* argument_bytes);

}  // extern "C"

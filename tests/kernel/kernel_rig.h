// Kernel test rig: the guest rig plus the kernel installed, a test function
// table of small host functions in the generated form standing in for title
// thread, DPC, APC and shutdown routines, and kernel calls made the way
// generated code makes them (through the kernel thunk resolution).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "runtime/kernel/kernel.h"
#include "tests/support/guest_rig.h"

// Guest addresses of the test routines.
inline constexpr uint32_t RIG_THREAD_ROUTINE = 0x00011000;  // stdcall (body id, argument): runs a body
inline constexpr uint32_t RIG_DPC_ROUTINE = 0x00012000;     // stdcall (dpc, context, arg1, arg2): records
inline constexpr uint32_t RIG_DPC_UNBALANCED = 0x00012100;  // pops only three arguments
inline constexpr uint32_t RIG_DPC_BODY = 0x00012200;        // DPC running body (DeferredContext) on SystemArgument1
inline constexpr uint32_t RIG_APC_ROUTINE = 0x00013000;     // stdcall (a0, a1, a2): records
inline constexpr uint32_t RIG_SHUTDOWN_ROUTINE = 0x00014000;
inline constexpr uint32_t RIG_NOT_CODE = 0x00015000;  // no function at this address

// Scratch guest memory for test objects: 1 MiB committed at this address.
inline constexpr uint32_t RIG_SCRATCH = 0x00400000;
inline constexpr uint32_t RIG_SCRATCH_BYTES = 0x100000;
// The return address kernel calls push.
inline constexpr uint32_t RIG_RETURN = 0x00401234;

// Once per process: reserve, commit the scratch area, install the kernel
// and the Direct3D 8 layer's thread-exit hook (as start-up does),
// bind the test function table, give the calling thread a guest context in
// thread region 0 (the bootstrap thread's place). Every call (each test's
// set-up) starts the scratch allocator over.
void kernel_rig_setup();

// A kernel call as generated code makes it: pushes the arguments (last
// first) and the return address, resolves 0xFE000000 + 4 * ordinal and calls
// the entry. Returns EAX. `esp_change` receives esp after the call - esp at
// entry (the return address on top): 4 + 4 * argument dwords for stdcall.
uint32_t kcall(uint32_t ordinal, std::initializer_list<uint32_t> arguments, int64_t* esp_change = nullptr);

// Thread bodies run by RIG_THREAD_ROUTINE: body(argument) -> EAX.
using rig_body = std::function<uint32_t(uint32_t argument)>;
uint32_t rig_register_body(rig_body body);

// What the DPC and APC routines saw (each call appends one record; for
// RIG_DPC_BODY, words[3] is the body's result).
struct rig_call_record {
  uint32_t words[4];
  uint32_t esp;
  uint32_t fs_base;
  uint32_t in_dpc;
  uint32_t irql;
};
// Waits (without a time limit that depends on load: 60 s) until `count`
// records exist; returns false when they did not come.
bool rig_wait_dpc_calls(size_t count);
rig_call_record rig_dpc_call(size_t index);
size_t rig_dpc_call_count();
size_t rig_apc_call_count();
rig_call_record rig_apc_call(size_t index);

// Creates a guest thread through PsCreateSystemThreadEx running `body`
// (StartContext1 = body id, StartContext2 = argument). Returns the status;
// the handle goes to *handle.
uint32_t rig_create_thread(rig_body body, uint32_t argument, uint32_t* handle, uint32_t suspended = 0,
                           uint32_t tls_bytes = 0, uint32_t stack_bytes = 0);
// Gives up the guest CPU (when held) until `done` is true, polling every
// millisecond; false after 60 s.
bool rig_block_until(const std::function<bool()>& done);

// Guest scratch allocation (8-byte aligned, zeroed).
uint32_t rig_alloc(uint32_t bytes);
void rig_write_string(uint32_t address, const std::string& text);

// Runs a shell command and returns its standard output.
std::string rig_shell(const std::string& command);

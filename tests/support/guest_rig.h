// Guest rig for runtime tests: the 4 GiB guest reservation, a thread's guest
// context with a committed stack, stdcall frames on the guest stack, calls of
// entries in the generated function form, and helpers for death tests of
// fatal stops (exit status 2 and the "[PILOT STOP]" report line). A program
// that links the rig has the core's full stop report installed, as start-up
// installs it.
//
// Death tests run in the "threadsafe" style in every program that links the
// rig: each re-runs in a fresh process, so global runtime state (reservation,
// scheduler, function index) starts clean there.
//
// Typical use:
//   plov_rig_thread_context();                          // stack 0x600F0000..0x60100000, esp 0x600FFFF0
//   plov_rig_call_stdcall(entry, {1, 2});               // pushes 2, 1 and a zero return address, calls
//   PLOV_EXPECT_STOP(bad_call(), "unresolved indirect target", 0x1234);
//   PLOV_EXPECT_FAULT_STOP(touch_uncommitted_page(), 11);  // needs pilot_install_fault_handlers()
// Link plov_test_support (it brings plov_core) to a plov_test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "runtime/core/guest_context.h"

using plov_guest_entry = void (*)();

// Reserves the guest address space once per process; returns its base.
uint8_t* plov_rig_reserve();

// Commits [address, address + size) read-write (page granular); fails the
// current test on error.
void plov_rig_commit(uint32_t address, uint32_t size);
// Makes committed guest pages read-only (or read-write again).
void plov_rig_protect_read_only(uint32_t address, uint32_t size, bool read_only = true);

// Guest stack of a rig thread: region `index` (0..63) of the thread regions,
// 64 KiB below its top. Returns the initial esp.
struct plov_rig_thread_options {
  uint32_t region_index = 0;
  uint32_t stack_bytes = 0x10000;
};

// Resets the calling thread's context, commits its guest stack and a
// processor block, sets esp and fs_base. Returns the initial esp.
uint32_t plov_rig_thread_context(const plov_rig_thread_options& options = {});

// Pushes one 32-bit word on the calling thread's guest stack.
void plov_rig_push(uint32_t value);
uint32_t plov_rig_stack_word(uint32_t index_from_esp);

// Calls an entry in the generated form as a guest CALL would: pushes the
// arguments last first, then the return address, calls it. Returns eax and
// checks (as a test failure) that the callee removed exactly 4 + 4N bytes.
struct plov_rig_call_result {
  uint32_t eax;
  uint32_t edx;
  int64_t esp_change;  // esp after - esp before the pushes
};
plov_rig_call_result plov_rig_call_stdcall(plov_guest_entry entry, std::initializer_list<uint32_t> arguments,
                                           uint32_t return_address = 0);
// The same without the cleanup check (cdecl and faulty callees).
plov_rig_call_result plov_rig_call(plov_guest_entry entry, std::initializer_list<uint32_t> arguments,
                                   uint32_t return_address = 0);

// Runs `entry` as the guest thread of scheduler slot `slot` on the calling
// host thread (the slot must be registered): a rig context in thread region
// slot % 64, admission to the guest CPU, the call with the given stdcall
// arguments, and the release at the thread's end. Returns eax.
uint32_t plov_rig_run_guest_thread(uint32_t slot, plov_guest_entry entry,
                                   std::initializer_list<uint32_t> arguments = {});

// Reads the stdcall argument `index` (0-based) of the current frame (esp + 4 + 4 i).
uint32_t plov_rig_argument(uint32_t index);
// Returns from an entry in the generated form the way RET n does.
void plov_rig_ret(uint32_t argument_bytes);

void plov_rig_use_threadsafe_death_tests();

// Runs `body` in a forked child and returns its exit status (-1 when it did
// not exit normally) and everything it wrote to standard error. For checks
// that need the child's own values (addresses, file contents) beside its
// output; plain stop checks use the death-test macros below.
struct plov_rig_child_result {
  int exit_status;
  std::string stderr_text;
};
plov_rig_child_result plov_rig_run_in_child(void (*body)(void* argument), void* argument);

// Regular expression matching the report line of a fatal stop with this
// message and value ("[PILOT STOP] <message> at <value>;").
std::string plov_stop_regex(const std::string& message, uint32_t value);
std::string plov_stop_regex(const std::string& message);
// Escapes a text for gtest's regular expressions.
std::string plov_regex_escape(const std::string& text);

// Death test: the statement ends the process in a fatal stop with exit status
// 2 and the report line for `message` (and `value`).
#define PLOV_EXPECT_STOP(statement, message, value) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(2), plov_stop_regex(message, value))
#define PLOV_EXPECT_STOP_ANY_VALUE(statement, message) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(2), plov_stop_regex(message))
// Death test for a host fault reported by the fault handler.
#define PLOV_EXPECT_FAULT_STOP(statement, signal_number) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(2),   \
              "\\[PILOT STOP\\] native Linux signal=" #signal_number " address=0x")

// Support services that generated title code calls (entry trace, kernel
// thunk resolution, time stamps, fences, special instructions) and the
// native calls of title code from runtime code.
#pragma once

#include <csetjmp>
#include <cstdint>

extern "C" {

using pilot_host_function = void (*)();

// First statement of every generated function; only the address is used.
// Generated code takes the common path in line (plov_trace_enter) and calls this for
// the rest: a session, a pending suspension, the first entries of a thread, a trace
// target.
void pilot_trace_enter(const char* name, uint32_t guest_address);
// Non-zero while a function trace target is set (pilot_trace_set_function).
extern uint32_t pilot_trace_target_set;
void pilot_trace_leave();
void pilot_trace_esp(const char* text0, const char* text1);

// Function trace switches (from PLOV_PILOT_TRACE_FUNCTION and
// PLOV_PILOT_TRACE_FUNCTION_TRIGGER); address 0 = no trace, trigger may be null.
void pilot_trace_set_function(uint32_t guest_address, const char* trigger_path);

// Event-trace switch: on only when PLOV_PILOT_EVENT_TRACE is exactly "1"
// (read once on first use).
int pilot_event_trace_enabled();

// Indirect-transfer resolution steps. No override is installed in this runtime; the
// step stays first in the order and costs nothing in line.
inline pilot_host_function pilot_indirect_override(uint32_t) { return nullptr; }
pilot_host_function pilot_kernel_thunk_target(uint32_t target);
// The kernel ordinal dispatcher the thunk range resolves to (installed by the
// kernel services; null until then).
void pilot_set_kernel_entry(pilot_host_function entry);

uint64_t pilot_rdtsc();
uint32_t pilot_sse_rounding_check();
void pilot_memory_fence();

// Native environment record.
struct pilot_native_env {
  uint32_t eax, ecx, edx, esp, ebx, esi, edi, ebp_frame, fs_base, ebp;
  uint32_t unresolved_esp, unresolved_kind, kernel_ordinal;
  uint8_t xmm[8][16];
  uint64_t mmx[8];
  double x87_regs[8];
  uint32_t x87_top;
  int32_t x87_last_compare;
  uint32_t direction_flag;
  uint16_t x87_control;
  uint16_t x87_status;
  uint32_t mxcsr;
  uint8_t host_fenv[64];  // host floating-point environment (fenv_t)
};
void pilot_native_env_capture(pilot_native_env* record);
void pilot_native_env_restore(const pilot_native_env* record);

// Runs a pure stdcall title routine on the current guest stack; returns EAX.
uint32_t pilot_call_title_arithmetic(uint32_t guest_function, uint32_t ecx_value, uint32_t argument_count,
                                     const uint32_t* arguments);
// Resolves a hook id to the hooked function's translated body (installed by
// the hook wrappers); returns null when there is none.
using pilot_hook_original_resolver = pilot_host_function (*)(uint32_t hook_id, uint32_t* argument_bytes);
void pilot_set_hook_original_resolver(pilot_hook_original_resolver resolver);
pilot_hook_original_resolver pilot_installed_hook_original_resolver();
int pilot_call_title_nested(uint32_t hook_id, uint32_t ecx_value, const uint32_t* arguments, uint32_t argument_count,
                            uint32_t* out_result);
// Copies 1..68 bytes between guest memory and a host buffer (direction
// non-zero: host to guest) when every page is committed read-write.
int pilot_guest_stack_copy(uint32_t guest_address, void* host_buffer, uint32_t length, int direction);

// The kernel's per-thread interrupt request level check used by the
// arithmetic service (installed by the kernel services; without a reader the
// context's `kernel_irql` is used).
void pilot_set_irql_reader(uint32_t (*reader)());

// Contract services no generated function of this title build calls.
void pilot_cpuid(uint32_t leaf, uint32_t subleaf, uint32_t out[4]);
void pilot_return_one_stub();
// The title's jump buffer, as its C runtime's setjmp fills it: the saved
// registers, the return address and the exception registration.
inline constexpr uint32_t PILOT_JUMP_EBP = 0;
inline constexpr uint32_t PILOT_JUMP_EBX = 4;
inline constexpr uint32_t PILOT_JUMP_EDI = 8;
inline constexpr uint32_t PILOT_JUMP_ESI = 12;
inline constexpr uint32_t PILOT_JUMP_ESP = 16;  // the caller's ESP less the return address word
inline constexpr uint32_t PILOT_JUMP_RETURN = 20;
inline constexpr uint32_t PILOT_JUMP_EXCEPTION_LIST = 24;
inline constexpr uint32_t PILOT_JUMP_BUFFER_BYTES = 28;

// Guest setjmp/longjmp over native jump slots. Arm returns the slot's host
// jump buffer, on which the generated code calls the host setjmp.
struct __jmp_buf_tag* pilot_setjmp_arm(uint32_t buffer_address, uint32_t return_address, uint32_t owner_tag);
void pilot_setjmp_disarm(uint32_t owner_tag);
void pilot_longjmp_begin(uint32_t buffer_address);
[[noreturn]] void pilot_longjmp(uint32_t buffer_address, uint32_t value);
}  // extern "C"

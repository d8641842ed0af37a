// Support services of generated title code and native calls of title code.
#include "runtime/core/support_services.h"

#include <cpuid.h>
#include <fenv.h>
#include <sys/stat.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_memory.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/generated/function_table.h"

// This code keeps the entry trace of title functions, resolves kernel thunk addresses, answers
// timestamp and CPUID reads, and lets native code call title functions and carry out their
// non-local jumps. Nearly all of it works on the calling thread's pilot_guest_ctx, while the hooks
// and the trace target are process-wide atomics. Both native call paths capture the environment,
// build a guest stack frame, run the host function, read its result and then restore. A jump needs
// three steps in order: arm a slot, begin the jump, then complete it once the guest registers
// match the buffer.
static_assert(sizeof(fenv_t) <= sizeof(pilot_native_env::host_fenv));

namespace {

std::atomic<uint32_t> g_trace_target{0};
const char* g_trace_trigger = nullptr;
// Shared by all threads and not reset when a new target is set, so the limit of 8 dumps holds for
// the whole process.
std::atomic<uint32_t> g_trace_dumps{0};
std::atomic<pilot_host_function> g_kernel_entry{nullptr};
std::atomic<pilot_hook_original_resolver> g_hook_resolver{nullptr};
std::atomic<uint32_t (*)()> g_irql_reader{nullptr};

void print_function_trace(uint32_t address) {
  const pilot_guest_context& c = pilot_guest_ctx;
  char line[1024];
  int n = std::snprintf(line, sizeof line,
                        "[FUNCTION TRACE] va=%08x thread=%u eax=%08x ecx=%08x edx=%08x ebx=%08x esi=%08x edi=%08x "
                        "ebp=%08x esp=%08x stack=",
                        address, c.thread_index, c.eax, c.ecx, c.edx, c.ebx, c.esi, c.edi, c.ebp_frame, c.esp);
  for (uint32_t i = 0; i < 8; ++i)
    n += std::snprintf(line + n, sizeof line - size_t(n), " %08x", pilot_guest_read_u32(c.esp + 4 * i));
  n += std::snprintf(line + n, sizeof line - size_t(n), " recent=");
  // Until the ring has filled, only the slots written so far are printed. The loop goes from
  // oldest to newest: with an index of 3 it prints slots 0, 1 and 2, and after a wrap it starts at
  // the oldest surviving entry.
  const uint32_t count = c.entry_ring_index() < PILOT_ENTRY_RING ? c.entry_ring_index() : PILOT_ENTRY_RING;
  for (uint32_t i = 0; i < count; ++i)
    n += std::snprintf(line + n, sizeof line - size_t(n), " %08x",
                       c.entry_ring[(c.entry_ring_index() - count + i) % PILOT_ENTRY_RING]);
  std::fprintf(stderr, "%s\n", line);
}

[[gnu::noinline, gnu::cold]] void trace_slow(uint32_t address) {
  pilot_guest_context& c = pilot_guest_ctx;
  if (c.entry_count <= 24) std::fprintf(stderr, "[ENTER] %08x\n", address);
  const uint32_t target = g_trace_target.load(std::memory_order_relaxed);
  // The caller's quick test also passes for address 0 while no target is set, so a zero target is
  // ruled out again here.
  if (target == 0 || target != address) return;
  const char* trigger = g_trace_trigger;
  // With a trigger path, dumps wait until that file exists. This test comes before the counter, so
  // entries made earlier do not use up the limit.
  if (trigger && *trigger) {
    struct stat st;
    if (stat(trigger, &st) != 0) return;
  }
  // fetch_add returns the old count, so adding 1 gives this dump's own number: the eighth is
  // printed and the ninth is not.
  if (g_trace_dumps.fetch_add(1) + 1 <= 8) print_function_trace(address);
}

}  // namespace

// Runs at the entry of a title function. A yield comes first, so the entry is recorded in the ring
// and the hash only after the thread has resumed.
void pilot_trace_enter(const char*, uint32_t address) {
  pilot_guest_context& c = pilot_guest_ctx;
  if (pilot_session_active) {
    // With a session each entry also counts toward the backedge limit: at a limit of 100, the
    // entry that brings the count to 100 yields. The suspend flag is looked at only below the
    // limit, so one entry yields at most once here.
    if (++c.backedge_count >= c.backedge_limit) {
      pilot_guest_yield();
    } else if (const uint32_t* w = c.suspend_flag; w && __atomic_load_n(w, __ATOMIC_RELAXED)) {
      pilot_guest_yield();
    }
  } else if (const uint32_t* w = c.suspend_flag; w && __atomic_load_n(w, __ATOMIC_RELAXED)) {
    pilot_guest_yield();
  }
  c.entry_ring[c.entry_ring_index() % PILOT_ENTRY_RING] = address;
  c.entry_count += 1;
  if (pilot_session_active) {
    // An FNV-1a step over the four address bytes, lowest first, so 0x00401020 feeds 20, 10, 40,
    // 00. The hash therefore depends on the order of entries as well as on which functions ran.
    uint64_t h = c.session_hash;
    for (int i = 0; i < 4; ++i) h = (h ^ ((address >> (8 * i)) & 0xFF)) * PILOT_FNV_PRIME;
    c.session_hash = h;
  }
  if (c.entry_count <= 24 || g_trace_target.load(std::memory_order_relaxed) == address) [[unlikely]]
    trace_slow(address);
}

void pilot_trace_leave() {}

void pilot_trace_esp(const char* text0, const char* text1) {
  std::fprintf(stderr, "[ESP] %s %s %08x\n", text0, text1, pilot_guest_ctx.esp);
}

uint32_t pilot_trace_target_set = 0;

// Address 0 turns the target trace off. Only the trigger pointer is kept, so the string must stay
// valid for as long as the trace can read it.
void pilot_trace_set_function(uint32_t guest_address, const char* trigger_path) {
  g_trace_trigger = trigger_path;
  g_trace_target.store(guest_address);
  __atomic_store_n(&pilot_trace_target_set, guest_address != 0, __ATOMIC_RELAXED);
}

void pilot_set_kernel_entry(pilot_host_function entry) { g_kernel_entry.store(entry); }

// Returns null for an address that is not a thunk, and also for a valid one while no kernel entry
// is installed. The ordinal is left in the context for the entry function, since all thunks share
// one target.
pilot_host_function pilot_kernel_thunk_target(uint32_t target) {
  // Unsigned subtraction turns an address below the base into a huge offset, so one comparison
  // rejects both sides. An offset of 0x10 gives ordinal 4, and the last accepted offset, 0xFFC,
  // gives 1023.
  const uint32_t offset = target - PILOT_KERNEL_THUNK_BASE;
  if (offset > 0xFFF || (target & 3) != 0) return nullptr;
  pilot_guest_ctx.kernel_ordinal = offset / 4;
  return g_kernel_entry.load(std::memory_order_relaxed);
}

uint64_t pilot_rdtsc() {
  const uint64_t counter = pilot_perf_counter_ns();
  constexpr uint64_t freq = 1000000000ull, guest_hz = 733333333ull;
  // Whole seconds and the remainder are scaled apart because counter * guest_hz would overflow 64
  // bits after about 25 seconds. For 1,500,000,000 ns this gives 733333333 + 366666666 =
  // 1099999999 ticks.
  const uint64_t ticks = (counter / freq) * guest_hz + ((counter % freq) * guest_hz) / freq;
  // The tick value goes through the session hook, and the hook's answer is what the guest sees.
  return pilot_core_session_observe_u64(1, 1, ticks);
}

uint32_t pilot_sse_rounding_check() {
  const uint32_t mxcsr = _mm_getcsr();
  if (mxcsr == 0xFFFFFFFFu) pilot_stop("unqualified native SSE rounding environment", mxcsr);
  return mxcsr;
}

void pilot_memory_fence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

// Copies guest registers and the host floating-point state into the record. The suspend flag,
// entry ring, counters and session hash are not included, so trace entries made during a nested
// call survive the restore.
void pilot_native_env_capture(pilot_native_env* r) {
  const pilot_guest_context& c = pilot_guest_ctx;
  r->eax = c.eax, r->ecx = c.ecx, r->edx = c.edx, r->esp = c.esp, r->ebx = c.ebx, r->esi = c.esi, r->edi = c.edi;
  r->ebp_frame = c.ebp_frame, r->fs_base = c.fs_base, r->ebp = c.ebp;
  r->unresolved_esp = c.unresolved_esp, r->unresolved_kind = c.unresolved_kind, r->kernel_ordinal = c.kernel_ordinal;
  std::memcpy(r->xmm, c.xmm_desc, sizeof r->xmm);
  std::memcpy(r->mmx, c.mmx_desc, sizeof r->mmx);
  std::memcpy(r->x87_regs, c.x87_regs, sizeof r->x87_regs);
  r->x87_top = c.x87_top, r->x87_last_compare = c.x87_last_compare, r->direction_flag = c.direction_flag;
  r->x87_control = c.x87_control, r->x87_status = c.x87_status;
  fenv_t env;
  if (fegetenv(&env) != 0) pilot_stop("native CPU environment capture failed", 0);
  std::memcpy(r->host_fenv, &env, sizeof env);
  r->mxcsr = _mm_getcsr();
}

// Counterpart of the capture, and it must run on the same thread because it writes that thread's
// context. It overwrites eax and esp, so callers read the result and the final stack pointer
// first.
void pilot_native_env_restore(const pilot_native_env* r) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.eax = r->eax, c.ecx = r->ecx, c.edx = r->edx, c.esp = r->esp, c.ebx = r->ebx, c.esi = r->esi, c.edi = r->edi;
  c.ebp_frame = r->ebp_frame, c.fs_base = r->fs_base, c.ebp = r->ebp;
  c.unresolved_esp = r->unresolved_esp, c.unresolved_kind = r->unresolved_kind, c.kernel_ordinal = r->kernel_ordinal;
  std::memcpy(c.xmm_desc, r->xmm, sizeof r->xmm);
  std::memcpy(c.mmx_desc, r->mmx, sizeof r->mmx);
  std::memcpy(c.x87_regs, r->x87_regs, sizeof r->x87_regs);
  c.x87_top = r->x87_top, c.x87_last_compare = r->x87_last_compare, c.direction_flag = r->direction_flag;
  c.x87_control = r->x87_control, c.x87_status = r->x87_status;
  fenv_t env;
  std::memcpy(&env, r->host_fenv, sizeof env);
  if (fesetenv(&env) != 0) pilot_stop("native CPU environment restore failed", 0);
  // Set after fesetenv, so the recorded MXCSR value is the one that stands.
  _mm_setcsr(r->mxcsr);
}

// A null reader makes pilot_call_title_arithmetic fall back to the context's own kernel_irql.
void pilot_set_irql_reader(uint32_t (*reader)()) { g_irql_reader.store(reader); }

// Calls a title function with ecx and up to four stack words and returns its eax. The function
// must remove its own arguments and preserve ebx, esi, edi and fs. A broken condition ends in a
// fatal stop, unlike pilot_call_title_nested, which returns 0 when it cannot start.
uint32_t pilot_call_title_arithmetic(uint32_t function, uint32_t ecx_value, uint32_t count, const uint32_t* arguments) {
  pilot_guest_context& c = pilot_guest_ctx;
  const title_host_function host = title_function_lookup(function);
  if (count != 0 && arguments == nullptr) pilot_stop("unqualified native arithmetic service arguments", function);
  // The caller passes at most four words; more is outside the bounded frame.
  if (count > 4) pilot_stop("unqualified native arithmetic service arguments", function);
  uint32_t words[4] = {};
  for (uint32_t i = 0; i < count; ++i) words[i] = arguments[i];
  const auto irql = g_irql_reader.load();
  const uint32_t level = irql ? irql() : c.kernel_irql;
  // The esp test must precede the range query: with esp at 511 or less, esp - 512 would wrap
  // around to the top of the address space.
  if (host == nullptr || level != 0 || c.esp <= 511 ||
      !pilot_host_range_private_writable(reinterpret_cast<uint64_t>(pilot_guest_ptr(c.esp - 512)), 512))
    pilot_stop("unqualified native arithmetic service frame", function);
  pilot_native_env saved;
  pilot_native_env_capture(&saved);
  // The captured environment does not hold the suspend flag, so it is saved by hand. While it is
  // null, the flag test in pilot_trace_enter cannot cause a yield inside the call.
  uint32_t* const saved_suspend = c.suspend_flag;
  c.suspend_flag = nullptr;
  c.ecx = ecx_value;
  c.x87_top = 0;
  for (double& r : c.x87_regs) r = 0.0;
  const uint32_t esp_before = c.esp, ebx = c.ebx, esi = c.esi, edi = c.edi, fs = c.fs_base;
  // Pushes the last argument first, so the first one ends up next to the return address. With esp
  // 0x1000 and two arguments, words[1] goes to 0xFFC, words[0] to 0xFF8 and the zero return
  // address to 0xFF4.
  for (uint32_t i = count; i-- > 0;) {
    c.esp -= 4;
    pilot_guest_write_u32(c.esp, words[i]);
  }
  c.esp -= 4;
  pilot_guest_write_u32(c.esp, 0);
  host();
  // Checked before the restore, which would hide any change. Esp must be back at its value before
  // the pushes, which means the callee popped the return address and every argument.
  if (c.esp != esp_before || c.ebx != ebx || c.esi != esi || c.edi != edi || c.fs_base != fs)
    pilot_stop("native arithmetic service changed its bounded ABI", function);
  const uint32_t result = c.eax;
  pilot_native_env_restore(&saved);
  c.suspend_flag = saved_suspend;
  return result;
}

void pilot_set_hook_original_resolver(pilot_hook_original_resolver resolver) { g_hook_resolver.store(resolver); }
pilot_hook_original_resolver pilot_installed_hook_original_resolver() { return g_hook_resolver.load(); }

// Runs the original function behind a hook on the current guest stack. Returns 0 if the call could
// not be started, with guest registers and stack unchanged, and 1 after a completed call with eax
// in out_result.
int pilot_call_title_nested(uint32_t hook_id, uint32_t ecx_value, const uint32_t* arguments, uint32_t count,
                            uint32_t* out_result) {
  pilot_guest_context& c = pilot_guest_ctx;
  const auto resolver = g_hook_resolver.load();
  uint32_t argument_bytes = 0;
  const pilot_host_function host = resolver ? resolver(hook_id, &argument_bytes) : nullptr;
  // The caller must supply at least as many words as the callee will pop: argument_bytes of 12
  // needs a count of 3 or more. Sixteen words plus the return address make 68 bytes, the size of
  // saved_bytes and the limit of pilot_guest_stack_copy.
  if (host == nullptr || count > 16 || argument_bytes > 64 || (count && arguments == nullptr) ||
      uint64_t(count) * 4 < argument_bytes || out_result == nullptr || c.esp <= 511)
    return 0;
  pilot_native_env saved;
  pilot_native_env_capture(&saved);
  // The frame lies 256 bytes below the live stack pointer, so even the largest one, 68 bytes, ends
  // well short of the caller's data.
  const uint32_t frame = c.esp - 256;
  const uint32_t frame_bytes = 4 + 4 * count;
  uint8_t saved_bytes[68];
  if (!pilot_guest_stack_copy(frame, saved_bytes, frame_bytes, 0)) return 0;
  uint32_t words[17] = {};
  for (uint32_t i = 0; i < count; ++i) words[i + 1] = arguments[i];
  if (!pilot_guest_stack_copy(frame, words, frame_bytes, 1)) return 0;
  c.ecx = ecx_value;
  c.esp = frame;
  host();
  *out_result = c.eax;
  const uint32_t noted_esp = c.esp;
  pilot_native_env_restore(&saved);
  if (!pilot_guest_stack_copy(frame, saved_bytes, frame_bytes, 1)) pilot_stop("title nested stack restore", hook_id);
  // The callee must pop the return address and exactly argument_bytes: with 8 bytes of arguments,
  // esp must end at frame + 12. The 64-bit sum cannot wrap.
  if (uint64_t(noted_esp) != uint64_t(frame) + argument_bytes + 4)
    pilot_stop("title nested original stack contract", hook_id);
  return 1;
}

// A nonzero direction writes the buffer to the guest, and zero reads the guest into the buffer.
// Both directions require private writable memory, and nothing is copied when 0 is returned.
int pilot_guest_stack_copy(uint32_t address, void* buffer, uint32_t length, int direction) {
  if (length < 1 || length > 68 || !pilot_guest_range_fits(address, length) || !pilot_guest_reserved()) return 0;
  if (!pilot_host_range_private_writable(reinterpret_cast<uint64_t>(pilot_guest_ptr(address)), length)) return 0;
  if (direction)
    std::memcpy(pilot_guest_ptr(address), buffer, length);
  else
    std::memcpy(buffer, pilot_guest_ptr(address), length);
  return 1;
}

void pilot_cpuid(uint32_t leaf, uint32_t, uint32_t out[4]) {
  if (leaf == 0) {
    // The results are in the order eax, ebx, ecx, edx. CPUID spells its vendor string through ebx,
    // edx, ecx, so the middle four letters go in out[3] and the last four in out[2].
    out[0] = 2;
    std::memcpy(&out[1], "Genu", 4);
    std::memcpy(&out[2], "ntel", 4);
    std::memcpy(&out[3], "ineI", 4);
  } else if (leaf == 1) {
    out[0] = 0x68A, out[1] = 0, out[2] = 0, out[3] = 0x0383F9FF;
  } else {
    pilot_stop("CPUID leaf unsupported", leaf);
  }
}

void pilot_return_one_stub() {
  pilot_guest_context& c = pilot_guest_ctx;
  // Pops just the return address, so the stub suits functions without stack arguments to remove.
  c.esp += 4;
  c.eax = 1;
  c.edx = 1;
  c.ecx = 0;
}

// Reserves a slot for a guest jump buffer and returns the host buffer to call setjmp on. That
// setjmp has to run in the caller's own frame, because longjmp may only return to a frame that is
// still active.
__jmp_buf_tag* pilot_setjmp_arm(uint32_t buffer_address, uint32_t return_address, uint32_t owner_tag) {
  pilot_guest_context& c = pilot_guest_ctx;
  pilot_jump_slot* slot = nullptr;
  // A buffer armed again reuses its slot, so at most one armed slot exists per buffer address.
  // Otherwise the first slot with sequence 0, meaning free, is taken.
  for (pilot_jump_slot& s : c.jump_slots)
    if (s.arm_sequence != 0 && s.buffer_address == buffer_address) slot = &s;
  if (slot == nullptr)
    for (pilot_jump_slot& s : c.jump_slots)
      if (s.arm_sequence == 0) {
        slot = &s;
        break;
      }
  if (slot == nullptr || c.jump_arm_sequence == ~0ull) pilot_stop("native jump slots exhausted", buffer_address);
  slot->buffer_address = buffer_address;
  slot->owner_tag = owner_tag;
  slot->esp_at_arm = c.esp;
  slot->return_address = return_address;
  slot->ebp_at_arm = c.ebp;
  // Sequences only grow, so a larger one means armed later. Arming stops at the maximum value,
  // because one more increment would wrap to 0 and mark the slot as free.
  slot->arm_sequence = ++c.jump_arm_sequence;
  return slot->host_buffer;
}

// Frees every slot of one owner. This has to happen before the frame that called setjmp returns,
// or a later jump would target a dead frame.
void pilot_setjmp_disarm(uint32_t owner_tag) {
  for (pilot_jump_slot& s : pilot_guest_ctx.jump_slots)
    if (s.arm_sequence != 0 && s.owner_tag == owner_tag) s.arm_sequence = 0;
}

namespace {
pilot_jump_slot* armed_slot(uint32_t buffer_address) {
  for (pilot_jump_slot& s : pilot_guest_ctx.jump_slots)
    if (s.arm_sequence != 0 && s.buffer_address == buffer_address) return &s;
  return nullptr;
}
}  // namespace

// First half of a jump: checks that the guest buffer still agrees with what was recorded at
// arming, then marks the slot as unwinding. pilot_longjmp accepts only the slot marked here.
void pilot_longjmp_begin(uint32_t buffer_address) {
  pilot_guest_context& c = pilot_guest_ctx;
  pilot_jump_slot* slot = armed_slot(buffer_address);
  if (slot == nullptr) pilot_stop("native jump buffer is not armed on this thread", buffer_address);
  if (c.jump_unwinding != nullptr) pilot_stop("recursive jump during guest unwinding", buffer_address);
  if (!pilot_guest_range_fits(buffer_address, PILOT_JUMP_BUFFER_BYTES))
    pilot_stop("guest jump buffer no longer matches native frame", buffer_address);
  const uint32_t saved_ebp = pilot_guest_read_u32(buffer_address + PILOT_JUMP_EBP);
  const uint32_t saved_esp = pilot_guest_read_u32(buffer_address + PILOT_JUMP_ESP);
  const uint32_t saved_ret = pilot_guest_read_u32(buffer_address + PILOT_JUMP_RETURN);
  // The buffer's esp is one word below the value at arming: 0x1000 in the buffer matches 0x1004 in
  // the slot.
  if (saved_ebp != slot->ebp_at_arm || saved_esp + 4 != slot->esp_at_arm || saved_ret != slot->return_address)
    pilot_stop("guest jump buffer no longer matches native frame", buffer_address);
  c.jump_unwinding = slot;
}

// Second half of a jump, reached after guest code has reloaded the registers from the buffer. It
// does not load them itself: it verifies them and the exception list head, then switches the host
// stack.
void pilot_longjmp(uint32_t buffer_address, uint32_t value) {
  pilot_guest_context& c = pilot_guest_ctx;
  pilot_jump_slot* slot = armed_slot(buffer_address);
  if (slot == nullptr || c.jump_unwinding != slot)
    pilot_stop("native jump requires original CRT completion", buffer_address);
  const uint32_t w_ebx = pilot_guest_read_u32(buffer_address + PILOT_JUMP_EBX);
  const uint32_t w_edi = pilot_guest_read_u32(buffer_address + PILOT_JUMP_EDI);
  const uint32_t w_esi = pilot_guest_read_u32(buffer_address + PILOT_JUMP_ESI);
  const uint32_t w_esp = pilot_guest_read_u32(buffer_address + PILOT_JUMP_ESP);
  const uint32_t w_ret = pilot_guest_read_u32(buffer_address + PILOT_JUMP_RETURN);
  const uint32_t w_exc = pilot_guest_read_u32(buffer_address + PILOT_JUMP_EXCEPTION_LIST);
  const uint32_t w_ebp = pilot_guest_read_u32(buffer_address + PILOT_JUMP_EBP);
  if (c.ebx != w_ebx || c.edi != w_edi || c.esi != w_esi || c.esp != w_esp + 4 || c.ebp != w_ebp ||
      pilot_guest_read_u32(c.fs_base + PILOT_PCR_EXCEPTION_LIST) != w_exc || slot->return_address != w_ret)
    pilot_stop("guest CRT did not restore the jump contract", buffer_address);
  c.ebp_frame = c.ebp;
  // Buffers armed after the target belong to calls that the jump abandons. A jump to sequence 5
  // frees 7 and 9 but keeps 3 and 5, so the same buffer can be jumped to again.
  for (pilot_jump_slot& s : c.jump_slots)
    if (s.arm_sequence > slot->arm_sequence) s.arm_sequence = 0;
  // Must be cleared before longjmp, which does not return. A leftover mark would make the next
  // pilot_longjmp_begin stop as a recursive jump.
  c.jump_unwinding = nullptr;
  std::fprintf(stderr, "[NONLOCAL JUMP] buffer=%08x return=%08x value=%08x\n", buffer_address, w_ret, value);
  // A value of 0 becomes 1, as the C standard requires, because setjmp returns 0 only when called
  // directly.
  longjmp(slot->host_buffer, value == 0 ? 1 : int(value));
}

int pilot_event_trace_enabled() {
  // The variable is read once, on the first call, and later changes to it have no effect. Only the
  // exact text "1" enables the trace.
  static const int enabled = [] {
    const char* v = std::getenv("PLOV_PILOT_EVENT_TRACE");
    return v != nullptr && std::strcmp(v, "1") == 0 ? 1 : 0;
  }();
  return enabled;
}

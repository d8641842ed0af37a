/*
 * Lets tests call the kernel as guest code does and observe what it calls back with. Calls go out
 * through kcall, which builds a stdcall frame on the guest stack; callbacks arrive at host
 * functions bound to guest addresses, which read that stack and pop their own arguments. A C++
 * body cannot be passed through guest arguments, so it is registered and its index travels
 * instead. One mutex guards the bodies, the call records and the scratch cursor. kernel_rig_setup
 * has to run before the rest of the rig is used.
 */
#include "tests/kernel/kernel_rig.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/support_services.h"
#include "runtime/d3d8/d3d8.h"
#include "runtime/generated/function_table.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_cv;
std::vector<rig_body> g_bodies;
// The set-up does not clear the call records, so counts carry on across tests that share a
// process.
std::vector<rig_call_record> g_dpc_calls;
std::vector<rig_call_record> g_apc_calls;
uint32_t g_next_scratch = RIG_SCRATCH;

// Call this before plov_rig_ret, while the frame is intact. It reads four words regardless, so for
// a three-argument APC words[3] is just the stack word above the arguments.
rig_call_record capture() {
  rig_call_record r{};
  for (uint32_t i = 0; i < 4; ++i) r.words[i] = plov_rig_argument(i);
  r.esp = pilot_guest_ctx.esp;
  r.fs_base = pilot_guest_ctx.fs_base;
  r.in_dpc = pilot_kernel_in_dpc();
  r.irql = pilot_guest_ctx.kernel_irql;
  return r;
}

void thread_routine() {
  pilot_trace_enter("rig_thread_routine", RIG_THREAD_ROUTINE);
  const uint32_t id = plov_rig_argument(0), argument = plov_rig_argument(1);
  rig_body body;
  {
    // The body is copied out and run after the lock is dropped: it may call rig_alloc or register
    // another body, which take the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(g_mutex);
    if (id < g_bodies.size()) body = g_bodies[id];
  }
  pilot_guest_ctx.eax = body ? body(argument) : 0;
  plov_rig_ret(8);
}

void dpc_routine() {
  pilot_trace_enter("rig_dpc_routine", RIG_DPC_ROUTINE);
  const rig_call_record r = capture();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dpc_calls.push_back(r);
  }
  g_cv.notify_all();
  plov_rig_ret(16);
}

// Leaves esp 4 bytes lower than a balanced DPC would, and adds no record for rig_wait_dpc_calls to
// count.
void dpc_unbalanced() {
  pilot_trace_enter("rig_dpc_unbalanced", RIG_DPC_UNBALANCED);
  plov_rig_ret(12);
}

// A DPC whose work is a registered body: (dpc, body id, argument, unused).
void dpc_body() {
  pilot_trace_enter("rig_dpc_body", RIG_DPC_BODY);
  const uint32_t id = plov_rig_argument(1), argument = plov_rig_argument(2);
  rig_body body;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (id < g_bodies.size()) body = g_bodies[id];
  }
  // Captured before the body runs, so esp and IRQL are those at entry; the record is appended only
  // afterwards, so a waiter that sees it knows the body has finished.
  rig_call_record r = capture();
  r.words[3] = body ? body(argument) : 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dpc_calls.push_back(r);
  }
  g_cv.notify_all();
  plov_rig_ret(16);
}

void apc_routine() {
  pilot_trace_enter("rig_apc_routine", RIG_APC_ROUTINE);
  const rig_call_record r = capture();
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_apc_calls.push_back(r);
  }
  plov_rig_ret(12);
}

void shutdown_routine() { plov_rig_ret(8); }

// RIG_NOT_CODE has no row here, which is what lets tests pass an address without a function.
const title_function_row k_rows[] = {
    {RIG_THREAD_ROUTINE, thread_routine}, {RIG_DPC_ROUTINE, dpc_routine},
    {RIG_DPC_UNBALANCED, dpc_unbalanced}, {RIG_DPC_BODY, dpc_body},
    {RIG_APC_ROUTINE, apc_routine},       {RIG_SHUTDOWN_ROUTINE, shutdown_routine},
};

// kcall resolves thunk addresses itself, so an ordinal such as 255 needs no row here.
const pilot_kernel_import_row k_imports[] = {
    {0x1000, 3, "AvSetDisplayMode"}, {0x1004, 95, "KeBugCheck"},
    {0x1008, 145, "KeSetEvent"},     {0x100C, 159, "KeWaitForSingleObject"},
    {0x1010, 190, "NtCreateFile"},   {0x1014, 289, "RtlInitAnsiString"},
    {0x1018, 187, "NtClose"},        {0x101C, 301, "RtlNtStatusToDosError"},
};

}  // namespace

void kernel_rig_setup() {
  static bool done = false;
  if (!done) {
    done = true;
    plov_rig_reserve();
    plov_rig_commit(RIG_SCRATCH, RIG_SCRATCH_BYTES);
    title_function_table_bind(k_rows, sizeof k_rows / sizeof k_rows[0]);
    title_function_table_build();
    pilot_kernel_bind_import_table(k_imports, sizeof k_imports / sizeof k_imports[0]);
    pilot_kernel_install();
    pilot_d3d8_install();
  }
  if (pilot_guest_ctx.esp == 0) plov_rig_thread_context({.region_index = 0});
  // Every test allocates from the start of the scratch area, so a death
  // test's child (which re-runs only that test) sees the same addresses.
  std::lock_guard<std::mutex> lock(g_mutex);
  // Rewinding hands the same memory out again, so addresses from an earlier test must not be kept.
  g_next_scratch = RIG_SCRATCH;
}

uint32_t kcall(uint32_t ordinal, std::initializer_list<uint32_t> arguments, int64_t* esp_change) {
  for (auto it = arguments.end(); it != arguments.begin();) plov_rig_push(*--it);
  plov_rig_push(RIG_RETURN);
  const uint32_t at_entry = pilot_guest_ctx.esp;
  pilot_host_function entry = pilot_kernel_thunk_target(PILOT_KERNEL_THUNK_BASE + 4 * ordinal);
  if (!entry) {
    ADD_FAILURE() << "kernel thunk range does not resolve";
    return 0;
  }
  entry();
  // Widened before subtracting, so a callee that leaves esp too low gives a negative number
  // instead of a wrapped one. Seven arguments give 4 + 28 = 32.
  if (esp_change) *esp_change = int64_t(pilot_guest_ctx.esp) - int64_t(at_entry);
  return pilot_guest_ctx.eax;
}

uint32_t rig_register_body(rig_body body) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_bodies.push_back(std::move(body));
  return uint32_t(g_bodies.size() - 1);
}

bool rig_wait_dpc_calls(size_t count) {
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_cv.wait_for(lock, std::chrono::seconds(60), [&] { return g_dpc_calls.size() >= count; });
}

rig_call_record rig_dpc_call(size_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // An index out of range yields a zeroed record, so check the count first.
  return index < g_dpc_calls.size() ? g_dpc_calls[index] : rig_call_record{};
}

size_t rig_dpc_call_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_dpc_calls.size();
}

size_t rig_apc_call_count() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_apc_calls.size();
}

rig_call_record rig_apc_call(size_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return index < g_apc_calls.size() ? g_apc_calls[index] : rig_call_record{};
}

uint32_t rig_create_thread(rig_body body, uint32_t argument, uint32_t* handle, uint32_t suspended, uint32_t tls_bytes,
                           uint32_t stack_bytes) {
  // Registered before the thread is created, since it may start at once and look the id up.
  const uint32_t id = rig_register_body(std::move(body));
  const uint32_t out = rig_alloc(8);
  const uint32_t status =
      kcall(255, {out, 0, stack_bytes, tls_bytes, out + 4, id, argument, suspended, 0, RIG_THREAD_ROUTINE});
  *handle = pilot_guest_read_u32(out);
  return status;
}

bool rig_block_until(const std::function<bool()>& done) {
  // Other guest threads need the CPU to make the condition true. It is taken back, on success or
  // timeout, only if it was held here.
  const int released = pilot_sched_release_for_block();
  bool ok = false;
  for (int i = 0; i < 60000; ++i) {
    if (done()) {
      ok = true;
      break;
    }
    host_sleep_ms(1);
  }
  if (released) pilot_sched_reacquire();
  return ok;
}

uint32_t rig_alloc(uint32_t bytes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  const uint32_t at = g_next_scratch;
  // Rounds up to a multiple of 8: 20 bytes advance the cursor by 24.
  g_next_scratch += (bytes + 7) & ~7u;
  if (g_next_scratch > RIG_SCRATCH + RIG_SCRATCH_BYTES) ADD_FAILURE() << "rig scratch exhausted";
  std::memset(pilot_guest_ptr(at), 0, bytes);
  return at;
}

void rig_write_string(uint32_t address, const std::string& text) {
  std::memcpy(pilot_guest_ptr(address), text.c_str(), text.size() + 1);
}

// The result is empty if the shell cannot be started. The exit status is dropped, and error output
// appears only if the command redirects it.
std::string rig_shell(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

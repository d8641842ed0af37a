// The kernel ordinal dispatcher: one table of ordinals, the call order around
// every service (journal, guest CPU release, trace, result, pop, file APC
// delivery, yield point) and the small services it performs inline.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/core_memory.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/support_services.h"
#include "runtime/generated/function_table.h"
#include "runtime/kernel/kernel_internal.h"

using namespace kernel;

namespace {

std::atomic<const pilot_kernel_import_row*> g_import_rows{nullptr};
std::atomic<size_t> g_import_count{0};
std::atomic<pilot_kernel_service> g_owners[PILOT_KERNEL_OWNER_COUNT];
std::atomic<int> g_trace{-1};
std::atomic<uint64_t> g_file_apc_deliveries{0};
pilot_kernel_file_close g_file_close = nullptr;
pilot_kernel_link_close g_link_close = nullptr;

// ---- guest argument helpers --------------------------------------------------

uint32_t arg(uint32_t i) { return pilot_kernel_arg(i); }
void set_eax(uint32_t v) { pilot_guest_ctx.eax = v; }

// ---- inline services ---------------------------------------------------------

void svc_refurbish(uint32_t) {
  const uint32_t buffer = arg(0), length = arg(1), write = arg(2);
  uint32_t status;
  if (length != 16)
    status = STATUS_INVALID_PARAMETER;
  else if (write ? pilot_kernel_guest_readable(buffer, 16) : pilot_kernel_guest_writable(buffer, 16))
    status = STATUS_NOT_SUPPORTED;
  else
    status = STATUS_ACCESS_VIOLATION;
  set_eax(status);
  pilot_kernel_pop(3);
}

// Pool allocations: the size rules here, the allocation by the memory owner.
void svc_pool(uint32_t ordinal) {
  const uint32_t size = arg(0);
  if (size == 0) pilot_stop("zero-size pool allocation outside contract", ordinal);
  if (size > 0x4000000u) {
    set_eax(0);
    pilot_kernel_pop(ordinal == 14 ? 1 : 2);
    return;
  }
  pilot_kernel_service owner = g_owners[PILOT_KERNEL_OWNER_MEMORY].load(std::memory_order_acquire);
  if (!owner) pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
  owner(ordinal);
}

void svc_is_dpc(uint32_t) {
  set_eax(t_in_dpc);
  pilot_kernel_pop(0);
}

void svc_query_system_time(uint32_t) {
  const uint32_t out = arg(0);
  if (out == 0 || out > 0xFFFFFFF8u || !pilot_kernel_guest_writable(out, 8))
    pilot_stop("invalid system-time output", out);
  wr64(out, pilot_kernel_system_time());
  pilot_kernel_pop(1);
}

void svc_nt_close(uint32_t ordinal) {
  const uint32_t handle = arg(0);
  uint32_t status = STATUS_INVALID_HANDLE;
  switch (handle >> 28) {
    case 3:
      status = pilot_kernel_close_waitable(handle);
      break;
    case 4:
      status = pilot_kernel_close_thread(handle);
      break;
    case 5:
      if (!g_file_close) pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
      status = g_file_close(handle);
      break;
    case 6:
      if (!g_link_close) pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
      status = g_link_close(handle);
      break;
    default:
      break;
  }
  set_eax(status);
  pilot_kernel_pop(1);
}

void svc_critical_section(uint32_t ordinal) { pilot_kernel_critical_section(ordinal, arg(0)); }

// A counted 8-bit string {u16 Length; u16 MaximumLength; u32 Buffer}.
bool read_counted(uint32_t address, uint16_t* length, uint32_t* buffer) {
  if (!pilot_kernel_guest_readable(address, 8)) return false;
  *length = rd16(address);
  *buffer = rd32(address + 4);
  return *length == 0 || pilot_kernel_guest_readable(*buffer, *length);
}

void svc_equal_string(uint32_t ordinal) {
  const uint32_t s1 = arg(0), s2 = arg(1), insensitive = arg(2) & 0xFF;
  uint16_t l1, l2;
  uint32_t b1, b2;
  if (!read_counted(s1, &l1, &b1) || !read_counted(s2, &l2, &b2)) pilot_stop("invalid counted string", ordinal);
  uint32_t equal = 1;
  if (l1 != l2) {
    equal = 0;
  } else {
    for (uint32_t i = 0; i < l1 && equal; ++i) {
      uint32_t a = rd8(b1 + i), b = rd8(b2 + i);
      if (insensitive) a = pilot_kernel_upcase(a), b = pilot_kernel_upcase(b);
      equal = a == b;
    }
  }
  set_eax(equal);
  pilot_kernel_pop(3);
}

// Length in characters of a terminated string of `width`-byte characters,
// read only inside committed guest memory; false when no terminator is found
// before uncommitted memory. Longer strings are cut at `limit` characters.
bool bounded_length(uint32_t source, uint32_t width, uint32_t limit, uint32_t* out) {
  uint64_t checked_end = source;  // guest bytes below this are known readable
  uint64_t at = source;
  for (uint32_t n = 0; n < limit; ++n, at += width) {
    if (at + width > checked_end) {
      if (at + width > PILOT_GUEST_SPACE_BYTES || !pilot_kernel_guest_readable(uint32_t(at), width)) return false;
      checked_end = ((at + width - 1) / PILOT_GUEST_PAGE + 1) * PILOT_GUEST_PAGE;
    }
    const uint32_t c = width == 1 ? rd8(uint32_t(at)) : rd16(uint32_t(at));
    if (c == 0) {
      *out = n;
      return true;
    }
  }
  *out = limit;
  return true;
}

void svc_init_string(uint32_t ordinal) {
  const uint32_t destination = arg(0), source = arg(1);
  const uint32_t width = ordinal == 289 ? 1 : 2;
  if (!pilot_kernel_guest_writable(destination, 8)) pilot_stop("invalid counted string output", destination);
  uint16_t length = 0, maximum = 0;
  if (source != 0) {
    // Length and MaximumLength are 16-bit byte counts: at most 0xFFFE
    // (0xFFFC for wide strings) bytes of text plus the terminator.
    const uint32_t limit = width == 1 ? 0xFFFEu : 0x7FFEu;
    uint32_t n = 0;
    if (!bounded_length(source, width, limit, &n)) pilot_stop("unterminated counted string source", source);
    length = uint16_t(n * width);
    maximum = uint16_t(length + width);
  }
  wr16(destination, length);
  wr16(destination + 2, maximum);
  wr32(destination + 4, source);
  pilot_kernel_pop(2);
}

void svc_status_to_error(uint32_t) {
  set_eax(RtlNtStatusToDosError(arg(0)));
  pilot_kernel_pop(1);
}

void svc_upcase(uint32_t) {
  set_eax(pilot_kernel_upcase(arg(0) & 0xFF));
  pilot_kernel_pop(1);
}

void svc_event(uint32_t ordinal) { pilot_kernel_event_service(ordinal); }
void svc_mutant(uint32_t ordinal) { pilot_kernel_mutant_service(ordinal); }
void svc_signal_wait(uint32_t ordinal) { pilot_kernel_signal_and_wait(ordinal); }
void svc_multi_wait(uint32_t ordinal) { NtWaitForMultipleObjectsEx(ordinal); }
void svc_delay(uint32_t ordinal) { KeDelayExecutionThread(ordinal); }
void svc_create_thread(uint32_t ordinal) { PsCreateSystemThreadEx(ordinal); }
void svc_rwlock(uint32_t ordinal) { pilot_kernel_rwlock(ordinal); }
void svc_shutdown(uint32_t ordinal) { HalRegisterShutdownNotification(ordinal); }

using K = pilot_kernel_ordinal_row;
constexpr uint8_t I = PILOT_KERNEL_INLINE;
constexpr uint8_t U = PILOT_KERNEL_UNSERVED;
constexpr uint8_t BS = PILOT_KERNEL_ARGS_BY_SERVICE;

// Every ordinal the runtime knows, one row each, sorted.
const K k_rows[] = {
    {1, 0, 0, PILOT_KERNEL_OWNER_MEMORY, "AvGetSavedDataAddress", nullptr},
    {2, 4, 0, PILOT_KERNEL_OWNER_AV, "AvSendTVEncoderOption", nullptr},
    {3, BS, 0, U, "AvSetDisplayMode", nullptr},
    {4, 1, 0, PILOT_KERNEL_OWNER_MEMORY, "AvSetSavedDataAddress", nullptr},
    {8, BS, 0, U, "DbgPrint", nullptr},
    {12, 1, 0, I, "read/write lock acquire exclusive", svc_rwlock},
    {13, 1, 0, I, "read/write lock acquire shared", svc_rwlock},
    {14, 1, 0, I, "ExAllocatePool", svc_pool},
    {15, 2, 0, I, "ExAllocatePoolWithTag", svc_pool},
    {16, BS, 0, U, "ExEventObjectType", nullptr},
    {17, 1, 0, PILOT_KERNEL_OWNER_MEMORY, "ExFreePool", nullptr},
    {18, 1, 0, I, "read/write lock initialise", svc_rwlock},
    {23, 1, 0, PILOT_KERNEL_OWNER_MEMORY, "ExQueryPoolBlockSize", nullptr},
    {24, 5, 0, PILOT_KERNEL_OWNER_SETTINGS, "ExQueryNonVolatileSetting", nullptr},
    {25, 3, 0, I, "refurbish information read/write", svc_refurbish},
    {28, 1, 0, I, "read/write lock release", svc_rwlock},
    {29, 4, 0, PILOT_KERNEL_OWNER_SETTINGS, "save non-volatile setting", nullptr},
    {35, 0, 0, PILOT_KERNEL_OWNER_FILE_CACHE, "file system cache size query", nullptr},
    {36, 0, 0, PILOT_KERNEL_OWNER_FILE_CACHE, "file system cache idle drop", nullptr},
    {37, 1, 0, PILOT_KERNEL_OWNER_FILE_CACHE, "file system cache size set", nullptr},
    {40, BS, 0, U, "HalDiskCachePartitionCount", nullptr},
    {44, BS, 0, U, "HalGetInterruptVector", nullptr},
    {46, BS, 0, U, "HalReadWritePCISpace", nullptr},
    {47, 2, 0, I, "HalRegisterShutdownNotification", svc_shutdown},
    {49, BS, 0, U, "HalReturnToFirmware", nullptr},
    {65, BS, 0, U, "IoCreateDevice", nullptr},
    {67, 2, 0, PILOT_KERNEL_OWNER_LINKS, "IoCreateSymbolicLink", nullptr},
    {69, 1, 0, PILOT_KERNEL_OWNER_LINKS, "IoDeleteSymbolicLink", nullptr},
    {74, BS, 0, U, "IoInvalidDeviceRequest", nullptr},
    {81, BS, 0, U, "IoStartNextPacket", nullptr},
    {83, BS, 0, U, "IoStartPacket", nullptr},
    {87, BS, 0, U, "IofCompleteRequest", nullptr},
    {91, BS, 0, U, "IoDismountVolumeByName", nullptr},
    {95, BS, 0, U, "KeBugCheck", nullptr},
    {97, 1, 0, I, "KeCancelTimer", ordinal_timer_service},
    {98, BS, 0, U, "KeConnectInterrupt", nullptr},
    {99, 3, 1, I, "KeDelayExecutionThread", svc_delay},
    {100, BS, 0, U, "KeDisconnectInterrupt", nullptr},
    {107, 3, 0, I, "KeInitializeDpc", ordinal_timer_service},
    {108, 3, 0, I, "initialise event", ordinal_timer_service},
    {109, BS, 0, U, "KeInitializeInterrupt", nullptr},
    {113, 2, 0, I, "KeInitializeTimerEx", ordinal_timer_service},
    {119, 3, 0, I, "KeInsertQueueDpc", ordinal_timer_service},
    {121, 0, 0, I, "is a DPC executing", svc_is_dpc},
    {124, 1, 0, I, "KeQueryBasePriorityThread", ordinal_thread_service},
    {125, BS, 0, U, "KeQueryInterruptTime", nullptr},
    {128, 1, 0, I, "KeQuerySystemTime", svc_query_system_time},
    {129, BS, 0, U, "KeRaiseIrqlToDpcLevel", nullptr},
    {137, 1, 0, I, "KeRemoveQueueDpc", ordinal_timer_service},
    {138, 1, 0, I, "reset event", ordinal_timer_service},
    {139, BS, 0, U, "KeRestoreFloatingPointState", nullptr},
    {142, BS, 0, U, "KeSaveFloatingPointState", nullptr},
    {143, 2, 0, I, "KeSetBasePriorityThread", ordinal_thread_service},
    {144, 2, 0, I, "KeSetDisableBoostThread", ordinal_thread_service},
    {145, 3, 0, I, "KeSetEvent", ordinal_timer_service},
    {149, 4, 0, I, "KeSetTimer", ordinal_timer_service},
    {150, 5, 0, I, "set timer with period", ordinal_timer_service},
    {151, BS, 0, U, "KeStallExecutionProcessor", nullptr},
    {153, BS, 0, U, "KeSynchronizeExecution", nullptr},
    {156, BS, 0, U, "KeTickCount", nullptr},
    {158, 8, 1, I, "wait for multiple objects", ordinal_timer_service},
    {159, 5, 1, I, "KeWaitForSingleObject", ordinal_timer_service},
    {160, BS, 0, U, "KfRaiseIrql", nullptr},
    {161, BS, 0, U, "KfLowerIrql", nullptr},
    {164, BS, 0, U, "LaunchDataPage", nullptr},
    {165, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "MmAllocateContiguousMemory", nullptr},
    {166, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "MmAllocateContiguousMemoryEx", nullptr},
    {167, 2, 0, PILOT_KERNEL_OWNER_MEMORY, "MmAllocateSystemMemory", nullptr},
    {168, BS, 0, U, "MmClaimGpuInstanceMemory", nullptr},
    {171, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "MmFreeContiguousMemory", nullptr},
    {172, 2, 0, PILOT_KERNEL_OWNER_MEMORY, "MmFreeSystemMemory", nullptr},
    {173, BS, 0, U, "MmGetPhysicalAddress", nullptr},
    {175, BS, 0, U, "MmLockUnlockBufferPages", nullptr},
    {176, BS, 0, U, "MmLockUnlockPhysicalPage", nullptr},
    {178, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "MmPersistContiguousMemory", nullptr},
    {179, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "MmQueryAddressProtect", nullptr},
    {180, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "MmQueryAllocationSize", nullptr},
    {181, 1, 0, I, "memory statistics", ordinal_memory_statistics},
    {182, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "MmSetAddressProtect", nullptr},
    {184, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "NtAllocateVirtualMemory", nullptr},
    {186, 1, 0, I, "NtClearEvent", svc_event},
    {187, 1, 2, I, "NtClose", svc_nt_close},
    {189, 4, 0, I, "NtCreateEvent", svc_event},
    {190, 9, 1, PILOT_KERNEL_OWNER_FILES, "NtCreateFile", nullptr},
    {192, 3, 0, I, "create mutant", svc_mutant},
    {196, BS, 0, U, "NtDeviceIoControlFile", nullptr},
    {198, 2, 1, PILOT_KERNEL_OWNER_FILES, "NtFlushBuffersFile", nullptr},
    {199, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "NtFreeVirtualMemory", nullptr},
    {200, BS, 0, U, "NtFsControlFile", nullptr},
    {202, 6, 1, PILOT_KERNEL_OWNER_FILES, "NtOpenFile", nullptr},
    {203, 2, 0, PILOT_KERNEL_OWNER_LINKS, "NtOpenSymbolicLinkObject", nullptr},
    {204, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "NtProtectVirtualMemory", nullptr},
    {207, 10, 1, PILOT_KERNEL_OWNER_FILES, "NtQueryDirectoryFile", nullptr},
    {209, 2, 0, I, "query event", svc_event},
    {210, 2, 1, PILOT_KERNEL_OWNER_FILES, "full attributes by name", nullptr},
    {211, 5, 1, PILOT_KERNEL_OWNER_FILES, "NtQueryInformationFile", nullptr},
    {213, 2, 0, I, "query mutant", svc_mutant},
    {215, 3, 0, PILOT_KERNEL_OWNER_LINKS, "NtQuerySymbolicLinkObject", nullptr},
    {217, BS, 0, PILOT_KERNEL_OWNER_MEMORY, "NtQueryVirtualMemory", nullptr},
    {218, 5, 1, PILOT_KERNEL_OWNER_FILES, "NtQueryVolumeInformationFile", nullptr},
    {219, 8, 1, PILOT_KERNEL_OWNER_FILES, "NtReadFile", nullptr},
    {221, 2, 0, I, "release mutant", svc_mutant},
    {224, 2, 0, I, "NtResumeThread", ordinal_thread_service},
    {225, 2, 0, I, "NtSetEvent", svc_event},
    {226, 5, 1, PILOT_KERNEL_OWNER_FILES, "NtSetInformationFile", nullptr},
    {228, 2, 0, I, "set system time", ordinal_time_service},
    {230, 5, 1, I, "signal one object and wait on another", svc_signal_wait},
    {231, 2, 0, I, "NtSuspendThread", ordinal_thread_service},
    {232, BS, 0, U, "NtUserIoApcDispatcher", nullptr},
    {233, 3, 1, I, "NtWaitForSingleObject", svc_event},
    {234, 4, 1, I, "NtWaitForSingleObjectEx", svc_event},
    {235, 6, 1, I, "NtWaitForMultipleObjectsEx", svc_multi_wait},
    {236, 8, 1, PILOT_KERNEL_OWNER_FILES, "NtWriteFile", nullptr},
    {246, 3, 0, I, "ObReferenceObjectByHandle", ordinal_thread_service},
    {250, PILOT_KERNEL_ARGS_ECX, 0, I, "ObfDereferenceObject", ordinal_thread_service},
    {255, 10, 0, I, "PsCreateSystemThreadEx", svc_create_thread},
    {258, 1, 0, I, "PsTerminateSystemThread", ordinal_thread_service},
    {259, BS, 0, U, "PsThreadObjectType", nullptr},
    {269, BS, 0, U, "RtlCompareMemoryUlong", nullptr},
    {277, 1, 1, I, "RtlEnterCriticalSection", svc_critical_section},
    {279, 3, 0, I, "RtlEqualString", svc_equal_string},
    {289, 2, 0, I, "RtlInitAnsiString", svc_init_string},
    {290, 2, 0, I, "initialise wide counted string", svc_init_string},
    {291, 1, 0, I, "RtlInitializeCriticalSection", svc_critical_section},
    {294, 1, 0, I, "RtlLeaveCriticalSection", svc_critical_section},
    {301, 1, 0, I, "RtlNtStatusToDosError", svc_status_to_error},
    {302, BS, 0, U, "RtlRaiseException", nullptr},
    {304, 2, 0, I, "RtlTimeFieldsToTime", ordinal_time_service},
    {305, 2, 0, I, "RtlTimeToTimeFields", ordinal_time_service},
    {312, BS, 0, U, "RtlUnwind", nullptr},
    {316, 1, 0, I, "upper-case one character", svc_upcase},
    {322, BS, 0, U, "XboxHardwareInfo", nullptr},
    {323, BS, 0, U, "XboxHDKey", nullptr},
    {325, BS, 0, U, "XboxSignatureKey", nullptr},
    {327, 1, 1, PILOT_KERNEL_OWNER_SECTIONS, "XeLoadSection", nullptr},
    {328, 1, 1, PILOT_KERNEL_OWNER_SECTIONS, "XeUnloadSection", nullptr},
    {335, 1, 0, I, "XcSHAInit", ordinal_hash_service},
    {336, 3, 0, I, "XcSHAUpdate", ordinal_hash_service},
    {337, 2, 0, I, "XcSHAFinal", ordinal_hash_service},
    {340, 7, 0, I, "XcHMAC", ordinal_hash_service},
    {354, BS, 0, U, "XboxAlternateSignatureKeys", nullptr},
    {356, BS, 0, U, "HalBootSMCVideoMode", nullptr},
    {358, BS, 0, U, "HalIsResetOrShutdownPending", nullptr},
    {359, BS, 0, U, "IoMarkIrpMustComplete", nullptr},
    {360, BS, 0, U, "HalInitiateShutdown", nullptr},
};
constexpr size_t k_row_count = sizeof k_rows / sizeof k_rows[0];

// Dense index by ordinal (ordinals are below 512).
struct ordinal_index {
  const K* by_ordinal[512] = {};
  ordinal_index() {
    for (const K& r : k_rows) by_ordinal[r.ordinal] = &r;
  }
};
const ordinal_index g_index;

// ---- file APC delivery -------------------------------------------------------

constexpr uint32_t k_io_apc_dispatcher_thunk = PILOT_KERNEL_THUNK_BASE + 4 * 232;

void deliver_one_file_apc() {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t slot = current_thread_slot();
  pilot_file_apc_record* record = nullptr;
  {
    guard g(&g_thread_lock);
    thread_record& t = g_threads[slot < PILOT_KERNEL_THREAD_SLOTS ? slot : 0];
    record = slot ? t.apc_head : nullptr;
    if (!record || record->owner_handle != t.handle) pilot_stop("native file APC wake lost its queue owner", slot);
    t.apc_head = record->next;
    if (!t.apc_head) t.apc_tail = nullptr;
    --t.apc_pending;
  }
  if (record->thread_reference && !CloseHandle(record->thread_reference))
    pilot_stop("file APC thread reference close failed", record->owner_handle);
  const pilot_file_apc_record r = *record;
  std::free(record);

  const uint32_t status = pilot_kernel_guest_readable(r.io_status_block, 8) ? rd32(r.io_status_block) : 0;
  const uint32_t information = pilot_kernel_guest_readable(r.io_status_block, 8) ? rd32(r.io_status_block + 4) : 0;
  const uint64_t n = g_file_apc_deliveries.fetch_add(1) + 1;
  if (n <= 8 || pilot_kernel_trace())
    std::fprintf(stderr, "[FILE APC] thread=%lu routine=%08x context=%08x iosb=%08x status=%08x bytes=%u\n",
                 static_cast<unsigned long>(host_current_thread_id()), r.routine, r.context, r.io_status_block, status,
                 information);

  uint32_t routine = r.routine;
  uint32_t a0 = r.context, a1 = r.io_status_block, a2 = 0;
  if (routine == k_io_apc_dispatcher_thunk) {
    routine = r.context;
    const bool error = (status >> 30) == 3;
    a0 = error ? RtlNtStatusToDosError(status) : 0;
    a1 = error ? 0 : information;
    a2 = r.io_status_block;
  }
  title_host_function fn = title_function_lookup(routine);
  if (!fn || t_in_dpc || c.esp <= 15 || !pilot_kernel_guest_writable(c.esp - 16, 16) || c.kernel_callback_depth > 15)
    pilot_stop("unqualified native file APC callback frame", routine);
  pilot_native_env env;
  pilot_native_env_capture(&env);
  const uint32_t esp = c.esp, ebx = c.ebx, esi = c.esi, edi = c.edi, fs = c.fs_base;
  c.esp -= 16;
  ++c.kernel_callback_depth;
  wr32(c.esp, 0);
  wr32(c.esp + 4, a0);
  wr32(c.esp + 8, a1);
  wr32(c.esp + 12, a2);
  fn();
  --c.kernel_callback_depth;
  if (c.esp != esp || c.ebx != ebx || c.esi != esi || c.edi != edi || c.fs_base != fs)
    pilot_stop("native file APC stdcall cleanup differs", routine);
  // The title's registers come back as they were before the callback; the
  // wait's result stays in EAX.
  const uint32_t eax = c.eax;
  pilot_native_env_restore(&env);
  c.eax = eax;
}

void observe_registers(uint64_t key) {
  const pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t regs[8] = {c.eax, c.ecx, c.edx, c.esp, c.ebx, c.esi, c.edi, c.ebp_frame};
  pilot_session_observe_device(key, regs, sizeof regs);
}

}  // namespace

// ---- public ---------------------------------------------------------------------

extern "C" {

void pilot_kernel_bind_import_table(const pilot_kernel_import_row* rows, size_t count) {
  g_import_count.store(rows ? count : 0);
  g_import_rows.store(rows, std::memory_order_release);
}

const char* pilot_kernel_import_name(uint32_t ordinal) {
  const pilot_kernel_import_row* rows = g_import_rows.load(std::memory_order_acquire);
  const size_t n = g_import_count.load();
  for (size_t i = 0; rows && i < n; ++i)
    if (rows[i].ordinal == ordinal && rows[i].export_name) return rows[i].export_name;
  return "unknown ordinal";
}

void pilot_kernel_install_owner(pilot_kernel_owner owner, pilot_kernel_service service) {
  if (owner == PILOT_KERNEL_INLINE || owner >= PILOT_KERNEL_OWNER_COUNT) return;
  g_owners[owner].store(service, std::memory_order_release);
}

const pilot_kernel_ordinal_row* pilot_kernel_ordinal(uint32_t ordinal) {
  return ordinal < 512 ? g_index.by_ordinal[ordinal] : nullptr;
}

const pilot_kernel_ordinal_row* pilot_kernel_ordinal_rows(size_t* count) {
  if (count) *count = k_row_count;
  return k_rows;
}

int pilot_kernel_is_blocking(uint32_t ordinal) {
  const K* row = pilot_kernel_ordinal(ordinal);
  if (!row || !row->blocking) return 0;
  if (row->blocking == 2) {
    const uint32_t esp = pilot_guest_ctx.esp;
    return pilot_kernel_guest_readable(esp + 4, 4) && (rd32(esp + 4) >> 28) == 5;
  }
  return 1;
}

int pilot_kernel_trace() {
  int v = g_trace.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* s = std::getenv("PLOV_PILOT_TRACE");
    v = (s && std::strcmp(s, "0") == 0) ? 0 : 1;
    g_trace.store(v, std::memory_order_relaxed);
  }
  return v;
}

void pilot_kernel_trace_reload() { g_trace.store(-1); }

uint32_t pilot_kernel_arg(uint32_t index) {
  const uint32_t at = pilot_guest_ctx.esp + 4 + 4 * index;
  if (!pilot_kernel_guest_readable(at, 4)) pilot_stop("invalid kernel argument frame", pilot_guest_ctx.esp);
  return rd32(at);
}

void pilot_kernel_pop(uint32_t dwords) { pilot_guest_ctx.esp += 4 + 4 * dwords; }

static int range_access(uint32_t address, uint64_t length, bool writable) {
  if (!pilot_guest_range_fits(address, length)) return 0;
  if (length == 0) return 1;
  if (!pilot_guest_reserved()) return 0;
  const uint64_t host = reinterpret_cast<uint64_t>(pilot_guest_base_runtime);
  uint64_t at = host + address;
  const uint64_t end = at + length;
  while (at < end) {
    pilot_host_region r;
    if (!pilot_host_query_region(at, &r) || r.size == 0 || !pilot_host_region_readable(r)) return 0;
    if (writable) {
      const uint32_t access = r.protection & 0xFF;
      if (access != HOST_PAGE_READWRITE && access != HOST_PAGE_WRITECOPY && access != HOST_PAGE_EXECUTE_READWRITE &&
          access != HOST_PAGE_EXECUTE_WRITECOPY)
        return 0;
    }
    at = r.base + r.size;
  }
  return 1;
}

int pilot_kernel_guest_readable(uint32_t address, uint64_t length) { return range_access(address, length, false); }
int pilot_kernel_guest_writable(uint32_t address, uint64_t length) { return range_access(address, length, true); }

uint32_t pilot_kernel_upcase(uint32_t c) {
  c &= 0xFF;
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE)) return c - 0x20;
  if (c == 0xFF) return '?';
  return c;
}

void pilot_kernel_set_link_close(pilot_kernel_link_close close) { g_link_close = close; }

static uint32_t irql_reader() { return pilot_guest_ctx.kernel_irql; }

void pilot_kernel_install() {
  pilot_set_kernel_entry(pilot_kernel_entry);
  pilot_set_irql_reader(irql_reader);
  // Without the scheduler a suspended created thread waits at its yield
  // point on the thread table's condition.
  pilot_sched_set_suspension_wait(&g_thread_lock, &g_thread_condition);
}

void pilot_kernel_entry() {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t ordinal = c.kernel_ordinal;
  const bool session = pilot_session_active != 0;
  if (session) observe_registers(ordinal);
  const bool released = pilot_kernel_is_blocking(ordinal) && pilot_sched_release_for_block();

  if (!pilot_kernel_rwlock(ordinal) && !HalRegisterShutdownNotification(ordinal)) {
    const char* name = pilot_kernel_import_name(ordinal);
    if (pilot_kernel_trace()) {
      const uint32_t ret = pilot_kernel_guest_readable(c.esp, 4) ? rd32(c.esp) : 0;
      std::fprintf(stderr, "[KERNEL] %u %s return=%08x\n", ordinal, name, ret);
    }
    const K* row = pilot_kernel_ordinal(ordinal);
    if (!row || row->owner == PILOT_KERNEL_UNSERVED) pilot_stop(name, ordinal);
    if (row->owner == PILOT_KERNEL_INLINE) {
      row->inline_service(ordinal);
    } else {
      pilot_kernel_service owner = g_owners[row->owner].load(std::memory_order_acquire);
      if (!owner) pilot_stop(name, ordinal);
      owner(ordinal);
    }
  }

  if (released) pilot_sched_reacquire();
  if (session) observe_registers(uint64_t(ordinal) | (1ull << 63));
  if (c.eax == STATUS_USER_APC &&
      (ordinal == 99 || ordinal == 230 || ordinal == 233 || ordinal == 234 || ordinal == 235)) {
    while (current_pending_apcs() != 0) deliver_one_file_apc();
  }
  if (session) {
    if (++c.backedge_count >= c.backedge_limit) pilot_guest_yield();
  } else if (c.suspend_flag && __atomic_load_n(c.suspend_flag, __ATOMIC_RELAXED)) {
    pilot_guest_yield();
  }
}

void pilot_kernel_set_file_handle_services(pilot_kernel_file_close close, pilot_kernel_file_wait_object wait) {
  g_file_close = close;
  g_file_wait = wait;
}

}  // extern "C"

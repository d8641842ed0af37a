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

// Rows and count are bound as two separate atomics and belong to the caller, so every name
// returned by the lookup points into the caller's table.
std::atomic<const pilot_kernel_import_row*> g_import_rows{nullptr};
std::atomic<size_t> g_import_count{0};
// Indexed by pilot_kernel_owner. Static storage starts as null, which means not installed, and
// slot 0 stays null because pilot_kernel_install_owner refuses PILOT_KERNEL_INLINE.
std::atomic<pilot_kernel_service> g_owners[PILOT_KERNEL_OWNER_COUNT];
// Minus one means the environment has not been read yet; afterwards it holds 0 or 1.
std::atomic<int> g_trace{-1};
// Counts deliveries over all threads, so that the first eight can be logged even with the trace
// switched off.
std::atomic<uint64_t> g_file_apc_deliveries{0};
// This and g_link_close are plain pointers, unlike the atomics around them. They carry no ordering
// of their own, so they have to be set before any thread that can reach svc_nt_close is running.
pilot_kernel_file_close g_file_close = nullptr;
pilot_kernel_link_close g_link_close = nullptr;
std::atomic<pilot_kernel_wait_hook> g_wait_hook{nullptr};

// ---- guest argument helpers --------------------------------------------------

uint32_t arg(uint32_t i) { return pilot_kernel_arg(i); }
// The title reads a service's result from EAX. Services without a result leave the register as it
// was.
void set_eax(uint32_t v) { pilot_guest_ctx.eax = v; }

// ---- inline services ---------------------------------------------------------

void svc_refurbish(uint32_t) {
  // No path here succeeds: a well-formed request ends in NOT_SUPPORTED. The length is tested
  // first, so a wrong length wins over a bad buffer.
  const uint32_t buffer = arg(0), length = arg(1), write = arg(2);
  uint32_t status;
  // The direction decides the memory check. For a write the buffer is the source and has to be
  // readable; for a query it is the destination and has to be writable.
  if (length != 16)
    status = XBOX_STATUS_INVALID_PARAMETER;
  else if (write ? pilot_kernel_guest_readable(buffer, 16) : pilot_kernel_guest_writable(buffer, 16))
    status = XBOX_STATUS_NOT_SUPPORTED;
  else
    status = XBOX_STATUS_ACCESS_VIOLATION;
  set_eax(status);
  pilot_kernel_pop(3);
}

// Pool allocations: the size rules here, the allocation by the memory owner.
void svc_pool(uint32_t ordinal) {
  // The arguments are only read here and the frame stays in place, because the memory owner reads
  // the same frame again and pops it. Only the oversize path, which never reaches the owner, pops
  // for itself.
  const uint32_t size = arg(0);
  if (size == 0) pilot_stop("zero-size pool allocation outside contract", ordinal);
  // Exactly 0x4000000 bytes still goes to the owner; one byte more yields a null pointer. The pop
  // differs because the tagged variant takes a second argument: 8 bytes leave the stack for
  // ExAllocatePool, 12 for the other.
  if (size > 0x4000000u) {
    set_eax(0);
    pilot_kernel_pop(ordinal == XBOX_KERNEL_ExAllocatePool ? 1 : 2);
    return;
  }
  pilot_kernel_service owner = g_owners[PILOT_KERNEL_OWNER_MEMORY].load(std::memory_order_acquire);
  if (!owner) pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
  owner(ordinal);
}

// The call has no arguments, yet the pop is still needed, since pilot_kernel_pop(0) removes the
// 4-byte return address.
void svc_is_dpc(uint32_t) {
  set_eax(t_in_dpc);
  pilot_kernel_pop(0);
}

void svc_query_system_time(uint32_t) {
  const uint32_t out = arg(0);
  // The bound keeps all 8 output bytes below 4 GiB: 0xFFFFFFF8 + 8 is exactly 2^32, and any higher
  // address would wrap. The call has no status to return, so a bad pointer stops the title, and
  // EAX is left alone.
  if (out == 0 || out > 0xFFFFFFF8u || !pilot_kernel_guest_writable(out, 8))
    pilot_stop("invalid system-time output", out);
  wr64(out, pilot_kernel_system_time());
  pilot_kernel_pop(1);
}

// Closes any kind of handle by sending it to the table that issued it. Its row has blocking value
// 2, so the guest CPU is released around the file case alone.
void svc_nt_close(uint32_t ordinal) {
  const uint32_t handle = arg(0);
  // Stays in force for a handle whose kind matches no case, so a null or garbage handle produces a
  // status and not a stop.
  uint32_t status = XBOX_STATUS_INVALID_HANDLE;
  switch (xbox_handle_kind_of(handle)) {
    case XBOX_HANDLE_KIND_WAITABLE:
      status = pilot_kernel_close_waitable(handle);
      break;
    case XBOX_HANDLE_KIND_THREAD:
      status = pilot_kernel_close_thread(handle);
      break;
    case XBOX_HANDLE_KIND_FILE:
      // A file handle without an installed closer is a stop, not an error status; the link case
      // below follows the same rule.
      if (!g_file_close) pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
      status = g_file_close(handle);
      break;
    case XBOX_HANDLE_KIND_LINK:
      if (!g_link_close) pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
      status = g_link_close(handle);
      break;
    default:
      break;
  }
  set_eax(status);
  pilot_kernel_pop(1);
}

// Passes the section's address on and touches neither EAX nor the stack, so both are left to the
// callee.
void svc_critical_section(uint32_t ordinal) { pilot_kernel_critical_section(ordinal, arg(0)); }

// A counted 8-bit string {u16 Length; u16 MaximumLength; u32 Buffer}.
bool read_counted(uint32_t address, uint16_t* length, uint32_t* buffer) {
  // The 8-byte header has to be readable before its fields are fetched.
  if (!pilot_kernel_guest_readable(address, XBOX_STRING_BYTES)) return false;
  *length = rd16(address + XBOX_STRING_LENGTH);
  *buffer = rd32(address + XBOX_STRING_BUFFER);
  // An empty string passes whatever its Buffer holds, even null, because no character will be read
  // from it. Otherwise all Length bytes are checked here, so the callers can read them without
  // further tests.
  return *length == 0 || pilot_kernel_guest_readable(*buffer, *length);
}

void svc_equal_string(uint32_t ordinal) {
  // Only the low byte of the third argument counts as the flag; the upper 24 bits of the stack
  // slot are ignored.
  const uint32_t s1 = arg(0), s2 = arg(1), insensitive = arg(2) & 0xFF;
  uint16_t l1, l2;
  uint32_t b1, b2;
  if (!read_counted(s1, &l1, &b1) || !read_counted(s2, &l2, &b2)) pilot_stop("invalid counted string", ordinal);
  uint32_t equal = 1;
  // Lengths are compared first, so strings of different length are unequal without reading a
  // character, and the loop can use one length for both.
  if (l1 != l2) {
    equal = 0;
  } else {
    // Stops at the first difference. Two empty strings skip the loop and compare equal.
    for (uint32_t i = 0; i < l1 && equal; ++i) {
      uint32_t a = rd8(b1 + i), b = rd8(b2 + i);
      // Both sides are folded, so 0xE9 and 0xC9 match. Folding also turns 0xFF into '?', which
      // makes those two characters equal in this mode.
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
  // Starting at the source itself forces a check on the first character. The positions are 64-bit
  // so that a string near the top of the guest space cannot wrap to address 0.
  uint64_t checked_end = source;  // guest bytes below this are known readable
  uint64_t at = source;
  for (uint32_t n = 0; n < limit; ++n, at += width) {
    // Asks for memory once per page rather than once per character. The space limit is tested
    // before the address is narrowed to 32 bits.
    if (at + width > checked_end) {
      if (at + width > PILOT_GUEST_SPACE_BYTES || !pilot_kernel_guest_readable(uint32_t(at), width)) return false;
      // Rounds up to the end of the page holding the character's last byte. With 0x1000-byte
      // pages, a wide character at 0x1FFF ends at 0x2000, so the new bound is 0x3000; the check
      // just made covered both of its bytes and thus both pages.
      checked_end = ((at + width - 1) / PILOT_GUEST_PAGE + 1) * PILOT_GUEST_PAGE;
    }
    const uint32_t c = width == 1 ? rd8(uint32_t(at)) : rd16(uint32_t(at));
    if (c == 0) {
      *out = n;
      return true;
    }
  }
  *out = limit;
  // Reaching the limit is a success too: the text is cut, and no terminator has been seen.
  return true;
}

void svc_init_string(uint32_t ordinal) {
  const uint32_t destination = arg(0), source = arg(1);
  // Serves two ordinals that differ in character size alone; all lengths stored below are bytes,
  // not characters.
  const uint32_t width = ordinal == XBOX_KERNEL_RtlInitAnsiString ? 1 : 2;
  if (!pilot_kernel_guest_writable(destination, XBOX_STRING_BYTES))
    pilot_stop("invalid counted string output", destination);
  // A null source is valid and gives an empty string with both lengths and the Buffer at zero, not
  // even counting a terminator.
  uint16_t length = 0, maximum = 0;
  if (source != 0) {
    // Length and MaximumLength are 16-bit byte counts: at most 0xFFFE
    // (0xFFFC for wide strings) bytes of text plus the terminator.
    const uint32_t limit = width == 1 ? 0xFFFEu : 0x7FFEu;
    uint32_t n = 0;
    if (!bounded_length(source, width, limit, &n)) pilot_stop("unterminated counted string source", source);
    // The limits keep both sums within 16 bits. A narrow string of 0xFFFE characters gives 0xFFFE
    // and 0xFFFF; a wide one of 0x7FFE gives 0xFFFC and 0xFFFE. For the wide text "abc" the pair
    // is 6 and 8.
    length = uint16_t(n * width);
    maximum = uint16_t(length + width);
  }
  wr16(destination + XBOX_STRING_LENGTH, length);
  wr16(destination + XBOX_STRING_MAXIMUM_LENGTH, maximum);
  // The string is not copied: Buffer points at the caller's own text, which has to outlive the
  // structure.
  wr32(destination + XBOX_STRING_BUFFER, source);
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

// This and the wrappers below only give the services the signature the table needs. They neither
// set EAX nor pop, so the called service has to do both.
void svc_event(uint32_t ordinal) { pilot_kernel_event_service(ordinal); }
void svc_mutant(uint32_t ordinal) { pilot_kernel_mutant_service(ordinal); }
void svc_signal_wait(uint32_t ordinal) { pilot_kernel_signal_and_wait(ordinal); }
void svc_multi_wait(uint32_t ordinal) { NtWaitForMultipleObjectsEx(ordinal); }
void svc_delay(uint32_t ordinal) { KeDelayExecutionThread(ordinal); }
void svc_create_thread(uint32_t ordinal) { PsCreateSystemThreadEx(ordinal); }
// The int result is dropped here, whereas pilot_kernel_entry calls the same function first and
// uses that result to decide whether the table is consulted at all.
void svc_rwlock(uint32_t ordinal) { pilot_kernel_rwlock(ordinal); }
void svc_shutdown(uint32_t ordinal) { HalRegisterShutdownNotification(ordinal); }

using K = pilot_kernel_ordinal_row;
// Short forms for the owner column of k_rows, narrowed to the row's 8-bit field; the unserved
// marker 0xFF still fits.
constexpr uint8_t I = PILOT_KERNEL_INLINE;
constexpr uint8_t U = PILOT_KERNEL_UNSERVED;

// A dispatch row of a known ordinal: its number and argument dwords come from
// the shared ordinal table (an ordinal missing there does not compile).
constexpr K row(xbox_kernel_ordinal ordinal, uint8_t blocking, uint8_t owner, pilot_kernel_service service = nullptr) {
  const xbox_kernel_ordinal_row& shared = *xbox_kernel_ordinal_find(ordinal);
  return K{shared.ordinal, shared.args, blocking, owner, service};
}

// Every ordinal the runtime knows, one row each, sorted.
constexpr K k_rows[] = {
    row(XBOX_KERNEL_AvGetSavedDataAddress, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_AvSendTVEncoderOption, 0, PILOT_KERNEL_OWNER_AV),
    row(XBOX_KERNEL_AvSetDisplayMode, 0, U),
    row(XBOX_KERNEL_AvSetSavedDataAddress, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_DbgPrint, 0, U),
    row(XBOX_KERNEL_RWLOCK_ACQUIRE_EXCLUSIVE, 0, I, svc_rwlock),
    row(XBOX_KERNEL_RWLOCK_ACQUIRE_SHARED, 0, I, svc_rwlock),
    row(XBOX_KERNEL_ExAllocatePool, 0, I, svc_pool),
    row(XBOX_KERNEL_ExAllocatePoolWithTag, 0, I, svc_pool),
    row(XBOX_KERNEL_ExEventObjectType, 0, U),
    row(XBOX_KERNEL_ExFreePool, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_RWLOCK_INITIALISE, 0, I, svc_rwlock),
    row(XBOX_KERNEL_ExQueryPoolBlockSize, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_ExQueryNonVolatileSetting, 0, PILOT_KERNEL_OWNER_SETTINGS),
    row(XBOX_KERNEL_REFURBISH_INFORMATION, 0, I, svc_refurbish),
    row(XBOX_KERNEL_RWLOCK_RELEASE, 0, I, svc_rwlock),
    row(XBOX_KERNEL_SAVE_NONVOLATILE_SETTING, 0, PILOT_KERNEL_OWNER_SETTINGS),
    row(XBOX_KERNEL_FILE_CACHE_SIZE_QUERY, 0, PILOT_KERNEL_OWNER_FILE_CACHE),
    row(XBOX_KERNEL_FILE_CACHE_IDLE_DROP, 0, PILOT_KERNEL_OWNER_FILE_CACHE),
    row(XBOX_KERNEL_FILE_CACHE_SIZE_SET, 0, PILOT_KERNEL_OWNER_FILE_CACHE),
    row(XBOX_KERNEL_HalDiskCachePartitionCount, 0, U),
    row(XBOX_KERNEL_HalGetInterruptVector, 0, U),
    row(XBOX_KERNEL_HalReadWritePCISpace, 0, U),
    row(XBOX_KERNEL_HalRegisterShutdownNotification, 0, I, svc_shutdown),
    row(XBOX_KERNEL_HalReturnToFirmware, 0, U),
    row(XBOX_KERNEL_IoCreateDevice, 0, U),
    row(XBOX_KERNEL_IoCreateSymbolicLink, 0, PILOT_KERNEL_OWNER_LINKS),
    row(XBOX_KERNEL_IoDeleteSymbolicLink, 0, PILOT_KERNEL_OWNER_LINKS),
    row(XBOX_KERNEL_IoInvalidDeviceRequest, 0, U),
    row(XBOX_KERNEL_IoStartNextPacket, 0, U),
    row(XBOX_KERNEL_IoStartPacket, 0, U),
    row(XBOX_KERNEL_IofCompleteRequest, 0, U),
    row(XBOX_KERNEL_IoDismountVolumeByName, 0, U),
    row(XBOX_KERNEL_KeBugCheck, 0, U),
    row(XBOX_KERNEL_KeCancelTimer, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_KeConnectInterrupt, 0, U),
    row(XBOX_KERNEL_KeDelayExecutionThread, 1, I, svc_delay),
    row(XBOX_KERNEL_KeDisconnectInterrupt, 0, U),
    row(XBOX_KERNEL_KeInitializeDpc, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_INITIALISE_EVENT, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_KeInitializeInterrupt, 0, U),
    row(XBOX_KERNEL_KeInitializeTimerEx, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_KeInsertQueueDpc, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_IS_DPC_EXECUTING, 0, I, svc_is_dpc),
    row(XBOX_KERNEL_KeQueryBasePriorityThread, 0, I, ordinal_thread_service),
    row(XBOX_KERNEL_KeQueryInterruptTime, 0, U),
    row(XBOX_KERNEL_KeQuerySystemTime, 0, I, svc_query_system_time),
    row(XBOX_KERNEL_KeRaiseIrqlToDpcLevel, 0, U),
    row(XBOX_KERNEL_KeRemoveQueueDpc, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_RESET_EVENT, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_KeRestoreFloatingPointState, 0, U),
    row(XBOX_KERNEL_KeSaveFloatingPointState, 0, U),
    row(XBOX_KERNEL_KeSetBasePriorityThread, 0, I, ordinal_thread_service),
    row(XBOX_KERNEL_KeSetDisableBoostThread, 0, I, ordinal_thread_service),
    row(XBOX_KERNEL_KeSetEvent, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_KeSetTimer, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_SET_TIMER_WITH_PERIOD, 0, I, ordinal_timer_service),
    row(XBOX_KERNEL_KeStallExecutionProcessor, 0, U),
    row(XBOX_KERNEL_KeSynchronizeExecution, 0, U),
    row(XBOX_KERNEL_KeTickCount, 0, U),
    row(XBOX_KERNEL_WAIT_MULTIPLE_OBJECTS, 1, I, ordinal_timer_service),
    row(XBOX_KERNEL_KeWaitForSingleObject, 1, I, ordinal_timer_service),
    row(XBOX_KERNEL_KfRaiseIrql, 0, U),
    row(XBOX_KERNEL_KfLowerIrql, 0, U),
    row(XBOX_KERNEL_LaunchDataPage, 0, U),
    row(XBOX_KERNEL_MmAllocateContiguousMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_MmAllocateContiguousMemoryEx, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_MmAllocateSystemMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_MmClaimGpuInstanceMemory, 0, U),
    row(XBOX_KERNEL_MmFreeContiguousMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_MmFreeSystemMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_MmGetPhysicalAddress, 0, U),
    row(XBOX_KERNEL_MmLockUnlockBufferPages, 0, U),
    row(XBOX_KERNEL_MmLockUnlockPhysicalPage, 0, U),
    row(XBOX_KERNEL_MmPersistContiguousMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_MmQueryAddressProtect, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_MmQueryAllocationSize, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_MEMORY_STATISTICS, 0, I, ordinal_memory_statistics),
    row(XBOX_KERNEL_MmSetAddressProtect, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_NtAllocateVirtualMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_NtClearEvent, 0, I, svc_event),
    row(XBOX_KERNEL_NtClose, 2, I, svc_nt_close),
    row(XBOX_KERNEL_NtCreateEvent, 0, I, svc_event),
    row(XBOX_KERNEL_NtCreateFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_CREATE_MUTANT, 0, I, svc_mutant),
    row(XBOX_KERNEL_NtDeviceIoControlFile, 0, U),
    row(XBOX_KERNEL_NtFlushBuffersFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_NtFreeVirtualMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_NtFsControlFile, 0, U),
    row(XBOX_KERNEL_NtOpenFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_NtOpenSymbolicLinkObject, 0, PILOT_KERNEL_OWNER_LINKS),
    row(XBOX_KERNEL_NtProtectVirtualMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_NtQueryDirectoryFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_QUERY_EVENT, 0, I, svc_event),
    row(XBOX_KERNEL_FULL_ATTRIBUTES_BY_NAME, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_NtQueryInformationFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_QUERY_MUTANT, 0, I, svc_mutant),
    row(XBOX_KERNEL_NtQuerySymbolicLinkObject, 0, PILOT_KERNEL_OWNER_LINKS),
    row(XBOX_KERNEL_NtQueryVirtualMemory, 0, PILOT_KERNEL_OWNER_MEMORY),
    row(XBOX_KERNEL_NtQueryVolumeInformationFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_NtReadFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_RELEASE_MUTANT, 0, I, svc_mutant),
    row(XBOX_KERNEL_NtResumeThread, 0, I, ordinal_thread_service),
    row(XBOX_KERNEL_NtSetEvent, 0, I, svc_event),
    row(XBOX_KERNEL_NtSetInformationFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_SET_SYSTEM_TIME, 0, I, ordinal_time_service),
    row(XBOX_KERNEL_SIGNAL_AND_WAIT, 1, I, svc_signal_wait),
    row(XBOX_KERNEL_NtSuspendThread, 0, I, ordinal_thread_service),
    row(XBOX_KERNEL_NtUserIoApcDispatcher, 0, U),
    row(XBOX_KERNEL_NtWaitForSingleObject, 1, I, svc_event),
    row(XBOX_KERNEL_NtWaitForSingleObjectEx, 1, I, svc_event),
    row(XBOX_KERNEL_NtWaitForMultipleObjectsEx, 1, I, svc_multi_wait),
    row(XBOX_KERNEL_NtWriteFile, 1, PILOT_KERNEL_OWNER_FILES),
    row(XBOX_KERNEL_ObReferenceObjectByHandle, 0, I, ordinal_thread_service),
    row(XBOX_KERNEL_ObfDereferenceObject, 0, I, ordinal_thread_service),
    row(XBOX_KERNEL_PsCreateSystemThreadEx, 0, I, svc_create_thread),
    row(XBOX_KERNEL_PsTerminateSystemThread, 0, I, ordinal_thread_service),
    row(XBOX_KERNEL_PsThreadObjectType, 0, U),
    row(XBOX_KERNEL_RtlCompareMemoryUlong, 0, U),
    row(XBOX_KERNEL_RtlEnterCriticalSection, 1, I, svc_critical_section),
    row(XBOX_KERNEL_RtlEqualString, 0, I, svc_equal_string),
    row(XBOX_KERNEL_RtlInitAnsiString, 0, I, svc_init_string),
    row(XBOX_KERNEL_INIT_WIDE_STRING, 0, I, svc_init_string),
    row(XBOX_KERNEL_RtlInitializeCriticalSection, 0, I, svc_critical_section),
    row(XBOX_KERNEL_RtlLeaveCriticalSection, 0, I, svc_critical_section),
    row(XBOX_KERNEL_RtlNtStatusToDosError, 0, I, svc_status_to_error),
    row(XBOX_KERNEL_RtlRaiseException, 0, U),
    row(XBOX_KERNEL_RtlTimeFieldsToTime, 0, I, ordinal_time_service),
    row(XBOX_KERNEL_RtlTimeToTimeFields, 0, I, ordinal_time_service),
    row(XBOX_KERNEL_RtlUnwind, 0, U),
    row(XBOX_KERNEL_UPCASE_CHARACTER, 0, I, svc_upcase),
    row(XBOX_KERNEL_XboxHardwareInfo, 0, U),
    row(XBOX_KERNEL_XboxHDKey, 0, U),
    row(XBOX_KERNEL_XboxSignatureKey, 0, U),
    row(XBOX_KERNEL_XeLoadSection, 1, PILOT_KERNEL_OWNER_SECTIONS),
    row(XBOX_KERNEL_XeUnloadSection, 1, PILOT_KERNEL_OWNER_SECTIONS),
    row(XBOX_KERNEL_XcSHAInit, 0, I, ordinal_hash_service),
    row(XBOX_KERNEL_XcSHAUpdate, 0, I, ordinal_hash_service),
    row(XBOX_KERNEL_XcSHAFinal, 0, I, ordinal_hash_service),
    row(XBOX_KERNEL_XcHMAC, 0, I, ordinal_hash_service),
    row(XBOX_KERNEL_XboxAlternateSignatureKeys, 0, U),
    row(XBOX_KERNEL_HalBootSMCVideoMode, 0, U),
    row(XBOX_KERNEL_HalIsResetOrShutdownPending, 0, U),
    row(XBOX_KERNEL_IoMarkIrpMustComplete, 0, U),
    row(XBOX_KERNEL_HalInitiateShutdown, 0, U),
};
constexpr size_t k_row_count = sizeof k_rows / sizeof k_rows[0];

// Dense index by ordinal (ordinals are below 512).
struct ordinal_index {
  // Ordinals without a row keep a null entry. An ordinal of 512 or more in k_rows would land
  // outside the array, so the size here and the bound in pilot_kernel_ordinal have to change
  // together.
  const K* by_ordinal[512] = {};
  ordinal_index() {
    // k_rows is a compile-time constant and therefore complete before this constructor runs. If an
    // ordinal had two rows, the later one would win.
    for (const K& r : k_rows) by_ordinal[r.ordinal] = &r;
  }
};
const ordinal_index g_index;

// ---- file APC delivery -------------------------------------------------------

constexpr uint32_t k_io_apc_dispatcher_thunk = PILOT_KERNEL_THUNK_BASE + 4 * XBOX_KERNEL_NtUserIoApcDispatcher;

// Takes the oldest completed file operation off the calling thread's queue and runs the title's
// callback for it on this thread. The record is unlinked under the lock, but the callback runs
// without it, since title code can enter the kernel again.
void deliver_one_file_apc() {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t slot = current_thread_slot();
  pilot_file_apc_record* record = nullptr;
  {
    guard g(&g_thread_lock);
    // Slot 0 is not a created thread and has no queue; it is substituted only to keep the index in
    // range, and the record then stays null and stops below.
    thread_record& t = g_threads[slot < PILOT_KERNEL_THREAD_SLOTS ? slot : 0];
    record = slot ? t.apc_head : nullptr;
    // The owner handle is compared because a slot number alone does not prove that the record was
    // queued for the thread now in that slot.
    if (!record || record->owner_handle != t.handle) pilot_stop("native file APC wake lost its queue owner", slot);
    t.apc_head = record->next;
    // Clearing the tail with the last record matters: a stale tail would let the next queued
    // record be linked behind freed memory.
    if (!t.apc_head) t.apc_tail = nullptr;
    --t.apc_pending;
  }
  if (record->thread_reference && !CloseHandle(record->thread_reference))
    pilot_stop("file APC thread reference close failed", record->owner_handle);
  // Copied so that the record can be freed before title code runs; nothing after this line touches
  // the original.
  const pilot_file_apc_record r = *record;
  std::free(record);

  // An unreadable status block is not fatal: status and byte count are taken as zero, and the
  // callback still runs.
  const bool readable = pilot_kernel_guest_readable(r.io_status_block, XBOX_IO_STATUS_BLOCK_BYTES);
  const uint32_t status = readable ? rd32(r.io_status_block + XBOX_IO_STATUS) : 0;
  const uint32_t information = readable ? rd32(r.io_status_block + XBOX_IO_INFORMATION) : 0;
  const uint64_t n = g_file_apc_deliveries.fetch_add(1) + 1;
  if (n <= 8 || pilot_kernel_trace())
    std::fprintf(stderr, "[FILE APC] thread=%lu routine=%08x context=%08x iosb=%08x status=%08x bytes=%u\n",
                 static_cast<unsigned long>(host_current_thread_id()), r.routine, r.context, r.io_status_block, status,
                 information);

  uint32_t routine = r.routine;
  // Default argument order of a native APC routine: context, status block, and a reserved zero.
  uint32_t a0 = r.context, a1 = r.io_status_block, a2 = 0;
  // The title can name the kernel's own I/O dispatcher as the routine. The real callback is then
  // in the context, and it gets an error code, a byte count and the status block. Status 0 with
  // 512 bytes transferred becomes (0, 512, block); a failure passes the translated error and a
  // count of 0.
  if (routine == k_io_apc_dispatcher_thunk) {
    routine = r.context;
    const bool error = xbox_nt_error(status);
    a0 = error ? RtlNtStatusToDosError(status) : 0;
    a1 = error ? 0 : information;
    a2 = r.io_status_block;
  }
  title_host_function fn = title_function_lookup(routine);
  // The ESP test precedes the subtraction so that the 16-byte frame cannot wrap below address 0.
  // Callbacks may nest up to 16 deep, and none may start inside a DPC.
  if (!fn || t_in_dpc || c.esp <= 15 || !pilot_kernel_guest_writable(c.esp - 16, 16) || c.kernel_callback_depth > 15)
    pilot_stop("unqualified native file APC callback frame", routine);
  pilot_native_env env;
  pilot_native_env_capture(&env);
  // Kept apart from the captured environment so that the callback's own register discipline can be
  // checked after it returns.
  const uint32_t esp = c.esp, ebx = c.ebx, esi = c.esi, edi = c.edi, fs = c.fs_base;
  // Builds a stdcall frame: a return address of 0, then three arguments. The callee has to pop all
  // 4 + 12 = 16 bytes, which brings ESP back to the saved value tested below.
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

// Hands the session a snapshot of eight guest registers in a fixed order. pilot_kernel_entry calls
// it before and after the service with different keys, so the order and the size are part of what
// a session compares or stores.
void observe_registers(uint64_t key) {
  const pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t regs[8] = {c.eax, c.ecx, c.edx, c.esp, c.ebx, c.esi, c.edi, c.ebp_frame};
  pilot_session_observe_device(key, regs, sizeof regs);
}

}  // namespace

// ---- public ---------------------------------------------------------------------

extern "C" {

void pilot_kernel_bind_import_table(const pilot_kernel_import_row* rows, size_t count) {
  // A null table gets a count of zero whatever the caller passed. The release store of the pointer
  // pairs with the acquire load in pilot_kernel_import_name.
  g_import_count.store(rows ? count : 0);
  g_import_rows.store(rows, std::memory_order_release);
}

const char* pilot_kernel_import_name(uint32_t ordinal) {
  const pilot_kernel_import_row* rows = g_import_rows.load(std::memory_order_acquire);
  const size_t n = g_import_count.load();
  // A linear search that skips rows without a name, so the result is never null and can go
  // straight into a format string or a stop.
  for (size_t i = 0; rows && i < n; ++i)
    if (rows[i].ordinal == ordinal && rows[i].export_name) return rows[i].export_name;
  return "unknown ordinal";
}

void pilot_kernel_install_owner(pilot_kernel_owner owner, pilot_kernel_service service) {
  // Out-of-range owners are ignored silently, and that includes PILOT_KERNEL_UNSERVED, whose 0xFF
  // would index far past the array.
  if (owner == PILOT_KERNEL_INLINE || owner >= PILOT_KERNEL_OWNER_COUNT) return;
  g_owners[owner].store(service, std::memory_order_release);
}
pilot_kernel_service pilot_kernel_installed_owner(pilot_kernel_owner owner) {
  return owner < PILOT_KERNEL_OWNER_COUNT ? g_owners[owner].load(std::memory_order_acquire) : nullptr;
}

const pilot_kernel_ordinal_row* pilot_kernel_ordinal(uint32_t ordinal) {
  return ordinal < 512 ? g_index.by_ordinal[ordinal] : nullptr;
}

const pilot_kernel_ordinal_row* pilot_kernel_ordinal_rows(size_t* count) {
  if (count) *count = k_row_count;
  return k_rows;
}

// Has to be asked before the service runs, because the value-2 case reads the handle from the
// frame that the service pops.
int pilot_kernel_is_blocking(uint32_t ordinal) {
  const K* row = pilot_kernel_ordinal(ordinal);
  if (!row || !row->blocking) return 0;
  if (row->blocking == 2) {
    // ESP points at the return address, so the first argument is at ESP + 4. An unreadable frame
    // answers no here, and the stop comes later, when the service fetches the argument.
    const uint32_t esp = pilot_guest_ctx.esp;
    return pilot_kernel_guest_readable(esp + 4, 4) && xbox_handle_kind_of(rd32(esp + 4)) == XBOX_HANDLE_KIND_FILE;
  }
  return 1;
}

int pilot_kernel_trace() {
  int v = g_trace.load(std::memory_order_relaxed);
  if (v < 0) {
    // An unset variable, an empty one or "00" all leave the trace on. Threads racing through the
    // first read just repeat it and store their own answer.
    const char* s = std::getenv("PLOV_PILOT_TRACE");
    v = (s && std::strcmp(s, "0") == 0) ? 0 : 1;
    g_trace.store(v, std::memory_order_relaxed);
  }
  return v;
}

void pilot_kernel_trace_reload() { g_trace.store(-1); }

uint32_t pilot_kernel_arg(uint32_t index) {
  // Skips the return address: with ESP at 0x1000, argument 2 is at 0x100C. It depends on the
  // current ESP, so services fetch every argument before they pop.
  const uint32_t at = pilot_guest_ctx.esp + 4 + 4 * index;
  if (!pilot_kernel_guest_readable(at, 4)) pilot_stop("invalid kernel argument frame", pilot_guest_ctx.esp);
  return rd32(at);
}

// Three arguments remove 16 bytes. It has to run exactly once per call, or the title resumes with
// a shifted stack.
void pilot_kernel_pop(uint32_t dwords) { pilot_guest_ctx.esp += 4 + 4 * dwords; }

// Walks the host's memory regions under the guest range, one query per region, and fails at the
// first that is not accessible. Guest address 0 lies at the host base, and the 64-bit sums let a
// range end exactly at 4 GiB.
static int range_access(uint32_t address, uint64_t length, bool writable) {
  if (!pilot_guest_range_fits(address, length)) return 0;
  // Answered before the reservation test, so an empty range needs no memory behind it.
  if (length == 0) return 1;
  if (!pilot_guest_reserved()) return 0;
  const uint64_t host = reinterpret_cast<uint64_t>(pilot_guest_base_runtime);
  uint64_t at = host + address;
  const uint64_t end = at + length;
  while (at < end) {
    pilot_host_region r;
    // The zero-size test also guarantees progress: without it, an empty region would keep the loop
    // at the same address.
    if (!pilot_host_query_region(at, &r) || r.size == 0 || !pilot_host_region_readable(r)) return 0;
    if (writable) {
      // Only the low byte names the basic access; modifier bits above it are masked off.
      // Copy-on-write pages count as writable.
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
  // Lower case lies 0x20 above upper case, so 0xE9 becomes 0xC9. The gap at 0xF7 is deliberate in
  // effect: it is the division sign, and subtracting would give 0xD7, the multiplication sign.
  if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFE)) return c - 0x20;
  // The capital of this letter does not exist in Latin-1, so it becomes a question mark.
  if (c == 0xFF) return '?';
  return c;
}

void pilot_kernel_set_link_close(pilot_kernel_link_close close) { g_link_close = close; }
void pilot_kernel_set_wait_hook(pilot_kernel_wait_hook before_wait) { g_wait_hook.store(before_wait); }
pilot_kernel_wait_hook pilot_kernel_installed_wait_hook() { return g_wait_hook.load(); }

// Reports the interrupt level from the calling thread's own guest context.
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
  // Copied to a local because title code run further down, such as a file APC callback, can make
  // kernel calls of its own through the same context.
  const uint32_t ordinal = c.kernel_ordinal;
  const bool session = pilot_session_active != 0;
  if (session) observe_registers(ordinal);
  const bool blocking = pilot_kernel_is_blocking(ordinal) != 0;
  // The hook runs before the release below, while this thread still owns the guest CPU.
  if (blocking)
    if (pilot_kernel_wait_hook before_wait = g_wait_hook.load(std::memory_order_acquire)) before_wait();
  // Remembers whether the CPU was really given up; a refused release must not be followed by a
  // reacquire.
  const bool released = blocking && pilot_sched_release_for_block();

  // These two services are offered every call first, and a nonzero result from either means it is
  // finished. Such calls skip the trace line and the table lookup, but still go through everything
  // after this block.
  if (!pilot_kernel_rwlock(ordinal) && !HalRegisterShutdownNotification(ordinal)) {
    const char* name = pilot_kernel_import_name(ordinal);
    if (pilot_kernel_trace()) {
      // The return address is probed first, so that tracing a call with a broken stack does not
      // itself fault.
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

  // Comes before the register snapshot and the APC delivery, because title code must run with the
  // guest CPU held.
  if (released) pilot_sched_reacquire();
  // Bit 63 tells the snapshot after the service from the one before it: ordinal 187 uses key 0xBB
  // on entry and 0x80000000000000BB on exit.
  if (session) observe_registers(uint64_t(ordinal) | (1ull << 63));
  // The value in EAX is not enough, since another service may return the same number as plain
  // data; only these waits can mean an APC wake by it. The loop runs until the pending count is
  // zero, so APCs that become pending during a callback are delivered as well.
  if (c.eax == XBOX_STATUS_USER_APC &&
      (ordinal == XBOX_KERNEL_KeDelayExecutionThread || ordinal == XBOX_KERNEL_SIGNAL_AND_WAIT ||
       ordinal == XBOX_KERNEL_NtWaitForSingleObject || ordinal == XBOX_KERNEL_NtWaitForSingleObjectEx ||
       ordinal == XBOX_KERNEL_NtWaitForMultipleObjectsEx)) {
    while (current_pending_apcs() != 0) deliver_one_file_apc();
  }
  if (session) {
    // In a session the yield depends on a counter and not on the suspend flag, so it falls at the
    // same call each time: with a limit of 100, the call that brings the count to 100 yields.
    if (++c.backedge_count >= c.backedge_limit) pilot_guest_yield();
  } else if (c.suspend_flag && __atomic_load_n(c.suspend_flag, __ATOMIC_RELAXED)) {
    pilot_guest_yield();
  }
}

void pilot_kernel_set_file_handle_services(pilot_kernel_file_close close, pilot_kernel_file_wait_object wait) {
  // With a null close function, NtClose on a file handle becomes a stop.
  g_file_close = close;
  g_file_wait = wait;
}

}  // extern "C"

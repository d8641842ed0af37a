// Kernel ordinals of the console: the number by which a title imports each
// kernel export, the export's name and its stdcall argument dwords, written
// once. The kernel's dispatch table is built from these rows, the translator
// names the title's imports with them, and code compares ordinals by the
// names XBOX_KERNEL_<export>.
#pragma once

#include <cstddef>
#include <cstdint>

// Argument counts that are not a plain number of stack dwords.
inline constexpr uint8_t XBOX_KERNEL_ARGS_BY_SERVICE = 0xFF;  // the serving code pops what its call form takes
// Both markers must stay above every real count and still fit the 8-bit args field; the largest
// count in the list is 10. Code that turns args into a stack size has to test for the markers
// first, or 0xFE would be taken as 254 dwords.
inline constexpr uint8_t XBOX_KERNEL_ARGS_ECX = 0xFE;         // one argument in ECX, only the return address popped

// Every ordinal the runtime knows, sorted by number:
//   EXPORT(number, ExportName, args): an export under its kernel name;
//   ROLE(number, IDENTIFIER, "role", args): an ordinal served here that is
//   known by what it does rather than by an export name.
#define XBOX_KERNEL_ORDINALS(EXPORT, ROLE)                                   \
  EXPORT(1, AvGetSavedDataAddress, 0)                                        \
  EXPORT(2, AvSendTVEncoderOption, 4)                                        \
  EXPORT(3, AvSetDisplayMode, XBOX_KERNEL_ARGS_BY_SERVICE)                   \
  EXPORT(4, AvSetSavedDataAddress, 1)                                        \
  EXPORT(8, DbgPrint, XBOX_KERNEL_ARGS_BY_SERVICE)                           \
  ROLE(12, RWLOCK_ACQUIRE_EXCLUSIVE, "read/write lock acquire exclusive", 1) \
  ROLE(13, RWLOCK_ACQUIRE_SHARED, "read/write lock acquire shared", 1)       \
  EXPORT(14, ExAllocatePool, 1)                                              \
  EXPORT(15, ExAllocatePoolWithTag, 2)                                       \
  EXPORT(16, ExEventObjectType, XBOX_KERNEL_ARGS_BY_SERVICE)                 \
  EXPORT(17, ExFreePool, 1)                                                  \
  ROLE(18, RWLOCK_INITIALISE, "read/write lock initialise", 1)               \
  EXPORT(23, ExQueryPoolBlockSize, 1)                                        \
  EXPORT(24, ExQueryNonVolatileSetting, 5)                                   \
  ROLE(25, REFURBISH_INFORMATION, "refurbish information read/write", 3)     \
  ROLE(28, RWLOCK_RELEASE, "read/write lock release", 1)                     \
  ROLE(29, SAVE_NONVOLATILE_SETTING, "save non-volatile setting", 4)         \
  ROLE(35, FILE_CACHE_SIZE_QUERY, "file system cache size query", 0)         \
  ROLE(36, FILE_CACHE_IDLE_DROP, "file system cache idle drop", 0)           \
  ROLE(37, FILE_CACHE_SIZE_SET, "file system cache size set", 1)             \
  EXPORT(40, HalDiskCachePartitionCount, XBOX_KERNEL_ARGS_BY_SERVICE)        \
  EXPORT(44, HalGetInterruptVector, XBOX_KERNEL_ARGS_BY_SERVICE)             \
  EXPORT(46, HalReadWritePCISpace, XBOX_KERNEL_ARGS_BY_SERVICE)              \
  EXPORT(47, HalRegisterShutdownNotification, 2)                             \
  EXPORT(49, HalReturnToFirmware, XBOX_KERNEL_ARGS_BY_SERVICE)               \
  EXPORT(65, IoCreateDevice, XBOX_KERNEL_ARGS_BY_SERVICE)                    \
  EXPORT(67, IoCreateSymbolicLink, 2)                                        \
  EXPORT(69, IoDeleteSymbolicLink, 1)                                        \
  EXPORT(74, IoInvalidDeviceRequest, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(81, IoStartNextPacket, XBOX_KERNEL_ARGS_BY_SERVICE)                 \
  EXPORT(83, IoStartPacket, XBOX_KERNEL_ARGS_BY_SERVICE)                     \
  EXPORT(87, IofCompleteRequest, XBOX_KERNEL_ARGS_BY_SERVICE)                \
  EXPORT(91, IoDismountVolumeByName, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(95, KeBugCheck, XBOX_KERNEL_ARGS_BY_SERVICE)                        \
  EXPORT(97, KeCancelTimer, 1)                                               \
  EXPORT(98, KeConnectInterrupt, XBOX_KERNEL_ARGS_BY_SERVICE)                \
  EXPORT(99, KeDelayExecutionThread, 3)                                      \
  EXPORT(100, KeDisconnectInterrupt, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(107, KeInitializeDpc, 3)                                            \
  ROLE(108, INITIALISE_EVENT, "initialise event", 3)                         \
  EXPORT(109, KeInitializeInterrupt, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(113, KeInitializeTimerEx, 2)                                        \
  EXPORT(119, KeInsertQueueDpc, 3)                                           \
  ROLE(121, IS_DPC_EXECUTING, "is a DPC executing", 0)                       \
  EXPORT(124, KeQueryBasePriorityThread, 1)                                  \
  EXPORT(125, KeQueryInterruptTime, XBOX_KERNEL_ARGS_BY_SERVICE)             \
  EXPORT(128, KeQuerySystemTime, 1)                                          \
  EXPORT(129, KeRaiseIrqlToDpcLevel, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(137, KeRemoveQueueDpc, 1)                                           \
  ROLE(138, RESET_EVENT, "reset event", 1)                                   \
  EXPORT(139, KeRestoreFloatingPointState, XBOX_KERNEL_ARGS_BY_SERVICE)      \
  EXPORT(142, KeSaveFloatingPointState, XBOX_KERNEL_ARGS_BY_SERVICE)         \
  EXPORT(143, KeSetBasePriorityThread, 2)                                    \
  EXPORT(144, KeSetDisableBoostThread, 2)                                    \
  EXPORT(145, KeSetEvent, 3)                                                 \
  EXPORT(149, KeSetTimer, 4)                                                 \
  ROLE(150, SET_TIMER_WITH_PERIOD, "set timer with period", 5)               \
  EXPORT(151, KeStallExecutionProcessor, XBOX_KERNEL_ARGS_BY_SERVICE)        \
  EXPORT(153, KeSynchronizeExecution, XBOX_KERNEL_ARGS_BY_SERVICE)           \
  EXPORT(156, KeTickCount, XBOX_KERNEL_ARGS_BY_SERVICE)                      \
  ROLE(158, WAIT_MULTIPLE_OBJECTS, "wait for multiple objects", 8)           \
  EXPORT(159, KeWaitForSingleObject, 5)                                      \
  EXPORT(160, KfRaiseIrql, XBOX_KERNEL_ARGS_BY_SERVICE)                      \
  EXPORT(161, KfLowerIrql, XBOX_KERNEL_ARGS_BY_SERVICE)                      \
  EXPORT(164, LaunchDataPage, XBOX_KERNEL_ARGS_BY_SERVICE)                   \
  EXPORT(165, MmAllocateContiguousMemory, 1)                                 \
  EXPORT(166, MmAllocateContiguousMemoryEx, 5)                               \
  EXPORT(167, MmAllocateSystemMemory, 2)                                     \
  EXPORT(168, MmClaimGpuInstanceMemory, XBOX_KERNEL_ARGS_BY_SERVICE)         \
  EXPORT(171, MmFreeContiguousMemory, 1)                                     \
  EXPORT(172, MmFreeSystemMemory, 2)                                         \
  EXPORT(173, MmGetPhysicalAddress, XBOX_KERNEL_ARGS_BY_SERVICE)             \
  EXPORT(175, MmLockUnlockBufferPages, XBOX_KERNEL_ARGS_BY_SERVICE)          \
  EXPORT(176, MmLockUnlockPhysicalPage, XBOX_KERNEL_ARGS_BY_SERVICE)         \
  EXPORT(178, MmPersistContiguousMemory, 3)                                  \
  EXPORT(179, MmQueryAddressProtect, 1)                                      \
  EXPORT(180, MmQueryAllocationSize, 1)                                      \
  ROLE(181, MEMORY_STATISTICS, "memory statistics", 1)                       \
  EXPORT(182, MmSetAddressProtect, 3)                                        \
  EXPORT(184, NtAllocateVirtualMemory, XBOX_KERNEL_ARGS_BY_SERVICE)          \
  EXPORT(186, NtClearEvent, 1)                                               \
  EXPORT(187, NtClose, 1)                                                    \
  EXPORT(189, NtCreateEvent, 4)                                              \
  EXPORT(190, NtCreateFile, 9)                                               \
  ROLE(192, CREATE_MUTANT, "create mutant", 3)                               \
  EXPORT(196, NtDeviceIoControlFile, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(198, NtFlushBuffersFile, 2)                                         \
  EXPORT(199, NtFreeVirtualMemory, XBOX_KERNEL_ARGS_BY_SERVICE)              \
  EXPORT(200, NtFsControlFile, XBOX_KERNEL_ARGS_BY_SERVICE)                  \
  EXPORT(202, NtOpenFile, 6)                                                 \
  EXPORT(203, NtOpenSymbolicLinkObject, 2)                                   \
  EXPORT(204, NtProtectVirtualMemory, XBOX_KERNEL_ARGS_BY_SERVICE)           \
  EXPORT(207, NtQueryDirectoryFile, 10)                                      \
  ROLE(209, QUERY_EVENT, "query event", 2)                                   \
  ROLE(210, FULL_ATTRIBUTES_BY_NAME, "full attributes by name", 2)           \
  EXPORT(211, NtQueryInformationFile, 5)                                     \
  ROLE(213, QUERY_MUTANT, "query mutant", 2)                                 \
  EXPORT(215, NtQuerySymbolicLinkObject, 3)                                  \
  EXPORT(217, NtQueryVirtualMemory, XBOX_KERNEL_ARGS_BY_SERVICE)             \
  EXPORT(218, NtQueryVolumeInformationFile, 5)                               \
  EXPORT(219, NtReadFile, 8)                                                 \
  ROLE(221, RELEASE_MUTANT, "release mutant", 2)                             \
  EXPORT(224, NtResumeThread, 2)                                             \
  EXPORT(225, NtSetEvent, 2)                                                 \
  EXPORT(226, NtSetInformationFile, 5)                                       \
  ROLE(228, SET_SYSTEM_TIME, "set system time", 2)                           \
  ROLE(230, SIGNAL_AND_WAIT, "signal one object and wait on another", 5)     \
  EXPORT(231, NtSuspendThread, 2)                                            \
  EXPORT(232, NtUserIoApcDispatcher, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(233, NtWaitForSingleObject, 3)                                      \
  EXPORT(234, NtWaitForSingleObjectEx, 4)                                    \
  EXPORT(235, NtWaitForMultipleObjectsEx, 6)                                 \
  EXPORT(236, NtWriteFile, 8)                                                \
  EXPORT(246, ObReferenceObjectByHandle, 3)                                  \
  EXPORT(250, ObfDereferenceObject, XBOX_KERNEL_ARGS_ECX)                    \
  EXPORT(255, PsCreateSystemThreadEx, 10)                                    \
  EXPORT(258, PsTerminateSystemThread, 1)                                    \
  EXPORT(259, PsThreadObjectType, XBOX_KERNEL_ARGS_BY_SERVICE)               \
  EXPORT(269, RtlCompareMemoryUlong, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(277, RtlEnterCriticalSection, 1)                                    \
  EXPORT(279, RtlEqualString, 3)                                             \
  EXPORT(289, RtlInitAnsiString, 2)                                          \
  ROLE(290, INIT_WIDE_STRING, "initialise wide counted string", 2)           \
  EXPORT(291, RtlInitializeCriticalSection, 1)                               \
  EXPORT(294, RtlLeaveCriticalSection, 1)                                    \
  EXPORT(301, RtlNtStatusToDosError, 1)                                      \
  EXPORT(302, RtlRaiseException, XBOX_KERNEL_ARGS_BY_SERVICE)                \
  EXPORT(304, RtlTimeFieldsToTime, 2)                                        \
  EXPORT(305, RtlTimeToTimeFields, 2)                                        \
  EXPORT(312, RtlUnwind, XBOX_KERNEL_ARGS_BY_SERVICE)                        \
  ROLE(316, UPCASE_CHARACTER, "upper-case one character", 1)                 \
  EXPORT(322, XboxHardwareInfo, XBOX_KERNEL_ARGS_BY_SERVICE)                 \
  EXPORT(323, XboxHDKey, XBOX_KERNEL_ARGS_BY_SERVICE)                        \
  EXPORT(325, XboxSignatureKey, XBOX_KERNEL_ARGS_BY_SERVICE)                 \
  EXPORT(327, XeLoadSection, 1)                                              \
  EXPORT(328, XeUnloadSection, 1)                                            \
  EXPORT(335, XcSHAInit, 1)                                                  \
  EXPORT(336, XcSHAUpdate, 3)                                                \
  EXPORT(337, XcSHAFinal, 2)                                                 \
  EXPORT(340, XcHMAC, 7)                                                     \
  EXPORT(354, XboxAlternateSignatureKeys, XBOX_KERNEL_ARGS_BY_SERVICE)       \
  EXPORT(356, HalBootSMCVideoMode, XBOX_KERNEL_ARGS_BY_SERVICE)              \
  EXPORT(358, HalIsResetOrShutdownPending, XBOX_KERNEL_ARGS_BY_SERVICE)      \
  EXPORT(359, IoMarkIrpMustComplete, XBOX_KERNEL_ARGS_BY_SERVICE)            \
  EXPORT(360, HalInitiateShutdown, XBOX_KERNEL_ARGS_BY_SERVICE)

// First of the two expansions of the list. The underlying type is fixed at 32 bits, the width that
// xbox_kernel_ordinal_find and the import rows use for an ordinal, so the constants can be passed
// or compared without narrowing.
enum xbox_kernel_ordinal : uint32_t {
// Token pasting builds the constant from the export name: EXPORT(14, ExAllocatePool, 1) becomes
// XBOX_KERNEL_ExAllocatePool = 14. The argument count is dropped here and kept only in the row
// table. Renaming an export in the list therefore renames the constant that other code compares
// with.
#define XBOX_KERNEL_ENUM_EXPORT_(number, name, args) XBOX_KERNEL_##name = number,
// Roles paste their identifier instead, so ROLE(12, RWLOCK_ACQUIRE_EXCLUSIVE, ...) becomes
// XBOX_KERNEL_RWLOCK_ACQUIRE_EXCLUSIVE = 12. Exports and roles share one set of constant names,
// and using a name twice is a compile error. A repeated number is legal in an enum, so that
// mistake is left to the ordering assertion below.
#define XBOX_KERNEL_ENUM_ROLE_(number, identifier, role, args) XBOX_KERNEL_##identifier = number,
  // The two macros are passed by name, without parentheses, so they expand only once the list has
  // put them in front of each row's arguments. Each expansion ends in a comma, which an enumerator
  // list allows after its last entry.
  XBOX_KERNEL_ORDINALS(XBOX_KERNEL_ENUM_EXPORT_, XBOX_KERNEL_ENUM_ROLE_)
#undef XBOX_KERNEL_ENUM_EXPORT_
#undef XBOX_KERNEL_ENUM_ROLE_
};

// One entry of the lookup table. The row macros fill it by position, so changing the order of the
// fields means changing both macros with it. Of the two string pointers, exactly one is set in
// each row made from the list.
struct xbox_kernel_ordinal_row {
  // Sixteen bits are enough for the list, whose highest number is 360. The rows are
  // brace-initialised from constants, so a number above 65535 would be refused as a narrowing
  // conversion rather than cut short.
  uint16_t ordinal;
  // A plain count is in dwords, not bytes: NtCreateFile has 9, which is 36 bytes of stack. Zero is
  // a real count, as for AvGetSavedDataAddress, and doesn't mean that the count is unknown.
  uint8_t args;             // stdcall argument dwords, or one of the two markers above
  // Made by turning the list's name into a string, so its spelling matches the tail of the enum
  // constant. Test it for null before printing: ordinal 12, for one, has only a role.
  const char* export_name;  // null for an ordinal known by its role
  // Free text for people to read, unlike the identifier pasted into the enum constant. A message
  // that must name any known ordinal takes export_name when it is set and this otherwise.
  const char* role;         // null for a named export
};

// Second expansion of the same list, so the table can't drift from the enum. EXPORT(1,
// AvGetSavedDataAddress, 0) becomes {1, 0, "AvGetSavedDataAddress", nullptr}. The numbers have
// gaps, so a row's index is not its ordinal: ordinal 8 sits at index 4. Being an inline constexpr
// array, it is one object for the whole program, and pointers to its rows stay valid throughout.
inline constexpr xbox_kernel_ordinal_row xbox_kernel_ordinal_rows[] = {
#define XBOX_KERNEL_ROW_EXPORT_(number, name, args) {number, args, #name, nullptr},
#define XBOX_KERNEL_ROW_ROLE_(number, identifier, role, args) {number, args, nullptr, role},
    XBOX_KERNEL_ORDINALS(XBOX_KERNEL_ROW_EXPORT_, XBOX_KERNEL_ROW_ROLE_)
#undef XBOX_KERNEL_ROW_EXPORT_
#undef XBOX_KERNEL_ROW_ROLE_
};
// Worked out from the array itself, so adding a row to the list needs no second edit. It counts
// rows and is not the highest ordinal; use it to bound an index, never to check an ordinal's
// range.
inline constexpr size_t xbox_kernel_ordinal_count =
    sizeof xbox_kernel_ordinal_rows / sizeof xbox_kernel_ordinal_rows[0];

// Checks the condition that the binary search in xbox_kernel_ordinal_find depends on. It is
// constexpr so that the assertion below can run it while compiling, at no cost when the program
// runs.
constexpr bool xbox_kernel_ordinals_sorted() {
  // Starts at 1 because each row is compared with the one before it. Comparing neighbours is
  // enough, since strict order between each pair gives strict order over the whole table. The test
  // uses >=, so equal numbers fail as well as descending ones.
  for (size_t i = 1; i < xbox_kernel_ordinal_count; ++i)
    if (xbox_kernel_ordinal_rows[i - 1].ordinal >= xbox_kernel_ordinal_rows[i].ordinal) return false;
  return true;
}
// A row put in the wrong place stops the build instead of making some lookups miss. Adding ordinal
// 9 after 12 fails because 12 >= 9, and listing 12 twice fails because 12 >= 12. New rows go at
// their numeric place in the list, exports and roles mixed.
static_assert(xbox_kernel_ordinals_sorted(), "kernel ordinals must be listed in strictly ascending order");

// The row of an ordinal; null when the runtime does not know it.
constexpr const xbox_kernel_ordinal_row* xbox_kernel_ordinal_find(uint32_t ordinal) {
  // The search keeps a half-open range [lo, hi). Rows before lo are known to have smaller
  // ordinals, and rows from hi onward to have ordinals at least as large as the one wanted.
  // Starting hi at the count, one past the last row, lets the search end there when every row is
  // smaller.
  size_t lo = 0, hi = xbox_kernel_ordinal_count;
  // The loop ends with lo equal to hi, at the first row whose ordinal is not below the one wanted.
  // The range shrinks on each pass: mid is always less than hi, so hi = mid lowers hi, and lo =
  // mid + 1 raises lo.
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    // The stored 16-bit ordinal is widened for this comparison and the argument is not cut down,
    // so 0x10001 is not mistaken for ordinal 1. On an equal ordinal the other branch keeps mid
    // within reach as the new hi, so a match is never stepped over.
    if (xbox_kernel_ordinal_rows[mid].ordinal < ordinal)
      lo = mid + 1;
    else
      hi = mid;
  }
  // The loop finds only the place where the ordinal would be, so equality still has to be checked.
  // Ordinal 5 ends at index 4, which holds 8, and gives null. The bound is tested first because an
  // ordinal above 360 leaves lo equal to the count, where there is no row to read.
  return lo < xbox_kernel_ordinal_count && xbox_kernel_ordinal_rows[lo].ordinal == ordinal
             ? &xbox_kernel_ordinal_rows[lo]
             : nullptr;
}

// One row of a title build's kernel import table (generated with the build):
// the guest address of the import slot, the ordinal it imports and the name
// trace lines and stops use for it.
struct pilot_kernel_import_row {
  // An address in the guest's memory held as a plain number, not a host pointer; it has to be
  // translated before the host can reach the slot.
  uint32_t slot_address;
  // Has the same width as the parameter of xbox_kernel_ordinal_find, so it can be passed there
  // directly. A title may import a number that the list lacks, so the result needs a null check.
  uint32_t ordinal;
  // The row carries its own string, so a trace line can name the import without a search, even for
  // an ordinal that xbox_kernel_ordinal_find doesn't know.
  const char* export_name;
};

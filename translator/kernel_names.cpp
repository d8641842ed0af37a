#include "kernel_names.h"

#include <map>

namespace plov::translate {

std::string kernel_export_name(uint32_t ordinal) {
  static const std::map<uint32_t, const char*> names = {
      {1, "AvGetSavedDataAddress"}, {2, "AvSendTVEncoderOption"}, {3, "AvSetDisplayMode"},
      {4, "AvSetSavedDataAddress"}, {8, "DbgPrint"}, {14, "ExAllocatePool"},
      {15, "ExAllocatePoolWithTag"}, {16, "ExEventObjectType"}, {17, "ExFreePool"},
      {23, "ExQueryPoolBlockSize"}, {24, "ExQueryNonVolatileSetting"}, {40, "HalDiskCachePartitionCount"},
      {44, "HalGetInterruptVector"}, {46, "HalReadWritePCISpace"}, {47, "HalRegisterShutdownNotification"},
      {49, "HalReturnToFirmware"}, {65, "IoCreateDevice"}, {67, "IoCreateSymbolicLink"},
      {69, "IoDeleteSymbolicLink"}, {74, "IoInvalidDeviceRequest"}, {81, "IoStartNextPacket"},
      {83, "IoStartPacket"}, {87, "IofCompleteRequest"}, {91, "IoDismountVolumeByName"},
      {95, "KeBugCheck"}, {97, "KeCancelTimer"}, {98, "KeConnectInterrupt"},
      {99, "KeDelayExecutionThread"}, {100, "KeDisconnectInterrupt"}, {107, "KeInitializeDpc"},
      {109, "KeInitializeInterrupt"}, {113, "KeInitializeTimerEx"}, {119, "KeInsertQueueDpc"},
      {124, "KeQueryBasePriorityThread"}, {125, "KeQueryInterruptTime"}, {128, "KeQuerySystemTime"},
      {129, "KeRaiseIrqlToDpcLevel"}, {137, "KeRemoveQueueDpc"}, {139, "KeRestoreFloatingPointState"},
      {142, "KeSaveFloatingPointState"}, {143, "KeSetBasePriorityThread"}, {144, "KeSetDisableBoostThread"},
      {145, "KeSetEvent"}, {149, "KeSetTimer"}, {151, "KeStallExecutionProcessor"},
      {153, "KeSynchronizeExecution"}, {156, "KeTickCount"}, {159, "KeWaitForSingleObject"},
      {160, "KfRaiseIrql"}, {161, "KfLowerIrql"}, {164, "LaunchDataPage"},
      {165, "MmAllocateContiguousMemory"}, {166, "MmAllocateContiguousMemoryEx"},
      {167, "MmAllocateSystemMemory"}, {168, "MmClaimGpuInstanceMemory"}, {171, "MmFreeContiguousMemory"},
      {172, "MmFreeSystemMemory"}, {173, "MmGetPhysicalAddress"}, {175, "MmLockUnlockBufferPages"},
      {176, "MmLockUnlockPhysicalPage"}, {184, "NtAllocateVirtualMemory"}, {186, "NtClearEvent"},
      {187, "NtClose"}, {189, "NtCreateEvent"}, {190, "NtCreateFile"}, {196, "NtDeviceIoControlFile"},
      {198, "NtFlushBuffersFile"}, {199, "NtFreeVirtualMemory"}, {200, "NtFsControlFile"},
      {202, "NtOpenFile"}, {203, "NtOpenSymbolicLinkObject"}, {204, "NtProtectVirtualMemory"},
      {215, "NtQuerySymbolicLinkObject"}, {217, "NtQueryVirtualMemory"}, {219, "NtReadFile"}, {224, "NtResumeThread"},
      {225, "NtSetEvent"}, {231, "NtSuspendThread"}, {232, "NtUserIoApcDispatcher"},
      {233, "NtWaitForSingleObject"}, {235, "NtWaitForMultipleObjectsEx"}, {236, "NtWriteFile"}, {246, "ObReferenceObjectByHandle"},
      {250, "ObfDereferenceObject"}, {255, "PsCreateSystemThreadEx"}, {258, "PsTerminateSystemThread"},
      {259, "PsThreadObjectType"}, {269, "RtlCompareMemoryUlong"}, {277, "RtlEnterCriticalSection"},
      {279, "RtlEqualString"}, {289, "RtlInitAnsiString"}, {291, "RtlInitializeCriticalSection"},
      {294, "RtlLeaveCriticalSection"}, {301, "RtlNtStatusToDosError"}, {302, "RtlRaiseException"},
      {304, "RtlTimeFieldsToTime"}, {305, "RtlTimeToTimeFields"}, {312, "RtlUnwind"},
      {322, "XboxHardwareInfo"}, {323, "XboxHDKey"}, {325, "XboxSignatureKey"},
      {327, "XeLoadSection"}, {328, "XeUnloadSection"}, {335, "XcSHAInit"}, {336, "XcSHAUpdate"},
      {337, "XcSHAFinal"}, {340, "XcHMAC"}, {354, "XboxAlternateSignatureKeys"},
      {356, "HalBootSMCVideoMode"}, {358, "HalIsResetOrShutdownPending"},
      {359, "IoMarkIrpMustComplete"}, {360, "HalInitiateShutdown"},
  };
  auto it = names.find(ordinal);
  if (it != names.end()) return it->second;
  return "ordinal_" + std::to_string(ordinal);
}

}  // namespace plov::translate

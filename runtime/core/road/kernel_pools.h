// Kernel pools, contiguous and system memory: three 64 MiB guest windows,
// committed page by page, counted against the one guest memory budget.
#pragma once

#include <cstdint>

extern "C" {

inline constexpr uint32_t PILOT_POOL_WINDOW = 0xD0000000u;
inline constexpr uint32_t PILOT_CONTIGUOUS_WINDOW = 0x80000000u;
inline constexpr uint32_t PILOT_SYSTEM_WINDOW = 0xD4000000u;
inline constexpr uint32_t PILOT_WINDOW_BYTES = 0x4000000u;
inline constexpr uint32_t PILOT_POOL_TAG_NONE = 0x656E6F4Eu;  // "None"

uint32_t ExAllocatePoolWithTag(uint32_t size, uint32_t tag);
void ExFreePool(uint32_t address);
// The usable size of the in-use pool block handed out at `address`; stops
// "unowned pool block" for any other address.
uint32_t ExQueryPoolBlockSize(uint32_t address);

uint32_t pilot_vm_contiguous_allocate(uint32_t size, uint32_t lowest, uint32_t highest, uint32_t alignment,
                                      uint32_t protection);
void pilot_vm_contiguous_release(uint32_t base);
// The Direct3D layer's count of graphics resources kept in a contiguous
// allocation; the release stops while it is non-zero. 0 when no allocation
// starts at `base`.
int pilot_vm_contiguous_set_registered(uint32_t base, uint32_t count);
// Retirement of the graphics layer's standalone surfaces inside an
// allocation, run by MmFreeContiguousMemory under the graphics device lock
// before the release (installed by the Direct3D layer; null: none).
void pilot_vm_set_contiguous_retire_hook(void (*retire)(uint32_t base, uint32_t size));
void MmFreeContiguousMemory(uint32_t base);
void MmPersistContiguousMemory(uint32_t base, uint32_t size, uint32_t persist);
uint32_t MmQueryAddressProtect(uint32_t address);
uint32_t MmQueryAllocationSize(uint32_t base);
void MmSetAddressProtect(uint32_t base, uint32_t size, uint32_t protection);
uint32_t MmAllocateSystemMemory(uint32_t size, uint32_t protection);
uint32_t MmFreeSystemMemory(uint32_t base, uint32_t size);

// Kernel exports 1, 4, 165, 166, 171, 178, 179, 180 and 182 (stdcall
// arguments on the guest stack, eax set, arguments popped).
void pilot_vm_contiguous_service(uint32_t ordinal);
// The kernel's memory owner: every pool, contiguous, system and virtual
// memory ordinal, and the section owner (327 load, 328 unload).
void pilot_memory_kernel_service(uint32_t ordinal);
void pilot_section_kernel_service(uint32_t ordinal);

// Bytes the budget counts for the pool pages in use and the contiguous
// allocations.
uint64_t pilot_pool_committed_bytes();
uint64_t pilot_contiguous_committed_bytes();

}  // extern "C"

// Guest memory: the title's address space over the one 4 GiB host
// reservation, and what lives in it before and beside the title's own code.
//
// - Guest virtual memory: the address-space ledger, commitment through the
//   host NT virtual-memory services, the 64 MiB guest memory budget, the
//   executable image's section residency and the guest-memory services of
//   the runtime and the title mods.
// - Kernel pools, contiguous and system memory: three 64 MiB guest windows,
//   committed page by page, counted against the same budget.
// - Executable image loading: the XBE's headers and preload sections mapped
//   into guest memory, the kernel import slots bound to the kernel thunk
//   range or to kernel data pages (the save-signing keys among them), and the
//   section residency tables that the image-section services maintain.
//
// The kernel serves the memory and section ordinals through the two owner
// services below, which start-up installs into the kernel's owner table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/core/runtime_locks.h"
#include "runtime/generated/generated_abi.h"
#include "xbox/nt_status.h"
#include "xbox/xbe_layout.h"

extern "C" {

// ===========================================================================
// Guest virtual memory
// ===========================================================================

inline constexpr uint32_t PILOT_VM_USER_LOW = 0x00010000u;
inline constexpr uint32_t PILOT_VM_USER_END = 0x7FFE0000u;
inline constexpr uint64_t PILOT_VM_BUDGET = 0x4000000u;  // 64 MiB of console memory

// One record of the reservation ledger (length 0 = free record).
struct pilot_vm_record {
  uint32_t start;
  uint32_t length;
  uint32_t protection;
  uint32_t fixed;  // 1: owned by the runtime
};

// The executable image's range for the fixed reservations (set by the image
// loader before the first VM service runs; size 0 reserves 0x10000..0x20000).
void pilot_vm_set_image_range(uint32_t base, uint32_t size_of_image);

// Reader of the kernel file cache's host-side bytes, which count against the
// guest memory budget (null reads 0).
void pilot_vm_set_file_cache_bytes_reader(uint64_t (*reader)());
using pilot_vm_file_cache_bytes_reader = uint64_t (*)();
pilot_vm_file_cache_bytes_reader pilot_vm_installed_file_cache_bytes_reader();
uint64_t pilot_vm_file_cache_bytes();

// The VM lock: guards the ledger and every commitment, decommitment and
// protection change of the memory services.
pilot_runtime_lock* pilot_vm_lock();
// The residency lock, taken before the VM lock where both are needed.
pilot_runtime_lock* pilot_vm_residency_lock();

int pilot_vm_initialize();
// Runs the once-initialisation; stops "VM initialization failed" on failure.
void pilot_vm_ensure_initialized();

// Plain commit of runtime-owned guest pages (read-write, outside the budget);
// stops on failure.
void pilot_vm_commit(uint32_t address, uint32_t size);
// The same for the runtime's own regions whose owners report failure
// themselves (title thread contexts and stacks, processor blocks): commit or
// decommit [address, address + size) rounded up to whole pages; the address
// must be page aligned. 1 on success, 0 on refusal or host failure.
int pilot_vm_commit_runtime(uint32_t address, uint32_t size);
int pilot_vm_decommit_runtime(uint32_t address, uint32_t size);
uint32_t pilot_vm_commit_budgeted(uint32_t* base, uint32_t zero_bits, uint32_t* size, uint32_t type,
                                  uint32_t protection);
uint32_t pilot_vm_decommit(uint32_t* base, uint32_t* size, uint32_t free_type);
// Kernel exports 184, 199, 204 and 217: stdcall arguments on the guest stack,
// the status in eax, the arguments popped.
void pilot_vm_nt_service(uint32_t ordinal);
uint32_t pilot_vm_section_service(uint32_t header_address, uint32_t load);

// Committed bytes of a range. For the whole space (0, 4 GiB) this is the
// count the memory services keep as they commit and decommit (read without a
// lock, in constant time): it holds what was committed before the
// once-initialisation, which it runs, and every change made since through
// these services. Guest pages must therefore be committed and decommitted
// through them once the services have started. Any other range is walked.
uint64_t pilot_vm_committed_bytes(uint32_t address, uint64_t length);
// Committed bytes found by host page queries over the range: the slow check
// the kept count must always agree with.
uint64_t pilot_vm_committed_in_range(uint32_t address, uint64_t length);
int pilot_guest_range_accessible(uint32_t address, uint64_t length, int write);
int pilot_mod_read_guest(uint32_t address, void* buffer, uint32_t length);
int pilot_mod_write_guest(uint32_t address, const void* buffer, uint32_t length);
int pilot_image_override_write(uint32_t address, const void* source, uint32_t length);
void pilot_vm_protect_section_readonly(uint32_t address, uint32_t size, uint32_t flags);
uint32_t pilot_vm_protect_watched(void* process, void** host_base, uint64_t* size, uint32_t protection,
                                  uint32_t* old_protection);
uint32_t pilot_vm_decommit_pages(void* process, void** host_base, uint64_t* size);
pilot_vm_record* pilot_vm_ledger_grow();
void pilot_vm_fixed_reservation(uint32_t address, uint32_t size);

// Ledger inspection (tests): number of records and the record at an index.
uint32_t pilot_vm_ledger_capacity();
pilot_vm_record pilot_vm_ledger_record(uint32_t index);

// ---------------------------------------------------------------------------
// Section residency of the executable image
// ---------------------------------------------------------------------------

// XBE section flags the residency rules read.
inline constexpr uint32_t PILOT_SECTION_WRITABLE = XBE_SECTION_WRITABLE;
inline constexpr uint32_t PILOT_SECTION_PRELOAD = XBE_SECTION_PRELOAD;
inline constexpr uint32_t PILOT_SECTION_EXECUTABLE = XBE_SECTION_EXECUTABLE;
inline constexpr uint32_t PILOT_SECTION_OWNS_FIRST_PAGE = 0x10;
inline constexpr uint32_t PILOT_SECTION_OWNS_LAST_PAGE = 0x20;
inline constexpr uint32_t PILOT_SECTION_HEADER_BYTES = XBE_SECTION_HEADER_BYTES;
inline constexpr uint32_t PILOT_SECTION_MAX = 4096;

struct pilot_section_record {
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_address;
  uint32_t raw_size;
  uint32_t head_counter;
  uint32_t tail_counter;
  uint32_t resident;  // reference count
  uint32_t flags;
};

struct pilot_section_residency {
  pilot_section_record* sections;  // null until the loader built the tables
  uint32_t section_count;
  uint32_t header_table;  // guest address of the first section header
  uint16_t* page_counts;
  uint32_t page_base;
  uint32_t page_count;
  uint32_t finalized;
};
// The one residency table set (written by the image loader, kept here).
extern pilot_section_residency pilot_residency;

// Start-up's section finalisation: makes every preloaded section read-only
// (writable ones excepted) once; stops "invalid section preload
// finalization" without tables or when it already ran.
void pilot_vm_finalize_sections();

// The executable file image that section loads copy from (set by the loader).
void pilot_vm_set_image_file(const uint8_t* bytes, uint64_t length);

// ===========================================================================
// Kernel pools, contiguous and system memory
// ===========================================================================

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
// A backing borrow: under the VM lock, adds `delta` (+1, -1, or 0 for a
// plain query) to the count of the first allocation that holds
// [address, address + length). 1 with the
// allocation's base and bytes (either pointer may be null); 0 when no
// allocation holds the whole range or the count would pass 0 or 0xFFFFFFFF.
int pilot_vm_contiguous_borrow(uint32_t address, uint32_t length, int delta, uint32_t* base, uint32_t* bytes);
// Retirement of the graphics layer's standalone surfaces inside an
// allocation, run by MmFreeContiguousMemory under the graphics device lock
// before the release (installed by the Direct3D layer; null: none).
// Takes the display data address the title saved (AvSetSavedDataAddress):
// returns it, 0 when none, and clears it.
uint32_t pilot_vm_take_saved_data_address();
void pilot_vm_set_contiguous_retire_hook(void (*retire)(uint32_t base, uint32_t size));
using pilot_vm_contiguous_retire_fn = void (*)(uint32_t base, uint32_t size);
pilot_vm_contiguous_retire_fn pilot_vm_installed_contiguous_retire_hook();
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

// Bytes committed for the pool pages in use and for the contiguous
// allocations, as their tables count them.
uint64_t pilot_pool_committed_bytes();
uint64_t pilot_contiguous_committed_bytes();

// ===========================================================================
// Executable image loading
// ===========================================================================

inline constexpr uint32_t PILOT_XBE_MIN_BYTES = XBE_FILE_MIN_BYTES;
inline constexpr uint32_t PILOT_XBE_MAX_BYTES = XBE_FILE_MAX_BYTES;
inline constexpr uint32_t PILOT_KEY_FILE_BYTES = 360;
// The key file: its version tag, the digests of the XBE and the EEPROM it
// belongs to, then the keys page's bytes.
inline constexpr uint32_t PILOT_KEY_FILE_VERSION_BYTES = 8;  // "PLOVKEY1"
inline constexpr uint32_t PILOT_KEY_FILE_XBE_DIGEST = 8;
inline constexpr uint32_t PILOT_KEY_FILE_EEPROM_DIGEST = 40;
inline constexpr uint32_t PILOT_KEY_FILE_KEYS = 72;
inline constexpr uint32_t PILOT_KEY_FILE_KEYS_BYTES = PILOT_KEY_FILE_BYTES - PILOT_KEY_FILE_KEYS;

// Kernel data pages.
inline constexpr uint32_t PILOT_PAGE_HARDWARE_INFO = 0xE7000000u;
// The hardware information record: u32 flags, u8 GPU and MCP revisions.
inline constexpr uint32_t PILOT_HARDWARE_FLAGS = 0;
inline constexpr uint32_t PILOT_HARDWARE_GPU_REVISION = 4;
inline constexpr uint32_t PILOT_HARDWARE_MCP_REVISION = 5;
inline constexpr uint32_t PILOT_PAGE_LAUNCH_DATA = 0xE7003000u;
inline constexpr uint32_t PILOT_PAGE_VIDEO_MODE = 0xE7004000u;
inline constexpr uint32_t PILOT_THREAD_OBJECT_TYPE = 0xE7005000u;
inline constexpr uint32_t PILOT_PAGE_KEYS = 0xE7006000u;
inline constexpr uint32_t PILOT_PAGE_SHUTDOWN_LIST = 0xE7008000u;

// The keys page: the hard disk key, the signature key, then the 16
// alternate signature keys, 16 bytes each.
inline constexpr uint32_t PILOT_KEYS_HD_KEY = 0x00;
inline constexpr uint32_t PILOT_KEYS_SIGNATURE_KEY = 0x10;
inline constexpr uint32_t PILOT_KEYS_ALTERNATE_SIGNATURE_KEYS = 0x20;

// Keeps the XBE file (the caller's buffer lives for the whole run).
void pilot_xbe_set_image(const uint8_t* bytes, uint64_t length);
const uint8_t* pilot_xbe_bytes();
uint64_t pilot_xbe_length();
uint32_t pilot_xbe_read_u32(uint64_t offset);

// The EEPROM image the key file is checked against (null: none given).
void pilot_image_set_eeprom(const uint8_t* eeprom_256);

// The kernel's shutdown-notification list, consulted when ordinal 47 is
// bound: the check that the guest list still matches the runtime's copy,
// and the recording of the head. Start-up installs the kernel's; until then
// (the loader's own tests) both are skipped. The image is bound before any
// title thread exists, so no shutdown routine can be running then.
struct pilot_shutdown_hooks {
  void (*check)();
  void (*set_head)(uint32_t head);
};
void pilot_image_set_shutdown_hooks(const pilot_shutdown_hooks* hooks);
const pilot_shutdown_hooks* pilot_image_installed_shutdown_hooks();

// The loading steps in their order: headers and preload sections, the
// import pass over `imports`, the residency tables. Stops on every failed
// check. Returns the number of preloaded sections.
uint32_t pilot_image_map_sections();
void pilot_image_bind_imports(const pilot_kernel_import_row* imports, size_t count);
void pilot_image_build_residency();
// All three, with the "[LOAD]" line between the import pass and the tables.
void pilot_image_load(const pilot_kernel_import_row* imports, size_t count);

// Overwrites memory with zeros in a way the compiler keeps.
void pilot_secure_wipe(void* data, size_t length);

}  // extern "C"

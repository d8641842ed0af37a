// Guest address space and the per-thread guest CPU context.
//
// Generated title code addresses the positioned fields of `pilot_guest_ctx`
// directly (one thread-local access at a constant offset) and every guest
// memory access as `pilot_guest_memory_base` + zero-extended 32-bit address.
// The positions below are a contract with the translator: never move them.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Guest address space
// ---------------------------------------------------------------------------

inline constexpr uint64_t PILOT_GUEST_SPACE_BYTES = 0x100000000ull;
inline constexpr uint32_t PILOT_GUEST_PAGE = 0x1000;
// Never-committed guard reserved right after the 4 GiB: a guest access that
// starts just below 4 GiB and runs past it faults inside the reservation
// instead of reaching whatever host mapping lies next to it.
inline constexpr uint64_t PILOT_GUEST_GUARD_BYTES = 0x10000;

// Fixed regions the runtime places.
inline constexpr uint32_t PILOT_THREAD_REGION_BASE = 0x60000000u;  // + index * 1 MiB
inline constexpr uint32_t PILOT_THREAD_REGION_BYTES = 0x100000u;
inline constexpr uint32_t PILOT_BOOT_STACK = 0x70000000u;  // 64 KiB
inline constexpr uint32_t PILOT_BOOT_STACK_BYTES = 0x10000u;
inline constexpr uint32_t PILOT_BOOT_PCR = 0x71000000u;  // 64 KiB processor block
inline constexpr uint32_t PILOT_BOOT_PCR_BYTES = 0x10000u;
inline constexpr uint32_t PILOT_BOOT_THREAD_BLOCK = 0x71001000u;
inline constexpr uint32_t PILOT_BOOT_TLS = 0x71002000u;
inline constexpr uint32_t PILOT_BOOT_TLS_MAX = 0xD000u;
inline constexpr uint32_t PILOT_BOOT_INITIAL_ESP = 0x7000FFFCu;
inline constexpr uint32_t PILOT_KERNEL_DATA_PAGES = 0xE7000000u;
inline constexpr uint32_t PILOT_KERNEL_THUNK_BASE = 0xFE000000u;  // + 4 * ordinal
inline constexpr uint32_t PILOT_KERNEL_THUNK_LAST = 0xFE000FFFu;

// Processor block (TIB/KPCR) word offsets, read by the title through FS.
inline constexpr uint32_t PILOT_PCR_EXCEPTION_LIST = 0x00;
inline constexpr uint32_t PILOT_PCR_STACK_BASE = 0x04;
inline constexpr uint32_t PILOT_PCR_STACK_LIMIT = 0x08;
inline constexpr uint32_t PILOT_PCR_SELF_TIB = 0x18;
inline constexpr uint32_t PILOT_PCR_SELF_PCR = 0x1C;
inline constexpr uint32_t PILOT_PCR_PRCB = 0x20;  // the address of the processor's own block below
inline constexpr uint32_t PILOT_PCR_IRQL = 0x24;  // u8
inline constexpr uint32_t PILOT_PCR_PRCB_DATA = 0x28;
// The current thread is the first word of the processor's own block.
inline constexpr uint32_t PILOT_PCR_CURRENT_THREAD = PILOT_PCR_PRCB_DATA;
// The thread block follows the processor block in the same region.
inline constexpr uint32_t PILOT_PCR_THREAD_BLOCK = 0x1000;
inline constexpr uint32_t PILOT_PCR_TLS_POINTER = PILOT_PCR_THREAD_BLOCK + 0x28;
inline constexpr uint32_t PILOT_PCR_THREAD_ID = PILOT_PCR_THREAD_BLOCK + 0x12C;

// Host address of guest address 0, read by generated code at every access.
// Both copies hold the same value from reservation to exit.
extern "C" uint8_t* pilot_guest_memory_base;
// The runtime's own copy.
extern "C" uint8_t* pilot_guest_base_runtime;

// Session-active flag (non-zero while a session journal records or replays),
// set once by start-up before the first title function runs.
extern "C" uint32_t pilot_session_active;
// Executable code range [low, high) of the image; high = 0 disables the check.
extern "C" uint32_t pilot_code_range_low;
extern "C" uint32_t pilot_code_range_high;

// Host pointer of a guest address; the 32-bit address is zero-extended, so no
// arithmetic on it can leave the 4 GiB reservation.
inline uint8_t* pilot_guest_ptr(uint32_t guest_address) {
  return pilot_guest_memory_base + static_cast<uint64_t>(guest_address);
}

// True when [address, address + size) lies inside the 32-bit guest space
// (computed in 64 bits, so it cannot wrap past the check).
inline bool pilot_guest_range_fits(uint32_t address, uint64_t size) {
  return static_cast<uint64_t>(address) + size <= PILOT_GUEST_SPACE_BYTES;
}

// Reserves the 4 GiB guest space with no access and publishes both base
// copies. Returns the base, or null when the reservation failed. A second call
// returns the existing base. The reservation is never released.
uint8_t* pilot_guest_reserve();
// True once the reservation exists.
bool pilot_guest_reserved();
// Makes [address, address + size) of guest memory readable and writable
// (zero-filled on first commit); used for the runtime's own fixed regions.
// Returns false on a bad range or a host failure.
bool pilot_guest_commit_fixed(uint32_t address, uint32_t size);

// Little-endian guest word access for runtime code.
uint32_t pilot_guest_read_u32(uint32_t address);
void pilot_guest_write_u32(uint32_t address, uint32_t value);

// ---------------------------------------------------------------------------
// Guest CPU context
// ---------------------------------------------------------------------------

// One native jump slot (guest setjmp bookkeeping).
struct pilot_jump_slot {
  uint32_t buffer_address;
  uint32_t owner_tag;
  uint32_t esp_at_arm;
  uint32_t return_address;
  uint32_t ebp_at_arm;
  uint32_t reserved;
  uint64_t arm_sequence;  // 0 = free
  jmp_buf host_buffer;
};

inline constexpr uint32_t PILOT_ENTRY_RING = 32;
inline constexpr uint32_t PILOT_INDIRECT_RING = 16;
inline constexpr uint32_t PILOT_JUMP_SLOTS = 32;
inline constexpr uint64_t PILOT_NO_LIMIT = ~0ull;
inline constexpr uint64_t PILOT_FNV_BASIS = 0xCBF29CE484222325ull;
inline constexpr uint64_t PILOT_FNV_PRIME = 0x100000001B3ull;

// The thread-local context block (10848 bytes). Positioned fields carry their
// byte position in the name of the neighbouring static_assert; runtime-only
// fields fill the gaps. XMM and MMX registers are stored in descending order
// (register 0 at the highest position); use the accessors below.
struct alignas(16) pilot_guest_context {
  // 0
  uint8_t pad_0000[16] = {};
  uint64_t backedge_limit = PILOT_NO_LIMIT;  // 16
  uint16_t x87_control = 0x027F;             // 24
  uint16_t pad_001a = 0;
  uint32_t pad_001c = 0;

  // 32: runtime-only bookkeeping (no fixed positions).
  // Function entries traced on this thread. Its low 32 bits are the entry ring's
  // next write index, so an entry stores its address and one counter.
  uint64_t entry_count = 0;
  // Next write index of entry_ring (used modulo PILOT_ENTRY_RING).
  uint32_t entry_ring_index() const { return static_cast<uint32_t>(entry_count); }
  uint32_t pad_entry_ring = 0;
  uint32_t kernel_ordinal = 0;
  uint32_t entry_ring[PILOT_ENTRY_RING] = {};
  uint64_t session_hash = PILOT_FNV_BASIS;
  uint32_t thread_index = 0;
  uint32_t sched_in_guest = 0;
  uint32_t sched_slot = 0;
  uint32_t sched_quantum_left = 0;
  uint32_t sched_admit_kind = 0;
  uint32_t sched_async_owner = 0;
  uint32_t sched_async_released = 0;
  uint32_t pad_runtime0 = 0;
  void* held_owner_lock = nullptr;
  uint64_t jump_arm_sequence = 0;
  pilot_jump_slot* jump_unwinding = nullptr;

  // Per-thread variables of neighbouring subsystems, reached only by their
  // owners: kernel services, Direct3D layer, session journal, audio, host.
  uint32_t kernel_irql = 0;
  uint32_t kernel_callback_depth = 0;
  uint32_t kernel_entry_depth = 0;
  uint32_t pad_owner0 = 0;
  void* kernel_rwlock_cache = nullptr;
  int32_t graphics_entry = -1;
  uint32_t graphics_frame_depth = 0;
  uint32_t graphics_frame_page = 0;
  uint32_t audio_entry_depth = 0;
  uint8_t owner_scratch[192] = {};

  pilot_jump_slot jump_slots[PILOT_JUMP_SLOTS] = {};

  uint8_t pad_gap[9488 - 32 - 8 - 4 - 4 - 4 * PILOT_ENTRY_RING - 8 - 4 * 8 - 8 - 8 - 8 - 4 * 4 - 8 - 4 * 4 - 192 -
                  sizeof(pilot_jump_slot) * PILOT_JUMP_SLOTS] = {};

  // 9488: generated-code bookkeeping.
  uint64_t backedge_count = 0;       // 9488
  uint32_t* suspend_flag = nullptr;  // 9496
  uint32_t unresolved_kind = 0;      // 9504
  uint32_t unresolved_esp = 0;       // 9508
  uint64_t mmx_desc[8] = {};         // 9512: MM7 .. MM0
  uint8_t xmm_desc[8][16] = {};      // 9576: XMM7 .. XMM0
  uint64_t indirect_count = 0;       // 9704
  uint32_t indirect_ring_index = 0;  // 9712
  uint32_t pad_25f4[3] = {};
  uint32_t indirect_ring[PILOT_INDIRECT_RING] = {};  // 9728
  uint16_t x87_status = 0;                           // 9792
  uint16_t pad_2642 = 0;
  int32_t x87_last_compare = 0;  // 9796
  uint32_t direction_flag = 0;   // 9800
  uint32_t ebp_frame = 0;        // 9804
  uint32_t ebp = 0;              // 9808
  uint32_t fs_base = 0;          // 9812
  uint32_t x87_top = 0;          // 9816
  uint32_t pad_265c = 0;
  double x87_regs[8] = {};  // 9824: R0 .. R7
  uint32_t edi = 0;         // 9888
  uint32_t esi = 0;         // 9892
  uint32_t ebx = 0;         // 9896
  uint32_t esp = 0;         // 9900
  uint32_t edx = 0;         // 9904
  uint32_t ecx = 0;         // 9908
  uint32_t eax = 0;         // 9912
  uint8_t pad_tail[10848 - 9916] = {};
};

// Byte positions that generated code relies on.
inline constexpr size_t PILOT_POS_BACKEDGE_LIMIT = 16;
inline constexpr size_t PILOT_POS_X87_CONTROL = 24;
inline constexpr size_t PILOT_POS_BACKEDGE_COUNT = 9488;
inline constexpr size_t PILOT_POS_SUSPEND_FLAG = 9496;
inline constexpr size_t PILOT_POS_UNRESOLVED_KIND = 9504;
inline constexpr size_t PILOT_POS_UNRESOLVED_ESP = 9508;
inline constexpr size_t PILOT_POS_MMX0 = 9568;  // MMi at 9568 - 8 i
inline constexpr size_t PILOT_POS_XMM0 = 9688;  // XMMi at 9688 - 16 i
inline constexpr size_t PILOT_POS_INDIRECT_COUNT = 9704;
inline constexpr size_t PILOT_POS_INDIRECT_RING_INDEX = 9712;
inline constexpr size_t PILOT_POS_INDIRECT_RING = 9728;
inline constexpr size_t PILOT_POS_X87_STATUS = 9792;
inline constexpr size_t PILOT_POS_X87_LAST_COMPARE = 9796;
inline constexpr size_t PILOT_POS_DIRECTION_FLAG = 9800;
inline constexpr size_t PILOT_POS_EBP_FRAME = 9804;
inline constexpr size_t PILOT_POS_EBP = 9808;
inline constexpr size_t PILOT_POS_FS_BASE = 9812;
inline constexpr size_t PILOT_POS_X87_TOP = 9816;
inline constexpr size_t PILOT_POS_X87_REGS = 9824;  // Ri at 9824 + 8 i
inline constexpr size_t PILOT_POS_EDI = 9888;
inline constexpr size_t PILOT_POS_ESI = 9892;
inline constexpr size_t PILOT_POS_EBX = 9896;
inline constexpr size_t PILOT_POS_ESP = 9900;
inline constexpr size_t PILOT_POS_EDX = 9904;
inline constexpr size_t PILOT_POS_ECX = 9908;
inline constexpr size_t PILOT_POS_EAX = 9912;
inline constexpr size_t PILOT_CONTEXT_BYTES = 10848;

static_assert(sizeof(pilot_guest_context) == PILOT_CONTEXT_BYTES);
static_assert(offsetof(pilot_guest_context, backedge_limit) == PILOT_POS_BACKEDGE_LIMIT);
static_assert(offsetof(pilot_guest_context, x87_control) == PILOT_POS_X87_CONTROL);
static_assert(offsetof(pilot_guest_context, backedge_count) == PILOT_POS_BACKEDGE_COUNT);
static_assert(offsetof(pilot_guest_context, suspend_flag) == PILOT_POS_SUSPEND_FLAG);
static_assert(offsetof(pilot_guest_context, unresolved_kind) == PILOT_POS_UNRESOLVED_KIND);
static_assert(offsetof(pilot_guest_context, unresolved_esp) == PILOT_POS_UNRESOLVED_ESP);
static_assert(offsetof(pilot_guest_context, mmx_desc) + 7 * 8 == PILOT_POS_MMX0);
static_assert(offsetof(pilot_guest_context, mmx_desc) == 9512);
static_assert(offsetof(pilot_guest_context, xmm_desc) + 7 * 16 == PILOT_POS_XMM0);
static_assert(offsetof(pilot_guest_context, xmm_desc) == 9576);
static_assert(offsetof(pilot_guest_context, indirect_count) == PILOT_POS_INDIRECT_COUNT);
static_assert(offsetof(pilot_guest_context, indirect_ring_index) == PILOT_POS_INDIRECT_RING_INDEX);
static_assert(offsetof(pilot_guest_context, indirect_ring) == PILOT_POS_INDIRECT_RING);
static_assert(offsetof(pilot_guest_context, x87_status) == PILOT_POS_X87_STATUS);
static_assert(offsetof(pilot_guest_context, x87_last_compare) == PILOT_POS_X87_LAST_COMPARE);
static_assert(offsetof(pilot_guest_context, direction_flag) == PILOT_POS_DIRECTION_FLAG);
static_assert(offsetof(pilot_guest_context, ebp_frame) == PILOT_POS_EBP_FRAME);
static_assert(offsetof(pilot_guest_context, ebp) == PILOT_POS_EBP);
static_assert(offsetof(pilot_guest_context, fs_base) == PILOT_POS_FS_BASE);
static_assert(offsetof(pilot_guest_context, x87_top) == PILOT_POS_X87_TOP);
static_assert(offsetof(pilot_guest_context, x87_regs) == PILOT_POS_X87_REGS);
static_assert(offsetof(pilot_guest_context, edi) == PILOT_POS_EDI);
static_assert(offsetof(pilot_guest_context, esi) == PILOT_POS_ESI);
static_assert(offsetof(pilot_guest_context, ebx) == PILOT_POS_EBX);
static_assert(offsetof(pilot_guest_context, esp) == PILOT_POS_ESP);
static_assert(offsetof(pilot_guest_context, edx) == PILOT_POS_EDX);
static_assert(offsetof(pilot_guest_context, ecx) == PILOT_POS_ECX);
static_assert(offsetof(pilot_guest_context, eax) == PILOT_POS_EAX);

// The calling thread's context. Constant-initialised, so every access from
// any translation unit is a plain thread-local access (no init wrapper). Code
// built only into the executable that defines it (the title's generated code)
// may name the local-exec model, which places each field at a fixed offset from
// the thread pointer, so no host register has to hold the context's offset; code
// that a shared object may hold keeps the initial-exec model.
#ifndef PILOT_GUEST_CTX_TLS_MODEL
#define PILOT_GUEST_CTX_TLS_MODEL "initial-exec"
#endif
extern thread_local constinit pilot_guest_context pilot_guest_ctx [[gnu::tls_model(PILOT_GUEST_CTX_TLS_MODEL)]];

// Register accessors for the descending XMM / MMX arrays (i = 0..7).
inline uint8_t* pilot_ctx_xmm(pilot_guest_context& c, unsigned i) { return c.xmm_desc[7 - (i & 7)]; }
inline uint64_t& pilot_ctx_mmx(pilot_guest_context& c, unsigned i) { return c.mmx_desc[7 - (i & 7)]; }

// Puts the calling thread's context back to its initial state (as on a new
// host thread).
void pilot_guest_context_reset();

// ---------------------------------------------------------------------------
// Processor blocks and the bootstrap thread
// ---------------------------------------------------------------------------

// Words of a guest thread's processor block; every other word reads zero.
struct pilot_processor_block {
  uint32_t base;  // guest address of the block (TIB/KPCR)
  uint32_t stack_base;
  uint32_t stack_limit;
  uint32_t tls_pointer;  // thread block's TLS data pointer, 0 without TLS
  uint32_t thread_id;
};

// Zeroes the committed block's first two pages and writes the fixed words.
// The pages [base, base + 0x2000) must be committed.
void pilot_guest_write_processor_block(const pilot_processor_block& block);

// Builds the bootstrap thread's context on the calling thread: commits the
// boot stack and processor block, writes the block, copies the image's TLS
// template when `tls_directory` is non-zero (stop "unsupported TLS size"),
// sets `fs_base` and `esp` (0x7000FFFC with a zero return address).
void pilot_guest_build_bootstrap_context(uint32_t tls_directory);

// Fills a title thread's context on the calling (new) host thread, the layout
// the kernel's thread entry needs: region R = 0x60000000 + index * 1 MiB,
// whose pages [R, R + 0x2000) and stack [R + 1 MiB - stack_bytes, R + 1 MiB)
// the caller has committed. Writes the processor block, copies the image's
// TLS template below the region end (stop "thread TLS template does not fit"
// when it does not fit the stack), sets `fs_base`, `thread_index` and `esp`
// (a zero return address with the two start-context words above it).
void pilot_guest_build_title_thread_context(uint32_t index, uint32_t stack_bytes, uint32_t tls_directory,
                                            uint32_t thread_id, uint32_t start_word0, uint32_t start_word1);

// ---------------------------------------------------------------------------
// Thread-exit hooks
// ---------------------------------------------------------------------------

// Later layers keep per-thread state of their own in the context (the
// graphics call frame, and so on); each registers a hook that the end of
// every guest thread runs, in registration order: the kernel's thread exit
// and start-up's return from the bootstrap entry call them. Registered by
// start-up before any guest thread runs; a hook already in the table is not
// added again; one more than the table holds stops "thread-exit hook table
// full".
inline constexpr uint32_t PILOT_THREAD_EXIT_HOOKS = 8;
void pilot_thread_exit_hook_add(void (*hook)());
void pilot_thread_exit_hooks_run();

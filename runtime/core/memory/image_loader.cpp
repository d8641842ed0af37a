// Executable image loading and kernel import binding (see guest_memory.h).
#include "runtime/core/memory/guest_memory.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "xbox/kernel_ordinals.h"
#include "xbox/nt_objects.h"
#include "xbox/xbe_layout.h"

namespace {

constexpr uint32_t k_page = 0x1000;

// Borrowed pointer to the whole executable file. Nothing here copies it, so the buffer must stay
// alive for as long as any header or section is read.
const uint8_t* g_xbe = nullptr;
uint64_t g_xbe_length = 0;
// Optional. While this is null, load_keys skips the check that ties the key file to an EEPROM.
const uint8_t* g_eeprom = nullptr;
pilot_shutdown_hooks g_shutdown = {};
pilot_runtime_lock g_shutdown_lock = PTHREAD_MUTEX_INITIALIZER;
// Zero until bind_shutdown_list has run once, then the guest address of the list head. It is read
// and written under g_shutdown_lock.
uint32_t g_shutdown_head = 0;
// Three import ordinals share one key page, so the first of them loads it and the others find this
// set.
bool g_keys_loaded = false;
uint32_t g_preloaded = 0;

// read_section fills this by position, so the field order must match the order of its reads.
struct section_header {
  uint32_t flags, virtual_address, virtual_size, raw_address, raw_size, head_counter, tail_counter;
};

// The header stores the table position as a guest address. Subtracting the base turns it into a
// file offset, because the headers are loaded from file offset 0 to the base. With base 0x10000
// and table 0x10200, entry 0 is at file offset 0x200.
uint64_t section_offset(uint32_t index) {
  return uint64_t(pilot_xbe_read_u32(XBE_HEADER_SECTION_HEADERS_ADDRESS)) -
         pilot_xbe_read_u32(XBE_HEADER_BASE_ADDRESS) + uint64_t(XBE_SECTION_HEADER_BYTES) * index;
}

section_header read_section(uint32_t index) {
  const uint64_t at = section_offset(index);
  return {pilot_xbe_read_u32(at + XBE_SECTION_FLAGS),
          pilot_xbe_read_u32(at + XBE_SECTION_VIRTUAL_ADDRESS),
          pilot_xbe_read_u32(at + XBE_SECTION_VIRTUAL_SIZE),
          pilot_xbe_read_u32(at + XBE_SECTION_RAW_ADDRESS),
          pilot_xbe_read_u32(at + XBE_SECTION_RAW_SIZE),
          pilot_xbe_read_u32(at + XBE_SECTION_HEAD_SHARED_PAGE_COUNT_ADDRESS),
          pilot_xbe_read_u32(at + XBE_SECTION_TAIL_SHARED_PAGE_COUNT_ADDRESS)};
}

// Guest address of the same entry that section_offset finds in the file. Reads use the file bytes
// and reference counts are written to the guest copy, so read_section does not pick up run-time
// counts.
uint32_t guest_header_of(uint32_t index) {
  return pilot_xbe_read_u32(XBE_HEADER_SECTION_HEADERS_ADDRESS) + XBE_SECTION_HEADER_BYTES * index;
}

void write_u16(uint32_t address, uint16_t v) { std::memcpy(pilot_guest_ptr(address), &v, 2); }

bool sha256(const void* data, size_t length, uint8_t out[32]) {
  return host_hash(HOST_HASH_SHA256, nullptr, 0, data, length, out, 32) == 0;
}

// Validates the key file in full before any of it reaches guest memory: size, version, executable
// digest, then EEPROM digest. The ordinal only labels a stop. Code after each pilot_stop relies on
// that call not returning, so the buffer is wiped before the stop.
void load_keys(uint32_t ordinal) {
  if (g_keys_loaded) return;
  const char* path = std::getenv("PLOV_PILOT_SAVE_KEYS_FILE");
  // A regular file only, opened without waiting (a FIFO in its place is refused).
  uint64_t size = 0;
  const int fd = path && *path ? host_open_input_file(path, &size) : -1;
  if (fd < 0) pilot_stop("missing private signing inputs; run tools/native_save_keys", ordinal);
  // The extra byte exposes a file that is too long: it reads as PILOT_KEY_FILE_BYTES + 1 and fails
  // the exact size test, where a buffer of the exact size would accept the truncated content.
  uint8_t buffer[PILOT_KEY_FILE_BYTES + 1];
  const size_t got = host_read_up_to(fd, buffer, sizeof buffer);
  const bool closed = close(fd) == 0;
  if (got != PILOT_KEY_FILE_BYTES || !closed) {
    pilot_secure_wipe(buffer, sizeof buffer);
    pilot_stop("invalid private signing input size", ordinal);
  }
  if (std::memcmp(buffer, "PLOVKEY1", PILOT_KEY_FILE_VERSION_BYTES) != 0) {
    pilot_secure_wipe(buffer, sizeof buffer);
    pilot_stop("invalid private signing input version", ordinal);
  }
  uint8_t digest[32];
  // The digest covers the complete image, so pilot_xbe_set_image must have run with the same file
  // the keys were made from.
  if (!sha256(g_xbe, g_xbe_length, digest) || std::memcmp(digest, buffer + PILOT_KEY_FILE_XBE_DIGEST, 32) != 0) {
    pilot_secure_wipe(buffer, sizeof buffer);
    pilot_stop("signing input belongs to another XBE", ordinal);
  }
  if (g_eeprom &&
      (!sha256(g_eeprom, 256, digest) || std::memcmp(digest, buffer + PILOT_KEY_FILE_EEPROM_DIGEST, 32) != 0)) {
    pilot_secure_wipe(buffer, sizeof buffer);
    pilot_stop("signing input belongs to another EEPROM", ordinal);
  }
  pilot_vm_commit(PILOT_PAGE_KEYS, k_page);
  std::memcpy(pilot_guest_ptr(PILOT_PAGE_KEYS), buffer + PILOT_KEY_FILE_KEYS, PILOT_KEY_FILE_KEYS_BYTES);
  pilot_secure_wipe(buffer, sizeof buffer);
  g_keys_loaded = true;
  std::fprintf(stderr, "[SAVE SIGNING] source-bound title and console keys; values suppressed\n");
}

// Builds an empty circular list, in which both links of the head point back to the head. A
// repeated call resets it, but first lets the check hook inspect the existing list. Both hooks run
// with the lock held, so they must not lead back into this function.
void bind_shutdown_list() {
  pilot_vm_commit(PILOT_PAGE_SHUTDOWN_LIST, k_page);
  pilot_lock(&g_shutdown_lock);
  if (g_shutdown_head) {
    if (g_shutdown_head != PILOT_PAGE_SHUTDOWN_LIST) {
      pilot_unlock(&g_shutdown_lock);
      pilot_stop("reinitializing active native shutdown owner", XBOX_KERNEL_HalRegisterShutdownNotification);
    }
    if (g_shutdown.check) g_shutdown.check();
  }
  g_shutdown_head = PILOT_PAGE_SHUTDOWN_LIST;
  pilot_guest_write_u32(PILOT_PAGE_SHUTDOWN_LIST + XBOX_LIST_FLINK, PILOT_PAGE_SHUTDOWN_LIST);
  pilot_guest_write_u32(PILOT_PAGE_SHUTDOWN_LIST + XBOX_LIST_BLINK, PILOT_PAGE_SHUTDOWN_LIST);
  if (g_shutdown.set_head) g_shutdown.set_head(PILOT_PAGE_SHUTDOWN_LIST);
  pilot_unlock(&g_shutdown_lock);
}

}  // namespace

extern "C" {

void pilot_secure_wipe(void* data, size_t length) {
  // Writing through volatile, followed by the asm barrier, keeps the compiler from dropping the
  // stores as dead when the buffer is about to go out of scope.
  volatile uint8_t* p = static_cast<volatile uint8_t*>(data);
  for (size_t i = 0; i < length; ++i) p[i] = 0;
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

void pilot_xbe_set_image(const uint8_t* bytes, uint64_t length) {
  g_xbe = bytes;
  g_xbe_length = length;
  pilot_vm_set_image_file(bytes, length);
}
const uint8_t* pilot_xbe_bytes() { return g_xbe; }
uint64_t pilot_xbe_length() { return g_xbe_length; }

uint32_t pilot_xbe_read_u32(uint64_t offset) {
  // Testing offset against the length first keeps the subtraction from wrapping. For a 100-byte
  // image, offset 96 leaves 4 bytes and passes, while 97 leaves 3 and stops.
  if (!g_xbe || offset > g_xbe_length || g_xbe_length - offset < 4) pilot_stop("invalid XBE range", uint32_t(offset));
  uint32_t v;
  std::memcpy(&v, g_xbe + offset, 4);
  return v;
}

void pilot_image_set_eeprom(const uint8_t* eeprom_256) { g_eeprom = eeprom_256; }
// The hooks are copied, so the caller's struct need not outlive the call. Null clears them all.
void pilot_image_set_shutdown_hooks(const pilot_shutdown_hooks* hooks) {
  g_shutdown = hooks ? *hooks : pilot_shutdown_hooks{};
}
const pilot_shutdown_hooks* pilot_image_installed_shutdown_hooks() { return &g_shutdown; }

// Copies the headers and the preload sections into guest memory, records the span of executable
// addresses and returns the number of preload sections. Deferred sections are validated here but
// not copied.
uint32_t pilot_image_map_sections() {
  const uint32_t base = pilot_xbe_read_u32(XBE_HEADER_BASE_ADDRESS),
                 headers = pilot_xbe_read_u32(XBE_HEADER_SIZE_OF_HEADERS);
  const uint32_t count = pilot_xbe_read_u32(XBE_HEADER_SECTION_COUNT),
                 table = pilot_xbe_read_u32(XBE_HEADER_SECTION_HEADERS_ADDRESS);
  // The test for table < base comes before table - base, which would otherwise wrap. The header
  // area must contain the entire section table, since reference counts are later written into its
  // guest copy.
  if (g_xbe_length < headers || table < base ||
      uint64_t(headers) < uint64_t(XBE_SECTION_HEADER_BYTES) * count + (table - base))
    pilot_stop("invalid XBE section table", 0);
  pilot_vm_set_image_range(base, pilot_xbe_read_u32(XBE_HEADER_SIZE_OF_IMAGE));
  pilot_vm_commit(base, headers);
  std::memcpy(pilot_guest_ptr(base), g_xbe, headers);
  // Start values for a running minimum and maximum. With no executable section they stay as they
  // are, giving an empty range with low above high.
  uint32_t low = 0xFFFFFFFFu, high = 0;
  g_preloaded = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const section_header s = read_section(i);
    // The first test bounds the copy from the file. The second keeps virtual_size - raw_size from
    // wrapping in the zero fill below.
    if (uint64_t(s.raw_address) + s.raw_size > g_xbe_length || s.raw_size > s.virtual_size)
      pilot_stop("invalid section payload", s.virtual_address);
    if (s.flags & PILOT_SECTION_EXECUTABLE) {
      const uint64_t end = uint64_t(s.virtual_address) + s.virtual_size;
      if (s.virtual_address < low) low = s.virtual_address;
      // The end is computed in 64 bits and clamped: a section at 0xFFFFF000 of size 0x2000 ends at
      // 0x100001000 and is recorded as 0xFFFFFFFF.
      if (end > high) high = end > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(end);
    }
    if (s.flags & PILOT_SECTION_PRELOAD) {
      if (s.virtual_size) {
        pilot_vm_commit(s.virtual_address, s.virtual_size);
        std::memcpy(pilot_guest_ptr(s.virtual_address), g_xbe + s.raw_address, s.raw_size);
        // The part of the section with no file data must read as zero. A raw size of 0x300 in a
        // virtual size of 0x1000 clears the last 0xD00 bytes.
        std::memset(pilot_guest_ptr(s.virtual_address) + s.raw_size, 0, s.virtual_size - s.raw_size);
      }
      ++g_preloaded;
      pilot_guest_write_u32(guest_header_of(i) + XBE_SECTION_REFERENCE_COUNT, 1);
    }
  }
  pilot_code_range_low = low;
  pilot_code_range_high = high;
  return g_preloaded;
}

void pilot_image_bind_imports(const pilot_kernel_import_row* imports, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t slot = imports[i].slot_address, ordinal = imports[i].ordinal;
    // Each slot first gets a thunk address derived from its ordinal, so ordinal 5 yields the base
    // plus 20. Cases for data exports then overwrite it with the address of real guest data; the
    // remaining ordinals keep the thunk.
    pilot_guest_write_u32(slot, PILOT_KERNEL_THUNK_BASE + 4 * ordinal);
    switch (ordinal) {
      case XBOX_KERNEL_HalRegisterShutdownNotification:
        // The slot keeps its thunk address here; only the list has to exist before the guest can
        // register anything.
        bind_shutdown_list();
        break;
      case XBOX_KERNEL_XboxHDKey:
        load_keys(ordinal);
        pilot_guest_write_u32(slot, PILOT_PAGE_KEYS + PILOT_KEYS_HD_KEY);
        break;
      case XBOX_KERNEL_XboxSignatureKey:
        load_keys(ordinal);
        pilot_guest_write_u32(slot, PILOT_PAGE_KEYS + PILOT_KEYS_SIGNATURE_KEY);
        break;
      case XBOX_KERNEL_XboxAlternateSignatureKeys:
        load_keys(ordinal);
        pilot_guest_write_u32(slot, PILOT_PAGE_KEYS + PILOT_KEYS_ALTERNATE_SIGNATURE_KEYS);
        break;
      case XBOX_KERNEL_PsThreadObjectType:
        pilot_guest_write_u32(slot, PILOT_THREAD_OBJECT_TYPE);
        break;
      case XBOX_KERNEL_LaunchDataPage:
        pilot_vm_commit(PILOT_PAGE_LAUNCH_DATA, k_page);
        // The slot points to this word rather than holding the value itself, so a guest that
        // follows the slot reads zero, meaning no launch data.
        pilot_guest_write_u32(PILOT_PAGE_LAUNCH_DATA, 0);
        pilot_guest_write_u32(slot, PILOT_PAGE_LAUNCH_DATA);
        break;
      case XBOX_KERNEL_HalBootSMCVideoMode:
        pilot_vm_commit(PILOT_PAGE_VIDEO_MODE, k_page);
        pilot_guest_write_u32(PILOT_PAGE_VIDEO_MODE, 6);
        pilot_guest_write_u32(slot, PILOT_PAGE_VIDEO_MODE);
        std::fprintf(stderr, "[CONFIG] HalBootSMCVideoMode=6 (composite AV pack)\n");
        break;
      case XBOX_KERNEL_XboxHardwareInfo:
        pilot_vm_commit(PILOT_PAGE_HARDWARE_INFO, k_page);
        pilot_guest_write_u32(PILOT_PAGE_HARDWARE_INFO + PILOT_HARDWARE_FLAGS, 0);
        *pilot_guest_ptr(PILOT_PAGE_HARDWARE_INFO + PILOT_HARDWARE_GPU_REVISION) = 0xA1;
        *pilot_guest_ptr(PILOT_PAGE_HARDWARE_INFO + PILOT_HARDWARE_MCP_REVISION) = 0xB1;
        pilot_guest_write_u32(slot, PILOT_PAGE_HARDWARE_INFO);
        break;
      default:
        break;
    }
  }
}

// Builds the table of which sections and pages are in use. It needs the headers already in guest
// memory, because it writes counters there, and it stops if the table already exists.
void pilot_image_build_residency() {
  pilot_section_residency& t = pilot_residency;
  const uint32_t count = pilot_xbe_read_u32(XBE_HEADER_SECTION_COUNT);
  if (t.sections || count == 0 || count > PILOT_SECTION_MAX)
    pilot_stop("invalid section residency initialization", count);
  const uint32_t base = pilot_xbe_read_u32(XBE_HEADER_BASE_ADDRESS),
                 headers = pilot_xbe_read_u32(XBE_HEADER_SIZE_OF_HEADERS);
  const uint64_t end = uint64_t(base) + pilot_xbe_read_u32(XBE_HEADER_SIZE_OF_IMAGE);
  const uint64_t header_end = uint64_t(base) + headers;
  if (!(base < end) || end > 0x60000000u) pilot_stop("invalid image residency range", base);
  const uint32_t page_base = base & ~(k_page - 1);
  // Rounds up so that a partly used last page counts. Base 0x10800 with image size 0x1000 ends at
  // 0x11800; from page base 0x10000 that makes 2 pages.
  const uint32_t pages = uint32_t((end - page_base + 0xFFF) / k_page);
  auto* records = static_cast<pilot_section_record*>(std::calloc(count, sizeof(pilot_section_record)));
  auto* counts = static_cast<uint16_t*>(std::calloc(pages, sizeof(uint16_t)));
  if (!records || !counts) pilot_stop("section residency allocation failed", count);
  // Pages touched by the headers start at 1, so they stay counted independently of any section.
  // The limit on pages stops a header size larger than the image from writing past the array.
  for (uint64_t p = (base - page_base) / k_page; p < (header_end - page_base + 0xFFF) / k_page && p < pages; ++p)
    counts[p] = 1;
  // A counter must be an aligned 16-bit word lying wholly inside the headers. Sections must start
  // at or after header_end, so counter writes cannot land in section data.
  auto counter_ok = [&](uint32_t a) { return a >= base && (a & 1) == 0 && uint64_t(a) + 2 <= header_end; };
  for (uint32_t i = 0; i < count; ++i) {
    const section_header s = read_section(i);
    const uint64_t s_end = uint64_t(s.virtual_address) + s.virtual_size;
    if (s.virtual_size == 0 || s.virtual_address < header_end || s.raw_size > s.virtual_size || s_end > end ||
        uint64_t(s.raw_address) + s.raw_size > g_xbe_length)
      pilot_stop("invalid section payload/range", i);
    for (uint32_t j = 0; j < i; ++j) {
      const pilot_section_record& o = records[j];
      // Ranges are half-open, so sections that merely touch are accepted: one ending at 0x11800
      // and one starting there pass, even though they share a page.
      if (s.virtual_address < uint64_t(o.virtual_address) + o.virtual_size && o.virtual_address < s_end)
        pilot_stop("overlapping section byte ranges", i);
    }
    if (!counter_ok(s.head_counter)) pilot_stop("section boundary counter outside image headers", s.head_counter);
    if (!counter_ok(s.tail_counter)) pilot_stop("section boundary counter outside image headers", s.tail_counter);
    records[i] = {
        s.virtual_address, s.virtual_size, s.raw_address, s.raw_size, s.head_counter, s.tail_counter, 0, s.flags};
    // All counters are cleared in this pass and raised in a later one. Sections may name the same
    // counter, and clearing it in the same loop as the increments could erase a neighbour's count.
    write_u16(s.head_counter, 0);
    write_u16(s.tail_counter, 0);
    // Drops the count of 1 that pilot_image_map_sections wrote; the next pass sets it again for
    // preload sections.
    pilot_guest_write_u32(guest_header_of(i) + XBE_SECTION_REFERENCE_COUNT, 0);
  }
  auto bump = [](uint32_t address) {
    uint16_t v;
    std::memcpy(&v, pilot_guest_ptr(address), 2);
    if (v == 0xFFFF) pilot_stop("section boundary counter overflow/underflow", address);
    write_u16(address, uint16_t(v + 1));
  };
  for (uint32_t i = 0; i < count; ++i) {
    pilot_section_record& s = records[i];
    if (!(s.flags & PILOT_SECTION_PRELOAD)) continue;
    const uint64_t first = (s.virtual_address - page_base) / k_page;
    // One past the last page touched. With page base 0x10000, a section at 0x11800 of size 0x1000
    // gives first 1 and last 3, so pages 1 and 2 are counted. A page shared by two preload
    // sections is counted once for each.
    const uint64_t last = (uint64_t(s.virtual_address) + s.virtual_size - page_base + 0xFFF) / k_page;
    if (last > pages) pilot_stop("section outside owned image pages", s.virtual_address);
    for (uint64_t p = first; p < last; ++p) ++counts[p];
    s.resident = 1;
    pilot_guest_write_u32(guest_header_of(i) + XBE_SECTION_REFERENCE_COUNT, 1);
    bump(s.head_counter);
    bump(s.tail_counter);
  }
  // The table is filled in only after every check has passed. It takes over both calloc arrays,
  // and a non-null sections pointer marks it as initialized.
  t.sections = records;
  t.section_count = count;
  t.header_table = pilot_xbe_read_u32(XBE_HEADER_SECTION_HEADERS_ADDRESS);
  t.page_counts = counts;
  t.page_base = page_base;
  t.page_count = pages;
  t.finalized = 0;
}

// Entry point for a load, to be called after pilot_xbe_set_image. Mapping comes first because
// copying headers or sections afterwards would overwrite any import slot inside them. Residency
// comes last and sets the reference counts and boundary counters to match the preloaded sections.
void pilot_image_load(const pilot_kernel_import_row* imports, size_t count) {
  const uint32_t preloaded = pilot_image_map_sections();
  pilot_image_bind_imports(imports, count);
  std::fprintf(stderr, "[LOAD] %u preload sections; %u deferred sections\n", preloaded,
               pilot_xbe_read_u32(XBE_HEADER_SECTION_COUNT) - preloaded);
  pilot_image_build_residency();
}

}  // extern "C"

// The utility drive Z:: one of the utility partitions 3..5 per title, chosen
// through a three-slot cache table (least recently used first), cleared when
// it changes hands or the title asks for a clean drive, optionally held in a
// RAM disk of the storage library.
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/session_hooks.h"
#include "runtime/generated/glue.h"
#include "runtime/kernel/files/files_internal.h"

using namespace pilot_files;

namespace {

constexpr uint32_t kTableBytes = PILOT_CACHE_TABLE_BYTES;
constexpr char kCacheName[] = "native-cache-v1.bin";

// Reads a 32-bit word at an offset from the start of the title image. It has to be installed
// before a mount, which stops without it.
uint32_t (*g_xbe_reader)(uint32_t) = nullptr;
// Holds the table in RAM mode. It starts as zeros, and get_table recognises the missing tag and
// sets up an empty table.
uint8_t g_memory_table[kTableBytes] = {};
// Stays open between mounts. pilot_ram_cache_identity swaps it for the new file's handle after a
// successful rename.
host_handle g_cache_file = nullptr;
std::atomic<uint32_t> g_temp_counter{0};

// Slot i stands for partition 3 + i. A higher sequence means more recent use, and it is compared
// once no slot is free.
struct slot_view {
  uint32_t title;
  uint32_t in_use;
  uint64_t sequence;
  uint32_t cluster_bytes;
  uint32_t zero;
};

// Slots are copied to and from the table as whole structs, so the compiler's layout must match the
// stored one exactly.
static_assert(sizeof(slot_view) == PILOT_CACHE_SLOT_BYTES && offsetof(slot_view, in_use) == PILOT_CACHE_SLOT_IN_USE &&
              offsetof(slot_view, sequence) == PILOT_CACHE_SLOT_SEQUENCE &&
              offsetof(slot_view, cluster_bytes) == PILOT_CACHE_SLOT_CLUSTER &&
              offsetof(slot_view, zero) == PILOT_CACHE_SLOT_ZERO);

slot_view read_slot(const uint8_t* table, int i) {
  slot_view s;
  std::memcpy(&s, table + PILOT_CACHE_TABLE_SLOTS + PILOT_CACHE_SLOT_BYTES * i, sizeof s);
  return s;
}
void write_slot(uint8_t* table, int i, const slot_view& s) {
  std::memcpy(table + PILOT_CACHE_TABLE_SLOTS + PILOT_CACHE_SLOT_BYTES * i, &s, sizeof s);
}

uint64_t counter_of(const uint8_t* table) {
  uint64_t c;
  std::memcpy(&c, table + PILOT_CACHE_TABLE_COUNTER, 8);
  return c;
}

// Zeroed slots read as not in use, so the first mount on a fresh table takes slot 0, partition 3.
// The digest is not filled in here; pilot_ram_cache_identity does that when the table is stored.
void fresh_table(uint8_t* table) {
  std::memset(table, 0, kTableBytes);
  std::memcpy(table, "PLOVCCH1", PILOT_RECORD_TAG_BYTES);
}

// A file record open on a partition keeps the partition from being cleared.
bool partition_has_open_files(uint32_t partition) {
  // writable is compared as a partition number, and records with no host handle are skipped. No
  // lock is taken here; the mount code calls this while holding the files lock.
  for (auto& r : state().records)
    if (r.host && r.writable == partition) return true;
  return false;
}

uint32_t read_file_table(uint8_t* table) {
  uint64_t size = 0;
  if (!pilot_storage_file_size(g_cache_file, &size)) return XBOX_STATUS_IO_DEVICE_ERROR;
  // A table of the wrong size is reported as corrupt and not rebuilt, so the mount fails before a
  // partition is cleared on the strength of bad data.
  if (size != kTableBytes) return XBOX_STATUS_FILE_CORRUPT_ERROR;
  host_io_status_block io{};
  int64_t offset = 0;
  uint32_t status =
      pilot_file_services()->read(g_cache_file, nullptr, nullptr, nullptr, &io, table, kTableBytes, &offset, nullptr);
  if (status) return status;
  if (io.information != kTableBytes) return XBOX_STATUS_FILE_CORRUPT_ERROR;
  return pilot_cache_table_validate(table, kTableBytes);
}

// Fills the caller's own copy, so edits made during a mount have no effect until
// pilot_ram_cache_identity stores them.
uint32_t get_table(uint8_t* table) {
  if (pilot_ram_cache_selected()) {
    if (std::memcmp(g_memory_table, "PLOVCCH1", 8) != 0) fresh_table(g_memory_table);
    std::memcpy(table, g_memory_table, kTableBytes);
    return 0;
  }
  if (!g_cache_file) {
    host_wchar name[32];
    wide_from_ascii(kCacheName, name, 32);
    host_handle file = nullptr;
    host_io_status_block io{};
    uint32_t status = pilot_host_create_file(pilot_files_storage_directory(), name,
                                             XBOX_GENERIC_READ | XBOX_GENERIC_WRITE | XBOX_SYNCHRONIZE, 0,
                                             XBOX_FILE_SYNCHRONOUS_IO_NONALERT | XBOX_FILE_NON_DIRECTORY_FILE,
                                             XBOX_FILE_OPEN_IF, XBOX_FILE_ATTRIBUTE_NORMAL, nullptr, &file, &io);
    if (status) return status;
    // Must be set before the fresh table is stored: that call renames a complete file over the
    // empty one just created, then closes this handle and keeps the new one.
    g_cache_file = file;
    if (io.information == XBOX_FILE_CREATED) {
      fresh_table(table);
      return pilot_ram_cache_identity(table);
    }
  }
  return read_file_table(table);
}

}  // namespace

extern "C" {

void pilot_files_set_xbe_reader(uint32_t (*read_u32)(uint32_t offset)) { g_xbe_reader = read_u32; }
pilot_files_xbe_reader pilot_files_installed_xbe_reader() { return g_xbe_reader; }

int pilot_ram_cache_selected() {
  // The environment is read once and the choice then stays fixed, so the table can't move between
  // RAM and file during a run. Unset and "0" mean file mode, "1" means RAM, and other values stop
  // the program.
  static const int selected = [] {
    const char* value = std::getenv("PLOV_PILOT_RAM_CACHE");
    if (!value || std::strcmp(value, "0") == 0) return 0;
    if (std::strcmp(value, "1") == 0) return 1;
    pilot_stop("invalid RAM cache selection", uint32_t(std::strlen(value)));
  }();
  return selected;
}

// Seals the table and stores it. In file mode the table goes to a temporary
// file that is flushed and renamed over the cache file, so a crash leaves the
// old table or the new one; the renamed handle becomes the kept cache file.
uint32_t pilot_ram_cache_identity(uint8_t* table) {
  // The digest goes into the caller's table in place and covers the bytes before it, so this must
  // run again after every change to a slot or the counter.
  uint32_t status =
      host_hash(HOST_HASH_SHA256, nullptr, 0, table, PILOT_CACHE_TABLE_DIGEST, table + PILOT_CACHE_TABLE_DIGEST, 32);
  if (status) return status;
  if (pilot_ram_cache_selected()) {
    std::memcpy(g_memory_table, table, kTableBytes);
    return 0;
  }
  host_handle directory = pilot_files_storage_directory();
  char temp[96];
  std::snprintf(temp, sizeof temp, "%s.%lu.%ld.tmp", kCacheName, static_cast<unsigned long>(getpid()),
                static_cast<long>(g_temp_counter.fetch_add(1)));
  host_wchar wide_temp[96];
  wide_from_ascii(temp, wide_temp, 96);
  host_handle file = nullptr;
  host_io_status_block io{};
  // Read access is asked for because this handle later serves read_file_table; delete access is
  // needed for the rename and for removal after a failure.
  status = pilot_host_create_file(directory, wide_temp,
                                  XBOX_GENERIC_READ | XBOX_GENERIC_WRITE | XBOX_SYNCHRONIZE | XBOX_DELETE, 0,
                                  XBOX_FILE_SYNCHRONOUS_IO_NONALERT | XBOX_FILE_NON_DIRECTORY_FILE, XBOX_FILE_CREATE,
                                  XBOX_FILE_ATTRIBUTE_NORMAL, nullptr, &file, &io);
  if (status) return status;
  pilot_bound_file_services* services = pilot_file_services();
  int64_t offset = 0;
  status = services->write(file, nullptr, nullptr, nullptr, &io, table, kTableBytes, &offset, nullptr);
  if (!status && io.information != kTableBytes) status = XBOX_STATUS_IO_DEVICE_ERROR;
  if (!status) status = services->flush(file, &io);
  if (!status) {
    alignas(8)
        uint8_t rename[offsetof(host_file_rename_information, name) + sizeof kCacheName * sizeof(host_wchar)] = {};
    // The 19-character name gives 38 bytes, leaving out the terminator.
    uint32_t replace = 1, name_bytes = uint32_t((sizeof kCacheName - 1) * 2);
    std::memcpy(rename + offsetof(host_file_rename_information, replace_if_exists), &replace, 4);
    std::memcpy(rename + offsetof(host_file_rename_information, root_directory), &directory, sizeof directory);
    std::memcpy(rename + offsetof(host_file_rename_information, name_length), &name_bytes, 4);
    auto* target = reinterpret_cast<host_wchar*>(rename + offsetof(host_file_rename_information, name));
    for (size_t i = 0; i < sizeof kCacheName; ++i) target[i] = host_wchar(kCacheName[i]);
    status = services->set_information(file, &io, rename, sizeof rename, XBOX_FILE_RENAME_INFORMATION);
  }
  if (status) {
    // On failure the temporary file is deleted as its handle closes, and g_cache_file still refers
    // to the earlier table.
    uint8_t dispose = 1;
    services->set_information(file, &io, &dispose, 1, XBOX_FILE_DISPOSITION_INFORMATION);
    pilot_close_handle(file);
    return status;
  }
  // The old handle refers to the file that was just replaced, so keeping it would make later reads
  // return the old table.
  if (g_cache_file) pilot_close_handle(g_cache_file);
  g_cache_file = file;
  return 0;
}

uint32_t pilot_utility_clear_partition(uint32_t partition) {
  if (partition < 3 || partition > 5 || !pilot_files_partition_root(partition)) return XBOX_STATUS_NO_MEDIA_IN_DEVICE;
  if (storage_mounted() && pilot_storage_is_bound(pilot_files_partition_root(partition))) {
    if (partition_has_open_files(partition)) return XBOX_STATUS_SHARING_VIOLATION;
    // Storage may decline the request by leaving handled false, and the host directory is then
    // cleared instead.
    bool handled = false;
    uint32_t status = storage_clear_partition(partition, &handled);
    if (handled) return status;
  }
  files_state& s = state();
  wchar_t expected[32800];
  // Builds the path this partition should have, so it can be compared with where the handle really
  // points before anything is deleted. For storage path /data/store and partition 4 the result is
  // /data/store/Partition4 once the separators are changed.
  if (std::swprintf(expected, 32800, L"%ls\\Partition%u", s.storage_path, partition) < 0)
    return XBOX_STATUS_INVALID_PARAMETER;
  for (wchar_t* p = expected; *p; ++p)
    if (*p == L'\\') *p = L'/';
  // Static to keep this large buffer off the stack. Calls share it and so must not overlap; the
  // mount code runs under the files lock.
  static host_wchar final_path[32768];
  const uint32_t n = host_get_final_path_w(pilot_files_partition_root(partition), final_path, 32768, 0);
  if (n < 1 || n > 32767 || std::wcscmp(final_path, expected) != 0) return XBOX_STATUS_ACCESS_DENIED;
  if (partition_has_open_files(partition)) return XBOX_STATUS_SHARING_VIOLATION;
  return pilot_file_delete_tree(pilot_files_partition_root(partition), 0);
}

void pilot_mount_utility_drive(pilot_title_last_error_routine last_error) {
  const uint32_t esp = pilot_guest_ctx.esp;
  uint32_t clean = 0;
  if (!guest_read(esp + 4, &clean, 4)) pilot_stop("utility drive arguments outside guest stack", esp);
  if (!g_xbe_reader) pilot_stop("invalid title certificate for cache mount", 0);
  const uint32_t base = g_xbe_reader(XBE_HEADER_BASE_ADDRESS), headers = g_xbe_reader(XBE_HEADER_SIZE_OF_HEADERS),
                 certificate = g_xbe_reader(XBE_HEADER_CERTIFICATE_ADDRESS);
  // The first test keeps the subtraction from wrapping, and the 64-bit sum can't overflow.
  // Together they make sure the four title ID bytes lie inside the headers before they are read.
  if (certificate < base || uint64_t(certificate - base) + XBE_CERTIFICATE_TITLE_ID + 4 > headers)
    pilot_stop("invalid title certificate for cache mount", certificate);
  const uint32_t title = g_xbe_reader(certificate - base + XBE_CERTIFICATE_TITLE_ID);
  const uint32_t flags = g_xbe_reader(XBE_HEADER_INITIALIZATION_FLAGS);
  uint32_t partition = 0;
  uint32_t status = 0;
  pilot_files_lock();
  // The loop body runs once; break serves as the common exit, so each failure still reaches the
  // unlock and the status report below.
  do {
    if (flags & 0xC0000000u) {
      status = XBOX_STATUS_NOT_SUPPORTED;
      break;
    }
    if ((status = namespace_link_available("\\??\\Z:"))) break;
    if (!pilot_files_storage_directory()) {
      status = XBOX_STATUS_NO_MEDIA_IN_DEVICE;
      break;
    }
    uint8_t table[kTableBytes];
    if ((status = get_table(table))) break;
    int chosen = -1;
    bool clear = false;
    // A slot the title already owns comes first, and its files are kept unless the title asked for
    // a clean drive.
    for (int i = 0; i < 3 && chosen < 0; ++i) {
      slot_view s = read_slot(table, i);
      if (s.in_use && s.title == title) {
        chosen = i;
        clear = clean != 0;
      }
    }
    for (int i = 0; i < 3 && chosen < 0; ++i)
      if (!read_slot(table, i).in_use) {
        chosen = i;
        // A free slot's partition may still hold files from an earlier owner or an unfinished
        // clear.
        clear = true;
      }
    if (chosen < 0) {
      chosen = 0;
      // Picks the lowest sequence, and the lower slot on a tie: sequences 7, 5 and 9 choose slot
      // 1, which is partition 4.
      for (int i = 1; i < 3; ++i)
        if (read_slot(table, i).sequence < read_slot(table, chosen).sequence) chosen = i;
      clear = true;
    }
    const uint32_t target = 3 + uint32_t(chosen);
    if (!pilot_files_partition_root(target)) {
      status = XBOX_STATUS_NO_MEDIA_IN_DEVICE;
      break;
    }
    if (pilot_ram_cache_selected()) {
      uint32_t existing = 0;
      if (partition_has_open_files(target)) {
        status = XBOX_STATUS_SHARING_VIOLATION;
        break;
      }
      // The RAM disk is attached on first use and then stays tied to that partition; a later mount
      // that picks a different one is refused.
      if (!storage_ram_cache_exists(&existing)) {
        if ((status = storage_attach_ram_cache(target))) break;
      } else if (existing != target) {
        status = XBOX_STATUS_NOT_SUPPORTED;
        break;
      }
    }
    const uint64_t counter = counter_of(table);
    // One more step would wrap to 0 and make the newest slot look the oldest. The test comes
    // before the clear, so nothing is lost when it fails.
    if (counter == ~0ull) {
      status = XBOX_STATUS_INTEGER_OVERFLOW;
      break;
    }
    if (clear) {
      slot_view s = read_slot(table, chosen);
      // The slot is stored as free before its files are deleted. If the clear fails or is cut
      // short, the next mount finds a free slot and clears it again, and no title is handed a
      // half-cleared partition.
      s.in_use = 0;
      s.title = 0;
      s.cluster_bytes = 0;
      write_slot(table, chosen, s);
      if ((status = pilot_ram_cache_identity(table))) break;
      if ((status = pilot_utility_clear_partition(target))) break;
    }
    // The slot and the table counter take the same new value: with the counter at 9 both become
    // 10, making this slot the most recent.
    write_slot(table, chosen, slot_view{title, 1, counter + 1, 16384, 0});
    const uint64_t next = counter + 1;
    std::memcpy(table + PILOT_CACHE_TABLE_COUNTER, &next, 8);
    if ((status = pilot_ram_cache_identity(table))) break;
    char link_target[64];
    std::snprintf(link_target, sizeof link_target, "\\Device\\Harddisk0\\Partition%u", target);
    // The link comes last, so Z: appears after the partition is ready and the table is stored.
    if ((status = pilot_namespace_link("\\??\\Z:", link_target))) break;
    partition = target;
  } while (false);
  pilot_files_unlock();
  std::fprintf(stderr, "[UTILITY DRIVE] title=%08x clean=%u partition=%u status=%08x\n", title, clean,
               status ? 0 : partition, status);
  if (status) {
    // Runs after the files lock is released, so the title's callback does not execute while it is
    // held.
    pilot_glue_call_last_error(last_error, status, "cache LastError callback ABI mismatch");
    pilot_guest_ctx.eax = 0;
  } else {
    pilot_guest_ctx.eax = 1;
  }
  // Removes the return address and the one argument, counting from the esp saved on entry.
  pilot_guest_ctx.esp = esp + 8;
}

}  // extern "C"

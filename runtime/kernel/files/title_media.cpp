// The title media: identity of the installed content ("default.xbe" against
// the build's digest), its size in 2048-byte sectors for volume queries,
// resident media (the content held in host memory) and slow-call profiling.
#include <strings.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/core/fatal_stop.h"
#include "runtime/kernel/files/files_internal.h"

using namespace pilot_files;

namespace {

// UTF-8 path of the content directory, shared by pilot_media_verify_content and
// pilot_resident_media_start; while it is empty, both give up at once.
std::string g_content_path;
// Compared as text with lowercase hex, so a digest stored in uppercase never matches, and neither
// does an empty one.
std::string g_expected_digest;
// The executable's handle from the last successful verification; it stays open until a later
// success replaces it.
host_handle g_default_xbe = nullptr;

}  // namespace

extern "C" {

// Stores copies, with null treated as an empty string. It neither checks the path nor touches the
// disk; that happens in the verify and start calls, so it has to run before them.
void pilot_media_set_content(const char* utf8_path, const char* expected_digest_hex) {
  g_content_path = utf8_path ? utf8_path : "";
  g_expected_digest = expected_digest_hex ? expected_digest_hex : "";
}

// Opens the content directory unless a root is already set, hashes default.xbe with SHA-256 and
// compares the result with the expected digest. Only a match installs the directory as title media
// root and keeps the file handle; other outcomes return a status and close whatever this call
// opened.
uint32_t pilot_media_verify_content() {
  if (g_content_path.empty()) return XBOX_STATUS_NO_MEDIA_IN_DEVICE;
  files_state& s = state();
  // Remembers who owns the directory handle: an existing root belongs to the shared state and must
  // survive a failed verification, while one opened below must be closed on failure.
  const bool had_root = s.title_media_root != nullptr;
  host_handle directory = s.title_media_root;
  if (!directory) {
    // UTF-16 never needs more units than UTF-8 needs bytes, so the byte length plus one for the
    // terminator is always enough.
    std::vector<host_wchar> wide(g_content_path.size() + 1);
    if (host_utf8_to_wide(HOST_CP_UTF8, 8, g_content_path.c_str(), -1, wide.data(), int32_t(wide.size())) == 0)
      return XBOX_STATUS_INVALID_PARAMETER;
    directory = host_create_file_w(
        wide.data(), XBOX_SYNCHRONIZE | XBOX_FILE_READ_ATTRIBUTES | XBOX_FILE_TRAVERSE | XBOX_FILE_LIST_DIRECTORY,
        XBOX_FILE_SHARE_READ, nullptr, HOST_OPEN_EXISTING, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (directory == HOST_INVALID_HANDLE || !directory) {
      uint32_t e = host_get_last_error();
      return e == 5    ? XBOX_STATUS_ACCESS_DENIED
             : e == 32 ? XBOX_STATUS_SHARING_VIOLATION
                       : XBOX_STATUS_OBJECT_PATH_NOT_FOUND;
    }
    host_file_information info{};
    if (!host_get_file_information(directory, &info) || !(info.attributes & XBOX_FILE_ATTRIBUTE_DIRECTORY)) {
      CloseHandle(directory);
      return XBOX_STATUS_NOT_A_DIRECTORY;
    }
  }
  // Shared failure exit: closes the file if there is one, and the directory only when this call
  // opened it.
  auto fail = [&](uint32_t status, host_handle file) {
    if (!had_root) {
      if (file) CloseHandle(file);
      CloseHandle(directory);
    } else if (file) {
      CloseHandle(file);
    }
    return status;
  };
  static const host_wchar kXbe[] = L"default.xbe";
  host_handle file = nullptr;
  host_io_status_block io{};
  uint32_t status = pilot_host_open_file(directory, kXbe, XBOX_GENERIC_READ | XBOX_SYNCHRONIZE, XBOX_FILE_SHARE_READ,
                                         XBOX_FILE_NON_DIRECTORY_FILE | XBOX_FILE_SYNCHRONOUS_IO_NONALERT, &file, &io);
  if (status) return fail(status, nullptr);
  host_hash_object* hash = nullptr;
  if (host_hash_create(HOST_HASH_SHA256, &hash, nullptr, 0, nullptr, 0, 0))
    pilot_stop("media hash initialization failed", 0);
  std::vector<uint8_t> chunk(65536);
  pilot_bound_file_services* services = pilot_file_services();
  for (int64_t offset = 0;;) {
    status =
        services->read(file, nullptr, nullptr, nullptr, &io, chunk.data(), uint32_t(chunk.size()), &offset, nullptr);
    // Reading ends on either form of end of file: the explicit status, or a success that
    // transferred no bytes.
    if (status == XBOX_STATUS_END_OF_FILE || (status == 0 && io.information == 0)) break;
    if (status) {
      host_hash_destroy(hash);
      return fail(status, file);
    }
    if (host_hash_update(hash, chunk.data(), io.information, 0)) pilot_stop("media hashing failed", 0);
    // Advances by the bytes actually transferred, not the chunk size, so a short read neither
    // skips nor repeats data.
    offset += int64_t(io.information);
  }
  uint8_t digest[32];
  if (host_hash_finish(hash, digest, 32, 0)) pilot_stop("media hash finalization failed", 0);
  host_hash_destroy(hash);
  char hex[65];
  // Each pass writes two digits and a terminator that the next pass overwrites. The last one
  // starts at 62 and puts its terminator at 64, the final element of hex.
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  if (g_expected_digest != hex) return fail(XBOX_STATUS_WRONG_VOLUME, file);
  // From here the directory handle belongs to the files state, so it must not be closed in this
  // function any more.
  if (!had_root) pilot_files_set_title_media_root(directory);
  if (g_default_xbe) CloseHandle(g_default_xbe);
  g_default_xbe = file;
  return XBOX_STATUS_SUCCESS;
}

// Adds the tree's size in 2048-byte sectors to *sectors, recursing into subdirectories, and
// returns 0 on success. The caller must initialise the total, and should discard it on failure
// because it may already hold a partial sum. Malformed record layouts stop the process, whereas
// unsupported content returns a status.
uint32_t pilot_file_content_metadata(host_handle directory, uint32_t depth, uint64_t* sectors) {
  // Limits recursion to 64 levels, and keeps the increment for the directory itself from wrapping
  // to zero.
  if (depth >= 64 || *sectors == ~0ull) return XBOX_STATUS_NOT_SUPPORTED;
  *sectors += 1;
  pilot_bound_file_services* services = pilot_file_services();
  // Each recursion level needs its own buffer, because the parent is still walking its records
  // while a child directory is counted.
  std::vector<uint8_t> buffer(16384);
  // Only the first query sets the restart flag; later ones continue the listing where the previous
  // batch ended.
  for (bool first = true;; first = false) {
    host_io_status_block io{};
    uint32_t status = services->query_directory(directory, nullptr, nullptr, nullptr, &io, buffer.data(), 16384,
                                                XBOX_FILE_DIRECTORY_INFORMATION, 0, nullptr, first ? 1 : 0);
    // The buffer and status block are locals read right after the call, so a query that completes
    // later cannot be handled.
    if (status == XBOX_STATUS_PENDING) pilot_stop("content capacity requires synchronous metadata owner", depth);
    if (status == XBOX_STATUS_NO_MORE_FILES) return 0;
    if (status) return status;
    if (io.information < XBOX_FILE_DIRECTORY_NAME || io.information > 16384)
      pilot_stop("invalid content metadata completion", depth);
    const uint64_t data = io.information;
    for (uint64_t at = 0;;) {
      if (at + XBOX_FILE_DIRECTORY_NAME > data) pilot_stop("content metadata record outside completion", depth);
      const uint8_t* e = buffer.data() + at;
      uint32_t next, attributes, name_bytes;
      int64_t end_of_file;
      // Fields are copied out with memcpy, so the byte buffer needs no particular alignment for
      // these types.
      std::memcpy(&next, e + XBOX_FILE_DIRECTORY_NEXT_ENTRY, 4);
      std::memcpy(&end_of_file, e + XBOX_FILE_DIRECTORY_END_OF_FILE, 8);
      std::memcpy(&attributes, e + XBOX_FILE_DIRECTORY_ATTRIBUTES, 4);
      std::memcpy(&name_bytes, e + XBOX_FILE_DIRECTORY_NAME_BYTES, 4);
      // Name lengths are in bytes and must be even. The largest accepted is 518, giving 259
      // characters plus the terminator, which exactly fills name[260]. The last test keeps the
      // name inside the returned data.
      if ((name_bytes & 1) || name_bytes > 519 || at + XBOX_FILE_DIRECTORY_NAME + name_bytes > data)
        return XBOX_STATUS_NAME_TOO_LONG;
      const uint32_t chars = name_bytes / 2;
      host_wchar name[260];
      for (uint32_t i = 0; i < chars; ++i) {
        uint16_t unit;
        std::memcpy(&unit, e + XBOX_FILE_DIRECTORY_NAME + 2 * i, 2);
        name[i] = unit;
      }
      name[chars] = 0;
      // The entries for the directory itself and its parent must be skipped, or the recursion
      // would count the same directories again.
      const bool dot = (chars == 1 && name[0] == '.') || (chars == 2 && name[0] == '.' && name[1] == '.');
      if (!dot) {
        if (chars == 0) return XBOX_STATUS_INVALID_PARAMETER;
        // An embedded null would cut the name short and a separator would turn it into a path, so
        // the open below could reach something other than this entry.
        for (uint32_t i = 0; i < chars; ++i)
          if (name[i] == 0 || name[i] == '\\' || name[i] == '/') return XBOX_STATUS_INVALID_PARAMETER;
        // A reparse point can lead outside the tree or back into it, so the whole count is refused
        // rather than following or skipping it.
        if (attributes & XBOX_FILE_ATTRIBUTE_REPARSE_POINT) return XBOX_STATUS_NOT_SUPPORTED;
        if (attributes & XBOX_FILE_ATTRIBUTE_DIRECTORY) {
          host_handle child = nullptr;
          host_io_status_block oio{};
          status =
              pilot_host_open_file(directory, name, XBOX_SYNCHRONIZE | XBOX_FILE_LIST_DIRECTORY, XBOX_FILE_SHARE_READ,
                                   XBOX_FILE_DIRECTORY_FILE | XBOX_FILE_SYNCHRONOUS_IO_NONALERT, &child, &oio);
          if (status) return status;
          status = pilot_file_content_metadata(child, depth + 1, sectors);
          // The child is closed before its status is checked, so a failed subtree does not leak
          // the handle.
          if (!pilot_close_handle(child)) pilot_stop("content capacity child close failed", depth);
          if (status) return status;
        } else {
          if (end_of_file < 0) return XBOX_STATUS_INVALID_PARAMETER;
          // Rounds up to whole sectors: 2048 bytes take 1, 2049 bytes take (2049 + 2047) / 2048 =
          // 2, and an empty file takes none.
          const uint64_t add = (uint64_t(end_of_file) + 2047) / 2048;
          // An unsigned sum smaller than its starting value means the total has wrapped.
          if (*sectors + add < *sectors) return XBOX_STATUS_INVALID_PARAMETER;
          *sectors += add;
        }
      }
      if (next == 0) break;
      // Each step must be a multiple of 8 and long enough to pass the current name, so the walk
      // always moves forward and records cannot overlap.
      if ((next & 7) || next < 64 + name_bytes) pilot_stop("invalid content metadata record chain", depth);
      if (at + next >= data) pilot_stop("content metadata record outside completion", depth);
      at += next;
    }
  }
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Resident media
// ---------------------------------------------------------------------------

namespace {

constexpr uint32_t kMaxItems = 8192;

// One file held in memory. info carries the volume serial and file index that resident_lookup
// matches on. memory is null for an empty file; otherwise loaded equals size once the item is in
// the list.
struct resident_item {
  host_handle file;
  host_file_information info;
  uint8_t* memory;
  uint64_t loaded;
  uint64_t size;
};

// Settings, loaded items and counters of the resident media. The items are filled before ready is
// set, and readers index them without a lock.
struct resident_state {
  uint32_t budget_mib = 0;
  // Up to eight lowercase extensions, each with its dot and terminator, hence at most 11
  // characters.
  char extensions[8][12] = {};
  uint32_t extension_count = 0;
  // Set by the first preload and not cleared by teardown, so the configuration is frozen from then
  // on.
  bool preloaded = false;
  std::vector<resident_item> items;
  uint64_t loaded_bytes = 0;
  std::atomic<bool> ready{false};
  std::atomic<uint64_t> served_reads{0};
  std::atomic<uint64_t> served_bytes{0};
  uint32_t exclusions = 0;
};
resident_state g_resident;

// Tests the text from the last dot onward against the configured extensions. Only the file name is
// folded to lowercase, which relies on configure accepting nothing but lowercase letters. With
// ".abc" configured, "INTRO.ABC" matches but "intro.abc.tmp" does not.
bool excluded(const host_wchar* name) {
  const host_wchar* dot = nullptr;
  for (const host_wchar* p = name; *p; ++p)
    if (*p == '.') dot = p;
  if (!dot) return false;
  for (uint32_t i = 0; i < g_resident.extension_count; ++i) {
    const char* ext = g_resident.extensions[i];
    size_t k = 0;
    for (; ext[k] && dot[k]; ++k) {
      host_wchar c = dot[k];
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      if (c != host_wchar(static_cast<unsigned char>(ext[k]))) break;
    }
    // Both strings must end together, so ".ab" and ".abcd" do not match ".abc".
    if (ext[k] == 0 && dot[k] == 0) return true;
  }
  return false;
}

}  // namespace

namespace pilot_files {

// The acquire load pairs with the release store in pilot_resident_media_start: a thread that sees
// true also sees the completed item list.
bool resident_active() { return g_resident.ready.load(std::memory_order_acquire); }

// Finds the item by file identity rather than by name, so a file opened through another path still
// matches. Returns its index, or -1 when nothing matches, the media is not ready or the query
// fails.
int32_t resident_lookup(host_handle file) {
  if (!resident_active()) return -1;
  host_file_information info{};
  if (!host_get_file_information(file, &info)) return -1;
  for (size_t i = 0; i < g_resident.items.size(); ++i) {
    const host_file_information& k = g_resident.items[i].info;
    if (k.volume_serial == info.volume_serial && k.index_high == info.index_high && k.index_low == info.index_low)
      return int32_t(i);
  }
  return -1;
}

// Tries to serve a read from memory. A return of 1 means the call is settled and *status holds the
// outcome; 0 means nothing was copied and the caller has to read by other means.
int resident_read(file_record* record, host_io_status_block* io, void* destination, uint32_t length, int64_t offset,
                  uint32_t* status) {
  if (record->resident < 0 || size_t(record->resident) >= g_resident.items.size() || record->no_buffering ||
      length == 0 || offset < 0)
    return 0;
  const resident_item& item = g_resident.items[size_t(record->resident)];
  if (uint64_t(offset) >= item.size) {
    *status = XBOX_STATUS_END_OF_FILE;
    return 1;
  }
  uint64_t n = length;
  // Clips a read that crosses the end: with size 1000, offset 900 and length 200, n becomes 100.
  if (uint64_t(offset) + n > item.size) n = item.size - uint64_t(offset);
  if (uint64_t(offset) + n > item.loaded || !item.memory) return 0;
  std::memcpy(destination, item.memory + offset, n);
  // A synchronous handle has a current position that a real read would have moved. The copy
  // bypasses the host file, so the position is set explicitly for later reads that depend on it.
  if (!record->asynchronous) {
    int64_t position = offset + int64_t(n);
    host_io_status_block pio{};
    uint32_t s =
        pilot_file_services()->set_information(record->host, &pio, &position, 8, XBOX_FILE_POSITION_INFORMATION);
    if (s) {
      *status = s;
      return 1;
    }
  }
  io->status = 0;
  io->information = n;
  g_resident.served_reads.fetch_add(1);
  g_resident.served_bytes.fetch_add(n);
  *status = 0;
  return 1;
}

}  // namespace pilot_files

extern "C" {

// Accepts a budget of up to 1536 MiB and up to eight excluded extensions, returning 1 if stored.
// It must be called before the preload. A budget of zero is accepted here but makes
// pilot_resident_media_start return 0.
int pilot_resident_media_configure(uint32_t budget_mib, const char* const* extensions, uint32_t count) {
  if (g_resident.preloaded || budget_mib > 1536 || count > 8 || (!extensions && count)) return 0;
  // Validation fills a local copy first, so a rejected call leaves the previous settings intact.
  char stored[8][12] = {};
  for (uint32_t i = 0; i < count; ++i) {
    const char* e = extensions[i];
    if (!e || e[0] != '.') return 0;
    size_t n = std::strlen(e);
    // Requires a dot and at least one letter; 11 characters plus the terminator fill a 12-byte
    // slot.
    if (n < 2 || n > 11) return 0;
    for (size_t k = 1; k < n; ++k)
      if (e[k] < 'a' || e[k] > 'z') return 0;
    std::memcpy(stored[i], e, n + 1);
  }
  g_resident.budget_mib = budget_mib;
  std::memcpy(g_resident.extensions, stored, sizeof stored);
  g_resident.extension_count = count;
  return 1;
}

int pilot_resident_media_ready(uint32_t* ready) {
  const bool r = resident_active();
  if (ready) *ready = r ? 1 : 0;
  return r ? 1 : 0;
}

// Loads a directory tree into memory, depth first, and returns 1 only if everything not excluded
// was loaded. On failure, items already loaded stay in the list; pilot_resident_media_start then
// releases them through teardown.
int pilot_resident_preload(const host_wchar* directory, uint32_t depth) {
  const size_t length = wide_length(directory);
  if (depth > 16 || length > 32000) return 0;
  g_resident.preloaded = true;
  std::vector<host_wchar> pattern(directory, directory + length);
  pattern.push_back('\\');
  pattern.push_back('*');
  pattern.push_back(0);
  host_find_data found{};
  host_handle search = host_find_first_w(pattern.data(), &found);
  if (search == HOST_INVALID_HANDLE || !search) return 0;
  int result = 1;
  do {
    const host_wchar* name = found.name;
    // In this do-while loop, continue still evaluates the condition, so the search moves to the
    // next entry.
    if ((name[0] == '.' && name[1] == 0) || (name[0] == '.' && name[1] == '.' && name[2] == 0)) continue;
    if (found.attributes & XBOX_FILE_ATTRIBUTE_REPARSE_POINT) {
      result = 0;
      break;
    }
    const size_t name_length = wide_length(name);
    if (length + 1 + name_length > 0x7FFF) {
      result = 0;
      break;
    }
    std::vector<host_wchar> path(directory, directory + length);
    path.push_back('\\');
    path.insert(path.end(), name, name + name_length);
    path.push_back(0);
    if (found.attributes & XBOX_FILE_ATTRIBUTE_DIRECTORY) {
      if (!pilot_resident_preload(path.data(), depth + 1)) {
        result = 0;
        break;
      }
      continue;
    }
    if (excluded(name)) {
      ++g_resident.exclusions;
      continue;
    }
    const uint64_t size = (uint64_t(found.size_high) << 32) | found.size_low;
    const uint64_t budget = uint64_t(g_resident.budget_mib) << 20;
    // Comparing with the remaining budget avoids an overflowing sum. The subtraction cannot wrap,
    // since loaded_bytes grows only by sizes that passed this test; a file that fits exactly is
    // accepted.
    if (g_resident.items.size() >= kMaxItems || size > budget - g_resident.loaded_bytes) {
      result = 0;
      break;
    }
    host_handle file =
        host_create_file_w(path.data(), XBOX_GENERIC_READ, XBOX_FILE_SHARE_READ, nullptr, HOST_OPEN_EXISTING,
                           HOST_FILE_FLAG_SEQUENTIAL_SCAN | HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (!file || file == HOST_INVALID_HANDLE) {
      result = 0;
      break;
    }
    resident_item item{file, {}, nullptr, 0, size};
    // Checks the opened file again, because it may have been replaced or resized since the
    // listing. Its size must still equal the one used for the budget and the allocation.
    if (!host_get_file_information(file, &item.info) ||
        (item.info.attributes & (XBOX_FILE_ATTRIBUTE_DIRECTORY | XBOX_FILE_ATTRIBUTE_REPARSE_POINT)) ||
        ((uint64_t(item.info.size_high) << 32) | item.info.size_low) != size) {
      CloseHandle(file);
      result = 0;
      break;
    }
    // Empty files skip allocation and are still listed; resident_read answers them with end of
    // file before it looks at memory.
    if (size) {
      item.memory = static_cast<uint8_t*>(
          host_virtual_alloc(nullptr, size, HOST_MEM_COMMIT | HOST_MEM_RESERVE, HOST_PAGE_READWRITE));
      bool ok = item.memory != nullptr;
      while (ok && item.loaded < size) {
        // Reads in pieces of at most 4 MiB, so a 10 MiB file takes 4, 4 and 2. A piece that comes
        // back short fails the load.
        uint32_t piece = uint32_t(size - item.loaded < (4u << 20) ? size - item.loaded : (4u << 20));
        uint32_t got = 0;
        ok = ReadFile(file, item.memory + item.loaded, piece, &got, nullptr) && got == piece;
        item.loaded += got;
      }
      uint32_t old = 0;
      // Once filled, the pages become read-only, so a stray write faults instead of silently
      // altering the content.
      if (ok) ok = host_virtual_protect(item.memory, size, HOST_PAGE_READONLY, &old) != 0;
      if (!ok) {
        if (item.memory) host_virtual_free(item.memory, 0, HOST_MEM_RELEASE);
        CloseHandle(file);
        result = 0;
        break;
      }
    }
    g_resident.loaded_bytes += size;
    g_resident.items.push_back(item);
  } while (host_find_next_w(search, &found));
  // The listing must end at its end (host error 18), not on a failure.
  if (result && host_get_last_error() != HOST_ERROR_NO_MORE_FILES) result = 0;
  // Closed only after the last-error test above, since the close could itself change the last
  // error.
  host_find_close(search);
  return result;
}

// Releases memory and handles of all items. It serves both as the cleanup for a failed preload and
// as the exit handler after a successful one.
void pilot_resident_teardown() {
  for (auto& item : g_resident.items) {
    if (item.memory) host_virtual_free(item.memory, 0, HOST_MEM_RELEASE);
    if (item.file) CloseHandle(item.file);
  }
  g_resident.items.clear();
  g_resident.loaded_bytes = 0;
  g_resident.ready.store(false);
}

// Preloads the configured content and publishes it, returning 1 on success. If a check or the
// preload fails, everything loaded is released and the reads are left to normal file I/O.
int pilot_resident_media_start() {
  if (g_resident.budget_mib == 0 || g_content_path.empty() || !g_resident.items.empty()) return 0;
  host_memory_status memory{};
  memory.length = 64;
  std::vector<host_wchar> wide(g_content_path.size() + 1);
  const bool ok_path =
      host_utf8_to_wide(HOST_CP_UTF8, 8, g_content_path.c_str(), -1, wide.data(), int32_t(wide.size())) != 0;
  // Demands 1024 MiB of free physical memory beyond the budget: a budget of 512 requires more than
  // 1536 MiB available.
  const uint64_t needed = (uint64_t(g_resident.budget_mib) + 1024) << 20;
  const uint64_t begin = host_tick_count_ms();
  const uint32_t attributes = ok_path ? host_get_file_attributes_w(wide.data()) : ~0u;
  const bool directory = attributes != HOST_INVALID_FILE_ATTRIBUTES && (attributes & XBOX_FILE_ATTRIBUTE_DIRECTORY) &&
                         !(attributes & XBOX_FILE_ATTRIBUTE_REPARSE_POINT);
  // The preload comes last in the chain, so nothing is loaded unless the path, directory and
  // memory checks have passed.
  if (ok_path && directory && host_global_memory_status(&memory) && memory.available_physical > needed &&
      pilot_resident_preload(wide.data(), 0)) {
    // Must follow the complete preload, as this store is what lets other threads use the items.
    g_resident.ready.store(true, std::memory_order_release);
    std::fprintf(stderr, "[RESIDENT MEDIA] ready files=%u bytes=%llu elapsed_ms=%.3f streaming_exclusions=%u\n",
                 uint32_t(g_resident.items.size()), static_cast<unsigned long long>(g_resident.loaded_bytes),
                 double(host_tick_count_ms() - begin), g_resident.exclusions);
    char views[4] = {};
    if (host_get_env("PLOV_PILOT_RESIDENT_FILE_VIEWS", views, sizeof views) && std::strcmp(views, "1") == 0)
      std::fprintf(stderr, "[RESIDENT MEDIA OWNER] requested=1 available=0 mapped_files=0 mapped_bytes=0\n");
    std::atexit(pilot_resident_teardown);
    return 1;
  }
  pilot_resident_teardown();
  std::fprintf(stderr, "[RESIDENT MEDIA] preload unavailable; original I/O retained\n");
  return 0;
}

// The values are read one after another, so during active reads the two counters may reflect
// slightly different moments.
pilot_resident_stats pilot_resident_statistics() {
  return pilot_resident_stats{uint32_t(g_resident.items.size()), g_resident.loaded_bytes,
                              g_resident.served_reads.load(), g_resident.served_bytes.load()};
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Slow-call profiling
// ---------------------------------------------------------------------------

namespace {
std::atomic<uint32_t> g_slow_reported{0};
// Reads the environment once, on first use, and keeps the answer; later changes to the variable
// have no effect.
int profiling_on() {
  static const int on = [] {
    char value[4] = {};
    return host_get_env("PLOV_PILOT_FILE_PROFILE", value, sizeof value) == 1 && value[0] == '1' ? 1 : 0;
  }();
  return on;
}
}  // namespace

namespace pilot_files {

// Converts nanoseconds to 100-nanosecond units, whole seconds and remainder separately: 1234567890
// ns gives 10000000 + 2345678 = 12345678.
uint64_t profile_clock() {
  const uint64_t ns = pilot_perf_counter_ns();
  return ns / 1000000000ull * 10000000ull + ns % 1000000000ull / 100ull;
}

// Clears the record, and leaves begin at zero when profiling is off; profile_report takes that
// zero as its cue to do nothing.
void profile_begin(file_profile* profile) {
  *profile = file_profile{};
  if (profiling_on()) profile->begin = profile_clock();
}

void profile_report(const file_profile* p, const char* operation, uint32_t ordinal, uint32_t handle, uint32_t bytes,
                    uint32_t status) {
  if (!p->begin) return;
  const uint64_t end = profile_clock();
  // The threshold is 500000 units of 100 ns, or 50 ms; a call of exactly that length is not
  // reported.
  if (end - p->begin <= 500000) return;
  // Only slow calls reach this counter, so at most 256 lines are printed per run, whatever the
  // number of quick calls.
  if (g_slow_reported.fetch_add(1) >= 256) return;
  auto ms = [](uint64_t units) { return double(units) / 10000.0; };
  // The read timestamps are used only if a host read took place; otherwise the duration is
  // reported as zero.
  const double read_ms = p->nt_read_called ? ms(p->nt_read_end - p->nt_read_begin) : 0.0;
  // The CPU time fields are printed as constant zeros, with their availability flags also 0, so a
  // reader of the log can tell them from measurements.
  std::fprintf(stderr,
               "[FILE SLOW] thread=%lu operation=%s ordinal=%u handle=%08x bytes=%u status=%08x begin=%llu end=%llu "
               "elapsed_ms=%.3f owner_lock_ms=%.3f thread_cpu_ms=%.3f cpu_available=%u io_lock_ms=%.3f "
               "io_lock_sampled=%u transfer_log_ms=%.3f transfer_log_sampled=%u nt_read_called=%u cache_hit=%u "
               "nt_read_begin=%llu nt_read_end=%llu nt_read_ms=%.3f nt_read_thread_cpu_ms=%.3f "
               "nt_read_cpu_available=%u\n",
               static_cast<unsigned long>(host_current_thread_id()), operation, ordinal, handle, bytes, status,
               static_cast<unsigned long long>(p->begin), static_cast<unsigned long long>(end), ms(end - p->begin),
               ms(p->table_lock_wait), 0.0, 0u, ms(p->record_lock_wait), p->record_lock_sampled,
               ms(p->transfer_line_time), p->transfer_line_sampled, p->nt_read_called, p->cache_hit,
               static_cast<unsigned long long>(p->nt_read_begin), static_cast<unsigned long long>(p->nt_read_end),
               read_ms, 0.0, 0u);
}

}  // namespace pilot_files

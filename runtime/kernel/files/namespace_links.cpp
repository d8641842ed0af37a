// Namespace links ("\??\D:" and the title's own), link handles, guest path
// translation to a host root and a checked relative path, and the
// conversion of host directory entries into the console's 8-bit records.
#include <cstdio>
#include <strings.h>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/session_hooks.h"
#include "runtime/kernel/files/files_internal.h"

using namespace pilot_files;

namespace {

constexpr uint32_t kLinks = 64;
constexpr uint32_t kLinkHandles = 128;
// The counter starts one past the base of the link range, so the base value itself is not handed
// out as a handle.
constexpr uint32_t kFirstLinkHandle = xbox_handle_range_base(XBOX_HANDLE_KIND_LINK) + 1;
constexpr uint32_t kLinkHandleEnd = xbox_handle_range_end(XBOX_HANDLE_KIND_LINK);

// One link from a guest name to a target path, both NUL-terminated. A slot can be reused when
// in_use and open_handles are both zero. A deleted link that still has open handles keeps its
// target, so those handles can still be queried.
struct namespace_link {
  char name[128];
  char target[1024];
  uint32_t in_use;
  uint32_t open_handles;
};
// A zero handle marks a free slot. The link field is an index into g_links and means something
// only while handle is nonzero.
struct link_handle_slot {
  uint32_t handle;
  uint32_t link;
};

namespace_link g_links[kLinks];
link_handle_slot g_link_handles[kLinkHandles];
// Counts up and is not wound back on close, so a stale handle cannot match a later open. Once it
// reaches kLinkHandleEnd, further opens fail with XBOX_STATUS_INSUFFICIENT_RESOURCES.
uint32_t g_next_link_handle = kFirstLinkHandle;

// Compares the whole name without regard to case and skips deleted links. Returns the index in
// g_links, or -1 when nothing matches.
int find_link(const char* name) {
  for (uint32_t i = 0; i < kLinks; ++i)
    if (g_links[i].in_use && strcasecmp(g_links[i].name, name) == 0) return int(i);
  return -1;
}

bool prefix_nocase(const char* text, const char* prefix, size_t n) { return strncasecmp(text, prefix, n) == 0; }

// Validates the relative part and widens it; one output character per byte.
uint32_t copy_relative(const char* rel, size_t length, host_wchar* out) {
  // This pass runs over the whole name first, so a byte above 0x7F stops the run even where an
  // earlier character would have made the name invalid.
  for (size_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(rel[i]) > 0x7F)
      pilot_stop("non-ASCII guest media path needs Xbox character mapping", XBOX_KERNEL_NtOpenFile);
  size_t o = 0;
  size_t i = 0;
  // The result must be relative to a root handle, so a leading separator is refused.
  // pilot_file_translate_path removes one separator after a device name; a second one ends up
  // here.
  if (length && rel[0] == '\\') return XBOX_STATUS_OBJECT_NAME_INVALID;
  bool first_component = true;
  while (i < length) {
    size_t start = i;
    while (i < length && rel[i] != '\\') {
      unsigned char c = static_cast<unsigned char>(rel[i]);
      // Wildcards cannot name a single file. A slash or colon is refused because the host could
      // read it as something other than part of a plain name, such as a stream name after a colon.
      if (c < 32 || c == '*' || c == '/' || c == ':' || c == '?') return XBOX_STATUS_OBJECT_NAME_INVALID;
      ++i;
    }
    size_t n = i - start;
    if (n == 0) {
      // An empty component: repeated separators collapse after the first component.
      if (first_component) return XBOX_STATUS_OBJECT_NAME_INVALID;
    } else {
      const char* c = rel + start;
      // A ".." component would climb above the root handle that the host open is relative to, so
      // dot components are refused, not resolved.
      if ((n == 1 && c[0] == '.') || (n == 2 && c[0] == '.' && c[1] == '.')) return XBOX_STATUS_OBJECT_NAME_INVALID;
      if (c[n - 1] == '.' || c[n - 1] == ' ') return XBOX_STATUS_OBJECT_NAME_INVALID;
      // The separator is written ahead of the next component, which is how repeats collapse:
      // "a\\b\" with two separators in the middle comes out as "a\b\". The output is never longer
      // than the input.
      if (o && out[o - 1] != '\\') out[o++] = '\\';
      for (size_t k = 0; k < n; ++k) out[o++] = host_wchar(c[k]);
      first_component = false;
    }
    if (i < length) {
      ++i;                                                          // the separator
      if (i == length && o && out[o - 1] != '\\') out[o++] = '\\';  // a trailing separator is kept
    }
  }
  // An empty input yields an empty string and success, which names the root itself. The caller's
  // buffer needs room for length + 1 characters.
  out[o] = 0;
  return XBOX_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

// Copies a guest counted string into a NUL-terminated host buffer. Guest strings need not carry a
// terminator, so the length field alone decides how much is read. The buffer contents count only
// when the status is success.
uint32_t pilot_kernel_ascii_name(uint32_t counted_string, char* buffer, uint32_t size) {
  if (!counted_string) return XBOX_STATUS_INVALID_PARAMETER;
  uint8_t cs[XBOX_STRING_BYTES];
  if (!guest_read(counted_string, cs, XBOX_STRING_BYTES)) return XBOX_STATUS_INVALID_PARAMETER;
  uint16_t length, maximum;
  uint32_t text;
  std::memcpy(&length, cs + XBOX_STRING_LENGTH, 2);
  std::memcpy(&maximum, cs + XBOX_STRING_MAXIMUM_LENGTH, 2);
  std::memcpy(&text, cs + XBOX_STRING_BUFFER, 4);
  // The length must stay below size to leave room for the terminator: a 128-byte buffer takes at
  // most 127 characters. An empty name, or a maximum below the length, is malformed.
  if (length == 0 || length >= size || maximum < length) return XBOX_STATUS_OBJECT_NAME_INVALID;
  if (!guest_read(text, buffer, length)) return XBOX_STATUS_INVALID_PARAMETER;
  for (uint32_t i = 0; i < length; ++i)
    if (static_cast<unsigned char>(buffer[i]) > 0x7F) pilot_stop("non-ASCII object name unsupported", counted_string);
  // An embedded zero would make the later strlen and strcasecmp calls see a shorter name than the
  // guest passed.
  for (uint32_t i = 0; i < length; ++i)
    if (buffer[i] == 0) return XBOX_STATUS_OBJECT_NAME_INVALID;
  buffer[length] = 0;
  return XBOX_STATUS_SUCCESS;
}

// Adds a link after checking form, then collision, then space. It takes no lock itself;
// pilot_namespace_service calls it with the files lock held, since the table is shared.
uint32_t pilot_namespace_link(const char* name, const char* target) {
  const size_t nl = std::strlen(name), tl = std::strlen(target);
  // The upper limits match the name and target fields with one byte kept for the terminator, so
  // the copies below, which include it, fit.
  if (nl < 2 || tl < 2 || name[0] != '\\' || target[0] != '\\' || nl >= 128 || tl >= 1024)
    return XBOX_STATUS_OBJECT_NAME_INVALID;
  if (find_link(name) >= 0) return XBOX_STATUS_OBJECT_NAME_COLLISION;
  for (auto& link : g_links) {
    // A deleted link with open handles is passed over. Reusing its slot would make those handles
    // report the new link's target.
    if (link.in_use || link.open_handles) continue;
    std::memcpy(link.name, name, nl + 1);
    std::memcpy(link.target, target, tl + 1);
    link.in_use = 1;
    return XBOX_STATUS_SUCCESS;
  }
  return XBOX_STATUS_INSUFFICIENT_RESOURCES;
}

// Gives back one link handle and its count on the link. If the link was deleted in the meantime,
// dropping the last count makes its slot reusable.
uint32_t pilot_namespace_close(uint32_t link_handle) {
  for (auto& slot : g_link_handles) {
    // The nonzero test keeps a handle value of 0 from matching a free slot.
    if (slot.handle && slot.handle == link_handle) {
      if (g_links[slot.link].open_handles) --g_links[slot.link].open_handles;
      slot.handle = 0;
      return XBOX_STATUS_SUCCESS;
    }
  }
  return XBOX_STATUS_INVALID_HANDLE;
}

// Turns guest object attributes into a host root handle and a path relative to it. The name
// becomes a full namespace path, links are substituted, and the device prefix picks the root. On
// success writable is the partition number, 1 to 5, or 0 for title media; a name relative to an
// open handle inherits that handle's value. A failed call returns a null root.
uint32_t pilot_file_translate_path(uint32_t object_attributes, host_wchar* out, host_handle* root, uint32_t* writable) {
  *root = nullptr;
  *writable = 0;
  out[0] = 0;
  if (!object_attributes) return XBOX_STATUS_INVALID_PARAMETER;
  uint32_t oa[XBOX_OBJECT_ATTRIBUTES_BYTES / 4];
  if (!guest_read(object_attributes, oa, XBOX_OBJECT_ATTRIBUTES_BYTES)) return XBOX_STATUS_INVALID_PARAMETER;
  if (!oa[XBOX_OBJECT_ATTRIBUTES_NAME / 4]) return XBOX_STATUS_INVALID_PARAMETER;
  // Link names and device prefixes are compared without case below, so case-insensitive lookup is
  // the one flag setting served.
  if (oa[XBOX_OBJECT_ATTRIBUTES_FLAGS / 4] != XBOX_OBJ_CASE_INSENSITIVE)
    pilot_stop("file object attributes unsupported", oa[XBOX_OBJECT_ATTRIBUTES_FLAGS / 4]);
  uint8_t cs[XBOX_STRING_BYTES];
  if (!guest_read(oa[XBOX_OBJECT_ATTRIBUTES_NAME / 4], cs, XBOX_STRING_BYTES)) return XBOX_STATUS_INVALID_PARAMETER;
  uint16_t length, maximum;
  uint32_t text;
  std::memcpy(&length, cs + XBOX_STRING_LENGTH, 2);
  std::memcpy(&maximum, cs + XBOX_STRING_MAXIMUM_LENGTH, 2);
  std::memcpy(&text, cs + XBOX_STRING_BUFFER, 4);
  if (length < 1 || length > 1023 || maximum < length) return XBOX_STATUS_OBJECT_NAME_INVALID;
  char name[1024];
  if (!guest_read(text, name, length)) return XBOX_STATUS_INVALID_PARAMETER;
  name[length] = 0;
  // The path is handled with strlen from here on, so a zero inside the counted length would
  // silently cut it short.
  if (std::memchr(name, 0, length)) return XBOX_STATUS_OBJECT_NAME_INVALID;

  const uint32_t root_directory = oa[XBOX_OBJECT_ATTRIBUTES_ROOT / 4];
  // A name relative to an open file handle bypasses the links and uses that record's host handle
  // as root. The record is looked up without locking here, so the caller must hold the files lock.
  if (root_directory != 0 && root_directory != XBOX_DOS_DEVICES_DIRECTORY) {
    file_record* r = find_record(root_directory);
    if (!r) return XBOX_STATUS_INVALID_HANDLE;
    uint32_t status = copy_relative(name, length, out);
    if (status) return status;
    *root = r->host;
    *writable = r->writable;
    return XBOX_STATUS_SUCCESS;
  }
  char path[1024];
  if (root_directory == XBOX_DOS_DEVICES_DIRECTORY) {
    if (name[0] == '\\' || length >= 1020) return XBOX_STATUS_OBJECT_NAME_INVALID;
    std::snprintf(path, sizeof path, "\\??\\%s", name);
  } else if (length >= 2 && name[1] == ':') {
    if (length >= 1020) return XBOX_STATUS_OBJECT_NAME_INVALID;
    std::snprintf(path, sizeof path, "\\??\\%s", name);
  } else {
    std::memcpy(path, name, size_t(length) + 1);
  }
  for (int substitutions = 0;; ++substitutions) {
    int best = -1;
    size_t best_length = 0;
    const size_t path_length = std::strlen(path);
    for (uint32_t i = 0; i < kLinks; ++i) {
      if (!g_links[i].in_use) continue;
      size_t n = std::strlen(g_links[i].name);
      // The longest matching name wins, so a link to a deeper path takes precedence over a link to
      // its parent.
      if (n > path_length || n <= best_length || !prefix_nocase(path, g_links[i].name, n)) continue;
      if (path[n] != 0 && path[n] != '\\') continue;
      best = int(i);
      best_length = n;
    }
    if (best < 0) break;
    // Links that point at each other would loop forever. After 31 substitutions, a further match
    // is reported as an invalid path.
    if (substitutions == 31) return XBOX_STATUS_OBJECT_PATH_INVALID;
    const char* target = g_links[best].target;
    const char* rest = path + best_length;
    size_t tl = std::strlen(target);
    // A target ending in a separator followed by a rest starting with one would give a doubled
    // separator, so one is dropped.
    if (tl && target[tl - 1] == '\\' && rest[0] == '\\') ++rest;
    const size_t rl = std::strlen(rest);
    if (tl + rl > 1023) return XBOX_STATUS_OBJECT_NAME_INVALID;
    // The rest points into path itself, so the joined string is built in a second buffer before it
    // overwrites path.
    char next[1024];
    std::memcpy(next, target, tl);
    std::memcpy(next + tl, rest, rl + 1);
    std::memcpy(path, next, tl + rl + 1);
  }
  static const char kCdrom[] = "\\Device\\Cdrom0";
  static const char kPartition[] = "\\Device\\Harddisk0\\Partition";
  const char* rel = nullptr;
  files_state& s = state();
  // The character after the prefix must end the path or be a separator, so "\Device\Cdrom01" does
  // not count as the disc.
  if (prefix_nocase(path, kCdrom, sizeof kCdrom - 1) &&
      (path[sizeof kCdrom - 1] == 0 || path[sizeof kCdrom - 1] == '\\')) {
    if (!s.title_media_root) return XBOX_STATUS_NO_MEDIA_IN_DEVICE;
    rel = path + sizeof kCdrom - 1;
    *root = s.title_media_root;
    *writable = 0;
  } else if (prefix_nocase(path, kPartition, sizeof kPartition - 1)) {
    const char* p = path + sizeof kPartition - 1;
    // One digit from 1 to 5 must be the whole partition number. "Partition12", or "Partition" with
    // no number, goes to the stop below.
    if (p[0] >= '1' && p[0] <= '5' && (p[1] == 0 || p[1] == '\\')) {
      const uint32_t partition = uint32_t(p[0] - '0');
      if (!s.partition_roots[partition]) pilot_stop("HDD access requires a mounted local storage directory", partition);
      rel = p + 1;
      *root = s.partition_roots[partition];
      *writable = partition;
    } else {
      pilot_stop("unmounted raw/extended HDD partition", XBOX_KERNEL_NtOpenFile);
    }
  } else {
    return XBOX_STATUS_OBJECT_PATH_NOT_FOUND;
  }
  // Dropping one separator makes the rest relative, so the device name with or without a trailing
  // separator gives an empty path, the root itself.
  if (*rel == '\\') ++rel;
  uint32_t status = copy_relative(rel, std::strlen(rel), out);
  if (status) {
    *root = nullptr;
    *writable = 0;
  }
  return status;
}

// Serves the link ordinals for the guest. Arguments are read from above the return address at esp,
// the result goes into eax, and the arguments are popped on return.
void pilot_namespace_service(uint32_t ordinal) {
  const uint32_t esp = pilot_guest_ctx.esp;
  uint32_t a[3] = {};
  uint32_t count = ordinal == XBOX_KERNEL_IoDeleteSymbolicLink        ? 1
                   : ordinal == XBOX_KERNEL_NtQuerySymbolicLinkObject ? 3
                                                                      : 2;
  if (!guest_read(esp + 4, a, 4 * count)) pilot_stop("namespace service arguments outside guest stack", ordinal);
  uint32_t status = 0;
  // Link table, handle table and handle counter are changed together, so the lock covers the whole
  // switch.
  pilot_files_lock();
  switch (ordinal) {
    case XBOX_KERNEL_IoCreateSymbolicLink: {
      char name[128], target[1024];
      status = pilot_kernel_ascii_name(a[0], name, sizeof name);
      if (!status) status = pilot_kernel_ascii_name(a[1], target, sizeof target);
      if (!status) status = pilot_namespace_link(name, target);
      if (!status) std::fprintf(stderr, "[NAMESPACE] %s -> %s\n", name, target);
      break;
    }
    case XBOX_KERNEL_IoDeleteSymbolicLink: {
      char name[128];
      status = pilot_kernel_ascii_name(a[0], name, sizeof name);
      if (!status) {
        // Deleting hides the name from find_link but leaves the target in place for handles that
        // are still open.
        int i = find_link(name);
        if (i < 0)
          status = XBOX_STATUS_OBJECT_NAME_NOT_FOUND;
        else
          g_links[i].in_use = 0;
      }
      break;
    }
    case XBOX_KERNEL_NtOpenSymbolicLinkObject: {
      uint32_t oa[XBOX_OBJECT_ATTRIBUTES_BYTES / 4];
      // The output address is checked before a handle is taken, so the later guest_write result
      // needs no check and no handle is lost to a bad pointer.
      if (!a[0] || !a[1] || !guest_writable(a[0], 4) || !guest_read(a[1], oa, XBOX_OBJECT_ATTRIBUTES_BYTES)) {
        status = XBOX_STATUS_INVALID_PARAMETER;
        break;
      }
      if (oa[XBOX_OBJECT_ATTRIBUTES_ROOT / 4] != 0 || oa[XBOX_OBJECT_ATTRIBUTES_FLAGS / 4] != XBOX_OBJ_CASE_INSENSITIVE)
        pilot_stop("symbolic-link object attributes unsupported", XBOX_KERNEL_NtOpenSymbolicLinkObject);
      char name[128];
      status = pilot_kernel_ascii_name(oa[XBOX_OBJECT_ATTRIBUTES_NAME / 4], name, sizeof name);
      if (status) break;
      int i = find_link(name);
      if (i < 0) {
        status = XBOX_STATUS_OBJECT_NAME_NOT_FOUND;
        break;
      }
      // This status stands unless the loop finds a free slot, so an exhausted handle range and a
      // full table report the same result.
      status = XBOX_STATUS_INSUFFICIENT_RESOURCES;
      if (g_next_link_handle >= kLinkHandleEnd) break;
      for (auto& slot : g_link_handles) {
        if (slot.handle) continue;
        slot.handle = g_next_link_handle++;
        slot.link = uint32_t(i);
        ++g_links[i].open_handles;
        guest_write(a[0], &slot.handle, 4);
        status = XBOX_STATUS_SUCCESS;
        break;
      }
      break;
    }
    case XBOX_KERNEL_NtQuerySymbolicLinkObject: {
      const link_handle_slot* slot = nullptr;
      for (auto& s : g_link_handles)
        if (s.handle && s.handle == a[0]) slot = &s;
      if (!slot) {
        status = XBOX_STATUS_INVALID_HANDLE;
        break;
      }
      uint8_t cs[XBOX_STRING_BYTES];
      if (!a[1] || !guest_read(a[1], cs, XBOX_STRING_BYTES) || (a[2] && !guest_writable(a[2], 4))) {
        status = XBOX_STATUS_INVALID_PARAMETER;
        break;
      }
      const char* target = g_links[slot->link].target;
      const uint32_t n = uint32_t(std::strlen(target));
      uint16_t maximum;
      uint32_t buffer;
      std::memcpy(&maximum, cs + XBOX_STRING_MAXIMUM_LENGTH, 2);
      std::memcpy(&buffer, cs + XBOX_STRING_BUFFER, 4);
      // The target is cut to the guest buffer and no terminator is added. For the 14-character
      // "\Device\Cdrom0" and a maximum of 10, ten bytes are copied, a[2] receives 14 and the
      // status is XBOX_STATUS_BUFFER_TOO_SMALL.
      const uint32_t copied = n < maximum ? n : maximum;
      if (!guest_writable(buffer, copied)) {
        status = XBOX_STATUS_INVALID_PARAMETER;
        break;
      }
      if (a[2]) guest_write(a[2], &n, 4);
      std::memcpy(gptr(buffer), target, copied);
      uint16_t length = uint16_t(copied);
      guest_write(a[1], &length, 2);
      status = copied < n ? XBOX_STATUS_BUFFER_TOO_SMALL : XBOX_STATUS_SUCCESS;
      break;
    }
    default:
      pilot_files_unlock();
      pilot_stop("namespace service ordinal outside link services", ordinal);
  }
  pilot_files_unlock();
  pilot_guest_ctx.eax = status;
  // The return address and the arguments come off the stack: with two arguments esp moves up by
  // 12.
  pilot_guest_ctx.esp = esp + 4 + 4 * count;
}

}  // extern "C"

namespace pilot_files {

// Makes the collision and space checks of pilot_namespace_link without changing the table. The
// answer holds only until the table next changes.
uint32_t namespace_link_available(const char* name) {
  if (find_link(name) >= 0) return XBOX_STATUS_OBJECT_NAME_COLLISION;
  for (auto& link : g_links)
    if (!link.in_use && !link.open_handles) return XBOX_STATUS_SUCCESS;
  return XBOX_STATUS_INSUFFICIENT_RESOURCES;
}

// args: FileHandle, Event, ApcRoutine, ApcContext, IoStatusBlock,
// FileInformation, Length, FileInformationClass, FileMask, RestartScan.
uint32_t directory_entry(file_record* record, host_io_status_block* io, const uint32_t* a) {
  if (a[1] || a[2])
    pilot_stop("directory event/APC delivery outside qualified scope", XBOX_KERNEL_NtQueryDirectoryFile);
  const uint32_t information = a[5], length = a[6], info_class = a[7], mask = a[8];
  if (info_class != XBOX_FILE_DIRECTORY_INFORMATION) return XBOX_STATUS_INVALID_INFO_CLASS;
  if (!information) return XBOX_STATUS_INVALID_PARAMETER;
  // The buffer must hold at least the fixed part of the record. A name that does not fit is cut
  // later, not refused here.
  if (length < XBOX_FILE_DIRECTORY_NAME) return XBOX_STATUS_INFO_LENGTH_MISMATCH;
  if (!guest_writable(information, length)) return XBOX_STATUS_INVALID_PARAMETER;
  // The pattern string points into this array, so it has to outlive the query loop.
  host_wchar pattern_text[1024];
  host_unicode_string pattern{};
  bool has_pattern = false;
  if (mask) {
    uint8_t cs[XBOX_STRING_BYTES];
    if (!guest_read(mask, cs, XBOX_STRING_BYTES)) return XBOX_STATUS_INVALID_PARAMETER;
    uint16_t ml, mm;
    uint32_t mb;
    std::memcpy(&ml, cs + XBOX_STRING_LENGTH, 2);
    std::memcpy(&mm, cs + XBOX_STRING_MAXIMUM_LENGTH, 2);
    std::memcpy(&mb, cs + XBOX_STRING_BUFFER, 4);
    if (!mb || ml > 1023 || mm < ml) return XBOX_STATUS_INVALID_PARAMETER;
    char text[1024];
    if (!guest_read(mb, text, ml)) return XBOX_STATUS_INVALID_PARAMETER;
    for (uint32_t i = 0; i < ml; ++i)
      if (static_cast<unsigned char>(text[i]) > 0x7F)
        pilot_stop("directory mask needs Xbox character mapping", XBOX_KERNEL_NtQueryDirectoryFile);
    for (uint32_t i = 0; i < ml; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c < 32 || c == '/' || c == ':' || c == '\\') return XBOX_STATUS_OBJECT_NAME_INVALID;
      pattern_text[i] = c;
    }
    uint32_t n = ml;
    // Native matching takes "*.*" literally and would skip names without a dot, so it is turned
    // into "*", which matches all names.
    if (n == 3 && text[0] == '*' && text[1] == '.' && text[2] == '*') n = 1;
    pattern_text[n] = 0;
    pattern = host_unicode_string{uint16_t(n * 2), uint16_t(n * 2), pattern_text};
    has_pattern = true;
  }
  const uint8_t restart_guest = uint8_t(a[9] & 0xFF);
  // Room for the fixed part of a host record plus a name of up to 2048 bytes, aligned for its
  // 64-bit fields.
  alignas(8) uint8_t host[2112];
  uint8_t restart = restart_guest;
  pilot_bound_file_services* services = pilot_file_services();
  // Each pass asks the host for a single entry. The loop repeats just to step over "." and "..".
  for (;;) {
    std::memset(host, 0, sizeof host);
    uint32_t status =
        services->query_directory(record->host, nullptr, nullptr, nullptr, io, host, sizeof host,
                                  XBOX_FILE_DIRECTORY_INFORMATION, 1, has_pattern ? &pattern : nullptr, restart);
    // The guest's restart flag applies to the first query alone. Repeating it after a skipped "."
    // would return "." again without end.
    restart = 0;
    if (status) {
      io->information = 0;
      return status;
    }
    if (pilot_core_session_mode())
      pilot_core_session_observe(kSessionTag, uint64_t(record->guest_handle) | (1ull << 62), host, sizeof host);
    uint32_t name_bytes, attributes;
    std::memcpy(&attributes, host + XBOX_FILE_DIRECTORY_ATTRIBUTES, 4);
    std::memcpy(&name_bytes, host + XBOX_FILE_DIRECTORY_NAME_BYTES, 4);
    // The name must be whole 16-bit units, fit the 1024-unit array and lie within the bytes the
    // host reported, or the copies below would read past valid data.
    if ((name_bytes & 1) || name_bytes > 2048 || io->information < XBOX_FILE_DIRECTORY_NAME + uint64_t(name_bytes))
      pilot_stop("invalid native directory entry", XBOX_KERNEL_NtQueryDirectoryFile);
    const uint32_t chars = name_bytes / 2;
    uint16_t units[1024];
    std::memcpy(units, host + XBOX_FILE_DIRECTORY_NAME, name_bytes);
    if ((chars == 1 && units[0] == '.') || (chars == 2 && units[0] == '.' && units[1] == '.')) continue;
    if (attributes & XBOX_FILE_ATTRIBUTE_REPARSE_POINT)
      pilot_stop("directory reparse entry outside installed-media contract", XBOX_KERNEL_NtQueryDirectoryFile);
    for (uint32_t i = 0; i < chars; ++i)
      if (units[i] < 1 || units[i] > 127)
        pilot_stop("directory entry needs Xbox character mapping", XBOX_KERNEL_NtQueryDirectoryFile);
    uint8_t* out = gptr(information);
    std::memcpy(out, host, XBOX_FILE_DIRECTORY_NAME);
    std::memset(out + XBOX_FILE_DIRECTORY_NEXT_ENTRY, 0, 4);
    std::memset(out + XBOX_FILE_DIRECTORY_FILE_INDEX, 0, 4);
    // The guest gets the end of file as allocation size too, so the host volume's cluster rounding
    // does not reach it.
    std::memcpy(out + XBOX_FILE_DIRECTORY_ALLOCATION_SIZE, host + XBOX_FILE_DIRECTORY_END_OF_FILE, 8);
    // The title's record holds 8-bit characters: the name's length in bytes
    // is its character count.
    std::memcpy(out + XBOX_FILE_DIRECTORY_NAME_BYTES, &chars, 4);
    // The full character count is already stored, so a short buffer still tells the guest the real
    // length. With room for 6, "default.xbe" is copied as "defaul", its length reads 11 and the
    // status is XBOX_STATUS_BUFFER_OVERFLOW.
    const uint32_t room = length - XBOX_FILE_DIRECTORY_NAME;
    const uint32_t copied = chars < room ? chars : room;
    for (uint32_t i = 0; i < copied; ++i) out[XBOX_FILE_DIRECTORY_NAME + i] = uint8_t(units[i]);
    io->information = XBOX_FILE_DIRECTORY_NAME + copied;
    const uint32_t result = copied < chars ? XBOX_STATUS_BUFFER_OVERFLOW : XBOX_STATUS_SUCCESS;
    io->status = result;
    std::fprintf(stderr, "[DIRECTORY] bytes=%u name=%.*s status=%08x\n", XBOX_FILE_DIRECTORY_NAME + copied, int(copied),
                 reinterpret_cast<const char*>(out + XBOX_FILE_DIRECTORY_NAME), result);
    return result;
  }
}

}  // namespace pilot_files

// Runtime start-up and lifetime (see startup.h).
#include "runtime/startup/startup.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/presentation_listener.h"
#include "platform/d3d11/early_device.h"
#include "runtime/audio/audio.h"
#include "runtime/control/debug/debug_server.h"
#include "runtime/control/input/input.h"
#include "runtime/control/session_journal.h"
#include "runtime/core/core_memory.h"
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/log_text.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/mods/title_mods.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "runtime/core/stop_report.h"
#include "runtime/core/support_services.h"
#include "runtime/d3d8/d3d8.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/glue.h"
#include "runtime/startup/draw_stages.h"
#include "runtime/startup/graphics_services.h"
#include "runtime/kernel/files/kernel_files.h"
#include "runtime/kernel/kernel.h"
#include "storage/zent_storage.h"
#include "xbox/disk_layout.h"
#include "xbox/nt_objects.h"
#include "xbox/nt_status.h"
#include "xbox/xbe_layout.h"

pilot_console_settings pilot_eeprom_image = {PTHREAD_MUTEX_INITIALIZER, {}, 0, {}, 0, {}, 0};

namespace {

const char* env(const char* name) { return std::getenv(name); }
bool env_nonempty(const char* name) {
  const char* v = env(name);
  return v && *v;
}

bool sha256(const void* data, size_t length, uint8_t out[32]) {
  return host_hash(HOST_HASH_SHA256, nullptr, 0, data, length, out, 32) == 0;
}

// Reads until `length` bytes, the end of the file or an error; the count read.
// Step 3: the running executable's digest identifies the session.
void open_session() {
  const char* record = env("PLOV_PILOT_SESSION_RECORD");
  const char* replay = env("PLOV_PILOT_SESSION_REPLAY");
  if (!(record && *record) && !(replay && *replay)) return;
  static char path[32768];
  uint32_t n = host_module_file_name(nullptr, path, sizeof path);
  if (n < 1 || n > 32766) pilot_stop("cannot identify session executable", host_get_last_error());
  const int fd = host_open_input_file(path, nullptr);
  FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (fd >= 0 && !f) close(fd);
  host_hash_object* hash = nullptr;
  if (!f || host_hash_create(HOST_HASH_SHA256, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    if (f) std::fclose(f);
    pilot_stop("cannot hash session executable", 0);
  }
  static uint8_t chunk[0x10000];
  bool read_error = false;
  for (;;) {
    size_t got = std::fread(chunk, 1, sizeof chunk, f);
    if (got && host_hash_update(hash, chunk, got, 0) != 0) pilot_stop("session executable hash failed", 0);
    if (got < sizeof chunk) {
      read_error = std::ferror(f) != 0;
      break;
    }
  }
  uint8_t digest[32];
  bool closed = std::fclose(f) == 0;
  bool finished = host_hash_finish(hash, digest, 32, 0) == 0;
  host_hash_destroy(hash);
  if (read_error || !closed || !finished) pilot_stop("session executable hash finalization failed", 0);

  pilot_road_open_session(record && *record ? record : nullptr, replay && *replay ? replay : nullptr, digest);
}

// Step 5.
void configure_guest_cpu() {
  const char* text = env("PLOV_PILOT_GUEST_CPU");
  if (!text || !*text) return;
  char* end = nullptr;
  errno = 0;
  unsigned long long number = std::strtoull(text, &end, 10);
  const bool digits = *text >= '0' && *text <= '9';
  uint64_t process_mask = 0, system_mask = 0;
  host_group_affinity group{};
  if (!digits || *end || errno || number > 63 ||
      !host_get_process_affinity(HOST_CURRENT_PROCESS, &process_mask, &system_mask) ||
      !(process_mask & (uint64_t(1) << number)) || !host_get_thread_group_affinity(host_current_thread(), &group))
    pilot_stop("invalid/unavailable guest CPU selection", uint32_t(number));
  host_group_affinity pin{};
  pin.group = group.group;
  pin.mask = uint64_t(1) << number;
  pilot_guest_cpu_pin_set(&pin);
  std::fprintf(stderr, "[GUEST CPU] group=%u processor=%lu; native workers remain unrestricted\n", group.group,
               static_cast<unsigned long>(number));
}

// Step 8.
void configure_traces() {
  const char* text = env("PLOV_PILOT_TRACE_FUNCTION");
  if (!text || !*text) return;
  char* end = nullptr;
  unsigned long long address = std::strtoull(text, &end, 0);
  if (*end || address == 0 || address > 0xFFFFFFFFull) pilot_stop("invalid trace function address", uint32_t(address));
  pilot_trace_set_function(uint32_t(address), env("PLOV_PILOT_TRACE_FUNCTION_TRIGGER"));
}

// Opens a name relative to a host directory through the NT create service.
uint32_t nt_relative(bool create, host_handle root, const char* name, uint32_t access, uint32_t share, uint32_t options,
                     uint32_t disposition, host_handle* out) {
  host_wchar wide[256];
  size_t n = std::strlen(name);
  if (n >= 255) return XBOX_STATUS_OBJECT_NAME_INVALID;
  for (size_t i = 0; i < n; ++i) wide[i] = host_wchar(static_cast<unsigned char>(name[i]));
  wide[n] = 0;
  host_unicode_string text{uint16_t(2 * n), uint16_t(2 * n), wide};
  host_object_attributes attributes{48,      root,   &text, XBOX_OBJ_CASE_INSENSITIVE | XBOX_OBJ_DONT_REPARSE,
                                    nullptr, nullptr};
  host_io_status_block io{};
  if (create)
    return host_NtCreateFile(out, access, &attributes, &io, nullptr, XBOX_FILE_ATTRIBUTE_NORMAL, share, disposition,
                             options, nullptr, 0);
  return host_NtOpenFile(out, access, &attributes, &io, share, options);
}

bool final_path(host_handle handle, std::basic_string<host_wchar>* out) {
  static host_wchar buffer[32768];
  uint32_t n = host_get_final_path_w(handle, buffer, 32768, 0);
  if (n < 1 || n > 32766) return false;
  out->assign(buffer, n);
  return true;
}

bool to_wide(const char* text, std::basic_string<host_wchar>* out) {
  static host_wchar buffer[32768];
  int32_t n = host_utf8_to_wide(HOST_CP_UTF8, 0, text, -1, buffer, 32768);
  if (n <= 0) return false;
  out->assign(buffer, size_t(n - 1));
  return true;
}

void mount_hdd_image(const char* image, const host_handle partitions[5]) {
  static char error[1024];
  zent_storage_disk* disk = zent_storage_open(image, 1, error, sizeof error);
  if (!disk) {
    std::fprintf(stderr, "[STORAGE] %s\n", error);
    pilot_stop("HDD image admission failed", 0);
  }
  const char* identity = env("PLOV_PILOT_HDD_IDENTITY");
  if (!identity || std::strlen(identity) != 64) pilot_stop("HDD image requires a checked console identity", 0);
  uint8_t record[88];
  const uint64_t bytes = zent_storage_bytes(disk);
  for (int i = 0; i < 8; ++i) record[i] = uint8_t(bytes >> (8 * i));
  for (uint32_t i = 0; i < XBOX_DISK_PARTITION_COUNT; ++i)
    if (zent_storage_read_blocks(disk, XBOX_DISK_PARTITIONS[i + 1].offset, record + 8 + 16 * i, 16) != 0)
      pilot_stop("HDD identity read failed", i);
  uint8_t digest[32];
  if (!sha256(record, sizeof record, digest)) pilot_stop("HDD identity digest failed", 0);
  char text[65];
  pilot_hex_digest(digest, 32, text);
  if (std::strcmp(text, identity) != 0) pilot_stop("HDD volume identity changed after setup", 0);
  for (uint32_t p = 1; p <= 5; ++p) {
    uint64_t handle = 0;
    uint32_t information = 0;
    uint32_t status = zent_storage_file_open(
        disk, p, 0, "", XBOX_GENERIC_READ | XBOX_SYNCHRONIZE, XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE,
        XBOX_FILE_DIRECTORY_FILE | XBOX_FILE_SYNCHRONOUS_IO_NONALERT, 1, 0, 0, &handle, &information);
    if (status) pilot_stop("HDD image root mount failed", status);
    host_handle event = host_create_event(nullptr, 1, 1, nullptr);
    if (!event) pilot_stop("HDD root event unavailable", p);
    CloseHandle(partitions[p - 1]);
    pilot_storage_set_image_disk(disk);
    pilot_files_set_partition_root(p, event);
    if (!pilot_storage_bind_root(p, event, handle, disk)) pilot_stop("HDD image root mount failed", p);
  }
  pilot_files_use_storage();
  std::fprintf(stderr, "[STORAGE] verified existing %s HDD; actual shared FATX partitions\n",
               zent_storage_is_qcow2(disk) ? "QCOW2" : "raw");
}

void read_private_user_settings(host_handle root) {
  pilot_console_settings& s = pilot_eeprom_image;
  if (s.boot_identity_state != 2) pilot_stop("user settings require boot identity", 29);
  host_handle file = nullptr;
  uint32_t status =
      nt_relative(false, root, "user-settings.aot-private.bin", XBOX_GENERIC_READ | XBOX_SYNCHRONIZE,
                  XBOX_FILE_SHARE_READ, XBOX_FILE_SYNCHRONOUS_IO_NONALERT | XBOX_FILE_NON_DIRECTORY_FILE, 0, &file);
  if (status == XBOX_STATUS_OBJECT_NAME_NOT_FOUND) {
    s.user_settings_loaded = 1;
    return;
  }
  if (status) pilot_stop("cannot read private user settings", status);
  uint8_t buffer[PILOT_USER_SETTINGS_BYTES];
  int64_t size = 0;
  bool ok = GetFileSizeEx(file, &size) && size == PILOT_USER_SETTINGS_BYTES;
  if (ok) {
    host_io_status_block io{};
    int64_t offset = 0;
    ok = host_NtReadFile(file, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer, &offset, nullptr) == 0 &&
         io.information == sizeof buffer;
  }
  CloseHandle(file);
  if (ok) {
    uint8_t digest[32];
    ok = std::memcmp(buffer, "ZENTUSR1", PILOT_RECORD_TAG_BYTES) == 0 &&
         std::memcmp(buffer + PILOT_USER_SETTINGS_IDENTITY, s.startup_identity, 32) == 0 &&
         sha256(buffer, PILOT_USER_SETTINGS_DIGEST, digest) &&
         std::memcmp(buffer + PILOT_USER_SETTINGS_DIGEST, digest, 32) == 0;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < PILOT_EEPROM_USER_WORDS; ++i) {
      uint32_t w;
      std::memcpy(&w, buffer + PILOT_USER_SETTINGS_SECTION + 4 * i, 4);
      sum += w;
      sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    }
    ok = ok && sum == 0xFFFFFFFFu;
    pilot_secure_wipe(digest, sizeof digest);
  }
  if (!ok) {
    pilot_secure_wipe(buffer, sizeof buffer);
    pilot_stop("invalid source-bound private user settings", 29);
  }
  pilot_lock(&s.lock);
  std::memcpy(s.user_settings, buffer + PILOT_USER_SETTINGS_SECTION, PILOT_EEPROM_USER_BYTES);
  s.user_settings_loaded = 1;
  pilot_unlock(&s.lock);
  pilot_eeprom_apply_user_settings(buffer + PILOT_USER_SETTINGS_SECTION);
  pilot_secure_wipe(buffer, sizeof buffer);
}

// Title mods: the hooks record the mods return for start-up's services table.
void attach_title_mods() {
  const title_mod_hooks* hooks = title_mods_attach(pilot_road_mod_services());
  if (hooks && hooks->version != TITLE_MOD_ABI_VERSION) pilot_stop("title mod ABI mismatch", hooks->version);
  pilot_title_mods_publish(hooks);
}

// The command line is positional only: an argument that starts with '-'
// (--help, -h, ...) is a request or a slip, never a path the user meant.
bool is_usage_request(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-') return true;
  return false;
}

// A stop on a setting refused before any title code ran, after the line
// that named the value: the stop's own line, without the guest registers
// of a title that has not started. A session still gets its close-out.
[[noreturn]] void refuse_setting(const char* message) {
  if (!pilot_session_active) pilot_stop_set_report_hook(nullptr);
  pilot_stop(message, 0);
}

// Why an input file could not be opened, with errno as the open left it: the
// system's text, or what stands at the name when it is not a regular file
// (looked at without opening it, so a FIFO cannot hold the stop).
std::string open_failure(const char* path) {
  const int error = errno;
  struct stat st;
  if (error == EINVAL && stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "is a folder, not a regular file";
    if (S_ISFIFO(st.st_mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a regular file";
    if (S_ISSOCK(st.st_mode)) return "is a socket, not a regular file";
    return "is not a regular file";
  }
  return std::strerror(error);
}

// Why a read of an input file ended short, with the errno the read left.
std::string short_read(size_t got, uint64_t wanted, int error) {
  return "read " + std::to_string(got) + " of " + std::to_string(wanted) + " bytes" +
         (error ? std::string(": ") + std::strerror(error) : std::string("; the file shrank"));
}

// Refuses a file named on the command line: one line naming the file and why,
// then the stop with its message, without the guest registers of a title
// that has not started.
[[noreturn]] void refuse_input_file(const char* tag, const char* path, const std::string& reason, const char* message) {
  std::fprintf(stderr, "[%s] file=\"%s\" reason=\"%s\"\n", tag, pilot_log_printable(path).c_str(), reason.c_str());
  refuse_setting(message);
}

}  // namespace

extern "C" {

void pilot_hex_digest(const uint8_t* digest, size_t length, char* out) {
  static const char k_hex[] = "0123456789abcdef";
  for (size_t i = 0; i < length; ++i) {
    out[2 * i] = k_hex[digest[i] >> 4];
    out[2 * i + 1] = k_hex[digest[i] & 15];
  }
  out[2 * length] = 0;
}

void pilot_road_read_eeprom(const char* path) {
  pilot_console_settings& s = pilot_eeprom_image;
  uint64_t size = 0;
  const int fd = host_open_input_file(path, &size);
  if (fd < 0) refuse_input_file("EEPROM STOP", path, open_failure(path), "invalid EEPROM input");
  if (size != PILOT_EEPROM_BYTES) {
    close(fd);
    refuse_input_file(
        "EEPROM STOP", path,
        std::to_string(size) + " bytes; an EEPROM image is exactly " + std::to_string(PILOT_EEPROM_BYTES) + " bytes",
        "invalid EEPROM input");
  }
  // One byte more than the image: a file that grew since is refused too.
  uint8_t buffer[PILOT_EEPROM_BYTES + 1];
  errno = 0;
  size_t got = host_read_up_to(fd, buffer, sizeof buffer);
  const int read_error = errno;
  bool closed = close(fd) == 0;
  const int close_error = errno;
  if (got != PILOT_EEPROM_BYTES || !closed) {
    pilot_secure_wipe(buffer, sizeof buffer);
    std::string reason;
    if (got > PILOT_EEPROM_BYTES)
      reason = "grew past " + std::to_string(PILOT_EEPROM_BYTES) + " bytes while it was read";
    else if (got < PILOT_EEPROM_BYTES)
      reason = short_read(got, PILOT_EEPROM_BYTES, read_error);
    else
      reason = std::string("close failed: ") + std::strerror(close_error);
    refuse_input_file("EEPROM STOP", path, reason, "invalid EEPROM input");
  }
  pilot_lock(&s.lock);
  std::memcpy(s.eeprom, buffer, PILOT_EEPROM_BYTES);
  s.eeprom_present = 1;
  pilot_unlock(&s.lock);
  pilot_secure_wipe(buffer, sizeof buffer);
}

void pilot_road_set_boot_identity() {
  pilot_console_settings& s = pilot_eeprom_image;
  if (host_interlocked_compare_exchange(&s.boot_identity_state, 1, 0) != 0)
    pilot_stop("console settings boot identity is immutable", 0);
  uint8_t copy[256];
  pilot_lock(&s.lock);
  std::memcpy(copy, s.eeprom, 256);
  const bool present = s.eeprom_present != 0;
  pilot_unlock(&s.lock);
  if (present) {
    uint8_t digest[32];
    if (!sha256(copy, 256, digest)) pilot_stop("console settings startup identity hash failed", 0);
    pilot_lock(&s.lock);
    std::memcpy(s.startup_identity, digest, 32);
    pilot_unlock(&s.lock);
    pilot_secure_wipe(copy, sizeof copy);
    host_interlocked_exchange(&s.boot_identity_state, 2);
  } else {
    host_interlocked_exchange(&s.boot_identity_state, 3);
  }
}

uint8_t* pilot_road_read_xbe(const char* path, const char* expected_sha256, uint64_t* length) {
  uint64_t size = 0;
  const int fd = host_open_input_file(path, &size);
  if (fd < 0) refuse_input_file("XBE STOP", path, open_failure(path), "cannot open XBE");
  if (size < PILOT_XBE_MIN_BYTES || size > PILOT_XBE_MAX_BYTES)
    refuse_input_file("XBE STOP", path,
                      std::to_string(size) + " bytes; an XBE has " + std::to_string(PILOT_XBE_MIN_BYTES) + ".." +
                          std::to_string(PILOT_XBE_MAX_BYTES) + " bytes",
                      "invalid XBE file size");
  auto* bytes = static_cast<uint8_t*>(std::malloc(size_t(size)));
  if (!bytes)
    refuse_input_file("XBE STOP", path, "no memory for its " + std::to_string(size) + " bytes", "cannot read XBE");
  errno = 0;
  const size_t got = host_read_up_to(fd, bytes, size_t(size));
  if (got != size_t(size)) refuse_input_file("XBE STOP", path, short_read(got, size, errno), "cannot read XBE");
  close(fd);
  uint8_t digest[32];
  if (!sha256(bytes, size_t(size), digest)) pilot_stop("SHA256 failed", 0);
  char text[65];
  pilot_hex_digest(digest, 32, text);
  if (std::strcmp(text, expected_sha256) != 0)
    refuse_input_file(
        "XBE STOP", path,
        std::string("not the executable this runtime was built from: sha256=") + text + " expected=" + expected_sha256,
        "XBE differs from generated artifact");
  std::fprintf(stderr, "[IMAGE] sha256=%s entry=%08x\n", text, pilot_profile_entry_address);
  *length = uint64_t(size);
  return bytes;
}

void pilot_road_mount_storage(const char* storage_dir, const char* content_dir) {
  std::basic_string<host_wchar> wide;
  if (!to_wide(storage_dir, &wide) || wide.size() > 32768) pilot_stop("invalid storage directory", 0);
  host_handle root = host_create_file_w(wide.c_str(),
                                        XBOX_FILE_LIST_DIRECTORY | XBOX_FILE_WRITE_DATA | XBOX_FILE_APPEND_DATA |
                                            XBOX_FILE_READ_ATTRIBUTES | XBOX_SYNCHRONIZE,
                                        XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE, nullptr, HOST_OPEN_EXISTING,
                                        HOST_FILE_FLAG_BACKUP_SEMANTICS | HOST_FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (root == HOST_INVALID_HANDLE) pilot_stop("cannot open local storage directory", host_get_last_error());
  host_file_information info{};
  if (!host_get_file_information(root, &info) || !(info.attributes & XBOX_FILE_ATTRIBUTE_DIRECTORY) ||
      (info.attributes & XBOX_FILE_ATTRIBUTE_REPARSE_POINT))
    pilot_stop("storage root must be an ordinary directory", 0);
  std::basic_string<host_wchar> root_path;
  if (!final_path(root, &root_path) || root_path.rfind(L"\\\\", 0) == 0 || root_path.rfind(L"//", 0) == 0)
    pilot_stop("storage root must be local", 0);

  if (content_dir) {
    std::basic_string<host_wchar> content_wide;
    if (!to_wide(content_dir, &content_wide)) pilot_stop("invalid content directory", 0);
    host_handle content = host_create_file_w(content_wide.c_str(),
                                             XBOX_FILE_LIST_DIRECTORY | XBOX_FILE_READ_ATTRIBUTES | XBOX_SYNCHRONIZE,
                                             XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE, nullptr, HOST_OPEN_EXISTING,
                                             HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (content != HOST_INVALID_HANDLE) {
      std::basic_string<host_wchar> content_path;
      bool resolved = final_path(content, &content_path);
      CloseHandle(content);
      if (!resolved) pilot_stop("cannot resolve content directory", 0);
      const auto& shorter = root_path.size() <= content_path.size() ? root_path : content_path;
      const auto& longer = root_path.size() <= content_path.size() ? content_path : root_path;
      if (longer.compare(0, shorter.size(), shorter) == 0 &&
          (longer.size() == shorter.size() || longer[shorter.size()] == L'/' || shorter.back() == L'/'))
        pilot_stop("writable storage overlaps installed content", 0);
    }
  }

  host_handle partitions[5];
  for (uint32_t p = 1; p <= 5; ++p) {
    char name[16];
    std::snprintf(name, sizeof name, "Partition%u", p);
    uint32_t status = nt_relative(true, root, name, XBOX_GENERIC_READ | XBOX_GENERIC_WRITE | XBOX_SYNCHRONIZE,
                                  XBOX_FILE_SHARE_READ | XBOX_FILE_SHARE_WRITE,
                                  XBOX_FILE_DIRECTORY_FILE | XBOX_FILE_SYNCHRONOUS_IO_NONALERT, XBOX_FILE_OPEN_IF,
                                  &partitions[p - 1]);
    if (status) pilot_stop("cannot mount native HDD partition", status);
  }
  pilot_files_set_storage_directory(root, root_path.c_str());
  for (uint32_t p = 1; p <= 5; ++p) pilot_files_set_partition_root(p, partitions[p - 1]);
  std::fprintf(stderr, "[STORAGE] five local native partitions; host-backed capacity in 16 KiB logical units\n");

  if (env_nonempty("PLOV_PILOT_HDD_IMAGE")) mount_hdd_image(env("PLOV_PILOT_HDD_IMAGE"), partitions);
  if (pilot_eeprom_image.eeprom_present) read_private_user_settings(root);
}

const title_mod_services* pilot_road_mod_services() {
  // What this runtime has, the graphics backend's six entries included.
  static title_mod_services table{};
  table.version = TITLE_MOD_ABI_VERSION;
  table.build_identity = pilot_profile_xbe_sha256;
  table.read_guest = pilot_mod_read_guest;
  table.write_guest = pilot_mod_write_guest;
  table.set_presentation = pilot_gfx_set_presentation;
  table.window_size = pilot_gfx_window_size;
  table.set_frame_aspect = pilot_gfx_set_output_aspect;
  table.set_visual_options = pilot_gfx_set_visual_options;
  table.set_simulation_rate = pilot_gfx_set_simulation_rate;
  table.radial_blur_pass = pilot_gfx_radial_blur_pass;
  table.call_title_function = pilot_call_title_nested;
  table.configure_resident_preload = pilot_resident_media_configure;
  table.resident_preload_ready = [] { return pilot_resident_media_ready(nullptr); };
  table.clock = pilot_interrupt_time;
  table.write_title_image = pilot_image_override_write;
  return &table;
}

void pilot_road_install_services() {
  // Kernel services first, so the thunk range and the owners are in place
  // before the image's imports point at them.
  pilot_kernel_install();
  pilot_files_install();
  pilot_files_set_xbe_reader([](uint32_t offset) { return pilot_xbe_read_u32(offset); });
  pilot_file_cache_set_committed_reader([] { return pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES); });
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_MEMORY, pilot_memory_kernel_service);
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_SECTIONS, pilot_section_kernel_service);
  // Glue: the cache-mount thunk reaches the kernel's utility-drive mount.
  pilot_glue_install_cache_mount(pilot_mount_utility_drive);
  // The audio entries answer the DirectSound thunks; the method tables, the
  // keys of the effects images and the 3D and I3DL2 routines are the build
  // profile's guest addresses in the title image.
  pilot_audio_profile audio{pilot_audio_entries, uint32_t(pilot_audio_entry_count), 0, 0, nullptr};
  pilot_audio_profile_read(&audio, pilot_profile_lookup);
  pilot_audio_install(&audio);
  pilot_glue_install_audio(pilot_audio_dispatch);
  // Input: the build's device-type descriptors, the controller entries and
  // the diagnostic input writer's drain on a fatal stop.
  const pilot_input_descriptors descriptors{
      pilot_profile_lookup("input_gamepad_descriptor"), pilot_profile_lookup("input_class1_descriptor"),
      pilot_profile_lookup("input_class2_descriptor"), pilot_profile_lookup("input_absent_descriptor")};
  pilot_input_set_descriptors(&descriptors);
  pilot_glue_install_input(pilot_input_serve_entry);
  // Window and keyboard events are taken whenever the title reads its pad or
  // waits, not only when it presents.
  pilot_input_set_event_pump(pilot_gfx_pump_between_frames);
  pilot_kernel_set_wait_hook(pilot_gfx_pump_between_frames);
  pilot_stop_set_drain_hook(pilot_diag_input_stop);
  // Direct3D entries run through the layer's call frame, served by the
  // backend and the shader translation.
  pilot_startup_install_graphics();
  // MmFreeContiguousMemory retires the layer's surfaces inside the block.
  pilot_vm_set_contiguous_retire_hook(pilot_d3d_contiguous_retire);
  // Native calls of hooked title functions find their bodies through the
  // build's hook table.
  pilot_set_hook_original_resolver(title_hook_original);
  pilot_vm_set_file_cache_bytes_reader([] { return uint64_t(pilot_file_cache_statistics().pages) * PILOT_GUEST_PAGE; });
  // The kernel's shutdown-notification list, checked when the image binds
  // its ordinal 47.
  pilot_shutdown_hooks shutdown{pilot_shutdown_list_check, pilot_shutdown_list_set_head};
  pilot_image_set_shutdown_hooks(&shutdown);

  // The debug port's guest memory reads, its view of presented frames, and
  // the graphics backend's session observations and divergence report.
  pilot_tcp_set_memory_reader(pilot_debug_read_guest);
  const pilot_gfx_presentation_listener listener{pilot_tcp_frame_presented, pilot_tcp_take_resize,
                                                 pilot_tcp_pending_screenshot, pilot_tcp_deliver_screenshot};
  pilot_gfx_install_presentation_listener(&listener);
  pilot_gfx_set_observe_hook(pilot_session_observe);
  pilot_gfx_set_divergence_hook(pilot_session_divergence);
}

void pilot_road_prepare() {
  pilot_stop_report_install();
  if (host_set_env("DXVK_WSI_DRIVER", "SDL2") == 0) pilot_stop("cannot select the SDL2 Vulkan window transport", 0);
  pilot_session_set_stop_context_hook(pilot_stop_context);
  open_session();
  // Whether the debug port's leases reach the title: the input sources answer
  // from the session mode (known from here on) and the settings, so the
  // answer is in place before the port can listen and no lease of the first
  // moments is accepted and then dropped.
  pilot_tcp_set_lease_refusal(pilot_input_lease_refusal);
}

int pilot_native_main(int argc, char** argv) {
  pilot_road_prepare();

  const char* name = env_nonempty("PLOV_PILOT_WINDOW_TITLE") ? env("PLOV_PILOT_WINDOW_TITLE") : PILOT_TITLE_NAME;
  std::fprintf(stderr, "[TITLE] id=%s name=%s route=native-title\n", pilot_profile_name, name);
  pilot_d3d8_install();
  if (pilot_gfx_set_window_title(name) < 0) pilot_stop("invalid title window name", 0);
  std::fprintf(stderr, "[PILOT BUILD] native_optimization=%s\n", PILOT_OPTIMIZATION_LABEL);
  host_set_process_mode(3);

  configure_guest_cpu();
  pilot_sched_configure_from_environment();
  std::fprintf(stderr, "[CALENDAR] HLE native NT conversion; ordinals=304,305\n");
  configure_traces();
  pilot_install_fault_handlers();

  if (argc < 2 || argc > 5 || is_usage_request(argc, argv)) {
    std::fprintf(stderr, "%s\n", PILOT_USAGE_LINE);
    return 1;
  }
  const char* xbe_path = argv[1];
  const char* eeprom_path = argc > 2 ? argv[2] : nullptr;
  const char* content_dir = argc > 3 ? argv[3] : nullptr;
  const char* storage_dir = argc > 4 ? argv[4] : nullptr;

  if (pilot_tcp_start(env("PLOV_PILOT_DEBUG_PORT")) != 0)
    refuse_setting("native TCP listener configuration/bind failed");

  if (eeprom_path) pilot_road_read_eeprom(eeprom_path);
  pilot_road_set_boot_identity();
  pilot_eeprom_set_startup(pilot_eeprom_image.eeprom_present ? pilot_eeprom_image.eeprom : nullptr,
                           pilot_eeprom_image.eeprom_present ? pilot_eeprom_image.startup_identity : nullptr);

  uint64_t xbe_length = 0;
  uint8_t* xbe = pilot_road_read_xbe(xbe_path, pilot_profile_xbe_sha256, &xbe_length);

  uint8_t* base = pilot_guest_reserve();
  if (!base) pilot_stop("cannot reserve guest address space", 0);
  const char* accounting = env("PLOV_PILOT_NATIVE_MEMORY_ACCOUNTING");
  if (!(accounting && std::strcmp(accounting, "0") == 0))
    std::fprintf(stderr, "[MEMORY OWNER] authoritative commitment available=%d\n",
                 host_owner_accounting_available(base, size_t(PILOT_GUEST_SPACE_BYTES)));
  const char* watch = env("PLOV_PILOT_RESOURCE_WRITE_WATCH");
  if (!(watch && std::strcmp(watch, "0") == 0))
    std::fprintf(stderr, "[RESOURCE WRITE WATCH] available=%d\n",
                 host_write_watch_available(base, size_t(PILOT_GUEST_SPACE_BYTES)));

  pilot_road_install_services();

  pilot_xbe_set_image(xbe, xbe_length);
  pilot_image_set_eeprom(pilot_eeprom_image.eeprom_present ? pilot_eeprom_image.eeprom : nullptr);
  pilot_image_load(pilot_kernel_import_rows, pilot_kernel_import_count);
  pilot_kernel_bind_import_table(pilot_kernel_import_rows, pilot_kernel_import_count);
  const uint32_t tls_directory = pilot_xbe_read_u32(XBE_HEADER_TLS_ADDRESS);
  pilot_kernel_set_image_info(pilot_xbe_read_u32(XBE_HEADER_STACK_COMMIT), tls_directory);

  pilot_guest_build_bootstrap_context(tls_directory);

  attach_title_mods();

  // The installed "default.xbe" is the title's own executable image.
  if (content_dir) pilot_media_set_content(content_dir, pilot_profile_xbe_sha256);
  if (storage_dir) pilot_road_mount_storage(storage_dir, content_dir);
  pilot_file_cache_init();
  if (uint32_t status = pilot_media_verify_content()) pilot_stop("native title content identity/mount failed", status);
  if (content_dir) pilot_resident_media_start();
  if (uint32_t status = pilot_namespace_link("\\??\\D:", "\\Device\\Cdrom0"))
    pilot_stop("native title content drive mount failed", status);
  std::fprintf(stderr, "[CONTENT] %s -> %s; verified image=%s; read-only\n", "D:", "\\Device\\Cdrom0", "default.xbe");

  pilot_vm_finalize_sections();

  title_function_table_bind(title_function_rows, title_function_row_count);
  title_reg_entries_bind(title_reg_entry_rows, title_reg_entry_row_count);
  const int dense = title_function_table_build();
  std::fprintf(stderr, "[DISPATCH] lookup=%s host_index_bytes=%zu\n", dense ? "compact-flat" : "binary",
               title_function_table_bytes());
  std::fprintf(stderr, "[MEDIA POLICY] profile-selected native content; independent writable save partitions\n");
  const title_host_function entry = title_function_lookup(pilot_profile_entry_address);
  if (!entry) pilot_stop("entry missing from generated dispatch", pilot_profile_entry_address);
  std::fprintf(stderr, "[RUN] calling actual XBE entry\n");
  // The Direct3D 11 device is made on a thread of its own from here on, while
  // the title starts: its Direct3D_CreateDevice takes it, with the pipelines
  // of an earlier run already being compiled.
  plov::d3d11::start_early_device(0);
  pilot_guest_cpu_pin_apply();
  if (pilot_session_active) {
    pilot_turn_record start{0, 1, 0, 0};  // first 64-bit word 0x100000000: slot 0, kind 1
    pilot_core_session_turn(&start);
    pilot_sched_set_session_started();
  }
  pilot_sched_register_thread(0, 0, 0);
  pilot_sched_enter_guest(0);
  entry();

  pilot_thread_exit_hooks_run();
  pilot_sched_release_at_exit();
  if (pilot_kernel_thread_records() == 0)
    pilot_stop("bootstrap returned without a running title thread", pilot_profile_entry_address);
  std::fprintf(stderr, "[BOOTSTRAP] returned; native title threads own execution\n");
  if (!pilot_kernel_wait_threads_ended(HOST_INFINITE))
    pilot_stop("native title lifetime wait failed", host_get_last_error());
  // The last title thread has ended. What the title left of its device goes
  // as its own last release would take it; inside the session, so a replay
  // takes the device lock where the recording did (after the terminal
  // boundary every request of the session would wait for a turn that never
  // comes).
  plov::d3d11::finish_early_device();
  // From here the main thread is the session's last actor: it takes the
  // guest CPU as asynchronous owner, in recorded order, and keeps it to the
  // terminal boundary, so that its closing of the device (which disarms the
  // display pulse the dispatcher serves) falls between the dispatcher's
  // rounds where the recording had it.
  pilot_session_enter_async_owner(pilot_session_current_actor());
  pilot_d3d_close_at_exit();
  // The session's terminal boundary, while the rest of the runtime is still
  // alive (a replay with records left diverges).
  pilot_session_finish();
  return 0;
}

}  // extern "C"

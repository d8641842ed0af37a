// EEPROM settings: ExQueryNonVolatileSetting from the working image, the
// save service that writes the private user settings file atomically
// (temporary name, flush, rename), and the console settings file.
#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>

#include "runtime/core/fatal_stop.h"
#include "runtime/kernel/files/files_internal.h"

using namespace pilot_files;

namespace {

// One row ties a setting index to its place in the EEPROM image: offset counts from the start of
// the image, bytes is the full stored size, and type is the code a query hands back to the guest.
struct setting_row {
  uint32_t index;
  uint32_t offset;
  uint32_t bytes;
  uint32_t type;
};
// Index order and offset order differ (index 2 sits at 0x78, index 4 at 0x6C), so offsets have to
// be looked up here, not computed. The query code treats rows from 256 up as factory settings,
// guarded by the factory section's checksum; the rest rely on the user section's.
constexpr setting_row kSettings[] = {
    {0, 0x64, 4, 4},    {1, 0x68, 4, 3},   {2, 0x78, 4, 4},    {3, 0x88, 4, 4},
    {4, 0x6C, 4, 3},    {5, 0x7C, 4, 4},   {6, 0x8C, 4, 4},    {7, 0x90, 4, 4},
    {8, 0x94, 4, 4},    {9, 0x98, 4, 4},   {10, 0x9C, 4, 4},   {11, 0xA0, 4, 4},
    {12, 0xA4, 4, 4},   {13, 0xA8, 4, 4},  {14, 0xAC, 4, 4},   {15, 0xB0, 4, 4},
    {16, 0xB4, 4, 4},   {17, 0xB8, 4, 4},  {18, 0xBC, 4, 4},   {255, PILOT_EEPROM_USER, PILOT_EEPROM_USER_BYTES, 3},
    {256, 0x34, 12, 3}, {257, 0x40, 6, 3}, {258, 0x48, 16, 3}, {259, 0x58, 4, 4},
};

// The setting indices of the video flags, the audio flags and the game
// region.
constexpr uint32_t XBOX_SETTING_VIDEO_FLAGS = 8, XBOX_SETTING_AUDIO_FLAGS = 9, XBOX_SETTING_GAME_REGION = 259;

// Returns null for an index without a row, such as 19 to 254. Callers passing a guest's index must
// test for that; those passing one of the constants above rely on its row staying in the table.
const setting_row* find_setting(uint32_t index) {
  for (const auto& row : kSettings)
    if (row.index == index) return &row;
  return nullptr;
}

// startup is the image as supplied, later patched with new user sections; working is the copy that
// queries read, filled by prepare(). given records whether a real image was supplied, and prepared
// whether working is current.
struct eeprom_state {
  host_lock lock = HOST_LOCK_INITIALIZER;
  uint8_t startup[PILOT_EEPROM_BYTES] = {};
  uint8_t identity[32] = {};
  bool given = false;
  uint8_t working[PILOT_EEPROM_BYTES] = {};
  bool prepared = false;
};
eeprom_state g_eeprom;
// Combined with the process id in persist() to give a fresh temporary name per save, since the
// file is opened in create mode and an existing name would make that fail.
std::atomic<uint32_t> g_temp_counter{0};

// Kernel trace switch: on unless PLOV_PILOT_TRACE is exactly "0".
bool kernel_trace_on() {
  char value[4] = {};
  uint32_t n = host_get_env("PLOV_PILOT_TRACE", value, sizeof value);
  return !(n == 1 && value[0] == '0');
}

// The region file is read on the first query of index 260 and the result is kept for the life of
// the process, so later changes to the file or the environment variable have no effect.
std::once_flag g_console_once;
uint32_t g_console_region = 0;

// OPENSSL_cleanse is used because a plain memset on a buffer that is about to go out of scope may
// be dropped by the optimizer.
void wipe(void* data, size_t length) { OPENSSL_cleanse(data, length); }

// Working image preparation (EEPROM lock held): 0 or 0xC0000184.
uint32_t prepare() {
  // The copy is made on first use and kept until pilot_eeprom_set_startup clears prepared. On a
  // blank image prepared stays false, so the next call copies and tests startup again.
  if (!g_eeprom.prepared) {
    std::memcpy(g_eeprom.working, g_eeprom.startup, PILOT_EEPROM_BYTES);
    bool blank = true;
    // One byte other than 0xFF is enough to count as a real image. A fully 0xFF image is what
    // pilot_eeprom_set_startup stores when it is given no image.
    for (uint8_t b : g_eeprom.working)
      if (b != 0xFF) blank = false;
    if (blank) return XBOX_STATUS_INVALID_DEVICE_STATE;
    g_eeprom.prepared = true;
  }
  return 0;
}

void load_console_settings() {
  bool any = false;
  // An identity without a nonzero byte counts as absent, which is the state
  // pilot_eeprom_set_startup leaves after a null identity. The settings file is validated against
  // this identity, so there must be one first.
  for (uint8_t b : g_eeprom.identity) any = any || b;
  if (!g_eeprom.given || !any) pilot_stop("console settings require a captured startup EEPROM identity", 0);
  char path[4096] = {};
  uint32_t n = host_get_env("PLOV_PILOT_CONSOLE_SETTINGS_FILE", path, sizeof path);
  // A regular file only, opened without waiting (a FIFO in its place is refused).
  const int fd = (n && n < sizeof path) ? host_open_input_file(path, nullptr) : -1;
  if (fd < 0) pilot_stop("missing console settings; run tools/native_console_settings.py", 0);
  uint8_t data[45];
  size_t got = host_read_up_to(fd, data, sizeof data);
  close(fd);
  uint32_t region = 0;
  const bool valid = pilot_console_settings_validate(data, got, g_eeprom.identity, &region) != 0;
  // The buffer is wiped before the verdict is acted on, so its contents are gone whether the file
  // is accepted or the program stops.
  wipe(data, sizeof data);
  if (!valid) pilot_stop("invalid console settings version/size/identity/region", 0);
  g_console_region = region;
  std::fprintf(stderr, "[CONSOLE SETTINGS] source-bound boot snapshot; value suppressed\n");
}

// Address 0 fails here, so callers with an optional output pointer test it for zero before
// calling. The range must fit the guest address space before its pages are checked for write
// access.
bool range_ok(uint32_t address, uint64_t length) {
  return address && pilot_guest_range_fits(address, length) && guest_writable(address, length);
}

uint32_t host_error_status(uint32_t error) {
  return error == 112 ? XBOX_STATUS_DISK_FULL : error == 5 ? XBOX_STATUS_ACCESS_DENIED : XBOX_STATUS_IO_DEVICE_ERROR;
}

// Narrows a status to the code used in the trace line; host_error_status turns it back. Disk full
// and access denied survive the round trip, while other failures become 29 and come back as an I/O
// device error.
uint32_t win32_of(uint32_t status) {
  switch (status) {
    case XBOX_STATUS_DISK_FULL:
      return 112;
    case XBOX_STATUS_ACCESS_DENIED:
      return 5;
    default:
      return 29;
  }
}

// Writes the user settings record under a temporary name and renames it over the
// private file. 0, or the status to return.
uint32_t persist(const uint8_t* record) {
  host_handle directory = pilot_files_storage_directory();
  char name[128];
  std::snprintf(name, sizeof name, "user-settings.%lu.%ld.new.aot-private.bin", static_cast<unsigned long>(getpid()),
                static_cast<long>(g_temp_counter.fetch_add(1)));
  host_wchar wide_name[128];
  wide_from_ascii(name, wide_name, 128);
  host_handle file = nullptr;
  host_io_status_block io{};
  // The name is resolved relative to the storage directory. Delete access is requested because
  // both the final rename and the removal after a failure need it on this handle.
  uint32_t status = pilot_host_create_file(directory, wide_name, XBOX_FILE_GENERIC_WRITE | XBOX_DELETE, 0,
                                           XBOX_FILE_SYNCHRONOUS_IO_NONALERT | XBOX_FILE_NON_DIRECTORY_FILE,
                                           XBOX_FILE_CREATE, XBOX_FILE_ATTRIBUTE_NORMAL, nullptr, &file, &io);
  if (status) return status;
  pilot_bound_file_services* services = pilot_file_services();
  int64_t offset = 0;
  uint32_t failed_error = 0;
  status = services->write(file, nullptr, nullptr, nullptr, &io, record, PILOT_USER_SETTINGS_BYTES, &offset, nullptr);
  // A write that reports success but moved fewer bytes than the record counts as failure 29, so a
  // truncated record can't be renamed into place.
  if (status || io.information != PILOT_USER_SETTINGS_BYTES) failed_error = status ? win32_of(status) : 29;
  if (!failed_error) {
    // The flush has to come before the rename; otherwise the final name could point at data that
    // had not reached the disk.
    status = services->flush(file, &io);
    if (status) failed_error = win32_of(status);
  }
  if (!failed_error) {
    static const char kFinal[] = "user-settings.aot-private.bin";
    alignas(8) uint8_t rename[offsetof(host_file_rename_information, name) + sizeof kFinal * sizeof(host_wchar)] = {};
    // The name length leaves out the terminator: 29 characters give 58 bytes, though the buffer
    // has room for all 30.
    uint32_t replace = 1, name_bytes = uint32_t((sizeof kFinal - 1) * 2);
    std::memcpy(rename + offsetof(host_file_rename_information, replace_if_exists), &replace, 4);
    // Giving the storage directory as the root makes the target name relative to it, so the file
    // is replaced within the same directory.
    std::memcpy(rename + offsetof(host_file_rename_information, root_directory), &directory, sizeof directory);
    std::memcpy(rename + offsetof(host_file_rename_information, name_length), &name_bytes, 4);
    host_wchar* target = reinterpret_cast<host_wchar*>(rename + offsetof(host_file_rename_information, name));
    for (size_t i = 0; i < sizeof kFinal; ++i) target[i] = host_wchar(kFinal[i]);
    status = services->set_information(file, &io, rename, sizeof rename, XBOX_FILE_RENAME_INFORMATION);
    if (status) failed_error = 29;
  }
  if (!failed_error) {
    pilot_close_handle(file);
    return 0;
  }
  // Marks the temporary file for deletion, which takes effect once the handle is closed below. The
  // previous settings file stays as it was.
  uint8_t dispose = 1;
  services->set_information(file, &io, &dispose, 1, XBOX_FILE_DISPOSITION_INFORMATION);
  if (kernel_trace_on())
    std::fprintf(stderr, "[USER SETTINGS] atomic persistence failed win32=%lu\n",
                 static_cast<unsigned long>(failed_error));
  pilot_close_handle(file);
  return host_error_status(failed_error);
}

}  // namespace

extern "C" {

// A null image or identity resets that part instead of leaving the old one. Clearing prepared
// drops the working copy, so the next prepare() rebuilds it from the new startup image.
void pilot_eeprom_set_startup(const uint8_t* image, const uint8_t* identity) {
  host_lock_exclusive(&g_eeprom.lock);
  g_eeprom.given = image != nullptr;
  if (image)
    std::memcpy(g_eeprom.startup, image, PILOT_EEPROM_BYTES);
  else
    std::memset(g_eeprom.startup, 0xFF, PILOT_EEPROM_BYTES);
  if (identity)
    std::memcpy(g_eeprom.identity, identity, 32);
  else
    std::memset(g_eeprom.identity, 0, 32);
  g_eeprom.prepared = false;
  host_unlock_exclusive(&g_eeprom.lock);
}

void pilot_eeprom_apply_user_settings(const uint8_t* section) {
  host_lock_exclusive(&g_eeprom.lock);
  // The section is copied as given, checksum included. If working is not prepared yet, patching
  // startup is enough, because prepare() copies from there.
  std::memcpy(g_eeprom.startup + PILOT_EEPROM_USER, section, PILOT_EEPROM_USER_BYTES);
  if (g_eeprom.prepared) std::memcpy(g_eeprom.working + PILOT_EEPROM_USER, section, PILOT_EEPROM_USER_BYTES);
  host_unlock_exclusive(&g_eeprom.lock);
}

// Returns 1 and fills out on success. With no image supplied, or a blank one, it returns 0 and
// leaves out untouched.
int pilot_eeprom_working_image(uint8_t out[256]) {
  host_lock_exclusive(&g_eeprom.lock);
  uint32_t status = g_eeprom.given ? prepare() : XBOX_STATUS_INVALID_DEVICE_STATE;
  if (!status) std::memcpy(out, g_eeprom.working, PILOT_EEPROM_BYTES);
  host_unlock_exclusive(&g_eeprom.lock);
  return status == 0;
}

uint32_t pilot_eeprom_audio_flags() {
  const setting_row* row = find_setting(XBOX_SETTING_AUDIO_FLAGS);
  uint32_t flags = 0;
  // A shared lock is enough because this path doesn't call prepare(), which writes. Until the
  // working copy exists the flags come from startup, and the section checksum is not checked.
  host_lock_shared(&g_eeprom.lock);
  std::memcpy(&flags, (g_eeprom.prepared ? g_eeprom.working : g_eeprom.startup) + row->offset, 4);
  host_unlock_shared(&g_eeprom.lock);
  return flags;
}

// type, value and result_length are guest addresses to write to, while value_length is a plain
// byte count. result_length may be 0, meaning the caller doesn't want the size.
uint32_t ExQueryNonVolatileSetting(uint32_t index, uint32_t type, uint32_t value, uint32_t value_length,
                                   uint32_t result_length) {
  if (index == 260) {
    std::call_once(g_console_once, load_console_settings);
    if (result_length && !range_ok(result_length, 4)) pilot_stop("invalid console settings output range", index);
    if (value_length < 4) {
      // For index 260 a short buffer still reports the needed size of 4; the EEPROM settings below
      // return the status without writing to the guest.
      if (result_length) pilot_guest_write_u32(result_length, 4);
      return XBOX_STATUS_BUFFER_TOO_SMALL;
    }
    if (!range_ok(type, 4) || !range_ok(value, value_length))
      pilot_stop("invalid console settings output range", index);
    if (result_length) pilot_guest_write_u32(result_length, 4);
    pilot_guest_write_u32(type, 4);
    pilot_guest_write_u32(value, g_console_region);
    return 0;
  }
  if (index > 260) pilot_stop("EEPROM index outside pilot scope", index);
  // With 260 handled and larger indices stopped above, this covers 256 to 259.
  const bool factory = index >= 256;
  const setting_row* row = find_setting(index);
  if (!row) return XBOX_STATUS_OBJECT_NAME_NOT_FOUND;
  if (!g_eeprom.given)
    pilot_stop(factory ? "factory settings require EEPROM input" : "console settings require EEPROM input", index);
  host_lock_exclusive(&g_eeprom.lock);
  uint32_t status = prepare();
  if (!status) {
    // The stored checksum is the complement of the sum of the other words, so a sound section adds
    // up to all ones: a sum of 0x12345678 is stored as 0xEDCBA987, and together they make
    // 0xFFFFFFFF.
    const uint32_t sum =
        factory ? pilot_eeprom_section_sum(g_eeprom.working + PILOT_EEPROM_FACTORY, PILOT_EEPROM_FACTORY_WORDS)
                : pilot_eeprom_section_sum(g_eeprom.working + PILOT_EEPROM_USER, PILOT_EEPROM_USER_WORDS);
    if (sum != 0xFFFFFFFFu) status = XBOX_STATUS_DEVICE_DATA_ERROR;
  }
  // Tested after the checksum, so a damaged section reports a data error even when the buffer is
  // too short as well.
  if (!status && value_length < row->bytes) status = XBOX_STATUS_BUFFER_TOO_SMALL;
  if (!status) {
    if (!range_ok(type, 4) || !range_ok(value, value_length) || (result_length && !range_ok(result_length, 4))) {
      // The lock is released first so that the stop path does not run while holding it.
      host_unlock_exclusive(&g_eeprom.lock);
      pilot_stop(factory ? "invalid factory settings output range" : "invalid user settings output range", index);
    }
    pilot_guest_write_u32(type, row->type);
    if (result_length) pilot_guest_write_u32(result_length, row->bytes);
    // The whole buffer is cleared so the guest sees no stale bytes past the setting: index 257
    // read into 16 bytes gives 6 bytes from offset 0x40 followed by 10 zeros.
    std::memset(gptr(value), 0, value_length);
    std::memcpy(gptr(value), g_eeprom.working + row->offset, row->bytes);
  }
  host_unlock_exclusive(&g_eeprom.lock);
  return status;
}

uint32_t pilot_settings_save(uint32_t index, uint32_t, uint32_t value, uint32_t value_length) {
  // Factory settings (256 and up) get no row here, so they can't be saved. Index 255 replaces the
  // whole user section at once.
  const setting_row* row = (index <= 18 || index == 255) ? find_setting(index) : nullptr;
  if (!row) return XBOX_STATUS_OBJECT_NAME_NOT_FOUND;
  // A shorter value is accepted and padded with zeros, because the full row size is copied later:
  // 2 bytes for a 4-byte setting clear its other two, and length 0 clears the whole setting.
  if (value_length > row->bytes) return XBOX_STATUS_INVALID_PARAMETER;
  uint8_t bytes[PILOT_EEPROM_USER_BYTES] = {};  // the largest setting
  if (value_length > 0) {
    if (!value || !pilot_guest_range_fits(value, value_length) || !guest_readable(value, value_length))
      pilot_stop("invalid user settings input range", index);
    if (!g_eeprom.given) pilot_stop("user settings require EEPROM input", index);
    std::memcpy(bytes, gptr(value), value_length);
  } else if (!g_eeprom.given) {
    pilot_stop("user settings require EEPROM input", index);
  }
  // Held across the file write too, so two saves run one after the other and the second builds on
  // the first's result instead of overwriting it.
  host_lock_exclusive(&g_eeprom.lock);
  uint32_t status = prepare();
  uint8_t image[PILOT_EEPROM_BYTES];
  uint8_t record[PILOT_USER_SETTINGS_BYTES];
  if (!status) {
    // The change is made in a local copy, so a failed save leaves both shared images as they were.
    std::memcpy(image, g_eeprom.working, sizeof image);
    std::memcpy(image + row->offset, bytes, row->bytes);
    // The checksum field lies inside the summed section and must be zero while the sum is taken.
    // For index 255 this also discards the checksum the guest supplied.
    std::memset(image + PILOT_EEPROM_USER, 0, 4);
    const uint32_t checksum = ~pilot_eeprom_section_sum(image + PILOT_EEPROM_USER, PILOT_EEPROM_USER_WORDS);
    std::memcpy(image + PILOT_EEPROM_USER, &checksum, 4);
    if (!pilot_files_storage_directory()) status = XBOX_STATUS_INVALID_DEVICE_STATE;
  }
  if (!status) {
    std::memcpy(record, "ZENTUSR1", PILOT_RECORD_TAG_BYTES);
    std::memcpy(record + PILOT_USER_SETTINGS_IDENTITY, g_eeprom.identity, 32);
    std::memcpy(record + PILOT_USER_SETTINGS_SECTION, image + PILOT_EEPROM_USER, PILOT_EEPROM_USER_BYTES);
    // The digest covers the tag, the identity and the user section, so it has to be computed after
    // they are in place.
    if (host_hash(HOST_HASH_SHA256, nullptr, 0, record, PILOT_USER_SETTINGS_DIGEST, record + PILOT_USER_SETTINGS_DIGEST,
                  32))
      pilot_stop("user settings record hash failed", index);
    status = persist(record);
    if (!status) {
      // Memory is updated after the file is safely renamed, so queries don't return a value that
      // failed to persist. startup is updated too, so a later prepare() would not bring back the
      // old section.
      std::memcpy(g_eeprom.startup + PILOT_EEPROM_USER, image + PILOT_EEPROM_USER, PILOT_EEPROM_USER_BYTES);
      std::memcpy(g_eeprom.working + PILOT_EEPROM_USER, image + PILOT_EEPROM_USER, PILOT_EEPROM_USER_BYTES);
    }
  }
  wipe(record, sizeof record);
  wipe(image, sizeof image);
  wipe(bytes, sizeof bytes);
  host_unlock_exclusive(&g_eeprom.lock);
  return status;
}

void pilot_settings_service(uint32_t ordinal) {
  const uint32_t esp = pilot_guest_ctx.esp;
  uint32_t a[5] = {};
  const uint32_t count = ordinal == XBOX_KERNEL_ExQueryNonVolatileSetting ? 5 : 4;
  // The arguments start one word above esp, past the return address: five words for the query,
  // four for the save.
  if (!guest_read(esp + 4, a, 4 * count)) pilot_stop("settings service arguments outside guest stack", ordinal);
  uint32_t status;
  if (ordinal == XBOX_KERNEL_ExQueryNonVolatileSetting)
    status = ExQueryNonVolatileSetting(a[0], a[1], a[2], a[3], a[4]);
  else if (ordinal == XBOX_KERNEL_SAVE_NONVOLATILE_SETTING)
    status = pilot_settings_save(a[0], a[1], a[2], a[3]);
  else
    pilot_stop("settings service ordinal outside settings services", ordinal);
  pilot_guest_ctx.eax = status;
  // The callee removes the return address and its arguments: from esp 0x1000 a query leaves 0x1018
  // and a save 0x1014.
  pilot_guest_ctx.esp = esp + 4 + 4 * count;
}

// AvSendTVEncoderOption (ordinal 2), the AV capability query only: composed
// from the working image's user video flags and factory AV region.
void pilot_av_service(uint32_t ordinal) {
  const uint32_t esp = pilot_guest_ctx.esp;
  if (!pilot_guest_range_fits(esp, 20)) pilot_stop("invalid AV query frame", esp);
  uint32_t a[4];
  if (!guest_read(esp + 4, a, 16)) pilot_stop("invalid AV query frame", esp);
  if (a[0] != 0 || a[2] != 0 || a[1] != 6) pilot_stop("unqualified native AV option", a[1]);
  // 0xFFFFFFFC is the highest address at which four bytes still fit below the 32-bit limit.
  if (a[3] < 1 || a[3] > 0xFFFFFFFCu || !guest_writable(a[3], 4)) pilot_stop("invalid AV capability output", a[3]);
  if (!g_eeprom.given) pilot_stop("AV capabilities require EEPROM input", 6);
  host_lock_exclusive(&g_eeprom.lock);
  // The order matters: prepare() must fill the working image before the sums are taken, and a
  // failure there skips them.
  const bool valid =
      prepare() == 0 &&
      pilot_eeprom_section_sum(g_eeprom.working + PILOT_EEPROM_FACTORY, PILOT_EEPROM_FACTORY_WORDS) == 0xFFFFFFFFu &&
      pilot_eeprom_section_sum(g_eeprom.working + PILOT_EEPROM_USER, PILOT_EEPROM_USER_WORDS) == 0xFFFFFFFFu;
  uint32_t video = 0, region = 0;
  std::memcpy(&video, g_eeprom.working + find_setting(XBOX_SETTING_VIDEO_FLAGS)->offset, 4);
  std::memcpy(&region, g_eeprom.working + find_setting(XBOX_SETTING_GAME_REGION)->offset, 4);
  host_unlock_exclusive(&g_eeprom.lock);
  if (!valid) pilot_stop("AV query requires valid factory/user settings", 6);
  // Keeps the video flags above the low 12 bits, adds the selected region bits and sets bit 0:
  // video 0x00010ABC with region 0x00400100 gives 0x00410101.
  const uint32_t result = (video & 0xFFFFF000u) | (region & 0x00C00F00u) | 1;
  if (kernel_trace_on()) std::fprintf(stderr, "[AV CAPS NATIVE] composite capabilities=%08x\n", result);
  pilot_guest_write_u32(a[3], result);
  pilot_guest_ctx.eax = 0;
  pilot_guest_ctx.esp = esp + 4 + 16;
  (void)ordinal;
}

}  // extern "C"

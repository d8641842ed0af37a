#include "tests/road/road_kernel_fake.h"

#include <unistd.h>

#include <cstdio>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/kernel/files/kernel_files.h"
#include "runtime/kernel/kernel.h"
#include "tests/support/road_test_support.h"

road_fake_answers road_fake;

namespace {
void note(const char* text) { std::fprintf(stderr, "[FAKE] %s\n", text); }
}  // namespace

extern "C" {

// ---- file services the road installs and configures (silent) -------------

// The demo's title thread runs beside the road; its first file call (the
// files owner is a blocking one, so the guest CPU is free meanwhile) waits
// here for good, so that only the road's own steps decide how a run ends.
void pilot_files_install() {
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_FILES, [](uint32_t) {
    for (;;) pause();
  });
}
void pilot_files_set_xbe_reader(uint32_t (*)(uint32_t)) {}
void pilot_file_cache_set_committed_reader(uint64_t (*)()) {}
pilot_file_cache_stats pilot_file_cache_statistics() { return {}; }
void pilot_files_set_partition_root(uint32_t, host_handle) {}
void pilot_eeprom_apply_user_settings(const uint8_t*) {}
void pilot_storage_set_image_disk(zent_storage_disk*) {}
int pilot_storage_bind_root(uint32_t, host_handle, uint64_t, zent_storage_disk*) { return 1; }
void pilot_files_use_storage() {}
void pilot_mount_utility_drive(pilot_title_last_error_routine) {}
int pilot_resident_media_start() { return 0; }
// The title mods' resident media budget (seamless loading is on by default).
int pilot_resident_media_configure(uint32_t, const char* const*, uint32_t) { return 1; }
int pilot_resident_media_ready(uint32_t*) { return 0; }
// The audio layer's read of the console's audio flags (as with no EEPROM).
uint32_t pilot_eeprom_audio_flags() { return 0xFFFFFFFFu; }

// ---- the steps the road's tests follow --------------------------------------

void pilot_eeprom_set_startup(const uint8_t* image, const uint8_t* identity) {
  note(image && identity ? "eeprom given" : "eeprom none");
}
void pilot_media_set_content(const char* path, const char*) { std::fprintf(stderr, "[FAKE] content %s\n", path); }
void pilot_files_set_storage_directory(host_handle, const host_wchar*) { note("partition roots"); }
void pilot_file_cache_init() { note("file cache"); }
uint32_t pilot_media_verify_content() {
  note("verify content");
  return road_fake.media_status;
}
uint32_t pilot_namespace_link(const char* link, const char* target) {
  std::fprintf(stderr, "[FAKE] link %s %s\n", link, target);
  return road_fake.link_status;
}

// ---- the kernel's thread table -----------------------------------------------

uint32_t pilot_kernel_thread_records() { return road_fake.thread_records; }
int pilot_kernel_wait_threads_ended(uint32_t) {
  // The finalised image, seen from inside the run.
  for (uint32_t i = 0; i < pilot_residency.section_count; ++i) {
    const pilot_section_record& r = pilot_residency.sections[i];
    if ((r.flags & 3) != 2) continue;
    const uint32_t start = (r.flags & 0x10) ? r.virtual_address : (r.virtual_address + 0x1000) & ~0xFFFu;
    const uint32_t end =
        (r.flags & 0x20) ? r.virtual_address + r.virtual_size : (r.virtual_address + r.virtual_size) & ~0xFFFu;
    if (start < end) std::fprintf(stderr, "[FAKE] read-only section page %s\n", road_page_permissions(start).c_str());
  }
  std::fprintf(stderr, "[FAKE] finalized=%u\n", pilot_residency.finalized);
  note("lifetime wait");
  return road_fake.wait_result;
}

}  // extern "C"

// plov_native_title: checks its command line and environment, verifies and
// maps the title's executable, mounts storage and content, runs the title's
// entry point and lives until the last title thread has ended.
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/memory/guest_memory.h"
#include "runtime/core/road/startup.h"

#if defined(PLOV_HAVE_KERNEL)
#include "runtime/kernel/kernel.h"
#endif
#if defined(PLOV_HAVE_KERNEL_FILES)
#include "runtime/kernel/files/kernel_files.h"
#endif

namespace {

#if defined(PLOV_HAVE_KERNEL)
// Fills a table of function pointers with the kernel and file services and hands it to
// pilot_native_main, whose result ends the process. Most entries point straight at a service; the
// small functions here bridge the rest where the table wants other parameter or return types, or
// several calls in one step. Two build switches decide which entries are filled.
void install_owner(uint32_t owner, void (*service)(uint32_t)) {
  pilot_kernel_install_owner(static_cast<pilot_kernel_owner>(owner), service);
}

int wait_no_title_thread() { return pilot_kernel_wait_threads_ended(HOST_INFINITE); }
#endif

#if defined(PLOV_HAVE_KERNEL_FILES)
void install_kernel() {
#if defined(PLOV_HAVE_KERNEL)
  pilot_kernel_install();
#endif
  pilot_files_install();
  // The wrapper gives the reader a 32-bit offset parameter, while pilot_xbe_read_u32 itself takes
  // 64 bits.
  pilot_files_set_xbe_reader([](uint32_t offset) { return pilot_xbe_read_u32(offset); });
  // Asking for exactly (0, 4 GiB) lets pilot_vm_committed_bytes answer from its kept count instead
  // of walking the host's regions.
  pilot_file_cache_set_committed_reader([] { return pilot_vm_committed_bytes(0, PILOT_GUEST_SPACE_BYTES); });
}

// The installed "default.xbe" is the title's own executable image.
void set_content(const char* path) { pilot_media_set_content(path, pilot_profile_xbe_sha256); }

int file_cache_init() {
  pilot_file_cache_init();
  return 1;
}

// The page count is widened first so that the product is formed in 64 bits; 3 pages give 12288
// bytes.
uint64_t file_cache_bytes() { return uint64_t(pilot_file_cache_statistics().pages) * PILOT_GUEST_PAGE; }

void set_partition_roots(host_handle root, const host_wchar* path, const host_handle partitions[5]) {
  pilot_files_set_storage_directory(root, path);
  // Partitions count from 1 and the array from 0, so partition 3 takes partitions[2].
  for (uint32_t p = 1; p <= 5; ++p) pilot_files_set_partition_root(p, partitions[p - 1]);
}

void bind_storage_partition(uint32_t partition, host_handle placeholder, uint64_t handle, void* disk) {
  auto* d = static_cast<zent_storage_disk*>(disk);
  pilot_storage_set_image_disk(d);
  pilot_files_set_partition_root(partition, placeholder);
  // A partition whose image root cannot be bound stops the run here, so the caller gets no failure
  // to handle.
  if (!pilot_storage_bind_root(partition, placeholder, handle, d)) pilot_stop("HDD image root mount failed", partition);
}

int resident_media_start() { return pilot_resident_media_start(); }
int resident_media_ready() { return pilot_resident_media_ready(nullptr); }
#endif

pilot_road_services kernel_services() {
  // Value-initialised, so an entry that no switch fills stays null.
  pilot_road_services s{};
#if defined(PLOV_HAVE_KERNEL)
  s.kernel_install = pilot_kernel_install;
  s.bind_import_table = pilot_kernel_bind_import_table;
  s.set_image_info = pilot_kernel_set_image_info;
  s.install_owner = install_owner;
  s.shutdown_list_check = pilot_shutdown_list_check;
  s.shutdown_list_set_head = pilot_shutdown_list_set_head;
  s.thread_records_used = pilot_kernel_thread_records;
  s.wait_no_title_thread = wait_no_title_thread;
#endif
#if defined(PLOV_HAVE_KERNEL_FILES)
  // With both switches defined this replaces the pointer set above; install_kernel still calls
  // pilot_kernel_install before it sets up the files.
  s.kernel_install = install_kernel;
  s.file_cache_bytes = file_cache_bytes;
  s.set_content_path = set_content;
  s.set_eeprom_startup = pilot_eeprom_set_startup;
  s.apply_user_settings = pilot_eeprom_apply_user_settings;
  s.resident_media_start = resident_media_start;
  s.file_cache_init = file_cache_init;
  s.media_verify_content = pilot_media_verify_content;
  s.namespace_link = pilot_namespace_link;
  s.set_partition_roots = set_partition_roots;
  s.bind_storage_partition = bind_storage_partition;
  s.files_use_storage = pilot_files_use_storage;
  s.resident_media_configure = pilot_resident_media_configure;
  s.resident_media_ready = resident_media_ready;
#endif
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // The table lives on this stack frame, which outlasts the pilot_native_main call that uses it.
  const pilot_road_services services = kernel_services();
  return pilot_native_main(argc, argv, &services);
}

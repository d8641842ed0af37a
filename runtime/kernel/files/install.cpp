// Installs the file services into the kernel dispatcher's owner table and
// its file-handle hooks (kept apart so that tests of the services alone need
// no dispatcher).
#include "runtime/kernel/files/kernel_files.h"
#include "runtime/kernel/kernel.h"

namespace {
uint32_t close_file_handle(uint32_t handle) { return pilot_file_close(handle); }
void* wait_file_handle(uint32_t handle, uint32_t* status) { return pilot_file_wait_object(handle, status); }
uint32_t close_link_handle(uint32_t handle) {
  pilot_files_lock();
  uint32_t status = pilot_namespace_close(handle);
  pilot_files_unlock();
  return status;
}
}  // namespace

extern "C" void pilot_files_install() {
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_FILES, &pilot_file_service);
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_FILE_CACHE, &pilot_file_cache_service);
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_SETTINGS, &pilot_settings_service);
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_LINKS, &pilot_namespace_service);
  pilot_kernel_install_owner(PILOT_KERNEL_OWNER_AV, &pilot_av_service);
  pilot_kernel_set_file_handle_services(&close_file_handle, &wait_file_handle);
  pilot_kernel_set_link_close(&close_link_handle);
}

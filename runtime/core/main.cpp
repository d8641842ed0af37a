// plov_native_title: checks its command line and environment, verifies and
// maps the title's executable, mounts storage and content, runs the title's
// entry point and lives until the last title thread has ended.
#include "runtime/core/road/startup.h"

#if defined(PLOV_HAVE_KERNEL)
#include "runtime/kernel/kernel.h"
#endif

namespace {

#if defined(PLOV_HAVE_KERNEL)
void install_owner(uint32_t owner, void (*service)(uint32_t)) {
  pilot_kernel_install_owner(static_cast<pilot_kernel_owner>(owner), service);
}

uint32_t thread_records_used() {
  uint32_t used = 0;
  for (uint32_t slot = 1; slot < PILOT_KERNEL_THREAD_SLOTS; ++slot)
    if (pilot_kernel_thread_state(slot).used) ++used;
  return used;
}

int wait_no_title_thread() { return pilot_kernel_wait_threads_ended(HOST_INFINITE); }
#endif

pilot_road_services kernel_services() {
  pilot_road_services s{};
#if defined(PLOV_HAVE_KERNEL)
  s.kernel_install = pilot_kernel_install;
  s.bind_import_table = pilot_kernel_bind_import_table;
  s.set_image_info = pilot_kernel_set_image_info;
  s.install_owner = install_owner;
  s.shutdown_list_check = pilot_shutdown_list_check;
  s.shutdown_list_set_head = pilot_shutdown_list_set_head;
  s.thread_records_used = thread_records_used;
  s.wait_no_title_thread = wait_no_title_thread;
#endif
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const pilot_road_services services = kernel_services();
  return pilot_native_main(argc, argv, &services);
}

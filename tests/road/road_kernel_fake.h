// Link-time fakes of the kernel's file, media and thread-table services that
// the start-up road calls, defined under the names of the kernel's own
// headers (runtime/kernel/files/kernel_files.h, runtime/kernel/kernel.h).
// Linked in place of plov_kernel_files; the two thread-table reads replace
// the kernel dispatcher's own. The fakes the road's tests look at print a
// "[FAKE] ..." line and answer what the test sets here.
#pragma once

#include <cstdint>

struct road_fake_answers {
  uint32_t media_status = 0;    // pilot_media_verify_content
  uint32_t link_status = 0;     // pilot_namespace_link
  uint32_t thread_records = 1;  // pilot_kernel_thread_records
  int wait_result = 1;          // pilot_kernel_wait_threads_ended
};
extern road_fake_answers road_fake;

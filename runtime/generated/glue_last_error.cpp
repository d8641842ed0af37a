// The title's last-error routine called as a guest call (its own source, so
// that the kernel's file services can link it without the build's entry
// tables the rest of the glue reads).
#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/generated/glue.h"

extern "C" {

void pilot_glue_call_last_error(title_host_function routine, uint32_t code, const char* mismatch) {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t before = c.esp;
  c.esp -= 4;
  pilot_guest_write_u32(c.esp, code);
  c.esp -= 4;
  pilot_guest_write_u32(c.esp, 0);
  routine();
  if (c.esp != before) pilot_stop(mismatch, c.esp);
}

}  // extern "C"

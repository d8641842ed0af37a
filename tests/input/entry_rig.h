// The title's side of the input entries in the guest rig: the title's
// last-error callback, which a failed entry calls with its error, and each
// entry as a guest function of the generated form.
#pragma once

#include <cstdint>

#include "runtime/control/input/input.h"
#include "tests/support/guest_rig.h"

inline uint32_t g_last_error = 0;  // what the last failed entry set

inline void title_set_last_error() {
  g_last_error = plov_rig_argument(0);
  plov_rig_ret(4);
}

template <uint32_t Entry>
void entry() {
  pilot_input_serve_entry(Entry, title_set_last_error);
}

/*
 * Turns a kernel ordinal into text; a missing row and a null name share the numbered fallback.
 */
#include "kernel_names.h"

#include "xbox/kernel_ordinals.h"

namespace plov::translate {

std::string kernel_export_name(uint32_t ordinal) {
  const xbox_kernel_ordinal_row* row = xbox_kernel_ordinal_find(ordinal);
  if (row && row->export_name) return row->export_name;
  return "ordinal_" + std::to_string(ordinal);
}

}  // namespace plov::translate

// Export names of the kernel ordinals (from the shared ordinal table), for the
// kernel import table's trace and stop messages. Ordinals without an export
// name are written "ordinal_<n>".
#pragma once

#include <cstdint>
#include <string>

namespace plov::translate {
std::string kernel_export_name(uint32_t ordinal);
}

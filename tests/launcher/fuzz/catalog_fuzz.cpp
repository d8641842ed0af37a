// Fuzzes the catalog reader: any text either loads or is refused with a message.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "catalog.h"
#include "result_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto catalog = launcher::parse_launcher_catalog(std::string(reinterpret_cast<const char*>(data), size));
    // A loaded catalog renders back into a result without fault.
    launcher::render_launcher_result(*catalog, 0, "x");
  } catch (const std::exception&) {
  }
  return 0;
}

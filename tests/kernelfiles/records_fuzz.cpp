// Fuzz target of the record file checks (cache table, private user settings,
// console settings): any bytes, never a fault; a record accepted by a check
// must satisfy that record's invariants.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "runtime/kernel/files/kernel_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t identity[32] = {};
  if (size >= 40) std::memcpy(identity, data + 8, 32);
  if (pilot_cache_table_validate(data, size) == 0) {
    if (size != 120 || std::memcmp(data, "PLOVCCH1", 8) != 0) std::abort();
  }
  if (pilot_user_settings_validate(data, size, identity)) {
    if (size != 168 || pilot_eeprom_section_sum(data + 40, 24) != 0xFFFFFFFFu) std::abort();
  }
  uint32_t region = 0;
  if (pilot_console_settings_validate(data, size, identity, &region)) {
    if (size != 44 || region == 0) std::abort();
  }
  return 0;
}

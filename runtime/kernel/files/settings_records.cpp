// Checks of the runtime's own record files read back from the local storage
// directory: the utility-drive cache table, the private user settings and
// the console settings. Pure functions over the bytes read.
#include <cstring>

#include "runtime/kernel/files/kernel_files.h"

namespace {
bool digest_matches(const uint8_t* data, size_t length, const uint8_t* expected, uint32_t* status) {
  uint8_t digest[32];
  *status = host_hash(HOST_HASH_SHA256, nullptr, 0, data, length, digest, 32);
  return *status == 0 && std::memcmp(digest, expected, 32) == 0;
}
}  // namespace

extern "C" {

uint32_t pilot_eeprom_section_sum(const uint8_t* data, uint32_t count) {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, data + 4 * i, 4);
    sum += word;
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
  }
  return uint32_t(sum);
}

uint32_t pilot_cache_table_validate(const uint8_t* data, uint64_t size) {
  if (!data || size != 120 || std::memcmp(data, "PLOVCCH1", 8) != 0) return XBOX_STATUS_FILE_CORRUPT_ERROR;
  uint32_t status = 0;
  if (!digest_matches(data, 88, data + 88, &status)) return status ? status : XBOX_STATUS_FILE_CORRUPT_ERROR;
  uint64_t counter;
  std::memcpy(&counter, data + 8, 8);
  for (int i = 0; i < 3; ++i) {
    uint32_t title, in_use, cluster, zero;
    uint64_t sequence;
    const uint8_t* slot = data + 16 + 24 * i;
    std::memcpy(&title, slot, 4);
    std::memcpy(&in_use, slot + 4, 4);
    std::memcpy(&sequence, slot + 8, 8);
    std::memcpy(&cluster, slot + 16, 4);
    std::memcpy(&zero, slot + 20, 4);
    if (in_use > 1 || zero != 0 || sequence > counter || (in_use && cluster != 16384))
      return XBOX_STATUS_FILE_CORRUPT_ERROR;
    for (int k = 0; k < i; ++k) {
      uint32_t other_title, other_in_use;
      std::memcpy(&other_title, data + 16 + 24 * k, 4);
      std::memcpy(&other_in_use, data + 16 + 24 * k + 4, 4);
      if (in_use && other_in_use && other_title == title) return XBOX_STATUS_FILE_CORRUPT_ERROR;
    }
  }
  return 0;
}

int pilot_user_settings_validate(const uint8_t* data, uint64_t size, const uint8_t* identity) {
  if (!data || !identity || size != 168 || std::memcmp(data, "ZENTUSR1", 8) != 0 ||
      std::memcmp(data + 8, identity, 32) != 0)
    return 0;
  uint32_t status = 0;
  if (!digest_matches(data, 136, data + 136, &status)) return 0;
  return pilot_eeprom_section_sum(data + 40, 24) == 0xFFFFFFFFu;
}

int pilot_console_settings_validate(const uint8_t* data, uint64_t size, const uint8_t* identity, uint32_t* region) {
  if (!data || !identity || size != 44 || std::memcmp(data, "PLOVSET1", 8) != 0 ||
      std::memcmp(data + 8, identity, 32) != 0)
    return 0;
  uint32_t value;
  std::memcpy(&value, data + 40, 4);
  const uint32_t low = value & 0x7FFFFFFFu;
  if (value == 0 || (low & (low - 1)) != 0) return 0;
  if (region) *region = value;
  return 1;
}

}  // extern "C"

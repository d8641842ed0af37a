// Checks of the runtime's own record files read back from the local storage
// directory: the utility-drive cache table, the private user settings and
// the console settings. Pure functions over the bytes read.
#include <cstring>

#include "runtime/kernel/files/kernel_files.h"

namespace {
// Hashes the first length bytes and compares the result with the 32 bytes at expected. A false
// result with *status 0 means the digests differ; a nonzero *status means the hash itself failed,
// which pilot_cache_table_validate passes on to its caller.
bool digest_matches(const uint8_t* data, size_t length, const uint8_t* expected, uint32_t* status) {
  uint8_t digest[32];
  *status = host_hash(HOST_HASH_SHA256, nullptr, 0, data, length, digest, 32);
  return *status == 0 && std::memcmp(digest, expected, 32) == 0;
}
}  // namespace

extern "C" {

// Adds count 32-bit words with end-around carry: a carry out of bit 31 is added back at the
// bottom, so 0xFFFFFFFF + 2 gives 0x100000001 and then 2. data must hold 4 * count bytes, and a
// count of zero gives 0.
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
  if (!data || size != PILOT_CACHE_TABLE_BYTES || std::memcmp(data, "PLOVCCH1", PILOT_RECORD_TAG_BYTES) != 0)
    return XBOX_STATUS_FILE_CORRUPT_ERROR;
  uint32_t status = 0;
  if (!digest_matches(data, PILOT_CACHE_TABLE_DIGEST, data + PILOT_CACHE_TABLE_DIGEST, &status))
    return status ? status : XBOX_STATUS_FILE_CORRUPT_ERROR;
  uint64_t counter;
  std::memcpy(&counter, data + PILOT_CACHE_TABLE_COUNTER, 8);
  for (uint32_t i = 0; i < PILOT_CACHE_TABLE_SLOT_COUNT; ++i) {
    uint32_t title, in_use, cluster, zero;
    uint64_t sequence;
    const uint8_t* slot = data + PILOT_CACHE_TABLE_SLOTS + PILOT_CACHE_SLOT_BYTES * i;
    std::memcpy(&title, slot + PILOT_CACHE_SLOT_TITLE, 4);
    std::memcpy(&in_use, slot + PILOT_CACHE_SLOT_IN_USE, 4);
    std::memcpy(&sequence, slot + PILOT_CACHE_SLOT_SEQUENCE, 8);
    std::memcpy(&cluster, slot + PILOT_CACHE_SLOT_CLUSTER, 4);
    std::memcpy(&zero, slot + PILOT_CACHE_SLOT_ZERO, 4);
    // No slot's sequence may run ahead of the table's counter, and the cluster value is checked
    // only for slots in use.
    if (in_use > 1 || zero != 0 || sequence > counter || (in_use && cluster != 16384))
      return XBOX_STATUS_FILE_CORRUPT_ERROR;
    // Looking only at earlier slots covers each pair once. A title may appear twice as long as at
    // most one of those slots is in use.
    for (uint32_t k = 0; k < i; ++k) {
      uint32_t other_title, other_in_use;
      const uint8_t* other = data + PILOT_CACHE_TABLE_SLOTS + PILOT_CACHE_SLOT_BYTES * k;
      std::memcpy(&other_title, other + PILOT_CACHE_SLOT_TITLE, 4);
      std::memcpy(&other_in_use, other + PILOT_CACHE_SLOT_IN_USE, 4);
      if (in_use && other_in_use && other_title == title) return XBOX_STATUS_FILE_CORRUPT_ERROR;
    }
  }
  return 0;
}

int pilot_user_settings_validate(const uint8_t* data, uint64_t size, const uint8_t* identity) {
  if (!data || !identity || size != PILOT_USER_SETTINGS_BYTES ||
      std::memcmp(data, "ZENTUSR1", PILOT_RECORD_TAG_BYTES) != 0 ||
      std::memcmp(data + PILOT_USER_SETTINGS_IDENTITY, identity, 32) != 0)
    return 0;
  uint32_t status = 0;
  if (!digest_matches(data, PILOT_USER_SETTINGS_DIGEST, data + PILOT_USER_SETTINGS_DIGEST, &status)) return 0;
  // The section passes when its words bring the carry sum to all ones.
  return pilot_eeprom_section_sum(data + PILOT_USER_SETTINGS_SECTION, PILOT_EEPROM_USER_WORDS) == 0xFFFFFFFFu;
}

int pilot_console_settings_validate(const uint8_t* data, uint64_t size, const uint8_t* identity, uint32_t* region) {
  if (!data || !identity || size != PILOT_CONSOLE_SETTINGS_BYTES ||
      std::memcmp(data, "PLOVSET1", PILOT_RECORD_TAG_BYTES) != 0 ||
      std::memcmp(data + PILOT_CONSOLE_SETTINGS_IDENTITY, identity, 32) != 0)
    return 0;
  uint32_t value;
  std::memcpy(&value, data + PILOT_CONSOLE_SETTINGS_REGION, 4);
  const uint32_t low = value & 0x7FFFFFFFu;
  // The region must be nonzero with at most one bit set below bit 31: 0x80000001 and 0x80000000
  // pass, while 3 fails because 3 & 2 is 2. *region is written only on success.
  if (value == 0 || (low & (low - 1)) != 0) return 0;
  if (region) *region = value;
  return 1;
}

}  // extern "C"

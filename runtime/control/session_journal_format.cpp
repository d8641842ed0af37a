/*
 * Turns journal file names, file headers and record headers into bytes and back. A record is
 * encoded by laying out its fields and then taking the CRC over those bytes and the payload;
 * decoding only unpacks, so comparing the CRC is left to the caller. The functions share no state
 * and write to the caller's memory or return by value.
 */
#include "session_journal_format.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

std::string pilot_journal_file_name(uint32_t journal_id) {
  char name[32];
  std::snprintf(name, sizeof name, "actor-%08x.znt", journal_id);
  return name;
}

bool pilot_journal_parse_file_name(const char* name, uint32_t* journal_id, bool* bad_name_only) {
  if (bad_name_only) *bad_name_only = false;
  // The length is tested first, so the fixed offsets below stay inside the string: 6 characters of
  // prefix, 8 digits, 4 of suffix.
  if (!name || std::strlen(name) != 18 || std::memcmp(name, "actor-", 6) != 0 || std::memcmp(name + 14, ".znt", 4) != 0)
    return false;
  uint32_t id = 0;
  for (int i = 6; i < 14; ++i) {
    char c = name[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = uint32_t(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = uint32_t(c - 'a' + 10);
    } else {
      // Upper-case digits end here too, which leaves each id exactly one valid name.
      if (bad_name_only) *bad_name_only = true;
      return false;
    }
    // Eight digits of 4 bits fill the 32-bit id exactly, so nothing is shifted out.
    id = (id << 4) | digit;
  }
  if (journal_id) *journal_id = id;
  return true;
}

std::array<uint8_t, pilot_journal_header_bytes> pilot_journal_encode_header(uint32_t journal_id,
                                                                            const uint8_t* identity) {
  std::array<uint8_t, pilot_journal_header_bytes> h{};
  std::memcpy(h.data(), pilot_journal_magic, 8);
  pilot_put_u32(h.data() + pilot_journal_header_version, pilot_journal_version);
  pilot_put_u32(h.data() + pilot_journal_header_id, journal_id);
  std::memcpy(h.data() + pilot_journal_header_identity, identity, pilot_identity_bytes);
  return h;
}

uint32_t pilot_record_crc(const uint8_t* header, const void* payload, size_t length) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // Stops at byte 24, before the CRC field itself and the folded actor. An empty payload is
  // skipped below because zlib restarts the CRC when given a null buffer.
  crc = crc32(crc, header, pilot_record_crc_field);
  // Payloads are at most 1 MiB, so one call per payload fits zlib's uInt.
  if (length) crc = crc32(crc, static_cast<const Bytef*>(payload), uInt(length));
  return uint32_t(crc);
}

void pilot_record_encode(uint8_t* out, uint64_t sequence, uint32_t tag, uint64_t argument, const void* payload,
                         uint32_t length, uint32_t folded_actor) {
  std::memset(out, 0, pilot_record_header_bytes);
  pilot_put_u64(out + pilot_record_sequence, sequence);
  pilot_put_u32(out + pilot_record_tag, tag);
  pilot_put_u32(out + pilot_record_length, length);
  pilot_put_u64(out + pilot_record_argument, argument);
  // Must follow the four fields above, since the CRC is computed from the bytes already in the
  // output.
  pilot_put_u32(out + pilot_record_crc_field, pilot_record_crc(out, payload, length));
  pilot_put_u32(out + pilot_record_folded_actor, folded_actor);
}

pilot_record_header pilot_record_decode(const uint8_t* in) {
  pilot_record_header h;
  h.sequence = pilot_get_u64(in + pilot_record_sequence);
  h.tag = pilot_get_u32(in + pilot_record_tag);
  h.length = pilot_get_u32(in + pilot_record_length);
  h.argument = pilot_get_u64(in + pilot_record_argument);
  h.crc = pilot_get_u32(in + pilot_record_crc_field);
  h.folded_actor = pilot_get_u32(in + pilot_record_folded_actor);
  return h;
}

// Layout of session journal files: one gzip file per journal, named
// "actor-%08x.znt", holding a 48-byte journal header and then records of a
// 32-byte header and a payload, all little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char pilot_journal_magic[8] = {'Z', 'N', 'T', 'R', 'P', 'L', 'Y', '2'};
inline constexpr uint32_t pilot_journal_version = 2;
inline constexpr size_t pilot_journal_header_bytes = 48;
inline constexpr size_t pilot_record_header_bytes = 32;
inline constexpr size_t pilot_identity_bytes = 32;
// The journal file's header: the magic, the version, the journal id and the
// session identity.
inline constexpr size_t pilot_journal_header_version = 8;
inline constexpr size_t pilot_journal_header_id = 12;
inline constexpr size_t pilot_journal_header_identity = 16;
// A record's header: u64 sequence, tag, payload length, u64 argument, the
// CRC-32 of the header's first 24 bytes and the payload, the folded actor.
inline constexpr size_t pilot_record_sequence = 0;
inline constexpr size_t pilot_record_tag = 8;
inline constexpr size_t pilot_record_length = 12;
inline constexpr size_t pilot_record_argument = 16;
inline constexpr size_t pilot_record_crc_field = 24;
inline constexpr size_t pilot_record_folded_actor = 28;
// A turn record's payload: owner, kind, u64 counter, u64 state digest.
inline constexpr size_t pilot_turn_owner = 0;
inline constexpr size_t pilot_turn_kind = 4;
inline constexpr size_t pilot_turn_counter = 8;
inline constexpr size_t pilot_turn_digest = 16;
inline constexpr size_t pilot_turn_bytes = 24;

inline constexpr uint32_t pilot_journal_folded = 0xFFFE0000u;  // shared by actors 0x10000..
inline constexpr uint32_t pilot_journal_turns = 0xFFFFFFFEu;
inline constexpr uint32_t pilot_tag_owner_lock = 0x4C4F434Bu;  // "LOCK"
inline constexpr uint32_t pilot_tag_turn = 0x5455524Eu;        // "TURN"
inline constexpr uint32_t pilot_owner_lock_max = 0xFFFDu;

// Limits of one session.
inline constexpr size_t pilot_record_payload_max = 0x100000;
inline constexpr uint64_t pilot_queue_bytes_max = 0x800000;
inline constexpr uint64_t pilot_expanded_bytes_max = 0x1000000000ull;
inline constexpr uint64_t pilot_compressed_bytes_max = 0x200000000ull;
inline constexpr size_t pilot_journal_files_max = 512;
inline constexpr unsigned pilot_journal_gz_buffer = 65536;

// Journal id of an actor: actors 0x10000..0xFFFDFFFF share one journal.
inline constexpr uint32_t pilot_journal_id(uint32_t actor) {
  return actor - 0x10000u < 0xFFFD0000u ? pilot_journal_folded : actor;
}
inline constexpr bool pilot_journal_is_folded(uint32_t actor) { return actor - 0x10000u < 0xFFFD0000u; }
// The pseudo-actor whose journal holds the acquisitions of owner lock `lock`.
inline constexpr uint32_t pilot_owner_lock_journal(uint32_t lock) { return lock - 0x10000u; }
inline constexpr bool pilot_owner_lock_valid(uint32_t lock) { return lock >= 1 && lock <= pilot_owner_lock_max; }

// "actor-%08x.znt"
std::string pilot_journal_file_name(uint32_t journal_id);
// True for a well-formed journal file name; stores the id it names.
// `bad_name_only` is set when the shape is right but the hex digits are not
// lower-case hexadecimal.
bool pilot_journal_parse_file_name(const char* name, uint32_t* journal_id, bool* bad_name_only);

struct pilot_record_header {
  uint64_t sequence;
  uint32_t tag;
  uint32_t length;
  uint64_t argument;
  uint32_t crc;
  uint32_t folded_actor;
};

std::array<uint8_t, pilot_journal_header_bytes> pilot_journal_encode_header(uint32_t journal_id,
                                                                            const uint8_t* identity);
// Writes the 32-byte record header for these fields, with the CRC-32 over
// header bytes 0..23 and the payload.
void pilot_record_encode(uint8_t* out, uint64_t sequence, uint32_t tag, uint64_t argument, const void* payload,
                         uint32_t length, uint32_t folded_actor);
pilot_record_header pilot_record_decode(const uint8_t* in);
// CRC-32 of header bytes 0..23 followed by the payload.
uint32_t pilot_record_crc(const uint8_t* header, const void* payload, size_t length);

inline void pilot_put_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void pilot_put_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint32_t pilot_get_u32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
inline uint64_t pilot_get_u64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

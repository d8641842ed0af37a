// Reading one journal file: the header check and record-by-record reads with
// every check of the replay, reported as a result instead of a divergence so
// that the caller decides what a failure means.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "session_journal_format.h"

// A journal whose compressed stream stops before its end (the recording was
// cut off: killed, or its disk full) is torn. zlib reports that as
// Z_BUF_ERROR ("unexpected end of file") and still hands out every byte that
// arrived, so the records before the tear read as usual; only a read that
// comes up short at the tear says "torn".

// The divergence reason of a journal whose compressed stream stops early.
inline constexpr const char* pilot_journal_torn_reason = "actor journal truncated";

// Opens a journal from `fd` (taken over: closed on failure and by gzclose)
// and checks its whole 48-byte header: gzip data only (zlib would pass a plain
// file through), magic, version, journal id and session identity. Null on any
// failure; `torn` (when given) then tells whether the file ended before its
// header was whole (an empty file, a cut gzip header or a stream cut within
// the first 48 bytes) rather than holding something else.
gzFile pilot_journal_open_reader(int fd, uint32_t journal_id, const uint8_t* identity, bool* torn = nullptr);

enum class pilot_journal_result {
  record,             // the expected record; the payload is in the buffer
  end,                // the journal holds no further record
  incomplete_header,  // a zlib error or a partial record header
  mismatch,           // another sequence, tag, argument, length or actor than expected
  truncated,          // short payload or a zlib error in it
  checksum,           // the stored CRC-32 differs
  torn,               // the compressed stream stops at or inside this record
};

struct pilot_journal_expectation {
  uint64_t sequence;
  uint32_t tag;
  uint64_t argument;
  size_t length;          // at most pilot_record_payload_max
  uint32_t folded_actor;  // the actor for the folded journal, else 0
};

// Reads the next record when it is the expected one. `header` receives the
// record header as read (for mismatch reports).
pilot_journal_result pilot_journal_read_record(gzFile file, const pilot_journal_expectation& expected, void* buffer,
                                               pilot_record_header* header);

enum class pilot_journal_probe_result { remains, end, torn, error };

// Terminal check: whether a record remains (nothing is consumed), the journal
// is at its end, its stream is torn there, or the read failed.
pilot_journal_probe_result pilot_journal_probe(gzFile file);

// What a whole-journal check found wrong: the replay's divergence reason,
// the sequence of the record at fault (0 before the first record) and, in
// words, what is wrong with the file.
struct pilot_journal_fault {
  const char* reason = nullptr;
  uint64_t sequence = 0;
  char why[160] = {};
};

// Reads the journal in `fd` (not taken over) from its first byte to its end
// before anything of it is replayed: a regular file within the compressed
// budget, one whole gzip stream whose own CRC-32 and length agree and with no
// bytes behind it, the header for `journal_id` and `identity`, and records
// framed as written (sequences from 0 without a gap, payload lengths within
// bound, each CRC-32, the folded-actor field, and the fixed tag, argument
// and length of owner-lock and turn records). True when the journal is
// whole; otherwise `fault` says what is wrong.
bool pilot_journal_check(int fd, uint32_t journal_id, const uint8_t* identity, pilot_journal_fault* fault);

// True for a journal id some writer produces: an unfolded actor, the shared
// journal of folded actors, an owner lock's journal or the turn journal.
bool pilot_journal_id_written(uint32_t journal_id);

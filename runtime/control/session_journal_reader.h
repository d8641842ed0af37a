// Reading one journal file: the header check and record-by-record reads with
// every check of the replay, reported as a result instead of a divergence so
// that the caller decides what a failure means.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "session_journal_format.h"

// Opens a journal from `fd` (taken over: closed on failure and by gzclose)
// and checks its whole 48-byte header: gzip data only (zlib would pass a plain
// file through), magic, version, journal id and session identity. Null on any
// failure.
gzFile pilot_journal_open_reader(int fd, uint32_t journal_id, const uint8_t* identity);

enum class pilot_journal_result {
  record,             // the expected record; the payload is in the buffer
  end,                // the journal holds no further record
  incomplete_header,  // a zlib error or a partial record header
  mismatch,           // another sequence, tag, argument, length or actor than expected
  truncated,          // short payload or a zlib error in it
  checksum,           // the stored CRC-32 differs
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

// Terminal check: 1 when a record remains (nothing is consumed), 0 at the end
// of the journal, -1 on a read error.
int pilot_journal_probe(gzFile file);

/*
 * Reads a journal in two ways: record by record through zlib's gz layer, and whole, ahead of
 * replay, through raw inflate. pilot_journal_open_reader must succeed first; its gzFile then goes
 * to pilot_journal_read_record and, at the end, to pilot_journal_probe, and the position inside
 * that gzFile is the state they share. pilot_journal_check keeps its own file offset and feeds
 * each inflated block to journal_framing, a small state machine that carries partial headers, a
 * running CRC and the record sequence from block to block. Both ways report failures as values and
 * leave the reaction to the caller.
 */
#include "session_journal_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int zlib_error(gzFile f) {
  int err = Z_OK;
  gzerror(f, &err);
  return err;
}

// A damaged stream; a torn one is not damaged in what it delivers.
bool zlib_failed(gzFile f) {
  // Z_BUF_ERROR is left out here because zlib_torn reports it. Callers therefore ask zlib_torn
  // first, or a cut stream would look like a clean one.
  const int err = zlib_error(f);
  return err != Z_OK && err != Z_STREAM_END && err != Z_BUF_ERROR;
}

bool zlib_torn(gzFile f) { return zlib_error(f) == Z_BUF_ERROR; }

}  // namespace

gzFile pilot_journal_open_reader(int fd, uint32_t journal_id, const uint8_t* identity, bool* torn) {
  if (torn) *torn = false;
  if (fd < 0) return nullptr;
  struct stat st;
  uint8_t magic[2];
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  // pread leaves the file position alone, so gzdopen still starts at the magic bytes when the
  // position was 0 on entry.
  const ssize_t got = ::pread(fd, magic, 2, 0);
  // Nothing, or one byte of the gzip magic, arrived before the file ended.
  if (got == 0 || (got == 1 && magic[0] == 0x1F)) {
    if (torn) *torn = true;
    ::close(fd);
    return nullptr;
  }
  // A failed read (got is -1) and a single byte other than 0x1F also end here, refused without
  // being called torn.
  if (got != 2 || magic[0] != 0x1F || magic[1] != 0x8B) {
    ::close(fd);
    return nullptr;
  }
  // From here on the gzFile owns fd, so later failures call gzclose; closing fd as well would
  // close it twice.
  gzFile f = gzdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  uint8_t header[pilot_journal_header_bytes];
  auto expected = pilot_journal_encode_header(journal_id, identity);
  // zlib accepts a new buffer size only before the first read.
  if (gzbuffer(f, pilot_journal_gz_buffer) != 0) {
    gzclose(f);
    return nullptr;
  }
  const int n = gzread(f, header, unsigned(sizeof header));
  // A stream that ends properly after, say, 20 bytes is not torn: zlib reports no Z_BUF_ERROR, and
  // the size test below refuses it.
  if (n >= 0 && n < int(sizeof header) && zlib_torn(f)) {
    if (torn) *torn = true;
    gzclose(f);
    return nullptr;
  }
  if (n != int(sizeof header) || zlib_failed(f) || gzdirect(f) != 0 ||
      std::memcmp(header, expected.data(), sizeof header) != 0) {
    gzclose(f);
    return nullptr;
  }
  return f;
}

pilot_journal_result pilot_journal_read_record(gzFile file, const pilot_journal_expectation& expected, void* buffer,
                                               pilot_record_header* header) {
  uint8_t raw[pilot_record_header_bytes];
  int got = gzread(file, raw, unsigned(sizeof raw));
  // Must come before the end test: at a tear exactly between two records got is 0, zlib_failed is
  // false and gzeof is true, which would pass for a clean end.
  if (got >= 0 && got < int(sizeof raw) && zlib_torn(file)) return pilot_journal_result::torn;
  if (got == 0 && !zlib_failed(file) && gzeof(file)) return pilot_journal_result::end;
  if (got != int(sizeof raw) || zlib_failed(file)) return pilot_journal_result::incomplete_header;
  pilot_record_header h = pilot_record_decode(raw);
  // Filled in before the comparison so that the caller can report what was stored; torn, end and
  // incomplete_header leave it untouched.
  if (header) *header = h;
  // Equal lengths also bound the payload read below, so buffer needs room for expected.length
  // bytes. After a mismatch the payload is still unread, and the stream no longer stands at a
  // record boundary.
  if (h.length > pilot_record_payload_max || expected.length > pilot_record_payload_max ||
      h.sequence != expected.sequence || h.tag != expected.tag || h.length != expected.length ||
      h.argument != expected.argument || h.folded_actor != expected.folded_actor)
    return pilot_journal_result::mismatch;
  if (h.length) {
    int n = gzread(file, buffer, unsigned(h.length));
    if (n >= 0 && n < int(h.length) && zlib_torn(file)) return pilot_journal_result::torn;
    if (n != int(h.length) || zlib_failed(file)) return pilot_journal_result::truncated;
  }
  // The payload is already in buffer when the checksum fails, so its content counts only when the
  // result is record.
  if (pilot_record_crc(raw, buffer, h.length) != h.crc) return pilot_journal_result::checksum;
  return pilot_journal_result::record;
}

pilot_journal_probe_result pilot_journal_probe(gzFile file) {
  uint8_t probe;
  int n = gzread(file, &probe, 1);
  // Tested first because zlib_failed does not count a tear, and n == 0 would then be reported as a
  // clean end.
  if (n == 0 && zlib_torn(file)) return pilot_journal_probe_result::torn;
  if (n < 0 || zlib_failed(file)) return pilot_journal_probe_result::error;
  if (n == 0) return pilot_journal_probe_result::end;
  // The byte read is pushed back, so a following read still starts at the record's first byte.
  return gzungetc(probe, file) < 0 ? pilot_journal_probe_result::error : pilot_journal_probe_result::remains;
}

bool pilot_journal_id_written(uint32_t journal_id) {
  return journal_id <= 0xFFFFu || journal_id == pilot_journal_folded || journal_id == pilot_journal_turns ||
         (journal_id >= pilot_owner_lock_journal(1) && journal_id <= pilot_owner_lock_journal(pilot_owner_lock_max));
}

namespace {

// Walks the uncompressed bytes of one journal: its header, then each
// record's header and payload, checking the framing the writer produced.
class journal_framing {
 public:
  // Keeps the fault pointer and writes through it on failure, so it must be non-null and outlive
  // this object.
  journal_framing(uint32_t journal_id, const uint8_t* identity, pilot_journal_fault* fault)
      : journal_id_(journal_id), expected_(pilot_journal_encode_header(journal_id, identity)), fault_(fault) {}

  // Takes the next bytes; false at the first fault.
  bool take(const uint8_t* p, size_t n) {
    while (n) {
      if (phase_ == phase::payload) {
        // Payload bytes are only run through the CRC, never stored, so a large record costs no
        // memory here.
        const size_t k = n < payload_left_ ? n : payload_left_;
        crc_ = uint32_t(crc32(crc_, p, uInt(k)));
        p += k, n -= k, payload_left_ -= k;
        if (payload_left_ == 0 && !record_done()) return false;
        continue;
      }
      const size_t need = phase_ == phase::header ? pilot_journal_header_bytes : pilot_record_header_bytes;
      // Headers may be split across calls. With a 48-byte journal header, calls of 30 and 40 bytes
      // copy 30, then 18, and the remaining 22 go on to the first record.
      const size_t k = n < need - have_ ? n : need - have_;
      // Record headers are gathered in the same array, so they must not be larger than the journal
      // header that sets its size.
      std::memcpy(bytes_ + have_, p, k);
      p += k, n -= k, have_ += k;
      if (have_ < need) continue;
      have_ = 0;
      if (phase_ == phase::header) {
        if (!header_done()) return false;
      } else if (!record_header_done()) {
        return false;
      }
    }
    return true;
  }

  // The stream ended; false when it ended inside the header or a record.
  bool finish() {
    if (phase_ == phase::header)
      return fail("actor identity/header mismatch", 0, "the journal ends inside its 48-byte header");
    if (phase_ == phase::payload)
      return fail("observation checksum/truncation", sequence_, "the journal ends inside the payload of record %llu",
                  (unsigned long long)sequence_);
    // Zero gathered bytes in this phase means the last record was complete, the one place where a
    // journal may end.
    if (have_)
      return fail("incomplete observation header", sequence_, "the journal ends inside the header of record %llu",
                  (unsigned long long)sequence_);
    return true;
  }

  // Where a damaged stream was found: the reason the replay would give there.
  const char* reason_here() const {
    if (phase_ == phase::header) return "actor identity/header mismatch";
    // Damage right behind the journal header, before a byte of record 0, still counts against the
    // header; pilot_journal_open_reader likewise refuses a zlib error seen on its header read.
    if (phase_ == phase::record_header && have_ == 0 && sequence_ == 0) return "actor identity/header mismatch";
    return phase_ == phase::record_header ? "incomplete observation header" : "observation checksum/truncation";
  }
  uint64_t sequence() const { return sequence_; }

  // Always returns false so that callers can return it directly. The reason pointer is stored, not
  // copied, while the text is cut to fit why. The attribute counts the implicit this, which makes
  // format argument 4.
  bool fail(const char* reason, uint64_t sequence, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    fault_->reason = reason;
    fault_->sequence = sequence;
    va_list args;
    va_start(args, format);
    std::vsnprintf(fault_->why, sizeof fault_->why, format, args);
    va_end(args);
    return false;
  }

 private:
  enum class phase { header, record_header, payload };

  bool header_done() {
    const uint8_t* e = expected_.data();
    // Compared field by field, unlike the single memcmp in pilot_journal_open_reader, so that the
    // fault names the first field that differs.
    if (std::memcmp(bytes_, e, 8) != 0)
      return fail("actor identity/header mismatch", 0, "not a session journal (no ZNTRPLY2 header)");
    if (std::memcmp(bytes_ + pilot_journal_header_version, e + pilot_journal_header_version, 4) != 0)
      return fail("actor identity/header mismatch", 0, "journal format version %u",
                  pilot_get_u32(bytes_ + pilot_journal_header_version));
    if (std::memcmp(bytes_ + pilot_journal_header_id, e + pilot_journal_header_id, 4) != 0)
      return fail("actor identity/header mismatch", 0, "holds journal %08x, not %08x",
                  pilot_get_u32(bytes_ + pilot_journal_header_id), journal_id_);
    if (std::memcmp(bytes_ + pilot_journal_header_identity, e + pilot_journal_header_identity, pilot_identity_bytes))
      return fail("actor identity/header mismatch", 0, "recorded by another executable");
    phase_ = phase::record_header;
    return true;
  }

  bool record_header_done() {
    constexpr const char* mismatch = "observation sequence/tag/argument/size mismatch";
    const pilot_record_header h = pilot_record_decode(bytes_);
    // Sequences start at 0 and rise by one, so a lost, repeated or reordered record shows up here
    // before its payload is looked at.
    if (h.sequence != sequence_)
      return fail(mismatch, sequence_, "record %llu claims sequence %llu", (unsigned long long)sequence_,
                  (unsigned long long)h.sequence);
    if (h.length > pilot_record_payload_max)
      return fail(mismatch, sequence_, "record %llu holds %u payload bytes, above the bound",
                  (unsigned long long)sequence_, h.length);
    // Only the shared journal needs the actor in each record; elsewhere the appender writes 0, and
    // another value is a fault.
    const bool folded_ok =
        journal_id_ == pilot_journal_folded ? pilot_journal_is_folded(h.folded_actor) : h.folded_actor == 0;
    if (!folded_ok)
      return fail(mismatch, sequence_, "record %llu names actor %08x", (unsigned long long)sequence_, h.folded_actor);
    // Other journals may hold various tags, so they pass unchecked. For a lock journal the
    // argument follows from the id by 32-bit addition that wraps: id 0xFFFF0001 plus 0x10000 gives
    // 1.
    bool fixed_ok = true;
    if (journal_id_ == pilot_journal_turns)
      fixed_ok = h.tag == pilot_tag_turn && h.argument == 0 && h.length == pilot_turn_bytes;
    else if (journal_id_ > pilot_journal_folded)
      fixed_ok = h.tag == pilot_tag_owner_lock && h.argument == uint64_t(journal_id_ + 0x10000u) && h.length == 4;
    if (!fixed_ok)
      return fail(mismatch, sequence_, "record %llu is not a %s record", (unsigned long long)sequence_,
                  journal_id_ == pilot_journal_turns ? "turn" : "lock");
    stored_crc_ = h.crc;
    // Covers the header only up to the CRC field, since the stored CRC cannot include itself; take
    // continues the same value over the payload.
    crc_ = uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes_, pilot_record_crc_field));
    payload_left_ = h.length;
    phase_ = phase::payload;
    // An empty payload must be completed here: take handles payload only when more bytes arrive,
    // so an empty last record would otherwise look cut off in finish.
    return payload_left_ ? true : record_done();
  }

  bool record_done() {
    if (crc_ != stored_crc_)
      return fail("observation checksum/truncation", sequence_, "record %llu fails its CRC-32",
                  (unsigned long long)sequence_);
    // Advanced only after the CRC matches, so a fault names the record being read and not the one
    // after it.
    ++sequence_;
    phase_ = phase::record_header;
    return true;
  }

  uint32_t journal_id_;
  std::array<uint8_t, pilot_journal_header_bytes> expected_;
  pilot_journal_fault* fault_;
  phase phase_ = phase::header;
  uint8_t bytes_[pilot_journal_header_bytes] = {};
  size_t have_ = 0;
  size_t payload_left_ = 0;
  uint32_t crc_ = 0, stored_crc_ = 0;
  uint64_t sequence_ = 0;
};

// Frees the zlib state on each return path of the check; ready stays false until inflateInit2
// succeeds, so a failed set-up is not ended.
struct inflater {
  z_stream z{};
  bool ready = false;
  ~inflater() {
    if (ready) inflateEnd(&z);
  }
};

}  // namespace

// fd stays open and, as reads use pread, keeps its position. The fault is written only when the
// result is false.
bool pilot_journal_check(int fd, uint32_t journal_id, const uint8_t* identity, pilot_journal_fault* fault) {
  journal_framing framing(journal_id, identity, fault);
  struct stat st;
  if (::fstat(fd, &st) != 0) return framing.fail("unexpected actor journal file", 0, "cannot be examined");
  if (!S_ISREG(st.st_mode))
    return framing.fail("unexpected actor journal file", 0, "%s",
                        S_ISDIR(st.st_mode) ? "a folder" : "not a regular file");
  if (uint64_t(st.st_size) > pilot_compressed_bytes_max)
    return framing.fail("unexpected actor journal file", 0, "larger than a session's journals may be");
  inflater in;
  // Gzip data only: a plain file is no journal.
  if (inflateInit2(&in.z, 16 + MAX_WBITS) != Z_OK)
    return framing.fail("terminal verification exception", 0, "no memory");
  in.ready = true;
  // Kept off the stack, with one pair per thread so that concurrent checks do not share data.
  static thread_local uint8_t input[pilot_journal_gz_buffer], output[pilot_journal_gz_buffer];
  off_t at = 0;
  bool ended = false, any = false;
  for (;;) {
    // Input left over when the output block filled up is used first; reading again now would
    // overwrite it.
    if (in.z.avail_in == 0) {
      const ssize_t got = ::pread(fd, input, sizeof input, at);
      if (got < 0) return framing.fail("terminal verification exception", 0, "cannot be read");
      if (got == 0) break;
      // Looks at the first block only. If that block is a single byte, inflate itself judges the
      // second.
      if (!any && (input[0] != 0x1F || (got > 1 && input[1] != 0x8B)))
        return framing.fail("actor identity/header mismatch", 0, "not gzip data");
      any = true;
      at += got;
      in.z.next_in = input;
      in.z.avail_in = uInt(got);
    }
    in.z.next_out = output;
    in.z.avail_out = sizeof output;
    const int rc = inflate(&in.z, Z_NO_FLUSH);
    // Taken before rc is examined: bytes delivered ahead of the damage move the framing forward,
    // so the reason and sequence below point to where the stream broke.
    if (!framing.take(output, sizeof output - in.z.avail_out)) return false;
    // zlib returns this only after the gzip trailer's CRC-32 and length have matched.
    if (rc == Z_STREAM_END) {
      ended = true;
      break;
    }
    // Z_BUF_ERROR with the input used up only asks for more input; the next round reads it or
    // finds the end of the file.
    if (rc != Z_OK && !(rc == Z_BUF_ERROR && in.z.avail_in == 0))
      return framing.fail(framing.reason_here(), framing.sequence(), "damaged compressed stream (zlib: %s)",
                          in.z.msg ? in.z.msg : "data error");
  }
  if (!any) return framing.fail(pilot_journal_torn_reason, 0, "an empty file");
  // Checked before finish so that a cut recording is reported as truncated and not as a partial
  // record.
  if (!ended)
    return framing.fail(pilot_journal_torn_reason, framing.sequence(),
                        "the compressed stream stops before its end (the recording was cut off)");
  // Looks both at unused input and at the file beyond the last block read. A second gzip stream is
  // refused here too, although gzread would continue into it.
  if (in.z.avail_in || ::pread(fd, input, 1, at) > 0)
    return framing.fail("unexpected actor journal file", 0, "bytes behind the end of its compressed stream");
  // A whole gzip stream can still stop in the middle of a record, which only the framing can tell.
  return framing.finish();
}

#include "session_journal_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

int zlib_error(gzFile f) {
  int err = Z_OK;
  gzerror(f, &err);
  return err;
}

// A damaged stream; a torn one is not damaged in what it delivers.
bool zlib_failed(gzFile f) {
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
  const ssize_t got = ::pread(fd, magic, 2, 0);
  // Nothing, or one byte of the gzip magic, arrived before the file ended.
  if (got == 0 || (got == 1 && magic[0] == 0x1F)) {
    if (torn) *torn = true;
    ::close(fd);
    return nullptr;
  }
  if (got != 2 || magic[0] != 0x1F || magic[1] != 0x8B) {
    ::close(fd);
    return nullptr;
  }
  gzFile f = gzdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  uint8_t header[pilot_journal_header_bytes];
  auto expected = pilot_journal_encode_header(journal_id, identity);
  if (gzbuffer(f, pilot_journal_gz_buffer) != 0) {
    gzclose(f);
    return nullptr;
  }
  const int n = gzread(f, header, unsigned(sizeof header));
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
  if (got >= 0 && got < int(sizeof raw) && zlib_torn(file)) return pilot_journal_result::torn;
  if (got == 0 && !zlib_failed(file) && gzeof(file)) return pilot_journal_result::end;
  if (got != int(sizeof raw) || zlib_failed(file)) return pilot_journal_result::incomplete_header;
  pilot_record_header h = pilot_record_decode(raw);
  if (header) *header = h;
  if (h.length > pilot_record_payload_max || expected.length > pilot_record_payload_max ||
      h.sequence != expected.sequence || h.tag != expected.tag || h.length != expected.length ||
      h.argument != expected.argument || h.folded_actor != expected.folded_actor)
    return pilot_journal_result::mismatch;
  if (h.length) {
    int n = gzread(file, buffer, unsigned(h.length));
    if (n >= 0 && n < int(h.length) && zlib_torn(file)) return pilot_journal_result::torn;
    if (n != int(h.length) || zlib_failed(file)) return pilot_journal_result::truncated;
  }
  if (pilot_record_crc(raw, buffer, h.length) != h.crc) return pilot_journal_result::checksum;
  return pilot_journal_result::record;
}

pilot_journal_probe_result pilot_journal_probe(gzFile file) {
  uint8_t probe;
  int n = gzread(file, &probe, 1);
  if (n == 0 && zlib_torn(file)) return pilot_journal_probe_result::torn;
  if (n < 0 || zlib_failed(file)) return pilot_journal_probe_result::error;
  if (n == 0) return pilot_journal_probe_result::end;
  return gzungetc(probe, file) < 0 ? pilot_journal_probe_result::error : pilot_journal_probe_result::remains;
}

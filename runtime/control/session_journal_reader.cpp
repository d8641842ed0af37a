#include "session_journal_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool zlib_failed(gzFile f) {
  int err = Z_OK;
  gzerror(f, &err);
  return err != Z_OK && err != Z_STREAM_END;
}

}  // namespace

gzFile pilot_journal_open_reader(int fd, uint32_t journal_id, const uint8_t* identity) {
  if (fd < 0) return nullptr;
  struct stat st;
  uint8_t magic[2];
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::pread(fd, magic, 2, 0) != 2 || magic[0] != 0x1F ||
      magic[1] != 0x8B) {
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
  if (gzbuffer(f, pilot_journal_gz_buffer) != 0 || gzread(f, header, unsigned(sizeof header)) != int(sizeof header) ||
      zlib_failed(f) || gzdirect(f) != 0 || std::memcmp(header, expected.data(), sizeof header) != 0) {
    gzclose(f);
    return nullptr;
  }
  return f;
}

pilot_journal_result pilot_journal_read_record(gzFile file, const pilot_journal_expectation& expected, void* buffer,
                                               pilot_record_header* header) {
  uint8_t raw[pilot_record_header_bytes];
  int got = gzread(file, raw, unsigned(sizeof raw));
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
    if (n != int(h.length) || zlib_failed(file)) return pilot_journal_result::truncated;
  }
  if (pilot_record_crc(raw, buffer, h.length) != h.crc) return pilot_journal_result::checksum;
  return pilot_journal_result::record;
}

int pilot_journal_probe(gzFile file) {
  uint8_t probe;
  int n = gzread(file, &probe, 1);
  if (n < 0 || zlib_failed(file)) return -1;
  if (n == 0) return 0;
  return gzungetc(probe, file) < 0 ? -1 : 1;
}

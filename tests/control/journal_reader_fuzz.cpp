// Fuzz target for the journal file reader: arbitrary bytes as a journal file,
// plain, gzip-compressed, or gzip-compressed behind a valid journal header.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "session_journal_reader.h"

namespace {

const uint8_t identity[32] = {7, 7, 7};
constexpr uint32_t journal_id = 5;

std::vector<uint8_t> gzip(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(compressBound(uLong(size)) + 64);
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0x20000) return 0;
  const uint8_t mode = data[0] % 3;
  std::vector<uint8_t> body(data + 1, data + size);
  std::vector<uint8_t> file;
  if (mode == 0) {
    file = body;
  } else {
    std::vector<uint8_t> plain;
    if (mode == 2) {
      auto header = pilot_journal_encode_header(journal_id, identity);
      plain.assign(header.begin(), header.end());
    }
    plain.insert(plain.end(), body.begin(), body.end());
    file = gzip(plain.data(), plain.size());
  }
  int fd = memfd_create("journal", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (!file.empty() && write(fd, file.data(), file.size()) != ssize_t(file.size())) {
    close(fd);
    return 0;
  }
  // The whole-journal check the replay makes at open, then the record reads.
  pilot_journal_fault fault;
  pilot_journal_check(fd, journal_id, identity, &fault);
  lseek(fd, 0, SEEK_SET);
  gzFile f = pilot_journal_open_reader(fd, journal_id, identity);
  if (!f) return 0;
  // The shapes the runtime asks for: a pad state, a clock, a turn.
  const pilot_journal_expectation shapes[3] = {{0, 5, 0, 24, 0}, {0, 1, 0, 8, 0}, {0, pilot_tag_turn, 0, 24, 0}};
  uint8_t buffer[24];
  for (uint64_t seq = 0;; ++seq) {
    pilot_journal_expectation e = shapes[seq % 3];
    e.sequence = seq;
    if (pilot_journal_read_record(f, e, buffer, nullptr) != pilot_journal_result::record) break;
  }
  pilot_journal_probe(f);
  gzclose(f);
  return 0;
}

// Diagnostic input recording and playback: every state read, capability
// read and set-state request of the input sources written to, or answered
// from, a "RIVAROR1" file of 64-byte records. Recording never stops the
// game: a writer thread drains a fixed ring, and any failure only ends the
// recording.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/control/input/input.h"
#include "runtime/control/input/input_internal.h"
#include "runtime/core/host/host_kept_file.h"
#include "runtime/core/host/host_platform.h"

namespace {

constexpr uint32_t kRecordBytes = 64;
constexpr uint32_t kRing = 4096;
constexpr uint32_t kBatch = 256;
// With the 16-byte header, 2,097,151 records of 64 bytes make 134,217,680 bytes, just under 128
// MiB; one more record would pass it.
constexpr uint64_t kMaxRecords = 0x1FFFFF;
// Recording writes these bytes and replay compares all sixteen, so changing any of them makes
// existing recordings fail to open for replay.
constexpr uint8_t kHeader[16] = {'R', 'I', 'V', 'A', 'R', 'O', 'R', '1', 1, 0, 0, 0, 64, 0, 0, 0};

// Written to disk and read back as raw memory, so field order and sizes are the file format: 8 + 8
// + 16 + 32 bytes, with the payload at offset 32.
struct record {
  uint64_t sequence;
  uint64_t elapsed;
  uint32_t kind, port, result, argument;
  uint8_t payload[32];
};
static_assert(sizeof(record) == kRecordBytes);

struct diag_state {
  std::once_flag once;
  uint32_t mode = pilot_diag_off;
  // While recording it guards the ring and its counters; during playback it guards the read
  // position and the cached answers.
  std::mutex lock;  // the diagnostic lock
  std::atomic<bool> capturing{false}, incomplete{false}, stopping{false}, finished{false};
  uint64_t start_ms = 0;
  uint64_t records = 0;
  record ring[kRing];
  // Both only grow and are reduced modulo kRing when indexing, so their difference is the number
  // of records waiting and equal values mean an empty ring.
  uint64_t enqueued = 0, written = 0;
  std::mutex wake_lock;
  std::condition_variable wake;
  bool woken = false;
  std::thread writer;
  std::thread::id writer_id;
  int fd = -1;
  // playback
  std::string path;           // the file played back, for the lines that blame it
  uint64_t file_records = 0;  // records the file holds
  std::atomic<bool> verdict_printed{false};
  std::atomic<bool> set_up{false};  // the setup has run; `mode` holds
  bool timed = false;
  uint64_t consumed = 0;
  uint64_t previous_elapsed = 0;
  bool have_first_request = false;
  uint64_t first_request_ms = 0;
  bool have_base = false;
  uint64_t base = 0;
  // Set while `next` holds a record that has been read and checked but is not yet due.
  bool pending = false;
  record next{};
  bool end = false;
  // Timed answers by port, then by kind minus one, until a record replaces them: not connected for
  // state and capability reads, not supported for set-state.
  uint32_t results[4][3] = {{1167, 1167, 50}, {1167, 1167, 50}, {1167, 1167, 50}, {1167, 1167, 50}};
  uint8_t states[4][18] = {};
  uint8_t caps[4][22] = {};
};

diag_state* g_diag = new diag_state;  // outlives every exit-time drain

// The exchange lets only the first reason print; the flag also makes pilot_diag_input_record drop
// whatever comes later.
void incomplete(const char* reason) {
  if (!g_diag->incomplete.exchange(true))
    std::fprintf(stderr, "[DIAGNOSTIC INPUTS INCOMPLETE] %s; gameplay continues\n", reason);
}

// _Exit skips the atexit handlers. Playback calls this with the diagnostic lock held, and
// playback_verdict would try to take that same lock again on an ordinary exit.
[[noreturn]] void stop_with(const char* text, int status) {
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
  std::_Exit(status);
}

// A playback stop that blames a record of the file: names both.
[[noreturn]] void stop_at_record(const char* text, uint64_t record) {
  std::fprintf(stderr, "%s file=\"%s\" record=%llu\n", text, g_diag->path.c_str(), (unsigned long long)record);
  std::fflush(stderr);
  std::_Exit(3);
}

void signal_writer() {
  std::lock_guard<std::mutex> hold(g_diag->wake_lock);
  g_diag->woken = true;
  g_diag->wake.notify_one();
}

void writer_thread() {
  diag_state& d = *g_diag;
  record batch[kBatch];
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(d.wake_lock);
      // The flag catches a signal sent before the wait began, and the 100 ms limit drains a
      // partial batch when too few records arrive to trigger a signal.
      d.wake.wait_for(hold, std::chrono::milliseconds(100), [&] { return d.woken; });
      d.woken = false;
    }
    // Keeps taking batches until the ring is empty, so a backlog of 600 goes out as 256, 256 and
    // 88. Each batch is copied under the lock but written outside it, so a slow disk does not
    // block the threads that record.
    for (;;) {
      uint32_t count = 0;
      bool stopping, empty;
      {
        std::lock_guard<std::mutex> hold(d.lock);
        while (count < kBatch && d.written < d.enqueued) batch[count++] = d.ring[d.written++ % kRing];
        // Read under the same lock as the counters. The recorder checks `stopping` again under
        // that lock, so once both values are true no further record can enter the ring.
        stopping = d.stopping.load();
        empty = d.written == d.enqueued;
      }
      if (count && !host_write_all(d.fd, batch, size_t(count) * kRecordBytes)) {
        incomplete("writer I/O failure");
        return;
      }
      if (stopping && empty) {
        if (::fsync(d.fd) != 0) incomplete("final file flush failed");
        return;
      }
      if (empty) break;
    }
  }
}

void finish() {
  diag_state& d = *g_diag;
  // Without a started writer there is nothing to drain. The exchange makes a second call, such as
  // the exit handler after an explicit stop, do nothing.
  if (!d.writer.joinable() || d.finished.exchange(true)) return;
  // A thread cannot join itself, so an exit that runs on the writer thread gives up the drain
  // instead of waiting.
  if (std::this_thread::get_id() == d.writer_id) {
    incomplete("writer cannot drain itself");
    return;
  }
  d.stopping.store(true);
  signal_writer();
  // Wait at most 2 s: a writer stuck on a dead disk must not hold the exit.
  uint32_t flushed = 1;
  std::mutex m;
  std::condition_variable done_cv;
  bool done = false;
  // std::thread has no join with a time limit, so a helper thread does the join and reports
  // through `done`, which can be waited on with one.
  std::thread joiner([&] {
    d.writer.join();
    std::lock_guard<std::mutex> hold(m);
    done = true;
    done_cv.notify_one();
  });
  {
    std::unique_lock<std::mutex> hold(m);
    if (!done_cv.wait_for(hold, std::chrono::milliseconds(2000), [&] { return done; })) {
      incomplete("normal exit writer timeout");
      flushed = 0;
    }
  }
  if (done)
    joiner.join();
  else
    joiner.detach();
  // Any earlier failure also counts as not flushed, even when the writer ended in time.
  if (d.incomplete.load()) flushed = 0;
  std::fprintf(stderr, "[DIAGNOSTIC INPUTS FINAL] records=%llu flushed=%u\n", (unsigned long long)d.records, flushed);
}

// The last line of every playback that was not already ended by one of its
// own stops: how many records the file holds, how many the run took and how
// many it left (a strict replay that leaves records did not make the calls
// the recording made).
void playback_verdict() {
  diag_state& d = *g_diag;
  if (d.mode != pilot_diag_playback || d.verdict_printed.exchange(true)) return;
  uint64_t consumed;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    consumed = d.consumed;
  }
  std::fprintf(stderr,
               "[DIAGNOSTIC REPLAY FINAL] records=%llu consumed=%llu surplus=%llu; original outcome not established\n",
               (unsigned long long)d.file_records, (unsigned long long)consumed,
               (unsigned long long)(d.file_records - consumed));
  std::fflush(stderr);
}

// A record whose answer no input source gives (a state or capability read
// other than 0 or 1167, a set state other than 0, 50, 1167 or 1460, a
// state with reserved digital bits, a failed read with a payload) is the
// file's fault: the stop names the file and the record, not the host.
void check_answer(const record& r) {
  const diag_state& d = *g_diag;
  bool ok = r.result == 0 || r.result == PILOT_INPUT_NOT_CONNECTED;
  if (r.kind == 3) ok = ok || r.result == PILOT_INPUT_NOT_SUPPORTED || r.result == PILOT_INPUT_TIMED_OUT;
  if (ok && r.kind == 1 && r.result == 0) ok = r.payload[1] == 0;
  // A failed answer must carry an all-zero payload, which is also why strict playback can copy the
  // payload whatever the result.
  for (uint32_t i = 0; ok && r.result != 0 && i < sizeof r.payload; ++i) ok = r.payload[i] == 0;
  if (ok) return;
  std::fprintf(stderr,
               "[DIAGNOSTIC INPUT STOP] invalid replay record file=\"%s\" record=%llu kind=%u port=%u result=%u\n",
               d.path.c_str(), (unsigned long long)r.sequence, r.kind, r.port, r.result);
  std::fflush(stderr);
  std::_Exit(3);
}

// Recording failures return with the mode still off, so the game runs on without a recording; bad
// settings or an unusable replay file end the process with status 3.
void setup() {
  diag_state& d = *g_diag;
  const char* rec = std::getenv("PLOV_PILOT_DIAGNOSTIC_RECORD");
  const char* rep = std::getenv("PLOV_PILOT_DIAGNOSTIC_REPLAY");
  const bool has_rec = rec && *rec, has_rep = rep && *rep;
  if (!has_rec && !has_rep) return;
  if ((has_rec && has_rep) || (has_rec && std::strlen(rec) > 4095) || (has_rep && std::strlen(rep) > 4095))
    stop_with("[DIAGNOSTIC INPUT STOP] invalid capture/replay configuration", 3);
  d.start_ms = host_tick_count_ms();
  if (has_rec) {
    // O_EXCL refuses a path that already exists, so an earlier recording is never overwritten.
    d.fd = ::open(rec, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (d.fd < 0) return incomplete("exclusive file creation failed");
    if (!host_write_all(d.fd, kHeader, sizeof kHeader)) return incomplete("header write failed");
    try {
      d.writer = std::thread(writer_thread);
    } catch (...) {
      return incomplete("writer could not start");
    }
    d.writer_id = d.writer.get_id();
    std::atexit(finish);
    // Set only once the writer runs and its drain is registered; `capturing` comes last because it
    // opens the gate in pilot_diag_input_record.
    d.mode = pilot_diag_recording;
    d.capturing.store(true);
    std::fprintf(stderr, "[DIAGNOSTIC INPUTS] capture=1 queue_bytes=262144 limit_bytes=134217728 flush_ms=100\n");
    return;
  }
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the regular-file check
  // below then rejects it.
  d.fd = ::open(rep, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (d.fd < 0) stop_with("[DIAGNOSTIC INPUT STOP] replay file could not be opened", 3);
  struct stat st;
  uint8_t header[16];
  // The body must be whole 64-byte records within the same 128 MiB limit as recording. A file with
  // only the header passes and holds zero records.
  if (::fstat(d.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 16 || uint64_t(st.st_size) - 16 > 0x7FFFFF0 ||
      (uint64_t(st.st_size) - 16) % kRecordBytes != 0 || ::read(d.fd, header, 16) != 16 ||
      std::memcmp(header, kHeader, 16) != 0)
    stop_with("[DIAGNOSTIC INPUT STOP] invalid replay size/header", 3);
  const char* timed = std::getenv("PLOV_PILOT_DIAGNOSTIC_TIMED");
  d.timed = timed && std::strcmp(timed, "1") == 0;
  d.path = rep;
  d.file_records = (uint64_t(st.st_size) - 16) / kRecordBytes;
  d.mode = pilot_diag_playback;
  std::atexit(playback_verdict);
  std::fprintf(stderr, "[DIAGNOSTIC INPUTS] %s; clocks/scheduler are not restored\n",
               d.timed ? "elapsed-time controller playback" : "strict call-sequence replay");
}

// 1 whole record, 0 end of file, -1 error or partial record.
int read_record(record* r) {
  size_t got = 0;
  auto* bytes = reinterpret_cast<uint8_t*>(r);
  while (got < kRecordBytes) {
    const ssize_t n = ::read(g_diag->fd, bytes + got, kRecordBytes - got);
    if (n < 0) return -1;
    if (n == 0) return got == 0 ? 0 : -1;
    got += size_t(n);
  }
  return 1;
}

// Answers the nth request from the nth record, which must agree in sequence, kind, port and
// argument. Elapsed times only have to be non-decreasing; they are not compared with the clock.
uint32_t strict_playback(uint32_t kind, uint32_t port, uint32_t argument, void* payload, uint32_t length) {
  diag_state& d = *g_diag;
  record r;
  const int got = read_record(&r);
  if (got < 0) stop_with("[DIAGNOSTIC INPUT STOP] replay read failure", 3);
  if (got == 0) {
    std::fprintf(stderr, "[DIAGNOSTIC REPLAY EXHAUSTED] records=%llu; original outcome not established\n",
                 (unsigned long long)d.consumed);
    std::fflush(stderr);
    // Status 4 tells running out of records apart from the other stops, which use 3.
    std::_Exit(4);
  }
  bool match = r.sequence == d.consumed && r.elapsed >= d.previous_elapsed && r.kind == kind && r.port == port &&
               port < 4 && r.argument == argument;
  // Bytes past what the caller takes must be zero: a request for 18 bytes checks payload bytes 18
  // to 31.
  for (uint32_t i = length; i < 32 && match; ++i) match = r.payload[i] == 0;
  if (!match) {
    std::fprintf(stderr, "[DIAGNOSTIC INPUT DIVERGENCE] sequence=%llu requested_kind=%u port=%u argument=%08x\n",
                 (unsigned long long)d.consumed, kind, port, argument);
    std::fflush(stderr);
    std::_Exit(3);
  }
  check_answer(r);
  ++d.consumed;
  d.previous_elapsed = r.elapsed;
  if (length) std::memcpy(payload, r.payload, length);
  return r.result;
}

// Time, not the number of calls, moves this playback forward: each request first applies the
// records now due, then returns the latest answer for its port and kind. After the last record
// those answers repeat.
uint32_t timed_playback(uint32_t kind, uint32_t port, void* payload, uint32_t length) {
  diag_state& d = *g_diag;
  if (port > 3) stop_with("[DIAGNOSTIC INPUT STOP] invalid timed input request", 3);
  const uint64_t wall = host_tick_count_ms();
  // The clock starts at the first request, so time spent before the game asks for input does not
  // skip records.
  if (!d.have_first_request) {
    d.have_first_request = true;
    d.first_request_ms = wall;
  }
  const uint64_t now = wall - d.first_request_ms;
  // Offset in the record where each kind's payload ends: 32 + 18 = 50 for a state, 32 + 22 = 54
  // for capabilities, 32 for set-state, which has none. Everything from there on must be zero.
  static constexpr uint32_t payload_end[4] = {0, 50, 54, 32};
  while (!d.end) {
    if (!d.pending) {
      const int got = read_record(&d.next);
      if (got < 0) stop_at_record("[DIAGNOSTIC INPUT STOP] truncated timed input record", d.consumed);
      if (got == 0) {
        d.end = true;
        std::fprintf(stderr,
                     "[DIAGNOSTIC INPUT PLAYBACK END] consumed=%llu; controls repeated, original outcome not "
                     "established\n",
                     (unsigned long long)d.consumed);
        break;
      }
      const record& r = d.next;
      bool ok = r.sequence == d.consumed && r.elapsed >= d.previous_elapsed && r.kind >= 1 && r.kind <= 3 &&
                r.port <= 3 && (r.kind == 3 || r.argument == 0);
      const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
      // A record that already failed starts at 64 and skips the loop, so an out-of-range kind
      // never indexes payload_end.
      for (uint32_t i = ok ? payload_end[r.kind] : 64; i < 64; ++i) ok = ok && bytes[i] == 0;
      if (!ok) stop_at_record("[DIAGNOSTIC INPUT STOP] invalid timed input record", d.consumed);
      check_answer(r);
      if (!d.have_base) {
        d.have_base = true;
        d.base = r.elapsed;
      }
      d.pending = true;
    }
    // Times count from the first record. With records at 5000 and 5040, the first applies on the
    // first request and the second on a request at least 40 ms later. The subtraction cannot wrap,
    // because elapsed never decreases.
    if (d.next.elapsed - d.base > now) break;
    const record& r = d.next;
    d.results[r.port][r.kind - 1] = r.result;
    if (r.kind == 1) std::memcpy(d.states[r.port], r.payload, 18);
    if (r.kind == 2) std::memcpy(d.caps[r.port], r.payload, 22);
    d.previous_elapsed = r.elapsed;
    ++d.consumed;
    d.pending = false;
  }
  const uint32_t result = d.results[port][kind - 1];
  // On a failed result the caller's buffer is left untouched. The length must fit the cached
  // array: 18 bytes for a state, 22 for capabilities.
  if (result == 0 && length) std::memcpy(payload, kind == 1 ? d.states[port] : d.caps[port], length);
  return result;
}

}  // namespace

// Can be asked before setup without triggering it: until `set_up` is true it judges by the
// environment alone, and gives false when both variables are set.
bool pilot_diag_input_plays_back() {
  if (g_diag->set_up.load()) return g_diag->mode == pilot_diag_playback;
  const char* rec = std::getenv("PLOV_PILOT_DIAGNOSTIC_RECORD");
  const char* rep = std::getenv("PLOV_PILOT_DIAGNOSTIC_REPLAY");
  return rep && *rep && !(rec && *rec);
}

// The first call runs the setup and concurrent callers wait for it. `set_up` is stored afterwards,
// so whoever sees it true may read `mode` without a lock.
uint32_t pilot_diag_input_mode() {
  std::call_once(g_diag->once, [] {
    setup();
    g_diag->set_up.store(true);
  });
  return g_diag->mode;
}

void pilot_diag_input_record(uint32_t kind, uint32_t port, uint32_t result, uint32_t argument, const void* payload,
                             uint32_t length) {
  diag_state& d = *g_diag;
  if (!d.capturing.load() || d.incomplete.load() || d.stopping.load()) return;
  // Zeroed first, because playback rejects a record with non-zero bytes after its payload.
  record r{};
  r.kind = kind & 0xFF;
  r.port = port;
  r.result = result;
  r.argument = argument;
  if (length > 32) length = 32;
  if (length) std::memcpy(r.payload, payload, length);
  const char* reason = nullptr;
  uint64_t count = 0;
  {
    std::lock_guard<std::mutex> hold(d.lock);
    if (d.stopping.load()) return;
    if (d.records >= kMaxRecords) {
      reason = "128 MiB budget reached";
    } else if (d.enqueued - d.written >= kRing) {
      reason = "bounded writer queue overflow";
    } else {
      // Number and time are taken under the lock, so file order, sequence and elapsed agree, as
      // both playback modes require.
      r.sequence = d.records++;
      r.elapsed = host_tick_count_ms() - d.start_ms;
      d.ring[d.enqueued % kRing] = r;
      count = ++d.enqueued;
    }
  }
  // Reported after the lock is released, so printing does not hold up the writer or other
  // recording threads.
  if (reason) return incomplete(reason);
  // Wakes the writer once per full batch, at 256, 512 and so on; the 100 ms timer picks up the
  // rest.
  if (count % kBatch == 0) signal_writer();
}

// The lock makes concurrent requests consume records one at a time. Needs playback mode already
// set up, since the file is opened there.
uint32_t pilot_diag_input_playback(uint32_t kind, uint32_t port, uint32_t argument, void* payload, uint32_t length) {
  std::lock_guard<std::mutex> hold(g_diag->lock);
  return g_diag->timed ? timed_playback(kind, port, payload, length)
                       : strict_playback(kind, port, argument, payload, length);
}

// Each call does nothing outside its own mode, and both run at most once, so the exit handlers
// that follow print no second final line.
extern "C" void pilot_diag_input_stop() {
  finish();
  playback_verdict();
}

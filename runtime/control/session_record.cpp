// Session state, opening a session and recording it: appenders queue records
// in memory, one writer thread compresses them into the journal files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "session_state.h"

namespace {

constexpr uint64_t writer_wake_threshold = 0xFFFF;

thread_local uint32_t t_actor = pilot_session_no_actor;

// Opens the session directory without following a link at its last
// component; on failure `problem` says why.
int open_session_directory(const char* path, const char** problem) {
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    if (error == ENOENT)
      *problem = "does not exist";
    else if (error == ELOOP || (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)))
      *problem = "is a symbolic link";
    else if (error == ENOTDIR)
      *problem = "is not a folder";
    else
      *problem = std::strerror(error);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    *problem = "is not a folder";
    ::close(fd);
    return -1;
  }
  return fd;
}

bool directory_is_empty(int dir_fd) {
  int fd = ::dup(dir_fd);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    empty = false;
    break;
  }
  ::closedir(d);
  return empty;
}

// A run that ends without the terminal stop (any thread calls exit) still
// reaches the terminal boundary: a recording drains and closes its journals,
// so that every file is a whole gzip stream holding every record; a replay
// verifies that every record was consumed, and diverges (exit status 3) when
// one was not. The schedule is not closed here: the exiting thread may be a
// guest thread that holds the guest CPU.
void finish_session_at_exit() { pilot_session_finish_boundary(false); }

// The terminal order of a run whose last title thread has ended (no terminal
// stop has begun) while the guest CPU is handed over in turns: the finishing
// thread takes the guest CPU as asynchronous owner and keeps it, marks the
// session as stopping and journals the final turn. Device actors that outlive
// the title (the kernel dispatcher, the audio feeder and mixer) then stay
// where they are: while recording they are never admitted again and their
// further records wait for the process to end, so the final turn is the
// last; in replay the same admission waits for the recorded final turn,
// which is consumed last, and none of them is admitted to ask for a turn
// past it. A session without turns has no schedule to close; whether there
// were turns is the same in a replay as in its recording.
void close_schedule(pilot_session_state& s) {
  if (s.stopping.load() || s.turn_counter.load() == 0 || t_actor == pilot_session_no_actor) return;
  // The main thread may hold it already, from the end of the title on.
  if (!pilot_session_holds_async_owner())
    if (auto enter = s.async_enter.load()) enter(t_actor);
  pilot_session_mark_stopping();
  const pilot_session_turn_record stop{t_actor, pilot_turn_stop, 0, 0};
  pilot_session_turn(&stop);
}

struct writer_journal {
  gzFile file = nullptr;
  int fd = -1;  // owned by `file`; kept to measure the compressed size
  bool failed = false;
};

}  // namespace

constinit std::atomic<uint32_t> pilot_session_mode_word{pilot_session_mode_off};

pilot_session_state& pilot_session_instance() {
  static pilot_session_state* state = new pilot_session_state;
  return *state;
}

void pilot_session_set_limits(const pilot_session_limits& limits) { pilot_session_instance().limits = limits; }

void pilot_session_set_actor(uint32_t actor) { t_actor = actor; }
uint32_t pilot_session_current_actor() { return t_actor; }

int64_t pilot_session_now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint32_t pilot_session_mode() { return pilot_session_mode_word.load(std::memory_order_acquire); }

bool pilot_session_recording_intact() {
  return !pilot_session_instance().recording_stopped.load(std::memory_order_acquire);
}

void pilot_session_record_incomplete(const char* reason) {
  pilot_session_state& s = pilot_session_instance();
  if (!s.recording_stopped.exchange(true)) {
    std::fprintf(stderr, "[SESSION REPLAY INCOMPLETE] %s; recording stopped, gameplay continues\n",
                 reason ? reason : "");
    std::fflush(stderr);
  }
  s.writer_wake.notify_all();
  s.drain_progress.notify_all();
}

int pilot_session_open(const char* record_directory, const char* replay_directory, const uint8_t* identity) {
  pilot_session_state& s = pilot_session_instance();
  bool record = record_directory && *record_directory;
  bool replay = replay_directory && *replay_directory;
  if (!record && !replay) return 0;
  // One session per process, in one mode, for one identified executable.
  if ((record && replay) || !identity || s.open_called.exchange(true))
    pilot_session_divergence("invalid session configuration", 0);

  uint32_t mode = record ? pilot_session_mode_record : pilot_session_mode_replay;
  s.directory = record ? record_directory : replay_directory;
  std::memcpy(s.identity, identity, pilot_identity_bytes);
  pilot_session_mode_word.store(mode, std::memory_order_release);

  bool ok = false;
  const char* problem = "cannot be used";
  int fd = open_session_directory(s.directory.c_str(), &problem);
  if (fd >= 0) {
    s.directory_fd = fd;
    ok = mode == pilot_session_mode_replay || directory_is_empty(fd);
    if (!ok) problem = "is not empty";
  }
  if (ok && mode == pilot_session_mode_record) {
    try {
      s.writer = std::thread(pilot_session_writer_thread);
    } catch (...) {
      ok = false;
      problem = "its journal writer cannot start";
    }
  }
  if (!ok) pilot_session_refuse_folder(s.directory.c_str(), problem);
  if (!ok && mode == pilot_session_mode_replay) pilot_session_divergence("session initialization failed", 0);
  // Every journal is read whole before the first turn: a damaged or foreign
  // file is refused now, not after the run has replayed up to it.
  if (ok && mode == pilot_session_mode_replay) pilot_session_check_folder(s);
  if (ok) std::atexit(finish_session_at_exit);
  if (!ok) {
    {
      // Nothing will ever be written: the final drain must not wait for a writer.
      std::lock_guard<std::mutex> g(s.queue_lock);
      s.writer_done = true;
    }
    pilot_session_record_incomplete("session initialization failed");
    return int(mode);
  }
  std::fprintf(stderr,
               "[SESSION REPLAY] mode=%s format=2 compression=gzip queue_bytes=%zu "
               "storage_bytes=%llu expanded_bytes=%llu\n",
               record ? "record" : "replay", size_t(s.limits.queue_bytes),
               (unsigned long long)s.limits.compressed_bytes, (unsigned long long)s.limits.expanded_bytes);
  return int(mode);
}

void pilot_session_mark_stopping() {
  pilot_session_state& s = pilot_session_instance();
  std::lock_guard<std::mutex> g(s.queue_lock);
  s.stopping_actor.store(t_actor);
  s.stopping.store(true);
}

void pilot_session_append_record(uint32_t actor, uint32_t tag, uint64_t argument, const void* payload, size_t length) {
  pilot_session_state& s = pilot_session_instance();
  if (s.recording_stopped.load(std::memory_order_acquire)) return;
  if (length > pilot_record_payload_max || (length && !payload)) {
    pilot_session_record_incomplete("observation exceeds record bound");
    return;
  }
  // Built outside the lock: appenders only copy under it.
  uint64_t size = pilot_record_header_bytes + length;
  std::vector<uint8_t> bytes(size);
  if (length) std::memcpy(bytes.data() + pilot_record_header_bytes, payload, length);

  std::unique_lock<std::mutex> g(s.queue_lock);
  // After the terminal stop has begun, every other recording thread stays here
  // until the process ends, so nothing lands behind the final turn.
  while (s.stopping.load() && s.stopping_actor.load() != t_actor) {
    g.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    g.lock();
  }
  if (s.recording_stopped.load()) return;
  if (s.final_drain) {
    g.unlock();
    pilot_session_record_incomplete("observation after final drain");
    return;
  }
  if (s.queued_bytes + size > s.limits.queue_bytes) {
    g.unlock();
    pilot_session_record_incomplete("journal queue full");
    return;
  }
  if (s.bytes_total + size > s.limits.expanded_bytes) {
    g.unlock();
    pilot_session_record_incomplete("session storage budget reached");
    return;
  }
  uint32_t journal = pilot_journal_id(actor);
  uint64_t sequence = s.next_sequence[journal]++;
  pilot_record_encode(bytes.data(), sequence, tag, argument, bytes.data() + pilot_record_header_bytes, uint32_t(length),
                      pilot_journal_is_folded(actor) ? actor : 0);
  bool wake = s.queued_bytes <= writer_wake_threshold && s.queued_bytes + size > writer_wake_threshold;
  s.queued_bytes += size;
  s.bytes_total += size;
  ++s.records_appended;
  s.queue.push_back(pilot_session_queue_entry{journal, std::move(bytes)});
  if (wake) s.writer_wake.notify_one();
}

void pilot_session_writer_thread() {
  pilot_session_state& s = pilot_session_instance();
  std::map<uint32_t, writer_journal> journals;
  auto last_flush = std::chrono::steady_clock::now();

  for (;;) {
    std::deque<pilot_session_queue_entry> batch;
    bool final_batch;
    {
      std::unique_lock<std::mutex> g(s.queue_lock);
      if (!s.final_drain) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(s.limits.writer_period_ns);
        s.writer_wake.wait_until(g, deadline, [&] {
          return s.recording_stopped.load() || s.queued_bytes > writer_wake_threshold || s.final_drain;
        });
      }
      batch.swap(s.queue);
      s.queued_bytes = 0;
      final_batch = s.final_drain;
    }
    if (s.recording_stopped.load()) break;

    uint64_t written = 0;
    for (pilot_session_queue_entry& e : batch) {
      auto it = journals.find(e.journal_id);
      if (it == journals.end()) {
        if (journals.size() >= pilot_journal_files_max) {
          pilot_session_record_incomplete("actor journal count budget reached");
          break;
        }
        std::string name = pilot_journal_file_name(e.journal_id);
        struct stat st;
        if (::fstatat(s.directory_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          pilot_session_record_incomplete("actor file already exists");
          break;
        }
        writer_journal j;
        // Journals hold guest memory: owner-only, never over an existing file.
        int fd = ::openat(s.directory_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
          pilot_session_record_incomplete("actor file already exists");
          break;
        }
        if (fd >= 0) {
          j.fd = fd;
          j.file = gzdopen(fd, "wb1");
          if (!j.file) {
            ::close(fd);
            j.fd = -1;
          }
        }
        if (!j.file || gzbuffer(j.file, pilot_journal_gz_buffer) != 0) {
          j.failed = true;
        } else {
          auto header = pilot_journal_encode_header(e.journal_id, s.identity);
          if (gzwrite(j.file, header.data(), unsigned(header.size())) != int(header.size())) j.failed = true;
        }
        it = journals.emplace(e.journal_id, j).first;
      }
      writer_journal& j = it->second;
      if (j.failed || e.bytes.size() > UINT_MAX || e.bytes.size() > size_t(INT_MAX) ||
          gzwrite(j.file, e.bytes.data(), unsigned(e.bytes.size())) != int(e.bytes.size())) {
        j.failed = true;
        pilot_session_record_incomplete("actor journal write failed");
        break;
      }
      ++written;
    }
    {
      std::lock_guard<std::mutex> g(s.queue_lock);
      s.records_written += written;
    }

    auto now = std::chrono::steady_clock::now();
    if (final_batch || now - last_flush >= std::chrono::milliseconds(100)) {
      uint64_t compressed = 0;
      for (auto& [id, j] : journals) {
        if (!j.file || gzflush(j.file, Z_SYNC_FLUSH) != Z_OK) {
          j.failed = true;
          pilot_session_record_incomplete("actor journal flush failed");
          continue;
        }
        struct stat st;
        if (j.fd >= 0 && ::fstat(j.fd, &st) == 0) compressed += uint64_t(st.st_size);
      }
      if (compressed > s.limits.compressed_bytes)
        pilot_session_record_incomplete("compressed journal storage budget reached");
      last_flush = now;
    }
    s.drain_progress.notify_all();
    if (final_batch || s.recording_stopped.load()) break;
  }

  // Closing ends every gzip stream properly, also after recording stopped.
  for (auto& [id, j] : journals) {
    if (j.file && gzclose(j.file) != Z_OK) pilot_session_record_incomplete("actor journal close failed");
  }
  journals.clear();
  {
    std::lock_guard<std::mutex> g(s.queue_lock);
    s.writer_done = true;
  }
  s.drain_progress.notify_all();
}

bool pilot_session_finish_record() {
  pilot_session_state& s = pilot_session_instance();
  bool complete = false;
  uint64_t appended = 0, written = 0;
  try {
    std::unique_lock<std::mutex> g(s.queue_lock);
    s.final_drain = true;
    s.writer_wake.notify_all();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(s.limits.drain_timeout_ns);
    bool done = s.drain_progress.wait_until(g, deadline, [&] { return s.writer_done; });
    appended = s.records_appended;
    written = s.records_written;
    if (!done) {
      g.unlock();
      pilot_session_record_incomplete("final journal drain timed out");
    } else {
      complete = !s.recording_stopped.load() && written == appended;
      g.unlock();
      if (s.writer.joinable()) s.writer.join();
    }
  } catch (...) {
    pilot_session_record_incomplete("final journal drain exception");
    complete = false;
  }
  std::fprintf(stderr, "[SESSION REPLAY FINAL] records=%llu written=%llu complete=%u\n", (unsigned long long)appended,
               (unsigned long long)written, complete ? 1u : 0u);
  std::fflush(stderr);
  return complete;
}

bool pilot_session_finish() { return pilot_session_finish_boundary(true); }

bool pilot_session_finish_boundary(bool close) {
  pilot_session_state& s = pilot_session_instance();
  const uint32_t mode = pilot_session_mode_word.load();
  if (mode == pilot_session_mode_off) return pilot_session_recording_intact();
  using state = pilot_session_state::finish_state;
  std::unique_lock<std::mutex> g(s.finish_lock);
  if (s.finish == state::running) {
    // The thread that runs the boundary cannot wait for itself.
    if (s.finish_thread == std::this_thread::get_id()) return false;
    // Another end of the process (main returning while a stop finishes the
    // session, or the reverse) must not cut the drain or the check short.
    s.finish_done.wait(g, [&] { return s.finish == state::done; });
  }
  if (s.finish == state::done) return s.finish_result;
  s.finish = state::running;
  s.finish_thread = std::this_thread::get_id();
  g.unlock();
  if (close) close_schedule(s);
  const bool result = mode == pilot_session_mode_record ? pilot_session_finish_record() : pilot_session_finish_replay();
  g.lock();
  s.finish = state::done;
  s.finish_result = result;
  s.finish_done.notify_all();
  return result;
}

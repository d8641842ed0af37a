// Replay: the journal files are the only source of outside values; the first
// disagreement ends the run with a divergence (exit status 3).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/log_text.h"
#include "session_journal_reader.h"
#include "session_state.h"

namespace {

constexpr const char* torn_reason = pilot_journal_torn_reason;

// Names the file of the session folder that the replay refuses and what is
// wrong with it, then diverges.
[[noreturn]] void refuse_file(const char* name, const char* problem, const char* reason, uint64_t sequence) {
  std::fprintf(stderr, "[SESSION REPLAY REFUSED] file=%s problem=%s\n", pilot_log_printable(name).c_str(), problem);
  pilot_session_divergence(reason, sequence);
}

[[noreturn]] void refuse_fault(const char* name, const pilot_journal_fault& fault) {
  refuse_file(name, fault.why, fault.reason, fault.sequence);
}

// What the terminal check and the check at open say of an entry whose name
// is no journal's.
[[noreturn]] void refuse_name(const char* name, bool bad_digits) {
  if (bad_digits)
    refuse_file(name, "journal names hold lower-case hexadecimal digits", "invalid actor journal name", 0);
  refuse_file(name, "not named as a journal (actor-, 8 hexadecimal digits, .znt)", "unexpected actor journal file", 0);
}

// Opens one journal of the session directory for reading (header checked).
// The file must be the one the check at open read whole.
gzFile open_journal(pilot_session_state& s, uint32_t journal_id, bool* torn, const char** problem) {
  std::string name = pilot_journal_file_name(journal_id);
  // O_NOFOLLOW refuses a symbolic link in the journal's place, and O_NONBLOCK keeps the open from
  // hanging on a FIFO of that name. The text in *problem is set ahead of each step, so a null
  // return names the step that failed.
  int fd = ::openat(s.directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  *problem = "no such journal in the session folder";
  if (fd < 0) return nullptr;
  auto it = s.checked.find(journal_id);
  struct stat st;
  // fstat examines the descriptor that will be read, not the name, so a file that replaced the
  // checked one shows up by its device, inode, size or modification time.
  if (it == s.checked.end() || ::fstat(fd, &st) != 0 || !it->second.same(st)) {
    *problem = "changed since the replay began";
    ::close(fd);
    return nullptr;
  }
  *problem = "its header cannot be read";
  return pilot_journal_open_reader(fd, journal_id, s.identity, torn);
}

// Opens a journal on its first use and returns the same reader from then on; a failed open
// diverges instead of returning. The reader sits on the heap behind a unique_ptr, so the reference
// stays good after reader_lock is released and when the map grows.
pilot_session_reader& reader_for(pilot_session_state& s, uint32_t journal_id) {
  // Held across lookup, open and insertion, so two threads asking for the same journal cannot both
  // open it and each start at sequence 0.
  std::lock_guard<std::mutex> g(s.reader_lock);
  auto it = s.readers.find(journal_id);
  if (it != s.readers.end()) return *it->second;
  bool torn = false;
  const char* problem = "";
  gzFile f = open_journal(s, journal_id, &torn, &problem);
  if (!f)
    refuse_file(pilot_journal_file_name(journal_id).c_str(), problem,
                torn ? torn_reason : "actor identity/header mismatch", 0);
  auto r = std::make_unique<pilot_session_reader>();
  r->file = f;
  pilot_session_reader& ref = *r;
  s.readers.emplace(journal_id, std::move(r));
  return ref;
}

}  // namespace

void pilot_session_refuse_folder(const char* path, const char* problem) {
  std::fprintf(stderr, "[SESSION REPLAY REFUSED] folder=%s problem=%s\n", pilot_log_printable(path).c_str(), problem);
  std::fflush(stderr);
}

// Every name is checked before the first journal is opened, so a misnamed file is reported ahead
// of a damaged journal that sorts before it. open_journal accepts no journal missing from
// s.checked, which is filled here, so this must run before the first read.
void pilot_session_check_folder(pilot_session_state& s) {
  std::vector<std::string> names;
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // directory_fd stays open for the openat calls.
  int fd = ::dup(s.directory_fd);
  DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (!d) {
    if (fd >= 0) ::close(fd);
    pilot_session_refuse_folder(s.directory.c_str(), "its entries cannot be listed");
    pilot_session_divergence("session initialization failed", 0);
  }
  while (struct dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  ::closedir(d);
  // In name order, so that the same folder is always refused for the same file.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    uint32_t id = 0;
    bool bad_digits = false;
    if (!pilot_journal_parse_file_name(name.c_str(), &id, &bad_digits)) refuse_name(name.c_str(), bad_digits);
    if (!pilot_journal_id_written(id))
      refuse_file(name.c_str(), "no actor writes this journal", "unexpected actor journal file", 0);
  }
  if (names.size() > pilot_journal_files_max) {
    pilot_session_refuse_folder(s.directory.c_str(), "more journals than one session writes");
    pilot_session_divergence("unexpected actor journal file", 0);
  }
  for (const std::string& name : names) {
    uint32_t id = 0;
    pilot_journal_parse_file_name(name.c_str(), &id, nullptr);
    const int file = ::openat(s.directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (file < 0)
      refuse_file(name.c_str(), errno == ELOOP ? "a symbolic link" : std::strerror(errno),
                  "unexpected actor journal file", 0);
    pilot_journal_fault fault;
    struct stat st;
    if (!pilot_journal_check(file, id, s.identity, &fault)) {
      ::close(file);
      refuse_fault(name.c_str(), fault);
    }
    if (::fstat(file, &st) != 0) {
      ::close(file);
      refuse_file(name.c_str(), "cannot be examined", "unexpected actor journal file", 0);
    }
    ::close(file);
    s.checked[id] = pilot_session_checked_file{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
}

pilot_session_progress pilot_session_progress::start() {
  return {pilot_session_instance().turn_counter.load(), pilot_session_now_ns()};
}

// The window runs from the call that last saw the counter change. With a 30 s window, a change
// noticed at 29 s keeps the wait alive up to and including 59 s. The object is updated without a
// lock, so each waiting thread needs its own.
bool pilot_session_progress::alive() {
  uint64_t turns = pilot_session_instance().turn_counter.load();
  int64_t now = pilot_session_now_ns();
  if (turns != last_turns) {
    last_turns = turns;
    since_ns = now;
    return true;
  }
  return now - since_ns <= pilot_session_instance().limits.progress_window_ns;
}

// One verdict per run. A divergence takes the verdict and ends the process
// holding it, so no verification can follow it. A divergence asked for after
// the verification (a thread past the verified terminal boundary, such as a
// device actor that outlived the title, asking for what the recording never
// had) is no verdict: the finishing thread ends the process with the status
// of its verdict, any other thread waits there until the process ends.
void pilot_session_divergence(const char* reason, uint64_t sequence) {
  pilot_session_state& s = pilot_session_instance();
  // Locked by hand because a divergence keeps the lock up to _exit: a second diverging thread
  // blocks here and prints no second verdict. std::mutex is not recursive, so a caller must not
  // hold verdict_lock.
  s.verdict_lock.lock();
  if (s.verified) {
    const bool finishing = s.finish_thread == std::this_thread::get_id();
    // Released before the endless sleep below; otherwise one late thread would block the finishing
    // thread at the lock and keep it from reaching its _exit(0).
    s.verdict_lock.unlock();
    std::fflush(stderr);
    if (finishing) ::_exit(0);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::fprintf(stderr, "[SESSION REPLAY DIVERGENCE] actor=%08x sequence=%llu reason=%s\n",
               pilot_session_current_actor(), (unsigned long long)sequence, reason ? reason : "");
  std::fflush(stderr);
  ::_exit(3);
}

// Takes no lock: each field is loaded on its own, so a line may mix two exchanges of a running
// actor. The actor is printed in decimal here but in hexadecimal in the other lines, so actor 16
// is 00000010 there.
void pilot_session_dump_activity() {
  pilot_session_state& s = pilot_session_instance();
  for (size_t i = 0; i < pilot_session_activity_slots; ++i) {
    const pilot_session_activity& a = s.activity[i];
    uint32_t tag = a.tag.load();
    if (!tag) continue;
    std::fprintf(stderr, "[SESSION REPLAY ACTIVITY] actor=%zu active=%u tag=%u argument=%llx sequence=%llu\n", i,
                 a.active.load(), tag, (unsigned long long)a.argument.load(), (unsigned long long)a.sequence.load());
  }
  std::fflush(stderr);
}

bool pilot_session_read_record(uint32_t actor, uint32_t tag, uint64_t argument, void* buffer, size_t length,
                               uint64_t* out_sequence) {
  pilot_session_state& s = pilot_session_instance();
  pilot_session_reader& r = reader_for(s, pilot_journal_id(actor));
  // One lock covers the read and the step of next_sequence, so threads sharing a journal take
  // whole records in turn. reader_for has released reader_lock by now; pilot_session_finish_replay
  // nests the two as reader_lock, then r.lock, and nesting them the other way here could deadlock.
  std::lock_guard<std::mutex> g(r.lock);
  // Stored before the read, so the activity dump shows the sequence an actor is waiting for even
  // when no record comes. Actors numbered 69 or more have no slot.
  if (actor < pilot_session_activity_slots) s.activity[actor].sequence.store(r.next_sequence);

  // Named only when it is refused: a matching read formats nothing.
  const auto name = [&] { return pilot_journal_file_name(pilot_journal_id(actor)); };
  if (!r.file || r.failed)
    refuse_file(name().c_str(), "could not be read before", "incomplete observation header", r.next_sequence);
  pilot_journal_expectation expected{r.next_sequence, tag, argument, length,
                                     pilot_journal_is_folded(actor) ? actor : 0};
  pilot_record_header h{};
  // The journal was read whole at open; a damaged read here still names it.
  switch (pilot_journal_read_record(r.file, expected, buffer, &h)) {
    case pilot_journal_result::record:
      break;
    case pilot_journal_result::end:
      return false;
    // The cases from here on do not fall through, although they have no break: refuse_file and
    // pilot_session_divergence never return.
    case pilot_journal_result::incomplete_header:
      r.failed = true;
      refuse_file(name().c_str(), "a record header cannot be read", "incomplete observation header", r.next_sequence);
    case pilot_journal_result::mismatch:
      // "Expected" is what the journal holds (h); "actual" is what the running program asked for.
      std::fprintf(stderr,
                   "[SESSION REPLAY ORDER] actor=%08x sequence=%llu expected_tag=%u actual_tag=%u "
                   "expected_argument=%llx actual_argument=%llx expected_bytes=%u actual_bytes=%zu\n",
                   actor, (unsigned long long)r.next_sequence, h.tag, tag, (unsigned long long)h.argument,
                   (unsigned long long)argument, h.length, length);
      pilot_session_divergence("observation sequence/tag/argument/size mismatch", r.next_sequence);
    case pilot_journal_result::truncated:
      r.failed = true;
      refuse_file(name().c_str(), "a record payload cannot be read", "observation checksum/truncation", h.sequence);
    case pilot_journal_result::checksum:
      refuse_file(name().c_str(), "a record fails its CRC-32", "observation checksum/truncation", h.sequence);
    case pilot_journal_result::torn:
      r.failed = true;
      refuse_file(name().c_str(), "the compressed stream stops before its end", torn_reason, r.next_sequence);
  }
  if (out_sequence) *out_sequence = h.sequence;
  ++r.next_sequence;
  return true;
}

// Record mode appends the live bytes whether or not verify is set. In replay, verify decides the
// direction: without it the journal's bytes are written into buffer for the caller; with it buffer
// is only read and compared with the recorded bytes.
void pilot_session_exchange(uint32_t tag, uint64_t argument, void* buffer, size_t length, bool verify) {
  pilot_session_state& s = pilot_session_instance();
  uint32_t mode = pilot_session_mode_word.load(std::memory_order_acquire);
  uint32_t actor = pilot_session_current_actor();
  if (mode == pilot_session_mode_off || actor == pilot_session_no_actor) return;
  if (actor < pilot_session_activity_slots) {
    pilot_session_activity& a = s.activity[actor];
    a.tag.store(tag);
    a.argument.store(argument);
    a.active.store(1);
  }
  if (mode == pilot_session_mode_record) {
    pilot_session_append_record(actor, tag, argument, buffer, length);
    return;
  }
  if (length > pilot_record_payload_max || (length && !buffer))
    pilot_session_divergence("invalid observation bound", 0);

  std::vector<uint8_t> recorded;
  void* target = buffer;
  if (verify) {
    recorded.resize(length);
    target = recorded.data();
  }
  uint64_t sequence = 0;
  pilot_session_progress progress = pilot_session_progress::start();
  // Each attempt drops its locks before the sleep, so other threads can go on reading. The wait
  // ends with a record, or with a divergence when this actor is the one stopping the run or no
  // turn was seen for the whole progress window.
  while (!pilot_session_read_record(actor, tag, argument, target, length, &sequence)) {
    // The record may belong behind turns other threads have yet to make.
    if (s.stopping.load() && s.stopping_actor.load() == actor)
      pilot_session_divergence("observation stream exhausted before terminal boundary", 0);
    if (!progress.alive()) pilot_session_divergence("observation stream exhausted before terminal boundary", 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!verify || length == 0) return;
  const uint8_t* live = static_cast<const uint8_t*>(buffer);
  size_t first = 0;
  while (first < length && recorded[first] == live[first]) ++first;
  if (first == length) return;
  // Prints at most 16 bytes from the first difference: with length 40 and first 10 it covers bytes
  // 10 to 25, with length 20 it stops at byte 19.
  size_t end = first + 16 < length ? first + 16 : length;
  std::fprintf(stderr,
               "[SESSION REPLAY VALUE] actor=%08x sequence=%llu tag=%u argument=%llx bytes=%zu "
               "first_difference=%zu expected=",
               actor, (unsigned long long)sequence, tag, (unsigned long long)argument, length, first);
  for (size_t i = first; i < end; ++i) std::fprintf(stderr, "%02x", recorded[i]);
  std::fprintf(stderr, " actual=");
  for (size_t i = first; i < end; ++i) std::fprintf(stderr, "%02x", live[i]);
  std::fprintf(stderr, "\n");
  pilot_session_divergence("simulation evidence differs", sequence);
}

// Repeats a full pass over owner locks and journals until one pass finds nothing left, as other
// threads may still be taking their last records. It returns only true; every other outcome
// diverges.
bool pilot_session_finish_replay() {
  pilot_session_state& s = pilot_session_instance();
  int64_t begin = pilot_session_now_ns();
  std::vector<std::string> unconsumed;  // journals with records left, in the last pass
  for (;;) {
    bool consumed = true;
    unconsumed.clear();
    try {
      {
        // An admission still held counts as unfinished work. The inner scope releases
        // owner_lock_lock before reader_lock is taken, so the two are not nested.
        std::lock_guard<std::mutex> g(s.owner_lock_lock);
        for (auto& [id, entry] : s.owner_locks)
          if (entry.admission_held) consumed = false;
      }
      std::lock_guard<std::mutex> g(s.reader_lock);
      // The duplicate shares its read position with directory_fd, and an earlier listing leaves
      // that at the end. Without the rewinddir below, this pass would see no entries and count
      // every journal as consumed.
      int fd = ::dup(s.directory_fd);
      DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr;
      if (!d) {
        if (fd >= 0) ::close(fd);
        pilot_session_divergence("terminal verification exception", 0);
      }
      ::rewinddir(d);
      while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        uint32_t id = 0;
        bool bad_digits = false;
        if (!pilot_journal_parse_file_name(e->d_name, &id, &bad_digits)) {
          // d_name belongs to the directory stream, so the name is copied before closedir and used
          // after it.
          const std::string name = e->d_name;
          ::closedir(d);
          refuse_name(name.c_str(), bad_digits);
        }
        auto it = s.readers.find(id);
        // No reader means that no thread has asked this journal for a record yet, so it counts as
        // unconsumed whatever it holds.
        if (it == s.readers.end()) {
          consumed = false;
          unconsumed.push_back(e->d_name);
          continue;
        }
        pilot_session_reader& r = *it->second;
        std::lock_guard<std::mutex> rg(r.lock);
        if (!r.file) {
          consumed = false;
          unconsumed.push_back(e->d_name);
          continue;
        }
        switch (pilot_journal_probe(r.file)) {
          case pilot_journal_probe_result::remains:
            consumed = false;
            unconsumed.push_back(e->d_name);
            break;
          case pilot_journal_probe_result::end:
            break;
          case pilot_journal_probe_result::torn: {
            const std::string name = e->d_name;
            ::closedir(d);
            refuse_file(name.c_str(), "the compressed stream stops before its end", torn_reason, r.next_sequence);
          }
          case pilot_journal_probe_result::error:
            ::closedir(d);
            pilot_session_divergence("terminal verification exception", 0);
        }
      }
      ::closedir(d);
    } catch (...) {
      pilot_session_divergence("terminal verification exception", 0);
    }
    if (consumed) {
      // If another thread is already diverging, it holds verdict_lock until the process ends, so
      // this blocks and VERIFIED is never printed after a divergence.
      std::lock_guard<std::mutex> verdict(s.verdict_lock);
      s.verified = true;
      std::fprintf(stderr, "[SESSION REPLAY VERIFIED] terminal boundary and all observations match\n");
      std::fflush(stderr);
      return true;
    }
    // Tested after a pass, so at least one pass runs even with a window of 0. If only a held
    // admission stands in the way, the divergence comes without any UNCONSUMED line.
    if (pilot_session_now_ns() - begin > s.limits.terminal_window_ns) {
      // Journal names are 18 checked characters; at most 512 journals exist.
      for (const std::string& name : unconsumed)
        std::fprintf(stderr, "[SESSION REPLAY UNCONSUMED] file=%s\n", name.c_str());
      pilot_session_divergence("unconsumed observations at terminal boundary", 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

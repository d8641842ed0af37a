// Replay: the journal files are the only source of outside values; the first
// disagreement ends the run with a divergence (exit status 3).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "session_journal_reader.h"
#include "session_state.h"

namespace {

constexpr const char* torn_reason = "actor journal truncated";

// Names the file of the session folder that the replay refuses, then
// diverges. The name comes from the folder: bytes outside printable ASCII are
// shown as \xNN, so it stays one line whatever it holds.
[[noreturn]] void refuse_file(const char* name, const char* reason, uint64_t sequence) {
  std::string shown;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += char(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  std::fprintf(stderr, "[SESSION REPLAY REFUSED] file=%s\n", shown.c_str());
  pilot_session_divergence(reason, sequence);
}

// Opens one journal of the session directory for reading (header checked).
gzFile open_journal(pilot_session_state& s, uint32_t journal_id, bool* torn) {
  std::string name = pilot_journal_file_name(journal_id);
  int fd = ::openat(s.directory_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  return pilot_journal_open_reader(fd, journal_id, s.identity, torn);
}

pilot_session_reader& reader_for(pilot_session_state& s, uint32_t journal_id) {
  std::lock_guard<std::mutex> g(s.reader_lock);
  auto it = s.readers.find(journal_id);
  if (it != s.readers.end()) return *it->second;
  bool torn = false;
  gzFile f = open_journal(s, journal_id, &torn);
  if (!f)
    refuse_file(pilot_journal_file_name(journal_id).c_str(), torn ? torn_reason : "actor identity/header mismatch", 0);
  auto r = std::make_unique<pilot_session_reader>();
  r->file = f;
  pilot_session_reader& ref = *r;
  s.readers.emplace(journal_id, std::move(r));
  return ref;
}

}  // namespace

pilot_session_progress pilot_session_progress::start() {
  return {pilot_session_instance().turn_counter.load(), pilot_session_now_ns()};
}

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
  s.verdict_lock.lock();
  if (s.verified) {
    const bool finishing = s.finish_thread == std::this_thread::get_id();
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
  std::lock_guard<std::mutex> g(r.lock);
  if (actor < pilot_session_activity_slots) s.activity[actor].sequence.store(r.next_sequence);

  if (!r.file || r.failed) pilot_session_divergence("incomplete observation header", r.next_sequence);
  pilot_journal_expectation expected{r.next_sequence, tag, argument, length,
                                     pilot_journal_is_folded(actor) ? actor : 0};
  pilot_record_header h{};
  switch (pilot_journal_read_record(r.file, expected, buffer, &h)) {
    case pilot_journal_result::record:
      break;
    case pilot_journal_result::end:
      return false;
    case pilot_journal_result::incomplete_header:
      r.failed = true;
      pilot_session_divergence("incomplete observation header", r.next_sequence);
    case pilot_journal_result::mismatch:
      std::fprintf(stderr,
                   "[SESSION REPLAY ORDER] actor=%08x sequence=%llu expected_tag=%u actual_tag=%u "
                   "expected_argument=%llx actual_argument=%llx expected_bytes=%u actual_bytes=%zu\n",
                   actor, (unsigned long long)r.next_sequence, h.tag, tag, (unsigned long long)h.argument,
                   (unsigned long long)argument, h.length, length);
      pilot_session_divergence("observation sequence/tag/argument/size mismatch", r.next_sequence);
    case pilot_journal_result::truncated:
      r.failed = true;
      pilot_session_divergence("observation checksum/truncation", h.sequence);
    case pilot_journal_result::checksum:
      pilot_session_divergence("observation checksum/truncation", h.sequence);
    case pilot_journal_result::torn:
      r.failed = true;
      refuse_file(pilot_journal_file_name(pilot_journal_id(actor)).c_str(), torn_reason, r.next_sequence);
  }
  if (out_sequence) *out_sequence = h.sequence;
  ++r.next_sequence;
  return true;
}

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

bool pilot_session_finish_replay() {
  pilot_session_state& s = pilot_session_instance();
  int64_t begin = pilot_session_now_ns();
  std::vector<std::string> unconsumed;  // journals with records left, in the last pass
  for (;;) {
    bool consumed = true;
    unconsumed.clear();
    try {
      {
        std::lock_guard<std::mutex> g(s.owner_lock_lock);
        for (auto& [id, entry] : s.owner_locks)
          if (entry.admission_held) consumed = false;
      }
      std::lock_guard<std::mutex> g(s.reader_lock);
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
          const std::string name = e->d_name;
          ::closedir(d);
          refuse_file(name.c_str(), bad_digits ? "invalid actor journal name" : "unexpected actor journal file", 0);
        }
        auto it = s.readers.find(id);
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
            refuse_file(name.c_str(), torn_reason, r.next_sequence);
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
      std::lock_guard<std::mutex> verdict(s.verdict_lock);
      s.verified = true;
      std::fprintf(stderr, "[SESSION REPLAY VERIFIED] terminal boundary and all observations match\n");
      std::fflush(stderr);
      return true;
    }
    if (pilot_session_now_ns() - begin > s.limits.terminal_window_ns) {
      // Journal names are 18 checked characters; at most 512 journals exist.
      for (const std::string& name : unconsumed)
        std::fprintf(stderr, "[SESSION REPLAY UNCONSUMED] file=%s\n", name.c_str());
      pilot_session_divergence("unconsumed observations at terminal boundary", 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

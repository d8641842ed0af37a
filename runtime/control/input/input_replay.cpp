// Two sources that drive Player 1 without a person: the replay script of
// timed pad states (optionally held neutral until a marker file appears)
// and the read-only shared-memory control block another process publishes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "runtime/control/input/input.h"
#include "runtime/control/input/input_internal.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/log_text.h"

namespace {

constexpr size_t kMaxRows = 256;
constexpr size_t kMaxLine = 159;
// The cap leaves room for one row and one line ending more than the limits need: 257 * 160 = 41120
// bytes. It bounds the memory read_script takes; the exact row and line limits are enforced later
// in load_rows.
constexpr off_t kMaxScriptBytes = off_t(kMaxRows + 1) * (kMaxLine + 1);

struct replay_row {
  uint64_t time;
  uint8_t state[18];
  uint8_t connected;
};

// An armed marker file. configured is set once path_check has accepted the path, and consumed once
// the marker has been seen, after which it is not polled again.
struct trigger {
  std::string path;
  bool configured = false;
  bool consumed = false;
};

// Playback position shared by loading and reading. generation is 0 until a marker is consumed,
// then 1 or 2 for the trigger that last restarted the rows. last_row is the row last delivered,
// with -1 meaning that none has been since the last start.
struct replay_state {
  std::vector<replay_row> rows;
  trigger triggers[2];
  bool started = false;
  uint64_t start_ms = 0;
  uint32_t generation = 0;
  int64_t last_row = -1;
};

replay_state g_replay;
bool g_replay_loaded = false;

// Stops on a script that cannot be used, naming the file, and the line and
// its text where one is at fault, so the user knows what to mend.
[[noreturn]] void invalid_script(const char* path, const std::string& reason, size_t line = 0,
                                 const std::string& text = {}) {
  // Without a path there is no file to name, so the message names the environment variable
  // instead. Lines are counted from 1, which leaves 0 free to mean a fault of the whole file.
  if (!path || !*path) {
    std::fprintf(stderr,
                 "[PILOT INPUT STOP] invalid/missing input replay variable=PLOV_PILOT_INPUT_REPLAY reason=\"%s\"\n",
                 reason.c_str());
  } else if (line == 0) {
    std::fprintf(stderr, "[PILOT INPUT STOP] invalid/missing input replay file=\"%s\" reason=\"%s\"\n",
                 pilot_log_printable(path).c_str(), reason.c_str());
  } else {
    std::fprintf(stderr,
                 "[PILOT INPUT STOP] invalid/missing input replay file=\"%s\" line=%zu reason=\"%s\" text=\"%s\"\n",
                 pilot_log_printable(path).c_str(), line, reason.c_str(), pilot_log_printable(text, 64).c_str());
  }
  std::exit(2);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses one row; null on success, else what is wrong with it.
const char* parse_row(const std::string& line, replay_row* row) {
  static const char* const form = "a row is a decimal time in ms, one blank, and 36 hex digits or \"disconnected\"";
  const size_t blank = line.find(' ');
  // A blank at position 0 means there is no time field, so it is refused along with a line that
  // has no blank. An empty line also ends here, so blank lines inside a script are errors.
  if (blank == 0 || blank == std::string::npos) return form;
  const std::string time = line.substr(0, blank), value = line.substr(blank + 1);
  // UINT64_MAX has 20 digits, so a longer field is refused at once, even if it is only padded with
  // leading zeros.
  if (time.size() > 20) return "time is larger than 64 bits";
  uint64_t t = 0;
  for (char c : time) {
    if (c < '0' || c > '9') return "time is not a decimal number";
    const uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so t cannot wrap. With t = 1844674407370955161, digit 5 gives
    // exactly UINT64_MAX and passes, while for digit 6 the bound drops to 1844674407370955160 and
    // the row is refused.
    if (t > (UINT64_MAX - digit) / 10) return "time is larger than 64 bits";
    t = t * 10 + digit;
  }
  *row = replay_row{t, {}, 1};
  if (value == "disconnected") {
    row->connected = 0;
    return nullptr;
  }
  if (value.find(' ') != std::string::npos) return "a row has exactly two fields";
  if (value.size() != 36) return "state is not exactly 36 hex digits";
  // Two digits make one byte, high half first: "1F" gives 1 << 4 | 15 = 31. hex returns -1 for
  // other characters, so both halves are tested before they are combined.
  for (int i = 0; i < 18; ++i) {
    const int high = hex(value[2 * i]), low = hex(value[2 * i + 1]);
    if (high < 0 || low < 0) return "state is not exactly 36 hex digits";
    row->state[i] = uint8_t(high << 4 | low);
  }
  return row->state[1] == 0 ? nullptr : "second byte (reserved digital buttons) is not 00";
}

// The script is a regular file, opened without blocking and bounded before
// it is read; null on success, else why it cannot be read.
const char* read_script(const char* path, std::string* text) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, so the fstat below gets
  // the chance to refuse it. O_NOCTTY keeps a terminal device from becoming the controlling
  // terminal.
  const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? "no such file" : "cannot be opened";
  struct stat st;
  const char* error = nullptr;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (st.st_size == 0) {
    error = "empty file";
  } else if (st.st_size > kMaxScriptBytes) {
    error = "larger than 256 rows of 159 characters";
  } else {
    text->resize(size_t(st.st_size));
    // A short read counts as a failure, so a file that shrinks after fstat is not parsed with a
    // tail of zero bytes.
    if (::pread(fd, text->data(), text->size(), 0) != ssize_t(text->size())) error = "read failed";
  }
  // The descriptor is closed on each path after a successful open, and an earlier error is kept
  // over a failed close.
  if (::close(fd) != 0 && !error) error = "close failed";
  return error;
}

// Splits the script into lines and appends each checked row to g_replay.rows. invalid_script does
// not return, so a normal return means at least one row, the first at time 0 and the times
// strictly rising. path_check, paths_check and the row search in pilot_input_replay_read depend on
// that.
void load_rows(const char* path) {
  std::string text;
  if (!path || !*path) invalid_script(path, "not set");
  if (const char* error = read_script(path, &text)) invalid_script(path, error);
  size_t at = 0, number = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Steps over the newline. After a final newline, at equals the text size and the loop ends, so
    // a trailing newline adds no empty row; without one, at goes one past the size, which ends it
    // too.
    at = end + 1;
    ++number;
    // Accepts CRLF line endings. The carriage return goes before the length test, so it does not
    // count toward the 159 characters.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) invalid_script(path, "line longer than 159 characters", number, line);
    replay_row row;
    if (const char* error = parse_row(line, &row)) invalid_script(path, error, number, line);
    if (g_replay.rows.size() >= kMaxRows) invalid_script(path, "more than 256 rows", number, line);
    if (g_replay.rows.empty() && row.time != 0) invalid_script(path, "the first row's time is not 0", number, line);
    // Equal times are refused as well as falling ones, since two rows for the same millisecond
    // would leave the earlier one undeliverable.
    if (!g_replay.rows.empty() && row.time <= g_replay.rows.back().time)
      invalid_script(path, "time is not later than the row before", number, line);
    g_replay.rows.push_back(row);
  }
}

bool all_zero(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i]) return false;
  return true;
}

// A marker path on this host is an absolute POSIX path. The marker must not
// exist yet, so it cannot be resolved by realpath; instead its parent
// directory is resolved (it must exist) and the final component, which may
// not be "." or "..", is appended. Two triggers that resolve to the same
// file are therefore caught even through links in the parent.
uint32_t path_check(const char* text, trigger* t) {
  // An unset or empty variable is no error: the trigger stays unconfigured and playback does not
  // wait for it.
  if (!text || !*text) return 0;
  const std::string path = text;
  if (path.size() < 3 || path.size() > 4095 || path[0] != '/' || path.back() == '/')
    return PILOT_INPUT_INVALID_PARAMETER;
  // While a marker is awaited the port reads as a connected neutral pad. Row 0 has to be that same
  // state, so that consuming the marker causes no jump in the input.
  const replay_row& first = g_replay.rows.front();
  if (!first.connected || first.time != 0) return PILOT_INPUT_INVALID_PARAMETER;
  if (!all_zero(first.state, 18)) return PILOT_INPUT_INVALID_DATA;
  // "/tmp/run/go" splits into "/tmp/run" and "go". For "/go" the slash is at 0 and the parent must
  // be written as "/", since the substring before it would be empty.
  const size_t slash = path.find_last_of('/');
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash), name = path.substr(slash + 1);
  if (name == "." || name == "..") return PILOT_INPUT_INVALID_PARAMETER;
  char resolved[PATH_MAX];
  if (!::realpath(parent.c_str(), resolved)) return errno == ENOENT ? PILOT_INPUT_INVALID_PARAMETER : uint32_t(5);
  struct stat st;
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return PILOT_INPUT_INVALID_PARAMETER;
  std::string absolute = resolved;
  // The root already ends in a slash; adding another would give "//go" and spoil the comparison of
  // the two trigger paths.
  if (absolute != "/") absolute += "/";
  absolute += name;
  // Measured again because resolving links can make the parent longer than the text that passed
  // the first length test.
  if (absolute.size() > 4095) return PILOT_INPUT_INVALID_PARAMETER;
  // lstat does not follow a link, so a dangling link at the marker's place also counts as
  // existing. A marker left from an earlier run would otherwise start the replay at once.
  if (::lstat(absolute.c_str(), &st) == 0) return PILOT_INPUT_ALREADY_EXISTS;
  if (errno != ENOENT) return errno == EACCES ? 5 : PILOT_INPUT_INVALID_PARAMETER;
  t->path = absolute;
  t->configured = true;
  return 0;
}

uint32_t paths_check() {
  const char* first = std::getenv("PLOV_PILOT_INPUT_REPLAY_TRIGGER");
  const char* second = std::getenv("PLOV_PILOT_INPUT_REPLAY_TRIGGER_2");
  // The first trigger is checked first because the second one's rules read its configured flag and
  // its path.
  if (uint32_t code = path_check(first, &g_replay.triggers[0])) return code;
  if (second && *second) {
    const replay_row& last = g_replay.rows.back();
    // A second trigger replays the rows from the top, so it needs a first trigger to follow, at
    // least two rows, and a connected neutral last row. That last row is what the port holds while
    // the second marker is awaited.
    if (!g_replay.triggers[0].configured || g_replay.rows.size() < 2 || !last.connected || !all_zero(last.state, 18))
      return PILOT_INPUT_INVALID_PARAMETER;
    if (uint32_t code = path_check(second, &g_replay.triggers[1])) return code;
    // Ignores case, so "/tmp/Go" and "/tmp/go" are refused as a pair, even on a file system that
    // tells them apart.
    if (strcasecmp(g_replay.triggers[0].path.c_str(), g_replay.triggers[1].path.c_str()) == 0)
      return PILOT_INPUT_INVALID_PARAMETER;
  }
  return 0;
}

uint32_t trigger_error(const char* operation, uint32_t error, const trigger& t) {
  // Callers return this value straight on as their result, where 0 would read as success.
  if (error == 0) error = 5;
  std::fprintf(stderr, "[INPUT REPLAY TRIGGER ERROR] operation=%s error=%u path=\"%s\"\n", operation, error,
               t.path.c_str());
  return error;
}

// 0 and *consumed = true when the marker holds exactly "start-v1\n"; 0 with
// *consumed = false while it does not exist; else the error.
uint32_t poll_marker(const trigger& t, bool* consumed) {
  *consumed = false;
  struct stat st;
  if (::lstat(t.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 0;
    return trigger_error("GetFileAttributesA", uint32_t(errno == EACCES ? 5 : errno), t);
  }
  if (S_ISDIR(st.st_mode)) return trigger_error("directory", 5, t);
  const int fd = ::open(t.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // The marker was removed between the lstat and the open. That counts as not there yet, so a
    // later read polls again.
    if (errno == ENOENT) return 0;
    return trigger_error("CreateFileA", 5, t);
  }
  uint32_t error = 0;
  const char* operation = nullptr;
  // One byte more than the marker holds: if the file grows after fstat, read returns 10 and the
  // contents test refuses it.
  char bytes[10];
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    operation = "GetFileSizeEx";
    error = 5;
  } else if (st.st_size != 9) {
    operation = "size";
    error = PILOT_INPUT_INVALID_DATA;
  } else {
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n < 0) {
      operation = "ReadFile";
      error = 5;
    } else if (n != 9 || std::memcmp(bytes, "start-v1\n", 9) != 0) {
      operation = "contents";
      error = PILOT_INPUT_INVALID_DATA;
    }
  }
  if (::close(fd) != 0 && !operation) {
    operation = "CloseHandle";
    error = 5;
  }
  if (operation) return trigger_error(operation, error, t);
  *consumed = true;
  return 0;
}

// Polls the marker and, once it is there, restarts playback from row 0 at now. On a polling error
// nothing in the playback state changes, so the next read tries the same trigger again.
uint32_t consume(trigger& t, uint32_t generation, uint64_t now, bool* done) {
  bool consumed = false;
  if (uint32_t code = poll_marker(t, &consumed)) return code;
  *done = consumed;
  if (!consumed) return 0;
  t.consumed = true;
  g_replay.generation = generation;
  // Forgetting the delivered row makes row 0 of the new generation count as a fresh delivery, so
  // it is logged again.
  g_replay.last_row = -1;
  g_replay.start_ms = now;
  g_replay.started = true;
  std::fprintf(stderr, "[INPUT REPLAY TRIGGER] consumed start_ms=%llu generation=%u path=\"%s\"\n",
               (unsigned long long)now, generation, t.path.c_str());
  return 0;
}

// Control channel.
constexpr size_t kBlockBytes = 64;
// Null until pilot_input_control_open has accepted a block, which is also how source_read learns
// that this source is in use. It is volatile because another process changes the bytes, so each
// load has to reach memory.
const volatile uint8_t* g_block = nullptr;
// Serves the log alone: it keeps one published sequence from being reported on each read.
uint32_t g_last_sequence = 0;

}  // namespace

bool pilot_input_replay_loaded() { return g_replay_loaded; }

// Loads the rows first, since the trigger checks look at the first and last of them. Rows are
// appended without clearing, so this counts on running once, which ensure_selected sees to.
void pilot_input_replay_load() {
  load_rows(std::getenv("PLOV_PILOT_INPUT_REPLAY"));
  g_replay.triggers[0] = trigger{};
  g_replay.triggers[1] = trigger{};
  g_replay.generation = 0;
  g_replay.last_row = -1;
  if (uint32_t code = paths_check()) {
    std::fprintf(stderr, "[PILOT INPUT STOP] invalid replay trigger configuration error=%u\n", code);
    std::exit(2);
  }
  if (g_replay.triggers[0].configured)
    std::fprintf(stderr, "[INPUT REPLAY TRIGGER] neutral connected until marker: %s\n",
                 g_replay.triggers[0].path.c_str());
  if (g_replay.triggers[1].configured)
    std::fprintf(stderr,
                 "[INPUT REPLAY TRIGGER] generation=2 waits for first final neutral delivery, then marker: %s\n",
                 g_replay.triggers[1].path.c_str());
  std::fprintf(stderr, "[INPUT REPLAY] %u real controller-state transitions; port 0\n", unsigned(g_replay.rows.size()));
  g_replay_loaded = true;
}

// Delivers the row due at the current time, returning 0 for a connected pad. The state is cleared
// first, so the waiting and disconnected answers leave zeros in the caller's buffer.
uint32_t pilot_input_replay_read(uint8_t state[18]) {
  std::memset(state, 0, 18);
  const uint64_t now = host_tick_count_ms();
  trigger& first = g_replay.triggers[0];
  if (first.configured && !first.consumed) {
    bool done = false;
    if (uint32_t code = consume(first, 1, now, &done)) return code;
    // Reports a connected neutral pad and leaves the clock unstarted, so time spent waiting for
    // the marker does not use up the script.
    if (!done) return 0;
  }
  trigger& second = g_replay.triggers[1];
  // last_row was set by an earlier call, so the second marker is not polled until the final row
  // has been handed out in generation 1. If the marker is absent, the code goes on and keeps
  // returning that row.
  if (g_replay.generation == 1 && second.configured && !second.consumed &&
      g_replay.last_row == int64_t(g_replay.rows.size()) - 1) {
    bool done = false;
    if (uint32_t code = consume(second, 2, now, &done)) return code;
  }
  // Without a trigger the clock starts at the first read and not at load time, so start-up delays
  // do not skip rows. consume has already set started when a trigger is used.
  if (!g_replay.started) {
    g_replay.started = true;
    g_replay.start_ms = now;
  } else if (now < g_replay.start_ms) {
    std::fprintf(stderr, "[INPUT REPLAY CLOCK ERROR] now_ms=%llu start_ms=%llu generation=%u\n",
                 (unsigned long long)now, (unsigned long long)g_replay.start_ms, g_replay.generation);
    return PILOT_INPUT_INVALID_PARAMETER;
  }
  const uint64_t elapsed = now - g_replay.start_ms;
  size_t current = 0;
  // Finds the last row whose time has passed. With rows at 0, 100 and 250 and 180 ms elapsed, it
  // stops at the third and picks the second. Rows that fall wholly between two reads are skipped,
  // and the last row holds for good.
  for (size_t i = 0; i < g_replay.rows.size() && g_replay.rows[i].time <= elapsed; ++i) current = i;
  const replay_row& row = g_replay.rows[current];
  if (int64_t(current) != g_replay.last_row) {
    g_replay.last_row = int64_t(current);
    std::fprintf(stderr,
                 "[INPUT REPLAY DELIVERED] row=%u scheduled_ms=%llu elapsed_ms=%llu digital=%02x%02x connected=%d "
                 "generation=%u start_ms=%llu\n",
                 unsigned(current), (unsigned long long)row.time, (unsigned long long)elapsed, row.state[1],
                 row.state[0], int(row.connected), g_replay.generation, (unsigned long long)g_replay.start_ms);
  }
  if (!row.connected) return PILOT_INPUT_NOT_CONNECTED;
  std::memcpy(state, row.state, 18);
  return 0;
}

bool pilot_input_control_opened() { return g_block != nullptr; }

// The control name keeps its console-style "Local\plov-input-" prefix; on
// this host it names the POSIX shared-memory object "/plov-input-<rest>",
// whose rest may hold only letters, digits, '.', '_' and '-'.
void pilot_input_control_open() {
  const char* name = std::getenv("PLOV_PILOT_INPUT_CONTROL");
  static const char prefix[] = "Local\\plov-input-";
  uint32_t error = 0;
  int fd = -1;
  // The prefix is 17 characters, and a name of just that length has no rest to open. The null test
  // has to come first, since the others read the string.
  if (!name || std::strncmp(name, prefix, 17) != 0 || std::strlen(name) <= 17 || std::strlen(name) > 200) {
    error = PILOT_INPUT_INVALID_PARAMETER;
  } else {
    // The allowed set has no slash, so the rest cannot add a path component. The cast to uint8_t
    // is needed because isalnum is undefined for negative values.
    for (const char* p = name + 17; *p && !error; ++p)
      if (!(std::isalnum(uint8_t(*p)) || *p == '.' || *p == '_' || *p == '-')) error = PILOT_INPUT_INVALID_PARAMETER;
  }
  if (!error) {
    const std::string object = std::string("/plov-input-") + (name + 17);
    fd = ::shm_open(object.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    struct stat st;
    if (fd < 0) {
      error = errno == ENOENT ? 2 : 5;
    } else if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(kBlockBytes)) {
      error = PILOT_INPUT_INVALID_DATA;
    } else {
      // MAP_SHARED makes the publisher's later writes visible here, and PROT_READ keeps this
      // process from changing the block.
      void* view = ::mmap(nullptr, kBlockBytes, PROT_READ, MAP_SHARED, fd, 0);
      if (view == MAP_FAILED) {
        error = 8;
      } else if (std::memcmp(view, "PLOVPAD1", 8) != 0) {
        ::munmap(view, kBlockBytes);
        error = PILOT_INPUT_INVALID_DATA;
      } else {
        g_block = static_cast<const volatile uint8_t*>(view);
      }
    }
    // A mapping outlives its descriptor, so closing it here leaves g_block usable.
    if (fd >= 0) ::close(fd);
  }
  if (error) {
    std::fprintf(stderr, "[PILOT INPUT STOP] invalid local controller configuration error=%u\n", error);
    std::exit(2);
  }
  std::fprintf(stderr, "[INPUT CONTROL] local read-only mapping; port 0; maximum hold 5000ms\n");
}

// Reads the block under a sequence lock without blocking the publisher. An odd sequence marks a
// write in progress, and an unchanged even one on both sides of the copy marks a whole block. When
// nothing usable is published the answer is 0 with a zeroed pad, so the port stays connected and
// neutral.
uint32_t pilot_input_control_read(uint8_t state[18]) {
  std::memset(state, 0, 18);
  auto sequence = [] {
    uint32_t s;
    std::memcpy(&s, const_cast<const uint8_t*>(g_block) + 8, 4);
    return s;
  };
  const uint32_t before =
      __atomic_load_n(reinterpret_cast<const uint32_t*>(const_cast<const uint8_t*>(g_block) + 8), __ATOMIC_ACQUIRE);
  if (before == 0 || (before & 1)) return 0;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint8_t copy[kBlockBytes];
  for (size_t i = 0; i < kBlockBytes; ++i) copy[i] = g_block[i];
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint32_t copied;
  std::memcpy(&copied, copy + 8, 4);
  // If the publisher goes from 6 to 7 during the copy, sequence() gives 7 against before = 6 and
  // this read answers neutral. The contents are judged after this test, so a torn copy is not
  // reported as invalid data.
  if (sequence() != before || copied != before) return 0;
  uint32_t lease;
  uint64_t issued;
  std::memcpy(&lease, copy + 12, 4);
  std::memcpy(&issued, copy + 16, 8);
  const uint64_t now = host_tick_count_ms();
  // Layout: signature at 0, sequence at 8, lease at 12, issue time at 16, 18 pad bytes at 24,
  // zeros from 42 to 63. copy[25] is the pad's second byte, zero as in script rows. Refusing an
  // issue time ahead of now keeps the subtraction below from wrapping, so the publisher must stamp
  // with the same clock.
  if (std::memcmp(copy, "PLOVPAD1", 8) != 0 || lease < 1 || lease > 5000 || copy[25] != 0 || issued > now ||
      !all_zero(copy + 42, 22))
    return PILOT_INPUT_INVALID_DATA;
  // A pad issued at 5000 with a lease of 100 holds through 5099 and reads neutral from 5100, so a
  // publisher that stops cannot leave a button held.
  if (now - issued >= lease) return 0;
  std::memcpy(state, copy + 24, 18);
  if (before != g_last_sequence) {
    g_last_sequence = before;
    char hexpad[37];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator fills the 37th byte.
    for (int i = 0; i < 18; ++i) std::snprintf(hexpad + 2 * i, 3, "%02x", state[i]);
    std::fprintf(stderr, "[INPUT CONTROL DELIVERED] sequence=%u issued_ms=%llu lease_ms=%u pad=%s\n", before,
                 (unsigned long long)issued, lease, hexpad);
  }
  return 0;
}

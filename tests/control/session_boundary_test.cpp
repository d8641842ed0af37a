// The ends of a session: every way a process ends reaches the terminal
// boundary, and each budget and time-out of the journal refuses with its
// message. Budgets and time-outs are lowered through the journal's limits so
// that each refusal is reached with a few small records.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "session_journal.h"
#include "session_limits.h"
#include "session_test_support.h"

namespace {

constexpr int64_t k_ms = 1'000'000;
constexpr int64_t k_hour = 3600'000 * k_ms;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Opens a session in a child with these limits and runs `body`; the body
// decides how the child ends.
child_result in_session(const char* record_dir, const char* replay_dir, const pilot_session_limits& limits,
                        const std::function<void()>& body) {
  return run_in_child([&] {
    pilot_session_set_limits(limits);
    pilot_session_open(record_dir, replay_dir, test_identity());
    body();
  });
}

// Records with these limits; exit code 0 when the journal finished complete.
child_result record(const temp_dir& dir, const pilot_session_limits& limits, const std::function<void()>& body) {
  return in_session(dir.path.c_str(), nullptr, limits, [&] {
    body();
    ::_exit(pilot_session_finish() ? 0 : 1);
  });
}

std::string incomplete_line(const std::string& reason) {
  return "[SESSION REPLAY INCOMPLETE] " + reason + "; recording stopped, gameplay continues\n";
}

// Actor 1 observed the clock twice.
void record_two_clock_reads(const temp_dir& dir) {
  ASSERT_EQ(record(dir, {},
                   [] {
                     pilot_session_set_actor(1);
                     pilot_session_observe_u64(1, 0, 11);
                     pilot_session_observe_u64(1, 0, 22);
                   })
                .exit_code,
            0);
}

TEST(SessionEnd, EveryWayTheProcessEndsVerifiesTheReplay) {
  temp_dir dir;
  record_two_clock_reads(dir);
  const std::string verified = "[SESSION REPLAY VERIFIED] terminal boundary and all observations match\n";
  const std::string unconsumed =
      "[SESSION REPLAY DIVERGENCE] actor=00000001 sequence=0 reason=unconsumed observations at terminal boundary\n";
  struct row {
    const char* name;
    bool from_another_thread;  // else the main thread ends the process
    int reads;                 // of the two recorded clock reads
    int exit_code;
    std::string line;
  } rows[] = {
      {"main returns", false, 2, 0, verified},
      {"main returns with a record left", false, 1, 3, unconsumed},
      {"another thread exits", true, 2, 0, verified},
      {"another thread exits with a record left", true, 1, 3, unconsumed},
  };
  pilot_session_limits limits;
  limits.terminal_window_ns = 300 * k_ms;
  for (const row& r : rows) {
    child_result c = in_session(nullptr, dir.path.c_str(), limits, [&] {
      // No terminal stop: the process just ends, and its exit handlers run.
      auto reads_then_exit = [&] {
        pilot_session_set_actor(1);
        for (int i = 0; i < r.reads; ++i) pilot_session_observe_u64(1, 0, 0);
        std::exit(0);
      };
      if (!r.from_another_thread) reads_then_exit();
      std::thread(reads_then_exit).join();
    });
    EXPECT_EQ(c.exit_code, r.exit_code) << r.name << "\n" << c.output;
    EXPECT_TRUE(has(c.output, r.line)) << r.name << "\n" << c.output;
  }
}

TEST(SessionEnd, AnExitDuringTheTerminalCheckWaitsForItsVerdict) {
  temp_dir dir;
  record_two_clock_reads(dir);
  pilot_session_limits limits;
  limits.terminal_window_ns = 500 * k_ms;
  child_result c = in_session(nullptr, dir.path.c_str(), limits, [] {
    pilot_session_set_actor(1);
    pilot_session_observe_u64(1, 0, 0);
    // Another thread ends the process while the check waits for the record
    // that is never read: the exit must not turn the divergence into status 0.
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::exit(0);
    }).detach();
    pilot_session_finish();
    std::exit(0);
  });
  EXPECT_EQ(c.exit_code, 3) << c.output;
  EXPECT_TRUE(has(c.output, "reason=unconsumed observations at terminal boundary\n")) << c.output;
}

// One step of a recording: append a record of `length` payload bytes (zeros
// or noise that does not compress), or wait until the writer took the queue.
struct step {
  enum kind { zeros, noise, writer_took_queue } what;
  size_t length = 0;
};

TEST(SessionRecordLimits, BudgetsAndTheDrainDeadlineStopRecording) {
  pilot_session_limits small_queue;  // below the writer's wake threshold
  small_queue.queue_bytes = 0x100;
  pilot_session_limits held_queue = small_queue;  // the writer takes it only at the final drain
  held_queue.writer_period_ns = k_hour;
  pilot_session_limits small_storage;
  small_storage.expanded_bytes = 0x100;
  pilot_session_limits small_compressed;
  small_compressed.compressed_bytes = 0x10000;
  pilot_session_limits no_drain_time;
  no_drain_time.drain_timeout_ns = 0;
  struct row {
    const char* name;
    pilot_session_limits limits;
    std::vector<step> steps;
    const char* refusal;  // nullptr: the recording is complete
    uint64_t appended;
  } rows[] = {
      // 0xE0 bytes queued (32 short of the limit), then a 32-byte record fits.
      {"queue filled to its limit", held_queue, {{step::zeros, 0xC0}, {step::zeros, 0}}, nullptr, 2},
      {"queue one byte over", held_queue, {{step::zeros, 0xC0}, {step::zeros, 1}}, "journal queue full", 1},
      {"queue emptied by the writer",
       small_queue,
       {{step::zeros, 0xC0}, {step::writer_took_queue}, {step::zeros, 0xC0}},
       nullptr,
       2},
      // The storage budget counts every byte appended, also after the writer took them.
      {"storage filled to its budget",
       small_storage,
       {{step::zeros, 0xC0}, {step::writer_took_queue}, {step::zeros, 0}},
       nullptr,
       2},
      {"storage one byte over",
       small_storage,
       {{step::zeros, 0xC0}, {step::writer_took_queue}, {step::zeros, 1}},
       "session storage budget reached",
       1},
      // The compressed budget measures the files on disk, not the records.
      {"a megabyte that compresses", small_compressed, {{step::zeros, 0x100000}}, nullptr, 1},
      {"a megabyte that does not",
       small_compressed,
       {{step::noise, 0x100000}},
       "compressed journal storage budget reached",
       1},
      {"a drain that cannot wait", no_drain_time, {{step::noise, 0x100000}}, "final journal drain timed out", 1},
  };
  for (const row& r : rows) {
    temp_dir dir;
    child_result c = record(dir, r.limits, [&] {
      pilot_session_set_actor(5);
      uint64_t x = 0x9E3779B97F4A7C15ull;
      for (const step& s : r.steps) {
        if (s.what == step::writer_took_queue) {
          // The writer opens the journal after it took the queue.
          for (int i = 0; i < 1000 && list_dir(dir.path).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        std::vector<uint8_t> payload(s.length);
        if (s.what == step::noise)
          for (uint8_t& b : payload) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            b = uint8_t(x >> 24);
          }
        pilot_session_observe(14, 0, payload.data(), payload.size());
      }
    });
    const std::string appended = "[SESSION REPLAY FINAL] records=" + std::to_string(r.appended) + " ";
    EXPECT_TRUE(has(c.output, appended)) << r.name << "\n" << c.output;
    if (r.refusal) {
      EXPECT_EQ(c.exit_code, 1) << r.name << "\n" << c.output;
      EXPECT_TRUE(has(c.output, incomplete_line(r.refusal))) << r.name << "\n" << c.output;
      EXPECT_TRUE(has(c.output, " complete=0\n")) << r.name << "\n" << c.output;
    } else {
      EXPECT_EQ(c.exit_code, 0) << r.name << "\n" << c.output;
      EXPECT_FALSE(has(c.output, "[SESSION REPLAY INCOMPLETE]")) << r.name << "\n" << c.output;
      EXPECT_EQ(dump_session(dir.path, test_identity()).size(), r.appended) << r.name;
    }
  }
}

TEST(SessionRecordLimits, AJournalNameAlreadyTakenIsNeverReplaced) {
  temp_dir elsewhere;
  const std::string target = elsewhere.file("target");
  struct row {
    const char* name;
    std::function<void(const std::string& path)> make;
    std::function<void(const std::string& path)> check;
  } rows[] = {
      {"a regular file", [](const std::string& p) { write_file(p, "kept"); },
       [](const std::string& p) { EXPECT_EQ(read_file(p), "kept"); }},
      {"a dangling link", [&](const std::string& p) { ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0); },
       [&](const std::string& p) {
         struct stat st;
         EXPECT_EQ(::lstat(p.c_str(), &st), 0);
         EXPECT_TRUE(S_ISLNK(st.st_mode));
         EXPECT_NE(::access(target.c_str(), F_OK), 0);
       }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const std::string& p) {
         struct stat st;
         EXPECT_EQ(::lstat(p.c_str(), &st), 0);
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
       }},
  };
  for (const row& r : rows) {
    temp_dir dir;
    const std::string journal = dir.file("actor-00000005.znt");
    child_result c = record(dir, {}, [&] {
      // Taken after the open found the directory empty, before the first record.
      r.make(journal);
      pilot_session_set_actor(5);
      pilot_session_observe_u64(1, 0, 1);
    });
    EXPECT_EQ(c.exit_code, 1) << r.name << "\n" << c.output;
    EXPECT_TRUE(has(c.output, incomplete_line("actor file already exists"))) << r.name << "\n" << c.output;
    r.check(journal);
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"actor-00000005.znt"}) << r.name;
  }
}

TEST(SessionReplayLimits, OwnerLockWaitsDivergeOnlyWithoutTurns) {
  temp_dir dir;
  constexpr int turns = 12;
  ASSERT_EQ(record(dir, {},
                   [] {
                     for (uint32_t actor : {5u, 7u}) {
                       pilot_session_set_actor(actor);
                       pilot_session_owner_lock_admit(1);
                       pilot_session_owner_lock_publish(1);
                     }
                     pilot_session_set_actor(0);
                     for (int i = 0; i < turns; ++i) {
                       pilot_session_turn_record t{0, pilot_turn_yield, uint64_t(i), 0};
                       pilot_session_turn(&t);
                     }
                   })
                .exit_code,
            0);
  pilot_session_limits limits;
  limits.progress_window_ns = 1000 * k_ms;

  // Actor 7 asks first; the recorded admission is actor 5's, and no turn comes.
  child_result stuck = in_session(nullptr, dir.path.c_str(), limits, [] {
    pilot_session_set_actor(7);
    pilot_session_owner_lock_admit(1);
    std::fprintf(stderr, "admitted\n");
  });
  EXPECT_EQ(stuck.exit_code, 3) << stuck.output;
  EXPECT_TRUE(has(stuck.output,
                  "[SESSION REPLAY DIVERGENCE] actor=00000007 sequence=1 "
                  "reason=owner lock could not reach recorded admission\n"))
      << stuck.output;
  EXPECT_FALSE(has(stuck.output, "admitted\n")) << stuck.output;

  // Turns every 100 ms keep actor 7 waiting past the window until actor 5
  // has taken the lock.
  child_result waits = in_session(nullptr, dir.path.c_str(), limits, [] {
    std::thread seven([] {
      pilot_session_set_actor(7);
      pilot_session_owner_lock_admit(1);
      pilot_session_owner_lock_publish(1);
      std::fprintf(stderr, "seven admitted\n");
    });
    pilot_session_set_actor(0);
    for (int i = 0; i < turns; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      pilot_session_turn_record t{0, pilot_turn_yield, uint64_t(i), 0};
      pilot_session_turn(&t);
    }
    pilot_session_set_actor(5);
    pilot_session_owner_lock_admit(1);
    pilot_session_owner_lock_publish(1);
    seven.join();
    pilot_session_set_actor(0);  // the recording's end was actor 0's
    ::_exit(pilot_session_finish() ? 0 : 1);
  });
  EXPECT_EQ(waits.exit_code, 0) << waits.output;
  EXPECT_TRUE(has(waits.output, "seven admitted\n[SESSION REPLAY VERIFIED]")) << waits.output;
}

}  // namespace

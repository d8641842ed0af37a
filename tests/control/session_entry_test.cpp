// Entry points of the journal, each session in its own child process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "session_journal.h"
#include "session_journal_format.h"
#include "session_limits.h"
#include "session_test_support.h"

namespace {

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// Records `body` into `dir` and finishes; the child's exit code is 0 when the
// journal finished complete, 1 otherwise.
child_result record(const temp_dir& dir, const std::function<void()>& body) {
  // The body runs in a child process, so nothing it changes in memory reaches the test. Results
  // come back only through the exit code, the captured output and the files in `dir`. `_exit`
  // skips exit handlers, so the code reported is the verdict of the finish call and nothing runs
  // after it.
  return run_in_child([&] {
    pilot_session_open(dir.path.c_str(), nullptr, test_identity());
    body();
    ::_exit(pilot_session_finish() ? 0 : 1);
  });
}

// Replays `dir` through `body` and runs the terminal verification.
child_result replay(const temp_dir& dir, const std::function<void()>& body, const uint8_t* identity = test_identity(),
                    const pilot_session_limits& limits = {}) {
  return run_in_child([&] {
    // Limits go in before the open, so the session starts under them. Callers that pass none get
    // the default-constructed struct.
    pilot_session_set_limits(limits);
    pilot_session_open(nullptr, dir.path.c_str(), identity);
    body();
    ::_exit(pilot_session_finish() ? 0 : 1);
  });
}

// The rows sit on the edges of each range. Ids up to 0xFFFF keep a journal of their own, and those
// from 0x10000 to 0xFFFE0000 fold into the single journal 0xFFFE0000. Owner lock n gets 0xFFFF0000
// + n, and the turn schedule has 0xFFFFFFFE to itself.
TEST(SessionJournalFormat, JournalIdsAndFileNames) {
  struct row {
    uint32_t actor;
    uint32_t journal;
  } rows[] = {
      {0, 0},
      {64, 64},
      {66, 0x42},
      {0xFFFF, 0xFFFF},
      {0x10000, 0xFFFE0000u},
      {0x10001, 0xFFFE0000u},
      {0xFFFDFFFFu, 0xFFFE0000u},
      {0xFFFE0000u, 0xFFFE0000u},
      {pilot_owner_lock_journal(1), 0xFFFF0001u},
      {pilot_owner_lock_journal(0xFFFD), 0xFFFFFFFDu},
      {pilot_journal_turns, 0xFFFFFFFEu},
  };
  for (const row& r : rows) {
    EXPECT_EQ(pilot_journal_id(r.actor), r.journal) << std::hex << r.actor;
    uint32_t parsed = 0;
    // Each id must survive the round trip through its file name. Passing null for the last
    // argument shows that the digit report is optional.
    EXPECT_TRUE(pilot_journal_parse_file_name(pilot_journal_file_name(r.journal).c_str(), &parsed, nullptr));
    EXPECT_EQ(parsed, r.journal);
  }
  EXPECT_EQ(pilot_journal_file_name(66), "actor-00000042.znt");
  bool bad_digits = false;
  // The name has the right shape and length, but its hex digit is upper case. The parser refuses
  // it and reports this case separately from names that are not journals at all.
  EXPECT_FALSE(pilot_journal_parse_file_name("actor-0000004A.znt", nullptr, &bad_digits));
  EXPECT_TRUE(bad_digits);
  // `bad_digits` is still true from the check above, so the first pass also proves that the parser
  // clears it. These names fail on shape: a foreign name, seven digits, nine digits and a cut
  // extension.
  for (const char* name : {"notes.txt", "actor-0000004.znt", "actor-000000042.znt", "actor-00000042.zn"}) {
    EXPECT_FALSE(pilot_journal_parse_file_name(name, nullptr, &bad_digits)) << name;
    EXPECT_FALSE(bad_digits) << name;
  }
  // Valid lock ids run from 1 to 0xFFFD. By the mapping above, 0xFFFE would give 0xFFFFFFFE, which
  // is already the journal of the turn schedule.
  EXPECT_FALSE(pilot_owner_lock_valid(0));
  EXPECT_FALSE(pilot_owner_lock_valid(0xFFFE));
  EXPECT_TRUE(pilot_owner_lock_valid(1) && pilot_owner_lock_valid(0xFFFD));
}

TEST(SessionOpen, ConfigurationErrorsDiverge) {
  temp_dir a, b;
  struct row {
    const char* name;
    std::function<void()> open;
  } rows[] = {
      {"both directories", [&] { pilot_session_open(a.path.c_str(), b.path.c_str(), test_identity()); }},
      {"no identity", [&] { pilot_session_open(a.path.c_str(), nullptr, nullptr); }},
      {"opened twice",
       [&] {
         pilot_session_open(nullptr, b.path.c_str(), test_identity());
         pilot_session_open(nullptr, b.path.c_str(), test_identity());
       }},
  };
  for (const row& r : rows) {
    child_result c = run_in_child(r.open);
    // Exit code 3 is how a divergence ends the process throughout these tests; 1 means that the
    // finish call returned false. No actor was set in the child, and the line prints ffffffff for
    // it.
    EXPECT_EQ(c.exit_code, 3) << r.name << c.output;
    EXPECT_TRUE(
        has(c.output, "[SESSION REPLAY DIVERGENCE] actor=ffffffff sequence=0 reason=invalid session configuration\n"))
        << r.name << c.output;
  }
  child_result none = run_in_child([] { ::_exit(pilot_session_open("", nullptr, nullptr) == 0 ? 0 : 1); });
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.output, "");
}

// A folder that cannot hold the session is named with what is wrong with it.
// Recording then plays on unrecorded; a replay diverges.
TEST(SessionOpen, AFolderThatCannotHoldTheSessionIsRefusedByName) {
  // The bad paths live inside `holder`, so each differs from a usable folder in one respect only.
  // `target` is what the link points to, kept apart so that the test can see whether anything was
  // written through the link.
  temp_dir busy, target, holder;
  write_file(busy.file("notes.txt"), "x");
  const std::string link = holder.file("link"), missing = holder.file("missing"), file = holder.file("file");
  ASSERT_EQ(::symlink(target.path.c_str(), link.c_str()), 0);
  write_file(file, "x");
  // `busy` appears only as a recording folder. A replay folder has to hold journals, so being
  // non-empty is a problem for recording alone.
  struct row {
    std::string folder;
    bool record;
    const char* problem;
  } rows[] = {
      {busy.path, true, "is not empty"}, {link, true, "is a symbolic link"}, {missing, true, "does not exist"},
      {file, true, "is not a folder"},   {missing, false, "does not exist"}, {link, false, "is a symbolic link"},
      {file, false, "is not a folder"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.folder + (r.record ? " recorded" : " replayed"));
    child_result c = run_in_child([&] {
      // Exactly one of the two folder arguments is set, which selects recording or replay. Setting
      // both is a configuration error.
      int mode = pilot_session_open(r.record ? r.folder.c_str() : nullptr, r.record ? nullptr : r.folder.c_str(),
                                    test_identity());
      pilot_session_set_actor(0);
      // A refused recording must hand the live value back unchanged, so 1234 comes out again and
      // the open still reports mode 1. A refused replay has no recorded value to give and ends
      // with code 3.
      uint64_t v = pilot_session_observe_u64(1, 0, 1234);
      std::fprintf(stderr, "mode=%d value=%llu\n", mode, (unsigned long long)v);
      ::_exit(pilot_session_finish() ? 0 : 1);
    });
    EXPECT_TRUE(has(c.output, "[SESSION REPLAY REFUSED] folder=" + r.folder + " problem=" + r.problem + "\n"))
        << c.output;
    // The line that announces a running session must not appear for a folder that was refused.
    EXPECT_FALSE(has(c.output, "[SESSION REPLAY] mode=")) << c.output;
    if (r.record) {
      EXPECT_EQ(c.exit_code, 1) << c.output;
      EXPECT_TRUE(has(c.output,
                      "[SESSION REPLAY INCOMPLETE] session initialization failed; recording stopped, gameplay "
                      "continues\n"))
          << c.output;
      EXPECT_TRUE(has(c.output, "mode=1 value=1234\n")) << c.output;
      EXPECT_TRUE(has(c.output, "complete=0")) << c.output;
    } else {
      EXPECT_EQ(c.exit_code, 3) << c.output;
      EXPECT_TRUE(
          has(c.output, "[SESSION REPLAY DIVERGENCE] actor=ffffffff sequence=0 reason=session initialization failed\n"))
          << c.output;
    }
  }
  // The refusal must leave the disk alone: nothing is created behind the symbolic link, and the
  // plain file keeps its one byte.
  EXPECT_TRUE(list_dir(target.path).empty());
  EXPECT_EQ(read_file(file), "x");
}

TEST(SessionRecord, RecordBoundAndEmptyPayload) {
  temp_dir dir;
  child_result c = record(dir, [] {
    pilot_session_set_actor(5);
    pilot_session_verify(14, 7, nullptr, 0);
    // The buffer is one byte longer than the largest payload allowed. 0x100000 bytes (1,048,576)
    // are accepted, and 0x100001 stop the recording for good.
    std::vector<uint8_t> big(0x100001, 0x5A);
    pilot_session_observe(13, 1, big.data(), 0x100000);
    pilot_session_observe(13, 2, big.data(), 0x100001);
    pilot_session_observe(13, 3, big.data(), 1);  // dropped: recording stopped
  });
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY INCOMPLETE] observation exceeds record bound;")) << c.output;
  // The two records are the empty payload and the one exactly at the bound. Neither the oversized
  // observation nor the small one after it is counted.
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY FINAL] records=2 written=")) << c.output;
  EXPECT_TRUE(has(c.output, "complete=0")) << c.output;
}

TEST(SessionRecord, EveryRecordReachesItsJournal) {
  temp_dir dir;
  child_result c = record(dir, [] {
    pilot_session_set_actor(66);
    pilot_session_verify(14, 7, nullptr, 0);
    std::vector<uint8_t> big(0x100000, 0x5A);
    pilot_session_observe(13, 1, big.data(), big.size());
    // Both actors are above 0xFFFF and share one journal. Alternating them shows that the sequence
    // number belongs to the journal and not to the actor: the three records get 0, 1 and 2, and
    // each keeps its real actor id in `folded`.
    pilot_session_set_actor(0x10000);
    pilot_session_observe_u64(3, 0, 11);
    pilot_session_set_actor(0x10001);
    pilot_session_observe_u64(3, 0, 12);
    pilot_session_set_actor(0x10000);
    pilot_session_observe_u64(3, 0, 13);
  });
  ASSERT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY FINAL] records=5 written=5 complete=1\n")) << c.output;
  auto records = dump_session(dir.path, test_identity());
  // This check is an ASSERT because the lines below index the vector up to element 4 and must not
  // run on a shorter one.
  ASSERT_EQ(records.size(), 5u);
  // Empty payload: 32 bytes whose CRC covers the first 24 header bytes only
  // (the reader checked the CRC itself).
  EXPECT_EQ(records[0].file, "actor-00000042.znt");
  EXPECT_EQ(records[0].length, 0u);
  // An actor with its own journal is identified by the file name, so `folded` is 0.
  EXPECT_EQ(records[0].folded, 0u);
  EXPECT_EQ(records[1].length, 0x100000u);
  EXPECT_EQ(records[1].sequence, 1u);
  for (size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(records[i].file, "actor-fffe0000.znt");
    EXPECT_EQ(records[i].sequence, i - 2);
  }
  EXPECT_EQ(records[2].folded, 0x10000u);
  EXPECT_EQ(records[3].folded, 0x10001u);
  EXPECT_EQ(records[4].folded, 0x10000u);
  // The value is stored as eight bytes with the lowest first, so 12 reads as 0c followed by seven
  // zero bytes.
  EXPECT_EQ(records[3].payload_hex, "0c00000000000000");
}

TEST(SessionRecord, FiveHundredTwelveJournalsAtMost) {
  temp_dir dir;
  child_result c = record(dir, [] {
    // Actors 100 to 612 make 513 journals, one more than the budget. Actor 612 is the one that
    // stops the recording.
    for (uint32_t actor = 100; actor < 100 + 513; ++actor) {
      pilot_session_set_actor(actor);
      pilot_session_observe_u64(1, 0, actor);
    }
  });
  EXPECT_EQ(c.exit_code, 1);
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY INCOMPLETE] actor journal count budget reached;")) << c.output;
  auto names = list_dir(dir.path);
  EXPECT_EQ(names.size(), 512u);
  // Stopping on the budget must still close the journals already open. `gzip -t` fails on a
  // truncated stream, so each of the 512 files has to be complete.
  for (const std::string& n : names) EXPECT_EQ(run_shell("gzip -t '" + dir.file(n) + "'"), 0) << n;
}

TEST(SessionRecord, ANormalProcessExitStillClosesEveryJournal) {
  temp_dir dir;
  child_result c = run_in_child([&] {
    pilot_session_open(dir.path.c_str(), nullptr, test_identity());
    pilot_session_set_actor(1);
    for (uint64_t i = 0; i < 1000; ++i) pilot_session_observe_u64(1, 0, i);
    // `std::exit` runs the exit handlers that `_exit` in the helpers skips. Nothing here calls the
    // finish function, so the FINAL line and the closed journal can only come from that path.
    std::exit(0);  // no terminal stop: exit handlers run
  });
  EXPECT_EQ(c.exit_code, 0);
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY FINAL] records=1000 written=1000 complete=1\n")) << c.output;
  std::string out;
  EXPECT_EQ(run_shell("gzip -t '" + dir.file("actor-00000001.znt") + "'", &out), 0) << out;
  EXPECT_EQ(dump_session(dir.path, test_identity()).size(), 1000u);
}

TEST(SessionRecord, RecordersWaitBehindTheTerminalStop) {
  temp_dir dir;
  child_result c = record(dir, [] {
    pilot_session_set_actor(0);
    pilot_session_mark_stopping();
    // Another actor's observation after the stop began never lands.
    std::thread late([] {
      pilot_session_set_actor(67);
      pilot_session_observe_u64(10, 1, 2);
    });
    // The thread is detached because its observation does not return once the stop has begun.
    // Joining it would hang the child.
    late.detach();
    // The pause gives the late thread time to reach its observation before the stop turn is
    // recorded. Without it, the thread might not have tried yet and the test would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pilot_session_turn_record stop{0, pilot_turn_stop, 0, 0};
    pilot_session_turn(&stop);
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(has(c.output, "records=1 written=1 complete=1")) << c.output;
  // Only the turn schedule's file exists. Actor 67 would have created actor-00000043.znt, so its
  // absence shows that the observation left no trace.
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"actor-fffffffe.znt"});
}

TEST(SessionReplay, ValueDifferencePrintsTheFirstDifferingBytes) {
  temp_dir dir;
  uint8_t recorded[24];
  // Each byte equals its own offset, so the expected text can be worked out by hand. Bytes 20 to
  // 23 are 14 15 16 17 in hex, and the replay changes only the first of them to ee.
  for (int i = 0; i < 24; ++i) recorded[i] = uint8_t(i);
  ASSERT_EQ(record(dir,
                   [&] {
                     pilot_session_set_actor(3);
                     pilot_session_verify(14, 9, recorded, sizeof recorded);
                   })
                .exit_code,
            0);
  child_result c = replay(dir, [&] {
    uint8_t live[24];
    std::memcpy(live, recorded, sizeof live);
    live[20] = 0xEE;
    pilot_session_set_actor(3);
    pilot_session_verify(14, 9, live, sizeof live);
  });
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_TRUE(has(c.output,
                  "[SESSION REPLAY VALUE] actor=00000003 sequence=0 tag=14 argument=9 bytes=24 "
                  "first_difference=20 expected=14151617 actual=ee151617\n"))
      << c.output;
  EXPECT_TRUE(
      has(c.output, "[SESSION REPLAY DIVERGENCE] actor=00000003 sequence=0 reason=simulation evidence differs\n"));
}

TEST(SessionReplay, ObservationsAreReplacedAndNonActorsKeepLiveValues) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     pilot_session_set_actor(1);
                     pilot_session_observe_u64(1, 0, 111);
                     uint8_t pad[24] = {1, 2, 3};
                     pilot_session_observe(5, 0, pad, sizeof pad);
                   })
                .exit_code,
            0);
  child_result c = replay(dir, [] {
    // A thread without an actor takes no part in the replay: it gets its live 999 back, and its
    // owner lock calls pass through. The journal still has its first record for actor 1, which
    // then receives 111 instead of 222.
    pilot_session_set_actor(pilot_session_no_actor);
    uint64_t live = pilot_session_observe_u64(1, 0, 999);
    pilot_session_owner_lock_admit(1);
    pilot_session_owner_lock_publish(1);
    pilot_session_set_actor(1);
    uint64_t replayed = pilot_session_observe_u64(1, 0, 222);
    uint8_t pad[24] = {};
    // The buffer is both input and output. In a replay the zeros are overwritten with the recorded
    // bytes 1, 2, 3.
    pilot_session_observe(5, 0, pad, sizeof pad);
    std::fprintf(stderr, "live=%llu replayed=%llu pad=%u%u%u\n", (unsigned long long)live, (unsigned long long)replayed,
                 pad[0], pad[1], pad[2]);
  });
  // Code 0 also shows that the calls made without an actor used up no record, since a missing or
  // leftover one would fail the replay.
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(has(c.output, "live=999 replayed=111 pad=123\n")) << c.output;
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY VERIFIED]"));
}

TEST(SessionReplay, ArgumentMismatchPrintsTheOrderLine) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     pilot_session_set_actor(2);
                     uint8_t pad[24] = {};
                     pilot_session_observe(5, 0, pad, sizeof pad);
                   })
                .exit_code,
            0);
  child_result c = replay(dir, [] {
    pilot_session_set_actor(2);
    uint8_t pad[24] = {};
    // Tag and size match the recording and only the argument differs, so the ORDER line has to
    // show the argument as the cause.
    pilot_session_observe(5, 1, pad, sizeof pad);
  });
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_TRUE(has(c.output,
                  "[SESSION REPLAY ORDER] actor=00000002 sequence=0 expected_tag=5 actual_tag=5 "
                  "expected_argument=0 actual_argument=1 expected_bytes=24 actual_bytes=24\n"))
      << c.output;
  EXPECT_TRUE(has(c.output, "reason=observation sequence/tag/argument/size mismatch\n"));
}

TEST(SessionReplay, FoldedActorsMustAskInTheRecordedOrder) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     for (uint32_t a : {0x10000u, 0x10001u}) {
                       pilot_session_set_actor(a);
                       pilot_session_observe_u64(13, 0, a);
                     }
                   })
                .exit_code,
            0);
  child_result c = replay(dir, [] {
    // The first record in the shared journal belongs to 0x10000. Tag, argument and size are the
    // same for both actors, so only the actor id stored in the record can reveal the wrong order.
    pilot_session_set_actor(0x10001);
    pilot_session_observe_u64(13, 0, 0);
  });
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY ORDER] actor=00010001 sequence=0 ")) << c.output;
  EXPECT_TRUE(has(c.output, "actor=00010001 sequence=0 reason=observation sequence/tag/argument/size mismatch\n"))
      << c.output;
}

TEST(SessionReplay, InvalidOwnerLockIdsDiverge) {
  for (uint32_t lock : {0u, 0xFFFEu}) {
    temp_dir dir;
    child_result r = record(dir, [&] {
      pilot_session_set_actor(1);
      // While recording, the admit does nothing, so it is the publish that rejects the id. The
      // divergence line carries the lock id in its sequence field, 0 or 65534 here.
      pilot_session_owner_lock_admit(lock);  // nothing outside replay
      pilot_session_owner_lock_publish(lock);
    });
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(has(r.output, "sequence=" + std::to_string(lock) + " reason=invalid logical owner lock\n")) << r.output;
    child_result p = replay(dir, [&] {
      pilot_session_set_actor(1);
      // In a replay the admit checks the id itself, so the child ends before any publish.
      pilot_session_owner_lock_admit(lock);
    });
    EXPECT_EQ(p.exit_code, 3);
    EXPECT_TRUE(has(p.output, "reason=invalid logical owner lock\n")) << p.output;
  }
}

TEST(SessionReplay, OwnerLockGoesToTheRecordedOrderWhateverTheHostScheduling) {
  temp_dir dir;
  // Recorded order: 7, 7, 8, 7.
  ASSERT_EQ(record(dir,
                   [] {
                     for (uint32_t a : {7u, 7u, 8u, 7u}) {
                       pilot_session_set_actor(a);
                       pilot_session_owner_lock_admit(1);
                       pilot_session_owner_lock_publish(1);
                     }
                   })
                .exit_code,
            0);
  child_result c = replay(dir, [] {
    std::mutex m;
    std::string order;
    auto worker = [&](uint32_t actor, int times, int delay_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      pilot_session_set_actor(actor);
      for (int i = 0; i < times; ++i) {
        // The admit comes before the mutex is taken. A thread that waited for its recorded turn
        // while holding `m` would block the very actor it is waiting for.
        pilot_session_owner_lock_admit(1);
        m.lock();
        // Publishing inside the mutex ties the published order to the real order of acquisition.
        // The same mutex guards `order`.
        pilot_session_owner_lock_publish(1);
        order += char('0' + actor);
        m.unlock();
      }
    };
    // Actor 8 is ready first, yet must wait for actor 7's two acquisitions.
    std::thread eight(worker, 8u, 1, 0);
    std::thread seven(worker, 7u, 3, 50);
    eight.join();
    seven.join();
    std::fprintf(stderr, "order=%s\n", order.c_str());
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(has(c.output, "order=7787\n")) << c.output;
}

TEST(SessionReplay, TurnsArePeekedUntilConsumedAndCompared) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     pilot_session_set_actor(0);
                     pilot_session_turn_record a{0, pilot_turn_start, 0, 0};
                     pilot_session_turn_record b{3, pilot_turn_yield, 256, 0x1122334455667788ull};
                     pilot_session_turn(&a);
                     pilot_session_turn(&b);
                   })
                .exit_code,
            0);
  child_result ok = replay(dir, [] {
    pilot_session_set_actor(0);
    pilot_session_turn_record t{};
    // Peeking copies the next turn and leaves it in place, so the second peek must return
    // identical bytes. Only the turn call consumes it, after comparing it with the recording.
    bool p1 = pilot_session_peek_turn(&t);
    pilot_session_turn_record again{};
    bool p2 = pilot_session_peek_turn(&again);
    std::fprintf(stderr, "peek=%d%d same=%d kind=%u\n", p1, p2, std::memcmp(&t, &again, sizeof t) == 0, t.kind);
    pilot_session_turn(&t);
    pilot_session_peek_turn(&t);
    std::fprintf(stderr, "next owner=%u counter=%llu\n", t.owner, (unsigned long long)t.counter);
    pilot_session_turn(&t);
    // The recording's end closed its schedule with the final turn of the
    // finishing actor; the replay's end consumes it.
    const bool final_turn = pilot_session_peek_turn(&t);
    // The final turn is visible but not yet consumed, so the count is still 2.
    std::fprintf(stderr, "final=%d owner=%u kind=%u turns=%llu\n", final_turn, t.owner, t.kind,
                 (unsigned long long)pilot_session_turn_count());
  });
  EXPECT_EQ(ok.exit_code, 0) << ok.output;
  EXPECT_TRUE(has(ok.output, "peek=11 same=1 kind=1\nnext owner=3 counter=256\nfinal=1 owner=0 kind=6 turns=2\n"))
      << ok.output;

  child_result bad = replay(dir, [] {
    pilot_session_set_actor(0);
    pilot_session_turn_record a{0, pilot_turn_start, 0, 0};
    // Only the top byte of the digest differs from the recording, 0x01 against 0x11. Owner, kind
    // and counter match, so the digest comparison alone must catch it.
    pilot_session_turn_record b{3, pilot_turn_yield, 256, 0x0122334455667788ull};
    pilot_session_turn(&a);
    pilot_session_turn(&b);
  });
  EXPECT_EQ(bad.exit_code, 3);
  EXPECT_TRUE(
      has(bad.output,
          "[SESSION REPLAY DIVERGENCE] actor=00000000 sequence=0 reason=CPU/device turn or state digest differs\n"))
      << bad.output;
}

// One verdict per run: a divergence asked for after the verification is
// none. Another thread then waits for the process to end; the finishing
// thread ends it with the verified status.
TEST(SessionReplay, NothingAfterTheVerifiedVerdictIsASecondVerdict) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     pilot_session_set_actor(1);
                     pilot_session_observe_u64(1, 0, 5);
                   })
                .exit_code,
            0);
  child_result c = run_in_child([&] {
    pilot_session_open(nullptr, dir.path.c_str(), test_identity());
    pilot_session_set_actor(1);
    pilot_session_observe_u64(1, 0, 0);
    // The detached thread uses these two flags by reference. They stay alive because the closing
    // divergence call ends the process before this lambda can return.
    std::atomic<bool> verified{false}, asked{false};
    std::thread late([&] {
      pilot_session_set_actor(pilot_session_actor_audio_feeder);
      while (!verified) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The flag is set before the call because the divergence does not return to this thread. Set
      // afterwards, it would leave the main thread looping forever.
      asked = true;
      pilot_session_divergence("recorded CPU/device schedule exhausted", 0);
    });
    late.detach();
    if (!pilot_session_finish()) ::_exit(1);
    verified = true;
    while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The main thread knows only that the call is about to happen. The pause gives it time to
    // print a second verdict or end the process, which the checks below would notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::fprintf(stderr, "late thread waits\n");
    // Asked for by the finishing thread, this divergence prints nothing and ends the process with
    // the verified status 0.
    pilot_session_divergence("CPU/device turn or state digest differs", 0);
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_EQ(lines_with(c.output, "[SESSION REPLAY VERIFIED]").size(), 1u) << c.output;
  EXPECT_TRUE(lines_with(c.output, "[SESSION REPLAY DIVERGENCE]").empty()) << c.output;
  EXPECT_TRUE(has(c.output, "late thread waits\n")) << c.output;
}

TEST(SessionReplay, StoppingActorWithoutRecordDivergesAtOnce) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     pilot_session_set_actor(4);
                     pilot_session_observe_u64(1, 0, 5);
                   })
                .exit_code,
            0);
  child_result c = replay(dir, [] {
    pilot_session_set_actor(4);
    pilot_session_observe_u64(1, 0, 0);
    // With the stop marked, an actor that runs out of records diverges without waiting. The slow
    // test at the end leaves out this call and waits the full window.
    pilot_session_mark_stopping();
    pilot_session_observe_u64(1, 0, 0);
  });
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_TRUE(has(c.output, "actor=00000004 sequence=0 reason=observation stream exhausted before terminal boundary\n"))
      << c.output;
}

TEST(SessionReplay, ActivityDumpShowsWhatEachActorAskedFor) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     pilot_session_set_actor(9);
                     pilot_session_observe_u64(2, 0, 5);
                     pilot_session_observe_u64(2, 0, 6);
                   })
                .exit_code,
            0);
  child_result c = replay(dir, [] {
    pilot_session_set_actor(9);
    pilot_session_observe_u64(2, 0, 0);
    pilot_session_dump_activity();
    // Asking for the second record after the dump shows that the dump consumes nothing. The
    // reported sequence 0 is that of the first request, the only one made by then.
    pilot_session_observe_u64(2, 0, 0);
  });
  EXPECT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY ACTIVITY] actor=9 active=0 tag=2 argument=0 sequence=0\n")) << c.output;
}

// The terminal verification's wait is lowered through the journal's limits;
// the demo's process test keeps the production 30 seconds.
TEST(SessionReplay, UnconsumedRecordsFailTheTerminalBoundary) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     pilot_session_set_actor(1);
                     pilot_session_observe_u64(1, 0, 1);
                     pilot_session_observe_u64(1, 0, 2);
                   })
                .exit_code,
            0);
  pilot_session_limits limits;
  // 300,000,000 ns is 0.3 seconds. One of the two records is never asked for, so the replay waits
  // this long for someone to take it before it fails.
  limits.terminal_window_ns = 300'000'000;
  child_result c = replay(
      dir,
      [] {
        pilot_session_set_actor(1);
        pilot_session_observe_u64(1, 0, 0);
      },
      test_identity(), limits);
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_TRUE(has(c.output, "sequence=0 reason=unconsumed observations at terminal boundary\n")) << c.output;
  EXPECT_TRUE(has(c.output, "[SESSION REPLAY UNCONSUMED] file=actor-00000001.znt\n")) << c.output;
}

// Waits the full 30 seconds without turn progress.
TEST(SessionReplaySlow, AnObservationWithoutRecordOrProgressDiverges) {
  temp_dir dir;
  ASSERT_EQ(record(dir,
                   [] {
                     pilot_session_set_actor(6);
                     pilot_session_observe_u64(1, 0, 1);
                   })
                .exit_code,
            0);
  child_result c = replay(dir, [] {
    pilot_session_set_actor(6);
    pilot_session_observe_u64(1, 0, 0);
    // The second request has no record, and neither a stop nor any turn progress cuts the wait
    // short.
    pilot_session_observe_u64(1, 0, 0);
  });
  EXPECT_EQ(c.exit_code, 3);
  EXPECT_TRUE(has(c.output, "actor=00000006 sequence=0 reason=observation stream exhausted before terminal boundary\n"))
      << c.output;
}

TEST(SessionHooks, EntryPointsReachTheInstalledHooksOnlyInASession) {
  // The hooks are lambdas without captures, so they can reach the list only because it is static.
  // The tokens 1 and 2 differ so that the list shows each one returning to its matching end call.
  static std::vector<std::string> calls;
  pilot_session_set_async_owner_hooks(
      [](uint32_t a) -> uint32_t {
        calls.push_back("enter" + std::to_string(a));
        return 1;
      },
      [](uint32_t t) { calls.push_back("leave" + std::to_string(t)); });
  pilot_session_set_blocking_hooks(
      []() -> uint32_t {
        calls.push_back("before");
        return 2;
      },
      [](uint32_t t) { calls.push_back("after" + std::to_string(t)); });
  pilot_session_set_stop_context_hook([](const char* reason, uint32_t value) {
    calls.push_back(std::string("stop:") + reason + ":" + std::to_string(value));
    // Without the guard against nesting, this call would run the hook again and recurse without
    // end.
    pilot_session_report_stop_context("again", 2);  // a stop inside the report is not reported again
  });
  // No session: the actor is set, no hook runs, tokens are 0.
  EXPECT_EQ(pilot_session_enter_async_owner(67), 0u);
  // The actor is set even though no hook runs, so callers can rely on it outside a session too.
  EXPECT_EQ(pilot_session_current_actor(), 67u);
  EXPECT_EQ(pilot_session_begin_blocking(), 0u);
  pilot_session_leave_async_owner(0);
  pilot_session_end_blocking(0);
  EXPECT_TRUE(calls.empty());
  // The stop reporter runs also without a session, once.
  pilot_session_report_stop_context("boom", 7);
  EXPECT_EQ(calls, std::vector<std::string>{"stop:boom:7"});
  // The calls above ran in the test process itself and set its actor to 67, so it is put back to
  // none here.
  pilot_session_set_actor(pilot_session_no_actor);

  temp_dir dir;
  child_result c = record(dir, [] {
    // The stop entry from the check above may still be in the list, so it is emptied before the
    // session's own calls are collected.
    calls.clear();
    uint32_t t = pilot_session_enter_async_owner(68);
    pilot_session_leave_async_owner(t);
    uint32_t b = pilot_session_begin_blocking();
    pilot_session_end_blocking(b);
    // The child's list is not visible to the test, so it travels through stderr and is compared
    // there, order and tokens included.
    for (auto& s : calls) std::fprintf(stderr, "%s,", s.c_str());
    std::fprintf(stderr, "\n");
  });
  EXPECT_TRUE(has(c.output, "enter68,leave1,before,after2,\n")) << c.output;
}

}  // namespace

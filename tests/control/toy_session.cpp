/*
 * Runs six threads against the session journal and turns the journal's final result into the exit
 * code. Guest threads pass one CPU token and publish a turn at each release, device threads
 * compete for one audio lock, and one thread reports file completions. Each thread folds what the
 * journal leaves in its buffers into a digest, so a recording and its replay can be compared by
 * the printed lines. The start turn must precede the threads, and every thread is joined before
 * the stop order begins.
 */
#include "toy_session.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "session_journal.h"

namespace {

constexpr int guest_threads = 3;
constexpr int periods = 6;
constexpr int device_rounds = 20;
constexpr int completions = 8;

// Folds the eight bytes of v, lowest first, so even a one-byte value takes eight rounds, seven of
// them with zero.
uint64_t fnv(uint64_t h, uint64_t v) {
  for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  return h;
}

// One CPU token: in record the first free taker wins, in replay only the
// actor the next recorded turn names may take it.
struct toy_cpu {
  std::mutex m;
  std::condition_variable cv;
  bool busy = false;

  // Peeking leaves the recorded turn in place; release() publishes the matching turn, and only
  // then can the next owner pass.
  void acquire(uint32_t actor) {
    std::unique_lock<std::mutex> g(m);
    for (;;) {
      if (!busy) {
        if (pilot_session_mode() != pilot_session_mode_replay) break;
        pilot_session_turn_record next;
        if (!pilot_session_peek_turn(&next)) pilot_session_divergence("recorded CPU/device schedule exhausted", 0);
        if (next.owner == actor) break;
      }
      // Both conditions are checked again after each wakeup, and the 5 ms limit repeats the check
      // even without a notify.
      cv.wait_for(g, std::chrono::milliseconds(5));
    }
    busy = true;
    pilot_session_set_actor(actor);
  }

  // The turn is published under m and before busy clears, so journal order equals the order in
  // which the token was held.
  void release(uint32_t actor, uint32_t kind, uint64_t counter, uint64_t digest) {
    std::lock_guard<std::mutex> g(m);
    pilot_session_turn_record t{actor, kind, counter, digest};
    pilot_session_turn(&t);
    busy = false;
    // In replay only one particular waiter may proceed, so waking a single arbitrary one could
    // miss it.
    cv.notify_all();
  }
};

toy_cpu g_cpu;
std::mutex g_audio_lock;  // owner lock 2
// Written under g_audio_lock; the main thread reads it without the lock only after the joins.
std::string g_lock_log;   // actors in the order they took the audio lock
std::mt19937_64 g_live;
std::mutex g_live_lock;

// The generator is shared by all threads and is not thread-safe, so each draw takes the lock.
uint64_t live_value() {
  std::lock_guard<std::mutex> g(g_live_lock);
  return g_live();
}

void guest_thread(uint32_t actor, uint64_t* digest_out) {
  uint64_t digest = 0xCBF29CE484222325ull + actor;
  uint64_t entries = 0;
  for (int p = 0; p < periods; ++p) {
    g_cpu.acquire(actor);
    // Work whose amount depends on a journaled clock.
    uint64_t clock = pilot_session_observe_u64(1, 0, live_value());
    // The total grows by 1 to 7 per period: a clock of 16 adds 1 + 2 = 3.
    entries += 1 + clock % 7;
    digest = fnv(digest, clock);
    pilot_session_verify(14, actor, &digest, sizeof digest);
    g_cpu.release(actor, p + 1 == periods ? pilot_turn_exit : pilot_turn_yield, entries, digest);
    std::this_thread::sleep_for(std::chrono::microseconds(live_value() % 300));
  }
  pilot_session_set_actor(pilot_session_actor_native);
  *digest_out = digest;
}

// An audio-side thread: never holds the CPU, contends for owner lock 2.
void device_thread(uint32_t actor, uint64_t* sum_out) {
  pilot_session_set_actor(actor);
  uint64_t sum = 0;
  for (int i = 0; i < device_rounds; ++i) {
    uint8_t cursor[16];
    for (auto& b : cursor) b = uint8_t(live_value());
    pilot_session_observe(10, uint64_t(actor) << 8, cursor, sizeof cursor);
    for (auto b : cursor) sum = fnv(sum, b);
    // Admission comes before the lock and publication while it is held, so the published order is
    // the real acquisition order.
    pilot_session_owner_lock_admit(pilot_owner_lock_audio);
    g_audio_lock.lock();
    pilot_session_owner_lock_publish(pilot_owner_lock_audio);
    // What this thread finds under the lock depends on the acquisition order.
    uint32_t seen = uint32_t(g_lock_log.size());
    pilot_session_verify(14, 0x4C000000u | actor, &seen, sizeof seen);
    g_lock_log += actor == pilot_session_actor_audio_feeder ? 'F' : 'M';
    g_audio_lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(live_value() % 200));
  }
  *sum_out = sum;
}

// Asynchronous file completions, one actor each, in one thread so that the
// folded journal is asked in a fixed order.
void completion_thread(uint64_t* sum_out) {
  uint64_t sum = 0;
  for (uint32_t n = 0; n < completions; ++n) {
    // Even n uses the first completion actor and odd n the next one, while n in the key tells the
    // completions apart.
    pilot_session_set_actor(pilot_session_actor_file_completion + n % 2);
    uint8_t status[8];
    for (auto& b : status) b = uint8_t(live_value());
    pilot_session_observe(13, 0x2000000000000000ull | n, status, sizeof status);
    for (auto b : status) sum = fnv(sum, b);
  }
  pilot_session_set_actor(pilot_session_no_actor);
  *sum_out = sum;
}

}  // namespace

void toy_session_main(const char* record_dir, const char* replay_dir, const uint8_t* identity, uint64_t live_seed) {
  g_live.seed(live_seed);
  pilot_session_open(record_dir, replay_dir, identity);
  pilot_session_set_actor(0);
  pilot_session_turn_record start{0, pilot_turn_start, 0, 0};
  pilot_session_turn(&start);

  // Indexed by actor, so slot 0 stays unused; each thread writes its own slot and the joins make
  // the reads safe without a lock.
  uint64_t digests[guest_threads + 1] = {};
  uint64_t feeder = 0, mixer = 0, files = 0;
  std::vector<std::thread> threads;
  for (uint32_t a = 1; a <= guest_threads; ++a) threads.emplace_back(guest_thread, a, &digests[a]);
  threads.emplace_back(device_thread, pilot_session_actor_audio_feeder, &feeder);
  threads.emplace_back(device_thread, pilot_session_actor_audio_mixer, &mixer);
  threads.emplace_back(completion_thread, &files);
  for (auto& t : threads) t.join();

  for (uint32_t a = 1; a <= guest_threads; ++a)
    std::fprintf(stderr, "[TOY] guest=%u digest=%016llx\n", a, (unsigned long long)digests[a]);
  std::fprintf(stderr, "[TOY] feeder=%016llx mixer=%016llx files=%016llx\n", (unsigned long long)feeder,
               (unsigned long long)mixer, (unsigned long long)files);
  std::fprintf(stderr, "[TOY] lock_order=%s\n", g_lock_log.c_str());

  // Terminal stop order: stop report, stopping, final turn, finish.
  const char report[] = "toy end";
  pilot_session_verify(15, 0, report, sizeof report);
  pilot_session_mark_stopping();
  pilot_session_turn_record stop{0, pilot_turn_stop, 0, 0};
  pilot_session_turn(&stop);
  bool ok = pilot_session_finish();
  // _exit skips stdio flushing and static destructors, so the output is flushed first.
  std::fflush(stderr);
  ::_exit(ok ? 0 : 1);
}

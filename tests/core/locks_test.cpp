// Runtime lock protocol and the core's session observation hooks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/runtime_locks.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/session_hooks.h"
#include "tests/support/guest_rig.h"

namespace {

// A recording fake of the journal's operations.
struct fake_journal {
  // 0 is no session, 1 is record and 2 is replay.
  uint32_t mode = 0;
  std::vector<std::string> calls;
  // Copies of the verified bytes, since the callers' buffers may be gone when a test looks; entry
  // i belongs to verified_arguments[i].
  std::vector<std::vector<uint8_t>> verified;
  std::vector<uint64_t> verified_arguments;
  uint64_t replay_value = 0;
};
// The operations are plain function pointers made from lambdas without captures, so they reach the
// fake through this global.
fake_journal* g_fake = nullptr;

// Sets the global before the operations that use it are installed. Mode 0 installs them but leaves
// the session inactive.
void install_fake(fake_journal& f, uint32_t mode) {
  f.mode = mode;
  g_fake = &f;
  pilot_session_ops ops{};
  ops.mode = [] { return g_fake->mode; };
  ops.owner_lock_admit = [](uint32_t id) { g_fake->calls.push_back("admit " + std::to_string(id)); };
  ops.owner_lock_publish = [](uint32_t id) { g_fake->calls.push_back("publish " + std::to_string(id)); };
  ops.verify = [](uint32_t tag, uint64_t argument, const void* data, uint64_t length) {
    g_fake->calls.push_back("verify " + std::to_string(tag));
    g_fake->verified_arguments.push_back(argument);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    g_fake->verified.emplace_back(p, p + length);
  };
  ops.observe_u64 = [](uint32_t tag, uint64_t argument, uint64_t value) {
    g_fake->calls.push_back("observe " + std::to_string(tag) + ":" + std::to_string(argument));
    // In replay the live value is dropped and the scripted one returned, which lets a test tell
    // whether a result came through the journal.
    return g_fake->mode == 2 ? g_fake->replay_value : value;
  };
  pilot_session_install_ops(&ops);
  pilot_session_active = mode != 0;
}

class Locks : public ::testing::Test {
 protected:
  void SetUp() override { plov_rig_thread_context(); }
  // The observed lock and the fake are members of the fixture, so the global pointers to them must
  // be cleared before it is destroyed.
  void TearDown() override {
    pilot_set_observed_lock(nullptr);
    pilot_session_install_ops(nullptr);
    pilot_session_active = 0;
    g_fake = nullptr;
  }
  fake_journal journal;
  pilot_runtime_lock observed = PTHREAD_MUTEX_INITIALIZER;
  pilot_runtime_lock plain = PTHREAD_MUTEX_INITIALIZER;
  pilot_condition condition = PTHREAD_COND_INITIALIZER;
};

TEST_F(Locks, ObservedLockIsAdmittedAndPublishedPlainLocksAreNot) {
  install_fake(journal, 1);
  pilot_set_observed_lock(&observed);
  pilot_lock(&plain);
  EXPECT_EQ(pilot_guest_ctx.held_owner_lock, nullptr);
  // A wait that times out still returns 0; the timeout shows only in the last error.
  EXPECT_EQ(pilot_condition_wait(&condition, &plain, 0), 0);
  EXPECT_EQ(pilot_core_last_error(), PILOT_ERROR_TIMEOUT);
  pilot_unlock(&plain);
  EXPECT_TRUE(journal.calls.empty()) << "a lock that is not observed never calls the journal";

  pilot_lock(&observed);
  EXPECT_EQ(pilot_guest_ctx.held_owner_lock, &observed);
  pilot_unlock(&observed);
  EXPECT_EQ(pilot_guest_ctx.held_owner_lock, nullptr);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"admit 1", "publish 1"}));
}

// The wait gives up the lock and takes it again, which the journal has to see. Record only
// publishes after the wakeup, while replay also asks for admission before taking the lock back.
TEST_F(Locks, ConditionWaitOnTheObservedLockCountsAsOneAcquisition) {
  pilot_set_observed_lock(&observed);
  for (uint32_t mode : {1u, 2u}) {
    install_fake(journal, mode);
    // Both modes share one fake, so the calls of the first pass must not count in the second.
    journal.calls.clear();
    pilot_lock(&observed);
    // Cleared so that the timeout read below can only come from this wait.
    pilot_core_set_last_error(0);
    EXPECT_EQ(pilot_condition_wait(&condition, &observed, 1), 0);
    EXPECT_EQ(pilot_core_last_error(), PILOT_ERROR_TIMEOUT) << "the sleep's last error survives the protocol";
    EXPECT_EQ(pilot_guest_ctx.held_owner_lock, &observed);
    pilot_unlock(&observed);
    const std::vector<std::string> expected =
        mode == 2 ? std::vector<std::string>{"admit 1", "publish 1", "admit 1", "publish 1"}
                  : std::vector<std::string>{"admit 1", "publish 1", "publish 1"};
    EXPECT_EQ(journal.calls, expected) << "mode " << mode;
  }
}

// With no observed lock and no session, trylock serves as the probe: EBUSY shows that the mutex is
// still held after pilot_lock, and 0 shows that pilot_unlock freed it. The probe then owns the
// mutex and has to release it.
TEST_F(Locks, OutsideASessionTheProtocolIsPlainAcquireAndRelease) {
  pilot_lock(&observed);
  EXPECT_EQ(pthread_mutex_trylock(&observed), EBUSY);
  EXPECT_EQ(pilot_condition_wait(&condition, &observed, 0), 0);
  EXPECT_EQ(pilot_core_last_error(), PILOT_ERROR_TIMEOUT);
  pilot_unlock(&observed);
  EXPECT_EQ(pthread_mutex_trylock(&observed), 0);
  pthread_mutex_unlock(&observed);
}

// The empty input returns the starting basis unchanged, which shows that no length or terminator
// is mixed in.
TEST(Fnv, MatchesPublishedVectors) {
  EXPECT_EQ(pilot_fnv1a64(PILOT_FNV_BASIS, "", 0), 0xcbf29ce484222325ull);
  EXPECT_EQ(pilot_fnv1a64(PILOT_FNV_BASIS, "a", 1), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(pilot_fnv1a64(PILOT_FNV_BASIS, "foobar", 6), 0x85944171f73967e8ull);
}

TEST_F(Locks, StateHashCoversTheListedStateOnlyAndLeavesSessionHashAlone) {
  const uint64_t h0 = pilot_cpu_state_hash();
  EXPECT_EQ(pilot_guest_ctx.session_hash, PILOT_FNV_BASIS);
  pilot_guest_context& c = pilot_guest_ctx;
  // Each listed field changes the digest.
  std::vector<std::function<void()>> changes = {[&] { c.eax ^= 1; },
                                                [&] { c.ebp_frame ^= 1; },
                                                [&] { c.ebp ^= 1; },
                                                [&] { c.x87_control ^= 1; },
                                                [&] { c.x87_status ^= 1; },
                                                [&] { c.x87_regs[7] = 1.5; },
                                                [&] { pilot_ctx_xmm(c, 7)[15] ^= 1; },
                                                [&] { pilot_ctx_mmx(c, 0) ^= 1; },
                                                [&] { c.unresolved_kind ^= 1; },
                                                [&] { c.session_hash ^= 1; }};
  // Each change is undone by restoring the whole context, so every pass tests one field alone; the
  // second comparison proves that the restore was complete.
  const pilot_guest_context saved = c;
  for (size_t i = 0; i < changes.size(); ++i) {
    changes[i]();
    EXPECT_NE(pilot_cpu_state_hash(), h0) << "change " << i;
    std::memcpy(static_cast<void*>(&c), &saved, sizeof c);
    EXPECT_EQ(pilot_cpu_state_hash(), h0) << "change " << i;
  }
  // Bookkeeping outside the register state does not.
  c.entry_count = 77;
  c.backedge_count = 99;
  c.indirect_count = 5;
  EXPECT_EQ(pilot_cpu_state_hash(), h0);
}

// The words 1 to 13 are all different, so two swapped fields would change the digest. ebp_frame is
// the eighth word and ebp the tenth, although they are near neighbours in name.
TEST_F(Locks, StateHashFollowsTheDocumentedByteOrder) {
  // Independent rebuild of the digest input: 17 words, x87, XMM0..7, MM0..7.
  pilot_guest_context& c = pilot_guest_ctx;
  c.eax = 1, c.ecx = 2, c.edx = 3, c.esp = 4, c.ebx = 5, c.esi = 6, c.edi = 7, c.ebp_frame = 8, c.fs_base = 9;
  c.ebp = 10, c.unresolved_esp = 11, c.unresolved_kind = 12, c.x87_top = 13, c.x87_last_compare = -1;
  c.direction_flag = 1, c.x87_control = 0x27F, c.x87_status = 0x4100;
  for (unsigned i = 0; i < 8; ++i) {
    c.x87_regs[i] = i * 0.5;
    // Every register has its own fill byte, 0x10 to 0x17 for XMM and 0x20 to 0x27 for MMX, so a
    // wrong register order shows as well.
    std::memset(pilot_ctx_xmm(c, i), int(0x10 + i), 16);
    pilot_ctx_mmx(c, i) = 0x0101010101010101ull * (0x20 + i);
  }
  std::vector<uint8_t> bytes;
  auto put = [&](const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  const uint32_t words[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0xFFFFFFFF, 1, 0x27F, 0x4100};
  put(words, sizeof words);
  for (unsigned i = 0; i < 8; ++i) {
    const double d = i * 0.5;
    put(&d, 8);
  }
  for (unsigned i = 0; i < 8; ++i) {
    uint8_t x[16];
    std::memset(x, int(0x10 + i), 16);
    put(x, 16);
  }
  for (unsigned i = 0; i < 8; ++i) {
    const uint64_t m = 0x0101010101010101ull * (0x20 + i);
    put(&m, 8);
  }
  // 17 words of 4 bytes, 8 doubles, 8 registers of 16 bytes and 8 of 8 bytes make 324 bytes.
  ASSERT_EQ(bytes.size(), 68u + 64 + 128 + 64);
  // session_hash is not among these bytes although changing it moves the digest in the test above;
  // here it still holds the basis, which is the starting value of the rebuild.
  EXPECT_EQ(pilot_cpu_state_hash(), pilot_fnv1a64(PILOT_FNV_BASIS, bytes.data(), bytes.size()));
}

// sched_in_guest selects the path. When it is set, the data goes into the thread's session_hash
// without a journal call; when it is clear, the journal verifies the data under tag 14 with the
// key as argument.
TEST_F(Locks, DeviceObservationFoldsIntoGuestThreadsAndVerifiesElsewhere) {
  install_fake(journal, 1);
  pilot_guest_ctx.sched_in_guest = 1;
  const uint8_t data[3] = {1, 2, 3};
  pilot_session_observe_device(0x100000007ull, data, 3);
  const uint64_t after_data = pilot_guest_ctx.session_hash;
  EXPECT_NE(after_data, PILOT_FNV_BASIS);
  pilot_session_observe_device(0x100000007ull, nullptr, 0);
  EXPECT_NE(pilot_guest_ctx.session_hash, after_data) << "length 0 still folds the tag, key and length";
  EXPECT_TRUE(journal.calls.empty());
  // Independent expectation of the first fold.
  uint8_t in[27];
  // The fold takes tag, key and length as 8 bytes each and then the data: 24 + 3 = 27 bytes.
  const uint64_t tag = 0x5352564345564944ull, key = 0x100000007ull, len = 3;
  std::memcpy(in, &tag, 8), std::memcpy(in + 8, &key, 8), std::memcpy(in + 16, &len, 8), std::memcpy(in + 24, data, 3);
  EXPECT_EQ(after_data, pilot_fnv1a64(PILOT_FNV_BASIS, in, sizeof in));

  pilot_guest_ctx.sched_in_guest = 0;
  pilot_session_observe_device(42, data, 3);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"verify 14"}));
  EXPECT_EQ(journal.verified_arguments[0], 42u);
  EXPECT_EQ(journal.verified[0], (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(Locks, MemoryMapObservationEndsAtTheTopOfTheGuestSpaceAndSamplesCommittedPages) {
  install_fake(journal, 1);
  // The end of this region is 0x100000000, which would be 0 in 32 bits, so a page walk with 32-bit
  // addresses would not end correctly here.
  plov_rig_commit(0xFFFFE000u, 0x2000);  // the last region ends exactly at 4 GiB
  plov_rig_commit(0x00400000u, 0x3000);
  pilot_session_observe_memory_map(3);
  ASSERT_EQ(journal.verified.size(), 1u);
  // The verified block starts with four 64-bit values: the frame argument, the memory digest, the
  // CPU state hash and the number of sampled bytes.
  uint64_t first[4];
  std::memcpy(first, journal.verified[0].data(), 32);
  EXPECT_EQ(first[0], 3u);
  EXPECT_EQ(first[2], pilot_cpu_state_hash());
  // Sampled: 16 bytes per committed page (the rig's own pages included).
  EXPECT_EQ(first[3] % 16, 0u);
  // This test alone commits 2 + 3 pages, so at least 80 bytes are sampled.
  EXPECT_GE(first[3], 16u * 5);
  // A byte outside frame 3's window leaves the digest; one inside changes it.
  *pilot_guest_ptr(0x00401000 + 0x100) ^= 0xFF;
  // Windows are 16 bytes wide: frame 3 samples offsets 48 to 63 of this page, while the byte just
  // changed is at offset 256.
  pilot_session_observe_memory_map(3);
  *pilot_guest_ptr(0x00401000 + 3 * 16) ^= 0xFF;
  pilot_session_observe_memory_map(3);
  uint64_t second[4], third[4];
  std::memcpy(second, journal.verified[1].data(), 32);
  std::memcpy(third, journal.verified[2].data(), 32);
  EXPECT_EQ(second[1], first[1]);
  // The first change is still in memory here, but the second digest equalled the first, so the
  // difference comes from the byte at offset 48 alone.
  EXPECT_NE(third[1], first[1]);
  EXPECT_EQ(journal.verified_arguments[2], 3u);
}

// The sum is clamped to the range from 0 to INT64_MAX. With the first offset, 15 lands exactly on
// the maximum, 16 is held there and 14 stays one below; -100 + 99 would be -1 and gives 0.
// INT64_MIN has no positive counterpart, so it tests code that negates the offset.
TEST(SystemTime, NeverWraps) {
  const struct {
    int64_t offset;
    uint64_t time, expected;
  } cases[] = {{0x7FFFFFFFFFFFFFF0ll, 16, 0x7FFFFFFFFFFFFFFFull},
               {0x7FFFFFFFFFFFFFF0ll, 15, 0x7FFFFFFFFFFFFFFFull},
               {0x7FFFFFFFFFFFFFF0ll, 14, 0x7FFFFFFFFFFFFFFEull},
               {-100, 99, 0},
               {-100, 100, 0},
               {-100, 150, 50},
               {INT64_MIN, 5, 0},
               {0, 12345, 12345}};
  for (auto& c : cases)
    EXPECT_EQ(pilot_system_time_apply_offset(c.offset, c.time), c.expected) << c.offset << " " << c.time;
}

TEST_F(Locks, ClocksPassThroughTheJournal) {
  install_fake(journal, 2);
  journal.replay_value = 0x1234;
  EXPECT_EQ(pilot_interrupt_time(), 0x1234u);
  pilot_system_time_offset_store(-0x34);
  // The offset is applied after the journal has supplied the value: 0x1234 - 0x34 = 0x1200.
  EXPECT_EQ(KeQuerySystemTime(), 0x1200u);
  // The offset is global and TearDown does not reset it, so it is cleared here for later tests.
  pilot_system_time_offset_store(0);
  EXPECT_EQ(journal.calls, (std::vector<std::string>{"observe 1:0", "observe 2:0"}));
}

}  // namespace

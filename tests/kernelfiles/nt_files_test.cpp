// NT file services over host folders, driven through guest frames and
// checked on the host with stat, cmp and listings.
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/core/memory/guest_memory.h"
#include "tests/kernelfiles/files_rig.h"
#include "tests/kernelfiles/kernel_fake.h"

namespace kf {
namespace {

constexpr uint32_t kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u, kSynchronize = 0x100000u;
constexpr uint32_t kReadWrite = kGenericRead | kGenericWrite | kSynchronize;

// The guest bytes equal data[at, at + size).
bool same(const std::vector<uint8_t>& got, const std::string& data, size_t at) {
  return data.size() >= at + got.size() && std::memcmp(got.data(), data.data() + at, got.size()) == 0;
}

class NtFilesTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    mount_host_folders();
  }
  std::string p1(const std::string& name) { return storage_ + "/Partition1/" + name; }
};

TEST_F(NtFilesTest, CreateWriteReadAndInformationOnAPartition) {
  uint32_t h = 0, information = 0;
  ASSERT_EQ(nt_create("\\Device\\Harddisk0\\Partition1\\save.dat", kReadWrite, 0, 2, kSyncNonDir, &h, &information),
            0u);
  EXPECT_EQ(information, 2u);  // created
  EXPECT_EQ(h & 0xF0000000u, 0x50000000u);
  const std::string data = pattern_data(10000, 7);
  uint32_t done = 0;
  int64_t zero = 0;
  ASSERT_EQ(nt_write(h, std::vector<uint8_t>(data.begin(), data.end()), &zero, &done), 0u);
  EXPECT_EQ(done, 10000u);
  // Position class: the host moved to the end of the write.
  uint32_t iosb = galloc(8), info = galloc(64);
  ASSERT_EQ(call_file(211, {h, iosb, info, 8, 14}), 0u);
  EXPECT_EQ(gword(info), 10000u);
  // Set end of file, then network-open information reports it twice.
  int64_t eof = 6000;
  gput(info, &eof, 8);
  ASSERT_EQ(call_file(226, {h, iosb, info, 8, 20}), 0u);
  ASSERT_EQ(call_file(211, {h, iosb, info, 64, 34}), 0u);
  EXPECT_EQ(gword(iosb + 4), 56u);
  int64_t allocation, end;
  std::memcpy(&allocation, pilot_guest_ptr(info + 32), 8);
  std::memcpy(&end, pilot_guest_ptr(info + 40), 8);
  EXPECT_EQ(end, 6000);
  EXPECT_EQ(allocation, 6000);
  // Read back at an explicit offset.
  uint32_t buffer = galloc(8192);
  int64_t at = 100;
  ASSERT_EQ(nt_read(h, buffer, 8192, &at, &done), 0u);
  EXPECT_EQ(done, 5900u);
  auto got = gget(buffer, 5900);
  EXPECT_TRUE(same(got, data, 100));
  ASSERT_EQ(call_file(198, {h, iosb}), 0u);
  EXPECT_EQ(nt_close(h), 0u);
  EXPECT_EQ(nt_close(h), 0xC0000008u);
  // The host sees exactly what the guest wrote.
  spit(root_ + "/expect.bin", data.substr(0, 6000));
  EXPECT_EQ(run("cmp '" + root_ + "/expect.bin' '" + p1("save.dat") + "'").status, 0);
  EXPECT_EQ(run("stat -c %s '" + p1("save.dat") + "'").output, "6000\n");
}

// A storage folder on a read-only file system gives the title the
// write-protected status of media that cannot be written, as the title media
// does; reading still works. The folder is made read-only by a bind mount in a
// private mount namespace of a child process, before the partitions are opened.
class ReadOnlyStorageTest : public FilesTest {};

TEST_F(ReadOnlyStorageTest, WritesGiveTheWriteProtectedStatus) {
  spit(storage_ + "/Partition1/old.dat", pattern_data(100, 3));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    uint32_t statuses[4] = {0xFFFFFFFFu, 0, 0, 0};  // the first word stays all ones without a namespace
    const std::string p1 = storage_ + "/Partition1";
    if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        mount(p1.c_str(), p1.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        mount(nullptr, p1.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
      mount_host_folders();
      uint32_t h = 0;
      statuses[0] = nt_create("\\Device\\Harddisk0\\Partition1\\save.dat", kReadWrite, 0, 2, kSyncNonDir, &h);
      statuses[1] = nt_create("\\Device\\Harddisk0\\Partition1\\old.dat", kReadWrite, 0, 1, kSyncNonDir, &h);
      statuses[2] =
          nt_create("\\Device\\Harddisk0\\Partition1\\old.dat", kGenericRead | kSynchronize, 0, 1, kSyncNonDir, &h);
      statuses[3] = statuses[2] == 0 ? nt_close(h) : 0xFFFFFFFFu;
    }
    (void)!write(fds[1], statuses, sizeof statuses);
    _exit(0);
  }
  close(fds[1]);
  uint32_t statuses[4] = {};
  const ssize_t got = read(fds[0], statuses, sizeof statuses);
  close(fds[0]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  ASSERT_EQ(got, ssize_t(sizeof statuses));
  if (statuses[0] == 0xFFFFFFFFu) GTEST_SKIP() << "no private mount namespace for a read-only bind mount";
  EXPECT_EQ(statuses[0], 0xC00000A2u) << "create";
  EXPECT_EQ(statuses[1], 0xC00000A2u) << "open for writing";
  EXPECT_EQ(statuses[2], 0u) << "open for reading";
  EXPECT_EQ(statuses[3], 0u);
}

TEST_F(NtFilesTest, GuestInformationClassRules) {
  uint32_t h = 0;
  ASSERT_EQ(nt_open("D:\\media\\a.bin", kGenericRead | kSynchronize, 1, kSyncNonDir, &h), 0u);
  uint32_t iosb = galloc(8), info = galloc(64);
  std::memset(pilot_guest_ptr(info), 0xAA, 64);
  std::memset(pilot_guest_ptr(iosb), 0xEE, 8);
  EXPECT_EQ(call_file(211, {h, iosb, info, 16, 5}), 0xC0000004u);
  EXPECT_EQ(gget(info, 1)[0], 0xAA);  // left alone
  EXPECT_EQ(call_file(211, {h, iosb, info, 24, 5}), 0xC000000Du);
  auto cleared = gget(info, 25);
  EXPECT_TRUE(std::all_of(cleared.begin(), cleared.end() - 1, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(cleared.back(), 0xAA);
  EXPECT_EQ(gword(iosb), 0xEEEEEEEEu);  // an error never reaches the IO status block
  EXPECT_EQ(call_file(211, {h, iosb, info, 64, 0}), 0xC0000003u);
  EXPECT_EQ(call_file(211, {h, iosb, info, 64, 37}), 0xC0000003u);
  EXPECT_EQ(call_file(211, {h, 0, info, 64, 14}), 0xC000000Du);
  EXPECT_EQ(call_file(211, {0x5FFFFFFFu, iosb, info, 64, 14}), 0xC0000008u);
  // A buffer length that runs past committed guest memory is refused before the host writes.
  EXPECT_EQ(call_file(211, {h, iosb, kData + kDataBytes - 16, 56, 34}), 0xC000000Du);
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP(call_file(211, {h, iosb, info, 64, 8}), "file information class unsupported", 8);
  PLOV_EXPECT_STOP(call_file(226, {h, iosb, info, 64, 10}), "file information class unsupported", 10);
  PLOV_EXPECT_STOP(call_file(218, {h, iosb, info, 64, 1}), "volume information class/mount unsupported", 1);
}

TEST_F(NtFilesTest, TitleMediaIsReadOnly) {
  uint32_t h = 0;
  EXPECT_EQ(nt_open("D:\\default.xbe", kGenericWrite | kSynchronize, 7, kSyncNonDir, &h), 0xC00000A2u);
  EXPECT_EQ(nt_create("D:\\new.bin", kGenericRead | kSynchronize, 7, 2, kSyncNonDir, &h), 0xC00000A2u);
  EXPECT_EQ(nt_open("D:\\default.xbe", kGenericRead | kSynchronize, 1, kSyncNonDir | 0x1000, &h), 0xC00000A2u);
  EXPECT_EQ(nt_open("D:\\default.xbe", 0x10000 /* DELETE */, 7, kSyncNonDir, &h), 0xC00000A2u);
  EXPECT_FALSE(access((content_ + "/new.bin").c_str(), F_OK) == 0);
  ASSERT_EQ(nt_open("D:\\default.xbe", kGenericRead | kSynchronize, 1, kSyncNonDir, &h), 0u);
  uint32_t done = 0;
  EXPECT_EQ(nt_write(h, {1, 2, 3}, nullptr, &done), 0xC0000022u);  // no write access granted
  EXPECT_EQ(slurp(content_ + "/default.xbe").substr(0, 4), "XBEH");
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP(nt_open("D:\\default.xbe", kGenericRead, 1, 0x10, &h), "file open requires unsupported IO options",
                   0x10);
}

TEST_F(NtFilesTest, ShareModesAndDeleteOnClose) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(nt_create("\\Device\\Harddisk0\\Partition2\\lock.bin", kReadWrite, 0, 2, kSyncNonDir, &a), 0u);
  EXPECT_EQ(nt_open("\\Device\\Harddisk0\\Partition2\\lock.bin", kGenericRead | kSynchronize, 7, kSyncNonDir, &b),
            0xC0000043u);
  EXPECT_EQ(nt_close(a), 0u);
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition2\\lock.bin", kGenericRead | kSynchronize, 1, kSyncNonDir, &b), 0u);
  EXPECT_EQ(nt_close(b), 0u);
  // Delete on close removes the file when its handle closes.
  ASSERT_EQ(nt_create("\\Device\\Harddisk0\\Partition2\\tmp.bin", kReadWrite | 0x10000, 0, 2, kSyncNonDir | 0x1000, &a),
            0u);
  EXPECT_EQ(access((storage_ + "/Partition2/tmp.bin").c_str(), F_OK), 0);
  EXPECT_EQ(nt_close(a), 0u);
  EXPECT_NE(access((storage_ + "/Partition2/tmp.bin").c_str(), F_OK), 0);
  // Disposition 13 does the same on an open handle.
  ASSERT_EQ(nt_create("\\Device\\Harddisk0\\Partition2\\gone.bin", kReadWrite | 0x10000, 0, 2, kSyncNonDir, &a), 0u);
  uint32_t iosb = galloc(8), one = galloc(4);
  pilot_guest_ptr(one)[0] = 1;
  EXPECT_EQ(call_file(226, {a, iosb, one, 1, 13}), 0u);
  EXPECT_EQ(nt_close(a), 0u);
  EXPECT_NE(access((storage_ + "/Partition2/gone.bin").c_str(), F_OK), 0);
}

TEST_F(NtFilesTest, DirectoryEnumerationWithMasks) {
  for (const char* name : {"b.sav", "a.sav", "noext", "c.txt"}) spit(p1(name), name);
  ASSERT_EQ(run("mkdir '" + p1("sub") + "'").status, 0);
  uint32_t dir = 0;
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1", 0x80100001u, 3, 0x21, &dir), 0u);
  auto list = [&](const char* mask) {
    std::set<std::string> names;
    for (bool first = true;; first = false) {
      dir_result r = nt_query_directory(dir, first ? mask : nullptr, first);
      if (r.status == 0x80000006u) break;
      EXPECT_EQ(r.status, 0u);
      if (r.status) break;
      EXPECT_EQ(r.information, 64u + r.name.size());
      names.insert(r.name);
    }
    return names;
  };
  EXPECT_EQ(list("*.*"), (std::set<std::string>{"a.sav", "b.sav", "c.txt", "noext", "sub"}));
  EXPECT_EQ(list("*.sav"), (std::set<std::string>{"a.sav", "b.sav"}));
  EXPECT_EQ(list("?.txt"), (std::set<std::string>{"c.txt"}));
  // The host listing agrees with the unmasked enumeration.
  EXPECT_EQ(run("ls -A '" + storage_ + "/Partition1' | sort | tr '\\n' ' '").output, "a.sav b.sav c.txt noext sub ");
  // A 65-byte record: one name character and 0x80000005; the next call moves on.
  dir_result cut = nt_query_directory(dir, "*.sav", true, 65);
  EXPECT_EQ(cut.status, 0x80000005u);
  EXPECT_EQ(cut.information, 65u);
  EXPECT_EQ(cut.name.size(), 1u);
  EXPECT_EQ(nt_query_directory(dir, nullptr, false).status, 0u);
  EXPECT_EQ(nt_query_directory(dir, nullptr, false).status, 0x80000006u);
  EXPECT_EQ(nt_query_directory(dir, "a/b", true).status, 0xC0000033u);
  EXPECT_EQ(nt_close(dir), 0u);
}

TEST_F(NtFilesTest, SymbolicLinksCannotLeaveAPartition) {
  spit(root_ + "/outside.txt", "secret");
  ASSERT_EQ(run("mkdir '" + root_ + "/outdir' && ln -s '" + root_ + "/outside.txt' '" + p1("leaf") + "' && ln -s '" +
                root_ + "/outdir' '" + p1("dirlink") + "'")
                .status,
            0);
  uint32_t h = 0;
  EXPECT_NE(nt_open("\\Device\\Harddisk0\\Partition1\\leaf", kGenericRead | kSynchronize, 7, kSyncNonDir, &h), 0u);
  EXPECT_NE(nt_create("\\Device\\Harddisk0\\Partition1\\leaf", kReadWrite, 0, 5, kSyncNonDir, &h), 0u);
  EXPECT_NE(nt_create("\\Device\\Harddisk0\\Partition1\\dirlink\\x.txt", kReadWrite, 0, 2, kSyncNonDir, &h), 0u);
  EXPECT_EQ(slurp(root_ + "/outside.txt"), "secret");
  EXPECT_NE(access((root_ + "/outdir/x.txt").c_str(), F_OK), 0);
  EXPECT_EQ(nt_create("\\Device\\Harddisk0\\Partition1\\..\\..\\outside.txt", kReadWrite, 0, 5, kSyncNonDir, &h),
            0xC0000033u);
  EXPECT_EQ(pilot_files_open_count(), 0u);
}

TEST_F(NtFilesTest, BadTransferBuffersAreRefused) {
  uint32_t h = 0, done = 0;
  ASSERT_EQ(nt_open("D:\\media\\a.bin", kGenericRead | kSynchronize, 1, kSyncNonDir, &h), 0u);
  int64_t zero = 0;
  // Uncommitted guest memory and a length running past the committed region.
  EXPECT_EQ(nt_read(h, 0x20000000u, 4096, &zero, &done), 0xC000000Du);
  EXPECT_EQ(nt_read(h, kData + kDataBytes - 100, 4096, &zero, &done), 0xC000000Du);
  plov_rig_protect_read_only(kData + kDataBytes - 0x1000, 0x1000);
  EXPECT_EQ(nt_read(h, kData + kDataBytes - 0x1000, 16, &zero, &done), 0xC000000Du);
  plov_rig_protect_read_only(kData + kDataBytes - 0x1000, 0x1000, false);
  EXPECT_EQ(nt_read(h, 0xFFFFFF00u, 0x1000, &zero, &done), 0xC000000Du);
  EXPECT_EQ(nt_close(h), 0u);
}

TEST_F(NtFilesTest, CacheHitMovesThePositionLikeAHostRead) {
  const std::string data = slurp(content_ + "/media/a.bin");
  uint32_t h = 0, done = 0;
  ASSERT_EQ(nt_open("D:\\media\\a.bin", kGenericRead | kSynchronize, 1, kSyncNonDir, &h), 0u);
  uint32_t buffer = galloc(8192);
  int64_t zero = 0;
  ASSERT_EQ(nt_read(h, buffer, 8192, &zero, &done), 0u);
  const auto before = pilot_file_cache_statistics();
  ASSERT_EQ(nt_read(h, buffer, 8192, &zero, &done), 0u);
  const auto after = pilot_file_cache_statistics();
  EXPECT_EQ(after.hit_bytes - before.hit_bytes, 8192u);
  EXPECT_EQ(done, 8192u);
  // A read at the current position (no offset, then -2) continues after the hit.
  ASSERT_EQ(nt_read(h, buffer, 1000, nullptr, &done), 0u);
  auto got = gget(buffer, 1000);
  EXPECT_TRUE(same(got, data, 8192));
  int64_t current = -2;
  ASSERT_EQ(nt_read(h, buffer, 1000, &current, &done), 0u);
  got = gget(buffer, 1000);
  EXPECT_TRUE(same(got, data, 9192));
  // The end of the file through the cache path reports end of file.
  int64_t past = 20000;
  EXPECT_EQ(nt_read(h, buffer, 16, &past, &done), 0xC0000011u);
  // Cache size ordinals.
  EXPECT_EQ(call_cache(35, {}), 16u);
  EXPECT_EQ(call_cache(37, {2049}), 0xC000000Du);
  EXPECT_EQ(call_cache(37, {0}), 0u);
  ASSERT_EQ(nt_read(h, buffer, 4096, &zero, &done), 0u);
  ASSERT_EQ(nt_read(h, buffer, 4096, &zero, &done), 0u);
  EXPECT_EQ(pilot_file_cache_statistics().hit_bytes, after.hit_bytes);  // no cache, no hits
  EXPECT_EQ(nt_close(h), 0u);
}

// Only a request whose every page piece is cached is served from the cache;
// any other is a miss that copies nothing from the cache and is read from
// the host as a whole.
TEST_F(NtFilesTest, CacheServesOnlyCompleteHits) {
  const std::string data = pattern_data(20000, 5);
  spit(p1("pages.bin"), data);
  uint32_t h = 0, done = 0;
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\pages.bin", kGenericRead | kSynchronize, 1, kSyncNonDir, &h), 0u);
  const uint32_t buffer = galloc(16384);
  const struct {
    int64_t offset;
    uint32_t length;
    bool hit;
  } reads[] = {
      {0, 4096, false},     // page 0 is inserted
      {1000, 2000, true},   // inside page 0
      {4096, 4096, false},  // page 1 is inserted
      {2048, 4096, true},   // the end of page 0 and the start of page 1
      {6000, 4000, false},  // page 2 is not there yet; [6000, 10000) is inserted
      {6000, 4000, true},
  };
  for (const auto& r : reads) {
    const auto before = pilot_file_cache_statistics();
    int64_t offset = r.offset;
    ASSERT_EQ(nt_read(h, buffer, r.length, &offset, &done), 0u) << r.offset;
    const auto after = pilot_file_cache_statistics();
    EXPECT_EQ(done, r.length) << r.offset;
    EXPECT_TRUE(same(gget(buffer, r.length), data, size_t(r.offset))) << r.offset;
    EXPECT_EQ(after.hit_bytes - before.hit_bytes, r.hit ? r.length : 0u) << r.offset;
    EXPECT_EQ(after.misses - before.misses, r.hit ? 0u : 1u) << r.offset;
  }
  // The host file changes behind the cache and shrinks to 2000 bytes. Pages 0
  // and 1 are cached whole, page 2 only in part: the request is a miss, and
  // the short host read leaves the rest of the buffer as it was, without any
  // of the cached (old) bytes.
  const std::string shrunk = pattern_data(2000, 6);
  spit(p1("pages.bin"), shrunk);
  std::memset(pilot_guest_ptr(buffer), 0xEE, 12288);
  int64_t zero = 0;
  ASSERT_EQ(nt_read(h, buffer, 12288, &zero, &done), 0u);
  EXPECT_EQ(done, 2000u);
  EXPECT_TRUE(same(gget(buffer, 2000), shrunk, 0));
  EXPECT_EQ(gget(buffer + 2000, 10288), std::vector<uint8_t>(10288, 0xEE));
  EXPECT_EQ(nt_close(h), 0u);
}

// Guest bytes the resize sees committed, and whether it saw them under the VM lock.
uint64_t g_committed = 0;
bool g_read_under_vm_lock = false;
uint64_t committed_reader() {
  const int busy = pthread_mutex_trylock(pilot_vm_lock());
  if (busy == 0) pthread_mutex_unlock(pilot_vm_lock());
  g_read_under_vm_lock = busy == EBUSY;
  return g_committed;
}

TEST_F(NtFilesTest, CacheGrowthStaysWithinTheGuestBudgetUnderTheVmLock) {
  pilot_file_cache_init();
  pilot_file_cache_set_committed_reader(&committed_reader);
  constexpr uint64_t kBudget = 64ull << 20;
  const struct {
    uint64_t committed;
    uint32_t pages, status, pages_after;
  } cases[] = {
      {kBudget - 32 * 4096, 32, 0, 32},            // exactly the budget
      {kBudget - 32 * 4096, 33, 0xC0000017u, 32},  // one page over
      {kBudget, 8, 0, 8},                          // shrinking is never refused
      {kBudget, 8, 0, 8},                          // the same size changes nothing
  };
  for (const auto& c : cases) {
    g_committed = c.committed;
    EXPECT_EQ(call_cache(37, {c.pages}), c.status) << c.pages;
    EXPECT_EQ(call_cache(35, {}), c.pages_after) << c.pages;
  }
  g_read_under_vm_lock = false;
  g_committed = 0;
  ASSERT_EQ(pilot_file_cache_allocate(16), 0u);
  EXPECT_TRUE(g_read_under_vm_lock);
  pilot_file_cache_set_committed_reader(nullptr);
}

TEST_F(NtFilesTest, VolumeSizesOfPartitionAndContent) {
  uint32_t h = 0, iosb = galloc(8), info = galloc(32);
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1", 0x80100001u, 3, 0x21, &h), 0u);
  EXPECT_EQ(call_file(218, {h, iosb, info, 23, 3}), 0xC0000004u);
  ASSERT_EQ(call_file(218, {h, iosb, info, 32, 3}), 0u);
  EXPECT_EQ(gword(info + 16), 32u);
  EXPECT_EQ(gword(info + 20), 512u);
  EXPECT_EQ(gword(iosb + 4), 24u);
  EXPECT_EQ(nt_close(h), 0u);
  // Content: root 1 + media 1 + default.xbe ceil(5004/2048)=3 + a.bin ceil(20000/2048)=10.
  ASSERT_EQ(run("mkdir '" + content_ + "/empty' && head -c 2049 /dev/zero > '" + content_ + "/empty2049'").status, 0);
  ASSERT_EQ(nt_open("D:\\", 0x80100001u, 1, 0x21, &h), 0u);
  ASSERT_EQ(call_file(218, {h, iosb, info, 24, 3}), 0u);
  uint64_t sectors;
  std::memcpy(&sectors, pilot_guest_ptr(info), 8);
  EXPECT_EQ(sectors, 1u + 1 + 3 + 10 + 1 + 2);
  EXPECT_EQ(gword(info + 16), 1u);
  EXPECT_EQ(gword(info + 20), 2048u);
  EXPECT_EQ(nt_close(h), 0u);
}

TEST_F(NtFilesTest, ContentSymlinkFailsTheVolumeQuery) {
  ASSERT_EQ(run("ln -s /etc '" + content_ + "/media/link'").status, 0);
  uint32_t h = 0, iosb = galloc(8), info = galloc(32);
  ASSERT_EQ(nt_open("D:\\", 0x80100001u, 1, 0x21, &h), 0u);
  EXPECT_EQ(call_file(218, {h, iosb, info, 24, 3}), 0xC00000BBu);
  EXPECT_EQ(nt_close(h), 0u);
}

TEST_F(NtFilesTest, FileTableFullAndHandlesNeverReused) {
  spit(p1("many.bin"), "x");
  std::vector<uint32_t> handles;
  for (int i = 0; i < 256; ++i) {
    uint32_t h = 0;
    ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\many.bin", kGenericRead | kSynchronize, 7, kSyncNonDir, &h), 0u)
        << i;
    handles.push_back(h);
  }
  uint32_t h = 0;
  EXPECT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\many.bin", kGenericRead | kSynchronize, 7, kSyncNonDir, &h),
            0xC000009Au);
  EXPECT_EQ(nt_close(handles[10]), 0u);
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\many.bin", kGenericRead | kSynchronize, 7, kSyncNonDir, &h), 0u);
  EXPECT_EQ(std::count(handles.begin(), handles.end(), h), 0);
  EXPECT_GT(h, handles.back());
  for (uint32_t x : handles)
    if (x != handles[10]) nt_close(x);
  nt_close(h);
}

TEST_F(NtFilesTest, NamedMetadata) {
  uint32_t info = galloc(56);
  ASSERT_EQ(call_file(210, {gattributes("D:\\media\\a.bin"), info}), 0u);
  int64_t allocation, end;
  std::memcpy(&allocation, pilot_guest_ptr(info + 32), 8);
  std::memcpy(&end, pilot_guest_ptr(info + 40), 8);
  EXPECT_EQ(end, 20000);
  EXPECT_EQ(allocation, 20000);
  EXPECT_EQ(call_file(210, {gattributes("D:\\media\\none.bin"), info}), 0xC0000034u);
  EXPECT_EQ(call_file(210, {gattributes("D:\\media\\a.bin"), 0xFFFFFFF0u}), 0xC000000Du);
  EXPECT_EQ(pilot_files_open_count(), 0u);
}

// A host read that takes g_read_delay_ms.
pilot_nt_read_file g_real_read = nullptr;
std::atomic<uint32_t> g_read_delay_ms{0};
uint32_t slow_read(host_handle file, host_handle event, host_io_apc_routine apc, void* context,
                   host_io_status_block* io, void* buffer, uint32_t length, const int64_t* offset,
                   const uint32_t* key) {
  host_sleep_ms(g_read_delay_ms);
  return g_real_read(file, event, apc, context, io, buffer, length, offset, key);
}

// The key=value fields of the first "[FILE SLOW]" line of a log (empty without one).
std::map<std::string, std::string> slow_fields(const std::string& log) {
  std::map<std::string, std::string> fields;
  const size_t at = log.find("[FILE SLOW] ");
  if (at == std::string::npos) return fields;
  std::istringstream line(log.substr(at + 12, log.find('\n', at) - at - 12));
  for (std::string field; line >> field;) {
    const size_t eq = field.find('=');
    if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
  }
  return fields;
}

std::string milliseconds(uint64_t units) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", double(units) / 10000.0);
  return text;
}

// The host thread `tid` is asleep (blocked on a lock).
bool thread_sleeping(uint32_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

TEST_F(NtFilesTest, ProfilingMeasuresSlowServices) {
  setenv("PLOV_PILOT_FILE_PROFILE", "1", 1);
  uint32_t h = 0, done = 0, buffer = galloc(4096);
  ASSERT_EQ(nt_open("D:\\media\\a.bin", kGenericRead | kSynchronize, 1, kSyncNonDir | 0x8, &h), 0u);
  pilot_bound_file_services* s = pilot_file_services();
  g_real_read = s->read;
  s->read = &slow_read;
  int64_t zero = 0;
  // A 10 ms read stays below the 50 ms of a slow service.
  g_read_delay_ms = 10;
  testing::internal::CaptureStderr();
  ASSERT_EQ(nt_read(h, buffer, 4096, &zero, &done), 0u);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("[FILE SLOW]"), std::string::npos) << log;

  // A 120 ms read that first waits for the file table lock, which another
  // thread holds until this one is blocked on it.
  g_read_delay_ms = 120;
  std::atomic<bool> held{false};
  const uint32_t service_thread = host_current_thread_id();
  testing::internal::CaptureStderr();
  std::thread holder([&] {
    pilot_files_lock();
    held = true;
    while (!thread_sleeping(service_thread)) host_sleep_ms(1);
    host_sleep_ms(1);
    pilot_files_unlock();
  });
  while (!held) std::this_thread::yield();  // runnable, never asleep, until it reaches the lock
  ASSERT_EQ(nt_read(h, buffer, 4096, &zero, &done), 0u);
  log = testing::internal::GetCapturedStderr();
  holder.join();
  s->read = g_real_read;
  std::map<std::string, std::string> f = slow_fields(log);
  ASSERT_FALSE(f.empty()) << log;
  char handle_text[16];
  std::snprintf(handle_text, sizeof handle_text, "%08x", h);
  EXPECT_EQ(f["thread"], std::to_string(service_thread));
  EXPECT_EQ(f["operation"], "service");
  EXPECT_EQ(f["ordinal"], "219");
  EXPECT_EQ(f["handle"], handle_text);
  EXPECT_EQ(f["bytes"], "4096");
  EXPECT_EQ(f["status"], "00000000");
  EXPECT_EQ(f["nt_read_called"], "1");
  EXPECT_EQ(f["cache_hit"], "0");
  // Times in 100 ns units, in order, and durations that are their differences.
  const uint64_t begin = std::stoull(f["begin"]), end = std::stoull(f["end"]);
  const uint64_t read_begin = std::stoull(f["nt_read_begin"]), read_end = std::stoull(f["nt_read_end"]);
  EXPECT_LT(begin, read_begin);
  EXPECT_LT(read_begin, read_end);
  EXPECT_LE(read_end, end);
  EXPECT_EQ(f["elapsed_ms"], milliseconds(end - begin));
  EXPECT_EQ(f["nt_read_ms"], milliseconds(read_end - read_begin));
  EXPECT_GT(std::stod(f["owner_lock_ms"]), 0.0);
  EXPECT_EQ(f["io_lock_sampled"], "1");
  EXPECT_EQ(f["transfer_log_sampled"], "1");
  // The lock waits, the read and the transfer line are parts of the service.
  const double parts = std::stod(f["owner_lock_ms"]) + std::stod(f["io_lock_ms"]) + std::stod(f["nt_read_ms"]) +
                       std::stod(f["transfer_log_ms"]);
  EXPECT_LE(parts, std::stod(f["elapsed_ms"]) + 0.004) << log;
  // The fields the host cannot measure stay 0.
  EXPECT_EQ(f["thread_cpu_ms"], "0.000");
  EXPECT_EQ(f["cpu_available"], "0");
  EXPECT_EQ(f["nt_read_thread_cpu_ms"], "0.000");
  EXPECT_EQ(f["nt_read_cpu_available"], "0");
  EXPECT_EQ(nt_close(h), 0u);
}

// Asynchronous handles complete at once on this host: through the guest
// event, and through a file APC queued to the issuing thread.
void apc_routine() {}

TEST_F(NtFilesTest, AsynchronousReadsCompleteThroughEventAndApc) {
  static const title_function_row rows[] = {{0x00012340u, &apc_routine}};
  ASSERT_EQ(title_function_table_bind(rows, 1), 1);
  const std::string data = slurp(content_ + "/media/a.bin");
  uint32_t h = 0;
  ASSERT_EQ(nt_open("D:\\media\\a.bin", kGenericRead | kSynchronize, 1, 0x40, &h), 0u);  // asynchronous
  host_handle event = host_create_event_w(nullptr, 1, 0, nullptr);
  fake_register_event(0x30000005u, event);
  uint32_t iosb = galloc(8), buffer = galloc(4096), at = galloc(8);
  int64_t offset = 1000;
  gput(at, &offset, 8);
  ASSERT_EQ(call_file(219, {h, 0x30000005u, 0, 0, iosb, buffer, 4096, at}), 0u);
  EXPECT_EQ(gword(iosb), 0u);
  EXPECT_EQ(gword(iosb + 4), 4096u);
  EXPECT_EQ(host_wait_for_single(event, 0), 0u);  // signalled
  auto got = gget(buffer, 4096);
  EXPECT_TRUE(same(got, data, 1000));

  // With an APC routine on a created guest thread.
  pilot_guest_ctx.thread_index = 3;
  fake_register_thread(3, 0x40000043u);
  offset = 0;
  gput(at, &offset, 8);
  ASSERT_EQ(call_file(219, {h, 0, 0x00012340u, 0x77, iosb, buffer, 100, at}), 0u);
  auto apcs = fake_queued_apcs();
  ASSERT_EQ(apcs.size(), 1u);
  EXPECT_EQ(apcs[0].routine, 0x00012340u);
  EXPECT_EQ(apcs[0].context, 0x77u);
  EXPECT_EQ(apcs[0].io_status_block, iosb);
  EXPECT_EQ(apcs[0].thread_index, 3u);
  // A thread that exited before completion gets the status block but no APC.
  fake_register_thread(3, 0x40000043u, true);
  ASSERT_EQ(call_file(219, {h, 0, 0x00012340u, 0x78, iosb, buffer, 100, at}), 0u);
  EXPECT_EQ(fake_queued_apcs().size(), 1u);
  EXPECT_EQ(gword(iosb + 4), 100u);
  // A negative offset is refused; the handle's completion event is what waits see.
  offset = -5;
  gput(at, &offset, 8);
  EXPECT_EQ(call_file(219, {h, 0, 0, 0, iosb, buffer, 100, at}), 0xC000000Du);
  // An asynchronous write at an explicit offset signals the handle's own completion event.
  uint32_t w = 0;
  ASSERT_EQ(nt_create("\\Device\\Harddisk0\\Partition1\\async.bin", kReadWrite, 0, 2, 0x40, &w), 0u);
  uint32_t status = 1;
  host_handle completion = static_cast<host_handle>(pilot_file_wait_object(w, &status));
  ASSERT_NE(completion, nullptr);
  offset = 3;
  gput(at, &offset, 8);
  gput(buffer, "abcd", 4);
  ASSERT_EQ(call_file(236, {w, 0, 0, 0, iosb, buffer, 4, at}), 0u);
  EXPECT_EQ(gword(iosb + 4), 4u);
  EXPECT_EQ(host_wait_for_single(completion, 0), 0u);
  EXPECT_EQ(nt_close(w), 0u);
  EXPECT_EQ(slurp(p1("async.bin")), std::string("\0\0\0abcd", 7));
  status = 1;
  EXPECT_NE(pilot_file_wait_object(h, &status), nullptr);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(nt_close(h), 0u);
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP_ANY_VALUE(
      {
        uint32_t a = 0;
        nt_open("D:\\media\\a.bin", kGenericRead | kSynchronize, 1, 0x40, &a);
        call_file(219, {a, 0, 0, 0, iosb, buffer, 100, 0});
      },
      "asynchronous transfer requires explicit offset");
}

}  // namespace
}  // namespace kf

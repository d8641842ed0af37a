// The utility drive: slot choice, clearing, the cache table file and the RAM cache.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tests/kernelfiles/files_rig.h"

namespace kf {
namespace {

std::map<uint32_t, uint32_t> g_xbe;
uint32_t read_xbe(uint32_t offset) { return g_xbe.count(offset) ? g_xbe[offset] : 0; }
void set_title(uint32_t title, uint32_t flags = 0) {
  g_xbe = {{0x104, 0x10000}, {0x108, 0x1000}, {0x118, 0x10200}, {0x208, title}, {0x124, flags}};
}

// The title's last-error routine in generated form: one stdcall argument.
uint32_t g_last_error = 0;
void last_error_routine() {
  g_last_error = plov_rig_argument(0);
  plov_rig_ret(4);
}
void mount_entry() { pilot_mount_utility_drive(&last_error_routine); }

class UtilityDriveTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    mount_host_folders();
    pilot_files_set_xbe_reader(&read_xbe);
  }
  // Mounts for a title; returns EAX and leaves the last error in g_last_error.
  uint32_t mount(uint32_t title, uint32_t clean, uint32_t flags = 0) {
    set_title(title, flags);
    g_last_error = 0;
    return plov_rig_call_stdcall(&mount_entry, {clean}).eax;
  }
  void unlink_z() { ASSERT_EQ(call_links(69, {gstring("\\??\\Z:")}), 0u); }
  std::string table_path() { return storage_ + "/native-cache-v1.bin"; }
  // Independent reading of the cache table: "partition:title:sequence" of in-use slots.
  std::string table() {
    spit(root_ + "/table.py",
         "import hashlib,struct,sys\n"
         "d=open(sys.argv[1],'rb').read()\n"
         "assert len(d)==120 and d[:8]==b'PLOVCCH1' and hashlib.sha256(d[:88]).digest()==d[88:]\n"
         "out=[]\n"
         "for i in range(3):\n"
         "  t,u,s,c,z=struct.unpack_from('<IIQII',d,16+24*i)\n"
         "  if u: out.append('%d:%x:%d'%(3+i,t,s))\n"
         "print(' '.join(out))\n");
    run_result r = run("python3 '" + root_ + "/table.py' '" + table_path() + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return r.output;
  }
};

TEST_F(UtilityDriveTest, SlotsAreReusedKeptAndEvicted) {
  ASSERT_EQ(mount(0xA, 0), 1u);
  uint32_t h = 0;
  ASSERT_EQ(nt_create("Z:\\scratch.bin", 0xC0100000u, 0, 2, kSyncNonDir, &h), 0u);
  ASSERT_EQ(nt_close(h), 0u);
  EXPECT_EQ(slurp(storage_ + "/Partition3/scratch.bin"), "");
  EXPECT_EQ(table(), "3:a:1\n");
  // Linked already.
  EXPECT_EQ(mount(0xA, 0), 0u);
  EXPECT_EQ(g_last_error, 0xC0000035u);
  // Clean flag 0 on its own slot keeps the files and renews the sequence.
  unlink_z();
  const std::string inode = run("stat -c %i '" + table_path() + "'").output;
  ASSERT_EQ(mount(0xA, 0), 1u);
  EXPECT_EQ(run("ls '" + storage_ + "/Partition3'").output, "scratch.bin\n");
  EXPECT_EQ(table(), "3:a:2\n");
  // The table was replaced by a renamed file, not rewritten in place.
  EXPECT_NE(run("stat -c %i '" + table_path() + "'").output, inode);
  EXPECT_EQ(run("ls '" + storage_ + "' | grep -c tmp").output, "0\n");
  unlink_z();
  ASSERT_EQ(mount(0xB, 0), 1u);
  unlink_z();
  ASSERT_EQ(mount(0xC, 0), 1u);
  unlink_z();
  EXPECT_EQ(table(), "3:a:2 4:b:3 5:c:4\n");
  // A fourth title takes the least recently used partition, cleared.
  ASSERT_EQ(run("mkdir -p '" + storage_ + "/Partition3/d/e' && touch '" + storage_ + "/Partition3/d/e/f'").status, 0);
  ASSERT_EQ(mount(0xD, 0), 1u);
  EXPECT_EQ(run("ls -A '" + storage_ + "/Partition3'").output, "");
  EXPECT_EQ(table(), "3:d:5 4:b:3 5:c:4\n");
  unlink_z();
  // The clean flag clears the title's own partition.
  ASSERT_EQ(run("touch '" + storage_ + "/Partition4/keep'").status, 0);
  ASSERT_EQ(mount(0xB, 1), 1u);
  EXPECT_EQ(run("ls -A '" + storage_ + "/Partition4'").output, "");
}

TEST_F(UtilityDriveTest, OpenFilesBlockTheClear) {
  ASSERT_EQ(mount(0xA, 0), 1u);
  uint32_t h = 0;
  ASSERT_EQ(nt_create("Z:\\busy.bin", 0xC0100000u, 0, 2, kSyncNonDir, &h), 0u);
  unlink_z();
  EXPECT_EQ(mount(0xA, 1), 0u);
  EXPECT_EQ(g_last_error, 0xC0000043u);
  ASSERT_EQ(nt_close(h), 0u);
  // The slot stayed free, so the next mount clears again.
  ASSERT_EQ(mount(0xA, 0), 1u);
  EXPECT_EQ(run("ls -A '" + storage_ + "/Partition3'").output, "");
}

TEST_F(UtilityDriveTest, DamagedTableAndRefusedTitles) {
  for (size_t size : {119u, 121u}) {
    spit(table_path(), std::string(size, 'x'));
    EXPECT_EQ(mount(0xA, 0), 0u);
    EXPECT_EQ(g_last_error, 0xC0000102u);
  }
  EXPECT_EQ(mount(0xA, 0, 0x80000000u), 0u);
  EXPECT_EQ(g_last_error, 0xC00000BBu);
  EXPECT_EQ(slurp(table_path()), std::string(121, 'x'));  // never repaired
}

TEST_F(UtilityDriveTest, RamCacheKeepsTheDriveOffTheHostDisk) {
  setenv("PLOV_PILOT_RAM_CACHE", "1", 1);
  testing::internal::CaptureStderr();
  const uint32_t eax = mount(0xA, 0);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(eax, 1u) << log;
  EXPECT_NE(log.find("[RAM CACHE] partition=3 capacity_bytes=786432000 sparse=1 fresh=1"), std::string::npos) << log;
  uint32_t h = 0, done = 0;
  ASSERT_EQ(nt_create("Z:\\ram.bin", 0xC0100000u, 0, 2, kSyncNonDir, &h), 0u);
  int64_t zero = 0;
  ASSERT_EQ(nt_write(h, {1, 2, 3, 4}, &zero, &done), 0u);
  ASSERT_EQ(nt_close(h), 0u);
  EXPECT_EQ(run("ls -A '" + storage_ + "/Partition3'").output, "");
  EXPECT_NE(access(table_path().c_str(), F_OK), 0);  // the table lives in memory
  unlink_z();
  ASSERT_EQ(mount(0xA, 0), 1u);  // same partition
  unlink_z();
  EXPECT_EQ(mount(0xB, 0), 0u);  // another partition
  EXPECT_EQ(g_last_error, 0xC00000BBu);
  // Teardown reports the RAM disk's traffic and leaves no storage root behind.
  testing::internal::CaptureStderr();
  pilot_storage_teardown();
  const std::string end = testing::internal::GetCapturedStderr();
  EXPECT_NE(end.find("[RAM CACHE] resident_bytes="), std::string::npos) << end;
  EXPECT_NE(end.find("host_cache_writes=0"), std::string::npos) << end;
  EXPECT_EQ(pilot_files_partition_root(3), nullptr);
}

TEST_F(UtilityDriveTest, RamCacheSelectionMustBeZeroOrOne) {
  plov_rig_use_threadsafe_death_tests();
  EXPECT_EXIT(
      {
        setenv("PLOV_PILOT_RAM_CACHE", "", 1);
        pilot_ram_cache_selected();
      },
      ::testing::ExitedWithCode(2), "invalid RAM cache selection");
}

}  // namespace
}  // namespace kf

namespace kf {
namespace {

// Faults of a cache table that the check must refuse, each on a valid table.
TEST(CacheTableCheck, RefusesEachFault) {
  auto sealed = [](std::vector<uint8_t> t) {
    host_hash(HOST_HASH_SHA256, nullptr, 0, t.data(), 88, t.data() + 88, 32);
    return t;
  };
  std::vector<uint8_t> valid(120, 0);
  std::memcpy(valid.data(), "PLOVCCH1", 8);
  auto slot = [](std::vector<uint8_t>& t, int i, uint32_t title, uint32_t in_use, uint64_t sequence, uint32_t cluster,
                 uint32_t zero) {
    std::memcpy(t.data() + 16 + 24 * i, &title, 4);
    std::memcpy(t.data() + 20 + 24 * i, &in_use, 4);
    std::memcpy(t.data() + 24 + 24 * i, &sequence, 8);
    std::memcpy(t.data() + 32 + 24 * i, &cluster, 4);
    std::memcpy(t.data() + 36 + 24 * i, &zero, 4);
  };
  uint64_t counter = 5;
  std::memcpy(valid.data() + 8, &counter, 8);
  slot(valid, 0, 0xA, 1, 5, 16384, 0);
  slot(valid, 2, 0xB, 1, 3, 16384, 0);
  ASSERT_EQ(pilot_cache_table_validate(sealed(valid).data(), 120), 0u);
  struct fault {
    const char* what;
    void (*apply)(std::vector<uint8_t>&);
  } const faults[] = {
      {"in use above 1", [](std::vector<uint8_t>& t) { t[20] = 2; }},
      {"nonzero last word", [](std::vector<uint8_t>& t) { t[36] = 1; }},
      {"sequence above the counter", [](std::vector<uint8_t>& t) { t[24] = 6; }},
      {"cluster bytes not 16384", [](std::vector<uint8_t>& t) { t[33] = 0; }},
      {"duplicate title", [](std::vector<uint8_t>& t) { t[64] = 0xA; }},
      {"magic", [](std::vector<uint8_t>& t) { t[0] = 'X'; }},
  };
  for (const auto& f : faults) {
    SCOPED_TRACE(f.what);
    std::vector<uint8_t> t = valid;
    f.apply(t);
    EXPECT_EQ(pilot_cache_table_validate(sealed(t).data(), 120), 0xC0000102u);
  }
  std::vector<uint8_t> unsealed = sealed(valid);
  unsealed[50] ^= 1;
  EXPECT_EQ(pilot_cache_table_validate(unsealed.data(), 120), 0xC0000102u);
  EXPECT_EQ(pilot_cache_table_validate(sealed(valid).data(), 119), 0xC0000102u);
}

}  // namespace
}  // namespace kf

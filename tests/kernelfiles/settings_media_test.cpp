// EEPROM settings and the private user settings file; the title media
// identity against sha256sum.
#include <cstring>
#include <string>

#include "tests/kernelfiles/files_rig.h"

namespace kf {
namespace {

// The count is in 32-bit words, not bytes: 12 covers the 48-byte factory section, 24 the 96-byte
// user section.
uint32_t sum_words(const uint8_t* p, int count) { return pilot_eeprom_section_sum(p, uint32_t(count)); }

// Makes a section sum to 0xFFFFFFFF by storing the complement of the sum of its other words in its
// first word. That word has to be zeroed first, or the old checksum would enter the new one.
void seal(uint8_t* section, int count) {
  std::memset(section, 0, 4);
  uint32_t checksum = ~sum_words(section, count);
  std::memcpy(section, &checksum, 4);
}

class SettingsTest : public FilesTest {
 protected:
  // Builds a 256-byte image with a factory section at 0x30..0x5F and a user section at 0x60..0xBF.
  // Both are sealed before hashing, because the identity covers the checksum words too.
  void SetUp() override {
    FilesTest::SetUp();
    mount_host_folders();
    for (int i = 0; i < 256; ++i) image_[i] = uint8_t(i * 7 + 3);
    seal(image_ + 0x30, 12);
    seal(image_ + 0x60, 24);
    host_hash(HOST_HASH_SHA256, nullptr, 0, image_, 256, identity_, 32);
    pilot_eeprom_set_startup(image_, identity_);
  }
  // Fills the guest buffer with 0xCC before the call, so a test can tell bytes the service cleared
  // from bytes it never touched. The outputs are read back whatever the status, and a null pointer
  // skips one.
  uint32_t query(uint32_t index, uint32_t length, uint32_t* type, std::vector<uint8_t>* value,
                 uint32_t* result = nullptr) {
    uint32_t t = galloc(4), v = galloc(length ? length : 4), r = galloc(4);
    std::memset(pilot_guest_ptr(v), 0xCC, length);
    uint32_t status = call_settings(24, {index, t, v, length, r});
    if (type) *type = gword(t);
    if (value) *value = gget(v, length);
    if (result) *result = gword(r);
    return status;
  }
  // Passes type 4 whatever the length. The four spare bytes keep the guest allocation above zero
  // for an empty vector.
  uint32_t save(uint32_t index, const std::vector<uint8_t>& bytes) {
    uint32_t v = galloc(uint32_t(bytes.size()) + 4);
    gput(v, bytes.data(), uint32_t(bytes.size()));
    return call_settings(29, {index, 4, v, uint32_t(bytes.size())});
  }
  std::string private_file() { return storage_ + "/user-settings.aot-private.bin"; }
  uint8_t image_[256];
  uint8_t identity_[32];
};

TEST_F(SettingsTest, QueriesReportTypesSizesAndChecksums) {
  uint32_t type = 0, result = 0;
  std::vector<uint8_t> value;
  // Index 0 is the first word after the user checksum: 0x60 + 4 = 0x64. Index 256 below reads the
  // factory section in the same way, from 0x30 + 4 = 0x34.
  ASSERT_EQ(query(0, 4, &type, &value, &result), 0u);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(result, 4u);
  EXPECT_EQ(std::memcmp(value.data(), image_ + 0x64, 4), 0);
  ASSERT_EQ(query(1, 8, &type, &value), 0u);
  EXPECT_EQ(type, 3u);
  EXPECT_EQ(std::vector<uint8_t>(value.begin() + 4, value.end()), std::vector<uint8_t>(4, 0));  // cleared past the size
  EXPECT_EQ(query(0, 2, &type, &value), 0xC0000023u);
  EXPECT_EQ(value, std::vector<uint8_t>(2, 0xCC));  // nothing written
  ASSERT_EQ(query(256, 12, &type, &value), 0u);
  EXPECT_EQ(std::memcmp(value.data(), image_ + 0x34, 12), 0);
  EXPECT_EQ(query(19, 4, &type, &value), 0xC0000034u);
  // A broken user checksum is a device data error; the factory section still answers.
  image_[0x70] ^= 1;
  pilot_eeprom_set_startup(image_, identity_);
  EXPECT_EQ(query(7, 4, &type, &value), 0xC000009Cu);
  EXPECT_EQ(query(259, 4, &type, &value), 0u);
  // Words of all ones also add up to 0xFFFFFFFF when carries are folded back in, so the sum alone
  // cannot reject this image. The status expected is accordingly not that of a broken checksum.
  std::memset(image_, 0xFF, 256);
  pilot_eeprom_set_startup(image_, identity_);
  EXPECT_EQ(query(7, 4, &type, &value), 0xC0000184u);
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP(query(261, 4, &type, &value), "EEPROM index outside pilot scope", 261);
}

TEST_F(SettingsTest, SaveWritesTheBoundPrivateFileAtomically) {
  ASSERT_EQ(save(7, {0x09, 0x04}), 0u);
  uint32_t type = 0;
  std::vector<uint8_t> value;
  // Two bytes were saved, yet the query gives the full four-byte value with the rest zeroed.
  ASSERT_EQ(query(7, 4, &type, &value), 0u);
  EXPECT_EQ(value, (std::vector<uint8_t>{0x09, 0x04, 0, 0}));
  // Index 255 returns the whole user section with its checksum word, which shows that the save
  // sealed the section again after changing it.
  ASSERT_EQ(query(255, 96, &type, &value), 0u);
  EXPECT_EQ(sum_words(value.data(), 24), 0xFFFFFFFFu);
  // The record, checked by an independent reader.
  std::string identity_hex;
  for (uint8_t b : identity_) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    identity_hex += h;
  }
  // Spells out the layout of the record: 8 bytes of magic, the identity at 8, the user section at
  // 40, and at 136 a SHA-256 of all that precedes it, 168 bytes in total. Index 7 sits at 0x30
  // within the section. The while loop folds the carries back into 32 bits.
  const std::string script =
      "import hashlib,struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "assert len(d)==168 and d[:8]==b'ZENTUSR1'\n"
      "assert d[8:40].hex()==sys.argv[2]\n"
      "assert hashlib.sha256(d[:136]).digest()==d[136:]\n"
      "s=sum(struct.unpack('<24I',d[40:136]))\n"
      "while s>>32: s=(s&0xffffffff)+(s>>32)\n"
      "assert s==0xffffffff\n"
      "assert d[40+0x30:40+0x34]==bytes([9,4,0,0])\n"
      "print(d[136:].hex())\n";
  spit(root_ + "/check.py", script);
  run_result checked = run("python3 '" + root_ + "/check.py' '" + private_file() + "' " + identity_hex);
  ASSERT_EQ(checked.status, 0) << checked.output;
  run_result digest = run("head -c 136 '" + private_file() + "' | sha256sum");
  EXPECT_EQ(digest.output.substr(0, 64) + "\n", checked.output);
  // Start-up's check accepts the record for this EEPROM and no other.
  const std::string record = slurp(private_file());
  const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
  EXPECT_EQ(pilot_user_settings_validate(bytes, record.size(), identity_), 1);
  uint8_t other[32];
  std::memcpy(other, identity_, 32);
  // A single flipped bit in the identity is enough for the record to be refused.
  other[0] ^= 1;
  EXPECT_EQ(pilot_user_settings_validate(bytes, record.size(), other), 0);
  // No temporary file is left behind.
  EXPECT_EQ(run("ls '" + storage_ + "' | grep -c new.aot-private").output, "0\n");
  // Saving without a local storage directory changes nothing.
  host_handle kept = pilot_files_storage_directory();
  // With no directory set the save must fail before it alters the value in memory as well: the
  // query below still gives 0x09, not 1.
  pilot_files_set_storage_directory(nullptr, nullptr);
  EXPECT_EQ(save(7, {1}), 0xC0000184u);
  pilot_files_set_storage_directory(kept, nullptr);
  ASSERT_EQ(query(7, 4, &type, &value), 0u);
  EXPECT_EQ(value[0], 0x09);
}

// The rename of the save fails: the previous private file stays as it was.
pilot_nt_set_information g_real_set = nullptr;
// Refuses information class 10, the rename, and forwards every other class, so the save gets as
// far as its last step. g_real_set must hold the real service before this function is installed.
uint32_t failing_rename(host_handle file, host_io_status_block* io, const void* buffer, uint32_t length,
                        uint32_t info_class) {
  if (info_class == 10) return 0xC0000022u;
  return g_real_set(file, io, buffer, length, info_class);
}

TEST_F(SettingsTest, FailedRenameKeepsTheOldFile) {
  ASSERT_EQ(save(8, {0x11}), 0u);
  const std::string before = slurp(private_file());
  ASSERT_EQ(before.size(), 168u);
  pilot_bound_file_services* s = pilot_file_services();
  g_real_set = s->set_information;
  s->set_information = &failing_rename;
  // The save reports its own status, not the 0xC0000022 that the rename returned.
  EXPECT_EQ(save(8, {0x22}), 0xC0000185u);
  // The service table is shared, so the real function goes back before anything else uses it.
  s->set_information = g_real_set;
  EXPECT_EQ(slurp(private_file()), before);
  EXPECT_EQ(run("ls '" + storage_ + "' | grep -c new.aot-private").output, "0\n");
  uint32_t type = 0;
  std::vector<uint8_t> value;
  // The value in memory must agree with the file that was kept: 0x11, not the refused 0x22.
  ASSERT_EQ(query(8, 4, &type, &value), 0u);
  EXPECT_EQ(value[0], 0x11);
}

// Gives the service the parameterless form that the rig calls; the guest arguments come from the
// list passed to the rig.
void av_entry() { pilot_av_service(2); }

TEST_F(SettingsTest, AvCapabilitiesComposeVideoFlagsAndRegion) {
  uint32_t result = galloc(4);
  ASSERT_EQ(plov_rig_call_stdcall(&av_entry, {0, 6, 0, result}).eax, 0u);
  uint32_t video, region;
  std::memcpy(&video, image_ + 0x94, 4);
  std::memcpy(&region, image_ + 0x58, 4);
  // With this image video is 0x241D160F and region is 0x8079726B. The masks leave 0x241D1000 and
  // 0x00400200, and with bit 0 set the result is 0x245D1201.
  EXPECT_EQ(gword(result), (video & 0xFFFFF000u) | (region & 0x00C00F00u) | 1u);
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_STOP(plov_rig_call(&av_entry, {0, 5, 0, result}), "unqualified native AV option", 5);
  // Flips a bit inside the factory checksum word while the user section stays valid, so one bad
  // section is enough to stop the query.
  PLOV_EXPECT_STOP(
      {
        image_[0x31] ^= 1;
        pilot_eeprom_set_startup(image_, identity_);
        plov_rig_call(&av_entry, {0, 6, 0, result});
      },
      "AV query requires valid factory/user settings", 6);
}

TEST_F(SettingsTest, ConsoleSettingsFile) {
  // Writes the magic, the identity at 8 and the region at 40, which makes 44 bytes the exact size.
  // The environment variable then points the service at the file.
  auto write_settings = [&](size_t size, uint32_t region) {
    std::string d(size, '\0');
    std::memcpy(d.data(), "PLOVSET1", 8);
    std::memcpy(d.data() + 8, identity_, 32);
    if (size >= 44) std::memcpy(d.data() + 40, &region, 4);
    spit(root_ + "/console.bin", d);
    setenv("PLOV_PILOT_CONSOLE_SETTINGS_FILE", (root_ + "/console.bin").c_str(), 1);
  };
  plov_rig_use_threadsafe_death_tests();
  // One byte too many is refused, even with the magic and identity in place.
  PLOV_EXPECT_STOP(
      {
        write_settings(45, 1);
        query(260, 4, nullptr, nullptr);
      },
      "invalid console settings version/size/identity/region", 0);
  // The size is right here, so the region is what fails: being nonzero is not enough, as 3 is
  // refused.
  PLOV_EXPECT_STOP(
      {
        write_settings(44, 3);
        query(260, 4, nullptr, nullptr);
      },
      "invalid console settings version/size/identity/region", 0);
  write_settings(44, 0x80000002u);
  uint32_t type = 0, result = 0;
  std::vector<uint8_t> value;
  // A buffer that is too short still learns the size needed, 4, through the result word.
  EXPECT_EQ(query(260, 2, &type, &value, &result), 0xC0000023u);
  EXPECT_EQ(result, 4u);
  ASSERT_EQ(query(260, 4, &type, &value, &result), 0u);
  EXPECT_EQ(type, 4u);
  EXPECT_EQ(value, (std::vector<uint8_t>{2, 0, 0, 0x80}));
}

class MediaTest : public FilesTest {};

TEST_F(MediaTest, ContentIdentityAgainstSha256sum) {
  std::string digest = run("sha256sum '" + content_ + "/default.xbe'").output.substr(0, 64);
  pilot_media_set_content(content_.c_str(), digest.c_str());
  // One byte different: wrong volume, and no root.
  std::string xbe = slurp(content_ + "/default.xbe");
  xbe[100] ^= 1;
  spit(content_ + "/default.xbe", xbe);
  // The content is checked against the digest again on each call, so a changed byte fails and
  // restoring it below makes the same call succeed.
  EXPECT_EQ(pilot_media_verify_content(), 0xC0000012u);
  EXPECT_EQ(pilot_files_title_media_root(), nullptr);
  xbe[100] ^= 1;
  spit(content_ + "/default.xbe", xbe);
  ASSERT_EQ(pilot_media_verify_content(), 0u);
  EXPECT_NE(pilot_files_title_media_root(), nullptr);
  pilot_media_set_content("", digest.c_str());
  EXPECT_EQ(pilot_media_verify_content(), 0xC0000013u);
  pilot_media_set_content((content_ + "/default.xbe").c_str(), digest.c_str());
}

TEST_F(MediaTest, MissingContentDirectory) {
  // The digest "00" could not match a SHA-256, but the path is judged first: a missing directory
  // and a file in place of a directory each have their own status, not the wrong-volume one.
  pilot_media_set_content((root_ + "/none").c_str(), "00");
  EXPECT_EQ(pilot_media_verify_content(), 0xC000003Au);
  pilot_media_set_content((content_ + "/default.xbe").c_str(), "00");
  EXPECT_EQ(pilot_media_verify_content(), 0xC0000103u);
}

// The extension is listed in lower case and the file is named .WMA, so the item count below also
// shows that matching ignores case.
TEST_F(MediaTest, ResidentMediaServeReadsAndKeepStreamingFilesOnDisk) {
  spit(content_ + "/media/music.WMA", pattern_data(3000, 5));
  std::string digest = run("sha256sum '" + content_ + "/default.xbe'").output.substr(0, 64);
  pilot_media_set_content(content_.c_str(), digest.c_str());
  ASSERT_EQ(pilot_media_verify_content(), 0u);
  const char* extensions[] = {".wma"};
  EXPECT_EQ(pilot_resident_media_configure(64, extensions, 1), 1);
  const char* bad[] = {"wma"};
  // An extension without its dot and a budget of 1537 are both refused. The item count below shows
  // that the accepted .wma setting survives these calls.
  EXPECT_EQ(pilot_resident_media_configure(64, bad, 1), 0);
  EXPECT_EQ(pilot_resident_media_configure(1537, extensions, 1), 0);
  host_memory_status memory{};
  memory.length = 64;
  ASSERT_TRUE(host_global_memory_status(&memory));
  // The threshold is 64 + 1024 = 1088 MiB, or 1140850688 bytes. The skip comes before the start,
  // so there is nothing to tear down.
  if (memory.available_physical <= (64ull + 1024) << 20) GTEST_SKIP() << "resident media need budget + 1 GiB free";
  ASSERT_EQ(pilot_resident_media_start(), 1);
  EXPECT_EQ(pilot_resident_statistics().items, 2u);  // default.xbe and a.bin; the .WMA stays on disk
  ASSERT_EQ(pilot_namespace_link("\\??\\D:", "\\Device\\Cdrom0"), 0u);
  const std::string data = slurp(content_ + "/media/a.bin");
  uint32_t h = 0, done = 0, buffer = galloc(4096);
  ASSERT_EQ(nt_open("D:\\media\\a.bin", 0x80100000u, 1, kSyncNonDir, &h), 0u);
  // Asks for 4096 bytes at 19900 in a file of 20000: the read succeeds with the 100 bytes that
  // remain.
  int64_t at = 20000 - 100;
  ASSERT_EQ(nt_read(h, buffer, 4096, &at, &done), 0u);
  EXPECT_EQ(done, 100u);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(buffer), data.data() + 19900, 100), 0);
  at = 20000;
  EXPECT_EQ(nt_read(h, buffer, 4096, &at, &done), 0xC0000011u);
  // The read at the end of the file returned no data and is not counted as served.
  EXPECT_EQ(pilot_resident_statistics().served_reads, 1u);
  // The position moved as a host read would have moved it.
  ASSERT_EQ(nt_read(h, buffer, 10, nullptr, &done), 0xC0000011u);
  EXPECT_EQ(nt_close(h), 0u);
  // No intermediate buffering never uses the resident copy.
  ASSERT_EQ(nt_open("D:\\media\\a.bin", 0x80100000u, 1, kSyncNonDir | 0x8, &h), 0u);
  at = 0;
  ASSERT_EQ(nt_read(h, buffer, 4096, &at, &done), 0u);
  // The read succeeded but the count is still 1, so its bytes did not come from the resident copy.
  EXPECT_EQ(pilot_resident_statistics().served_reads, 1u);
  EXPECT_EQ(nt_close(h), 0u);
  pilot_resident_teardown();
}

}  // namespace
}  // namespace kf

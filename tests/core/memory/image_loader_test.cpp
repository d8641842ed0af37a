// Executable image loading: headers and preload sections, kernel import
// binding with the save-signing key file, and the section residency tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "runtime/core/guest_context.h"
#include "runtime/core/host/host_platform.h"
#include "runtime/core/memory/guest_memory.h"
#include "tests/support/road_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/guest_rig.h"

namespace {

std::vector<uint8_t> sha256(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(32);
  host_hash(HOST_HASH_SHA256, nullptr, 0, data.data(), data.size(), out.data(), 32);
  return out;
}

// An image with one writable preload section holding the import slots at
// 0x11000 and one read-only preload section of raw size 0.
road_xbe slot_image() {
  // Each row gives flags, guest address, virtual size and raw size. The second section ends at
  // 0x13800, inside the image's 0x10000 to 0x13FFF.
  return road_make_xbe(0x10000, 0x4000, {{0x03, 0x11000, 0x1000, 0x40}, {0x02, 0x12000, 0x1800, 0}});
}

// Layout: 8 bytes of magic, the image digest at 8, the EEPROM digest at 40 and 288 key bytes from
// 72. A null eeprom leaves its digest zero.
std::vector<uint8_t> key_file(const std::vector<uint8_t>& xbe, const std::vector<uint8_t>* eeprom) {
  std::vector<uint8_t> k(360);
  std::memcpy(k.data(), "PLOVKEY1", 8);
  auto x = sha256(xbe);
  std::memcpy(k.data() + 8, x.data(), 32);
  if (eeprom) {
    auto e = sha256(*eeprom);
    std::memcpy(k.data() + 40, e.data(), 32);
  }
  // Each key byte is its own file offset modulo 256, so a misplaced copy shows up in a comparison.
  for (int i = 72; i < 360; ++i) k[i] = uint8_t(i);
  return k;
}

// Registers a fresh two-section image before each test. The bytes stay in image_ so that a test
// can hash exactly what was registered and build a matching key file.
class ImageLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    plov_rig_use_threadsafe_death_tests();
    plov_rig_reserve();
    plov_rig_thread_context();
    dir_ = folder_.path();
    image_ = slot_image();
    pilot_xbe_set_image(image_.bytes.data(), image_.bytes.size());
  }
  // Rewrites the same keys.bin on each call, so the latest bytes replace the earlier ones and take
  // effect at the next load.
  void use_keys(const std::vector<uint8_t>& bytes) {
    setenv("PLOV_PILOT_SAVE_KEYS_FILE", road_write_file(dir_ + "/keys.bin", bytes).c_str(), 1);
  }
  void load(const std::vector<pilot_kernel_import_row>& rows) { pilot_image_load(rows.data(), rows.size()); }
  // A death test's child, started again, finds its parent's folder.
  plov_support::temp_folder folder_ =
      plov_support::temp_folder::shared("PLOV_IMAGE_LOADER_TEST_FOLDER", "plov-image-loader");
  std::string dir_;
  road_xbe image_;
};

const std::vector<pilot_kernel_import_row> k_rows = {
    {0x11000, 128, "KeQuerySystemTime"},   {0x11004, 47, "HalRegisterShutdownNotification"},
    {0x11008, 164, "LaunchDataPage"},      {0x1100C, 259, "PsThreadObjectType"},
    {0x11010, 322, "XboxHardwareInfo"},    {0x11014, 323, "XboxHDKey"},
    {0x11018, 325, "XboxSignatureKey"},    {0x1101C, 354, "XboxAlternateSignatureKeys"},
    {0x11020, 356, "HalBootSMCVideoMode"},
};

TEST_F(ImageLoader, BindsSlotsAndFillsDataPages) {
  use_keys(key_file(image_.bytes, nullptr));
  ::testing::internal::CaptureStderr();
  load(k_rows);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Entries run parallel to k_rows. The two function imports get 0xFE000000 plus four times the
  // ordinal, so 47 gives 0xFE0000BC; the data imports get addresses in the 0xE7000000 pages.
  const uint32_t expected[] = {0xFE000000u + 4 * 128,
                               0xFE000000u + 4 * 47,
                               0xE7003000,
                               0xE7005000,
                               0xE7000000,
                               0xE7006000,
                               0xE7006010,
                               0xE7006020,
                               0xE7004000};
  for (size_t i = 0; i < k_rows.size(); ++i)
    EXPECT_EQ(pilot_guest_read_u32(k_rows[i].slot_address), expected[i]) << k_rows[i].export_name;
  EXPECT_EQ(pilot_guest_read_u32(0xE7008000), 0xE7008000u);
  EXPECT_EQ(pilot_guest_read_u32(0xE7008004), 0xE7008000u);
  EXPECT_EQ(pilot_guest_read_u32(0xE7004000), 6u);
  EXPECT_EQ(pilot_guest_read_u32(0xE7000004), 0xB1A1u);
  // The three key exports lie back to back at offsets 0, 0x10 and 0x20, in file order. Guest byte
  // 0x10 is file byte 88, and the expected value wraps to 0 at i = 184.
  for (uint32_t i = 0; i < 288; ++i) ASSERT_EQ(*pilot_guest_ptr(0xE7006000 + i), uint8_t(72 + i)) << i;
  EXPECT_NE(log.find("[SAVE SIGNING] source-bound title and console keys; values suppressed"), std::string::npos);
  EXPECT_NE(log.find("[LOAD] 2 preload sections; 0 deferred sections"), std::string::npos);
  // These are 72 to 75, the values key_file puts in the first four key bytes.
  EXPECT_EQ(log.find("\x48\x49\x4a\x4b"), std::string::npos);  // no key bytes in the log
  // The preload section of raw size 0 is committed zero memory.
  EXPECT_EQ(road_page_permissions(0x12000), "rw-p");
  EXPECT_EQ(pilot_guest_read_u32(0x12400), 0u);
  // Headers are in guest memory, with the reference counts written.
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(0x10000), "XBEH", 4), 0);
  EXPECT_EQ(pilot_guest_read_u32(image_.header_table + 24), 1u);
  EXPECT_EQ(pilot_residency.section_count, 2u);
  // Counts are indexed by page from the image base 0x10000, so index 2 is page 0x12000. That
  // section counts although its raw size is 0.
  EXPECT_EQ(pilot_residency.page_counts[0], 1u);  // header page
  EXPECT_EQ(pilot_residency.page_counts[1], 1u);
  EXPECT_EQ(pilot_residency.page_counts[2], 1u);
}

TEST_F(ImageLoader, KeyFileRefusals) {
  std::vector<uint8_t> eeprom(256, 0x5A);
  struct row {
    const char* message;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> longer = key_file(image_.bytes, nullptr);
  longer.push_back(0);
  std::vector<uint8_t> magic = key_file(image_.bytes, nullptr);
  // Changes the final '1' of the magic and leaves the size and digests valid, so only the version
  // check can refuse the file.
  magic[7] = '2';
  std::vector<uint8_t> other_xbe = key_file(image_.bytes, nullptr);
  other_xbe[8] ^= 1;
  const row rows[] = {
      {"invalid private signing input size", longer},
      {"invalid private signing input size", std::vector<uint8_t>(359)},
      {"invalid private signing input version", magic},
      {"signing input belongs to another XBE", other_xbe},
  };
  // The expected value 323 is the ordinal of XboxHDKey, the first key import in k_rows.
  for (const row& r : rows) {
    use_keys(r.bytes);
    PLOV_EXPECT_STOP(load(k_rows), r.message, 323) << r.message;
  }
  unsetenv("PLOV_PILOT_SAVE_KEYS_FILE");
  PLOV_EXPECT_STOP(load(k_rows), "missing private signing inputs; run tools/native_save_keys", 323);
  // Without an EEPROM the EEPROM digest is not compared; with one it is.
  use_keys(key_file(image_.bytes, nullptr));
  pilot_image_set_eeprom(eeprom.data());
  PLOV_EXPECT_STOP(load(k_rows), "signing input belongs to another EEPROM", 323);
  use_keys(key_file(image_.bytes, &eeprom));
  // The accepted load comes last because a death test's child replays the test up to its own
  // statement and would also run a load placed earlier.
  load(k_rows);
  EXPECT_EQ(pilot_guest_read_u32(0x11014), 0xE7006000u);
}

// Key material is demanded only when a key export is imported; a lone function import binds with
// the variable unset.
TEST_F(ImageLoader, NoKeyImportsNeedNoKeyFile) {
  unsetenv("PLOV_PILOT_SAVE_KEYS_FILE");
  load({{0x11000, 128, "KeQuerySystemTime"}});
  EXPECT_EQ(pilot_guest_read_u32(0x11000), 0xFE000200u);
}

// Residency tables of synthetic images.
std::vector<road_section> many_sections(uint32_t count) {
  std::vector<road_section> s;
  // One page of headers is not enough for large tables: start the sections
  // after the grown header block.
  const uint32_t start = 0x10000 + uint32_t(((0x200 + 56 * count + 4 * count) + 0xFFF) & ~0xFFFu);
  // Sections are 16 bytes each, end to end and not preloaded. For 4096 of them the tables end at
  // 0x3C200, rounded to 0x3D000, so the first section starts at 0x4D000.
  for (uint32_t i = 0; i < count; ++i) s.push_back({0, start + 0x10 * i, 0x10, 0});
  return s;
}

// Replaces the image registered by SetUp and maps it before building the tables. Imports are not
// bound, so no key file is needed.
void build(const road_xbe& x) {
  pilot_xbe_set_image(x.bytes.data(), x.bytes.size());
  pilot_image_map_sections();
  pilot_image_build_residency();
}

// (Each death test re-runs its test up to the statement, so a table that
// was built earlier in the same test would already exist there.)
TEST_F(ImageLoader, ResidencyLimitsAndRanges) {
  road_xbe too_many = road_make_xbe(0x10000, 0x200000, many_sections(4097));
  PLOV_EXPECT_STOP(build(too_many), "invalid section residency initialization", 4097);
  // The section itself ends at 0x5FFF1100; it is the image size that carries the range past
  // 0x60000000, to 0x60010000.
  road_xbe high = road_make_xbe(0x5FFF0000, 0x20000, {{0, 0x5FFF1000, 0x100, 0}});
  PLOV_EXPECT_STOP(build(high), "invalid image residency range", 0x5FFF0000);
  road_xbe largest = road_make_xbe(0x10000, 0x200000, many_sections(4096));
  build(largest);
  EXPECT_EQ(pilot_residency.section_count, 4096u);
}

TEST_F(ImageLoader, TouchingSectionsAreAccepted) {
  // The first section's end, 0x11000 + 0x800, equals the second's start. Ends are exclusive, so no
  // byte is shared.
  road_xbe touching = road_make_xbe(0x10000, 0x4000, {{0x02, 0x11000, 0x800, 0x10}, {0x02, 0x11800, 0x800, 0x10}});
  build(touching);
  EXPECT_EQ(pilot_residency.page_counts[1], 2u);  // both preloaded sections touch page 0x11000
}

TEST_F(ImageLoader, ResidencyRefusals) {
  // The first section's last byte is 0x117FF, where the second starts, so a single shared byte is
  // enough to be refused. The reported 1 matches the second section's index.
  road_xbe overlap = road_make_xbe(0x10000, 0x4000, {{0, 0x11000, 0x800, 0}, {0, 0x117FF, 0x10, 0}});
  PLOV_EXPECT_STOP(build(overlap), "overlapping section byte ranges", 1);
  road_xbe empty = road_make_xbe(0x10000, 0x4000, {{0, 0x11000, 0, 0}});
  PLOV_EXPECT_STOP(build(empty), "invalid section payload/range", 0);
  road_xbe counter = road_make_xbe(0x10000, 0x4000, {{0, 0x11000, 0x10, 0}});
  // This is the last byte of the header page, so a counter wider than one byte would run into the
  // section at 0x11000. It is patched into the first section header, at file offset 0x200.
  const uint32_t bad = 0x10FFF;
  std::memcpy(&counter.bytes[0x200 + 28], &bad, 4);
  PLOV_EXPECT_STOP(build(counter), "section boundary counter outside image headers", bad);
  // The raw size 0x20 exceeds the virtual size 0x10. This refusal reports the section's address,
  // not its index.
  road_xbe payload = road_make_xbe(0x10000, 0x4000, {{0x02, 0x11000, 0x10, 0x20}});
  PLOV_EXPECT_STOP(build(payload), "invalid section payload", 0x11000);
}

}  // namespace

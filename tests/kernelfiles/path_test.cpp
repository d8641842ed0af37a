// Guest path translation and namespace links.
#include <cstring>
#include <string>

#include "tests/kernelfiles/files_rig.h"

namespace kf {
namespace {

// Each test starts on top of the base rig with host folders mounted. The base SetUp has to be
// called by hand, because an override replaces it.
class PathTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    mount_host_folders();
  }
  struct translated {
    uint32_t status;
    host_handle root;
    uint32_t writable;
    std::string relative;
  };
  // Value-initialising t leaves root null and writable 0 unless the call writes them, which the
  // failure rows below rely on. The out buffer starts uninitialised, so it is read only when
  // status is 0. Narrowing each unit to char is enough because non-ASCII names are expected to
  // stop instead of translating.
  translated translate(const std::string& name, uint32_t root_directory = 0) {
    host_wchar out[1024];
    translated t{};
    t.status = pilot_file_translate_path(gattributes(name, root_directory), out, &t.root, &t.writable);
    for (size_t i = 0; t.status == 0 && out[i]; ++i) t.relative.push_back(char(out[i]));
    return t;
  }
};

TEST_F(PathTest, ResolvesLinksDevicesAndRelativeParts) {
  ASSERT_EQ(pilot_namespace_link("\\??\\T:", "\\Device\\Harddisk0\\Partition1\\"), 0u);
  // Rows pin the spelling as well as the target: case and a trailing separator survive, and the
  // doubled one in Partition5\a\\b collapses to a\b, yet one straight after the drive (D:\\a) is
  // refused. Parts that are "." or "..", or that end in a dot or a space, are refused too.
  struct row {
    const char* name;
    uint32_t root_directory;
    uint32_t status;
    int partition;  // -1: title media, 0: no root
    const char* relative;
  } const rows[] = {
      {"D:\\media\\a.bin", 0, 0, -1, "media\\a.bin"},
      {"d:\\MEDIA\\a.bin", 0, 0, -1, "MEDIA\\a.bin"},
      {"media\\a.bin", 0xFFFFFFFDu, 0x80000000u, 0, ""},  // "\??\media..." names no link
      {"D:\\media\\", 0, 0, -1, "media\\"},
      {"\\Device\\Cdrom0", 0, 0, -1, ""},
      {"\\Device\\Harddisk0\\Partition1", 0, 0, 1, ""},
      {"\\Device\\Harddisk0\\Partition5\\a\\\\b", 0, 0, 5, "a\\b"},
      {"T:\\save\\x.dat", 0, 0, 1, "save\\x.dat"},  // target ends in '\': one separator
      {"D:\\media\\..\\default.xbe", 0, 0xC0000033u, 0, ""},
      {"D:\\.\\a", 0, 0xC0000033u, 0, ""},
      {"D:\\name.", 0, 0xC0000033u, 0, ""},
      {"D:\\name \\b", 0, 0xC0000033u, 0, ""},
      {"D:\\\\a", 0, 0xC0000033u, 0, ""},
      {"D:\\a*b", 0, 0xC0000033u, 0, ""},
      {"D:\\a/b", 0, 0xC0000033u, 0, ""},
      {"D:\\a\x01", 0, 0xC0000033u, 0, ""},
      {"Q:\\a", 0, 0xC000003Au, 0, ""},
      {"\\Device\\Floppy0\\a", 0, 0xC000003Au, 0, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    translated t = translate(r.name, r.root_directory);
    // 0x80000000 is a marker used only in this table, not an expected result. Its row must return
    // 0xC000003A, and the other columns are not compared.
    if (r.status == 0x80000000u) {
      EXPECT_EQ(t.status, 0xC000003Au);
      continue;
    }
    EXPECT_EQ(t.status, r.status);
    if (r.status) {
      EXPECT_EQ(t.root, nullptr);
      continue;
    }
    // For a partition, writable carries its number, so Partition5 gives 5; title media gives 0.
    if (r.partition < 0) {
      EXPECT_EQ(t.root, pilot_files_title_media_root());
      EXPECT_EQ(t.writable, 0u);
    } else {
      EXPECT_EQ(t.root, pilot_files_partition_root(uint32_t(r.partition)));
      EXPECT_EQ(t.writable, uint32_t(r.partition));
    }
    EXPECT_EQ(t.relative, r.relative);
  }
}

TEST_F(PathTest, LinkLoopAndNameRules) {
  // L: is accepted before M: exists, and M: may close the circle, so creating a link checks
  // neither. The loop shows up only in translation, which must end with a status.
  ASSERT_EQ(pilot_namespace_link("\\??\\L:", "\\??\\M:"), 0u);
  ASSERT_EQ(pilot_namespace_link("\\??\\M:", "\\??\\L:"), 0u);
  EXPECT_EQ(translate("L:\\x").status, 0xC0000039u);
  // D: is already linked at this point, so the lower-case spelling counts as a duplicate.
  EXPECT_EQ(pilot_namespace_link("\\??\\d:", "\\Device\\Cdrom0"), 0xC0000035u);  // case-insensitive collision
  EXPECT_EQ(pilot_namespace_link("x", "\\Device\\Cdrom0"), 0xC0000033u);
  EXPECT_EQ(translate("", 0).status, 0xC0000033u);
}

TEST_F(PathTest, RootDirectoryHandleKeepsItsMediaAndValidation) {
  uint32_t dir = 0;
  ASSERT_EQ(nt_open("D:\\media", 0x80100001u, 1, 0x21, &dir), 0u);
  // The result is relative to the opened directory: "a.bin" here, not "media\a.bin" as with a full
  // name.
  translated t = translate("a.bin", dir);
  EXPECT_EQ(t.status, 0u);
  EXPECT_EQ(t.writable, 0u);
  EXPECT_EQ(t.relative, "a.bin");
  EXPECT_EQ(translate("..\\default.xbe", dir).status, 0xC0000033u);
  EXPECT_EQ(translate("a.bin", 0x50FFFFFFu).status, 0xC0000008u);
  EXPECT_EQ(nt_close(dir), 0u);
}

TEST_F(PathTest, NonAsciiAndUnmountedPartitionsStop) {
  plov_rig_use_threadsafe_death_tests();
  // Bytes above 0x7F stop the program, unlike the control character \x01 in the table, which only
  // returns a status.
  PLOV_EXPECT_STOP(translate("D:\\caf\xc3\xa9"), "non-ASCII guest media path needs Xbox character mapping", 202);
  PLOV_EXPECT_STOP(translate("\\Device\\Harddisk0\\Partition6\\a"), "unmounted raw/extended HDD partition", 202);
  PLOV_EXPECT_STOP(translate("\\Device\\Harddisk0\\Partition12"), "unmounted raw/extended HDD partition", 202);
  // Calls the translator directly because translate() cannot pass a third argument to gattributes.
  PLOV_EXPECT_STOP(
      {
        host_wchar out[1024];
        host_handle root;
        uint32_t writable;
        pilot_file_translate_path(gattributes("D:\\a", 0, 0), out, &root, &writable);
      },
      "file object attributes unsupported", 0);
  // Partition 2 with its root cleared stops with a different message from partitions 6 and 12.
  PLOV_EXPECT_STOP(
      {
        pilot_files_set_partition_root(2, nullptr);
        translate("\\Device\\Harddisk0\\Partition2\\a");
      },
      "HDD access requires a mounted local storage directory", 2);
}

TEST_F(PathTest, LinkObjectsOpenQueryAndClose) {
  // Create "\??\Y:" through the guest export, then open and query it.
  uint32_t status = call_links(67, {gstring("\\??\\Y:"), gstring("\\Device\\Harddisk0\\Partition3")});
  ASSERT_EQ(status, 0u);
  const std::string target = "\\Device\\Harddisk0\\Partition3";
  uint32_t out = galloc(4);
  ASSERT_EQ(call_links(203, {out, gattributes("\\??\\y:")}), 0u);
  const uint32_t handle = gword(out);
  EXPECT_EQ(handle & 0xF0000000u, 0x60000000u);

  // Exactly as long as the target: all of it, no terminator, success.
  uint32_t buffer = galloc(64);
  // The fill makes a stray terminator visible: the target is 28 bytes, 29 are read back, and the
  // last must still be 0xCC.
  std::memset(pilot_guest_ptr(buffer), 0xCC, 64);
  uint32_t cs = galloc(8);
  // The counted string is 8 bytes: 16-bit length at 0, 16-bit maximum at 2, 32-bit buffer address
  // at 4.
  uint16_t zero = 0, maximum = uint16_t(target.size());
  gput(cs, &zero, 2);
  gput(cs + 2, &maximum, 2);
  gput(cs + 4, &buffer, 4);
  uint32_t returned = galloc(4);
  EXPECT_EQ(call_links(215, {handle, cs, returned}), 0u);
  EXPECT_EQ(gword(returned), target.size());
  auto got = gget(buffer, uint32_t(target.size()) + 1);
  EXPECT_EQ(std::string(got.begin(), got.end() - 1), target);
  EXPECT_EQ(got.back(), 0xCC);
  // One byte short: what fits, and 0xC0000023.
  maximum = uint16_t(target.size() - 1);
  gput(cs + 2, &maximum, 2);
  // Passing 0 for the returned length is accepted. The length field must now drop from 28 to 27.
  EXPECT_EQ(call_links(215, {handle, cs, 0}), 0xC0000023u);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(pilot_guest_ptr(cs)), target.size() - 1);

  // A deleted link keeps its open handle; the slot is not reused while it is open.
  EXPECT_EQ(call_links(69, {gstring("\\??\\Y:")}), 0u);
  EXPECT_EQ(call_links(69, {gstring("\\??\\Y:")}), 0xC0000034u);
  // The maximum is still 27, so getting the short-buffer status again shows that the handle still
  // reaches the old target after the delete.
  EXPECT_EQ(call_links(215, {handle, cs, 0}), 0xC0000023u);
  EXPECT_EQ(pilot_namespace_close(handle), 0u);
  EXPECT_EQ(pilot_namespace_close(handle), 0xC0000008u);
  ASSERT_EQ(call_links(67, {gstring("\\??\\Y:"), gstring("\\Device\\Cdrom0")}), 0u);
  ASSERT_EQ(call_links(203, {out, gattributes("\\??\\Y:")}), 0u);
  // The comparison is strict so that a stale copy of the closed handle cannot match the new link.
  EXPECT_GT(gword(out), handle);  // never reused
}

}  // namespace
}  // namespace kf

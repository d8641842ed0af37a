// The same guest file operations on a hard-disk image made by the storage
// tests' FATX writer (raw and QCOW2), read back with that reader and checked
// with qemu-img.
#include <unistd.h>

#include <cstring>
#include <string>

#include "storage/zent_storage.h"
#include "tests/kernelfiles/files_rig.h"

namespace kf {
namespace {

constexpr uint32_t kReadWrite = 0xC0100000u;

std::string tool() { return std::string("python3 '") + PLOV_SOURCE_DIR + "/tests/storage/fatx_tool.py'"; }

class StorageFilesTest : public FilesTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    raw_ = root_ + "/disk.img";
    spit(root_ + "/layout.json", R"({"partitions": {"1": {"root": [{"name": "saves", "dir": true, "children": [)"
                                 R"({"name": "old.sav", "data": "hello"}]}]}}})");
    ASSERT_EQ(run(tool() + " mkdisk '" + raw_ + "' '" + root_ + "/layout.json'").status, 0);
    image_ = raw_;
    if (std::string(GetParam()) == "qcow2") {
      image_ = root_ + "/disk.qcow2";
      ASSERT_EQ(run("qemu-img convert -f raw -O qcow2 '" + raw_ + "' '" + image_ + "' && rm '" + raw_ + "'").status, 0);
    }
    char error[256] = {};
    disk_ = zent_storage_open(image_.c_str(), 1, error, sizeof error);
    ASSERT_NE(disk_, nullptr) << error;
    host_handle storage = open_host_directory(storage_);
    auto w = wide(storage_);
    pilot_files_set_storage_directory(storage, w.data());
    for (uint32_t p = 1; p <= 5; ++p) {
      uint64_t root = 0;
      uint32_t information = 0;
      ASSERT_EQ(zent_storage_file_open(disk_, p, 0, "", 0x1000A1, 7, 0x21, 1, 0, 0, &root, &information), 0u);
      host_handle placeholder = host_create_event_w(nullptr, 1, 1, nullptr);
      ASSERT_EQ(pilot_storage_bind_root(p, placeholder, root, disk_), 1);
    }
    pilot_storage_set_image_disk(disk_);
    pilot_files_use_storage();
  }
  // Closes everything and reads partition 1 back as the Python reader lists it.
  std::string finish_and_list() {
    pilot_storage_teardown();  // a second teardown finds nothing mounted
    if (image_ != raw_) {
      run_result check = run("qemu-img check '" + image_ + "'");
      EXPECT_EQ(check.status, 0) << check.output;
      EXPECT_EQ(run("qemu-img convert -f qcow2 -O raw '" + image_ + "' '" + raw_ + "'").status, 0);
    }
    run_result listing = run(tool() + " list '" + raw_ + "' 1");
    EXPECT_EQ(listing.status, 0) << listing.output;
    return listing.output;
  }
  std::string raw_, image_;
  zent_storage_disk* disk_ = nullptr;
};

TEST_P(StorageFilesTest, GuestOperationsReadBackWithTheReader) {
  const std::string data = pattern_data(40000, 9);
  uint32_t h = 0, done = 0, information = 0;
  ASSERT_EQ(
      nt_create("\\Device\\Harddisk0\\Partition1\\saves\\new.sav", kReadWrite, 0, 2, kSyncNonDir, &h, &information),
      0u);
  EXPECT_EQ(information, 2u);
  ASSERT_EQ(nt_write(h, std::vector<uint8_t>(data.begin(), data.end()), nullptr, &done), 0u);
  EXPECT_EQ(done, 40000u);
  // Read at the current position after setting it (class 14), then network-open information.
  uint32_t iosb = galloc(8), info = galloc(64), buffer = galloc(1000);
  int64_t position = 30000;
  gput(info, &position, 8);
  ASSERT_EQ(call_file(226, {h, iosb, info, 8, 14}), 0u);
  ASSERT_EQ(nt_read(h, buffer, 1000, nullptr, &done), 0u);
  EXPECT_EQ(done, 1000u);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(buffer), data.data() + 30000, 1000), 0);
  ASSERT_EQ(call_file(211, {h, iosb, info, 56, 34}), 0u);
  int64_t end;
  std::memcpy(&end, pilot_guest_ptr(info + 40), 8);
  EXPECT_EQ(end, 40000);
  // Basic information with a creation time in 1999 changes nothing.
  host_calendar c{1999, 6, 0, 1, 12, 0, 0, 0};
  uint64_t t1999 = 0;
  ASSERT_TRUE(host_calendar_to_file_time(&c, &t1999));
  uint8_t basic[40] = {};
  std::memcpy(basic, &t1999, 8);
  gput(info, basic, 40);
  EXPECT_EQ(call_file(226, {h, iosb, info, 40, 4}), 0xC000000Du);
  ASSERT_EQ(nt_close(h), 0u);

  // Enumerate with a mask; delete the old file through delete on close.
  uint32_t dir = 0;
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\saves", 0x80100001u, 3, 0x21, &dir), 0u);
  std::string names;
  for (bool first = true;; first = false) {
    dir_result r = nt_query_directory(dir, first ? "*.sav" : nullptr, first);
    if (r.status) {
      EXPECT_EQ(r.status, 0x80000006u);
      break;
    }
    names += r.name + ";";
  }
  EXPECT_EQ(names, "old.sav;new.sav;");
  ASSERT_EQ(nt_close(dir), 0u);
  ASSERT_EQ(nt_create("\\Device\\Harddisk0\\Partition1\\saves\\old.sav", kReadWrite | 0x10000, 0, 1,
                      kSyncNonDir | 0x1000, &h),
            0u);
  ASSERT_EQ(nt_close(h), 0u);
  // Volume size of a partition in 16 KiB units.
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1", 0x80100001u, 3, 0x21, &dir), 0u);
  ASSERT_EQ(call_file(218, {dir, iosb, info, 24, 3}), 0u);
  EXPECT_EQ(gword(info + 16), 32u);
  EXPECT_EQ(gword(info + 20), 512u);
  ASSERT_EQ(nt_close(dir), 0u);
  EXPECT_EQ(pilot_files_open_count(), 0u);

  pilot_storage_teardown();
  // Read back with the library alone.
  char error[256] = {};
  zent_storage_disk* again = zent_storage_open(image_.c_str(), 0, error, sizeof error);
  ASSERT_NE(again, nullptr) << error;
  uint64_t file = 0;
  uint32_t opened = 0;
  ASSERT_EQ(zent_storage_file_open(again, 1, 0, "saves\\new.sav", 0x80100000u, 1, 0x60, 1, 0, 0, &file, &opened), 0u);
  std::string back(40000, '\0');
  uint32_t got = 0;
  ASSERT_EQ(zent_storage_file_read(again, file, 0, back.data(), 40000, &got), 0u);
  EXPECT_EQ(got, 40000u);
  EXPECT_TRUE(back == data);
  zent_storage_file_close(again, file);
  zent_storage_destroy(again);
  spit(root_ + "/expect.bin", data);
  std::string digest = run("sha256sum '" + root_ + "/expect.bin'").output.substr(0, 64);
  std::string listing = finish_and_list();
  EXPECT_NE(listing.find("F\tsaves\\new.sav\t"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\t40000\t" + digest), std::string::npos) << listing;
  EXPECT_EQ(listing.find("old.sav"), std::string::npos) << listing;
}

// The library refuses to delete a directory that is not empty when its last
// handle closes; the close still ends the handle, and the directory stays
// as it was and opens again, even exclusively (no record of it is left).
TEST_P(StorageFilesTest, RefusedDeleteOnCloseLeavesTheDirectoryUsable) {
  constexpr uint32_t kListDelete = 0x80110001u, kDirectory = 0x21, kDeleteOnClose = 0x1000;
  uint32_t dir = 0;
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\saves", kListDelete, 7, kDirectory | kDeleteOnClose, &dir), 0u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(nt_close(dir), 0u);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[STORAGE] close failed handle="), std::string::npos) << log;
  EXPECT_NE(log.find("status=c0000101"), std::string::npos) << log;
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\saves", 0x80100001u, 0, kDirectory, &dir), 0u);
  dir_result entry = nt_query_directory(dir, nullptr, true);
  EXPECT_EQ(entry.status, 0u);
  EXPECT_EQ(entry.name, "old.sav");
  ASSERT_EQ(nt_close(dir), 0u);
  // The same again, now with nothing in the way: the directory goes.
  uint32_t file = 0;
  ASSERT_EQ(nt_create("\\Device\\Harddisk0\\Partition1\\saves\\old.sav", kReadWrite | 0x10000, 0, 1,
                      kSyncNonDir | kDeleteOnClose, &file),
            0u);
  ASSERT_EQ(nt_close(file), 0u);
  ASSERT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\saves", kListDelete, 7, kDirectory | kDeleteOnClose, &dir), 0u);
  ASSERT_EQ(nt_close(dir), 0u);
  EXPECT_EQ(nt_open("\\Device\\Harddisk0\\Partition1\\saves", 0x80100001u, 7, kDirectory, &dir), 0xC0000034u);
  const std::string listing = finish_and_list();
  EXPECT_EQ(listing.find("saves"), std::string::npos) << listing;
}

TEST_P(StorageFilesTest, RenameAndServiceFallbacks) {
  pilot_bound_file_services* s = pilot_file_services();
  host_handle root = pilot_files_partition_root(1);
  host_handle file = nullptr;
  host_io_status_block io{};
  const std::vector<host_wchar> name = wide("saves\\tmp.sav");
  ASSERT_EQ(pilot_host_create_file(root, name.data(), kReadWrite | 0x10000, 0, 0x60, 2, 0x80, nullptr, &file, &io), 0u);
  EXPECT_TRUE(pilot_storage_is_bound(file));
  int64_t zero = 0;
  ASSERT_EQ(s->write(file, nullptr, nullptr, nullptr, &io, "abc", 3, &zero, nullptr), 0u);
  uint32_t granted = 0;
  ASSERT_EQ(s->query_information(file, &io, &granted, 4, 8), 0u);
  EXPECT_NE(granted & 0x2u, 0u);  // the widened access of the handle
  // Rename with replace over the existing save, relative to the partition root.
  const char target[] = "saves\\old.sav";
  alignas(8) uint8_t rename[20 + sizeof target * sizeof(host_wchar)] = {};
  uint32_t replace = 1, bytes = uint32_t((sizeof target - 1) * 2);
  std::memcpy(rename, &replace, 4);
  std::memcpy(rename + 8, &root, sizeof root);
  std::memcpy(rename + 16, &bytes, 4);
  for (size_t i = 0; i < sizeof target; ++i) reinterpret_cast<host_wchar*>(rename + 20)[i] = host_wchar(target[i]);
  ASSERT_EQ(s->set_information(file, &io, rename, sizeof rename, 10), 0u);
  // A rename whose root directory is a host handle is refused.
  host_handle host_dir = open_host_directory(storage_);
  std::memcpy(rename + 8, &host_dir, sizeof host_dir);
  EXPECT_EQ(s->set_information(file, &io, rename, sizeof rename, 10), 0xC000000Du);
  EXPECT_EQ(pilot_close_handle(file), 1);
  // Host handles still reach the host services.
  host_handle host_file = nullptr;
  const std::vector<host_wchar> host_name = wide("plain.txt");
  ASSERT_EQ(pilot_host_create_file(host_dir, host_name.data(), kReadWrite, 0, 0x60, 2, 0x80, nullptr, &host_file, &io),
            0u);
  EXPECT_FALSE(pilot_storage_is_bound(host_file));
  ASSERT_EQ(s->write(host_file, nullptr, nullptr, nullptr, &io, "host", 4, &zero, nullptr), 0u);
  EXPECT_EQ(pilot_close_handle(host_file), 1);
  EXPECT_EQ(slurp(storage_ + "/plain.txt"), "host");
  // A 64-byte directory record: no name characters, 0x80000005, and the enumeration moves on.
  alignas(8) uint8_t record[64];
  host_handle saves = nullptr;
  const std::vector<host_wchar> saves_name = wide("saves");
  ASSERT_EQ(pilot_host_open_file(root, saves_name.data(), 0x100001, 7, 0x21, &saves, &io), 0u);
  EXPECT_EQ(s->query_directory(saves, nullptr, nullptr, nullptr, &io, record, 64, 1, 1, nullptr, 1), 0x80000005u);
  EXPECT_EQ(io.information, 64u);
  uint32_t name_bytes;
  std::memcpy(&name_bytes, record + 60, 4);
  EXPECT_EQ(name_bytes, 2 * std::strlen("old.sav"));
  EXPECT_EQ(s->query_directory(saves, nullptr, nullptr, nullptr, &io, record, 64, 1, 1, nullptr, 0), 0x80000006u);
  EXPECT_EQ(pilot_close_handle(saves), 1);
  // Time words round trip and their limits.
  uint16_t words[2];
  host_calendar c{2005, 7, 0, 14, 13, 45, 30, 0};
  uint64_t t = 0;
  ASSERT_TRUE(host_calendar_to_file_time(&c, &t));
  ASSERT_EQ(pilot_host_time_to_fatx(t, words), 0u);
  EXPECT_EQ(pilot_fatx_time_to_host(words), t);
  c.year = 2128;
  ASSERT_TRUE(host_calendar_to_file_time(&c, &t));
  EXPECT_EQ(pilot_host_time_to_fatx(t, words), 0xC000000Du);
  EXPECT_EQ(pilot_host_time_to_fatx(0, words), 0u);
  EXPECT_EQ(words[0] | words[1], 0);

  std::string listing = finish_and_list();
  EXPECT_NE(listing.find("F\tsaves\\old.sav\t"), std::string::npos) << listing;
  EXPECT_NE(listing.find("\t3\t"), std::string::npos) << listing;  // abc replaced hello
  EXPECT_EQ(listing.find("tmp.sav"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Images, StorageFilesTest, ::testing::Values("raw", "qcow2"));

}  // namespace
}  // namespace kf

/*
 * Builds argument records in guest memory, calls the file, link, cache and settings services
 * through stdcall frames, and reads the results back for the tests. Records come from one
 * forward-moving allocator over the kData region, which the fixture's SetUp commits, so nothing
 * here may allocate before it has run. The nt_ wrappers combine allocation, call and result
 * reading into one step, while the host helpers create and inspect the same files from outside the
 * guest. A test that needs host folders calls mount_host_folders after SetUp, which installs the
 * roots that guest paths resolve against.
 */
#include "tests/kernelfiles/files_rig.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "runtime/control/session_journal.h"
#include "runtime/core/session_hooks.h"

namespace kf {

namespace {
// Allocations are not freed and SetUp does not rewind this, so tests running in one process share
// the 4 MiB region.
uint32_t g_next = kData;
// The entry functions take no parameters, so the ordinal reaches them through this variable. One
// copy per thread keeps simultaneous calls from changing each other's ordinal.
thread_local uint32_t g_ordinal = 0;
void file_entry() { pilot_file_service(g_ordinal); }
void links_entry() { pilot_namespace_service(g_ordinal); }
void cache_entry() { pilot_file_cache_service(g_ordinal); }
void settings_entry() { pilot_settings_service(g_ordinal); }

uint32_t call(void (*entry)(), uint32_t ordinal, std::initializer_list<uint32_t> arguments) {
  g_ordinal = ordinal;
  return plov_rig_call_stdcall(entry, arguments).eax;
}
}  // namespace

// Rounds the next free address up to 8: 5 bytes at 0x10000000 move it to 0x10000008. A request of
// 0 bytes moves nothing, so the next allocation gets the same address. The memory is cleared,
// which the wrappers rely on to read 0 from a status block the service left untouched.
uint32_t galloc(uint32_t bytes) {
  uint32_t at = g_next;
  g_next = (g_next + bytes + 7) & ~7u;
  EXPECT_LE(g_next, kData + kDataBytes);
  std::memset(pilot_guest_ptr(at), 0, bytes);
  return at;
}
void gput(uint32_t address, const void* data, uint32_t length) { std::memcpy(pilot_guest_ptr(address), data, length); }
std::vector<uint8_t> gget(uint32_t address, uint32_t length) {
  const uint8_t* p = pilot_guest_ptr(address);
  return std::vector<uint8_t>(p, p + length);
}
uint32_t gword(uint32_t address) {
  uint32_t v;
  std::memcpy(&v, pilot_guest_ptr(address), 4);
  return v;
}
// The 8-byte record holds length, maximum length and character address; "a.bin" gives 5 and 6. The
// spare byte is a terminator, already zero from galloc. Both lengths are 16-bit, so the text may
// have at most 65534 characters.
uint32_t gstring(const std::string& text) {
  uint32_t chars = galloc(uint32_t(text.size()) + 1);
  gput(chars, text.data(), uint32_t(text.size()));
  uint32_t cs = galloc(8);
  uint16_t length = uint16_t(text.size()), maximum = uint16_t(text.size() + 1);
  gput(cs, &length, 2);
  gput(cs + 2, &maximum, 2);
  gput(cs + 4, &chars, 4);
  return cs;
}
uint32_t gattributes(const std::string& name, uint32_t root, uint32_t attributes) {
  uint32_t oa = galloc(12);
  uint32_t words[3] = {root, gstring(name), attributes};
  gput(oa, words, 12);
  return oa;
}

uint32_t call_file(uint32_t ordinal, std::initializer_list<uint32_t> arguments) {
  return call(file_entry, ordinal, arguments);
}
uint32_t call_links(uint32_t ordinal, std::initializer_list<uint32_t> arguments) {
  return call(links_entry, ordinal, arguments);
}
uint32_t call_cache(uint32_t ordinal, std::initializer_list<uint32_t> arguments) {
  return call(cache_entry, ordinal, arguments);
}
uint32_t call_settings(uint32_t ordinal, std::initializer_list<uint32_t> arguments) {
  return call(settings_entry, ordinal, arguments);
}

uint32_t nt_create(const std::string& path, uint32_t access, uint32_t share, uint32_t disposition, uint32_t options,
                   uint32_t* handle, uint32_t* information, uint32_t root) {
  uint32_t out = galloc(4), iosb = galloc(8);
  // The zero is a null allocation size, and 0x80 is the normal file attribute.
  uint32_t status = call_file(190, {out, access, gattributes(path, root), iosb, 0, 0x80, share, disposition, options});
  // The handle is reported as 0 for a nonzero status, so a caller cannot mistake a leftover value
  // for an open file.
  if (handle) *handle = status == 0 ? gword(out) : 0;
  if (information) *information = gword(iosb + 4);
  return status;
}
uint32_t nt_open(const std::string& path, uint32_t access, uint32_t share, uint32_t options, uint32_t* handle) {
  uint32_t out = galloc(4), iosb = galloc(8);
  uint32_t status = call_file(202, {out, access, gattributes(path), iosb, share, options});
  if (handle) *handle = status == 0 ? gword(out) : 0;
  return status;
}
// A null offset passes address 0, which reads at the handle's current position; otherwise the
// value is copied into guest memory. The three zeros in the call stand for no event, no APC
// routine and no APC context.
uint32_t nt_read(uint32_t handle, uint32_t buffer, uint32_t length, const int64_t* offset, uint32_t* done) {
  uint32_t iosb = galloc(8), at = 0;
  if (offset) {
    at = galloc(8);
    gput(at, offset, 8);
  }
  uint32_t status = call_file(219, {handle, 0, 0, 0, iosb, buffer, length, at});
  if (done) *done = gword(iosb + 4);
  return status;
}
uint32_t nt_write(uint32_t handle, const std::vector<uint8_t>& data, const int64_t* offset, uint32_t* done) {
  uint32_t iosb = galloc(8), at = 0, buffer = galloc(uint32_t(data.size()));
  gput(buffer, data.data(), uint32_t(data.size()));
  if (offset) {
    at = galloc(8);
    gput(at, offset, 8);
  }
  uint32_t status = call_file(236, {handle, 0, 0, 0, iosb, buffer, uint32_t(data.size()), at});
  if (done) *done = gword(iosb + 4);
  return status;
}
// Closing calls the service directly, without an ordinal or a guest frame.
uint32_t nt_close(uint32_t handle) { return pilot_file_close(handle); }

dir_result nt_query_directory(uint32_t handle, const char* mask, bool restart, uint32_t length) {
  uint32_t iosb = galloc(8), buffer = galloc(length);
  uint32_t mask_address = mask ? gstring(mask) : 0;
  dir_result r{};
  r.status = call_file(207, {handle, 0, 0, 0, iosb, buffer, length, 1, mask_address, restart ? 1u : 0u});
  r.information = gword(iosb + 4);
  // Errors and the end of the listing (0x80000006) leave the entry empty. The overflow warning
  // 0x80000005 passes, because its record holds a cut name.
  if (r.status < 0xC0000000u && r.status != 0x80000006u) {
    uint32_t chars = gword(buffer + 60);
    // The name starts after 64 fixed bytes, so an information value of 65 means one character was
    // written even if the stored length is larger. Taking the smaller of the two keeps unwritten
    // bytes out of the name.
    uint32_t copied = r.information >= 64 ? r.information - 64 : 0;
    if (copied > chars) copied = chars;
    auto bytes = gget(buffer + 64, copied);
    r.name.assign(bytes.begin(), bytes.end());
    r.attributes = gword(buffer + 56);
    std::memcpy(&r.size, pilot_guest_ptr(buffer + 40), 8);
  }
  return r;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
void spit(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}
// A xorshift generator makes the bytes depend on the seed alone, so a shorter result is a prefix
// of a longer one with the same seed. The added 1 gives seed 0 a nonzero state; a zero state would
// produce nothing but zeros.
std::string pattern_data(size_t bytes, uint32_t seed) {
  std::string s(bytes, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < bytes; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = char(x);
  }
  return s;
}
// Returns the shell's exit code, or -1 if it could not be started or did not exit normally. The
// redirection is appended to the text, so in a chain joined by && it covers the last command.
run_result run(const std::string& command) {
  run_result r{-1, {}};
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
// Widens byte by byte without decoding, which suits ASCII paths, and adds the terminating zero.
std::vector<host_wchar> wide(const std::string& text) {
  std::vector<host_wchar> w(text.begin(), text.end());
  w.push_back(0);
  return w;
}
host_handle open_host_directory(const std::string& path) {
  auto w = wide(path);
  // Backup semantics are what allow a directory to be opened this way. Share mode 7 permits others
  // to read, write and delete, and disposition 3 requires the folder to exist.
  host_handle h = host_create_file_w(w.data(), 0x1000A1, 7, nullptr, 3, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  EXPECT_NE(h, HOST_INVALID_HANDLE) << path;
  return h;
}

int open_journal(const char* record_dir, const char* replay_dir, const uint8_t* identity) {
  const int mode = pilot_session_open(record_dir, replay_dir, identity);
  const pilot_session_ops ops = pilot_session_journal_ops();
  pilot_session_install_ops(&ops);
  pilot_session_set_actor(0);
  return mode;
}

void FilesTest::SetUp() {
  plov_rig_reserve();
  plov_rig_thread_context();
  plov_rig_commit(kData, kDataBytes);
  // A fresh folder per test, so that runs at the same time never share one.
  // A death test's child makes its own inside its parent's, which the parent
  // removes, since the child ends without tearing down.
  const char* parent = std::getenv("PLOV_FILES_TEST_ROOT");
  // The variable stays set for later tests in the parent, so the death test flag is also needed to
  // recognise a child.
  const bool child = parent && !GTEST_FLAG_GET(internal_run_death_test).empty();
  if (child)
    folder_.emplace("child", parent);
  else
    folder_.emplace("plov-kernelfiles");
  root_ = *folder_;
  if (!child) setenv("PLOV_FILES_TEST_ROOT", root_.c_str(), 1);
  content_ = root_ + "/content";
  storage_ = root_ + "/storage";
  ASSERT_EQ(run("mkdir -p '" + content_ + "/media' '" + storage_ + "'/Partition1 '" + storage_ + "'/Partition2 '" +
                storage_ + "'/Partition3 '" + storage_ + "'/Partition4 '" + storage_ + "'/Partition5")
                .status,
            0);
  // The volume size test counts 2048-byte sectors of these files: 5004 bytes take 3 and 20000 take
  // 10, so changing a size changes its expected total.
  spit(content_ + "/default.xbe", "XBEH" + pattern_data(5000, 1));
  spit(content_ + "/media/a.bin", pattern_data(20000, 2));
}

// Kept apart from SetUp so that a test can first change how the folders are mounted, as the
// read-only storage test does in its child process.
void FilesTest::mount_host_folders() {
  pilot_files_set_title_media_root(open_host_directory(content_));
  host_handle storage = open_host_directory(storage_);
  auto w = wide(storage_);
  pilot_files_set_storage_directory(storage, w.data());
  for (uint32_t p = 1; p <= 5; ++p)
    pilot_files_set_partition_root(p, open_host_directory(storage_ + "/Partition" + std::to_string(p)));
  // Without this link, paths starting with D: would not reach the title media root.
  ASSERT_EQ(pilot_namespace_link("\\??\\D:", "\\Device\\Cdrom0"), 0u);
}

void FilesTest::TearDown() { folder_.reset(); }

}  // namespace kf

// The file services in a recorded and replayed session, through the real
// journal whose table the rig installs in the core as start-up does: host
// metadata the title saw while recording is what it sees in the replay, even
// after the host file changed, and an asynchronous read whose bytes differ
// from the recorded ones ends the replay as a divergence. Each session runs
// in a forked child (a session opens once per process).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/control/session_journal.h"
#include "session_test_support.h"
#include "tests/kernelfiles/files_rig.h"
#include "tests/kernelfiles/kernel_fake.h"

namespace kf {
namespace {

constexpr uint32_t kRead = 0x80000000u | 0x100000u;  // generic read, synchronize
constexpr uint32_t kAsyncNonDir = 0x40;
constexpr uint32_t kFileEvent = 0x30000005u;

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

class FilesSessionTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    mount_host_folders();
    session_ = root_ + "/session";
    ASSERT_EQ(run("mkdir '" + session_ + "'").status, 0);
  }

  // Runs `body` in a child: recording into the session folder, replaying
  // it, or with no session at all; the child ends with the session's verdict.
  enum class mode { record, replay, none };
  child_result in_session(mode m, void (*body)()) {
    return run_in_child([&] {
      if (m != mode::none)
        open_journal(m == mode::record ? session_.c_str() : nullptr, m == mode::replay ? session_.c_str() : nullptr,
                     test_identity());
      body();
      std::fflush(nullptr);
      ::_exit(m == mode::none || pilot_session_finish() ? 0 : 1);
    });
  }

  std::string media() const { return content_ + "/media/a.bin"; }
  std::string session_;
};

// What the title sees of D:\media\a.bin's end of file: by name, through a
// handle, and in its directory entry.
void look_at_media() {
  const uint32_t info = galloc(64), iosb = galloc(8);
  int64_t by_name = -1, by_handle = -1;
  uint64_t listed = ~0ull;
  if (call_file(210, {gattributes("D:\\media\\a.bin"), info}) == 0)
    std::memcpy(&by_name, pilot_guest_ptr(info + 40), 8);
  uint32_t h = 0;
  if (nt_open("D:\\media\\a.bin", kRead, 1, kSyncNonDir, &h) == 0) {
    if (call_file(211, {h, iosb, info, 64, 34}) == 0) std::memcpy(&by_handle, pilot_guest_ptr(info + 40), 8);
    nt_close(h);
  }
  uint32_t dir = 0;
  if (nt_open("D:\\media", 0x80100001u, 1, 0x21, &dir) == 0) {
    const dir_result r = nt_query_directory(dir, "a.bin", true);
    if (r.status == 0) listed = r.size;
    nt_close(dir);
  }
  std::printf("[SEEN] name=%lld handle=%lld listed=%llu\n", static_cast<long long>(by_name),
              static_cast<long long>(by_handle), static_cast<unsigned long long>(listed));
}

// An asynchronous read of 4096 bytes at offset 1000, completed on the file's event.
void read_media_async() {
  host_handle event = host_create_event_w(nullptr, 1, 0, nullptr);
  fake_register_event(kFileEvent, event);
  uint32_t h = 0;
  if (nt_open("D:\\media\\a.bin", kRead, 1, kAsyncNonDir, &h) != 0) return;
  const uint32_t iosb = galloc(8), buffer = galloc(4096), at = galloc(8);
  const int64_t offset = 1000;
  gput(at, &offset, 8);
  const uint32_t status = call_file(219, {h, kFileEvent, 0, 0, iosb, buffer, 4096, at});
  uint32_t sum = 2166136261u;
  for (uint8_t b : gget(buffer, 4096)) sum = (sum ^ b) * 16777619u;
  std::printf("[READ] status=%08x done=%u signalled=%d sum=%08x\n", status, gword(iosb + 4),
              host_wait_for_single(event, 0) == 0, sum);
  nt_close(h);
}

TEST_F(FilesSessionTest, ReplayShowsTheRecordedHostMetadataAfterTheFileGrew) {
  const child_result rec = in_session(mode::record, look_at_media);
  ASSERT_EQ(rec.exit_code, 0) << rec.output;
  ASSERT_EQ(lines_with(rec.output, "[SEEN]"), std::vector<std::string>{"[SEEN] name=20000 handle=20000 listed=20000"})
      << rec.output;
  spit(media(), slurp(media()) + pattern_data(10000, 3));
  // Live, the title sees the grown file; the replay shows what was recorded.
  const child_result live = in_session(mode::none, look_at_media);
  EXPECT_EQ(lines_with(live.output, "[SEEN]"), std::vector<std::string>{"[SEEN] name=30000 handle=30000 listed=30000"})
      << live.output;
  const child_result rep = in_session(mode::replay, look_at_media);
  ASSERT_EQ(rep.exit_code, 0) << rep.output;
  EXPECT_TRUE(has(rep.output, "[SESSION REPLAY VERIFIED]")) << rep.output;
  EXPECT_EQ(lines_with(rep.output, "[SEEN]"), lines_with(rec.output, "[SEEN]")) << rep.output;
}

TEST_F(FilesSessionTest, ReplayOfAnAsynchronousReadChecksItsBytes) {
  const child_result rec = in_session(mode::record, read_media_async);
  ASSERT_EQ(rec.exit_code, 0) << rec.output;
  const auto read = lines_with(rec.output, "[READ]");
  ASSERT_EQ(read.size(), 1u) << rec.output;
  EXPECT_TRUE(has(read[0], "status=00000000 done=4096 signalled=1")) << read[0];
  const child_result same = in_session(mode::replay, read_media_async);
  ASSERT_EQ(same.exit_code, 0) << same.output;
  EXPECT_TRUE(has(same.output, "[SESSION REPLAY VERIFIED]")) << same.output;
  EXPECT_EQ(lines_with(same.output, "[READ]"), read);
  // One byte inside the range changed on the host: the replay diverges.
  std::string data = slurp(media());
  data[2000] = char(data[2000] ^ 0x5A);
  spit(media(), data);
  const child_result changed = in_session(mode::replay, read_media_async);
  EXPECT_EQ(changed.exit_code, 3) << changed.output;
  EXPECT_TRUE(has(changed.output, "[SESSION REPLAY DIVERGENCE]")) << changed.output;
  EXPECT_TRUE(lines_with(changed.output, "[READ]").empty()) << changed.output;
}

}  // namespace
}  // namespace kf

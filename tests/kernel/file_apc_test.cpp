// Asynchronous file reads that the host completes later, through the kernel
// and the file services together: the completion wakes the issuing thread in
// its alertable wait and runs the file APC there, and an operation whose
// thread has ended completes without one.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/core/host/host_platform.h"
#include "runtime/kernel/files/kernel_files.h"
#include "tests/kernel/kernel_rig.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint32_t kPending = 0x103;
constexpr uint32_t kUserApc = 0xC0;
constexpr uint32_t kFileBytes = 20000;

// A host read that answers pending and completes when the test says so, from
// the test's thread: the request is kept with its event and status block.
struct held_read {
  host_handle file;
  host_handle event;
  host_io_status_block* io;
  void* buffer;
  uint32_t length;
  int64_t offset;
};
std::mutex g_held_mutex;
std::vector<held_read> g_held;
pilot_nt_read_file g_host_read = nullptr;

uint32_t pending_read(host_handle file, host_handle event, host_io_apc_routine, void*, host_io_status_block* io,
                      void* buffer, uint32_t length, const int64_t* offset, const uint32_t*) {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  g_held.push_back({file, event, io, buffer, length, offset ? *offset : -2});
  return kPending;
}

size_t held_count() {
  std::lock_guard<std::mutex> lock(g_held_mutex);
  return g_held.size();
}

// Serves the oldest held read with the real host read and signals its event.
void complete_held_read() {
  held_read r;
  {
    std::lock_guard<std::mutex> lock(g_held_mutex);
    ASSERT_FALSE(g_held.empty());
    r = g_held.front();
    g_held.erase(g_held.begin());
  }
  host_io_status_block done{};
  const uint32_t status = g_host_read(r.file, nullptr, nullptr, nullptr, &done, r.buffer, r.length, &r.offset, nullptr);
  r.io->information = done.information;
  r.io->status = status;
  ASSERT_TRUE(host_set_event(r.event));
}

// The host thread `tid` is asleep (its alertable wait sleeps between polls).
bool thread_sleeping(uint32_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

uint32_t wait_handle(uint32_t handle) { return kcall(233, {handle, 0, 0}); }

// Object attributes {0, counted name, case-insensitive} in guest scratch.
uint32_t guest_attributes(const std::string& name) {
  const uint32_t text = rig_alloc(uint32_t(name.size()) + 1), counted = rig_alloc(8), attributes = rig_alloc(12);
  rig_write_string(text, name);
  pilot_guest_write_u32(counted, uint32_t(name.size()) | uint32_t(name.size() + 1) << 16);
  pilot_guest_write_u32(counted + 4, text);
  pilot_guest_write_u32(attributes, 0);
  pilot_guest_write_u32(attributes + 4, counted);
  pilot_guest_write_u32(attributes + 8, 0x40);
  return attributes;
}

std::string g_content;  // the title media folder
std::string g_data;     // its a.bin

class FileApc : public ::testing::Test {
 protected:
  void SetUp() override {
    kernel_rig_setup();
    static const bool mounted = [] {
      pilot_files_install();
      // A fresh folder per process, removed at its exit: ctest runs the tests
      // of this program, and other runs of the suite, side by side.
      static const plov_support::temp_folder folder("plov-kernel-file-apc");
      g_content = folder;
      g_data.resize(kFileBytes);
      for (uint32_t i = 0; i < kFileBytes; ++i) g_data[i] = char(i * 131 + (i >> 7));
      std::ofstream(g_content + "/a.bin", std::ios::binary) << g_data;
      std::vector<host_wchar> wide(g_content.begin(), g_content.end());
      wide.push_back(0);
      pilot_files_set_title_media_root(
          host_create_file_w(wide.data(), 0x1000A1, 7, nullptr, 3, HOST_FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      return pilot_namespace_link("\\??\\D:", "\\Device\\Cdrom0") == 0;
    }();
    ASSERT_TRUE(mounted);
    pilot_bound_file_services* services = pilot_file_services();
    g_host_read = services->read;
    services->read = &pending_read;
    // An asynchronous handle (neither synchronous option) on the title media.
    const uint32_t out = rig_alloc(4), iosb = rig_alloc(8);
    ASSERT_EQ(kcall(202, {out, 0x80100000u, guest_attributes("D:\\a.bin"), iosb, 1, 0x40}), 0u);
    file_ = pilot_guest_read_u32(out);
  }
  void TearDown() override {
    // A failed test may leave a read held; the close waits for its completion.
    while (held_count() != 0) complete_held_read();
    pilot_file_services()->read = g_host_read;
    if (file_) EXPECT_EQ(kcall(187, {file_}), 0u);
  }
  uint32_t file_ = 0;
};

// What the issuing thread saw and did.
struct issue {
  std::atomic<uint32_t> file{0}, event{0}, iosb{0}, buffer{0}, offset_at{0}, timeout_at{0};
  std::atomic<uint32_t> tid{0}, submitted{0}, waited{0};
  std::atomic<size_t> apcs_after_wait{0};
};
issue g_issue;

void start_issue(uint32_t file, int64_t offset) {
  g_issue.file = file;
  g_issue.iosb = rig_alloc(8);
  g_issue.buffer = rig_alloc(4096);
  g_issue.offset_at = rig_alloc(8);
  std::memcpy(pilot_guest_ptr(g_issue.offset_at), &offset, 8);
  g_issue.timeout_at = rig_alloc(8);
  const int64_t thirty_seconds = -300000000;  // relative, 100 ns units
  std::memcpy(pilot_guest_ptr(g_issue.timeout_at), &thirty_seconds, 8);
  const uint32_t out = rig_alloc(4);
  ASSERT_EQ(kcall(189, {out, 0, 0, 0}), 0u);  // notification event, not signalled
  g_issue.event = pilot_guest_read_u32(out);
  g_issue.tid = g_issue.submitted = g_issue.waited = 0;
  g_issue.apcs_after_wait = 0;
}

// Submits a 4096-byte read with the test's APC routine and an optional
// guest event.
uint32_t submit_read(uint32_t event, uint32_t context) {
  g_issue.tid = host_current_thread_id();
  return kcall(219, {g_issue.file.load(), event, RIG_APC_ROUTINE, context, g_issue.iosb.load(), g_issue.buffer.load(),
                     4096, g_issue.offset_at.load()});
}

TEST_F(FileApc, CompletionWakesTheIssuingThreadInItsAlertableWait) {
  start_issue(file_, 3000);
  const size_t apcs_before = rig_apc_call_count();
  uint32_t thread = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  g_issue.submitted = submit_read(0, 0xC1);
                  // An alertable wait on an event nothing signals: only the
                  // file APC can end it before its 30 s.
                  g_issue.waited = kcall(234, {g_issue.event.load(), 1, 1, g_issue.timeout_at.load()});
                  g_issue.apcs_after_wait = rig_apc_call_count();
                  return 0u;
                },
                0, &thread),
            0u);
  ASSERT_TRUE(rig_block_until([] { return g_issue.submitted != 0 && thread_sleeping(g_issue.tid); }));
  EXPECT_EQ(g_issue.submitted.load(), kPending);
  EXPECT_EQ(pilot_guest_read_u32(g_issue.iosb), kPending);
  ASSERT_EQ(held_count(), 1u);
  complete_held_read();
  EXPECT_EQ(wait_handle(thread), 0u);
  EXPECT_EQ(g_issue.waited.load(), kUserApc);
  // The APC ran on the issuing thread before its wait returned to the title.
  ASSERT_EQ(g_issue.apcs_after_wait.load(), apcs_before + 1);
  const rig_call_record apc = rig_apc_call(apcs_before);
  EXPECT_EQ(apc.words[0], 0xC1u);
  EXPECT_EQ(apc.words[1], g_issue.iosb.load());
  EXPECT_EQ(apc.words[2], 0u);
  EXPECT_EQ(apc.fs_base, PILOT_THREAD_REGION_BASE + (thread & 63) * PILOT_THREAD_REGION_BYTES);
  EXPECT_EQ(pilot_guest_read_u32(g_issue.iosb), 0u);
  EXPECT_EQ(pilot_guest_read_u32(g_issue.iosb + 4), 4096u);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(g_issue.buffer), g_data.data() + 3000, 4096), 0);
  EXPECT_EQ(kcall(187, {thread}), 0u);
  EXPECT_EQ(kcall(187, {g_issue.event.load()}), 0u);
}

TEST_F(FileApc, OperationOfAThreadThatEndedCompletesWithoutItsApc) {
  start_issue(file_, 16000);
  const size_t apcs_before = rig_apc_call_count();
  uint32_t thread = 0;
  ASSERT_EQ(rig_create_thread(
                [](uint32_t) {
                  g_issue.submitted = submit_read(g_issue.event, 0xC2);
                  return 0u;
                },
                0, &thread),
            0u);
  EXPECT_EQ(wait_handle(thread), 0u);
  EXPECT_EQ(g_issue.submitted.load(), kPending);
  EXPECT_EQ(pilot_kernel_thread_state(thread & 63).exited, 1u);
  ASSERT_EQ(held_count(), 1u);
  complete_held_read();
  // The guest event carries the completion; the status block holds the short
  // read at the end of the file, and no APC runs anywhere.
  EXPECT_EQ(kcall(233, {g_issue.event.load(), 0, g_issue.timeout_at.load()}), 0u);
  EXPECT_EQ(pilot_guest_read_u32(g_issue.iosb), 0u);
  EXPECT_EQ(pilot_guest_read_u32(g_issue.iosb + 4), kFileBytes - 16000);
  EXPECT_EQ(std::memcmp(pilot_guest_ptr(g_issue.buffer), g_data.data() + 16000, kFileBytes - 16000), 0);
  EXPECT_EQ(kcall(187, {file_}), 0u);  // no operation left pending
  file_ = 0;
  EXPECT_EQ(rig_apc_call_count(), apcs_before);
  EXPECT_EQ(pilot_kernel_pending_file_apcs(thread & 63), 0u);
  EXPECT_EQ(kcall(187, {thread}), 0u);
  EXPECT_EQ(kcall(187, {g_issue.event.load()}), 0u);
}

}  // namespace

/*
 * Gives a test the guest environment that compiled entries expect: reserved memory, a thread
 * context with a stack, and calls framed as a guest caller would make them.
 * plov_rig_thread_context comes first, because pushes, argument reads and calls all work through
 * esp in pilot_guest_ctx. Static initialisers add the stop report and the death-test style to each
 * program that links this code. The regex builders and the forked child then check what a stop
 * prints.
 */
#include "tests/support/guest_rig.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/core/host/host_platform.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/stop_report.h"

uint8_t* plov_rig_reserve() {
  uint8_t* base = pilot_guest_reserve();
  if (base == nullptr) ADD_FAILURE() << "cannot reserve the guest address space";
  return base;
}

void plov_rig_commit(uint32_t address, uint32_t size) {
  plov_rig_reserve();
  // Only the start is rounded, and the length grows to match. With 4 KiB pages, address 0x1234 and
  // size 0x10 give start 0x1000 and length 0x244.
  const uint32_t start = address & ~(PILOT_GUEST_PAGE - 1);
  const uint64_t end = uint64_t(address) + size;
  if (!pilot_guest_commit_fixed(start, uint32_t(end - start)))
    ADD_FAILURE() << "cannot commit guest pages at " << std::hex << address;
}

void plov_rig_protect_read_only(uint32_t address, uint32_t size, bool read_only) {
  const uint64_t start = address & ~uint64_t(PILOT_GUEST_PAGE - 1);
  // The end is rounded up in 64 bits, so a range reaching 4 GiB doesn't wrap to zero. Whole pages
  // change: with 4 KiB pages, 0x1FF0 and size 0x20 cover 0x1000 to 0x3000, including neighbouring
  // data.
  const uint64_t end = (uint64_t(address) + size + PILOT_GUEST_PAGE - 1) & ~uint64_t(PILOT_GUEST_PAGE - 1);
  uint32_t old = 0;
  if (!host_virtual_protect(pilot_guest_memory_base + start, end - start,
                            read_only ? HOST_PAGE_READONLY : HOST_PAGE_READWRITE, &old))
    ADD_FAILURE() << "cannot change guest page protection";
}

uint32_t plov_rig_thread_context(const plov_rig_thread_options& options) {
  plov_rig_reserve();
  // The reset must come before the fields set below, or it would wipe them.
  pilot_guest_context_reset();
  const uint32_t region = PILOT_THREAD_REGION_BASE + options.region_index * PILOT_THREAD_REGION_BYTES;
  const uint32_t top = region + PILOT_THREAD_REGION_BYTES;
  // The low end of the region holds the processor block and the top holds the stack. Both are
  // committed before anything is written there.
  plov_rig_commit(region, 0x2000);
  plov_rig_commit(top - options.stack_bytes, options.stack_bytes);
  pilot_guest_write_processor_block({region, top, top - options.stack_bytes, 0, options.region_index + 1});
  pilot_guest_ctx.fs_base = region;
  pilot_guest_ctx.thread_index = options.region_index;
  pilot_guest_ctx.esp = top - 16;
  return pilot_guest_ctx.esp;
}

void plov_rig_push(uint32_t value) {
  pilot_guest_ctx.esp -= 4;
  pilot_guest_write_u32(pilot_guest_ctx.esp, value);
}

uint32_t plov_rig_stack_word(uint32_t index_from_esp) {
  return pilot_guest_read_u32(pilot_guest_ctx.esp + 4 * index_from_esp);
}

// Arguments {1, 2} and the return address lower esp by 12. A callee that returns with RET 8 adds
// 12 back, for a change of 0; a cdecl callee removes only 4 and leaves -8. Nothing here restores
// esp, so a later call starts from where the callee left it.
plov_rig_call_result plov_rig_call(plov_guest_entry entry, std::initializer_list<uint32_t> arguments,
                                   uint32_t return_address) {
  const uint32_t before = pilot_guest_ctx.esp;
  for (auto it = arguments.end(); it != arguments.begin();) plov_rig_push(*--it);
  plov_rig_push(return_address);
  entry();
  return {pilot_guest_ctx.eax, pilot_guest_ctx.edx, int64_t(pilot_guest_ctx.esp) - int64_t(before)};
}

plov_rig_call_result plov_rig_call_stdcall(plov_guest_entry entry, std::initializer_list<uint32_t> arguments,
                                           uint32_t return_address) {
  const plov_rig_call_result r = plov_rig_call(entry, arguments, return_address);
  EXPECT_EQ(r.esp_change, 0) << "the callee did not remove its return address and arguments";
  return r;
}

uint32_t plov_rig_run_guest_thread(uint32_t slot, plov_guest_entry entry, std::initializer_list<uint32_t> arguments) {
  // Slots 64 apart, such as 1 and 65, get the same region and stack, so they must not be live
  // together.
  plov_rig_thread_context({slot % 64, 0x10000});
  pilot_sched_enter_guest(slot);
  const plov_rig_call_result r = plov_rig_call(entry, arguments);
  pilot_sched_release_at_exit();
  return r.eax;
}

// The 4 skips the return address, so index 1 reads esp + 8. This holds only while the entry has
// not moved esp.
uint32_t plov_rig_argument(uint32_t index) { return pilot_guest_read_u32(pilot_guest_ctx.esp + 4 + 4 * index); }

void plov_rig_ret(uint32_t argument_bytes) { pilot_guest_ctx.esp += 4 + argument_bytes; }

void plov_rig_use_threadsafe_death_tests() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

namespace {
// Every program that links the rig reports its stops in full, as start-up
// installs the report (a static initialiser, so that a stop anywhere in a
// test, a forked child or a re-executed death test has it).
const bool g_stop_report_installed = (pilot_stop_report_install(), true);

// Every program that links the rig runs its death tests in re-executed
// processes: each starts with clean runtime state, and threads are safe. The
// flag is set when the tests start (a static initialiser could run before
// gtest's own flag initialisers and be overwritten).
class threadsafe_death_tests : public ::testing::Environment {
 public:
  void SetUp() override { plov_rig_use_threadsafe_death_tests(); }
};
::testing::Environment* const g_threadsafe_death_tests =
    ::testing::AddGlobalTestEnvironment(new threadsafe_death_tests);
}  // namespace

std::string plov_regex_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::strchr("\\^$.|?*+()[]{}", c)) out += '\\';
    out += c;
  }
  return out;
}

std::string plov_stop_regex(const std::string& message, uint32_t value) {
  char hex[16];
  // Padding to eight lowercase digits turns 0x1234 into 00001234.
  std::snprintf(hex, sizeof hex, "%08x", value);
  return "\\[PILOT STOP\\] " + plov_regex_escape(message) + " at " + hex + ";";
}

std::string plov_stop_regex(const std::string& message) {
  return "\\[PILOT STOP\\] " + plov_regex_escape(message) + " at ";
}

plov_rig_child_result plov_rig_run_in_child(void (*body)(void*), void* argument) {
  int fds[2];
  if (pipe(fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return {-1, ""};
  }
  // Unflushed stdio buffers would be copied by fork and written twice.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    body(argument);
    std::fflush(nullptr);
    // _exit skips exit handlers and static destructors inherited from the test program. A body
    // that returns therefore reports status 0.
    _exit(0);
  }
  // The parent's copy of the write end must go, or read would never see end of file.
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  // Waiting comes after draining the pipe, since a child blocked on a full pipe would never exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

/*
 * Supports start-up tests in two ways: calling services inside the test process on the shared
 * guest context, and running the built runtime as a separate process. An image from road_make_xbe
 * can be saved with road_write_file and its path passed to the runtime as an argument. The child
 * reports back only through a pipe and its exit status. Failed checks use EXPECT, so a helper
 * carries on and still returns a value.
 */
#include "tests/support/road_test_support.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "runtime/core/guest_context.h"
#include "tests/support/guest_rig.h"
#include "tests/support/sanitizer_environment.h"

uint32_t road_call_service(void (*service)(uint32_t), uint32_t ordinal, std::initializer_list<uint32_t> arguments) {
  const uint32_t before = pilot_guest_ctx.esp;
  std::vector<uint32_t> args(arguments);
  // Pushing last to first leaves the first argument lowest. For {a, b} the stack from esp up is 0,
  // a, b, with the zero in the return address slot, so the service must drop 12 bytes.
  for (auto it = args.rbegin(); it != args.rend(); ++it) plov_rig_push(*it);
  plov_rig_push(0);
  service(ordinal);
  EXPECT_EQ(pilot_guest_ctx.esp, before) << "arguments not popped by ordinal " << ordinal;
  // Restored even after a failed check, so that one wrong pop does not shift the stack of later
  // calls.
  pilot_guest_ctx.esp = before;
  return pilot_guest_ctx.eax;
}

std::string road_page_permissions(uint32_t address) {
  const uint64_t host = reinterpret_cast<uint64_t>(pilot_guest_ptr(address));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long lo = 0, hi = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &lo, &hi, perms) == 3 && host >= lo && host < hi) return perms;
  }
  return "";
}

road_xbe road_make_xbe(uint32_t base, uint32_t size_of_image, const std::vector<road_section>& sections) {
  road_xbe x{std::vector<uint8_t>(0x1000, 0), base, base + 0x200};
  // Indexes the vector afresh on each write, because growing the bytes may move them.
  auto put = [&](size_t at, uint32_t v) { std::memcpy(&x.bytes[at], &v, 4); };
  std::memcpy(x.bytes.data(), "XBEH", 4);
  put(0x104, base);
  put(0x108, 0x1000);
  put(0x10C, size_of_image);
  put(0x11C, uint32_t(sections.size()));
  put(0x120, x.header_table);
  put(0x130, 0x10000);
  // Big tables do not fit the one header page: grow the header block.
  size_t table_end = 0x200 + 56 * sections.size();
  if (table_end > 0x800) {
    size_t headers = (table_end + 4 * sections.size() + 0xFFF) & ~size_t(0xFFF);
    x.bytes.resize(headers, 0);
    put(0x108, uint32_t(headers));
  }
  // Up to 27 sections the table ends by 0x7E8 and the counters stay at 0x800. With 28 it ends at
  // 0x820, so they start there instead.
  const size_t counters = table_end > 0x800 ? table_end : 0x800;
  for (size_t i = 0; i < sections.size(); ++i) {
    const road_section& s = sections[i];
    const size_t h = 0x200 + 56 * i;
    put(h + 0, s.flags);
    put(h + 4, s.virtual_address);
    put(h + 8, s.virtual_size);
    // The raw offset is the current end of the file, so it must be taken before the insert below.
    // Raw data is packed without alignment.
    put(h + 12, uint32_t(x.bytes.size()));
    put(h + 16, s.raw_size);
    put(h + 28, base + uint32_t(counters + 4 * i));
    put(h + 32, base + uint32_t(counters + 4 * i + 2));
    x.bytes.insert(x.bytes.end(), s.raw_size, uint8_t(i + 1));
  }
  return x;
}

std::string road_write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::vector<uint8_t> road_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

road_run_result road_run_runtime(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
                                 const std::string& home) {
  // Zero seconds means no time limit.
  return road_run_runtime_within(0, args, vars, home);
}

road_run_result road_run_runtime_within(int seconds, const std::vector<std::string>& args,
                                        const std::map<std::string, std::string>& vars, const std::string& home) {
  const std::string runtime = std::string(PLOV_BINARY_DIR) + "/runtime/startup/plov_native_title";
  std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "HOME=" + home};
  if (!vars.count("XDG_RUNTIME_DIR")) env_text.push_back("XDG_RUNTIME_DIR=" + home);
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  for (const std::string& e : plov_support::sanitizer_environment()) env_text.push_back(e);
  // Pointers are taken only once env_text is complete, since a later push_back could move the
  // strings.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {runtime};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec drops the child's original pipe ends; the copies made by dup2 on 1 and 2 stay
  // open.
  EXPECT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, runtime.c_str(), &actions, nullptr, argv.data(), envp.data());
  EXPECT_EQ(spawned, 0);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, read would never report end of file and the loop below
  // would not finish.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return {-1, "the runtime could not be started"};
  }
  std::string log;
  char buffer[4096];
  bool killed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    // A negative wait blocks until output or hang-up. It applies without a limit and again after
    // the kill, when the rest of the pipe is drained.
    int wait_ms = -1;
    if (seconds > 0 && !killed) {
      using std::chrono::milliseconds;
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      wait_ms = left.count() > 0 ? int(left.count()) : 0;
    }
    pollfd p{pipe_fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {  // the time is up: end the runtime, then read what it wrote
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    log.append(buffer, size_t(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (killed) log += "\n[TEST] the runtime was killed after " + std::to_string(seconds) + " s\n";
  // An exit code of 3 gives 3; death by a signal gives -1, as does a timeout.
  return {!killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1, log};
}

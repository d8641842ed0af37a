/*
 * Feeds requests to a helper process through one pipe and reads its answers from another. The
 * first map request spawns the helper, and later maps and runs reuse it through the shared
 * descriptors and pid. A run does not start one itself, so a map must come first, and again after
 * a failed run, which forgets the helper.
 */
#include "oracle_native.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "runtime/core/guest_context.h"

extern char** environ;

namespace {

int to_helper = -1, from_helper = -1;
pid_t helper_pid = -1;

bool send(const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  while (n) {
    // A pipe may take only part of a large range, so the loop goes on from where the last write
    // stopped.
    ssize_t k = write(to_helper, b, n);
    if (k <= 0) return false;
    b += k;
    n -= (size_t)k;
  }
  return true;
}
bool send_word(uint32_t v) { return send(&v, 4); }
bool receive(void* p, size_t n) {
  uint8_t* b = static_cast<uint8_t*>(p);
  while (n) {
    ssize_t k = read(from_helper, b, n);
    if (k <= 0) return false;
    b += k;
    n -= (size_t)k;
  }
  return true;
}

bool start(const std::string& helper) {
  if (helper_pid > 0) return true;
  // With the signal ignored, writing to a dead helper makes write fail and send return false
  // instead of ending the test process.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  // Close-on-exec keeps the helper from inheriting these ends; the copies made at 0 and 1 stay
  // open. If it held its own write end, it would never see end of input.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  char* argv[] = {const_cast<char*>(helper.c_str()), nullptr};
  int rc = posix_spawn(&helper_pid, helper.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    helper_pid = -1;
    return false;
  }
  to_helper = in[1];
  from_helper = out[0];
  return true;
}

}  // namespace

bool native_cpu_map(const std::string& helper, uint32_t address, uint32_t size) {
  if (!start(helper)) return false;
  // The helper sends no reply to a map, so true means only that the bytes were written.
  return send_word(1) && send_word(address) && send_word(size) && send(pilot_guest_ptr(address), size);
}

native_outcome native_cpu_run(uint32_t entry, const oracle_registers& in, uint32_t fs_base,
                              std::vector<native_range> ranges, const oracle_vectors* vectors) {
  native_outcome out;
  const uint32_t regs[8] = {in.eax, in.ecx, in.edx, in.ebx, in.esp, in.ebp, in.esi, in.edi};
  bool ok = helper_pid > 0 && send_word(vectors ? 4 : 2) && send_word(entry) && send(regs, sizeof regs) &&
            send_word(fs_base) && send_word((uint32_t)ranges.size());
  for (const native_range& r : ranges)
    ok = ok && send_word(r.address) && send_word((uint32_t)r.bytes.size()) && send(r.bytes.data(), r.bytes.size());
  if (vectors)
    ok = ok && send(vectors->xmm, sizeof vectors->xmm) && send(vectors->mmx, sizeof vectors->mmx) &&
         send_word(vectors->mxcsr);
  // Eight registers, then EFLAGS: 9 words, 36 bytes.
  uint32_t back[9];
  ok = ok && receive(back, sizeof back);
  for (native_range& r : ranges) ok = ok && receive(r.bytes.data(), r.bytes.size());
  if (vectors)
    ok = ok && receive(out.vectors.xmm, sizeof out.vectors.xmm) && receive(out.vectors.mmx, sizeof out.vectors.mmx) &&
         receive(&out.vectors.mxcsr, 4);
  if (!ok) {
    int status = 0;
    // WNOHANG returns 0 for a helper still running, which gives the general message below.
    if (helper_pid > 0 && waitpid(helper_pid, &status, WNOHANG) == helper_pid)
      out.error = WIFSIGNALED(status) ? "real CPU helper ended by signal " + std::to_string(WTERMSIG(status))
                                      : "real CPU helper exited with " + std::to_string(WEXITSTATUS(status));
    else
      out.error = "real CPU helper did not answer";
    helper_pid = -1;
    return out;
  }
  out.registers = {back[0], back[1], back[2], back[3], back[4], back[5], back[6], back[7]};
  out.eflags = back[8];
  out.ranges = std::move(ranges);
  return out;
}

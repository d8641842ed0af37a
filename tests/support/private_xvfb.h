// A private X server for the tests and benchmarks that open windows. Xvfb
// picks a free display itself and writes its number to a pipe, so runs that
// happen at the same time never meet on one display; the server ends with
// the process that started it, however that process ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace plov_support {

struct private_xvfb {
  pid_t pid = -1;
  std::string display;  // ":N"; empty when the server did not start
};

// Starts Xvfb with one screen of `geometry` ("640x480x24"); `noreset` keeps
// the server's state when its last client leaves.
inline private_xvfb start_private_xvfb(const char* geometry, bool noreset = false) {
  private_xvfb x;
  int fds[2];
  if (pipe(fds) != 0) return x;
  x.pid = fork();
  if (x.pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const int quiet = open("/dev/null", O_RDWR);
    dup2(quiet, 1);
    dup2(quiet, 2);
    const std::string fd = std::to_string(fds[1]);
    if (noreset)
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp", "-noreset",
             nullptr);
    else
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", geometry, "-nolisten", "tcp", nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (x.pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (!number.empty()) x.display = ":" + number;
  return x;
}

inline void stop_private_xvfb(private_xvfb& x) {
  if (x.pid > 0) {
    kill(x.pid, SIGTERM);
    waitpid(x.pid, nullptr, 0);
  }
  x = {};
}

}  // namespace plov_support

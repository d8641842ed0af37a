// The debug port as start-up opens it: right after the road's first steps
// the port may already listen, so its answer to whether a lease reaches the
// title must be in place then. A client's first set_input, sent before
// anything else of start-up ran, is refused where the input sources would
// never read it, and accepted where they would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/control/debug/debug_server.h"
#include "runtime/startup/startup.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_folder.h"

namespace {

// Logs in on the port and sends one line; the reply to it (or the login's
// refusal), or why none came.
std::string first_reply(uint16_t port, const std::string& token, const std::string& line) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return "no connection";
  }
  timeval limit{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string request = "token " + token + "\n" + line + "\n";
  std::string reply;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
    // The login's answer, then the line's.
    char c;
    for (int lines = 0; lines < 2 && recv(fd, &c, 1, 0) == 1;) {
      reply.push_back(c);
      if (c == '\n' && ++lines == 1) {
        if (reply != "{\"ok\":true}\n") break;
        reply.clear();
      }
    }
  }
  close(fd);
  return reply.empty() ? "no reply" : reply;
}

// Runs the road's first steps and starts the port in a child process (both
// are once per process), with PLOV_PILOT_INPUT as given and, when named, a
// diagnostic input replay; the reply to a set_input sent at once.
std::string set_input_after_first_steps(const char* input, bool diagnostic_replay) {
  const plov_support::temp_folder dir("plov-startup-debug-port");
  const std::string reply_file = dir.path() + "/reply.txt";
  const pid_t child = fork();
  if (child < 0) return "no child";
  if (child == 0) {
    unsetenv("PLOV_PILOT_SESSION_RECORD");
    unsetenv("PLOV_PILOT_SESSION_REPLAY");
    unsetenv("PLOV_PILOT_DIAGNOSTIC_RECORD");
    if (diagnostic_replay)
      setenv("PLOV_PILOT_DIAGNOSTIC_REPLAY", (dir.path() + "/none.rec").c_str(), 1);
    else
      unsetenv("PLOV_PILOT_DIAGNOSTIC_REPLAY");
    setenv("PLOV_PILOT_INPUT", input, 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    pilot_road_prepare();
    const uint16_t port = plov_support::free_port();
    if (pilot_tcp_start(std::to_string(port).c_str()) != 0) _exit(3);
    const std::string reply =
        first_reply(port, pilot_tcp_session_token(), "set_input 1000" + std::string(32, '0') + " 1000");
    pilot_tcp_shutdown();
    std::ofstream(reply_file) << reply;
    _exit(0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child did not end normally (wait status " + std::to_string(status) + ")";
  std::ifstream in(reply_file);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartupDebugPort, ALeaseSentAsThePortOpensIsJudgedByTheInputSources) {
  const std::string refused =
      "{\"ok\":false,\"error\":\"set_input does not reach the title: its pad answers come from ";
  const struct {
    const char* input;
    bool diagnostic_replay;
    std::string reply;
  } cases[] = {
      {"none", false, refused + "no pad (PLOV_PILOT_INPUT=none)\"}\n"},
      {"keyboard", true, refused + "the diagnostic input replay (PLOV_PILOT_DIAGNOSTIC_REPLAY)\"}\n"},
      {"keyboard", false, "{\"ok\":true,\"sequence\":1}\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(set_input_after_first_steps(c.input, c.diagnostic_replay), c.reply)
        << c.input << (c.diagnostic_replay ? " under a diagnostic input replay" : "");
}

}  // namespace

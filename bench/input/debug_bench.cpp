// One debug command's round trip on loopback: a client sends "status" and
// reads the reply line from the server's thread. Target: under 200 us.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/control/debug/debug_server.h"
#include "tests/support/free_port.h"

namespace {

using plov_support::free_port;

bool send_line(int fd, const std::string& line) {
  size_t at = 0;
  while (at < line.size()) {
    const ssize_t n = ::send(fd, line.data() + at, line.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// Reads one reply line; bytes after it stay for the next call.
bool read_line(int fd, std::string* line) {
  static std::string pending;
  char buffer[4096];
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      line->assign(pending, 0, end);
      pending.erase(0, end + 1);
      return true;
    }
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, size_t(n));
  }
}

int connected_client() {
  char dir[] = "/tmp/plov-debug-bench-XXXXXX";
  setenv("TMPDIR", mkdtemp(dir), 1);
  const std::string port = std::to_string(free_port());
  if (pilot_tcp_start(port.c_str()) != 0) std::abort();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string reply;
  if (!send_line(fd, std::string("token ") + pilot_tcp_session_token() + "\n") || !read_line(fd, &reply) ||
      reply != "{\"ok\":true}")
    std::abort();
  return fd;
}

void BM_debug_status_round_trip(benchmark::State& state) {
  static const int fd = connected_client();
  std::string reply;
  for (auto _ : state) {
    if (!send_line(fd, "status\n") || !read_line(fd, &reply)) {
      state.SkipWithError("the connection closed");
      break;
    }
  }
}
BENCHMARK(BM_debug_status_round_trip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

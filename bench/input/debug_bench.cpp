// One debug command's round trip on loopback: a client sends "status" and
// reads the reply line from the server's thread. Target: under 200 us.
//
// Fifty clients at once: fifty connections opened together, each logging in
// and sending "ping"; the time is the median client's, from the burst's
// start to its "pong" (the slowest one's is the max_ms counter). Target: a
// median under 50 ms. Measured on the loaded 15-core build machine: median
// about 4 ms, slowest about 15 ms; with a listen queue of 4 the burst lost
// handshakes and a client went unanswered for more than 30 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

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

// The server, started once for every benchmark; its address.
const sockaddr_in& server_address() {
  static const sockaddr_in address = [] {
    // The token goes to a folder of the server's own, removed at exit.
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("TMPDIR");
    const uint16_t port = uint16_t(free_port());
    if (pilot_tcp_start(std::to_string(port).c_str()) != 0) std::abort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }();
  return address;
}

int connected_client() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in& a = server_address();
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) std::abort();
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string reply;
  if (!send_line(fd, std::string("token ") + pilot_tcp_session_token() + "\n") || !read_line(fd, &reply) ||
      reply != "{\"ok\":true}")
    std::abort();
  return fd;
}

void BM_debug_status_round_trip(benchmark::State& state) {
  // Its own session, closed at the end: the server serves one at a time.
  const int fd = connected_client();
  std::string reply;
  for (auto _ : state) {
    if (!send_line(fd, "status\n") || !read_line(fd, &reply)) {
      state.SkipWithError("the connection closed");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_debug_status_round_trip)->UseRealTime();

void BM_debug_fifty_clients_at_once(benchmark::State& state) {
  constexpr size_t kClients = 50;
  const sockaddr_in& address = server_address();
  const std::string request = std::string("token ") + pilot_tcp_session_token() + "\nping\n";
  const std::string want = "{\"ok\":true}\npong\n";
  double worst_ms = 0;
  for (auto _ : state) {
    struct client {
      int fd;
      bool sent = false;
      std::string reply;
      double seconds = -1;
    };
    std::vector<client> clients;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < kClients; ++i) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)
        std::abort();
      clients.push_back({fd, false, {}, -1});
    }
    size_t left = kClients;
    const auto give_up = start + std::chrono::seconds(30);
    while (left && std::chrono::steady_clock::now() < give_up) {
      std::vector<pollfd> polled;
      std::vector<client*> whose;
      for (client& c : clients)
        if (c.seconds < 0) {
          polled.push_back({c.fd, short(c.sent ? POLLIN : POLLOUT), 0});
          whose.push_back(&c);
        }
      if (::poll(polled.data(), nfds_t(polled.size()), 100) <= 0) continue;
      for (size_t i = 0; i < polled.size(); ++i) {
        client& c = *whose[i];
        if (!polled[i].revents) continue;
        if (!c.sent) {
          if (!send_line(c.fd, request)) std::abort();
          c.sent = true;
          continue;
        }
        char buffer[256];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EAGAIN) continue;
        if (n > 0) c.reply.append(buffer, size_t(n));
        if (n <= 0 || c.reply.size() >= want.size()) {
          c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          if (c.reply != want) std::abort();
          ::close(c.fd);
          --left;
        }
      }
    }
    if (left) {
      state.SkipWithError("a client got no reply within 30 s");
      break;
    }
    std::vector<double> seconds;
    for (const client& c : clients) seconds.push_back(c.seconds);
    std::sort(seconds.begin(), seconds.end());
    state.SetIterationTime(seconds[kClients / 2]);
    worst_ms = std::max(worst_ms, seconds.back() * 1000);
  }
  state.counters["max_ms"] = worst_ms;
}
BENCHMARK(BM_debug_fifty_clients_at_once)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

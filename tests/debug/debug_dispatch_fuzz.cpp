// Fuzz target of the debug server's line dispatch, the part of the port that
// a logged-in client's bytes reach. The input is one received packet, cut
// into lines as the server cuts it; each line goes through the dispatch of a
// running server (its whole command set), with a fake presenter that answers
// screenshots and a guest memory reader over 64 KiB of its own. Every reply
// must be printable text ending in a line feed: nothing a client sends comes
// back unescaped into the JSON.
//
// The server listens on a free loopback port and keeps its token file in
// XDG_RUNTIME_DIR, which the test points at a fresh temporary folder.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/control/debug/debug_server.h"

namespace {

constexpr uint32_t kGuestBytes = 0x10000;
uint8_t g_guest[kGuestBytes];

int read_guest(uint32_t address, void* buffer, uint32_t length) {
  if (address >= kGuestBytes || length > kGuestBytes - address) return 0;
  std::memcpy(buffer, g_guest + address, length);
  return 1;
}

uint16_t free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    std::fprintf(stderr, "no free loopback port\n");
    std::exit(1);
  }
  close(fd);
  return ntohs(a.sin_port);
}

std::atomic<bool> g_stop{false};
std::thread g_presenter;

// Answers every screenshot request with a 16x8 picture until the program ends.
void present() {
  static uint8_t pixels[16 * 8 * 4];
  for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = uint8_t(7 * i);
  while (!g_stop.load()) {
    pilot_tcp_frame_presented();
    if (const uint64_t token = pilot_tcp_pending_screenshot()) pilot_tcp_deliver_screenshot(token, pixels, 16, 8, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

bool printable_reply(const std::string& reply) {
  if (reply.empty() || reply.back() != '\n') return false;
  for (char c : reply)
    if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime_dir || !*runtime_dir) {
    std::fprintf(stderr, "XDG_RUNTIME_DIR must name a folder for the token file\n");
    std::exit(1);
  }
  for (uint32_t i = 0; i < kGuestBytes; ++i) g_guest[i] = uint8_t(i);
  pilot_tcp_set_memory_reader(read_guest);
  if (pilot_tcp_start(std::to_string(free_port()).c_str()) != 0) std::exit(1);
  g_presenter = std::thread(present);
  // Runs before the server's own shutdown, which start registered earlier.
  std::atexit([] {
    g_stop.store(true);
    g_presenter.join();
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pending(reinterpret_cast<const char*>(data), size);
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    const std::string raw = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (pilot_tcp_is_http_line(raw)) continue;  // the server closes such a client
    const std::string line = pilot_tcp_trim(raw);
    const std::string reply = pilot_tcp_dispatch(line);
    if (line.empty() ? !reply.empty() : !printable_reply(reply)) {
      std::fprintf(stderr, "line %zu bytes: reply of %zu bytes is not one printable answer\n", line.size(),
                   reply.size());
      std::abort();
    }
  }
  uint8_t pad[18];
  for (uint32_t port = 0; port < 5; ++port) pilot_tcp_take_port_input(port, pad);
  uint32_t width = 0, height = 0;
  if (pilot_tcp_take_resize(&width, &height) &&
      (width < 64 || width > 8192 || height < 64 || height > 8192 || uint64_t(width) * height > 16777216ull))
    std::abort();
  return 0;
}

// The debug server's listener, framing, command registry and built-in
// requests; the commands themselves are in debug_commands.cpp.
#include "runtime/control/debug/debug_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/control/debug/debug_internal.h"
#include "runtime/core/host/host_kept_file.h"
#include "runtime/core/log_text.h"

namespace {

constexpr size_t kMaxPending = 4096;
constexpr size_t kReceiveChunk = 1024;
constexpr size_t kSendChunk = 16384;
constexpr int kPollMs = 100;
constexpr uint32_t kDefaultIdleMs = 10000;
// A connection must have sent its whole token line this long after it was
// accepted; bytes that arrive meanwhile do not extend it.
constexpr auto kLoginTime = std::chrono::milliseconds(2000);
// Connections still logging in at once; when one more arrives, the oldest is
// closed (a real client sends its token at once, so it is never the oldest).
constexpr size_t kMaxLogins = 64;
// Authenticated clients waiting for the session in front of them: as many
// as may log in at once, so a burst of clients is served, not turned away.
constexpr size_t kMaxWaiting = kMaxLogins;

using steady = std::chrono::steady_clock;

struct login {
  int fd;
  steady::time_point deadline;
  std::string pending;
};

// An authenticated client and what it sent after its token line.
struct authenticated_client {
  int fd;
  std::string pending;
};

struct pilot_tcp_server {
  std::map<std::string, pilot_tcp_ring_handler> rings;
  std::map<std::string, pilot_tcp_command_handler> commands;
  // The login thread accepts connections and checks their tokens, many at
  // once, each against its own deadline; the session thread serves one
  // authenticated client at a time, in the order they logged in, so one
  // client at a time leases input and runs commands.
  std::thread login_thread;
  std::thread session_thread;
  std::atomic<bool> running{false};
  std::mutex queue_lock;
  std::condition_variable queue_ready;       // with queue_lock
  std::deque<authenticated_client> waiting;  // with queue_lock
  int listener = -1;
  uint32_t port = 0;
  uint32_t idle_ms = kDefaultIdleMs;
  std::string token;
  std::string token_path;
  std::string token_folder;  // made for the token file alone ("" none)
  std::string error;
};

std::unique_ptr<pilot_tcp_server> g_server;
std::atomic<bool> g_active{false};
std::string g_token_text;
std::string g_token_path_text;

// The token file goes to the user's runtime folder, which is the user's
// own (mode 0700); never into a session folder, which holds journal files
// only. Without one it goes to a fresh folder of its own (mkdtemp, 0700) in
// the temporary folder: a fixed name there could be taken first by another
// user, which would keep the server from starting.
struct token_place {
  std::string folder;          // where the file goes
  std::string private_folder;  // the folder made for it, removed with it ("" none)
};

bool token_folder(token_place* place, std::string* error) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime == '/') {
    place->folder = runtime;
    return true;
  }
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = (temporary && *temporary == '/') ? temporary : "/tmp";
  pattern += "/plov-debug-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    *error = "session token folder could not be made in " + pattern.substr(0, pattern.size() - 18) + ": " +
             std::strerror(errno);
    return false;
  }
  place->folder = place->private_folder = pattern;
  return true;
}

// Writes the token as a kept file (fresh temporary name, O_EXCL|O_NOFOLLOW,
// 0600, renamed into place), so no other user ever sees a readable token. A
// link or anything but a plain file at the name is refused, never followed
// or written through: the secret goes nowhere else.
bool write_token_file(const std::string& folder, const std::string& name, const std::string& token,
                      std::string* error) {
  const std::string path = folder + "/" + name;
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    *error = "session token folder could not be opened: " + folder;
    return false;
  }
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    ::close(dir);
    *error = std::string(S_ISLNK(st.st_mode) ? "a link" : "not a plain file") +
             " at the session token file's name is refused: " + path;
    return false;
  }
  const std::string text = token + "\n";
  const bool ok = host_write_kept(dir, name.c_str(), text.data(), text.size(), {.mode = 0600, .replace = true}) ==
                  host_kept::written;
  ::close(dir);
  if (!ok) *error = "session token file could not be written: " + path;
  return ok;
}

bool make_token(std::string* out) {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += size_t(n);
  }
  static const char digits[] = "0123456789abcdef";
  out->clear();
  for (uint8_t b : bytes) {
    out->push_back(digits[b >> 4]);
    out->push_back(digits[b & 15]);
  }
  return true;
}

// Compares without an early exit, so timing does not reveal a prefix.
bool token_matches(const std::string& given, const std::string& token) {
  if (given.size() != token.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= unsigned(uint8_t(given[i]) ^ uint8_t(token[i]));
  return diff == 0;
}

bool send_all(pilot_tcp_server* server, int fd, const std::string& reply) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  size_t sent = 0;
  while (sent < reply.size()) {
    if (!server->running.load() || std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    const size_t chunk = std::min(kSendChunk, reply.size() - sent);
    const ssize_t n = ::send(fd, reply.data() + sent, chunk, MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return false;
    sent += size_t(n);
  }
  return true;
}

// Sends a short reply on a fresh socket without waiting: a refused client
// gets it if its buffer takes it, and is closed either way.
void send_now(int fd, const std::string& reply) {
  const ssize_t ignored = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
}

// Runs the complete lines of `pending`; false when the client is to be closed.
bool run_lines(pilot_tcp_server* server, int fd, std::string& pending) {
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    const std::string raw = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (pilot_tcp_is_http_line(raw)) {
      std::fprintf(stderr, "[NATIVE TCP] HTTP request refused\n");
      return false;
    }
    const std::string reply = pilot_tcp_dispatch(pilot_tcp_trim(raw));
    if (!reply.empty() && !send_all(server, fd, reply)) return false;
  }
  return true;
}

// Serves one authenticated client until it closes, misbehaves or idles.
void serve_client(pilot_tcp_server* server, authenticated_client client) {
  const int fd = client.fd;
  if (!send_all(server, fd, "{\"ok\":true}\n") || !run_lines(server, fd, client.pending)) return;
  auto last_input = steady::now();
  while (server->running.load()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kPollMs);
    if (ready < 0 && errno != EINTR) return;
    if (ready <= 0) {
      if (steady::now() - last_input >= std::chrono::milliseconds(server->idle_ms)) {
        std::fprintf(stderr, "[NATIVE TCP] idle client closed after %ums\n", server->idle_ms);
        return;
      }
      continue;
    }
    char buffer[kReceiveChunk];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n <= 0) return;
    last_input = steady::now();
    client.pending.append(buffer, size_t(n));
    if (client.pending.size() > kMaxPending) return;
    if (!run_lines(server, fd, client.pending)) return;
  }
}

void session_thread(pilot_tcp_server* server) {
  for (;;) {
    authenticated_client client;
    {
      std::unique_lock<std::mutex> hold(server->queue_lock);
      server->queue_ready.wait_for(hold, std::chrono::milliseconds(kPollMs),
                                   [&] { return !server->waiting.empty() || !server->running.load(); });
      if (!server->running.load()) return;
      if (server->waiting.empty()) continue;
      client = std::move(server->waiting.front());
      server->waiting.pop_front();
    }
    const int fd = client.fd;
    serve_client(server, std::move(client));
    ::close(fd);
  }
}

// What a connection that is logging in does next: send more of its token
// line, go to the session thread's queue, or be closed.
enum class login_step { more, handed_over, close };

login_step check_login(pilot_tcp_server* server, login& l) {
  const size_t end = l.pending.find('\n');
  if (end == std::string::npos) return l.pending.size() > kMaxPending ? login_step::close : login_step::more;
  const std::string raw = l.pending.substr(0, end);
  if (pilot_tcp_is_http_line(raw)) {
    std::fprintf(stderr, "[NATIVE TCP] HTTP request refused\n");
    return login_step::close;
  }
  const std::string line = pilot_tcp_trim(raw);
  if (!(line.compare(0, 6, "token ") == 0 && token_matches(pilot_tcp_trim(line.substr(6)), server->token))) {
    send_now(l.fd, pilot_tcp_error_reply("debug session token required"));
    std::fprintf(stderr, "[NATIVE TCP] client refused: missing or wrong session token\n");
    return login_step::close;
  }
  std::lock_guard<std::mutex> hold(server->queue_lock);
  if (server->waiting.size() >= kMaxWaiting) {
    send_now(l.fd, pilot_tcp_error_reply("debug session queue full"));
    std::fprintf(stderr, "[NATIVE TCP] client refused: %zu clients wait for the session\n", server->waiting.size());
    return login_step::close;
  }
  server->waiting.push_back({l.fd, l.pending.substr(end + 1)});
  server->queue_ready.notify_one();
  return login_step::handed_over;
}

// Accepts every connection that is ready, without waiting.
void accept_ready(pilot_tcp_server* server, std::deque<login>& logins) {
  for (;;) {
    const int fd = ::accept4(server->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // Out of descriptors: the oldest login makes room, so the listener
      // does not stay ready for ever.
      if ((errno == EMFILE || errno == ENFILE) && !logins.empty()) {
        ::close(logins.front().fd);
        logins.pop_front();
        continue;
      }
      return;
    }
    if (logins.size() >= kMaxLogins) {
      ::close(logins.front().fd);
      logins.pop_front();
    }
    logins.push_back({fd, steady::now() + kLoginTime, {}});
  }
}

void login_thread(pilot_tcp_server* server) {
  std::deque<login> logins;
  std::vector<pollfd> polled;
  while (server->running.load()) {
    polled.assign(1, pollfd{server->listener, POLLIN, 0});
    for (const login& l : logins) polled.push_back({l.fd, POLLIN, 0});
    // Wake for the nearest deadline at the latest.
    int timeout = kPollMs;
    const auto now = steady::now();
    for (const login& l : logins) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(l.deadline - now).count();
      timeout = int(std::max<int64_t>(0, std::min<int64_t>(timeout, left + 1)));
    }
    const int ready = ::poll(polled.data(), nfds_t(polled.size()), timeout);
    if (ready < 0 && errno != EINTR) break;
    std::deque<login> kept;
    for (size_t i = 0; i < logins.size(); ++i) {
      login& l = logins[i];
      login_step step = login_step::more;
      if (ready > 0 && polled[i + 1].revents != 0) {
        char buffer[kReceiveChunk];
        const ssize_t n = ::recv(l.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          l.pending.append(buffer, size_t(n));
          step = check_login(server, l);
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          step = login_step::close;
        }
      }
      if (step == login_step::more && steady::now() >= l.deadline) {
        std::fprintf(stderr, "[NATIVE TCP] client closed: no session token within %lldms\n",
                     (long long)kLoginTime.count());
        step = login_step::close;
      }
      if (step == login_step::close) ::close(l.fd);
      if (step == login_step::more) kept.push_back(std::move(l));
    }
    logins.swap(kept);
    if (ready > 0 && polled[0].revents != 0) accept_ready(server, logins);
  }
  for (const login& l : logins) ::close(l.fd);
}

bool listen_on(pilot_tcp_server* server, uint32_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    server->error = "socket() failed";
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    server->error = "bind() failed on port " + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Room for every connection a burst of clients opens at once: a full
  // queue drops their handshakes, and each then waits for its resend (1 s,
  // 3 s, 7 s, ...) or gives up without a reply. The login thread takes them
  // off the queue as they come.
  const int flags = ::fcntl(fd, F_GETFL);
  if (::listen(fd, SOMAXCONN) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    server->error = "listen() failed";
    ::close(fd);
    return false;
  }
  server->listener = fd;
  server->port = port;
  server->running.store(true);
  server->login_thread = std::thread(login_thread, server);
  server->session_thread = std::thread(session_thread, server);
  return true;
}

void stop_server(pilot_tcp_server* server) {
  if (server->running.exchange(false)) {
    server->queue_ready.notify_all();
    if (server->login_thread.joinable()) server->login_thread.join();
    if (server->session_thread.joinable()) server->session_thread.join();
    for (const authenticated_client& c : server->waiting) ::close(c.fd);
    server->waiting.clear();
    ::close(server->listener);
    server->listener = -1;
  }
}

uint32_t idle_ms_from_environment() {
  const char* text = std::getenv("PLOV_PILOT_DEBUG_IDLE_MS");
  uint32_t value = 0;
  if (text && pilot_tcp_parse_decimal(text, &value) && value >= 100 && value <= 600000) return value;
  return kDefaultIdleMs;
}

}  // namespace

std::string pilot_tcp_trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool pilot_tcp_parse_decimal(const std::string& text, uint32_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint64_t(c - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = uint32_t(v);
  return true;
}

std::string pilot_tcp_base64(const void* data, size_t length) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (i < length) {
    uint32_t v = uint32_t(bytes[i]) << 16;
    if (i + 1 < length) v |= uint32_t(bytes[i + 1]) << 8;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < length ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string pilot_tcp_error_reply(const std::string& message) {
  return "{\"ok\":false,\"error\":\"" + message + "\"}\n";
}

bool pilot_tcp_is_http_line(const std::string& line) {
  static const char* const openers[] = {"GET ",     "POST ",  "HEAD ",    "PUT ",   "DELETE ",
                                        "OPTIONS ", "PATCH ", "CONNECT ", "TRACE ", "HTTP/"};
  for (const char* opener : openers)
    if (line.compare(0, std::strlen(opener), opener) == 0) return true;
  return false;
}

std::string pilot_tcp_dispatch(const std::string& text) {
  const std::string line = pilot_tcp_trim(text);
  if (line.empty()) return {};
  const size_t blank = line.find_first_of(" \t");
  const std::string word = line.substr(0, blank);
  const std::string rest = blank == std::string::npos ? std::string() : pilot_tcp_trim(line.substr(blank));
  pilot_tcp_server* server = g_server.get();
  if (server) {
    auto command = server->commands.find(word);
    if (command != server->commands.end()) return command->second(rest);
  }
  if (word == "ping") return "pong\n";
  if (word == "rings") {
    if (!server || server->rings.empty()) return "(none)\n";
    std::string out;
    for (const auto& ring : server->rings) out += ring.first + "\n";
    return out;
  }
  if (word == "query") {
    const size_t gap = rest.find_first_of(" \t");
    const std::string name = rest.substr(0, gap);
    uint32_t count = 64;
    if (gap != std::string::npos) pilot_tcp_parse_decimal(pilot_tcp_trim(rest.substr(gap)), &count);
    if (server) {
      auto ring = server->rings.find(name);
      if (ring != server->rings.end()) return ring->second(count);
    }
    return "{\"error\":\"no such ring\"}\n";
  }
  return "{\"error\":\"unknown command\"}\n";
}

bool pilot_tcp_server_running() { return g_active.load(std::memory_order_acquire); }

extern "C" {

uint32_t pilot_tcp_parse_port(const char* text) {
  uint32_t port = 0;
  if (!text || !pilot_tcp_parse_decimal(text, &port) || port == 0 || port > 65535) return 0;
  return port;
}

const char* pilot_tcp_session_token() { return g_token_text.c_str(); }
const char* pilot_tcp_token_path() { return g_token_path_text.c_str(); }

void pilot_tcp_shutdown() {
  g_active.store(false);
  if (g_server) {
    stop_server(g_server.get());
    // The token dies with the server: its file is not left behind for
    // anyone to read later.
    if (!g_server->token_path.empty()) ::unlink(g_server->token_path.c_str());
    if (!g_server->token_folder.empty()) ::rmdir(g_server->token_folder.c_str());
    g_server.reset();
  }
}

int pilot_tcp_start(const char* port_text) {
  if (!port_text || !*port_text) return 0;
  const uint32_t port = pilot_tcp_parse_port(port_text);
  if (port == 0) {
    std::fprintf(stderr, "[NATIVE TCP] PLOV_PILOT_DEBUG_PORT=\"%s\" is not a decimal port in 1..65535\n",
                 pilot_log_printable(port_text, 64).c_str());
    return 1;
  }
  if (g_active.load()) {
    std::fprintf(stderr, "[NATIVE TCP] a debug server already listens on 127.0.0.1:%u\n", g_server->port);
    return 1;
  }
  if (g_server) stop_server(g_server.get());
  g_server = std::make_unique<pilot_tcp_server>();
  pilot_tcp_server* server = g_server.get();
  pilot_tcp_register_commands(
      [server](const char* word, pilot_tcp_command_handler handler) { server->commands[word] = std::move(handler); });
  server->idle_ms = idle_ms_from_environment();
  const std::string name = "plov-debug-" + std::to_string(port) + ".token";
  token_place place;
  bool ok = make_token(&server->token);
  if (!ok) server->error = "session token could not be drawn";
  ok = ok && token_folder(&place, &server->error);
  server->token_folder = place.private_folder;
  server->token_path = place.folder + "/" + name;
  const bool written = ok && write_token_file(place.folder, name, server->token, &server->error);
  ok = written && listen_on(server, port);
  if (!ok) {
    if (written) ::unlink(server->token_path.c_str());  // a token nobody can use
    if (!server->token_folder.empty()) ::rmdir(server->token_folder.c_str());
    std::fprintf(stderr, "[NATIVE TCP] %s\n", server->error.c_str());
    g_server.reset();
    return 1;
  }
  g_token_text = server->token;
  g_token_path_text = server->token_path;
  g_active.store(true, std::memory_order_release);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(pilot_tcp_shutdown);
  }
  std::fprintf(stderr,
               "[NATIVE TCP] listening on 127.0.0.1:%u; leased input and on-demand presented GPU screenshots "
               "token_file=%s\n",
               port, server->token_path.c_str());
  return 0;
}

}  // extern "C"

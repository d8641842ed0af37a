// The debug server's eight commands and the state they share with the input
// sources (leased pads) and the presenter (frames, screenshots, resizes).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/control/debug/debug_internal.h"
#include "runtime/control/debug/debug_server.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr uint32_t kPorts = 4;
constexpr uint32_t kMaxLeaseMs = 5000;
// Equals 16777216 pixels of 4 bytes, the largest area that resize accepts.
constexpr uint64_t kMaxScreenshotBytes = 0x4000000;
constexpr uint32_t kMemoryWindow = 0x4000000;  // the first 64 MiB of guest memory

// A default deadline lies in the past, so an untouched or cleared port has no live lease. A
// sequence that differs from delivered marks a state the title has not read yet.
struct lease {
  uint8_t state[18] = {};
  steady::time_point deadline{};
  uint64_t sequence = 0;
  uint64_t delivered = 0;
};

// The lock guards all of these fields. The values outside it are atomics, so the presenter can
// poll for requests without taking the lock.
struct debug_state {
  std::mutex lock;  // the debug input lock
  lease ports[kPorts];
  uint64_t input_sequence = 0;
  uint64_t highest_delivered = 0;
  // screenshot hand-off
  uint64_t screenshot_requests = 0;
  // The token of the request answered last. A waiter compares it with its own, so an answer to an
  // earlier request cannot be taken for its own.
  uint64_t answered_token = 0;
  uint32_t shot_width = 0;
  uint32_t shot_height = 0;
  bool shot_failed = false;
  uint64_t shot_frame = 0;
  std::vector<uint8_t> pixels;
  std::condition_variable shot_ready;
};

debug_state g_debug;
// Bit n stands for port n. A port stays connected after its lease runs out.
std::atomic<uint32_t> g_connected_mask{0};
std::atomic<uint64_t> g_frames{0};
// Width in the upper 32 bits, height in the lower. Zero means no request, which no accepted size
// can produce, as both sides are at least 64.
std::atomic<uint64_t> g_pending_resize{0};
// The token of the screenshot waited for, or 0 for none; tokens start at 1.
std::atomic<uint64_t> g_pending_shot{0};
std::atomic<pilot_tcp_memory_reader> g_reader{nullptr};
std::atomic<pilot_tcp_lease_refusal> g_lease_refusal{nullptr};

// The refusal of an input command whose lease would never reach the title
// (its answers come from elsewhere), or "" when leases are delivered.
std::string lease_refusal(const char* command) {
  const pilot_tcp_lease_refusal refusal = g_lease_refusal.load();
  // No callback and a callback that returns null both mean that leases are delivered.
  const char* source = refusal ? refusal() : nullptr;
  if (!source) return {};
  return pilot_tcp_error_reply(std::string(command) + " does not reach the title: its pad answers come from " + source);
}

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string::npos) break;
    const size_t end = text.find_first_of(" \t", start);
    // For the last word, end is npos and the length is far too large; substr cuts it at the end of
    // the text.
    out.push_back(text.substr(start, end - start));
    at = end == std::string::npos ? text.size() : end;
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ok_sequence(uint64_t sequence) { return "{\"ok\":true,\"sequence\":" + std::to_string(sequence) + "}\n"; }

std::string status(const std::string& arguments) {
  if (!arguments.empty()) return pilot_tcp_error_reply("status takes no arguments");
  std::lock_guard<std::mutex> hold(g_debug.lock);
  const auto now = steady::now();
  bool active = false;
  // One unexpired lease on any port is enough to report active input. The delivered sequence below
  // is the highest over all ports, so it does not prove that a lower number on another port was
  // read.
  for (const lease& l : g_debug.ports) active = active || now < l.deadline;
  return "{\"ok\":true,\"protocol\":\"quorvin.native-debug.v1\",\"frames\":" + std::to_string(g_frames.load()) +
         ",\"input_sequence\":" + std::to_string(g_debug.input_sequence) +
         ",\"delivered_sequence\":" + std::to_string(g_debug.highest_delivered) +
         ",\"connected_mask\":" + std::to_string(g_connected_mask.load()) +
         ",\"input_active\":" + (active ? "true" : "false") + "}\n";
}

// All checks run before the lock is taken, so a refused command leaves the port's current lease as
// it was. named_port only chooses the command name used in a refusal.
std::string set_input(const std::string& arguments, uint32_t port, bool named_port) {
  const auto words = split(arguments);
  uint32_t lease_ms = 0;
  if (words.size() != 2 || words[0].size() != 36 || !pilot_tcp_parse_decimal(words[1], &lease_ms) || lease_ms < 1 ||
      lease_ms > kMaxLeaseMs)
    return pilot_tcp_error_reply("set_input needs 36 hex digits and lease_ms in 1..5000");
  uint8_t state[18];
  for (int i = 0; i < 18; ++i) {
    const int high = hex_digit(words[0][2 * i]), low = hex_digit(words[0][2 * i + 1]);
    if (high < 0 || low < 0) return pilot_tcp_error_reply("invalid gamepad hex");
    // The high digit comes first: "a5" becomes 10 << 4 | 5 = 165.
    state[i] = uint8_t(high << 4 | low);
  }
  if (state[1] != 0) return pilot_tcp_error_reply("reserved digital button bits");
  if (std::string refused = lease_refusal(named_port ? "set_input_port" : "set_input"); !refused.empty())
    return refused;
  std::lock_guard<std::mutex> hold(g_debug.lock);
  lease& l = g_debug.ports[port];
  std::memcpy(l.state, state, sizeof state);
  // The time counts from now and replaces what was left: 500 ms sent 400 ms into an older lease
  // ends at 900 ms, whatever the older one had remaining.
  l.deadline = steady::now() + std::chrono::milliseconds(lease_ms);
  // Incremented first, so the first lease is number 1 and differs from the initial delivered value
  // of 0.
  l.sequence = ++g_debug.input_sequence;
  // Leasing a port also connects it, with no connect_input needed beforehand.
  g_connected_mask.fetch_or(1u << port);
  return ok_sequence(l.sequence);
}

std::string set_input_port(const std::string& arguments) {
  const size_t blank = arguments.find_first_of(" \t");
  uint32_t port = 0;
  if (blank == std::string::npos || !pilot_tcp_parse_decimal(arguments.substr(0, blank), &port) || port >= kPorts)
    return pilot_tcp_error_reply("set_input_port needs port 0..3, gamepad hex and lease_ms");
  // For "2 <hex> 500" the port is 2 and the trimmed rest has the same form that set_input takes.
  return set_input(pilot_tcp_trim(arguments.substr(blank)), port, true);
}

std::string connect_input(const std::string& arguments) {
  const auto words = split(arguments);
  uint32_t mask = 0;
  if (words.size() != 1 || !pilot_tcp_parse_decimal(words[0], &mask) || mask >= 16 || (mask & 1) == 0)
    return pilot_tcp_error_reply("connect_input needs port mask 1..15 including Player 1");
  if (std::string refused = lease_refusal("connect_input"); !refused.empty()) return refused;
  std::lock_guard<std::mutex> hold(g_debug.lock);
  // Starts at 1 because the mask was checked to include port 0. A mask of 5 keeps the leases of
  // ports 0 and 2 and drops those of 1 and 3.
  for (uint32_t port = 1; port < kPorts; ++port) {
    if (mask & (1u << port)) continue;
    std::memset(g_debug.ports[port].state, 0, 18);
    g_debug.ports[port].deadline = {};
  }
  // Replaces the whole mask, whereas a lease only adds its own bit.
  g_connected_mask.store(mask);
  return "{\"ok\":true}\n";
}

// Ends the leases but leaves the ports connected and the sequence running. A state not read by now
// is never delivered.
std::string clear_input(const std::string& arguments) {
  if (!arguments.empty()) return pilot_tcp_error_reply("clear_input takes no arguments");
  std::lock_guard<std::mutex> hold(g_debug.lock);
  for (lease& l : g_debug.ports) {
    std::memset(l.state, 0, sizeof l.state);
    l.deadline = {};
  }
  return "{\"ok\":true}\n";
}

std::string screenshot(const std::string& arguments) {
  if (!arguments.empty()) return pilot_tcp_error_reply("screenshot takes no arguments");
  std::unique_lock<std::mutex> hold(g_debug.lock);
  const uint64_t token = ++g_debug.screenshot_requests;
  // The lock is still held here, so an answer cannot be recorded before the wait below releases
  // it.
  g_pending_shot.store(token);
  const bool answered =
      g_debug.shot_ready.wait_for(hold, std::chrono::seconds(3), [&] { return g_debug.answered_token == token; });
  if (!answered) {
    uint64_t expected = token;
    // Withdraws the request only if it is still this one. A picture that arrives later then fails
    // the token check and is dropped.
    g_pending_shot.compare_exchange_strong(expected, 0);
    return pilot_tcp_error_reply("no presented frame within 3 seconds");
  }
  if (g_debug.shot_failed) return pilot_tcp_error_reply("presented GPU readback failed or unsupported");
  std::vector<uint8_t> pixels;
  // Takes the pixels without copying, so that the lock can be released before encoding. A full 64
  // MiB picture becomes about 89 million characters, and pad reads need the same lock.
  pixels.swap(g_debug.pixels);
  const uint32_t width = g_debug.shot_width, height = g_debug.shot_height;
  const uint64_t frame = g_debug.shot_frame;
  hold.unlock();
  return "{\"ok\":true,\"surface\":\"presented\",\"format\":\"rgba8\",\"width\":" + std::to_string(width) +
         ",\"height\":" + std::to_string(height) + ",\"frame\":" + std::to_string(frame) + ",\"data\":\"" +
         pilot_tcp_base64(pixels.data(), size_t(width) * height * 4) + "\"}\n";
}

std::string resize(const std::string& arguments) {
  const auto words = split(arguments);
  uint32_t width = 0, height = 0;
  // The area limit is separate from the side limits: 8192 x 2048 is exactly 16777216 and passes,
  // 8192 x 2049 does not.
  if (words.size() != 2 || !pilot_tcp_parse_decimal(words[0], &width) || !pilot_tcp_parse_decimal(words[1], &height) ||
      width < 64 || width > 8192 || height < 64 || height > 8192 || uint64_t(width) * height > 16777216ull)
    return pilot_tcp_error_reply("resize needs client width/height in 64..8192, at most 16M pixels");
  // A request not yet taken is overwritten, so the newest size wins. The reply says queued because
  // the presenter collects it later.
  g_pending_resize.store(uint64_t(width) << 32 | height);
  return "{\"ok\":true,\"queued\":true}\n";
}

std::string read_memory(const std::string& arguments) {
  const auto words = split(arguments);
  uint32_t address = 0, count = 0;
  // The sum is formed in 64 bits. The last address, 67108863, allows a count of 1.
  if (words.size() != 2 || !pilot_tcp_parse_decimal(words[0], &address) || !pilot_tcp_parse_decimal(words[1], &count) ||
      count < 1 || count > 4096 || address > kMemoryWindow - 1 || uint64_t(address) + count > kMemoryWindow)
    return pilot_tcp_error_reply("read_memory needs a decimal guest address and 1..4096 bytes within 64 MiB");
  std::vector<uint8_t> buffer(count, 0);
  const pilot_tcp_memory_reader reader = g_reader.load();
  // Without an installed reader, or when it reports failure, no bytes are sent, not even the zeros
  // in the buffer.
  if (!reader || !reader(address, buffer.data(), count)) return pilot_tcp_error_reply("guest range is not readable");
  return "{\"ok\":true,\"address\":" + std::to_string(address) + ",\"bytes\":" + std::to_string(count) +
         ",\"data\":\"" + pilot_tcp_base64(buffer.data(), count) + "\"}\n";
}

}  // namespace

void pilot_tcp_register_commands(const std::function<void(const char*, pilot_tcp_command_handler)>& add) {
  add("status", status);
  // The short form is port 0 with the same checks and lease rules.
  add("set_input", [](const std::string& a) { return set_input(a, 0, false); });
  add("set_input_port", set_input_port);
  add("connect_input", connect_input);
  add("clear_input", clear_input);
  add("screenshot", screenshot);
  add("resize", resize);
  add("read_memory", read_memory);
}

extern "C" {

// Storing null removes the reader, after which read_memory refuses its requests.
void pilot_tcp_set_memory_reader(pilot_tcp_memory_reader reader) { g_reader.store(reader); }
pilot_tcp_memory_reader pilot_tcp_memory_reader_installed() { return g_reader.load(); }
void pilot_tcp_set_lease_refusal(pilot_tcp_lease_refusal refusal) { g_lease_refusal.store(refusal); }
pilot_tcp_lease_refusal pilot_tcp_lease_refusal_installed() { return g_lease_refusal.load(); }

// Tells whether the server runs, not whether a lease is live; the status field input_active covers
// the latter.
bool pilot_tcp_input_active() { return pilot_tcp_server_running(); }

bool pilot_tcp_port_connected(uint32_t port) {
  // The range test comes first, so the shift is not reached with a port past 3. The mask counts
  // for nothing while the server is down.
  return port < kPorts && pilot_tcp_server_running() && (g_connected_mask.load() & (1u << port)) != 0;
}

// Returns the same state on every call until the lease expires; reading does not use it up. On
// false, pad_state is left untouched.
bool pilot_tcp_take_port_input(uint32_t port, uint8_t pad_state[18]) {
  if (!pilot_tcp_port_connected(port)) return false;
  std::lock_guard<std::mutex> hold(g_debug.lock);
  lease& l = g_debug.ports[port];
  if (!(steady::now() < l.deadline)) return false;
  std::memcpy(pad_state, l.state, 18);
  // Only the first read of a lease counts as its delivery and is logged; later reads skip this
  // block.
  if (l.sequence != l.delivered) {
    l.delivered = l.sequence;
    if (l.sequence > g_debug.highest_delivered) g_debug.highest_delivered = l.sequence;
    char hex[37];
    // Writes two digits and a terminator, which the next pass overwrites. The final one lands in
    // the 37th byte.
    for (int i = 0; i < 18; ++i) std::snprintf(hex + 2 * i, 3, "%02x", l.state[i]);
    std::fprintf(stderr, "[NATIVE TCP INPUT] delivered=%llu port=%u pad=%s\n", (unsigned long long)l.sequence, port,
                 hex);
  }
  return true;
}

void pilot_tcp_frame_presented() {
  if (pilot_tcp_server_running()) g_frames.fetch_add(1);
}

bool pilot_tcp_take_resize(uint32_t* width, uint32_t* height) {
  if (!pilot_tcp_server_running()) return false;
  // Reading and clearing in one step hands a request out once, and one stored just afterwards is
  // kept for the next call.
  const uint64_t value = g_pending_resize.exchange(0);
  if (value == 0) return false;
  *width = uint32_t(value >> 32);
  *height = uint32_t(value);
  return true;
}

// The presenter passes this value back with the picture; 0 means that nobody is waiting.
uint64_t pilot_tcp_pending_screenshot() { return g_pending_shot.load(); }

void pilot_tcp_deliver_screenshot(uint64_t token, const void* rgba8, uint32_t width, uint32_t height, uint32_t status) {
  std::lock_guard<std::mutex> hold(g_debug.lock);
  // Drops a picture whose request has timed out or been replaced, so it cannot overwrite a newer
  // answer.
  if (token == 0 || token != g_pending_shot.load()) return;
  const uint64_t bytes = uint64_t(width) * height * 4;
  // A failed readback is recorded as an answer too, so the waiting command returns at once instead
  // of sitting out its 3 seconds.
  const bool ok = status == 0 && rgba8 && width && height && bytes <= kMaxScreenshotBytes;
  if (ok) {
    g_debug.pixels.resize(size_t(bytes));
    std::memcpy(g_debug.pixels.data(), rgba8, size_t(bytes));
  }
  g_debug.shot_width = width;
  g_debug.shot_height = height;
  g_debug.shot_failed = !ok;
  // Numbers the picture as the next frame to be counted: with 10 frames counted so far it reports
  // 11.
  g_debug.shot_frame = g_frames.load() + 1;
  g_debug.answered_token = token;
  g_pending_shot.store(0);
  g_debug.shot_ready.notify_one();
}

}  // extern "C"

// The UDP port probes for netplay rooms, the moderation list kept in
// moderation.ini, and the network settings file.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "atomic_file.h"
#include "netplay.h"

namespace launcher {

// ---- ports ----

int udp_port_is_free(int port) {
  if (port < 1 || port > 65535) return 0;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok ? 1 : 0;
}

int find_free_udp_port(int start, int count) {
  if (start < 1 || start > 65535) start = 7777;
  if (count <= 0) count = 32;
  for (int i = 0; i < count && start + i <= 65535; ++i)
    if (udp_port_is_free(start + i)) return start + i;
  return -1;
}

int find_free_netplay_port(char* buffer, size_t size) {
  if (!buffer || size <= 15) return -1;
  for (int port = 7778; port <= 7809; ++port) {
    if (!udp_port_is_free(port)) continue;
    const int n = std::snprintf(buffer, size, "0.0.0.0:%d", port);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
  }
  return -1;
}

namespace {
// The number after the last ':' when it is all digits in 1..65535, else 0.
int port_after_colon(const char* text) {
  const char* colon = text ? std::strrchr(text, ':') : nullptr;
  if (!colon || !port_text_valid(colon + 1)) return 0;
  return std::atoi(colon + 1);
}
}  // namespace

bool port_text_valid(const char* text) {
  if (!text || !text[0] || std::strlen(text) > 5) return false;
  for (const char* c = text; *c; ++c)
    if (*c < '0' || *c > '9') return false;
  const int v = std::atoi(text);
  return v >= 1 && v <= 65535;
}

int address_port(const char* text) {
  const int port = port_after_colon(text);
  return port ? port : 7777;
}

int replace_address_port(char* text, size_t size, int port) {
  if (!text || size <= 3 || port < 1 || port > 65535) return -1;
  std::string host(text);
  const size_t colon = host.rfind(':');
  if (colon != std::string::npos) host.resize(colon);
  if (host.size() > 63) host.resize(63);
  if (host.empty()) host = "0.0.0.0";
  const int n = std::snprintf(text, size, "%s:%d", host.c_str(), port);
  return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

// ---- moderation list ----

namespace {

struct ModerationListFile {
  ModerationEntry entries[kModerationMax];
  int count = 0;
  std::string path;
  bool path_known = false;
} g_moderation;

constexpr const char* kModerationHeader =
    "# Players you have chosen not to hear from, or not to meet.\n"
    "#\n"
    "# The key on the left is an opaque account id from the lobby server.\n"
    "# The name on the right is only a LABEL, so this file is readable --\n"
    "# it is never matched on, and it is whatever the player was last\n"
    "# called. Renaming does not escape this list, and nobody inherits an\n"
    "# entry by taking a name.\n"
    "#\n"
    "#   [ignored]  their chat is hidden\n"
    "#   [blocked]  hidden everywhere, and the matchmaker is asked not to\n"
    "#              pair you\n"
    "#\n"
    "# Written by the launcher; safe to edit by hand while it is closed.\n";

std::string trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return s.substr(b, e - b);
}

// Reads a regular file of at most `limit` bytes without blocking on a FIFO
// or device; false when there is no such file.
bool read_bounded(const std::string& path, size_t limit, std::string* out) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  out->clear();
  char buf[8192];
  while (out->size() < limit) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  if (out->size() > limit) out->resize(limit);
  close(fd);
  return true;
}

// Splits into lines of at most `max_line` characters (longer ones are cut).
template <typename F>
void for_each_line(const std::string& text, size_t max_line, F&& f) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.size() > max_line) line.resize(max_line);
    f(line);
    at = end + 1;
  }
}

// Whether a key cannot be written plainly as "key = label": one that reads
// back as a comment or section header, holds '=' or a control character, or
// would lose spaces at its ends. Plain keys are written as before.
bool key_needs_escape(const std::string& key) {
  if (key.empty()) return false;
  const char first = key[0], last = key.back();
  if (first == '#' || first == ';' || first == '[' || first == ' ' || first == '\t' || last == ' ' || last == '\t')
    return true;
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f || c == '=') return true;
  return false;
}

// The written form of an escaped key: '%' and every byte that could end or
// change the entry (controls, space, '=') as %XX. The line starts with '=',
// which no plain entry can (its key would be empty), so files written before
// keys were escaped read as they always did.
std::string escaped_key(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : key) {
    if (c <= 0x20 || c == 0x7f || c == '%' || c == '=') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes escaped_key; false for a broken escape or a zero byte.
bool unescape_key(const std::string& text, std::string* out) {
  std::string key;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      key += text[i];
      continue;
    }
    const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
    if (lo < 0 || (hi == 0 && lo == 0)) return false;
    key += char(hi << 4 | lo);
    i += 2;
  }
  *out = key;
  return true;
}

}  // namespace

void load_moderation_list(const char* folder) {
  g_moderation.count = 0;
  std::string dir = folder && folder[0] ? folder : ".";
  g_moderation.path = dir + "/moderation.ini";
  if (g_moderation.path.size() > 1023) g_moderation.path.resize(1023);
  g_moderation.path_known = true;
  std::string text;
  // 512 entries of at most 511 characters, with room for comments.
  if (!read_bounded(g_moderation.path, 1 << 20, &text)) return;
  int section = 0;
  for_each_line(text, 511, [&](const std::string& raw) {
    if (g_moderation.count >= kModerationMax) return;
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
      section = line == "[ignored]" ? 1 : line == "[blocked]" ? 2 : 0;
      return;
    }
    if (section == 0) return;
    // A line that begins with '=' holds an escaped key (see escaped_key).
    const bool escaped = line[0] == '=';
    const size_t eq = line.find('=', escaped ? 1 : 0);
    const size_t from = escaped ? 1 : 0;
    std::string key = trim(eq == std::string::npos ? line.substr(from) : line.substr(from, eq - from));
    std::string label = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
    if (escaped && !unescape_key(key, &key)) return;
    if (key.empty() || key.size() > 39) return;
    if (label.size() > 63) label.resize(63);
    ModerationEntry& e = g_moderation.entries[g_moderation.count++];
    e = ModerationEntry{};
    std::memcpy(e.key, key.data(), key.size());
    std::memcpy(e.label, label.data(), label.size());
    e.state = section;
  });
}

int save_moderation_list() {
  if (!g_moderation.path_known) return -1;
  std::string text = kModerationHeader;
  for (int state : {1, 2}) {
    bool any = false;
    for (int i = 0; i < g_moderation.count; ++i) {
      const ModerationEntry& e = g_moderation.entries[i];
      if (e.state != state) continue;
      if (!any) text += state == 1 ? "\n[ignored]\n" : "\n[blocked]\n";
      any = true;
      text += (key_needs_escape(e.key) ? "=" + escaped_key(e.key) : std::string(e.key)) + " = " + e.label + "\n";
    }
  }
  return write_kept_file(g_moderation.path, text) == AtomicWriteStatus::kOk ? 0 : -1;
}

void set_moderation_state(const char* key, const char* label, int state) {
  if (!key || !key[0]) return;
  // The key is kept exactly as the lobby server gave it, so that what is
  // looked up is what was listed; the file escapes what it cannot hold
  // plainly. A key longer than the entry holds is refused, not cut: a cut
  // key would match neither this account nor only this account.
  const std::string k = key;
  if (k.size() > sizeof(ModerationEntry{}.key) - 1) {
    if (state != 0) netplay_set_status("This player's account id is too long for the moderation list; not listed.");
    return;
  }
  char clean_label[64];
  clean_outside_text(label, clean_label, sizeof clean_label);
  for (int i = 0; i < g_moderation.count; ++i) {
    ModerationEntry& e = g_moderation.entries[i];
    if (k != e.key) continue;
    if (state == 0) {
      e = g_moderation.entries[--g_moderation.count];
    } else {
      if (clean_label[0]) std::snprintf(e.label, sizeof e.label, "%s", clean_label);
      e.state = state;
    }
    save_moderation_list();
    return;
  }
  if (state == 0 || g_moderation.count >= kModerationMax) return;
  ModerationEntry& e = g_moderation.entries[g_moderation.count++];
  e = ModerationEntry{};
  std::snprintf(e.key, sizeof e.key, "%s", k.c_str());
  std::snprintf(e.label, sizeof e.label, "%s", clean_label);
  e.state = state;
  save_moderation_list();
}

int moderation_entry_count() { return g_moderation.count; }

int moderation_entry(int index, char* key, size_t key_size, char* label, size_t label_size, int* state) {
  if (index < 0 || index >= g_moderation.count) return 0;
  const ModerationEntry& e = g_moderation.entries[index];
  if (key && key_size) std::snprintf(key, key_size, "%s", e.key);
  if (label && label_size) std::snprintf(label, label_size, "%s", e.label);
  if (state) *state = e.state;
  return 1;
}

size_t blocked_accounts_text(char* buffer, size_t size) {
  size_t total = 0, written = 0;
  bool full = false;
  if (buffer && size) buffer[0] = 0;
  for (int i = 0; i < g_moderation.count; ++i) {
    const ModerationEntry& e = g_moderation.entries[i];
    if (e.state != 2) continue;
    const size_t sep = total ? 1 : 0;
    const size_t len = std::strlen(e.key);
    total += sep + len;
    if (!buffer || !size || full) continue;
    if (written + sep + len + 1 > size) {
      full = true;
      continue;
    }
    if (sep) buffer[written++] = ';';
    std::memcpy(buffer + written, e.key, len);
    written += len;
    buffer[written] = 0;
  }
  return total;
}

int moderation_state(const char* key) {
  if (!key || !key[0]) return 0;
  for (int i = 0; i < g_moderation.count; ++i)
    if (!std::strcmp(g_moderation.entries[i].key, key)) return g_moderation.entries[i].state;
  return 0;
}
bool moderation_is_listed(const char* key) { return moderation_state(key) != 0; }
bool moderation_is_blocked(const char* key) { return moderation_state(key) == 2; }

// ---- network settings ----

std::string network_settings_path(const char* root) {
  return std::string(root && root[0] ? root : ".") + "/saves/netplay/network settings";
}

void save_network_settings(const char* root) {
  const std::string base = root && root[0] ? root : ".";
  mkdir((base + "/saves").c_str(), 0755);
  mkdir((base + "/saves/netplay").c_str(), 0755);
  const NetplayState& s = netplay_state();
  // Each value is one line: line breaks and control characters are dropped,
  // as in every text from outside, so no value can add a line of its own.
  auto line = [](const char* key, const char* value) {
    char clean[320];
    clean_outside_text(value, clean, sizeof clean);
    return std::string(key) + "=" + clean + "\n";
  };
  std::string text = line("lobby_url", s.lobby_url);
  text += line("preferred_ip", s.preferred_address[0] ? s.preferred_address : s.detected_address);
  text += line("preferred_port", s.host_port);
  write_kept_file(network_settings_path(root), text);
}

void load_network_settings(const char* root) {
  std::string text;
  if (!read_bounded(network_settings_path(root), 64 * 1024, &text)) return;
  NetplayState& s = netplay_state();
  for_each_line(text, 319, [&](std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    if (value.empty()) return;
    if (key == "lobby_url") {
      clean_outside_text(value.c_str(), s.lobby_url, sizeof s.lobby_url);
    } else if (key == "preferred_ip") {
      clean_outside_text(value.c_str(), s.detected_address, sizeof s.detected_address);
      clean_outside_text(value.c_str(), s.preferred_address, sizeof s.preferred_address);
    } else if (key == "preferred_port") {
      clean_outside_text(value.c_str(), s.host_port, sizeof s.host_port);
    }
  });
}

}  // namespace launcher

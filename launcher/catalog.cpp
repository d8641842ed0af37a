// Strict reader of the launcher catalog: a catalog loads whole or not at all.
#include "catalog.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "atomic_file.h"

namespace launcher {
namespace {

// Because this never returns, callers need no value after it: the last branch in player() leaves
// `kind` unset, and the switch in read_launcher_catalog() cannot run on into its next case.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

// Capitals give -1 like any other character, so a byte has just one accepted spelling, the one
// encode_launcher_field() writes.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_lower_hex(const std::string& text, size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text)
    if (hex_digit(c) < 0) return false;
  return true;
}

bool is_flag(const std::string& token) { return token == "0" || token == "1"; }

// Copies a path into a fixed buffer; a path that would not fit is refused
// rather than cut into another path.
void copy_path(char* buffer, size_t size, const std::string& text) {
  // The test is >= because the terminator takes a byte too: a buffer of 8 holds a path of 7 bytes
  // at most.
  if (text.size() >= size) fail("Launcher catalog path is too long");
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
}

// Copies a display text, cut to fit without splitting a UTF-8 sequence.
void copy_text(char* buffer, size_t size, const std::string& text) {
  size_t n = text.size();
  if (n >= size) {
    // text[n] is the first byte dropped. While it is a continuation byte (10xxxxxx) the cut would
    // fall inside a character, so n steps back to the lead byte. With size 4 and the bytes 61 62
    // C3 A9, n starts at 3 on A9, moves to 2 on C3 and stops, leaving "ab".
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

const char* const kCategories[] = {"Other",    "Controls",    "Visual enhancements",
                                   "Gameplay", "Diagnostics", "Presentation"};

// Fills the catalog one record at a time; finish() must follow the last record, since some rules
// can only be judged on the whole. Records build on earlier ones: setup comes before console,
// console before boot and image-import, and package, feature, option and choice follow in that
// order.
class CatalogParser {
 public:
  explicit CatalogParser(LauncherCatalog& catalog) : c_(catalog) {}

  // `t` must hold at least one token. Each branch tests the name together with its token count,
  // and where needed its order, repetition and limit, so a known name that is early, repeated or a
  // 33rd package ends in the last branch as an unknown record. Title, skip, volume and player have
  // no such guard against repetition; a later line overwrites the earlier one.
  void record(const std::vector<std::string>& t) {
    const std::string& name = t[0];
    const size_t n = t.size();
    if (name == "title" && n == 3) {
      c_.title = decode_launcher_field(t[1]);
      c_.title_detail = decode_launcher_field(t[2]);
    } else if (name == "skip" && n == 2 && is_flag(t[1])) {
      c_.settings.skip_launcher = t[1] == "1";
    } else if (name == "volume" && n == 2) {
      volume(t[1]);
    } else if (name == "player" && n == 3) {
      player(t[1], t[2]);
    } else if (name == "game-id" && n == 2 && !c_.game_id_seen) {
      if (!is_lower_hex(t[1], 8)) fail("Invalid launcher title ID");
      // The check above leaves eight hex digits, so stoul cannot throw and the value fits 32 bits:
      // "0000001f" gives 31.
      c_.game_id = static_cast<uint32_t>(std::stoul(t[1], nullptr, 16));
      c_.game_id_seen = 1;
    } else if (name == "identity" && n == 2) {
      identity(t[1]);
    } else if (name == "setup" && n == 3 && is_flag(t[1]) && !c_.setup_seen) {
      std::string kernel = decode_launcher_field(t[2]);
      // console() later copies this path into the console tools, which is why a console record is
      // taken only after setup.
      copy_path(c_.settings.bios_path, sizeof c_.settings.bios_path, kernel);
      c_.setup_flag = t[1] == "1";
      c_.setup_seen = 1;
    } else if (name == "console" && (n == 6 || n == 7) && is_flag(t[1]) && is_flag(t[2]) && c_.setup_seen &&
               !c_.console_seen) {
      console(t);
    } else if (name == "boot" && n == 5 && is_flag(t[1]) && c_.console_seen && !c_.boot_seen) {
      QuorvinConsoleTools& tools = *c_.tools;
      std::string kernel = decode_launcher_field(t[2]);
      std::string status = decode_launcher_field(t[3]);
      std::string path = decode_launcher_field(t[4]);
      copy_path(tools.boot_kernel_path, sizeof tools.boot_kernel_path, kernel);
      copy_text(tools.boot_status, sizeof tools.boot_status, status);
      tools.boot_enabled = t[1] == "1";
      // The record's presence alone makes the boot choice offered; its flag only says whether it
      // is switched on.
      tools.boot_offered = 1;
      c_.boot_choice_path = path;
      c_.boot_seen = 1;
    } else if (name == "image-import" && n == 2 && c_.console_seen && !import_seen_) {
      c_.image_import_folder = decode_launcher_field(t[1]);
      c_.tools->import_enabled = 1;
      import_seen_ = true;
    } else if (name == "package" && n == 5 && c_.packages.size() < 32) {
      package(t);
    } else if (name == "feature" && (n == 6 || n == 7) && c_.features.size() < 32) {
      feature(t);
    } else if (name == "option" && n == 7) {
      option(t);
    } else if (name == "choice" && n == 6) {
      choice(t);
    } else if (name == "end" && n == 1) {
      // parse_launcher_catalog() refuses every line after this one, so a catalog cut short is told
      // from a complete one.
      c_.end_seen = true;
    } else {
      fail("Unknown launcher record");
    }
  }

  void finish() {
    if (!c_.end_seen || c_.title.empty() || c_.identities.empty()) fail("Incomplete launcher catalog");
    // An option's choices arrive in later records, so its stored value can be matched only here.
    // An option without choices fails too, as nothing can equal its value.
    for (const CatalogFeature& f : c_.features)
      for (const CatalogOption& o : f.options) {
        bool found = false;
        for (const CatalogChoice& ch : o.choices) found = found || ch.key == o.value;
        if (!found) fail("Unsupported persisted option");
      }
  }

 private:
  void volume(const std::string& text) {
    // Three digits at most keep the sum below 1000, so it cannot overflow before the range check.
    // "007" gives 7, "100" passes and "101" is refused.
    if (text.empty() || text.size() > 3) fail("Invalid audio volume");
    int value = 0;
    for (char ch : text) {
      if (ch < '0' || ch > '9') fail("Invalid audio volume");
      value = value * 10 + (ch - '0');
    }
    if (value > 100) fail("Invalid audio volume");
    c_.settings.volume = value;
  }

  void player(const std::string& source, const std::string& field) {
    int kind;
    if (source == "auto" || source == "none")
      kind = 0;
    else if (source == "keyboard")
      kind = 1;
    else if (source == "gamepad")
      kind = 2;
    else
      fail("Invalid Player 1 source");
    std::string id = decode_launcher_field(field);
    // A gamepad must bring an identity of 32 hex digits; the other sources must bring none, which
    // the field writes as "-".
    if (kind == 2 ? !is_lower_hex(id, 32) : !id.empty()) fail("Invalid Player 1 controller identity");
    c_.player1_source = source;
    c_.player1_controller = id;
    // "auto" and "none" both store kind 0, so this flag and the source text are what tell them
    // apart.
    c_.player1_auto = source == "auto";
    c_.settings.input_source[0] = kind;
    copy_text(c_.settings.gamepad_guid[0], sizeof c_.settings.gamepad_guid[0], id);
  }

  void identity(const std::string& digest) {
    if (!is_lower_hex(digest, 64) || c_.identities.size() >= 32) fail("Invalid XBE identity");
    // A digest listed twice refuses the whole catalog instead of being dropped.
    for (const std::string& known : c_.identities)
      if (known == digest) fail("Invalid XBE identity");
    c_.identities.push_back(digest);
  }

  void console(const std::vector<std::string>& t) {
    QuorvinConsoleTools& tools = *c_.tools;
    std::string eeprom = decode_launcher_field(t[3]);
    std::string storage = decode_launcher_field(t[4]);
    std::string choice = decode_launcher_field(t[5]);
    // The seventh token is optional; without it the path is empty.
    std::string hdd = t.size() == 7 ? decode_launcher_field(t[6]) : std::string();
    copy_path(tools.eeprom_path, sizeof tools.eeprom_path, eeprom);
    copy_path(tools.storage_path, sizeof tools.storage_path, storage);
    copy_path(tools.hdd_path, sizeof tools.hdd_path, hdd);
    copy_path(tools.kernel_path, sizeof tools.kernel_path, c_.settings.bios_path);
    tools.acknowledged = t[1] == "1";
    tools.locked = t[2] == "1";
    c_.console_choice_path = choice;
    c_.console_seen = 1;
  }

  void package(const std::vector<std::string>& t) {
    CatalogPackage p{decode_launcher_field(t[1]), decode_launcher_field(t[2]), decode_launcher_field(t[3]),
                     decode_launcher_field(t[4])};
    for (const CatalogPackage& known : c_.packages)
      if (known.id == p.id) fail("Duplicate package");
    c_.packages.push_back(std::move(p));
  }

  void feature(const std::vector<std::string>& t) {
    CatalogFeature f;
    f.package_id = decode_launcher_field(t[1]);
    f.key = decode_launcher_field(t[2]);
    f.title = decode_launcher_field(t[3]);
    f.description = decode_launcher_field(t[4]);
    if (!is_flag(t[5])) fail("Invalid feature state");
    f.enabled = t[5] == "1";
    // With six tokens the category keeps the default of CatalogFeature. A seventh must match
    // kCategories exactly, so "-", which decodes to an empty text, is refused.
    if (t.size() == 7) {
      f.category = decode_launcher_field(t[6]);
      bool known = false;
      for (const char* c : kCategories) known = known || f.category == c;
      if (!known) fail("Invalid feature category");
    }
    bool package_listed = false;
    for (const CatalogPackage& p : c_.packages) package_listed = package_listed || p.id == f.package_id;
    // The package must already be listed. Keys are unique only within their package, so two
    // packages may use the same key.
    if (!package_listed || find_feature(f.package_id, f.key)) fail("Invalid feature package");
    c_.features.push_back(std::move(f));
  }

  void option(const std::vector<std::string>& t) {
    std::string package_id = decode_launcher_field(t[1]);
    std::string feature_key = decode_launcher_field(t[2]);
    CatalogOption o;
    o.key = decode_launcher_field(t[3]);
    o.label = decode_launcher_field(t[4]);
    o.value = decode_launcher_field(t[5]);
    o.detail = decode_launcher_field(t[6]);
    CatalogFeature* f = find_feature(package_id, feature_key);
    // A missing feature and a full one, with 16 options, fail alike. The value is not checked here
    // but in finish().
    if (!f || f->options.size() >= 16) fail("Invalid feature option");
    for (const CatalogOption& known : f->options)
      if (known.key == o.key) fail("Invalid feature option");
    f->options.push_back(std::move(o));
  }

  void choice(const std::vector<std::string>& t) {
    std::string package_id = decode_launcher_field(t[1]);
    std::string feature_key = decode_launcher_field(t[2]);
    std::string option_key = decode_launcher_field(t[3]);
    CatalogChoice ch{decode_launcher_field(t[4]), decode_launcher_field(t[5])};
    CatalogFeature* f = find_feature(package_id, feature_key);
    // Stays null when either the feature or the option is unknown. Option keys are unique within a
    // feature, so at most one candidate matches.
    CatalogOption* o = nullptr;
    if (f)
      for (CatalogOption& candidate : f->options)
        if (candidate.key == option_key) o = &candidate;
    if (!o || o->choices.size() >= 32) fail("Invalid option choice");
    for (const CatalogChoice& known : o->choices)
      if (known.key == ch.key) fail("Duplicate option choice");
    o->choices.push_back(std::move(ch));
  }

  // The pointer goes into the features vector and holds only until the next feature is added;
  // callers use it within a single record.
  CatalogFeature* find_feature(const std::string& package_id, const std::string& key) {
    for (CatalogFeature& f : c_.features)
      if (f.package_id == package_id && f.key == key) return &f;
    return nullptr;
  }

  LauncherCatalog& c_;
  bool import_seen_ = false;
};

}  // namespace

// Turns a token of hex pairs back into bytes, "4869" into "Hi". The empty text has its own token
// "-", because an empty token could not survive the splitting at blanks.
std::string decode_launcher_field(const std::string& token) {
  if (token == "-") return std::string();
  if (token.empty() || token.size() % 2 != 0 || token.size() > 2 * kFieldMaxBytes) fail("Invalid launcher field size");
  std::string bytes;
  bytes.reserve(token.size() / 2);
  for (size_t i = 0; i < token.size(); i += 2) {
    int hi = hex_digit(token[i]), lo = hex_digit(token[i + 1]);
    // A zero byte (both digits 0) is refused, so the decoded text is not cut short when it is
    // later read from a fixed buffer as a C string.
    if (hi < 0 || lo < 0 || (hi | lo) == 0) fail("Invalid launcher field");
    bytes.push_back(static_cast<char>(hi << 4 | lo));
  }
  return bytes;
}

// The inverse of decode_launcher_field() for text without zero bytes and within kFieldMaxBytes;
// neither limit is checked here.
std::string encode_launcher_field(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 text, do not give a
  // negative index.
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Runs of blanks count as one separator and no token is ever empty. A carriage return is a blank,
// so lines ending in CRLF split the same way; a line of blanks gives no tokens.
std::vector<std::string> split_launcher_record(const std::string& line) {
  std::vector<std::string> tokens;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) tokens.emplace_back(line, start, i - start);
  }
  return tokens;
}

LauncherCatalog::LauncherCatalog() : settings{}, tools(std::make_unique<QuorvinConsoleTools>()) {
  // These defaults stand unless a record replaces them: a catalog without a volume line plays at
  // 100.
  settings.window_scale = 2;
  settings.audio_enabled = 1;
  settings.sample_rate = 48000;
  settings.volume = 100;
  init_console_tools(*tools, this);
}

// Throws std::runtime_error on the first broken rule. The catalog is owned here until finish() has
// passed, so a failure destroys it and no caller gets a half-filled one.
std::unique_ptr<LauncherCatalog> parse_launcher_catalog(const std::string& text) {
  if (text.size() > kCatalogMaxBytes) fail("Invalid launcher catalog size");
  auto catalog = std::make_unique<LauncherCatalog>();
  CatalogParser parser(*catalog);
  size_t pos = 0, total = 0;
  bool first = true;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    size_t length = end - pos;
    // Each line is counted with a newline, even a last one that has none, so a text of exactly
    // kCatalogMaxBytes passes only if it ends in a newline.
    total += length + 1;
    if (length > kCatalogMaxLine || total > kCatalogMaxBytes || catalog->end_seen)
      fail("Invalid launcher catalog bounds");
    std::vector<std::string> tokens = split_launcher_record(text.substr(pos, length));
    pos = end + 1;
    if (tokens.empty()) fail("Empty launcher record");
    // The schema line is checked here and not handed to record(), which would refuse it as
    // unknown.
    if (first) {
      if (tokens.size() != 2 || tokens[0] != "plov-launcher" || tokens[1] != "1") fail("Launcher schema mismatch");
      first = false;
      continue;
    }
    parser.record(tokens);
  }
  // Reached with `first` still set only when the text is empty and the loop never ran.
  if (first) fail("Launcher schema mismatch");
  parser.finish();
  return catalog;
}

std::unique_ptr<LauncherCatalog> read_launcher_catalog(const std::string& path) {
  // Only a regular file is a catalog: a FIFO or a device in its place is
  // refused at once instead of holding the launcher until someone writes.
  std::string text;
  switch (read_regular_file(path, kCatalogMaxBytes, &text)) {
    case ReadStatus::kOk:
      return parse_launcher_catalog(text);
    case ReadStatus::kTooLarge:
      fail("Invalid launcher catalog size");
    // A missing file, one that is not regular and a failed read all give the same message.
    default:
      fail("Missing launcher catalog");
  }
}

// Only the flag changes; player1_source keeps its text, so the two can differ after this call.
void clear_player1_auto_source(LauncherCatalog& catalog) { catalog.player1_auto = false; }

}  // namespace launcher

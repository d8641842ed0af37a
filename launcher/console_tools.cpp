/*
 * Exchanges saved-design and image requests with an outside host through files in one folder, and
 * writes the console and boot choice files. A stage function checks its arguments, writes the
 * request file and marks the record as pending; later calls to read_image_import_result look for
 * the response, copy its fields into the record and load the gallery or preview file it announces.
 * Screens reach these functions through slots in the record and pass its user pointer back, which
 * leads to the catalog and from there to the same record. Failures in the request exchange are
 * thrown inside and end as text in the status field.
 */
#include "console_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "atomic_file.h"
#include "catalog.h"

namespace launcher {

QuorvinConsoleTools* g_console_tools = nullptr;

namespace {

constexpr size_t kMaxResponse = 8192;
// The largest gallery that load_gallery accepts is far below this: 12 + 28 * (64 + 64 * 64 * 4) =
// 460556 bytes.
constexpr size_t kMaxGallery = 2 * 1024 * 1024;
// A 52-byte header plus the largest picture load_preview accepts: 52 + 4096 * 1024 * 4 = 16777268.
constexpr size_t kMaxPreview = 16777268;
// Slots are numbered 0 to 27, so a slot count may be 28 but a slot number may not.
constexpr int kMaxSlots = 28;

struct ToolsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The message is shown to the user: the public function that started the work catches the
// exception and copies its text into the status field.
[[noreturn]] void fail(const char* message) { throw ToolsError(message); }

// Copies text into a fixed array, cutting it to N - 1 bytes and always ending it with a zero byte.
// The cut steps back over UTF-8 continuation bytes so that no character is split: with N = 4, "ab"
// followed by a two-byte character starts at n = 3, finds a continuation byte there and keeps just
// "ab".
template <size_t N>
void put(char (&buffer)[N], const std::string& text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The pointer must be the LauncherCatalog that wire_console_tools stored in the record; the cast
// cannot check it.
LauncherCatalog* as_catalog(void* user) { return static_cast<LauncherCatalog*>(user); }

// Folders "/x" and "/x/" both give "/x/request" for the name "request".
std::string in_folder(const LauncherCatalog& c, const char* name) {
  std::string folder = c.image_import_folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name;
}

// Reads four bytes, lowest first, whatever the byte order of the machine. The top byte is widened
// to unsigned before the shift because a value of 128 or more would otherwise reach the sign bit
// of int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Accepts an optional minus sign and one to six decimal digits, nothing else, and leaves the
// output alone on failure. The digit limit keeps the sum well inside long, so no overflow test is
// needed. "-1" passes with a lower bound of -1, while "-", "+1" and "1234567" fail.
bool parse_int(const std::string& text, long lo, long hi, long* out) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == text.size() || text.size() - i > 6) return false;
  long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Reads a whole regular file of at most `limit` bytes; false when it does
// not exist. A FIFO, device or folder in its place is refused with the
// short-read message, without waiting for a writer.
bool read_bounded(const std::string& path, size_t limit, std::string* out, const char* oversized,
                  const char* short_read) {
  switch (read_regular_file(path, limit, out)) {
    case ReadStatus::kOk:
      return true;
    case ReadStatus::kMissing:
      return false;
    case ReadStatus::kTooLarge:
      fail(oversized);
    default:
      fail(short_read);
  }
}

// The digits are lowercase because load_preview compares hashes as text and
// stage_saved_design_request accepts no capitals.
std::string hex_text(const uint8_t* bytes, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

// Expects an 8-byte tag, a count, then for each design a 64-byte head followed by its RGBA
// thumbnail. Everything is parsed into a local list first, so a bad file throws before the gallery
// in the record has changed.
void load_gallery(LauncherCatalog& c) {
  QuorvinConsoleTools& t = *c.tools;
  std::string data;
  if (!read_bounded(in_folder(c, "gallery.bin"), kMaxGallery, &data, "Oversized saved artwork",
                    "Incomplete saved artwork"))
    fail("Incomplete saved artwork");
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  const size_t size = data.size();
  if (size < 12 || std::memcmp(p, "PLOVGA1\0", 8) != 0) fail("Invalid saved design gallery");
  const uint32_t count = le32(p + 8);
  if (count > kMaxSlots) fail("Invalid saved design count");
  std::vector<StoredDesign> designs;
  bool used[kMaxSlots] = {};
  size_t pos = 12;
  for (uint32_t i = 0; i < count; ++i) {
    // pos never passes size, because it moves only after a check like this one; the unsigned
    // subtraction therefore cannot wrap.
    if (size - pos < 64) fail("Incomplete saved artwork");
    const uint8_t* h = p + pos;
    StoredDesign d{};
    d.info.slot = le32(h);
    d.info.size_class = le32(h + 4);
    d.info.detail = le32(h + 8);
    d.info.width = le32(h + 12);
    d.info.height = le32(h + 16);
    d.info.thumb_width = le32(h + 20);
    d.info.thumb_height = le32(h + 24);
    const uint32_t flag = le32(h + 28);
    const SavedDesign& m = d.info;
    // The slot range is tested before used[] is indexed with it. A repeated slot is refused, and a
    // thumbnail must have both sides zero or neither.
    if (m.slot >= kMaxSlots || used[m.slot] || m.size_class > 4 || (m.detail != 1 && m.detail != 2 && m.detail != 4) ||
        m.width > 4096 || m.height > 1024 || m.thumb_width > 64 || m.thumb_height > 64 ||
        (m.thumb_width == 0) != (m.thumb_height == 0) || flag > 1)
      fail("Invalid saved design metadata");
    used[m.slot] = true;
    d.info.flag = static_cast<uint8_t>(flag);
    put(d.info.sha256, hex_text(h + 32, 32));
    pos += 64;
    // At most 64 * 64 * 4 = 16384 bytes. A 0 by 0 thumbnail takes no bytes and leaves pixels
    // empty, which console_tools_design_info reports as a null pointer.
    const size_t thumb = size_t(m.thumb_width) * m.thumb_height * 4;
    if (size - pos < thumb) fail("Incomplete saved design thumbnail");
    d.pixels.assign(p + pos, p + pos + thumb);
    pos += thumb;
    designs.push_back(std::move(d));
  }
  // Bytes left over after the last design mean that count and content disagree.
  if (pos != size) fail("Invalid saved design gallery length");
  // From here on nothing is refused. Replacing the list ends the life of thumbnail pointers handed
  // out earlier, and the raised generation numbers let a reader notice the change.
  t.designs = std::move(designs);
  t.design_count = count;
  ++t.gallery_generation;
  ++t.artwork_generation;
  t.gallery_loaded = 1;
  // The old preview may belong to a design that is gone or replaced, so it is dropped with the old
  // gallery.
  t.preview_pixels.clear();
  t.preview_width = t.preview_height = 0;
  t.preview_slot = -1;
}

// Needs the matching gallery in t.designs: the picture is accepted only if its slot and hash
// belong to a listed design. The layout is tag, slot at 8, width at 12, height at 16, hash at 20
// and pixels from 52.
void load_preview(LauncherCatalog& c, int slot) {
  QuorvinConsoleTools& t = *c.tools;
  std::string data;
  if (!read_bounded(in_folder(c, "preview.bin"), kMaxPreview, &data, "Oversized saved artwork",
                    "Incomplete saved artwork"))
    fail("Invalid saved artwork preview");
  const auto* p = reinterpret_cast<const uint8_t*>(data.data());
  // The size test comes first so that the header reads below stay inside the data.
  if (data.size() <= 51 || std::memcmp(p, "PLOVGP1\0", 8) != 0 || le32(p + 8) != static_cast<uint32_t>(slot))
    fail("Invalid saved artwork preview");
  const uint32_t width = le32(p + 12), height = le32(p + 16);
  const std::string sha = hex_text(p + 20, 32);
  bool known = false;
  for (const StoredDesign& d : t.designs)
    known = known || (d.info.slot == static_cast<uint32_t>(slot) && sha == d.info.sha256);
  if (!known || width < 1 || width > 4096 || height < 1 || height > 1024 ||
      data.size() != 52 + size_t(width) * height * 4)
    fail("Saved artwork changed. Refresh the gallery.");
  t.preview_pixels.assign(p + 52, p + data.size());
  t.preview_width = width;
  t.preview_height = height;
  t.preview_slot = slot;
  ++t.artwork_generation;
}

// The request appears under its final name only when complete; a FIFO or a
// device the host put there is written through.
bool stage_request(LauncherCatalog& c, const std::string& text) {
  return write_kept_file(in_folder(c, "request"), text) == AtomicWriteStatus::kOk;
}

// Uses lstat, which looks at the link itself instead of its target. A path that cannot be examined
// counts as no link.
bool is_symlink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// Sets just these four members and leaves the others as they were. The value -1 in preview_slot
// means that no preview is loaded.
void init_console_tools(QuorvinConsoleTools& t, LauncherCatalog* owner) {
  t.refresh_wanted = 1;
  t.slot_count = -1;
  t.preview_slot = -1;
  t.user = owner;
}

void wire_console_tools(LauncherCatalog& catalog) {
  QuorvinConsoleTools& t = *catalog.tools;
  t.save_boot_choice = save_boot_choice;
  t.save_console_choice = save_console_choice;
  t.stage_artwork_import_request = stage_artwork_import_request;
  t.stage_saved_design_request = stage_saved_design_request;
  t.console_tools_design_info = console_tools_design_info;
  t.console_tools_gallery_state = console_tools_gallery_state;
  t.read_image_import_result = read_image_import_result;
  t.user = &catalog;
}

// Returns 1 once the request is written and 0 otherwise, with the reason in status. Only one
// request may be outstanding.
int stage_saved_design_request(void* user, const char* game, const char* action, uint32_t slot, const char* sha) {
  LauncherCatalog* c = as_catalog(user);
  if (!c) return 0;
  QuorvinConsoleTools& t = *c->tools;
  try {
    // Exactly 64 lowercase hex digits; both tests are needed, since strspn alone would accept a
    // longer text with a valid start.
    bool sha_ok = sha && std::strlen(sha) == 64 && std::strspn(sha, "0123456789abcdef") == 64;
    bool load = action && std::strcmp(action, "load") == 0;
    bool remove = action && std::strcmp(action, "delete") == 0;
    if (t.request_pending || !game || !*game || !sha_ok || slot > 27 || !(load || remove))
      fail("Invalid saved design selection");
    // The game is encoded so that a space or line break in it cannot split the record. The action
    // and hash can go in as they are because they passed the checks above.
    std::string text = "quorvin-image-import 1\naction " + std::string(action) + "\ngame " +
                       encode_launcher_field(game) + "\nslot " + std::to_string(slot) + "\nsha " + sha + "\nend\n";
    if (!stage_request(*c, text)) fail("Cannot stage saved design request");
    t.request_pending = 1;
    put(t.status, load ? "Loading full-size artwork..." : "Deleting selected design...");
    return 1;
  } catch (const std::exception& e) {
    put(t.status, e.what());
    return 0;
  }
}

// Null pixels ask the host to inspect, and the picture arguments are then ignored; otherwise
// pixels must hold width * height * 4 bytes.
int stage_artwork_import_request(void* user, const char* game, const char* source, int size, int fit, int density,
                                 const unsigned char* pixels, int width, int height) {
  LauncherCatalog* c = as_catalog(user);
  if (!c) return 0;
  QuorvinConsoleTools& t = *c->tools;
  try {
    if (!game || !*game) fail("Choose your game before importing graffiti");
    if (t.request_pending) fail("Invalid or pending graffiti import");
    std::string text = "quorvin-image-import 1\naction " + std::string(pixels ? "install" : "inspect") + "\ngame " +
                       encode_launcher_field(game) + "\n";
    if (pixels) {
      // The area limit is tighter than the side limits: 8192 by 2048 is exactly 16777216 and
      // passes, 8192 by 8192 does not.
      if (width < 1 || width > 8192 || height < 1 || height > 8192 || int64_t(width) * height > 16777216 || size < 0 ||
          size > 4 || fit < 0 || fit > 2)
        fail("Invalid or pending graffiti import");
      std::string rgba(reinterpret_cast<const char*>(pixels), size_t(width) * size_t(height) * 4);
      // The pixels go out before the request, so a host that sees the request finds its picture
      // already there.
      if (write_kept_file(in_folder(*c, "pixels.rgba"), rgba) != AtomicWriteStatus::kOk)
        fail("Cannot stage the selected image");
      text += "source " + encode_launcher_field(source ? source : "") + "\nsize " + std::to_string(size) + "\nfit " +
              std::to_string(fit) + "\ndensity " + std::to_string(density) + "\nwidth " + std::to_string(width) +
              "\nheight " + std::to_string(height) + "\n";
    }
    text += "end\n";
    if (!stage_request(*c, text)) fail("Cannot stage image request");
    t.request_pending = 1;
    put(t.status, pixels ? "Installing graffiti... Please wait." : "Checking available save space...");
    return 1;
  } catch (const std::exception& e) {
    put(t.status, e.what());
    return 0;
  }
}

// Meant to be called repeatedly: without a response file it returns with the request still
// pending. Fields take effect as they are read, so those before a bad line stay set.
void read_image_import_result(void* user) {
  LauncherCatalog* c = as_catalog(user);
  if (!c || !c->tools->request_pending) return;
  QuorvinConsoleTools& t = *c->tools;
  const std::string response_path = in_folder(*c, "response");
  try {
    std::string text;
    if (!read_bounded(response_path, kMaxResponse, &text, "Invalid image-import response",
                      "Invalid image-import response"))
      return;
    bool gallery = false;
    long preview = -1;
    size_t pos = 0;
    bool first = true;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      if (first) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line != "quorvin-image-result 1") fail("Invalid image-import response");
        first = false;
        continue;
      }
      std::vector<std::string> tokens = split_launcher_record(line);
      if (tokens.size() == 1 && tokens[0] == "end") break;
      if (tokens.size() != 2) fail("Invalid image result field");
      const std::string& key = tokens[0];
      const std::string& value = tokens[1];
      long number;
      if (key == "slots") {
        if (!parse_int(value, -1, kMaxSlots, &number)) fail("Invalid slot count");
        t.slot_count = static_cast<int32_t>(number);
      } else if (key == "status") {
        put(t.status, decode_launcher_field(value));
      } else if (key == "capacity") {
        put(t.capacity, decode_launcher_field(value));
      } else if (key == "locked") {
        // Any other value leaves locked unchanged.
        if (value == "1") t.locked = 1;
      } else if (key == "gallery") {
        gallery = value == "1";
      } else if (key == "preview") {
        if (!parse_int(value, -1, kMaxSlots - 1, &number)) fail("Invalid preview slot");
        preview = number;
      }
    }
    // Still true only when the response was empty and the loop never ran.
    if (first) fail("Invalid image-import response");
    ::unlink(response_path.c_str());
    t.request_pending = 0;
    // The gallery must come first: load_gallery clears the preview, and load_preview checks
    // against the new list.
    if (gallery) load_gallery(*c);
    if (preview >= 0) load_preview(*c, static_cast<int>(preview));
  } catch (const std::exception& e) {
    put(t.status, e.what());
    t.request_pending = 0;
  }
}

// The index is a position in the gallery list, not a slot number. The thumbnail pointer borrows
// the stored pixels and lasts until the next gallery load.
int console_tools_design_info(void* user, int index, SavedDesign* out) {
  LauncherCatalog* c = as_catalog(user);
  if (!c || !out || index < 0 || index >= static_cast<int>(c->tools->designs.size())) return 0;
  const StoredDesign& d = c->tools->designs[static_cast<size_t>(index)];
  *out = d.info;
  out->thumbnail = d.pixels.empty() ? nullptr : d.pixels.data();
  return 1;
}

// Despite the name, this hands out the full-size preview. Without one it returns null and sets
// both sizes to 0; either size pointer may be null.
const uint8_t* console_tools_gallery_state(void* user, int* width, int* height) {
  LauncherCatalog* c = as_catalog(user);
  const bool loaded = c && c->tools->preview_slot >= 0 && !c->tools->preview_pixels.empty();
  if (width) *width = loaded ? static_cast<int>(c->tools->preview_width) : 0;
  if (height) *height = loaded ? static_cast<int>(c->tools->preview_height) : 0;
  return loaded ? c->tools->preview_pixels.data() : nullptr;
}

// Reports failure by throwing, unlike save_boot_choice, which writes its outcome to boot_status.
void save_console_choice(void* user) {
  LauncherCatalog* c = as_catalog(user);
  if (!c || c->console_choice_path.empty()) throw std::runtime_error("Could not save console setup choices");
  const QuorvinConsoleTools& t = *c->tools;
  std::string text = "quorvin-console-choice 2\nacknowledged " + std::to_string(t.acknowledged) + "\nkernel " +
                     encode_launcher_field(t.kernel_path) + "\neeprom " + encode_launcher_field(t.eeprom_path) +
                     "\nstorage " + encode_launcher_field(t.storage_path) + "\nhdd " +
                     encode_launcher_field(t.hdd_path) + "\nend\n";
  const std::string& path = c->console_choice_path;
  if (write_kept_file(path, text) != AtomicWriteStatus::kOk)
    throw std::runtime_error("Could not save console setup choices");
}

void save_boot_choice(void* user) {
  LauncherCatalog* c = as_catalog(user);
  if (!c) return;
  QuorvinConsoleTools& t = *c->tools;
  const std::string& path = c->boot_choice_path;
  bool ok = !path.empty();
  if (ok) {
    std::string absolute = path;
    // The walk below needs a full path, or links above the working directory would go unnoticed.
    if (absolute[0] != '/') {
      char cwd[4096];
      ok = ::getcwd(cwd, sizeof cwd) != nullptr;
      if (ok) absolute = std::string(cwd) + "/" + path;
    }
    // A linked parent folder could send the choice file somewhere else.
    for (size_t slash = absolute.find_last_of('/'); ok && slash != std::string::npos && slash > 0;
         slash = absolute.find_last_of('/', slash - 1)) {
      // For "/a/b/c" this tests "/a/b", then "/a", and stops at the root slash.
      if (is_symlink(absolute.substr(0, slash))) ok = false;
    }
  }
  const std::string temp = path + ".tmp";
  struct stat st;
  // Anything already at the temporary name, even a dangling link, refuses the save.
  if (ok && ::lstat(temp.c_str(), &st) == 0) ok = false;
  if (ok) {
    std::string text = "quorvin-boot-choice 1\nenabled " + std::to_string(t.boot_enabled ? 1 : 0) + "\nkernel " +
                       encode_launcher_field(t.boot_kernel_path) + "\nend\n";
    ok = write_kept_file(path, temp, text) == AtomicWriteStatus::kOk;
  }
  put(t.boot_status, ok ? "Saved. Startup data is checked when you launch."
                        : "Startup settings could not be saved. Your console identity and saves are unchanged.");
}

// Returns 1 whenever out is given, even for an unusable file; the verdict is in usable. Only the
// size is judged here, from 1 byte to 1 MiB, not the content.
int check_kernel_dump_selection(const char* path, BiosInfo* out) {
  if (!out) return 0;
  std::memset(out, 0, sizeof *out);
  bool usable = false;
  uint64_t size = 0;
  if (path && *path && regular_file_opens(path, &size)) usable = size >= 1 && size <= 1048576;
  out->usable = out->positive = usable ? 1 : 0;
  put(out->status, usable ? "Selected; exact source identity is checked when setting up saves."
                          : "Choose your kernel dump for this preview's save-signing setup.");
  return 1;
}

}  // namespace launcher

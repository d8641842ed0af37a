/*
 * Finds an Xbox executable in a plain file or a disc image and extracts its title identity. Both
 * kinds are reached through GameFileSource: a locate step turns the file into an Extent, and the
 * readers then copy that range, stream it in chunks or parse its headers. Internal helpers report
 * refusals by throwing; the entry points that take a C string path turn them into a 0 result or an
 * error text. The identity of the last selection is kept in one global, which the message function
 * compares with the catalog's title id.
 */
#include "xbe_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "xbox/xbe_layout.h"

namespace launcher {

// Separates an id that was never set from an id of 0: xbe_check_message() compares
// g_catalog_game_id only when this is nonzero.
uint32_t g_catalog_game_id_seen = 0;
uint32_t g_catalog_game_id = 0;

namespace {

// The text can reach the user through XbeIdentity::error, which cuts it to 79 characters.
[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

constexpr uint64_t kSector = 2048;
// Fixed part of a directory record: two 16-bit links, sector, size, one attribute byte and one
// name length byte, 4 + 4 + 4 + 2 = 14. The name follows.
constexpr size_t kEntryFixed = 14;
// Bounds the directory table, which is allocated at the size the image declares.
constexpr uint32_t kMaxRootBytes = 0x4000000;
constexpr size_t kMaxNodes = 100000;
constexpr size_t kMinXbe = XBE_IMAGE_HEADER_BYTES;
// Twenty characters; the comparisons leave out the terminating null.
const char kMediaMagic[] = "MICROSOFT*XBOX*MEDIA";

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Owns one descriptor. Reads use pread, so they share no file position and read_at() can be const.
class FileGameFile : public GameFileSource {
 public:
  explicit FileGameFile(const std::string& path) {
    // Without blocking, so that a FIFO in its place cannot hold the launcher;
    // only a regular file is read.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) fail("Cannot read selected game file");
    struct stat st;
    // A constructor that throws gets no destructor call, so the descriptor is closed by hand on
    // each failing path.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      fail("Cannot read selected game file");
    }
    off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) {
      ::close(fd_);
      fail("Cannot read selected game file");
    }
    // Taken once at opening. If the file shrinks later, read_at() meets the end and returns false.
    size_ = static_cast<uint64_t>(end);
  }
  ~FileGameFile() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, void* out, size_t length) const override {
    auto* p = static_cast<uint8_t*>(out);
    while (length > 0) {
      ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      // Zero means the end of the file came before `length` bytes were read. A short but nonzero
      // read just continues the loop.
      if (n <= 0) return false;
      p += n;
      offset += static_cast<uint64_t>(n);
      length -= static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

bool is_disc_image_path(const std::string& path) {
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory name: "/games.iso/default" has no
  // extension, "/games/A.ISO" has one.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext == ".iso" || ext == ".xiso";
}

std::vector<uint8_t> read_bytes(const GameFileSource& source, uint64_t offset, uint64_t length) {
  // Allocates the full length before reading, so callers must bound `length` first.
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (length && !source.read_at(offset, bytes.data(), bytes.size())) fail("Xbox image is truncated");
  return bytes;
}

// Expects a code point that is no surrogate; title_name_text() replaces lone ones beforehand.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Control, format and invisible characters shown as a space in title names.
bool shown_as_space(uint32_t cp) {
  // Both ends of a range are included, so a single character is written as a range from itself to
  // itself.
  static const std::pair<uint32_t, uint32_t> kRanges[] = {
      {0x0000, 0x001F}, {0x007F, 0x009F}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x180E, 0x180E},  {0x200B, 0x200F},
      {0x2028, 0x202E}, {0x2060, 0x206F}, {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F}};
  for (const auto& [lo, hi] : kRanges)
    if (cp >= lo && cp <= hi) return true;
  return false;
}

// Decodes little-endian UTF-16 up to the first zero unit or the full field, then trims spaces at
// both ends. Trimming comes last so that characters turned into spaces are trimmed too.
std::string title_name_text(const uint8_t* units) {
  std::string out;
  for (uint32_t i = 0; i < XBE_TITLE_NAME_UNITS; ++i) {
    uint32_t u = le16(units + 2 * i);
    if (u == 0) break;
    uint32_t cp = u;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A high surrogate in the last unit has no partner; the bound keeps the read inside the
      // field.
      uint32_t next = i + 1 < XBE_TITLE_NAME_UNITS ? le16(units + 2 * (i + 1)) : 0;
      if (i + 1 < XBE_TITLE_NAME_UNITS && next >= 0xDC00 && next <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment skips the
        // second half of the pair.
        cp = 0x10000 + ((u - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        // Only the lone unit is replaced; the unit after it is decoded on its own in the next
        // round.
        cp = 0xFFFD;
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      cp = 0xFFFD;
    }
    append_utf8(out, shown_as_space(cp) ? ' ' : cp);
  }
  size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = out.find_last_not_of(' ');
  return out.substr(first, last - first + 1);
}

void copy_cut(char* buffer, size_t size, const char* text) {
  // `size` must be at least 1, since size - 1 would wrap at zero.
  size_t n = std::min(std::strlen(text), size - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

// Zero until the first selection, so valid is 0 and the error text is empty.
XbeIdentity g_selected{};

}  // namespace

bool MemoryGameFile::read_at(uint64_t offset, void* out, size_t length) const {
  // Compared by subtraction because offset + length could wrap past the end test.
  if (offset > size_ || length > size_ - offset) return false;
  if (length) std::memcpy(out, data_ + offset, length);
  return true;
}

namespace {

// A byte range counted from the start of the picked file, not from the start of a disc partition.
struct Extent {
  uint64_t offset;
  uint64_t size;
};

// Finds the root default.xbe of a disc image without reading it.
Extent locate_disc_default_xbe(const GameFileSource& source) {
  const uint64_t file_size = source.size();
  // Each pair is a descriptor position and the partition base that goes with it, always 0x10000
  // lower. Sector numbers on the disc count from that base.
  static const std::pair<uint64_t, uint64_t> kTries[] = {
      {0x10000, 0}, {0x18310000, 0x18300000}, {0x0FDA0000, 0x0FD90000}, {0x02090000, 0x02080000}};
  bool found = false;
  uint64_t base = 0;
  uint8_t descriptor[2048];
  for (const auto& [offset, try_base] : kTries) {
    // A file too short for one position may still match another, so this skips instead of failing.
    // The first position needs 0x10000 + 2048 = 67584 bytes.
    if (file_size <= offset + 2047) continue;
    if (!source.read_at(offset, descriptor, sizeof descriptor)) fail("Xbox image is truncated");
    // The magic stands at both ends of the sector: 0x7EC + 20 = 2048.
    if (std::memcmp(descriptor, kMediaMagic, 20) == 0 && std::memcmp(descriptor + 0x7EC, kMediaMagic, 20) == 0) {
      found = true;
      base = try_base;
      break;
    }
  }
  if (!found) fail("Not an Xbox ISO/XISO image");

  const uint32_t root_sector = le32(descriptor + 0x14);
  const uint32_t n = le32(descriptor + 0x18);
  // The lower bound also keeps n - kEntryFixed from wrapping in the walk below.
  if (n < kEntryFixed || n > kMaxRootBytes) fail("Xbox disc directory is invalid");
  // kSector is 64 bits wide, so even the largest sector number multiplies without wrapping.
  const uint64_t root_offset = base + root_sector * kSector;
  if (root_offset > file_size || n > file_size - root_offset) fail("Xbox image extent is truncated or invalid");
  const std::vector<uint8_t> table = read_bytes(source, root_offset, n);

  // The directory is a binary tree of records linked by offset. An explicit stack keeps a deep,
  // one-sided tree from using up the call stack.
  std::vector<uint32_t> stack{0};
  std::unordered_set<uint32_t> visited;
  std::unordered_set<std::string> names;
  std::vector<std::pair<uint32_t, uint32_t>> extents;
  uint64_t xbe_offset = 0, xbe_size = 0;
  int xbe_count = 0;
  while (!stack.empty()) {
    uint32_t o = stack.back();
    stack.pop_back();
    // An offset reached twice means a cycle or a shared node; either is refused, which also
    // guarantees that the walk ends.
    if (o > n - kEntryFixed || visited.size() >= kMaxNodes || !visited.insert(o).second)
      fail("Xbox disc directory has an invalid node or cycle");
    const uint8_t* e = table.data() + o;
    const uint16_t left = le16(e), right = le16(e + 2);
    const uint32_t sector = le32(e + 4), size = le32(e + 8);
    const uint8_t attributes = e[12], name_length = e[13];
    if (name_length == 0 || name_length > n - kEntryFixed - o) fail("Xbox disc filename is truncated");
    std::string name(reinterpret_cast<const char*>(e + kEntryFixed), name_length);
    // Folded to lower case so that "Default.XBE" is found and names differing only in case
    // collide.
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (!names.insert(name).second) fail("Xbox disc contains colliding filenames");
    extents.emplace_back(o, o + static_cast<uint32_t>(kEntryFixed) + name_length);
    // Checked for every record, not just the executable, so one entry pointing outside the file
    // refuses the whole image.
    const uint64_t file_offset = base + sector * kSector;
    if (file_offset > file_size || size > file_size - file_offset) fail("Xbox disc file is truncated");
    if (name == "default.xbe" && !(attributes & 0x10)) {
      xbe_offset = file_offset;
      xbe_size = size;
      ++xbe_count;
    }
    // Links count four-byte units and zero means no child: a link of 5 leads to byte 20.
    if (left) stack.push_back(uint32_t(left) * 4);
    if (right) stack.push_back(uint32_t(right) * 4);
  }
  // After sorting by start, comparing neighbours is enough to find any overlap. A record at 0 with
  // an 11-character name ends at 25, so one at 24 is refused and one at 28 passes.
  std::sort(extents.begin(), extents.end());
  for (size_t i = 1; i < extents.size(); ++i)
    if (extents[i].first < extents[i - 1].second) fail("Xbox disc directory records overlap");
  if (xbe_count != 1 || xbe_size < kMinXbe) fail("Xbox disc has no valid root default.xbe");
  // The subtraction cannot wrap: xbe_offset passed the extent check during the walk.
  const uint64_t remaining = std::min<uint64_t>(file_size - xbe_offset, kMaxXbeBytes);
  if (xbe_size > remaining) fail("Xbox image extent is truncated or invalid");
  return Extent{xbe_offset, xbe_size};
}

// Where the executable lies inside the picked file.
Extent locate_executable(const GameFileSource& file, const std::string& path) {
  // Only the extension decides. A plain file gets just an upper size limit here; whether it is an
  // XBE is left to parse_identity().
  if (is_disc_image_path(path)) return locate_disc_default_xbe(file);
  if (file.size() > kMaxXbeBytes) fail("Xbox image extent is truncated or invalid");
  return Extent{0, file.size()};
}

// The identity checks, over the first `available` bytes of an executable of
// `size` bytes; every byte they read lies below the size of headers.
XbeIdentity parse_identity(const uint8_t* data, size_t available, uint64_t size) {
  if (!data || size < kMinXbe || available < kMinXbe || std::memcmp(data, XBE_MAGIC, XBE_MAGIC_BYTES) != 0)
    fail("Not an XBE image");
  // Header addresses are load addresses, so subtracting the base gives a file offset: base 0x10000
  // and certificate 0x10200 put the certificate at 0x200.
  const uint64_t headers = le32(data + XBE_HEADER_SIZE_OF_HEADERS), base = le32(data + XBE_HEADER_BASE_ADDRESS),
                 cert = le32(data + XBE_HEADER_CERTIFICATE_ADDRESS);
  // 64-bit arithmetic: a certificate address near 4 GiB must not wrap past the checks.
  if (headers < kMinXbe || size < headers || cert < base || cert - base < kMinXbe ||
      headers < (cert - base) + XBE_CERTIFICATE_IDENTITY_BYTES)
    fail("XBE certificate identity is outside headers");
  if (available < headers) fail("Xbox image is truncated");
  const uint8_t* c = data + (cert - base);
  // The certificate declares its own size, which must cover the identity fields and still end
  // within the headers.
  const uint64_t cert_size = le32(c + XBE_CERTIFICATE_SIZE);
  if (cert_size < XBE_CERTIFICATE_IDENTITY_BYTES || headers < (cert - base) + cert_size)
    fail("XBE certificate extent is invalid");
  XbeIdentity id{};
  id.title_id = le32(c + XBE_CERTIFICATE_TITLE_ID);
  std::string name = title_name_text(c + XBE_CERTIFICATE_TITLE_NAME);
  copy_cut(id.title_name, sizeof id.title_name, name.c_str());
  // Two capital letters in the top bytes give the readable form, with the low 16 bits in decimal:
  // 0x41420007 becomes "AB-007 (0x41420007)". Other ids are shown in hex only.
  const uint8_t top = id.title_id >> 24, second = (id.title_id >> 16) & 0xFF;
  if (top >= 'A' && top <= 'Z' && second >= 'A' && second <= 'Z')
    std::snprintf(id.title_id_text, sizeof id.title_id_text, "%c%c-%03u (0x%08X)", top, second, id.title_id & 0xFFFF,
                  id.title_id);
  else
    std::snprintf(id.title_id_text, sizeof id.title_id_text, "0x%08X", id.title_id);
  // Set last, after every check that can throw.
  id.valid = 1;
  return id;
}

// The identity checks over an executable in a file: its image header is read
// first, then only the headers it declares.
XbeIdentity read_identity(const GameFileSource& file, const Extent& e) {
  std::vector<uint8_t> head = read_bytes(file, e.offset, std::min<uint64_t>(e.size, kMinXbe));
  uint64_t wanted = head.size();
  // The declared size is raised to at least the image header and cut to the executable's size.
  // Headers of 0x1000 in a 0x800 byte file read 0x800 bytes, and parse_identity() then refuses
  // them. Without the magic nothing more is read.
  if (head.size() >= kMinXbe && std::memcmp(head.data(), XBE_MAGIC, XBE_MAGIC_BYTES) == 0)
    wanted = std::min<uint64_t>(std::max<uint64_t>(le32(head.data() + XBE_HEADER_SIZE_OF_HEADERS), kMinXbe), e.size);
  if (wanted > head.size()) head = read_bytes(file, e.offset, wanted);
  return parse_identity(head.data(), head.size(), e.size);
}

}  // namespace

// Takes the source as a disc image without looking at any extension.
std::vector<uint8_t> read_disc_default_xbe(const GameFileSource& source) {
  Extent e = locate_disc_default_xbe(source);
  return read_bytes(source, e.offset, e.size);
}

std::vector<uint8_t> read_xiso_default_xbe(const std::string& path, uint64_t* file_size) {
  FileGameFile file(path);
  // Written before the executable is located, so it is set even if the search then throws.
  if (file_size) *file_size = file.size();
  Extent e = locate_executable(file, path);
  return read_bytes(file, e.offset, e.size);
}

// Locates and copies the bytes without running the identity checks. An empty plain file therefore
// succeeds, with length 0 and a one-byte block.
int read_game_executable(const char* path, uint8_t** data, size_t* length, uint64_t* file_size) {
  if (!data || !length || !file_size) return 0;
  *data = nullptr;
  *length = 0;
  *file_size = 0;
  try {
    // Read straight into the caller's block: executables reach 256 MiB.
    FileGameFile file(path ? path : "");
    Extent e = locate_executable(file, path ? path : "");
    // Nothing between this allocation and the return throws, so the catch below has no block to
    // free.
    auto* block = static_cast<uint8_t*>(std::malloc(e.size ? e.size : 1));
    if (!block) return 0;
    if (e.size && !file.read_at(e.offset, block, e.size)) {
      std::free(block);
      return 0;
    }
    *data = block;
    *length = e.size;
    *file_size = file.size();
    return 1;
  } catch (...) {
    return 0;
  }
}

int read_game_executable_chunks(const char* path, const std::function<void(const uint8_t*, size_t)>& consume,
                                uint64_t* file_size) {
  if (!file_size) return 0;
  *file_size = 0;
  try {
    FileGameFile file(path ? path : "");
    Extent e = locate_executable(file, path ? path : "");
    // The result is dropped; the call is here to throw on a bad header before `consume` sees a
    // byte.
    read_identity(file, e);
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<uint64_t>(e.size, kExecutableChunk)));
    // An executable of 2.5 MiB arrives as chunks of 1, 1 and 0.5 MiB. An exception thrown by
    // `consume` also ends in a return of 0.
    for (uint64_t done = 0; done < e.size;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(e.size - done, chunk.size()));
      if (!file.read_at(e.offset + done, chunk.data(), n)) return 0;
      consume(chunk.data(), n);
      done += n;
    }
    *file_size = file.size();
    return 1;
  } catch (...) {
    return 0;
  }
}

// The buffer is the whole executable, so the available bytes and the size are the same.
XbeIdentity parse_xbe_identity(const uint8_t* data, size_t size) { return parse_identity(data, size, size); }

XbeIdentity read_xbe_identity(const char* path) {
  try {
    // Only the image header and the headers it names are read.
    FileGameFile file(path ? path : "");
    Extent e = locate_executable(file, path ? path : "");
    return read_identity(file, e);
  } catch (const std::exception& e) {
    XbeIdentity id{};
    // e.what() belongs to the exception, so its text is copied before the handler ends.
    copy_cut(id.error, sizeof id.error, e.what());
    return id;
  } catch (...) {
    XbeIdentity id{};
    copy_cut(id.error, sizeof id.error, "Cannot read selected game file");
    return id;
  }
}

// Replaces the record even when reading fails, so an earlier valid identity does not outlive a bad
// selection.
void remember_selected_xbe(const char* path) { g_selected = read_xbe_identity(path); }

// Refers to the one global record, whose contents change with the next selection.
const XbeIdentity& selected_xbe_identity() { return g_selected; }

// A file that could not be read reports its own error first. A matching title id then means the
// right game in a build that was not accepted, and another id means a different game.
const char* xbe_check_message() {
  if (!g_selected.valid) return g_selected.error;
  if (!g_catalog_game_id_seen) return "Unsupported XBE revision";
  if (g_selected.title_id == g_catalog_game_id) return "Unsupported XBE revision";
  return "Wrong game selected";
}

}  // namespace launcher

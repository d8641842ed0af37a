/*
 * Turns the bytes of an XBE executable into an Image, answers lookups by guest address on it, and
 * builds such files from a list of sections. Reading goes from a bounded file read through header
 * and section checks to the decoded entry point and the kernel import list. The lookups index the
 * file bytes without checking section bounds again, so they rely on the checks made while parsing.
 * Packing works the other way: it fixes the header layout first, then appends page-aligned section
 * payloads and fills in their headers.
 */
#include "xbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace plov::xbe {
namespace {

// Assembles the value from bytes, so neither host byte order nor alignment matters. There is no
// bounds check; callers must know that off + 3 is inside the file.
uint32_t rd32(const std::vector<uint8_t>& f, uint64_t off) {
  return (uint32_t)f[off] | ((uint32_t)f[off + 1] << 8) | ((uint32_t)f[off + 2] << 16) | ((uint32_t)f[off + 3] << 24);
}

void wr32(std::vector<uint8_t>& f, uint64_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[off + i] = (uint8_t)(v >> (8 * i));
}

// Comparing against the space left, instead of adding off and len, keeps the test free of
// overflow.
bool fits(const std::vector<uint8_t>& f, uint64_t off, uint64_t len) {
  return off <= f.size() && len <= f.size() - off;
}

}  // namespace

// Headers are tried before sections. Only bytes present in the file are found: an address in a
// section's tail past raw_size yields nullptr even though it is inside virtual_size. The pointer
// aims into `file` and lasts only as long as that buffer.
const uint8_t* Image::bytes_at(uint32_t guest, uint32_t* available) const {
  *available = 0;
  if (guest >= base_address && guest - base_address < size_of_headers && guest - base_address < file.size()) {
    uint32_t off = guest - base_address;
    *available = std::min<uint64_t>(size_of_headers, file.size()) - off;
    return file.data() + off;
  }
  for (const Section& s : sections) {
    // For a section at 0x11000 with raw_size 0x200, guest 0x11010 gives offset 0x10 and 0x1F0
    // bytes available.
    if (guest >= s.virtual_address && guest - s.virtual_address < s.raw_size) {
      uint32_t off = guest - s.virtual_address;
      *available = s.raw_size - off;
      return file.data() + s.raw_address + off;
    }
  }
  return nullptr;
}

std::optional<uint8_t> Image::byte_at(uint32_t guest) const {
  uint32_t n = 0;
  const uint8_t* p = bytes_at(guest, &n);
  if (!p || n == 0) return std::nullopt;
  return *p;
}

// Looks up each byte separately, so a word may straddle two adjoining ranges; if one of its bytes
// has no file data, the whole read fails.
std::optional<uint32_t> Image::u32_at(uint32_t guest) const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    auto b = byte_at(guest + i);
    if (!b) return std::nullopt;
    v |= (uint32_t)*b << (8 * i);
  }
  return v;
}

// Tests against virtual_size, so an address can be executable here and still have no bytes in the
// file.
bool Image::is_executable(uint32_t guest) const {
  for (const Section& s : sections)
    if ((s.flags & XBE_SECTION_EXECUTABLE) && guest >= s.virtual_address && guest - s.virtual_address < s.virtual_size)
      return true;
  return false;
}

// Without an executable section this returns 0xFFFFFFFF and code_high() returns 0, a range that
// holds no address. Otherwise code_high() is one past the last byte.
uint32_t Image::code_low() const {
  uint32_t low = 0xFFFFFFFFu;
  for (const Section& s : sections)
    if (s.flags & XBE_SECTION_EXECUTABLE) low = std::min(low, s.virtual_address);
  return low;
}

uint32_t Image::code_high() const {
  uint32_t high = 0;
  for (const Section& s : sections)
    if (s.flags & XBE_SECTION_EXECUTABLE) high = std::max(high, s.virtual_address + s.virtual_size);
  return high;
}

std::optional<Image> read(std::vector<uint8_t> file, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Image> {
    *error = why;
    return std::nullopt;
  };
  // The length test comes first: it covers the magic comparison and the fixed header fields read
  // below.
  if (file.size() < XBE_IMAGE_HEADER_BYTES || std::memcmp(file.data(), XBE_MAGIC, XBE_MAGIC_BYTES) != 0)
    return fail("not an XBE image (missing \"XBEH\" header)");
  Image img;
  img.base_address = rd32(file, XBE_HEADER_BASE_ADDRESS);
  img.size_of_headers = rd32(file, XBE_HEADER_SIZE_OF_HEADERS);
  img.size_of_image = rd32(file, XBE_HEADER_SIZE_OF_IMAGE);
  uint32_t count = rd32(file, XBE_HEADER_SECTION_COUNT);
  uint32_t table = rd32(file, XBE_HEADER_SECTION_HEADERS_ADDRESS);
  img.tls_address = rd32(file, XBE_HEADER_TLS_ADDRESS);
  if (img.size_of_headers > file.size() || img.size_of_headers < XBE_IMAGE_HEADER_BYTES)
    return fail("XBE size of headers outside the file");
  if (count == 0 || count > 4096) return fail("XBE section count outside 1..4096");
  if (table < img.base_address) return fail("XBE section table below the base address");
  uint64_t table_off = (uint64_t)table - img.base_address;
  // Computed in 64 bits, so the table's end cannot wrap. Passing this makes the rd32 calls in the
  // loop safe to index, since size_of_headers is already known to fit in the file.
  if (table_off + (uint64_t)XBE_SECTION_HEADER_BYTES * count > img.size_of_headers)
    return fail("XBE section table outside the header block");
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t off = table_off + (uint64_t)XBE_SECTION_HEADER_BYTES * i;
    Section s;
    s.flags = rd32(file, off + XBE_SECTION_FLAGS);
    s.virtual_address = rd32(file, off + XBE_SECTION_VIRTUAL_ADDRESS);
    s.virtual_size = rd32(file, off + XBE_SECTION_VIRTUAL_SIZE);
    s.raw_address = rd32(file, off + XBE_SECTION_RAW_ADDRESS);
    s.raw_size = rd32(file, off + XBE_SECTION_RAW_SIZE);
    uint32_t name_addr = rd32(file, off + XBE_SECTION_NAME_ADDRESS);
    // bytes_at() depends on this: once raw_address and raw_size fit the file, its pointer and
    // length need no further test.
    if (!fits(file, s.raw_address, s.raw_size) || s.raw_size > s.virtual_size)
      return fail("XBE section " + std::to_string(i) + " payload outside the file");
    if ((uint64_t)s.virtual_address + s.virtual_size > 0x100000000ull)
      return fail("XBE section " + std::to_string(i) + " wraps the address space");
    // A name address outside the headers is not an error; the name just stays empty. A name
    // without a terminating zero ends at the end of the headers.
    if (name_addr >= img.base_address && name_addr - img.base_address < img.size_of_headers) {
      for (uint32_t p = name_addr - img.base_address; p < img.size_of_headers && file[p]; ++p)
        s.name.push_back((char)file[p]);
    }
    img.sections.push_back(s);
  }
  // The buffer changes owner here, so everything below reads img.file and no longer `file`.
  img.file = std::move(file);

  auto inside = [&](uint32_t a) {
    for (const Section& s : img.sections)
      if (a >= s.virtual_address && a - s.virtual_address < s.virtual_size) return true;
    return false;
  };
  uint32_t raw_entry = rd32(img.file, XBE_HEADER_ENTRY_POINT);
  uint32_t raw_thunk = rd32(img.file, XBE_HEADER_KERNEL_THUNK_ADDRESS);
  // Both fields are stored XORed with a key, and nothing read here says which pair was used. A
  // pair is accepted only when both decoded addresses fall inside sections; the retail pair is
  // tried first and wins if both would fit.
  if (inside(raw_entry ^ XBE_ENTRY_KEY_RETAIL) && inside(raw_thunk ^ XBE_THUNK_KEY_RETAIL)) {
    img.entry_point = raw_entry ^ XBE_ENTRY_KEY_RETAIL;
    img.kernel_thunk_address = raw_thunk ^ XBE_THUNK_KEY_RETAIL;
  } else if (inside(raw_entry ^ XBE_ENTRY_KEY_DEBUG) && inside(raw_thunk ^ XBE_THUNK_KEY_DEBUG)) {
    img.entry_point = raw_entry ^ XBE_ENTRY_KEY_DEBUG;
    img.kernel_thunk_address = raw_thunk ^ XBE_THUNK_KEY_DEBUG;
  } else {
    return fail("XBE entry point or kernel thunk table outside the image sections");
  }

  // Kernel import list: words 0x80000000 | ordinal up to a zero word.
  for (uint32_t slot = img.kernel_thunk_address;; slot += 4) {
    auto w = img.u32_at(slot);
    if (!w) return fail("XBE kernel thunk table runs outside the file");
    if (*w == 0) break;
    if ((*w & XBE_IMPORT_BY_ORDINAL) == 0 || (*w & XBE_IMPORT_ORDINAL_MASK) > 1023)
      return fail("XBE kernel thunk table holds a non-ordinal import");
    img.kernel_imports.push_back({slot, *w & XBE_IMPORT_ORDINAL_MASK});
    if (img.kernel_imports.size() > 1024) return fail("XBE kernel thunk table has no end");
  }
  return img;
}

// `*out` is emptied at the start and filled only at the end, so a failed call leaves it empty.
bool read_file_bytes(const std::string& path, std::vector<uint8_t>* out, std::string* error) {
  out->clear();
  auto refuse = [&](const std::string& why) {
    *error = why;
    return false;
  };
  // Opened without blocking, so a FIFO or device named here is refused at
  // once instead of waiting for a writer or reading for ever.
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return refuse(std::string("cannot open: ") + std::strerror(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // errno is saved before close(), which may overwrite it.
    const int e = errno;
    ::close(fd);
    return refuse(std::string("cannot open: ") + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse("not a regular file");
  }
  // The range is checked before the buffer is allocated, so the file's size cannot ask for more
  // memory than the maximum plus one byte.
  if (uint64_t(st.st_size) < XBE_FILE_MIN_BYTES || uint64_t(st.st_size) > XBE_FILE_MAX_BYTES) {
    ::close(fd);
    return refuse("file size " + std::to_string(uint64_t(st.st_size)) + " is outside " +
                  std::to_string(XBE_FILE_MIN_BYTES) + ".." + std::to_string(XBE_FILE_MAX_BYTES) + " bytes");
  }
  // One byte past the size tells a file that grew since fstat.
  std::vector<uint8_t> bytes(size_t(st.st_size) + 1);
  size_t got = 0;
  // read() may return less than asked, so the loop goes on until end of file or a full buffer. For
  // a size of 5000 the buffer holds 5001: a total of 5001 means the file grew, one below 5000 that
  // it shrank, and both are refused below.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return refuse(std::string("cannot read: ") + std::strerror(e));
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  if (got != uint64_t(st.st_size)) return refuse("file changed size while it was read");
  // Drops the spare byte, so the vector's size equals the file's size, which digests over the
  // image depend on.
  bytes.resize(got);
  *out = std::move(bytes);
  return true;
}

std::optional<Image> read_file(const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!read_file_bytes(path, &bytes, error)) return std::nullopt;
  return read(std::move(bytes), error);
}

bool pack(const PackInput& in, std::vector<uint8_t>* out, std::string* error) {
  // Header block: XBE header, certificate, section headers, section names, then
  // the shared page counters (two u16 per section).
  const uint32_t n = (uint32_t)in.sections.size();
  if (n == 0 || n > 64) {
    *error = "section count outside 1..64";
    return false;
  }
  uint32_t cert_off = XBE_IMAGE_HEADER_BYTES;
  uint32_t table_off = cert_off + XBE_CERTIFICATE_BYTES;
  uint32_t names_off = table_off + XBE_SECTION_HEADER_BYTES * n;
  uint32_t names_len = 0;
  for (const auto& s : in.sections) names_len += (uint32_t)s.name.size() + 1;
  // Rounds up to a multiple of 4, so name bytes ending at 0x1F5 put the counters at 0x1F8.
  uint32_t counters_off = (names_off + names_len + 3) & ~3u;
  uint32_t headers_size = counters_off + 4 * n + 4;
  // Payloads start on a 4 KiB boundary: a header size of 0x1234 takes 0x2000 bytes.
  uint32_t headers_pages = (headers_size + 0xFFF) & ~0xFFFu;

  uint32_t end = in.base_address + headers_pages;
  // `end` carries the end of the previous section, so sections must come in ascending address
  // order without overlap. After the loop it marks the end of the image, from which both image
  // size fields are computed.
  for (const auto& s : in.sections) {
    if (s.virtual_address < end) {
      *error = "section " + s.name + " overlaps the header block or the section before it";
      return false;
    }
    if (s.bytes.size() > s.virtual_size) {
      *error = "section " + s.name + " holds more bytes than its size";
      return false;
    }
    end = s.virtual_address + s.virtual_size;
  }

  std::vector<uint8_t> f(headers_pages, 0);
  std::memcpy(f.data() + XBE_HEADER_MAGIC, XBE_MAGIC, XBE_MAGIC_BYTES);
  wr32(f, XBE_HEADER_BASE_ADDRESS, in.base_address);
  wr32(f, XBE_HEADER_SIZE_OF_HEADERS, headers_size);
  wr32(f, XBE_HEADER_SIZE_OF_IMAGE, end - in.base_address);
  wr32(f, XBE_HEADER_SIZE_OF_IMAGE_HEADER, XBE_IMAGE_HEADER_BYTES);
  wr32(f, XBE_HEADER_CERTIFICATE_ADDRESS, in.base_address + cert_off);
  wr32(f, XBE_HEADER_SECTION_COUNT, n);
  wr32(f, XBE_HEADER_SECTION_HEADERS_ADDRESS, in.base_address + table_off);
  // XOR undoes itself, so read() gets the plain address back by applying the same key.
  wr32(f, XBE_HEADER_ENTRY_POINT, in.entry_point ^ XBE_ENTRY_KEY_RETAIL);
  wr32(f, XBE_HEADER_TLS_ADDRESS, in.tls_address);
  wr32(f, XBE_HEADER_STACK_COMMIT, 0x10000);
  wr32(f, XBE_HEADER_PE_BASE_ADDRESS, in.base_address);
  wr32(f, XBE_HEADER_PE_SIZE_OF_IMAGE, end - in.base_address);
  wr32(f, XBE_HEADER_KERNEL_THUNK_ADDRESS, in.kernel_thunk_address ^ XBE_THUNK_KEY_RETAIL);

  wr32(f, cert_off + XBE_CERTIFICATE_SIZE, XBE_CERTIFICATE_BYTES);
  wr32(f, cert_off + XBE_CERTIFICATE_TITLE_ID, in.title_id);
  // Only the low byte of each 16-bit unit is written; the high byte stays zero from the buffer's
  // initial fill. Longer names are cut so that the last unit remains a zero terminator.
  for (size_t i = 0; i < in.title_name.size() && i < XBE_TITLE_NAME_UNITS - 1; ++i)
    f[cert_off + XBE_CERTIFICATE_TITLE_NAME + 2 * i] = (uint8_t)in.title_name[i];
  wr32(f, cert_off + XBE_CERTIFICATE_ALLOWED_MEDIA, XBE_MEDIA_HARD_DISK | XBE_MEDIA_DVD_X2);
  wr32(f, cert_off + XBE_CERTIFICATE_GAME_REGION, XBE_REGION_NORTH_AMERICA);

  uint32_t name_cursor = names_off;
  for (uint32_t i = 0; i < n; ++i) {
    const PackSection& s = in.sections[i];
    // The buffer's length is a whole number of pages at this point, so it serves as the payload's
    // aligned file offset.
    uint32_t raw = (uint32_t)f.size();
    f.insert(f.end(), s.bytes.begin(), s.bytes.end());
    f.resize((f.size() + 0xFFF) & ~(size_t)0xFFF, 0);
    uint32_t h = table_off + XBE_SECTION_HEADER_BYTES * i;
    wr32(f, h + XBE_SECTION_FLAGS, s.flags);
    wr32(f, h + XBE_SECTION_VIRTUAL_ADDRESS, s.virtual_address);
    wr32(f, h + XBE_SECTION_VIRTUAL_SIZE, s.virtual_size);
    wr32(f, h + XBE_SECTION_RAW_ADDRESS, raw);
    // Records the length without the page padding, so 0x1201 payload bytes occupy 0x2000 in the
    // file but are recorded as 0x1201.
    wr32(f, h + XBE_SECTION_RAW_SIZE, (uint32_t)s.bytes.size());
    wr32(f, h + XBE_SECTION_NAME_ADDRESS, in.base_address + name_cursor);
    // The two 16-bit counters of a section sit side by side: section 1 has them at counters_off +
    // 4 and + 6.
    wr32(f, h + XBE_SECTION_HEAD_SHARED_PAGE_COUNT_ADDRESS, in.base_address + counters_off + 4 * i);
    wr32(f, h + XBE_SECTION_TAIL_SHARED_PAGE_COUNT_ADDRESS, in.base_address + counters_off + 4 * i + 2);
    // f.data() is fetched anew because the insert above may have moved the buffer. The copy
    // includes the terminating zero, which names_len allowed for and read() uses to find the
    // name's end.
    std::memcpy(f.data() + name_cursor, s.name.c_str(), s.name.size() + 1);
    name_cursor += (uint32_t)s.name.size() + 1;
  }
  *out = std::move(f);
  return true;
}

}  // namespace plov::xbe

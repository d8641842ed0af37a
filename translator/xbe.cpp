#include "xbe.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace plov::xbe {
namespace {

uint32_t rd32(const std::vector<uint8_t>& f, uint64_t off) {
  return (uint32_t)f[off] | ((uint32_t)f[off + 1] << 8) | ((uint32_t)f[off + 2] << 16) |
         ((uint32_t)f[off + 3] << 24);
}

void wr32(std::vector<uint8_t>& f, uint64_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[off + i] = (uint8_t)(v >> (8 * i));
}

bool fits(const std::vector<uint8_t>& f, uint64_t off, uint64_t len) {
  return off <= f.size() && len <= f.size() - off;
}

constexpr uint32_t header_size = 0x178;
constexpr uint32_t section_header_size = 56;
constexpr uint32_t certificate_size = 0x1D0;

}  // namespace

const uint8_t* Image::bytes_at(uint32_t guest, uint32_t* available) const {
  *available = 0;
  if (guest >= base_address && guest - base_address < size_of_headers &&
      guest - base_address < file.size()) {
    uint32_t off = guest - base_address;
    *available = std::min<uint64_t>(size_of_headers, file.size()) - off;
    return file.data() + off;
  }
  for (const Section& s : sections) {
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

std::optional<uint32_t> Image::u32_at(uint32_t guest) const {
  uint32_t v = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    auto b = byte_at(guest + i);
    if (!b) return std::nullopt;
    v |= (uint32_t)*b << (8 * i);
  }
  return v;
}

bool Image::is_executable(uint32_t guest) const {
  for (const Section& s : sections)
    if ((s.flags & section_executable) && guest >= s.virtual_address &&
        guest - s.virtual_address < s.virtual_size)
      return true;
  return false;
}

uint32_t Image::code_low() const {
  uint32_t low = 0xFFFFFFFFu;
  for (const Section& s : sections)
    if (s.flags & section_executable) low = std::min(low, s.virtual_address);
  return low;
}

uint32_t Image::code_high() const {
  uint32_t high = 0;
  for (const Section& s : sections)
    if (s.flags & section_executable) high = std::max(high, s.virtual_address + s.virtual_size);
  return high;
}

std::optional<Image> read(std::vector<uint8_t> file, std::string* error) {
  auto fail = [&](const std::string& why) -> std::optional<Image> {
    *error = why;
    return std::nullopt;
  };
  if (file.size() < header_size || std::memcmp(file.data(), "XBEH", 4) != 0)
    return fail("not an XBE image (missing \"XBEH\" header)");
  Image img;
  img.base_address = rd32(file, 0x104);
  img.size_of_headers = rd32(file, 0x108);
  img.size_of_image = rd32(file, 0x10C);
  uint32_t count = rd32(file, 0x11C);
  uint32_t table = rd32(file, 0x120);
  img.tls_address = rd32(file, 0x12C);
  if (img.size_of_headers > file.size() || img.size_of_headers < header_size)
    return fail("XBE size of headers outside the file");
  if (count == 0 || count > 4096) return fail("XBE section count outside 1..4096");
  if (table < img.base_address) return fail("XBE section table below the base address");
  uint64_t table_off = (uint64_t)table - img.base_address;
  if (table_off + (uint64_t)section_header_size * count > img.size_of_headers)
    return fail("XBE section table outside the header block");
  for (uint32_t i = 0; i < count; ++i) {
    uint64_t off = table_off + (uint64_t)section_header_size * i;
    Section s;
    s.flags = rd32(file, off);
    s.virtual_address = rd32(file, off + 4);
    s.virtual_size = rd32(file, off + 8);
    s.raw_address = rd32(file, off + 12);
    s.raw_size = rd32(file, off + 16);
    uint32_t name_addr = rd32(file, off + 20);
    if (!fits(file, s.raw_address, s.raw_size) || s.raw_size > s.virtual_size)
      return fail("XBE section " + std::to_string(i) + " payload outside the file");
    if ((uint64_t)s.virtual_address + s.virtual_size > 0x100000000ull)
      return fail("XBE section " + std::to_string(i) + " wraps the address space");
    if (name_addr >= img.base_address && name_addr - img.base_address < img.size_of_headers) {
      for (uint32_t p = name_addr - img.base_address; p < img.size_of_headers && file[p]; ++p)
        s.name.push_back((char)file[p]);
    }
    img.sections.push_back(s);
  }
  img.file = std::move(file);

  auto inside = [&](uint32_t a) {
    for (const Section& s : img.sections)
      if (a >= s.virtual_address && a - s.virtual_address < s.virtual_size) return true;
    return false;
  };
  uint32_t raw_entry = rd32(img.file, 0x128);
  uint32_t raw_thunk = rd32(img.file, 0x158);
  if (inside(raw_entry ^ entry_key_retail) && inside(raw_thunk ^ thunk_key_retail)) {
    img.entry_point = raw_entry ^ entry_key_retail;
    img.kernel_thunk_address = raw_thunk ^ thunk_key_retail;
  } else if (inside(raw_entry ^ entry_key_debug) && inside(raw_thunk ^ thunk_key_debug)) {
    img.entry_point = raw_entry ^ entry_key_debug;
    img.kernel_thunk_address = raw_thunk ^ thunk_key_debug;
  } else {
    return fail("XBE entry point or kernel thunk table outside the image sections");
  }

  // Kernel import list: words 0x80000000 | ordinal up to a zero word.
  for (uint32_t slot = img.kernel_thunk_address;; slot += 4) {
    auto w = img.u32_at(slot);
    if (!w) return fail("XBE kernel thunk table runs outside the file");
    if (*w == 0) break;
    if ((*w & 0x80000000u) == 0 || (*w & 0x7FFFFFFFu) > 1023)
      return fail("XBE kernel thunk table holds a non-ordinal import");
    img.kernel_imports.push_back({slot, *w & 0x7FFFFFFFu});
    if (img.kernel_imports.size() > 1024) return fail("XBE kernel thunk table has no end");
  }
  return img;
}

std::optional<Image> read_file(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  uint32_t cert_off = header_size;
  uint32_t table_off = cert_off + certificate_size;
  uint32_t names_off = table_off + section_header_size * n;
  uint32_t names_len = 0;
  for (const auto& s : in.sections) names_len += (uint32_t)s.name.size() + 1;
  uint32_t counters_off = (names_off + names_len + 3) & ~3u;
  uint32_t headers_size = counters_off + 4 * n + 4;
  uint32_t headers_pages = (headers_size + 0xFFF) & ~0xFFFu;

  uint32_t end = in.base_address + headers_pages;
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
  std::memcpy(f.data(), "XBEH", 4);
  wr32(f, 0x104, in.base_address);
  wr32(f, 0x108, headers_size);
  wr32(f, 0x10C, end - in.base_address);
  wr32(f, 0x110, header_size);
  wr32(f, 0x118, in.base_address + cert_off);
  wr32(f, 0x11C, n);
  wr32(f, 0x120, in.base_address + table_off);
  wr32(f, 0x128, in.entry_point ^ entry_key_retail);
  wr32(f, 0x12C, in.tls_address);
  wr32(f, 0x130, 0x10000);  // stack commit
  wr32(f, 0x13C, in.base_address);
  wr32(f, 0x140, end - in.base_address);
  wr32(f, 0x158, in.kernel_thunk_address ^ thunk_key_retail);

  wr32(f, cert_off + 0x0, certificate_size);
  wr32(f, cert_off + 0x8, in.title_id);
  for (size_t i = 0; i < in.title_name.size() && i < 39; ++i) f[cert_off + 0xC + 2 * i] = (uint8_t)in.title_name[i];
  wr32(f, cert_off + 0x9C, 0x00000003);  // allowed media: hard disk and DVD
  wr32(f, cert_off + 0xA0, 0x00000001);  // region

  uint32_t name_cursor = names_off;
  for (uint32_t i = 0; i < n; ++i) {
    const PackSection& s = in.sections[i];
    uint32_t raw = (uint32_t)f.size();
    f.insert(f.end(), s.bytes.begin(), s.bytes.end());
    f.resize((f.size() + 0xFFF) & ~(size_t)0xFFF, 0);
    uint32_t h = table_off + section_header_size * i;
    wr32(f, h + 0, s.flags);
    wr32(f, h + 4, s.virtual_address);
    wr32(f, h + 8, s.virtual_size);
    wr32(f, h + 12, raw);
    wr32(f, h + 16, (uint32_t)s.bytes.size());
    wr32(f, h + 20, in.base_address + name_cursor);
    wr32(f, h + 28, in.base_address + counters_off + 4 * i);
    wr32(f, h + 32, in.base_address + counters_off + 4 * i + 2);
    std::memcpy(f.data() + name_cursor, s.name.c_str(), s.name.size() + 1);
    name_cursor += (uint32_t)s.name.size() + 1;
  }
  *out = std::move(f);
  return true;
}

}  // namespace plov::xbe

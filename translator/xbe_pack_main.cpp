// plov_xbe_pack: packs a fixed 32-bit ELF image laid out by the linker into an XBE.
// Every allocated ELF section becomes one preloaded XBE section; the symbols
// xbe_kernel_thunks and xbe_tls_directory name the kernel import list and the TLS
// directory.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xbe.h"

namespace {

uint32_t rd32(const std::vector<uint8_t>& f, size_t off) {
  if (off + 4 > f.size()) return 0;
  return (uint32_t)f[off] | ((uint32_t)f[off + 1] << 8) | ((uint32_t)f[off + 2] << 16) | ((uint32_t)f[off + 3] << 24);
}
uint16_t rd16(const std::vector<uint8_t>& f, size_t off) {
  if (off + 2 > f.size()) return 0;
  return (uint16_t)(f[off] | (f[off + 1] << 8));
}
std::string cstr(const std::vector<uint8_t>& f, size_t off) {
  std::string s;
  while (off < f.size() && f[off]) s.push_back((char)f[off++]);
  return s;
}

int die(const std::string& msg) {
  std::fprintf(stderr, "[XBE PACK] %s\n", msg.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return die("usage: plov_xbe_pack <image.elf> <out.xbe>");
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return die(std::string("cannot open ") + argv[1]);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 52 || std::memcmp(f.data(), "\x7f" "ELF", 4) != 0 || f[4] != 1 || f[5] != 1)
    return die("not a little-endian 32-bit ELF file");
  plov::xbe::PackInput pack;
  pack.entry_point = rd32(f, 0x18);
  pack.title_name = "plov demo";
  pack.title_id = 0x504C0001;
  uint32_t shoff = rd32(f, 0x20);
  uint16_t shentsize = rd16(f, 0x2E), shnum = rd16(f, 0x30), shstrndx = rd16(f, 0x32);
  if (shentsize != 40 || (uint64_t)shoff + 40ull * shnum > f.size() || shstrndx >= shnum)
    return die("ELF section table outside the file");
  auto sh = [&](uint32_t i, uint32_t field) { return rd32(f, shoff + 40 * i + field); };
  uint32_t strtab_off = sh(shstrndx, 16);
  bool have_thunks = false;
  for (uint32_t i = 0; i < shnum; ++i) {
    uint32_t type = sh(i, 4), flags = sh(i, 8);
    if (type == 2) {  // symbol table
      uint32_t off = sh(i, 16), size = sh(i, 20), link = sh(i, 24);
      uint32_t names = sh(link, 16);
      for (uint32_t s = 0; s + 16 <= size; s += 16) {
        std::string name = cstr(f, names + rd32(f, off + s));
        uint32_t value = rd32(f, off + s + 4);
        if (name == "xbe_kernel_thunks") { pack.kernel_thunk_address = value; have_thunks = true; }
        if (name == "xbe_tls_directory") pack.tls_address = value;
      }
    }
    if (!(flags & 0x2) || sh(i, 20) == 0) continue;  // not allocated, or empty
    plov::xbe::PackSection s;
    s.name = cstr(f, strtab_off + sh(i, 0));
    s.virtual_address = sh(i, 12);
    s.virtual_size = sh(i, 20);
    s.flags = plov::xbe::section_preload | ((flags & 0x1) ? plov::xbe::section_writable : 0) |
              ((flags & 0x4) ? plov::xbe::section_executable : 0);
    if (type != 8) {  // not NOBITS
      uint32_t off = sh(i, 16);
      if ((uint64_t)off + s.virtual_size > f.size()) return die("ELF section " + s.name + " outside the file");
      s.bytes.assign(f.begin() + off, f.begin() + off + s.virtual_size);
    }
    pack.sections.push_back(std::move(s));
  }
  if (!have_thunks) return die("image has no xbe_kernel_thunks symbol");
  std::vector<uint8_t> out;
  std::string error;
  if (!plov::xbe::pack(pack, &out, &error)) return die(error);
  std::ofstream o(argv[2], std::ios::binary | std::ios::trunc);
  o.write((const char*)out.data(), (std::streamsize)out.size());
  if (!o) return die(std::string("cannot write ") + argv[2]);
  return 0;
}

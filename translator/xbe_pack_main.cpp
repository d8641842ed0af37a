// plov_xbe_pack: packs a fixed 32-bit ELF image laid out by the linker into an XBE.
// Every allocated ELF section becomes one preloaded XBE section; the symbols
// xbe_kernel_thunks and xbe_tls_directory name the kernel import list and the TLS
// directory.
#include <elf.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "xbe.h"

namespace {

// The value is put together byte by byte, low byte first, so the offset needs no alignment and the
// host's byte order doesn't matter. Bytes 00 00 01 00 give 0x10000. A read that would pass the end
// of the file gives 0, which callers can't tell from a stored zero.
uint32_t rd32(const std::vector<uint8_t>& f, size_t off) {
  if (off + 4 > f.size()) return 0;
  return (uint32_t)f[off] | ((uint32_t)f[off + 1] << 8) | ((uint32_t)f[off + 2] << 16) | ((uint32_t)f[off + 3] << 24);
}
uint16_t rd16(const std::vector<uint8_t>& f, size_t off) {
  if (off + 2 > f.size()) return 0;
  return (uint16_t)(f[off] | (f[off + 1] << 8));
}
// Stops at the terminating NUL or at the end of the file, so an unterminated name is cut there and
// an offset past the end gives an empty string.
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
  // The size test comes first because the magic comparison and the two identification bytes index
  // straight into the buffer.
  if (f.size() < sizeof(Elf32_Ehdr) || std::memcmp(f.data(), ELFMAG, SELFMAG) != 0 || f[EI_CLASS] != ELFCLASS32 ||
      f[EI_DATA] != ELFDATA2LSB)
    return die("not a little-endian 32-bit ELF file");
  plov::xbe::PackInput pack;
  pack.entry_point = rd32(f, offsetof(Elf32_Ehdr, e_entry));
  pack.title_name = "plov demo";
  pack.title_id = 0x504C0001;
  uint32_t shoff = rd32(f, offsetof(Elf32_Ehdr, e_shoff));
  uint16_t shentsize = rd16(f, offsetof(Elf32_Ehdr, e_shentsize)), shnum = rd16(f, offsetof(Elf32_Ehdr, e_shnum)),
           shstrndx = rd16(f, offsetof(Elf32_Ehdr, e_shstrndx));
  // The sum is made in 64 bits so a large table offset can't wrap round and pass. The entry size
  // must match because sh() steps by sizeof(Elf32_Shdr), and the last test also refuses a file
  // with no sections, since any index is >= 0.
  if (shentsize != sizeof(Elf32_Shdr) || (uint64_t)shoff + uint64_t(sizeof(Elf32_Shdr)) * shnum > f.size() ||
      shstrndx >= shnum)
    return die("ELF section table outside the file");
  auto sh = [&](uint32_t i, size_t field) { return rd32(f, shoff + sizeof(Elf32_Shdr) * i + field); };
  uint32_t strtab_off = sh(shstrndx, offsetof(Elf32_Shdr, sh_offset));
  bool have_thunks = false;
  for (uint32_t i = 0; i < shnum; ++i) {
    uint32_t type = sh(i, offsetof(Elf32_Shdr, sh_type)), flags = sh(i, offsetof(Elf32_Shdr, sh_flags));
    if (type == SHT_SYMTAB) {
      uint32_t off = sh(i, offsetof(Elf32_Shdr, sh_offset)), size = sh(i, offsetof(Elf32_Shdr, sh_size)),
               link = sh(i, offsetof(Elf32_Shdr, sh_link));
      uint32_t names = sh(link, offsetof(Elf32_Shdr, sh_offset));
      // Only whole symbols are visited: a table of 40 bytes gives entries at 0 and 16, and the
      // last 8 bytes are left alone.
      for (uint32_t s = 0; s + sizeof(Elf32_Sym) <= size; s += sizeof(Elf32_Sym)) {
        std::string name = cstr(f, names + rd32(f, off + s + offsetof(Elf32_Sym, st_name)));
        uint32_t value = rd32(f, off + s + offsetof(Elf32_Sym, st_value));
        if (name == "xbe_kernel_thunks") {
          pack.kernel_thunk_address = value;
          // Presence is kept apart from the address, so the check after the loop asks whether the
          // symbol was seen, not whether its value is nonzero. The TLS symbol has no such flag and
          // its address stays 0 when absent.
          have_thunks = true;
        }
        if (name == "xbe_tls_directory") pack.tls_address = value;
      }
    }
    if (!(flags & SHF_ALLOC) || sh(i, offsetof(Elf32_Shdr, sh_size)) == 0) continue;  // not allocated, or empty
    plov::xbe::PackSection s;
    s.name = cstr(f, strtab_off + sh(i, offsetof(Elf32_Shdr, sh_name)));
    s.virtual_address = sh(i, offsetof(Elf32_Shdr, sh_addr));
    s.virtual_size = sh(i, offsetof(Elf32_Shdr, sh_size));
    s.flags = XBE_SECTION_PRELOAD | ((flags & SHF_WRITE) ? XBE_SECTION_WRITABLE : 0) |
              ((flags & SHF_EXECINSTR) ? XBE_SECTION_EXECUTABLE : 0);
    // SHT_NOBITS sections such as .bss occupy no file space, so bytes stays empty while
    // virtual_size keeps the full length.
    if (type != SHT_NOBITS) {
      uint32_t off = sh(i, offsetof(Elf32_Shdr, sh_offset));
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
  // A failed open also ends up here, because write does nothing on a stream already in a failed
  // state.
  if (!o) return die(std::string("cannot write ") + argv[2]);
  return 0;
}

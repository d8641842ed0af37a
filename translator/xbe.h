// Reading and writing XBE executable images: the header words the translator needs,
// the section table, the kernel import list and the TLS directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "xbox/xbe_layout.h"

namespace plov::xbe {

// The translator's spelling of the executable-section flag (XBE_SECTION_EXECUTABLE).
inline constexpr uint32_t section_executable = XBE_SECTION_EXECUTABLE;

struct Section {
  std::string name;
  uint32_t flags = 0;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_address = 0;
  uint32_t raw_size = 0;
};

struct KernelImport {
  uint32_t slot_address = 0;
  uint32_t ordinal = 0;
};

struct Image {
  std::vector<uint8_t> file;
  uint32_t base_address = 0;
  uint32_t size_of_headers = 0;
  uint32_t size_of_image = 0;
  uint32_t entry_point = 0;           // decoded
  uint32_t kernel_thunk_address = 0;  // decoded
  uint32_t tls_address = 0;
  std::vector<Section> sections;
  std::vector<KernelImport> kernel_imports;

  // Byte at a guest address from the file image (sections and headers); nullopt
  // where the address holds no file bytes (outside the image or in zero fill).
  std::optional<uint8_t> byte_at(uint32_t guest) const;
  std::optional<uint32_t> u32_at(uint32_t guest) const;
  // Longest run of file bytes starting at a guest address (inside one section).
  const uint8_t* bytes_at(uint32_t guest, uint32_t* available) const;
  bool is_executable(uint32_t guest) const;
  // [low, high) span of the executable sections; low 0xFFFFFFFF and high 0 when none.
  uint32_t code_low() const;
  uint32_t code_high() const;
};

// Parses an XBE file; on failure returns nullopt and sets the error text.
std::optional<Image> read(std::vector<uint8_t> file, std::string* error);
// Reads an XBE file whole: a regular file (opened without blocking, so a FIFO
// or device is refused at once) of XBE_FILE_MIN_BYTES..XBE_FILE_MAX_BYTES.
// On failure `out` is empty and the error text says why.
bool read_file_bytes(const std::string& path, std::vector<uint8_t>* out, std::string* error);
std::optional<Image> read_file(const std::string& path, std::string* error);

// Input of the packer: a fixed image laid out by the linker.
struct PackSection {
  std::string name;
  uint32_t flags = 0;
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  std::vector<uint8_t> bytes;  // raw size = bytes.size() <= virtual_size
};

struct PackInput {
  uint32_t base_address = 0x10000;
  uint32_t entry_point = 0;
  uint32_t kernel_thunk_address = 0;
  uint32_t tls_address = 0;
  uint32_t title_id = 0;
  std::string title_name;
  std::vector<PackSection> sections;
};

// Builds a retail-keyed XBE; returns false with an error text when the sections do
// not fit below each other after the header block.
bool pack(const PackInput& in, std::vector<uint8_t>* out, std::string* error);

}  // namespace plov::xbe

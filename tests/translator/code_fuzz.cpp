// Fuzz target of discovery and lowering: any bytes as the code section of an image
// translate without a crash, and every function the translator reports is emitted.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "translate.h"
#include "xbe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 0x4000) return 0;
  plov::xbe::PackInput in;
  in.entry_point = 0x11000;
  in.kernel_thunk_address = 0x20000;
  in.sections.push_back({".text", XBE_SECTION_PRELOAD | XBE_SECTION_EXECUTABLE, 0x11000, (uint32_t)size,
                         std::vector<uint8_t>(data, data + size)});
  in.sections.push_back(
      {".data", XBE_SECTION_PRELOAD | XBE_SECTION_WRITABLE, 0x20000, 0x1000, std::vector<uint8_t>(4, 0)});
  std::vector<uint8_t> file;
  std::string error;
  if (!plov::xbe::pack(in, &file, &error)) return 0;
  auto img = plov::xbe::read(file, &error);
  if (!img) __builtin_trap();  // the packer's output must read back
  plov::translate::Profile p;
  p.name = "fuzz";
  plov::translate::Result r;
  if (!plov::translate::translate(*img, p, {}, &r, &error)) return 0;
  size_t emitted = 0;
  for (const auto& [name, text] : r.files)
    for (size_t at = text.find("\nvoid sub_"); at != std::string::npos; at = text.find("\nvoid sub_", at + 1))
      if (text.compare(at + 18, 5, "() {\n") == 0) ++emitted;
  if (emitted != r.functions) __builtin_trap();
  return 0;
}

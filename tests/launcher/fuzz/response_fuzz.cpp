// Fuzzes the reading of the host's image-import answers: the input is split
// into a response, a gallery and a preview file (2-byte and 3-byte lengths
// first), written into an exchange folder and read as the screens poll it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "catalog.h"
#include "console_tools.h"
#include "../../support/temp_folder.h"

namespace {

void put(const std::string& path, const uint8_t* data, size_t size) {
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One exchange folder per run, removed when the fuzzer exits.
  static const plov_support::temp_folder exchange("plov-launcher-response-fuzz");
  const std::string& folder = exchange.path();
  if (size < 5) return 0;
  size_t response = size_t(data[0]) << 8 | data[1];
  size_t gallery = size_t(data[2]) << 16 | size_t(data[3]) << 8 | data[4];
  size_t rest = size - 5;
  if (response > rest) response = rest;
  if (gallery > rest - response) gallery = rest - response;
  const uint8_t* p = data + 5;
  put(folder + "/response", p, response);
  put(folder + "/gallery.bin", p + response, gallery);
  put(folder + "/preview.bin", p + response + gallery, rest - response - gallery);

  static launcher::LauncherCatalog catalog;
  catalog.image_import_folder = folder;
  launcher::QuorvinConsoleTools& tools = *catalog.tools;
  tools.request_pending = 1;
  launcher::read_image_import_result(&catalog);
  launcher::SavedDesign design;
  for (int i = 0; launcher::console_tools_design_info(&catalog, i, &design); ++i) {
    if (design.thumbnail && design.thumb_width)
      (void)design.thumbnail[design.thumb_width * design.thumb_height * 4 - 1];
  }
  int w = 0, h = 0;
  if (const uint8_t* pixels = launcher::console_tools_gallery_state(&catalog, &w, &h))
    (void)pixels[size_t(w) * h * 4 - 1];
  return 0;
}

// Fuzz target of the HD replacement catalog reader: any bytes are either
// refused or give records that keep every rule of the format.
#include <cstdlib>
#include <vector>

#include "pilots/native-title/hd_replacements.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<pilot_gfx_hd_record> out(PILOT_GFX_HD_MAX_CANDIDATES);
  const int32_t n = pilot_gfx_hd_catalog_parse(data, size, out.data());
  if (n < 0) return 0;
  if (size_t(n) > PILOT_GFX_HD_MAX_CANDIDATES ||
      size != PILOT_GFX_HD_HEADER_BYTES + size_t(n) * PILOT_GFX_HD_RECORD_BYTES)
    std::abort();
  for (int32_t i = 0; i < n; ++i) {
    const pilot_gfx_hd_record& r = out[size_t(i)];
    const uint64_t scale = r.art_width / r.native_width;
    if (r.art_bytes != uint64_t(r.art_width) * r.art_height * 4 || r.art_width > 4096 || r.art_height > 4096 ||
        (scale != 2 && scale != 4) || r.art_height != scale * r.native_height || r.native_width < 4 ||
        r.native_width > 1024 || r.native_height < 4 || r.native_height > 1024)
      std::abort();
  }
  return 0;
}

// HD texture replacements: the catalog read once on the first texture
// upload, artwork loaded into GPU memory on first sampling within a budget
// with least-recently-used eviction, and the native copies that let a
// texture be found inside a larger one. The catalog and the files beside it
// come from the user, so every read is of a regular file opened without
// blocking, with its size checked before any byte is read, and every piece
// of artwork is checked against its digest. Any fault falls back to the
// native texture. Runs under the graphics device lock.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/hd_replacements.h"
#include "runtime/core/host/host_platform.h"

namespace gfx {
namespace {

struct hd_state {
  bool loaded = false;  // tried once
  std::vector<pilot_gfx_hd_candidate> candidates;
  std::string directory;  // up to and including the last separator
  uint64_t use_counter = 0;
  uint64_t gpu_bytes = 0;
  uint64_t budget = PILOT_GFX_HD_GPU_BUDGET;
  uint32_t stage_marks = 0;  // texture stages to examine again
};
hd_state hd;

// Longest path of a file beside the catalog, in UTF-16 units with its end.
constexpr size_t kPathLimit = 32767;

// The UTF-16 length of strict UTF-8 text (no overlong forms, surrogates or
// values above U+10FFFF), or -1.
int64_t utf16_length(const std::string& s) {
  int64_t units = 0;
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = uint8_t(s[i]);
    uint32_t need = 0, value = 0;
    if (c < 0x80) {
      ++i;
      ++units;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF)
      need = 1, value = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
      need = 2, value = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
      need = 3, value = c & 0x07;
    else
      return -1;
    if (i + need >= s.size()) return -1;
    for (uint32_t k = 1; k <= need; ++k) {
      const uint8_t n = uint8_t(s[i + k]);
      if ((n & 0xC0) != 0x80) return -1;
      value = value << 6 | (n & 0x3F);
    }
    if ((need == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (need == 3 && (value < 0x10000 || value > 0x10FFFF)))
      return -1;
    units += value >= 0x10000 ? 2 : 1;
    i += need + 1;
  }
  return units;
}

// The directory, then the digest in lowercase hex, then the suffix; empty
// when the path would be too long.
std::string beside_path(const uint8_t digest[32], const char* suffix) {
  static const char hex[] = "0123456789abcdef";
  std::string path = hd.directory;
  for (int i = 0; i < 32; ++i) {
    path += hex[digest[i] >> 4];
    path += hex[digest[i] & 15];
  }
  path += suffix;
  const int64_t units = utf16_length(path);
  if (units < 0 || uint64_t(units) + 1 > kPathLimit) return {};
  return path;
}

// Exactly `bytes` bytes of a regular file that holds exactly that many.
bool read_exact(const std::string& path, std::vector<uint8_t>& out, uint64_t bytes) {
  uint64_t size = 0;
  const int fd = host_open_input_file(path.c_str(), &size);
  if (fd < 0) return false;
  bool ok = false;
  if (size == bytes) {
    out.resize(size_t(bytes) + 1);
    // One byte more than expected shows a file that grew since the check.
    ok = host_read_up_to(fd, out.data(), out.size()) == bytes;
    out.resize(size_t(bytes));
  }
  close(fd);
  return ok;
}

bool digest_matches(const std::vector<uint8_t>& data, const uint8_t digest[32]) {
  uint8_t got[32];
  if (host_hash(HOST_HASH_SHA256, nullptr, 0, data.data(), data.size(), got, sizeof got) != 0) return false;
  return std::memcmp(got, digest, 32) == 0;
}

void release_artwork(pilot_gfx_hd_candidate& c) {
  if (!c.full_view && !c.level0_view) return;
  if (c.full_view) c.full_view->Release();
  if (c.level0_view) c.level0_view->Release();
  c.full_view = c.level0_view = nullptr;
  const uint64_t cost = 2ull * c.record.art_bytes;
  hd.gpu_bytes = hd.gpu_bytes >= cost ? hd.gpu_bytes - cost : 0;
  hd.stage_marks = 0xF;
}

void free_candidates() {
  for (pilot_gfx_hd_candidate& c : hd.candidates) {
    release_artwork(c);
    std::free(c.native_copy);
  }
  hd.candidates.clear();
  hd.directory.clear();
}

bool load_catalog(const char* path) {
  const std::string p = path;
  if (utf16_length(p) < 0) return false;
  const size_t separator = p.find_last_of("/\\");
  if (separator == std::string::npos) return false;
  uint64_t size = 0;
  const int fd = host_open_input_file(path, &size);
  if (fd < 0) return false;
  constexpr uint64_t kLargest =
      PILOT_GFX_HD_HEADER_BYTES + uint64_t(PILOT_GFX_HD_MAX_CANDIDATES) * PILOT_GFX_HD_RECORD_BYTES;
  std::vector<uint8_t> bytes;
  if (size <= kLargest) {
    bytes.resize(size_t(size) + 1);
    bytes.resize(host_read_up_to(fd, bytes.data(), bytes.size()));
  }
  close(fd);
  if (size > kLargest || bytes.size() != size) return false;
  std::vector<pilot_gfx_hd_record> records(PILOT_GFX_HD_MAX_CANDIDATES);
  const int32_t n = pilot_gfx_hd_catalog_parse(bytes.data(), bytes.size(), records.data());
  if (n < 0) return false;
  hd.candidates.assign(size_t(n), pilot_gfx_hd_candidate{});
  for (int32_t i = 0; i < n; ++i) hd.candidates[size_t(i)].record = records[size_t(i)];
  hd.directory = p.substr(0, separator + 1);
  return true;
}

// Makes the artwork texture with its full mip chain and both views.
bool create_artwork(pilot_gfx_hd_candidate& c, const std::vector<uint8_t>& texels) {
  ID3D11Device* device = d3d8_GetD3D11Device();
  ID3D11DeviceContext* context = d3d8_GetD3D11ImmediateContext();
  if (!device || !context) return false;
  D3D11_TEXTURE2D_DESC d{};
  d.Width = c.record.art_width;
  d.Height = c.record.art_height;
  d.MipLevels = 0;
  d.ArraySize = 1;
  d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.SampleDesc.Count = 1;
  d.Usage = D3D11_USAGE_DEFAULT;
  d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  d.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
  ID3D11Texture2D* texture = nullptr;
  if (device->CreateTexture2D(&d, nullptr, &texture) < 0 || !texture) return false;
  ID3D11ShaderResourceView* full = nullptr;
  if (device->CreateShaderResourceView(texture, nullptr, &full) < 0 || !full) {
    texture->Release();
    return false;
  }
  context->UpdateSubresource(texture, 0, nullptr, texels.data(), c.record.art_width * 4, 0);
  context->GenerateMips(full);
  D3D11_SHADER_RESOURCE_VIEW_DESC v{};
  full->GetDesc(&v);
  v.Texture2D.MostDetailedMip = 0;
  v.Texture2D.MipLevels = 1;
  ID3D11ShaderResourceView* level0 = nullptr;
  const HRESULT hr = device->CreateShaderResourceView(texture, &v, &level0);
  texture->Release();  // the views keep the texture
  if (hr < 0 || !level0) {
    full->Release();
    return false;
  }
  c.full_view = full;
  c.level0_view = level0;
  return true;
}

}  // namespace
}  // namespace gfx

using gfx::hd;

extern "C" {

void pilot_gfx_hd_catalog_load() {
  if (hd.loaded) return;
  hd.loaded = true;
  const char* path = std::getenv("PLOV_PILOT_TEXTURE_REPLACEMENTS");
  if (!path || !*path) return;
  if (!gfx::load_catalog(path)) {
    gfx::free_candidates();
    std::fprintf(stderr, "[HD TEXTURES] invalid catalog; using native textures\n");
    return;
  }
  std::fprintf(stderr, "[HD TEXTURES] candidates=%u lazy-gpu-budget=256MiB guest-storage=unchanged\n",
               uint32_t(hd.candidates.size()));
}

uint32_t pilot_gfx_hd_candidate_count() { return uint32_t(hd.candidates.size()); }

pilot_gfx_hd_candidate* pilot_gfx_hd_candidates() { return hd.candidates.empty() ? nullptr : hd.candidates.data(); }

uint64_t pilot_gfx_hd_gpu_bytes() { return hd.gpu_bytes; }

uint32_t pilot_gfx_hd_take_stage_marks() {
  const uint32_t marks = hd.stage_marks;
  hd.stage_marks = 0;
  return marks;
}

ID3D11ShaderResourceView* pilot_gfx_hd_artwork_view(uint32_t index, int level0_only) {
  if (index >= hd.candidates.size()) return nullptr;
  pilot_gfx_hd_candidate& c = hd.candidates[index];
  if (c.failed) return nullptr;
  c.last_use = ++hd.use_counter;
  if (c.full_view) return level0_only ? c.level0_view : c.full_view;
  const uint64_t cost = 2ull * c.record.art_bytes;
  while (hd.gpu_bytes + cost > hd.budget) {
    pilot_gfx_hd_candidate* oldest = nullptr;
    for (pilot_gfx_hd_candidate& other : hd.candidates)
      if (&other != &c && other.full_view && (!oldest || other.last_use < oldest->last_use)) oldest = &other;
    if (!oldest) return nullptr;
    gfx::release_artwork(*oldest);
  }
  const std::string path = gfx::beside_path(c.record.art_digest, ".rgba");
  if (path.empty()) {
    c.failed = 1;
    return nullptr;
  }
  std::vector<uint8_t> texels;
  if (!gfx::read_exact(path, texels, c.record.art_bytes) || !gfx::digest_matches(texels, c.record.art_digest)) {
    c.failed = 1;
    std::fprintf(stderr, "[HD TEXTURES] damaged attachment; using native texture\n");
    return nullptr;
  }
  if (!gfx::create_artwork(c, texels)) {
    c.failed = 1;
    return nullptr;
  }
  hd.gpu_bytes += cost;
  return level0_only ? c.level0_view : c.full_view;
}

const uint8_t* pilot_gfx_hd_native_copy(uint32_t index) {
  if (index >= hd.candidates.size()) return nullptr;
  pilot_gfx_hd_candidate& c = hd.candidates[index];
  if (c.native_tried) return c.native_copy;
  c.native_tried = 1;
  const std::string path = gfx::beside_path(c.record.native_digest, ".native");
  std::vector<uint8_t> data;
  if (path.empty() || !gfx::read_exact(path, data, c.record.native_bytes) ||
      !gfx::digest_matches(data, c.record.native_digest))
    return nullptr;
  // The probe: the first 16-byte window with the most distinct byte values
  // (a window of 16 distinct values cannot be beaten).
  uint32_t best = 0, offset = 0;
  for (size_t at = 0; at + 16 <= data.size() && best < 16; at += 16) {
    bool seen[256] = {};
    uint32_t distinct = 0;
    for (size_t k = 0; k < 16; ++k)
      if (!seen[data[at + k]]) seen[data[at + k]] = true, ++distinct;
    if (distinct > best) best = distinct, offset = uint32_t(at);
  }
  c.native_copy = static_cast<uint8_t*>(std::malloc(data.size()));
  if (!c.native_copy) return nullptr;
  std::memcpy(c.native_copy, data.data(), data.size());
  c.probe_offset = offset;
  return c.native_copy;
}

void pilot_gfx_hd_device_close() {
  for (pilot_gfx_hd_candidate& c : hd.candidates) {
    gfx::release_artwork(c);
    std::free(c.native_copy);
    c.native_copy = nullptr;
    // A later device may read the native copy again.
    c.native_tried = 0;
    c.probe_offset = 0;
  }
  pilot_gfx_hd_atlas_pipeline_close();  // a later device compiles its own
}

void pilot_gfx_hd_reset_for_test(uint64_t budget) {
  gfx::free_candidates();
  hd = gfx::hd_state{};
  hd.budget = budget;
}

}  // extern "C"

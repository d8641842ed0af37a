// HD texture replacements on lavapipe: generated catalogs, valid and
// malformed; artwork named and checked by digests that sha256sum computes;
// the uploaded artwork and its mip chain read back from the GPU and the
// artwork sampled in a draw; damaged
// artwork refused once; least-recently-used eviction within the budget; the
// native copies and their probe windows.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pilots/native-title/hd_replacements.h"
#include "pilots/native-title/presentation.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"
#include "hd_fixture.h"
#include "rig.h"
#include "../support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using hd_fixture::hex;
using hd_fixture::put32;
using hd_fixture::sha256;

// Writes replacement catalogs, artwork and native files into a temporary folder, points
// PLOV_PILOT_TEXTURE_REPLACEMENTS at a catalog and checks what the loader prints, uploads, evicts
// and refuses. A test turns sizes and texels into record bytes, joins the records into a catalog
// and usually loads it through the fixture, which returns the captured stderr text. The loader's
// state outlives a single call and a catalog is tried once, so a second load counts only after a
// reset. Tests that upload artwork start the rig first, and texture contents come back through a
// staging copy.
struct fields {
  // The defaults make a valid record: 4 x 4 native texels of 4 bytes are 64 bytes, and 8 x 8
  // artwork texels of 4 bytes are 256.
  uint32_t format = 18, width = 4, height = 4, native_bytes = 64;
  uint32_t art_width = 8, art_height = 8, art_bytes = 256;
};

// Lays out one record of 108 bytes: seven 32-bit words (28), the first 16 native bytes, the native
// digest (32) and the artwork digest (32). Texels left out leave their fields zero, which is
// enough where only the sizes are tested. Native data, when given, needs at least 16 bytes, since
// the head copy takes exactly that many.
std::vector<uint8_t> record(const fields& f, const std::vector<uint8_t>& native = {},
                            const std::vector<uint8_t>& art = {}) {
  std::vector<uint8_t> r;
  for (uint32_t v : {f.format, f.width, f.height, f.native_bytes, f.art_width, f.art_height, f.art_bytes}) put32(r, v);
  std::vector<uint8_t> head(16), nd(32), ad(32);
  if (!native.empty()) {
    std::copy_n(native.begin(), 16, head.begin());
    nd = sha256(native);
  }
  if (!art.empty()) ad = sha256(art);
  r.insert(r.end(), head.begin(), head.end());
  r.insert(r.end(), nd.begin(), nd.end());
  r.insert(r.end(), ad.begin(), ad.end());
  return r;
}

// Puts the eight magic bytes and a 32-bit count before the records, a header of 12 bytes. The
// default ~0u stands for the real number of records; another value lets a test write a count that
// disagrees with the bytes behind it, as catalog({good}, 2) does.
std::vector<uint8_t> catalog(const std::vector<std::vector<uint8_t>>& records, uint32_t count = ~0u) {
  std::vector<uint8_t> c = {'P', 'L', 'O', 'V', 'H', 'D', '1', 0};
  put32(c, count == ~0u ? uint32_t(records.size()) : count);
  for (const auto& r : records) c.insert(c.end(), r.begin(), r.end());
  return c;
}

// Returns void because gtest's ASSERT macros require it; a failed ASSERT leaves this helper but
// not the calling test. Mode "wb" empties an existing file first, so a damaged file can be
// replaced under the same name.
void write_file(const fs::path& p, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(p.c_str(), "wb");
  ASSERT_TRUE(f);
  if (!data.empty()) ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
  std::fclose(f);
}

// Repeatable noise from a 32-bit xorshift generator: the same seed gives the same bytes, so a
// digest and a later comparison agree.
std::vector<uint8_t> pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  // The odd multiplier gives different seeds different start states. The + 1 makes seed 0 start at
  // 1, because a zero state would stay zero through all three shifts.
  uint32_t s = seed * 2654435761u + 1;
  for (auto& b : out) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = uint8_t(s);
  }
  return out;
}

// A folder of its own with the catalog and its files, and the switch set.
struct hd_dir : ::testing::Test {
  // The folder has to be declared before dir, which is initialised from it; members are built in
  // declaration order.
  plov_support::temp_folder folder{"hd_test"};
  fs::path dir = folder.path();
  void SetUp() override { pilot_gfx_hd_reset_for_test(PILOT_GFX_HD_GPU_BUDGET); }
  void TearDown() override {
    // The device side is closed while the candidates that hold its views still exist; the reset
    // then restores the normal budget, which some tests lower.
    pilot_gfx_hd_device_close();
    pilot_gfx_hd_reset_for_test(PILOT_GFX_HD_GPU_BUDGET);
    unsetenv("PLOV_PILOT_TEXTURE_REPLACEMENTS");
  }
  // Loads the catalog; the message it printed.
  std::string load(const std::vector<uint8_t>& bytes, const std::string& name = "catalog.bin") {
    // The file is written and the variable set before the loader runs. When the catalog was
    // already tried since the last reset, the loader prints nothing and the result is an empty
    // string.
    write_file(dir / name, bytes);
    setenv("PLOV_PILOT_TEXTURE_REPLACEMENTS", (dir / name).c_str(), 1);
    testing::internal::CaptureStderr();
    pilot_gfx_hd_catalog_load();
    return testing::internal::GetCapturedStderr();
  }
  // A candidate of format 18 at w x h with artwork of twice the size.
  struct made {
    std::vector<uint8_t> native, art;
    std::vector<uint8_t> bytes;
  };
  made candidate(uint32_t w, uint32_t h, uint32_t seed, bool write_art = true) {
    made m;
    // The artwork has four times the native width and height, so 16 times the texels: 4 x 4 native
    // is 64 bytes and its 16 x 16 artwork 1024. The seed offset of 1000 gives the artwork noise of
    // its own.
    m.native = pattern(size_t(w) * h * 4, seed);
    m.art = pattern(size_t(w) * h * 64, seed + 1000);
    fields f{18, w, h, w * h * 4, 4 * w, 4 * h, w * h * 64};
    m.bytes = record(f, m.native, m.art);
    // Files are named by the digest of the intact texels. With write_art false the artwork is left
    // out, so a test can put something else under that name.
    if (write_art) write_file(dir / (hex(sha256(m.art)) + ".rgba"), m.art);
    write_file(dir / (hex(sha256(m.native)) + ".native"), m.native);
    return m;
  }
};

// Level `level` of the texture behind a view, read through a staging copy.
std::vector<uint8_t> read_level(ID3D11ShaderResourceView* view, uint32_t level, uint32_t* w, uint32_t* h) {
  // GetResource adds a reference, which the Release at the end gives back.
  ID3D11Resource* resource = nullptr;
  view->GetResource(&resource);
  auto* texture = static_cast<ID3D11Texture2D*>(resource);
  D3D11_TEXTURE2D_DESC d;
  texture->GetDesc(&d);
  *w = std::max(d.Width >> level, 1u);
  *h = std::max(d.Height >> level, 1u);
  // The copy is a single-level texture of the level's own size, because the CPU can map a staging
  // texture but not the default one behind the view.
  D3D11_TEXTURE2D_DESC s{*w, *h, 1, 1, d.Format, {1, 0}, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
  ID3D11Texture2D* staging = nullptr;
  EXPECT_EQ(rig::dev()->CreateTexture2D(&s, nullptr, &staging), S_OK);
  // The level serves directly as the subresource index, which holds for array slice 0. Rows are
  // then copied one at a time, since the mapped RowPitch may be larger than the width times 4.
  rig::ctx()->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, level, nullptr);
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(rig::ctx()->Map(staging, 0, D3D11_MAP_READ, 0, &m), S_OK);
  std::vector<uint8_t> out(size_t(*w) * *h * 4);
  for (uint32_t y = 0; y < *h; ++y)
    std::memcpy(&out[size_t(y) * *w * 4], static_cast<uint8_t*>(m.pData) + size_t(y) * m.RowPitch, *w * 4);
  rig::ctx()->Unmap(staging, 0);
  staging->Release();
  resource->Release();
  return out;
}

// Only the start of the success line; tests append the count and the rest. The other two messages
// are complete lines with their newline, so comparing for equality also shows that nothing else
// was printed.
const std::string kValid = "[HD TEXTURES] candidates=";
const std::string kInvalid = "[HD TEXTURES] invalid catalog; using native textures\n";
const std::string kDamaged = "[HD TEXTURES] damaged attachment; using native texture\n";

TEST(HdCatalog, RecordRules) {
  struct row {
    const char* what;
    fields f;
    int valid;
  };
  // Where a row tests a shape, its byte counts still fit its dimensions. The 8-bit 12 x 8 row has
  // 12 * 8 = 96 native and 24 * 16 * 4 = 1536 artwork bytes, so a wrong size cannot be what earns
  // it the 0.
  const row rows[] = {
      {"32-bit 4x4 doubled", {18, 4, 4, 64, 8, 8, 256}, 1},
      {"32-bit quadrupled", {18, 16, 8, 512, 64, 32, 8192}, 1},
      {"8-bit powers of two", {14, 16, 8, 128, 32, 16, 2048}, 1},
      {"8-bit width not a power of two", {14, 12, 8, 96, 24, 16, 1536}, 0},
      {"16-bit width 64", {17, 64, 4, 512, 128, 8, 4096}, 1},
      {"16-bit width 48", {17, 48, 4, 384, 96, 8, 3072}, 0},
      {"artwork three times as wide", {18, 4, 4, 64, 12, 12, 576}, 0},
      {"artwork bytes not w*h*4", {18, 4, 4, 64, 8, 8, 255}, 0},
      {"native bytes wrong", {18, 4, 4, 63, 8, 8, 256}, 0},
      {"aspect changed", {18, 4, 4, 64, 8, 16, 512}, 0},
      {"unknown format", {12, 4, 4, 64, 8, 8, 256}, 0},
      {"native below 4", {18, 2, 4, 32, 4, 8, 128}, 0},
      {"native above 1024", {18, 2048, 4, 32768, 4096, 8, 131072}, 0},
      {"artwork above 4096", {18, 1024, 4, 16384, 8192, 16, 524288}, 0},
      {"artwork at 4096", {18, 1024, 1024, 4194304, 4096, 4096, 67108864}, 1},
  };
  for (const row& r : rows) {
    // The parser gets no length, so it has to be given a full 108-byte record.
    const std::vector<uint8_t> bytes = record(r.f);
    EXPECT_EQ(pilot_gfx_hd_record_parse(bytes.data(), nullptr), r.valid) << r.what;
  }
}

TEST(HdCatalog, WholeCatalogShape) {
  // One record makes a catalog of 12 + 108 = 120 bytes. The variants below are 121 bytes, 120 with
  // one magic byte changed, 119, and a bare header of 11; the length must fit the count exactly.
  const std::vector<uint8_t> good = record(fields{});
  std::vector<uint8_t> trailing = catalog({good});
  trailing.push_back(0);
  std::vector<uint8_t> magic = catalog({good});
  magic[6] = '2';
  std::vector<uint8_t> truncated = catalog({good});
  truncated.pop_back();
  std::vector<uint8_t> header_only = catalog({});
  header_only.pop_back();
  struct row {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t count;
  };
  const row rows[] = {
      {"empty", catalog({}), 0},
      {"one record", catalog({good}), 1},
      {"two records", catalog({good, good}), 2},
      {"one trailing byte", trailing, -1},
      {"last record short", truncated, -1},
      {"wrong magic", magic, -1},
      {"header short", header_only, -1},
      {"count above 2048", catalog({}, 2049), -1},
      {"count beyond the records", catalog({good}, 2), -1},
  };
  for (const row& r : rows) {
    // Two slots are enough, as the largest accepted catalog in the table holds two records.
    pilot_gfx_hd_record out[2]{};
    EXPECT_EQ(pilot_gfx_hd_catalog_parse(r.bytes.data(), r.bytes.size(), out), r.count) << r.what;
  }
  pilot_gfx_hd_record out{};
  // The pointer and the size come from two equal temporaries, and both live until the call has
  // returned.
  ASSERT_EQ(pilot_gfx_hd_catalog_parse(catalog({good}).data(), catalog({good}).size(), &out), 1);
  EXPECT_EQ(out.art_width, 8u);
  EXPECT_EQ(out.art_bytes, 256u);
}

TEST_F(hd_dir, LoadsOnceAndReportsTheCount) {
  EXPECT_EQ(load(catalog({})), kValid + "0 lazy-gpu-budget=256MiB guest-storage=unchanged\n");
  EXPECT_EQ(pilot_gfx_hd_candidate_count(), 0u);
  // Tried once: a valid catalog written later is not read.
  const made m = candidate(4, 4, 1);
  // The same file now holds a real candidate, but there was no reset in between, so the empty
  // first catalog stays in force.
  EXPECT_EQ(load(catalog({m.bytes})), "");
  EXPECT_EQ(pilot_gfx_hd_candidate_count(), 0u);
}

TEST_F(hd_dir, FaultyCatalogFilesLeaveNativeTextures) {
  const std::vector<uint8_t> good = record(fields{});
  std::vector<uint8_t> trailing = catalog({good});
  trailing.push_back(7);
  EXPECT_EQ(load(trailing), kInvalid);
  EXPECT_EQ(pilot_gfx_hd_candidate_count(), 0u);
  EXPECT_EQ(pilot_gfx_hd_candidates(), nullptr);

  // A path without any separator.
  pilot_gfx_hd_reset_for_test(PILOT_GFX_HD_GPU_BUDGET);
  // The working directory belongs to the whole process, so it is put back below before anything
  // else uses a relative path.
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  // The contents are a valid empty catalog, which leaves the bare file name as the reason for the
  // refusal.
  write_file(dir / "plain.bin", catalog({}));
  setenv("PLOV_PILOT_TEXTURE_REPLACEMENTS", "plain.bin", 1);
  testing::internal::CaptureStderr();
  pilot_gfx_hd_catalog_load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kInvalid);
  fs::current_path(old);

  // A FIFO in the catalog's place is refused without blocking; so are a
  // folder and a missing file.
  for (const char* kind : {"fifo", "folder", "missing"}) {
    // Without a reset in each round the loader would not try again, and the message would be
    // missing.
    pilot_gfx_hd_reset_for_test(PILOT_GFX_HD_GPU_BUDGET);
    const fs::path p = dir / kind;
    // Nothing ever opens the FIFO for writing, so a plain blocking open for reading would hang the
    // test here.
    if (std::string(kind) == "fifo") ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    if (std::string(kind) == "folder") fs::create_directory(p);
    setenv("PLOV_PILOT_TEXTURE_REPLACEMENTS", p.c_str(), 1);
    testing::internal::CaptureStderr();
    pilot_gfx_hd_catalog_load();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kInvalid) << kind;
  }

  // A path that is not UTF-8.
  pilot_gfx_hd_reset_for_test(PILOT_GFX_HD_GPU_BUDGET);
  // 0xC3 opens a two-byte UTF-8 sequence whose second byte must lie in 0x80 to 0xBF; 0x28 does
  // not. The file exists and holds a valid catalog, so its name is what is refused.
  const std::string bad = dir.string() + "/\xC3\x28.bin";
  write_file(bad, catalog({}));
  setenv("PLOV_PILOT_TEXTURE_REPLACEMENTS", bad.c_str(), 1);
  testing::internal::CaptureStderr();
  pilot_gfx_hd_catalog_load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kInvalid);
}

TEST_F(hd_dir, UnsetSwitchMeansNoReplacements) {
  unsetenv("PLOV_PILOT_TEXTURE_REPLACEMENTS");
  testing::internal::CaptureStderr();
  pilot_gfx_hd_catalog_load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // With no catalog loaded even index 0 is out of range, and the answer is null.
  EXPECT_EQ(pilot_gfx_hd_artwork_view(0, 0), nullptr);
}

TEST_F(hd_dir, ArtworkUploadsWithItsMipChain) {
  rig::start();
  const made m = candidate(4, 4, 3);
  ASSERT_EQ(load(catalog({m.bytes})), kValid + "1 lazy-gpu-budget=256MiB guest-storage=unchanged\n");
  // The second argument picks the view: 0 gives the whole mip chain, 1 the top level alone.
  ID3D11ShaderResourceView* full = pilot_gfx_hd_artwork_view(0, 0);
  ASSERT_NE(full, nullptr);
  ID3D11ShaderResourceView* level0 = pilot_gfx_hd_artwork_view(0, 1);
  ASSERT_NE(level0, nullptr);
  EXPECT_NE(full, level0);
  EXPECT_EQ(pilot_gfx_hd_artwork_view(0, 0), full);  // loaded once
  // The budget counts twice the artwork's size, here 2048, although the five levels take 1024 +
  // 256 + 64 + 16 + 4 = 1364 bytes.
  EXPECT_EQ(pilot_gfx_hd_gpu_bytes(), 2u * m.art.size());
  D3D11_SHADER_RESOURCE_VIEW_DESC fd{}, ld{};
  full->GetDesc(&fd);
  level0->GetDesc(&ld);
  EXPECT_EQ(fd.Texture2D.MipLevels, 5u);  // 16, 8, 4, 2, 1
  EXPECT_EQ(ld.Texture2D.MipLevels, 1u);
  uint32_t w = 0, h = 0;
  EXPECT_EQ(read_level(full, 0, &w, &h), m.art);
  EXPECT_EQ(w, 16u);
  // Level 1: each texel the box average of four (within rounding).
  const std::vector<uint8_t> l1 = read_level(full, 1, &w, &h);
  ASSERT_EQ(w, 8u);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      for (uint32_t c = 0; c < 4; ++c) {
        int sum = 0;
        for (uint32_t dy = 0; dy < 2; ++dy)
          for (uint32_t dx = 0; dx < 2; ++dx) sum += m.art[((2 * y + dy) * 16 + 2 * x + dx) * 4 + c];
        // The mean of four bytes may end in .25, .5 or .75, and either way of rounding is allowed:
        // a sum of 10 gives 2.5, so 2 and 3 both pass.
        EXPECT_NEAR(l1[(y * 8 + x) * 4 + c], sum / 4.0, 1.01) << x << "," << y;
      }
  // Sampled in a draw: the level-0 view drawn into a target of its size.
  rhi_view sampled{level0, RHI_VIEW_SHADER_RESOURCE, nullptr};
  rhi_texture* target = rig::texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  rhi_view* target_view = rhi_create_view(target, RHI_VIEW_RENDER_TARGET, nullptr);
  const uint32_t origin[2] = {0, 0}, size[2] = {16, 16};
  // Source and target are both 16 x 16, so each pixel centre meets one texel centre and the drawn
  // bytes can be compared exactly.
  ASSERT_EQ(d3d8_display_resolve(&sampled, 16, 16, target_view, origin, size), S_OK);
  std::vector<uint8_t> drawn(16 * 16 * 4);
  ASSERT_EQ(rhi_read_texture(target, 0, drawn.data(), 64), 0);
  EXPECT_EQ(drawn, m.art);
  rhi_release_view(target_view);
  rhi_release_texture(target);
  // Device close releases the artwork; a later device loads it again.
  pilot_gfx_hd_take_stage_marks();
  pilot_gfx_hd_device_close();
  EXPECT_EQ(pilot_gfx_hd_gpu_bytes(), 0u);
  EXPECT_EQ(pilot_gfx_hd_candidates()[0].full_view, nullptr);
  // The marks were emptied just before the close, so these four bits come from the close itself.
  EXPECT_EQ(pilot_gfx_hd_take_stage_marks(), 0xFu);
  ASSERT_NE(pilot_gfx_hd_artwork_view(0, 0), nullptr);
  EXPECT_EQ(read_level(pilot_gfx_hd_artwork_view(0, 0), 0, &w, &h), m.art);
}

TEST_F(hd_dir, DamagedArtworkIsRefusedOnce) {
  rig::start();
  made shorter = candidate(4, 4, 5, false), altered = candidate(4, 4, 6, false), missing = candidate(4, 4, 7, false);
  // One byte short, under the name of the intact artwork.
  std::vector<uint8_t> s = shorter.art;
  s.pop_back();
  write_file(dir / (hex(sha256(shorter.art)) + ".rgba"), s);
  std::vector<uint8_t> a = altered.art;
  // The length stays right and a single bit differs, so it takes the digest to notice this one.
  a[100] ^= 1;
  write_file(dir / (hex(sha256(altered.art)) + ".rgba"), a);
  // The folder in the missing artwork's place is not read either.
  fs::create_directory(dir / (hex(sha256(missing.art)) + ".rgba"));
  ASSERT_NE(load(catalog({shorter.bytes, altered.bytes, missing.bytes})).find("candidates=3"), std::string::npos);
  for (uint32_t i = 0; i < 3; ++i) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(pilot_gfx_hd_artwork_view(i, 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), kDamaged) << i;
    EXPECT_EQ(pilot_gfx_hd_candidates()[i].failed, 1u);
    // Never tried again, even once the file is repaired.
    if (i < 2) {
      // Only the first two are repaired; the third name is taken by a folder. The next request
      // must still return null, and silently.
      const std::vector<uint8_t>& good = i == 0 ? shorter.art : altered.art;
      write_file(dir / (hex(sha256(good)) + ".rgba"), good);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(pilot_gfx_hd_artwork_view(i, 1), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(pilot_gfx_hd_gpu_bytes(), 0u);
}

TEST_F(hd_dir, LeastRecentlyUsedArtworkIsEvictedFirst) {
  rig::start();
  // Four candidates of 1024 artwork bytes (cost 2048 each); room for two.
  std::vector<made> c;
  for (uint32_t i = 0; i < 4; ++i) c.push_back(candidate(4, 4, 20 + i));
  // The budget of 4096 is exactly two artworks at 2 * 1024 each. The reset also has to come before
  // the load, as it clears the catalog.
  pilot_gfx_hd_reset_for_test(2 * 2048);
  ASSERT_NE(load(catalog({c[0].bytes, c[1].bytes, c[2].bytes, c[3].bytes})).find("candidates=4"), std::string::npos);
  auto loaded = [] {
    std::string s;
    for (uint32_t i = 0; i < 4; ++i) s += pilot_gfx_hd_candidates()[i].full_view ? '1' : '0';
    return s;
  };
  ASSERT_NE(pilot_gfx_hd_artwork_view(0, 0), nullptr);
  ASSERT_NE(pilot_gfx_hd_artwork_view(1, 0), nullptr);
  EXPECT_EQ(loaded(), "1100");
  pilot_gfx_hd_take_stage_marks();
  // A request for the other view counts as a use too. Nothing is loaded or evicted, so no stage
  // marks appear.
  ASSERT_NE(pilot_gfx_hd_artwork_view(0, 1), nullptr);  // 1 is now the oldest
  EXPECT_EQ(pilot_gfx_hd_take_stage_marks(), 0u);
  ASSERT_NE(pilot_gfx_hd_artwork_view(2, 0), nullptr);
  // Candidate 1 was used longest ago and makes room for 2. Loading 3 then pushes out 0, which was
  // last used before 2.
  EXPECT_EQ(loaded(), "1010");
  EXPECT_EQ(pilot_gfx_hd_take_stage_marks(), 0xFu);
  ASSERT_NE(pilot_gfx_hd_artwork_view(3, 0), nullptr);
  EXPECT_EQ(loaded(), "0011");
  EXPECT_EQ(pilot_gfx_hd_gpu_bytes(), 2u * 2048);
  // An evicted one comes back, pushing out the oldest of the rest.
  uint32_t w = 0, h = 0;
  ASSERT_NE(pilot_gfx_hd_artwork_view(1, 0), nullptr);
  EXPECT_EQ(loaded(), "0101");
  EXPECT_EQ(read_level(pilot_gfx_hd_artwork_view(1, 0), 0, &w, &h), c[1].art);

  // A budget below one artwork evicts the others and then gives none; the
  // candidate itself is never evicted and stays usable.
  pilot_gfx_hd_device_close();
  // One byte less than the 2048 that a single artwork costs.
  pilot_gfx_hd_reset_for_test(2047);
  load(catalog({c[0].bytes, c[1].bytes}));
  EXPECT_EQ(pilot_gfx_hd_artwork_view(0, 0), nullptr);
  // Lack of room is not damage, so the candidate is not marked as failed.
  EXPECT_EQ(pilot_gfx_hd_candidates()[0].failed, 0u);
  EXPECT_EQ(pilot_gfx_hd_gpu_bytes(), 0u);
}

TEST_F(hd_dir, NativeCopyAndItsProbeWindow) {
  // 64 bytes: window 0 has 2 distinct values, window 1 has 9, window 2 has
  // 16 (the scan stops there), window 3 has 16 as well.
  std::vector<uint8_t> native(64, 0);
  for (int i = 0; i < 16; ++i) native[size_t(i)] = uint8_t(i & 1);
  for (int i = 0; i < 16; ++i) native[size_t(16 + i)] = uint8_t(i % 9);
  for (int i = 0; i < 16; ++i) native[size_t(32 + i)] = uint8_t(100 + i);
  for (int i = 0; i < 16; ++i) native[size_t(48 + i)] = uint8_t(200 + i);
  // 256 bytes fit the default 8 x 8 artwork. The file itself is never written, because this test
  // asks for native copies only.
  const std::vector<uint8_t> art = pattern(256, 9);
  const std::vector<uint8_t> wrong = pattern(64, 10);
  write_file(dir / (hex(sha256(native)) + ".native"), native);
  // The second candidate's native file does not match its digest.
  std::vector<uint8_t> second = record(fields{}, wrong, art);
  // The length of 64 is right but the bytes belong to the other candidate, so the digest has to
  // reject the file.
  write_file(dir / (hex(sha256(wrong)) + ".native"), native);
  load(catalog({record(fields{}, native, art), second}));
  const uint8_t* copy = pilot_gfx_hd_native_copy(0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(copy, copy + 64), native);
  // Offset 32 is window 2 times 16 bytes. Window 3 has as many distinct values, and the earlier
  // one wins.
  EXPECT_EQ(pilot_gfx_hd_candidates()[0].probe_offset, 32u);
  EXPECT_EQ(pilot_gfx_hd_native_copy(0), copy);  // loaded once
  EXPECT_EQ(pilot_gfx_hd_native_copy(1), nullptr);
  EXPECT_EQ(pilot_gfx_hd_candidates()[1].failed, 0u);  // exact matches stay possible
  // Device close frees the copies; the next device reads them again.
  pilot_gfx_hd_device_close();
  EXPECT_EQ(pilot_gfx_hd_candidates()[0].native_copy, nullptr);
  ASSERT_NE(pilot_gfx_hd_native_copy(0), nullptr);
}

}  // namespace

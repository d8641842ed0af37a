// HD replacements at upload and at stage binding: a level-0 upload is looked
// up among the catalog's candidates (the 16-byte head rejects almost every
// texture before any hashing), and a stage whose texture matched samples the
// candidate's artwork instead of the native texels. The guest's storage and
// the native texture are never changed. Runs under the graphics device lock.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/d3d8_device.h"
#include "pilots/native-title/d3d8_resources.h"
#include "pilots/native-title/hd_replacements.h"
#include "pilots/native-title/native_textures.h"
#include "pilots/native-title/d3d11_backend.h"
#include "d3dcompiler.h"
#include "runtime/core/host/host_platform.h"

// A texture's enhanced copy: the native texels scaled by the detail factor
// with the artwork of each patch drawn over its rectangle.
struct pilot_gfx_hd_atlas {
  // Charged to the budget only when this is set, so a copy whose creation failed takes nothing off
  // on release.
  ID3D11Texture2D* texture;
  ID3D11ShaderResourceView* view;    // every mip level
  ID3D11ShaderResourceView* level0;  // mip 0 only
  // Writes mip 0; the smaller levels are filled from it by GenerateMips after each composition.
  ID3D11UnorderedAccessView* access;
  // Enhanced texels per native texel along each axis: the largest artwork ratio among the patches,
  // 2 or 4 under the catalog's rules.
  uint32_t detail;
  // Size of mip 0, the native size times detail. The release recomputes the byte charge from these
  // two, so they must stay as they were at creation.
  uint32_t width, height;
};

namespace {

constexpr uint32_t kLinearArgb8 = 18;
constexpr uint32_t kMipFilter = 18;  // texture stage state of the host device
constexpr uint32_t kAtlasLargest = 1024;
// A probe that matches more often than this, as in a flat area, makes the search give up on that
// candidate.
constexpr uint32_t kMostProbeHits = 4096;
constexpr uint32_t kMostPatches = 64;
// 256 MiB over all enhanced copies. A 1024x1024 texture at detail 4 is charged 4096 * 4096 * 8 =
// 128 MiB, so two of them fill it.
constexpr uint64_t kAtlasBudget = 0x10000000;

// The artwork view last bound at each pixel slot 0..3 (none: the stage
// holds what the texture binding put there).

// One dispatch writes target[p + (dx, dy)] = image[p / scale] over a
// width x height rectangle.
constexpr const char kAtlasSource[] =
    "Texture2D<float4> image:register(t0);RWTexture2D<float4> target:register(u0);"
    "cbuffer Params:register(b0){uint scale,width,height,dx;uint dy,pad0,pad1,pad2;}"
    "[numthreads(8,8,1)]void main(uint3 p:SV_DispatchThreadID){if(p.x<width&&p.y<height)"
    "target[p.xy+uint2(dx,dy)]=image.Load(int3(p.xy/scale,0));}";

// Shared by all compositions. A set shader implies set constants, because a failed buffer creation
// releases the shader again.
struct atlas_pipeline {
  ID3D11ComputeShader* shader;
  ID3D11Buffer* constants;
  // Set after a failed build so that later uploads do not compile again; closing the pipeline
  // clears it.
  int failed;
  uint64_t bytes;  // held by every enhanced copy
};
atlas_pipeline g_atlas{};

// One replacement inside a texture: a zero-based candidate index and the top left corner in native
// texels.
struct patch {
  uint32_t candidate, x, y;
};

bool make_atlas_pipeline() {
  if (g_atlas.shader) return true;
  if (g_atlas.failed) return false;
  ID3D11Device* device = d3d8_GetD3D11Device();
  ID3DBlob* code = nullptr;
  ID3DBlob* messages = nullptr;
  // The length leaves out the string's terminating null. Messages are printed even when
  // compilation succeeds, since they may hold warnings.
  const HRESULT hr = D3DCompile(kAtlasSource, sizeof kAtlasSource - 1, "plov-hd-atlas", nullptr, nullptr, "main",
                                "cs_5_0", 0, 0, &code, &messages);
  if (messages) {
    std::fprintf(stderr, "[HD ATLAS SHADER] %s\n", static_cast<const char*>(messages->GetBufferPointer()));
    messages->Release();
  }
  if (FAILED(hr) || !code ||
      FAILED(device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &g_atlas.shader))) {
    if (code) code->Release();
    g_atlas.shader = nullptr;
    g_atlas.failed = 1;
    return false;
  }
  code->Release();
  // 32 bytes are the eight 32-bit words of Params, the padding included; dispatch fills them in
  // the same order.
  const D3D11_BUFFER_DESC d{32, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  if (FAILED(device->CreateBuffer(&d, nullptr, &g_atlas.constants))) {
    g_atlas.shader->Release();
    g_atlas.shader = nullptr;
    g_atlas.failed = 1;
    return false;
  }
  return true;
}

// The candidates found at exactly one place in a linear ARGB8 level.
std::vector<patch> find_patches(const uint8_t* data, uint32_t width, uint32_t height) {
  std::vector<patch> patches;
  const uint32_t count = pilot_gfx_hd_candidate_count();
  const pilot_gfx_hd_candidate* candidates = pilot_gfx_hd_candidates();
  const size_t pitch = size_t(width) * 4, total = pitch * height;
  // Each candidate is searched for by a 16-byte probe taken from its native copy, and whole rows
  // are compared only where the probe matches. A candidate without a native copy is passed over,
  // and so is one found nowhere or at two places.
  for (uint32_t i = 0; i < count && patches.size() < kMostPatches; ++i) {
    const pilot_gfx_hd_record& c = candidates[i].record;
    if (c.native_format != kLinearArgb8 || c.native_width > width || c.native_height > height) continue;
    const uint8_t* copy = pilot_gfx_hd_native_copy(i);
    if (!copy) continue;
    const size_t row = size_t(c.native_width) * 4;
    const uint32_t probe = candidates[i].probe_offset;
    // The probe need not lie at the candidate's corner. For a 32 texel wide candidate (row 128)
    // and probe offset 260, the probe is in row 2 at byte 4. A hit at byte 10324 of a 256 texel
    // wide level (pitch 1024) is row 10, byte 84, so the corner is row 8, byte 80: patch x 20, y
    // 8.
    const size_t probe_row = probe / row, probe_column = probe % row;
    uint32_t hits = 0, found = 0;
    patch at{};
    bool dropped = false;
    for (size_t p = 0; p + 16 <= total && !dropped; p += 4) {
      if (std::memcmp(data + p, copy + probe, 16) != 0) continue;
      if (++hits > kMostProbeHits) {
        dropped = true;
        break;
      }
      const size_t y = p / pitch, x = p % pitch;
      // Must come before the subtractions: these are unsigned, and a hit too near the top or left
      // edge would wrap round to a huge origin.
      if (y < probe_row || x < probe_column) continue;
      const size_t oy = y - probe_row, ox = x - probe_column;
      // The probe scan ignores row ends, so this keeps the candidate's rectangle inside the level
      // and the row compares below inside the data.
      if (ox + row > pitch || oy + c.native_height > height) continue;
      bool same = true;
      for (uint32_t r = 0; same && r < c.native_height; ++r)
        same = std::memcmp(data + (oy + r) * pitch + ox, copy + r * row, row) == 0;
      if (!same) continue;
      // A second full match makes the place ambiguous and ends the scan; the candidate then yields
      // no patch at all.
      if (++found > 1) dropped = true;
      at = {i, uint32_t(ox / 4), uint32_t(oy)};
    }
    if (!dropped && found == 1) patches.push_back(at);
  }
  return patches;
}

// Expects the atlas shader, its constants and the target's access view to be bound already. Width
// and height are in target texels.
void dispatch(ID3D11DeviceContext* c, ID3D11ShaderResourceView* image, uint32_t scale, uint32_t width, uint32_t height,
              uint32_t dx, uint32_t dy) {
  const uint32_t values[8] = {scale, width, height, dx, dy, 0, 0, 0};
  c->UpdateSubresource(g_atlas.constants, 0, nullptr, values, 0, 0);
  pilot_native_ctx_CSSetShaderResources(c, 0, 1, &image);
  // Rounds up to whole 8x8 groups: 20 texels take 3 groups, and the shader's bounds test drops the
  // 4 columns beyond the rectangle.
  c->Dispatch((width + 7) / 8, (height + 7) / 8, 1);
  ID3D11ShaderResourceView* none = nullptr;
  pilot_native_ctx_CSSetShaderResources(c, 0, 1, &none);
}

// Makes the enhanced copy of a texture for its patches; false leaves none.
bool compose_atlas(uint32_t handle, pilot_gfx_native_texture* r, const std::vector<patch>& patches) {
  const pilot_gfx_hd_candidate* candidates = pilot_gfx_hd_candidates();
  uint32_t detail = 0;
  // The finest artwork sets the scale of the whole copy: patches of ratio 2 and 4 give detail 4,
  // and the ratio 2 artwork is then enlarged twice.
  for (const patch& p : patches)
    detail = std::max(detail, candidates[p.candidate].record.art_width / candidates[p.candidate].record.native_width);
  if (!make_atlas_pipeline()) return false;
  // A copy with the same detail is reused, as the native pass below overwrites its whole mip 0.
  if (r->hd_atlas && r->hd_atlas->detail != detail) pilot_gfx_hd_atlas_release(r);
  const uint32_t width = r->object->width * detail, height = r->object->height * detail;
  ID3D11Device* device = d3d8_GetD3D11Device();
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  if (!r->hd_atlas) {
    // Eight bytes per texel is a rounded-up charge: 4 for mip 0 and about a third more for the mip
    // chain.
    const uint64_t bytes = uint64_t(width) * height * 8;
    if (g_atlas.bytes + bytes > kAtlasBudget) return false;
    auto* a = new (std::nothrow) pilot_gfx_hd_atlas{};
    if (!a) return false;
    D3D11_TEXTURE2D_DESC d{};
    d.Width = width;
    d.Height = height;
    // Zero asks for the full mip chain. Generating mips needs both the render target and the
    // shader resource binding.
    d.MipLevels = 0;
    d.ArraySize = 1;
    d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    d.SampleDesc.Count = 1;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_UNORDERED_ACCESS;
    d.MiscFlags = D3D11_RESOURCE_MISC_GENERATE_MIPS;
    bool made = SUCCEEDED(device->CreateTexture2D(&d, nullptr, &a->texture)) && a->texture &&
                SUCCEEDED(device->CreateShaderResourceView(a->texture, nullptr, &a->view));
    if (made) {
      D3D11_SHADER_RESOURCE_VIEW_DESC v{};
      // Starts from the full view's description and narrows it to one level, so that a stage
      // without mip filtering can sample mip 0 alone.
      a->view->GetDesc(&v);
      v.Texture2D.MostDetailedMip = 0;
      v.Texture2D.MipLevels = 1;
      D3D11_UNORDERED_ACCESS_VIEW_DESC u{};
      u.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
      u.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2D;
      made = SUCCEEDED(device->CreateShaderResourceView(a->texture, &v, &a->level0)) &&
             SUCCEEDED(device->CreateUnorderedAccessView(a->texture, &u, &a->access));
    }
    a->detail = detail;
    a->width = width;
    a->height = height;
    // Attached even when a view failed, so that the caller's release on a false result frees the
    // parts that were made and takes back the charge.
    r->hd_atlas = a;
    if (a->texture) g_atlas.bytes += bytes;  // what the release takes off again
    if (!made) return false;
  }
  pilot_gfx_hd_atlas* a = r->hd_atlas;
  // The artwork of every patch is made ready before the compute stage is taken.
  std::vector<ID3D11ShaderResourceView*> art(patches.size());
  for (size_t k = 0; k < patches.size(); ++k) art[k] = pilot_gfx_hd_artwork_view(patches[k].candidate, 1);
  ID3D11ComputeShader* saved_shader = nullptr;
  ID3D11ShaderResourceView* saved_image = nullptr;
  ID3D11UnorderedAccessView* saved_access = nullptr;
  ID3D11Buffer* saved_constants = nullptr;
  // The getters add a reference to whatever they return; the releases after the restore balance
  // that.
  c->CSGetShader(&saved_shader, nullptr, nullptr);
  c->CSGetShaderResources(0, 1, &saved_image);
  c->CSGetUnorderedAccessViews(0, 1, &saved_access);
  c->CSGetConstantBuffers(0, 1, &saved_constants);
  // The enhanced copy may not stay bound for sampling while it is written:
  // the stages' views are put back afterwards.
  ID3D11ShaderResourceView* stages[4] = {};
  c->PSGetShaderResources(0, 4, stages);
  ID3D11ShaderResourceView* none[4] = {};
  pilot_native_ctx_PSSetShaderResources(c, 0, 4, none);
  pilot_native_ctx_CSSetShader(c, g_atlas.shader, nullptr, 0);
  pilot_native_ctx_CSSetConstantBuffers(c, 0, 1, &g_atlas.constants);
  c->CSSetUnorderedAccessViews(0, 1, &a->access, nullptr);
  auto* native = static_cast<ID3D11ShaderResourceView*>(d3d11_view_native(d3d8_texture_srv(r->object)));
  // The native texels go first over the full area, so the patches drawn next cover them and a
  // skipped patch still shows the native image.
  dispatch(c, native, detail, width, height, 0, 0);
  uint32_t drawn = 0;
  for (size_t k = 0; k < patches.size(); ++k) {
    if (!art[k]) continue;  // artwork that cannot be loaded leaves the native texels
    const pilot_gfx_hd_record& rec = candidates[patches[k].candidate].record;
    const uint32_t ratio = rec.art_width / rec.native_width;
    // With detail 4, artwork of ratio 2 is read at scale 2, each of its texels filling 2x2, while
    // ratio 4 is copied one to one. Corner and size are native units times detail.
    dispatch(c, art[k], detail / ratio, rec.native_width * detail, rec.native_height * detail, patches[k].x * detail,
             patches[k].y * detail);
    ++drawn;
  }
  ID3D11UnorderedAccessView* no_access = nullptr;
  // The write view has to go before the copy is sampled again: Direct3D 11 binds null in place of
  // a shader view whose resource is still bound for writing.
  c->CSSetUnorderedAccessViews(0, 1, saved_access ? &saved_access : &no_access, nullptr);
  pilot_native_ctx_CSSetShader(c, saved_shader, nullptr, 0);
  pilot_native_ctx_CSSetShaderResources(c, 0, 1, &saved_image);
  pilot_native_ctx_CSSetConstantBuffers(c, 0, 1, &saved_constants);
  for (IUnknown* u : {static_cast<IUnknown*>(saved_shader), static_cast<IUnknown*>(saved_image),
                      static_cast<IUnknown*>(saved_access), static_cast<IUnknown*>(saved_constants)})
    if (u) u->Release();
  // Only mip 0 was written, so the other levels are rebuilt here, once the write view is off and
  // before the stages get their views back.
  c->GenerateMips(a->view);
  pilot_native_ctx_PSSetShaderResources(c, 0, 4, stages);
  for (ID3D11ShaderResourceView* v : stages)
    if (v) v->Release();
  pilot_gfx_mark_stages_changed(0xF);
  std::fprintf(stderr, "[HD ATLAS] handle=%u native=%ux%u detail=%ux patches=%u\n", handle, r->object->width,
               r->object->height, detail, drawn);
  return true;
}

}  // namespace

extern "C" {

void pilot_gfx_hd_match_upload(uint32_t handle, const void* source, uint32_t bytes) {
  pilot_gfx_native_texture* r = pilot_gfx_native_texture_live(handle);
  // Zero means no match, otherwise the candidate index plus one. Clearing it first keeps a new
  // upload from showing the artwork of the old contents.
  r->hd_candidate = 0;
  pilot_gfx_hd_catalog_load();
  const uint32_t count = pilot_gfx_hd_candidate_count();
  if (!count || r->render_view || r->depth_view || bytes < 16 || !source) return;
  const auto* data = static_cast<const uint8_t*>(source);
  // Linear ARGB8 textures are atlases whose replacements are patches.
  if (r->format == kLinearArgb8) {
    const uint32_t w = r->object->width, h = r->object->height;
    // The search needs the whole level tightly packed, so a byte count other than w * h * 4 ends
    // replacement for this texture.
    if (w > kAtlasLargest || h > kAtlasLargest || w % 16 || uint64_t(bytes) != uint64_t(w) * h * 4) {
      pilot_gfx_hd_atlas_release(r);
      return;
    }
    const std::vector<patch> patches = find_patches(data, w, h);
    // No patches and a failed composition end the same way: any earlier or half-made copy is
    // released and the native texture is sampled.
    if (patches.empty() || !compose_atlas(handle, r, patches)) pilot_gfx_hd_atlas_release(r);
    return;
  }
  const pilot_gfx_hd_candidate* candidates = pilot_gfx_hd_candidates();
  uint8_t digest[32];
  bool hashed = false;
  for (uint32_t i = 0; i < count; ++i) {
    const pilot_gfx_hd_record& c = candidates[i].record;
    // Format, size and head are compared before hashing; the 16-byte read is covered by the length
    // check above.
    if (c.native_format != r->format || c.native_width != r->object->width || c.native_height != r->object->height ||
        c.native_bytes != bytes || std::memcmp(c.native_head, data, 16) != 0)
      continue;
    // The digest depends only on the upload, so it is computed at most once, for the first
    // candidate that passes the cheap tests. A hashing failure leaves the texture unmatched.
    if (!hashed) {
      if (host_hash(HOST_HASH_SHA256, nullptr, 0, data, bytes, digest, sizeof digest) != 0) return;
      hashed = true;
    }
    if (std::memcmp(c.native_digest, digest, 32) != 0) continue;
    r->hd_candidate = i + 1;
    std::fprintf(stderr, "[HD TEXTURE MATCH] handle=%u native=%ux%u artwork=%ux%u\n", handle, c.native_width,
                 c.native_height, c.art_width, c.art_height);
    return;
  }
}

// Also accepts a partly built copy, hence the null tests, and does nothing when there is none.
void pilot_gfx_hd_atlas_release(pilot_gfx_native_texture* r) {
  pilot_gfx_hd_atlas* a = r->hd_atlas;
  if (!a) return;
  if (a->texture) {
    const uint64_t bytes = uint64_t(a->width) * a->height * 8;
    // Held at zero rather than allowed to wrap, since a wrapped total would refuse all later
    // copies.
    g_atlas.bytes = g_atlas.bytes >= bytes ? g_atlas.bytes - bytes : 0;
  }
  for (IUnknown* u : {static_cast<IUnknown*>(a->view), static_cast<IUnknown*>(a->level0),
                      static_cast<IUnknown*>(a->access), static_cast<IUnknown*>(a->texture)})
    if (u) u->Release();
  delete a;
  r->hd_atlas = nullptr;
  pilot_gfx_mark_stages_changed(0xF);
}

uint64_t pilot_gfx_hd_atlas_bytes() { return g_atlas.bytes; }

// Leaves the byte total alone, because enhanced copies can outlive the pipeline and take off their
// own share when released.
void pilot_gfx_hd_atlas_pipeline_close() {
  if (g_atlas.shader) g_atlas.shader->Release();
  if (g_atlas.constants) g_atlas.constants->Release();
  g_atlas.shader = nullptr;
  g_atlas.constants = nullptr;
  g_atlas.failed = 0;
}

// Null means no replacement for the stage, which is also the answer while gpu_newer is set,
// whatever the last upload matched. Without mip filtering, a view of the largest level is chosen
// for an enhanced copy.
ID3D11ShaderResourceView* pilot_gfx_hd_stage_view(uint32_t stage, pilot_gfx_native_texture* r) {
  if (!r || r->gpu_newer) return nullptr;
  const bool mip_filtering = d3d8_texture_stage_states(stage)[kMipFilter] != 0;
  if (r->hd_atlas) return mip_filtering ? r->hd_atlas->view : r->hd_atlas->level0;
  if (r->hd_candidate) return pilot_gfx_hd_artwork_view(r->hd_candidate - 1, mip_filtering ? 0 : 1);
  return nullptr;
}

}  // extern "C"

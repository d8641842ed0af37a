// Render planes: the enhanced twins of the title's render targets and depth
// surfaces. A plane is admitted against a memory budget (the adapter's when
// it reports one, else a conservative share of host memory), freed with its
// last reference, kept in step with native copies, and selected for target
// images at the render plan's size. Also the write facts of a draw and the
// two small description caches that spare a GetDesc per draw.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/graphics_device.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/shared_services.h"
#include "pilots/native-title/visual_passes.h"
#include "pilots/native-title/d3d11_backend.h"
#include "runtime/core/host/host_platform.h"

extern "C" {
// Code here only ever sets this to 1: when a plane is refused, when a size is out of range, or
// when a native copy leaves a plane without its source's contents.
uint32_t pilot_native_enhanced_degraded = 0;
}

namespace gfx {
namespace {

// The state pointer is the key, and the entry holds a reference to it. While the entry stands, no
// new state object can appear at that address, so equal pointers mean an equal description.
struct blend_entry {
  ID3D11BlendState* state = nullptr;
  D3D11_BLEND_DESC desc{};
};
struct depth_entry {
  ID3D11DepthStencilState* state = nullptr;
  D3D11_DEPTH_STENCIL_DESC desc{};
};

// total_bytes is the sum of estimated_bytes over the living planes. The two counters run on past
// 32 and are reduced modulo 32 to pick the slot to replace, so the oldest entry goes first.
struct plane_globals {
  uint64_t total_bytes = 0;
  blend_entry blends[32];
  depth_entry depths[32];
  uint32_t blend_counter = 0, depth_counter = 0;
  int (*memory_reader)(uint64_t*) = nullptr;
};
plane_globals g;

// On failure the output is left untouched and 0 is returned, the same contract that an installed
// memory_reader has to keep.
int host_available(uint64_t* out) {
  host_memory_status s{};
  s.length = sizeof s;
  if (!host_global_memory_status(&s)) return 0;
  *out = s.available_physical;
  return 1;
}

// Rounds up to a multiple of a, which must not be 0: 1000 with 256 gives (1000 + 255) / 256 = 4,
// times 256 = 1024.
uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// The defaults describe an unanswered query, so a rejection logged before read_budget has run
// prints zeros and "unavailable".
struct budget_info {
  uint64_t budget = 0, usage = 0, headroom = 0;
  const char* source = "unavailable";
  bool known = false;
};

// The budget: the adapter's dedicated video memory (half of it) when it has
// any, else a quarter of the smaller of available host memory and the
// adapter's shared system memory. The platform's adapters offer no local
// budget query, so the first source of the budget rules never answers here.
budget_info read_budget(ID3D11Device* device) {
  budget_info b;
  IDXGIDevice* dxgi = nullptr;
  IDXGIAdapter* adapter = nullptr;
  DXGI_ADAPTER_DESC desc{};
  bool have_desc = false;
  // Failure at either step is not an error: have_desc stays false and the host memory estimate
  // below takes over. Each interface obtained is released in its own branch.
  if (SUCCEEDED(device->QueryInterface(IID_IDXGIDevice, reinterpret_cast<void**>(&dxgi))) && dxgi) {
    if (SUCCEEDED(dxgi->GetAdapter(&adapter)) && adapter) {
      have_desc = SUCCEEDED(adapter->GetDesc(&desc));
      adapter->Release();
    }
    dxgi->Release();
  }
  if (have_desc && desc.DedicatedVideoMemory) {
    b.budget = uint64_t(desc.DedicatedVideoMemory) / 2;
    b.source = "conservative dedicated estimate";
  } else {
    uint64_t available = 0;
    // Returning here leaves known false, which makes plane creation refuse instead of working with
    // a budget of 0.
    if (!(g.memory_reader ? g.memory_reader(&available) : host_available(&available))) return b;
    // Without a shared memory figure the available memory stands in for it, so the minimum below
    // is simply that value. With 16 GiB available and 8 GiB shared the budget is 2 GiB.
    uint64_t shared = have_desc && desc.SharedSystemMemory ? uint64_t(desc.SharedSystemMemory) : available;
    b.budget = std::min(available, shared) / 4;
    b.source = "conservative shared/available RAM estimate";
  }
  // Usage counts the estimates of this file's planes, not what the rest of the process has
  // allocated.
  b.usage = g.total_bytes;
  // The values are unsigned, so the comparison is what keeps usage above the budget from wrapping
  // into a huge headroom.
  b.headroom = b.budget > b.usage ? b.budget - b.usage : 0;
  b.known = true;
  return b;
}

// Feature levels compare in ascending order, so the first threshold reached decides: level 10_1
// gets 8192, anything under 9_3 gets 2048.
uint32_t dimension_limit(ID3D11Device* device) {
  const D3D_FEATURE_LEVEL level = device->GetFeatureLevel();
  if (level >= D3D_FEATURE_LEVEL_11_0) return 16384;
  if (level >= D3D_FEATURE_LEVEL_10_0) return 8192;
  if (level >= D3D_FEATURE_LEVEL_9_3) return 4096;
  return 2048;
}

// A render target view needs a concrete format, while the texture may be typeless. Typeless
// formats listed here are exchanged for a typed member of their family, and others pass unchanged.
// A plane of format 27 gets a view of format 28, one of 90 a view of 87.
DXGI_FORMAT typed_colour(DXGI_FORMAT f) {
  switch (uint32_t(f)) {
    case 1:
      return DXGI_FORMAT(2);
    case 5:
      return DXGI_FORMAT(6);
    case 9:
      return DXGI_FORMAT(11);
    case 15:
      return DXGI_FORMAT(16);
    case 23:
      return DXGI_FORMAT(24);
    case 27:
      return DXGI_FORMAT(28);
    case 33:
      return DXGI_FORMAT(35);
    case 39:
      return DXGI_FORMAT(41);
    case 48:
      return DXGI_FORMAT(49);
    case 53:
      return DXGI_FORMAT(56);
    case 60:
      return DXGI_FORMAT(61);
    case 90:
      return DXGI_FORMAT(87);
    case 92:
      return DXGI_FORMAT(88);
    default:
      return f;
  }
}

// Kept apart from typed_colour because the same typeless format needs another view format as a
// depth surface: 39 becomes 40 here but 41 there, and 53 becomes 55 instead of 56.
DXGI_FORMAT typed_depth(DXGI_FORMAT f) {
  switch (uint32_t(f)) {
    case 19:
      return DXGI_FORMAT(20);
    case 39:
      return DXGI_FORMAT(40);
    case 44:
      return DXGI_FORMAT(45);
    case 53:
      return DXGI_FORMAT(55);
    default:
      return f;
  }
}

// Bytes per texel of a plane's format for its binding, 0 when not carried.
uint32_t texel_bytes(const D3D11_TEXTURE2D_DESC& d) {
  const bool depth = d.BindFlags & D3D11_BIND_DEPTH_STENCIL, target = d.BindFlags & D3D11_BIND_RENDER_TARGET;
  if (depth && target) return 0;
  const uint32_t f = d.Format;
  if (depth) {
    if (f == 19 || f == 20) return 8;
    if (f == 39 || f == 40 || f == 44 || f == 45) return 4;
    if (f == 53 || f == 55) return 2;
    return 0;
  }
  // Colour planes are limited to formats of four bytes per texel. pilot_native_plane_read relies
  // on this for its capacity check and row pitch, so admitting another size here means changing it
  // too.
  return f == 27 || f == 28 || f == 87 || f == 90 ? 4 : 0;
}

void release(IUnknown* u) {
  if (u) u->Release();
}

// Slots never filled hold a null state, which release skips. Resetting the counters makes the next
// miss fill slot 0 again.
void empty_caches() {
  for (blend_entry& e : g.blends) release(e.state), e = {};
  for (depth_entry& e : g.depths) release(e.state), e = {};
  g.blend_counter = g.depth_counter = 0;
}

// The caches serve only while at least one plane link exists; otherwise descriptions are read
// straight from the state object and nothing is stored.
bool caches_active() { return pilot_native_admission_cache_on() && pilot_native_plane_links(); }

// The state must not be null: unused slots hold a null state and would match it, and a miss would
// call through it. The caller checks this first.
void blend_desc(ID3D11BlendState* state, D3D11_BLEND_DESC* out) {
  if (caches_active()) {
    for (const blend_entry& e : g.blends)
      if (e.state == state) {
        *out = e.desc;
        return;
      }
    state->GetDesc(out);
    // Slots are replaced in turn, so the 33rd miss after the caches were emptied overwrites slot
    // 0, whose old state is released first.
    blend_entry& e = g.blends[g.blend_counter++ % 32];
    release(e.state);
    state->AddRef();
    e.state = state;
    e.desc = *out;
    return;
  }
  state->GetDesc(out);
}

// Only the exact text "0" switches off; an unset variable or a word such as "false" leaves the
// switch on.
bool switch_on_unless_zero(const char* name) {
  const char* v = std::getenv(name);
  return !(v && std::strcmp(v, "0") == 0);
}

}  // namespace
}  // namespace gfx

using gfx::g;

extern "C" {

// The environment is read on the first call and the answer kept for the life of the process, so a
// later change of the variable has no effect.
int pilot_native_planes_on() {
  static const int on = gfx::switch_on_unless_zero("PLOV_PILOT_NATIVE_RENDER_PLANES") ? 1 : 0;
  return on;
}

// Asked afresh on each call, so a changed render plan takes effect at once. Without a plan the
// answer is 0.
int pilot_native_plan_enhanced() {
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  return plan && (plan->resolution != 0 || plan->supersampling != 1) ? 1 : 0;
}

// Stricter than the planes switch: once the variable is set, any text other than "1" turns the
// cache off, so "true" disables it.
int pilot_native_admission_cache_on() {
  static const int on = [] {
    const char* v = std::getenv("PLOV_PILOT_NATIVE_ADMISSION_CACHE");
    return !v || std::strcmp(v, "1") == 0;
  }();
  return on;
}

void pilot_native_plane_set_memory_reader(int (*reader)(uint64_t*)) { g.memory_reader = reader; }

uint64_t pilot_native_plane_total_bytes() { return g.total_bytes; }

// The plane is filled in step by step, and the first failed check stores a reason. All rejections
// after the owner's allocation then share one exit, which logs the figures and releases the partly
// built plane.
pilot_native_plane* pilot_native_plane_create(ID3D11Texture2D* native, uint32_t width, uint32_t height) {
  if (!native || !width || !height) {
    std::fprintf(stderr, "[NATIVE PLANE] requested=%ux%u rejected: invalid source/dimensions; native image retained\n",
                 width, height);
    return nullptr;
  }
  auto* p = new (std::nothrow) pilot_native_plane{};
  if (!p) {
    std::fprintf(stderr, "[NATIVE PLANE] requested=%ux%u rejected: owner allocation failed; native image retained\n",
                 width, height);
    return nullptr;
  }
  p->enhanced_width = width;
  p->enhanced_height = height;
  // Set before anything below can fail, so that the single release on the rejection path reaches 0
  // and frees what was built so far.
  p->references = 1;
  D3D11_TEXTURE2D_DESC d{};
  native->GetDesc(&d);
  native->AddRef();
  p->native_texture = native;
  p->native_width = d.Width;
  p->native_height = d.Height;
  ID3D11Device* device = nullptr;
  native->GetDevice(&device);

  const char* reason = nullptr;
  HRESULT hr = E_FAIL;
  uint32_t limit = 0;
  uint64_t estimate = 0;
  gfx::budget_info b;
  const uint32_t allowed = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL;
  const bool depth = d.BindFlags & D3D11_BIND_DEPTH_STENCIL;
  if (!device) {
    reason = "native device unavailable";
  } else {
    limit = gfx::dimension_limit(device);
    const uint32_t bytes = gfx::texel_bytes(d);
    // The twin is created from this same description with only its size and bind flags altered, so
    // the source has to be a plain single-level, single-sample default texture without CPU access
    // or other flags.
    if (d.MipLevels != 1 || d.ArraySize != 1 || d.SampleDesc.Count != 1 || d.SampleDesc.Quality != 0 ||
        d.Usage != D3D11_USAGE_DEFAULT || d.CPUAccessFlags || d.MiscFlags || (d.BindFlags & ~allowed)) {
      reason = "unsupported source shape/bind flags";
    } else if (!bytes) {
      reason = "unsupported color/depth format";
    } else if (std::max(width, height) > limit) {
      reason = "device texture dimension limit";
    } else {
      // The row is padded to 256 bytes and the image to 64 KiB, then a quarter is added as a
      // margin. For 3840x2160 at 4 bytes the row is 15360, the image 33177600, padded to 33226752,
      // and the estimate with its margin 41549824.
      const uint64_t raw = gfx::round_up(gfx::round_up(uint64_t(width) * bytes, 256) * height, 65536);
      estimate = gfx::round_up(raw + raw / 4, 65536);
      b = gfx::read_budget(device);
      if (!b.known) {
        // All planes together may take a quarter of the budget, and a single one half of the
        // headroom. With a budget of 1024 MiB and 200 MiB held, the shared cap is 256 MiB, so a
        // plane of up to 56 MiB is admitted.
        reason = "adapter memory budget unavailable";
      } else if (g.total_bytes + estimate > b.budget / 4 || estimate > b.headroom / 2) {
        reason = "companion memory budget/headroom";
      } else {
        D3D11_TEXTURE2D_DESC e = d;
        e.Width = width;
        e.Height = height;
        // The native texture may be bound for sampling only, but replicas draw into the twin and
        // its target view could not be created without this flag.
        if (!depth) e.BindFlags |= D3D11_BIND_RENDER_TARGET;
        if (FAILED(hr = device->CreateTexture2D(&e, nullptr, &p->enhanced_texture)) || !p->enhanced_texture) {
          // Cleared so that freeing the rejected plane does not release a pointer left by a failed
          // call.
          p->enhanced_texture = nullptr;
          reason = "enhanced texture allocation failed";
        } else if (!depth) {
          D3D11_RENDER_TARGET_VIEW_DESC v{};
          v.Format = gfx::typed_colour(d.Format);
          v.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
          if (FAILED(hr = device->CreateRenderTargetView(p->enhanced_texture, &v, &p->enhanced_target)) ||
              !p->enhanced_target) {
            p->enhanced_target = nullptr;
            reason = "enhanced render-target view allocation failed";
          }
        } else {
          D3D11_DEPTH_STENCIL_VIEW_DESC v{};
          v.Format = gfx::typed_depth(d.Format);
          v.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
          if (FAILED(hr = device->CreateDepthStencilView(p->enhanced_texture, &v, &p->enhanced_depth)) ||
              !p->enhanced_depth) {
            p->enhanced_depth = nullptr;
            reason = "enhanced depth/stencil view allocation failed";
          }
        }
      }
    }
  }
  if (reason) {
    // A call can report success and still give no object; the log should not show a success code
    // for a rejection.
    if (SUCCEEDED(hr)) hr = E_FAIL;
    std::fprintf(stderr,
                 "[NATIVE PLANE] requested=%ux%u rejected: %s hr=%08lx estimate=%llu total=%llu budget=%llu "
                 "usage=%llu headroom=%llu limit=%u source=%s; native image retained\n",
                 width, height, reason, static_cast<unsigned long>(uint32_t(hr)),
                 static_cast<unsigned long long>(estimate), static_cast<unsigned long long>(g.total_bytes),
                 static_cast<unsigned long long>(b.budget), static_cast<unsigned long long>(b.usage),
                 static_cast<unsigned long long>(b.headroom), limit, b.source);
    if (device) device->Release();
    pilot_native_plane_release(p);
    return nullptr;
  }
  // Charged only once everything exists. A rejected plane keeps an estimate of 0, so freeing it
  // takes nothing off the total.
  p->estimated_bytes = estimate;
  g.total_bytes += estimate;
  std::fprintf(stderr,
               "[NATIVE PLANE] requested=%ux%u admitted estimate=%llu total=%llu budget=%llu usage=%llu "
               "headroom=%llu limit=%u source=%s\n",
               width, height, static_cast<unsigned long long>(estimate), static_cast<unsigned long long>(g.total_bytes),
               static_cast<unsigned long long>(b.budget), static_cast<unsigned long long>(b.usage),
               static_cast<unsigned long long>(b.headroom), limit, b.source);
  device->Release();
  // The contents are still undefined here: valid_mask and coherent are 0 from the zero
  // initialisation until something fills the plane.
  return p;
}

// A count at its maximum stays there, because wrapping to 0 would make a plane in use look already
// freed.
void pilot_native_plane_retain(pilot_native_plane* plane) {
  if (plane && plane->references != 0xFFFFFFFFu) ++plane->references;
}

void pilot_native_plane_release(pilot_native_plane* plane) {
  if (!plane || plane->references == 0) return;
  if (--plane->references == 0) pilot_native_plane_free(plane);
}

int pilot_native_plane_copy(ID3D11Texture2D* destination, ID3D11Texture2D* source) {
  // Recorded draws may still have to write either plane, so they must run before contents are
  // copied or validity is judged.
  pilot_native_epoch_flush_if_pending();
  if (!destination || !source || !pilot_native_plane_links()) return 0;
  pilot_native_plane* d = pilot_native_plane_of(destination);
  pilot_native_plane* s = pilot_native_plane_of(source);
  const bool on = pilot_native_planes_on() && pilot_native_plan_enhanced();
  if (!d) {
    // The source's enhanced contents have nowhere to go, so from this copy on the destination
    // exists at native size only.
    if (s && on) pilot_native_enhanced_degraded = 1;
    return 0;
  }
  // Both textures lead to the same plane, so there is nothing to copy. A coherent plane already
  // serves both; otherwise its contents no longer count for either.
  if (d == s) {
    if (on && d->coherent) return 1;
    d->valid_mask = 0;
    d->coherent = 0;
    pilot_native_enhanced_degraded = 1;
    return 0;
  }
  // The native copy replaces the destination's image, so its old enhanced contents are void
  // whatever happens next. Clearing first means every failing path leaves the plane marked stale.
  d->valid_mask = 0;
  d->coherent = 0;
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  // CopyResource needs two distinct resources of matching size and format and reports no error to
  // the caller, so everything is verified beforehand. The native pair must match as well, since
  // the planes stand for those images.
  if (on && s && s->coherent && d->native_texture && d->enhanced_texture && s->native_texture && s->enhanced_texture &&
      d->native_texture != d->enhanced_texture && s->native_texture != s->enhanced_texture &&
      d->native_width == s->native_width && d->native_height == s->native_height &&
      d->enhanced_width == s->enhanced_width && d->enhanced_height == s->enhanced_height &&
      pilot_gfx_texture_desc_equal(d->native_texture, s->native_texture) &&
      pilot_gfx_texture_desc_equal(d->enhanced_texture, s->enhanced_texture) && c) {
    c->CopyResource(d->enhanced_texture, s->enhanced_texture);
    d->valid_mask = s->valid_mask;
    d->coherent = s->coherent;
    return 1;
  }
  pilot_native_enhanced_degraded = 1;
  return 0;
}

// With a null state the output is not written, so the caller has to supply its own default. Lookup
// and replacement work as in blend_desc, on a separate set of slots.
void pilot_native_admission_depth_stencil_desc(ID3D11DepthStencilState* state, D3D11_DEPTH_STENCIL_DESC* out) {
  if (!state || !out) return;
  if (gfx::caches_active()) {
    for (const gfx::depth_entry& e : g.depths)
      if (e.state == state) {
        *out = e.desc;
        return;
      }
    state->GetDesc(out);
    gfx::depth_entry& e = g.depths[g.depth_counter++ % 32];
    gfx::release(e.state);
    state->AddRef();
    e.state = state;
    e.desc = *out;
    return;
  }
  state->GetDesc(out);
}

void pilot_native_admission_caches_release() { gfx::empty_caches(); }

// The result points into the binding's own facts array, so it lasts as long as the binding and is
// overwritten by the next call on it.
const uint32_t* pilot_native_admission_output_facts(pilot_native_draw_binding* b) {
  uint32_t* f = b->facts;
  std::memset(f, 0, sizeof b->facts);
  b->facts_computed = 1;
  D3D11_BLEND_DESC blend{};
  bool have_blend = false;
  // A binding captured from the mirror carries its descriptions with it and the context is not
  // asked. Otherwise the getter hands over a reference, which is released once the description has
  // been taken.
  if (b->from_mirror) {
    if (b->blend) blend = b->blend_desc, have_blend = true;
  } else if (b->context) {
    ID3D11BlendState* state = nullptr;
    float factor[4];
    UINT mask = 0;
    b->context->OMGetBlendState(&state, factor, &mask);
    if (state) {
      gfx::blend_desc(state, &blend);
      state->Release();
      have_blend = true;
    }
  }
  // Direct3D 11 treats an absent blend state as all channels writable. Independent blending stays
  // off in the cleared description, so entry 0 answers for all eight targets.
  if (!have_blend) {
    blend = {};
    blend.RenderTarget[0].RenderTargetWriteMask = 0xF;
  }
  for (uint32_t s = 0; s < 8; ++s) {
    if (!b->targets[s]) continue;
    // Without independent blending Direct3D 11 applies entry 0 to every target and ignores the
    // others, so their masks must not be consulted.
    f[s] = blend.RenderTarget[blend.IndependentBlendEnable ? s : 0].RenderTargetWriteMask != 0 ? 1 : 0;
    f[11] |= f[s];
  }
  if (!b->depth_view) return f;
  D3D11_DEPTH_STENCIL_DESC depth{};
  bool have_depth = false;
  if (b->from_mirror) {
    if (b->depth_stencil) depth = b->depth_desc, have_depth = true;
  } else if (b->context) {
    ID3D11DepthStencilState* state = nullptr;
    UINT reference = 0;
    b->context->OMGetDepthStencilState(&state, &reference);
    if (state) {
      pilot_native_admission_depth_stencil_desc(state, &depth);
      state->Release();
      have_depth = true;
    }
  }
  // With no state bound, Direct3D 11 tests and writes depth and leaves stencil off, hence the
  // depth bit alone in both facts.
  if (!have_depth) {
    f[8] = 2;
    f[10] = 2;
  } else {
    if (depth.DepthEnable) {
      f[10] |= 2;
      if (depth.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL) f[8] |= 2;
    }
    if (depth.StencilEnable) {
      f[10] |= 4;
      const auto keep = [](const D3D11_DEPTH_STENCILOP_DESC& o) {
        return o.StencilFailOp == D3D11_STENCIL_OP_KEEP && o.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
               o.StencilPassOp == D3D11_STENCIL_OP_KEEP;
      };
      // Stencil counts as written only if the mask lets bits through and some face has an
      // operation other than KEEP. A mask of 0xFF with KEEP throughout is a test without a write.
      if (depth.StencilWriteMask != 0 && !(keep(depth.FrontFace) && keep(depth.BackFace))) f[8] |= 4;
    }
  }
  uint32_t format = b->depth_format;
  // A format of 0 means none was recorded in the binding, so the view itself is asked.
  if (!format) {
    D3D11_DEPTH_STENCIL_VIEW_DESC v{};
    b->depth_view->GetDesc(&v);
    format = v.Format;
  }
  // Formats 55 and 40 carry depth only; other depth view formats are taken to have stencil too,
  // giving 2 + 4 = 6.
  f[9] = format == 55 || format == 40 ? 2 : 6;
  // This word is a union of bits, to be read as zero or nonzero: a written colour target plus a
  // depth write gives 3.
  f[11] |= f[8];
  return f;
}

// Frees without looking at the reference count, so holders of a reference go through
// pilot_native_plane_release. Partly built planes arrive here too, which is why each member may be
// null.
void pilot_native_plane_free(pilot_native_plane* p) {
  if (!p) return;
  while (pilot_native_plane_input* n = p->inputs) {
    p->inputs = n->next;
    // Forgotten before the release, while the pointer still identifies this view; a later view may
    // be created at the same address.
    pilot_native_view_facts_forget(n->view);
    gfx::release(n->view);
    delete n;
  }
  if (p->backend_view) rhi_release_view(p->backend_view);
  if (p->backend_texture) rhi_release_texture(p->backend_texture);
  pilot_native_view_facts_forget(p->enhanced_depth);
  pilot_native_view_facts_forget(p->enhanced_target);
  gfx::release(p->enhanced_depth);
  gfx::release(p->enhanced_target);
  gfx::release(p->enhanced_texture);
  gfx::release(p->native_texture);
  // The minimum keeps the unsigned total from wrapping below 0.
  g.total_bytes -= std::min(g.total_bytes, p->estimated_bytes);
  delete p;
}

void pilot_native_plane_select(pilot_gfx_image_record* image, ID3D11Texture2D* texture, uint32_t lw, uint32_t lh) {
  if (!pilot_native_planes_on() || !pilot_native_plan_enhanced() || !image || !texture || image->plane_link) return;
  const pilot_visual_mod_plan* plan = pilot_gfx_render_plan();
  D3D11_TEXTURE2D_DESC d{};
  texture->GetDesc(&d);
  uint32_t scene[2] = {};
  pilot_gfx_logical_scene_size(scene);
  uint32_t target[2] = {};
  // The logical sizes must be nonzero because they are divisors below.
  bool ok = d.MipLevels == 1 && d.ArraySize == 1 && d.SampleDesc.Count == 1 && lw && lh && d.Width <= 16384 &&
            d.Height <= 16384;
  if (ok) {
    // An image of the scene's logical size, or any image while the scene size is unknown, takes
    // the plan's render size directly. Others are sized in relation to the scene.
    if ((lw == scene[0] && lh == scene[1]) || !scene[0] || !scene[1])
      ok = pilot_mod_plan_render_size(plan, lw, lh, lw, lh, 16384, target) != 0;
    else
      ok = pilot_mod_plan_logical_size(plan, scene[0], scene[1], lw, lh, 16384, target) != 0;
  }
  uint64_t ew = 0, eh = 0;
  if (ok) {
    // Scales the native size by target over logical, rounding up, in 64 bits so the product cannot
    // overflow. A native width of 101 with logical 100 and target 150 gives (15150 + 99) / 100 =
    // 152.
    ew = (uint64_t(d.Width) * target[0] + lw - 1) / lw;
    eh = (uint64_t(d.Height) * target[1] + lh - 1) / lh;
    ok = ew && eh && ew <= 16384 && eh <= 16384;
  }
  if (!ok) {
    std::fprintf(stderr,
                 "[NATIVE PLANE] requested_axis=%u logical=%ux%u native=%ux%u rejected: source shape or enhanced "
                 "dimension limit; native image retained\n",
                 plan ? plan->supersampling : 1, lw, lh, d.Width, d.Height);
    pilot_native_enhanced_degraded = 1;
    return;
  }
  pilot_native_plane* plane = pilot_native_plane_create(texture, uint32_t(ew), uint32_t(eh));
  if (!plane) {
    pilot_native_enhanced_degraded = 1;
    return;
  }
  image->plane_link = pilot_native_plane_link_acquire(texture, plane);
  // Only a colour plane starts out with the native image scaled into it; a new depth plane has no
  // valid contents yet.
  if (image->plane_link && plane->enhanced_target) pilot_native_plane_expand(plane);
  if (!image->plane_link) pilot_native_enhanced_degraded = 1;
  // Drops the reference from creation. The link holds its own, so a linked plane lives on, and one
  // whose link failed is freed here.
  pilot_native_plane_release(plane);
}

void pilot_native_image_plane_drop(pilot_gfx_image_record* image) {
  if (!image || !image->plane_link) return;
  // Recorded draws may still refer to the plane, which can go with its last link, so they are
  // executed first.
  pilot_native_epoch_flush_if_pending();
  pilot_native_plane_link_release(image->plane_link);
  image->plane_link = nullptr;
}

HRESULT pilot_native_plane_read(pilot_native_plane* p, void* out, uint64_t capacity) {
  if (!p || !out || !p->enhanced_texture) return E_INVALIDARG;
  pilot_native_epoch_flush_if_pending();
  // Rows are written without padding at four bytes per texel, so 1920x1080 needs 8294400 bytes.
  if (capacity < uint64_t(p->enhanced_width) * p->enhanced_height * 4) return E_INVALIDARG;
  rhi_texture* wrapped = d3d11_wrap_texture(p->enhanced_texture);
  if (!wrapped) return E_FAIL;
  const int read = rhi_read_texture(wrapped, 0, out, p->enhanced_width * 4);
  rhi_release_texture(wrapped);
  return read == 0 ? S_OK : E_FAIL;
}

// The order matters: pending draws run while their planes exist, then the epoch objects go, then
// the links with their plane references. The loop fetches the list head anew each pass and so
// depends on pilot_native_plane_link_free taking the link off the list.
void pilot_native_planes_release_all() {
  pilot_native_epoch_flush_if_pending();
  pilot_native_epoch_release_all();
  while (pilot_native_plane_link* link = pilot_native_plane_links()) pilot_native_plane_link_free(link);
  gfx::empty_caches();
  pilot_native_plane_expansion_release();
}

}  // extern "C"

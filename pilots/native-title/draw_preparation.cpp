// Draw preparation for the render planes: after each title draw on the
// canonical targets, the same draw is prepared against the planes of the
// bound targets and inputs (substitute views, viewports and scissors scaled
// to the plane) and drawn at once or recorded into the render epoch. A draw
// whose replica cannot be made is skipped, and every plane it would have
// written is marked stale so the enhanced image is never shown unknowingly
// out of date. Also the plane links and the admission entries that cache
// what a title view's plane and shape are.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pilots/native-title/context_mirror.h"
#include "pilots/native-title/d3d11_renderer.h"
#include "pilots/native-title/draw_preparation.h"
#include "pilots/native-title/render_epochs.h"
#include "pilots/native-title/render_planes.h"
#include "pilots/native-title/d3d11_backend.h"

// One cached view, keyed by its pointer and kind. The link's entry list owns it, while the table
// in the globals holds only a shortcut that another view may overwrite. The reference on the title
// view keeps its address from being reused by a new view while the entry lives, so comparing
// pointers is enough to identify it.
struct pilot_native_admission_entry {
  ID3D11View* view;      // referenced
  // Follows the plane's current enhanced view and is replaced by pilot_native_admission_refresh.
  // It stays null for kind 3, which uses input_view instead.
  ID3D11View* enhanced;  // referenced
  pilot_native_plane_link* link;
  uint32_t kind;  // 1 render target, 2 depth stencil, 3 shader resource
  // 1 when the title view and the enhanced view agree in format, dimension and mip, else 0. It is
  // worked out again only when the enhanced view changes.
  uint32_t contract;
  union {
    D3D11_RENDER_TARGET_VIEW_DESC target;
    D3D11_DEPTH_STENCIL_VIEW_DESC depth;
    D3D11_SHADER_RESOURCE_VIEW_DESC input;
  } desc;
  D3D11_TEXTURE2D_DESC texture;
  // Result of pilot_native_view_shape, filled together with texture for kinds 1 and 2 only. A
  // failing shape is cached too, and the draw is then skipped with that result.
  HRESULT shape;
  ID3D11ShaderResourceView* input_view;  // referenced
  pilot_native_admission_entry* next;
};

namespace gfx {
namespace {

struct skip_reason {
  const char* name;
  int32_t result;  // 0: the shape or view-creation result is used
};
// Indexed by the constants below, so both lists must keep the same order. Callers pass S_OK for
// the reasons with a fixed result; that result must stay nonzero, because a zero return from skip
// would read as a prepared draw.
constexpr skip_reason kReasons[] = {
    {"no-paired-output", 1},
    {"missing-color-pair", 1},
    {"missing-depth-pair", 1},
    {"visibility-exclusion-unavailable", 1},
    {"color-valid-mask", 1},
    {"depth-required-mask", 1},
    {"color-shape", 0},
    {"color-view-contract", int32_t(0x8000FFFF)},
    {"depth-shape", 0},
    {"depth-view-contract", int32_t(0x8000FFFF)},
    {"native-depth-coverage", int32_t(0x8000FFFF)},
    {"enhanced-depth-coverage", 1},
    {"depth-color-grid-mismatch", 1},
    {"input-valid-mask", 1},
    {"input-view-failure", 0},
    {"input-view-null", int32_t(0x8000FFFF)},
    {"input-output-alias", 1},
    {"scissor-overflow", 1},
    {"unsupported-mrt", int32_t(0x80004001)},
};
// Each value is both an index into kReasons and a bit number in the reason masks, which are 64
// bits wide. kScissorOverflow, for example, sets bit 17, or 0x20000.
enum : uint32_t {
  kNoPairedOutput = 0,
  kMissingColour = 1,
  kMissingDepth = 2,
  kColourValid = 4,
  kDepthRequired = 5,
  kColourShape = 6,
  kColourContract = 7,
  kDepthShape = 8,
  kDepthContract = 9,
  kNativeDepthCoverage = 10,
  kEnhancedDepthCoverage = 11,
  kGridMismatch = 12,
  kInputValid = 13,
  kInputFailure = 14,
  kInputNull = 15,
  kInputAlias = 16,
  kScissorOverflow = 17,
  kMrt = 18,
};

struct prep_globals {
  pilot_native_plane_link* links = nullptr;
  // Direct-mapped shortcuts without ownership. Two views that share a slot push each other out,
  // and the lookup then finds the loser by walking the links.
  pilot_native_admission_entry* table[256] = {};
  // Entries over all links together, held to 256 by pilot_native_admission_lookup.
  uint32_t entries = 0;
  uint64_t reasons_seen = 0;  // skips since the process started
  uint64_t reasons_reported = 0;
  // Handed out through pilot_native_vertex_extents and zeroed whenever a replay ends or is
  // refused, so values count for one draw at most.
  uint32_t extents[32] = {};
  // Set while a replay runs, so that a nested call to pilot_native_enhanced_replay returns without
  // drawing.
  uint32_t replaying = 0;
};
prep_globals g;

void release(IUnknown* u) {
  if (u) u->Release();
}

// The variable is read once, at the first call, and later changes to the environment have no
// effect. Only the exact text "1" turns the option on.
bool binding_reuse_on() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_NATIVE_BINDING_REUSE");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

bool diagnostics_on() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_NATIVE_RENDER_DIAGNOSTICS");
    return v && std::strcmp(v, "1") == 0;
  }();
  return on;
}

// The low four address bits are dropped because alignment leaves them with little variety. The
// kind is mixed in so that one address gets different slots for different kinds. Address 0x12340
// with kind 1 gives 0x1234 ^ 0x12 ^ 0x11 = 0x1237, so slot 0x37.
uint32_t slot_of(const void* view, uint32_t kind) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(view);
  return uint32_t(((a >> 4) ^ (a >> 12) ^ (uintptr_t(kind) * 17)) & 0xFF);
}

// A linear walk by resource pointer. Each link holds a reference on its resource, so a match
// cannot be a new texture at a recycled address.
pilot_native_plane_link* link_of(ID3D11Resource* resource) {
  for (pilot_native_plane_link* l = g.links; l; l = l->next)
    if (l->resource == resource) return l;
  return nullptr;
}

bool same_target_contract(const D3D11_RENDER_TARGET_VIEW_DESC& a, const D3D11_RENDER_TARGET_VIEW_DESC& b) {
  if (a.Format != b.Format || a.ViewDimension != b.ViewDimension) return false;
  // Multisampled views have no mip to compare. Plain 2D views must both show mip 0, and other
  // dimensions, such as arrays, are refused even when both sides match.
  return a.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DMS ||
         (a.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D && a.Texture2D.MipSlice == 0 && b.Texture2D.MipSlice == 0);
}

bool same_depth_contract(const D3D11_DEPTH_STENCIL_VIEW_DESC& a, const D3D11_DEPTH_STENCIL_VIEW_DESC& b) {
  if (a.Format != b.Format || a.ViewDimension != b.ViewDimension || a.Flags != b.Flags) return false;
  return a.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DMS ||
         (a.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D && a.Texture2D.MipSlice == 0 && b.Texture2D.MipSlice == 0);
}

// Whether a title view may stand for the plane's enhanced view.
uint32_t contract_of(uint32_t kind, ID3D11View* title, ID3D11View* enhanced) {
  // Kind 3 entries have no enhanced view and leave here, so the code after the kind 1 branch can
  // treat the view as depth stencil.
  if (!title || !enhanced) return 0;
  if (kind == 1) {
    D3D11_RENDER_TARGET_VIEW_DESC a{}, b{};
    static_cast<ID3D11RenderTargetView*>(title)->GetDesc(&a);
    static_cast<ID3D11RenderTargetView*>(enhanced)->GetDesc(&b);
    return same_target_contract(a, b) ? 1 : 0;
  }
  D3D11_DEPTH_STENCIL_VIEW_DESC a{}, b{};
  static_cast<ID3D11DepthStencilView*>(title)->GetDesc(&a);
  static_cast<ID3D11DepthStencilView*>(enhanced)->GetDesc(&b);
  return same_depth_contract(a, b) ? 1 : 0;
}

// The caller must already have taken the entry off its link's list. The slot is worked out and the
// view facts are forgotten before the releases, while the view pointers are still held.
void free_entry(pilot_native_admission_entry* e) {
  const uint32_t slot = slot_of(e->view, e->kind);
  // The slot may by now belong to another view, whose shortcut must stay.
  if (g.table[slot] == e) g.table[slot] = nullptr;
  pilot_native_view_facts_forget(e->view);
  pilot_native_view_facts_forget(e->enhanced);
  pilot_native_view_facts_forget(e->input_view);
  release(e->input_view);
  release(e->enhanced);
  release(e->view);
  delete e;
  if (g.entries) --g.entries;
}

// The plane of a bound view, through its admission entry when the cache is
// on. The resource is handed out (owned when *owned is 1).
pilot_native_plane* plane_of_view(ID3D11View* view, uint32_t kind, pilot_native_admission_entry** entry,
                                  ID3D11Resource** resource, int* owned) {
  *entry = nullptr;
  *resource = nullptr;
  *owned = 0;
  if (!view) return nullptr;
  if (pilot_native_admission_cache_on()) {
    *entry = pilot_native_admission_lookup(view, kind, resource, owned);
    // On a hit the resource is borrowed from the link, and *owned stays 0.
    if (*entry) return (*entry)->link->plane;
  }
  // A failed lookup may already have fetched the resource and set *owned. Fetching again would
  // overwrite that pointer and leak its reference.
  if (!*resource) {
    view->GetResource(resource);
    *owned = *resource ? 1 : 0;
  }
  pilot_native_plane_link* l = *resource ? link_of(*resource) : nullptr;
  return l ? l->plane : nullptr;
}

// Clears both values as well, so a second call on the same pair does nothing.
void drop_resource(ID3D11Resource*& r, int& owned) {
  if (owned && r) r->Release();
  r = nullptr;
  owned = 0;
}

void report(const pilot_native_draw_binding* b, uint32_t reason, int32_t stage, const pilot_native_plane* input,
            uint32_t required, int32_t result) {
  // Recorded even with diagnostics off, because pilot_native_draw_skip_mask reports it. The
  // printed line below appears once per reason and process.
  g.reasons_seen |= 1ull << reason;
  if (!diagnostics_on() || (g.reasons_reported & (1ull << reason))) return;
  g.reasons_reported |= 1ull << reason;
  // Used for a view that has no plane, where the size comes from the title texture. It gives 0x0
  // for a null view or a resource that is not a 2D texture.
  const auto size_of = [](ID3D11View* v, uint32_t* w, uint32_t* h) {
    *w = *h = 0;
    if (!v) return;
    ID3D11Resource* r = nullptr;
    v->GetResource(&r);
    if (!r) return;
    D3D11_RESOURCE_DIMENSION dim{};
    r->GetType(&dim);
    if (dim == D3D11_RESOURCE_DIMENSION_TEXTURE2D) {
      D3D11_TEXTURE2D_DESC d{};
      static_cast<ID3D11Texture2D*>(r)->GetDesc(&d);
      *w = d.Width;
      *h = d.Height;
    }
    r->Release();
  };
  const pilot_native_plane* c = b->colour_plane;
  const pilot_native_plane* d = b->depth_plane;
  uint32_t cw = 0, ch = 0, dw = 0, dh = 0;
  if (c)
    cw = c->native_width, ch = c->native_height;
  else
    size_of(b->targets[0], &cw, &ch);
  if (d)
    dw = d->native_width, dh = d->native_height;
  else
    size_of(b->depth_view, &dw, &dh);
  std::fprintf(stderr,
               "[NATIVE DRAW SKIP] reason=%s stage=%d result=%08lx color_native=%ux%u color_hd=%ux%u color_mask=%u "
               "color_coherent=%u depth_native=%ux%u depth_hd=%ux%u depth_mask=%u depth_required=%u query=%u "
               "input_native=%ux%u input_hd=%ux%u input_mask=%u input_required=%u\n",
               kReasons[reason].name, stage, static_cast<unsigned long>(uint32_t(result)), cw, ch,
               c ? c->enhanced_width : 0, c ? c->enhanced_height : 0, c ? c->valid_mask : 0, c ? c->coherent : 0, dw,
               dh, d ? d->enhanced_width : 0, d ? d->enhanced_height : 0, d ? d->valid_mask : 0, b->depth_requirement,
               0u, input ? input->native_width : 0, input ? input->native_height : 0, input ? input->enhanced_width : 0,
               input ? input->enhanced_height : 0, input ? input->valid_mask : 0, required);
}

// A skipped replica: the planes the draw would write lose their marks.
int32_t skip(pilot_native_draw_binding* b, uint32_t reason, int32_t stage, const pilot_native_plane* input,
             uint32_t required, HRESULT result) {
  // The reason's fixed result wins. The caller's result counts only for the shape and
  // view-creation reasons, where it is a failure code.
  const int32_t code = kReasons[reason].result ? kReasons[reason].result : int32_t(result);
  report(b, reason, stage, input, required, code);
  // With no paired output the replica had nothing to update, so no plane becomes stale.
  if (reason != kNoPairedOutput) {
    // The facts tell what the draw writes. They have to be fetched while the binding still holds
    // its views, since the release at the end zeroes the whole record.
    if (!b->facts_computed) pilot_native_admission_output_facts(b);
    bool changed = false;
    for (uint32_t s = 0; s < 8; ++s) {
      // A bound target that the draw does not write keeps its marks.
      if (!b->targets[s] || !b->facts[s]) continue;
      pilot_native_plane* p = nullptr;
      if (s == 0) {
        p = b->colour_plane;
      } else {
        // Only slot 0 has its plane resolved in the binding. The other slots matter for the
        // multiple-target skip, where their planes are looked up here.
        ID3D11Resource* r = nullptr;
        b->targets[s]->GetResource(&r);
        if (r) {
          p = pilot_native_plane_of(r);
          r->Release();
        }
      }
      if (!p) continue;
      // Only a mark that was really lost counts as a change, so skipping again on an already stale
      // plane does not raise the degraded flag.
      changed |= (p->valid_mask & 1) || p->coherent;
      p->valid_mask &= ~1u;
      p->coherent = 0;
    }
    if (pilot_native_plane* p = b->depth_plane; p && b->depth_view && b->facts[8]) {
      const uint32_t written = b->facts[8];
      const uint32_t was = p->coherent;
      changed |= (p->valid_mask & written) != 0;
      p->valid_mask &= ~written;
      // Coherent means that no aspect in facts[9] is missing from the valid mask. With facts[9] =
      // 6, a mask of 6 and a write of 2, the mask drops to 4, aspect 2 is missing and coherent
      // becomes 0.
      p->coherent = (b->facts[9] & ~p->valid_mask) == 0 ? 1 : 0;
      changed |= was != p->coherent;
    }
    if (changed) pilot_native_enhanced_degraded = 1;
  }
  b->prepared = 0;
  // The binding is released and zeroed here, so callers of pilot_native_draw_prepare have nothing
  // to restore after a nonzero return.
  pilot_native_draw_release(b);
  return code;
}

// The depth and stencil aspects a pixel input of this format reads.
uint32_t input_aspect(DXGI_FORMAT format, const pilot_native_plane* p) {
  switch (uint32_t(format)) {
    case 21:
    case 46:
      return 2;
    case 22:
    case 47:
      return 4;
    case 41:
    case 56:
      // These formats can read either colour or depth, so the plane decides. A plane with an
      // enhanced depth view means depth. Otherwise colour is taken when it is valid or when
      // nothing is: mask 2 gives depth, mask 3 gives colour, and mask 0 gives colour, which the
      // caller then rejects as not valid.
      if (p->enhanced_depth) return 2;
      return (p->valid_mask & 1) || !(p->valid_mask & 6) ? 1 : 2;
    default:
      return 1;
  }
}

ID3D11Texture2D* texture_of(ID3D11View* v) {
  ID3D11Resource* r = nullptr;
  v->GetResource(&r);
  // The view itself keeps the resource alive. The returned pointer is meant for comparison and
  // must not be released.
  if (r) r->Release();  // identity only
  return static_cast<ID3D11Texture2D*>(r);
}

}  // namespace
}  // namespace gfx

using gfx::g;

extern "C" {

uint64_t pilot_native_draw_skip_mask() { return g.reasons_seen; }
uint32_t* pilot_native_vertex_extents() { return g.extents; }
pilot_native_plane_link* pilot_native_plane_links() { return g.links; }

// Returns a borrowed plane without adding a reference, or null for a resource that has no link.
pilot_native_plane* pilot_native_plane_of(ID3D11Resource* resource) {
  pilot_native_plane_link* l = resource ? gfx::link_of(resource) : nullptr;
  return l ? l->plane : nullptr;
}

// There is one link per texture. Asking again with the same plane adds a reference, and asking
// with a different plane fails. The caller gives each reference back through
// pilot_native_plane_link_release.
pilot_native_plane_link* pilot_native_plane_link_acquire(ID3D11Texture2D* texture, pilot_native_plane* plane) {
  if (!texture || !plane) return nullptr;
  ID3D11Resource* resource = texture;
  if (pilot_native_plane_link* l = gfx::link_of(resource)) {
    // The largest count is refused here and ignored by the release, so the counter can never wrap
    // to 0 and free a link in use.
    if (l->plane != plane || l->references == 0xFFFFFFFFu) return nullptr;
    ++l->references;
    return l;
  }
  if (plane->references == 0xFFFFFFFFu) return nullptr;
  auto* l = new (std::nothrow) pilot_native_plane_link{};
  if (!l) return nullptr;
  // The link holds its own reference on the texture and on the plane until
  // pilot_native_plane_link_free.
  resource->AddRef();
  l->resource = resource;
  l->plane = plane;
  l->references = 1;
  pilot_native_plane_retain(plane);
  l->next = g.links;
  g.links = l;
  return l;
}

void pilot_native_plane_link_release(pilot_native_plane_link* link) {
  if (!link || link->references == 0 || link->references == 0xFFFFFFFFu) return;
  if (--link->references == 0) pilot_native_plane_link_free(link);
}

// Frees the link whatever its reference count. It leaves the list first, so lookups made during
// the teardown no longer find it.
void pilot_native_plane_link_free(pilot_native_plane_link* link) {
  if (!link) return;
  for (pilot_native_plane_link** at = &g.links; *at; at = &(*at)->next)
    if (*at == link) {
      *at = link->next;
      break;
    }
  // The next pointer is saved in the list head before the entry is deleted.
  while (pilot_native_admission_entry* e = link->entries) {
    link->entries = e->next;
    gfx::free_entry(e);
  }
  link->entry_count = 0;
  // Runs only when the last link is gone, after this link's entries have been freed.
  if (!g.links) pilot_native_admission_caches_release();
  gfx::release(link->resource);
  pilot_native_plane_release(link->plane);
  delete link;
}

// Called for a new entry and on each cache hit, because a plane's enhanced view can be replaced
// while the entry lives. The usual case is one pointer comparison.
void pilot_native_admission_refresh(pilot_native_admission_entry* e) {
  pilot_native_plane* p = e->link->plane;
  ID3D11View* wanted = e->kind == 1   ? static_cast<ID3D11View*>(p->enhanced_target)
                       : e->kind == 2 ? static_cast<ID3D11View*>(p->enhanced_depth)
                                      : nullptr;
  if (wanted == e->enhanced) return;
  gfx::release(e->enhanced);
  e->enhanced = wanted;
  // Cleared before the early return, so an entry whose plane lost its enhanced view cannot keep an
  // old match.
  e->contract = 0;
  if (!wanted) return;
  wanted->AddRef();
  e->contract = gfx::contract_of(e->kind, e->view, wanted);
}

// Tries the table slot, then the entry lists of all links, and last creates an entry. Null does
// not mean that the view has no plane: past the limits, or when allocation fails, the caller still
// gets the owned resource and can find the link itself.
pilot_native_admission_entry* pilot_native_admission_lookup(ID3D11View* view, uint32_t kind, ID3D11Resource** resource,
                                                            int* owned) {
  *resource = nullptr;
  *owned = 0;
  if (!view) return nullptr;
  const uint32_t slot = gfx::slot_of(view, kind);
  pilot_native_admission_entry* hit = g.table[slot];
  if (!hit || hit->view != view || hit->kind != kind) {
    hit = nullptr;
    for (pilot_native_plane_link* l = g.links; l && !hit; l = l->next)
      for (pilot_native_admission_entry* e = l->entries; e; e = e->next)
        if (e->view == view && e->kind == kind) {
          hit = e;
          // Puts the entry back in its slot, so the next lookup of this view avoids the walk.
          g.table[slot] = e;
          break;
        }
  }
  if (hit) {
    *resource = hit->link->resource;
    pilot_native_admission_refresh(hit);
    return hit;
  }
  view->GetResource(resource);
  if (!*resource) return nullptr;
  *owned = 1;
  pilot_native_plane_link* link = gfx::link_of(*resource);
  // A view whose texture has no link is not cached. The limits of 16 entries per link and 256 in
  // total bound both the walk and the number of title views kept alive.
  if (!link || link->entry_count >= 16 || g.entries >= 256) return nullptr;
  auto* e = new (std::nothrow) pilot_native_admission_entry{};
  if (!e) return nullptr;
  view->AddRef();
  e->view = view;
  e->kind = kind;
  e->link = link;
  if (kind == 1) {
    static_cast<ID3D11RenderTargetView*>(view)->GetDesc(&e->desc.target);
  } else if (kind == 2) {
    static_cast<ID3D11DepthStencilView*>(view)->GetDesc(&e->desc.depth);
  } else {
    static_cast<ID3D11ShaderResourceView*>(view)->GetDesc(&e->desc.input);
  }
  if (kind == 1 || kind == 2) e->shape = pilot_native_view_shape(*resource, &e->texture);
  // Needs view, kind and link to be set already, since it reads the plane through the link and
  // compares both views.
  pilot_native_admission_refresh(e);
  e->next = link->entries;
  link->entries = e;
  ++link->entry_count;
  ++g.entries;
  g.table[slot] = e;
  return e;
}

// Accepts only a 2D texture with one mip and one slice. The output is zeroed first, but on
// E_NOTIMPL it holds the real description of the refused texture.
HRESULT pilot_native_view_shape(ID3D11Resource* resource, D3D11_TEXTURE2D_DESC* out) {
  std::memset(out, 0, sizeof *out);
  if (!resource) return E_POINTER;
  D3D11_RESOURCE_DIMENSION dim{};
  resource->GetType(&dim);
  if (dim != D3D11_RESOURCE_DIMENSION_TEXTURE2D) return E_NOINTERFACE;
  static_cast<ID3D11Texture2D*>(resource)->GetDesc(out);
  if (!out->Width || !out->Height || out->MipLevels != 1 || out->ArraySize != 1) return E_NOTIMPL;
  return S_OK;
}

// Makes a view of the plane's enhanced texture from the title view's own description, or reuses
// one from the plane's list. On success the caller owns one reference to *out.
HRESULT pilot_native_plane_input_view(pilot_native_plane* plane, ID3D11ShaderResourceView* view,
                                      ID3D11ShaderResourceView** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!plane || !view) return E_INVALIDARG;
  D3D11_SHADER_RESOURCE_VIEW_DESC d{};
  view->GetDesc(&d);
  uint32_t cached = 0;
  // The descriptions are compared byte by byte. The loop also counts the list, and that count
  // decides below whether a new view may be kept.
  for (pilot_native_plane_input* n = plane->inputs; n; n = n->next, ++cached)
    if (std::memcmp(&n->desc, &d, sizeof d) == 0) {
      n->view->AddRef();
      *out = n->view;
      return S_OK;
    }
  ID3D11Device* device = nullptr;
  if (plane->enhanced_texture) plane->enhanced_texture->GetDevice(&device);
  if (!device) return E_FAIL;
  ID3D11ShaderResourceView* created = nullptr;
  const HRESULT hr = device->CreateShaderResourceView(plane->enhanced_texture, &d, &created);
  device->Release();
  if (FAILED(hr)) return hr;
  // At most 8 views are kept per plane. Past that, or when the node cannot be allocated, the view
  // still goes to the caller but is created again next time.
  if (cached < 8)
    if (auto* n = new (std::nothrow) pilot_native_plane_input{created, d, plane->inputs}) {
      // The list takes its own reference; the one from creation passes to the caller.
      created->AddRef();
      plane->inputs = n;
    }
  *out = created;
  return S_OK;
}

void pilot_native_draw_release(pilot_native_draw_binding* b) {
  if (!b) return;
  // Borrowed title state belongs to the mirror, and releasing it here would drop references the
  // binding never took.
  if (!b->borrowed) {
    for (auto* t : b->targets) gfx::release(t);
    gfx::release(b->depth_view);
    gfx::release(b->depth_stencil);
    gfx::release(b->blend);
    for (auto* v : b->inputs) gfx::release(v);
  }
  gfx::release(b->enhanced_target);
  gfx::release(b->enhanced_depth);
  // A set bit marks a slot that reuses the title's own view without an extra reference. With slots
  // 1 and 3 unpaired the mask is 10.
  for (uint32_t i = 0; i < 5; ++i)
    if (!(b->substitute_not_owned & (1u << i))) gfx::release(b->substitutes[i]);
  // Zeroing makes a second release harmless to the counts, because only null pointers are left.
  std::memset(b, 0, sizeof *b);
}

// The binding must come in zeroed, since some fields are only added to. Mode 1 also applies the
// enhanced bindings to the context, and the caller must then undo them with
// pilot_native_draw_restore. Mode 0 leaves the context's bindings alone. A return of 0 means
// prepared.
int32_t pilot_native_draw_prepare(pilot_native_draw_binding* b, uint32_t mode) {
  ID3D11DeviceContext* c = d3d8_GetD3D11ImmediateContext();
  if (!c) return int32_t(E_FAIL);
  b->context = c;

  // Capture: the mirror's copy when it can serve, else the context itself.
  pilot_native_output_state o{};
  int captured = 0;
  if (mode == 1) {
    captured = pilot_native_output_state_take(c, &o);
  } else if (c == pilot_native_ctx_mirror_context() &&
             (pilot_native_ctx_mirror_valid() || pilot_native_ctx_mirror_attach(c))) {
    pilot_native_output_state_fill(&o);
    captured = 1;
  }
  // An extended state does not fit this record, so the copy is given back and the context is asked
  // instead.
  if (captured && !o.extended) {
    std::memcpy(b->targets, o.targets, sizeof b->targets);
    b->depth_view = o.depth_view;
    b->blend = o.blend;
    b->depth_stencil = o.depth_stencil;
    b->blend_desc = o.blend_desc;
    b->depth_desc = o.depth_desc;
    std::memcpy(b->inputs, o.pixel_resources, sizeof b->inputs);
    std::memcpy(b->viewports, o.viewports, sizeof b->viewports);
    std::memcpy(b->scissors, o.scissors, sizeof b->scissors);
    b->viewport_count = o.viewport_count;
    b->scissor_count = o.scissor_count;
    b->from_mirror = 1;
    b->borrowed = o.borrowed;
  } else {
    if (captured) pilot_native_output_state_release(&o);
    // These getters add references, so the binding owns what it receives and borrowed stays 0.
    c->OMGetRenderTargets(8, b->targets, &b->depth_view);
    c->PSGetShaderResources(0, 5, b->inputs);
    UINT n = 16;
    c->RSGetViewports(&n, b->viewports);
    b->viewport_count = n;
    // The first call replaced n with the number of viewports. Without the reset, one viewport
    // would limit the scissor query to one rectangle.
    n = 16;
    c->RSGetScissorRects(&n, b->scissors);
    b->scissor_count = n;
  }

  // Planes of the bound targets.
  pilot_native_admission_entry *ce = nullptr, *de = nullptr;
  ID3D11Resource *cr = nullptr, *dr = nullptr;
  int co = 0, dow = 0;
  // Drops the two resources on each return path, including the skips. It holds references to the
  // variables because they are filled only after it is built.
  struct temporaries {
    ID3D11Resource*& cr;
    int& co;
    ID3D11Resource*& dr;
    int& dow;
    ~temporaries() {
      gfx::drop_resource(cr, co);
      gfx::drop_resource(dr, dow);
    }
  } hold{cr, co, dr, dow};
  b->colour_plane = gfx::plane_of_view(b->targets[0], 1, &ce, &cr, &co);
  b->depth_plane = gfx::plane_of_view(b->depth_view, 2, &de, &dr, &dow);
  if (b->depth_view) {
    if (de) {
      b->depth_format = de->desc.depth.Format;
    } else {
      D3D11_DEPTH_STENCIL_VIEW_DESC v{};
      b->depth_view->GetDesc(&v);
      b->depth_format = v.Format;
    }
  }

  // Depth requirement. Without a bound depth view nothing is tested.
  if (b->depth_view) {
    if (b->from_mirror) {
      // Bit 2 for the depth test and bit 4 for stencil, so both together need 6. A null state
      // object means the D3D11 default, with depth on and stencil off, hence 2.
      b->depth_requirement =
          b->depth_stencil ? (b->depth_desc.DepthEnable ? 2 : 0) | (b->depth_desc.StencilEnable ? 4 : 0) : 2;
    } else {
      ID3D11DepthStencilState* state = nullptr;
      UINT reference = 0;
      c->OMGetDepthStencilState(&state, &reference);
      if (state) {
        D3D11_DEPTH_STENCIL_DESC d{};
        pilot_native_admission_depth_stencil_desc(state, &d);
        state->Release();
        b->depth_requirement = (d.DepthEnable ? 2 : 0) | (d.StencilEnable ? 4 : 0);
      } else {
        b->depth_requirement = 2;
      }
    }
  }

  // Checked after the planes are resolved, so that skip can mark the planes of the bound targets
  // as stale.
  for (int32_t s = 1; s < 8; ++s)
    if (b->targets[s]) return gfx::skip(b, gfx::kMrt, s, nullptr, 0, E_NOTIMPL);

  pilot_native_plane* cp = b->colour_plane;
  pilot_native_plane* dp = b->depth_plane;
  const uint32_t need = b->depth_requirement;
  // The depth plane and its view, once the colour checks (if any) passed.
  const auto check_depth = [&](bool with_colour) -> int32_t {
    D3D11_TEXTURE2D_DESC shape{};
    HRESULT hr;
    if (de) {
      hr = de->shape;
      shape = de->texture;
    } else {
      hr = pilot_native_view_shape(dr, &shape);
    }
    if (FAILED(hr)) return gfx::skip(b, gfx::kDepthShape, -1, nullptr, 0, hr);
    const uint32_t contract = de ? de->contract : gfx::contract_of(2, b->depth_view, dp->enhanced_depth);
    // The plane must have separate native and enhanced textures, or the replica would draw over
    // the title's own image. Its recorded native size must also match the texture that is bound
    // now.
    if (!dp->native_texture || !dp->enhanced_texture || dp->native_texture == dp->enhanced_texture ||
        !dp->enhanced_depth || dp->native_width != shape.Width || dp->native_height != shape.Height ||
        !dp->enhanced_width || !dp->enhanced_height || !contract)
      return gfx::skip(b, gfx::kDepthContract, -1, nullptr, 0, S_OK);
    // Stored in the binding before the coverage checks, so that a skip from here on releases the
    // reference.
    dp->enhanced_depth->AddRef();
    b->enhanced_depth = dp->enhanced_depth;
    if (with_colour) {
      if (dp->native_width < cp->native_width || dp->native_height < cp->native_height)
        return gfx::skip(b, gfx::kNativeDepthCoverage, -1, nullptr, 0, S_OK);
      if (dp->enhanced_width < cp->enhanced_width || dp->enhanced_height < cp->enhanced_height)
        return gfx::skip(b, gfx::kEnhancedDepthCoverage, -1, nullptr, 0, S_OK);
      // Compares the two scale factors by cross-multiplying in 64 bits, which avoids rounding.
      // Colour 640 to 1280 and depth 1024 to 2048 match, as 640 * 2048 = 1280 * 1024. Unequal
      // scales would put depth samples under the wrong colour pixels.
      if (uint64_t(cp->native_width) * dp->enhanced_width != uint64_t(cp->enhanced_width) * dp->native_width ||
          uint64_t(cp->native_height) * dp->enhanced_height != uint64_t(cp->enhanced_height) * dp->native_height)
        return gfx::skip(b, gfx::kGridMismatch, -1, nullptr, 0, S_OK);
    }
    return 0;
  };

  if (cp) {
    if (need && !dp) return gfx::skip(b, gfx::kMissingDepth, -1, nullptr, 0, S_OK);
    if (!(cp->valid_mask & 1)) return gfx::skip(b, gfx::kColourValid, -1, nullptr, 0, S_OK);
    // Each aspect the draw uses must be valid: a need of 6 against a mask of 2 is skipped.
    if (need && (dp->valid_mask & need) != need) return gfx::skip(b, gfx::kDepthRequired, -1, nullptr, 0, S_OK);
    D3D11_TEXTURE2D_DESC shape{};
    HRESULT hr;
    if (ce) {
      hr = ce->shape;
      shape = ce->texture;
    } else {
      hr = pilot_native_view_shape(cr, &shape);
    }
    if (FAILED(hr)) return gfx::skip(b, gfx::kColourShape, -1, nullptr, 0, hr);
    const uint32_t contract = ce ? ce->contract : gfx::contract_of(1, b->targets[0], cp->enhanced_target);
    if (!cp->native_texture || !cp->enhanced_texture || cp->native_texture == cp->enhanced_texture ||
        !cp->enhanced_target || cp->native_width != shape.Width || cp->native_height != shape.Height ||
        !cp->enhanced_width || !cp->enhanced_height || !contract)
      return gfx::skip(b, gfx::kColourContract, -1, nullptr, 0, S_OK);
    cp->enhanced_target->AddRef();
    b->enhanced_target = cp->enhanced_target;
    // When the draw uses neither depth nor stencil, the enhanced depth stays null and the replica
    // is bound with colour alone.
    if (dp && need)
      if (const int32_t r = check_depth(true); r != 0) return r;
  } else {
    if (!dp || !need) {
      const int32_t r = gfx::skip(b, gfx::kNoPairedOutput, -1, nullptr, 0, S_OK);
      return r;
    }
    // A colour target without a plane cannot be replicated, yet the draw may still write depth, so
    // this reason lets the depth plane be marked stale.
    if (b->targets[0]) return gfx::skip(b, gfx::kMissingColour, -1, nullptr, 0, S_OK);
    if ((dp->valid_mask & need) != need) return gfx::skip(b, gfx::kDepthRequired, -1, nullptr, 0, S_OK);
    if (const int32_t r = check_depth(false); r != 0) return r;
  }

  // Pixel inputs 0..4.
  for (int32_t s = 0; s < 5; ++s) {
    ID3D11ShaderResourceView* v = b->inputs[s];
    if (!v) continue;
    pilot_native_admission_entry* ie = nullptr;
    ID3D11Resource* ir = nullptr;
    int io = 0;
    pilot_native_plane* ip = gfx::plane_of_view(v, 3, &ie, &ir, &io);
    gfx::drop_resource(ir, io);
    if (!ip) {
      // An input without a plane is sampled from the title's own texture.
      b->substitutes[s] = v;
      b->substitute_not_owned |= 1u << s;
      continue;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC vd{};
    if (ie)
      vd = ie->desc.input;
    else
      v->GetDesc(&vd);
    const uint32_t aspect = gfx::input_aspect(vd.Format, ip);
    if ((ip->valid_mask & aspect) != aspect) return gfx::skip(b, gfx::kInputValid, s, ip, aspect, S_OK);
    ID3D11ShaderResourceView* sub = nullptr;
    if (ie && ie->input_view) {
      sub = ie->input_view;
      sub->AddRef();
    } else {
      const HRESULT hr = pilot_native_plane_input_view(ip, v, &sub);
      if (FAILED(hr)) return gfx::skip(b, gfx::kInputFailure, s, ip, aspect, hr);
      if (!sub) return gfx::skip(b, gfx::kInputNull, s, ip, aspect, S_OK);
      if (ie) {
        // One reference is for the binding and one for the entry, which then serves later draws
        // directly.
        sub->AddRef();
        ie->input_view = sub;
      }
    }
    // Stored before the alias check, so that a skip releases it.
    b->substitutes[s] = sub;
    ID3D11Texture2D* t = gfx::texture_of(sub);
    // A texture cannot be read and written in the same draw, and D3D11 would unbind one of the two
    // uses. The depth texture counts only if its view is going to be bound.
    if ((cp && t == cp->enhanced_texture) || (b->enhanced_depth && dp && t == dp->enhanced_texture))
      return gfx::skip(b, gfx::kInputAlias, s, ip, aspect, S_OK);
  }
  b->binding_reuse = gfx::binding_reuse_on() ? 1 : 0;
  for (uint32_t s = 0; s < 5; ++s) b->substitutes_differ |= b->substitutes[s] != b->inputs[s];

  // Viewports and scissors at the plane's scale.
  const pilot_native_plane* scale = cp ? cp : dp;
  const double sx = double(scale->enhanced_width) / double(scale->native_width);
  const double sy = double(scale->enhanced_height) / double(scale->native_height);
  for (uint32_t i = 0; i < b->viewport_count; ++i) {
    const D3D11_VIEWPORT& v = b->viewports[i];
    b->scaled_viewports[i] = {float(double(v.TopLeftX) * sx),
                              float(double(v.TopLeftY) * sy),
                              float(double(v.Width) * sx),
                              float(double(v.Height) * sy),
                              v.MinDepth,
                              v.MaxDepth};
  }
  const int64_t ew = scale->enhanced_width, eh = scale->enhanced_height;
  const int64_t nw = scale->native_width, nh = scale->native_height;
  // Integer division in C++ cuts toward zero, so negative values need their own branch: -5 by 2
  // gives -3 here, not -2.
  const auto floor_div = [](int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
  const auto ceil_div = [&](int64_t a, int64_t d) { return -floor_div(-a, d); };
  for (uint32_t i = 0; i < b->scissor_count; ++i) {
    const D3D11_RECT& r = b->scissors[i];
    // Left and top round down, right and bottom round up, so partly covered pixels stay inside. At
    // 640 to 960, a span from 1 to 3 becomes 1.5 to 4.5 and is stored as 1 to 5.
    const int64_t v[4] = {floor_div(int64_t(r.left) * ew, nw), floor_div(int64_t(r.top) * eh, nh),
                          ceil_div(int64_t(r.right) * ew, nw), ceil_div(int64_t(r.bottom) * eh, nh)};
    for (int64_t x : v)
      if (x < INT32_MIN || x > INT32_MAX) return gfx::skip(b, gfx::kScissorOverflow, int32_t(i), nullptr, 0, S_OK);
    b->scaled_scissors[i] = {LONG(v[0]), LONG(v[1]), LONG(v[2]), LONG(v[3])};
  }

  if (mode == 1) {
    ID3D11ShaderResourceView* none[5] = {};
    const bool rebind = !b->binding_reuse || b->substitutes_differ;
    // Empties the inputs before the outputs change, so that no texture is still bound as input
    // when it becomes a target.
    if (!b->binding_reuse) pilot_native_ctx_PSSetShaderResources(c, 0, 5, none);
    ID3D11RenderTargetView* target = b->enhanced_target;
    pilot_native_ctx_OMSetRenderTargets(c, target ? 1 : 0, target ? &target : nullptr, b->enhanced_depth);
    // Follows the target change, because D3D11 refuses an input whose texture is still bound for
    // output. With reuse on and equal views, the slots already hold the right inputs.
    if (rebind) pilot_native_ctx_PSSetShaderResources(c, 0, 5, b->substitutes);
    pilot_native_ctx_RSSetViewports(c, b->viewport_count, b->scaled_viewports);
    pilot_native_ctx_RSSetScissorRects(c, b->scissor_count, b->scaled_scissors);
    b->applied = 1;
  }
  b->prepared = 1;
  return 0;
}

// Ends a prepared binding in either mode. When nothing was applied it only releases the
// references.
void pilot_native_draw_restore(pilot_native_draw_binding* b) {
  if (!b) return;
  if (b->applied) {
    ID3D11DeviceContext* c = b->context;
    ID3D11ShaderResourceView* none[5] = {};
    if (!b->binding_reuse) pilot_native_ctx_PSSetShaderResources(c, 0, 5, none);
    // Sets the full eight slots and the title's depth view before the inputs come back, so the
    // enhanced targets are no longer bound by then.
    pilot_native_ctx_OMSetRenderTargets(c, 8, b->targets, b->depth_view);
    if (!b->binding_reuse || b->substitutes_differ) pilot_native_ctx_PSSetShaderResources(c, 0, 5, b->inputs);
    pilot_native_ctx_RSSetViewports(c, b->viewport_count, b->viewports);
    pilot_native_ctx_RSSetScissorRects(c, b->scissor_count, b->scissors);
  }
  pilot_native_draw_release(b);
}

// With epochs on, the draw is first prepared in mode 0 and offered to the epoch; if recording is
// refused, it is prepared afresh in mode 1 and drawn at once. A failed mode 0 preparation ends the
// replay without a second try.
void pilot_native_enhanced_replay(uint32_t count, uint32_t start, int32_t base_vertex, uint32_t indexed) {
  if (!pilot_native_planes_on() || !pilot_native_plan_enhanced() || g.replaying) {
    std::memset(g.extents, 0, sizeof g.extents);
    return;
  }
  g.replaying = 1;
  const auto done = [] {
    g.replaying = 0;
    std::memset(g.extents, 0, sizeof g.extents);
  };
  if (pilot_native_render_epoch_enabled()) {
    pilot_native_draw_binding b{};
    if (pilot_native_draw_prepare(&b, 0) != 0) {
      // Draws recorded earlier are flushed even though this one is skipped.
      pilot_native_epoch_flush_if_pending();
      done();
      return;
    }
    const int recorded = pilot_native_epoch_record(&b, count, start, base_vertex, indexed);
    pilot_native_draw_restore(&b);
    if (recorded) {
      done();
      return;
    }
    // Flushed before the immediate draw below, so that the earlier recorded draws keep their place
    // ahead of it.
    pilot_native_epoch_flush_if_pending();
  } else {
    pilot_native_epoch_flush_if_pending();
  }
  pilot_native_draw_binding b{};
  if (pilot_native_draw_prepare(&b, 1) == 0) {
    // Only outputs, pixel inputs, viewports and scissors were replaced. Shaders, buffers and the
    // remaining state are still the title's, so the same arguments repeat the same draw.
    if (indexed)
      b.context->DrawIndexed(count, start, base_vertex);
    else
      b.context->Draw(count, start);
    pilot_native_draw_restore(&b);
  }
  done();
}

}  // extern "C"

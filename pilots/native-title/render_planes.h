// Render planes: the enhanced twins of the title's targets, their links to
// host textures, the bindings of a replica draw, and the planes of copies
// and of the radial blur.
#pragma once

#include <cstdint>

#include "d3d11.h"

extern "C" {

struct pilot_gfx_image_record;
struct rhi_rect;
struct rhi_shader;
struct rhi_texture;
struct rhi_view;

// The enhanced twin of a title render target or depth surface: a texture of
// the same format at the render plan's size. The title's own texture stays
// the canonical image; replicas of its draws write the plane.
struct pilot_native_plane_input {
  ID3D11ShaderResourceView* view;  // referenced
  D3D11_SHADER_RESOURCE_VIEW_DESC desc;
  pilot_native_plane_input* next;
};
struct pilot_native_plane {
  ID3D11Texture2D* native_texture;    // referenced
  ID3D11Texture2D* enhanced_texture;  // referenced
  ID3D11RenderTargetView* enhanced_target;
  ID3D11DepthStencilView* enhanced_depth;
  uint32_t enhanced_width, enhanced_height;
  uint32_t native_width, native_height;
  uint32_t references;
  uint32_t valid_mask;  // bit 0 colour, 1 depth, 2 stencil hold enhanced contents
  uint32_t coherent;    // 1 while the enhanced contents match the native ones
  uint64_t estimated_bytes;
  rhi_texture* backend_texture;  // made by users, released with the plane
  rhi_view* backend_view;
  pilot_native_plane_input* inputs;  // cached shader-resource views of the plane
};

// Ties one host texture to one plane.
struct pilot_native_admission_entry;
struct pilot_native_plane_link {
  ID3D11Resource* resource;   // referenced
  pilot_native_plane* plane;  // referenced
  uint32_t references;        // 0xFFFFFFFF saturated
  pilot_native_admission_entry* entries;
  uint32_t entry_count;
  pilot_native_plane_link* next;
};

// One replica's bindings: the title's own, their enhanced substitutes and
// the viewports and scissors scaled to the plane.
struct pilot_native_draw_binding {
  ID3D11DeviceContext* context;
  ID3D11RenderTargetView* targets[8];
  ID3D11RenderTargetView* enhanced_target;  // owned
  ID3D11DepthStencilView* depth_view;
  ID3D11DepthStencilView* enhanced_depth;  // owned
  ID3D11DepthStencilState* depth_stencil;  // captured from the mirror only
  ID3D11BlendState* blend;                 // captured from the mirror only
  D3D11_BLEND_DESC blend_desc;
  D3D11_DEPTH_STENCIL_DESC depth_desc;
  ID3D11ShaderResourceView* inputs[5];
  ID3D11ShaderResourceView* substitutes[5];
  D3D11_VIEWPORT viewports[16];
  D3D11_RECT scissors[16];
  D3D11_VIEWPORT scaled_viewports[16];
  D3D11_RECT scaled_scissors[16];
  pilot_native_plane* colour_plane;  // not owned
  pilot_native_plane* depth_plane;   // not owned
  // [0..7] target s written, [8] depth aspects written (2 depth, 4 stencil),
  // [9] aspects of the depth view's format, [10] aspects tested, [11] any.
  uint32_t facts[12];
  uint32_t facts_computed;
  uint32_t viewport_count, scissor_count;
  uint32_t applied, prepared;
  uint32_t depth_requirement;
  uint32_t binding_reuse, substitutes_differ, substitute_not_owned, from_mirror, borrowed;
  uint32_t depth_format;
};

// Raised whenever an enhanced plane may have missed a draw; presentation
// reads and clears it.
extern uint32_t pilot_native_enhanced_degraded;

// PLOV_PILOT_NATIVE_RENDER_PLANES (on unless "0") and the render plan's
// enhancement (resolution not 0 or supersampling not 1).
int pilot_native_planes_on();
int pilot_native_plan_enhanced();
// PLOV_PILOT_NATIVE_ADMISSION_CACHE (on when unset or "1").
int pilot_native_admission_cache_on();

// A plane of width x height for the texture, admitted against the memory
// budget: one reference, or none (refused, said on standard error).
pilot_native_plane* pilot_native_plane_create(ID3D11Texture2D* native, uint32_t width, uint32_t height);
void pilot_native_plane_retain(pilot_native_plane* plane);
void pilot_native_plane_release(pilot_native_plane* plane);  // frees at 0
void pilot_native_plane_free(pilot_native_plane* plane);
uint64_t pilot_native_plane_total_bytes();
// Host memory the conservative estimate reads when the adapter reports no
// video memory: 1 with the available physical bytes. None restores the
// host's own memory status.
void pilot_native_plane_set_memory_reader(int (*reader)(uint64_t* available_physical));
// The enhanced contents follow a native copy from source to destination:
// 1 carried over, 0 not (the destination plane is then stale).
int pilot_native_plane_copy(ID3D11Texture2D* destination, ID3D11Texture2D* source);
void pilot_native_admission_depth_stencil_desc(ID3D11DepthStencilState* state, D3D11_DEPTH_STENCIL_DESC* out);
const uint32_t* pilot_native_admission_output_facts(pilot_native_draw_binding* binding);
// A title clear of the bound views repeated in their planes (rect in the
// native grid).
void pilot_gfx_clear_plane(ID3D11RenderTargetView* colour_view, ID3D11DepthStencilView* depth_view, uint32_t flags,
                           uint32_t colour, uint32_t stencil, const rhi_rect* rect, float depth);
// The presented scene's coherent plane in place of the source: 1 replaced
// (view and size), 0 the canonical image stays (the frame is degraded).
int pilot_native_present_source(rhi_view** source, uint32_t* width, uint32_t* height);
// The last presented frame missed enhanced work: the degraded flag had been
// raised since the presentation before it (presentation takes and clears the
// flag), or the plane could not stand in for the scene.
extern uint32_t pilot_native_frame_degraded;
// Empties the blend and depth-stencil description caches.
void pilot_native_admission_caches_release();

// Links: the link of a texture to a plane (one more reference), its release,
// and the plane whose link holds a resource (none without one).
pilot_native_plane_link* pilot_native_plane_link_acquire(ID3D11Texture2D* texture, pilot_native_plane* plane);
void pilot_native_plane_link_release(pilot_native_plane_link* link);
void pilot_native_plane_link_free(pilot_native_plane_link* link);
pilot_native_plane_link* pilot_native_plane_links();
pilot_native_plane* pilot_native_plane_of(ID3D11Resource* resource);
// Gives a target image its plane at the plan's size for its logical size,
// the native image scaled into a colour plane.
void pilot_native_plane_select(pilot_gfx_image_record* image, ID3D11Texture2D* texture, uint32_t logical_width,
                               uint32_t logical_height);
int pilot_native_plane_expand(pilot_native_plane* plane);
// One expansion shader (stage 0 vertex, 1 pixel), or none with the compiler's
// text printed; the expansion's objects go at device close.
rhi_shader* pilot_native_expansion_shader(uint32_t stage, const char* entry, const char* target);
void pilot_native_plane_expansion_release();
// After an upload into a target image: its plane is stale; a colour plane is
// expanded again from the new native image (colour nonzero).
void pilot_native_plane_after_upload(pilot_gfx_image_record* image, int colour);
// Drops the image's plane link (the image record is going).
void pilot_native_image_plane_drop(pilot_gfx_image_record* image);
// The plane's contents at the enhanced size as 32-bit texels (colour planes).
HRESULT pilot_native_plane_read(pilot_native_plane* plane, void* out, uint64_t capacity);
// Device close: every link, plane and cache goes.
void pilot_native_planes_release_all();
// A texture holding a copy of a render target, with a plane of its own that
// follows the source's plane: after each native copy (source, the target
// copied), the source plane's image is copied into it, the plane made first
// or again when the size changed. Without a usable source plane the link
// goes and the frame is degraded.
struct pilot_native_copy_plane {
  pilot_native_plane_link* link;
};
void pilot_native_copy_plane_follow(pilot_native_copy_plane* copy_plane, ID3D11Texture2D* copy,
                                    ID3D11Texture2D* source);
void pilot_native_copy_plane_release(pilot_native_copy_plane* copy_plane);
// The radial blur on the scene's plane: with planes on and an enhanced plan,
// a colour-valid scene plane of the copy's logical size gets the blur too.
// begin copies the plane into the copy's plane and gives the views and size
// to draw with (1), or 0 (the frame degraded when the plane could not serve);
// end marks the plane valid again and drops the target view.
struct pilot_native_radial_plane {
  pilot_native_plane* plane;
  rhi_view* image;   // the copy's plane, to sample
  rhi_view* target;  // the scene plane's target
  uint32_t width, height;
};
int pilot_native_radial_plane_begin(rhi_texture* scene, rhi_texture* copy, pilot_native_copy_plane* binding,
                                    pilot_native_radial_plane* out);
void pilot_native_radial_plane_end(pilot_native_radial_plane* radial_plane);

}  // extern "C"

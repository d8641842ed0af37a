// Whole writes of dynamic constant buffers. The shader stages refill their
// constant blocks before every draw, mostly with the bytes they wrote the
// last time; a discard then renames the buffer and every descriptor naming it
// changes. A map with discard hands out a host copy instead, and the unmap
// writes the buffer only when the copy differs from what the buffer's current
// version holds, so an unchanged block costs a compare and nothing more.
#include <cstring>
#include <new>
#include <utility>

#include "pilots/native-title/buffer_versions.h"
#include "pilots/native-title/mod_services.h"
#include "pilots/native-title/renderer_table.h"
#include "pilots/native-title/d3d11_backend.h"

struct rhi_constant_shadow {
  uint32_t bytes;
  bool known;   // `held` is what the buffer's current version holds
  bool mapped;  // `scratch` is out with a caller
  uint8_t* scratch;
  uint8_t* held;
  uint8_t* memory;  // both halves
};

namespace gfx {

void constant_shadow_create(rhi_buffer* b) {
  const rhi_buffer_description& d = b->description;
  if (d.usage != D3D11_USAGE_DYNAMIC || d.bind_flags != D3D11_BIND_CONSTANT_BUFFER || d.byte_width == 0 ||
      d.byte_width > 65536)
    return;
  auto* s = new (std::nothrow) rhi_constant_shadow{d.byte_width, false, false, nullptr, nullptr, nullptr};
  if (!s) return;
  s->memory = new (std::nothrow) uint8_t[2 * size_t(d.byte_width)]();
  if (!s->memory) {
    delete s;
    return;
  }
  s->scratch = s->memory;
  s->held = s->memory + d.byte_width;
  b->shadow = s;
}

void constant_shadow_release(rhi_buffer* b) {
  if (!b->shadow) return;
  delete[] b->shadow->memory;
  delete b->shadow;
  b->shadow = nullptr;
}

void constant_shadow_forget(rhi_buffer* b) {
  if (b && b->shadow) b->shadow->known = false;
}

void* constant_shadow_map(rhi_buffer* b, uint32_t type) {
  rhi_constant_shadow* s = b->shadow;
  if (!s) return nullptr;
  if (type != D3D11_MAP_WRITE_DISCARD) {
    s->known = false;  // written in place through the native map
    return nullptr;
  }
  // As with a discard, the bytes handed out are undefined until written.
  s->mapped = true;
  return s->scratch;
}

bool constant_shadow_unmap(rhi_buffer* b) {
  rhi_constant_shadow* s = b->shadow;
  if (!s || !s->mapped) return false;
  s->mapped = false;
  if (s->known && std::memcmp(s->scratch, s->held, s->bytes) == 0) return true;
  D3D11_MAPPED_SUBRESOURCE m{};
  if (FAILED(pilot_native_cb_version_map(b, d3d11.context, D3D11_MAP_WRITE_DISCARD, &m)) || !m.pData) {
    s->known = false;
    pilot_gfx_stop("shader constant upload failed");
  }
  std::memcpy(m.pData, s->scratch, s->bytes);
  d3d11.context->Unmap(b->native, 0);
  pilot_native_cb_version_touch(b);
  std::swap(s->scratch, s->held);
  s->known = true;
  return true;
}

}  // namespace gfx

// Presentation surfaces (see d3d8.h): guest headers in one page, storage
// only in the backend, and reference counts kept equal in the header, the
// layer and the backend.
#include <initializer_list>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {

// Both globals hold guest header addresses, with 0 for none. pilot_d3d_project_surfaces copies
// them into the device structure, so a change here stays unseen by the title until that function
// runs.
uint32_t g_bound_target = 0;
uint32_t g_bound_depth = 0;

namespace {

uint32_t g_page = 0;
// Start of each surface's reserved storage, 0 where the surface is absent. An entry must follow
// its header's data word, because the release paths free by this table and not by the header.
uint32_t g_reserved[4] = {};
// The count last agreed with the backend. The title's header can be ahead of or behind it until
// the next sync or reference call.
uint32_t g_counts[4] = {};

constexpr uint32_t COMMON_BASE = 0x010D0000u;  // type 5, one binding, library-created

struct surface_size {
  uint32_t width, height, pitch;
};

// Only surfaces 0 and 2 double under 0x2222; 1 and 3 keep the descriptor's size. Surface 2 takes 4
// bytes a pixel whatever the format. The pitch rounds up to 64: 650 pixels in format 17 need 1300
// bytes, and (1300 + 63) / 64 * 64 gives 1344.
surface_size size_of(uint32_t index, const pilot_d3d_descriptor& d) {
  const uint32_t scale = (index == 0 || index == 2) && d.multisample == 0x2222 ? 2 : 1;
  const uint32_t width = d.width * scale, height = d.height * scale;
  const uint32_t bpp = index == 2 ? 4 : (d.format == 17 ? 2 : 4);
  const uint32_t pitch = (bpp * width + 63) / 64 * 64;
  return {width, height, pitch};
}

uint32_t format_word(uint32_t index, uint32_t format) {
  if (index == 2) return 0x00012E21u;
  if (format == 17) return 0x00011121u;
  if (format == 18 || format == 6) return 0x00011221u;
  return 0x00011E21u;
}

// Steps the backend's count from the layer's count to `target`.
uint32_t step_backend(uint32_t index, uint32_t target, const char* message, uint32_t value) {
  uint32_t count = g_counts[index];
  while (count != target) {
    const int up = target > count;
    const uint32_t expect = up ? count + 1 : count - 1;
    // The backend must answer every single step with exactly the next number. From 1 to a target
    // of 3 it is called twice and has to return 2, then 3. g_counts is left for the caller to
    // update.
    if (g_services.surface_reference(index, up) != expect) pilot_stop(message, value);
    count = expect;
  }
  return count;
}

}  // namespace

void surfaces_release_fresh(uint32_t fresh[4]);

void surfaces_release() {
  for (uint32_t i = 0; i < 4; ++i) {
    if (!g_reserved[i]) continue;
    uint32_t base = g_reserved[i], size = 0;
    if (pilot_vm_decommit(&base, &size, 0x8000) != 0) pilot_stop("surface VA release failed", i);
    // Zeroed once released, so a second call finds nothing to free.
    g_reserved[i] = 0;
    g_counts[i] = 0;
  }
  if (g_page) {
    uint32_t base = g_page, size = 0;
    if (pilot_vm_decommit(&base, &size, 0x8000) != 0) pilot_stop("surface headers release failed", 0);
    g_page = 0;
  }
  g_bound_target = g_bound_depth = 0;
}

// The two-buffer flip of a swap: surfaces 1 and 3 exchange their storage
// (data and lock words) and their address reservations.
void surfaces_flip_two_buffer() {
  // Headers are 32 bytes apart, so these are surfaces 1 and 3. Their format and size words need no
  // exchange, since size_of gives both the same dimensions, and the reference counts in word 0
  // stay with their headers.
  const uint32_t one = g_page + 32, three = g_page + 96;
  for (uint32_t word : {4u, 8u}) {
    const uint32_t a = ld32(one + word);
    st32(one + word, ld32(three + word));
    st32(three + word, a);
  }
  // Without this exchange g_reserved would no longer match the data words, and a later release by
  // index would free the other surface's range.
  const uint32_t r = g_reserved[1];
  g_reserved[1] = g_reserved[3];
  g_reserved[3] = r;
}

// Display reset, first half: reserves (without access) fresh storage ranges
// for every surface the new parameters have: 0, 1, 2 with an automatic depth
// buffer and 3 in the two-buffer arrangement. False, with nothing kept,
// when a reservation fails.
bool surfaces_reserve_fresh(const pilot_d3d_descriptor& d, uint32_t fresh[4]) {
  const uint32_t mask = 3u | (d.auto_depth ? 4u : 0u) | (d.arrangement == 2 ? 8u : 0u);
  for (uint32_t i = 0; i < 4; ++i) {
    // Zero marks an absent surface, for which surfaces_adopt_fresh clears the header instead of
    // writing one.
    fresh[i] = 0;
    if (!(mask >> i & 1)) continue;
    const surface_size s = size_of(i, d);
    uint32_t at = 0, bytes = s.pitch * s.height;
    if (pilot_vm_commit_budgeted(&at, 0, &bytes, 0x2000, 1) != 0 || at == 0) {
      surfaces_release_fresh(fresh);
      return false;
    }
    fresh[i] = at;
  }
  return true;
}

// Meant for ranges not yet adopted: surfaces_adopt_fresh copies the addresses into g_reserved but
// leaves this array unchanged, so calling this afterwards would free storage in use.
void surfaces_release_fresh(uint32_t fresh[4]) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (!fresh[i]) continue;
    uint32_t base = fresh[i], size = 0;
    if (pilot_vm_decommit(&base, &size, 0x8000) != 0) pilot_stop("failed reset reservation cleanup", i);
    fresh[i] = 0;
  }
}

// Second half: the old reservations go, and the headers are written over the
// fresh ones as at creation, with the layer's reference counts cleared.
void surfaces_adopt_fresh(const pilot_d3d_descriptor& d, const uint32_t fresh[4]) {
  for (uint32_t i = 0; i < 4; ++i) {
    if (g_reserved[i]) {
      uint32_t base = g_reserved[i], size = 0;
      if (pilot_vm_decommit(&base, &size, 0x8000) != 0) pilot_stop("reset surface VA release failed", i);
    }
    g_reserved[i] = fresh[i];
    // step_backend will count up from this 0, so the backend's own count has to start again from 0
    // too.
    g_counts[i] = 0;
    // The header page itself survives a reset, so header addresses already held elsewhere stay
    // valid and only the words behind them change.
    const uint32_t header = g_page + 32 * i;
    if (!fresh[i]) {
      std::memset(pilot_guest_ptr(header), 0, PILOT_D3D_SURFACE_HEADER_BYTES);
      continue;
    }
    const surface_size s = size_of(i, d);
    // The low half of the first word starts at zero references. The fifth packs width - 1, height
    // - 1 and pitch / 64 - 1: 640x480 with a pitch of 2560 gives 639 | 479 << 12 | 39 << 24, or
    // 0x271DF27F.
    const uint32_t words[6] = {COMMON_BASE,
                               fresh[i],
                               0,
                               format_word(i, d.format),
                               (s.width - 1) | (s.height - 1) << 12 | (s.pitch / 64 - 1) << 24,
                               0};
    std::memcpy(pilot_guest_ptr(header), words, sizeof words);
  }
}

}  // namespace d3d8

extern "C" {

// Bit i stands for surface i, and 0 and 1 are always present. An automatic depth buffer together
// with arrangement 2 gives 15; neither gives 3.
uint32_t pilot_d3d_surface_mask() {
  pilot_d3d_descriptor d;
  pilot_d3d_current_descriptor(&d);
  return 3u | (d.auto_depth ? 4u : 0u) | (d.arrangement == 2 ? 8u : 0u);
}

// Gives an address even for an absent surface, whose header is all zero; callers that care test
// the mask.
uint32_t pilot_d3d_surface_header(uint32_t index) { return d3d8::g_page ? d3d8::g_page + 32 * index : 0; }

uint32_t pilot_d3d_surface_index(uint32_t header) {
  using namespace d3d8;
  // The lower bound is tested before the unsigned subtraction can wrap. Four headers of 32 bytes
  // make 128, and an offset such as 40 fails the remainder test.
  if (!g_page || header < g_page || header - g_page >= 128 || (header - g_page) % 32 != 0)
    pilot_stop("unowned graphics surface", header);
  const uint32_t index = (header - g_page) / 32;
  if (!(pilot_d3d_surface_mask() >> index & 1)) pilot_stop("absent presentation surface", header);
  return index;
}

uint32_t pilot_d3d_surface_reference(uint32_t index, int add) {
  using namespace d3d8;
  if (index > 3 || !(pilot_d3d_surface_mask() >> index & 1)) pilot_stop("invalid owned surface index", index);
  const uint32_t header = pilot_d3d_surface_header(index);
  const uint32_t common = ld32(header);
  const uint32_t count = common & 0xFFFF;
  if ((common & 0xFFFF0000u) != COMMON_BASE) pilot_stop("invalid inline surface reference", 1);
  if (g_counts[index] > 0xFFFF) pilot_stop("invalid inline surface reference", 2);
  // Counting past 0xFFFF would carry into the upper half that must equal COMMON_BASE, and counting
  // below 0 would wrap.
  if (add && count == 0xFFFF) pilot_stop("invalid inline surface reference", 3);
  if (!add && count == 0) pilot_stop("invalid inline surface reference", 4);
  // Catches up with changes made directly in the header before applying this one. With 3 in the
  // header and 1 in g_counts, an add steps the backend to 2 and 3, then the call below takes it to
  // 4.
  step_backend(index, count, "invalid inline surface reference", 5);
  const uint32_t result = add ? count + 1 : count - 1;
  if (g_services.surface_reference(index, add) != result) pilot_stop("invalid inline surface reference", 5);
  g_counts[index] = result;
  st32(header, COMMON_BASE | result);
  return result;
}

void pilot_d3d_sync_surface_references() {
  using namespace d3d8;
  const uint32_t mask = pilot_d3d_surface_mask();
  if (mask != 3 && mask != 7 && mask != 11 && mask != 15) pilot_stop("invalid inline surface ownership", 2);
  const uint32_t last = mask & 8 ? 4 : 3;
  for (uint32_t i = 0; i < last; ++i) {
    const uint32_t common = ld32(pilot_d3d_surface_header(i));
    if (mask >> i & 1) {
      if ((common & 0xFFFF0000u) != COMMON_BASE) pilot_stop("invalid inline surface ownership", 1);
      if (g_counts[i] > 0xFFFF) pilot_stop("invalid inline surface ownership", 2);
      // The header's count wins: the backend is stepped to it and the layer takes the result.
      g_counts[i] = step_backend(i, common & 0xFFFF, "invalid inline surface ownership", 5);
    } else {
      // Only surface 2 can get here, as 0 and 1 always exist and 3 is visited only when present.
      // It must have no header word and no count.
      if (common != 0) pilot_stop("invalid inline surface ownership", 1);
      if (g_counts[i] != 0) pilot_stop("invalid inline surface ownership", 2);
    }
  }
}

void pilot_d3d_project_surfaces(uint32_t mode) {
  using namespace d3d8;
  const uint32_t mask = pilot_d3d_surface_mask();
  if (mask != 3 && mask != 7 && mask != 11 && mask != 15) pilot_stop("invalid presentation surface projection", mode);
  const uint32_t p = dev(DEV_SURFACE_PROJECTION);
  const bool two = mask & 8;
  // Mode 0 clears the projection, mode 1 writes the surface list and the bound pair, and any other
  // mode refreshes the bound pair alone.
  if (mode == 0) {
    std::memset(pilot_guest_ptr(p), 0, two ? PROJECTION_BYTES_THREE : PROJECTION_BYTES_TWO);
    if (!two) st32(p + PROJECTION_DEPTH_BUFFER, 0);
    return;
  }
  if (mode == 1) {
    st32(p + PROJECTION_BUFFER_COUNT, two ? 3 : 2);
    st32(p + PROJECTION_FRONT, pilot_d3d_surface_header(0));
    st32(p + PROJECTION_BACK, pilot_d3d_surface_header(1));
    if (two) st32(p + PROJECTION_THIRD, pilot_d3d_surface_header(3));
    st32(p + PROJECTION_DEPTH_BUFFER, mask & 4 ? pilot_d3d_surface_header(2) : 0);
  }
  st32(p + PROJECTION_TARGET, g_bound_target);
  st32(p + PROJECTION_DEPTH, g_bound_depth);
}

// The current descriptor must be set beforehand, as it decides which surfaces exist and how large
// they are. A failed allocation stops here, where surfaces_reserve_fresh would return false.
void pilot_d3d_reserve_surfaces() {
  using namespace d3d8;
  uint32_t base = 0, size = 0x1000;
  if (pilot_vm_commit_budgeted(&base, 0, &size, 0x3000, 4) != 0 || base == 0)
    pilot_stop("graphics surface header allocation failed", 0);
  g_page = base;
  pilot_d3d_descriptor d;
  pilot_d3d_current_descriptor(&d);
  const uint32_t mask = pilot_d3d_surface_mask();
  for (uint32_t i = 0; i < 4; ++i) {
    const uint32_t header = g_page + 32 * i;
    g_counts[i] = 0;
    if (!(mask >> i & 1)) {
      std::memset(pilot_guest_ptr(header), 0, PILOT_D3D_SURFACE_HEADER_BYTES);
      continue;
    }
    const surface_size s = size_of(i, d);
    // Reserved without access: the surface's pixels live in the backend.
    uint32_t at = 0, bytes = s.pitch * s.height;
    if (pilot_vm_commit_budgeted(&at, 0, &bytes, 0x2000, 1) != 0 || at == 0)
      pilot_stop("graphics surface address reservation failed", i);
    g_reserved[i] = at;
    const uint32_t words[6] = {COMMON_BASE,
                               at,
                               0,
                               format_word(i, d.format),
                               (s.width - 1) | (s.height - 1) << 12 | (s.pitch / 64 - 1) << 24,
                               0};
    std::memcpy(pilot_guest_ptr(header), words, sizeof words);
  }
  // Surfaces 0 and 2 start out bound with no reference taken, matching
  // pilot_d3d_set_render_target, which never counts these two. Both must be set before the
  // projection copies them.
  g_bound_target = g_page;
  g_bound_depth = mask & 4 ? g_page + 64 : 0;
  pilot_d3d_project_surfaces(1);
}

}  // extern "C"

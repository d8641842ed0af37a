// Render and texture-stage state (see d3d8.h): the layer's numbering and the
// title's, the setters that forward and mirror, the state written at device
// creation, and the deferred re-read of the title's caches before a draw.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/d3d8/layer.h"

namespace d3d8 {
namespace {

// Layer state -> title slot: identity below 82, then three shifted runs with
// gaps the title's library has no slot for.
constexpr int32_t title_slot_of(uint32_t s) {
  // Worked through: 92 maps to 82, 126 to 116, 136 to 117, 157 to 138, 159 to 139 and 165 to 145,
  // so the slots 0 to 145 are filled without a hole or a duplicate.
  if (s <= 81) return int32_t(s);
  if (s <= 91) return -1;
  if (s <= 126) return int32_t(s - 10);
  if (s <= 135) return -1;
  if (s <= 157) return int32_t(s - 19);
  if (s == 158) return -1;
  if (s <= 165) return int32_t(s - 20);
  return -1;
}
// The inverse of title_slot_of; pilot_d3d_render_state_mapping_setup checks that the two agree. A
// change to one needs the matching change in the other.
constexpr int32_t layer_state_of(uint32_t t) {
  if (t <= 81) return int32_t(t);
  if (t <= 116) return int32_t(t + 10);
  if (t <= 138) return int32_t(t + 19);
  if (t <= 145) return int32_t(t + 20);
  return -1;
}

// Both ends of the range are included.
struct initial_state {
  uint16_t first, last;
  uint32_t value;
};
constexpr uint32_t F1 = 0x3F800000u, F64 = 0x42800000u;
// No range may touch a state without a title slot. The setup loop converts the slot to unsigned
// unchecked, so a slot of -1 would write to the word just before the cache. That is why the table
// breaks off at 81, 125 and 157.
constexpr initial_state INITIAL_STATES[] = {{57, 57, 515},         {58, 58, 519},    {59, 61, 0},
                                            {62, 62, 1},           {63, 63, 0},      {64, 64, 1},
                                            {65, 65, 0},           {66, 66, 7425},   {67, 67, 16843009},
                                            {68, 69, 7680},        {70, 70, 519},    {71, 71, 0},
                                            {72, 73, 0xFFFFFFFFu}, {74, 74, 32774},  {75, 75, 0},
                                            {76, 76, 4},           {77, 81, 0},      {92, 94, 0},
                                            {95, 96, F1},          {97, 101, 0},     {102, 102, 1},
                                            {103, 103, 0},         {104, 105, 1},    {106, 106, 2},
                                            {107, 107, 1},         {108, 109, 0},    {110, 110, 2},
                                            {111, 111, 1},         {112, 115, 0},    {116, 116, F1},
                                            {117, 119, 0},         {120, 120, F1},   {121, 122, 0},
                                            {123, 123, F64},       {124, 124, 0},    {125, 125, F1},
                                            {136, 138, 0},         {139, 140, 6914}, {141, 142, 0},
                                            {143, 143, 2},         {144, 144, 0},    {145, 145, 7680},
                                            {146, 146, 2304},      {147, 147, 2305}, {148, 148, 0xFFFFFFFFu},
                                            {149, 151, 0},         {152, 152, 1},    {153, 153, 0xFFFFFFFFu},
                                            {155, 155, 0},         {156, 156, 512},  {157, 157, F1},
                                            {159, 159, 1},         {160, 160, 0},    {161, 162, 1},
                                            {163, 165, 0}};

// States handed to the backend at creation, with the values read back from the cache. None of them
// is a cache_only state, so each one does reach the backend.
constexpr uint8_t CREATION_FORWARDED[] = {57,  58,  59,  60,  61,  62,  63,  64,  66,  67, 68, 69,
                                          70,  71,  72,  73,  74,  92,  93,  94,  95,  96, 97, 102,
                                          103, 115, 138, 139, 143, 144, 145, 147, 148, 150};
// Stage states handed to the backend at creation. The cache itself receives the defaults of all
// 32.
constexpr uint8_t STAGE_FORWARDED[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  12, 14, 15,
                                       16, 18, 19, 20, 22, 23, 24, 25, 26, 27, 28, 29};

constexpr uint32_t DEFERRED_STAGE_STATES = 22;

// The default depends on the stage in three places: state 28 is the stage number itself, and stage
// 0 has 4 for state 12 and 2 for state 16 where the other stages have 1. The state must be below
// 32, the length of the table.
uint32_t default_stage_value(uint32_t stage, uint32_t state) {
  static constexpr uint32_t D[32] = {1, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 1,
                                     1, 1, 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (state == 28) return stage;
  if (stage == 0 && state == 12) return 4;
  if (stage == 0 && state == 16) return 2;
  return D[state];
}

// The deferred states as the layer last forwarded them (or, for those the
// backend does not take, last checked them): title slots 82..116 (layer
// states 92..126; 127..135 have none) and the first 22 states of each stage.
// A group's record (bit 0 render states, 1 + stage the stages) holds while
// the backend's counter of that group stays at the generation kept with it.
constexpr uint32_t DEFERRED_SLOT = 82, DEFERRED_SLOTS = 35;
struct deferred_record {
  uint64_t generation[5] = {};  // the backend's counters: render states, stages 0..3
  uint32_t render[DEFERRED_SLOTS] = {};
  uint32_t stages[4][DEFERRED_STAGE_STATES] = {};
  // One bit per group, so 31 means that all five records hold.
  uint32_t mask = 0;
};
deferred_record g_deferred;
// The title's cache as it stood at the end of creation, indexed by layer state. A deferred state
// that the backend refuses is tolerated as long as it still has this value.
uint32_t g_baseline[PILOT_D3D_RENDER_STATES] = {};

bool is_lighting(uint32_t s) { return (s >= 104 && s <= 111) || s == 113; }
bool is_point(uint32_t s) { return s == 116 || (s >= 118 && s <= 123); }
// These states are checked and stored in the title's cache but never sent to the backend by the
// setters here.
bool cache_only(uint32_t s) { return is_lighting(s) || is_point(s) || s == 114 || s == 160; }
// States 104 and 105 are switches, 0 or 1; the other lighting states allow 0 to 2.
bool lighting_ok(uint32_t s, uint32_t v) { return v <= (s == 104 || s == 105 ? 1u : 2u); }
bool point_ok(uint32_t s, uint32_t v) {
  if (s == 118 || s == 119) return v <= 1;
  const float f = bitsf(v);
  // Excludes NaN, infinities and negative sizes; zero passes.
  return std::isfinite(f) && f >= 0.0f;
}

uint32_t cache_at(uint32_t slot) { return g_layout.render_state_cache + 4 * slot; }
// A stage has 32 words, thus 128 bytes: stage 2, state 3 lies at offset 256 + 12 = 268.
uint32_t stage_at(uint32_t stage, uint32_t state) { return g_layout.texture_stage_cache + stage * 128 + state * 4; }

void forward_texture_state(uint32_t stage, uint32_t state, uint32_t value) {
  if (!g_services.set_texture_state(stage, state, value)) {
    std::fprintf(stderr, "[D3D TEXTURE STATE] stage=%u state=%u value=%08x\n", stage, state, value);
    pilot_stop("unqualified texture-state value", state);
  }
}

// On unless the variable is exactly "0", so unset counts as on. Read once and then kept.
bool deferred_cache_on() {
  static const bool on = [] {
    const char* v = std::getenv("PLOV_PILOT_DEFERRED_STATE_CACHE");
    return !(v && v[0] == '0' && v[1] == 0);
  }();
  return on;
}

// A forward of the layer's own keeps a group's record when nothing else moved
// the group's counter before it: the record then takes the forwarded value
// (when the state is one of the group's) and the counter the forward left.
bool record_current(uint32_t group) {
  // Has to be asked before the forward: the forward itself may move the counter, and afterwards
  // its own change could not be told from someone else's.
  if (!(g_deferred.mask >> group & 1)) return false;
  uint64_t now[5];
  return g_services.device_generation(now) && now[group] == g_deferred.generation[group];
}
void record_forward(uint32_t group, uint32_t* word, uint32_t value) {
  uint64_t now[5];
  if (!g_services.device_generation(now)) {
    // Without a counter the record can no longer be proved current, so the group is dropped and
    // the next deferred pass sends all of its states.
    g_deferred.mask &= ~(1u << group);
    return;
  }
  g_deferred.generation[group] = now[group];
  if (word) *word = value;
}

// Forwards one deferred render state (layer numbering) with the checks of
// its kind; a value the backend refuses passes only at its baseline.
void forward_deferred_render(uint32_t s, uint32_t v) {
  // Lighting and point states are only checked here. The backend call sits in the last branch, so
  // it is made for neither kind.
  if (is_lighting(s)) {
    if (!lighting_ok(s, v)) pilot_stop("unqualified deferred lighting parameter", s);
  } else if (is_point(s)) {
    if (!point_ok(s, v)) pilot_stop("unqualified deferred point parameter", s);
  } else if (!g_services.set_render_state(s, v) && v != g_baseline[s]) {
    std::fprintf(stderr, "[D3D DEFERRED RENDER STATE] state=%u value=%08x baseline=%08x lighting=%u shader=%08x\n", s,
                 v, g_baseline[s], pilot_d3d_render_state_value(102), ld32(dev(DEV_VERTEX_SHADER_HANDLE)));
    pilot_stop("changed unqualified deferred render state", s);
  }
}

void forward_deferred_stage(uint32_t stage, uint32_t state, uint32_t v) {
  // Stage states are measured against the default table, not against values saved at creation as
  // render states are.
  const uint32_t baseline = default_stage_value(stage, state);
  if (!g_services.set_texture_state(stage, state, v) && v != baseline) {
    std::fprintf(stderr, "[D3D DEFERRED TEXTURE STATE] stage=%u state=%u value=%08x baseline=%08x pixel_shader=%08x\n",
                 stage, state, v, baseline, ld32(dev(DEV_PIXEL_SHADER)));
    pilot_stop("changed unqualified deferred texture state", state);
  }
}

}  // namespace
}  // namespace d3d8

extern "C" {

int32_t pilot_d3d_title_slot(uint32_t s) { return d3d8::title_slot_of(s); }
int32_t pilot_d3d_layer_state(uint32_t t) { return d3d8::layer_state_of(t); }

uint32_t pilot_d3d_render_state_value(uint32_t s) {
  using namespace d3d8;
  if (s >= PILOT_D3D_RENDER_STATES) pilot_stop("invalid canonical render state", s);
  const int32_t slot = title_slot_of(s);
  // A state without a title slot reads as 0, with no error.
  return slot < 0 ? 0 : ld32(cache_at(uint32_t(slot)));
}

// With apply 0 the value is checked and, unless it is a cache_only state, sent to the backend, but
// the title's cache stays as it is; creation uses this because the cache already holds the value.
// With apply set, some states face a further value check and the cache is written last.
void pilot_d3d_set_render_state(uint32_t s, uint32_t value, int apply) {
  using namespace d3d8;
  if (s >= PILOT_D3D_RENDER_STATES) pilot_stop("invalid canonical render state", s);
  if (cache_only(s)) {
    if (is_lighting(s) && !lighting_ok(s, value)) pilot_stop("unqualified lighting parameter value", s);
    if (is_point(s) && !point_ok(s, value)) pilot_stop("unqualified point parameter value", s);
  } else {
    const bool kept = record_current(0);
    if (!g_services.set_render_state(s, value)) {
      std::fprintf(stderr, "[D3D STATE] state=%u value=%08x\n", s, value);
      pilot_stop("unqualified render-state value", s);
    }
    if (kept) {
      // Position within the deferred record. State 102 has slot 92 and so index 10; state 57 gives
      // -25 and is not part of the record, so only the counter is renewed.
      const int32_t slot = title_slot_of(s) - int32_t(DEFERRED_SLOT);
      record_forward(0, slot >= 0 && slot < int32_t(DEFERRED_SLOTS) ? &g_deferred.render[slot] : nullptr, value);
    }
    if (!apply) return;
    bool ok = true;
    // These limits are narrower than what the backend took, and they are tested only when the
    // cache is about to be written.
    switch (s) {
      case 65:
      case 142:
        ok = value <= 1;
        break;
      case 76:
        ok = value == 4 || value == 15;
        break;
      case 112:
        ok = value == 0 || value == 2;
        break;
      case 117:
        ok = value == 0 || value == F1;
        break;
      case 137:
      case 149:
        ok = value == 0;
        break;
      default:
        break;
    }
    if (!ok) pilot_stop("invalid initializer cache update", s);
    // State 149 also rewrites five neighbouring slots, 77 to 81, which lie far from its own slot
    // 130. Its value is known to be 0 at this point.
    if (s == 149) {
      static constexpr uint32_t Z_BIAS_SLOTS[5] = {0x80000000u, 0x80000000u, 0, 0, 0};
      for (uint32_t i = 0; i < 5; ++i) st32(cache_at(77 + i), Z_BIAS_SLOTS[i]);
    }
  }
  if (!apply) return;
  const int32_t slot = title_slot_of(s);
  // Reading a state without a slot is allowed, storing one is not.
  if (slot < 0) pilot_stop("render state has no original cache slot", s);
  st32(cache_at(uint32_t(slot)), value);
}

void pilot_d3d_set_texture_state(uint32_t stage, uint32_t state, uint32_t value, int apply) {
  using namespace d3d8;
  // Stage and state index both the cache and the record, so they are bounded before anything else.
  if (stage > 3 || state > 31) pilot_stop("unqualified texture-state value", state);
  const bool kept = record_current(1 + stage);
  forward_texture_state(stage, state, value);
  // States 22 to 31 are not in the record, but their forward may still move the stage's counter.
  // Taking over the new counter keeps the record usable.
  if (kept)
    record_forward(1 + stage, state < DEFERRED_STAGE_STATES ? &g_deferred.stages[stage][state] : nullptr, value);
  if (apply) st32(stage_at(stage, state), value);
}

// Proves the two mappings consistent before the cache is written through them: the first loop
// demands that no two states share a slot and that the inverse leads back, the second that no slot
// is left out. Then come the title's cache, the baseline and the backend, in that order, each
// taken from the one before.
void pilot_d3d_render_state_mapping_setup() {
  using namespace d3d8;
  int32_t reached[PILOT_D3D_TITLE_RENDER_STATES];
  for (auto& r : reached) r = -1;
  for (uint32_t s = 0; s < PILOT_D3D_RENDER_STATES; ++s) {
    const int32_t t = title_slot_of(s);
    if (t < -1 || t > 145 || (s <= 56 && t != int32_t(s))) pilot_stop("invalid original render-state mapping", s);
    if (t < 0) continue;
    // The inverse is tested as well as the duplicate, because the deferred pass goes from slot to
    // state.
    if (reached[t] >= 0 || layer_state_of(uint32_t(t)) != int32_t(s))
      pilot_stop("aliased original render-state mapping", s);
    reached[t] = int32_t(s);
  }
  for (uint32_t t = 0; t < PILOT_D3D_TITLE_RENDER_STATES; ++t)
    if (reached[t] < 0) pilot_stop("missing original render-state mapping", t);

  st32(dev(DEV_CONSTANT_MODE), 0);
  st32(dev(DEV_FLAGS), 0);
  for (const initial_state& i : INITIAL_STATES)
    for (uint32_t s = i.first; s <= i.last; ++s) st32(cache_at(uint32_t(title_slot_of(s))), i.value);
  // Written after the table, so the device parameter has the last word on this slot, and before
  // the baseline is read, so that it becomes part of it.
  st32(cache_at(TS_DEPTH_124), g_device.parameters[8] ? 1 : 0);

  // Read back from the cache instead of the table, so that it also covers states the table leaves
  // alone, such as 0 to 56. States without a slot get 0.
  for (uint32_t s = 0; s < PILOT_D3D_RENDER_STATES; ++s) g_baseline[s] = pilot_d3d_render_state_value(s);
  for (uint8_t s : CREATION_FORWARDED) pilot_d3d_set_render_state(s, g_baseline[s], 0);
  for (uint32_t stage = 0; stage < 4; ++stage) {
    for (uint32_t state = 0; state < 32; ++state) st32(stage_at(stage, state), default_stage_value(stage, state));
    for (uint8_t state : STAGE_FORWARDED) forward_texture_state(stage, state, default_stage_value(stage, state));
  }
  // No group has a record yet, so the first deferred pass sends everything.
  g_deferred.mask = 0;
}

// Tells whether all five records were taken, without asking the backend for its present counters.
// The render-state generation is delivered even when the answer is 0.
int pilot_d3d_deferred_cache_valid(uint64_t* generation) {
  using namespace d3d8;
  if (generation) *generation = g_deferred.generation[0];
  return g_deferred.mask == 31;
}

void pilot_d3d_apply_deferred_states() {
  using namespace d3d8;
  // The texture check is made only while state 160 is 0. It looks at the four bound textures and
  // stops at a packed YUV format.
  if (pilot_d3d_render_state_value(160) == 0)
    for (uint32_t stage = 0; stage < 4; ++stage) {
      const uint32_t header = ld32(dev(DEV_STAGE_TEXTURES + 4 * stage));
      if (!header) continue;
      check_guest(header, PILOT_D3D_HEADER_SIZE, 0);  // through the format word
      const uint32_t format = pilot_d3d_format_code(ld32(header + PILOT_D3D_HEADER_FORMAT));
      if (format == PILOT_D3DFMT_YUY2 || format == PILOT_D3DFMT_UYVY)
        pilot_stop("packed YUV sampling requires qualified conversion state", header);
    }
  // The title's caches as they are now, against the record of what was last
  // forwarded: a group whose record holds forwards only the states that
  // differ from it, in order; the others forward every state again.
  uint32_t render[DEFERRED_SLOTS], stages[4][DEFERRED_STAGE_STATES];
  // The caches are copied once, and both the comparison and the new record use the copy. What is
  // recorded is thus exactly what was forwarded or checked.
  std::memcpy(render, pilot_guest_ptr(cache_at(DEFERRED_SLOT)), sizeof render);
  for (uint32_t stage = 0; stage < 4; ++stage)
    std::memcpy(stages[stage], pilot_guest_ptr(stage_at(stage, 0)), sizeof stages[stage]);
  uint64_t generation[5];
  bool on = deferred_cache_on() && g_services.device_generation(generation);
  const auto kept = [&](uint32_t group) {
    // The order of the tests counts: generation is filled only when on is true.
    return on && (g_deferred.mask >> group & 1) && generation[group] == g_deferred.generation[group];
  };
  bool forwarded = false;
  if (const bool all = !kept(0); all || std::memcmp(render, g_deferred.render, sizeof render) != 0) {
    forwarded = true;
    for (uint32_t slot = 0; slot < DEFERRED_SLOTS; ++slot) {
      const uint32_t s = uint32_t(layer_state_of(DEFERRED_SLOT + slot)), v = render[slot];
      // State 114 is skipped even when everything is sent. Its value still enters the record, so a
      // change to it alone leads to no forward but does refresh the record.
      if (s == 114 || (!all && v == g_deferred.render[slot])) continue;
      forward_deferred_render(s, v);
    }
  }
  for (uint32_t stage = 0; stage < 4; ++stage) {
    const bool all = !kept(1 + stage);
    // Each stage stands alone. If only stage 2 changed while all records hold, the other three are
    // passed over and stage 2 sends just the differing states.
    if (!all && std::memcmp(stages[stage], g_deferred.stages[stage], sizeof stages[stage]) == 0) continue;
    forwarded = true;
    for (uint32_t state = 0; state < DEFERRED_STAGE_STATES; ++state)
      if (all || stages[stage][state] != g_deferred.stages[stage][state])
        forward_deferred_stage(stage, state, stages[stage][state]);
  }
  if (!forwarded) return;  // every group kept and unchanged
  // The counters as the forwards left them: the backend now holds the record.
  on = on && g_services.device_generation(g_deferred.generation);
  // The record also takes values the backend refused at their baseline, so they are not offered
  // again until they change or the group's record lapses.
  std::memcpy(g_deferred.render, render, sizeof render);
  std::memcpy(g_deferred.stages, stages, sizeof stages);
  g_deferred.mask = on ? 31 : 0;
}

// Returns null for an unset variable or an index above 6. A variable that is set but empty gives
// an empty string, not null.
const char* pilot_d3d_diagnostic_setting(uint32_t index) {
  static const char* const NAMES[7] = {
      "PLOV_PILOT_DRAW_CAPTURE",   "PLOV_PILOT_FEEDBACK_CAPTURE", "PLOV_PILOT_FVF_CAPTURE", "PLOV_PILOT_FRAME_CAPTURE",
      "PLOV_PILOT_FEEDBACK_TRACE", "PLOV_PILOT_MOVIE_CAPTURE",    "PLOV_PILOT_WAIT_PROFILE"};
  if (index >= 7) return nullptr;
  static const bool cached = [] {
    const char* v = std::getenv("PLOV_PILOT_DIAGNOSTIC_CACHE");
    return !(v && v[0] == '0' && v[1] == 0);
  }();
  if (!cached) return std::getenv(NAMES[index]);
  // Each variable is read once and kept as a copy.
  static std::string values[7];
  // 0 means not read yet, 1 read and unset, 2 read and set. The separate state 1 keeps an unset
  // variable from being looked up again.
  static int read[7] = {};
  if (!read[index]) {
    const char* v = std::getenv(NAMES[index]);
    read[index] = v ? 2 : 1;
    if (v) values[index] = v;
  }
  // The pointer stays valid for callers, since a stored string is not changed after its first
  // read.
  return read[index] == 2 ? values[index].c_str() : nullptr;
}

}  // extern "C"

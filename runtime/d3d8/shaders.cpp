// Shader objects and vertex declarations (see d3d8.h): vertex shader
// objects the layer creates from a declaration and a program, the
// declaration-only objects the title builds itself, the built-in object that
// describes the current flexible vertex format, and pixel shader objects
// with their constants packed into the title's render-state cache.
#include <cmath>
#include <cstdio>
#include <memory>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/texture_layer.h"

namespace d3d8 {
namespace {

// Vertex shaders the layer creates and declarations it borrows share the same 256 entries.
constexpr uint32_t SHADER_ENTRIES = 256, PIXEL_ENTRIES = 256;
// The 192 constants need six 32-bit mask words, which is the length of `mask` in the declaration
// below.
constexpr uint32_t MAX_INSTRUCTIONS = 136, MAX_TOKENS = 1024, MAX_STRIDE = 2048, CONSTANTS = 192;
constexpr uint32_t OBJECT_BYTES = 4096;  // the page committed for one object
// Marks an input without data in shader objects. The slots filled by fvf_layout_checked use type 0
// for that instead, so the two must not be mixed.
constexpr uint32_t TYPE_UNUSED = 2;

// 256 entries of 5.5 KiB: made on first use.
std::unique_ptr<pilot_d3d_vertex_shader_entry[]> g_entries;
// Guest addresses of the pixel shader objects; 0 is a free place.
uint32_t g_pixel_objects[PIXEL_ENTRIES] = {};

// The trailing parentheses zero the array, so each entry starts with object 0, meaning free. The
// array is never moved, so entry pointers stay valid.
pilot_d3d_vertex_shader_entry* entries() {
  if (!g_entries) g_entries.reset(new pilot_d3d_vertex_shader_entry[SHADER_ENTRIES]());
  return g_entries.get();
}

// Does not reserve the entry: it stays free until the caller sets `object`. Null means all entries
// are taken.
pilot_d3d_vertex_shader_entry* free_entry() {
  for (uint32_t i = 0; i < SHADER_ENTRIES; ++i)
    if (!entries()[i].object) return &entries()[i];
  return nullptr;
}

// Returns 0 when the commit is refused, which callers report as out of memory.
uint32_t commit_object() {
  uint32_t base = 0, size = OBJECT_BYTES;
  if (pilot_vm_commit_budgeted(&base, 0, &size, 0x3000, 4) != 0) return 0;
  return base;
}

void release_object(uint32_t object) {
  uint32_t base = object, size = 0;
  if (pilot_vm_decommit(&base, &size, 0x8000) != 0) pilot_stop("shader header cleanup failed", object);
}

// What a declaration parses to. The caller has to zero it first: parsing sets all the inputs but
// only adds mask bits and the constants it meets.
struct declaration {
  pilot_d3d_shader_input inputs[VS_INPUT_REGISTERS];
  uint32_t mask[6];
  float constants[CONSTANTS][4];
};

// Walks the token list in guest memory, with the kind of token in its top three bits. Stream and
// offset are running state: each register takes the current values, then moves the offset on.
void parse_declaration(uint32_t at, declaration* d) {
  for (auto& in : d->inputs) in = {TYPE_UNUSED, 0, 0};
  bool declared[VS_INPUT_REGISTERS] = {};
  uint32_t stream = 0, offset = 0;
  for (uint32_t i = 0;; ++i) {
    // At most 1,023 tokens before the end token.
    if (i >= MAX_TOKENS) pilot_stop("unterminated vertex declaration", at);
    // Checked token by token, because the length is unknown until the end token is found.
    check_guest(at + 4 * i, 4, 0);
    const uint32_t token = ld32(at + 4 * i);
    // Has to come before the switch, where the end token's top bits would lead to the default
    // stop.
    if (token == 0xFFFFFFFFu) return;
    switch (token >> 29) {
      case 0:
        break;
      case 1:
        // Selecting a stream restarts its offset at 0: 0x20000003 selects stream 3. Any other bit
        // set stops.
        if (token & ~(1u << 29 | 0xFu)) pilot_stop("unqualified tessellation stream declaration", token);
        stream = token & 0xF, offset = 0;
        break;
      case 2:
        // Bit 28 makes this a gap instead of a register. The count is in dwords, or in bytes with
        // bit 27: 0x50030000 skips 12 bytes, 0x58030000 skips 3.
        if (token & (1u << 28)) {
          if (token & ~(0xFu << 16 | 1u << 27 | 1u << 28 | 1u << 30))
            pilot_stop("unqualified vertex skip declaration", token);
          const uint32_t count = token >> 16 & 0xF;
          offset += token & (1u << 27) ? count : 4 * count;
        } else {
          const uint32_t reg = token & 0x1F, type = token >> 16 & 0xFF;
          // A register may be declared only once, even from another stream.
          if (reg >= VS_INPUT_REGISTERS || (token & ~(0x1Fu | 0xFFu << 16 | 1u << 30)) || declared[reg])
            pilot_stop("invalid vertex register declaration", token);
          declared[reg] = true;
          d->inputs[reg] = {type, stream, offset};
          // The input is recorded before the offset moves past it, so it keeps the position where
          // its data starts.
          offset += g_shaders_backend.declaration_format(type);
        }
        // An offset of exactly 2048 is still accepted.
        if (offset > MAX_STRIDE) pilot_stop("vertex declaration exceeds native stride limit", offset);
        break;
      case 4: {
        // Constants follow inline, four words each. 0x84000060 has count 2 and address 96: eight
        // words fill constants 96 and 97 and set bits 0 and 1 of mask[3].
        const uint32_t address = token & 0xFF, count = token >> 25 & 0xF;
        if ((token & ~(0xFFu | 0xFu << 25 | 1u << 31)) || count == 0 || address + count > CONSTANTS ||
            i + 4 * count >= MAX_TOKENS)
          pilot_stop("invalid declaration constant block", token);
        check_guest(at + 4 * (i + 1), 16 * count, 0);
        for (uint32_t c = 0; c < count; ++c) {
          std::memcpy(d->constants[address + c], pilot_guest_ptr(at + 4 * (i + 1) + 16 * c), 16);
          d->mask[(address + c) / 32] |= 1u << ((address + c) % 32);
        }
        // Steps over the data words; the loop's own increment then reaches the next token.
        i += 4 * count;
        break;
      }
      default:
        pilot_stop("unqualified vertex declaration token", token);
    }
  }
}

// A vertex shader object the title built itself with a declaration only:
// checked and given a fixed-function program of its inputs.
pilot_d3d_vertex_shader_entry* borrow_declaration(uint32_t h) {
  // A handle is the object's address plus 1, so a four-byte aligned object gives low bits 01.
  const uint32_t object = h - 1;
  if ((h & 3) != 1) pilot_stop("unowned or unqualified vertex shader binding", h);
  check_guest(object, VS_OBJECT_BYTES, 0);
  const uint32_t references = ld32(object + VS_REFERENCES), flags = ld32(object + VS_FLAGS);
  if (references == 0 || references > 0xFFFF || (flags & ~(VS_FLAG_DIFFUSE | VS_FLAG_SPECULAR)) ||
      ld32(object + VS_PROGRAM_LENGTH) || ld32(object + VS_RESERVED) || ld32(object + VS_TAIL))
    pilot_stop("unqualified original declaration-only shader object", h);
  // Found before the native program is made, so a full table stops with nothing created.
  pilot_d3d_vertex_shader_entry* e = free_entry();
  if (!e) pilot_stop("original vertex declaration owner exhausted", h);
  pilot_d3d_shader_input inputs[VS_INPUT_REGISTERS];
  for (uint32_t r = 0; r < VS_INPUT_REGISTERS; ++r) {
    const uint32_t at = object + VS_INPUTS + VS_INPUT_BYTES * r;
    if (ld32(at + VS_INPUT_TESSELLATION)) pilot_stop("unqualified tessellation vertex declaration", h);
    inputs[r] = {ld32(at + VS_INPUT_TYPE), ld32(at + VS_INPUT_STREAM), ld32(at + VS_INPUT_OFFSET)};
  }
  // One byte per texture set, holding the high nibble of its type: types 0x22 and 0x32 in sets 0
  // and 1 give 0x0302.
  uint32_t counts = 0;
  for (uint32_t k = 0; k < VS_TEXTURE_SETS; ++k)
    if (inputs[VS_REGISTER_TEXTURE0 + k].type != TYPE_UNUSED)
      counts |= (inputs[VS_REGISTER_TEXTURE0 + k].type >> 4) << (8 * k);
  // The flags must say exactly what the inputs say, neither more nor less; the texture counts
  // likewise.
  const uint32_t expect = (inputs[VS_REGISTER_DIFFUSE].type != TYPE_UNUSED ? VS_FLAG_DIFFUSE : 0) |
                          (inputs[VS_REGISTER_SPECULAR].type != TYPE_UNUSED ? VS_FLAG_SPECULAR : 0);
  if (flags != expect || ld32(object + VS_TEXTURE_COUNTS) != counts)
    pilot_stop("original vertex declaration flags disagree with inputs", h);
  uint32_t native = 0;
  const int32_t status = g_shaders_backend.create_fixed(inputs, &native);
  if (status < 0) pilot_stop("native original vertex declaration creation failed", uint32_t(status));
  *e = {};
  // The page belongs to the title: declaration_borrowed keeps pilot_d3d_shaders_release from
  // freeing it and makes each later lookup compare it with the copy taken next.
  e->object = object, e->native = native, e->fixed_function = 1, e->declaration_borrowed = 1;
  std::memcpy(e->copy, pilot_guest_ptr(object + VS_FLAGS), sizeof e->copy);
  std::fprintf(stderr, "[VERTEX DECLARATION] borrowed=%08x native=%u\n", object, native);
  return e;
}

uint32_t pack_component(float v) {
  // NaN has to be caught first: it fails both comparisons, and converting it to an integer is
  // undefined. It packs as 255.
  if (std::isnan(v) || v > 1.0f) return 255;
  if (v < 0.0f) return 0;
  // Rounds to nearest: 0.5 becomes 128.
  return uint32_t(std::floor(v * 255.0f + 0.5f));
}

bool pixel_owned(uint32_t h) {
  // Without this test 0 would match a free place in the table.
  if (!h) return false;
  for (uint32_t o : g_pixel_objects)
    if (o == h) return true;
  return false;
}

}  // namespace
}  // namespace d3d8

extern "C" {

// Running out of entries, pages or native memory is returned to the title; any other failure
// stops. Program and declaration are checked before anything is allocated.
int32_t pilot_d3d_create_vertex_shader(uint32_t declaration_at, uint32_t function, uint32_t out, uint32_t usage) {
  using namespace d3d8;
  if (usage || !declaration_at || !function || !out) pilot_stop("unqualified shader creation arguments", usage);
  check_guest(out, 4, 1);
  check_guest(function, 4, 0);
  // The upper half is the instruction count: 0x000A2078 announces ten instructions, 160 bytes
  // after this word.
  const uint32_t word = ld32(function), length = word >> 16;
  if ((word & 0xFFFF) != 0x2078 || length < 1 || length > MAX_INSTRUCTIONS)
    pilot_stop("unqualified shader program type/length", word);
  check_guest(function + 4, 16ull * length, 0);
  auto d = std::make_unique<declaration>();
  *d = {};
  parse_declaration(declaration_at, d.get());
  pilot_d3d_vertex_shader_entry* e = free_entry();
  if (!e) return PILOT_GFX_E_OUTOFMEMORY;
  const uint32_t object = commit_object();
  if (!object) return PILOT_GFX_E_OUTOFMEMORY;
  uint32_t native = 0;
  const int32_t status = g_shaders_backend.create_program(
      reinterpret_cast<const uint32_t*>(pilot_guest_ptr(function + 4)), length, d->inputs, &native);
  // The page is given back before either outcome. No entry has been filled yet, so its place stays
  // free.
  if (status < 0) {
    release_object(object);
    if (status == PILOT_GFX_E_OUTOFMEMORY) return status;
    pilot_stop("native shader creation failed", uint32_t(status));
  }
  st32(object + VS_REFERENCES, 1);
  st32(object + VS_FLAGS, VS_FLAG_PROGRAM);
  st32(object + VS_PROGRAM_LENGTH, length);
  st32(object + VS_RESERVED, 0);
  uint32_t counts = 0;
  for (uint32_t k = 0; k < VS_TEXTURE_SETS; ++k)
    if (d->inputs[VS_REGISTER_TEXTURE0 + k].type != TYPE_UNUSED)
      counts |= (d->inputs[VS_REGISTER_TEXTURE0 + k].type >> 4) << (8 * k);
  st32(object + VS_TEXTURE_COUNTS, counts);
  // Unused registers are written as well, with type TYPE_UNUSED, so the object describes every
  // input.
  for (uint32_t r = 0; r < VS_INPUT_REGISTERS; ++r) {
    const uint32_t at = object + VS_INPUTS + VS_INPUT_BYTES * r;
    st32(at + VS_INPUT_STREAM, d->inputs[r].stream);
    st32(at + VS_INPUT_OFFSET, d->inputs[r].offset);
    st32(at + VS_INPUT_TYPE, d->inputs[r].type);
    st32(at + VS_INPUT_TESSELLATION, 0);
  }
  st32(object + VS_TAIL, 0);
  *e = {};
  e->object = object, e->native = native;
  // Constants and program are kept on the host side, so a later bind does not depend on the
  // title's buffers.
  std::memcpy(e->constant_mask, d->mask, sizeof e->constant_mask);
  std::memcpy(e->constants, d->constants, sizeof e->constants);
  std::memcpy(e->program, pilot_guest_ptr(function + 4), 16 * size_t(length));
  e->program_length = length;
  // Written last, so a creation that returns an error leaves `out` unchanged. The low bit tells an
  // object handle from a flexible vertex format.
  st32(out, object | 1);
  return 0;
}

uint32_t pilot_d3d_vertex_shader_handle() { return d3d8::ld32(d3d8::dev(d3d8::DEV_VERTEX_SHADER_HANDLE)); }

// Finds the entry of an odd handle. An unknown object is taken as a declaration the title built
// and gets an entry, so a lookup can create a native program.
pilot_d3d_vertex_shader_entry* pilot_d3d_vertex_shader_owner(uint32_t h) {
  using namespace d3d8;
  if (!(h & 1)) pilot_stop("unowned or unqualified vertex shader binding", h);
  const uint32_t object = h - 1;
  for (uint32_t i = 0; i < SHADER_ENTRIES; ++i) {
    pilot_d3d_vertex_shader_entry* e = &entries()[i];
    if (e->object != object) continue;
    if (!e->declaration_borrowed) return e;
    // The title can rewrite a borrowed object at any time, so each lookup compares it again. The
    // native program was built from the old inputs and would no longer fit changed ones.
    check_guest(object, VS_OBJECT_BYTES, 0);
    if (ld32(object + VS_REFERENCES) == 0 ||
        std::memcmp(pilot_guest_ptr(object + VS_FLAGS), e->copy, sizeof e->copy) != 0)
      pilot_stop("borrowed vertex declaration changed while bound", h);
    return e;
  }
  return borrow_declaration(h);
}

// An odd handle binds a shader object; an even one is a flexible vertex format, described in the
// built-in object, and 0 leaves every input there unused.
void pilot_d3d_set_vertex_shader(uint32_t h) {
  using namespace d3d8;
  // When the flag is clear, constants and program are also copied into the title's device
  // structure.
  const bool mirrored = !(ld32(dev(DEV_FLAGS)) & FLAG_CONSTANTS_UNMIRRORED);
  if (h & 1) {
    pilot_d3d_vertex_shader_entry* e = pilot_d3d_vertex_shader_owner(h);
    const int32_t status = g_shaders_backend.bind_program(e->native);
    if (status < 0) pilot_stop("native vertex shader binding failed", uint32_t(status));
    // Only the constants set by the declaration are loaded; the others keep their current values.
    for (uint32_t r = 0; r < CONSTANTS; ++r) {
      if (!(e->constant_mask[r / 32] >> (r % 32) & 1)) continue;
      g_services.shader_set_constants(r, 1, e->constants[r]);
      if (mirrored) std::memcpy(pilot_guest_ptr(dev(DEV_VERTEX_CONSTANTS + 16 * r)), e->constants[r], 16);
    }
    if (mirrored) {
      // The title's program length is its to change: copy no more than the
      // program the layer kept.
      uint32_t length = e->declaration_borrowed ? 0 : ld32(e->object + VS_PROGRAM_LENGTH);
      if (length > e->program_length) length = e->program_length;
      std::memcpy(pilot_guest_ptr(dev(DEV_VERTEX_PROGRAM)), e->program, 16 * size_t(length));
    }
    st32(dev(DEV_VERTEX_SHADER), e->object);
  } else {
    // Sixteen inputs of three words, with the type first and the offset third. They stay zero for
    // handle 0.
    uint32_t slots[48] = {};
    if (h) g_shaders_backend.fvf_layout_checked(h, slots);
    const uint32_t fvf = g_layout.fvf_shader;
    uint32_t flags = (h & 0xF) == 4 ? VS_FLAG_PRETRANSFORMED : 0, counts = 0;
    auto input = [fvf](uint32_t r) { return fvf + VS_INPUTS + VS_INPUT_BYTES * r; };
    // Clears the previous format first; otherwise an input the new one lacks would still look
    // present.
    for (uint32_t r = 0; r < VS_INPUT_REGISTERS; ++r) st32(input(r) + VS_INPUT_TYPE, TYPE_UNUSED);
    if (h) st32(input(0) + VS_INPUT_TYPE, slots[0]);
    for (uint32_t i = 1; i < VS_REGISTER_TEXTURE0 + VS_TEXTURE_SETS; ++i) {
      const uint32_t type = slots[3 * i], offset = slots[3 * i + 2];
      // Type 0 means the format lacks this input, so it keeps the TYPE_UNUSED written above.
      if (!type) continue;
      st32(input(i) + VS_INPUT_OFFSET, offset);
      st32(input(i) + VS_INPUT_TYPE, type);
      if (i == VS_REGISTER_DIFFUSE) flags |= VS_FLAG_DIFFUSE;
      if (i == VS_REGISTER_SPECULAR) flags |= VS_FLAG_SPECULAR;
      if (i >= VS_REGISTER_TEXTURE0) counts |= (type >> 4) << (8 * (i - VS_REGISTER_TEXTURE0));
    }
    st32(fvf + VS_FLAGS, flags);
    st32(fvf + VS_TEXTURE_COUNTS, counts);
    st32(dev(DEV_VERTEX_SHADER), fvf);
  }
  // Keeps the handle with its low bit, while DEV_VERTEX_SHADER received the plain object address.
  // pilot_d3d_vertex_shader_handle reads this field back.
  st32(dev(DEV_VERTEX_SHADER_HANDLE), h);
  st32(dev(DEV_VERTEX_SHADER_CLEARED), 0);
}

// Only stores the definition; the backend first sees it in pilot_d3d_set_pixel_shader. The handle
// is the plain object address, without the low bit that vertex shaders carry.
int32_t pilot_d3d_create_pixel_shader(uint32_t definition, uint32_t out) {
  using namespace d3d8;
  check_guest(definition, PSDEF_BYTES, 0);
  check_guest(out, 4, 1);
  uint32_t* slot = nullptr;
  for (uint32_t& o : g_pixel_objects)
    if (!o) {
      slot = &o;
      break;
    }
  if (!slot) return PILOT_GFX_E_OUTOFMEMORY;
  const uint32_t object = commit_object();
  if (!object) return PILOT_GFX_E_OUTOFMEMORY;
  st32(object + PS_REFERENCES, 1);
  st32(object + PS_FLAGS, 1);
  // Points at the copy within the same page, and binding stops if the title has redirected it.
  st32(object + PS_DEFINITION_ADDRESS, object + PS_DEFINITION);
  std::memcpy(pilot_guest_ptr(object + PS_DEFINITION), pilot_guest_ptr(definition), PSDEF_BYTES);
  *slot = object;
  st32(out, object);
  std::fprintf(stderr, "[PIXEL CREATE] object=%08x definition=%08x stages=%u\n", object, object + PS_DEFINITION,
               ld32(object + PS_DEFINITION + 4 * PSDEF_COMBINER_COUNT) & 0xF);
  return 0;
}

void pilot_d3d_set_pixel_shader(uint32_t h) {
  using namespace d3d8;
  pilot_d3d_apply_deferred_states();
  if (h) {
    // Ownership is tested first, so that an arbitrary handle is never read as an address.
    if (!pixel_owned(h) || ld32(h + PS_DEFINITION_ADDRESS) != h + PS_DEFINITION) pilot_stop("unowned pixel shader", h);
    const uint32_t def = ld32(h + PS_DEFINITION_ADDRESS);
    check_guest(def, PSDEF_BYTES, 0);
    uint32_t words[PSDEF_WORDS];
    std::memcpy(words, pilot_guest_ptr(def), sizeof words);
    const uint32_t modes = words[PSDEF_TEXTURE_MODES];
    // The backend has to accept the program before the render-state cache and device fields
    // change.
    if (g_shaders_backend.set_pixel_program(words, modes) < 0) pilot_stop("unsupported native pixel program", h);
    const uint32_t cache = g_layout.render_state_cache;
    std::memcpy(pilot_guest_ptr(cache), words, 4 * PSDEF_CACHED_WORDS);
    // The texture modes have a cache place of their own, apart from the words copied in bulk.
    st32(cache + 4 * TS_TEXTURE_MODES, modes);
    st32(dev(DEV_PIXEL_FINAL_COMBINER), words[PSDEF_FINAL_INPUTS_ABCD] | words[PSDEF_FINAL_INPUTS_EFG]);
    st32(dev(DEV_PIXEL_FINAL_FLAGS), words[PSDEF_FINAL_MAPPING] & PSDEF_FINAL_FLAG);
    st32(dev(DEV_PIXEL_TEXTURE_MODES), modes);
  } else {
    // Handle 0 returns to the pipeline without a pixel shader; the cached definition words stay as
    // they were.
    g_shaders_backend.bind_pixel_pipeline();
  }
  st32(dev(DEV_PIXEL_SHADER), h);
}

uint32_t pilot_d3d_pack_pixel_constant(const float v[4]) {
  using namespace d3d8;
  // Takes red, green, blue, alpha and puts alpha on top: 1, 0.5, 0, 1 becomes 0xFFFF8000.
  return pack_component(v[3]) << 24 | pack_component(v[0]) << 16 | pack_component(v[1]) << 8 | pack_component(v[2]);
}

void pilot_d3d_set_pixel_shader_constant(uint32_t first, uint32_t data, uint32_t count) {
  using namespace d3d8;
  // Comparing with 16 - first avoids a sum that could wrap: first 14 allows a count of up to 2.
  if (first > 15 || count > 16 - first) pilot_stop("pixel constant range", first);
  const uint32_t h = ld32(dev(DEV_PIXEL_SHADER));
  // Checked before the empty count returns, so even a call with no constants needs a bound shader.
  if (!pixel_owned(h)) pilot_stop("pixel constants require an owned shader", h);
  if (count == 0) return;
  const uint32_t def = ld32(h + PS_DEFINITION_ADDRESS);
  check_guest(def, PSDEF_BYTES, 0);
  check_guest(data, 16ull * count, 0);
  const uint32_t cache = g_layout.render_state_cache;
  // Each mapping holds one nibble per stage, naming the constant that stage reads. If map0 ends in
  // 0x21, constant 2 goes to stage 1's place and constant 1 to stage 0's.
  const uint32_t map0 = ld32(def + 4 * PSDEF_C0_MAPPING), map1 = ld32(def + 4 * PSDEF_C1_MAPPING),
                 final_map = ld32(def + 4 * PSDEF_FINAL_MAPPING);
  for (uint32_t k = first; k < first + count; ++k) {
    float v[4];
    std::memcpy(v, pilot_guest_ptr(data + 16 * (k - first)), sizeof v);
    const uint32_t packed = pilot_d3d_pack_pixel_constant(v);
    // Stored even if no stage uses the constant.
    st32(dev(DEV_PIXEL_CONSTANTS + 4 * k), packed);
    // No early exit, because several stages may read the same constant and each has its own place
    // in the cache.
    for (uint32_t s = 0; s < 8; ++s) {
      if ((map0 >> (4 * s) & 0xF) == k) st32(cache + 4 * (PSDEF_CONSTANT0 + s), packed);
      if ((map1 >> (4 * s) & 0xF) == k) st32(cache + 4 * (PSDEF_CONSTANT1 + s), packed);
    }
    // The final combiner takes its two constants from the lowest two nibbles of its own mapping.
    if ((final_map & 0xF) == k) st32(cache + 4 * PSDEF_FINAL_CONSTANT0, packed);
    if ((final_map >> 4 & 0xF) == k) st32(cache + 4 * PSDEF_FINAL_CONSTANT1, packed);
  }
}

void pilot_d3d_shaders_release() {
  using namespace d3d8;
  // Tests the pointer directly, since entries() would allocate the array just to clear it.
  if (g_entries)
    for (uint32_t i = 0; i < SHADER_ENTRIES; ++i) {
      pilot_d3d_vertex_shader_entry* e = &g_entries[i];
      if (e->object && e->native) g_shaders_backend.release_program(e->native);
      // The objects the layer made end with the device; the title's own stay.
      if (e->object && !e->declaration_borrowed) release_object(e->object);
      *e = {};
    }
  // These places hold only pages of guest memory, so there is no native program to release with
  // them.
  for (uint32_t& o : g_pixel_objects) {
    if (o) release_object(o);
    o = 0;
  }
}

}  // extern "C"

// The DSP effects bridge: validates and unscrambles the title's effects
// image, lays it out as the memory of an audio DSP core, maps the core's
// memory spaces and its three peripheral registers (status, DMA next block,
// DMA control), and runs the effects graph once per mix-bus block.
#include "runtime/audio/dsp_bridge.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "dsp/emu-ffi/dsp_core.h"
#include "runtime/core/stop_report.h"

namespace {

// The image opens with 2048 bytes that the loader does not interpret, then six header words (24
// bytes), so the program words start at 2072.
constexpr uint32_t HEADER = 2048, PROGRAM = 2072, MAX_IMAGE = 1u << 20;
constexpr uint32_t RETURN_WORD = 12, STATE_LOAD = 0x65F400;
// These offsets follow from the space sizes: 4096 P words and 4096 X words take 0x4000 bytes each,
// and 2048 Y words take 0x2000, which puts the scratch area at 0xA000.
constexpr uint32_t X_OFFSET = 0x4000, Y_OFFSET = 0x8000, SCRATCH_OFFSET = 0xA000;
constexpr uint32_t STAGING = 0x1400, STAGING_WORDS = 1024, OUTPUT = 0x0C00, OUTPUT_WORDS = 192;
constexpr uint32_t STATUS_REG = 0xFFFFC5, DMA_NEXT_REG = 0xFFFFD4, DMA_CONTROL_REG = 0xFFFFD6;
constexpr uint32_t OUTPUT_AREA = X_OFFSET + 4 * OUTPUT;  // storage offset of X 0x0C00
constexpr int32_t CYCLE_BUDGET = 1000000;
constexpr uint8_t RUN_STOPPED = 2;

// Assembling the value from single bytes works at any alignment. Each byte is widened before its
// shift, so the top byte cannot run into a sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }
void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Field order is the image's own: entries are copied in with memcpy, and validate walks the fields
// as an array of eight words from code_offset. Offsets and sizes are in bytes.
struct effect_map {
  uint32_t code_offset, code_bytes, state_offset, state_bytes, y_offset, y_bytes, scratch_offset, scratch_bytes;
};

// A xorshift step. Zero maps to zero, so a zero state would yield a zero mask for every key.
uint64_t step(uint64_t s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

// Keys the per-effect key table (in place) and unscrambles (or scrambles:
// the byte transform is its own inverse) each effect's code with its key.
// `plain_keys` says whether the table holds the plain keys already.
void transform(uint8_t* bytes, uint32_t descriptor, uint32_t count, const pilot_dsp_unscramble& k, bool plain_keys) {
  // The first key is masked with the seed after k.steps steps, and each later key with one further
  // step, so the result depends on visiting the effects in table order.
  uint64_t s = k.seed;
  for (uint32_t i = 0; i < k.steps; ++i) s = step(s);
  // The key table follows the eight-byte descriptor head and the 32-byte map entries, with eight
  // bytes per effect.
  uint8_t* keys = bytes + descriptor + 8 + 32 * count;
  for (uint32_t e = 0; e < count; ++e) {
    uint8_t* key = keys + 8 * e;
    const uint64_t stored = le64(key);
    // The code stream is seeded from the plain key in both directions. The table itself is
    // flipped: plain keys are stored masked, and masked keys are stored plain.
    const uint64_t plain = plain_keys ? stored : stored ^ s;
    put64(key, plain_keys ? stored ^ s : plain);
    s = step(s);
    const uint8_t* map = bytes + descriptor + 8 + 32 * e;
    const uint32_t offset = le32(map), length = le32(map + 4);
    uint64_t m = plain;
    for (uint32_t i = 0; i < length; ++i) {
      m = m * k.multiplier + k.increment;
      // The mixer advances before its first use, and its top byte masks one code byte.
      bytes[offset + i] ^= uint8_t(m >> 56);
    }
  }
}

// Checks the image's shape; returns the failure text or null.
const char* validate(const uint8_t* b, uint32_t size) {
  if (size < HEADER + 36 || size > MAX_IMAGE || size % 4) return "invalid DSP image extent";
  const uint8_t* h = b + HEADER;
  const uint32_t np = le32(h + 4), state = le32(h + 8), ns = le32(h + 12);
  // The state words must directly follow the program: with np = 100, state must be 4 * 100 + 2072
  // = 2472. The limit of 4093 program words leaves room in P memory for the two-word entry stub.
  if (le32(h) != 0 || np < 1 || np > 4093 || state != 4 * np + PROGRAM || ns < 1 || ns > 4096 || le32(h + 16) != 3 ||
      le32(h + 20) != 0)
    return "unqualified DSP image header";
  const uint64_t descriptor = uint64_t(state) + 4ull * ns;
  if (descriptor + 8 > size) return "invalid DSP image extent";
  // This word can be checked while the image is still scrambled, because the effects' code ends
  // just before it and the transform leaves it alone.
  if (le32(b + state - 4) != RETURN_WORD) return "unqualified DSP image header";
  const uint32_t count = le32(b + descriptor), scratch = le32(b + descriptor + 4);
  if (count < 1 || count > 64 || scratch > 0x800000) return "invalid DSP image descriptor";
  // Each effect accounts for 40 bytes here, a 32-byte map entry and an 8-byte key, and nothing may
  // follow the key table.
  if (descriptor + 8 + 40ull * count != size) return "invalid DSP image extent";
  // Running cursors for the layout rule: each effect's code and state must start exactly where the
  // previous effect's ended, without gaps or reordering.
  uint32_t code_at = PROGRAM, state_at = state;
  for (uint32_t e = 0; e < count; ++e) {
    effect_map m;
    std::memcpy(&m, b + descriptor + 8 + 32 * e, sizeof m);
    const uint32_t* v = &m.code_offset;
    for (int i = 0; i < 8; ++i)
      if (v[i] % 4) return "invalid DSP image descriptor";
    // Y segments must fit the 8192 bytes of Y memory. Scratch segments must lie above the first
    // 0xC000 bytes of the scratch area, which the scratch size in the descriptor does not include.
    if (m.code_bytes == 0 || m.state_bytes == 0 || m.code_offset != code_at || m.state_offset != state_at ||
        uint64_t(m.y_offset) + m.y_bytes > 8192 || m.scratch_offset < 0xC000 ||
        uint64_t(m.scratch_offset) + m.scratch_bytes > uint64_t(scratch) + 0xC000)
      return "invalid DSP image descriptor";
    code_at += m.code_bytes;
    state_at += m.state_bytes;
    if (code_at > state - 4 || state_at > descriptor) return "invalid DSP image descriptor";
  }
  // The code has to fill the program up to the return word, whereas the state segments may stop
  // short of the descriptor.
  if (code_at != state - 4) return "invalid DSP image descriptor";
  return nullptr;
}

}  // namespace

// The unscrambled image with its decoded header. Instances copy what they need from it into their
// storage while they are being created.
struct pilot_dsp_image {
  std::vector<uint8_t> bytes;
  uint32_t np, ns, state_offset, descriptor, count, scratch;
  uint32_t x_state_base;  // X word address of the state words
  uint32_t program_start, entry;
  uint32_t scratch_top() const { return scratch + 0xC000; }
  // The constant is the scratch offset 0xA000 plus the descriptor's two leading words. With
  // scratch 0x1000, two effects and 100 state words, the descriptor sits at 0x17000 (94208) and
  // the total is 94208 + 8 + 64 + 400 = 94680 bytes.
  uint32_t storage_bytes() const { return 4 * ns + 32 * count + scratch_top() + 0xA008; }
  uint32_t guest_descriptor() const { return scratch_top() + SCRATCH_OFFSET; }
  uint32_t word(uint32_t offset) const { return le32(bytes.data() + offset); }
  effect_map map(uint32_t e) const {
    effect_map m;
    std::memcpy(&m, bytes.data() + descriptor + 8 + 32 * e, sizeof m);
    return m;
  }
};

// The p, x, y and scratch pointers all point into `memory`, which is the caller's storage in
// direct mode and `own` in isolated mode. The staging words live in the instance itself, outside
// the storage layout.
struct pilot_dsp_instance {
  dsp_core* core = nullptr;
  uint8_t* memory = nullptr;
  uint32_t memory_bytes = 0, storage_address = 0;
  uint32_t* p = nullptr;
  uint32_t* x = nullptr;
  uint32_t* y = nullptr;
  uint8_t* scratch = nullptr;
  uint32_t scratch_bytes = 0;
  uint32_t staging[STAGING_WORDS] = {};
  uint32_t status = 0, dma_next = 0, dma_control = 0;
  uint32_t entry = 0;
  uint32_t count = 0;
  std::vector<uint32_t> state_x, state_bytes, state_copy;  // X word, bytes, storage offset of the guest copy
  uint64_t blocks = 0, dma_blocks = 0;
  // Isolated mode: the core works on `memory` (private); `guest` is the
  // guest's storage, `shadow` what the guest was last given, `before` the
  // private memory as the core got it at the last begin.
  uint8_t* guest = nullptr;
  std::vector<uint8_t> shadow, before;
  // Set by begin and cleared by publish; each of them stops the run when called out of turn.
  bool begun = false;
  std::vector<uint8_t> own;
};

namespace {

// DMA address space: X 0x0000..0x0FFF, the staging area 0x1400..0x17FF and
// Y at 0x1800..0x1FFF.
uint32_t* dma_word(pilot_dsp_instance* d, uint32_t address) {
  // X addresses map one to one and Y is shifted, so 0x1805 is Y word 5. The gap 0x1000..0x13FF and
  // everything from 0x2000 up stop the run.
  if (address < 0x1000) return d->x + address;
  if (address >= STAGING && address < STAGING + STAGING_WORDS) return d->staging + (address - STAGING);
  if (address >= 0x1800 && address < 0x2000) return d->y + (address - 0x1800);
  pilot_dsp_stop("DMA address", address);
}

// Walks the linked list of seven-word blocks from dma_next to its terminal address. The whole list
// is carried out inside the control register write that starts it, so the DSP program finds the
// transfers finished at its next instruction.
void run_block_list(pilot_dsp_instance* d) {
  uint32_t address = d->dma_next;
  for (uint32_t blocks = 0;; ++blocks) {
    // A terminal address lies in 0x4000..0x7FFF. It raises the status bit 0x80 and stays in
    // dma_next, where the program can read it.
    if (address & 0x4000) {
      if (address > 0x7FFF) pilot_dsp_stop("DMA terminal address", address);
      d->status |= 0x80;
      return;
    }
    // The block count bounds a list that loops back on itself. A list of exactly 1024 blocks still
    // passes, since the terminal test comes first.
    if (address > 0x3FFF || blocks >= 1024) pilot_dsp_stop("DMA list cycle/address", address);
    uint32_t w[7];
    for (uint32_t i = 0; i < 7; ++i) w[i] = *dma_word(d, address + i) & 0xFFFFFF;
    const uint32_t next = w[0], control = w[1], words = w[2], base = w[5], end = w[6];
    uint32_t dsp = w[3], position = w[4];
    // These tests leave just bits 0x2, 0x10 and 0x200 free. For example, 0x49C0 copies scratch to
    // the DSP, 0x49C2 copies the other way, and 0x49D0 also stores the final position.
    if ((control & 0x3C0D) != 0x800 || (control & 0x1E0) != 0x1C0 || (control >> 14) != 1 || words < 1 || words > 4096)
      pilot_dsp_stop("DMA format/stride", control);
    // `end` is the last valid byte position, inclusive, hence the + 1. The 64-bit sum keeps a
    // large base from wrapping past the limit.
    if (position > end || uint64_t(base) + end + 1 > d->scratch_bytes) pilot_dsp_stop("DMA scratch bounds", base);
    const bool to_scratch = control & 0x2;
    for (uint32_t i = 0; i < words; ++i, ++dsp) {
      uint32_t* word = dma_word(d, dsp);
      // A 24-bit word takes four scratch bytes with a zero lowest byte: 0x123456 is stored as 00
      // 56 34 12. In the other direction that lowest byte is read and dropped.
      uint8_t container[4] = {0, uint8_t(*word), uint8_t(*word >> 8), uint8_t(*word >> 16)};
      for (uint32_t byte = 0; byte < 4; ++byte) {
        uint8_t& cell = d->scratch[base + position];
        if (to_scratch)
          cell = container[byte];
        else
          container[byte] = cell;
        // The ring wraps per byte, so one word can straddle the end: with end = 7 and position =
        // 6, its bytes land at 6, 7, 0 and 1.
        position = position == end ? 0 : position + 1;
      }
      if (!to_scratch) *word = uint32_t(container[1]) | uint32_t(container[2]) << 8 | uint32_t(container[3]) << 16;
    }
    // Storing the position in the block's fifth word lets the next run of the same block continue
    // around the ring where this one ended.
    if (control & 0x10) *dma_word(d, address + 4) = position;
    ++d->dma_blocks;
    d->dma_next = next;
    address = next;
  }
}

uint32_t peripheral_read(void* context, uint32_t address) {
  auto* d = static_cast<pilot_dsp_instance*>(context);
  switch (address) {
    case STATUS_REG:
      return d->status;
    case DMA_NEXT_REG:
      return d->dma_next;
    case DMA_CONTROL_REG:
      return d->dma_control;
  }
  pilot_dsp_stop("unqualified X read", address);
}

void peripheral_write(void* context, uint32_t address, uint32_t value) {
  auto* d = static_cast<pilot_dsp_instance*>(context);
  // Writing a 1 bit clears it: 0x80 acknowledges a finished list and 0 changes nothing. Other
  // values fall through to the stop at the end.
  if (address == STATUS_REG && (value == 0 || value == 0x80)) {
    d->status &= ~value;
    return;
  }
  if (address == DMA_NEXT_REG) {
    d->dma_next = value & 0xFFFFFF;
    return;
  }
  // The written value is a command, not the register's new content. 1 runs the list, 2 sets 0x20
  // and keeps the freeze bit 0x8, and 3 and 4 set and clear that bit. Starting while frozen stops
  // the run.
  if (address == DMA_CONTROL_REG) {
    switch (value) {
      case 1:
        if (d->dma_control & 0x8) pilot_dsp_stop("starting frozen DMA engine", d->dma_control);
        d->dma_control = 0x10;
        run_block_list(d);
        return;
      case 2:
        d->dma_control = (d->dma_control & 0x8) | 0x20;
        return;
      case 3:
        d->dma_control |= 0x8;
        return;
      case 4:
        d->dma_control &= ~0x8u;
        return;
    }
  }
  pilot_dsp_stop("unqualified X write", address);
}

uint32_t unmapped_read(void*, uint32_t address) { pilot_dsp_stop("unmapped DSP memory read", address); }
void unmapped_write(void*, uint32_t address, uint32_t) { pilot_dsp_stop("unmapped DSP memory write", address); }

// Region ends are exclusive; each region of a space starts at the previous one's end.
dsp_core_region words(uint32_t start, uint32_t end, uint32_t* array) {
  return {start, end, DSP_CORE_REGION_ARRAY, array, 0, nullptr};
}
// The read callback travels as an integer in the field that an array region leaves at 0, while the
// write callback has a field of its own.
dsp_core_region calls(uint32_t start, uint32_t end, void* context, dsp_core_read_fn read, dsp_core_write_fn write) {
  return {start, end, DSP_CORE_REGION_CALLBACK, context, reinterpret_cast<uintptr_t>(read), write};
}

void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The FNV-1a step with the 64-bit prime; passing the previous hash back in chains several pieces
// into one digest.
uint64_t fnv(uint64_t h, const void* data, size_t bytes) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  return h;
}
// Feeds the value lowest byte first, so the host's byte order does not matter. The width of T
// does: changing a field's type changes the digest.
template <class T>
uint64_t fnv_value(uint64_t h, T v) {
  uint8_t b[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
  return fnv(h, b, sizeof b);
}

}  // namespace

extern "C" {

[[noreturn]] void pilot_dsp_stop(const char* text, uint32_t value) {
  std::fprintf(stderr, "[PILOT DSP STOP] %s: %08x\n", text, value);
  // The text is flushed before the session is told, and _Exit then ends the process without
  // running destructors or atexit handlers.
  std::fflush(stderr);
  pilot_stop_context(text, value);
  std::_Exit(2);
}

void pilot_dsp_scramble_image(uint8_t* bytes, uint32_t size, const pilot_dsp_unscramble* keys) {
  // An image that fails validation is left untouched, and the caller gets no sign of it.
  if (!bytes || !keys || validate(bytes, size)) return;
  const uint32_t descriptor = le32(bytes + HEADER + 8) + 4 * le32(bytes + HEADER + 12);
  transform(bytes, descriptor, le32(bytes + descriptor), *keys, true);
}

pilot_dsp_image* pilot_dsp_load_image(const uint8_t* bytes, uint32_t size, const pilot_dsp_unscramble* keys,
                                      const char** message) {
  *message = nullptr;
  if (const char* fault = validate(bytes, size)) {
    *message = fault;
    return nullptr;
  }
  if (!keys) return nullptr;  // this build knows no transform for its images
  auto* image = new (std::nothrow) pilot_dsp_image();
  if (!image) {
    *message = "DSP image allocation failed";
    return nullptr;
  }
  // Unscrambling works on this copy, so the caller's bytes stay scrambled.
  image->bytes.assign(bytes, bytes + size);
  const uint8_t* h = bytes + HEADER;
  image->np = le32(h + 4);
  image->state_offset = le32(h + 8);
  image->ns = le32(h + 12);
  image->descriptor = image->state_offset + 4 * image->ns;
  image->count = le32(bytes + image->descriptor);
  image->scratch = le32(bytes + image->descriptor + 4);
  transform(image->bytes.data(), image->descriptor, image->count, *keys, false);

  const char* mapping = "unqualified decoded DSP program/state mapping";
  // The second program word is the operand of the opening state load, and it gives the X address
  // where the state words belong.
  const uint32_t base = image->np >= 2 ? image->word(PROGRAM + 4) : 0xFFFFFFFF;
  // Testing base on its own first keeps the sum from wrapping: 0xFFFFFFFF plus a small ns would
  // otherwise look like a low address.
  bool ok = image->np >= 2 && image->word(PROGRAM) == STATE_LOAD && base <= 4096 && base + image->ns <= 4096;
  for (uint32_t i = 0; ok && i < image->np; ++i) ok = image->word(PROGRAM + 4 * i) <= 0xFFFFFF;
  for (uint32_t e = 0; ok && e < image->count; ++e) {
    const effect_map m = image->map(e);
    // Code shorter than two words cannot hold the load and its operand. Longer code must load the
    // address of its own state: with base 0x100 and state starting 40 bytes in, the operand must
    // be 0x10A. Code unscrambled with wrong values is very unlikely to pass.
    if (m.code_bytes <= 7) continue;
    ok = image->word(m.code_offset) == STATE_LOAD &&
         image->word(m.code_offset + 4) == base + (m.state_offset - image->state_offset) / 4;
  }
  if (!ok) {
    delete image;
    *message = mapping;
    return nullptr;
  }
  image->x_state_base = base;
  // Up to 3072 words fit from 0x400 to the end of P memory (1024 + 3072 = 4096), with the entry
  // stub at 0. A larger program starts at 0 and ends by word 4092 at the latest, so its stub goes
  // to 4093.
  image->program_start = image->np <= 3072 ? 0x400 : 0;
  image->entry = image->np <= 3072 ? 0 : 4093;
  return image;
}

uint32_t pilot_dsp_image_size(const pilot_dsp_image* image) { return image->storage_bytes(); }
uint32_t pilot_dsp_image_state_base(const pilot_dsp_image* image) { return image->guest_descriptor(); }
uint32_t pilot_dsp_image_effect_count(const pilot_dsp_image* image) { return image->count; }
void pilot_dsp_free_image(pilot_dsp_image* image) { delete image; }

}  // extern "C"

namespace {

pilot_dsp_instance* create_instance(const pilot_dsp_image* image, uint8_t* storage, uint32_t storage_address,
                                    bool isolated) {
  const uint32_t bytes = image->storage_bytes();
  if (!storage || storage_address % 4 || uint64_t(storage_address) + bytes > (1ull << 32)) return nullptr;
  auto* d = new (std::nothrow) pilot_dsp_instance();
  if (!d) return nullptr;
  // In isolated mode the layout below is built in the private buffer, and the guest's storage is
  // filled from it once the core exists.
  if (isolated) {
    try {
      d->own.assign(bytes, 0);
    } catch (...) {
      delete d;
      return nullptr;
    }
    d->guest = storage;
    storage = d->own.data();
  }
  d->memory = storage;
  d->memory_bytes = bytes;
  d->storage_address = storage_address;
  // In direct mode this wipes whatever the caller's storage held.
  std::memset(storage, 0, bytes);
  d->p = reinterpret_cast<uint32_t*>(storage);
  d->x = reinterpret_cast<uint32_t*>(storage + X_OFFSET);
  d->y = reinterpret_cast<uint32_t*>(storage + Y_OFFSET);
  d->scratch = storage + SCRATCH_OFFSET;
  d->scratch_bytes = image->scratch_top();
  d->entry = image->entry;
  d->count = image->count;

  // Plain stores are enough here because the core does not exist yet; later changes to program
  // words go through dsp_core_write.
  for (uint32_t i = 0; i < image->np; ++i) d->p[image->program_start + i] = image->word(PROGRAM + 4 * i);
  for (uint32_t i = 0; i < image->ns; ++i) d->x[image->x_state_base + i] = image->word(image->state_offset + 4 * i);
  // The start address is the operand of the jump: 0x400 gives 0x0D0400. The program's final return
  // lands on the STOP, which leaves the pc at entry + 2, the value pilot_dsp_run_block expects.
  d->p[d->entry] = 0x0D0000 | image->program_start;  // JSR to the program
  d->p[d->entry + 1] = 0x000087;                     // STOP

  // The guest effect descriptor: count, scratch size, per effect the guest
  // address and size of its code, state, Y and scratch segments, then a copy
  // of the state words.
  constexpr uint32_t k_count = 0, k_scratch = 4, k_effects = 8;  // the descriptor's fields
  constexpr uint32_t k_effect_bytes = 32;                        // eight words per effect
  uint8_t* g = storage + image->guest_descriptor();
  const uint32_t g_address = storage_address + image->guest_descriptor();
  const uint32_t g_state = k_effects + k_effect_bytes * image->count;
  put32(g + k_count, image->count);
  put32(g + k_scratch, image->scratch);
  for (uint32_t e = 0; e < image->count; ++e) {
    const effect_map m = image->map(e);
    // The same byte offset locates an effect's state in both places it is kept: the X words the
    // core uses and the copy behind the guest descriptor.
    const uint32_t relative_state = m.state_offset - image->state_offset;
    const uint32_t r[8] = {storage_address + 4 * image->program_start + (m.code_offset - PROGRAM),
                           m.code_bytes,
                           g_address + g_state + relative_state,
                           m.state_bytes,
                           storage_address + Y_OFFSET + m.y_offset,
                           m.y_bytes,
                           storage_address + SCRATCH_OFFSET + m.scratch_offset,
                           m.scratch_bytes};
    static_assert(sizeof r == k_effect_bytes);
    std::memcpy(g + k_effects + k_effect_bytes * e, r, sizeof r);
    d->state_x.push_back(image->x_state_base + relative_state / 4);
    d->state_bytes.push_back(m.state_bytes);
    d->state_copy.push_back(image->guest_descriptor() + g_state + relative_state);
  }
  std::memcpy(g + g_state, image->bytes.data() + image->state_offset, 4 * image->ns);

  const dsp_core_region p[] = {words(0, 0x1000, d->p), calls(0x1000, 0x1000000, d, unmapped_read, unmapped_write)};
  // Together the regions of each space cover all 24-bit addresses, so an access outside the arrays
  // reaches a callback that handles it or stops the run.
  const dsp_core_region x[] = {words(0, 0x1000, d->x), calls(0x1000, STAGING, d, unmapped_read, unmapped_write),
                               words(STAGING, STAGING + STAGING_WORDS, d->staging),
                               calls(0x1800, 0x1000000, d, peripheral_read, peripheral_write)};
  const dsp_core_region y[] = {words(0, 0x800, d->y), calls(0x800, 0x1000000, d, unmapped_read, unmapped_write)};
  const dsp_core_config config{x, 4, y, 2, p, 2};
  d->core = dsp_core_create(&config);
  if (!d->core) {
    delete d;
    return nullptr;
  }
  // Guest storage, shadow and before all start equal to the core's memory, so the first begin sees
  // just what the guest changed after creation.
  if (isolated) {
    std::memcpy(d->guest, d->memory, bytes);
    d->shadow.assign(d->memory, d->memory + bytes);
    d->before = d->shadow;
  }
  return d;
}

}  // namespace

extern "C" {

pilot_dsp_instance* pilot_dsp_instance_direct(const pilot_dsp_image* image, uint8_t* storage,
                                              uint32_t storage_address) {
  return create_instance(image, storage, storage_address, false);
}

pilot_dsp_instance* pilot_dsp_instance_isolated(const pilot_dsp_image* image, uint8_t* storage,
                                                uint32_t storage_address) {
  return create_instance(image, storage, storage_address, true);
}

// The guest's changes since the last publication enter the core's memory;
// program words go through the core so that compiled code covering them is
// dropped.
void pilot_dsp_isolated_begin(pilot_dsp_instance* d) {
  if (!d || !d->guest || d->begun) pilot_dsp_stop("invalid isolated DSP begin", 0);
  for (uint32_t page = 0; page < d->memory_bytes; page += 4096) {
    const uint32_t length = std::min<uint32_t>(4096, d->memory_bytes - page);
    // Comparing whole pages first makes the usual case cheap; words are looked at one by one only
    // in pages that differ.
    if (std::memcmp(d->guest + page, d->shadow.data() + page, length) == 0) continue;
    for (uint32_t at = page; at < page + length; at += 4) {
      uint32_t value;
      std::memcpy(&value, d->guest + at, 4);
      if (std::memcmp(&value, d->shadow.data() + at, 4) == 0) continue;
      if (at < X_OFFSET)
        dsp_core_write(d->core, DSP_CORE_SPACE_P, at / 4, value);
      else
        std::memcpy(d->memory + at, &value, 4);
    }
  }
  // Taken after the guest's changes are in, so that publish can tell the core's own writes apart.
  // The shadow is not refreshed here: publish still sees those guest changes, but they merge to
  // values the core already holds.
  std::memcpy(d->before.data(), d->memory, d->memory_bytes);
  d->begun = true;
}

// The core's writes since the begin go to the guest and the guest's own
// changes meanwhile to the core, byte by byte where they share a word; a
// byte both changed keeps the core's value.
void pilot_dsp_isolated_publish(pilot_dsp_instance* d) {
  if (!d || !d->guest || !d->begun) pilot_dsp_stop("invalid isolated DSP publication", 0);
  for (uint32_t page = 0; page < d->memory_bytes; page += 4096) {
    const uint32_t length = std::min<uint32_t>(4096, d->memory_bytes - page);
    // The page with the output area counts as written even when its content did not change,
    // because that area is published on every pass.
    const bool core_wrote = std::memcmp(d->memory + page, d->before.data() + page, length) != 0 ||
                            (page < OUTPUT_AREA + 4 * OUTPUT_WORDS && page + length > OUTPUT_AREA);
    const bool guest_wrote = std::memcmp(d->guest + page, d->shadow.data() + page, length) != 0;
    if (!core_wrote && !guest_wrote) continue;
    for (uint32_t at = page; at < page + length; at += 4) {
      // Core words (P, X, Y) are written whole, the output area every block;
      // DMA writes the scratch area byte by byte.
      const bool whole = at < SCRATCH_OFFSET && ((at >= OUTPUT_AREA && at < OUTPUT_AREA + 4 * OUTPUT_WORDS) ||
                                                 std::memcmp(d->memory + at, d->before.data() + at, 4) != 0);
      uint8_t merged[4];
      // In the scratch area, if the core changed byte 1 of a word and the guest byte 3, the merged
      // word carries both changes.
      for (uint32_t b = 0; b < 4; ++b)
        merged[b] = whole || d->memory[at + b] != d->before[at + b] ? d->memory[at + b] : d->guest[at + b];
      std::memcpy(d->guest + at, merged, 4);
      // A difference at this point means the guest contributed bytes that the core has not seen,
      // so they are carried into its memory as well.
      if (std::memcmp(d->memory + at, merged, 4) == 0) continue;
      uint32_t value;
      std::memcpy(&value, merged, 4);
      if (at < X_OFFSET)
        dsp_core_write(d->core, DSP_CORE_SPACE_P, at / 4, value);
      else
        std::memcpy(d->memory + at, merged, 4);
    }
    std::memcpy(d->shadow.data() + page, d->guest + page, length);
  }
  d->begun = false;
}

void pilot_dsp_destroy_instance(pilot_dsp_instance* d) {
  if (!d) return;
  // The core goes first, since its regions point into the instance and its buffers. The guest
  // storage stays with the caller.
  dsp_core_destroy(d->core);
  delete d;
}

void pilot_dsp_run_block(pilot_dsp_instance* d, const uint32_t* in, uint32_t* out) {
  if (!d || !in || !out) pilot_dsp_stop("missing DSP processing storage", 0);
  for (uint32_t i = 0; i < STAGING_WORDS; ++i) d->staging[i] = in[i] & 0xFFFFFF;
  // The output area starts out holding the first 192 input words, which the graph can then work on
  // in place.
  std::memcpy(d->x + OUTPUT, d->staging, OUTPUT_WORDS * 4);
  dsp_core_registers r{};
  // The state is read, adjusted and written back, so registers other than these three carry over
  // from one block to the next.
  dsp_core_get_state(d->core, &r);
  r.pc = d->entry;
  r.stop_request = 0;
  r.run_state = 0;
  dsp_core_set_state(d->core, &r);
  dsp_core_run(d->core, CYCLE_BUDGET);
  dsp_core_get_state(d->core, &r);
  // A finished graph has returned to the stub and executed its STOP, for example pc 2 for entry 0
  // or 4095 for entry 4093. Running out of cycles fails this test.
  if (r.pc != d->entry + 2 || r.run_state != RUN_STOPPED)
    pilot_dsp_stop("DSP graph failed to return within budget", r.pc);
  std::memcpy(out, d->x + OUTPUT, OUTPUT_WORDS * 4);
  ++d->blocks;
}

uint64_t pilot_dsp_blocks_run(const pilot_dsp_instance* d) { return d->blocks; }

// Covers the core's registers and stacks, the DMA registers and the block counters, but not the
// contents of memory. The order of the calls is part of the result, so moving one changes every
// digest.
uint64_t pilot_dsp_state_digest(pilot_dsp_instance* d) {
  dsp_core_registers r{};
  dsp_core_get_state(d->core, &r);
  uint64_t h = 0xCBF29CE484222325ull;
  h = fnv_value(h, r.pc);
  h = fnv_value(h, r.pc_advance);
  h = fnv_value(h, r.rep_armed);
  h = fnv_value(h, r.cycle_count);
  h = fnv_value(h, uint32_t(r.budget));
  h = fnv_value(h, r.irq_pending[0]);
  h = fnv_value(h, r.irq_pending[1]);
  h = fnv_value(h, r.irq_step);
  h = fnv_value(h, r.irq_vector);
  h = fnv_value(h, r.irq_return_pc);
  h = fnv_value(h, r.irq_state);
  h = fnv(h, r.irq_priority, sizeof r.irq_priority);
  h = fnv_value(h, r.irq_entry_mask);
  h = fnv_value(h, r.rep_active);
  h = fnv_value(h, r.stop_request);
  h = fnv_value(h, r.run_state);
  for (uint32_t v : r.regs) h = fnv_value(h, v);
  for (uint32_t v : r.ssh_stack) h = fnv_value(h, v);
  for (uint32_t v : r.ssl_stack) h = fnv_value(h, v);
  h = fnv_value(h, d->status);
  h = fnv_value(h, d->dma_next);
  h = fnv_value(h, d->dma_control);
  h = fnv_value(h, d->blocks);
  return fnv_value(h, d->dma_blocks);
}

int pilot_dsp_read_effect_data(pilot_dsp_instance* d, uint32_t effect, uint32_t offset, void* out, uint32_t bytes) {
  if (!d || !out || effect >= d->count || offset % 4 || bytes % 4 || uint64_t(offset) + bytes > d->state_bytes[effect])
    return 0;
  // Reads the X words the core works on, not the descriptor's copy. In isolated mode this includes
  // changes that are not yet published.
  std::memcpy(out, d->x + d->state_x[effect] + offset / 4, bytes);
  return 1;
}

int pilot_dsp_write_effect_data(pilot_dsp_instance* d, uint32_t effect, uint32_t count,
                                const pilot_dsp_effect_write* writes) {
  if (!d || !writes || effect >= d->count || count < 1 || count > 16) return 0;
  // All writes are checked before the first is applied, so a bad entry leaves the state as it was.
  for (uint32_t i = 0; i < count; ++i)
    if (!writes[i].source || writes[i].offset % 4 || writes[i].bytes % 4 ||
        uint64_t(writes[i].offset) + writes[i].bytes > d->state_bytes[effect])
      return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t copy = d->state_copy[effect] + writes[i].offset;
    // For an effect whose state is at X word 0x10A, offset 8 gives 0x4000 + 0x428 + 8 = 0x4430.
    const uint32_t x = X_OFFSET + 4 * d->state_x[effect] + writes[i].offset;
    for (uint32_t at : {copy, x}) {
      std::memcpy(d->memory + at, writes[i].source, writes[i].bytes);
      // In isolated mode the same bytes go into the guest storage and both snapshots, so neither
      // begin nor publish takes this write for a change by the guest or the core.
      if (!d->guest) continue;
      std::memcpy(d->guest + at, writes[i].source, writes[i].bytes);
      std::memcpy(d->shadow.data() + at, writes[i].source, writes[i].bytes);
      std::memcpy(d->before.data() + at, writes[i].source, writes[i].bytes);
    }
  }
  return 1;
}

}  // extern "C"

extern "C" int pilot_dsp_isolated(const pilot_dsp_instance* d) { return d && d->guest ? 1 : 0; }

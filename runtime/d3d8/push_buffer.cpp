// Push-buffer commands (see d3d8.h): the title's inline NV2A words in the
// device's arena are validated as a whole, then applied one method at a
// time through the backend.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/core/memory/guest_memory.h"
#include "runtime/d3d8/layer.h"

namespace d3d8 {
namespace {

// Holds how far the inline arena has been consumed: base and size fix the arena, get is the offset
// of the first unread byte. Creation fills it, snapshot copies the words from get up to the
// title's put pointer, and a successful parse moves get to that point. Making space parses what is
// pending, submits it and rewinds get and put together to the base. Its error is sticky, so a
// reader that failed once refuses further parses.
pilot_pushbuf_reader g_reader = {};

uint32_t fail(pilot_pushbuf_reader* r, uint32_t error, uint32_t detail) {
  r->error = error;
  r->error_detail = detail;
  return error;
}

// One pass over the pending words; 0 or the error stored in the reader.
uint32_t pass(pilot_pushbuf_reader* r, const uint32_t* words, uint32_t count, pilot_pushbuf_method_fn fn, void* user,
              int apply, uint64_t* applied) {
  uint32_t i = 0;
  while (i < count) {
    const uint32_t header = words[i++];
    if (header == 0) continue;
    // Bits 18 to 28 hold the word count and bits 2 to 12 the method. 0x00081B0C announces two
    // words, for methods 0x1B0C and 0x1B10; 0x40081B0C sends both to 0x1B0C.
    const uint32_t n = (header >> 18) & 0x7FF, method = header & 0x1FFC;
    const bool same = header & 0x40000000u;
    // The room test applies to increasing runs only: from method 0x1FFC just one word fits below
    // 0x2000, while a repeated method may take any count the field can hold.
    if ((header & 0xA003E003u) || n == 0 || method == 0 || (!same && n > (0x2000 - method) / 4))
      return fail(r, PILOT_PUSHBUF_BAD_HEADER, header);
    // The index already stands past the header, so count - i is the number of words left for its
    // data.
    if (n > count - i) return fail(r, PILOT_PUSHBUF_SHORT_RUN, header);
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t m = same ? method : method + 4 * k;
      if (!fn(user, m, words[i + k], apply))
        return fail(r, apply ? PILOT_PUSHBUF_REFUSED_APPLYING : PILOT_PUSHBUF_REFUSED_VALIDATING, m);
    }
    i += n;
    *applied += n;
  }
  return 0;
}

// The pending words of the title, copied out of guest memory.
bool snapshot(std::vector<uint32_t>* out, uint32_t* put) {
  // The device, its size word and the recording flag live in guest memory, where the title can
  // change them, so they are compared with the reader at every snapshot.
  if (!g_reader.base || ld32(g_layout.device_pointer) != g_layout.device || (ld32(dev(DEV_FLAGS)) & FLAG_RECORDING) ||
      ld32(g_layout.push_buffer_size) != g_reader.size)
    pilot_stop("unqualified inline command-buffer owner/recording mode", g_reader.base);
  *put = ld32(dev(DEV_PUT));
  if (*put < g_reader.base + g_reader.get || *put > g_reader.base + g_reader.size || *put % 4 != 0)
    pilot_stop("inline command pointer outside owned arena", *put);
  const uint32_t bytes = *put - (g_reader.base + g_reader.get);
  // Nothing pending is no error. The put value is already stored for the caller, which
  // pilot_d3d_make_space relies on.
  if (bytes == 0) return false;
  out->resize(bytes / 4);
  // Working from a copy means that the validating and the applying pass see the same words, even
  // if guest memory changes between them.
  std::memcpy(out->data(), pilot_guest_ptr(g_reader.base + g_reader.get), bytes);
  return true;
}

}  // namespace

void inline_arena_create() {
  // A size of zero takes its default, 0x80000 for the arena or 0x8000 for the kick-off, and the
  // other is checked against limits that suit it. In each branch the check uses the title's value
  // before the default is filled in.
  uint32_t s = ld32(g_layout.push_buffer_size), k = ld32(g_layout.kickoff_size);
  bool ok;
  if (s == 0 && k == 0) {
    s = 0x80000, k = 0x8000, ok = true;
  } else if (k == 0) {
    ok = s >= 0x8000 && s <= 0x100000 && s % 4 == 0, k = 0x8000;
  } else if (s == 0) {
    ok = k >= 513 && k <= 0x80000 && k % 8 == 0, s = 0x80000;
  } else {
    ok = s <= 0x100000 && s >= k && k >= 513 && s % 4 == 0 && k % 8 == 0;
  }
  if (!ok) pilot_stop("unqualified inline command allocation policy", s);
  uint32_t base = 0, size = s;
  if (pilot_vm_commit_budgeted(&base, 0, &size, 0x3000, 4) != 0 || base == 0)
    pilot_stop("inline command arena allocation failed", s);
  if (pilot_pushbuf_init(&g_reader, base, s, 512) != 0) pilot_stop("invalid inline command arena", base);
  // The resolved sizes go back to the title's variables: snapshot stops if the guest's size
  // differs from the reader's, as it would if a zero were left there.
  st32(g_layout.push_buffer_size, s);
  st32(g_layout.kickoff_size, k);
  st32(dev(DEV_PUT), base);
  // Limit equals put, so the arena offers no room until pilot_d3d_make_space sets a real limit.
  st32(dev(DEV_LIMIT), base);
  g_device.arena_base = base;
  g_device.arena_size = s;
}

void inline_arena_release() {
  if (g_reader.base) {
    // The call gets a local copy of the base, so the reader's own value is still there for the
    // message on failure.
    uint32_t base = g_reader.base, size = 0;
    if (pilot_vm_decommit(&base, &size, 0x8000) != 0)
      pilot_stop("inline command arena retirement failed", g_reader.base);
  }
  g_reader = {};
  st32(dev(DEV_PUT), 0);
  st32(dev(DEV_LIMIT), 0);
  g_device.arena_base = g_device.arena_size = 0;
}

}  // namespace d3d8

extern "C" {

// Returns 1 and leaves the reader untouched on bad input. At least one word must fit after start,
// and the arena may end at 4 GB but not cross it.
int pilot_pushbuf_init(pilot_pushbuf_reader* r, uint32_t base, uint32_t size, uint32_t start) {
  if (!r || base == 0 || size == 0 || base % 4 || size % 4 || start % 4 || size < start || size - start < 4 ||
      uint64_t(base) + size > (1ull << 32))
    return 1;
  // get starts at 0: the first snapshot covers everything the title wrote
  // from the arena's base.
  *r = pilot_pushbuf_reader{base, size, 0, start, 0, 0, 0, 0};
  return 0;
}

uint32_t pilot_pushbuf_parse(pilot_pushbuf_reader* r, const uint32_t* words, uint32_t put, pilot_pushbuf_method_fn fn,
                             void* user) {
  using namespace d3d8;
  if (!r || r->base == 0) return PILOT_PUSHBUF_BAD_RANGE;
  if (r->error) return PILOT_PUSHBUF_FAILED_BEFORE;
  // For a put below the base this wraps to a huge value; the first test on the next line catches
  // that case.
  const uint64_t end = uint64_t(put) - r->base;
  if (put < r->base || end < r->get || end > r->size || put % 4) return fail(r, PILOT_PUSHBUF_BAD_RANGE, put);
  const uint32_t bytes = uint32_t(end) - r->get;
  // Returns before the pointer check, so a null word pointer is fine when nothing is pending.
  if (bytes < 4) return 0;
  if (!words || !fn) return fail(r, PILOT_PUSHBUF_BAD_RANGE, put);
  uint64_t validated = 0, applied = 0;
  // The first pass only asks whether each method would be accepted, so a bad word anywhere stops
  // the run before the first one takes effect. A refusal in the second pass leaves the earlier
  // methods applied and get where it was.
  if (uint32_t e = pass(r, words, bytes / 4, fn, user, 0, &validated)) return e;
  if (uint32_t e = pass(r, words, bytes / 4, fn, user, 1, &applied)) return e;
  r->get = uint32_t(end);
  r->methods_applied += applied;
  r->parses += 1;
  return 0;
}

uint32_t pilot_pushbuf_parse_reserved(pilot_pushbuf_reader* r, const uint32_t* words, uint32_t put, uint32_t minimum,
                                      uint32_t reserve, pilot_pushbuf_method_fn fn, void* user, uint32_t* out_put,
                                      uint32_t* out_limit) {
  using namespace d3d8;
  if (!r || r->base == 0) return PILOT_PUSHBUF_BAD_RANGE;
  if (r->error) return PILOT_PUSHBUF_FAILED_BEFORE;
  // With start not below reserve, the limit computed at the end would not lie above the base.
  if (!out_put || !out_limit || minimum == 0 || minimum % 4 || reserve % 4 || minimum > reserve || reserve > r->size ||
      r->start >= reserve)
    return fail(r, PILOT_PUSHBUF_BAD_RANGE, reserve);
  if (uint32_t e = pilot_pushbuf_parse(r, words, put, fn, user)) return e;
  // Rewinding is allowed only because everything pending has just been applied. With start 512 and
  // reserve 0x8000 the new put is the base and the limit is base + 0x7E00.
  r->get = 0;
  *out_put = r->base;
  *out_limit = r->base + reserve - r->start;
  return 0;
}

int pilot_d3d_apply_inline_method(void*, uint32_t method, uint32_t value, int apply) {
  using namespace d3d8;
  // A texture unbind of a stage's block drops the layer's binding there,
  // which must still be releasable.
  const bool texture_block = method >= 0x1B0C && method <= 0x1BCC;
  // Stage blocks are 64 bytes apart, so only 0x1B0C, 0x1B4C, 0x1B8C and 0x1BCC with value 0 count,
  // for stages 0 to 3. The stage number below means nothing for other methods and is used only
  // with unbind.
  const bool unbind = texture_block && (method - 0x1B0C) % 64 == 0 && value == 0;
  const uint32_t stage = (method - 0x1B0C) / 64;
  if ((unbind && !pilot_d3d_stage_texture_release(stage, 0)) ||
      !g_services.apply_nv2a_method(method, value, uint32_t(apply))) {
    std::fprintf(stderr, "[D3D COMMAND] method=%04x value=%08x apply=%d\n", method, value, apply);
    return 0;
  }
  // Released only after the backend took the method. The same question was answered yes a moment
  // ago, so a refusal here means the binding changed in between.
  if (unbind && apply && !pilot_d3d_stage_texture_release(stage, 1))
    pilot_stop("inline texture NULL owner changed during application", stage);
  return 1;
}

void pilot_d3d_consume_inline_commands() {
  using namespace d3d8;
  std::vector<uint32_t> words;
  uint32_t put;
  if (!snapshot(&words, &put)) return;
  if (pilot_pushbuf_parse(&g_reader, words.data(), put, pilot_d3d_apply_inline_method, nullptr) != 0)
    pilot_stop("unqualified inline graphics command", g_reader.error_detail);
}

uint32_t pilot_d3d_make_space(uint32_t minimum, uint32_t reserve) {
  using namespace d3d8;
  std::vector<uint32_t> words;
  uint32_t put = 0, new_put = 0, limit = 0;
  snapshot(&words, &put);
  // An empty vector passes null, which the parser accepts because put then equals the current read
  // position.
  if (pilot_pushbuf_parse_reserved(&g_reader, words.empty() ? nullptr : words.data(), put, minimum, reserve,
                                   pilot_d3d_apply_inline_method, nullptr, &new_put, &limit) != 0)
    pilot_stop("inline command reservation failed", g_reader.error_detail);
  // The pointers are published only after submission succeeded. They must follow the rewind of
  // get, or the next snapshot would compute the wrong range.
  if (!g_services.kickoff()) pilot_stop("inline native command submission failed", 0);
  st32(dev(DEV_PUT), new_put);
  st32(dev(DEV_LIMIT), limit);
  return new_put;
}

const pilot_pushbuf_reader* pilot_d3d_inline_reader() { return &d3d8::g_reader; }

}  // extern "C"

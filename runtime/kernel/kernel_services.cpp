// Time, hashing, status and shutdown services: calendar conversion of NT
// times, NT status to Win32 error, SHA-1 and HMAC-SHA1 on guest memory, and
// the guest-visible shutdown registration list.
#include <cstdlib>

#include "runtime/generated/function_table.h"
#include "runtime/kernel/kernel_internal.h"
#include "xbox/nt_status_win32.h"

using namespace kernel;

namespace {

uint32_t arg(uint32_t i) { return pilot_kernel_arg(i); }

// ---- SHA-1 (FIPS 180) -------------------------------------------------------

constexpr uint32_t k_sha_init[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// n must be 1 to 31, because a shift by 32 would be undefined. The callers pass 1, 5 and 30.
uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Folds one 64-byte block into the running state h. The words are assembled byte by byte as
// big-endian, so neither the host's byte order nor the alignment of p matters.
void sha1_block(uint32_t h[5], const uint8_t* p) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
  for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int i = 0; i < 80; ++i) {
    uint32_t f, k;
    if (i < 20)
      f = (b & c) | (~b & d), k = 0x5A827999u;
    else if (i < 40)
      f = b ^ c ^ d, k = 0x6ED9EBA1u;
    else if (i < 60)
      f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDCu;
    else
      f = b ^ c ^ d, k = 0xCA62C1D6u;
    const uint32_t t = rol(a, 5) + f + e + k + w[i];
    // The order matters: each variable takes its neighbour's old value before that neighbour is
    // overwritten.
    e = d, d = c, c = rol(b, 30), b = a, a = t;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
}

// A host-side SHA-1 state in the guest context's shape.
struct sha1_state {
  uint32_t h[5];
  // count % 64 is also the number of pending bytes in block, so no separate fill level is kept.
  uint64_t count;  // bytes
  uint8_t block[64];
};

// Hashing reads only the pending bytes of block, but store_guest_sha copies all 64, so zeroing it
// keeps stray stack bytes out of guest memory.
void sha1_init(sha1_state* s) {
  std::memcpy(s->h, k_sha_init, sizeof s->h);
  s->count = 0;
  std::memset(s->block, 0, sizeof s->block);
}

// Appends data and hashes each time the block fills. With 60 bytes pending and 10 new ones, the
// first pass takes 4 and runs sha1_block, and the second leaves 6 pending.
void sha1_update(sha1_state* s, const uint8_t* data, uint64_t length) {
  uint32_t used = uint32_t(s->count % 64);
  s->count += length;
  while (length) {
    const uint32_t take = uint32_t(length < 64 - used ? length : 64 - used);
    std::memcpy(s->block + used, data, take);
    used += take, data += take, length -= take;
    if (used == 64) {
      sha1_block(s->h, s->block);
      used = 0;
    }
  }
}

void sha1_final(sha1_state* s, uint8_t out[20]) {
  // The length field covers the message only, so it is taken before the padding below raises
  // count.
  const uint64_t bits = s->count * 8;
  static const uint8_t pad[64] = {0x80};
  const uint32_t used = uint32_t(s->count % 64);
  // Pads with 0x80 and zeros up to byte 56 of a block. With 10 bytes pending that takes 46; with
  // 60 pending the length no longer fits, so 60 bytes finish this block and fill 56 of the next.
  sha1_update(s, pad, used < 56 ? 56 - used : 120 - used);
  uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = uint8_t(bits >> (56 - 8 * i));
  // These 8 bytes complete the block, so this call runs the last sha1_block and h then holds the
  // digest words.
  sha1_update(s, length, 8);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(s->h[i] >> (24 - 8 * j));
}

void load_guest_sha(uint32_t context, sha1_state* s) {
  for (int i = 0; i < 5; ++i) s->h[i] = rd32(context + SHA_STATE + 4 * i);
  s->count = uint64_t(rd32(context + SHA_COUNT_HIGH)) << 32 | rd32(context + SHA_COUNT_LOW);
  std::memcpy(s->block, gp(context + SHA_BLOCK), 64);
}

// Writes back the fields load_guest_sha reads. The 24 bytes before SHA_STATE are left as they
// were.
void store_guest_sha(uint32_t context, const sha1_state* s) {
  for (int i = 0; i < 5; ++i) wr32(context + SHA_STATE + 4 * i, s->h[i]);
  wr32(context + SHA_COUNT_HIGH, uint32_t(s->count >> 32));
  wr32(context + SHA_COUNT_LOW, uint32_t(s->count));
  std::memcpy(gp(context + SHA_BLOCK), s->block, 64);
}

// Clears secrets so that the compiler cannot drop the stores.
void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

// The limit is 0xFFFFFF8C: a context there ends exactly at the top of the 32-bit space, and a
// higher one would wrap when the field offsets are added.
void check_context(uint32_t context) {
  if (context == 0 || context > 0u - SHA_BYTES || !pilot_kernel_guest_writable(context, SHA_BYTES))
    pilot_stop("invalid SHA context", context);
}

// ---- shutdown list ----------------------------------------------------------

constexpr uint32_t k_shutdown_capacity = 256;
// Host copy of what a registration held when it was accepted. check_list_locked compares it with
// guest memory, so a change made while it is registered is noticed.
struct shutdown_entry {
  uint32_t registration;
  uint32_t routine;
  int32_t priority;
};
// Guards the head, the array and the count, along with the guest links that mirror them.
pilot_runtime_lock g_shutdown_lock = PTHREAD_MUTEX_INITIALIZER;
uint32_t g_shutdown_head = 0;
// Kept in list order, highest priority first. Entries below g_shutdown_count are in use.
shutdown_entry g_shutdown[k_shutdown_capacity];
uint32_t g_shutdown_count = 0;

// Guest address of the link inside entry i. An index at or past the count gives the head, which
// closes the ring: with two entries link_of(2) is the head, and with none link_of(0) is.
uint32_t link_of(uint32_t i) {
  return i < g_shutdown_count ? g_shutdown[i].registration + SHUTDOWN_LIST : g_shutdown_head;
}

// Compares the guest list with the host array and stops on the first difference.
// HalRegisterShutdownNotification runs it before changing anything, so the guest links it then
// follows are the ones written here.
void check_list_locked() {
  if (g_shutdown_head == 0 || !pilot_kernel_guest_writable(g_shutdown_head, XBOX_LIST_BYTES))
    pilot_stop("native shutdown registration owner uninitialized", XBOX_KERNEL_HalRegisterShutdownNotification);
  const uint32_t first = link_of(0);
  const uint32_t last = g_shutdown_count ? link_of(g_shutdown_count - 1) : g_shutdown_head;
  if (rd32(g_shutdown_head + XBOX_LIST_FLINK) != first || rd32(g_shutdown_head + XBOX_LIST_BLINK) != last)
    pilot_stop("native shutdown registration head modified", XBOX_KERNEL_HalRegisterShutdownNotification);
  for (uint32_t i = 0; i < g_shutdown_count; ++i) {
    const shutdown_entry& e = g_shutdown[i];
    const uint32_t r = e.registration;
    const uint32_t prev = i == 0 ? g_shutdown_head : link_of(i - 1);
    // Readability comes first, so that the reads in the rest of the condition do not touch an
    // unreadable record.
    if (!pilot_kernel_guest_readable(r, SHUTDOWN_BYTES) || rd32(r + SHUTDOWN_ROUTINE) != e.routine ||
        int32_t(rd32(r + SHUTDOWN_PRIORITY)) != e.priority ||
        rd32(r + SHUTDOWN_LIST + XBOX_LIST_FLINK) != link_of(i + 1) ||
        rd32(r + SHUTDOWN_LIST + XBOX_LIST_BLINK) != prev)
      pilot_stop("native shutdown registration modified while owned", r);
  }
}

// Writes the links of entry i's neighbours (and its own) in guest memory.
void relink(uint32_t i) {
  // link_of depends on g_shutdown_count, so the array and the count must already include entry i.
  // For the first entry both neighbours are the head.
  const uint32_t prev_link = i == 0 ? g_shutdown_head : link_of(i - 1);
  const uint32_t next_link = link_of(i + 1);
  const uint32_t mine = link_of(i);
  wr32(mine + XBOX_LIST_FLINK, next_link);
  wr32(mine + XBOX_LIST_BLINK, prev_link);
  wr32(prev_link + XBOX_LIST_FLINK, mine);  // predecessor's (or the head's)
  wr32(next_link + XBOX_LIST_BLINK, mine);  // successor's (or the head's)
}

// The ends are computed in 64 bits, so a range at the top of guest memory does not wrap. Ranges
// that only touch do not overlap: 16 bytes at 0x1000 and a range at 0x1010 give false.
bool overlaps(uint32_t a, uint32_t an, uint32_t b, uint32_t bn) {
  return uint64_t(a) < uint64_t(b) + bn && uint64_t(b) < uint64_t(a) + an;
}

}  // namespace

extern "C" {

uint32_t RtlNtStatusToDosError(uint32_t status) {
  // Bit 29 marks application-defined codes, which pass through unchanged.
  if (status & 0x20000000u) return status;
  // A Win32 error wrapped as an HRESULT is unwrapped: 0x80070005 gives 5.
  if ((status >> 16) == 0x8007u) return status & 0xFFFF;
  // Codes with a leading 0xD are turned into their ordinary error form first, so both forms find
  // the same table row.
  if ((status >> 28) == 0xD) status = (status & 0x0FFFFFFFu) | XBOX_STATUS_SEVERITY_ERROR;
  if (const xbox_status_win32_row* row = xbox_status_win32_find(status)) return row->error;
  // Without a row, a 0xC001 status carries the error in its low half, so 0xC0010035 gives 0x35.
  // The rest become 317.
  return (status >> 16) == 0xC001u ? status & 0xFFFF : 317;
}

void XcSHAInit(uint32_t context) {
  check_context(context);
  sha1_state s;
  sha1_init(&s);
  store_guest_sha(context, &s);
}

void XcSHAUpdate(uint32_t context, uint32_t input, uint32_t length) {
  check_context(context);
  if ((input == 0 && length != 0) || !pilot_guest_range_fits(input, length) ||
      !pilot_kernel_guest_readable(input, length))
    pilot_stop("invalid SHA input", input);
  sha1_state s;
  load_guest_sha(context, &s);
  sha1_update(&s, gp(input), length);
  store_guest_sha(context, &s);
  // The host copy can hold message bytes that are still pending, which would otherwise stay on the
  // host stack.
  wipe(&s, sizeof s);
}

void XcSHAFinal(uint32_t context, uint32_t digest) {
  check_context(context);
  if (digest == 0 || !pilot_guest_range_fits(digest, 20) || !pilot_kernel_guest_writable(digest, 20))
    pilot_stop("invalid SHA digest", digest);
  sha1_state s;
  load_guest_sha(context, &s);
  uint8_t out[20];
  sha1_final(&s, out);
  std::memcpy(gp(digest), out, 20);
  // Resetting the context removes the finished hash's state from guest memory and lets the title
  // start a new message without XcSHAInit.
  sha1_init(&s);
  store_guest_sha(context, &s);
  wipe(out, sizeof out);
}

// Keyed SHA-1 of input 1 followed by input 2. The key block is the key's
// first 64 bytes, zero-padded to 64: a longer key is cut there, never hashed
// down, so only those 64 bytes are read from guest memory.
void XcHMAC(uint32_t key, uint32_t key_length, uint32_t input1, uint32_t length1, uint32_t input2, uint32_t length2,
            uint32_t digest) {
  auto span_ok = [](uint32_t address, uint32_t length) {
    return (length == 0 || address != 0) && pilot_guest_range_fits(address, length) &&
           pilot_kernel_guest_readable(address, length);
  };
  const uint32_t key_used = key_length < 64 ? key_length : 64;
  if (!span_ok(key, key_used) || !span_ok(input1, length1) || !span_ok(input2, length2) || digest == 0 ||
      !pilot_guest_range_fits(digest, 20) || !pilot_kernel_guest_writable(digest, 20))
    pilot_stop("invalid XcHMAC memory span", digest);
  uint8_t block[64] = {};
  if (key_used) std::memcpy(block, gp(key), key_used);
  sha1_state s;
  uint8_t pad[64], inner[20], out[20];
  // HMAC hashes the key block XORed with 0x36 and then the data, and hashes that digest again
  // behind the key block XORed with 0x5C. block must stay unchanged until the second pad is built.
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  sha1_init(&s);
  sha1_update(&s, pad, 64);
  // The inputs are hashed back to back, so only their concatenation counts: 30 bytes split as 10
  // and 20 or as 30 and 0 give the same digest.
  sha1_update(&s, gp(input1), length1);
  sha1_update(&s, gp(input2), length2);
  sha1_final(&s, inner);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5C;
  sha1_init(&s);
  sha1_update(&s, pad, 64);
  sha1_update(&s, inner, 20);
  sha1_final(&s, out);
  // Written after the key and both inputs have been read, so the digest may share memory with
  // them.
  std::memcpy(gp(digest), out, 20);
  wipe(&s, sizeof s);
  wipe(block, sizeof block);
  wipe(pad, sizeof pad);
  wipe(inner, sizeof inner);
  wipe(out, sizeof out);
}

// The two guest arguments swap roles with the ordinal: the fields come first for
// RtlTimeFieldsToTime and the time comes first otherwise. The host's ntdll converts host copies,
// not guest memory directly.
void pilot_kernel_time_fields(uint32_t ordinal) {
  const uint32_t first = arg(0), second = arg(1);
  const uint32_t fields = ordinal == XBOX_KERNEL_RtlTimeFieldsToTime ? first : second,
                 time = ordinal == XBOX_KERNEL_RtlTimeFieldsToTime ? second : first;
  // The upper limit leaves room for the larger operand, the 16 bytes of fields: 0xFFFFFFF0 + 16 is
  // exactly the end of the 32-bit space.
  auto in_range = [](uint32_t a) { return a >= 1 && a <= 0xFFFFFFF0u; };
  if (!in_range(first) || !in_range(second)) pilot_stop("invalid time conversion range", ordinal);
  static const host_wchar k_ntdll[] = L"ntdll.dll";
  host_handle module = host_get_module_handle_w(k_ntdll);
  if (ordinal == XBOX_KERNEL_RtlTimeToTimeFields) {
    auto fn = reinterpret_cast<void (*)(const int64_t*, host_time_fields*)>(
        module ? host_get_proc_address(module, "RtlTimeToTimeFields") : nullptr);
    if (!fn) pilot_stop("native time-to-fields service unavailable", ordinal);
    if (!pilot_kernel_guest_readable(time, 8) || !pilot_kernel_guest_writable(fields, 16))
      pilot_stop("invalid time conversion range", ordinal);
    const int64_t t = static_cast<int64_t>(rd64(time));
    host_time_fields f{};
    fn(&t, &f);
    std::memcpy(gp(fields), &f, 16);
  } else {
    auto fn = reinterpret_cast<uint8_t (*)(const host_time_fields*, int64_t*)>(
        module ? host_get_proc_address(module, "RtlTimeFieldsToTime") : nullptr);
    if (!fn) pilot_stop("native fields-to-time service unavailable", ordinal);
    if (!pilot_kernel_guest_readable(fields, 16) || !pilot_kernel_guest_writable(time, 8))
      pilot_stop("invalid time conversion range", ordinal);
    host_time_fields f;
    std::memcpy(&f, gp(fields), 16);
    int64_t t = 0;
    const uint8_t ok = fn(&f, &t);
    // The title gets the host's success flag in eax, and its time is written only on success. The
    // other conversion returns nothing and leaves eax alone.
    pilot_guest_ctx.eax = ok;
    if (ok) wr64(time, static_cast<uint64_t>(t));
  }
  pilot_kernel_pop(2);
}

// Adopts a head and forgets earlier registrations without touching their guest records. A writable
// head becomes an empty ring; a null or unwritable one is kept as given, and the next
// check_list_locked stops on it.
void pilot_shutdown_list_set_head(uint32_t head) {
  guard g(&g_shutdown_lock);
  g_shutdown_head = head;
  g_shutdown_count = 0;
  if (head && pilot_kernel_guest_writable(head, XBOX_LIST_BYTES)) {
    wr32(head + XBOX_LIST_FLINK, head);
    wr32(head + XBOX_LIST_BLINK, head);
  }
}

void pilot_shutdown_list_check() {
  guard g(&g_shutdown_lock);
  check_list_locked();
}

// Registers or unregisters, depending on the low byte of the second argument. For another ordinal
// it returns 0 and leaves the guest stack alone; 1 means the call was handled and its arguments
// popped.
int HalRegisterShutdownNotification(uint32_t ordinal) {
  if (ordinal != XBOX_KERNEL_HalRegisterShutdownNotification) return 0;
  const uint32_t esp = pilot_guest_ctx.esp;
  if (esp > 0xFFFFFFF4u) pilot_stop("invalid shutdown registration frame", esp);
  const uint32_t registration = arg(0), do_register = arg(1) & 0xFF;
  guard g(&g_shutdown_lock);
  check_list_locked();
  uint32_t found = g_shutdown_count;
  for (uint32_t i = 0; i < g_shutdown_count; ++i)
    if (g_shutdown[i].registration == registration) found = i;
  if (!do_register) {
    if (found < g_shutdown_count) {
      // The neighbours are joined in guest memory before the array closes up. The removed record's
      // own links stay as they are, and removing an unknown record does nothing.
      const uint32_t flink = rd32(registration + SHUTDOWN_LIST + XBOX_LIST_FLINK);
      const uint32_t blink = rd32(registration + SHUTDOWN_LIST + XBOX_LIST_BLINK);
      wr32(blink + XBOX_LIST_FLINK, flink);
      wr32(flink + XBOX_LIST_BLINK, blink);
      for (uint32_t i = found + 1; i < g_shutdown_count; ++i) g_shutdown[i - 1] = g_shutdown[i];
      --g_shutdown_count;
    }
  } else {
    if (found < g_shutdown_count) pilot_stop("duplicate native shutdown registration", registration);
    if (registration == 0 || (registration & 3) || !pilot_guest_range_fits(registration, SHUTDOWN_BYTES) ||
        !pilot_kernel_guest_writable(registration, SHUTDOWN_BYTES))
      pilot_stop("invalid native shutdown registration", registration);
    if (g_shutdown_count >= k_shutdown_capacity)
      pilot_stop("native shutdown registration capacity exhausted", registration);
    if (overlaps(registration, SHUTDOWN_BYTES, g_shutdown_head, XBOX_LIST_BYTES))
      pilot_stop("shutdown registration overlaps owner head", registration);
    for (uint32_t i = 0; i < g_shutdown_count; ++i)
      if (overlaps(registration, SHUTDOWN_BYTES, g_shutdown[i].registration, SHUTDOWN_BYTES))
        pilot_stop("shutdown registration overlaps active object", registration);
    const uint32_t routine = rd32(registration + SHUTDOWN_ROUTINE);
    if (routine == 0 || !title_function_lookup(routine)) pilot_stop("shutdown callback is not generated", routine);
    const int32_t priority = static_cast<int32_t>(rd32(registration + SHUTDOWN_PRIORITY));
    // The strict comparison puts a newcomer after its equals: adding 5 to 9, 5, 2 gives position
    // 2, just before the 2. With no lower priority present it goes last.
    uint32_t at = g_shutdown_count;
    for (uint32_t i = 0; i < g_shutdown_count; ++i)
      if (g_shutdown[i].priority < priority) {
        at = i;
        break;
      }
    for (uint32_t i = g_shutdown_count; i > at; --i) g_shutdown[i] = g_shutdown[i - 1];
    g_shutdown[at] = {registration, routine, priority};
    // The count has to include the new entry before relink asks link_of for its neighbours.
    ++g_shutdown_count;
    relink(at);
  }
  pilot_kernel_pop(2);
  return 1;
}

}  // extern "C"

namespace kernel {

// Any ordinal other than the two conversions is handled as the set-time call, so callers must
// route only those three here.
void ordinal_time_service(uint32_t ordinal) {
  if (ordinal == XBOX_KERNEL_RtlTimeFieldsToTime || ordinal == XBOX_KERNEL_RtlTimeToTimeFields)
    return pilot_kernel_time_fields(ordinal);
  // 228: set the system time (NewTime, PreviousTime).
  const uint32_t new_time = arg(0), previous = arg(1);
  pilot_guest_context& c = pilot_guest_ctx;
  // Both pointers are checked before the clock changes, so a bad previous pointer fails with
  // nothing done.
  if (!pilot_kernel_guest_readable(new_time, 8) || (previous && !pilot_kernel_guest_writable(previous, 8))) {
    c.eax = XBOX_STATUS_ACCESS_VIOLATION;
  } else {
    const uint64_t value = rd64(new_time);
    // The smallest accepted time is 0x100000000, about 429 seconds after the epoch in 100 ns
    // units.
    const uint32_t high = uint32_t(value >> 32);
    if (high < 1 || high > 0x20000000u) {
      c.eax = XBOX_STATUS_INVALID_PARAMETER;
    } else {
      const uint64_t old = pilot_kernel_absolute_rearm(value);
      if (previous) wr64(previous, old);
      c.eax = 0;
    }
  }
  pilot_kernel_pop(2);
}

void ordinal_hash_service(uint32_t ordinal) {
  switch (ordinal) {
    case XBOX_KERNEL_XcSHAInit:
      XcSHAInit(arg(0));
      pilot_kernel_pop(1);
      return;
    case XBOX_KERNEL_XcSHAUpdate:
      XcSHAUpdate(arg(0), arg(1), arg(2));
      pilot_kernel_pop(3);
      return;
    case XBOX_KERNEL_XcSHAFinal:
      XcSHAFinal(arg(0), arg(1));
      pilot_kernel_pop(2);
      return;
    case XBOX_KERNEL_XcHMAC: {
      // Seven arguments and the return address take 32 bytes, so a frame at 0xFFFFFFE0 just fits
      // without wrapping.
      if (pilot_guest_ctx.esp > 0xFFFFFFE0u) pilot_stop("invalid XcHMAC argument frame", pilot_guest_ctx.esp);
      const uint32_t a[7] = {arg(0), arg(1), arg(2), arg(3), arg(4), arg(5), arg(6)};
      XcHMAC(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
      pilot_kernel_pop(7);
      return;
    }
    default:
      pilot_stop(pilot_kernel_import_name(ordinal), ordinal);
  }
}

}  // namespace kernel

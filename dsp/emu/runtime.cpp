// Memory model, arithmetic helpers, address updates, system stack and
// interrupt sequencing of the DSP core.
#include "runtime.h"

#include <cstdio>
#include <cstdlib>

#include "dsp/core/dsp_isa.h"

namespace dsp {

// Everything here works on one dsp_state passed in by the caller. Memory accesses find their
// region by address, and writes to space 2 also mark dirty bits. Pushes and pops move SP and SC,
// then reload the SSH and SSL register slots from the stack arrays, so slots and arrays must
// change together. A stack fault makes source 1 pending, and dsp_interrupt_update later picks
// pending sources up, one small step a call. While OMR.SEN is on, stack states outside a narrow
// range end the process through dsp_hard_stop.
constexpr uint64_t M56 = 0x00FFFFFFFFFFFFFFull;

// Does not return, so callers use it as the end of a path and need no recovery code after it.
void dsp_hard_stop(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

void dsp_state_reset_registers(dsp_state& s) {
  for (auto& r : s.regs) r = 0;
  for (unsigned i = 0; i < 8; ++i) s.regs[R_M0 + i] = 0xFFFFFF;
  s.regs[R_SR] = 0xC00300;
  s.regs[R_OMR] = 0x300;
  for (auto& v : s.ssh_stack) v = 0;
  for (auto& v : s.ssl_stack) v = 0;
  s.pc = s.pc_advance = s.cycle_count = 0;
  s.budget = 0;
  s.reported_mode = 0;
  // All ones means that no countdown is running; select_interrupt tests irq_countdown against this
  // value.
  s.deferred_countdown = s.irq_countdown = 0xFFFFFFFF;
  s.irq_vector = s.irq_return_pc = 0xFFFF;
  // 0xFF reads as -1 in select_interrupt, below every mask, so a source left at this priority is
  // not chosen even when pending.
  for (unsigned i = 0; i < 128; ++i) s.irq_priority[i] = 0xFF;
  s.irq_priority[0] = s.irq_priority[1] = s.irq_priority[2] = s.irq_priority[4] = 3;
  s.irq_pending[0] = s.irq_pending[1] = 0;
  s.irq_park_delay = 0;
  s.irq_step = s.irq_entry_mask = s.irq_state = s.sp_written_parked = 0;
  s.rep_active = s.rep_armed = s.stop_request = s.stop_raised = s.run_state = 0;
  s.store_sink = 0;
}

const region* dsp_find_region(const dsp_state& s, unsigned space, uint32_t a) {
  const region* r = s.regions[space];
  // Ranges are half-open and the first match wins, so the order of the regions decides where two
  // of them overlap.
  for (size_t i = 0, n = s.region_counts[space]; i < n; ++i)
    if (r[i].start <= a && a < r[i].end) return &r[i];
  return nullptr;
}

uint32_t dsp_mem_read(const dsp_state& s, unsigned space, uint32_t a) {
  const region* r = dsp_find_region(s, space, a);
  if (!r) return 0;
  // For an array region ctx_or_offset is an index offset: with start 0x1000 and offset 0x200,
  // address 0x1005 reads element 0x205.
  if (r->is_array()) return r->array()[a - r->start + static_cast<uint32_t>(r->ctx_or_offset)] & 0xFFFFFF;
  return r->read(r->ctx(), a) & 0xFFFFFF;
}

void dsp_mem_store(const dsp_state& s, unsigned space, uint32_t a, uint32_t v) {
  const region* r = dsp_find_region(s, space, a);
  if (!r) return;
  v &= 0xFFFFFF;
  if (r->is_array())
    r->array()[a - r->start + static_cast<uint32_t>(r->ctx_or_offset)] = v;
  else
    r->write()(r->ctx(), a, v);
}

// The highest exclusive end of the space's regions, or 0 when it has none; gaps below it are not
// reported.
uint32_t dsp_space_top(const dsp_state& s, unsigned space) {
  uint32_t top = 0;
  for (size_t i = 0; i < s.region_counts[space]; ++i)
    top = s.regions[space][i].end > top ? s.regions[space][i].end : top;
  return top;
}

void dsp_mem_write_p(dsp_state& s, uint32_t a, uint32_t v) {
  v &= 0xFFFFFF;
  // Rewriting the same word leaves the dirty bits alone, so code that stores an unchanged program
  // word causes no mark. Both sides are 24 bits wide, which is why v is masked first.
  if (dsp_mem_read(s, 2, a) == v) return;
  if (a < s.dirty_bit_count) {
    // One bit per P word: address 130 sets bit 2 of element 2. Addresses at or past
    // dirty_bit_count are stored without a mark.
    s.dirty_bits[a >> 6] |= 1ull << (a & 63);
    ++s.dirty_marks;
  }
  dsp_mem_store(s, 2, a, v);
}

extern "C" {

uint32_t dsp_rt_read(dsp_state* s, uint32_t space, uint32_t address) { return dsp_mem_read(*s, space, address); }

void dsp_rt_write(dsp_state* s, uint32_t space, uint32_t address, uint32_t value) {
  if (space == 2)
    dsp_mem_write_p(*s, address, value);
  else
    dsp_mem_store(*s, space, address, value);
}

// Recomputes Z, N, U and E and passes the other SR bits through. SR bits 10 and 11 move the
// boundary that E and U look at. In mode 0, 0x00400000000000 has bits 55..47 all equal, so E is
// clear, and bits 47 and 46 differ, so U is clear; 0x00800000000000 sets E. Mode 3 leaves both
// clear.
uint32_t dsp_rt_acc_flags(uint32_t sr, uint64_t acc) {
  acc &= M56;
  unsigned mode = (sr >> 10) & 3;
  uint32_t e = 0, u = 0;
  auto all_equal = [&](unsigned hi, unsigned lo) {
    uint64_t f = (acc >> lo) & ((1ull << (hi - lo + 1)) - 1);
    return f == 0 || f == ((1ull << (hi - lo + 1)) - 1);
  };
  auto bit = [&](unsigned b) { return (acc >> b) & 1; };
  switch (mode) {
    case 0:
      e = !all_equal(55, 47);
      u = bit(47) == bit(46);
      break;
    case 1:
      e = !all_equal(55, 48);
      u = bit(48) == bit(47);
      break;
    case 2:
      e = !all_equal(55, 46);
      u = bit(46) == bit(45);
      break;
    default:
      break;
  }
  sr &= ~(SR_Z | SR_N | SR_U | SR_E);
  if (bit(55)) sr |= SR_N;
  if (acc == 0) sr |= SR_Z;
  if (u) sr |= SR_U;
  if (e) sr |= SR_E;
  return sr;
}

// Clamps only while SR.SM is set and bits 55, 48 and 47 disagree. Both limit values carry bit 56
// above the 56-bit result, so for a 56-bit input that bit tells the caller that clamping took
// place.
uint64_t dsp_rt_saturate(dsp_state* s, uint64_t acc) {
  if (!(s->regs[R_SR] & SR_SM)) return acc;
  uint64_t b55 = (acc >> 55) & 1, b48 = (acc >> 48) & 1, b47 = (acc >> 47) & 1;
  if (b55 == b48 && b48 == b47) return acc;
  return b55 ? 0x1FF800000000000ull : 0x1007FFFFFFFFFFFull;
}

// Adds half a unit at the position the scaling bits choose, then drops what lies below it. With RM
// clear a tie goes to the even neighbour: unscaled, A1=2 with A0=0x800000 sums to A1=3, A0=0 and
// becomes 2, while A1=1 becomes 2. With RM set the first case stays 3.
uint64_t dsp_rt_round(dsp_state* s, uint64_t acc) {
  uint32_t sr = s->regs[R_SR];
  bool rm = sr & SR_RM;
  acc &= M56;
  uint64_t sum, mid, low = 0;
  if (sr & SR_S0) {
    sum = (acc + 0x1000000) & M56;
    mid = ((sum >> 24) & 0xFFFFFF) & ~1ull;
    // Here the unit is bit 25, so a tie is bit 24 alone set below it: A1=1 gives 0 and A1=3 gives
    // 4.
    if (!rm && (acc & 0xFFFFFF) == 0 && ((sum >> 24) & 1) == 0) mid &= ~2ull;
  } else if (sr & SR_S1) {
    sum = (acc + 0x400000) & M56;
    mid = (sum >> 24) & 0xFFFFFF;
    low = sum & 0x800000;
    if (!rm && (sum & 0x7FFFFF) == 0) low = 0;
  } else {
    sum = (acc + 0x800000) & M56;
    mid = (sum >> 24) & 0xFFFFFF;
    if (!rm && (sum & 0xFFFFFF) == 0) mid &= ~1ull;
  }
  return (sum & 0xFF000000000000ull) | (mid << 24) | low;
}

// Returns the scaled 24-bit word, limited if it does not fit, with bit 24 set when no limiting was
// needed. It also changes SR: L and S are set here but not cleared.
uint32_t dsp_rt_read_acc(dsp_state* s, uint32_t which) {
  unsigned w = which ? 1 : 0;
  uint32_t a2 = s->regs[R_A2 + w] & 0xFF, a1 = s->regs[R_A1 + w] & 0xFFFFFF, a0 = s->regs[R_A0 + w] & 0xFFFFFF;
  unsigned mode = (s->regs[R_SR] >> 10) & 3;
  uint32_t word;
  if (mode == 1)
    word = ((a2 & 1) << 23) | (a1 >> 1);
  else if (mode == 2)
    word = ((a1 & 0x7FFFFF) << 1) | (a0 >> 23);
  else
    word = a1;
  bool fits = (a2 == 0 && word < 0x800000) || (a2 == 0xFF && word >= 0x800000);
  // The left shift drops bit 23 of a1, so it must match the sign. With a2=0 and a1=0x900000 the
  // word would be 0x200000 and look valid; this test makes it 0x7FFFFF.
  if (mode == 2 && ((a1 >> 23) & 1) != ((a2 >> 7) & 1)) fits = false;
  if (!fits) {
    word = (a2 & 0x80) ? 0x800000 : 0x7FFFFF;
    s->regs[R_SR] |= SR_L;
  }
  unsigned hi = mode == 1 ? 23 : mode == 2 ? 21 : 22;
  if (((a1 >> hi) & 1) != ((a1 >> (hi - 1)) & 1)) s->regs[R_SR] |= SR_S;
  return word | (fits ? 1u << 24 : 0);
}

static uint32_t rev24(uint32_t v) {
  uint32_t r = 0;
  for (unsigned i = 0; i < 24; ++i) r |= ((v >> i) & 1) << (23 - i);
  return r;
}

void dsp_rt_agu_update(dsp_state* s, uint32_t n, int32_t offset) {
  uint32_t& rn = s->regs[R_R0 + n];
  uint32_t mslot = s->regs[R_M0 + n];
  uint32_t m = mslot & 0xFFFFFF;
  // Reverse-carry update: adding in bit-reversed order makes the carry run downwards. From 0 with
  // offset 4, rn goes 4, 2, 6, 1, 5, 3, 7 and back to 0.
  if (m == 0) {
    uint32_t mag = rev24(static_cast<uint32_t>(offset < 0 ? -offset : offset) & 0xFFFFFF);
    uint32_t sum = rev24(rn & 0xFFFFFF) + (offset < 0 ? 0u - mag : mag);
    rn = rev24(sum & 0xFFFFFF);
    return;
  }
  if (m == 0xFFFFFF) {
    rn = (rn + offset) & 0xFFFFFF;
    return;
  }
  // Wraps only the bits under k and keeps the rest: with 0x8007, rn 0x106 plus 3 gives 0x101. This
  // must come before the modulo path, which would take 0x8007 as a plain modulus.
  if ((mslot & 0xC000) == 0x8000) {
    uint32_t k = mslot & 0x3FFF;
    rn = (rn & ~k & 0xFFFFFF) | ((rn + offset) & k);
    return;
  }
  if (m >= 0x800000) return;
  // b becomes the smallest power of two above m, and the buffer starts at a multiple of it. With
  // m=4, b is 8 and rn=0x13 lies in 0x10..0x14; adding 3 gives 0x16, past the end, so rn becomes
  // 0x11.
  uint32_t b = 1;
  while (b <= m) b <<= 1;
  int32_t base = static_cast<int32_t>(rn & ~(b - 1));
  int32_t upper = static_cast<int32_t>((static_cast<uint32_t>(base) + mslot) & 0xFFFFFF);
  int32_t modulus = static_cast<int32_t>(m + 1);
  int32_t r = static_cast<int32_t>(rn), applied = offset, nv;
  if (offset <= modulus) {
    nv = r + offset;
  } else {
    while (applied > static_cast<int32_t>(b)) {
      applied -= b;
      r += b;
    }
    nv = r + applied;
  }
  if (offset == modulus)
    rn = nv & 0xFFFFFF;
  else if (applied > 0 && nv > upper)
    rn = (nv - modulus) & 0xFFFFFF;
  else if (applied < 0 && nv < base)
    rn = (nv + modulus) & 0xFFFFFF;
  else
    rn = nv & 0xFFFFFF;
}

}  // extern "C"

bool dsp_any_pending(const dsp_state& s) { return s.irq_pending[0] || s.irq_pending[1]; }

// Source 1 becomes pending unless its priority is 0xFF. The countdown is taken over from
// deferred_countdown either way; use_deferred also consumes that value, so that a later error does
// not use it again.
void dsp_raise_stack_error(dsp_state& s, bool use_deferred) {
  if (s.irq_priority[1] != 0xFF) dsp_set_pending(s, 1);
  s.irq_countdown = s.deferred_countdown;
  if (use_deferred) s.deferred_countdown = 0xFFFFFFFF;
}

// Accepts only a stack held wholly in the hardware entries, with no interrupt under way. At SP 13
// one push passes, while two would reach 15 and stop. It changes nothing itself, so it has to run
// before the push or pop it covers.
void dsp_stack_ext_check_enabled(dsp_state& s, unsigned pushes, unsigned pops) {
  uint32_t omr = s.regs[R_OMR];
  uint32_t sp = s.regs[R_SP], sc = s.regs[R_SC], sz = s.regs[R_SZ];
  if (omr & 0xE0000) dsp_hard_stop("Unqualified SEN status/history");
  if (sp != sc || sc >= 15 || sz == 0) dsp_hard_stop("Unqualified SEN logical/hardware stack state");
  if (s.irq_state != IRQ_NONE || dsp_any_pending(s)) dsp_hard_stop("Unqualified SEN interrupt entry");
  if (sp < pops) dsp_hard_stop("Unqualified SEN underflow/refill");
  if (sp + pushes > sz) dsp_hard_stop("Unqualified SEN SZ overflow");
  if (sp + pushes >= 15) dsp_hard_stop("Unqualified SEN spill boundary");
}

void dsp_stack_push(dsp_state& s, uint32_t high, uint32_t low) {
  uint32_t sp = s.regs[R_SP];
  if ((sp & 0x1F) == 0xF) dsp_raise_stack_error(s, true);
  // The index wraps from 15 to 0 and the carry lands in bit 4 as the error mark: SP 0x0F becomes
  // 0x10 and the new entry goes to index 0.
  sp = (((sp & 15) + 1) | (sp & 0x30)) & 0x3F;
  s.regs[R_SP] = sp;
  s.regs[R_SC] = (s.regs[R_SC] + 1) & 0x1F;
  s.ssh_stack[sp & 15] = high & 0xFFFFFF;
  s.ssl_stack[sp & 15] = low & 0xFFFFFF;
  dsp_reload_stack_slots(s);
}

void dsp_stack_pop(dsp_state& s, uint32_t* high, uint32_t* low) {
  uint32_t sp = s.regs[R_SP];
  // Read from the slots before SP moves, since the reload below replaces them with the entry
  // underneath. Either pointer may be null.
  if (high) *high = s.regs[R_SSH];
  if (low) *low = s.regs[R_SSL];
  if ((sp & 15) == 0 && !(sp & 0x10)) dsp_raise_stack_error(s, true);
  // Popping at SP 0 gives 0x3F: the borrow sets bits 4 and 5 as well as index 15.
  sp = ((((sp & 15) - 1) & 0x3F) | (sp & 0x30)) & 0x3F;
  s.regs[R_SP] = sp;
  s.regs[R_SC] = (s.regs[R_SC] - 1) & 0x1F;
  dsp_reload_stack_slots(s);
}

extern "C" {

uint32_t dsp_rt_ssh_pop(dsp_state* s) {
  if (s->regs[R_OMR] & OMR_SEN) dsp_hard_stop("Unqualified SEN explicit SSH read");
  uint32_t h;
  dsp_stack_pop(*s, &h, nullptr);
  return h;
}

void dsp_rt_ssh_push(dsp_state* s, uint32_t value) {
  if (s->regs[R_OMR] & OMR_SEN) dsp_hard_stop("Unqualified SEN explicit SSH write");
  uint32_t sp = s->regs[R_SP];
  uint32_t next = (((sp & 15) + 1) & 15);
  // Passes the next entry's present low word back in, so only its high half changes.
  dsp_stack_push(*s, value, s->ssl_stack[next]);
}

void dsp_rt_ssl_write(dsp_state* s, uint32_t value) {
  if (s->regs[R_OMR] & OMR_SEN) dsp_hard_stop("Unqualified SEN explicit SSL write");
  s->ssl_stack[s->regs[R_SP] & 15] = value & 0xFFFFFF;
  s->regs[R_SSL] = value & 0xFFFFFF;
}

void dsp_rt_ssh_top_write(dsp_state* s, uint32_t value) {
  dsp_stack_ext_check(*s, 0, 0);
  if (s->regs[R_OMR] & OMR_SEN) dsp_hard_stop("Unqualified SEN explicit SSH top write");
  uint32_t p = s->regs[R_SP] & 15;
  // Index 0 holds no writable high word: the value is dropped, SP is forced to 0x30 and the slot
  // is reloaded from entry 0.
  if (p != 0) {
    s->ssh_stack[p] = value & 0xFFFFFF;
    s->regs[R_SSH] = value & 0xFFFFFF;
    return;
  }
  if (!(s->regs[R_SP] & 0x10)) dsp_raise_stack_error(*s, false);
  s->regs[R_SP] = 0x30;
  s->regs[R_SSH] = s->ssh_stack[0];
}

void dsp_rt_sp_write(dsp_state* s, uint32_t value) {
  if (s->regs[R_OMR] & OMR_SEN) dsp_hard_stop("Unqualified SEN direct SP task switch");
  // Tells the parked state in dsp_interrupt_update to start its delay again.
  if (s->irq_state == IRQ_PARKED) s->sp_written_parked = 1;
  if ((value & 0x10) && (s->regs[R_SP] & 0x30) == 0) dsp_raise_stack_error(*s, true);
  s->regs[R_SP] = value & 0x3F;
  s->regs[R_SSH] = s->ssh_stack[value & 15];
  s->regs[R_SSL] = s->ssl_stack[value & 15];
}

static void config_write_check(dsp_state* s) {
  if (s->regs[R_OMR] & OMR_SEN) dsp_hard_stop("Unqualified SEN direct task/configuration write");
}
void dsp_rt_sc_write(dsp_state* s, uint32_t value) {
  config_write_check(s);
  s->regs[R_SC] = value & 0x1F;
}
void dsp_rt_sz_write(dsp_state* s, uint32_t value) {
  config_write_check(s);
  s->regs[R_SZ] = value & 0xFFFFFF;
}
void dsp_rt_ep_write(dsp_state* s, uint32_t value) {
  config_write_check(s);
  s->regs[R_EP] = value & 0xFFFFFF;
}

void dsp_rt_omr_write(dsp_state* s, uint32_t v) {
  uint32_t o = s->regs[R_OMR], n = v & 0xFFFFDF;
  auto sen_status = [](uint32_t x) { return (x & OMR_SEN) && (x & 0xE0000); };
  if (sen_status(o) || sen_status(n)) dsp_hard_stop("Unqualified SEN proposed status/history");
  // SEN is unchanged, so the stack only has to pass the usual check. Switching SEN either way
  // needs SP and SC at 0 and no interrupt active or pending.
  if ((o & OMR_SEN) == (v & OMR_SEN)) {
    dsp_stack_ext_check(*s, 0, 0);
    s->regs[R_OMR] = n;
    return;
  }
  if (s->regs[R_SP] != 0 || s->regs[R_SC] != 0) dsp_hard_stop("Unqualified SEN occupied mode transition");
  if ((o & 0xE0000) || (v & 0xE0000)) dsp_hard_stop("Unqualified SEN status/history transition");
  if (s->irq_state != IRQ_NONE || dsp_any_pending(*s)) dsp_hard_stop("Unqualified SEN interrupt transition");
  if ((v & OMR_SEN) && s->regs[R_SZ] == 0) dsp_hard_stop("Unqualified SEN unset SZ");
  s->regs[R_OMR] = n;
}

// Checks room for the operation without performing it: 1 and 3 stand for one and two pushes, 2 and
// 4 for one and two pops.
void dsp_rt_sen_op(dsp_state* s, uint32_t code) {
  if (!(s->regs[R_OMR] & OMR_SEN)) return;
  switch (code) {
    case 1:
      dsp_stack_ext_check(*s, 1, 0);
      return;
    case 2:
      dsp_stack_ext_check(*s, 0, 1);
      return;
    case 3:
      dsp_stack_ext_check(*s, 2, 0);
      return;
    case 4:
      dsp_stack_ext_check(*s, 0, 2);
      return;
    case 5:
      dsp_hard_stop("Unqualified SEN explicit/early-abort/interrupt operation");
    default:
      dsp_hard_stop("Invalid SEN operation");
  }
}

}  // extern "C"

static bool is_subroutine_call(unsigned k) {
  // The two range tests at the end depend on the order of the K_ values, so inserting a kind
  // between them changes what counts as a call.
  return k == K_BSR_SHORT || k == K_BSR_LONG || k == K_BSR_RN || k == K_BSCC_SHORT || k == K_BSCC_LONG ||
         k == K_BSCC_RN || k == K_JSR_ABS || k == K_JSR_EA || k == K_JSCC_ABS || k == K_JSCC_EA ||
         (k >= K_BSCLR && k < K_BSSET + 5) || (k >= K_JSCLR && k < K_JSSET + 5);
}

// A subroutine call at the vector turns a fast interrupt into a long one. The return address and
// the old SR are pushed before SR changes; then bits 8 to 11, 15 and 17 are cleared and the entry
// mask goes into bits 8 and 9, so the handler starts unscaled.
void dsp_classify_long(dsp_state& s, uint32_t address) {
  dsp_instruction i = dsp_decode(dsp_mem_read(s, 2, address & 0xFFFFFF));
  if (!is_subroutine_call(i.kind) || s.irq_state == IRQ_LONG) return;
  s.irq_state = IRQ_LONG;
  dsp_stack_ext_check(s, 1, 0);
  dsp_stack_push(s, s.irq_return_pc, s.regs[R_SR]);
  s.regs[R_SR] = (s.regs[R_SR] & ~0x28F00u) | (static_cast<uint32_t>(s.irq_entry_mask) << 8);
}

// Priority 3 wins at once, lowest source number first. Otherwise the highest priority not below
// the SR mask wins, and the strict comparison leaves ties to the lower number. With mask 1,
// priorities 1 and 2 pending, the second is taken and the entry mask becomes 3.
static void select_interrupt(dsp_state& s) {
  if (!dsp_any_pending(s)) return;
  int mask = (s.regs[R_SR] >> 8) & 3;
  int chosen = -1, best = -1;
  for (unsigned n = 0; n < 128; ++n) {
    if (!dsp_pending(s, n)) continue;
    int p = static_cast<int8_t>(s.irq_priority[n]);
    if (p == 3) {
      chosen = n;
      best = 3;
      break;
    }
    if (p >= mask && p > best) {
      best = p;
      chosen = n;
    }
  }
  if (chosen < 0) return;
  dsp_clear_pending(s, chosen);
  s.irq_entry_mask = static_cast<uint8_t>(best + 1 > 3 ? 3 : best + 1);
  s.irq_vector = dsp_vector_of(s, chosen);
  // With a countdown running, these sources wait in IRQ_ARMED, which dsp_interrupt_update leaves
  // untouched. Their pending bit is already cleared by then.
  if ((chosen == 1 || chosen == 2 || chosen == 4) && s.irq_countdown != 0xFFFFFFFF) {
    s.irq_state = IRQ_ARMED;
  } else {
    s.irq_state = IRQ_FAST;
    s.irq_step = 5;
  }
}

void dsp_interrupt_update(dsp_state& s) {
  dsp_stack_ext_check(s, 0, 0);
  // A repeat in progress freezes the sequence, including the parked delay.
  if (s.rep_active) return;
  switch (s.irq_state) {
    case IRQ_ARMED:
      return;
    case IRQ_FAST:
      switch (s.irq_step) {
        case 5:
          s.irq_step = 4;
          return;
        case 4:
          s.irq_return_pc = s.pc;
          s.pc = s.irq_vector;
          dsp_classify_long(s, s.pc);
          s.irq_step = 3;
          return;
        case 3:
          // Reached only if the first vector word ran as a one-word instruction; the second word
          // may then be the call that makes the interrupt long.
          if (s.pc == s.irq_vector + 1) dsp_classify_long(s, s.pc);
          s.irq_step = 2;
          return;
        case 2:
          // Both vector words have run, so control returns. If the handler's instruction moved pc
          // elsewhere, pc is left alone.
          if (s.pc == s.irq_vector + 2) s.pc = s.irq_return_pc;
          s.irq_step = 1;
          return;
        case 1:
          s.irq_step = 0;
          return;
        default:
          s.irq_vector = s.irq_return_pc = 0xFFFF;
          // One of these still pending parks the machine instead of going through normal
          // selection. The delay of 3 means the third later call does the search, unless SP is
          // written meanwhile.
          if (dsp_pending(s, 1) || dsp_pending(s, 2) || dsp_pending(s, 4)) {
            s.irq_state = IRQ_PARKED;
            s.sp_written_parked = 0;
            s.irq_park_delay = 3;
            return;
          }
          s.irq_state = IRQ_NONE;
          select_interrupt(s);
          return;
      }
    case IRQ_PARKED: {
      if (s.irq_park_delay) --s.irq_park_delay;
      if (s.sp_written_parked) {
        s.sp_written_parked = 0;
        if (s.irq_park_delay < 4) s.irq_park_delay = 3;
        return;
      }
      if (s.irq_park_delay != 0) return;
      for (unsigned n = 0; n < 128; ++n) {
        if (dsp_pending(s, n) && s.irq_priority[n] == 3) {
          dsp_enter_fast_vector(s, n);
          return;
        }
      }
      s.irq_state = IRQ_NONE;
      return;
    }
    default:
      select_interrupt(s);
      return;
  }
}

// Does in one call what steps 5 and 4 do over two. The return address is saved before pc moves,
// and the state and mask are set before dsp_classify_long, which pushes that address, uses the
// mask and may raise the state to IRQ_LONG.
void dsp_enter_fast_vector(dsp_state& s, unsigned source) {
  dsp_clear_pending(s, source);
  s.irq_vector = dsp_vector_of(s, source);
  s.irq_entry_mask = 3;
  s.irq_state = IRQ_FAST;
  s.irq_return_pc = s.pc;
  s.pc = s.irq_vector;
  s.irq_countdown = 0xFFFFFFFF;
  dsp_classify_long(s, s.pc);
  s.irq_step = 3;
}

}  // namespace dsp

// The contract between the translated title code and the runtime: where the guest
// registers live in the thread's context block, how guest memory is reached, the
// runtime entry points generated functions call, the safepoint and indirect-transfer
// sequences, and the integer flag arithmetic the lowering is built from.
//
// Generated functions keep the guest registers in host locals named after them
// (eax, ecx, edx, ebx, esp, esi, edi, ebp), the arithmetic flags in a local `fl`,
// the operands of the last compare in `fa` and `fb`, the suspend word in `sw` and
// the guest memory base in a local `gm`. The macros below rely on those names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/core/fatal_stop.h"
#include "runtime/core/guest_context.h"
#include "runtime/core/scheduler.h"
#include "runtime/core/support_services.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/generated_vector.h"
#include "xbox/kernel_ordinals.h"

// Runtime symbols the generated code reaches: the context block `pilot_guest_ctx`
// (fixed field positions), `pilot_guest_memory_base`, the code range and the
// session-active flag (guest_context.h); the entry trace, indirect-transfer
// resolution and special-instruction services (support_services.h); the yield
// point (scheduler.h); the stops (fatal_stop.h); the function table lookup
// (function_table.h).
using pilot_host_fn = pilot_host_function;

#define PLOV_CTX32(name) (pilot_guest_ctx.name)

// ---------------------------------------------------------------------------------
// Guest memory: base + zero-extended 32-bit address, little-endian, any alignment,
// one volatile access of the instruction's width.

typedef uint8_t plov_u8v;
typedef uint16_t plov_u16u __attribute__((aligned(1), may_alias));
typedef uint32_t plov_u32u __attribute__((aligned(1), may_alias));
typedef uint64_t plov_u64u __attribute__((aligned(1), may_alias));

inline uint32_t plov_ld8(unsigned char* gm, uint32_t a) { return *(volatile plov_u8v*)(gm + a); }
inline uint32_t plov_ld16(unsigned char* gm, uint32_t a) { return *(volatile plov_u16u*)(gm + a); }
inline uint32_t plov_ld32(unsigned char* gm, uint32_t a) { return *(volatile plov_u32u*)(gm + a); }
inline uint64_t plov_ld64(unsigned char* gm, uint32_t a) { return *(volatile plov_u64u*)(gm + a); }
inline void plov_st8(unsigned char* gm, uint32_t a, uint32_t v) { *(volatile plov_u8v*)(gm + a) = (uint8_t)v; }
inline void plov_st16(unsigned char* gm, uint32_t a, uint32_t v) { *(volatile plov_u16u*)(gm + a) = (uint16_t)v; }
inline void plov_st32(unsigned char* gm, uint32_t a, uint32_t v) { *(volatile plov_u32u*)(gm + a) = v; }
inline void plov_st64(unsigned char* gm, uint32_t a, uint64_t v) { *(volatile plov_u64u*)(gm + a) = v; }

template <int W>
inline uint32_t plov_ld(unsigned char* gm, uint32_t a) {
  if constexpr (W == 8)
    return plov_ld8(gm, a);
  else if constexpr (W == 16)
    return plov_ld16(gm, a);
  else
    return plov_ld32(gm, a);
}
template <int W>
inline void plov_st(unsigned char* gm, uint32_t a, uint32_t v) {
  if constexpr (W == 8)
    plov_st8(gm, a, v);
  else if constexpr (W == 16)
    plov_st16(gm, a, v);
  else
    plov_st32(gm, a, v);
}

// ---------------------------------------------------------------------------------
// Function entry trace. The common path (no session, no pending suspension, past the
// first entries of the thread, no trace target) stores the address in the entry ring
// and counts the entry in line; everything else goes through pilot_trace_enter, which
// does the whole trace.

// The ring note and the count of an entry, in the same order as the full trace:
// the address at the slot the count names, then the count one higher. The count is
// raised in place (one read-modify-write instruction) rather than loaded once for
// both the slot and the increment: with the load shared, the compiler keeps the old
// count in a register until the store, and the call-heavy benches run measurably
// slower that way (bench/translator/call_cost_bench.cpp says by how much).
inline void plov_entry_note(pilot_guest_context& c, uint32_t address) {
  c.entry_ring[c.entry_ring_index() % PILOT_ENTRY_RING] = address;
  asm("incq %0" : "+m"(c.entry_count));
}

// The common path alone: false (nothing recorded) when the full trace is due.
inline bool plov_trace_common(uint32_t address) {
  pilot_guest_context& c = pilot_guest_ctx;
  const uint32_t* w = c.suspend_flag;
  if (__builtin_expect((pilot_session_active | __atomic_load_n(&pilot_trace_target_set, __ATOMIC_RELAXED)) != 0 ||
                           c.entry_count < 24 || (w && __atomic_load_n(w, __ATOMIC_RELAXED) != 0),
                       0))
    return false;
  plov_entry_note(c, address);
  return true;
}
// The same test with the word a function's safepoints test (`sw`, plov_suspend_word
// below): non-zero while a session is active, a trace target is set, the thread is
// within its first entries or a suspension is pending.
inline bool plov_trace_common_word(const uint32_t* sw, uint32_t address) {
  pilot_guest_context& c = pilot_guest_ctx;
  if (__builtin_expect(__atomic_load_n(sw, __ATOMIC_RELAXED) != 0, 0)) return false;
  plov_entry_note(c, address);
  return true;
}
inline void plov_trace_enter(const char* name, uint32_t address) {
  if (__builtin_expect(!plov_trace_common(address), 0)) pilot_trace_enter(name, address);
}

// ---------------------------------------------------------------------------------
// Register locals: load at entry and after calls, store before calls and exits
// (the XMM and MMX registers a function uses with them, generated_vector.h).

#define PLOV_LOCALS()                                                           \
  unsigned char* const gm = pilot_guest_memory_base;                            \
  uint32_t eax = PLOV_CTX32(eax), ecx = PLOV_CTX32(ecx), edx = PLOV_CTX32(edx); \
  uint32_t ebx = PLOV_CTX32(ebx), esp = PLOV_CTX32(esp), esi = PLOV_CTX32(esi); \
  uint32_t edi = PLOV_CTX32(edi), ebp = PLOV_CTX32(ebp);                        \
  plov_flags fl{};                                                              \
  uint32_t fa = 0, fb = 0;                                                      \
  const uint32_t* sw = plov_suspend_word();                                     \
  (void)gm;                                                                     \
  (void)eax;                                                                    \
  (void)ecx;                                                                    \
  (void)edx;                                                                    \
  (void)ebx;                                                                    \
  (void)esi;                                                                    \
  (void)edi;                                                                    \
  (void)ebp;                                                                    \
  (void)fl;                                                                     \
  (void)fa;                                                                     \
  (void)fb;                                                                     \
  (void)sw

#define PLOV_SPILL()         \
  do {                       \
    PLOV_CTX32(eax) = eax;   \
    PLOV_CTX32(ecx) = ecx;   \
    PLOV_CTX32(edx) = edx;   \
    PLOV_CTX32(ebx) = ebx;   \
    PLOV_CTX32(esp) = esp;   \
    PLOV_CTX32(esi) = esi;   \
    PLOV_CTX32(edi) = edi;   \
    plov_vec_spill(plov_vs); \
  } while (0)

#define PLOV_RELOAD()         \
  do {                        \
    eax = PLOV_CTX32(eax);    \
    ecx = PLOV_CTX32(ecx);    \
    edx = PLOV_CTX32(edx);    \
    ebx = PLOV_CTX32(ebx);    \
    esp = PLOV_CTX32(esp);    \
    esi = PLOV_CTX32(esi);    \
    edi = PLOV_CTX32(edi);    \
    sw = plov_suspend_word(); \
    plov_vec_reload(plov_vs); \
  } while (0)

// The register entry of a translated function, which direct calls and indirect
// calls (through the register-entry table) from translated code reach: the seven
// registers a call hands over (all but EBP, which the callee takes from the context)
// come in as arguments and go back as the result, all in host registers, so a call
// touches the context only where the callee may observe it (a kernel or table call,
// a stop, a safepoint, a suspension at entry), and spills there. The function's
// table entry keeps the context convention by calling its register entry.
inline const uint32_t* plov_suspend_word();  // the word a function's safepoints test (below)
struct plov_regs {
  uint32_t eax, ecx, edx, ebx, esp, esi, edi;
  const uint32_t* sw;
};
#define PLOV_REG_ENTRY __attribute__((regcall))
#define PLOV_REG_PARAMS \
  uint32_t eax, uint32_t ecx, uint32_t edx, uint32_t ebx, uint32_t esp, uint32_t esi, uint32_t edi, const uint32_t *sw
#define PLOV_REG_ARGS eax, ecx, edx, ebx, esp, esi, edi, sw
#define PLOV_REG_RESULT() (plov_regs{eax, ecx, edx, ebx, esp, esi, edi, sw})
// What the context holds, for a register entry left after a table-entry transfer.
#define PLOV_REG_CONTEXT_RESULT()                                                                                  \
  (plov_regs{PLOV_CTX32(eax), PLOV_CTX32(ecx), PLOV_CTX32(edx), PLOV_CTX32(ebx), PLOV_CTX32(esp), PLOV_CTX32(esi), \
             PLOV_CTX32(edi), plov_suspend_word()})
// Loaded after the entry trace, which keeps nothing of its own across its cold call.
#define PLOV_REG_LOCALS()                            \
  unsigned char* const gm = pilot_guest_memory_base; \
  uint32_t ebp = PLOV_CTX32(ebp);                    \
  plov_flags fl{};                                   \
  uint32_t fa = 0, fb = 0;                           \
  (void)gm;                                          \
  (void)ebp;                                         \
  (void)fl;                                          \
  (void)fa;                                          \
  (void)fb
// The cold paths of a register body take the registers as arguments and return
// them, passing them through the context to the runtime: the body keeps no value of
// its own across those calls, so its common path needs no saved host registers.
#define PLOV_REG_APPLY(call)                                              \
  do {                                                                    \
    const plov_regs r_ = (call);                                          \
    eax = r_.eax, ecx = r_.ecx, edx = r_.edx, ebx = r_.ebx, esp = r_.esp; \
    esi = r_.esi, edi = r_.edi, sw = r_.sw;                               \
  } while (0)
#define PLOV_REG_TO_CONTEXT()                                                                                         \
  (PLOV_CTX32(eax) = eax, PLOV_CTX32(ecx) = ecx, PLOV_CTX32(edx) = edx, PLOV_CTX32(ebx) = ebx, PLOV_CTX32(esp) = esp, \
   PLOV_CTX32(esi) = esi, PLOV_CTX32(edi) = edi)
// The full entry trace, which sees the registers in the context and may change them
// while the thread is suspended. One instance per function, with its name and address
// built in: register arguments past the eighth would take host registers that the
// body then has to save.
template <std::size_t N>
struct plov_trace_name {
  char text[N];
  constexpr plov_trace_name(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};
template <plov_trace_name name, uint32_t address>
PLOV_REG_ENTRY __attribute__((noinline, cold)) plov_regs plov_reg_trace_full(PLOV_REG_PARAMS) {
  PLOV_REG_TO_CONTEXT();
  pilot_trace_enter(name.text, address);
  return PLOV_REG_CONTEXT_RESULT();
}
// The yield of a safepoint that is due.
PLOV_REG_ENTRY __attribute__((noinline, cold)) inline plov_regs plov_reg_yield(PLOV_REG_PARAMS) {
  PLOV_REG_TO_CONTEXT();
  pilot_guest_yield();
  return PLOV_REG_CONTEXT_RESULT();
}
// The entry trace of a register entry: the common path in line, the rest through
// the context. It comes before the body's locals (the XMM and MMX registers are in
// the context at entry).
#define PLOV_REG_TRACE(name, address)                                      \
  do {                                                                     \
    if (__builtin_expect(!plov_trace_common_word(sw, address), 0))         \
      PLOV_REG_APPLY((plov_reg_trace_full<name, address>(PLOV_REG_ARGS))); \
  } while (0)
// The register convention keeps XMM8-XMM15 across a call, which the C convention
// does not: the cold paths above are register-convention calls, so that only they
// save those registers.
// A direct call through the callee's register entry. The XMM and MMX registers stay
// in the context across the call.
#define PLOV_REG_CALL(callee)                                             \
  do {                                                                    \
    plov_vec_spill(plov_vs);                                              \
    const plov_regs r_ = callee(PLOV_REG_ARGS);                           \
    eax = r_.eax, ecx = r_.ecx, edx = r_.edx, ebx = r_.ebx, esp = r_.esp; \
    esi = r_.esi, edi = r_.edi, sw = r_.sw;                               \
    plov_vec_reload(plov_vs);                                             \
  } while (0)

// An indirect call reaches the target's register entry when it has one, with the
// registers in host registers across the call. The note in the indirect ring is
// written for every target before the call (the lookup before it reads nothing the
// note writes), as on the table path. The register entries are translated functions,
// inside the code range, so the table path's code-range stop never applies to them.
// Any other target (no register entry, an override, or no index yet) goes to the
// table path's register entry below, so that a call site is one call either way.
using plov_reg_fn = plov_regs(PLOV_REG_ENTRY*)(PLOV_REG_PARAMS);
inline pilot_host_fn plov_indirect_call_resolve(uint32_t target);
// The table path of an indirect call from translated code: the registers through
// the context, the code-range check and the resolution steps. The target is the one
// the caller has just written to the indirect ring.
PLOV_REG_ENTRY __attribute__((noinline, cold)) inline plov_regs plov_reg_indirect_table(PLOV_REG_PARAMS) {
  PLOV_REG_TO_CONTEXT();
  const pilot_guest_context& c = pilot_guest_ctx;
  plov_indirect_call_resolve(c.indirect_ring[(c.indirect_ring_index - 1) % 16])();
  return PLOV_REG_CONTEXT_RESULT();
}
inline void plov_indirect_note(uint32_t target) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.indirect_ring[c.indirect_ring_index % 16] = target;
  c.indirect_ring_index += 1;
  c.indirect_count += 1;
}
inline plov_reg_fn plov_indirect_reg_entry(uint32_t target) {
  const title_host_function h = pilot_indirect_override(target) ? nullptr : title_reg_entry_lookup(target);
  plov_indirect_note(target);
  if (__builtin_expect(h == nullptr, 0)) return plov_reg_indirect_table;
  return reinterpret_cast<plov_reg_fn>(h);
}

// The same for an indirect jump, which notes nothing: the register entry at the
// target, or null for the table path.
inline plov_reg_fn plov_indirect_reg_jump(uint32_t target) {
  if (pilot_indirect_override(target)) return nullptr;
  return reinterpret_cast<plov_reg_fn>(title_reg_entry_lookup(target));
}

// A frame-publishing function makes both EBP slots hold its frame pointer before
// every call; every function stores its working EBP before a tail transfer.
#define PLOV_PUBLISH_FRAME() (PLOV_CTX32(ebp) = ebp, PLOV_CTX32(ebp_frame) = ebp)
#define PLOV_STORE_EBP() (PLOV_CTX32(ebp) = ebp)

// Loop safepoint at a loop header. The suspend pointer is a field of the thread's
// own context that only runtime code on this thread changes, and the session-active
// flag and the trace target are set once during start-up, so a function keeps the
// word its safepoints and register-entry traces test in the local `sw` (chosen at
// entry and again after every call): the suspend word, a word that is always zero
// when the pointer is null, or a word that is always non-zero while a session is
// active, a trace target is set or the thread has not yet made the entries whose
// trace prints, so that every safepoint then takes the full test with its count and
// every entry the full trace. The entry count only grows, so a word chosen after
// those entries stays right for the thread. The common path (nothing of that, nothing
// pending) is one load and one branch.
inline constinit uint32_t plov_no_suspend = 0;
inline constinit uint32_t plov_session_due = 1;
inline const uint32_t* plov_suspend_word() {
  if ((pilot_session_active | __atomic_load_n(&pilot_trace_target_set, __ATOMIC_RELAXED)) != 0 ||
      pilot_guest_ctx.entry_count < 24)
    return &plov_session_due;
  const uint32_t* w = pilot_guest_ctx.suspend_flag;
  return w ? w : &plov_no_suspend;
}
inline bool plov_safepoint_due() {
  if (pilot_session_active) {
    if (++pilot_guest_ctx.backedge_count >= pilot_guest_ctx.backedge_limit) return true;
  }
  const uint32_t* word = pilot_guest_ctx.suspend_flag;
  return word != nullptr && __atomic_load_n(word, __ATOMIC_RELAXED) != 0;
}
#define PLOV_SAFEPOINT()                                                                           \
  do {                                                                                             \
    if (__builtin_expect(__atomic_load_n(sw, __ATOMIC_RELAXED) != 0, 0) && plov_safepoint_due()) { \
      PLOV_SPILL();                                                                                \
      pilot_guest_yield();                                                                         \
      PLOV_RELOAD();                                                                               \
    }                                                                                              \
  } while (0)
// The same in a register body.
#define PLOV_REG_SAFEPOINT()                                                                       \
  do {                                                                                             \
    if (__builtin_expect(__atomic_load_n(sw, __ATOMIC_RELAXED) != 0, 0) && plov_safepoint_due()) { \
      plov_vec_spill(plov_vs);                                                                     \
      PLOV_REG_APPLY(plov_reg_yield(PLOV_REG_ARGS));                                               \
      plov_vec_reload(plov_vs);                                                                    \
    }                                                                                              \
  } while (0)

// How a register body leaves: a return hands the registers back; a tail transfer
// to another register entry stays a tail call (by that entry's name, or through the
// register-entry table for an indirect jump), so a chain of guest jumps stays within
// one host frame; a transfer to any other host function calls it through the context
// and returns what the context then holds.
#define PLOV_REG_RETURN()     \
  do {                        \
    plov_vec_spill(plov_vs);  \
    return PLOV_REG_RESULT(); \
  } while (0)
#define PLOV_REG_TAIL(entry)                         \
  {                                                  \
    plov_vec_spill(plov_vs);                         \
    PLOV_STORE_EBP();                                \
    [[clang::musttail]] return entry(PLOV_REG_ARGS); \
  }
#define PLOV_REG_TAIL_CONTEXT(callee) \
  {                                   \
    PLOV_SPILL();                     \
    PLOV_STORE_EBP();                 \
    callee();                         \
    return PLOV_REG_CONTEXT_RESULT(); \
  }
#define PLOV_REG_JUMP(target)                                            \
  {                                                                      \
    if (const plov_reg_fn reg_entry_ = plov_indirect_reg_jump(target)) { \
      plov_vec_spill(plov_vs);                                           \
      PLOV_STORE_EBP();                                                  \
      [[clang::musttail]] return reg_entry_(PLOV_REG_ARGS);              \
    }                                                                    \
    PLOV_SPILL();                                                        \
    PLOV_STORE_EBP();                                                    \
    plov_indirect_jump_target(target)();                                 \
    return PLOV_REG_CONTEXT_RESULT();                                    \
  }

// The table entry of a function that has a register entry: the registers from the
// context into the register entry and its result back, the register entry kept out
// of line so that its code exists once.
#define PLOV_TABLE_ENTRY(entry)                                                                                       \
  plov_regs r_;                                                                                                       \
  [[clang::noinline]] r_ = entry(PLOV_CTX32(eax), PLOV_CTX32(ecx), PLOV_CTX32(edx), PLOV_CTX32(ebx), PLOV_CTX32(esp), \
                                 PLOV_CTX32(esi), PLOV_CTX32(edi), plov_suspend_word());                              \
  PLOV_CTX32(eax) = r_.eax, PLOV_CTX32(ecx) = r_.ecx, PLOV_CTX32(edx) = r_.edx, PLOV_CTX32(ebx) = r_.ebx;             \
  PLOV_CTX32(esp) = r_.esp, PLOV_CTX32(esi) = r_.esi, PLOV_CTX32(edi) = r_.edi

// ---------------------------------------------------------------------------------
// Indirect transfers: resolution in the fixed order, stops when nothing resolves.

inline pilot_host_fn plov_resolve(uint32_t target) {
  pilot_host_fn h = pilot_indirect_override(target);
  if (!h) h = title_function_lookup(target);
  if (!h) h = pilot_kernel_thunk_target(target);
  return h;
}

// Called with the return address already pushed (esp after the push is in the context)
// and the target noted in the indirect ring.
inline pilot_host_fn plov_indirect_call_resolve(uint32_t target) {
  if (target <= 0xFDFFFFFFu && pilot_code_range_high != 0 &&
      (target < pilot_code_range_low || target >= pilot_code_range_high))
    pilot_stop_non_code_target(target, PLOV_CTX32(esp));
  pilot_host_fn h = plov_resolve(target);
  if (!h) {
    PLOV_CTX32(unresolved_esp) = PLOV_CTX32(esp);
    PLOV_CTX32(unresolved_kind) = 1;
    pilot_stop_unresolved_target(target);
  }
  return h;
}

inline pilot_host_fn plov_indirect_jump_target(uint32_t target) {
  pilot_host_fn h = plov_resolve(target);
  if (!h) {
    PLOV_CTX32(unresolved_esp) = PLOV_CTX32(esp);
    PLOV_CTX32(unresolved_kind) = 2;
    pilot_stop_unresolved_target(target);
  }
  return h;
}

// Switch tables: position of a table word among the targets the table held when it
// was translated, or -1. Only reached when the word is not the one its index held.
[[gnu::cold, gnu::noinline]] inline int plov_switch_find(uint32_t target, const uint32_t* known, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (known[i] == target) return (int)i;
  return -1;
}

// ---------------------------------------------------------------------------------
// Flags: computed at each producer into host locals, read by the consumers.
// The host compiler drops every flag no consumer reads.

struct plov_flags {
  bool cf, zf, sf, of, pf;
};

template <int W>
inline constexpr uint32_t plov_mask = W == 32 ? 0xFFFFFFFFu : ((1u << W) - 1u);
template <int W>
inline constexpr uint32_t plov_top = 1u << (W - 1);

template <int W>
inline void plov_szp(plov_flags& f, uint32_t r) {
  r &= plov_mask<W>;
  f.zf = r == 0;
  f.sf = (r & plov_top<W>) != 0;
  f.pf = !__builtin_parity(r & 0xFFu);
}

template <int W>
inline uint32_t plov_add(plov_flags& f, uint32_t a, uint32_t b, uint32_t carry = 0) {
  a &= plov_mask<W>;
  b &= plov_mask<W>;
  uint64_t wide = (uint64_t)a + b + carry;
  uint32_t r = (uint32_t)wide & plov_mask<W>;
  f.cf = (wide >> W) & 1;
  f.of = ((a ^ r) & (b ^ r) & plov_top<W>) != 0;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_sub(plov_flags& f, uint32_t a, uint32_t b, uint32_t borrow = 0) {
  a &= plov_mask<W>;
  b &= plov_mask<W>;
  uint32_t r = (a - b - borrow) & plov_mask<W>;
  f.cf = (uint64_t)a < (uint64_t)b + borrow;
  f.of = ((a ^ b) & (a ^ r) & plov_top<W>) != 0;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_logic(plov_flags& f, uint32_t r) {
  r &= plov_mask<W>;
  f.cf = false;
  f.of = false;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_inc(plov_flags& f, uint32_t a) {
  uint32_t r = (a + 1) & plov_mask<W>;
  f.of = r == plov_top<W>;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_dec(plov_flags& f, uint32_t a) {
  uint32_t r = (a - 1) & plov_mask<W>;
  f.of = r == plov_top<W> - 1;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_neg(plov_flags& f, uint32_t a) {
  a &= plov_mask<W>;
  uint32_t r = (0u - a) & plov_mask<W>;
  f.cf = a != 0;
  f.of = a == plov_top<W>;
  plov_szp<W>(f, r);
  return r;
}

// Shifts and rotates take the count already reduced to its low five bits; a count
// of 0 leaves value and flags alone.
template <int W>
inline uint32_t plov_shl(plov_flags& f, uint32_t a, uint32_t c) {
  a &= plov_mask<W>;
  if (c == 0) return a;
  uint64_t wide = (uint64_t)a << c;
  uint32_t r = (uint32_t)wide & plov_mask<W>;
  f.cf = c <= W ? ((wide >> W) & 1) : 0;
  f.of = ((r & plov_top<W>) != 0) != f.cf;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_shr(plov_flags& f, uint32_t a, uint32_t c) {
  a &= plov_mask<W>;
  if (c == 0) return a;
  uint32_t r = c >= 32 ? 0 : (a >> c);
  f.cf = c <= W ? ((a >> (c - 1)) & 1) : 0;
  f.of = (a & plov_top<W>) != 0;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_sar(plov_flags& f, uint32_t a, uint32_t c) {
  a &= plov_mask<W>;
  if (c == 0) return a;
  int32_t s = W == 32 ? (int32_t)a : W == 16 ? (int32_t)(int16_t)a : (int32_t)(int8_t)a;
  uint32_t k = c > 31 ? 31 : c;
  uint32_t r = (uint32_t)(s >> k) & plov_mask<W>;
  f.cf = ((s >> (c - 1)) & 1) != 0;
  f.of = false;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_rol(plov_flags& f, uint32_t a, uint32_t c) {
  a &= plov_mask<W>;
  if (c == 0) return a;
  uint32_t k = c % W;
  uint32_t r = k == 0 ? a : ((a << k) | (a >> (W - k))) & plov_mask<W>;
  f.cf = r & 1;
  f.of = ((r & plov_top<W>) != 0) != f.cf;
  return r;
}

template <int W>
inline uint32_t plov_ror(plov_flags& f, uint32_t a, uint32_t c) {
  a &= plov_mask<W>;
  if (c == 0) return a;
  uint32_t k = c % W;
  uint32_t r = k == 0 ? a : ((a >> k) | (a << (W - k))) & plov_mask<W>;
  f.cf = (r & plov_top<W>) != 0;
  f.of = ((r & plov_top<W>) != 0) != ((r & (plov_top<W> >> 1)) != 0);
  return r;
}

template <int W>
inline uint32_t plov_rcl(plov_flags& f, uint32_t a, uint32_t c) {
  a &= plov_mask<W>;
  uint32_t k = c % (W + 1);
  if (c == 0) return a;
  for (uint32_t i = 0; i < k; ++i) {
    bool out = (a & plov_top<W>) != 0;
    a = ((a << 1) | (f.cf ? 1u : 0u)) & plov_mask<W>;
    f.cf = out;
  }
  f.of = ((a & plov_top<W>) != 0) != f.cf;
  return a;
}

template <int W>
inline uint32_t plov_rcr(plov_flags& f, uint32_t a, uint32_t c) {
  a &= plov_mask<W>;
  uint32_t k = c % (W + 1);
  if (c == 0) return a;
  for (uint32_t i = 0; i < k; ++i) {
    bool out = a & 1;
    a = (a >> 1) | (f.cf ? plov_top<W> : 0u);
    f.cf = out;
  }
  f.of = ((a & plov_top<W>) != 0) != ((a & (plov_top<W> >> 1)) != 0);
  return a;
}

// Double-precision shifts of 32- or 16-bit operands.
template <int W>
inline uint32_t plov_shld(plov_flags& f, uint32_t a, uint32_t b, uint32_t c) {
  a &= plov_mask<W>;
  b &= plov_mask<W>;
  if (c == 0) return a;
  uint64_t joined = ((uint64_t)a << W) | b;
  uint32_t r = (uint32_t)((joined << c) >> W) & plov_mask<W>;
  f.cf = c <= W ? ((a >> (W - c)) & 1) : 0;
  f.of = ((r ^ a) & plov_top<W>) != 0;
  plov_szp<W>(f, r);
  return r;
}

template <int W>
inline uint32_t plov_shrd(plov_flags& f, uint32_t a, uint32_t b, uint32_t c) {
  a &= plov_mask<W>;
  b &= plov_mask<W>;
  if (c == 0) return a;
  uint64_t joined = ((uint64_t)b << W) | a;
  uint32_t r = (uint32_t)(joined >> c) & plov_mask<W>;
  f.cf = (a >> (c - 1)) & 1;
  f.of = ((r ^ a) & plov_top<W>) != 0;
  plov_szp<W>(f, r);
  return r;
}

// Bit scans: the destination keeps its value for a zero source.
inline uint32_t plov_bsf(plov_flags& f, uint32_t dst, uint32_t src) {
  f.zf = src == 0;
  return src == 0 ? dst : (uint32_t)__builtin_ctz(src);
}
inline uint32_t plov_bsr(plov_flags& f, uint32_t dst, uint32_t src) {
  f.zf = src == 0;
  return src == 0 ? dst : 31u - (uint32_t)__builtin_clz(src);
}

// LAHF/SAHF and the flag image of PUSHFD/POPFD.
inline uint32_t plov_flags_byte(const plov_flags& f) {
  return (f.sf ? 0x80u : 0) | (f.zf ? 0x40u : 0) | (f.pf ? 0x04u : 0) | 0x02u | (f.cf ? 0x01u : 0);
}
inline void plov_sahf(plov_flags& f, uint32_t ah) {
  f.sf = (ah & 0x80) != 0;
  f.zf = (ah & 0x40) != 0;
  f.pf = (ah & 0x04) != 0;
  f.cf = (ah & 0x01) != 0;
}

// The x87 register stack and its control and status words.
#include "runtime/generated/generated_x87.h"

// ---------------------------------------------------------------------------------
// String instructions. `down` is the direction flag; an element is S bytes. The REP
// loops are always inlined, so that the registers they step stay in host registers.
//
// A REP loop keeps the registers it steps in host locals and writes them back once,
// when it ends: nothing inside it calls out, yields or stops, so nothing can see them
// before (a host fault's report names the signal and the host address only). Every
// element is one volatile access of the element's width at base + its 32-bit guest
// address, in guest order. The loop runs in stretches in which no element's address
// wraps past 0 or 2^32, each through one host pointer, so that the host addresses need
// no 32-bit wrap of their own.

template <int S>
struct plov_el_type;
template <>
struct plov_el_type<1> {
  using type = plov_u8v;
};
template <>
struct plov_el_type<2> {
  using type = plov_u16u;
};
template <>
struct plov_el_type<4> {
  using type = plov_u32u;
};
template <int S>
using plov_el = volatile typename plov_el_type<S>::type;

// Of `n` elements from guest address `a`, how many come before the first whose address
// wraps (all of them when none does); at least 1 when n is not 0.
template <int S>
inline uint32_t plov_str_stretch(uint32_t a, uint32_t n, bool down) {
  const uint64_t room = down ? (uint64_t)a / S + 1 : (0x100000000ull - a + S - 1) / S;
  return room < n ? (uint32_t)room : n;
}
template <int S>
inline plov_el<S>* plov_el_ptr(unsigned char* gm, uint32_t a) {
  return reinterpret_cast<plov_el<S>*>(gm + a);
}

// REP MOVS. Ascending with source and destination apart (and neither wrapping): one
// host block copy. Otherwise element by element in guest order, so that an ascending
// copy onto itself repeats its pattern as on the guest and a descending one runs from
// the highest element down. The byte count is taken in 64 bits: a count whose bytes
// pass 4 GiB is never one block.
template <int S>
[[gnu::always_inline]] inline void plov_rep_movs(unsigned char* gm, uint32_t& esi, uint32_t& edi, uint32_t& ecx,
                                                 bool down) {
  uint32_t s = esi, d = edi, n = ecx;
  if (n == 0) return;
  if (!down) {
    const uint64_t bytes = (uint64_t)n * S;
    if (s + bytes <= 0x100000000ull && d + bytes <= 0x100000000ull && (s >= d + bytes || d >= s + bytes)) {
      std::memcpy(gm + d, gm + s, bytes);
      esi = s + (uint32_t)bytes;
      edi = d + (uint32_t)bytes;
      ecx = 0;
      return;
    }
  }
  const uint32_t step = down ? 0u - S : (uint32_t)S;
  do {
    const uint32_t k = plov_str_stretch<S>(d, plov_str_stretch<S>(s, n, down), down);
    plov_el<S>* ps = plov_el_ptr<S>(gm, s);
    plov_el<S>* pd = plov_el_ptr<S>(gm, d);
    if (down)
      for (uint32_t i = 0; i < k; ++i) pd[-(ptrdiff_t)i] = ps[-(ptrdiff_t)i];
    else
      for (uint32_t i = 0; i < k; ++i) pd[i] = ps[i];
    s += k * step;
    d += k * step;
    n -= k;
  } while (n != 0);
  esi = s;
  edi = d;
  ecx = 0;
}

// REP STOS: element by element (no host block fill).
template <int S>
[[gnu::always_inline]] inline void plov_rep_stos(unsigned char* gm, uint32_t& edi, uint32_t& ecx, uint32_t value,
                                                 bool down) {
  using T = typename plov_el_type<S>::type;
  uint32_t d = edi, n = ecx;
  const uint32_t step = down ? 0u - S : (uint32_t)S;
  while (n != 0) {
    const uint32_t k = plov_str_stretch<S>(d, n, down);
    plov_el<S>* p = plov_el_ptr<S>(gm, d);
    if (down)
      for (uint32_t i = 0; i < k; ++i) p[-(ptrdiff_t)i] = (T)value;
    else
      for (uint32_t i = 0; i < k; ++i) p[i] = (T)value;
    d += k * step;
    n -= k;
  }
  edi = d;
  ecx = 0;
}

// REP LODS: every element is read; the accumulator takes the last one, merged into
// EAX once.
template <int S>
[[gnu::always_inline]] inline void plov_rep_lods(unsigned char* gm, uint32_t& esi, uint32_t& ecx, uint32_t& eax,
                                                 bool down) {
  uint32_t s = esi, n = ecx, v = 0;
  if (n == 0) return;
  const uint32_t step = down ? 0u - S : (uint32_t)S;
  do {
    const uint32_t k = plov_str_stretch<S>(s, n, down);
    plov_el<S>* p = plov_el_ptr<S>(gm, s);
    if (down)
      for (uint32_t i = 0; i < k; ++i) v = p[-(ptrdiff_t)i];
    else
      for (uint32_t i = 0; i < k; ++i) v = p[i];
    s += k * step;
    n -= k;
  } while (n != 0);
  eax = S == 4 ? v : S == 2 ? (eax & 0xFFFF0000u) | v : (eax & 0xFFFFFF00u) | v;
  esi = s;
  ecx = 0;
}

// REPE/REPNE SCAS and CMPS: each element compared in turn; the loop ends after the
// element whose outcome decides (REPE: not equal; REPNE: equal) or when the count
// runs out, with the registers stepped past that element. `while_equal` is true for
// REPE. The flags are those of the last compare, for the consumers after it; with a
// count of 0 nothing is compared and the flags stay as they were.
//
// The elements of a stretch, four to a pass: how many were compared, through the one
// whose outcome decides. `same(i)` loads element i (keeping what it compared for the
// flags) and tells whether the loop goes on after it.
template <typename Same>
[[gnu::always_inline]] inline uint32_t plov_compare_stretch(uint32_t k, Same same) {
  uint32_t i = 0;
  for (; i + 4 <= k; i += 4) {
    if (!same(i)) return i + 1;
    if (!same(i + 1)) return i + 2;
    if (!same(i + 2)) return i + 3;
    if (!same(i + 3)) return i + 4;
  }
  for (; i < k; ++i)
    if (!same(i)) return i + 1;
  return k;
}

template <int S>
[[gnu::always_inline]] inline void plov_rep_scas(plov_flags& f, unsigned char* gm, uint32_t& edi, uint32_t& ecx,
                                                 uint32_t acc, bool down, bool while_equal) {
  uint32_t d = edi, n = ecx;
  if (n == 0) return;
  const uint32_t a = acc & plov_mask<S * 8>;
  const uint32_t step = down ? 0u - S : (uint32_t)S;
  uint32_t v = 0;
  for (;;) {
    const uint32_t k = plov_str_stretch<S>(d, n, down);
    plov_el<S>* p = plov_el_ptr<S>(gm, d);
    const uint32_t i = down ? plov_compare_stretch(k,
                                                   [&](uint32_t j) {
                                                     v = p[-(ptrdiff_t)j];
                                                     return (v == a) == while_equal;
                                                   })
                            : plov_compare_stretch(k, [&](uint32_t j) {
                                v = p[j];
                                return (v == a) == while_equal;
                              });
    d += i * step;
    n -= i;
    if (n == 0 || (v == a) != while_equal) break;
  }
  plov_sub<S * 8>(f, a, v);
  edi = d;
  ecx = n;
}

template <int S>
[[gnu::always_inline]] inline void plov_rep_cmps(plov_flags& f, unsigned char* gm, uint32_t& esi, uint32_t& edi,
                                                 uint32_t& ecx, bool down, bool while_equal) {
  uint32_t s = esi, d = edi, n = ecx;
  if (n == 0) return;
  const uint32_t step = down ? 0u - S : (uint32_t)S;
  uint32_t a = 0, b = 0;
  for (;;) {
    const uint32_t k = plov_str_stretch<S>(d, plov_str_stretch<S>(s, n, down), down);
    plov_el<S>* ps = plov_el_ptr<S>(gm, s);
    plov_el<S>* pd = plov_el_ptr<S>(gm, d);
    const uint32_t i = down ? plov_compare_stretch(k,
                                                   [&](uint32_t j) {
                                                     a = ps[-(ptrdiff_t)j];
                                                     b = pd[-(ptrdiff_t)j];
                                                     return (a == b) == while_equal;
                                                   })
                            : plov_compare_stretch(k, [&](uint32_t j) {
                                a = ps[j];
                                b = pd[j];
                                return (a == b) == while_equal;
                              });
    s += i * step;
    d += i * step;
    n -= i;
    if (n == 0 || (a == b) != while_equal) break;
  }
  plov_sub<S * 8>(f, a, b);
  esi = s;
  edi = d;
  ecx = n;
}

// ---------------------------------------------------------------------------------
// Locked instructions: sequentially consistent host atomics on guest memory.

template <int W>
struct plov_atomic_type;
template <>
struct plov_atomic_type<8> {
  using type = uint8_t;
};
template <>
struct plov_atomic_type<16> {
  using type = uint16_t;
};
template <>
struct plov_atomic_type<32> {
  using type = uint32_t;
};

template <int W>
inline typename plov_atomic_type<W>::type* plov_atomic_ptr(unsigned char* gm, uint32_t a) {
  return reinterpret_cast<typename plov_atomic_type<W>::type*>(gm + a);
}

// Read-modify-write under a strong compare-and-exchange loop; returns the old value.
template <int W, typename Op>
inline uint32_t plov_atomic_rmw(unsigned char* gm, uint32_t a, Op op) {
  using T = typename plov_atomic_type<W>::type;
  T* p = plov_atomic_ptr<W>(gm, a);
  T old = __atomic_load_n(p, __ATOMIC_SEQ_CST);
  while (!__atomic_compare_exchange_n(p, &old, (T)op((uint32_t)old), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
  }
  return old;
}

template <int W>
inline uint32_t plov_atomic_xadd(unsigned char* gm, uint32_t a, uint32_t v) {
  return __atomic_fetch_add(plov_atomic_ptr<W>(gm, a), (typename plov_atomic_type<W>::type)v, __ATOMIC_SEQ_CST);
}

template <int W>
inline uint32_t plov_atomic_xchg(unsigned char* gm, uint32_t a, uint32_t v) {
  return __atomic_exchange_n(plov_atomic_ptr<W>(gm, a), (typename plov_atomic_type<W>::type)v, __ATOMIC_SEQ_CST);
}

// CMPXCHG: on success memory := src; on failure the accumulator receives memory.
template <int W>
inline void plov_cmpxchg(plov_flags& f, unsigned char* gm, uint32_t a, uint32_t& acc_field, uint32_t src) {
  using T = typename plov_atomic_type<W>::type;
  T expected = (T)acc_field;
  T* p = plov_atomic_ptr<W>(gm, a);
  bool ok = __atomic_compare_exchange_n(p, &expected, (T)src, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  plov_sub<W>(f, acc_field, expected);
  f.zf = ok;
  if (!ok) acc_field = (acc_field & ~plov_mask<W>) | expected;
}

inline void plov_cmpxchg8b(plov_flags& f, unsigned char* gm, uint32_t a, uint32_t& eax, uint32_t& edx, uint32_t ebx,
                           uint32_t ecx) {
  uint64_t expected = ((uint64_t)edx << 32) | eax;
  uint64_t desired = ((uint64_t)ecx << 32) | ebx;
  bool ok = __atomic_compare_exchange_n(reinterpret_cast<uint64_t*>(gm + a), &expected, desired, false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  f.zf = ok;
  if (!ok) {
    eax = (uint32_t)expected;
    edx = (uint32_t)(expected >> 32);
  }
}

// ---------------------------------------------------------------------------------
// Division: the divisor goes through an empty asm so that the host division is
// always performed; a zero divisor raises the host arithmetic fault, which the
// runtime's fault handler reports.

template <typename T>
inline T plov_opaque(T v) {
  asm volatile("" : "+r"(v));
  return v;
}

// ---------------------------------------------------------------------------------
// Partial registers.

inline uint32_t plov_set_lo8(uint32_t r, uint32_t v) { return (r & 0xFFFFFF00u) | (v & 0xFFu); }
inline uint32_t plov_set_hi8(uint32_t r, uint32_t v) { return (r & 0xFFFF00FFu) | ((v & 0xFFu) << 8); }
inline uint32_t plov_set_lo16(uint32_t r, uint32_t v) { return (r & 0xFFFF0000u) | (v & 0xFFFFu); }

inline uint32_t plov_sx8(uint32_t v) { return (uint32_t)(int32_t)(int8_t)v; }
inline uint32_t plov_sx16(uint32_t v) { return (uint32_t)(int32_t)(int16_t)v; }

// ---------------------------------------------------------------------------------
// Generated data of one title build (emitted by the translator next to the functions).

// The kernel import table's rows are pilot_kernel_import_row (xbox/kernel_ordinals.h).
struct pilot_stub_row {
  uint32_t guest_address;
  pilot_host_fn host;
};

// The function table rows are title_function_row (function_table.h), bound with
// title_function_table_bind(title_function_rows, title_function_row_count).
struct pilot_replaced_function_row {
  const char* name;
  uint32_t guest_address;
  uint32_t code_length;
  const char* code_digest;  // SHA-256 of the replaced machine code, lowercase hex
};

extern const title_function_row title_function_rows[];
extern const std::size_t title_function_row_count;
// The register entries' rows, bound with title_reg_entries_bind before the index is built.
extern const title_reg_entry_row title_reg_entry_rows[];
extern const std::size_t title_reg_entry_row_count;
extern const pilot_kernel_import_row pilot_kernel_import_rows[];
extern const std::size_t pilot_kernel_import_count;
extern const pilot_stub_row pilot_undiscovered_stubs[];
extern const std::size_t pilot_undiscovered_stub_count;
extern const pilot_replaced_function_row pilot_replaced_functions[];
extern const std::size_t pilot_replaced_function_count;
// Named constants of the build profile (title data and device block
// addresses, object offsets, method-table tags, title return addresses).
struct pilot_profile_value {
  const char* name;
  uint32_t value;
};
extern const pilot_profile_value pilot_profile_values[];
extern const std::size_t pilot_profile_value_count;
// The value of a named constant; 0 when the build's profile gives none.
inline uint32_t pilot_profile_lookup(const char* name) {
  for (std::size_t i = 0; i < pilot_profile_value_count; ++i)
    if (std::strcmp(pilot_profile_values[i].name, name) == 0) return pilot_profile_values[i].value;
  return 0;
}
extern const char pilot_profile_name[];
extern const char pilot_profile_xbe_sha256[];
extern const uint32_t pilot_profile_entry_address;
extern const uint32_t pilot_profile_code_low;
extern const uint32_t pilot_profile_code_high;

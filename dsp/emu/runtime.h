// Runtime helpers of compiled DSP code and of the run loop: memory access,
// accumulator arithmetic, address updates, the system stack with its checked
// extension, and interrupt sequencing.
#pragma once

#include <cstdint>

#include "dsp_state.h"

namespace dsp {

extern "C" {
uint32_t dsp_rt_read(dsp_state* s, uint32_t space, uint32_t address);
void dsp_rt_write(dsp_state* s, uint32_t space, uint32_t address, uint32_t value);
uint32_t dsp_rt_acc_flags(uint32_t sr, uint64_t acc);
uint64_t dsp_rt_saturate(dsp_state* s, uint64_t acc);
uint64_t dsp_rt_round(dsp_state* s, uint64_t acc);
uint32_t dsp_rt_read_acc(dsp_state* s, uint32_t which);
void dsp_rt_agu_update(dsp_state* s, uint32_t n, int32_t offset);

uint32_t dsp_rt_ssh_pop(dsp_state* s);
void dsp_rt_ssh_push(dsp_state* s, uint32_t value);
void dsp_rt_ssl_write(dsp_state* s, uint32_t value);
void dsp_rt_ssh_top_write(dsp_state* s, uint32_t value);
void dsp_rt_sp_write(dsp_state* s, uint32_t value);
void dsp_rt_sc_write(dsp_state* s, uint32_t value);
void dsp_rt_sz_write(dsp_state* s, uint32_t value);
void dsp_rt_ep_write(dsp_state* s, uint32_t value);
void dsp_rt_omr_write(dsp_state* s, uint32_t value);
void dsp_rt_sen_op(dsp_state* s, uint32_t code);
}

// Run-loop side of the stack and interrupt machinery.
void dsp_stack_ext_check_enabled(dsp_state& s, unsigned pushes, unsigned pops);
// Nothing happens while the stack extension (OMR.SEN) is off.
inline void dsp_stack_ext_check(dsp_state& s, unsigned pushes, unsigned pops) {
  if (s.regs[58] & OMR_SEN) dsp_stack_ext_check_enabled(s, pushes, pops);
}
void dsp_stack_push(dsp_state& s, uint32_t high, uint32_t low);
void dsp_stack_pop(dsp_state& s, uint32_t* high, uint32_t* low);
void dsp_raise_stack_error(dsp_state& s, bool use_deferred);
void dsp_classify_long(dsp_state& s, uint32_t address);
// Enters the vector of a pending source as a fast interrupt (the source's
// pending bit is cleared; the word at the vector is classified for a long one).
void dsp_enter_fast_vector(dsp_state& s, unsigned source);
void dsp_interrupt_update(dsp_state& s);
bool dsp_any_pending(const dsp_state& s);
inline bool dsp_pending(const dsp_state& s, unsigned n) { return (s.irq_pending[n >> 6] >> (n & 63)) & 1; }
inline void dsp_set_pending(dsp_state& s, unsigned n) { s.irq_pending[n >> 6] |= 1ull << (n & 63); }
inline void dsp_clear_pending(dsp_state& s, unsigned n) { s.irq_pending[n >> 6] &= ~(1ull << (n & 63)); }
inline void dsp_reload_stack_slots(dsp_state& s) {
  s.regs[60] = s.ssh_stack[s.regs[59] & 15];
  s.regs[61] = s.ssl_stack[s.regs[59] & 15];
}

}  // namespace dsp

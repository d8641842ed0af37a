// Instruction semantics of the DSP core on the state record. Compiled code
// calls these routines with a constant record per instruction; control flow,
// cycle accounting and block exits stay in the compiled code.
#pragma once

#include <cstdint>

#include "dsp/core/dsp_isa.h"
#include "dsp_state.h"

namespace dsp {

struct exec_rec {
  dsp_instruction inst;
  uint32_t pc = 0;   // address of the instruction
  uint32_t ext = 0;  // the following P word
  uint8_t len = 1;   // length in words
};

extern "C" {
// Performs one instruction: stores `pc` on a taken transfer and `pc_advance`
// in every case (0 after a taken transfer). Returns 1 when a transfer was taken.
uint32_t dsp_exec_instruction(dsp_state* s, const exec_rec* r);
// For the in-block skips: the branch's own effects (address updates, operand
// reads) and its taken predicate; stores no `pc`.
uint32_t dsp_exec_skip_predicate(dsp_state* s, const exec_rec* r);
// The tail that a block adds after a REP that is run by the run loop.
void dsp_exec_rep_tail(dsp_state* s, const exec_rec* r);
// A REP repeated inside a block: saves LC, loads the count into LC and
// returns it; the finish restores LC and records the advance.
uint32_t dsp_exec_rep_setup(dsp_state* s, const exec_rec* rep);
void dsp_exec_rep_finish(dsp_state* s, uint32_t advance);
// Loop termination: the two stack entries of a DO come back.
void dsp_exec_loop_exit(dsp_state* s);
}

// Cycles an instruction charges (compile-time constant).
unsigned dsp_instruction_cycles(const dsp_instruction& inst);
// Instructions whose code depends on their own address.
bool dsp_position_dependent(const dsp_instruction& inst);

}  // namespace dsp

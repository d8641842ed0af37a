// A small reference interpreter of the DSP core, written from the instruction
// descriptions, used as the oracle for compiled and single-stepped runs. It
// covers the data-ALU and parallel-move instructions, the stand-alone
// arithmetic, logic and multiply forms the random programs use, forward
// conditional branches, and STOP.
#pragma once

#include <cstdint>
#include <vector>

struct ref_dsp {
  uint32_t regs[64] = {};
  std::vector<uint32_t> x, y, p;
  uint32_t pc = 0;
  uint32_t cycles = 0;
  bool stopped = false;

  explicit ref_dsp(uint32_t words);
  // Runs until STOP or until max_steps instructions; false on an instruction
  // outside the covered set.
  bool run(unsigned max_steps);
  bool step();
};

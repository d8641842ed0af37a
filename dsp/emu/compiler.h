// The block compiler of a DSP core: one host function per block of DSP
// instructions (or per single instruction), through the code generator facade.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core.h"
#include "exec.h"

namespace dsp {

// Compiles the block that starts at `start` (used by the run loop and tests).
struct block_result {
  compiled_fn code;
  uint32_t end;
  uint8_t ends_open;
  size_t size;
  bool inlined;  // some instructions became inline code
};
// With inline code, the block's first compile (its end and code) lets the
// assumptions of inline code be tested once on entry.
block_result compile_block(core& c, uint32_t start, unsigned limit, uint32_t block_limit, bool inline_code = false,
                           uint32_t known_end = 0, compiled_fn fallback = nullptr);
compiled_fn compile_single(core& c, const exec_rec& rec, size_t* size);

}  // namespace dsp

// The real CPU as an oracle: guest code runs in a 32-bit helper process
// (plov_oracle_native32, built with -m32 from oracle_native32.c) with its image,
// stack and data at the same guest addresses, so that results are bit-exact and the
// addresses that programs compute and store are the same as in the guest rig. The
// emulator is the main oracle; this one decides where the emulator is known to be
// wrong, and serves later x87 and SSE tests, whose results only the real CPU gives
// exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oracle_rig.h"

struct native_range {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;  // written before the run, read back after it
};

struct native_outcome {
  oracle_registers registers;
  oracle_vectors vectors;  // after the run, when the run was given vectors
  uint32_t eflags = 0;
  std::vector<native_range> ranges;
  std::string error;  // empty when the helper answered
};

// Starts the helper (once per process) and maps [address, address + size) in it with
// the guest rig's current contents of that range.
bool native_cpu_map(const std::string& helper, uint32_t address, uint32_t size);

// Runs the guest code at `entry` with the given registers (esp points at the slot of
// the return address) and FS base, after writing the ranges.
// With `vectors`, the XMM and MMX registers and MXCSR start from them and come back in
// the outcome.
native_outcome native_cpu_run(uint32_t entry, const oracle_registers& in, uint32_t fs_base,
                              std::vector<native_range> ranges, const oracle_vectors* vectors = nullptr);

// The run loop of a DSP core: creating and resetting a core, running and
// stepping it, P writes that invalidate code, the block-table conveniences of
// tests, and the perf map and profile files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core.h"

namespace dsp {

// Builds a core over region lists (already converted); table_size is the
// block-table size.
std::unique_ptr<core> core_create(std::vector<region> regions[3], uint32_t table_size);
void core_destroy(core* c);
void core_reset(core& c);
void core_flush(core& c);
void core_run(core& c, int32_t cycles);
uint32_t core_step(core& c);
void core_write(core& c, unsigned space, uint32_t address, uint32_t value);
void core_set_instruction_limit(core& c, unsigned n);
// Conveniences the flat interface does not use: a memory map of three word
// arrays from address 0, the filled block-table entries, emptying the table,
// and entering an interrupt vector at once.
void make_flat_map(std::vector<region> out[3], uint32_t* x, uint32_t* y, uint32_t* p, uint32_t words);
struct table_span {
  uint32_t start, end, length;
};
std::vector<table_span> core_filled_spans(const core& c);
void core_empty_table(core& c);
void core_enter_vector(core& c, unsigned source);
void core_invalidate_range(core& c, uint32_t start, uint32_t end);
size_t core_filled_entries(const core& c);
void core_open_perf_map(core& c);
void core_write_profile(core& c, const char* path);

// Opens a file for writing that no other local user can redirect: no
// symbolic links, created 0600, and refused unless it is our own regular file.
int open_private_output(const char* path);

}  // namespace dsp

/* The flat interface of the audio DSP emulator: one opaque handle per core,
 * plain records, no global state. */
#ifndef PLOV_DSP_CORE_H
#define PLOV_DSP_CORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lets a C or C++ host describe X, Y and P memory as region tables, create a core over them, run
   or step it, and move state and memory words in and out. The type stays incomplete here, so
   callers hold only a pointer, pass it to each later call and end with dsp_core_destroy. */
typedef struct dsp_core dsp_core;

typedef uint32_t (*dsp_core_read_fn)(void* context, uint32_t address);
typedef void (*dsp_core_write_fn)(void* context, uint32_t address, uint32_t value);

enum { DSP_CORE_SPACE_X = 0, DSP_CORE_SPACE_Y = 1, DSP_CORE_SPACE_P = 2 };
enum { DSP_CORE_REGION_ARRAY = 0, DSP_CORE_REGION_CALLBACK = 1 };

/* Kind 1: callbacks (read_or_offset is the read callback); any other kind: a
 * word array at target, read_or_offset its word offset (low 32 bits). */
typedef struct dsp_core_region {
  uint32_t start;
  /* Exclusive in the bounds checks of compiled code: with an end of 0x1000, address 0xFFF is the
     last inside. */
  uint32_t end;
  uint32_t kind;
  void* target;
  uintptr_t read_or_offset;
  dsp_core_write_fn write;
} dsp_core_region;

typedef struct dsp_core_config {
  /* Compiled code can drop bounds tests only when region 0 of both X and Y is an array starting at
     address 0. */
  const dsp_core_region* x_regions;
  uint64_t x_count;
  const dsp_core_region* y_regions;
  uint64_t y_count;
  const dsp_core_region* p_regions;
  uint64_t p_count;
} dsp_core_config;

typedef struct dsp_core_registers {
  uint32_t pc;
  /* After a block-ending instruction, zero means pc is already set; otherwise compiled code moves
     pc to the next instruction. */
  uint32_t pc_advance;
  uint8_t rep_armed;
  uint32_t cycle_count;
  int32_t budget;
  uint64_t irq_pending[2];
  uint8_t irq_step;
  uint32_t irq_vector;
  uint32_t irq_return_pc;
  uint8_t irq_state;
  uint8_t irq_priority[128];
  uint8_t irq_entry_mask;
  uint8_t rep_active;
  uint8_t stop_request;
  uint8_t run_state;
  uint32_t regs[64];
  /* Indexed by the low four bits of SP, which a push raises first: from index 0, a DO fills slots
     1 and 2. */
  uint32_t ssh_stack[16];
  uint32_t ssl_stack[16];
} dsp_core_registers;

typedef struct dsp_core_stats {
  uint64_t compiles;
  uint64_t compile_ns;
  uint64_t compile_ns_max;
  uint64_t dirty_invalidations;
  uint64_t reuse_hits;
  uint64_t map_blocks;
  uint64_t dispatches;
  uint64_t code_bytes;
} dsp_core_stats;

/* Returns null only when a P region ends beyond the 24-bit program space. */
dsp_core* dsp_core_create(const dsp_core_config* config);
dsp_core* dsp_core_create_sized(const dsp_core_config* config, uint32_t p_words);
void dsp_core_destroy(dsp_core* core);
void dsp_core_get_state(dsp_core* core, dsp_core_registers* out);
void dsp_core_set_state(dsp_core* core, const dsp_core_registers* in);
/* Compiled loops check the cycle limit only between passes, so they can overshoot: with 20 cycles
   left and 6-cycle passes, up to 4 passes run, taking 24. */
void dsp_core_run(dsp_core* core, int32_t cycles);
uint32_t dsp_core_step(dsp_core* core);
uint32_t dsp_core_read(dsp_core* core, uint32_t space, uint32_t address);
void dsp_core_read_block(dsp_core* core, uint32_t space, uint32_t address, uint32_t* out, uint32_t count);
void dsp_core_write(dsp_core* core, uint32_t space, uint32_t address, uint32_t value);
void dsp_core_write_block(dsp_core* core, uint32_t space, uint32_t address, const uint32_t* in, uint32_t count);
void dsp_core_reset(dsp_core* core);
void dsp_core_flush_code(dsp_core* core);
uint32_t dsp_core_get_u32(dsp_core* core);
void dsp_core_set_u32(dsp_core* core, uint32_t cycle_count);
uint8_t dsp_core_get_u8(dsp_core* core);
void dsp_core_set_u8(dsp_core* core, uint8_t stop_request);
void dsp_core_write_profile(dsp_core* core, const char* path);
void dsp_core_open_perf_map(dsp_core* core);
void dsp_core_get_stats(dsp_core* core, dsp_core_stats* out);

#ifdef __cplusplus
}
#endif

#endif

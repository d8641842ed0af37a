// The state record of one DSP core: memory map with its changed-word bitmap,
// register file, system stack, interrupt bookkeeping and run bookkeeping.
// Compiled code and the runtime helpers address its fields directly.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dsp {

using read_fn = uint32_t (*)(void* ctx, uint32_t address);
using write_fn = void (*)(void* ctx, uint32_t address, uint32_t value);

// One region of a memory space: a word array when `read` is null, else callbacks.
struct region {
  read_fn read = nullptr;
  void* write_or_array = nullptr;  // write_fn, or uint32_t* array
  uintptr_t ctx_or_offset = 0;     // callback context, or word offset into the array
  uint32_t start = 0;
  uint32_t end = 0;

  bool is_array() const { return read == nullptr; }
  uint32_t* array() const { return static_cast<uint32_t*>(write_or_array); }
  write_fn write() const { return reinterpret_cast<write_fn>(write_or_array); }
  void* ctx() const { return reinterpret_cast<void*>(ctx_or_offset); }
};

enum : uint8_t { IRQ_NONE = 0, IRQ_FAST = 1, IRQ_LONG = 2, IRQ_ARMED = 3, IRQ_PARKED = 4 };
enum : uint8_t { RUN_RUNNING = 0, RUN_WAITING = 1, RUN_STOPPED = 2 };

// SR bits the core acts on.
enum : uint32_t {
  SR_C = 1u << 0,
  SR_V = 1u << 1,
  SR_Z = 1u << 2,
  SR_N = 1u << 3,
  SR_U = 1u << 4,
  SR_E = 1u << 5,
  SR_L = 1u << 6,
  SR_S = 1u << 7,
  SR_S0 = 1u << 10,
  SR_S1 = 1u << 11,
  SR_LF = 1u << 15,
  SR_FV = 1u << 16,
  SR_SM = 1u << 20,
  SR_RM = 1u << 21,
};
constexpr uint32_t OMR_SEN = 1u << 20;

struct dsp_state {
  // changed-word bitmap over P addresses below the P size
  uint64_t* dirty_bits = nullptr;
  size_t dirty_words = 0;
  size_t dirty_bit_count = 0;
  uint32_t dirty_marks = 0;
  const region* regions[3] = {};
  size_t region_counts[3] = {};
  uint8_t irq_priority[128] = {};
  uint64_t irq_pending[2] = {};
  uint32_t irq_vector = 0xFFFF;
  uint32_t irq_return_pc = 0xFFFF;
  uint32_t irq_countdown = 0xFFFFFFFF;
  uint32_t irq_park_delay = 0;
  uint8_t irq_step = 0;
  uint8_t irq_entry_mask = 0;
  uint8_t irq_state = 0;
  uint8_t sp_written_parked = 0;
  uint32_t regs[64] = {};
  uint32_t ssh_stack[16] = {};
  uint32_t ssl_stack[16] = {};
  uint32_t pc = 0;
  uint32_t pc_advance = 0;
  uint32_t store_sink = 0;
  uint32_t cycle_count = 0;
  int32_t budget = 0;
  uint32_t deferred_countdown = 0xFFFFFFFF;
  uint32_t reported_mode = 0;
  uint8_t rep_active = 0;
  uint8_t rep_armed = 0;
  uint8_t stop_request = 0;
  uint8_t stop_raised = 0;
  uint8_t run_state = 0;
};

// Sets every state field to its reset value (memory map and bitmap untouched).
void dsp_state_reset_registers(dsp_state& s);

// The loop-end key: (LA + 1) & 0xFFFFFF while LF is set, else all ones.
inline uint32_t dsp_loop_key(const dsp_state& s) {
  return (s.regs[57] & SR_LF) ? ((s.regs[62] + 1) & 0xFFFFFF) : 0xFFFFFFFFu;
}
inline uint32_t dsp_vector_of(const dsp_state& s, unsigned source) { return (s.regs[48] & 0xFFFF00) + 2 * source; }

// Memory model.
const region* dsp_find_region(const dsp_state& s, unsigned space, uint32_t address);
uint32_t dsp_mem_read(const dsp_state& s, unsigned space, uint32_t address);
// Plain store through the region lists (no bitmap work).
void dsp_mem_store(const dsp_state& s, unsigned space, uint32_t address, uint32_t value);
// Largest `end` among the regions of a space.
uint32_t dsp_space_top(const dsp_state& s, unsigned space);
// P write with changed-word marking when the value changes.
void dsp_mem_write_p(dsp_state& s, uint32_t address, uint32_t value);

// Process stop with a fixed message (unsupported behaviour).
[[noreturn]] void dsp_hard_stop(const char* message);

}  // namespace dsp

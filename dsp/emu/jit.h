// A small facade over the machine-code generator: one code module per core,
// functions of one pointer parameter returning a 32-bit integer, 32- and
// 64-bit variables, blocks and branches, calls to helpers by address, loads
// and stores at a base plus an offset, and finalising to executable code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace dsp::jit {

class module;

// A run-time value of the function being built (a generator variable).
struct value {
  uint32_t id = 0;
  bool wide = false;  // 64-bit
};
struct block {
  uint32_t id = 0;
};

enum class cond { eq, ne, ult, uge, slt, sge, sgt };

class function {
 public:
  explicit function(module& m);
  ~function();
  function(const function&) = delete;
  function& operator=(const function&) = delete;

  value param();                  // the state pointer (64-bit)
  value var32(int32_t init = 0);  // a new 32-bit variable
  value var64(int64_t init = 0);  // a new 64-bit variable
  value fresh32();                // new variables without an initial value
  value fresh64();
  void set_const(value v, int64_t k);
  void add_const(value v, int64_t k);
  value load8(value base, int32_t offset);  // zero-extended into 32 bits
  value load32(value base, int32_t offset);
  value load64(value base, int32_t offset);
  void store8(value base, int32_t offset, value v);
  void store32(value base, int32_t offset, value v);
  void store32_const(value base, int32_t offset, uint32_t k);
  void store64(value base, int32_t offset, value v);
  value clz64(value v);  // 64 for a zero value
  // Calls a helper through its absolute address with the given arguments
  // (pointers and integers), returning its 32-bit result.
  value call(const void* fn, std::initializer_list<value> args);
  value call64(const void* fn, std::initializer_list<value> args);  // 64-bit result
  value imm_ptr(const void* p);

  // Integer arithmetic on variables (the destination is the first operand).
  // Shifts take the count modulo the width (6 bits for 64-bit values, 5 for
  // 32-bit ones), as the host does.
  enum class op { add, sub, and_, or_, xor_, shl, shr, sar, mul };
  void apply(op o, value dst, value src);
  void apply_const(op o, value dst, int64_t k);
  void assign(value dst, value src);  // same width, or zero-extends 32 -> 64, truncates 64 -> 32
  // Forms that write an existing variable instead of making a new one.
  void load32_into(value dst, value base, int32_t offset);
  void load32_indexed_into(value dst, value base, value index, int32_t disp);
  void lea_indexed_into(value dst, value base, value index, int32_t disp);
  void widen_signed_into(value dst, value v);
  void set_if(value dst, value a, cond cc, int64_t k);                // dst := (a cc k) ? 1 : 0
  void set_if_var(value dst, value a, cond cc, value b);              // dst := (a cc b) ? 1 : 0
  void select_into(value dst, value c, cond cc, int64_t k, value a);  // if (c cc k) dst := a
  void store32_at(value address, value v);

  // A saved insertion point: code can be emitted there later (a loop
  // prologue) and emission then continues where it was.
  uint32_t save_position();
  void emit_at(uint32_t position);
  void restore_position();

  block new_block();
  void bind(block b);
  void jump(block b);
  void branch(value v, cond cc, int64_t k, block taken);  // falls through otherwise
  // v -= 1, then to `taken` when the result is 0 (the subtraction sets the flags).
  void decrement_branch_zero(value v, block taken);
  // v -= 1, then to `taken` while the result is not 0.
  void decrement_branch_nonzero(value v, block taken);
  void ret(value v);

  // Finalises the function into the module; returns its entry and code size.
  void* finish(size_t* code_size);

 private:
  value call_impl(const void* fn, std::initializer_list<value> args, bool wide);
  struct impl;
  std::unique_ptr<impl> p_;
};

class module {
 public:
  module();
  ~module();
  module(const module&) = delete;
  module& operator=(const module&) = delete;
  // Forgets every function; their memory is used again by the next ones.
  void reset();
  struct impl;
  impl& get() { return *p_; }

 private:
  std::unique_ptr<impl> p_;
};

}  // namespace dsp::jit

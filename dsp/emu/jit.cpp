// The facade's code generator. The function's operations are recorded into a
// list; finish() then finds the blocks, computes which variables are live in
// and out of each block, gives every variable one host register or stack slot
// for its whole lifetime by a linear scan, and emits x86-64 code with asmjit's
// plain assembler; the register and immediate forms it emits most are written
// straight into the assembler's buffer (x86_direct.h), the same bytes the
// assembler would write, at a fraction of its encoding time.
//
// Conventions of the emitted code:
// - rax and r11 are scratch registers: they never hold a variable.
// - A 32-bit variable in a register always has the upper half of the register
//   clear (every write to it is a 32-bit operation), so its 64-bit view is its
//   zero-extended value. In a stack slot only the low four bytes are valid.
// - The stack stays 16-byte aligned in the body: spill slots and the slots
//   that keep caller-saved registers across calls are in the frame reserved
//   by the prologue.
#include "jit.h"

#include <asmjit/x86.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <utility>
#include <iterator>
#include <vector>

#include "x86_direct.h"

namespace dsp::jit {

using namespace asmjit;

// Executable memory in chunks mapped read-write-execute and populated when
// they are mapped, so that writing a function never takes a page fault: with
// a fresh code module per flush every compile wrote a fresh page, and that
// fault cost 50-120 us now and then on a loaded host, on an otherwise 20 us
// compile. A reset keeps the chunks and starts again at the first one. The
// first chunk is mapped with the module; a later one when a function does not
// fit in the rest of the current one (populating 64 KiB costs about 25 us, a
// 32-instruction block is about 1 KiB of code).
struct module::impl {
  static constexpr size_t chunk_bytes = 64 * 1024;
  struct chunk {
    uint8_t* base = nullptr;
    size_t bytes = 0;
  };
  std::vector<chunk> chunks;
  size_t current = 0;  // the chunk being filled
  size_t used = 0;     // bytes used in it

  impl() {
    chunks.reserve(64);
    chunk c = map(chunk_bytes);
    if (c.base) chunks.push_back(c);
  }
  ~impl() {
    for (const chunk& c : chunks) ::munmap(c.base, c.bytes);
  }
  static chunk map(size_t bytes) {
    void* p =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) return {};
    return chunk{static_cast<uint8_t*>(p), bytes};
  }
  // Room for `size` bytes at a 64-byte boundary; nullptr when no memory can be mapped.
  uint8_t* take(size_t size) {
    size = (size + 63) & ~size_t{63};
    while (current < chunks.size() && used + size > chunks[current].bytes) {
      ++current;
      used = 0;
    }
    if (current == chunks.size()) {
      chunk c = map(std::max(chunk_bytes, size));
      if (!c.base) return nullptr;
      chunks.push_back(c);
      used = 0;
    }
    uint8_t* p = chunks[current].base + used;
    used += size;
    return p;
  }
  void reset() {
    current = 0;
    used = 0;
  }
};

module::module() :p_(std::make_unique<impl>()) {}
module::~module() = default;
void module::reset() { p_->reset(); }

namespace {

constexpr uint32_t none = ~0u;

enum kind : uint8_t {
  k_head,         // the list head (no code)
  k_entry,        // d := the state pointer argument
  k_const,        // d := imm
  k_load,         // d := [a + disp] (sub: access size, zero-extended)
  k_load_idx,     // d := dword [a + b * 4 + disp]
  k_lea_idx,      // d := a + b * 4 + disp
  k_store,        // [a + disp] := b (sub: access size)
  k_store_const,  // dword [a + disp] := imm
  k_clz,          // d := leading zeros of a (64 for 0)
  k_call,         // d := imm(args...) (sub: 64-bit result)
  k_apply,        // d := d (sub) a
  k_apply_const,  // d := d (sub) imm
  k_assign,       // d := a
  k_widen,        // d := sign-extended a
  k_set_if,       // d := (a (sub) imm) ? 1 : 0
  k_set_if_var,   // d := (a (sub) b) ? 1 : 0
  k_select,       // if (a (sub) imm) d := b
  k_bind,         // block imm starts here
  k_jump,         // to block imm
  k_branch,       // to block imm if (a (sub) disp-or-imm)
  k_dbz,          // d -= 1; to block imm when zero (sub 0) or not zero (sub 1)
  k_ret,          // return a
};

struct op_rec {
  uint32_t next = none;  // the list order (insertions go between records)
  uint8_t kind = k_head;
  uint8_t sub = 0;
  uint32_t d = none, a = none, b = none;
  int32_t disp = 0;
  uint32_t x = 0, n = 0;  // call: the variables live across it (offset, count) in the live list
  int64_t imm = 0;
};

// Host register numbers (asmjit's ids).
enum : uint8_t { RAX, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15 };
constexpr uint32_t callee_saved_mask =
    (1u << RBX) | (1u << RBP) | (1u << R12) | (1u << R13) | (1u << R14) | (1u << R15);
constexpr uint8_t arg_regs[6] = {RDI, RSI, RDX, RCX, R8, R9};
// Allocation orders: intervals without calls inside take caller-saved
// registers first (nothing to save), intervals across calls callee-saved ones
// (saved once in the prologue instead of around every call). rcx comes last of
// its kind: variable shifts need it.
constexpr uint8_t order_plain[13] = {R10, R9, R8, RDX, RSI, RDI, RCX, RBX, R12, R13, R14, R15, RBP};
constexpr uint8_t order_cross[13] = {RBX, R12, R13, R14, R15, RBP, R10, R9, R8, RDX, RSI, RDI, RCX};
constexpr uint8_t push_order[6] = {RBX, RBP, R12, R13, R14, R15};

// The registers as operands built once: an operand made where it is used is
// written in two halves and then copied whole, and that copy waits on the
// two stores (a store-forwarding stall on every operand).
template <typename F, size_t... I>
constexpr std::array<x86::Gp, 16> reg_table(F f, std::index_sequence<I...>) {
  return {f(static_cast<uint32_t>(I))...};
}
constexpr std::array<x86::Gp, 16> gpq_table =
    reg_table([](uint32_t i) { return x86::Gp(x86::gpq(i)); }, std::make_index_sequence<16>{});
constexpr std::array<x86::Gp, 16> gpd_table =
    reg_table([](uint32_t i) { return x86::Gp(x86::gpd(i)); }, std::make_index_sequence<16>{});
constexpr std::array<x86::Gp, 16> gpb_table =
    reg_table([](uint32_t i) { return x86::Gp(x86::gpb(i)); }, std::make_index_sequence<16>{});
const x86::Gp& gpq(uint32_t r) { return gpq_table[r]; }
const x86::Gp& gpd(uint32_t r) { return gpd_table[r]; }
const x86::Gp& gpb(uint32_t r) { return gpb_table[r]; }

bool is_jump_kind(uint8_t k) { return k == k_jump || k == k_branch || k == k_dbz || k == k_ret; }
bool fits32(int64_t k) { return k >= INT32_MIN && k <= INT32_MAX; }

x86::CondCode host_cond(uint8_t c) {
  switch (static_cast<cond>(c)) {
    case cond::eq:
      return x86::CondCode::kE;
    case cond::ne:
      return x86::CondCode::kNE;
    case cond::ult:
      return x86::CondCode::kB;
    case cond::uge:
      return x86::CondCode::kAE;
    case cond::slt:
      return x86::CondCode::kL;
    case cond::sge:
      return x86::CondCode::kGE;
    case cond::sgt:
      return x86::CondCode::kG;
  }
  return x86::CondCode::kE;
}

[[noreturn]] void fail(const char* reason) {
  std::fprintf(stderr, "DSP code generator failure: %s\n", reason);
  std::abort();
}

struct error_sink : ErrorHandler {
  Error err = kErrorOk;
  void handleError(Error e, const char*, BaseEmitter*) override {
    if (err == kErrorOk) err = e;
  }
};

}  // namespace

struct function::impl {
  module::impl& m;
  // The records: ops[0] is the list head, ops[nops..] is room (the vector's
  // size is its capacity, so that a record is written without a call).
  std::vector<op_rec> ops;
  uint32_t nops = 0, room = 0;  // room: ops.size()
  std::vector<uint8_t> wide;    // per variable
  std::vector<uint32_t> args;   // call arguments
  uint32_t blocks = 0;
  uint32_t cursor = 0;  // new records go after this one
  std::vector<uint32_t> positions;
  uint32_t resume = 0;
  bool resume_here = false;
  uint32_t active = 0;

  // The recording buffers of the last function finished on this thread are
  // reused (their capacity is what matters).
  struct buffers {
    std::vector<op_rec> ops;
    std::vector<uint8_t> wide;
    std::vector<uint32_t> args, positions;
  };
  static buffers& spare() {
    static thread_local buffers b;
    return b;
  }

  explicit impl(module::impl& mod) : m(mod) {
    buffers& b = spare();
    ops.swap(b.ops);
    wide.swap(b.wide);
    args.swap(b.args);
    positions.swap(b.positions);
    wide.clear();
    args.clear();
    positions.clear();
    if (ops.size() < 1024) ops.resize(1024);
    room = static_cast<uint32_t>(ops.size());
    ops[0] = op_rec{};
    nops = 1;
  }
  ~impl() {
    buffers& b = spare();
    if (b.ops.size() < ops.size()) {
      ops.swap(b.ops);
      wide.swap(b.wide);
      args.swap(b.args);
      positions.swap(b.positions);
    }
  }
  [[gnu::noinline, gnu::cold]] void grow() {
    ops.resize(2 * ops.size());
    room = static_cast<uint32_t>(ops.size());
  }
  value var(bool w) {
    wide.push_back(w);
    return value{static_cast<uint32_t>(wide.size() - 1), w};
  }
  op_rec& put2(uint8_t k, uint8_t sub, uint32_t d, uint32_t a, uint32_t b = none, int32_t disp = 0, int64_t imm = 0) {
    if (nops == room) [[unlikely]]
      grow();
    uint32_t i = nops++;
    op_rec& o = ops[i];
    o.next = ops[cursor].next;
    o.kind = k;
    o.sub = sub;
    o.d = d;
    o.a = a;
    o.b = b;
    o.disp = disp;
    o.x = o.n = 0;
    o.imm = imm;
    ops[cursor].next = i;
    cursor = i;
    return o;
  }
  op_rec& put(uint8_t k) { return put2(k, 0, none, none); }
  void* finish(size_t* code_size);
};

function::function(module& m) : p_(std::make_unique<impl>(m.get())) {
  value st = p_->var(true);
  p_->put2(k_entry, 0, st.id, none);
}
function::~function() = default;

value function::param() { return value{0, true}; }

value function::var32(int32_t init) {
  value v = p_->var(false);
  p_->put2(k_const, 0, v.id, none, none, 0, init);
  return v;
}
value function::var64(int64_t init) {
  value v = p_->var(true);
  p_->put2(k_const, 0, v.id, none, none, 0, init);
  return v;
}
value function::fresh32() { return p_->var(false); }
value function::fresh64() { return p_->var(true); }
void function::set_const(value v, int64_t k) { p_->put2(k_const, 0, v.id, none, none, 0, k); }
void function::add_const(value v, int64_t k) { apply_const(op::add, v, k); }
value function::load8(value base, int32_t off) {
  value v = p_->var(false);
  p_->put2(k_load, 1, v.id, base.id, none, off);
  return v;
}
value function::load32(value base, int32_t off) {
  value v = p_->var(false);
  p_->put2(k_load, 4, v.id, base.id, none, off);
  return v;
}
value function::load64(value base, int32_t off) {
  value v = p_->var(true);
  p_->put2(k_load, 8, v.id, base.id, none, off);
  return v;
}
void function::store8(value base, int32_t off, value v) { p_->put2(k_store, 1, none, base.id, v.id, off); }
void function::store32(value base, int32_t off, value v) { p_->put2(k_store, 4, none, base.id, v.id, off); }
void function::store32_const(value base, int32_t off, uint32_t k) {
  p_->put2(k_store_const, 4, none, base.id, none, off, static_cast<int32_t>(k));
}
void function::store64(value base, int32_t off, value v) { p_->put2(k_store, 8, none, base.id, v.id, off); }
value function::clz64(value v) {
  value r = p_->var(true);
  p_->put2(k_clz, 0, r.id, v.id);
  return r;
}
value function::imm_ptr(const void* ptr) {
  value v = p_->var(true);
  p_->put2(k_const, 0, v.id, none, none, 0, static_cast<int64_t>(reinterpret_cast<uintptr_t>(ptr)));
  return v;
}
value function::call(const void* target, std::initializer_list<value> args) { return call_impl(target, args, false); }
value function::call64(const void* target, std::initializer_list<value> args) { return call_impl(target, args, true); }
value function::call_impl(const void* target, std::initializer_list<value> args, bool wide) {
  if (args.size() > 6) fail("a helper call with more than six arguments");
  value r = p_->var(wide);
  uint32_t first = static_cast<uint32_t>(p_->args.size());
  for (const value& a : args) p_->args.push_back(a.id);
  p_->put2(k_call, wide ? 1 : 0, r.id, none, first, static_cast<int32_t>(args.size()),
           static_cast<int64_t>(reinterpret_cast<uintptr_t>(target)));
  return r;
}
block function::new_block() { return block{p_->blocks++}; }
void function::bind(block b) { p_->put2(k_bind, 0, none, none, none, 0, b.id); }
void function::jump(block b) { p_->put2(k_jump, 0, none, none, none, 0, b.id); }
void function::branch(value v, cond cc, int64_t k, block taken) {
  op_rec& o = p_->put(k_branch);
  o.sub = static_cast<uint8_t>(cc);
  o.a = v.id;
  o.disp = static_cast<int32_t>(taken.id);
  o.imm = k;
}
void function::decrement_branch_zero(value v, block taken) { p_->put2(k_dbz, 0, v.id, none, none, 0, taken.id); }
void function::decrement_branch_nonzero(value v, block taken) { p_->put2(k_dbz, 1, v.id, none, none, 0, taken.id); }
void function::ret(value v) { p_->put2(k_ret, 0, none, v.id); }

void function::apply(op o, value dst, value src) { p_->put2(k_apply, static_cast<uint8_t>(o), dst.id, src.id); }
void function::apply_const(op o, value dst, int64_t k) {
  p_->put2(k_apply_const, static_cast<uint8_t>(o), dst.id, none, none, 0, k);
}
void function::assign(value dst, value src) { p_->put2(k_assign, 0, dst.id, src.id); }
void function::load32_into(value dst, value base, int32_t off) { p_->put2(k_load, 4, dst.id, base.id, none, off); }
void function::load32_indexed_into(value dst, value base, value index, int32_t disp) {
  p_->put2(k_load_idx, 0, dst.id, base.id, index.id, disp);
}
void function::lea_indexed_into(value dst, value base, value index, int32_t disp) {
  p_->put2(k_lea_idx, 0, dst.id, base.id, index.id, disp);
}
void function::widen_signed_into(value dst, value v) { p_->put2(k_widen, 0, dst.id, v.id); }
void function::set_if(value dst, value a, cond cc, int64_t k) {
  p_->put2(k_set_if, static_cast<uint8_t>(cc), dst.id, a.id, none, 0, k);
}
void function::set_if_var(value dst, value a, cond cc, value b) {
  p_->put2(k_set_if_var, static_cast<uint8_t>(cc), dst.id, a.id, b.id);
}
void function::select_into(value dst, value c, cond cc, int64_t k, value a) {
  p_->put2(k_select, static_cast<uint8_t>(cc), dst.id, c.id, a.id, 0, static_cast<int32_t>(k));
}
void function::store32_at(value address, value v) { p_->put2(k_store, 4, none, address.id, v.id, 0); }

uint32_t function::save_position() {
  p_->positions.push_back(p_->cursor);
  return static_cast<uint32_t>(p_->positions.size() - 1);
}
void function::emit_at(uint32_t position) {
  p_->resume = p_->cursor;
  // Nothing emitted since the position was saved: the code inserted there
  // comes before what is emitted next.
  p_->resume_here = p_->resume == p_->positions[position];
  p_->active = position;
  p_->cursor = p_->positions[position];
}
void function::restore_position() {
  // Later insertions at the same position follow what was just inserted.
  p_->positions[p_->active] = p_->cursor;
  if (!p_->resume_here) p_->cursor = p_->resume;
}

void* function::finish(size_t* code_size) { return p_->finish(code_size); }

namespace {

// The variables an operation reads, and the one it writes without reading
// (read-modify-write destinations count as reads), by kind.
enum : uint8_t { use_d = 1, use_a = 2, use_b = 4, def_d = 8, use_args = 16 };
constexpr uint8_t kind_operands[] = {
    0,                      // k_head
    def_d,                  // k_entry
    def_d,                  // k_const
    def_d | use_a,          // k_load
    def_d | use_a | use_b,  // k_load_idx
    def_d | use_a | use_b,  // k_lea_idx
    use_a | use_b,          // k_store
    use_a,                  // k_store_const
    def_d | use_a,          // k_clz
    def_d | use_args,       // k_call
    use_d | use_a,          // k_apply
    use_d,                  // k_apply_const
    def_d | use_a,          // k_assign
    def_d | use_a,          // k_widen
    def_d | use_a,          // k_set_if
    def_d | use_a | use_b,  // k_set_if_var
    use_d | use_a | use_b,  // k_select
    0,                      // k_bind
    0,                      // k_jump
    use_a,                  // k_branch
    use_d,                  // k_dbz
    use_a,                  // k_ret
};
static_assert(sizeof(kind_operands) == k_ret + 1);

struct operands {
  uint32_t use[7];
  unsigned nuse = 0;
  uint32_t def = none;
};

inline void operands_of(const op_rec& o, const uint32_t* args, operands& r) {
  uint8_t f = kind_operands[o.kind];
  unsigned n = 0;
  if (f & use_d) r.use[n++] = o.d;
  if (f & use_a) r.use[n++] = o.a;
  if (f & use_b) r.use[n++] = o.b;
  if (f & use_args)
    for (int i = 0; i < o.disp; ++i) r.use[n++] = args[o.b + static_cast<uint32_t>(i)];
  r.nuse = n;
  r.def = (f & def_d) ? o.d : none;
}

struct range {
  uint32_t from, to;  // [from, to) in positions: op k reads at 2k, writes at 2k + 1
  uint32_t next;
};

struct bblock {
  uint32_t first, end;  // indices in the linear order
  uint32_t succ[2];
  unsigned nsucc;
};

class generator {
 public:
  // The generator's buffers are kept from one function to the next.
  void* run(std::vector<op_rec>& ops, const std::vector<uint8_t>& wide, const std::vector<uint32_t>& args,
            uint32_t nlabels, module::impl& mod, size_t* code_size);

 private:
  void scan();
  void liveness();
  void local_sets();
  void intervals();
  void allocate();
  void emit(x86::Assembler& a);
  void emit_op(x86::Assembler& a, uint32_t k);
  bool emit_fast(x86::Assembler& a, const op_rec& o);
  void emit_call(x86::Assembler& a, const op_rec& o);
  void epilogue(x86::Assembler& a);

  void costs();
  void add_range(uint32_t v, uint32_t from, uint32_t to);
  bool covers(uint32_t v, uint32_t pos);
  uint32_t intersection(uint32_t v, uint32_t w) const;

  // Emission helpers.
  bool in_reg(uint32_t v) const { return loc_[v] < 16; }
  x86::Mem slot(uint32_t v, uint32_t size) const {
    return x86::Mem(x86::rsp, static_cast<int32_t>(8 * (loc_[v] - 16)), size);
  }
  Operand view(uint32_t v, bool w64) const {  // the register or slot, without widening
    if (in_reg(v)) return w64 ? Operand(gpq(loc_[v])) : Operand(gpd(loc_[v]));
    return slot(v, w64 ? 8 : 4);
  }
  // The value of v at width w64 (32-bit variables zero-extended), as a
  // register or a slot; a 32-bit slot read as 64 bits goes through scratch.
  Operand value_of(x86::Assembler& a, uint32_t v, bool w64, uint32_t scratch) const {
    if (!in_reg(v) && remat_[v]) {
      remat(a, v, scratch);
      return w64 ? Operand(gpq(scratch)) : Operand(gpd(scratch));
    }
    if (in_reg(v) || !w64 || (*wide_)[v]) return view(v, w64);
    a.mov(gpd(scratch), slot(v, 4));
    return gpq(scratch);
  }
  x86::Gp reg64(x86::Assembler& a, uint32_t v, uint32_t scratch) const {
    if (in_reg(v)) return gpq(loc_[v]);
    if (remat_[v]) {
      remat(a, v, scratch);
      return gpq(scratch);
    }
    if ((*wide_)[v])
      a.mov(gpq(scratch), slot(v, 8));
    else
      a.mov(gpd(scratch), slot(v, 4));
    return gpq(scratch);
  }
  // A constant's value in a register again (its variable is written only by
  // that constant), instead of a load from its slot.
  void remat(x86::Assembler& a, uint32_t v, uint32_t reg) const {
    int64_t k = const_[v];
    if (!(*wide_)[v]) k = static_cast<uint32_t>(k);
    mov_k64(a, reg, k);
  }
  void store_to(x86::Assembler& a, uint32_t v, uint32_t reg) const {  // v := the register (at v's width)
    if (in_reg(v)) {
      if (loc_[v] != reg) {
        if ((*wide_)[v])
          op_rr(a, x86::Inst::kIdMov, gpq(loc_[v]), gpq(reg));
        else
          op_rr(a, x86::Inst::kIdMov, gpd(loc_[v]), gpd(reg));
      }
    } else if ((*wide_)[v]) {
      a.mov(slot(v, 8), gpq(reg));
    } else {
      a.mov(slot(v, 4), gpd(reg));
    }
  }
  void two(x86::Assembler& a, InstId id, const Operand& d, Operand s, bool w64) const {
    if (d.isMem() && s.isMem()) {
      a.mov(w64 ? x86::Gp(x86::rax) : x86::Gp(x86::eax), s.as<x86::Mem>());
      s = w64 ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
    }
    op_rr(a, id, d, s);
  }
  void compare(x86::Assembler& a, uint32_t v, int64_t k, uint32_t scratch) const;

  // Register and immediate forms encoded here (x86_direct.h) and handed to the
  // assembler as bytes; the others go through the assembler's encoder.
  template <typename F>
  static void direct_put(x86::Assembler& a, F encode) {
    uint8_t bytes[direct::max_bytes];
    a.embed(bytes, encode(bytes));
  }
  static bool direct_alu(InstId id, direct::alu* o) {
    switch (id) {
      case x86::Inst::kIdAdd:
        *o = direct::alu::add;
        return true;
      case x86::Inst::kIdOr:
        *o = direct::alu::or_;
        return true;
      case x86::Inst::kIdAnd:
        *o = direct::alu::and_;
        return true;
      case x86::Inst::kIdSub:
        *o = direct::alu::sub;
        return true;
      case x86::Inst::kIdXor:
        *o = direct::alu::xor_;
        return true;
      case x86::Inst::kIdCmp:
        *o = direct::alu::cmp;
        return true;
      default:
        return false;
    }
  }
  // d (id)= s for registers or slots; mov, imul and the ALU operations
  // between registers are written directly.
  static void op_rr(x86::Assembler& a, InstId id, const Operand& d, const Operand& s) {
    if (d.isReg() && s.isReg()) {
      const x86::Gp& dr = d.as<x86::Gp>();
      const x86::Gp& sr = s.as<x86::Gp>();
      const bool w = dr.size() == 8;
      if (sr.size() == dr.size() && (dr.size() == 8 || dr.size() == 4)) {
        const unsigned di = dr.id(), si = sr.id();
        direct::alu o;
        if (id == x86::Inst::kIdMov) return direct_put(a, [&](uint8_t* p) { return direct::mov_rr(p, di, si, w); });
        if (id == x86::Inst::kIdImul) return direct_put(a, [&](uint8_t* p) { return direct::imul_rr(p, di, si, w); });
        if (direct_alu(id, &o)) return direct_put(a, [&](uint8_t* p) { return direct::alu_rr(p, o, di, si, w); });
      }
    }
    a.emit(id, d, s);
  }
  // d (id)= imm for a register or slot; the ALU operations and the shifts of
  // a register other than rax are written directly.
  static void op_ri(x86::Assembler& a, InstId id, const Operand& d, int32_t imm) {
    if (d.isReg()) {
      const x86::Gp& dr = d.as<x86::Gp>();
      const bool w = dr.size() == 8;
      const unsigned di = dr.id();
      if (di != RAX && (dr.size() == 8 || dr.size() == 4)) {
        direct::alu o;
        if (direct_alu(id, &o)) return direct_put(a, [&](uint8_t* p) { return direct::alu_ri(p, o, di, imm, w); });
        const unsigned limit = w ? 64 : 32;
        if (imm > 0 && static_cast<unsigned>(imm) < limit) {
          const unsigned n = static_cast<unsigned>(imm);
          if (id == x86::Inst::kIdShl)
            return direct_put(a, [&](uint8_t* p) { return direct::shift_ri(p, direct::shift::shl, di, n, w); });
          if (id == x86::Inst::kIdShr)
            return direct_put(a, [&](uint8_t* p) { return direct::shift_ri(p, direct::shift::shr, di, n, w); });
          if (id == x86::Inst::kIdSar)
            return direct_put(a, [&](uint8_t* p) { return direct::shift_ri(p, direct::shift::sar, di, n, w); });
        }
      }
    }
    a.emit(id, d, Imm(imm));
  }
  // r := k at 32 bits (the upper half cleared) or at 64 bits.
  static void mov_k32(x86::Assembler& a, uint32_t r, uint32_t k) {
    direct_put(a, [&](uint8_t* p) { return direct::mov_ri32(p, r, k); });
  }
  static void mov_k64(x86::Assembler& a, uint32_t r, int64_t k) {
    if (k >= 0 && k <= UINT32_MAX) return mov_k32(a, r, static_cast<uint32_t>(k));
    if (fits32(k)) return static_cast<void>(a.mov(gpq(r), k));  // a sign-extended 32-bit form
    direct_put(a, [&](uint8_t* p) { return direct::mov_ri64(p, r, static_cast<uint64_t>(k)); });
  }

  std::vector<op_rec>* ops_ = nullptr;
  const std::vector<uint8_t>* wide_ = nullptr;
  const std::vector<uint32_t>* args_ = nullptr;
  uint32_t nlabels_ = 0;
  uint32_t nvars_ = 0;
  uint32_t words_ = 0;
  bool back_edges_ = false;  // some block branches to itself or to one before it

  std::vector<uint32_t> order_;  // op indices in code order
  std::vector<bblock> blocks_;
  std::vector<uint32_t> label_block_;  // block of each label
  std::vector<uint64_t> sets_;         // per block: use, def, live in, live out (words_ each)
  std::vector<range> ranges_;
  std::vector<uint32_t> head_;    // first range of each variable
  std::vector<uint32_t> cursor_;  // the range covers() looked at last
  std::vector<uint32_t> start_, end_;
  std::vector<uint16_t> calls_;   // calls each variable is live across
  std::vector<uint64_t> weight_;  // reads and writes, weighted by the loops around them
  bool costs_ready_ = false;      // weight_, remat_ and const_ are filled in
  std::vector<uint8_t> by_const_;
  std::vector<uint8_t> remat_;      // written once, by a constant: a register is cheaply made again
  std::vector<int64_t> const_;      // that constant
  std::vector<uint32_t> depth_;     // per block: the loops it lies in
  std::vector<uint32_t> hint_var_;  // a variable to share the register with
  std::vector<int8_t> hint_reg_;
  std::vector<uint32_t> live_lists_;  // the variables live across each call
  std::vector<uint8_t> loc_;          // register (< 16) or 16 + stack slot
  uint32_t slots_ = 0;
  uint32_t used_regs_ = 0;
  int8_t save_slot_[16];
  uint32_t frame_ = 0;
  std::vector<Label> labels_;
  CodeHolder code_;
  std::vector<uint64_t> live_;
  std::vector<uint32_t> by_start_, active_, inactive_;
};

// One walk over the list: the code order and the blocks with their
// successors.
void generator::scan() {
  words_ = (nvars_ + 63) / 64;
  label_block_.assign(nlabels_, none);
  order_.clear();
  blocks_.clear();
  sets_.clear();
  const op_rec* ops = ops_->data();
  bool open = false;
  auto start_block = [&](uint32_t k) {
    blocks_.push_back(bblock{k, k, {}, 0});
    open = true;
  };
  for (uint32_t i = ops[0].next; i != none; i = ops[i].next) {
    uint32_t k = static_cast<uint32_t>(order_.size());
    order_.push_back(i);
    const op_rec& o = ops[i];
    if (o.kind == k_bind) {
      if (o.imm < 0 || static_cast<uint64_t>(o.imm) >= nlabels_) fail("an unknown block is bound");
      if (label_block_[o.imm] != none) fail("a block is bound twice");
      if (open) blocks_.back().end = k;
      start_block(k);
      label_block_[o.imm] = static_cast<uint32_t>(blocks_.size() - 1);
    } else if (!open) {
      start_block(k);
    }
    if (is_jump_kind(o.kind)) {
      blocks_.back().end = k + 1;
      open = false;
    }
  }
  if (open) blocks_.back().end = static_cast<uint32_t>(order_.size());
  if (blocks_.empty()) start_block(0);
  uint32_t nb = static_cast<uint32_t>(blocks_.size());
  sets_.assign(static_cast<size_t>(nb) * 4 * words_, 0);
  back_edges_ = false;
  for (uint32_t b = 0; b < nb; ++b) {
    bblock& bb = blocks_[b];
    const op_rec* last = bb.end > bb.first ? &ops[order_[bb.end - 1]] : nullptr;
    auto target = [&](int64_t label) {
      if (label < 0 || static_cast<uint64_t>(label) >= nlabels_ || label_block_[label] == none)
        fail("a branch to a block that is never bound");
      return label_block_[label];
    };
    bool falls = true;
    if (last) {
      if (last->kind == k_jump) {
        bb.succ[bb.nsucc++] = target(last->imm);
        falls = false;
      } else if (last->kind == k_branch) {
        bb.succ[bb.nsucc++] = target(last->disp);
      } else if (last->kind == k_dbz) {
        bb.succ[bb.nsucc++] = target(last->imm);
      } else if (last->kind == k_ret) {
        falls = false;
      }
    }
    if (falls && b + 1 < nb) bb.succ[bb.nsucc++] = b + 1;
    for (unsigned i = 0; i < bb.nsucc; ++i) back_edges_ |= bb.succ[i] <= b;
  }
}

// Each block's variables read before written (use) and written (def), for
// the data flow of a function with loops.
void generator::local_sets() {
  const op_rec* ops = ops_->data();
  const uint32_t* args = args_->data();
  operands r;
  for (uint32_t b = 0; b < blocks_.size(); ++b) {
    uint64_t* use = &sets_[static_cast<size_t>(b) * 4 * words_];
    uint64_t* def = use + words_;
    for (uint32_t k = blocks_[b].first; k < blocks_[b].end; ++k) {
      operands_of(ops[order_[k]], args, r);
      for (unsigned u = 0; u < r.nuse; ++u) {
        uint32_t v = r.use[u];
        if (!(def[v >> 6] >> (v & 63) & 1)) use[v >> 6] |= uint64_t{1} << (v & 63);
      }
      if (r.def != none) def[r.def >> 6] |= uint64_t{1} << (r.def & 63);
    }
  }
}

// Backward data flow to the fixed point: out = union of the successors' in,
// in = use | (out & ~def). Without loops (every edge goes forward) the walk
// of intervals() over the blocks in reverse order finds the same sets in one
// pass, and this is skipped.
void generator::liveness() {
  if (!back_edges_) return;
  local_sets();
  uint32_t nb = static_cast<uint32_t>(blocks_.size());
  bool changed = true;
  while (changed) {
    changed = false;
    for (uint32_t b = nb; b-- > 0;) {
      uint64_t* use = &sets_[static_cast<size_t>(b) * 4 * words_];
      uint64_t* def = use + words_;
      uint64_t* in = def + words_;
      uint64_t* out = in + words_;
      const bblock& bb = blocks_[b];
      for (uint32_t w = 0; w < words_; ++w) {
        uint64_t o = 0;
        for (unsigned s = 0; s < bb.nsucc; ++s) o |= sets_[(static_cast<size_t>(bb.succ[s]) * 4 + 2) * words_ + w];
        out[w] = o;
        uint64_t i = use[w] | (o & ~def[w]);
        if (i != in[w]) {
          in[w] = i;
          changed = true;
        }
      }
    }
  }
}

void generator::add_range(uint32_t v, uint32_t from, uint32_t to) {
  uint32_t h = head_[v];
  if (h != none && to >= ranges_[h].from) {
    ranges_[h].from = std::min(ranges_[h].from, from);
    ranges_[h].to = std::max(ranges_[h].to, to);
    return;
  }
  ranges_.push_back(range{from, to, h});
  head_[v] = static_cast<uint32_t>(ranges_.size() - 1);
}

// Live ranges by a backward walk over each block from its live-out set; the
// ranges come in decreasing order, so prepending keeps each list sorted.
void generator::intervals() {
  head_.assign(nvars_, none);
  calls_.assign(nvars_, 0);
  hint_var_.assign(nvars_, none);
  hint_reg_.assign(nvars_, -1);
  ranges_.reserve(nvars_ * 4);
  live_.assign(words_, 0);
  remat_.assign(nvars_, 0);  // filled in by costs() when a variable must go to the stack
  costs_ready_ = false;
  // A back edge (to a block at or before its source) closes a loop over the
  // blocks between; an access inside k loops weighs 8^k, so the variables a
  // loop works on keep their registers when some must go to the stack.
  const uint32_t nb = static_cast<uint32_t>(blocks_.size());
  depth_.assign(nb + 1, 0);
  for (uint32_t b = 0; b < nb; ++b)
    for (unsigned i = 0; i < blocks_[b].nsucc; ++i)
      if (blocks_[b].succ[i] <= b) {
        ++depth_[blocks_[b].succ[i]];
        --depth_[b + 1];
      }
  for (uint32_t b = 1; b < nb; ++b) depth_[b] += depth_[b - 1];
  uint64_t* live = live_.data();
  operands r;
  for (uint32_t b = static_cast<uint32_t>(blocks_.size()); b-- > 0;) {
    const bblock& bb = blocks_[b];
    uint64_t* out = &sets_[(static_cast<size_t>(b) * 4 + 3) * words_];
    if (!back_edges_) {  // the successors come later: their live-in sets are known
      for (unsigned i = 0; i < bb.nsucc; ++i) {
        const uint64_t* in = &sets_[(static_cast<size_t>(bb.succ[i]) * 4 + 2) * words_];
        for (uint32_t w = 0; w < words_; ++w) out[w] |= in[w];
      }
    }
    uint32_t from = 2 * bb.first, to = 2 * bb.end;
    for (uint32_t w = 0; w < words_; ++w) {
      live[w] = out[w];
      for (uint64_t bits = out[w]; bits; bits &= bits - 1)
        add_range(w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits)), from, to);
    }
    for (uint32_t k = bb.end; k-- > bb.first;) {
      op_rec& o = (*ops_)[order_[k]];
      operands_of(o, args_->data(), r);
      uint32_t p = 2 * k;
      if (o.kind == k_call) {
        o.x = static_cast<uint32_t>(live_lists_.size());
        for (uint32_t w = 0; w < words_; ++w) {
          for (uint64_t bits = live[w]; bits; bits &= bits - 1) {
            uint32_t v = w * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
            if (v == o.d) continue;
            live_lists_.push_back(v);
            if (calls_[v] < 0xFFFF) ++calls_[v];
          }
        }
        o.n = static_cast<uint32_t>(live_lists_.size()) - o.x;
        for (unsigned i = 0; i < r.nuse; ++i)
          if (hint_reg_[r.use[i]] < 0) hint_reg_[r.use[i]] = static_cast<int8_t>(arg_regs[i]);
      } else if (o.kind == k_assign || o.kind == k_widen) {
        if (hint_var_[o.d] == none) hint_var_[o.d] = o.a;
        if (hint_var_[o.a] == none) hint_var_[o.a] = o.d;
      }
      if (r.def != none) {
        uint32_t v = r.def;
        if (live[v >> 6] >> (v & 63) & 1) {
          ranges_[head_[v]].from = p + 1;
          live[v >> 6] &= ~(uint64_t{1} << (v & 63));
        } else {
          add_range(v, p + 1, p + 2);  // written, never read
        }
      }
      for (unsigned i = 0; i < r.nuse; ++i) {
        // A variable already live here has a range from the block's start.
        uint32_t v = r.use[i];
        uint64_t bit = uint64_t{1} << (v & 63);
        if (live[v >> 6] & bit) continue;
        add_range(v, from, p + 1);
        live[v >> 6] |= bit;
      }
    }
    if (!back_edges_) std::copy(live, live + words_, &sets_[(static_cast<size_t>(b) * 4 + 2) * words_]);
  }
  start_.assign(nvars_, 0);
  end_.assign(nvars_, 0);
  cursor_.assign(nvars_, none);
  for (uint32_t v = 0; v < nvars_; ++v) {
    uint32_t h = head_[v];
    if (h == none) continue;
    start_[v] = ranges_[h].from;
    uint32_t e = h;
    while (ranges_[e].next != none) e = ranges_[e].next;
    end_[v] = ranges_[e].to;
    cursor_[v] = h;
  }
}

// What spilling needs, found only when some variable must go to the stack:
// the variables written once, by a constant (a register is cheaply made
// again), and each variable's reads and writes weighted by the loops around
// them (an access inside k loops weighs 8^k).
void generator::costs() {
  if (costs_ready_) return;
  costs_ready_ = true;
  const_.assign(nvars_, 0);
  weight_.assign(nvars_, 0);
  std::vector<uint8_t>& writes = remat_;  // writes counted first, saturating at 2
  by_const_.assign(nvars_, 0);
  const uint32_t* args = args_->data();
  for (uint32_t b = 0; b < blocks_.size(); ++b) {
    const uint64_t w = uint64_t{1} << (3 * std::min<uint32_t>(depth_[b], 8));
    for (uint32_t k = blocks_[b].first; k < blocks_[b].end; ++k) {
      const op_rec& o = (*ops_)[order_[k]];
      const uint8_t f = kind_operands[o.kind];
      if ((f & (def_d | use_d)) && o.d != none) {
        if (writes[o.d] < 2) ++writes[o.d];
        if (o.kind == k_const) {
          by_const_[o.d] = 1;
          const_[o.d] = o.imm;
        }
        weight_[o.d] += w;
      }
      if (f & use_a) weight_[o.a] += w;
      if (f & use_b) weight_[o.b] += w;
      if (f & use_args)
        for (int i = 0; i < o.disp; ++i) weight_[args[o.b + static_cast<uint32_t>(i)]] += w;
    }
  }
  for (uint32_t v = 0; v < nvars_; ++v) remat_[v] = writes[v] == 1 && by_const_[v];
}

bool generator::covers(uint32_t v, uint32_t pos) {
  uint32_t c = cursor_[v];
  while (c != none && ranges_[c].to <= pos) c = ranges_[c].next;
  cursor_[v] = c;
  return c != none && ranges_[c].from <= pos;
}

// The first position where both variables are live, or none.
uint32_t generator::intersection(uint32_t v, uint32_t w) const {
  uint32_t i = cursor_[v], j = cursor_[w];
  while (i != none && j != none) {
    const range& x = ranges_[i];
    const range& y = ranges_[j];
    if (x.to <= y.from)
      i = x.next;
    else if (y.to <= x.from)
      j = y.next;
    else
      return std::max(x.from, y.from);
  }
  return none;
}

void generator::allocate() {
  loc_.assign(nvars_, 0xFF);
  std::vector<uint32_t>& by_start = by_start_;
  by_start.clear();
  for (uint32_t v = 0; v < nvars_; ++v)
    if (head_[v] != none) by_start.push_back(v);
  std::sort(by_start.begin(), by_start.end(),
            [&](uint32_t x, uint32_t y) { return start_[x] != start_[y] ? start_[x] < start_[y] : x < y; });
  std::vector<uint32_t>& active = active_;
  std::vector<uint32_t>& inactive = inactive_;
  active.clear();
  inactive.clear();
  for (uint32_t cur : by_start) {
    uint32_t pos = start_[cur];
    for (size_t i = 0; i < active.size();) {
      uint32_t v = active[i];
      if (end_[v] <= pos || !covers(v, pos)) {
        if (end_[v] > pos) inactive.push_back(v);
        active[i] = active.back();
        active.pop_back();
      } else {
        ++i;
      }
    }
    for (size_t i = 0; i < inactive.size();) {
      uint32_t v = inactive[i];
      bool done = end_[v] <= pos;
      if (done || covers(v, pos)) {
        if (!done) active.push_back(v);
        inactive[i] = inactive.back();
        inactive.pop_back();
      } else {
        ++i;
      }
    }
    // Registers free for cur's whole lifetime.
    constexpr uint32_t reserved = (1u << RAX) | (1u << RSP) | (1u << R11);
    uint32_t busy = reserved;
    for (uint32_t v : active) busy |= 1u << loc_[v];
    cursor_[cur] = head_[cur];
    for (uint32_t v : inactive) {
      uint32_t bit = 1u << loc_[v];
      if (!(busy & bit) && intersection(v, cur) != none) busy |= bit;
    }
    int chosen = -1;
    bool cross = calls_[cur] != 0;
    int hint = hint_reg_[cur];
    if (hint_var_[cur] != none && loc_[hint_var_[cur]] < 16) hint = loc_[hint_var_[cur]];
    if (hint >= 0 && !(busy >> hint & 1) && (!cross || (callee_saved_mask >> hint & 1))) chosen = hint;
    if (chosen < 0) {
      const uint8_t* pref = cross ? order_cross : order_plain;
      for (int i = 0; i < 13; ++i) {
        if (!(busy >> pref[i] & 1)) {
          chosen = pref[i];
          break;
        }
      }
    }
    if (chosen < 0) {
      // No register is free throughout: spill whichever of cur and the active
      // intervals (whose register cur could then take) is used least, loops
      // counted; of equal ones the one that lives longest. (Spilling by
      // length alone sent a loop's accumulator to the stack.) A variable
      // written only by a constant goes first: its uses load the constant as
      // an immediate, so a loop's array bases never wait on a stack slot.
      costs();
      uint32_t busy_inactive = reserved;
      for (uint32_t v : inactive)
        if (intersection(v, cur) != none) busy_inactive |= 1u << loc_[v];
      uint32_t victim = cur;
      for (uint32_t v : active) {
        if (busy_inactive >> loc_[v] & 1) continue;
        uint64_t cv = remat_[v] ? 0 : weight_[v], cw = remat_[victim] ? 0 : weight_[victim];
        if (cv < cw || (cv == cw && end_[v] > end_[victim])) victim = v;
      }
      if (victim != cur) {
        chosen = loc_[victim];
        loc_[victim] = static_cast<uint8_t>(16 + slots_++);
        if (slots_ > 200) fail("too many variables for the stack frame");
        active.erase(std::find(active.begin(), active.end(), victim));
      } else {
        loc_[cur] = static_cast<uint8_t>(16 + slots_++);
        if (slots_ > 200) fail("too many variables for the stack frame");
        continue;
      }
    }
    loc_[cur] = static_cast<uint8_t>(chosen);
    used_regs_ |= 1u << chosen;
    active.push_back(cur);
  }
}

void generator::compare(x86::Assembler& a, uint32_t v, int64_t k, uint32_t scratch) const {
  bool w = (*wide_)[v];
  Operand lhs = view(v, w);
  if (w && !fits32(k)) {
    mov_k64(a, scratch, k);
    op_rr(a, x86::Inst::kIdCmp, lhs, gpq(scratch));
    return;
  }
  int32_t imm = static_cast<int32_t>(k);
  if (imm == 0 && lhs.isReg())
    a.test(lhs.as<x86::Gp>(), lhs.as<x86::Gp>());
  else
    op_ri(a, x86::Inst::kIdCmp, lhs, imm);
}

void generator::epilogue(x86::Assembler& a) {
  if (frame_) a.add(x86::rsp, static_cast<int32_t>(frame_));
  for (int i = 5; i >= 0; --i)
    if (used_regs_ >> push_order[i] & 1) a.pop(gpq(push_order[i]));
  a.ret();
}

void generator::emit_call(x86::Assembler& a, const op_rec& o) {
  // Caller-saved registers holding variables live across the call.
  uint32_t saved = 0;
  for (uint32_t i = 0; i < o.n; ++i) {
    uint32_t v = live_lists_[o.x + i];
    if (in_reg(v) && !(callee_saved_mask >> loc_[v] & 1)) saved |= 1u << loc_[v];
  }
  for (uint32_t r = 0; r < 16; ++r)
    if (saved >> r & 1) a.mov(x86::qword_ptr(x86::rsp, save_slot_[r] * 8), gpq(r));
  // The arguments as one parallel move: register sources first (a move waits
  // while its destination is still to be read; a cycle goes through rax),
  // then the slots.
  struct mv {
    uint8_t dst, src;
    bool w64, done;
  };
  mv moves[6];
  unsigned nm = 0;
  const unsigned nargs = static_cast<unsigned>(o.disp);
  for (unsigned i = 0; i < nargs; ++i) {
    uint32_t v = (*args_)[o.b + i];
    if (in_reg(v) && loc_[v] != arg_regs[i]) moves[nm++] = mv{arg_regs[i], loc_[v], (*wide_)[v] != 0, false};
  }
  unsigned left = nm;
  while (left) {
    bool progress = false;
    for (unsigned i = 0; i < nm; ++i) {
      if (moves[i].done) continue;
      bool blocked = false;
      for (unsigned j = 0; j < nm; ++j)
        if (j != i && !moves[j].done && moves[j].src == moves[i].dst) blocked = true;
      if (blocked) continue;
      if (moves[i].w64)
        op_rr(a, x86::Inst::kIdMov, gpq(moves[i].dst), gpq(moves[i].src));
      else
        op_rr(a, x86::Inst::kIdMov, gpd(moves[i].dst), gpd(moves[i].src));
      moves[i].done = true;
      --left;
      progress = true;
    }
    if (!progress) {
      for (unsigned i = 0; i < nm; ++i) {
        if (moves[i].done) continue;
        uint8_t d = moves[i].dst;
        a.mov(x86::rax, gpq(d));
        for (unsigned j = 0; j < nm; ++j)
          if (!moves[j].done && moves[j].src == d) moves[j].src = RAX;
        break;
      }
    }
  }
  for (unsigned i = 0; i < nargs; ++i) {
    uint32_t v = (*args_)[o.b + i];
    if (in_reg(v)) continue;
    if (remat_[v])
      remat(a, v, arg_regs[i]);
    else if ((*wide_)[v])
      a.mov(gpq(arg_regs[i]), slot(v, 8));
    else
      a.mov(gpd(arg_regs[i]), slot(v, 4));
  }
  a.mov(x86::rax, o.imm);
  a.call(x86::rax);
  if (o.d != none && head_[o.d] != none) store_to(a, o.d, RAX);
  for (uint32_t r = 0; r < 16; ++r)
    if (saved >> r & 1) a.mov(gpq(r), x86::qword_ptr(x86::rsp, save_slot_[r] * 8));
}

// The ALU operation of a function::op (add, sub, and, or, xor), or false.
bool alu_of(uint8_t sub, direct::alu* o) {
  switch (static_cast<function::op>(sub)) {
    case function::op::add:
      *o = direct::alu::add;
      return true;
    case function::op::sub:
      *o = direct::alu::sub;
      return true;
    case function::op::and_:
      *o = direct::alu::and_;
      return true;
    case function::op::or_:
      *o = direct::alu::or_;
      return true;
    case function::op::xor_:
      *o = direct::alu::xor_;
      return true;
    default:
      return false;
  }
}

// The most frequent operations with every variable in a register, written
// directly; false when the operation takes the general path.
bool generator::emit_fast(x86::Assembler& a, const op_rec& o) {
  switch (o.kind) {
    case k_apply: {
      if (!in_reg(o.d) || !in_reg(o.a)) return false;
      const bool w = (*wide_)[o.d];
      const unsigned d = loc_[o.d], s = loc_[o.a];
      direct::alu op;
      if (alu_of(o.sub, &op)) {
        direct_put(a, [&](uint8_t* p) { return direct::alu_rr(p, op, d, s, w); });
        return true;
      }
      if (static_cast<function::op>(o.sub) == function::op::mul) {
        direct_put(a, [&](uint8_t* p) { return direct::imul_rr(p, d, s, w); });
        return true;
      }
      return false;
    }
    case k_apply_const: {
      if (!in_reg(o.d) || loc_[o.d] == RAX) return false;
      const bool w = (*wide_)[o.d];
      const unsigned d = loc_[o.d];
      const auto sh = static_cast<function::op>(o.sub);
      if (sh == function::op::shl || sh == function::op::shr || sh == function::op::sar) {
        const unsigned n = static_cast<unsigned>(o.imm) & (w ? 63 : 31);
        const direct::shift how = sh == function::op::shl   ? direct::shift::shl
                                  : sh == function::op::shr ? direct::shift::shr
                                                            : direct::shift::sar;
        if (n) direct_put(a, [&](uint8_t* p) { return direct::shift_ri(p, how, d, n, w); });
        return true;
      }
      direct::alu op;
      if ((w && !fits32(o.imm)) || !alu_of(o.sub, &op)) return false;
      const int32_t i = static_cast<int32_t>(o.imm);
      if (i == 0 && op != direct::alu::and_) return true;  // adds, subtracts, ORs or XORs nothing
      if (i == -1 && op == direct::alu::and_) return true;
      direct_put(a, [&](uint8_t* p) { return direct::alu_ri(p, op, d, i, w); });
      return true;
    }
    case k_assign: {
      if (!in_reg(o.d) || !in_reg(o.a) || loc_[o.d] == loc_[o.a]) return false;
      const bool w = (*wide_)[o.d];
      const unsigned d = loc_[o.d], s = loc_[o.a];
      direct_put(a, [&](uint8_t* p) { return direct::mov_rr(p, d, s, w); });
      return true;
    }
    default:
      return false;
  }
}

void generator::emit_op(x86::Assembler& a, uint32_t k) {
  const op_rec& o = (*ops_)[order_[k]];
  namespace I = x86::Inst;
  if (emit_fast(a, o)) return;
  switch (o.kind) {
    case k_head:
      break;
    case k_entry:
      if (head_[o.d] != none) store_to(a, o.d, RDI);
      break;
    case k_const: {
      if (in_reg(o.d)) {
        uint32_t r = loc_[o.d];
        if (o.imm == 0)
          op_rr(a, I::kIdXor, gpd(r), gpd(r));  // the zeroing idiom needs no execution unit
        else if (!(*wide_)[o.d] || (o.imm >= 0 && o.imm <= UINT32_MAX))
          mov_k32(a, r, static_cast<uint32_t>(o.imm));
        else
          mov_k64(a, r, o.imm);
      } else if (!(*wide_)[o.d]) {
        a.mov(slot(o.d, 4), static_cast<int32_t>(o.imm));
      } else if (fits32(o.imm)) {
        a.mov(slot(o.d, 8), static_cast<int32_t>(o.imm));
      } else {
        a.mov(x86::rax, o.imm);
        a.mov(slot(o.d, 8), x86::rax);
      }
      break;
    }
    case k_load: {
      x86::Gp base = reg64(a, o.a, R11);
      uint32_t r = in_reg(o.d) ? loc_[o.d] : RAX;
      if (o.sub == 1)
        a.movzx(gpd(r), x86::byte_ptr(base, o.disp));
      else if (o.sub == 4)
        a.mov(gpd(r), x86::dword_ptr(base, o.disp));
      else
        a.mov(gpq(r), x86::qword_ptr(base, o.disp));
      if (r == RAX) store_to(a, o.d, RAX);
      break;
    }
    case k_load_idx:
    case k_lea_idx: {
      x86::Gp base = reg64(a, o.a, R11);
      x86::Gp index = reg64(a, o.b, RAX);
      uint32_t r = in_reg(o.d) ? loc_[o.d] : RAX;
      if (o.kind == k_load_idx)
        a.mov(gpd(r), x86::dword_ptr(base, index, 2, o.disp));
      else if ((*wide_)[o.d])
        a.lea(gpq(r), x86::ptr(base, index, 2, o.disp));
      else
        a.lea(gpd(r), x86::ptr(base, index, 2, o.disp));
      if (r == RAX) store_to(a, o.d, RAX);
      break;
    }
    case k_store: {
      x86::Gp base = reg64(a, o.a, R11);
      uint32_t r = in_reg(o.b) ? loc_[o.b] : RAX;
      if (r == RAX) {
        if ((*wide_)[o.b])
          a.mov(x86::rax, slot(o.b, 8));
        else
          a.mov(x86::eax, slot(o.b, 4));
      }
      if (o.sub == 1)
        a.mov(x86::byte_ptr(base, o.disp), gpb(r));
      else if (o.sub == 4)
        a.mov(x86::dword_ptr(base, o.disp), gpd(r));
      else
        a.mov(x86::qword_ptr(base, o.disp), gpq(r));
      break;
    }
    case k_store_const: {
      x86::Gp base = reg64(a, o.a, R11);
      a.mov(x86::dword_ptr(base, o.disp), static_cast<int32_t>(o.imm));
      break;
    }
    case k_clz: {
      Operand src = value_of(a, o.a, true, RAX);
      uint32_t r = in_reg(o.d) ? loc_[o.d] : RAX;
      a.mov(x86::r11d, 127);
      a.emit(I::kIdBsr, gpq(r), src);  // undefined for zero; patched by the cmov below
      a.cmovz(gpq(r), x86::r11);
      a.xor_(gpq(r), 63);  // 63 - index; zero input gives 127 ^ 63 = 64
      if (r == RAX) store_to(a, o.d, RAX);
      break;
    }
    case k_call:
      emit_call(a, o);
      break;
    case k_apply: {
      bool w = (*wide_)[o.d];
      auto sh = static_cast<function::op>(o.sub);
      if (sh == function::op::shl || sh == function::op::shr || sh == function::op::sar) {
        InstId id = sh == function::op::shl ? I::kIdShl : sh == function::op::shr ? I::kIdShr : I::kIdSar;
        Operand d = view(o.d, w);
        if (loc_[o.a] == RCX) {
          a.emit(id, d, x86::cl);
          break;
        }
        bool keep = used_regs_ >> RCX & 1;
        if (keep) a.mov(x86::r11, x86::rcx);
        if (in_reg(o.a))
          a.mov(x86::ecx, gpd(loc_[o.a]));
        else
          a.mov(x86::ecx, slot(o.a, 4));
        if (loc_[o.d] == RCX) {  // the destination's value is in r11 now
          a.emit(id, w ? x86::Gp(x86::r11) : x86::Gp(x86::r11d), x86::cl);
          a.mov(x86::rcx, x86::r11);
        } else {
          a.emit(id, d, x86::cl);
          if (keep) a.mov(x86::rcx, x86::r11);
        }
        break;
      }
      Operand s = value_of(a, o.a, w, R11);
      if (sh == function::op::mul) {
        if (in_reg(o.d)) {
          op_rr(a, I::kIdImul, view(o.d, w), s);
        } else {
          x86::Gp t = w ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
          a.mov(t, slot(o.d, w ? 8 : 4));
          a.emit(I::kIdImul, t, s);
          a.mov(slot(o.d, w ? 8 : 4), t);
        }
        break;
      }
      InstId id = sh == function::op::add    ? I::kIdAdd
                  : sh == function::op::sub  ? I::kIdSub
                  : sh == function::op::and_ ? I::kIdAnd
                  : sh == function::op::or_  ? I::kIdOr
                                             : I::kIdXor;
      two(a, id, view(o.d, w), s, w);
      break;
    }
    case k_apply_const: {
      bool w = (*wide_)[o.d];
      auto sh = static_cast<function::op>(o.sub);
      Operand d = view(o.d, w);
      if (sh == function::op::shl || sh == function::op::shr || sh == function::op::sar) {
        unsigned n = static_cast<unsigned>(o.imm) & (w ? 63 : 31);
        if (n == 0) break;
        InstId id = sh == function::op::shl ? I::kIdShl : sh == function::op::shr ? I::kIdShr : I::kIdSar;
        op_ri(a, id, d, static_cast<int32_t>(n));
        break;
      }
      Operand s;
      if (w && !fits32(o.imm)) {
        a.mov(x86::r11, o.imm);
        s = x86::r11;
      } else {
        int32_t i = static_cast<int32_t>(o.imm);
        if (i == 0 &&
            (sh == function::op::add || sh == function::op::sub || sh == function::op::or_ || sh == function::op::xor_))
          break;
        if (i == -1 && sh == function::op::and_) break;
        s = Imm(i);
      }
      if (sh == function::op::mul) {
        x86::Gp t = in_reg(o.d) ? view(o.d, w).as<x86::Gp>() : (w ? x86::Gp(x86::rax) : x86::Gp(x86::eax));
        if (s.isImm()) {
          a.emit(I::kIdImul, t, d, s);
        } else {
          if (!in_reg(o.d)) a.mov(t, d.as<x86::Mem>());
          a.emit(I::kIdImul, t, s);
        }
        if (!in_reg(o.d)) a.mov(d.as<x86::Mem>(), t);
        break;
      }
      InstId id = sh == function::op::add    ? I::kIdAdd
                  : sh == function::op::sub  ? I::kIdSub
                  : sh == function::op::and_ ? I::kIdAnd
                  : sh == function::op::or_  ? I::kIdOr
                                             : I::kIdXor;
      if (s.isImm())
        op_ri(a, id, d, s.as<Imm>().valueAs<int32_t>());
      else
        op_rr(a, id, d, s);
      break;
    }
    case k_assign: {
      bool w = (*wide_)[o.d];
      if (loc_[o.d] == loc_[o.a]) {
        // Same register: only a narrowing copy has work left (clearing the
        // upper half).
        if (!w && (*wide_)[o.a] && in_reg(o.d)) op_rr(a, I::kIdMov, gpd(loc_[o.d]), gpd(loc_[o.d]));
        break;
      }
      two(a, I::kIdMov, view(o.d, w), value_of(a, o.a, w, R11), w);
      break;
    }
    case k_widen: {
      if (!(*wide_)[o.d]) {
        if (loc_[o.d] != loc_[o.a]) two(a, I::kIdMov, view(o.d, false), view(o.a, false), false);
        break;
      }
      uint32_t r = in_reg(o.d) ? loc_[o.d] : RAX;
      a.emit(I::kIdMovsxd, gpq(r), view(o.a, false));
      if (r == RAX) store_to(a, o.d, RAX);
      break;
    }
    case k_set_if:
    case k_set_if_var: {
      bool w = (*wide_)[o.a];
      bool early = in_reg(o.d) && loc_[o.d] != loc_[o.a] && (o.kind == k_set_if || loc_[o.d] != loc_[o.b]);
      Operand lhs = view(o.a, w);
      if (o.kind == k_set_if) {
        if (early) op_rr(a, I::kIdXor, gpd(loc_[o.d]), gpd(loc_[o.d]));
        if (w && !fits32(o.imm)) {
          a.mov(x86::r11, o.imm);
          a.emit(I::kIdCmp, lhs, x86::r11);
        } else if (static_cast<int32_t>(o.imm) == 0 && lhs.isReg()) {
          a.test(lhs.as<x86::Gp>(), lhs.as<x86::Gp>());
        } else {
          op_ri(a, I::kIdCmp, lhs, static_cast<int32_t>(o.imm));
        }
      } else {
        Operand rhs = value_of(a, o.b, w, R11);
        if (early) op_rr(a, I::kIdXor, gpd(loc_[o.d]), gpd(loc_[o.d]));
        two(a, I::kIdCmp, lhs, rhs, w);
      }
      x86::CondCode cc = host_cond(o.sub);
      if (early) {
        a.set(cc, gpb(loc_[o.d]));
      } else {
        uint32_t r = in_reg(o.d) ? loc_[o.d] : RAX;
        a.set(cc, gpb(r));
        a.movzx(gpd(r), gpb(r));
        if (r == RAX) store_to(a, o.d, RAX);
      }
      break;
    }
    case k_select: {
      bool w = (*wide_)[o.d];
      Operand s = value_of(a, o.b, w, R11);
      compare(a, o.a, o.imm, RAX);
      x86::CondCode cc = host_cond(o.sub);
      if (in_reg(o.d) && s.isReg()) {
        const unsigned dr = loc_[o.d], sr = s.as<x86::Gp>().id();
        direct_put(a, [&](uint8_t* p) { return direct::cmov_rr(p, static_cast<unsigned>(cc), dr, sr, w); });
      } else if (in_reg(o.d)) {
        a.emit(I::cmovccFromCond(cc), view(o.d, w), s);
      } else {
        x86::Gp t = w ? x86::Gp(x86::rax) : x86::Gp(x86::eax);
        a.mov(t, slot(o.d, w ? 8 : 4));
        a.emit(I::cmovccFromCond(cc), t, s);
        a.mov(slot(o.d, w ? 8 : 4), t);
      }
      break;
    }
    case k_bind:
      a.bind(labels_[o.imm]);
      break;
    case k_jump: {
      // A jump to the block that follows is dropped.
      for (uint32_t j = k + 1; j < order_.size() && (*ops_)[order_[j]].kind == k_bind; ++j)
        if ((*ops_)[order_[j]].imm == o.imm) return;
      a.jmp(labels_[o.imm]);
      break;
    }
    case k_branch:
      compare(a, o.a, o.imm, R11);
      a.j(host_cond(o.sub), labels_[o.disp]);
      break;
    case k_dbz:
      op_ri(a, I::kIdSub, view(o.d, (*wide_)[o.d]), 1);
      if (o.sub)
        a.jne(labels_[o.imm]);
      else
        a.je(labels_[o.imm]);
      break;
    case k_ret:
      if (in_reg(o.a))
        a.mov(x86::eax, gpd(loc_[o.a]));
      else
        a.mov(x86::eax, slot(o.a, 4));
      epilogue(a);
      break;
    default:
      break;
  }
}

void generator::emit(x86::Assembler& a) {
  labels_.resize(nlabels_);
  for (uint32_t i = 0; i < nlabels_; ++i) labels_[i] = a.newLabel();
  // Frame: spill slots, then one slot per caller-saved register kept across
  // a call; the pushes plus the frame keep calls 16-byte aligned.
  std::fill(std::begin(save_slot_), std::end(save_slot_), int8_t{-1});
  uint32_t nsave = 0;
  for (uint32_t k : order_) {
    const op_rec& o = (*ops_)[k];
    if (o.kind != k_call) continue;
    for (uint32_t i = 0; i < o.n; ++i) {
      uint32_t v = live_lists_[o.x + i];
      if (in_reg(v) && !(callee_saved_mask >> loc_[v] & 1) && save_slot_[loc_[v]] < 0)
        save_slot_[loc_[v]] = static_cast<int8_t>(slots_ + nsave++);
    }
  }
  unsigned pushes = 0;
  for (uint8_t r : push_order)
    if (used_regs_ >> r & 1) {
      a.push(gpq(r));
      ++pushes;
    }
  frame_ = 8 * (slots_ + nsave);
  if ((8 + 8 * pushes + frame_) % 16) frame_ += 8;
  if (frame_) a.sub(x86::rsp, static_cast<int32_t>(frame_));
  for (uint32_t k = 0; k < order_.size(); ++k) emit_op(a, k);
  if (order_.empty() || ((*ops_)[order_.back()].kind != k_ret && (*ops_)[order_.back()].kind != k_jump)) a.ud2();
}

void* generator::run(std::vector<op_rec>& ops, const std::vector<uint8_t>& wide, const std::vector<uint32_t>& args,
                     uint32_t nlabels, module::impl& mod, size_t* code_size) {
  ops_ = &ops;
  wide_ = &wide;
  args_ = &args;
  nlabels_ = nlabels;
  nvars_ = static_cast<uint32_t>(wide.size());
  ranges_.clear();
  live_lists_.clear();
  labels_.clear();
  slots_ = 0;
  used_regs_ = 0;
  frame_ = 0;
  scan();
  liveness();
  intervals();
  allocate();
  code_.reset(ResetPolicy::kSoft);  // keeps the holder's buffers from the last function
  error_sink sink;
  code_.init(Environment::host());
  code_.setErrorHandler(&sink);
  x86::Assembler a(&code_);
  emit(a);
  Error e = sink.err;
  if (e == kErrorOk) e = code_.flatten();
  if (e == kErrorOk) e = code_.resolveUnresolvedLinks();
  if (e != kErrorOk) fail(DebugUtils::errorAsString(e));
  size_t size = code_.codeSize();
  uint8_t* entry = mod.take(size);
  if (!entry) fail("no executable memory could be mapped");
  e = code_.relocateToBase(reinterpret_cast<uintptr_t>(entry));
  if (e == kErrorOk) e = code_.copyFlattenedData(entry, size, CopySectionFlags::kPadSectionBuffer);
  if (e != kErrorOk) fail(DebugUtils::errorAsString(e));
  if (code_size) *code_size = code_.codeSize();
  return entry;
}

}  // namespace

void* function::impl::finish(size_t* code_size) {
  static thread_local generator g;
  return g.run(ops, wide, args, blocks, m, code_size);
}

}  // namespace dsp::jit

// The facade over asmjit's x86 compiler (register allocation by the generator).
#include "jit.h"

#include <asmjit/x86.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace dsp::jit {

using namespace asmjit;

struct module::impl {
  JitRuntime rt;
};

module::module() : p_(std::make_unique<impl>()) {}
module::~module() = default;

struct function::impl {
  module::impl& m;
  CodeHolder code;
  std::unique_ptr<x86::Compiler> cc;
  FuncNode* fn = nullptr;
  x86::Gp state;
  std::vector<x86::Gp> vars;
  std::vector<Label> labels;
  std::vector<BaseNode*> positions;
  BaseNode* resume = nullptr;
  bool resume_here = false;
  uint32_t active = 0;

  explicit impl(module::impl& mod) : m(mod) {
    code.init(m.rt.environment());
    cc = std::make_unique<x86::Compiler>(&code);
    fn = cc->addFunc(FuncSignatureT<int32_t, void*>(CallConvId::kHost));
    state = cc->newIntPtr();
    fn->setArg(0, state);
  }
  x86::Gp& g(value v) { return vars[v.id]; }
  value add(x86::Gp r, bool wide) {
    vars.push_back(r);
    return value{static_cast<uint32_t>(vars.size() - 1), wide};
  }
};

function::function(module& m) : p_(std::make_unique<impl>(m.get())) { p_->add(p_->state, true); }
function::~function() = default;

value function::param() { return value{0, true}; }

value function::var32(int32_t init) {
  x86::Gp r = p_->cc->newInt32();
  p_->cc->mov(r, init);
  return p_->add(r, false);
}
value function::fresh32() { return p_->add(p_->cc->newInt32(), false); }
value function::fresh64() { return p_->add(p_->cc->newInt64(), true); }
value function::var64(int64_t init) {
  x86::Gp r = p_->cc->newInt64();
  p_->cc->mov(r, init);
  return p_->add(r, true);
}
void function::set_const(value v, int64_t k) {
  if (k == 0) {
    x86::Gp r = p_->g(v).r32();
    p_->cc->xor_(r, r);  // the zeroing idiom needs no execution unit
  } else {
    p_->cc->mov(p_->g(v), k);
  }
}
void function::add_const(value v, int64_t k) {
  if (v.wide && (k < INT32_MIN || k > INT32_MAX)) {
    x86::Gp t = p_->cc->newInt64();
    p_->cc->mov(t, k);
    p_->cc->add(p_->g(v), t);
  } else {
    p_->cc->add(p_->g(v), static_cast<int32_t>(k));
  }
}
value function::load8(value base, int32_t off) {
  x86::Gp r = p_->cc->newInt32();
  p_->cc->movzx(r, x86::byte_ptr(p_->g(base), off));
  return p_->add(r, false);
}
value function::load32(value base, int32_t off) {
  x86::Gp r = p_->cc->newInt32();
  p_->cc->mov(r, x86::dword_ptr(p_->g(base), off));
  return p_->add(r, false);
}
value function::load64(value base, int32_t off) {
  x86::Gp r = p_->cc->newInt64();
  p_->cc->mov(r, x86::qword_ptr(p_->g(base), off));
  return p_->add(r, true);
}
void function::store8(value base, int32_t off, value v) { p_->cc->mov(x86::byte_ptr(p_->g(base), off), p_->g(v).r8()); }
void function::store32(value base, int32_t off, value v) { p_->cc->mov(x86::dword_ptr(p_->g(base), off), p_->g(v).r32()); }
void function::store32_const(value base, int32_t off, uint32_t k) {
  p_->cc->mov(x86::dword_ptr(p_->g(base), off), static_cast<int32_t>(k));
}
void function::store64(value base, int32_t off, value v) { p_->cc->mov(x86::qword_ptr(p_->g(base), off), p_->g(v).r64()); }
value function::clz64(value v) {
  x86::Gp r = p_->cc->newInt64();
  x86::Gp src = p_->g(v).r64();
  x86::Gp k = p_->cc->newInt64();
  p_->cc->mov(k, 127);
  p_->cc->bsr(r, src);     // undefined for zero; patched by the cmov below
  p_->cc->cmovz(r, k);
  p_->cc->xor_(r, 63);     // 63 - index; zero input gives 127 ^ 63 = 64
  return p_->add(r, true);
}
value function::imm_ptr(const void* ptr) {
  x86::Gp r = p_->cc->newIntPtr();
  p_->cc->mov(r, reinterpret_cast<uint64_t>(ptr));
  return p_->add(r, true);
}
value function::call(const void* target, std::initializer_list<value> args) { return call_impl(target, args, false); }
value function::call64(const void* target, std::initializer_list<value> args) { return call_impl(target, args, true); }
value function::call_impl(const void* target, std::initializer_list<value> args, bool wide) {
  FuncSignatureBuilder sig(CallConvId::kHost);
  if (wide) sig.setRetT<uint64_t>();
  else sig.setRetT<uint32_t>();
  for (const value& a : args) {
    if (a.wide) sig.addArgT<uint64_t>();
    else sig.addArgT<uint32_t>();
  }
  InvokeNode* inv = nullptr;
  p_->cc->invoke(&inv, reinterpret_cast<uint64_t>(target), sig);
  unsigned i = 0;
  for (const value& a : args) inv->setArg(i++, p_->g(a));
  x86::Gp r = wide ? x86::Gp(p_->cc->newInt64()) : x86::Gp(p_->cc->newInt32());
  inv->setRet(0, r);
  return p_->add(r, wide);
}
block function::new_block() {
  p_->labels.push_back(p_->cc->newLabel());
  return block{static_cast<uint32_t>(p_->labels.size() - 1)};
}
void function::bind(block b) { p_->cc->bind(p_->labels[b.id]); }
void function::jump(block b) { p_->cc->jmp(p_->labels[b.id]); }
void function::branch(value v, cond cc, int64_t k, block taken) {
  p_->cc->cmp(p_->g(v), static_cast<int32_t>(k));
  Label& l = p_->labels[taken.id];
  switch (cc) {
    case cond::eq: p_->cc->je(l); break;
    case cond::ne: p_->cc->jne(l); break;
    case cond::ult: p_->cc->jb(l); break;
    case cond::uge: p_->cc->jae(l); break;
    case cond::slt: p_->cc->jl(l); break;
    case cond::sge: p_->cc->jge(l); break;
    case cond::sgt: p_->cc->jg(l); break;
  }
}
void function::decrement_branch_zero(value v, block taken) {
  p_->cc->sub(p_->g(v), 1);
  p_->cc->je(p_->labels[taken.id]);
}
void function::ret(value v) { p_->cc->ret(p_->g(v)); }

void function::apply(op o, value dst, value src) {
  x86::Compiler& c = *p_->cc;
  x86::Gp d = p_->g(dst), s = p_->g(src);
  if (dst.wide && !src.wide && o != op::shl && o != op::shr && o != op::sar) {
    x86::Gp t = c.newInt64();
    c.mov(t.r32(), s.r32());
    s = t;
  }
  x86::Gp ss = dst.wide ? x86::Gp(s.r64()) : x86::Gp(s.r32());
  switch (o) {
    case op::add: c.add(d, ss); break;
    case op::sub: c.sub(d, ss); break;
    case op::and_: c.and_(d, ss); break;
    case op::or_: c.or_(d, ss); break;
    case op::xor_: c.xor_(d, ss); break;
    case op::mul: c.imul(d, ss); break;
    case op::shl: c.shl(d, s.r8()); break;
    case op::shr: c.shr(d, s.r8()); break;
    case op::sar: c.sar(d, s.r8()); break;
  }
}
void function::apply_const(op o, value dst, int64_t k) {
  x86::Compiler& c = *p_->cc;
  x86::Gp d = p_->g(dst);
  if (o == op::shl || o == op::shr || o == op::sar) {
    unsigned n = static_cast<unsigned>(k) & (dst.wide ? 63 : 31);
    if (o == op::shl) c.shl(d, n);
    else if (o == op::shr) c.shr(d, n);
    else c.sar(d, n);
    return;
  }
  if (k < INT32_MIN || k > INT32_MAX || (!dst.wide && (o == op::and_ || o == op::or_ || o == op::xor_) && false)) {
    x86::Gp t = c.newInt64();
    c.mov(t, k);
    value tv = p_->add(t, true);
    apply(o, dst, tv);
    return;
  }
  int32_t i = static_cast<int32_t>(k);
  switch (o) {
    case op::add: c.add(d, i); break;
    case op::sub: c.sub(d, i); break;
    case op::and_: c.and_(d, i); break;
    case op::or_: c.or_(d, i); break;
    case op::xor_: c.xor_(d, i); break;
    case op::mul: c.imul(d, d, i); break;
    default: break;
  }
}
void function::assign(value dst, value src) {
  x86::Compiler& c = *p_->cc;
  x86::Gp d = p_->g(dst), s = p_->g(src);
  if (dst.wide && src.wide) c.mov(d, s);
  else if (dst.wide) c.mov(d.r32(), s.r32());  // zero-extends
  else c.mov(d, s.r32());
}
void function::load32_into(value dst, value base, int32_t off) {
  p_->cc->mov(p_->g(dst).r32(), x86::dword_ptr(p_->g(base), off));
}
void function::load32_indexed_into(value dst, value base, value index, int32_t disp) {
  p_->cc->mov(p_->g(dst).r32(), x86::dword_ptr(p_->g(base), p_->g(index).r64(), 2, disp));
}
void function::lea_indexed_into(value dst, value base, value index, int32_t disp) {
  p_->cc->lea(p_->g(dst).r64(), x86::ptr(p_->g(base), p_->g(index).r64(), 2, disp));
}
void function::widen_signed_into(value dst, value v) { p_->cc->movsxd(p_->g(dst).r64(), p_->g(v).r32()); }
static void emit_setcc(x86::Compiler& c, cond cc, const x86::Gp& r8) {
  switch (cc) {
    case cond::eq: c.sete(r8); break;
    case cond::ne: c.setne(r8); break;
    case cond::ult: c.setb(r8); break;
    case cond::uge: c.setae(r8); break;
    case cond::slt: c.setl(r8); break;
    case cond::sge: c.setge(r8); break;
    case cond::sgt: c.setg(r8); break;
  }
}
void function::set_if(value dst, value a, cond cc, int64_t k) {
  x86::Compiler& c = *p_->cc;
  x86::Gp d = p_->g(dst);
  if (k < INT32_MIN || k > INT32_MAX) {
    x86::Gp t = c.newInt64();
    c.mov(t, k);
    c.cmp(p_->g(a), t);
  } else {
    c.cmp(p_->g(a), static_cast<int32_t>(k));
  }
  emit_setcc(c, cc, d.r8());
  c.movzx(d.r32(), d.r8());
}
void function::set_if_var(value dst, value a, cond cc, value b) {
  x86::Compiler& c = *p_->cc;
  x86::Gp d = p_->g(dst);
  c.cmp(p_->g(a), p_->g(b));
  emit_setcc(c, cc, d.r8());
  c.movzx(d.r32(), d.r8());
}
void function::select_into(value dst, value cv, cond cc, int64_t k, value a) {
  x86::Compiler& c = *p_->cc;
  x86::Gp d = p_->g(dst), s = p_->g(a);
  if (!dst.wide) s = s.r32();
  c.cmp(p_->g(cv), static_cast<int32_t>(k));
  switch (cc) {
    case cond::eq: c.cmove(d, s); break;
    case cond::ne: c.cmovne(d, s); break;
    case cond::ult: c.cmovb(d, s); break;
    case cond::uge: c.cmovae(d, s); break;
    case cond::slt: c.cmovl(d, s); break;
    case cond::sge: c.cmovge(d, s); break;
    case cond::sgt: c.cmovg(d, s); break;
  }
}
void function::store32_at(value address, value v) { p_->cc->mov(x86::dword_ptr(p_->g(address)), p_->g(v).r32()); }
uint32_t function::save_position() {
  p_->positions.push_back(p_->cc->cursor());
  return static_cast<uint32_t>(p_->positions.size() - 1);
}
void function::emit_at(uint32_t position) {
  p_->resume = p_->cc->cursor();
  // Nothing emitted since the position was saved: the code inserted there
  // comes before what is emitted next.
  p_->resume_here = p_->resume == p_->positions[position];
  p_->active = position;
  p_->cc->setCursor(p_->positions[position]);
}
void function::restore_position() {
  // Later insertions at the same position follow what was just inserted.
  p_->positions[p_->active] = p_->cc->cursor();
  if (!p_->resume_here) p_->cc->setCursor(p_->resume);
}

void* function::finish(size_t* code_size) {
  p_->cc->endFunc();
  Error e = p_->cc->finalize();
  void* entry = nullptr;
  if (e == kErrorOk) e = p_->m.rt.add(&entry, &p_->code);
  if (e != kErrorOk) {
    std::fprintf(stderr, "DSP code generator failure: %s\n", DebugUtils::errorAsString(e));
    std::abort();
  }
  if (code_size) *code_size = p_->code.codeSize();
  return entry;
}

}  // namespace dsp::jit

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
value function::var64(int64_t init) {
  x86::Gp r = p_->cc->newInt64();
  p_->cc->mov(r, init);
  return p_->add(r, true);
}
void function::set_const(value v, int64_t k) { p_->cc->mov(p_->g(v), k); }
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
void function::shl_const(value v, unsigned n) { p_->cc->shl(p_->g(v), n & (v.wide ? 63 : 31)); }
void function::shr_const(value v, unsigned n) { p_->cc->shr(p_->g(v), n & (v.wide ? 63 : 31)); }
void function::sar_const(value v, unsigned n) { p_->cc->sar(p_->g(v), n & (v.wide ? 63 : 31)); }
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
value function::select_const(value c, cond cc, int64_t k, value a, value b) {
  x86::Gp r = a.wide ? p_->cc->newInt64() : p_->cc->newInt32();
  p_->cc->mov(r, p_->g(b));
  p_->cc->cmp(p_->g(c), static_cast<int32_t>(k));
  switch (cc) {
    case cond::eq: p_->cc->cmove(r, p_->g(a)); break;
    case cond::ne: p_->cc->cmovne(r, p_->g(a)); break;
    case cond::ult: p_->cc->cmovb(r, p_->g(a)); break;
    case cond::uge: p_->cc->cmovae(r, p_->g(a)); break;
    case cond::slt: p_->cc->cmovl(r, p_->g(a)); break;
    case cond::sge: p_->cc->cmovge(r, p_->g(a)); break;
  }
  return p_->add(r, a.wide);
}
value function::imm_ptr(const void* ptr) {
  x86::Gp r = p_->cc->newIntPtr();
  p_->cc->mov(r, reinterpret_cast<uint64_t>(ptr));
  return p_->add(r, true);
}
value function::call(const void* target, std::initializer_list<value> args) {
  FuncSignatureBuilder sig(CallConvId::kHost);
  sig.setRetT<uint32_t>();
  for (const value& a : args) {
    if (a.wide) sig.addArgT<uint64_t>();
    else sig.addArgT<uint32_t>();
  }
  InvokeNode* inv = nullptr;
  p_->cc->invoke(&inv, reinterpret_cast<uint64_t>(target), sig);
  unsigned i = 0;
  for (const value& a : args) inv->setArg(i++, p_->g(a));
  x86::Gp r = p_->cc->newInt32();
  inv->setRet(0, r);
  return p_->add(r, false);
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
  }
}
void function::ret(value v) { p_->cc->ret(p_->g(v)); }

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

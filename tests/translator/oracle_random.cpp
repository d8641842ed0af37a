#include "oracle_random.h"

#include <cstdio>
#include <functional>
#include <random>

namespace {

// Arithmetic flags a consumer may read, as a mask of those x86 defines at a point.
enum : int { CF = 1, ZF = 2, SF = 4, OF = 8, PF = 16, ALL = 31 };

struct Cond {
  const char* name;
  int needs;
};
const Cond conds[] = {{"o", OF},
                      {"no", OF},
                      {"b", CF},
                      {"nb", CF},
                      {"z", ZF},
                      {"nz", ZF},
                      {"be", CF | ZF},
                      {"nbe", CF | ZF},
                      {"s", SF},
                      {"ns", SF},
                      {"p", PF},
                      {"np", PF},
                      {"l", SF | OF},
                      {"nl", SF | OF},
                      {"le", ZF | SF | OF},
                      {"nle", ZF | SF | OF}};

const char* r32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* r16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* r8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr int general[6] = {0, 1, 2, 3, 6, 7};  // the registers a program may change
constexpr int log_base = 3072, log_bytes = 1024;

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}
std::string num(int v) { return std::to_string(v); }

// A 32-bit constant that is no address inside the image (code at 0x11000 and up, the
// data page at 0x800000): the translator takes a constant that is an instruction
// boundary for an entry, and a jump to an entry inside the program would end the
// function there, with the flags its consumers still need.
uint32_t outside_image(uint32_t v) { return v >= 0x10000u && v < 0x01000000u ? v | 0x40000000u : v; }
std::string constant(uint32_t v) { return hex(outside_image(v)); }

// Registers indexed as x86 encodes them; an 8-bit register's 32-bit owner.
int owner8(int r8_index) { return r8_index & 3; }

class Generator {
 public:
  Generator(uint32_t seed, int index, bool native) : index_(index), native_(native) {
    std::seed_seq s{seed, (uint32_t)index, 0x706C6F76u};
    rng_.seed(s);
  }

  RandomProgram run(int length, int prefix) {
    RandomProgram p;
    p.name = "random_" + num(index_);
    p.kind = native_ ? 2 : 0;
    uint32_t init[6];
    for (uint32_t& v : init) v = rng_();
    std::string body = "  cmp eax, eax\n";  // a known flag state before the first consumer
    for (int k = 0; k < 6; ++k) body += "  mov " + std::string(r32[general[k]]) + ", " + constant(init[k]) + "\n";
    flags_ = ALL;
    for (int k = 0; k < length; ++k) {
      out_.clear();
      step();
      if (prefix < 0 || k < prefix) body += out_;
      if (k + 1 == prefix || k + 1 == length) {
        final_flags_ = flags_;
        if (prefix >= 0) break;
      }
    }
    if (prefix == 0) final_flags_ = ALL;
    body += consumers(final_flags_);
    p.body = body;
    p.tail = tail_;
    return p;
  }

 private:
  std::mt19937 rng_;
  int index_;
  bool native_;
  std::string out_, tail_;
  int flags_ = ALL, final_flags_ = ALL;
  int log_ = 0, labels_ = 0;

  int pick(int n) { return (int)(rng_() % (uint32_t)n); }
  bool one_in(int n) { return pick(n) == 0; }
  int reg() { return general[pick(6)]; }
  int reg_except(int a, int b = -1, int c = -1) {
    for (;;) {
      int r = reg();
      if (r != a && r != b && r != c) return r;
    }
  }
  std::string label() { return ".Lr" + num(index_) + "_" + num(labels_++); }
  void emit(const std::string& s) { out_ += "  " + s + "\n"; }

  static std::string size_name(int w) { return w == 8 ? "byte" : w == 16 ? "word" : w == 32 ? "dword" : "qword"; }
  std::string reg_name(int r, int w) {
    if (w == 32) return r32[r];
    if (w == 16) return r16[r];
    return r8[r];
  }
  // A register operand of width w: an index into r32/r16 or, at 8 bits, into r8.
  int reg_of(int w) { return w == 8 ? pick(8) : reg(); }
  int owner(int r, int w) { return w == 8 ? owner8(r) : r; }

  std::string imm(int w) {
    switch (pick(5)) {
      case 0:
        return w == 32 ? constant(rng_()) : hex(rng_() & ((1u << w) - 1));
      case 1:
        return num(pick(256) - 128);
      case 2:
        return hex(outside_image(0x80000000u >> pick(32)) & (w == 32 ? 0xFFFFFFFFu : (1u << w) - 1));
      case 3:
        return num(pick(3) - 1);
      default:
        return hex(rng_() & 0x7F);
    }
  }

  // A memory operand of width w inside the first half of the data page or the
  // processor block, setting up the registers it addresses through first. Registers
  // in `avoid` are not used for the address; atomic operands are aligned to their size.
  std::string mem(int w, bool atomic = false, uint32_t avoid = 0) {
    const int bytes = w / 8;
    const std::string sz = size_name(w) + " ptr ";
    auto aligned = [&](int lo, int hi) {  // a multiple of the size in [lo, hi)
      int a = (lo + bytes - 1) / bytes, b = (hi - 1) / bytes;
      return (a + pick(b - a + 1)) * (atomic ? bytes : 1) + (atomic ? 0 : 0);
    };
    auto any = [&](int lo, int hi) { return atomic ? aligned(lo, hi) : lo + pick(hi - lo); };
    auto free_reg = [&](int not_this = -1) {
      for (;;) {
        int r = reg();
        if (r != not_this && !(avoid & (1u << r))) return r;
      }
    };
    int form = pick(atomic ? 4 : 9);
    switch (form) {
      case 0:
      case 1:
        return sz + "[ebp + " + num(any(0, 2048 - bytes)) + "]";
      case 2: {  // [base + d]
        int b = free_reg();
        int x = atomic ? aligned(0, 1500) : pick(1500);
        emit("lea " + std::string(r32[b]) + ", [ebp + " + num(x) + "]");
        return sz + "[" + r32[b] + " + " + num(atomic ? aligned(0, 500) : pick(500)) + "]";
      }
      case 3: {  // [base - d], and a displacement that wraps
        int b = free_reg();
        int x = atomic ? aligned(600, 2000) : 600 + pick(1400);
        emit("lea " + std::string(r32[b]) + ", [ebp + " + num(x) + "]");
        if (one_in(3)) return sz + "[" + r32[b] + " + " + hex(0u - (uint32_t)(atomic ? bytes * 4 : 1 + pick(64))) + "]";
        return sz + "[" + r32[b] + " - " + num(atomic ? aligned(0, 512) : pick(512)) + "]";
      }
      case 4:
      case 5: {  // [base + index * scale + d], the index a zero-extended byte
        int scale = 1 << pick(3);
        int i = -1;
        for (int t = 0; t < 16 && i < 0; ++t) {
          int c = pick(4);
          if (!(avoid & (1u << c))) i = c;
        }
        if (i < 0) return sz + "[ebp + " + num(pick(2000)) + "]";
        int span = 255 * scale;
        int x = pick(2048 - span - bytes - 8);
        emit("movzx " + std::string(r32[i]) + ", " + r8[i]);
        if (form == 5 || one_in(4)) {
          return sz + "[ebp + " + r32[i] + " * " + num(scale) + " + " + num(x) + "]";
        }
        int b = free_reg(i);
        emit("lea " + std::string(r32[b]) + ", [ebp + " + num(x) + "]");
        return sz + "[" + r32[b] + " + " + r32[i] + " * " + num(scale) + " + " + num(pick(8)) + "]";
      }
      case 6: {  // no base: [index * scale + absolute], or an absolute address
        if (one_in(2)) return sz + "[oracle_data + " + num(pick(2000)) + "]";
        int i = -1;
        for (int t = 0; t < 16 && i < 0; ++t) {
          int c = pick(4);
          if (!(avoid & (1u << c))) i = c;
        }
        if (i < 0) return sz + "[oracle_data + " + num(pick(2000)) + "]";
        emit("movzx " + std::string(r32[i]) + ", " + r8[i]);
        return sz + "[" + r32[i] + " * 4 + oracle_data + " + num(pick(900)) + "]";
      }
      default: {  // FS-relative: the thread's processor block
        if (one_in(2)) return sz + "fs:[" + hex(0x200 + pick(0x400)) + "]";
        int b = free_reg();
        emit("mov " + std::string(r32[b]) + ", " + hex(0x100 + pick(0x300)));
        return sz + "fs:[" + r32[b] + " + " + num(pick(0x100)) + "]";
      }
    }
  }

  // A usable condition, or nullptr when the flags say none.
  const Cond* cond() {
    const Cond* usable[16];
    int n = 0;
    for (const Cond& c : conds)
      if ((flags_ & c.needs) == c.needs) usable[n++] = &c;
    return n ? usable[pick(n)] : nullptr;
  }

  void log_reg(int r) {
    if (log_ + 4 > log_bytes) return;
    emit("mov dword ptr [ebp + " + num(log_base + log_) + "], " + r32[r]);
    log_ += 4;
  }
  void log_flags() {
    const Cond* c = cond();
    if (!c || log_ + 1 > log_bytes) return;
    emit("set" + std::string(c->name) + " byte ptr [ebp + " + num(log_base + log_) + "]");
    log_ += 1;
  }

  std::string consumers(int flags) {
    std::string o;
    for (int i = 0; i < 16; ++i)
      if ((flags & conds[i].needs) == conds[i].needs)
        o += "  set" + std::string(conds[i].name) + " byte ptr [ebp + " + num(3000 + i) + "]\n";
    if (flags & CF)
      o += "  mov edx, 0\n  adc edx, 0x10\n  mov [ebp + 3020], edx\n  sbb edx, edx\n  mov [ebp + 3024], edx\n";
    return o;
  }

  // One step: an instruction (with the registers and memory it needs set up), then
  // its result in the log.
  void step() {
    int dest = -1;
    int kind = pick(34);
    switch (kind) {
      case 0:
      case 1:
      case 2:
      case 3:
        dest = binary();
        break;
      case 4:
        dest = unary();
        break;
      case 5:
      case 6:
        dest = shift();
        break;
      case 7:
        dest = set_cond();
        break;
      case 8:
        dest = cmov();
        break;
      case 9:
        dest = branch_over();
        break;
      case 10:
        dest = multiply();
        break;
      case 11:
        dest = divide();
        break;
      case 12:
      case 13:
        dest = move();
        break;
      case 14:
        dest = exchange_and_stack();
        break;
      case 15:
      case 16:
        dest = locked();
        break;
      case 17:
        dest = bit_test();
        break;
      case 18:
        dest = double_shift();
        break;
      case 19:
        dest = misc();
        break;
      case 20:
        dest = string_op();
        break;
      case 21:
        dest = bit_scan();
        break;
      case 22:
        dest = loop();
        break;
      case 23:
        dest = call();
        break;
      case 24:
        dest = switch_jump();
        break;
      case 25:
        dest = flag_byte();
        break;
      default: {
        int a = reg(), b = reg();
        if (one_in(2))
          emit(std::string(one_in(2) ? "cmp " : "test ") + r32[a] + ", " + r32[b]);
        else
          emit("cmp " + std::string(r32[a]) + ", " + imm(32));
        flags_ = ALL;
        break;
      }
    }
    log_reg(dest >= 0 ? dest : general[(log_ / 4) % 6]);
    if (one_in(3)) log_flags();
  }

  // ADD ... TEST in every operand form and width.
  int binary() {
    const char* ops[] = {"add", "adc", "sub", "sbb", "and", "or", "xor", "cmp", "test"};
    int o = pick(9);
    if ((o == 1 || o == 3) && !(flags_ & CF)) o = 0;
    std::string op = ops[o];
    int w = 8 << pick(3);
    if (w == 64) w = 32;
    int a = reg_of(w), b = reg_of(w);
    int dest = owner(a, w);
    switch (pick(5)) {
      case 0:
        emit(op + " " + reg_name(a, w) + ", " + reg_name(b, w));
        break;
      case 1:
        emit(op + " " + reg_name(a, w) + ", " + imm(w));
        break;
      case 2: {
        std::string m = mem(w);
        emit(op + " " + reg_name(a, w) + ", " + m);
        break;
      }
      case 3: {
        std::string m = mem(w);
        emit(op + " " + m + ", " + reg_name(b, w));
        dest = -1;
        break;
      }
      default: {
        std::string m = mem(w);
        emit(op + " " + m + ", " + imm(w));
        dest = -1;
        break;
      }
    }
    flags_ = ALL;
    return dest;
  }

  int unary() {
    const char* ops[] = {"inc", "dec", "neg", "not"};
    int o = pick(4);
    int w = 8 << pick(3);
    if (w == 64) w = 32;
    int a = reg_of(w);
    int dest = owner(a, w);
    if (one_in(3)) {
      std::string m = mem(w);
      emit(std::string(ops[o]) + " " + m);
      dest = -1;
    } else {
      emit(std::string(ops[o]) + " " + reg_name(a, w));
    }
    if (o < 2)
      flags_ = (flags_ & CF) | ZF | SF | OF | PF;  // INC and DEC keep CF
    else if (o == 2)
      flags_ = ALL;
    return dest;
  }

  int shift() {
    const char* ops[] = {"shl", "shr", "sar", "rol", "ror", "rcl", "rcr"};
    int o = pick(7);
    if (o >= 5 && !(flags_ & CF)) o = pick(5);
    int w = 8 << pick(3);
    if (w == 64) w = 32;
    int a = reg_of(w);
    int dest = owner(a, w);
    std::string target;
    if (one_in(3)) {
      target = mem(w);
      dest = -1;
    } else {
      target = reg_name(a, w);
    }
    const bool rotate = o >= 3;
    switch (pick(3)) {
      case 0:  // by one: every flag the instruction sets is defined
        emit(std::string(ops[o]) + " " + target + ", 1");
        flags_ = rotate ? (flags_ & (ZF | SF | PF)) | CF | OF : ALL;
        break;
      case 1: {  // by a constant below the width
        int c = 2 + pick(w - 2);
        emit(std::string(ops[o]) + " " + target + ", " + num(c));
        flags_ = rotate ? (flags_ & (ZF | SF | PF)) | CF : CF | ZF | SF | PF;
        break;
      }
      default: {  // by CL, which may be 0 (flags kept) or, at 8 and 16 bits, past the width
        if (target == "cl" || target == "ch" || target == "cx" || target == "ecx") target = reg_name(0, w == 8 ? 8 : w);
        if (dest == 1) dest = 0;
        emit(std::string(ops[o]) + " " + target + ", cl");
        if (rotate)
          flags_ &= (w == 32 ? CF : 0) | ZF | SF | PF;
        else
          flags_ &= (w == 32 ? CF : 0) | ZF | SF | PF;
        break;
      }
    }
    return dest;
  }

  int set_cond() {
    const Cond* c = cond();
    if (!c) return -1;
    if (one_in(3)) {
      std::string m = mem(8);
      emit("set" + std::string(c->name) + " " + m);
      return -1;
    }
    int r = pick(8);
    emit("set" + std::string(c->name) + " " + r8[r]);
    return owner8(r);
  }

  int cmov() {
    const Cond* c = cond();
    if (!c) return -1;
    int w = one_in(3) ? 16 : 32;
    int a = reg(), b = reg();
    if (one_in(3)) {
      std::string m = mem(w);
      emit("cmov" + std::string(c->name) + " " + reg_name(a, w) + ", " + m);
    } else {
      emit("cmov" + std::string(c->name) + " " + reg_name(a, w) + ", " + reg_name(b, w));
    }
    return a;
  }

  // A forward branch over one step (conditional or not); at the join only the flags
  // both paths define are usable.
  int branch_over() {
    const Cond* c = cond();
    std::string l = label();
    const int before = flags_;
    if (c && !one_in(4))
      emit("j" + std::string(c->name) + " " + l);
    else
      emit("jmp " + l);
    int r = reg();
    if (one_in(2)) {
      emit("add " + std::string(r32[r]) + ", " + imm(32));
      flags_ = ALL;
    } else {
      emit("lea " + std::string(r32[r]) + ", [" + r32[reg()] + " + " + r32[reg()] + " * 2 + " + imm(32) + "]");
    }
    out_ += l + ":\n";
    flags_ &= before;
    return r;
  }

  int multiply() {
    int w = 8 << pick(3);
    if (w == 64) w = 32;
    int form = pick(4);
    if (form == 0 || w == 8) {  // one operand: EDX:EAX, DX:AX or AX
      std::string src;
      if (one_in(3))
        src = mem(w);
      else
        src = reg_name(reg_of(w), w);
      emit(std::string(one_in(2) ? "mul " : "imul ") + src);
      flags_ = CF | OF;
      return 0;
    }
    int a = reg();
    std::string src = one_in(3) ? mem(w) : reg_name(reg(), w);
    if (form == 1)
      emit("imul " + reg_name(a, w) + ", " + src);
    else
      emit("imul " + reg_name(a, w) + ", " + src + ", " + imm(w));
    flags_ = CF | OF;
    return a;
  }

  // Divisions whose quotient fits: the high half of the dividend below the divisor.
  int divide() {
    int w = 8 << pick(3);
    if (w == 64) w = 32;
    bool sign = one_in(2);
    bool in_memory = one_in(3);
    const uint32_t avoid = (1u << 0) | (1u << 2);  // EAX and EDX change before the divide
    if (w == 32) {
      int d = reg_except(0, 2);
      std::string src = r32[d];
      if (in_memory) {
        src = mem(32, false, avoid);
        emit("mov " + src + ", " + r32[d]);
      }
      if (!sign) {
        emit("or " + src + ", 0x10000");
        emit("and edx, 0xFFFF");
      } else if (one_in(2)) {  // right after CDQ
        emit("and " + src + ", 0xFFFF");
        emit("or " + src + ", 1");
        emit("cdq");
      } else {
        emit("and " + src + ", 0x7FFFFFFF");
        emit("or " + src + ", 0x10000");
        if (one_in(2)) emit("neg " + src);
        emit("movsx edx, dl");
      }
      emit(std::string(sign ? "idiv " : "div ") + src);
    } else if (w == 16) {
      int d = reg_except(0, 2);
      std::string src = r16[d];
      if (in_memory) {
        src = mem(16, false, avoid);
        emit("mov " + src + ", " + r16[d]);
      }
      if (!sign) {
        emit("or " + src + ", 0x4000");
        emit("and dx, 0x3FFF");
      } else {
        emit("and " + src + ", 0x3FFF");
        emit("or " + src + ", 0x2000");
        emit("movsx dx, dl");
        emit("sar dx, 4");
      }
      emit(std::string(sign ? "idiv " : "div ") + src);
    } else {
      // An 8-bit divisor other than AL or AH.
      const int regs8[] = {1, 2, 3, 5, 6, 7};
      int d = regs8[pick(6)];
      std::string src = r8[d];
      if (in_memory) {
        src = mem(8, false, avoid);
        emit("mov " + src + ", " + r8[d]);
      }
      if (!sign) {
        emit("or " + src + ", 0x40");
        emit("and ah, 0x3F");
      } else {
        emit("and " + src + ", 0x3F");
        emit("or " + src + ", 0x20");
        emit("cbw");
      }
      emit(std::string(sign ? "idiv " : "div ") + src);
    }
    flags_ = 0;
    return one_in(2) ? 0 : 2;
  }

  int move() {
    int a = reg(), b = reg();
    switch (pick(12)) {
      case 0:
        emit("mov " + std::string(r32[a]) + ", " + r32[b]);
        return a;
      case 1:
        emit("mov " + std::string(r8[pick(8)]) + ", " + r8[pick(8)]);
        return -1;
      case 2:
        emit("mov " + std::string(r16[a]) + ", " + (one_in(2) ? r16[b] : hex(rng_() & 0xFFFF)));
        return a;
      case 3: {
        int w = 8 << pick(3);
        if (w == 64) w = 32;
        std::string m = mem(w);
        emit("mov " + m + ", " + (one_in(2) ? imm(w) : reg_name(reg_of(w), w)));
        return -1;
      }
      case 4: {
        int w = 8 << pick(3);
        if (w == 64) w = 32;
        int r = reg_of(w);
        std::string m = mem(w);
        emit("mov " + reg_name(r, w) + ", " + m);
        return owner(r, w);
      }
      case 5:
      case 6: {  // MOVZX and MOVSX of every width, from registers and memory
        const char* op = one_in(2) ? "movzx " : "movsx ";
        int to = one_in(3) ? 16 : 32;
        int from = to == 16 ? 8 : (one_in(2) ? 8 : 16);
        std::string src;
        if (one_in(2))
          src = mem(from);
        else
          src = from == 8 ? r8[pick(8)] : r16[b];
        emit(op + reg_name(a, to) + ", " + src);
        return a;
      }
      case 7: {
        int i = reg();
        emit("lea " + std::string(r32[a]) + ", [" + r32[b] + " + " + r32[i] + " * " + num(1 << pick(4)) + " + " +
             imm(32) + "]");
        return a;
      }
      case 8:
        emit("lea " + reg_name(a, 16) + ", [" + r32[b] + " + " + imm(32) + "]");
        return a;
      case 9:
        emit("mov " + std::string(r32[a]) + ", " + imm(32));
        return a;
      case 10:
        emit("mov " + std::string(r8[pick(8)]) + ", " + imm(8));
        return -1;
      default:
        emit("lea " + std::string(r32[a]) + ", [" + r32[b] + " - " + num(pick(100000)) + "]");
        return a;
    }
  }

  int exchange_and_stack() {
    int a = reg(), b = reg();
    switch (pick(9)) {
      case 0:
        emit("xchg " + std::string(r32[a]) + ", " + r32[b]);
        return a;
      case 1:
        emit("xchg " + std::string(r8[pick(8)]) + ", " + r8[pick(8)]);
        return -1;
      case 2:
        emit("bswap " + std::string(r32[a]));
        return a;
      case 3:
        emit("push " + std::string(r32[a]));
        emit("pop " + std::string(r32[b]));
        return b;
      case 4:
        emit("push " + imm(32));
        emit("pop " + std::string(r32[b]));
        return b;
      case 5: {
        std::string m = mem(32);
        emit("push " + m);
        std::string n = mem(32);
        emit("pop " + n);
        return -1;
      }
      case 6:
        emit("pushad");
        {  // any saved register but EBP's (a function's EBP stays its caller's) and ESP's
          const int slots[] = {0, 4, 16, 20, 24, 28};
          emit("add dword ptr [esp + " + num(slots[pick(6)]) + "], " + imm(32));
        }
        emit("popad");
        flags_ = ALL;
        return -1;
      case 7:
        emit("push " + std::string(r16[a]));
        emit("pop " + std::string(r16[b]));
        return b;
      default: {
        int w = 8 << pick(3);
        if (w == 64) w = 32;
        int r = reg_of(w);
        std::string m = mem(w, true);
        emit("xchg " + m + ", " + reg_name(r, w));
        return owner(r, w);
      }
    }
  }

  // Every LOCK form on byte, word and dword memory, CMPXCHG8B included. LOCK NEG only
  // where the real CPU is the oracle: the emulator sets its sign flag wrongly.
  int locked() {
    int w = 8 << pick(3);
    if (w == 64) w = 32;
    int r = reg_of(w);
    switch (pick(native_ ? 8 : 7)) {
      case 0:
      case 1: {
        const char* ops[] = {"add", "adc", "sub", "sbb", "and", "or", "xor"};
        int o = pick(7);
        if ((o == 1 || o == 3) && !(flags_ & CF)) o = 0;
        std::string m = mem(w, true);
        emit("lock " + std::string(ops[o]) + " " + m + ", " + (one_in(2) ? imm(w) : reg_name(r, w)));
        flags_ = ALL;
        return -1;
      }
      case 2: {
        const char* ops[] = {"inc", "dec", "not"};
        int o = pick(3);
        std::string m = mem(w, true);
        emit("lock " + std::string(ops[o]) + " " + m);
        if (o < 2) flags_ = (flags_ & CF) | ZF | SF | OF | PF;
        return -1;
      }
      case 3: {
        std::string m = mem(w, true);
        emit("lock xadd " + m + ", " + reg_name(r, w));
        flags_ = ALL;
        return owner(r, w);
      }
      case 4: {
        int s = w == 8 ? (r == 0 || r == 4 ? 1 : r) : (r == 0 ? 1 : r);
        std::string m = mem(w, true, 1u);                         // EAX is loaded from the operand first
        if (one_in(2)) emit("mov " + reg_name(0, w) + ", " + m);  // this one succeeds
        emit("lock cmpxchg " + m + ", " + reg_name(s, w));
        flags_ = ALL;
        return 0;
      }
      case 5: {
        if (w == 8) w = 32;
        std::string m = mem(w, true);
        const char* ops[] = {"bts", "btr", "btc"};
        emit("lock " + std::string(ops[pick(3)]) + " " + m + ", " + num(pick(w)));
        flags_ = (flags_ & ZF) | CF;
        return -1;
      }
      case 6: {
        std::string m = mem(64, true, (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3));
        std::string lo = m, hi = m;
        lo.replace(0, 5, "dword");
        hi.replace(0, 5, "dword");
        hi.insert(hi.size() - 1, " + 4");
        if (one_in(2)) {  // expected value equal to memory: the exchange succeeds
          emit("mov eax, " + lo);
          emit("mov edx, " + hi);
        }
        emit("lock cmpxchg8b " + m);
        flags_ = (flags_ & (CF | SF | OF | PF)) | ZF;
        return 2;
      }
      default: {
        std::string m = mem(w, true);
        emit("lock neg " + m);
        flags_ = ALL;
        return -1;
      }
    }
  }

  int bit_test() {
    const char* ops[] = {"bt", "bts", "btr", "btc"};
    std::string op = ops[pick(4)];
    int w = one_in(3) ? 16 : 32;
    int a = reg(), b = reg_except(a);
    int dest = op == "bt" ? -1 : a;
    switch (pick(4)) {
      case 0:
        emit(op + " " + reg_name(a, w) + ", " + num(pick(w)));
        break;
      case 1:
        emit(op + " " + reg_name(a, w) + ", " + reg_name(b, w));
        break;
      case 2: {
        std::string m = mem(w);
        emit(op + " " + m + ", " + num(pick(w)));
        dest = -1;
        break;
      }
      default: {  // a register bit offset reaches beyond the word, either way
        emit("and " + std::string(r32[b]) + ", 0x3FF");
        emit("sub " + std::string(r32[b]) + ", 0x200");
        int x = 100 + pick(1800);
        std::string m;
        if (one_in(2)) {
          m = size_name(w) + " ptr [ebp + " + num(x) + "]";
        } else {
          int base = reg_except(b);
          emit("lea " + std::string(r32[base]) + ", [ebp + " + num(x) + "]");
          m = size_name(w) + " ptr [" + r32[base] + "]";
        }
        emit(op + " " + m + ", " + reg_name(b, w));
        dest = b;
        break;
      }
    }
    flags_ = (flags_ & ZF) | CF;
    return dest;
  }

  int double_shift() {
    int w = one_in(3) ? 16 : 32;
    const char* op = one_in(2) ? "shld " : "shrd ";
    int a = reg_except(1), b = reg_except(1);
    std::string target = reg_name(a, w);
    int dest = a;
    if (one_in(3)) {
      target = mem(w, false, 1u << 1);
      dest = -1;
    }
    if (one_in(2)) {
      emit(op + target + ", " + reg_name(b, w) + ", " + num(1 + pick(w - 1)));
      flags_ = CF | ZF | SF | PF | (flags_ & OF);
      flags_ &= ~OF;
    } else {
      emit("and ecx, " + num(w - 1));  // CL below the width: defined result
      emit(op + target + ", " + reg_name(b, w) + ", cl");
      flags_ = CF | ZF | SF | PF;
    }
    return dest;
  }

  // A hint NOP of the 0F 18-0F 1F space (0F 18 only as /4-7: /0-3 are the
  // prefetches), ENDBR32 among them: the guest CPU does nothing and reads no memory.
  void hint_nop() {
    if (one_in(4)) {
      emit("endbr32");
      return;
    }
    const int opcode = 0x18 + pick(8);
    const int reg_field = opcode == 0x18 ? 4 + pick(4) : pick(8);
    const int mod = pick(4);
    int rm = pick(8);
    if (mod != 3 && rm == 4) rm = 0;  // no SIB byte
    if (mod == 0 && rm == 5) rm = 3;  // no bare 32-bit displacement
    std::string bytes =
        std::string(one_in(4) ? "0x66, " : "") + "0x0F, " + hex(opcode) + ", " + hex(mod << 6 | reg_field << 3 | rm);
    if (mod == 1) bytes += ", " + hex(pick(256));
    if (mod == 2) bytes += ", 0x10, 0x00, 0x00, 0x80";
    emit(".byte " + bytes);
  }

  int misc() {
    switch (pick(10)) {
      case 8:
        if (!native_) {  // the host CPU gives later meanings to some of these bytes
          hint_nop();
          return -1;
        }
        [[fallthrough]];
      case 0:
        emit("cdq");
        return 2;
      case 1:
        emit("cwde");
        return 0;
      case 2:
        emit("cbw");
        return 0;
      case 3:
        emit("cwd");
        return 2;
      case 4:
        emit("stc");
        flags_ |= CF;
        return -1;
      case 5:
        emit("clc");
        flags_ |= CF;
        return -1;
      case 6:
        if (flags_ & CF) emit("cmc");
        return -1;
      case 7: {  // the flag image, without the flags that are not defined here
        uint32_t keep = 0x02 | (flags_ & SF ? 0x80 : 0) | (flags_ & ZF ? 0x40 : 0) | (flags_ & PF ? 0x04 : 0) |
                        (flags_ & CF ? 0x01 : 0);
        emit("lahf");
        emit("and ah, " + hex(keep));
        flags_ = ALL;
        return 0;
      }
      default:
        if (one_in(2)) {
          emit("mov ah, " + std::string(r8[pick(8)]));
          emit("sahf");
          flags_ = (flags_ & OF) | CF | ZF | SF | PF;
          return 0;
        }
        emit("lea ebx, [ebp + " + num(pick(1790)) + "]");
        emit("xlatb");
        return 0;
    }
  }

  // One string instruction or a REP run over the data page, in either direction.
  int string_op() {
    int n = pick(9);
    bool down = one_in(2);
    int size = 1 << pick(3);
    const char suffix = size == 1 ? 'b' : size == 2 ? 'w' : 'd';
    emit("lea esi, [ebp + " + num(1200 + pick(200)) + "]");
    emit("lea edi, [ebp + " + num(1500 + pick(200)) + "]");
    emit("mov ecx, " + num(n));
    emit(down ? "std" : "cld");
    int form = pick(10);
    std::string s(1, suffix);
    switch (form) {
      case 0:
        emit("rep movs" + s);
        break;
      case 1:
        emit("rep stos" + s);
        break;
      case 2:
        emit("rep lods" + s);
        break;
      case 3:
        emit("movs" + s);
        break;
      case 4:
        emit("lods" + s);
        break;
      case 5:
        emit("stos" + s);
        break;
      case 6:
        emit("scas" + s);
        flags_ = ALL;
        break;
      case 7:
        emit("cmps" + s);
        flags_ = ALL;
        break;
      case 8:
      case 9: {
        // REPE/REPNE; a zero count leaves the flags to the implementation.
        if (one_in(2)) emit("mov eax, [ebp + " + num(1500 + pick(200)) + "]");
        emit(std::string(one_in(2) ? "repe " : "repne ") + (form == 8 ? "scas" : "cmps") + s);
        flags_ = n ? ALL : 0;
        break;
      }
    }
    emit("cld");
    return -1;
  }

  int bit_scan() {
    int a = reg(), b = reg();
    int w = one_in(3) ? 16 : 32;
    // TZCNT and LZCNT assemble to REP BSF and REP BSR, which the guest CPU runs as
    // BSF and BSR (compilers emit REP BSF for BSF); the host CPU of the programs
    // compared with it runs them as the later instructions.
    const char* forms[] = {"bsf ", "bsr ", "tzcnt ", "lzcnt "};
    const char* op = forms[pick(native_ ? 2 : 4)];
    if (one_in(3)) {
      std::string m = mem(w);
      // The emulator's copy of the later forms turns their prefix into a DS override
      // (oracle_rig.cpp), which would displace an FS override.
      if (m.find("fs:") != std::string::npos && op[0] != 'b') op = op[0] == 't' ? "bsf " : "bsr ";
      emit("or " + m + ", 0x100");
      emit(op + reg_name(b, w) + ", " + m);
    } else {
      emit("or " + reg_name(a, w) + ", 0x100");
      emit(op + reg_name(b, w) + ", " + reg_name(a, w));
    }
    flags_ = ZF;
    return b;
  }

  // A loop of one to five rounds: LOOP, LOOPE/LOOPNE or DEC and JNZ.
  int loop() {
    std::string top = label();
    int a = reg_except(1), b = reg_except(1);
    const char* ops[] = {"add", "sub", "xor", "imul", "rol", "adc"};
    int o = pick(5);
    emit("mov ecx, " + num(1 + pick(5)));
    out_ += top + ":\n";
    if (o == 3)
      emit("imul " + std::string(r32[a]) + ", " + r32[b] + ", 3");
    else if (o == 4)
      emit("rol " + std::string(r32[a]) + ", 1");
    else
      emit(std::string(ops[o]) + " " + r32[a] + ", " + r32[b]);
    switch (pick(3)) {
      case 0:
        emit("loop " + top);
        flags_ = o == 3 ? CF | OF : o == 4 ? (flags_ & (ZF | SF | PF)) | CF | OF : ALL;
        break;
      case 1: {
        emit("cmp " + std::string(r32[a]) + ", " + r32[b]);
        emit(std::string(one_in(2) ? "loope " : "loopne ") + top);
        flags_ = ALL;
        break;
      }
      default:
        emit("dec ecx");
        emit("jnz " + top);
        flags_ = ZF | SF | OF | PF | (o == 3 || o == 4 ? CF : (o == 0 || o == 1 || o == 2) ? CF : 0);
        break;
    }
    return a;
  }

  // A call to a subroutine placed after the function's RET; its flags do not come
  // back to the caller, and with arguments it returns with RET n.
  int call() {
    std::string sub = label();
    int args = pick(3);
    for (int k = 0; k < args; ++k) emit("push " + std::string(r32[reg()]));
    emit("call " + sub);
    int a = reg(), b = reg();
    std::string body = sub + ":\n";
    body += "  " + std::string(one_in(2) ? "sub " : "xor ") + r32[a] + ", " + r32[b] + "\n";
    if (args) body += "  add " + std::string(r32[b]) + ", [esp + " + num(4 * args) + "]\n";
    if (log_ + 1 <= log_bytes) {
      body += "  setl byte ptr [ebp + " + num(log_base + log_) + "]\n";
      log_ += 1;
    }
    body += args ? "  ret " + num(4 * args) + "\n" : "  ret\n";
    tail_ += body;
    flags_ = 0;
    return b;
  }

  // A bounded jump through a table of labels of this function.
  int switch_jump() {
    int i = reg();
    int n = 2 + pick(5);
    std::string table = label(), join = label(), other = label();
    std::vector<std::string> cases;
    for (int k = 0; k < n; ++k) cases.push_back(label());
    emit("and " + std::string(r32[i]) + ", 7");
    emit("cmp " + std::string(r32[i]) + ", " + num(n - 1));
    emit("ja " + other);
    emit("jmp dword ptr [" + std::string(r32[i]) + " * 4 + " + table + "]");
    int r = reg_except(i);
    for (int k = 0; k < n; ++k) {
      out_ += cases[k] + ":\n";
      emit("add " + std::string(r32[r]) + ", " + constant(rng_()));
      emit("jmp " + join);
    }
    out_ += other + ":\n";
    emit("xor " + std::string(r32[r]) + ", " + constant(rng_()));
    out_ += join + ":\n";
    out_ += "  .pushsection .rodata\n  .p2align 2\n" + table + ":\n  .long ";
    for (int k = 0; k < n; ++k) out_ += (k ? ", " : "") + cases[k];
    out_ += "\n  .popsection\n";
    flags_ = ALL;
    return r;
  }

  // The carry as a value and flag-derived bytes, and producers of partial flags.
  int flag_byte() {
    if (flags_ & CF) {
      int a = reg();
      emit(std::string(one_in(2) ? "adc " : "sbb ") + r32[a] + ", " + r32[reg()]);
      flags_ = ALL;
      return a;
    }
    emit(std::string(one_in(2) ? "stc" : "clc"));
    flags_ |= CF;
    return -1;
  }
};

}  // namespace

std::vector<RandomProgram> random_programs(uint32_t seed, int count, int length, int only, int prefix) {
  std::vector<RandomProgram> out;
  for (int c = 0; c < count; ++c) {
    if (only >= 0 && c != only) continue;
    // One program in eight runs on the real CPU and may hold LOCK NEG.
    std::seed_seq s{seed, (uint32_t)c};
    uint32_t pick = 0;
    s.generate(&pick, &pick + 1);
    Generator g(seed, c, pick % 8 == 0);
    out.push_back(g.run(length, prefix));
  }
  return out;
}

// Instruction semantics of the DSP core. Every instruction computes its
// effective addresses first, then reads its move sources, then performs its
// data-ALU operation, then writes its move destinations. Condition codes are
// computed when the instruction runs.
#include "exec.h"

#include "parallel_moves.h"
#include "runtime.h"

namespace dsp {
namespace {

// An accumulator is 56 bits wide and lives in the low bits of a uint64_t. Sums are formed in 64
// bits first, so bit 56 still shows the carry or borrow until this mask cuts it off.
constexpr uint64_t M56 = 0x00FFFFFFFFFFFFFFull;
constexpr uint32_t M24 = 0xFFFFFF;

inline uint64_t bit(uint64_t v, unsigned n) { return (v >> n) & 1; }
// Moves bit 55 into the sign bit and shifts back arithmetically, so 0x80000000000000 becomes
// -2^55. Right shifts of an accumulator go through this to fill with the sign.
inline int64_t sx56(uint64_t v) { return static_cast<int64_t>(v << 8) >> 8; }
inline int64_t sx24(uint32_t v) { return static_cast<int32_t>(v << 8) >> 8; }
// Places a 24-bit word in the middle part of an accumulator, with its sign in the top byte and
// zeros below: 0x800000 becomes 0xFF800000000000.
inline uint64_t acc_form(uint32_t w) { return (static_cast<uint64_t>(sx24(w & M24)) << 24) & M56; }

// A short-lived view of the state for one instruction record. The extern "C" entry points build
// one per call, so whatever must outlast the instruction has to be written to the dsp_state and
// not kept here.
struct cpu {
  dsp_state* s;
  const exec_rec* r;
  // Extra count for the SSH read case of deferred(). The MOVEC and MOVEM forms set it to 1 just
  // around their source read and put it back to 0, which makes that countdown 7 instead of 6.
  uint32_t deferred_base = 0;

  uint32_t& reg(unsigned c) { return s->regs[c]; }
  uint32_t& sr() { return s->regs[R_SR]; }

  // `w` is 0 for A and 1 for B. Adding it to the register code works only while the three B parts
  // directly follow their A counterparts in the numbering.
  uint64_t acc(unsigned w) {
    return (static_cast<uint64_t>(reg(R_A2 + w) & 0xFF) << 48) | (static_cast<uint64_t>(reg(R_A1 + w) & M24) << 24) |
           (reg(R_A0 + w) & M24);
  }
  // Cuts the value to 56 bits before splitting it, so carry and overflow must be taken from the
  // raw sum and not read back from the registers.
  void set_acc(unsigned w, uint64_t v) {
    v &= M56;
    reg(R_A0 + w) = v & M24;
    reg(R_A1 + w) = (v >> 24) & M24;
    reg(R_A2 + w) = (v >> 48) & 0xFF;
  }

  // Gives the bits a register keeps when written. SR loses bits 12 and 18, OMR loses bit 5, VBA
  // its low byte, and code 0 keeps nothing. Codes with a full 32-bit mask are stored as given, so
  // their readers apply M24 where they need a 24-bit word.
  static uint32_t write_mask(unsigned c) {
    if (c == 0) return 0;
    if ((c >= 1 && c <= 3) || c == 40 || c == 41 || (c >= 44 && c <= 47) || (c >= 50 && c <= 55)) return 0xFFFFFFFF;
    switch (c) {
      case R_A2:
      case R_B2:
        return 0xFF;
      case R_VBA:
        return 0xFFFF00;
      case R_SC:
        return 0x1F;
      case R_SR:
        return 0xFBEFFF;
      case R_OMR:
        return 0xFFFFDF;
      case R_SP:
        return 0x3F;
      default:
        return M24;
    }
  }
  uint32_t read_register(unsigned c) { return reg(c); }
  void write_register(unsigned c, uint32_t v) { reg(c) = v & write_mask(c); }

  // The runtime's result carries information above bit 23, which read_long uses. Here only the
  // 24-bit word is wanted.
  uint32_t limited(unsigned w) { return dsp_rt_read_acc(s, w) & M24; }

  // Sets the countdown that goes with a stack register access: kind 0 for reading SSH, 1 for
  // pushing through SSH, 2 for writing SP. Kinds 1 and 2 take off the record's length and stop at
  // 0, so a length of 1 gives 8 and 5. Callers set it before they call the stack helper.
  void deferred(unsigned kind) {
    unsigned len = r->len;
    if (kind == 0)
      s->deferred_countdown = deferred_base + 6;
    else if (kind == 1)
      s->deferred_countdown = len >= 9 ? 0 : 9 - len;
    else
      s->deferred_countdown = len >= 6 ? 0 : 6 - len;
  }

  // Reads a register as a move sees it, which can differ from its stored bits. The top bytes are
  // sign-extended, so 0x80 reads as 0xFFFF80, and A or B yields the limited word. Reading SSH pops
  // the stack, so an instruction must call this just once per operand.
  uint32_t read_move_source(unsigned c) {
    switch (c) {
      case R_A2:
      case R_B2:
        return static_cast<uint32_t>(static_cast<int32_t>(reg(c) << 24) >> 24) & M24;
      case R_A:
        return limited(0);
      case R_B:
        return limited(1);
      case R_SSH:
        deferred(0);
        return dsp_rt_ssh_pop(s);
      default:
        return read_register(c);
    }
  }
  // Writing A or B replaces all 56 bits: the word goes to the middle part, its sign to the top
  // byte and zero to the low part. Registers whose writes have further effects go to the runtime,
  // and the rest are just masked and stored. A write to SSH is a push.
  void write_move_destination(unsigned c, uint32_t v) {
    switch (c) {
      case R_A:
        set_acc(0, acc_form(v));
        return;
      case R_B:
        set_acc(1, acc_form(v));
        return;
      case R_EP:
        dsp_rt_ep_write(s, v);
        return;
      case R_SC:
        dsp_rt_sc_write(s, v);
        return;
      case R_SZ:
        dsp_rt_sz_write(s, v);
        return;
      case R_OMR:
        dsp_rt_omr_write(s, v);
        return;
      case R_SP:
        deferred(2);
        dsp_rt_sp_write(s, v);
        return;
      case R_SSH:
        deferred(1);
        dsp_rt_ssh_push(s, v);
        return;
      case R_SSL:
        dsp_rt_ssl_write(s, v);
        return;
      default:
        write_register(c, v);
        return;
    }
  }

  // --- memory
  uint32_t load(unsigned space, uint32_t a) { return dsp_mem_read(*s, space, a & M24); }
  // Space 2 is P memory. Its stores take the marking path, because a plain store would change a
  // program word without a mark in the changed-word bitmap.
  void store(unsigned space, uint32_t a, uint32_t v) {
    if (space == 2)
      dsp_mem_write_p(*s, a & M24, v);
    else
      dsp_mem_store(*s, space, a & M24, v & M24);
  }

  // --- address generation
  void update(unsigned n, int32_t delta) {
    // A modifier of all ones means plain linear stepping, done here with 24-bit wrap. Other
    // modifier values go to the runtime.
    if ((reg(R_M0 + n) & M24) == M24)
      reg(R_R0 + n) = (reg(R_R0 + n) + delta) & M24;
    else
      dsp_rt_agu_update(s, n, delta);
  }
  int32_t nn(unsigned n) { return static_cast<int32_t>(sx24(reg(R_N0 + n) & M24)); }
  // Turns a six-bit field (mode in the upper three bits, register number in the lower three) into
  // an address and applies the register update at once. Field 0x1A is mode 3 on register 2: it
  // returns R2 and then adds 1. Because of the update, a second call for the same operand would
  // step the register twice.
  uint32_t ea(unsigned field, bool* imm = nullptr) {
    unsigned n = field & 7, mmm = (field >> 3) & 7;
    if (imm) *imm = false;
    uint32_t a;
    switch (mmm) {
      case 0:
        a = reg(R_R0 + n);
        update(n, -nn(n));
        return a;
      case 1:
        a = reg(R_R0 + n);
        update(n, nn(n));
        return a;
      case 2:
        a = reg(R_R0 + n);
        update(n, -1);
        return a;
      case 3:
        a = reg(R_R0 + n);
        update(n, 1);
        return a;
      case 4:
        return reg(R_R0 + n);
      case 5: {
        // Indexing by N uses the normal update so that the modifier applies to the sum, then
        // restores the register, since this mode must leave it unchanged.
        uint32_t old = reg(R_R0 + n);
        update(n, nn(n));
        a = reg(R_R0 + n);
        reg(R_R0 + n) = old;
        return a;
      }
      case 6:
        // Mode 6 uses the extension word. Register number 0 makes it an absolute address, other
        // numbers make it an immediate. Callers that pass no `imm` pointer get the word as an
        // address either way.
        if (imm) *imm = n != 0;
        return r->ext & M24;
      default:
        update(n, -1);
        return reg(R_R0 + n);
    }
  }

  // --- condition codes
  void nzeu(uint64_t v) { sr() = dsp_rt_acc_flags(sr(), v & M56); }
  void vl(uint64_t v) {
    // V and the sticky L go up together, and a zero argument leaves both alone. Callers therefore
    // clear V first and may then call this several times, each call adding one more cause of
    // overflow.
    if (v) sr() |= SR_V | SR_L;
  }
  // For a subtraction `op1` is the subtrahend and `op2` the minuend. `raw` must be the unmasked
  // 64-bit result: 0 - 1 sets all the bits, so bit 56 reads as a borrow. A sum overflows when both
  // operands differ in sign from the result; a difference does when the operands differ in sign
  // and the result does not match the minuend.
  void carry_overflow(uint64_t op1, uint64_t op2, uint64_t raw, bool sub) {
    uint64_t c = bit(raw, 56), res = raw & M56;
    uint64_t s1 = bit(op1, 55), s2 = bit(op2, 55), r55 = bit(res, 55);
    uint64_t v = sub ? ((s1 ^ s2) & (r55 ^ s2)) : ((s1 ^ r55) & (s2 ^ r55));
    sr() = (sr() & ~3u) | static_cast<uint32_t>(c);
    vl(v);
  }
  // The sum test of carry_overflow without the carry: multiply-accumulate uses it so that C keeps
  // its earlier value. Its callers pass the value they finally stored, after saturation where
  // there is any.
  void add_overflow(uint64_t op1, uint64_t op2, uint64_t res) {
    uint64_t v = (bit(op1, 55) ^ bit(res, 55)) & (bit(op2, 55) ^ bit(res, 55));
    sr() &= ~SR_V;
    vl(v);
  }
  // The runtime hands back the 56-bit result with a "was saturated" mark in bit 56. The mark goes
  // to `flag`, which the caller later feeds to vl().
  uint64_t sat(uint64_t v, uint64_t& flag) {
    uint64_t x = dsp_rt_saturate(s, v & M56);
    flag = bit(x, 56);
    return x & M56;
  }
  // Variant for rounded results: when saturation took place, the low 24 bits are cleared.
  uint64_t sat_r(uint64_t v, uint64_t& flag) {
    uint64_t x = sat(v, flag);
    return flag ? (x & 0x00FFFFFFFF000000ull) : x;
  }
  // Flags of the 24-bit logic operations: N from bit 23, Z from the whole word, V cleared. C is
  // left alone, so a shift may set it beforehand.
  void kind11(uint32_t v) {
    v &= M24;
    sr() = (sr() & ~0xEu) | (((v >> 23) & 1) << 3) | ((v == 0) << 2);
  }
  // Flags of the one-bit shifts and rotates of the middle word. The low four flags are all
  // replaced, so V ends up clear, and without `n_valid` so does N.
  void kind10(uint32_t c, uint32_t n, bool n_valid, uint32_t d1) {
    sr() = (sr() & ~0xFu) | (c & 1) | (n_valid ? ((n & 1) << 3) : 0) | ((d1 == 0) << 2);
  }
  void set_carry(uint32_t v) { sr() = (sr() & ~1u) | (v & 1); }

  // Common add/subtract step: D := sat(D +/- S) (stored when write_back).
  void add_sub(uint64_t src, unsigned d, bool sub, bool write_back) {
    uint64_t dv = acc(d);
    uint64_t raw = sub ? dv - src : dv + src;
    uint64_t res = raw & M56, flag = 0;
    // A compare passes write_back as false: the destination stays untouched, and the flags
    // describe the plain difference with no saturation.
    if (write_back) {
      res = sat(res, flag);
      set_acc(d, res);
    }
    nzeu(res);
    // Takes the raw sum and not `res`, since saturation may already have changed `res` and the
    // carry in bit 56 is gone from it.
    carry_overflow(src, dv, raw, sub);
    vl(flag);
  }

  // The low three bits of the code choose a test and bit 3 the sense in which it must come out.
  // Code 10 (binary 1010) picks Z and is true when Z is set; code 2 picks the same test and is
  // true when Z is clear.
  bool condition(unsigned cc) {
    uint32_t v = sr();
    uint32_t c = v & 1, ov = (v >> 1) & 1, z = (v >> 2) & 1, n = (v >> 3) & 1, u = (v >> 4) & 1, e = (v >> 5) & 1,
             l = (v >> 6) & 1;
    uint32_t t;
    switch (cc & 7) {
      case 0:
        t = c;
        break;
      case 1:
        t = n ^ ov;
        break;
      case 2:
        t = z;
        break;
      case 3:
        t = n;
        break;
      case 4:
        t = z | (!u & !e);
        break;
      case 5:
        t = e;
        break;
      case 6:
        t = l;
        break;
      default:
        t = z | (n ^ ov);
        break;
    }
    return (cc & 8) ? t != 0 : t == 0;
  }

  // --- system stack (inline forms of compiled code)
  void sen_check(unsigned code) {
    if (reg(R_OMR) & OMR_SEN) dsp_rt_sen_op(s, code);
  }
  // `n` must stay below 64, since only the first pending word is used. Callers that set
  // irq_countdown do so after this call.
  void request(unsigned n) {
    sen_check(5);
    s->irq_pending[0] |= 1ull << n;
  }
  // Moves SP up, then writes the entry, and keeps SSH and SSL as copies of the new top. With SP at
  // 0x0F, the step reaches 0x10: interrupt 1 is requested with the given delay, and the entry
  // lands in slot 0. Once bit 4 of SP is set, further pushes make no new request. SP is read after
  // the stack-extension hook has run, so a change made there counts.
  void push(uint32_t h, uint32_t l, uint32_t delay) {
    sen_check(1);
    uint32_t sp = reg(R_SP);
    uint32_t q = (sp & 0xF) + 1;
    if (!(sp & 0x10) && (q & 0x10)) {
      request(1);
      s->irq_countdown = delay;
    }
    reg(R_SP) = ((sp & 0x20) | (sp & 0x10) | q) & 0x3F;
    reg(R_SC) = (reg(R_SC) + 1) & 0x1F;
    s->ssh_stack[q & 15] = h & M24;
    s->ssl_stack[q & 15] = l & M24;
    reg(R_SSH) = h & M24;
    reg(R_SSL) = l & M24;
  }
  // Returns the current top entry, then steps SP down and reloads SSH and SSL from the entry
  // below. With SP at 3, the caller gets entry 3 and SP becomes 2. With SP at 0, the step wraps:
  // interrupt 1 is requested and SP becomes 0x3F. Either output pointer may be null.
  void pop(uint32_t delay, uint32_t* h, uint32_t* l) {
    sen_check(2);
    uint32_t sp = reg(R_SP);
    uint32_t t = sp & 0xF;
    if (h) *h = s->ssh_stack[t];
    if (l) *l = s->ssl_stack[t];
    uint32_t u = t - 1;
    if (!(sp & 0x10) && (u & 0x10)) {
      request(1);
      s->irq_countdown = delay;
    }
    reg(R_SP) = ((sp & 0x20) | (sp & 0x10) | u) & 0x3F;
    reg(R_SC) = (reg(R_SC) - 1) & 0x1F;
    reg(R_SSH) = s->ssh_stack[u & 15];
    reg(R_SSL) = s->ssl_stack[u & 15];
  }
  void call_push(uint32_t ret) {
    // In the IRQ_LONG state a call pushes nothing and only moves the state to IRQ_FAST. Callers
    // jump in both cases, so a call made after this one pushes its return address as usual.
    if (s->irq_state == IRQ_LONG) {
      s->irq_state = IRQ_FAST;
      return;
    }
    unsigned len = r->len;
    push(ret & M24, sr(), len >= 9 ? 0 : 9 - len);
  }
  // Uses two stack entries, LA with LC and then the loop start with SR, which loop_exit takes off
  // in reverse. LA, SR and LC are overwritten only after their old values are on the stack, which
  // is what makes nested loops work. 0x18000 is LF and FV together: an endless loop sets both, a
  // counted one sets LF and clears FV.
  void loop_entry(uint32_t la, uint32_t count, uint32_t start, bool forever) {
    sen_check(3);
    push(reg(R_LA), reg(R_LC), 3);
    write_register(R_LA, la);
    push(start & M24, sr(), 3);
    if (forever)
      write_register(R_SR, sr() | 0x18000);
    else
      write_register(R_SR, (sr() | 0x8000) & 0xFFFEFFFF);
    write_register(R_LC, count);
  }
  void loop_exit() {
    sen_check(4);
    uint32_t h, l;
    pop(5, &h, &l);
    // Only LF and FV return to their values from before the loop. The other SR bits stay as the
    // loop body left them. The start address in `h` is not needed here and is replaced by the
    // second pop.
    write_register(R_SR, (sr() & 0xFFFE7FFF) | (l & 0x18000));
    pop(5, &h, &l);
    write_register(R_LA, h);
    write_register(R_LC, l);
  }

  // An instruction that goes on in sequence leaves PC alone and records its length here. jump()
  // sets PC itself and zeroes the length, so the new PC stands as it is.
  void advance(uint32_t k) { s->pc_advance = k; }
  void jump(uint32_t target) {
    s->pc = target & M24;
    s->pc_advance = 0;
  }

  // --- data ALU of parallel instructions
  uint64_t pair(unsigned hi, unsigned lo) {
    // Joins two 24-bit registers into a 48-bit value and extends its sign from bit 47 to the full
    // 56 bits.
    uint64_t v = (static_cast<uint64_t>(reg(hi) & M24) << 24) | (reg(lo) & M24);
    return static_cast<uint64_t>(static_cast<int64_t>(v << 16) >> 16) & M56;
  }
  uint64_t product(unsigned a, unsigned b, bool neg) {
    // The words are signed fractions, so the integer product is doubled to line up with the
    // accumulator: 0x400000 times 0x400000 is 2^44, doubled 2^45, which puts 0x200000 in the
    // middle part (0.5 * 0.5 = 0.25). Minus one squared gives 2^47, which still fits thanks to the
    // top byte.
    int64_t p = sx24(reg(a) & M24) * sx24(reg(b) & M24);
    uint64_t v = static_cast<uint64_t>(p) << 1;
    if (neg) v = 0 - v;
    return v & M56;
  }
  // 0x80000000000000 has no positive counterpart in 56 bits and comes back unchanged, so callers
  // that report overflow test for it themselves.
  static uint64_t absv(uint64_t x) { return bit(x, 55) ? ((0 - x) & M56) : x; }
  // Works out the rounding for each of the three scaling settings and picks one at the end. Each
  // adds half of the last kept bit and clears what lies below: `m` keeps bits from 24 up, `w` from
  // 25 and `u` from 23.
  uint64_t rnd_inline(uint64_t d) {
    uint32_t v = sr();
    bool rm = v & SR_RM;
    uint64_t m = (d + 0x800000) & M56;
    // With RM clear, an exact tie goes to the even neighbour. After the addition, a tie shows as
    // all-zero low bits, and clearing bit 24 then makes the result even: a middle part of 2 with
    // 0x800000 below it gives 2, and a middle part of 1 also gives 2. With RM set, the first case
    // gives 3.
    if (!rm && (m & 0xFFFFFF) == 0) m &= ~(1ull << 24);
    m &= ~0xFFFFFFull;
    uint64_t w = (d + 0x1000000) & M56;
    if (!rm && (w & 0xFFFFFF) == 0 && !bit(w, 24)) w &= ~(3ull << 24);
    w &= ~(1ull << 24);
    w &= ~0xFFFFFFull;
    uint64_t u = (d + 0x400000) & M56;
    if (!rm && (u & 0x7FFFFF) == 0)
      u &= ~0xFFFFFFull;
    else
      u &= ~0x7FFFFFull;
    // S1 is tested first, so it wins if both scaling bits are set.
    return (v & SR_S1) ? u : (v & SR_S0) ? w : m;
  }

  // Runs the data-ALU half of a parallel instruction. `d` is the destination accumulator and `o`
  // the other one. Where a case saturates, the saturation flag goes to vl() last, after V has been
  // cleared or recomputed, as it would be wiped out otherwise.
  void alu(const dsp_alu_op& op) {
    unsigned d = op.dst & 1, o = d ^ 1;
    uint64_t flag = 0;
    switch (op.kind) {
      case 0:
      case 40:
        return;
      case 1:
        set_acc(d, acc(o));
        return;
      case 29:
        set_acc(d, acc_form(reg(op.src)));
        return;
      case 7:
        add_sub(acc(o), d, false, true);
        return;
      case 16:
        add_sub(pair(op.src, op.src2), d, false, true);
        return;
      case 28:
        add_sub(acc_form(reg(op.src)), d, false, true);
        return;
      case 11:
        add_sub(acc(o), d, true, true);
        return;
      case 18:
        add_sub(pair(op.src, op.src2), d, true, true);
        return;
      case 32:
        add_sub(acc_form(reg(op.src)), d, true, true);
        return;
      case 4:
        add_sub(acc(o), d, true, false);
        return;
      case 33:
        add_sub(acc_form(reg(op.src)), d, true, false);
        return;
      case 17:
      case 19: {
        // The incoming carry has to be read here, before carry_overflow replaces it with the new
        // one.
        uint64_t src = pair(op.src, op.src2), dv = acc(d), c = sr() & 1;
        bool sub = op.kind == 19;
        uint64_t raw = sub ? dv - src - c : dv + src + c;
        uint64_t res = sat(raw & M56, flag);
        set_acc(d, res);
        nzeu(res);
        carry_overflow(src, dv, raw, sub);
        vl(flag);
        return;
      }
      case 2:
      case 5: {
        uint64_t src = acc(o);
        // Halves the destination with its sign before adding or subtracting the other accumulator:
        // 6 and 1 give 3 + 1 = 4. The halved value, not the original, is the operand for the
        // overflow test.
        uint64_t dh = static_cast<uint64_t>(sx56(acc(d)) >> 1) & M56;
        bool sub = op.kind == 5;
        uint64_t raw = sub ? dh - src : dh + src;
        uint64_t res = sat(raw & M56, flag);
        set_acc(d, res);
        nzeu(res);
        carry_overflow(src, dh, raw, sub);
        vl(flag);
        return;
      }
      case 9:
      case 14: {
        uint64_t src = acc(o), dv = acc(d);
        uint64_t t = (dv << 1) & M56;
        bool sub = op.kind == 14;
        uint64_t raw = sub ? t - src : t + src;
        uint64_t res = sat(raw & M56, flag);
        set_acc(d, res);
        nzeu(res);
        carry_overflow(src, t, raw, sub);
        // Doubling can overflow even when the addition after it does not, so a sign change between
        // `dv` and `t` is reported separately. It must follow carry_overflow, which clears V.
        vl(bit(dv, 55) != bit(t, 55));
        vl(flag);
        return;
      }
      case 3:
        nzeu(acc(d));
        sr() &= ~SR_V;
        return;
      case 6:
      case 35: {
        // Compares magnitudes: both operands are made positive first, and only the flags change.
        uint64_t src = absv(op.kind == 6 ? acc(o) : acc_form(reg(op.src)));
        uint64_t dv = absv(acc(d));
        uint64_t raw = dv - src;
        nzeu(raw & M56);
        carry_overflow(src, dv, raw, true);
        return;
      }
      case 8: {
        uint64_t old = acc(d);
        uint64_t res = sat_r(rnd_inline(old), flag);
        set_acc(d, res);
        nzeu(res);
        sr() &= ~SR_V;
        // Rounding can overflow only upwards, so a positive value that turned negative is the one
        // case to look for.
        vl(!bit(old, 55) && bit(res, 55));
        vl(flag);
        return;
      }
      case 10:
        set_acc(d, 0);
        // The flags of zero are known, so they are set directly. C and L keep their values.
        sr() = (sr() & ~(SR_E | SR_N | SR_V)) | SR_U | SR_Z;
        return;
      case 15:
      case 30:
      case 31:
      case 34: {
        // Logic operations touch only the middle word, leaving the top byte and the low word of
        // the accumulator as they were. Kind 15 is the complement and has no source, so op.src is
        // not used as a register code for it.
        uint32_t d1 = reg(R_A1 + d) & M24;
        uint32_t sv = op.kind == 15 ? 0 : (reg(op.src) & M24);
        uint32_t nv = op.kind == 15 ? (d1 ^ M24) : op.kind == 30 ? (d1 | sv) : op.kind == 31 ? (d1 ^ sv) : (d1 & sv);
        write_register(R_A1 + d, nv);
        kind11(nv);
        return;
      }
      case 24: {
        uint64_t dv = acc(d);
        // Shifting left by one loses bit 55, which becomes C. The value overflows when bits 55 and
        // 54 differ, since the sign would change. Both are taken from the old value, before
        // saturation can hide them.
        uint64_t v = bit(dv, 55) ^ bit(dv, 54);
        sr() = (sr() & ~3u) | static_cast<uint32_t>(bit(dv, 55)) | static_cast<uint32_t>(v << 1);
        if (v) sr() |= SR_L;
        uint64_t res = sat((dv << 1) & M56, flag);
        set_acc(d, res);
        nzeu(res);
        vl(flag);
        return;
      }
      case 20: {
        uint64_t dv = acc(d);
        sr() = (sr() & ~3u) | static_cast<uint32_t>(bit(dv, 0));
        uint64_t res = sat(static_cast<uint64_t>(sx56(dv) >> 1) & M56, flag);
        set_acc(d, res);
        nzeu(res);
        vl(flag);
        return;
      }
      case 21:
      case 23:
      case 25:
      case 27: {
        // Shifts and rotates by one on the middle word only. The old carry is fetched first
        // because the rotates shift it in: kind 27 with 0x800001 and C clear gives 0x000002 and
        // sets C. Kind 21 always shifts in a zero, so its N is cleared.
        uint32_t d1 = reg(R_A1 + d) & M24, c = sr() & 1, nv, nc, nb;
        bool nvalid = true;
        switch (op.kind) {
          case 25:
            nv = (d1 << 1) & M24;
            nc = d1 >> 23;
            nb = nv >> 23;
            break;
          case 21:
            nv = d1 >> 1;
            nc = d1 & 1;
            nb = 0;
            nvalid = false;
            break;
          case 27:
            nv = ((d1 << 1) | c) & M24;
            nc = d1 >> 23;
            nb = nv >> 23;
            break;
          default:
            nv = (d1 >> 1) | (c << 23);
            nc = d1 & 1;
            nb = c;
            break;
        }
        write_register(R_A1 + d, nv);
        kind10(nc, nb, nvalid, nv);
        return;
      }
      case 22:
      case 26: {
        uint64_t dv = acc(d);
        uint64_t v = op.kind == 22 ? absv(dv) : ((0 - dv) & M56);
        uint64_t res = sat(v, flag);
        set_acc(d, res);
        nzeu(res);
        sr() &= ~SR_V;
        // The most negative value is the one whose negation or magnitude does not fit, so it sets
        // V even if saturation is not in effect.
        vl(dv == 0x80000000000000ull);
        vl(flag);
        return;
      }
      case 12:
      case 13: {
        uint64_t a = acc(0), b = acc(1);
        uint64_t diff = op.kind == 12 ? ((b - a) & M56) : ((absv(b) - absv(a)) & M56);
        // A goes to B when B - A is negative or zero, so equal values also count as a transfer. C
        // then reads 0, and 1 when B was kept. The destination is always B, whatever op.dst says.
        bool transfer = bit(diff, 55) || diff == 0;
        if (transfer) set_acc(1, a);
        sr() = (sr() & ~1u) | (transfer ? 0u : 1u);
        if (sr() & SR_V) sr() |= SR_L;
        return;
      }
      case 36:
      case 37:
      case 38:
      case 39: {
        uint64_t p = product(op.src, op.src2, op.neg);
        // The old accumulator is kept in `old` because the overflow test still needs it after
        // set_acc has replaced the register. Kinds 36 and 37 ignore it and store the product
        // alone.
        uint64_t old = acc(d), res;
        if (op.kind == 36)
          res = sat(p, flag);
        else if (op.kind == 37)
          res = sat_r(dsp_rt_round(s, p), flag);
        else if (op.kind == 38)
          res = sat((old + p) & M56, flag);
        else
          res = sat_r(dsp_rt_round(s, (old + p) & M56), flag);
        set_acc(d, res);
        nzeu(res);
        if (op.kind <= 37)
          sr() &= ~SR_V;
        else
          add_overflow(p, old, res);
        vl(flag);
        return;
      }
      default:
        return;
    }
  }

  // --- long pairs
  void read_long(unsigned lll, uint32_t& xw, uint32_t& yw) {
    // Reads an accumulator as a 48-bit value. If the runtime's result has bits set above the word,
    // the low word is taken as it stands. Otherwise the low word is filled to match the limited
    // high word: zeros below a negative one, ones below a positive one, so 0x7FFFFF is paired with
    // 0xFFFFFF.
    auto limited_pair = [&](unsigned w) {
      uint32_t res = dsp_rt_read_acc(s, w);
      xw = res & M24;
      if (res >> 24)
        yw = reg(R_A0 + w) & M24;
      else
        yw = (xw & 0x800000) ? 0 : M24;
    };
    switch (lll) {
      case 0:
        xw = reg(R_A1);
        yw = reg(R_A0);
        return;
      case 1:
        xw = reg(R_B1);
        yw = reg(R_B0);
        return;
      case 2:
        xw = reg(R_X1);
        yw = reg(R_X0);
        return;
      case 3:
        xw = reg(R_Y1);
        yw = reg(R_Y0);
        return;
      case 4:
        limited_pair(0);
        return;
      case 5:
        limited_pair(1);
        return;
      case 6:
        xw = limited(0);
        yw = limited(1);
        return;
      default:
        xw = limited(1);
        yw = limited(0);
        return;
    }
  }
  // Counterpart of read_long. Codes 0 and 1 replace the lower 48 bits and keep the top byte, while
  // 4 and 5 also fill the top byte with the sign of the high word. Codes 6 and 7 load the two
  // accumulators with one word each.
  void write_long(unsigned lll, uint32_t xw, uint32_t yw) {
    xw &= M24;
    yw &= M24;
    switch (lll) {
      case 0:
      case 1: {
        unsigned w = lll;
        set_acc(w, (acc(w) & 0xFF000000000000ull) | (static_cast<uint64_t>(xw) << 24) | yw);
        return;
      }
      case 2:
        write_register(R_X1, xw);
        write_register(R_X0, yw);
        return;
      case 3:
        write_register(R_Y1, xw);
        write_register(R_Y0, yw);
        return;
      case 4:
      case 5: {
        uint64_t hi = (xw & 0x800000) ? 0xFF : 0;
        set_acc(lll - 4, (hi << 48) | (static_cast<uint64_t>(xw) << 24) | yw);
        return;
      }
      case 6:
        set_acc(0, acc_form(xw));
        set_acc(1, acc_form(yw));
        return;
      default:
        set_acc(1, acc_form(xw));
        set_acc(0, acc_form(yw));
        return;
    }
  }

  // Fetches the repeat count once for both the interpreted and the compiled REP. It may step an
  // address register or pop SSH, so it must not be called a second time for the same instruction.
  uint32_t rep_count() {
    const dsp_instruction& i = r->inst;
    unsigned k = i.kind;
    if (k == K_REP_EA) return load(i.space, ea(i.field));
    if (k == K_REP_AA) return load(i.space, i.field);
    if (k == K_REP_IMM) return static_cast<uint32_t>(i.imm);
    return read_move_source(i.reg) & M24;
  }
  void parallel();
  void if_cc(bool update_ccr);
  uint32_t exec();
  bool bit_condition(const dsp_instruction& i);
  bool skip_predicate();
  void bit_operation(unsigned op);
  void multiply();
  void standalone_alu();
  void logic_and_fields();
};

void cpu::if_cc(bool update_ccr) {
  const dsp_instruction& i = r->inst;
  // The condition has to be tested before the operation runs, because alu() changes the flags it
  // depends on.
  bool c = condition((i.word >> 8) & 15);
  // alu() writes straight to the registers, so the operation always runs and is undone if the
  // condition fails. Both accumulators are saved because the transfer kinds write B whatever their
  // destination field says.
  uint64_t a = acc(0), b = acc(1);
  uint32_t old_sr = sr();
  alu(i.alu);
  if (update_ccr) {
    if (!c) sr() = old_sr;
  } else {
    sr() = old_sr;
  }
  if (!c) {
    set_acc(0, a);
    set_acc(1, b);
  }
}

// The routines' side of the parallel data moves.
struct exec_moves {
  // Holds a reference, so the moves and the ALU step work on the same cpu object and the same
  // state as the routine that started them.
  cpu& c;
  using value = uint32_t;
  uint32_t constant(uint32_t k) { return k; }
  uint32_t ea(unsigned field) { return c.ea(field); }
  uint32_t load(unsigned space, uint32_t a) { return c.load(space, a); }
  void store(unsigned space, uint32_t a, uint32_t v) { c.store(space, a, v); }
  uint32_t move_source(unsigned code) { return c.read_move_source(code); }
  uint32_t read_register(unsigned code) { return c.read_register(code); }
  void write_register(unsigned code, uint32_t v) { c.write_register(code, v); }
  void move_destination(unsigned code, uint32_t v, bool) { c.write_move_destination(code, v); }
  void alu(const dsp_alu_op& op) { c.alu(op); }
  void read_long(unsigned lll, uint32_t& xw, uint32_t& yw) { c.read_long(lll, xw, yw); }
  void write_long(unsigned lll, uint32_t xw, uint32_t yw) { c.write_long(lll, xw, yw); }
  uint64_t acc_snapshot(unsigned d) { return c.acc(d); }
  void move_unless_changed(unsigned d, uint64_t before, uint64_t after, uint32_t v) {
    // The move is written first and the ALU result put on top of it if the operation changed the
    // accumulator. "Changed" is judged by value: an operation that yields the same 56 bits lets
    // the moved word stand.
    c.write_move_destination(R_A + d, v);
    if (after != before) c.set_acc(d, after);
  }
  void if_cc(bool update_ccr) { c.if_cc(update_ccr); }
};

void cpu::parallel() {
  advance(r->len);
  exec_moves m{*this};
  dsp_parallel_moves(m, r->inst, r->ext);
}

// Operand of the single-bit instructions and bit-test branches.
bool cpu::bit_condition(const dsp_instruction& i) {
  // Fetches the operand and says whether the branch is to be taken. The fetch has its normal side
  // effects: form 0 may step an address register, and testing SSH pops the stack. A or B is read
  // through the limiter, other registers as stored.
  uint32_t v;
  switch (i.form) {
    case 0:
      v = load(i.space, ea(i.field));
      break;
    case 1:
      v = load(i.space, i.field);
      break;
    case 2:
      v = load(i.space, 0xFFFFC0 + i.field);
      break;
    case 3:
      v = load(i.space, 0xFFFF80 + i.field);
      break;
    default:
      if (i.reg == R_SSH) {
        deferred(0);
        v = dsp_rt_ssh_pop(s);
      } else if (i.reg == R_A || i.reg == R_B) {
        v = read_move_source(i.reg);
      } else {
        v = read_register(i.reg);
      }
      break;
  }
  bool set = (v >> i.n) & 1;
  if (i.n >= 32) set = false;
  // The kinds lie in groups of five, one per operand form, and this finds the first of the group:
  // an offset of 7 from K_BRCLR belongs to the group at 5. Inserting a kind inside a group would
  // break the rule.
  unsigned base = i.kind - ((i.kind - K_BRCLR) % 5);
  bool want_set = base == K_BRSET || base == K_BSSET || base == K_JSET || base == K_JSSET;
  return want_set ? set : !set;
}

// Evaluates only the condition of a branch and records the length for the path not taken; it
// neither jumps nor pushes. The operand's side effects happen here, so running the same
// instruction through exec() as well would apply them twice.
bool cpu::skip_predicate() {
  const dsp_instruction& i = r->inst;
  if (i.kind == K_BCC_SHORT || i.kind == K_BCC_LONG) {
    advance(i.kind == K_BCC_SHORT ? 1 : 2);
    return condition(i.cc);
  }
  advance(2);
  return bit_condition(i);
}

// `op` is 0 to clear, 1 to set, 2 to toggle and 3 to test only. C receives the bit as it was
// before the change.
void cpu::bit_operation(unsigned op) {
  const dsp_instruction& i = r->inst;
  advance(r->len);
  uint32_t mask = i.n < 32 ? (1u << i.n) : 0;
  auto apply = [&](uint32_t v) { return op == 0 ? (v & ~mask) : op == 1 ? (v | mask) : (v ^ mask); };
  if (i.form < 4) {
    uint32_t addr;
    switch (i.form) {
      case 0:
        addr = ea(i.field);
        break;
      case 1:
        addr = i.field;
        break;
      case 2:
        addr = 0xFFFFC0 + i.field;
        break;
      default:
        addr = 0xFFFF80 + i.field;
        break;
    }
    // The address was computed once above and serves both the load and the store, so an address
    // register steps a single time for the whole read-modify-write.
    uint32_t v = load(i.space, addr);
    set_carry((v >> i.n) & (i.n < 32));
    if (op != 3) store(i.space, addr, apply(v));
    return;
  }
  unsigned d = i.reg;
  // Testing a bit of SSH is a real read and pops the stack. The changing forms instead read the
  // top in place and rewrite it, leaving SP where it is.
  if (op == 3 && d == R_SSH) {
    deferred(0);
    uint32_t v = dsp_rt_ssh_pop(s);
    set_carry(i.n < 32 ? (v >> i.n) & 1 : 0);
    return;
  }
  uint32_t v = (d == R_A || d == R_B) ? read_move_source(d) : read_register(d);
  uint32_t c = i.n < 32 ? (v >> i.n) & 1 : 0;
  if (op != 3) {
    uint32_t nv = apply(v);
    switch (d) {
      case R_SSH:
        deferred(0);
        dsp_rt_ssh_top_write(s, nv);
        break;
      case R_SP:
        deferred(2);
        dsp_rt_sp_write(s, nv);
        break;
      case R_SSL:
        dsp_rt_ssl_write(s, nv);
        break;
      case R_A:
      case R_B:
      case R_EP:
      case R_SC:
      case R_SZ:
      case R_OMR:
        write_move_destination(d, nv);
        break;
      default:
        write_register(d, nv);
        break;
    }
    // When SR itself is the destination, its new value stands. Setting C afterwards would
    // overwrite bit 0 of what was just written.
    if (d == R_SR) return;
  }
  set_carry(c);
}

void cpu::multiply() {
  const dsp_instruction& i = r->inst;
  advance(r->len);
  unsigned d = i.acc;
  uint64_t old = acc(d), p, res, flag = 0;
  // Shared ending of the signed forms. It refers to `p` for the overflow test, so `p` must already
  // be negated and masked when this is called.
  auto finish_sat = [&](uint64_t v, bool round, bool accumulate) {
    if (accumulate) v = (old + v) & M56;
    res = round ? sat_r(dsp_rt_round(s, v), flag) : sat(v, flag);
    set_acc(d, res);
    nzeu(res);
    if (accumulate)
      add_overflow(p, old, res);
    else
      sr() &= ~SR_V;
    vl(flag);
  };
  switch (i.kind) {
    case K_MPY_SHIFT: {
      // Multiplies by 2^-n through a shift: 0x400000 with n = 1 is shifted by 23 and leaves
      // 0x200000 in the middle part. Shift counts outside 1 to 23 give a zero product.
      p = (i.n >= 1 && i.n <= 23) ? (static_cast<uint64_t>(sx24(reg(i.reg) & M24)) << (24 - i.n)) : 0;
      if (i.neg) p = 0 - p;
      p &= M56;
      // Bit 0 of the variant asks for rounding, and values from 2 up add to the accumulator.
      finish_sat(p, i.variant & 1, i.variant >= 2);
      return;
    }
    case K_MPYI:
    case K_MPYRI:
    case K_MACI:
    case K_MACRI: {
      p = static_cast<uint64_t>(sx24(r->ext & M24) * sx24(reg(i.reg) & M24)) << 1;
      if (i.neg) p = 0 - p;
      p &= M56;
      finish_sat(p, i.kind == K_MPYRI || i.kind == K_MACRI, i.kind == K_MACI || i.kind == K_MACRI);
      return;
    }
    default:
      break;
  }
  // Mixed-sign and double-precision forms: bit 0 of the mode = S1 unsigned, bit 1 = S2 unsigned.
  unsigned mode = i.kind == K_DMAC ? i.variant : (i.variant ? 3 : 2);
  // An unsigned operand is widened without its sign, so 0xFFFFFF counts as 16777215 and not as -1.
  // Even two such operands stay below 2^48, well within the 64-bit product.
  int64_t s1 = (mode & 1) ? static_cast<int64_t>(reg(i.reg) & M24) : sx24(reg(i.reg) & M24);
  int64_t s2 = (mode & 2) ? static_cast<int64_t>(reg(i.reg2) & M24) : sx24(reg(i.reg2) & M24);
  p = static_cast<uint64_t>(s1 * s2) << 1;
  if (i.neg) p = 0 - p;
  p &= M56;
  if (i.kind == K_MPY_SU) {
    set_acc(d, p);
    nzeu(p);
    sr() &= ~SR_V;
  } else if (i.kind == K_MAC_SU) {
    res = (old + p) & M56;
    set_acc(d, res);
    nzeu(res);
    add_overflow(p, old, res);
  } else {
    // Moves the old accumulator down by one word, with its sign, before adding the new partial
    // product. Only mode 0, with both operands signed, is saturated. The other modes store the
    // plain sum and clear V.
    uint64_t v = (static_cast<uint64_t>(sx56(old) >> 24) + p) & M56;
    if (mode == 0) {
      res = sat(v, flag);
      set_acc(d, res);
      nzeu(res);
      sr() &= ~SR_V;
      vl(flag);
    } else {
      set_acc(d, v);
      nzeu(v);
      sr() &= ~SR_V;
    }
  }
}

// Top-field overflow test of a left shift by n of a 56-bit value.
static uint64_t shift_overflow(uint64_t v, unsigned n, bool immediate) {
  if (n == 0) return 0;
  // From 56 on there are no further bits to compare. The register forms then report no overflow,
  // while the immediate forms report one for any nonzero value up to a count of 62.
  if (n > 55) return immediate ? (n <= 62 && v != 0) : 0;
  uint64_t fmask = (1ull << (n + 1)) - 1;
  // Takes the top n + 1 bits, which are the bits shifted out plus the new sign. The shift keeps
  // the value only if they are all equal. For n = 1 these are bits 55 and 54, so binary 01 or 10
  // is an overflow.
  uint64_t f = (v >> (55 - n)) & fmask;
  return !(f == 0 || f == fmask);
}

void cpu::standalone_alu() {
  const dsp_instruction& i = r->inst;
  advance(r->len);
  uint64_t flag = 0;
  switch (i.kind) {
    case K_ADD_IMM:
      add_sub(acc_form(i.imm), i.acc, false, true);
      return;
    case K_ADD_LONG:
      add_sub(acc_form(r->ext), i.acc, false, true);
      return;
    case K_SUB_IMM:
      add_sub(acc_form(i.imm), i.acc, true, true);
      return;
    case K_SUB_LONG:
      add_sub(acc_form(r->ext), i.acc, true, true);
      return;
    case K_CMP_IMM:
      add_sub(acc_form(i.imm), i.acc, true, false);
      return;
    case K_CMP_LONG:
      add_sub(acc_form(r->ext), i.acc, true, false);
      return;
    case K_INC:
      add_sub(1, i.acc, false, true);
      return;
    case K_DEC:
      add_sub(1, i.acc, true, true);
      return;
    case K_CMPU: {
      // Unsigned comparison of the lower 48 bits, without the top byte. If the source is larger,
      // the 64-bit difference wraps and sets all its upper bits, so bit 48 serves as the borrow
      // and bit 55, read for N, agrees with it. V is cleared.
      uint64_t s2 = acc(i.acc) & 0xFFFFFFFFFFFFull;
      uint64_t s1 = (i.reg == R_A || i.reg == R_B) ? (acc(i.reg - R_A) & 0xFFFFFFFFFFFFull)
                                                   : (static_cast<uint64_t>(reg(i.reg) & M24) << 24);
      uint64_t dd = s2 - s1;
      sr() = (sr() & ~0xFu) | static_cast<uint32_t>(bit(dd, 48)) | (((dd & 0xFFFFFFFFFFFFull) == 0) << 2) |
             static_cast<uint32_t>(bit(dd, 55) << 3);
      return;
    }
    case K_ASL_IMM:
    case K_ASL_REG:
    case K_ASR_IMM:
    case K_ASR_REG: {
      bool left = i.kind == K_ASL_IMM || i.kind == K_ASL_REG;
      bool immediate = i.kind == K_ASL_IMM || i.kind == K_ASR_IMM;
      // A count from a register uses only its low six bits, so it lies between 0 and 63.
      unsigned n = immediate ? i.n : (reg(i.reg) & 63);
      uint64_t v = acc(i.acc2), res, c;
      if (left) {
        res = n >= 64 ? 0 : (v << n) & M56;
        // C is the last bit shifted out: bit 55 for a left shift by 1, bit 0 for a shift by 56. A
        // count of 0 or one above 56 leaves C clear.
        c = (n >= 1 && n <= 56) ? bit(v, 56 - n) : 0;
        uint64_t ov = shift_overflow(v, n, immediate);
        sr() = (sr() & ~3u) | static_cast<uint32_t>(c);
        vl(ov);
      } else {
        // Shifting the sign-extended value fills from the left with the sign. The count stops at
        // 63, the largest shift that is defined for 64 bits.
        res = static_cast<uint64_t>(sx56(v) >> (n > 63 ? 63 : n)) & M56;
        c = (n >= 1 && n <= 56) ? bit(v, n - 1) : 0;
        sr() = (sr() & ~3u) | static_cast<uint32_t>(c);
      }
      res = sat(res, flag);
      set_acc(i.acc, res);
      nzeu(res);
      vl(flag);
      return;
    }
    case K_NORM: {
      uint32_t v = sr();
      bool e = v & SR_E, u = v & SR_U, z = v & SR_Z;
      // One normalising step, steered by the flags E, U and Z that an earlier instruction left,
      // not by looking at the accumulator. With E set it shifts right and adds 1 to Rn. With U set
      // and E and Z clear, it shifts left and subtracts 1. Otherwise the value is not shifted and
      // Rn stays.
      bool left = !e && u && !z, right = e;
      uint64_t dv = acc(i.acc), res;
      if (right)
        res = sat(static_cast<uint64_t>(sx56(dv) >> 1) & M56, flag);
      else if (left)
        res = sat((dv << 1) & M56, flag);
      else
        res = sat(dv, flag);
      uint32_t& rn = reg(R_R0 + i.rn);
      if (right)
        rn = (rn + 1) & M24;
      else if (left)
        rn = (rn - 1) & M24;
      set_acc(i.acc, res);
      uint64_t ov = left && (bit(dv, 55) != bit(dv, 54));
      nzeu(res);
      sr() &= ~SR_V;
      vl(ov);
      vl(flag);
      return;
    }
    case K_NORMF: {
      uint32_t sv = reg(i.reg) & M24;
      bool neg = sv >> 23;
      // A negative control word means a left shift by its magnitude, a positive one a right shift.
      // 0xFFFFFD is -3 and shifts left by 3. This fits the count that K_CLB leaves in the middle
      // part of its destination.
      uint32_t mag = neg ? ((0 - sv) & M24) : sv;
      unsigned n = mag & 63;
      uint64_t dv = acc(i.acc);
      uint64_t res = neg ? ((dv << n) & M56) : (static_cast<uint64_t>(sx56(dv) >> n) & M56);
      res = sat(res, flag);
      set_acc(i.acc, res);
      uint64_t ov = neg ? shift_overflow(dv, n, true) : 0;
      nzeu(res);
      sr() &= ~SR_V;
      vl(ov);
      vl(flag);
      return;
    }
    case K_DIV: {
      uint64_t dv = acc(i.acc);
      uint32_t sv = reg(i.reg) & M24;
      uint64_t c = sr() & 1;
      // One step of a division that yields one quotient bit per run. The divisor is added when its
      // sign differs from the dividend's and subtracted otherwise.
      uint64_t q = bit(dv, 55) ^ ((sv >> 23) & 1);
      uint64_t t = (dv << 1) & M56;
      uint64_t u = q ? t + acc_form(sv) : t - acc_form(sv);
      // The doubled dividend and the divisor both have bit 0 clear, so the previous quotient bit
      // in C can be put there. The new C is the inverse of the new sign. With 0x200000 in the
      // middle part, divisor 0x400000 and C clear, the remainder is 0 and C becomes 1.
      uint64_t nd = (u & M56) | c;
      set_acc(i.acc, nd);
      uint64_t nc = !bit(nd, 55);
      sr() = (sr() & ~3u) | static_cast<uint32_t>(nc);
      vl(bit(dv, 55) ^ bit(t, 55));
      return;
    }
    case K_TCC: {
      if (!condition(i.cc)) return;
      // Bit 0 of the form moves an accumulator or register, bit 1 copies one address register to
      // another, and both can happen together. No flags change.
      if (i.form & 1) {
        if (i.reg == R_A || i.reg == R_B)
          set_acc(i.acc, acc(i.reg - R_A));
        else
          set_acc(i.acc, acc_form(reg(i.reg)));
      }
      if (i.form & 2) reg(R_R0 + i.rn2) = reg(R_R0 + i.rn) & M24;
      return;
    }
    default:
      return;
  }
}

void cpu::logic_and_fields() {
  const dsp_instruction& i = r->inst;
  advance(r->len);
  unsigned d = i.acc;
  uint32_t d1 = reg(R_A1 + d) & M24;
  switch (i.kind) {
    case K_AND_IMM:
    case K_AND_LONG:
    case K_OR_IMM:
    case K_OR_LONG:
    case K_EOR_IMM:
    case K_EOR_LONG: {
      uint32_t imm = (i.kind == K_AND_LONG || i.kind == K_OR_LONG || i.kind == K_EOR_LONG)
                         ? (r->ext & M24)
                         : static_cast<uint32_t>(i.imm);
      uint32_t nv = (i.kind == K_AND_IMM || i.kind == K_AND_LONG) ? (d1 & imm)
                    : (i.kind == K_OR_IMM || i.kind == K_OR_LONG) ? (d1 | imm)
                                                                  : (d1 ^ imm);
      write_register(R_A1 + d, nv);
      kind11(nv);
      return;
    }
    case K_ANDI:
    case K_ORI: {
      uint32_t xx = static_cast<uint32_t>(i.imm) & 0xFF;
      // Only one byte changes: the AND mask has ones in the other bytes. For n = 0 and the value
      // 0xFC it is 0xFFFCFF, which clears bits 8 and 9 of SR. Selector 1 is the low byte of SR, 2
      // the low byte of OMR, and the rest the second byte of OMR.
      bool andi = i.kind == K_ANDI;
      switch (i.n) {
        case 0:
          write_register(R_SR, andi ? (sr() & ((xx << 8) | 0xFF00FF)) : (sr() | (xx << 8)));
          return;
        case 1:
          write_register(R_SR, andi ? (sr() & (xx | 0xFFFF00)) : (sr() | xx));
          return;
        case 2:
          dsp_rt_omr_write(s, andi ? (reg(R_OMR) & (xx | 0xFFFF00)) : (reg(R_OMR) | xx));
          return;
        default:
          dsp_rt_omr_write(s, andi ? (reg(R_OMR) & ((xx << 8) | 0xFF00FF)) : (reg(R_OMR) | (xx << 8)));
          return;
      }
    }
    case K_LSL_IMM:
    case K_LSR_IMM: {
      unsigned ii = i.n;
      uint32_t nv = d1;
      if (ii == 0) {
        // A count of zero shifts nothing out, so C is cleared and the word kept. It needs its own
        // branch because the right shift below looks at bit ii - 1.
        set_carry(0);
      } else if (i.kind == K_LSL_IMM) {
        unsigned k = ii <= 24 ? 24 - ii : 0;
        set_carry((d1 >> k) & 1);
        nv = (d1 << ii) & M24;
      } else {
        set_carry(ii - 1 >= 24 ? 0 : (d1 >> (ii - 1)) & 1);
        nv = d1 >> ii;
      }
      write_register(R_A1 + d, nv);
      kind11(nv);
      return;
    }
    case K_LSL_REG:
    case K_LSR_REG: {
      // Six bits of count are read, but the shifts use the low five, so a count of 33 acts like 1.
      // For a count of 0 the carry comes from bit 24 or bit 31, both above the 24-bit word, and is
      // therefore 0.
      unsigned c = reg(i.reg) & 63;
      uint32_t nv;
      if (i.kind == K_LSL_REG) {
        set_carry((d1 >> ((24u - c) & 31)) & 1);
        nv = (d1 << (c & 31)) & M24;
      } else {
        set_carry((d1 >> ((c - 1u) & 31)) & 1);
        nv = d1 >> (c & 31);
      }
      write_register(R_A1 + d, nv);
      kind11(nv);
      return;
    }
    case K_EXTRACT_REG:
    case K_EXTRACT_IMM:
    case K_EXTRACTU_REG:
    case K_EXTRACTU_IMM: {
      uint32_t ctrl = (i.kind == K_EXTRACT_REG || i.kind == K_EXTRACTU_REG) ? reg(i.reg) : r->ext;
      // The control word holds the field width in bits 12 to 17 and its offset in bits 0 to 5.
      // 0x008010 means 8 bits starting at bit 16.
      unsigned w = (ctrl >> 12) & 63, o = ctrl & 63;
      uint64_t mask = (1ull << w) - 1;
      uint64_t f = (acc(i.acc2) >> o) & mask;
      // The signed forms copy the field's top bit upwards: an 8-bit field of 0x85 becomes
      // 0xFFFFFFFFFFFF85. With width 0 the mask is empty and the result is 0.
      if ((i.kind == K_EXTRACT_REG || i.kind == K_EXTRACT_IMM) && ((f >> ((w - 1) & 63)) & 1)) f |= ~mask & M56;
      f &= M56;
      set_acc(d, f);
      sr() &= ~3u;
      nzeu(f);
      return;
    }
    case K_INSERT_REG:
    case K_INSERT_IMM: {
      uint32_t ctrl = i.kind == K_INSERT_REG ? reg(i.reg) : r->ext;
      unsigned w = (ctrl >> 12) & 63, o = ctrl & 63;
      uint64_t mask = (1ull << w) - 1;
      uint64_t s2 = reg(i.reg2) & M24;
      // Clears the field in the destination and puts the low bits of the source there. The source
      // has 24 bits, so a wider field is filled with zeros above them, and whatever passes bit 55
      // is cut off.
      uint64_t v = ((acc(d) & ~(mask << o)) | ((s2 & mask) << o)) & M56;
      set_acc(d, v);
      sr() &= ~3u;
      nzeu(v);
      return;
    }
    case K_MERGE: {
      // The low half of the source becomes the upper half of the middle word, whose own low half
      // stays: 0x000ABC and 0x123456 give 0xABC456.
      uint32_t nv = ((reg(i.reg) & 0xFFF) << 12) | (d1 & 0xFFF);
      write_register(R_A1 + d, nv);
      kind11(nv);
      return;
    }
    case K_CLB: {
      uint64_t sv = acc(i.acc2), v = sv;
      // Inverting a negative value turns its leading ones into zeros, so one count serves both
      // signs.
      if (bit(v, 55)) v ^= M56;
      // __builtin_clzll is undefined for 0, which occurs here for a value of all zeros or all
      // ones, so that case is handled apart and then limited to 56.
      unsigned n = (v << 8) == 0 ? 64 : static_cast<unsigned>(__builtin_clzll(v << 8));
      if (n > 56) n = 56;
      // Nine equal leading bits (the top byte and the sign) mean a normalised value, so the result
      // is 9 minus the count: 0x400000 in the middle part gives 0, and 12 leading bits give -3.
      // Zero is given 0.
      uint32_t rv = sv == 0 ? 0 : static_cast<uint32_t>(9 - static_cast<int32_t>(n)) & M24;
      set_acc(d, acc_form(rv));
      kind11(rv);
      return;
    }
    default:
      return;
  }
}

// Dispatches one instruction and returns 1 when PC has been set by a jump, 0 when execution goes
// on by pc_advance. The range tests depend on the order of the K_ constants.
uint32_t cpu::exec() {
  const dsp_instruction& i = r->inst;
  unsigned k = i.kind;
  uint32_t pc = r->pc;
  // Register operands that are SSH or SSL pass the stack-extension hook first.
  auto names_ssh_ssl = [](unsigned c) { return c == R_SSH || c == R_SSL; };
  bool hook = false;
  if (k >= K_BCHG && k <= K_JSSET + 4 && i.form == 4) hook = names_ssh_ssl(i.reg);
  if (k == K_MOVEC_EA || k == K_MOVEC_AA || k == K_MOVEM_EA || k == K_MOVEM_AA || k == K_MOVEC_IMM ||
      k == K_MOVEP_PP_REG || k == K_MOVEP_QQ_REG)
    hook = names_ssh_ssl(i.reg);
  if (k == K_MOVEC_REG) hook = names_ssh_ssl(i.reg) || names_ssh_ssl(i.reg2);
  // The hook has to run before any operand is read or written, since those accesses may push or
  // pop the stack.
  if (hook) sen_check(5);

  if (k == K_PARALLEL) {
    parallel();
    return 0;
  }
  // The bare numbers are kinds that standalone_alu handles, and the next test does the same for
  // logic_and_fields. These lists must match the switches there: a kind sent to the wrong group
  // ends in its default case and does nothing but advance.
  if ((k >= 1 && k <= 7) || k == 16 || k == 17 || k == 20 || k == 21 || k == K_DIV || k == K_NORM || k == K_TCC ||
      k == K_DEC || k == K_INC || k == K_NORMF) {
    standalone_alu();
    return 0;
  }
  if ((k >= 8 && k <= 15) || k == 18 || k == 19 || k == 22 || k == 23 || k == K_CLB ||
      (k >= K_MERGE && k <= K_INSERT_IMM)) {
    logic_and_fields();
    return 0;
  }
  if (k >= K_MPY_SHIFT && k <= K_MPY_SU) {
    multiply();
    return 0;
  }
  if (k >= K_BCHG && k < K_BRCLR) {
    // Maps the four groups of five kinds, in their order from K_BCHG, to the operation codes of
    // bit_operation: toggle, clear, set, test.
    static const uint8_t ops[4] = {2, 0, 1, 3};
    bit_operation(ops[(k - K_BCHG) / 5]);
    return 0;
  }
  if (k >= K_BRCLR && k < K_DO_EA) {
    unsigned base = k - ((k - K_BRCLR) % 5);
    // Must come before call_push: a test of SSH pops the old top entry first, and only then is the
    // return address pushed. The side effects happen even if the branch is not taken.
    bool c = bit_condition(i);
    if (!c) {
      advance(2);
      return 0;
    }
    uint32_t target;
    if (base == K_BRCLR || base == K_BRSET)
      target = pc + r->ext;
    else if (base == K_BSCLR || base == K_BSSET) {
      call_push(pc + 2);
      target = pc + r->ext;
    } else if (base == K_JCLR || base == K_JSET)
      target = r->ext;
    else {
      call_push(pc + 2);
      target = r->ext;
    }
    jump(target);
    return 1;
  }
  switch (k) {
    case K_BCC_SHORT:
    case K_BCC_LONG:
    case K_BCC_RN:
    case K_BSCC_SHORT:
    case K_BSCC_LONG:
    case K_BSCC_RN: {
      if (!condition(i.cc)) {
        advance(r->len);
        return 0;
      }
      bool sub = k >= K_BSCC_SHORT;
      // The return address is the word after the whole instruction, one or two words on.
      if (sub) call_push(pc + r->len);
      uint32_t disp = (k == K_BCC_RN || k == K_BSCC_RN)       ? reg(R_R0 + i.rn)
                      : (k == K_BCC_LONG || k == K_BSCC_LONG) ? r->ext
                                                              : static_cast<uint32_t>(i.imm);
      // Displacements are added as 24-bit values and jump() cuts the sum, so backward branches
      // wrap: 0x10 plus 0xFFFFFE gives 0x0E.
      jump(pc + disp);
      return 1;
    }
    case K_BRA_SHORT:
      jump(pc + i.imm);
      return 1;
    case K_BRA_LONG:
      jump(pc + r->ext);
      return 1;
    case K_BRA_RN:
      jump(pc + reg(R_R0 + i.rn));
      return 1;
    case K_BSR_SHORT:
      call_push(pc + 1);
      jump(pc + i.imm);
      return 1;
    case K_BSR_LONG:
      call_push(pc + 2);
      jump(pc + r->ext);
      return 1;
    case K_BSR_RN:
      call_push(pc + 1);
      jump(pc + reg(R_R0 + i.rn));
      return 1;
    case K_JCC_ABS:
    case K_JSCC_ABS:
      if (!condition(i.cc)) {
        advance(1);
        return 0;
      }
      if (k == K_JSCC_ABS) call_push(pc + 1);
      jump(i.imm);
      return 1;
    case K_JMP_ABS:
      jump(i.imm);
      return 1;
    case K_JSR_ABS:
      call_push(pc + 1);
      jump(i.imm);
      return 1;
    case K_JCC_EA:
    case K_JSCC_EA:
    case K_JMP_EA:
    case K_JSR_EA: {
      // Computed before the condition is looked at, so an address register is stepped even when
      // the jump is not taken.
      uint32_t target = ea(i.field);
      if ((k == K_JCC_EA || k == K_JSCC_EA) && !condition(i.cc)) {
        advance(r->len);
        return 0;
      }
      if (k == K_JSCC_EA || k == K_JSR_EA) call_push(pc + r->len);
      jump(target);
      return 1;
    }
    case K_RTS:
    case K_RTI: {
      uint32_t h, l;
      // Both returns take PC and SR off the stack together, but only K_RTI puts the SR half back.
      pop(2, &h, &l);
      if (k == K_RTI) write_register(R_SR, l);
      jump(h);
      return 1;
    }
    case K_NOP:
    case K_PFLUSH:
    case K_PFLUSHUN:
    case K_PFREE:
      advance(1);
      return 0;
    case K_PLOCKR:
    case K_PUNLOCKR:
      advance(2);
      return 0;
    case K_PLOCK:
    case K_PUNLOCK:
      // Called only for the address register update; the address itself is not used.
      ea(i.field);
      advance(r->len);
      return 0;
    case K_STOP:
      s->run_state = RUN_STOPPED;
      advance(1);
      return 0;
    case K_TRAP:
      advance(1);
      request(4);
      // Set after request() so that the countdown for this interrupt is zero, whatever value it
      // held before.
      s->irq_countdown = 0;
      return 0;
    case K_TRAPCC:
      advance(1);
      if (condition(i.cc)) {
        request(4);
        s->irq_countdown = 0;
      }
      return 0;
    case K_ILLEGAL:
      advance(1);
      request(2);
      s->irq_countdown = 0;
      return 0;
    case K_UNDEFINED:
      advance(1);
      return 0;
    // hardware loops
    case K_DO_EA:
    case K_DO_AA:
    case K_DO_IMM:
    case K_DO_REG:
    case K_DOR_EA:
    case K_DOR_AA:
    case K_DOR_IMM:
    case K_DOR_REG: {
      advance(2);
      bool dor = k >= K_DOR_EA;
      uint32_t la = (dor ? pc + r->ext : r->ext) & M24;
      // The relative and the absolute loops list their operand forms in the same order, five kinds
      // each, so the remainder identifies the form for both.
      unsigned form = (k - K_DO_EA) % 5;
      uint32_t count;
      if (form == 0)
        count = load(i.space, ea(i.field));
      else if (form == 1)
        count = load(i.space, i.field);
      else if (form == 2)
        count = static_cast<uint32_t>(i.imm);
      else
        count = read_move_source(i.reg) & M24;
      // The count has been read by now, so one taken from SSH is popped before the loop's own two
      // entries go on the stack.
      loop_entry(la, count, pc + 2, false);
      // A zero count skips the body. The loop is entered in full and unwound at once, which
      // restores LA, LC and the loop flags, and execution goes on after the last loop address.
      if (count == 0) {
        loop_exit();
        jump(la + 1);
        return 1;
      }
      return 0;
    }
    case K_DO_FOREVER:
    case K_DOR_FOREVER: {
      advance(2);
      uint32_t la = (k == K_DOR_FOREVER ? pc + r->ext : r->ext) & M24;
      // An endless loop has no count of its own, so LC is handed back its present value.
      loop_entry(la, reg(R_LC), pc + 2, true);
      return 0;
    }
    case K_ENDDO:
      sen_check(5);
      advance(1);
      // Unwinds the loop but does not jump: the rest of the body runs on in sequence.
      loop_exit();
      return 0;
    case K_BRKCC: {
      sen_check(5);
      if (!condition(i.cc)) {
        advance(1);
        return 0;
      }
      // Must be read before loop_exit, which replaces LA with the value of the enclosing loop.
      uint32_t t = (reg(R_LA) + 1) & M24;
      loop_exit();
      jump(t);
      return 1;
    }
    case K_REP_EA:
    case K_REP_AA:
    case K_REP_IMM:
    case K_REP_REG: {
      advance(1);
      uint32_t count = rep_count();
      // LC serves as the repeat counter, so its value is put aside before the count goes in.
      // dsp_exec_rep_tail and dsp_exec_rep_finish bring it back.
      reg(R_REP_SAVE) = reg(R_LC) & M24;
      s->rep_active = 1;
      s->rep_armed = 1;
      write_register(R_LC, count);
      return 0;
    }
    // moves and address computation
    case K_MOVE_DISP_LONG:
    case K_MOVE_DISP_SHORT: {
      advance(r->len);
      uint32_t disp = k == K_MOVE_DISP_LONG ? r->ext : static_cast<uint32_t>(i.imm);
      // A plain 24-bit sum: neither the modifier nor a register update plays a part in this form.
      uint32_t addr = (reg(R_R0 + i.rn) + disp) & M24;
      if (i.w)
        write_move_destination(i.reg, load(i.space, addr));
      else
        store(i.space, addr, read_move_source(i.reg));
      return 0;
    }
    case K_MOVEC_EA:
    case K_MOVEC_AA:
    case K_MOVEM_EA:
    case K_MOVEM_AA: {
      advance(r->len);
      bool imm = false;
      bool ea_form = k == K_MOVEC_EA || k == K_MOVEM_EA;
      uint32_t addr = ea_form ? ea(i.field, &imm) : i.field;
      unsigned space = (k == K_MOVEM_EA || k == K_MOVEM_AA) ? 2 : i.space;
      if (i.w) {
        // Only K_MOVEC_EA takes an immediate from the extension word. The K_MOVEM forms load from
        // P memory in any case.
        uint32_t v = (imm && k == K_MOVEC_EA) ? (r->ext & M24) : load(space, addr);
        write_move_destination(i.reg, v);
      } else {
        deferred_base = 1;
        uint32_t v = read_move_source(i.reg);
        deferred_base = 0;
        store(space, addr, v);
      }
      return 0;
    }
    case K_MOVEC_REG: {
      advance(1);
      // `i.w` gives the direction and swaps the roles of the two register fields.
      unsigned from = i.w ? i.reg : i.reg2, to = i.w ? i.reg2 : i.reg;
      deferred_base = 1;
      uint32_t v = read_move_source(from);
      deferred_base = 0;
      write_move_destination(to, v);
      return 0;
    }
    case K_MOVEC_IMM:
      advance(1);
      write_move_destination(i.reg, static_cast<uint32_t>(i.imm));
      return 0;
    case K_MOVEP_PP_REG:
    case K_MOVEP_QQ_REG: {
      advance(1);
      uint32_t addr = (k == K_MOVEP_PP_REG ? 0xFFFFC0 : 0xFFFF80) + static_cast<uint32_t>(i.imm);
      if (i.w)
        store(i.space2, addr, read_move_source(i.reg));
      else
        write_move_destination(i.reg, load(i.space2, addr));
      return 0;
    }
    case K_MOVEP_EA_PP:
    case K_MOVEP_EA_QQ: {
      advance(r->len);
      uint32_t per = (k == K_MOVEP_EA_PP ? 0xFFFFC0 : 0xFFFF80) + static_cast<uint32_t>(i.imm);
      bool imm = false;
      uint32_t addr = ea(i.field, &imm);
      // An immediate is possible only as a source. In the other direction, the extension word
      // serves as the address.
      if (i.w)
        store(i.space2, per, imm ? (r->ext & M24) : load(i.space, addr));
      else
        store(i.space, addr, load(i.space2, per));
      return 0;
    }
    case K_MOVEP_PP_PEA:
    case K_MOVEP_QQ_PEA: {
      advance(r->len);
      uint32_t per = (k == K_MOVEP_PP_PEA ? 0xFFFFC0 : 0xFFFF80) + static_cast<uint32_t>(i.imm);
      uint32_t addr = ea(i.field);
      if (i.w)
        store(i.space2, per, load(2, addr));
      else
        store(2, addr, load(i.space2, per));
      return 0;
    }
    case K_LUA_EA: {
      advance(1);
      unsigned n = i.field & 7;
      uint32_t old = reg(R_R0 + n);
      // Runs the address update for its effect on Rn only. The mask leaves modes 0 to 3, which all
      // change the register. Rn is put back before the destination is written, so the new value
      // survives if both are the same register.
      ea(i.field & 0x1F);
      uint32_t upd = reg(R_R0 + n);
      reg(R_R0 + n) = old;
      write_move_destination(i.reg, upd);
      return 0;
    }
    case K_LUA_DISP:
      advance(1);
      write_register(i.reg, (reg(R_R0 + i.rn) + i.imm) & M24);
      return 0;
    case K_LRA_REG:
      advance(1);
      write_move_destination(i.reg, (pc + reg(R_R0 + i.rn)) & M24);
      return 0;
    case K_LRA_ABS:
      advance(2);
      write_move_destination(i.reg, (pc + r->ext) & M24);
      return 0;
    case K_VSL: {
      advance(r->len);
      uint32_t addr = ea(i.field);
      uint64_t a = acc(i.acc2);
      // Writes two words to the same address: the middle part to space 0, and to space 1 the low
      // part shifted left by one with `i.n` entering at bit 0.
      store(0, addr, (a >> 24) & M24);
      store(1, addr, (((a & M24) << 1) | i.n) & M24);
      return 0;
    }
    default:
      advance(r->len);
      return 0;
  }
}

}  // namespace

extern "C" uint32_t dsp_exec_instruction(dsp_state* s, const exec_rec* r) {
  cpu c{s, r};
  return c.exec();
}

extern "C" uint32_t dsp_exec_skip_predicate(dsp_state* s, const exec_rec* r) {
  cpu c{s, r};
  return c.skip_predicate() ? 1 : 0;
}

// The REP setup without rep_active and rep_armed: the count is returned and the caller does the
// repeating. The caller must end with dsp_exec_rep_finish, or LC keeps the counter value instead
// of its saved one.
extern "C" uint32_t dsp_exec_rep_setup(dsp_state* s, const exec_rec* r) {
  cpu c{s, r};
  uint32_t count = c.rep_count();
  s->regs[R_REP_SAVE] = s->regs[R_LC] & M24;
  s->regs[R_LC] = count & M24;
  s->pc_advance = 1;
  return count & M24;
}

extern "C" void dsp_exec_loop_exit(dsp_state* s) {
  // Leaving a loop reads nothing from the instruction, so an empty record is enough.
  exec_rec r;
  cpu c{s, &r};
  c.loop_exit();
}

extern "C" void dsp_exec_rep_finish(dsp_state* s, uint32_t advance) {
  s->regs[R_LC] = s->regs[R_REP_SAVE] & M24;
  s->pc_advance = advance;
}

extern "C" void dsp_exec_rep_tail(dsp_state* s, const exec_rec* r) {
  if ((s->regs[R_LC] & M24) == 0) {
    // A zero count skips the repeated instruction as a whole (one or two words).
    s->rep_active = 0;
    s->regs[R_LC] = s->regs[R_REP_SAVE] & M24;
    // The record's extension word is the instruction being repeated, and it is decoded here just
    // for its length. A REP at 0x100 before a two-word instruction goes on at 0x103.
    s->pc = (r->pc + 1 + dsp_instruction_words(dsp_decode(r->ext))) & M24;
  } else {
    // With a nonzero count, PC goes to the repeated instruction and rep_active stays set. Since
    // both branches write PC themselves, the advance is zeroed below.
    s->rep_armed = 0;
    s->pc = (r->pc + 1) & M24;
  }
  s->pc_advance = 0;
}

static unsigned ea_extra(unsigned field) {
  unsigned mmm = (field >> 3) & 7;
  // The indexed, extension-word and pre-decrement modes cost one cycle more than the others.
  return mmm >= 5 ? 1 : 0;
}

// Depends on the decoded instruction alone, so a conditional branch costs the same whether taken
// or not. A BCHG through an extension-word address takes 2 + 1 = 3 cycles.
unsigned dsp_instruction_cycles(const dsp_instruction& i) {
  unsigned k = i.kind;
  if (k == K_PARALLEL) {
    uint32_t w = i.word;
    unsigned c = 1;
    if (i.move_class == 0 || i.move_class == 1) c += ea_extra((w >> 8) & 0x3F);
    if ((i.move_class == 4 || i.move_class == 5) && ((w >> 14) & 1)) c += ea_extra((w >> 8) & 0x3F);
    return c;
  }
  if (k >= K_BCHG && k < K_BRCLR) return 2 + (i.form == 0 ? ea_extra(i.field) : 0);
  if (k >= K_BRCLR && k < K_JCLR) return 5 + (i.form == 0 ? ea_extra(i.field) : 0);
  if (k >= K_JCLR && k < K_DO_EA) return 4 + (i.form == 0 ? ea_extra(i.field) : 0);
  switch (k) {
    case 2:
    case 4:
    case 6:
    case 9:
    case 10:
    case 13:
      return 2;
    case K_ANDI:
    case K_ORI:
      return 3;
    case K_BCC_SHORT:
    case K_BCC_RN:
    case K_BRA_SHORT:
    case K_BRA_LONG:
    case K_BRA_RN:
    case K_BSR_SHORT:
    case K_BSR_RN:
    case K_BSCC_SHORT:
    case K_BSCC_RN:
    case K_JCC_ABS:
    case K_JSCC_ABS:
      return 4;
    case K_BCC_LONG:
    case K_BSR_LONG:
    case K_BSCC_LONG:
    case K_BRKCC:
      return 5;
    case K_JCC_EA:
    case K_JSCC_EA:
      return 4 + ea_extra(i.field);
    case K_JMP_ABS:
    case K_JSR_ABS:
      return 3;
    case K_JMP_EA:
    case K_JSR_EA:
      return 3 + ea_extra(i.field);
    case K_DO_EA:
    case K_DOR_EA:
    case K_REP_EA:
      return 5 + ea_extra(i.field);
    case K_DO_AA:
    case K_DO_IMM:
    case K_DO_REG:
    case K_DOR_AA:
    case K_DOR_IMM:
    case K_DOR_REG:
    case K_REP_AA:
    case K_REP_IMM:
    case K_REP_REG:
    case K_DOR_FOREVER:
      return 5;
    case K_DO_FOREVER:
      return 4;
    case K_ENDDO:
      return 1;
    case K_MOVE_DISP_LONG:
      return 3;
    case K_MOVE_DISP_SHORT:
      return 2;
    case K_MOVEC_EA:
      return 1 + ea_extra(i.field);
    case K_MOVEM_EA:
      return 6 + ea_extra(i.field);
    case K_MOVEM_AA:
      return 6;
    case K_MOVEP_EA_PP:
    case K_MOVEP_EA_QQ:
      return 2 + ea_extra(i.field);
    case K_MOVEP_PP_PEA:
    case K_MOVEP_QQ_PEA:
      return 6 + ea_extra(i.field);
    case K_LUA_EA:
    case K_LUA_DISP:
    case K_LRA_REG:
    case K_LRA_ABS:
      return 3;
    case K_VSL:
      return 1 + ea_extra(i.field);
    case K_MPYI:
    case K_MPYRI:
    case K_MACI:
    case K_MACRI:
      return 2;
    case K_NORM:
      return 5;
    case K_EXTRACT_IMM:
    case K_EXTRACTU_IMM:
    case K_INSERT_IMM:
      return 2;
    case K_RTS:
    case K_RTI:
      return 3;
    case K_STOP:
      return 10;
    case K_TRAP:
    case K_TRAPCC:
      return 9;
    case K_ILLEGAL:
      return 5;
    case K_PLOCKR:
    case K_PUNLOCKR:
      return 4;
    case K_PLOCK:
    case K_PUNLOCK:
      return 2 + ea_extra(i.field);
    case K_UNDEFINED:
      return 2;
    default:
      return 1;
  }
}

// True when the effect depends on the instruction's own address, through a relative target or a
// pushed return address. Code compiled for such an instruction at one PC does not fit the same
// words at another. The gap between K_JCLR and K_JSCLR leaves out tests that jump to an absolute
// target and push nothing.
bool dsp_position_dependent(const dsp_instruction& i) {
  unsigned k = i.kind;
  if (k >= K_BCC_SHORT && k <= K_BSCC_RN) return true;
  if (k == K_JSCC_ABS || k == K_JSCC_EA || k == K_JSR_ABS || k == K_JSR_EA) return true;
  if (k >= K_BRCLR && k < K_JCLR) return true;   // brclr, brset, bsclr, bsset
  if (k >= K_JSCLR && k < K_DO_EA) return true;  // jsclr, jsset
  // Even loops with an absolute end address belong here, because they push the start of their
  // body, pc + 2.
  if (k >= K_DO_EA && k <= K_DOR_FOREVER) return true;
  return k == K_LRA_REG || k == K_LRA_ABS;
}

}  // namespace dsp

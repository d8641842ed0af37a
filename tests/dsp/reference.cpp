// Reference interpreter (see reference.h). Deliberately plain: every rule is
// written out on signed 64-bit values with explicit masks.
#include "reference.h"

namespace {

// Executes one 24-bit instruction word at a time against the registers, memories and counters of a
// ref_dsp. step() fetches the word at pc and hands it to a temporary machine, which holds a
// reference and no state of its own. parallel() works out addresses and reads the move sources,
// runs alu(), then writes the move destinations, so moves see values from before the operation.
// standalone() tries the remaining encodings one after another and returns false for a word that
// fits none. Both change pc after the operation, because ext() finds the extension word relative
// to it.
constexpr uint64_t M56 = (1ull << 56) - 1;
constexpr uint32_t M24 = 0xFFFFFF;
// These index ref_dsp::regs. The parts of the two accumulators sit in adjacent slots, so adding 0
// or 1 to an A name picks A or B. Codes A and B mean a whole accumulator, whose value lives in its
// three parts and not in slots 14 and 15.
enum { X0 = 4, X1, Y0, Y1, A0, B0, A2, B2, A1, B1, A, B, R0 = 16, N0 = 24, M0 = 32, SR = 57, LA = 62, LC = 63 };

uint64_t b(uint64_t v, int n) { return (v >> n) & 1; }
// Sign-extends from bit 23: 0x7FFFFF stays positive, 0x800000 gives -0x800000 and 0xFFFFFF gives
// -1.
int64_t s24(uint32_t v) { return (v & 0x800000) ? int64_t(v & M24) - 0x1000000 : int64_t(v & M24); }
int64_t s56(uint64_t v) { return (v & (1ull << 55)) ? int64_t(v & M56) - int64_t(1ull << 56) : int64_t(v & M56); }
// The word lands in bits 24 to 47, its sign fills bits 48 to 55 and the low 24 bits are zero:
// 0x800000 becomes 0xFF800000000000.
uint64_t word_to_acc(uint32_t w) { return uint64_t(s24(w) * (1ll << 24)) & M56; }

struct machine {
  ref_dsp& d;
  uint32_t& sr() { return d.regs[SR]; }
  uint64_t acc(int w) {
    return (uint64_t(d.regs[A2 + w] & 0xFF) << 48) | (uint64_t(d.regs[A1 + w] & M24) << 24) | (d.regs[A0 + w] & M24);
  }
  void set_acc(int w, uint64_t v) {
    d.regs[A0 + w] = uint32_t(v & M24);
    d.regs[A1 + w] = uint32_t((v >> 24) & M24);
    d.regs[A2 + w] = uint32_t((v >> 48) & 0xFF);
  }
  int scaling() { return (sr() >> 10) & 3; }
  void setf(int bitno, bool on) { sr() = on ? (sr() | (1u << bitno)) : (sr() & ~(1u << bitno)); }
  // Sets N, Z, E and U (bits 3, 2, 5 and 4) and leaves C, V and L to the caller. The scaling mode
  // moves the bits that E and U look at up or down by one.
  void nzeu(uint64_t r) {
    r &= M56;
    setf(3, b(r, 55));
    setf(2, r == 0);
    int m = scaling();
    auto same = [&](int hi, int lo) {
      uint64_t f = (r >> lo) & ((1ull << (hi - lo + 1)) - 1);
      return f == 0 || f == (1ull << (hi - lo + 1)) - 1;
    };
    if (m == 0) {
      // Unscaled example: 0x00400000000000 has bits 55 to 47 equal, so E clears, and bits 47 and
      // 46 differ, so U clears too. 0x00800000000000 sets E, because bit 47 no longer matches the
      // bits above it.
      setf(5, !same(55, 47));
      setf(4, b(r, 47) == b(r, 46));
    } else if (m == 1) {
      setf(5, !same(55, 48));
      setf(4, b(r, 48) == b(r, 47));
    } else if (m == 2) {
      setf(5, !same(55, 46));
      setf(4, b(r, 46) == b(r, 45));
    } else {
      setf(5, false);
      setf(4, false);
    }
  }
  // V (bit 1) follows the argument, while L (bit 6) is sticky: it is set along with V and not
  // cleared here.
  void overflow(bool v) {
    setf(1, v);
    if (v) setf(6, true);
  }
  // Sets V and L but does not clear them, so it has to run after the call that decides V; the
  // other way round, V from a saturation would be overwritten.
  void limit_flag(bool v) {
    if (v) {
      setf(1, true);
      setf(6, true);
    }
  }
  // Saturation under SM; returns the stored value and whether it saturated.
  uint64_t sat(uint64_t v, bool& hit) {
    hit = false;
    if (!(sr() & (1u << 20))) return v;
    // The value fits when bits 55, 48 and 47 agree. 0x00800000000000 has bit 55 clear and bit 47
    // set, so it becomes 0x007FFFFFFFFFFF.
    if (b(v, 55) == b(v, 48) && b(v, 48) == b(v, 47)) return v;
    hit = true;
    return b(v, 55) ? 0xFF800000000000ull : 0x007FFFFFFFFFFFull;
  }
  // D +/- S with the full flag rules; stores when write is set.
  void addsub(int dacc, uint64_t src, bool sub, bool write, uint64_t dval, bool with_carry = false) {
    // The incoming carry must be read here, before setf(0) below replaces it.
    uint64_t c = with_carry ? (sr() & 1) : 0;
    // Operands are at most 56 bits wide, so bit 56 of the 64-bit result is the carry or borrow: 0
    // - 1 wraps to all ones, bit 56 is set and C becomes 1.
    uint64_t raw = sub ? dval - src - c : dval + src + c;
    uint64_t r = raw & M56;
    bool hit = false;
    // Compares pass write as false: nothing is saturated or stored, and the flags describe the
    // plain difference.
    uint64_t stored = write ? sat(r, hit) : r;
    if (write) set_acc(dacc, stored);
    nzeu(stored);
    setf(0, b(raw, 56));
    // V is judged on the unsaturated r, while N, Z, E and U above come from the stored value. A
    // subtraction overflows when the operand signs differ and the result's sign differs from that
    // of dval.
    uint64_t s1 = b(src, 55), s2 = b(dval, 55), rr = b(r, 55);
    bool v = sub ? ((s1 ^ s2) & (rr ^ s2)) : ((s1 ^ rr) & (s2 ^ rr));
    overflow(v);
    limit_flag(hit);
  }
  // Reads an accumulator as one 24-bit word through the scaling shift, clamping it when it does
  // not fit. It can set bit 7 and L in SR, so even a plain store of A or B has a side effect on
  // the flags.
  uint32_t limited(int w) {
    uint32_t a2 = d.regs[A2 + w] & 0xFF, a1 = d.regs[A1 + w] & M24, a0 = d.regs[A0 + w] & M24;
    int m = scaling();
    // Mode 1 takes bits 48 to 25 of the accumulator, mode 2 takes bits 46 to 23, and the others
    // take bits 47 to 24.
    uint32_t word = m == 1 ? (((a2 & 1) << 23) | (a1 >> 1)) : m == 2 ? (((a1 << 1) & M24) | (a0 >> 23)) : a1;
    // Unscaled, a2 = 0 with a1 = 0x800000 fails this test, so the caller gets 0x7FFFFF and L is
    // set.
    bool ok = (a2 == 0 && word < 0x800000) || (a2 == 0xFF && word >= 0x800000);
    // Doubling drops bit 47, so it must equal the sign. With a2 = 0 and a1 = 0x800000 the shifted
    // word can be 0, which would pass the test above.
    if (m == 2 && (a1 >> 23) != (a2 >> 7)) ok = false;
    int hi = m == 1 ? 23 : m == 2 ? 21 : 22;
    if (b(a1, hi) != b(a1, hi - 1)) setf(7, true);
    if (ok) return word;
    setf(6, true);
    return (a2 & 0x80) ? 0x800000 : 0x7FFFFF;
  }
  uint32_t src_reg(int code) {
    if (code == A || code == B) return limited(code - A);
    // The 8-bit extension parts read back sign-extended to 24 bits: 0x80 reads as 0xFFFF80.
    if (code == A2 || code == B2) return (d.regs[code] & 0x80) ? (0xFFFF00 | d.regs[code]) : d.regs[code];
    return d.regs[code];
  }
  // Writing code A or B replaces all three parts through word_to_acc(), whereas writing a single
  // part such as A1 leaves the other two alone.
  void dst_reg(int code, uint32_t v) {
    v &= M24;
    if (code == A || code == B) {
      set_acc(code - A, word_to_acc(v));
      return;
    }
    if (code == A2 || code == B2) {
      d.regs[code] = v & 0xFF;
      return;
    }
    if (code == SR) {
      // A move cannot set bits 18 and 12 of SR; the mask drops them.
      sr() = v & 0xFBEFFF;
      return;
    }
    d.regs[code] = v;
  }
  // An address past the end of the memory reads as 0, and wr() drops a write there, so random
  // addresses need no check by the caller.
  uint32_t rd(int space, uint32_t a) {
    std::vector<uint32_t>& m = space == 0 ? d.x : d.y;
    a &= M24;
    return a < m.size() ? m[a] & M24 : 0;
  }
  void wr(int space, uint32_t a, uint32_t v) {
    std::vector<uint32_t>& m = space == 0 ? d.x : d.y;
    a &= M24;
    if (a < m.size()) m[a] = v & M24;
  }
  static uint32_t reverse(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 24; ++i)
      if (v & (1u << i)) r |= 1u << (23 - i);
    return r;
  }
  // Adds a signed offset to an address register in place, under the rule its modifier register
  // selects: linear, reversed carry, wrap by mask, or modulo. Whether the old or new address is
  // used is up to ea().
  void agu(int n, int32_t off) {
    uint32_t& r = d.regs[R0 + n];
    uint32_t mm = d.regs[M0 + n];
    uint32_t m = mm & M24;
    if (m == M24) {
      r = (r + uint32_t(off)) & M24;
      return;
    }
    if (m == 0) {
      // Adding the reversed words makes carries run from high bits to low ones. With an offset of
      // 4, the register steps through 0, 4, 2, 6, 1.
      uint32_t rv = reverse(r), ov = reverse(uint32_t(off < 0 ? -off : off) & M24);
      r = reverse((off < 0 ? rv - ov : rv + ov) & M24);
      return;
    }
    if ((mm & 0xC000) == 0x8000) {
      uint32_t k = mm & 0x3FFF;
      // Only the bits under k move and the rest stay fixed. With k = 7, 0x106 plus 3 gives 0x101.
      r = (r & ~k & M24) | ((r + uint32_t(off)) & k);
      return;
    }
    if (m >= 0x800000) return;
    int64_t size = 1;
    while (size <= m) size *= 2;
    // The buffer starts at a multiple of size, the smallest power of two above m. For m = 9, size
    // is 16 and mod is 10; r = 0x18 lies in 0x10 to 0x19, and adding 3 gives 0x1B, which wraps to
    // 0x11.
    int64_t lo = int64_t(r) - (int64_t(r) % size), hi = (lo + mm) & M24, mod = int64_t(m) + 1;
    int64_t nr = int64_t(r), rem = off;
    if (off > mod)
      while (rem > size) {
        rem -= size;
        nr += size;
      }
    nr += rem;
    // An offset equal to the modulus is added without wrapping; the range tests below would bring
    // the address back to where it started.
    if (off == mod)
      r = uint32_t(nr) & M24;
    else if (rem > 0 && nr > hi)
      r = uint32_t(nr - mod) & M24;
    else if (rem < 0 && nr < lo)
      r = uint32_t(nr + mod) & M24;
    else
      r = uint32_t(nr) & M24;
  }
  int32_t nreg(int n) { return int32_t(s24(d.regs[N0 + n])); }
  // Effective address with update; extra cycles counted by the caller.
  uint32_t ea(int mode, int n, uint32_t ext, bool& imm) {
    imm = false;
    uint32_t r = d.regs[R0 + n];
    switch (mode) {
      case 0:
        // Modes 0 to 3 return the address from before the update.
        agu(n, -nreg(n));
        return r;
      case 1:
        agu(n, nreg(n));
        return r;
      case 2:
        agu(n, -1);
        return r;
      case 3:
        agu(n, 1);
        return r;
      case 4:
        return r;
      case 5: {
        // The indexed address goes through agu() so that the modifier rule applies to it; the
        // register is then put back.
        agu(n, nreg(n));
        uint32_t a = d.regs[R0 + n];
        d.regs[R0 + n] = r;
        return a;
      }
      case 6:
        // Here the register field tells immediate data (nonzero) from an absolute address (zero).
        // Callers therefore clear n for stores and keep only its top bit for loads.
        imm = n != 0;
        return ext;
      default:
        agu(n, -1);
        return d.regs[R0 + n];
    }
  }
  bool cond(int cc) {
    uint32_t v = sr();
    // Converting to bool lets N == V compare truth values instead of the raw bits 8 and 2. Codes 8
    // to 15 are the inverses of 0 to 7: code 1 is N == V, code 9 is N != V.
    bool C = v & 1, V = v & 2, Z = v & 4, N = v & 8, U = v & 16, E = v & 32, L = v & 64;
    bool t[8] = {!C, N == V, !Z, !N, !(Z || (!U && !E)), !E, !L, !(Z || (N != V))};
    return cc < 8 ? t[cc] : !t[cc - 8];
  }
  uint64_t absv(uint64_t v) { return b(v, 55) ? (0 - v) & M56 : v; }
  uint64_t round(uint64_t v, bool alu_order) {
    bool rm = sr() & (1u << 21);
    bool s0 = sr() & (1u << 10), s1 = sr() & (1u << 11);
    // The two orders differ only when SR bits 10 and 11 are both set: mode 2 wins with alu_order,
    // mode 1 without it.
    int mode = alu_order ? (s1 ? 2 : s0 ? 1 : 0) : (s0 ? 1 : s1 ? 2 : 0);
    if (mode == 0) {
      // Adds half of bit 24. An exact tie leaves zeros below, and clearing bit 24 then makes the
      // result even unless rm is set: 0x800000 goes to 0, and 0x1800000 goes to 0x2000000.
      uint64_t m = (v + 0x800000) & M56;
      if (!rm && (m & M24) == 0) m &= ~(1ull << 24);
      return m & ~uint64_t(M24);
    }
    if (mode == 1) {
      // The rounding position is one bit higher here, so a tie is exactly 0x1000000 in the low 25
      // bits: 0x1000000 goes to 0 and 0x3000000 to 0x4000000.
      uint64_t w = (v + 0x1000000) & M56;
      bool tie = !rm && (v & M24) == 0 && !b(w, 24);
      w &= ~(1ull << 24);
      if (tie) w &= ~(1ull << 25);
      return w & ~uint64_t(M24);
    }
    // One bit lower, bit 23 is the last one kept: 0x400000 is a tie and goes to 0, while 0x400001
    // goes to 0x800000.
    uint64_t u = (v + 0x400000) & M56;
    if (!rm && (u & 0x7FFFFF) == 0) return u & ~uint64_t(M24);
    return u & ~uint64_t(0x7FFFFF);
  }
  uint64_t product(int s1, int s2, bool neg) {
    // Doubling lines the fractional product up with the accumulator: 0x400000 squared leaves
    // 0x200000 in the middle word. 0x800000 squared gives 0x00800000000000, which stays positive
    // thanks to the extension bits.
    int64_t p = s24(d.regs[s1]) * s24(d.regs[s2]) * 2;
    if (neg) p = -p;
    return uint64_t(p) & M56;
  }
  void mul_store(int dacc, uint64_t p, int op) {
    // Bit 1 of op accumulates and bit 0 rounds.
    uint64_t old = acc(dacc), v = (op >= 2) ? (old + p) & M56 : p;
    if (op & 1) v = round(v, false);
    bool hit;
    uint64_t st = sat(v, hit);
    // The positive limit has ones in its low word, so a rounded result needs that word cleared
    // again after saturation.
    if (hit && (op & 1)) st &= ~uint64_t(M24);
    set_acc(dacc, st);
    nzeu(st);
    if (op >= 2)
      overflow((b(p, 55) ^ b(st, 55)) & (b(old, 55) ^ b(st, 55)));
    else
      setf(1, false);
    limit_flag(hit);
  }
  void logic11(uint32_t v) {
    setf(3, v & 0x800000);
    setf(2, (v & M24) == 0);
    setf(1, false);
  }

  void alu(uint32_t byte) {
    // A zero byte means a move with no operation: accumulators and flags stay as they are.
    if (byte == 0) return;
    int dd = (byte >> 3) & 1, o = dd ^ 1;
    uint64_t D = acc(dd);
    if (byte >= 0x80) {
      static const int q1[8] = {X0, Y0, X1, Y1, X0, Y0, X1, Y1}, q2[8] = {X0, Y0, X0, Y0, Y1, X0, Y0, X1};
      int q = (byte >> 4) & 7;
      // Bits 6 to 4 pick the factors, bit 2 negates, bit 3 picks the accumulator. Byte 0xD2 has q
      // = 5 and low bits 2, so it adds Y0 times X0 to A without rounding.
      mul_store(dd, product(q1[q], q2[q], (byte >> 2) & 1), byte & 3);
      return;
    }
    if (byte >= 0x40) {
      static const int jj[4] = {X0, Y0, X1, Y1};
      int r = jj[(byte >> 4) & 3];
      uint64_t S = word_to_acc(d.regs[r]);
      switch (byte & 7) {
        case 0:
          addsub(dd, S, false, true, D);
          return;
        case 1:
          set_acc(dd, S);
          return;
        case 4:
          addsub(dd, S, true, true, D);
          return;
        case 5:
          addsub(dd, S, true, false, D);
          return;
        case 7:
          cmpm(D, S);
          return;
        default: {
          // The logical operations work on the middle word; the extension and low words keep their
          // contents.
          uint32_t d1 = d.regs[A1 + dd], sv = d.regs[r];
          uint32_t nv = (byte & 7) == 2 ? (d1 | sv) : (byte & 7) == 3 ? (d1 ^ sv) : (d1 & sv);
          d.regs[A1 + dd] = nv & M24;
          logic11(nv);
          return;
        }
      }
    }
    int grp = (byte >> 4) & 7, op = byte & 7;
    bool hit;
    if (grp == 0) {
      uint64_t S = acc(o);
      switch (op) {
        case 1:
          set_acc(dd, S);
          return;
        case 2:
          // The halved destination goes in as dval, so C and V describe D / 2 + S rather than D +
          // S.
          addsub(dd, S, false, true, uint64_t(s56(D) >> 1) & M56);
          return;
        case 3:
          nzeu(D);
          setf(1, false);
          return;
        case 5:
          addsub(dd, S, true, false, D);
          return;
        case 6:
          addsub(dd, S, true, true, uint64_t(s56(D) >> 1) & M56);
          return;
        case 7:
          cmpm(D, S);
          return;
        default:
          return;
      }
    }
    if (grp == 1) {
      uint64_t S = acc(o);
      switch (op) {
        case 0:
          addsub(dd, S, false, true, D);
          return;
        case 1: {
          uint64_t st = sat(round(D, true), hit);
          if (hit) st &= ~uint64_t(M24);
          set_acc(dd, st);
          nzeu(st);
          overflow(!b(D, 55) && b(st, 55));
          limit_flag(hit);
          return;
        }
        case 2:
        case 6: {
          uint64_t t = (D << 1) & M56;
          addsub(dd, S, op == 6, true, t);
          // addsub() sees only the doubled value and overwrites V, so a sign lost in the doubling
          // has to be added afterwards.
          if (b(D, 55) != b(t, 55)) {
            setf(1, true);
            setf(6, true);
          }
          return;
        }
        case 3:
          set_acc(dd, 0);
          setf(5, false);
          setf(4, true);
          setf(3, false);
          setf(2, true);
          setf(1, false);
          return;
        case 4:
          addsub(dd, S, true, true, D);
          return;
        case 5: {
          uint64_t a = acc(0), bb = acc(1);
          // Byte 0x1D compares signed values, the other encoding magnitudes. With A = 5 and B = 3
          // the difference is negative, so B becomes 5 and C is cleared; with A = 3 and B = 5, B
          // stays and C is set.
          uint64_t diff = byte == 0x1D ? (bb - a) & M56 : (absv(bb) - absv(a)) & M56;
          bool move = b(diff, 55) || diff == 0;
          if (move) set_acc(1, a);
          setf(0, !move);
          if (sr() & 2) setf(6, true);
          return;
        }
        default: {
          uint32_t nv = (d.regs[A1 + dd] ^ M24) & M24;
          d.regs[A1 + dd] = nv;
          logic11(nv);
          return;
        }
      }
    }
    // groups 2 (X pair) and 3 (Y pair)
    int hi = grp == 2 ? X1 : Y1, lo = grp == 2 ? X0 : Y0;
    // Joins two 24-bit registers into a 48-bit value and sign-extends it from bit 47, so it can be
    // added to a 56-bit accumulator.
    int64_t pair48 = (int64_t(d.regs[hi]) << 24) | d.regs[lo];
    if (pair48 & (1ll << 47)) pair48 -= (1ll << 48);
    uint64_t S = uint64_t(pair48) & M56;
    switch (op) {
      case 0:
        addsub(dd, S, false, true, D);
        return;
      case 1:
        addsub(dd, S, false, true, D, true);
        return;
      case 4:
        addsub(dd, S, true, true, D);
        return;
      case 5:
        addsub(dd, S, true, true, D, true);
        return;
      case 2: {
        if (grp == 2) {  // asr
          setf(0, b(D, 0));
          setf(1, false);
          uint64_t st = sat(uint64_t(s56(D) >> 1) & M56, hit);
          set_acc(dd, st);
          nzeu(st);
          limit_flag(hit);
        } else {  // asl
          setf(0, b(D, 55));
          // Shifting left by one changes the sign exactly when the top two bits differ.
          overflow(b(D, 55) != b(D, 54));
          uint64_t st = sat((D << 1) & M56, hit);
          set_acc(dd, st);
          nzeu(st);
          limit_flag(hit);
        }
        return;
      }
      case 3: {
        uint32_t d1 = d.regs[A1 + dd];
        uint32_t nv = grp == 2 ? d1 >> 1 : (d1 << 1) & M24;
        setf(0, grp == 2 ? (d1 & 1) : (d1 >> 23) & 1);
        setf(3, grp == 2 ? false : (nv >> 23) & 1);
        setf(2, nv == 0);
        setf(1, false);
        d.regs[A1 + dd] = nv;
        return;
      }
      case 6: {
        uint64_t v = grp == 2 ? absv(D) : (0 - D) & M56;
        uint64_t st = sat(v, hit);
        set_acc(dd, st);
        nzeu(st);
        // The most negative value, bit 55 alone, is its own negation, so it is reported as
        // overflow.
        setf(1, D == (1ull << 55));
        if (D == (1ull << 55)) setf(6, true);
        limit_flag(hit);
        return;
      }
      default: {
        // The old carry is rotated in, so it must be saved before setf(0) stores the bit rotated
        // out.
        uint32_t d1 = d.regs[A1 + dd], c = sr() & 1;
        uint32_t nv = grp == 2 ? ((d1 >> 1) | (c << 23)) : (((d1 << 1) | c) & M24);
        setf(0, grp == 2 ? (d1 & 1) : (d1 >> 23) & 1);
        setf(3, (nv >> 23) & 1);
        setf(2, nv == 0);
        setf(1, false);
        d.regs[A1 + dd] = nv;
        return;
      }
    }
  }
  // Compares magnitudes and sets flags only; no result is stored, so saturation plays no part.
  void cmpm(uint64_t D, uint64_t S) {
    uint64_t ad = absv(D), as = absv(S);
    uint64_t raw = ad - as;
    nzeu(raw & M56);
    setf(0, b(raw, 56));
    uint64_t r = raw & M56;
    overflow((b(as, 55) ^ b(ad, 55)) & (b(r, 55) ^ b(ad, 55)));
  }

  uint32_t ext() { return d.p[(d.pc + 1) & M24] & M24; }
  // Modes 5, 6 and 7 cost one extra cycle.
  int extra(int mode) { return mode >= 5 ? 1 : 0; }

  bool parallel(uint32_t w) {
    uint32_t alub = w & 0xFF;
    int len = 1, cyc = 1;
    if (w < 0x100000) {  // class II
      int dd = (w >> 16) & 1, mode = (w >> 11) & 7, n = (w >> 8) & 7;
      bool yform = (w >> 15) & 1;
      if (mode == 6) {
        len = 2;
        n = 0;
      }
      cyc += extra(mode);
      bool imm;
      uint32_t a = ea(mode, n, ext(), imm);
      uint32_t s = limited(dd);
      uint32_t rv = d.regs[yform ? Y0 : X0];
      // The move and the operation may both target this accumulator. If alu() changed it, that
      // result is put back over the moved word; otherwise the moved word stays.
      uint64_t before = acc(dd);
      alu(alub);
      uint64_t after = acc(dd);
      wr(yform ? 1 : 0, a, s);
      dst_reg(A + dd, rv);
      if (after != before) set_acc(dd, after);
    } else if ((w >> 20) == 1) {  // class I
      bool ry = (w >> 14) & 1, load = (w >> 15) & 1;
      int mode = (w >> 11) & 7, n = (w >> 8) & 7;
      if (mode == 6) {
        len = 2;
        n = load ? (n & 4) : 0;
      }
      cyc += extra(mode);
      bool imm;
      uint32_t a = ea(mode, n, ext(), imm);
      static const int xm[4] = {X0, X1, A, B}, ym[4] = {Y0, Y1, A, B};
      int mr = ry ? ym[(w >> 16) & 3] : xm[(w >> 18) & 3];
      int sa = ry ? (w >> 19) & 1 : (w >> 17) & 1;
      int dr = ry ? ((w >> 18) & 1 ? X1 : X0) : ((w >> 16) & 1 ? Y1 : Y0);
      int sp = ry ? 1 : 0;
      uint32_t mv = load ? (imm ? ext() : rd(sp, a)) : src_reg(mr);
      // Read before alu(), so the X or Y register receives the accumulator's earlier value even if
      // the operation changes it.
      uint32_t sv = limited(sa);
      alu(alub);
      if (load)
        dst_reg(mr, mv);
      else
        wr(sp, a, mv);
      d.regs[dr] = sv;
    } else if ((w >> 21) == 1) {  // 001 group
      // The first three tests pick out encodings that the register move test, (w >> 18) == 8,
      // would also match, so they must come first.
      if ((w >> 8) == 0x2000) {
        alu(alub);
      } else if ((w >> 13) == 0x102) {
        bool imm;
        ea((w >> 11) & 3, (w >> 8) & 7, 0, imm);
        alu(alub);
      } else if ((w >> 13) == 0x101) {
        bool c = cond((w >> 8) & 15);
        uint64_t a = acc(0), bb = acc(1);
        uint32_t old = sr();
        // The operation runs regardless and is then undone: accumulators are restored if the
        // condition failed, and SR is kept only if it held and bit 12 is set.
        alu(alub);
        if (!((w >> 12) & 1) || !c) sr() = old;
        if (!c) {
          set_acc(0, a);
          set_acc(1, bb);
        }
      } else if ((w >> 18) == 8) {
        uint32_t v = src_reg((w >> 13) & 31);
        alu(alub);
        dst_reg((w >> 8) & 31, v);
      } else {
        int dst = (w >> 16) & 31;
        uint32_t imm = (w >> 8) & 0xFF;
        // For data registers and whole accumulators the 8-bit immediate goes to the top byte: 0x40
        // into X0 gives 0x400000, but into R0 gives 0x40.
        bool shifted = (dst >= X0 && dst <= Y1) || dst == A || dst == B;
        alu(alub);
        dst_reg(dst, shifted ? imm << 16 : imm);
      }
    } else if ((w >> 23) == 0) {  // X:, Y:, L:
      bool load = (w >> 15) & 1, eaf = (w >> 14) & 1;
      int mode = (w >> 11) & 7, n = (w >> 8) & 7;
      uint32_t a;
      bool imm = false;
      bool lmove = ((w >> 20) & 3) == 0 && !((w >> 18) & 1);
      int space = (w >> 19) & 1;
      if (eaf) {
        if (mode == 6) {
          len = 2;
          n = load ? (n & 4) : 0;
        }
        cyc += extra(mode);
        a = ea(mode, n, ext(), imm);
        // Mode 6 updates no address register, so this rejection leaves the state as it was.
        if (imm && lmove) return false;
      } else {
        a = (w >> 8) & 0x3F;
      }
      if (lmove) {
        int lll = int(((w >> 19) & 1) << 2 | ((w >> 16) & 3));
        if (load) {
          uint32_t xw = rd(0, a), yw = rd(1, a);
          alu(alub);
          write_pair(lll, xw, yw);
        } else {
          uint32_t xw, yw;
          read_pair(lll, xw, yw);
          alu(alub);
          wr(0, a, xw);
          wr(1, a, yw);
        }
      } else {
        // The register number is split over two fields: a word starting 0x56 gives (1 << 3) | 6 =
        // 14, which is A.
        int code = int(((w >> 20) & 3) << 3 | ((w >> 16) & 7));
        if (load) {
          uint32_t v = imm ? ext() : rd(space, a);
          alu(alub);
          dst_reg(code, v);
        } else {
          uint32_t v = src_reg(code);
          alu(alub);
          wr(space, a, v);
        }
      }
    } else {  // XY
      static const int mm[4] = {4, 1, 2, 3};
      static const int xr[4] = {X0, X1, A, B}, yr[4] = {Y0, Y1, A, B};
      bool imm;
      // The top bit of yn is the inverse of that of xn, so the two address updates cannot touch
      // the same register: xn = 1 forces yn into 4 to 7.
      int xn = (w >> 8) & 7, yn = ((((w >> 10) & 1) ^ 1) << 2) | ((w >> 13) & 3);
      uint32_t xa = ea(mm[(w >> 11) & 3], xn, 0, imm);
      uint32_t ya = ea(mm[(w >> 20) & 3], yn, 0, imm);
      bool xl = (w >> 15) & 1, yl = (w >> 22) & 1;
      int xreg = xr[(w >> 18) & 3], yreg = yr[(w >> 16) & 3];
      uint32_t xv = xl ? rd(0, xa) : src_reg(xreg);
      uint32_t yv = yl ? rd(1, ya) : src_reg(yreg);
      alu(alub);
      if (xl)
        dst_reg(xreg, xv);
      else
        wr(0, xa, xv);
      if (yl)
        dst_reg(yreg, yv);
      else
        wr(1, ya, yv);
    }
    d.pc = (d.pc + len) & M24;
    d.cycles += cyc;
    return true;
  }
  void read_pair(int lll, uint32_t& xw, uint32_t& yw) {
    switch (lll) {
      case 0:
        xw = d.regs[A1];
        yw = d.regs[A0];
        return;
      case 1:
        xw = d.regs[B1];
        yw = d.regs[B0];
        return;
      case 2:
        xw = d.regs[X1];
        yw = d.regs[X0];
        return;
      case 3:
        xw = d.regs[Y1];
        yw = d.regs[Y0];
        return;
      case 4:
      case 5: {
        int w = lll - 4;
        // L is cleared for a moment so that it shows whether this very read was clamped; the
        // earlier sticky value is put back afterwards.
        uint32_t l0 = sr() & 64;
        sr() &= ~64u;
        xw = limited(w);
        bool lim = sr() & 64;
        if (l0) sr() |= 64;
        // When the high word was clamped, the low word must be too: 0x7FFFFF pairs with 0xFFFFFF,
        // and 0x800000 with 0.
        yw = !lim ? d.regs[A0 + w] : ((xw & 0x800000) ? 0 : M24);
        return;
      }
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
  void write_pair(int lll, uint32_t xw, uint32_t yw) {
    switch (lll) {
      case 0:
      case 1:
        // Codes 0 and 1 leave the extension part alone, unlike codes 4 and 5 below, which refill
        // it from the sign of the high word.
        d.regs[A1 + lll] = xw;
        d.regs[A0 + lll] = yw;
        return;
      case 2:
        d.regs[X1] = xw;
        d.regs[X0] = yw;
        return;
      case 3:
        d.regs[Y1] = xw;
        d.regs[Y0] = yw;
        return;
      case 4:
      case 5: {
        int w = lll - 4;
        d.regs[A1 + w] = xw;
        d.regs[A0 + w] = yw;
        d.regs[A2 + w] = (xw & 0x800000) ? 0xFF : 0;
        return;
      }
      case 6:
        set_acc(0, word_to_acc(xw));
        set_acc(1, word_to_acc(yw));
        return;
      default:
        set_acc(1, word_to_acc(xw));
        set_acc(0, word_to_acc(yw));
        return;
    }
  }

  bool standalone(uint32_t w) {
    int dd;
    // add/sub/cmp/and/or/eor with a 6-bit or 24-bit immediate: 0000 0001 01ii iiii 1L00 kddd
    if ((w & 0xFFC0F0) == 0x014080 || (w & 0xFFFFF0) == 0x0140C0) {
      bool lng = (w & 0x40) != 0;
      dd = (w >> 3) & 1;
      uint32_t imm = lng ? ext() : (w >> 8) & 0x3F;
      int op = w & 7;
      uint64_t D = acc(dd);
      switch (op) {
        case 0:
          addsub(dd, word_to_acc(imm), false, true, D);
          break;
        case 4:
          addsub(dd, word_to_acc(imm), true, true, D);
          break;
        case 5:
          addsub(dd, word_to_acc(imm), true, false, D);
          break;
        case 6:
        case 2:
        case 3: {
          uint32_t d1 = d.regs[A1 + dd];
          uint32_t nv = op == 6 ? d1 & imm : op == 2 ? d1 | imm : d1 ^ imm;
          d.regs[A1 + dd] = nv & M24;
          logic11(nv);
          break;
        }
        default:
          return false;
      }
      d.pc = (d.pc + (lng ? 2 : 1)) & M24;
      d.cycles += lng ? 2 : 1;
      return true;
    }
    if ((w & 0xFFFFFE) == 0x000008 || (w & 0xFFFFFE) == 0x00000A) {  // inc, dec
      dd = w & 1;
      // Adds or subtracts 1 at bit 0 of the 56-bit accumulator, not at the middle word.
      addsub(dd, 1, (w & 2) != 0, true, acc(dd));
      d.pc = (d.pc + 1) & M24;
      d.cycles += 1;
      return true;
    }
    if ((w & 0xFFE0C0) == 0x0100C0) {  // mpy/mpyr/mac/macr (+/-)S,#n,D
      static const int qq[4] = {Y1, X0, Y0, X1};
      int n = (w >> 8) & 31, src = qq[(w >> 4) & 3];
      dd = (w >> 3) & 1;
      // Multiplies by 2 to the power -n: 0x400000 with n = 1 leaves 0x200000 in the middle word.
      // Counts outside 1 to 23 give a zero product.
      int64_t p = (n >= 1 && n <= 23) ? s24(d.regs[src]) * (1ll << (24 - n)) : 0;
      if ((w >> 2) & 1) p = -p;
      mul_store(dd, uint64_t(p) & M56, w & 3);
      d.pc = (d.pc + 1) & M24;
      d.cycles += 1;
      return true;
    }
    if ((w & 0xFFFFC0) == 0x0141C0) {  // mpyi, mpyri, maci, macri
      static const int qq[4] = {X0, Y0, X1, Y1};
      int src = qq[(w >> 4) & 3];
      dd = (w >> 3) & 1;
      int64_t p = s24(ext()) * s24(d.regs[src]) * 2;
      if ((w >> 2) & 1) p = -p;
      mul_store(dd, uint64_t(p) & M56, w & 3);
      d.pc = (d.pc + 2) & M24;
      d.cycles += 2;
      return true;
    }
    if ((w & 0xFFFF00) == 0x0C1D00 || (w & 0xFFFF00) == 0x0C1C00) {  // asl/asr #ii,S2,D
      bool left = (w & 0xFFFF00) == 0x0C1D00;
      int n = (w >> 1) & 63, s2 = (w >> 7) & 1;
      dd = w & 1;
      uint64_t v = acc(s2), r;
      bool hit;
      if (left) {
        r = n >= 56 ? 0 : (v << n) & M56;
        // C is the last bit shifted out; a count of 0 clears it.
        setf(0, n >= 1 && n <= 56 ? b(v, 56 - n) : 0);
        bool ov = false;
        if (n >= 1 && n <= 55) {
          // No overflow occurs if the top n + 1 bits are all equal. With only bit 54 set and n =
          // 1, top is 1 against a mask of 3, so V is set.
          uint64_t top = v >> (55 - n), mask = (1ull << (n + 1)) - 1;
          ov = (top & mask) != 0 && (top & mask) != mask;
        } else if (n >= 56) {
          ov = n <= 62 && v != 0;
        }
        overflow(ov);
      } else {
        // Shifting by 55 already leaves nothing but copies of the sign, so larger counts are
        // capped there.
        r = uint64_t(s56(v) >> (n > 55 ? 55 : n)) & M56;
        setf(0, n >= 1 && n <= 56 ? b(v, n - 1) : 0);
        setf(1, false);
      }
      r = sat(r, hit);
      set_acc(dd, r);
      nzeu(r);
      limit_flag(hit);
      d.pc = (d.pc + 1) & M24;
      d.cycles += 1;
      return true;
    }
    if ((w & 0xFF0000) == 0x020000 && (w & 0x0800) == 0 && (w & 0x10000) == 0 && (w & 0x87) == 0 &&
        (w & 0x0F00) == 0) {  // tcc S1,D1
      int pr = (w >> 3) & 15;
      // Rejected before the condition is tested, so the zero entries in srcs are not used.
      if (pr >= 2 && pr <= 7) return false;
      if (cond((w >> 12) & 15)) {
        static const int srcs[16] = {B, A, 0, 0, 0, 0, 0, 0, X0, X0, Y0, Y0, X1, X1, Y1, Y1};
        int dst = pr < 2 ? pr : (pr & 1);
        uint64_t v = srcs[pr] == A || srcs[pr] == B ? acc(srcs[pr] - A) : word_to_acc(d.regs[srcs[pr]]);
        set_acc(dst, v);
      }
      d.pc = (d.pc + 1) & M24;
      d.cycles += 1;
      return true;
    }
    if ((w & 0xFF0C20) == 0x050400) {  // bcc xxx (9-bit displacement)
      // The displacement is split over two fields and signed: 0x1FF means -1. It counts from the
      // branch's own address, and both outcomes cost 4 cycles.
      int32_t disp = int32_t(((w >> 6) & 0xF) << 5 | (w & 0x1F));
      if (disp & 0x100) disp -= 0x200;
      d.pc = cond((w >> 12) & 15) ? uint32_t(d.pc + disp) & M24 : (d.pc + 1) & M24;
      d.cycles += 4;
      return true;
    }
    if (w == 0x000000) {
      d.pc = (d.pc + 1) & M24;
      d.cycles += 1;
      return true;
    }
    if (w == 0x000087) {
      d.pc = (d.pc + 1) & M24;
      d.cycles += 10;
      d.stopped = true;
      return true;
    }
    return false;
  }
};

}  // namespace

ref_dsp::ref_dsp(uint32_t words) : x(words), y(words), p(words) {
  // All ones in a modifier register selects plain linear addressing in agu().
  for (int i = 0; i < 8; ++i) regs[M0 + i] = M24;
  // As the code above reads it, this value means no scaling, no saturation, ties rounded to even
  // and all condition flags clear.
  regs[SR] = 0xC00300;
  regs[58] = 0x300;
}

bool ref_dsp::step() {
  machine m{*this};
  uint32_t w = p[pc & M24] & M24;
  if (w >= 0x100000 || (w & 0x0E4000) == 0x080000) return m.parallel(w);
  return m.standalone(w);
}

bool ref_dsp::run(unsigned max_steps) {
  // True also comes back when max_steps runs out, so a caller that needs to know about STOP must
  // look at stopped.
  for (unsigned i = 0; i < max_steps && !stopped; ++i)
    if (!step()) return false;
  return true;
}

/* Integer kernels: CRC-32, a recursive sort, a string search and a small bytecode
 * interpreter. Freestanding C: no library calls, no floating point. */
#include "kernels.h"

/* Each kernel_ function prepares its own input, runs its work once or more per round and folds the
   results into a wrapping 32-bit accumulator, which it returns. The input comes from fixed seeds,
   formulas or a constant program and is rebuilt on entry, so equal round counts give equal
   results. The buffers, the CRC table and the shape objects are static, so two overlapping calls
   of one kernel would disturb each other. */
static u32 crc_table[256];
static u8 crc_buffer[4096];
static u32 sort_buffer[1024];
static u8 search_text[4096];

/* Works low bit first: an entry is what eight shifts make of its index. Index 128 reaches 1 after
   seven shifts, and the eighth gives 0xEDB88320. */
static void crc_init(void) {
  for (u32 i = 0; i < 256; ++i) {
    u32 c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[i] = c;
  }
}

/* Needs crc_init to have run, as kernel_crc32 does first. With n = 0 the two inversions cancel and
   the result is 0. */
u32 demo_crc32(const u8* p, u32 n) {
  u32 c = 0xFFFFFFFFu;
  for (u32 i = 0; i < n; ++i) c = crc_table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

u32 kernel_crc32(u32 rounds) {
  crc_init();
  for (u32 i = 0; i < sizeof crc_buffer; ++i) crc_buffer[i] = (u8)(i * 7 + (i >> 5));
  u32 acc = 0;
  for (u32 r = 0; r < rounds; ++r) {
    crc_buffer[r & 4095] ^= (u8)r;
    acc ^= demo_crc32(crc_buffer, sizeof crc_buffer);
  }
  return acc;
}

/* Quicksort, recursive on the smaller side, insertion sort for short runs. */
void demo_sort(u32* a, i32 lo, i32 hi) {
  while (hi - lo > 12) {
    u32 pivot = a[lo + (hi - lo) / 2];
    i32 i = lo, j = hi;
    /* The scans need no bounds check: the pivot value stops them at first, then the elements
       already swapped do. Stopping on equal values too keeps runs of duplicates splitting near the
       middle. */
    while (i <= j) {
      while (a[i] < pivot) ++i;
      while (a[j] > pivot) --j;
      if (i <= j) {
        u32 t = a[i];
        a[i] = a[j];
        a[j] = t;
        ++i;
        --j;
      }
    }
    /* Recursing only into the smaller part and looping on the larger keeps the depth logarithmic,
       even for bad pivots. */
    if (j - lo < hi - i) {
      demo_sort(a, lo, j);
      lo = i;
    } else {
      demo_sort(a, i, hi);
      hi = j;
    }
  }
  for (i32 i = lo + 1; i <= hi; ++i) {
    u32 v = a[i];
    i32 k = i - 1;
    /* k is signed, so with lo = 0 it can reach -1 and end the loop before a[k] is read. */
    while (k >= lo && a[k] > v) {
      a[k + 1] = a[k];
      --k;
    }
    a[k + 1] = v;
  }
}

u32 kernel_sort(u32 rounds) {
  u32 seed = 12345, acc = 0;
  for (u32 r = 0; r < rounds; ++r) {
    for (u32 i = 0; i < 1024; ++i) {
      seed = seed * 1103515245u + 12345u;
      sort_buffer[i] = seed >> 3;
    }
    demo_sort(sort_buffer, 0, 1023);
    acc = acc * 31 + sort_buffer[r & 1023] + sort_buffer[511];
  }
  return acc;
}

/* Boyer-Moore-Horspool search; returns the first match offset or n. */
u32 demo_search(const u8* hay, u32 n, const u8* needle, u32 m) {
  u32 shift[256];
  if (m == 0 || m > n) return n;
  for (u32 i = 0; i < 256; ++i) shift[i] = m;
  /* Later positions overwrite earlier ones, so the rightmost occurrence counts. The last byte is
     left out, or its shift would be 0 and the search would stall: for "gfedcbag", g gets 7, a gets
     1 and bytes not in it 8. */
  for (u32 i = 0; i + 1 < m; ++i) shift[needle[i]] = m - 1 - i;
  u32 pos = 0;
  while (pos + m <= n) {
    u32 k = m - 1;
    while (hay[pos + k] == needle[k]) {
      if (k == 0) return pos;
      --k;
    }
    pos += shift[hay[pos + m - 1]];
  }
  return n;
}

u32 kernel_search(u32 rounds) {
  u32 seed = 99;
  for (u32 i = 0; i < sizeof search_text; ++i) {
    seed = seed * 69069u + 1u;
    search_text[i] = (u8)('a' + (seed >> 24) % 7);
  }
  static const u8 needle[] = "gfedcbag";
  u32 acc = 0;
  for (u32 r = 0; r < rounds; ++r) {
    u32 start = r % 512;
    acc += demo_search(search_text + start, sizeof search_text - start, needle, 8);
    acc += demo_search(search_text + start, sizeof search_text - start, needle + (r & 3), 4);
  }
  return acc;
}

/* Bytecode: a small stack machine whose dispatch is a dense switch. */
enum { OP_PUSH, OP_ADD, OP_SUB, OP_MUL, OP_DUP, OP_SWAP, OP_JNZ, OP_DEC, OP_XOR, OP_SHL, OP_DROP, OP_ARG, OP_HALT };

/* Operands follow their opcode in the code bytes, and the top of the stack is the right-hand
   operand, so OP_SUB leaves below - top. No length is passed: the program must reach a halt and
   must not pop more than it pushed. */
u32 demo_interpret(const u8* code, u32 arg) {
  u32 stack[16];
  u32 sp = 0, pc = 0;
  for (;;) {
    u8 op = code[pc++];
    switch (op) {
      case OP_PUSH:
        stack[sp++] = code[pc++];
        break;
      case OP_ADD:
        --sp;
        stack[sp - 1] += stack[sp];
        break;
      case OP_SUB:
        --sp;
        stack[sp - 1] -= stack[sp];
        break;
      case OP_MUL:
        --sp;
        stack[sp - 1] *= stack[sp];
        break;
      case OP_DUP:
        stack[sp] = stack[sp - 1];
        ++sp;
        break;
      case OP_SWAP: {
        u32 t = stack[sp - 1];
        stack[sp - 1] = stack[sp - 2];
        stack[sp - 2] = t;
      } break;
      case OP_JNZ: {
        u8 target = code[pc++];
        if (stack[--sp] != 0) pc = target;
      } break;
      case OP_DEC:
        stack[sp - 1] -= 1;
        break;
      case OP_XOR:
        --sp;
        stack[sp - 1] ^= stack[sp];
        break;
      case OP_SHL:
        --sp;
        stack[sp - 1] <<= (stack[sp] & 31);
        break;
      case OP_DROP:
        --sp;
        break;
      case OP_ARG:
        stack[sp++] = arg;
        break;
      default:
        return sp ? stack[sp - 1] : 0;
    }
    /* Between instructions sp is 0 to 15, so a sixteenth value on the stack would bring it back to
       0, as if empty. */
    sp &= 15;
  }
}

/* The loop computes acc = acc * 3 + 7, arg times from 1: arg 2 gives 10, then 37. The jump operand
   3 is the byte index of the first OP_SWAP and must follow any change in the bytes before it. An
   arg of 0 would wrap at OP_DEC, hence counts from 64 to 71. */
u32 kernel_interp(u32 rounds) {
  /* acc = 1; n = arg; do { acc = acc * 3 + n; acc ^= acc << 1... } while (--n) */
  static const u8 program[] = {OP_PUSH, 1, OP_ARG, /* acc n */
                               /* loop at 3 */
                               OP_SWAP, OP_PUSH, 3, OP_MUL, OP_SWAP, OP_DUP, /* n acc*3 ... */
                               OP_SWAP, OP_DROP,                             /* keep shape */
                               OP_SWAP, OP_PUSH, 7, OP_ADD, OP_SWAP,         /* acc+7 n */
                               OP_DEC, OP_DUP, OP_JNZ, 3,                    /* n-1, loop */
                               OP_DROP, OP_HALT};
  u32 acc = 0;
  for (u32 r = 0; r < rounds; ++r) acc += demo_interpret(program, 64 + (r & 7));
  return acc;
}

/* Call-heavy code: a doubly recursive function, and a loop that dispatches through the
 * method tables of a small set of objects. The callees stay out of line, in the native
 * build as in the title, so every step is a real call. */
__attribute__((noinline)) u32 demo_recurse(u32 n, u32 salt) {
  /* The differing salts keep subtrees of equal n from being the same work. demo_recurse(2, 0) is
     (1 ^ 1) + (0 ^ 2) = 2; n = 14 makes 1219 calls. */
  if (n < 2) return n ^ salt;
  return demo_recurse(n - 1, salt * 3u + 1u) + demo_recurse(n - 2, salt ^ n);
}

u32 kernel_recurse(u32 rounds) {
  u32 acc = 0;
  for (u32 r = 0; r < rounds; ++r) acc += demo_recurse(14, r);
  return acc;
}

struct demo_shape;
struct demo_shape_methods {
  u32 (*measure)(const struct demo_shape* s);
  u32 (*scale)(struct demo_shape* s, u32 by);
};
struct demo_shape {
  const struct demo_shape_methods* methods;
  u32 a, b;
};

__attribute__((noinline)) static u32 square_measure(const struct demo_shape* s) { return s->a * s->a; }
__attribute__((noinline)) static u32 square_scale(struct demo_shape* s, u32 by) { return s->a = (s->a + by) & 0xFF; }
__attribute__((noinline)) static u32 rect_measure(const struct demo_shape* s) { return s->a * s->b; }
__attribute__((noinline)) static u32 rect_scale(struct demo_shape* s, u32 by) {
  s->a = (s->a + by) & 0xFF;
  return s->b = (s->b ^ by) & 0xFF;
}
/* Equals a * a - b * b modulo 2^32, so it wraps when b is larger: a = 2, b = 5 gives -21, or
   0xFFFFFFEB. */
__attribute__((noinline)) static u32 ring_measure(const struct demo_shape* s) { return (s->a - s->b) * (s->a + s->b); }
__attribute__((noinline)) static u32 ring_scale(struct demo_shape* s, u32 by) {
  return s->b = (s->b + (by >> 1)) & 0x7F;
}

static const struct demo_shape_methods square_methods = {square_measure, square_scale};
static const struct demo_shape_methods rect_methods = {rect_measure, rect_scale};
static const struct demo_shape_methods ring_methods = {ring_measure, ring_scale};
static struct demo_shape shapes[24];

u32 kernel_dispatch(u32 rounds) {
  static const struct demo_shape_methods* const kinds[3] = {&square_methods, &rect_methods, &ring_methods};
  for (u32 i = 0; i < 24; ++i) {
    shapes[i].methods = kinds[(i * 5) % 3];
    shapes[i].a = i + 1;
    shapes[i].b = 2 * i + 3;
  }
  u32 acc = 0;
  for (u32 r = 0; r < rounds; ++r)
    for (u32 i = 0; i < 24; ++i) {
      /* 7 shares no factor with 24, so a round visits each object once, and neighbouring steps
         land on different kinds. measure runs before scale because scale changes the fields it
         reads. */
      struct demo_shape* s = &shapes[(i * 7 + r) % 24];
      acc += s->methods->measure(s);
      acc ^= s->methods->scale(s, r + i);
    }
  return acc;
}

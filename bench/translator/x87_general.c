/* x87 programs of general shape for the translator's bench, built once as a 32-bit
 * object (x87 arithmetic, no SSE) that runs both translated and as a native 32-bit
 * program: in double precision a physics step that calls small functions per particle,
 * a matrix routine, polynomial and rational evaluation that branches on compares, and
 * conversions through C casts; and a particle step in floats under a control word of
 * single precision (PC = 24 bits), which it loads itself and puts back to double
 * precision at its end, as a title's renderer does. Each kernel takes its round count
 * and returns a checksum of its results, so that both sides can be compared. No
 * library calls: square roots are the FSQRT instruction (no errno). */
typedef unsigned int u32;

#define NOINLINE __attribute__((noinline))

/* State the kernels work on, in initialised data. */
static double px[32] = {1.0}, py[32] = {2.0}, pz[32] = {3.0};
static double vx[32] = {0.5}, vy[32] = {-0.25}, vz[32] = {0.125};
static double ma[16] = {1.0}, mb[16] = {1.0}, mc[16] = {1.0};
static int ints[64] = {1};
static float floats[64] = {1.0f};

static u32 mix(u32 h, double v) {
  union {
    double d;
    u32 w[2];
  } u;
  u.d = v;
  return (h ^ u.w[0] ^ (u.w[1] * 0x9E3779B1u)) * 16777619u;
}

NOINLINE static double drag(double v, double k) { return v - k * v * (v < 0 ? -v : v); }
NOINLINE static double spring(double x, double rest) {
  const double d = x - rest;
  return d > 4.0 ? -0.5 * 4.0 : d < -4.0 ? 0.5 * 4.0 : -0.5 * d;
}
NOINLINE static double length3(double x, double y, double z) { return __builtin_sqrt(x * x + y * y + z * z); }

u32 x87_physics(u32 rounds) {
  for (int i = 0; i < 32; ++i) {
    px[i] = 0.25 * i, py[i] = 1.0 + 0.125 * i, pz[i] = -0.5 * i;
    vx[i] = 0.01 * i, vy[i] = 0.0, vz[i] = 0.02;
  }
  const double dt = 1.0 / 60.0, g = -9.81;
  for (u32 r = 0; r < rounds; ++r)
    for (int i = 0; i < 32; ++i) {
      double ax = spring(px[i], 2.0), ay = g + spring(py[i], 1.0), az = spring(pz[i], -3.0);
      vx[i] = drag(vx[i] + ax * dt, 0.01);
      vy[i] = drag(vy[i] + ay * dt, 0.01);
      vz[i] = drag(vz[i] + az * dt, 0.01);
      px[i] += vx[i] * dt;
      py[i] += vy[i] * dt;
      pz[i] += vz[i] * dt;
      if (py[i] < 0) {  // the floor bounces, losing energy
        py[i] = -py[i];
        vy[i] = -0.8 * vy[i];
      }
      const double l = length3(vx[i], vy[i], vz[i]);
      if (l > 20.0) {
        const double s = 20.0 / l;
        vx[i] *= s, vy[i] *= s, vz[i] *= s;
      }
    }
  u32 h = 2166136261u;
  for (int i = 0; i < 32; ++i) h = mix(mix(mix(h, px[i]), py[i]), pz[i]);
  return h;
}

NOINLINE static void multiply4(double* out, const double* a, const double* b) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      out[4 * i + j] = a[4 * i] * b[j] + a[4 * i + 1] * b[4 + j] + a[4 * i + 2] * b[8 + j] + a[4 * i + 3] * b[12 + j];
}
NOINLINE static double determinant3(const double* m) {
  return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) + m[2] * (m[4] * m[9] - m[5] * m[8]);
}

u32 x87_matrix(u32 rounds) {
  for (int k = 0; k < 16; ++k) {
    ma[k] = (k % 5 == 0) ? 1.0 : 0.001 * (k + 1);
    mb[k] = (k % 5 == 0) ? 0.999 : -0.0005 * k;
  }
  u32 h = 2166136261u;
  for (u32 r = 0; r < rounds; ++r) {
    multiply4(mc, ma, mb);
    const double d = determinant3(mc);
    // Renormalise so that the product stays near the identity.
    const double s = d > 1.5 || d < 0.5 ? 1.0 / d : 1.0;
    for (int k = 0; k < 16; ++k) ma[k] = mc[k] * s;
    if ((r & 63) == 0) h = mix(h, d);
  }
  for (int k = 0; k < 16; ++k) h = mix(h, ma[k]);
  return h;
}

NOINLINE static double horner(double x) {
  return ((((0.0083333 * x - 0.0416667) * x + 0.1666667) * x - 0.5) * x + 1.0) * x;
}
NOINLINE static double rational(double x) {
  const double n = 1.0 + x * (0.5 + x * 0.1), d = 1.0 - x * (0.5 - x * 0.1);
  if (d == 0) return 0;
  return n / d;
}

u32 x87_poly(u32 rounds) {
  double sum = 0, x = -3.0;
  u32 below = 0;
  const double step = 6.0 / 1024.0;
  for (u32 r = 0; r < rounds; ++r) {
    for (int k = 0; k < 1024; ++k) {
      double v;
      if (x < -1.0)
        v = rational(x);
      else if (x > 1.0)
        v = horner(1.0 / x);
      else
        v = horner(x) - rational(-x);
      if (v < sum * 1e-6) ++below;
      sum += v;
      x += step;
    }
    x = -3.0;
  }
  return mix(below, sum);
}

u32 x87_convert(u32 rounds) {
  for (int k = 0; k < 64; ++k) {
    ints[k] = (k * 7919) % 2000 - 1000;
    floats[k] = 0.37f * k - 11.0f;
  }
  u32 h = 2166136261u;
  double acc = 0;
  for (u32 r = 0; r < rounds; ++r)
    for (int k = 0; k < 64; ++k) {
      const double d = (double)floats[k] * ints[k];  // a double times an int
      const int i = (int)(d * 0.25);                 // truncating cast
      acc += (double)i + d / (ints[k] | 1);
      floats[(k + 1) & 63] = (float)(acc * 1e-6) + floats[k] * 0.5f;
      ints[(k + 3) & 63] = (int)(floats[k] * 100.0f) % 1000;
      h += (u32)i;
    }
  return mix(h, acc);
}

static float qx[64] = {1.0f}, qy[64] = {1.0f}, qvx[64] = {1.0f}, qvy[64] = {1.0f};

static u32 mixf(u32 h, float v) {
  union {
    float f;
    u32 w;
  } u;
  u.f = v;
  return (h ^ u.w) * 16777619u;
}

NOINLINE static float fdrag(float v, float k) { return v - k * v * (v < 0 ? -v : v); }
NOINLINE static float fclamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
NOINLINE static float flength(float x, float y) { return __builtin_sqrtf(x * x + y * y); }

u32 x87_particles(u32 rounds) {
  static const unsigned short single = 0x007F, twice = 0x027F;
  __asm__ volatile("fldcw %0" : : "m"(single));
  for (int i = 0; i < 64; ++i) {
    qx[i] = 0.1f * i - 3.0f, qy[i] = 0.05f * i;
    qvx[i] = 0.3f - 0.01f * i, qvy[i] = 0.0f;
  }
  const float dt = 1.0f / 60.0f, g = -9.8f;
  for (u32 r = 0; r < rounds; ++r)
    for (int i = 0; i < 64; ++i) {
      float vx = fdrag(qvx[i] - 0.5f * qx[i] * dt, 0.02f);
      float vy = fdrag(qvy[i] + g * dt, 0.02f);
      float x = qx[i] + vx * dt, y = qy[i] + vy * dt;
      if (y < 0) {  // the floor bounces, losing energy
        y = -y;
        vy = -0.7f * vy;
      }
      const float l = flength(vx, vy);
      if (l > 8.0f) {
        const float s = 8.0f / l;
        vx *= s, vy *= s;
      }
      qx[i] = fclamp(x, -10.0f, 10.0f), qy[i] = y;
      qvx[i] = vx, qvy[i] = vy;
    }
  u32 h = 2166136261u;
  for (int i = 0; i < 64; ++i) h = mixf(mixf(h, qx[i]), qy[i]);
  __asm__ volatile("fldcw %0" : : "m"(twice));
  return h;
}

/* The kernels' addresses, first in the image's read-only data, after their count. */
__attribute__((section(".rdata_cases"), used)) static const struct {
  u32 count;
  u32 (*kernels[5])(u32);
} x87_general_kernels = {5, {x87_physics, x87_matrix, x87_poly, x87_convert, x87_particles}};

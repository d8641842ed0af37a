// The host device's decoding of vertex program words, shaped for HLSL
// generation (operands by kind, one write record per unit, the inputs read),
// and a CPU interpreter of the decoded program for one vertex.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "host_vertex_programs.h"

namespace {

// Fields are given by their lowest bit, and width has to stay below 32 for the shift to be
// defined. bits(0x00600000, 21, 4) gives 3.
uint32_t bits(uint32_t word, unsigned low, unsigned width) { return (word >> low) & ((1u << width) - 1); }

// Output addresses 0..15 to output register numbers; 255 writes nothing.
constexpr int32_t kOutputs[16] = {0, 255, 255, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 255, 255, 255};
// Both -1 and 255 lie outside the 0..12 range that d3d8_vsh_interp_write tests, so a record left
// like this stores nothing.
constexpr d3d8_vsh_write kNoWrite{-1, 255, 0, 0};

// Input and constant numbers come from the instruction, not from the operand's own fields, so A, B
// and C share one input and one constant register. input_index and const_index must therefore be
// set in the instruction before this is called.
d3d8_vsh_operand operand(uint32_t source_kind, uint32_t temp, uint32_t negate, uint32_t swizzle,
                         const d3d8_vsh_instruction& in, bool relative) {
  d3d8_vsh_operand o{};
  switch (source_kind) {
    case 2:
      o.kind = D3D8_VSH_INPUT;
      o.index = int32_t(in.input_index);
      break;
    case 3:
      o.kind = D3D8_VSH_CONST;
      o.index = int32_t(in.const_index);
      o.relative = relative;
      break;
    case 1:
      o.kind = D3D8_VSH_TEMP;
      o.index = int32_t(temp);
      break;
    default:  // no source reads temporary 0
      o.kind = D3D8_VSH_TEMP;
      o.index = 0;
      break;
  }
  o.negate = uint8_t(negate);
  // x sits in the top two bits of the swizzle byte. 0x1B is 00 01 10 11, which unpacks to 0, 1, 2,
  // 3, the unchanged order.
  o.swizzle[0] = uint8_t(bits(swizzle, 6, 2));
  o.swizzle[1] = uint8_t(bits(swizzle, 4, 2));
  o.swizzle[2] = uint8_t(bits(swizzle, 2, 2));
  o.swizzle[3] = uint8_t(bits(swizzle, 0, 2));
  return o;
}

// Which of A, B, C a MAC opcode reads (bit 0 A, 1 B, 2 C).
unsigned mac_operands(uint32_t mac) {
  switch (mac) {
    case 1:
    case 13:
      return 1;
    case 2:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
      return 3;
    case 3:
      return 5;
    case 4:
      return 7;
    default:
      return 0;
  }
}

}  // namespace

// Each instruction takes four words, so words must hold 4 * count of them. Decoding stops after
// the instruction with the end bit, at count or at the array limit, whichever comes first. A count
// of 0 leaves the whole result zeroed.
void d3d8_vsh_decode(const uint32_t* words, uint32_t count, d3d8_vsh_decoded* out) {
  std::memset(out, 0, sizeof *out);
  const uint32_t n = count < d3d8_vsh_max_instructions ? count : d3d8_vsh_max_instructions;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t* w = words + 4 * i;
    d3d8_vsh_instruction& in = out->instructions[i];
    in.mac = bits(w[1], 21, 4);
    in.ilu = bits(w[1], 25, 3);
    in.const_index = bits(w[1], 13, 8);
    // The constant file has 192 registers, while eight bits reach 255; larger numbers fall back to
    // register 0.
    if (in.const_index >= 192) in.const_index = 0;
    in.input_index = bits(w[1], 9, 4);
    in.end = uint8_t(w[3] & 1);
    const bool relative = (w[3] >> 1) & 1;
    in.a = operand(bits(w[2], 26, 2), bits(w[2], 28, 4), bits(w[1], 8, 1), bits(w[1], 0, 8), in, relative);
    in.b = operand(bits(w[2], 11, 2), bits(w[2], 13, 4), bits(w[2], 25, 1), bits(w[2], 17, 8), in, relative);
    // The temporary number of C straddles two words: its high half is the bottom of w[2] and its
    // low half the top of w[3]. Halves of 2 and 1 give 2 << 2 | 1 = 9.
    in.c = operand(bits(w[3], 28, 2), bits(w[2], 0, 2) << 2 | bits(w[3], 30, 2), bits(w[2], 10, 1), bits(w[2], 2, 8),
                   in, relative);
    // The scalar unit has no operand field of its own and reads C.
    in.ilu_operand = in.c;
    in.mac_write = kNoWrite;
    in.ilu_write = kNoWrite;
    in.const_write = -1;

    // Both units share this one temporary number but have separate masks, m for the vector unit
    // and k for the scalar unit.
    const int32_t r = int32_t(bits(w[3], 20, 4));
    const uint8_t m = uint8_t(bits(w[3], 24, 4)), k = uint8_t(bits(w[3], 16, 4)), o = uint8_t(bits(w[3], 12, 4));
    const bool from_ilu = (w[3] >> 2) & 1;
    const bool has_mac = in.mac >= 1 && in.mac <= 13, has_ilu = in.ilu != 0;
    d3d8_vsh_write* output_unit = nullptr;
    if (has_mac && !has_ilu) {
      if (m) in.mac_write.temp = r, in.mac_write.temp_mask = m;
      if (o && !from_ilu) output_unit = &in.mac_write;
    } else if (!has_mac && has_ilu) {
      if (k) in.ilu_write.temp = r, in.ilu_write.temp_mask = k;
      if (o && from_ilu) output_unit = &in.ilu_write;
    } else if (has_mac && has_ilu) {
      // The scalar unit owns r1 when both run.
      if (m && r != 1) in.mac_write.temp = r, in.mac_write.temp_mask = m;
      // The scalar unit ignores r here. With r = 4, m = 0xF and k = 8, the vector unit writes all
      // of R4 and the scalar unit writes R1.x.
      if (k) in.ilu_write.temp = 1, in.ilu_write.temp_mask = k;
      // There is one output mask and one select bit, so at most one of the units drives an output.
      if (o) output_unit = from_ilu ? &in.ilu_write : &in.mac_write;
    }
    if (output_unit) {
      // Bit 11 tells whether the address names an output register or a constant. An output address
      // of 3 stays 3, while address 1 maps to 255 and leaves the record unchanged.
      if ((w[3] >> 11) & 1) {
        const int32_t reg = kOutputs[bits(w[3], 3, 4)];
        if (reg != 255) output_unit->output = reg, output_unit->output_mask = o;
      } else {
        in.const_write = int32_t(bits(w[3], 3, 8));
      }
    }

    // Operand fields hold bits even when the opcode ignores them. Counting only those that are
    // read keeps unneeded inputs out of input_mask, and so out of the generated VS_IN.
    const unsigned used = mac_operands(in.mac);
    const d3d8_vsh_operand* ops[3] = {&in.a, &in.b, &in.c};
    for (unsigned j = 0; j < 3; ++j)
      if ((used >> j & 1) && ops[j]->kind == D3D8_VSH_INPUT) out->input_mask |= uint16_t(1u << ops[j]->index);
    // The scalar unit can read C when the vector opcode does not, so it needs its own test.
    if (has_ilu && in.ilu_operand.kind == D3D8_VSH_INPUT) out->input_mask |= uint16_t(1u << in.ilu_operand.index);
    out->count = i + 1;
    if (in.end) break;
  }
}

// Output 5 is fog, of which only x is passed on by the shader. Its mask is repacked to the same
// number of leading components: w alone (1) becomes x alone (8). Other outputs keep their mask.
uint8_t d3d8_vsh_output_mask(const d3d8_vsh_write* write) {
  if (write->output != 5) return write->output_mask;
  static constexpr uint8_t kFirst[5] = {0, 8, 0xC, 0xE, 0xF};
  return kFirst[std::popcount(unsigned(write->output_mask & 0xF))];
}

// Whatever cannot be resolved, such as a constant outside the file, reads as four zeros. The
// swizzle is applied first, then the sign.
void d3d8_vsh_interp_fetch(const d3d8_vsh_operand* operand, const d3d8_vsh_interp_result* state,
                           const float inputs[16][4], const float (*constants)[4], uint32_t constant_count,
                           float out[4]) {
  static constexpr float kZero[4] = {0, 0, 0, 0};
  const float* source = kZero;
  switch (operand->kind) {
    case D3D8_VSH_TEMP:
      if (operand->index >= 0 && operand->index <= 12) source = state->temps[operand->index];
      break;
    case D3D8_VSH_INPUT:
      source = inputs[operand->index & 15];
      break;
    case D3D8_VSH_CONST: {
      int64_t index = operand->index;
      bool valid = true;
      if (operand->relative) {
        // Written as a negated range test so that NaN fails too. It has to come before the cast,
        // because converting a float that does not fit the integer type is undefined.
        if (!(state->a0 > -1024.0f && state->a0 < 1024.0f))
          valid = false;
        else
          index += int64_t(state->a0);
      }
      // The signed 64-bit sum lets a negative result be caught: register 2 with a0 = -3 gives -1
      // and reads zeros.
      if (valid && index >= 0 && index < int64_t(constant_count)) source = constants[index];
      break;
    }
  }
  for (int i = 0; i < 4; ++i) {
    float v = source[operand->swizzle[i] & 3];
    // Flipping the sign bit turns 0 into -0, and the reciprocal opcodes pick the sign of their
    // result from that.
    if (operand->negate) v = std::bit_cast<float>(std::bit_cast<uint32_t>(v) ^ 0x80000000u);
    out[i] = v;
  }
}

// Mask bits run from 8 for x down to 1 for w. Temporary 12 and output 0 are two names for the
// position, so a write to either sets bit 0 of written, and an output 0 write is mirrored into
// temps[12] for later reads.
void d3d8_vsh_interp_write(const d3d8_vsh_write* write, const float value[4], d3d8_vsh_interp_result* state) {
  if (write->temp >= 0 && write->temp <= 12 && write->temp_mask) {
    for (int i = 0; i < 4; ++i)
      if (write->temp_mask & (8 >> i)) state->temps[write->temp][i] = value[i];
    if (write->temp == 12) state->written |= 1;
  }
  if (write->output >= 0 && write->output <= 12) {
    const uint8_t mask = d3d8_vsh_output_mask(write);
    if (mask) {
      for (int i = 0; i < 4; ++i)
        if (mask & (8 >> i)) {
          state->outputs[write->output][i] = value[i];
          if (write->output == 0) state->temps[12][i] = value[i];
        }
      state->written |= uint16_t(1u << write->output);
    }
  }
}

namespace {

float dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void fill(float out[4], float v) { out[0] = out[1] = out[2] = out[3] = v; }

// Zero gives the largest finite float, with the sign of the zero.
float signed_max(float s) { return std::signbit(s) ? -FLT_MAX : FLT_MAX; }

// Opcodes 2 to 6 use only c.x and spread the result over all four components. Opcode 1 copies the
// vector and opcode 7 reads x, y and w.
void ilu(uint32_t op, const float c[4], float out[4]) {
  const float s = c[0];
  switch (op) {
    case 1:
      std::memcpy(out, c, 16);
      return;
    case 2:
      fill(out, s == 0 ? signed_max(s) : 1.0f / s);
      return;
    case 3: {
      if (s == 0) {
        fill(out, std::signbit(s) ? -18446744073709551616.0f : 18446744073709551616.0f);
        return;
      }
      const float r = 1.0f / s;
      // The magnitude is held between about 2^-64 and 2^64 and the sign is put back afterwards. An
      // s of -1e-30 gives r = -1e30, which ends as -1.8446744e19.
      const float m = std::fmin(std::fmax(std::fabs(r), 5.42101e-20f), 1.8446744e19f);
      fill(out, std::copysign(m, r));
      return;
    }
    case 4:
      fill(out, s == 0 ? FLT_MAX : 1.0f / std::sqrt(std::fabs(s)));
      return;
    case 5:
      fill(out, std::exp2(s));
      return;
    case 6:
      fill(out, s == 0 ? -FLT_MAX : std::log2(std::fabs(s)));
      return;
    case 7: {
      // An input of (0.5, 0.5, 0, 2) gives (1, 0.5, 0.25, 1). When x is not positive, the third
      // component is 0 whatever the power would be.
      const float w = std::fmin(std::fmax(c[3], -128.0f), 128.0f);
      out[0] = 1;
      out[1] = std::fmax(c[0], 0.0f);
      out[2] = c[0] > 0 ? std::pow(std::fmax(c[1], 0.0f), w) : 0.0f;
      out[3] = 1;
      return;
    }
    default:
      fill(out, 0);
  }
}

}  // namespace

void d3d8_vsh_interpret(const d3d8_vsh_decoded* program, const float inputs[16][4], const float (*constants)[4],
                        uint32_t constant_count, d3d8_vsh_interp_result* out) {
  std::memset(out, 0, sizeof *out);
  // The position starts as (0, 0, 0, 1), as oPos does in the generated shader.
  out->temps[12][3] = 1;
  for (uint32_t i = 0; i < program->count && i < d3d8_vsh_max_instructions; ++i) {
    const d3d8_vsh_instruction& in = program->instructions[i];
    // Both units read all their operands before either writes.
    float a[4], b[4], c[4], scalar_in[4];
    d3d8_vsh_interp_fetch(&in.a, out, inputs, constants, constant_count, a);
    d3d8_vsh_interp_fetch(&in.b, out, inputs, constants, constant_count, b);
    d3d8_vsh_interp_fetch(&in.c, out, inputs, constants, constant_count, c);
    d3d8_vsh_interp_fetch(&in.ilu_operand, out, inputs, constants, constant_count, scalar_in);
    float mac[4] = {0, 0, 0, 0}, scalar[4];
    bool mac_writes = true;
    switch (in.mac) {
      case 1:
        std::memcpy(mac, a, 16);
        break;
      case 2:
        for (int j = 0; j < 4; ++j) mac[j] = a[j] * b[j];
        break;
      case 3:
        for (int j = 0; j < 4; ++j) mac[j] = a[j] + c[j];
        break;
      case 4:
        for (int j = 0; j < 4; ++j) mac[j] = a[j] * b[j] + c[j];
        break;
      case 5:
        fill(mac, dot3(a, b));
        break;
      case 6:
        // Same as a four-component dot product with a.w taken as 1.
        fill(mac, dot3(a, b) + b[3]);
        break;
      case 7:
        fill(mac, dot3(a, b) + a[3] * b[3]);
        break;
      case 8:
        mac[0] = 1, mac[1] = a[1] * b[1], mac[2] = a[2], mac[3] = b[3];
        break;
      case 9:
        for (int j = 0; j < 4; ++j) mac[j] = std::fmin(a[j], b[j]);
        break;
      case 10:
        for (int j = 0; j < 4; ++j) mac[j] = std::fmax(a[j], b[j]);
        break;
      case 11:
        for (int j = 0; j < 4; ++j) mac[j] = a[j] < b[j] ? 1.0f : 0.0f;
        break;
      case 12:
        for (int j = 0; j < 4; ++j) mac[j] = a[j] >= b[j] ? 1.0f : 0.0f;
        break;
      case 13:
        // Flooring sends -1.5 to -2, where a cast would give -1. The operands were fetched above,
        // so a scalar operation paired with this one still used the old a0.
        out->a0 = std::floor(a[0]);
        mac_writes = false;
        break;
      default:
        mac_writes = false;
        break;
    }
    if (in.ilu) ilu(in.ilu, scalar_in, scalar);
    // The order matters when the vector unit writes temporary 12 and the scalar unit writes output
    // 0: both land in temps[12], and the scalar value stays.
    if (mac_writes) d3d8_vsh_interp_write(&in.mac_write, mac, out);
    if (in.ilu) d3d8_vsh_interp_write(&in.ilu_write, scalar, out);
    if (in.end) break;
  }
  // Writes to temporary 12 do not touch outputs[0], so the position is copied over once at the
  // end.
  std::memcpy(out->outputs[0], out->temps[12], 16);
}

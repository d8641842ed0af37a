// The REP string loops of the generated-code contract where their element addresses
// wrap past 0 or 2^32, against the Unicorn emulator running the same instruction over
// the same two pages at each end of the address space: registers, both pages, and the
// flags the scans and compares leave.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/stop_report.h"
#include "runtime/generated/generated_abi.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr uint32_t low_end = 0x00000000u, high_end = 0xFFFFE000u, span = 0x2000u;
constexpr uint32_t code_address = 0x00100000u;

enum class Op { movs, stos, lods, scas, cmps };

struct WrapCase {
  const char* name;
  Op op;
  int size;
  bool down;
  uint8_t prefix;  // 0xF3 REP/REPE, 0xF2 REPNE
  uint32_t esi, edi, ecx, eax;
  // Bytes put in place before the run (the rest is a pattern).
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
};

// Addresses 4 KiB apart hold the same byte, so that a compare can meet equal elements
// on both sides of the wrap.
uint8_t pattern(uint32_t a) { return (uint8_t)((a & 0xFFFu) * 7 + 1); }

const WrapCase cases[] = {
    {"stosd up past 2^32", Op::stos, 4, false, 0xF3, 0, 0xFFFFFFF8u, 5, 0x11223344u, {}},
    {"stosb up from the last byte", Op::stos, 1, false, 0xF3, 0, 0xFFFFFFFFu, 3, 0xA5u, {}},
    {"stosw down past 0", Op::stos, 2, true, 0xF3, 0, 0x00000002u, 4, 0xBEEFu, {}},
    {"stosb down from 0", Op::stos, 1, true, 0xF3, 0, 0, 3, 0x5Au, {}},
    {"movsd up, source past 2^32", Op::movs, 4, false, 0xF3, 0xFFFFFFF4u, 0x00000100u, 6, 0, {}},
    {"movsd up, destination past 2^32", Op::movs, 4, false, 0xF3, 0x00000200u, 0xFFFFFFF0u, 7, 0, {}},
    {"movsb up onto itself past 2^32", Op::movs, 1, false, 0xF3, 0xFFFFFFFEu, 0xFFFFFFFFu, 5, 0, {}},
    {"movsw down past 0", Op::movs, 2, true, 0xF3, 0x00000004u, 0xFFFFFF00u, 6, 0, {}},
    {"movsd down, both past 0", Op::movs, 4, true, 0xF3, 0x00000008u, 0x0000000Cu, 5, 0, {}},
    {"lodsw up past 2^32", Op::lods, 2, false, 0xF3, 0xFFFFFFFCu, 0, 4, 0x12345678u, {}},
    {"lodsb down past 0", Op::lods, 1, true, 0xF3, 0x00000001u, 0, 4, 0x12345678u, {}},
    {"repne scasb up finds past 2^32", Op::scas, 1, false, 0xF2, 0, 0xFFFFFFFAu, 0xFFFFFFFFu, 0, {{0x00000003u, 0}}},
    {"repne scasd down, count ends past 0", Op::scas, 4, true, 0xF2, 0, 0x00000008u, 6, 0x01010101u, {}},
    {"repe scasw up ends past 2^32",
     Op::scas,
     2,
     false,
     0xF3,
     0,
     0xFFFFFFFCu,
     8,
     0x7777u,
     {{0xFFFFFFFCu, 0x77}, {0xFFFFFFFDu, 0x77}, {0xFFFFFFFEu, 0x77}, {0xFFFFFFFFu, 0x77}, {0, 0x77}, {1, 0x77}}},
    {"repe cmpsb up, equal across 2^32",
     Op::cmps,
     1,
     false,
     0xF3,
     0xFFFFFFFEu,
     0x00000040u,
     4,
     0,
     {{0xFFFFFFFEu, 9}, {0xFFFFFFFFu, 8}, {0, 7}, {1, 6}, {0x40, 9}, {0x41, 8}, {0x42, 7}, {0x43, 6}}},
    {"repe cmpsd down, differs past 0",
     Op::cmps,
     4,
     true,
     0xF3,
     0x00000004u,
     0xFFFFF004u,
     5,
     0,
     {{4, 1}, {0xFFFFF004u, 1}, {0, 2}, {0xFFFFF000u, 2}, {0xFFFFFFFCu, 3}, {0xFFFFEFFCu, 4}}},
    {"repne cmpsw up, no element equal", Op::cmps, 2, false, 0xF2, 0xFFFFFFFAu, 0xFFFFFFF0u, 7, 0, {}},
};

uint8_t opcode(const WrapCase& c) {
  const uint8_t base[] = {0xA4, 0xAA, 0xAC, 0xAE, 0xA6};  // byte forms of movs, stos, lods, scas, cmps
  return (uint8_t)(base[(int)c.op] + (c.size == 1 ? 0 : 1));
}

struct Outcome {
  uint32_t esi, edi, ecx, eax;
  bool cf, zf, sf, of;
  std::vector<uint8_t> low, high;
};

// The guest pages, the same before each run on both sides.
void fill_pages(uint8_t* low, uint8_t* high, const WrapCase& c) {
  for (uint32_t i = 0; i < span; ++i) low[i] = pattern(low_end + i), high[i] = pattern(high_end + i);
  for (auto [a, v] : c.bytes) (a >= high_end ? high[a - high_end] : low[a - low_end]) = v;
}

// The flags before a run: all of CF, ZF, SF and OF clear, so that the compare's are seen.
constexpr uint32_t flags_before = 0x2;

template <int S>
void run_helper(const WrapCase& c, Outcome& o) {
  unsigned char* gm = pilot_guest_memory_base;
  plov_flags f{};
  uint32_t esi = c.esi, edi = c.edi, ecx = c.ecx, eax = c.eax;
  const bool while_equal = c.prefix == 0xF3;
  switch (c.op) {
    case Op::movs:
      plov_rep_movs<S>(gm, esi, edi, ecx, c.down);
      break;
    case Op::stos:
      plov_rep_stos<S>(gm, edi, ecx, eax & plov_mask<S * 8>, c.down);
      break;
    case Op::lods:
      plov_rep_lods<S>(gm, esi, ecx, eax, c.down);
      break;
    case Op::scas:
      plov_rep_scas<S>(f, gm, edi, ecx, eax, c.down, while_equal);
      break;
    case Op::cmps:
      plov_rep_cmps<S>(f, gm, esi, edi, ecx, c.down, while_equal);
      break;
  }
  o.esi = esi, o.edi = edi, o.ecx = ecx, o.eax = eax;
  o.cf = f.cf, o.zf = f.zf, o.sf = f.sf, o.of = f.of;
}

Outcome translated(const WrapCase& c) {
  Outcome o;
  fill_pages(pilot_guest_ptr(low_end), pilot_guest_ptr(high_end), c);
  if (c.size == 1) run_helper<1>(c, o);
  if (c.size == 2) run_helper<2>(c, o);
  if (c.size == 4) run_helper<4>(c, o);
  o.low.assign(pilot_guest_ptr(low_end), pilot_guest_ptr(low_end) + span);
  o.high.assign(pilot_guest_ptr(high_end), pilot_guest_ptr(high_end) + span);
  return o;
}

Outcome emulated(const WrapCase& c, std::string* error) {
  Outcome o;
  uc_engine* uc = nullptr;
  if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc) != UC_ERR_OK) {
    *error = "unicorn does not open";
    return o;
  }
  uc_mem_map(uc, low_end, span, UC_PROT_ALL);
  uc_mem_map(uc, high_end, span, UC_PROT_ALL);
  uc_mem_map(uc, code_address, 0x1000, UC_PROT_ALL);
  std::vector<uint8_t> low(span), high(span);
  fill_pages(low.data(), high.data(), c);
  uc_mem_write(uc, low_end, low.data(), span);
  uc_mem_write(uc, high_end, high.data(), span);
  std::vector<uint8_t> code;
  if (c.size == 2) code.push_back(0x66);
  code.push_back(c.prefix);
  code.push_back(opcode(c));
  uc_mem_write(uc, code_address, code.data(), code.size());
  uint32_t eflags = flags_before | (c.down ? 0x400u : 0);
  uint32_t esi = c.esi, edi = c.edi, ecx = c.ecx, eax = c.eax;
  uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
  uc_reg_write(uc, UC_X86_REG_ESI, &esi);
  uc_reg_write(uc, UC_X86_REG_EDI, &edi);
  uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
  uc_reg_write(uc, UC_X86_REG_EAX, &eax);
  const uc_err e = uc_emu_start(uc, code_address, code_address + code.size(), 0, 0);
  if (e != UC_ERR_OK) *error = uc_strerror(e);
  uc_reg_read(uc, UC_X86_REG_EFLAGS, &eflags);
  uc_reg_read(uc, UC_X86_REG_ESI, &o.esi);
  uc_reg_read(uc, UC_X86_REG_EDI, &o.edi);
  uc_reg_read(uc, UC_X86_REG_ECX, &o.ecx);
  uc_reg_read(uc, UC_X86_REG_EAX, &o.eax);
  o.cf = eflags & 0x1, o.zf = eflags & 0x40, o.sf = eflags & 0x80, o.of = eflags & 0x800;
  o.low.resize(span);
  o.high.resize(span);
  uc_mem_read(uc, low_end, o.low.data(), span);
  uc_mem_read(uc, high_end, o.high.data(), span);
  uc_close(uc);
  return o;
}

std::string first_byte_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t base) {
  for (uint32_t i = 0; i < span; ++i)
    if (a[i] != b[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "byte %08x: translated %02x, emulated %02x", base + i, a[i], b[i]);
      return text;
    }
  return "";
}

TEST(StringWrap, LoopsWrapTheirAddressesAsTheEmulatorDoes) {
  plov_rig_reserve();
  plov_rig_commit(low_end, span);
  plov_rig_commit(high_end, span);
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const Outcome e = emulated(c, &error);
    ASSERT_EQ(error, "");
    const Outcome t = translated(c);
    EXPECT_EQ(t.esi, e.esi);
    EXPECT_EQ(t.edi, e.edi);
    EXPECT_EQ(t.ecx, e.ecx);
    EXPECT_EQ(t.eax, e.eax);
    if (c.op == Op::scas || c.op == Op::cmps) {
      EXPECT_EQ(t.zf, e.zf);
      EXPECT_EQ(t.cf, e.cf);
      EXPECT_EQ(t.sf, e.sf);
      EXPECT_EQ(t.of, e.of);
    }
    EXPECT_EQ(first_byte_difference(t.low, e.low, low_end), "");
    EXPECT_EQ(first_byte_difference(t.high, e.high, high_end), "");
  }
}

// A REP MOVSD whose count's bytes pass 4 GiB (0x40000001 words: 4 bytes in 32 bits) is
// no block copy of 4 bytes: it copies word by word, as the guest CPU does, until it
// reaches memory that is not there, and that fault is reported.
void copy_count_past_4_gib() {
  plov_rig_reserve();
  plov_rig_commit(0x00400000u, 0x1000);
  plov_rig_commit(0x00500000u, 0x1000);
  pilot_install_fault_handlers();
  uint32_t esi = 0x00400000u, edi = 0x00500000u, ecx = 0x40000001u;
  plov_rep_movs<4>(pilot_guest_memory_base, esi, edi, ecx, false);
}

TEST(StringWrapDeath, ACopyWhoseBytesPass4GiBRunsIntoTheFault) {
  plov_rig_use_threadsafe_death_tests();
  PLOV_EXPECT_FAULT_STOP(copy_count_past_4_gib(), 11);
}

}  // namespace

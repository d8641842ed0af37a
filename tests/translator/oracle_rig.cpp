/*
 * Runs one guest function as translated code in this process, under Unicorn and, on request, on
 * the real CPU, then reports the first place where the results differ. oracle_load comes first: it
 * fills guest memory, binds the generated functions, opens the emulator and records the ranges
 * that the later steps walk. oracle_run then pushes the writable guest memory to the other sides,
 * starts each from the same registers and collects the outcomes, which oracle_difference turns
 * into one message. Guest memory keeps what a run wrote until oracle_reset_memory puts the
 * compared ranges back.
 */
#include "oracle_rig.h"

#include "oracle_native.h"

#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <xmmintrin.h>

#include <cstring>
#include <iterator>
#include <map>
#include <random>

#include "runtime/core/guest_context.h"
#include "runtime/core/support_services.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/generated_abi.h"
#include "tests/support/guest_rig.h"

namespace {

constexpr uint32_t return_address = 0x00001000u;  // Unicorn stops when it gets here
constexpr uint32_t gdt_address = 0x00003000u;
// Arguments and the return address are pushed downward from here: with two arguments the function
// starts with esp at 0x7000FEF4.
constexpr uint32_t call_esp = 0x7000FF00u;

// `initial` is the content at registration time. It serves to restore the range; the comparison
// itself sets the translated side's final bytes against the emulator's.
struct range {
  uint32_t address, size;
  std::vector<uint8_t> initial;
};

uc_engine* uc = nullptr;
// Checked after each run and restored by oracle_reset_memory. The stack is left out, since
// oracle_run checks just its live part.
std::vector<range> compared;
// Filled by uc_map, so that oracle_use_real_cpu can give the helper the same layout.
std::vector<std::pair<uint32_t, uint32_t>> mapped;
std::vector<std::pair<uint32_t, uint32_t>> writable;  // data sections, the processor block, the stack
bool real_cpu_ready = false;

uint32_t page_down(uint32_t a) { return a & ~0xFFFu; }
// The 64-bit parameter keeps the addition from wrapping near 4 GiB. 0x12345 becomes 0x13000, while
// an aligned 0x12000 stays as it is.
uint32_t page_up(uint64_t a) { return (uint32_t)((a + 0xFFF) & ~0xFFFull); }

// Stand-in kernel services, the same on both sides.
void kernel_effect(uint32_t ordinal, uint32_t esp, uint32_t* eax, bool native) {
  // The emulator has its own copy of guest memory, so a service must read and write the copy of
  // the side that called it.
  auto rd = [&](uint32_t a) {
    uint32_t v = 0;
    if (native)
      std::memcpy(&v, pilot_guest_ptr(a), 4);
    else
      uc_mem_read(uc, a, &v, 4);
    return v;
  };
  auto wr = [&](uint32_t a, const void* p, size_t n) {
    if (native)
      std::memcpy(pilot_guest_ptr(a), p, n);
    else
      uc_mem_write(uc, a, p, n);
  };
  // esp still points at the return address, so the argument is at esp + 4. Here it is a pointer to
  // eight bytes, which get a fixed time so that both sides store the same value.
  if (ordinal == 128) {
    uint64_t t = oracle_system_time;
    wr(rd(esp + 4), &t, 8);
  } else if (ordinal == 301) {
    *eax = (rd(esp + 4) & 0xFFFF) + 7;
  } else if (ordinal == 1000 && native && oracle_kernel_1000) {
    oracle_kernel_1000();
  }
}

// The esp adjustment has to match the RET 4 in the emulator's thunks, or esp would differ after a
// kernel call.
void native_kernel_entry() {
  uint32_t ordinal = pilot_guest_ctx.kernel_ordinal;
  kernel_effect(ordinal, pilot_guest_ctx.esp, &pilot_guest_ctx.eax, true);
  pilot_guest_ctx.esp += 8;  // return address and the one argument
}

// The hook fires before the RET in the slot executes, so esp still points at the return address.
// The slot gives the ordinal: 0xFE000200 is 0x200 / 4 = 128. eax is read first because a service
// that sets no result must write back the old value.
void uc_kernel_hook(uc_engine* engine, uint64_t address, uint32_t, void*) {
  uint32_t esp = 0, eax = 0;
  uc_reg_read(engine, UC_X86_REG_ESP, &esp);
  uc_reg_read(engine, UC_X86_REG_EAX, &eax);
  kernel_effect((uint32_t)(address - 0xFE000000u) / 4, esp, &eax, false);
  uc_reg_write(engine, UC_X86_REG_EAX, &eax);
}

// Unicorn takes only 4 KiB aligned addresses and sizes. ASSERT_EQ leaves with a plain return, so
// this function has to stay void.
void uc_map(uint32_t address, uint32_t size) {
  ASSERT_EQ(uc_mem_map(uc, address, size, UC_PROT_ALL), UC_ERR_OK) << std::hex << address;
  mapped.push_back({address, size});
}

void copy_to_emulator(uint32_t address, uint32_t size) {
  ASSERT_EQ(uc_mem_write(uc, address, pilot_guest_ptr(address), size), UC_ERR_OK);
}

// Packs a segment descriptor, whose base is stored in two pieces: for 0x12345678, 0x345678 goes to
// bits 16-39 and 0x12 to bits 56-63. The 0xC flags select 32-bit operation and a limit counted in
// 4 KiB pages, so the limit 0xFFFFF covers all 4 GiB.
uint64_t descriptor(uint32_t base, uint32_t access) {
  uint64_t limit = 0xFFFFF;
  return (limit & 0xFFFF) | ((uint64_t)(base & 0xFFFFFF) << 16) | ((uint64_t)access << 40) |
         (((limit >> 16) & 0xF) << 48) | (0xCull << 52) | ((uint64_t)(base >> 24) << 56);
}

void set_fs_base(uint32_t base) {
  // Flat ring-0 stack segment at GDT index 2 and, at index 3, a data segment whose
  // base is the processor block; the emulator then resolves FS-relative operands.
  uint64_t gdt[4] = {0, 0, descriptor(0, 0x92), descriptor(base, 0xF2)};
  // The table and GDTR must be in place before SS and FS are written, because loading a selector
  // reads its descriptor.
  uc_mem_write(uc, gdt_address, gdt, sizeof gdt);
  uc_x86_mmr gdtr{};
  gdtr.base = gdt_address;
  gdtr.limit = sizeof gdt - 1;
  uc_reg_write(uc, UC_X86_REG_GDTR, &gdtr);
  // Selector 0x10, with privilege level 0: a stack segment's level must equal both its
  // descriptor's and the CPU's.
  uint32_t stack_selector = 2 << 3;
  uc_reg_write(uc, UC_X86_REG_SS, &stack_selector);
  uint32_t selector = (3 << 3) | 3;
  uc_reg_write(uc, UC_X86_REG_FS, &selector);
}

}  // namespace

// On failure the test is marked failed and an empty image comes back, so the caller still has to
// stop before loading it.
plov::xbe::Image oracle_read_image(const std::string& path) {
  std::string error;
  auto image = plov::xbe::read_file(path, &error);
  if (!image) ADD_FAILURE() << path << ": " << error;
  return image ? *image : plov::xbe::Image{};
}

// Call this once the range holds its starting content, since the snapshot is taken here.
void oracle_compare_range(uint32_t address, uint32_t size) {
  range r{address, size, {}};
  r.initial.assign(pilot_guest_ptr(address), pilot_guest_ptr(address) + size);
  compared.push_back(std::move(r));
}

void oracle_load(const plov::xbe::Image& image, const title_function_row* rows, size_t row_count,
                 const title_reg_entry_row* reg_rows, size_t reg_row_count) {
  plov_rig_reserve();
  uint32_t lo = page_down(image.base_address);
  uint32_t hi = page_up((uint64_t)image.base_address + image.size_of_image);
  plov_rig_commit(lo, hi - lo);
  std::memcpy(pilot_guest_ptr(image.base_address), image.file.data(), image.size_of_headers);
  for (const auto& s : image.sections) {
    // Clearing the full virtual size first leaves zeros in the part that has no bytes in the file.
    std::memset(pilot_guest_ptr(s.virtual_address), 0, s.virtual_size);
    std::memcpy(pilot_guest_ptr(s.virtual_address), image.file.data() + s.raw_address, s.raw_size);
    // Executable sections stay off this list, so they are neither refreshed before a run nor
    // compared after it.
    if (!(s.flags & plov::xbe::section_executable)) writable.push_back({s.virtual_address, s.virtual_size});
  }
  writable.push_back({PILOT_BOOT_PCR, 0x4000});
  writable.push_back({PILOT_BOOT_STACK, PILOT_BOOT_STACK_BYTES});
  // Kernel import slots hold their thunk addresses, as the loader binds them.
  for (const auto& k : image.kernel_imports) pilot_guest_write_u32(k.slot_address, 0xFE000000u + 4 * k.ordinal);
  pilot_guest_build_bootstrap_context(image.tls_address);
  pilot_code_range_low = image.code_low();
  pilot_code_range_high = image.code_high();
  ASSERT_EQ(title_function_table_bind(rows, row_count), 1);
  if (reg_row_count) ASSERT_EQ(title_reg_entries_bind(reg_rows, reg_row_count), 1);
  title_function_table_build();
  pilot_set_kernel_entry(native_kernel_entry);

  // The CPU model is set straight after opening, because Unicorn accepts it only before the engine
  // is initialised by its first real use.
  ASSERT_EQ(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), UC_ERR_OK);
  // The guest's CPU: REP BSF and REP BSR are BSF and BSR, the hint space is NOPs.
  ASSERT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_X86_PENTIUM3), UC_ERR_OK);
  uc_map(0, 0x4000);  // return address page and GDT
  uc_map(lo, hi - lo);
  uc_map(PILOT_BOOT_STACK, PILOT_BOOT_STACK_BYTES);
  uc_map(PILOT_BOOT_PCR, PILOT_BOOT_PCR_BYTES);
  uc_map(0xFE000000u, 0x1000);
  // Each thunk slot returns as a one-argument stdcall service: RET 4.
  std::vector<uint8_t> thunks(0x1000);
  // C2 04 00 is RET 4 and the NOP pads it to four bytes, the spacing used for the import slots
  // above. The page holds 1024 slots, so ordinals up to 1023 fit.
  for (uint32_t i = 0; i < 0x1000; i += 4) {
    thunks[i] = 0xC2;
    thunks[i + 1] = 4;
    thunks[i + 2] = 0;
    thunks[i + 3] = 0x90;
  }
  uc_mem_write(uc, 0xFE000000u, thunks.data(), thunks.size());
  uc_hook hook;
  uc_hook_add(uc, &hook, UC_HOOK_CODE, (void*)uc_kernel_hook, nullptr, 0xFE000000u, 0xFE000FFFu);
  // Needs the low pages mapped, as the GDT is written there, and takes the base from the context
  // built above.
  set_fs_base(pilot_guest_ctx.fs_base);

  // Code is copied once; the sections that programs may write are compared and copied
  // to the emulator before every run.
  copy_to_emulator(lo, hi - lo);
  // The emulator decodes F3 0F BC and F3 0F BD as TZCNT and LZCNT whatever CPU model
  // it is given; the guest CPU ignores the prefix and runs BSF and BSR. In the
  // emulator's copy of the code that prefix becomes a DS override, which the flat
  // segments make a no-op, so that it computes what the guest CPU computes.
  for (const auto& sec : image.sections) {
    if (!(sec.flags & plov::xbe::section_executable)) continue;
    const uint8_t* code = pilot_guest_ptr(sec.virtual_address);
    // Writing the bound as k + 2 keeps sections shorter than three bytes out of the loop without
    // an unsigned underflow.
    for (uint32_t k = 0; k + 2 < sec.virtual_size; ++k)
      if (code[k] == 0xF3 && code[k + 1] == 0x0F && (code[k + 2] == 0xBC || code[k + 2] == 0xBD)) {
        const uint8_t ds = 0x3E;
        // This must follow the copy of the whole image, which would undo it. Later runs leave it
        // in place because they copy just the writable ranges.
        ASSERT_EQ(uc_mem_write(uc, sec.virtual_address + k, &ds, 1), UC_ERR_OK);
      }
  }
  for (auto [a, size] : writable)
    if (a != PILOT_BOOT_STACK) oracle_compare_range(a, size);
}

// Call after oracle_load, which fills `mapped`. Once it has succeeded, further calls return at
// once; after a failure the next call starts again from the first range.
bool oracle_use_real_cpu(const std::string& helper) {
  if (real_cpu_ready) return true;
  // The low pages and the thunk page are set up for the emulator alone, so the helper is not asked
  // to map them.
  for (auto [a, size] : mapped)
    if (a != 0 && a != 0xFE000000u && !native_cpu_map(helper, a, size)) return false;
  real_cpu_ready = true;
  return true;
}

// An empty result means agreement. Errors come first, then memory, then registers, so a run that
// broke off is not reported as a mere register mismatch.
std::string oracle_difference(const oracle_outcome& o, bool real) {
  if (!real && !o.emulator_error.empty()) return o.emulator_error;
  if (real && !o.real_ran) return "the real CPU did not run";
  const std::string& memory = real ? o.real_difference : o.memory_difference;
  if (!memory.empty()) return memory;
  // Walks the structure as an array of eight words, so its fields must stay adjacent and in the
  // order of `names`.
  const uint32_t* n = &o.native.eax;
  const uint32_t* e = real ? &o.real.eax : &o.emulated.eax;
  const char* names[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
  for (int r = 0; r < 8; ++r)
    if (n[r] != e[r]) {
      char b[96];
      std::snprintf(b, sizeof b, "%s: translated %08x, %s %08x", names[r], n[r], real ? "real CPU" : "emulated", e[r]);
      return b;
    }
  // Vector registers are checked against the real CPU alone; oracle_run does not load them into
  // the emulator.
  if (real && o.vectors_ran) {
    const oracle_vectors &t = o.native_vectors, &c = o.real_vectors;
    char b[160];
    // Lanes are compared as bits, so a different NaN payload or the sign of a zero counts as a
    // difference.
    for (int r = 0; r < 8; ++r)
      if (std::memcmp(t.xmm[r], c.xmm[r], 16) != 0) {
        uint32_t x[4], y[4];
        std::memcpy(x, t.xmm[r], 16);
        std::memcpy(y, c.xmm[r], 16);
        std::snprintf(b, sizeof b, "xmm%d: translated %08x %08x %08x %08x, real CPU %08x %08x %08x %08x", r, x[3], x[2],
                      x[1], x[0], y[3], y[2], y[1], y[0]);
        return b;
      }
    for (int r = 0; r < 8; ++r)
      if (t.mmx[r] != c.mmx[r]) {
        std::snprintf(b, sizeof b, "mm%d: translated %016llx, real CPU %016llx", r, (unsigned long long)t.mmx[r],
                      (unsigned long long)c.mmx[r]);
        return b;
      }
    // The low six bits are sticky exception flags and are ignored: 0x1F80 and 0x1FA0 count as
    // equal. Rounding mode and exception masks must match.
    if ((t.mxcsr & ~0x3Fu) != (c.mxcsr & ~0x3Fu)) {
      std::snprintf(b, sizeof b, "mxcsr: translated %08x, real CPU %08x", t.mxcsr, c.mxcsr);
      return b;
    }
  }
  return "";
}

// Restores the translated side only; the emulator receives the writable ranges at the start of the
// next oracle_run. Without this call a program starts from what the previous one left.
void oracle_reset_memory() {
  for (const range& r : compared) std::memcpy(pilot_guest_ptr(r.address), r.initial.data(), r.size);
}

oracle_outcome oracle_run(uint32_t guest_address, const oracle_registers& in, const std::vector<uint32_t>& arguments,
                          bool real_cpu, const oracle_vectors* vectors) {
  oracle_outcome out;
  // Guest stack: arguments, then the return address.
  uint32_t esp = call_esp;
  // Pushes the last argument first, so arguments[0] ends up at esp + 4. Testing before the
  // decrement lets the unsigned index stop at zero.
  for (size_t i = arguments.size(); i-- > 0;) {
    esp -= 4;
    pilot_guest_write_u32(esp, arguments[i]);
  }
  esp -= 4;
  pilot_guest_write_u32(esp, return_address);

  // Same memory on both sides before the run.
  for (auto [a, size] : writable) copy_to_emulator(a, size);

  // The real CPU starts from the same memory.
  std::vector<native_range> before;
  // Has to be saved before fn() runs, because the translated code changes guest memory in place.
  if (real_cpu && real_cpu_ready)
    for (auto [a, size] : writable)
      before.push_back({a, std::vector<uint8_t>(pilot_guest_ptr(a), pilot_guest_ptr(a) + size)});

  pilot_guest_context& c = pilot_guest_ctx;
  c.eax = in.eax;
  c.ecx = in.ecx;
  c.edx = in.edx;
  c.ebx = in.ebx;
  c.esi = in.esi;
  c.edi = in.edi;
  c.ebp = in.ebp;
  c.ebp_frame = in.ebp;
  c.esp = esp;
  // Matches the EFLAGS value given to the emulator below, where the direction flag is clear too.
  c.direction_flag = 0;
  pilot_host_function fn = title_function_lookup(guest_address);
  if (!fn) {
    out.emulator_error = "no generated function at the entry";
    return out;
  }
  if (vectors) {
    for (unsigned i = 0; i < 8; ++i) {
      std::memcpy(pilot_ctx_xmm(c, i), vectors->xmm[i], 16);
      pilot_ctx_mmx(c, i) = vectors->mmx[i];
    }
    // The generated code runs under the host thread's own SSE register: the rig sets
    // the rounding the program is compared under there, and puts the default back.
    const uint32_t host_mxcsr = _mm_getcsr();
    _mm_setcsr(vectors->mxcsr);
    fn();
    // Read before the host value returns, so that changes the program made to the register are
    // captured.
    out.native_vectors.mxcsr = _mm_getcsr();
    _mm_setcsr(host_mxcsr);
    for (unsigned i = 0; i < 8; ++i) {
      std::memcpy(out.native_vectors.xmm[i], pilot_ctx_xmm(c, i), 16);
      out.native_vectors.mmx[i] = pilot_ctx_mmx(c, i);
    }
  } else {
    fn();
  }
  out.native = {c.eax, c.ecx, c.edx, c.ebx, c.esp, c.ebp, c.esi, c.edi};

  // Built again from `in` and the entry esp, since the context now holds the translated code's
  // results.
  uint32_t regs[8] = {in.eax, in.ecx, in.edx, in.ebx, esp, in.ebp, in.esi, in.edi};
  int ids[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
  for (int i = 0; i < 8; ++i) uc_reg_write(uc, ids[i], &regs[i]);
  // Interrupt flag plus the bit that always reads as one; the arithmetic flags start clear.
  uint32_t eflags = 0x202;
  uc_reg_write(uc, UC_X86_REG_EFLAGS, &eflags);
  // No time limit, but at most 200 million instructions, so an endless loop still ends the run.
  uc_err err = uc_emu_start(uc, guest_address, return_address, 0, 200000000);
  if (err != UC_ERR_OK) {
    uint32_t eip = 0, sp = 0;
    uc_reg_read(uc, UC_X86_REG_EIP, &eip);
    uc_reg_read(uc, UC_X86_REG_ESP, &sp);
    char b[128];
    std::snprintf(b, sizeof b, "unicorn: %s at eip %08x esp %08x", uc_strerror(err), eip, sp);
    out.emulator_error = b;
  }
  uint32_t stopped_at = 0;
  uc_reg_read(uc, UC_X86_REG_EIP, &stopped_at);
  // Reaching the instruction limit also returns UC_ERR_OK; only the stop address tells it from a
  // normal return.
  if (err == UC_ERR_OK && stopped_at != return_address) {
    char b[96];
    std::snprintf(b, sizeof b, "unicorn: instruction limit reached at eip %08x", stopped_at);
    out.emulator_error = b;
  }
  for (int i = 0; i < 8; ++i) uc_reg_read(uc, ids[i], &regs[i]);
  out.emulated = {regs[0], regs[1], regs[2], regs[3], regs[4], regs[5], regs[6], regs[7]};

  // Compare the image, the processor block and the live stack above the final esp.
  std::vector<std::pair<uint32_t, uint32_t>> spans;
  for (const range& r : compared) spans.push_back({r.address, r.size});
  // The lower of the two esp values covers whatever is live on either side. Bytes below it are
  // leftovers of finished calls and may differ. An esp outside the stack adds no span.
  uint32_t live = std::min(out.native.esp, out.emulated.esp);
  if (live >= PILOT_BOOT_STACK && live < PILOT_BOOT_STACK + PILOT_BOOT_STACK_BYTES)
    spans.push_back({live, PILOT_BOOT_STACK + PILOT_BOOT_STACK_BYTES - live});
  // Done before the emulator comparison, whose early return at the first difference would
  // otherwise skip the real CPU.
  if (real_cpu && real_cpu_ready) {
    oracle_registers start = in;
    start.esp = esp;
    native_outcome r = native_cpu_run(guest_address, start, pilot_guest_ctx.fs_base, std::move(before), vectors);
    out.real_ran = r.error.empty();
    out.real = r.registers;
    out.vectors_ran = vectors != nullptr;
    out.real_vectors = r.vectors;
    // A helper error takes the place of a difference and also keeps the byte loop below from
    // running.
    out.real_difference = r.error;
    for (const native_range& n : r.ranges) {
      uint32_t from = n.address;
      // As with the emulator, stack bytes below the lower final esp are not compared.
      if (n.address == PILOT_BOOT_STACK) from = std::max(n.address, std::min(out.native.esp, r.registers.esp));
      for (uint32_t a = from; a < n.address + n.bytes.size() && out.real_difference.empty(); ++a)
        if (*pilot_guest_ptr(a) != n.bytes[a - n.address]) {
          char b[160];
          std::snprintf(b, sizeof b, "guest %08x: translated %02x, real CPU %02x", a, *pilot_guest_ptr(a),
                        n.bytes[a - n.address]);
          out.real_difference = b;
        }
    }
  }
  std::vector<uint8_t> emu;
  for (auto [a, size] : spans) {
    emu.resize(size);
    uc_mem_read(uc, a, emu.data(), size);
    const uint8_t* nat = pilot_guest_ptr(a);
    for (uint32_t k = 0; k < size; ++k)
      if (nat[k] != emu[k]) {
        char b[160];
        std::snprintf(b, sizeof b, "guest %08x: translated %02x, emulated %02x", a + k, nat[k], emu[k]);
        out.memory_difference = b;
        return out;
      }
  }
  return out;
}

// Lane values at the edges of single precision and of the conversions: signed zeros,
// infinities, quiet and signalling NaNs, denormals, ties, values next to the 32-bit
// limits and the 2^24 step.
static const uint32_t edge_lanes[] = {
    0x00000000u, 0x80000000u, 0x3F800000u, 0xBFC00000u, 0x3F000000u, 0x40200000u, 0xC0200000u, 0x4F32D05Eu,
    0xCF000000u, 0x4EFFFFFFu, 0x4F000000u, 0x7FC00000u, 0xFFC12345u, 0x7F800001u, 0xFFA00000u, 0x7F800000u,
    0xFF800000u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0x3F7FFFFFu, 0x4B800001u, 0x3EAAAAABu,
};

// `rounding` is 0 to 3 and lands in MXCSR bits 13-14, with all exceptions masked: 3, truncation,
// gives 0x7F80. A larger value would spill into the flush-to-zero bit.
oracle_vectors oracle_edge_vectors(uint32_t seed, uint32_t rounding) {
  std::mt19937 rng(seed);
  oracle_vectors v;
  for (auto& reg : v.xmm)
    for (int lane = 0; lane < 4; ++lane) {
      // About one lane in five gets arbitrary bits; the rest come from the table, so edge cases
      // meet each other often.
      const uint32_t bits = rng() % 5 == 0 ? (uint32_t)rng() : edge_lanes[rng() % std::size(edge_lanes)];
      std::memcpy(reg + 4 * lane, &bits, 4);
    }
  const uint64_t words[] = {
      0, ~0ull, 0x8000800080008000ull, 0x7FFF7FFF7FFF7FFFull, 0x80FF7F0001FE00FFull, 0x0000000180000000ull};
  for (uint64_t& m : v.mmx) m = rng() % 3 == 0 ? ((uint64_t)rng() << 32 | rng()) : words[rng() % std::size(words)];
  v.mxcsr = 0x1F80u | (rounding << 13);
  return v;
}

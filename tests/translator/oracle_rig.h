// Runs one guest image two ways and compares them: translated code in the guest rig,
// and the Unicorn x86 emulator over the same memory layout. Kernel calls through the
// thunk range reach the same small stand-in kernel on both sides.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/generated/generated_abi.h"
#include "xbe.h"

struct oracle_registers {
  uint32_t eax = 0, ecx = 0, edx = 0, ebx = 0, esp = 0, ebp = 0, esi = 0, edi = 0;
};

// XMM0..7, MM0..7 and MXCSR around a run (the translated side keeps the first two in
// the context and MXCSR in the host thread's register).
struct oracle_vectors {
  uint8_t xmm[8][16] = {};
  uint64_t mmx[8] = {};
  uint32_t mxcsr = 0x1F80;
};

struct oracle_outcome {
  oracle_registers native;
  oracle_registers emulated;
  std::string emulator_error;     // empty when Unicorn ran to the return address
  std::string memory_difference;  // empty when the compared memory is equal
  // With the real CPU asked too (oracle_use_real_cpu): its registers, and the first
  // difference of the translated run from it (empty when they agree).
  bool real_ran = false;
  oracle_registers real;
  std::string real_difference;
  // With vectors given to oracle_run: the translated and the real CPU's after the run.
  bool vectors_ran = false;
  oracle_vectors native_vectors, real_vectors;
};

// Sets up guest memory from the image once per process (the bootstrap thread
// context, the function table and register entries of the given generated code, the
// stand-in kernel).
void oracle_load(const plov::xbe::Image& image, const title_function_row* rows, size_t row_count,
                 const title_reg_entry_row* reg_rows, size_t reg_row_count);
// The same with the generated code linked into the test.
inline void oracle_load(const plov::xbe::Image& image) {
  oracle_load(image, title_function_rows, title_function_row_count, title_reg_entry_rows, title_reg_entry_row_count);
}

// Runs programs on the real CPU as well, through the 32-bit helper at `helper` (after
// oracle_load). False when the helper does not start.
bool oracle_use_real_cpu(const std::string& helper);

// The first difference of the translated run from the emulator (or, with `real`, from
// the real CPU): an error, a register, a memory byte or, for a run with vectors, an
// XMM or MMX register or MXCSR's control bits (the exception status bits a host
// gathers are not compared); empty when they agree.
std::string oracle_difference(const oracle_outcome& o, bool real = false);

// Guest memory ranges compared after each run besides the live stack.
void oracle_compare_range(uint32_t address, uint32_t size);

// Calls the entry at `guest_address` with the given registers (esp is taken from
// the bootstrap stack; ebp is put into both EBP slots) and cdecl arguments. With
// `real_cpu` (and oracle_use_real_cpu) the real CPU runs it from the same state too.
// With `vectors` the translated run (and the real CPU's) starts from those XMM, MMX
// and MXCSR values; the emulator is not given them.
oracle_outcome oracle_run(uint32_t guest_address, const oracle_registers& in,
                          const std::vector<uint32_t>& arguments = {}, bool real_cpu = false,
                          const oracle_vectors* vectors = nullptr);

// XMM lanes from the edges of single precision and of the conversions (signed zeros,
// infinities, quiet and signalling NaNs, denormals, ties, values next to the 32-bit
// limits) and now and then random bits, MMX words at their signed and unsigned limits,
// and MXCSR with all exceptions masked and the given rounding (0..3), from a seed.
oracle_vectors oracle_edge_vectors(uint32_t seed, uint32_t rounding);

// Restores the compared ranges to their contents at load time.
void oracle_reset_memory();

// Loads an XBE from the build tree or fails the test.
plov::xbe::Image oracle_read_image(const std::string& path);

// The stand-in kernel: KeQuerySystemTime writes this time; RtlNtStatusToDosError
// returns (status & 0xFFFF) + 7.
inline constexpr uint64_t oracle_system_time = 0x01D9F00DCAFEBABEull;

// Ordinal 1000 of the stand-in kernel calls this on the translated side (when set).
inline void (*oracle_kernel_1000)() = nullptr;

// The fixture of a suite over one generated image of compared programs,
// SUITE naming the image by `static constexpr const char* image_path` and
// CASES its table of programs (each with a `name`): the image is loaded once
// per process; the first word of its read-only data counts the programs and
// their addresses follow in the table's order; the data block the programs
// reach through EBP starts after the kernel import list of its data.
template <typename Suite, auto& Cases>
class oracle_image_suite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    image_ = new plov::xbe::Image(oracle_read_image(Suite::image_path));
    oracle_load(*image_);
    for (const auto& s : image_->sections) {
      if (s.name == ".rdata") table_ = s.virtual_address;
      if (s.name == ".data") data_ = s.virtual_address + 16;  // after the kernel import list
    }
  }
  void SetUp() override {
    ASSERT_NE(table_, 0u);
    ASSERT_EQ(pilot_guest_read_u32(table_), std::size(Cases));
    oracle_reset_memory();
  }
  static uint32_t address_of(const std::string& name) {
    for (size_t i = 0; i < std::size(Cases); ++i)
      if (name == Cases[i].name) return pilot_guest_read_u32(table_ + 4 + 4 * (uint32_t)i);
    ADD_FAILURE() << "no program " << name;
    return 0;
  }
  static oracle_registers start() {
    oracle_registers r;
    r.ebp = data_;
    return r;
  }

  static inline plov::xbe::Image* image_ = nullptr;
  static inline uint32_t table_ = 0, data_ = 0;
};

// What the translator's benches share: loading the image the linked translation
// was made from into the guest rig, and reading the rows of a native program
// that runs the same kernels ("name result nanoseconds" a line).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/core/guest_context.h"
#include "runtime/generated/function_table.h"
#include "runtime/generated/generated_abi.h"
#include "translate.h"
#include "xbe.h"

namespace plov::bench {

// The image in guest memory with its function table bound, and where its
// read-only data lies (0 when it has none).
struct loaded_image {
  std::unique_ptr<plov::xbe::Image> image;
  uint32_t rdata = 0, rdata_size = 0;
};

// Loads the image at `path`, refusing one other than the image the linked
// translation was made from: any other holds other code at the addresses the
// function table names, and its results would be wrong. With
// `commit_sections`, each section's pages are committed on their own too (an
// image linked for the bench may place sections beyond its stated size).
// Returns no image after saying why on stderr.
inline loaded_image load_translated_image(const char* path, bool commit_sections = false) {
  loaded_image out;
  std::string error;
  auto image = plov::xbe::read_file(path, &error);
  if (!image) {
    std::fprintf(stderr, "[BENCH] %s\n", error.c_str());
    return out;
  }
  const std::string digest = plov::translate::sha256_hex(image->file.data(), image->file.size());
  if (digest != pilot_profile_xbe_sha256) {
    std::fprintf(stderr,
                 "[BENCH] refusing a stale build: %s has sha256 %s but the linked translation was made from an "
                 "image with sha256 %s; rebuild its generated library\n",
                 path, digest.c_str(), pilot_profile_xbe_sha256);
    return out;
  }
  if (!pilot_guest_reserve()) return out;
  const uint32_t lo = image->base_address & ~0xFFFu;
  const uint32_t hi = (image->base_address + image->size_of_image + 0xFFF) & ~0xFFFu;
  if (!pilot_guest_commit_fixed(lo, hi - lo)) return out;
  std::memcpy(pilot_guest_ptr(image->base_address), image->file.data(), image->size_of_headers);
  for (const auto& s : image->sections) {
    if (commit_sections) {
      const uint32_t first = s.virtual_address & ~0xFFFu;
      const uint32_t last = (s.virtual_address + s.virtual_size + 0xFFF) & ~0xFFFu;
      if (!pilot_guest_commit_fixed(first, last - first)) return out;
    }
    std::memcpy(pilot_guest_ptr(s.virtual_address), image->file.data() + s.raw_address, s.raw_size);
    if (s.name == ".rdata") out.rdata = s.virtual_address, out.rdata_size = s.raw_size;
  }
  pilot_guest_build_bootstrap_context(image->tls_address);
  pilot_code_range_low = image->code_low();
  pilot_code_range_high = image->code_high();
  title_function_table_bind(title_function_rows, title_function_row_count);
  title_reg_entries_bind(title_reg_entry_rows, title_reg_entry_row_count);
  title_function_table_build();
  out.image = std::make_unique<plov::xbe::Image>(std::move(*image));
  return out;
}

// Loads a bench image whose read-only data begins with its kernel table (the
// count, then each kernel's address) and fills `addresses`; false, after
// saying why, when the table is missing or a kernel was not translated.
inline bool load_kernel_table(const char* path, int count, const char* const* names, uint32_t* addresses) {
  const loaded_image loaded = load_translated_image(path, true);
  if (!loaded.image) return false;
  const uint32_t table = loaded.rdata;
  if (!table || pilot_guest_read_u32(table) != uint32_t(count)) {
    std::fprintf(stderr, "[BENCH] the image has no kernel table\n");
    return false;
  }
  for (int k = 0; k < count; ++k) {
    addresses[k] = pilot_guest_read_u32(table + 4 + 4 * k);
    if (!title_function_lookup(addresses[k])) {
      std::fprintf(stderr, "[BENCH] kernel %s was not translated\n", names[k]);
      return false;
    }
  }
  return true;
}

// Calls the translated kernel at `address` with `n` rounds on the boot stack
// (a cdecl call of one argument) and returns its result.
inline uint32_t call_kernel(uint32_t address, uint32_t n) {
  pilot_guest_context& c = pilot_guest_ctx;
  c.esp = PILOT_BOOT_STACK + PILOT_BOOT_STACK_BYTES - 256;
  pilot_guest_write_u32(c.esp, 0);
  pilot_guest_write_u32(c.esp + 4, n);
  title_function_lookup(address)();
  return c.eax;
}

// One kernel's row of a native run: its result and its time.
struct native_row {
  uint32_t result = 0;
  double ns = 0;
};

// Runs `command` and reads its first `count` rows into `out`; false unless the
// program ended well with all of them.
inline bool read_native_rows(const std::string& command, native_row* out, int count) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return false;
  char name[32];
  unsigned result = 0;
  long long ns = 0;
  int k = 0;
  while (k < count && std::fscanf(p, "%31s %u %lld", name, &result, &ns) == 3) out[k++] = {result, (double)ns};
  return pclose(p) == 0 && k == count;
}

// Runs the native program `program` with `repeats` and each kernel's rounds
// as its arguments and reads its rows.
inline bool run_native_program(const char* program, int repeats, const uint32_t* rounds, native_row* out, int count) {
  std::string cmd = std::string(program) + " " + std::to_string(repeats);
  for (int k = 0; k < count; ++k) cmd += " " + std::to_string(rounds[k]);
  return read_native_rows(cmd, out, count);
}

// The first field of /proc/loadavg, for the figures' lines.
inline std::string load_average() {
  char text[64] = "?";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (!std::fgets(text, sizeof text, f)) text[0] = 0;
    std::fclose(f);
  }
  std::string s(text);
  return s.substr(0, s.find(' '));
}

// Prints "[BENCH] <family> program=..." a kernel: the native program and the
// translated kernels (`translated(k, rounds)`) take turns, each side keeping
// its best time, so that a stretch of interference slows one round of both
// sides rather than one side only.
inline void print_turn_ratios(const char* family, int count, const char* const* names, const uint32_t* rounds,
                              const char* native_program, uint32_t (*translated)(int, uint32_t)) {
  constexpr int turns = 7, repeats = 3;
  std::unique_ptr<native_row[]> native(new native_row[count]), row(new native_row[count]);
  std::unique_ptr<double[]> best(new double[count]());
  std::unique_ptr<uint32_t[]> result(new uint32_t[count]());
  bool have_native = false;
  for (int turn = 0; turn < turns; ++turn) {
    if (run_native_program(native_program, repeats, rounds, row.get(), count)) {
      for (int k = 0; k < count; ++k)
        if (!have_native || row[k].ns < native[k].ns) native[k] = row[k];
      have_native = true;
    }
    for (int k = 0; k < count; ++k)
      for (int r = 0; r < repeats; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        result[k] = translated(k, rounds[k]);
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
        if (best[k] == 0 || ns < best[k]) best[k] = ns;
      }
  }
  const std::string load = load_average();
  for (int k = 0; k < count; ++k) {
    std::printf("[BENCH] %s program=%s rounds=%u translated_ms=%.3f", family, names[k], rounds[k], best[k] / 1e6);
    if (have_native)
      std::printf(" native_ms=%.3f translated_vs_native=%.2fx%s", native[k].ns / 1e6, native[k].ns / best[k],
                  native[k].result == result[k] ? "" : " RESULT-MISMATCH");
    std::printf(" target_vs_native=0.80x load=%s\n", load.c_str());
  }
  if (!have_native) std::printf("[BENCH] the native %s programs did not run\n", family);
}

}  // namespace plov::bench

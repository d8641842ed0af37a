// plov_oracle_round <oracle.xbe> <generated.so> <cases.txt> <real-cpu helper> [first]:
// one round of scripts/translator-fuzz. Loads the translated programs of a round (a
// shared object built from the translator's output), runs every program from `first`
// on in the guest rig, and compares it with the emulator or, where the program holds
// what the emulator gets wrong, with the real CPU (the SSE and MMX programs under each
// rounding mode, from their edge vectors). When the emulator disagrees with
// the translation the real CPU decides. Prints one line per program that differs:
//   MISMATCH <index> <name>: <difference>       the translation is wrong
//   EMULATOR <index> <name>: <difference>       only the emulator is (the real CPU agrees)
// then "DONE compared=<n>". Before each program it writes "CASE <index>" to standard
// error, so that a run that a stop ends names the program that stopped.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "oracle_rig.h"
#include "runtime/core/guest_context.h"

namespace {

// The registers of each side, for a mismatch.
void print_registers(const oracle_outcome& o) {
  auto row = [](const char* who, const oracle_registers& r) {
    std::printf("  %-10s eax=%08x ecx=%08x edx=%08x ebx=%08x esp=%08x ebp=%08x esi=%08x edi=%08x\n", who, r.eax, r.ecx,
                r.edx, r.ebx, r.esp, r.ebp, r.esi, r.edi);
  };
  row("translated", o.native);
  row("emulated", o.emulated);
  if (o.real_ran) row("real CPU", o.real);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: plov_oracle_round <oracle.xbe> <generated.so> <cases.txt> <helper> [first]\n");
    return 1;
  }
  void* lib = dlopen(argv[2], RTLD_NOW | RTLD_GLOBAL);
  if (!lib) {
    std::fprintf(stderr, "[ORACLE] %s\n", dlerror());
    return 1;
  }
  auto rows = static_cast<const title_function_row*>(dlsym(lib, "title_function_rows"));
  auto row_count = static_cast<const size_t*>(dlsym(lib, "title_function_row_count"));
  auto reg_rows = static_cast<const title_reg_entry_row*>(dlsym(lib, "title_reg_entry_rows"));
  auto reg_row_count = static_cast<const size_t*>(dlsym(lib, "title_reg_entry_row_count"));
  if (!rows || !row_count || !reg_rows || !reg_row_count) {
    std::fprintf(stderr, "[ORACLE] no function table in %s\n", argv[2]);
    return 1;
  }
  std::vector<std::pair<int, std::string>> cases;
  std::ifstream list(argv[3]);
  for (int kind; list >> kind;) {
    std::string name;
    list >> name;
    cases.push_back({kind, name});
  }
  plov::xbe::Image image = oracle_read_image(argv[1]);
  oracle_load(image, rows, *row_count, reg_rows, *reg_row_count);
  if (!oracle_use_real_cpu(argv[4])) {
    std::fprintf(stderr, "[ORACLE] the real CPU helper did not start\n");
    return 1;
  }
  uint32_t table = 0, data = 0;
  for (const auto& s : image.sections) {
    if (s.name == ".rdata") table = s.virtual_address;
    if (s.name == ".data") data = s.virtual_address + 16;
  }
  if (pilot_guest_read_u32(table) != cases.size()) {
    std::fprintf(stderr, "[ORACLE] the image holds %u programs, the list %zu\n", pilot_guest_read_u32(table),
                 cases.size());
    return 1;
  }
  size_t first = argc > 5 ? std::strtoul(argv[5], nullptr, 0) : 0, compared = 0;
  for (size_t i = first; i < cases.size(); ++i) {
    const auto& [kind, name] = cases[i];
    if (kind == 3) {
      // SSE and MMX programs: the real CPU under each rounding mode.
      std::fprintf(stderr, "CASE %zu\n", i);
      const uint32_t entry = pilot_guest_read_u32(table + 4 + 4 * (uint32_t)i);
      for (uint32_t rounding = 0; rounding < 4; ++rounding) {
        oracle_reset_memory();
        oracle_registers start;
        start.ebp = data;
        const oracle_vectors in = oracle_edge_vectors(0x5EED0000u + (uint32_t)i, rounding);
        oracle_outcome o = oracle_run(entry, start, {}, true, &in);
        const std::string difference = oracle_difference(o, true);
        if (!difference.empty()) {
          std::printf("MISMATCH %zu %s: %s (rounding %u)\n", i, name.c_str(), difference.c_str(), rounding);
          print_registers(o);
          break;
        }
      }
      std::fflush(stdout);
      ++compared;
      continue;
    }
    if (kind != 0 && kind != 2) continue;
    std::fprintf(stderr, "CASE %zu\n", i);
    oracle_reset_memory();
    oracle_registers start;
    start.ebp = data;
    const uint32_t entry = pilot_guest_read_u32(table + 4 + 4 * (uint32_t)i);
    oracle_outcome o = oracle_run(entry, start, {}, kind == 2);
    std::string difference = oracle_difference(o, kind == 2);
    if (!difference.empty() && kind == 0) {
      // The emulator disagrees: the real CPU decides.
      oracle_reset_memory();
      o = oracle_run(entry, start, {}, true);
      const std::string real = oracle_difference(o, true);
      if (real.empty())
        std::printf("EMULATOR %zu %s: %s\n", i, name.c_str(), difference.c_str());
      else
        std::printf("MISMATCH %zu %s: %s\n", i, name.c_str(), real.c_str());
      if (!real.empty()) print_registers(o);
    } else if (!difference.empty()) {
      std::printf("MISMATCH %zu %s: %s\n", i, name.c_str(), difference.c_str());
      print_registers(o);
    }
    std::fflush(stdout);
    ++compared;
  }
  std::printf("DONE compared=%zu\n", compared);
  return 0;
}

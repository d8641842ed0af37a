// Fuzz target of the mod plan reader. Every file is either refused with the
// output untouched or yields a plan whose record validates, whose identity
// is 64 lowercase hex digits and whose plugin name is terminated; the two
// size computations then run on the plan.
//
// With PLOV_FUZZ_WRITE_SEEDS=<folder> the program writes the files of the
// parser's test table there, one a file, and exits: the corpus to start from.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/mods/mod_plan.h"
#include "tests/mods/mod_plan_cases.h"

namespace {

void write_seeds(const char* folder) {
  std::vector<std::string> files = plov_mod_plan_cases::minimal_files();
  files.push_back(plov_mod_plan_cases::k_every_operation);
  files.push_back(plov_mod_plan_cases::k_head + plov_mod_plan_cases::k_six_operations + "end\n");
  for (const auto& refused : plov_mod_plan_cases::refused_files()) files.push_back(refused.text);
  mkdir(folder, 0700);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = std::string(folder) + "/seed-" + std::to_string(i);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(files[i].data(), 1, files[i].size(), f) != files[i].size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      std::exit(1);
    }
  }
  std::exit(0);
}

bool terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = std::getenv("PLOV_FUZZ_WRITE_SEEDS")) write_seeds(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> copy(data, data + size);
  FILE* f = size ? fmemopen(copy.data(), size, "r") : std::tmpfile();  // fmemopen refuses size 0
  if (!f) return 0;
  pilot_parsed_mod_plan out;
  std::memset(&out, 0x5A, sizeof out);
  const int ok = pilot_mod_plan_parse(f, &out);
  std::fclose(f);
  if (!ok) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
    for (size_t i = 0; i < sizeof out; ++i)
      if (bytes[i] != 0x5A) std::abort();  // a refused file changed the output
    return 0;
  }
  if (ok != 1 || pilot_mod_plan_validate(&out.plan) != 1) std::abort();
  if (!terminated(out.identity, sizeof out.identity) || std::strlen(out.identity) != 64) std::abort();
  for (int i = 0; i < 64; ++i)
    if (!((out.identity[i] >= '0' && out.identity[i] <= '9') || (out.identity[i] >= 'a' && out.identity[i] <= 'f')))
      std::abort();
  if (!terminated(out.plugin_name, sizeof out.plugin_name)) std::abort();
  if (out.operations & ~63u) std::abort();
  uint32_t sizes[2];
  pilot_mod_plan_render_size(&out.plan, 640, 480, 640, 480, 16384, sizes);
  pilot_mod_plan_render_size(&out.plan, 640, 480, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, sizes);
  pilot_mod_plan_logical_size(&out.plan, 640, 480, 640, 448, 16384, sizes);
  return 0;
}

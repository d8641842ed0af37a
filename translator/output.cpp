#include "output.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>

#include "emitter.h"
#include "glue.h"
#include "kernel_names.h"

namespace plov::translate {

void write_unit_header(std::ostringstream& o) {
  o << "// Generated title code. Produced by plov_translator; do not edit.\n";
  o << "#include \"generated_decls.h\"\n\n";
  o << "#pragma clang diagnostic ignored \"-Wunused-label\"\n";
  o << "#pragma clang diagnostic ignored \"-Wunused-variable\"\n";
  o << "#pragma clang diagnostic ignored \"-Wunreachable-code\"\n\n";
}

std::string decls_file(const Discovery& disc, const std::map<uint32_t, std::string>& standins) {
  std::ostringstream decls;
  decls << "// Generated title code declarations. Produced by plov_translator; do not edit.\n"
        << "#pragma once\n#include \"runtime/generated/generated_abi.h\"\n\n";
  for (auto& [addr, f] : disc.functions)
    decls << "void " << Emitter::fn_name(addr) << "();\nPLOV_REG_ENTRY plov_regs " << Emitter::reg_name(addr)
          << "(PLOV_REG_PARAMS);\n";
  for (uint32_t s : disc.stubs) decls << "void " << Emitter::stub_name(s) << "();\n";
  for (const auto& [addr, name] : standins) decls << "void " << name << "();\n";
  return decls.str();
}

std::string stubs_file(const Discovery& disc) {
  std::ostringstream stubs;
  stubs << "// Undiscovered-target stubs. Produced by plov_translator; do not edit.\n"
        << "#include \"generated_decls.h\"\n\n";
  for (uint32_t s : disc.stubs)
    stubs << "void " << Emitter::stub_name(s) << "() { pilot_stop_generated(\"undiscovered direct target\", " << chex(s)
          << "); }\n";
  return stubs.str();
}

std::string tables_file(const xbe::Image& image, const Profile& profile, const Discovery& disc, Decoder& dec,
                        uint32_t entry, const std::map<uint32_t, std::string>& standins,
                        const std::set<uint32_t>& reg_entries) {
  // Function table rows, kernel import table and build-profile constants.
  std::ostringstream t;
  t << "// Generated tables of one title build. Produced by plov_translator; do not edit.\n"
    << "#include \"generated_decls.h\"\n\n\n";
  t << "const title_function_row title_function_rows[] = {\n";
  for (auto& [addr, f] : disc.functions) {
    auto s = standins.find(addr);
    t << "  {" << chex(addr) << ", " << (s != standins.end() ? s->second : Emitter::fn_name(addr)) << "},\n";
  }
  t << "};\nconst std::size_t title_function_row_count = " << disc.functions.size() << ";\n\n";
  t << "const title_reg_entry_row title_reg_entry_rows[] = {\n";
  for (uint32_t addr : reg_entries)
    t << "  {" << chex(addr) << ", reinterpret_cast<title_host_function>(&" << Emitter::reg_name(addr) << ")},\n";
  if (reg_entries.empty()) t << "  {0u, nullptr},\n";
  t << "};\nconst std::size_t title_reg_entry_row_count = " << reg_entries.size() << ";\n\n";
  t << "const pilot_kernel_import_row pilot_kernel_import_rows[] = {\n";
  for (const auto& k : image.kernel_imports)
    t << "  {" << chex(k.slot_address) << ", " << k.ordinal << "u, \"" << kernel_export_name(k.ordinal) << "\"},\n";
  if (image.kernel_imports.empty()) t << "  {0u, 0u, \"\"},\n";
  t << "};\nconst std::size_t pilot_kernel_import_count = " << image.kernel_imports.size() << ";\n\n";
  t << "const pilot_stub_row pilot_undiscovered_stubs[] = {\n";
  for (uint32_t s : disc.stubs) t << "  {" << chex(s) << ", " << Emitter::stub_name(s) << "},\n";
  if (disc.stubs.empty()) t << "  {0u, nullptr},\n";
  t << "};\nconst std::size_t pilot_undiscovered_stub_count = " << disc.stubs.size() << ";\n\n";
  t << "const pilot_replaced_function_row pilot_replaced_functions[] = {\n";
  for (const auto& r : profile.replaced) {
    uint32_t length = 0;
    std::string digest;
    code_extent(image, disc, dec, r.address, &length, &digest);
    t << "  {\"" << r.name << "\", " << chex(r.address) << ", " << length << "u, \"" << digest << "\"},\n";
  }
  if (profile.replaced.empty()) t << "  {\"\", 0u, 0u, \"\"},\n";
  t << "};\nconst std::size_t pilot_replaced_function_count = " << profile.replaced.size() << ";\n\n";
  t << "const pilot_profile_value pilot_profile_values[] = {\n";
  for (const auto& v : profile.values) t << "  {\"" << v.name << "\", " << chex(v.value) << "},\n";
  if (profile.values.empty()) t << "  {\"\", 0u},\n";
  t << "};\nconst std::size_t pilot_profile_value_count = " << profile.values.size() << ";\n\n";
  t << "const char pilot_profile_name[] = \"" << profile.name << "\";\n";
  t << "const char pilot_profile_xbe_sha256[] = \"" << sha256_hex(image.file.data(), image.file.size()) << "\";\n";
  t << "const uint32_t pilot_profile_entry_address = " << chex(entry) << ";\n";
  t << "const uint32_t pilot_profile_code_low = " << chex(image.code_low()) << ";\n";
  t << "const uint32_t pilot_profile_code_high = " << chex(image.code_high()) << ";\n";
  return t.str();
}

std::vector<int> unit_assignment(const std::vector<size_t>& sizes, int units) {
  uint64_t total = 0;
  for (size_t s : sizes) total += s;
  std::vector<int> unit(sizes.size(), 0);
  if (total == 0) {
    // Nothing to weigh: spread by count instead.
    for (size_t i = 0; i < sizes.size(); ++i) unit[i] = int(i * size_t(units) / sizes.size());
    return unit;
  }
  uint64_t before = 0;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const uint64_t middle = before + sizes[i] / 2;
    unit[i] = int(std::min<uint64_t>(middle * uint64_t(units) / total, uint64_t(units - 1)));
    before += sizes[i];
  }
  return unit;
}

std::vector<std::string> output_names(int units) {
  std::vector<std::string> names{"generated_decls.h", "generated_tables.cpp", "generated_stubs.cpp",
                                 "generated_glue.cpp"};
  for (int u = 0; u < units; ++u) names.push_back("generated_unit_" + std::to_string(u) + ".cpp");
  return names;
}

std::string sha256_hex(const uint8_t* data, size_t size) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data, size, md, &len, EVP_sha256(), nullptr);
  std::string s;
  char b[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(b, sizeof b, "%02x", md[i]);
    s += b;
  }
  return s;
}

}  // namespace plov::translate

#include "translate.h"

#include <Zydis/Zydis.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "decode.h"
#include "discovery.h"
#include "emitter.h"
#include "kernel_names.h"

namespace plov::translate {
namespace {

void write_unit_header(std::ostringstream& o) {
  o << "// Generated title code. Produced by plov_translator; do not edit.\n";
  o << "#include \"generated_decls.h\"\n\n";
  o << "#pragma clang diagnostic ignored \"-Wunused-label\"\n";
  o << "#pragma clang diagnostic ignored \"-Wunused-variable\"\n";
  o << "#pragma clang diagnostic ignored \"-Wunreachable-code\"\n\n";
}

}  // namespace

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

bool read_profile(const std::string& path, Profile* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open profile " + path;
    return false;
  }
  Profile p;
  std::string ln;
  int n = 0;
  auto num = [&](const std::string& s, uint32_t* v) {
    try {
      size_t used = 0;
      unsigned long x = std::stoul(s, &used, 0);
      if (used != s.size() || x > 0xFFFFFFFFul) return false;
      *v = (uint32_t)x;
      return true;
    } catch (...) {
      return false;
    }
  };
  while (std::getline(in, ln)) {
    ++n;
    if (auto h = ln.find('#'); h != std::string::npos) ln.resize(h);
    std::istringstream s(ln);
    std::string key;
    if (!(s >> key)) continue;
    std::string a, b;
    s >> a >> b;
    uint32_t v = 0;
    auto bad = [&]() {
      *error = path + ":" + std::to_string(n) + ": bad line for key " + key;
      return false;
    };
    if (key == "name") p.name = a;
    else if (key == "xbe_sha256") p.xbe_sha256 = a;
    else if (key == "entry") { if (!num(a, &v)) return bad(); p.entry = v; }
    else if (key == "known_entry") { if (!num(a, &v)) return bad(); p.known_entries.push_back(v); }
    else if (key == "hooked") { if (!num(a, &v)) return bad(); p.hooked.push_back(v); }
    else if (key == "replaced") { if (a.empty() || !num(b, &v)) return bad(); p.replaced.push_back({a, v}); }
    else return bad();
  }
  if (p.name.empty()) {
    *error = path + ": profile has no name";
    return false;
  }
  *out = std::move(p);
  return true;
}

std::vector<std::string> output_names(int units) {
  std::vector<std::string> names{"generated_decls.h", "generated_tables.cpp", "generated_stubs.cpp"};
  for (int u = 0; u < units; ++u) names.push_back("generated_unit_" + std::to_string(u) + ".cpp");
  return names;
}

bool translate(const xbe::Image& image, const Profile& profile, const Options& options, Result* result,
               std::string* error) {
  if (options.units < 1 || options.units > 64) {
    *error = "unit count outside 1..64";
    return false;
  }
  Decoder dec(image);
  Discovery disc(image, dec);
  uint32_t entry = profile.entry ? profile.entry : image.entry_point;
  if (!dec.code_at(entry)) {
    *error = "entry point " + hex8(entry) + " holds no decodable code";
    return false;
  }
  std::vector<uint32_t> roots{entry};
  roots.insert(roots.end(), profile.known_entries.begin(), profile.known_entries.end());
  roots.insert(roots.end(), profile.hooked.begin(), profile.hooked.end());
  for (const auto& r : profile.replaced) roots.push_back(r.address);
  for (uint32_t r : roots)
    if (!dec.code_at(r)) {
      *error = "profile entry " + hex8(r) + " holds no decodable code in an executable section";
      return false;
    }
  disc.run(roots);

  Emitter em(disc, dec, entry);
  std::vector<std::ostringstream> units(options.units);
  for (auto& u : units) write_unit_header(u);
  size_t n = 0;
  for (auto& [addr, f] : disc.functions) {
    units[n % units.size()] << em.function(f);
    ++n;
  }
  for (int u = 0; u < options.units; ++u)
    result->files["generated_unit_" + std::to_string(u) + ".cpp"] = units[u].str();
  disc.stubs.insert(em.used_stubs.begin(), em.used_stubs.end());

  std::ostringstream decls;
  decls << "// Generated title code declarations. Produced by plov_translator; do not edit.\n"
        << "#pragma once\n#include \"runtime/generated/generated_abi.h\"\n\n";
  for (auto& [addr, f] : disc.functions) decls << "void " << Emitter::fn_name(addr) << "();\n";
  for (uint32_t s : disc.stubs) decls << "void " << Emitter::stub_name(s) << "();\n";
  result->files["generated_decls.h"] = decls.str();

  std::ostringstream stubs;
  stubs << "// Undiscovered-target stubs. Produced by plov_translator; do not edit.\n"
        << "#include \"generated_decls.h\"\n\n";
  for (uint32_t s : disc.stubs)
    stubs << "void " << Emitter::stub_name(s) << "() { pilot_stop_generated(\"undiscovered direct target\", "
          << chex(s) << "); }\n";
  result->files["generated_stubs.cpp"] = stubs.str();

  // Function table rows, kernel import table and build-profile constants.
  std::ostringstream t;
  t << "// Generated tables of one title build. Produced by plov_translator; do not edit.\n"
    << "#include \"generated_decls.h\"\n\n\n";
  t << "const title_function_row title_function_rows[] = {\n";
  for (auto& [addr, f] : disc.functions) t << "  {" << chex(addr) << ", " << Emitter::fn_name(addr) << "},\n";
  t << "};\nconst std::size_t title_function_row_count = " << disc.functions.size() << ";\n\n";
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
    // Code length: bytes from the entry up to the end of its last instruction.
    uint32_t length = 0;
    auto it = disc.functions.find(r.address);
    if (it != disc.functions.end() && !it->second.insns.empty()) {
      uint32_t last = *it->second.insns.rbegin();
      length = dec.at(last)->next() - r.address;
    }
    uint32_t avail = 0;
    const uint8_t* bytes = image.bytes_at(r.address, &avail);
    std::string digest = bytes && avail >= length ? sha256_hex(bytes, length) : std::string(64, '0');
    t << "  {\"" << r.name << "\", " << chex(r.address) << ", " << length << "u, \"" << digest << "\"},\n";
  }
  if (profile.replaced.empty()) t << "  {\"\", 0u, 0u, \"\"},\n";
  t << "};\nconst std::size_t pilot_replaced_function_count = " << profile.replaced.size() << ";\n\n";
  t << "const char pilot_profile_name[] = \"" << profile.name << "\";\n";
  t << "const char pilot_profile_xbe_sha256[] = \"" << sha256_hex(image.file.data(), image.file.size()) << "\";\n";
  t << "const uint32_t pilot_profile_entry_address = " << chex(entry) << ";\n";
  t << "const uint32_t pilot_profile_code_low = " << chex(image.code_low()) << ";\n";
  t << "const uint32_t pilot_profile_code_high = " << chex(image.code_high()) << ";\n";
  result->files["generated_tables.cpp"] = t.str();

  result->functions = disc.functions.size();
  result->stubs = disc.stubs.size();
  result->instructions = em.instructions;
  result->unsupported = em.unsupported;
  for (auto& [a, f] : disc.functions) result->switch_tables += f.switches.size();
  return true;
}

}  // namespace plov::translate

// plov_translator: translates the title code of an XBE into C++ host functions for
// one build profile.
//   plov_translator --xbe <file> --profiles <dir> [--profile <name>] --out <dir> [--units <n>]
// Without --profile the profile is chosen by the XBE's SHA-256; an XBE that matches
// no profile is refused.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "translate.h"
#include "xbe.h"

namespace fs = std::filesystem;
using plov::translate::Profile;

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "[TRANSLATOR] %s\n", msg.c_str());
  return 2;
}

// Rewrites a file only when its contents change, so unchanged units are not rebuilt.
bool write_if_changed(const fs::path& p, const std::string& text) {
  std::ifstream in(p, std::ios::binary);
  if (in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == text) return true;
  }
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << text;
    if (!o.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::string xbe_path, profiles_dir, profile_name, out_dir;
  int units = 4;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : std::string(); };
    if (a == "--xbe") xbe_path = value();
    else if (a == "--profiles") profiles_dir = value();
    else if (a == "--profile") profile_name = value();
    else if (a == "--out") out_dir = value();
    else if (a == "--units") units = std::atoi(value().c_str());
    else return fail("unknown argument " + a);
  }
  if (xbe_path.empty() || profiles_dir.empty() || out_dir.empty())
    return fail("usage: plov_translator --xbe <file> --profiles <dir> [--profile <name>] --out <dir> [--units <n>]");

  auto t0 = std::chrono::steady_clock::now();
  std::string error;
  auto image = plov::xbe::read_file(xbe_path, &error);
  if (!image) return fail(xbe_path + ": " + error);
  std::string digest = plov::translate::sha256_hex(image->file.data(), image->file.size());

  // Profiles: <dir>/<name>/translation.txt.
  Profile chosen;
  bool found = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(profiles_dir, ec)) {
    fs::path file = entry.path() / "translation.txt";
    if (!fs::exists(file)) continue;
    Profile p;
    if (!plov::translate::read_profile(file.string(), &p, &error)) return fail(error);
    if (!profile_name.empty()) {
      if (p.name != profile_name) continue;
      if (p.xbe_sha256 != "built" && p.xbe_sha256 != digest)
        return fail("XBE " + xbe_path + " (sha256 " + digest + ") is not the build of profile " + p.name);
    } else if (p.xbe_sha256 != digest) {
      continue;
    }
    chosen = p;
    found = true;
    break;
  }
  if (ec) return fail("cannot read profiles in " + profiles_dir);
  if (!found) {
    if (!profile_name.empty()) return fail("no build profile named " + profile_name + " in " + profiles_dir);
    return fail("XBE " + xbe_path + " (sha256 " + digest + ") matches no build profile; refusing to translate");
  }

  plov::translate::Options options;
  options.units = units;
  plov::translate::Result result;
  if (!plov::translate::translate(*image, chosen, options, &result, &error)) return fail(error);
  fs::create_directories(out_dir, ec);
  for (const auto& [name, text] : result.files)
    if (!write_if_changed(fs::path(out_dir) / name, text)) return fail("cannot write " + name + " in " + out_dir);
  auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr,
               "[TRANSLATOR] profile=%s functions=%zu stubs=%zu instructions=%zu unsupported=%zu switch_tables=%zu "
               "ms=%.1f\n",
               chosen.name.c_str(), result.functions, result.stubs, result.instructions, result.unsupported,
               result.switch_tables, ms);
  return 0;
}

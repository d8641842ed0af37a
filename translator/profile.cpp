// Reads the translation inputs of a build profile from its translation.txt.
#include <fstream>
#include <sstream>

#include "translate.h"

namespace plov::translate {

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

}  // namespace plov::translate

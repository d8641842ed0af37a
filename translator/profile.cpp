// Reads the translation inputs of a build profile from its translation.txt.
#include <fstream>
#include <sstream>

#include "translate.h"

namespace plov::translate {

// Both lists are emptied first, so a second call rebuilds them instead of doubling them. Glue
// entries marked unknown are left out, and a nonzero cache mount comes after the glue entries in
// `replaced`.
void derive_profile(Profile* p) {
  p->replaced.clear();
  p->hooked.clear();
  for (const auto& g : p->glue)
    if (g.known) p->replaced.push_back({g.name, g.address});
  if (p->cache_mount) p->replaced.push_back({"cache_mount_thunk", p->cache_mount});
  for (const auto& h : p->hooks) p->hooked.push_back(h.address);
}

bool read_profile(const std::string& path, Profile* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open profile " + path;
    return false;
  }
  // Lines are gathered in a local profile, so `*out` keeps its old contents when a line is
  // refused.
  Profile p;
  std::string ln;
  int n = 0;
  // Base 0 lets the prefix choose the radix: "0x20" gives 32, "20" gives 20 and "020" gives 16.
  // Text with a tail such as "20h", a value above 32 bits, or empty text, on which stoul throws,
  // is refused and leaves `*v` unwritten.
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
    // Blank and comment-only lines yield no key and are skipped, but they have been counted, so
    // error messages give the line's true number.
    if (!(s >> key)) continue;
    std::string a, b, c, d;
    // Fields the line lacks stay empty, and num() refuses an empty string, which is how a key
    // without its number is caught.
    s >> a >> b >> c >> d;
    uint32_t v = 0;
    auto bad = [&]() {
      *error = path + ":" + std::to_string(n) + ": bad line for key " + key;
      return false;
    };
    if (key == "name")
      p.name = a;
    else if (key == "xbe_sha256")
      p.xbe_sha256 = a;
    else if (key == "entry") {
      if (!num(a, &v)) return bad();
      p.entry = v;
    } else if (key == "known_entry") {
      if (!num(a, &v)) return bad();
      p.known_entries.push_back(v);
    } else if (key == "title_name") {
      // The rest of the line: a title name may hold blanks.
      std::string rest = ln.substr(ln.find(key) + key.size());
      // When nothing follows the key, find_first_not_of returns npos and erase removes the whole
      // rest, which the empty check then refuses.
      rest.erase(0, rest.find_first_not_of(" \t"));
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) rest.pop_back();
      if (rest.empty()) return bad();
      p.title_name = rest;
    } else if (key == "glue") {
      if (a.empty()) return bad();
      if (b == "unknown")
        p.glue.push_back({a, 0, false});
      else if (num(b, &v))
        p.glue.push_back({a, v, true});
      else
        return bad();
    } else if (key == "cache_mount") {
      if (!num(a, &p.cache_mount)) return bad();
    } else if (key == "input_last_error") {
      if (!num(a, &p.input_last_error)) return bad();
    } else if (key == "cache_last_error") {
      if (!num(a, &p.cache_last_error)) return bad();
    } else if (key == "hook") {
      HookedFunction h;
      if (!num(a, &h.id) || !num(b, &h.address)) return bad();
      // The caller pair is optional, but once a third field is present it must be "only-caller"
      // with a valid number.
      if (!c.empty() && (c != "only-caller" || !num(d, &h.only_caller))) return bad();
      p.hooks.push_back(h);
    } else if (key == "throw_routine" || key == "setjmp" || key == "longjmp") {
      if (!num(a, &v)) return bad();
      (key == "throw_routine" ? p.throw_routines
       : key == "setjmp"      ? p.setjmp_routines
                              : p.longjmp_routines)
          .push_back(v);
    } else if (key == "value") {
      if (a.empty() || !num(b, &v)) return bad();
      p.values.push_back({a, v});
    } else
      return bad();
  }
  if (p.name.empty()) {
    *error = path + ": profile has no name";
    return false;
  }
  derive_profile(&p);
  *out = std::move(p);
  return true;
}

}  // namespace plov::translate

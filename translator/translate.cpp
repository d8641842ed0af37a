// The translation of one XBE for one build profile: discovery from the profile's
// roots, the functions lowered and spread over the units, then the other files.
#include "translate.h"

#include <sstream>
#include <utility>
#include <vector>

#include "decode.h"
#include "discovery.h"
#include "emitter.h"
#include "glue.h"
#include "output.h"

namespace plov::translate {

bool translate(const xbe::Image& image, const Profile& profile, const Options& options, Result* result,
               std::string* error) {
  if (options.units < 1 || options.units > 64) {
    *error = "unit count outside 1..64";
    return false;
  }
  if (!check_glue(profile, error)) return false;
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
  for (const auto* list : {&profile.throw_routines, &profile.setjmp_routines, &profile.longjmp_routines})
    roots.insert(roots.end(), list->begin(), list->end());
  for (const auto& r : profile.replaced) roots.push_back(r.address);
  // The library functions the layer runs as native services are translated
  // too, beside the glue thunks that stand at their addresses.
  for (uint32_t r : native_service_addresses(profile))
    if (r) roots.push_back(r);
  // The last-error routines the input and cache-mount thunks hand to their services.
  for (uint32_t r : {profile.input_last_error, profile.cache_last_error})
    if (r) roots.push_back(r);
  for (uint32_t r : roots)
    if (!dec.code_at(r)) {
      *error = "profile entry " + hex8(r) + " holds no decodable code in an executable section";
      return false;
    }
  disc.run(roots);

  std::map<uint32_t, std::string> standins = glue_standins(profile);
  FrameRoutines frames;
  frames.throws.insert(profile.throw_routines.begin(), profile.throw_routines.end());
  frames.setjmps.insert(profile.setjmp_routines.begin(), profile.setjmp_routines.end());
  frames.longjmps.insert(profile.longjmp_routines.begin(), profile.longjmp_routines.end());
  for (uint32_t a : frames.setjmps)
    if (!standins.emplace(a, Emitter::unbound_setjmp_name(a)).second) {
      *error = "setjmp routine " + hex8(a) + " is also replaced by glue or hooked";
      return false;
    }
  Emitter em(disc, dec, entry, &standins, &frames);
  std::vector<std::ostringstream> units(options.units);
  for (auto& u : units) write_unit_header(u);
  for (uint32_t a : frames.setjmps) units[0] << Emitter::unbound_setjmp(a);
  // Each unit holds a run of neighbouring functions, in address order: code that calls
  // each other usually lies together, and a callee in its caller's unit is one the
  // host compiler can inline, its register stores and loads folded into the caller's.
  // The runs are cut by emitted size, not by count: a unit's compile time follows
  // its size, and the largest unit bounds the build however many jobs run.
  std::vector<std::string> bodies;
  bodies.reserve(disc.functions.size());
  for (auto& [addr, f] : disc.functions) bodies.push_back(em.function(f));
  std::vector<size_t> sizes;
  sizes.reserve(bodies.size());
  for (const std::string& b : bodies) sizes.push_back(b.size());
  const std::vector<int> unit_of = unit_assignment(sizes, options.units);
  for (size_t i = 0; i < bodies.size(); ++i) {
    units[size_t(unit_of[i])] << bodies[i];
    std::string().swap(bodies[i]);
  }
  for (int u = 0; u < options.units; ++u)
    result->files["generated_unit_" + std::to_string(u) + ".cpp"] = std::move(units[u]).str();
  disc.stubs.insert(em.used_stubs.begin(), em.used_stubs.end());

  result->files["generated_decls.h"] = decls_file(disc, standins);
  result->files["generated_stubs.cpp"] = stubs_file(disc);
  result->files["generated_tables.cpp"] =
      tables_file(image, profile, disc, dec, entry, standins, em.register_entries());
  result->files["generated_glue.cpp"] = glue_file(image, profile, disc, dec);

  result->functions = disc.functions.size();
  result->stubs = disc.stubs.size();
  result->instructions = em.instructions;
  result->unsupported = em.unsupported;
  for (auto& [a, f] : disc.functions) result->switch_tables += f.switches.size();
  return true;
}

}  // namespace plov::translate

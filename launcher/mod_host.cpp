/*
 * Serves a table of plain C callbacks from one LauncherCatalog, which travels through each of them
 * as the opaque user pointer. The info callbacks copy catalog strings into fixed-size records, and
 * the setters change the catalog in place, so a later read or the commit check sees the new state
 * at once. The commit callback reads the enabled options back as text, turns them into an
 * EnhancementSettings and tests the resulting render size. A refusal leaves its reason in the
 * catalog's last_error, which stays there until the next commit clears it.
 */
#include "mod_host.h"

#include <cstring>
#include <exception>

namespace launcher {
namespace {

// These ids must equal the package ids in the catalog. A mismatch is not reported:
// catalog_option_value then returns its fallbacks and the check runs on the default settings.
constexpr const char* kVisuals = "pemvale.enhancement.visuals";
constexpr const char* kFrameRate = "pemvale.enhancement.frame-rate";
constexpr const char* kRendererLimit =
    "Resolution, aspect and supersampling exceed the renderer limit. Choose a lower setting.";

// The pointer must be the catalog that make_mod_host stored. Null passes through unchanged, so
// callers test the result before using it.
LauncherCatalog* as_catalog(void* user) { return static_cast<LauncherCatalog*>(user); }

// N is deduced from the array type, so this takes real arrays and not pointers. Longer text is cut
// to leave room for the terminator: a 96-byte field keeps at most 95 bytes.
template <size_t N>
void put(char (&buffer)[N], const std::string& text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// Decides whether the artwork tool takes index 0 of the feature list, so the count and info
// callbacks must both ask it.
bool graffiti_offered(const LauncherCatalog& c) { return c.tools && c.tools->import_enabled; }

// A feature is identified by package and key together. The result points into the features vector
// and is valid only until that vector changes. Null ids are refused first because comparing a
// std::string with a null char pointer is undefined.
CatalogFeature* find_feature(LauncherCatalog* c, const char* package_id, const char* key) {
  if (!c || !package_id || !key) return nullptr;
  for (CatalogFeature& f : c->features)
    if (f.package_id == package_id && f.key == key) return &f;
  return nullptr;
}

CatalogOption* find_option(CatalogFeature* f, const char* key) {
  if (!f || !key) return nullptr;
  for (CatalogOption& o : f->options)
    if (o.key == key) return &o;
  return nullptr;
}

// The message of an option value that is not a decimal number of 32 bits.
constexpr const char* kBadNumber = "stoul";

// Decimal value of an option text: digits only (no sign, blank or trailing
// text) and at most 32 bits; false otherwise, also for values that would wrap.
bool decimal(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    // The value is at most UINT32_MAX before this step, so the 64-bit product cannot wrap. For
    // "4294967296" the test below fails at the last digit.
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > UINT32_MAX) return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

// Splits at the first colon, so "16:9" gives 16 and 9, while "16:9:1" fails because the second
// colon is not a digit. *num may already be written when the second half fails.
bool parse_aspect(const std::string& text, uint32_t* num, uint32_t* den) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto number = [](const std::string& digits, uint32_t* out) {
    if (digits.empty()) return false;
    uint64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
      // Clamping keeps v from wrapping on long input. The parse still succeeds, and
      // enhancement_settings_valid then refuses the number because it is above 65536.
      if (v > UINT32_MAX) v = UINT32_MAX;  // far outside the valid range either way
    }
    *out = static_cast<uint32_t>(v);
    return true;
  };
  return number(text.substr(0, colon), num) && number(text.substr(colon + 1), den);
}

// Division rounded up; b must not be 0 and a + b - 1 must fit in 64 bits. For example, 17280 / 7
// gives 2469.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

int mod_host_package_count(void* user) {
  LauncherCatalog* c = as_catalog(user);
  return c ? static_cast<int>(c->packages.size()) : 0;
}

int mod_host_package_info(void* user, int index, VorranLauncherCModPackage* out) {
  LauncherCatalog* c = as_catalog(user);
  if (!c || !out || index < 0 || index >= static_cast<int>(c->packages.size())) return 0;
  // Clears the padding and leaves enabled at 0 unless the loop below sets it.
  std::memset(out, 0, sizeof *out);
  const CatalogPackage& p = c->packages[static_cast<size_t>(index)];
  put(out->id, p.id);
  put(out->version, p.version);
  put(out->name, p.name);
  put(out->description, p.description);
  put(out->source, "Bundled");
  // A package has no switch of its own here: it counts as enabled when at least one of its
  // features is, and a package without features reads as disabled.
  for (const CatalogFeature& f : c->features)
    if (f.package_id == p.id && f.enabled) out->enabled = 1;
  return 1;
}

// Writes the same state to each feature of the package, so switching a package off and on again
// loses a mix of individual states. Returns 0 when no feature carries the id, even if the package
// itself is listed.
int mod_host_set_package_enabled(void* user, const char* package_id, int enabled) {
  LauncherCatalog* c = as_catalog(user);
  if (!c || !package_id) return 0;
  int matched = 0;
  for (CatalogFeature& f : c->features)
    if (f.package_id == package_id) {
      f.enabled = enabled != 0;
      matched = 1;
    }
  return matched;
}

// The returned text belongs to the catalog and is valid only until last_error changes, so a caller
// that needs it longer must copy it.
const char* mod_host_last_error(void* user) {
  LauncherCatalog* c = as_catalog(user);
  return c ? c->last_error.c_str() : "";
}

int mod_host_feature_count(void* user) {
  LauncherCatalog* c = as_catalog(user);
  if (!c) return 0;
  return static_cast<int>(c->features.size()) + (graffiti_offered(*c) ? 1 : 0);
}

int mod_host_feature_info(void* user, int index, VorranLauncherCModFeature* out) {
  LauncherCatalog* c = as_catalog(user);
  // The bound comes from mod_host_feature_count, which includes the artwork tool, so the reduced
  // index below still lies inside the vector.
  if (!c || !out || index < 0 || index >= mod_host_feature_count(user)) return 0;
  std::memset(out, 0, sizeof *out);
  if (graffiti_offered(*c)) {
    if (index == 0) {
      put(out->key, kGraffitiKey);
      put(out->package_id, kGraffitiPackageId);
      put(out->title, "Manage Graffiti");
      put(out->package_name, "Graffiti tools");
      put(out->category, "Gameplay");
      put(out->description,
          "Browse, view and delete saved graffiti, or add PNG, JPEG or TGA artwork as a new design. Larger images "
          "and sharper detail are supported. In game: Tamsel > Graffiti > Pick > Edit icon > HDD slots.");
      // The tool always reads as enabled, and its option_count stays 0 from the memset.
      out->enabled = 1;
      return 1;
    }
    // Skips the tool's place: with three catalog features the count is 4, and index 3 reads
    // features[2].
    --index;
  }
  const CatalogFeature& f = c->features[static_cast<size_t>(index)];
  put(out->key, f.key);
  put(out->package_id, f.package_id);
  put(out->title, f.title);
  put(out->description, f.description);
  put(out->category, f.category);
  // Without a matching package, the version and name stay empty from the memset.
  for (const CatalogPackage& p : c->packages)
    if (p.id == f.package_id) {
      put(out->package_version, p.version);
      put(out->package_name, p.name);
      break;
    }
  out->enabled = f.enabled;
  out->option_count = static_cast<uint32_t>(f.options.size());
  return 1;
}

int mod_host_option_info(void* user, const char* package_id, const char* feature_key, int index,
                         VorranLauncherCModOption* out) {
  CatalogFeature* f = find_feature(as_catalog(user), package_id, feature_key);
  if (!f || !out || index < 0 || index >= static_cast<int>(f->options.size())) return 0;
  std::memset(out, 0, sizeof *out);
  const CatalogOption& o = f->options[static_cast<size_t>(index)];
  put(out->key, o.key);
  put(out->label, o.label);
  put(out->value, o.value);
  put(out->detail, o.detail);
  out->kind = 1;
  out->choice_count = static_cast<uint32_t>(o.choices.size());
  return 1;
}

int mod_host_choice_info(void* user, const char* package_id, const char* feature_key, const char* option_key, int index,
                         VorranLauncherCModChoice* out) {
  CatalogOption* o = find_option(find_feature(as_catalog(user), package_id, feature_key), option_key);
  if (!o || !out || index < 0 || index >= static_cast<int>(o->choices.size())) return 0;
  std::memset(out, 0, sizeof *out);
  put(out->key, o->choices[static_cast<size_t>(index)].key);
  put(out->label, o->choices[static_cast<size_t>(index)].label);
  return 1;
}

int mod_host_set_feature_state(void* user, const char* package_id, const char* feature_key, int enabled) {
  LauncherCatalog* c = as_catalog(user);
  // Accepts the request for the artwork tool without storing anything, since feature_info reports
  // it as enabled regardless. The null tests must come before strcmp.
  if (c && graffiti_offered(*c) && package_id && feature_key && std::strcmp(package_id, kGraffitiPackageId) == 0 &&
      std::strcmp(feature_key, kGraffitiKey) == 0)
    return 1;
  CatalogFeature* f = find_feature(c, package_id, feature_key);
  if (!f) return 0;
  f->enabled = enabled != 0;
  return 1;
}

int mod_host_set_option_choice(void* user, const char* package_id, const char* feature_key, const char* option_key,
                               const char* choice_key) {
  CatalogOption* o = find_option(find_feature(as_catalog(user), package_id, feature_key), option_key);
  if (!o || !choice_key) return 0;
  // Only a listed choice is accepted, and its key is stored, not its label. The commit check later
  // parses that key, so numeric options need keys made of digits. An unknown key leaves the old
  // value in place.
  for (const CatalogChoice& ch : o->choices)
    if (ch.key == choice_key) {
      o->value = ch.key;
      return 1;
    }
  return 0;
}

std::string catalog_option_value(const LauncherCatalog& catalog, const std::string& package_id,
                                 const std::string& feature_key, const std::string& option_key,
                                 const std::string& fallback) {
  for (const CatalogFeature& f : catalog.features)
    if (f.package_id == package_id && f.key == feature_key) {
      // A disabled feature counts as absent, so its stored value is kept but has no effect.
      if (!f.enabled) return fallback;
      for (const CatalogOption& o : f.options)
        if (o.key == option_key) return o.value;
      return fallback;
    }
  return fallback;
}

bool enhancement_settings_valid(const EnhancementSettings& s) {
  const uint32_t h = s.resolution_height;
  const uint32_t a = s.anisotropy;
  if (s.version != 1) return false;
  if (h != 0 && h != 1080 && h != 1440 && h != 1800 && h != 2160) return false;
  if (s.supersampling < 1 || s.supersampling > 64 || s.antialiasing > 1) return false;
  if (a != 1 && a != 2 && a != 4 && a != 8 && a != 16) return false;
  if (s.frame_rate_mode > 2) return false;
  // Mode 0 demands a rate of 0; modes 1 and 2 demand 60 or 120.
  if (s.frame_rate_mode == 0 ? s.frame_rate != 0 : (s.frame_rate != 60 && s.frame_rate != 120)) return false;
  const uint64_t n = s.aspect_numerator, d = s.aspect_denominator;
  if (n < 1 || n > 65536 || d < 1 || d > 65536) return false;
  // Keeps the aspect between 4:3 and 32:9, both included, by cross-multiplying instead of
  // dividing. For 16:9 this tests 48 >= 36 and 288 >= 144.
  return n * 3 >= d * 4 && d * 32 >= n * 9;
}

// Computes the supersampled size, scaled by the ratio of output to base. Returns 0 and leaves out
// untouched when the settings are invalid, a dimension is 0 or a size exceeds the limit.
int enhancement_render_size(const EnhancementSettings& s, uint32_t base_w, uint32_t base_h, uint32_t output_w,
                            uint32_t output_h, uint32_t limit, uint32_t out[2]) {
  if (!out || !enhancement_settings_valid(s) || !base_w || !base_h || !output_w || !output_h) return 0;
  if (limit < base_w || limit < base_h || limit < output_w || limit < output_h) return 0;
  uint64_t w = base_w, h = base_h;
  // Height 0 keeps the base size, and the aspect is then not used. Otherwise the width follows
  // from the height: 1080 at 16:9 gives 1920.
  if (s.resolution_height) {
    h = s.resolution_height;
    w = ceil_div(h * s.aspect_numerator, s.aspect_denominator);
  }
  const uint64_t ss = s.supersampling;
  // Besides refusing large sizes, this bounds ss * w and ss * h to 32 bits, so the 64-bit products
  // below cannot wrap.
  if (ss * w > limit || ss * h > limit) return 0;
  const uint64_t rw = ceil_div(ss * w * output_w, base_w), rh = ceil_div(ss * h * output_h, base_h);
  if (rw > limit || rh > limit) return 0;
  out[0] = static_cast<uint32_t>(rw);
  out[1] = static_cast<uint32_t>(rh);
  return 1;
}

int validate_visual_enhancements(void* user, const char* /*argument*/) {
  LauncherCatalog* c = as_catalog(user);
  if (!c) return 0;
  // Clears the message of an earlier refusal, so it cannot be read as belonging to this check.
  c->last_error.clear();
  auto refuse = [c](const char* message) {
    c->last_error = message;
    return 0;
  };
  // The fallback is parsed like a stored value, so it must be a decimal number too.
  auto number = [c](const char* package, const char* feature, const char* option, const char* fallback, uint32_t* out) {
    return decimal(catalog_option_value(*c, package, feature, option, fallback), out);
  };
  // Only allocation can throw here; a slot never lets it through.
  try {
    EnhancementSettings s;
    if (!number(kVisuals, "resolution", "height", "0", &s.resolution_height) ||
        !number(kVisuals, "supersampling", "axis", "1", &s.supersampling) ||
        !number(kVisuals, "filtering", "anisotropy", "1", &s.anisotropy))
      return refuse(kBadNumber);
    s.antialiasing = catalog_option_value(*c, kVisuals, "antialiasing", "method", "original") == "fxaa";
    std::string aspect = "4:3";
    bool any = false;
    // The aspect option is looked up in all enabled features, not just in the visuals package; the
    // last one found wins.
    for (const CatalogFeature& f : c->features) {
      if (!f.enabled) continue;
      for (const CatalogOption& o : f.options)
        if (o.key == "aspect") {
          aspect = o.value;
          any = true;
        }
    }
    // The adaptive choice has no fixed ratio to parse, so the check measures it as 16:9.
    if (any && aspect == "adaptive") aspect = "16:9";
    if (!parse_aspect(aspect, &s.aspect_numerator, &s.aspect_denominator)) return refuse("Invalid aspect");
    std::string mode = catalog_option_value(*c, kFrameRate, "frame-rate", "mode", "original");
    // Any other mode leaves mode and rate at 0, the pair that enhancement_settings_valid requires.
    if (mode == "interpolated" || mode == "actual") {
      s.frame_rate_mode = mode == "interpolated" ? 1 : 2;
      if (!number(kFrameRate, "frame-rate", "rate", "60", &s.frame_rate)) return refuse(kBadNumber);
    }
    uint32_t size[2];
    // Base and output are equal, so the size is simply supersampling times resolution. At height
    // 2160 and 16:9, a factor of 4 gives 15360 x 8640 and passes, while 5 gives a width of 19200
    // and is refused. The size itself is not kept.
    if (!enhancement_render_size(s, 640, 480, 640, 480, 16384, size)) return refuse(kRendererLimit);
    return 1;
  } catch (const std::exception& e) {
    c->last_error = e.what();
    return 0;
  }
}

// The table holds a bare pointer to the catalog, so the catalog must outlive it and stay at the
// same address.
VorranLauncherCModHost make_mod_host(LauncherCatalog& catalog) {
  // Value initialisation makes each slot not set below null and both prepare_values 0.
  VorranLauncherCModHost host{};
  host.user = &catalog;
  host.package_count = mod_host_package_count;
  host.package_info = mod_host_package_info;
  host.set_package_enabled = mod_host_set_package_enabled;
  host.commit = validate_visual_enhancements;
  host.last_error = mod_host_last_error;
  host.feature_count = mod_host_feature_count;
  host.feature_info = mod_host_feature_info;
  host.option_info = mod_host_option_info;
  host.choice_info = mod_host_choice_info;
  host.set_feature_state = mod_host_set_feature_state;
  host.set_option_choice = mod_host_set_option_choice;
  return host;
}

}  // namespace launcher

// The table of callbacks through which the launcher library shows and edits
// the title's mods, the built-in artwork tool, and the commit check that
// refuses visual-enhancement choices the renderer cannot hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog.h"

namespace launcher {

// Record filled by mod_host_package_info. Its byte layout is fixed, so a new field must take its
// room from the padding and leave the other offsets alone.
struct VorranLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  // Padding is written as the offset where it ends minus the offset where it starts: the three
  // fields above take 96 + 32 + 128 = 256 bytes, and description begins at 2916.
  uint8_t pad0[2916 - 256];
  char description[512];
  uint8_t pad1[3876 - 3428];
  char source[256];
  // Derived from the features: 1 when at least one feature of the package is enabled.
  uint32_t enabled;
  uint8_t pad2[4148 - 4136];
};
// These assertions stop the build when a changed field or pad moves a checked member.
static_assert(sizeof(VorranLauncherCModPackage) == 4148);
static_assert(offsetof(VorranLauncherCModPackage, description) == 2916);
static_assert(offsetof(VorranLauncherCModPackage, source) == 3876);
static_assert(offsetof(VorranLauncherCModPackage, enabled) == 4132);

// Record filled by mod_host_feature_info. The key and package_id together name the feature in the
// other callbacks, so both must fit in 95 bytes: a cut id no longer matches the catalog in
// find_feature.
struct VorranLauncherCModFeature {
  char key[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char title[128];
  // The five fields above take 96 + 96 + 32 + 128 + 128 = 480 bytes.
  uint8_t pad0[3140 - 480];
  char description[512];
  uint8_t pad1[4036 - 3652];
  char category[96];
  uint8_t pad2[4388 - 4132];
  uint32_t enabled;
  // The upper bound for the index given to option_info; 0 for the artwork tool.
  uint32_t option_count;
  uint8_t pad3[4412 - 4396];
};
static_assert(sizeof(VorranLauncherCModFeature) == 4412);
static_assert(offsetof(VorranLauncherCModFeature, description) == 3140);
static_assert(offsetof(VorranLauncherCModFeature, category) == 4036);
static_assert(offsetof(VorranLauncherCModFeature, enabled) == 4388);
static_assert(offsetof(VorranLauncherCModFeature, option_count) == 4392);

// Record filled by mod_host_option_info, with its strings cut to fit and the rest zeroed.
struct VorranLauncherCModOption {
  char key[96];
  char label[128];
  uint8_t pad0[832 - 224];
  // Holds the key of the current choice, not its label. It has the same size as the key of a
  // VorranLauncherCModChoice, so both are cut at the same length and can still be compared.
  char value[128];
  char detail[128];
  uint32_t kind;
  uint8_t pad1[1120 - 1092];
  // The upper bound for the index given to choice_info.
  uint32_t choice_count;
  uint8_t pad2[4];
};
static_assert(sizeof(VorranLauncherCModOption) == 1128);
static_assert(offsetof(VorranLauncherCModOption, value) == 832);
static_assert(offsetof(VorranLauncherCModOption, kind) == 1088);
static_assert(offsetof(VorranLauncherCModOption, choice_count) == 1120);

// The key is what set_option_choice expects back; the label is only text to show.
struct VorranLauncherCModChoice {
  char key[128];
  char label[128];
};
static_assert(sizeof(VorranLauncherCModChoice) == 256);

// One file or folder that a mod feature uses from the user's own games.
struct VorranLauncherCModResource {
  char key[96];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  char patterns[128];
  char filter_description[128];
  uint32_t required;
  uint32_t satisfied;
  char kind[64];
};
static_assert(sizeof(VorranLauncherCModResource) == 2344);
static_assert(offsetof(VorranLauncherCModResource, required) == 2272);

// Slots are found by position, so the unused arrays must stay to keep the later ones in place; the
// numbers in their names are slot positions, counted from user as 0. The info and set callbacks
// return 1 on success and 0 when an index, id or pointer does not fit.
struct VorranLauncherCModHost {
  void* user;
  int (*package_count)(void* user);
  int (*package_info)(void* user, int index, VorranLauncherCModPackage* out);
  void* unused3_8[6];
  int (*set_package_enabled)(void* user, const char* package_id, int enabled);
  void* unused10_11[2];
  // A return of 0 means the choices were refused, and last_error then gives the reason.
  int (*commit)(void* user, const char* argument);
  const char* (*last_error)(void* user);
  int (*feature_count)(void* user);
  // The index runs over the artwork tool, when offered, and then the catalog's features, so it can
  // shift by one when the tool's availability changes.
  int (*feature_info)(void* user, int index, VorranLauncherCModFeature* out);
  int (*option_info)(void* user, const char* package_id, const char* feature_key, int index,
                     VorranLauncherCModOption* out);
  int (*choice_info)(void* user, const char* package_id, const char* feature_key, const char* option_key, int index,
                     VorranLauncherCModChoice* out);
  int (*set_feature_state)(void* user, const char* package_id, const char* feature_key, int enabled);
  int (*set_option_choice)(void* user, const char* package_id, const char* feature_key, const char* option_key,
                           const char* choice_key);
  void* unused20_24[5];
  // The library's resource slots; this program's table leaves them null.
  int (*resource_count)(void* user, const char* package_id, const char* feature_key);
  int (*resource_info)(void* user, const char* package_id, const char* feature_key, int index,
                       VorranLauncherCModResource* out);
  void* unused27_29[3];
  uint32_t prepare_values[2];  // both 0: commit is called directly, with no preparation step
  void* unused31_32[2];
};
// The two 32-bit prepare_values together fill one pointer-sized slot, so this total holds only
// where pointers have 8 bytes.
static_assert(sizeof(VorranLauncherCModHost) == 33 * sizeof(void*));
static_assert(offsetof(VorranLauncherCModHost, commit) == 12 * sizeof(void*));
static_assert(offsetof(VorranLauncherCModHost, set_option_choice) == 19 * sizeof(void*));
static_assert(offsetof(VorranLauncherCModHost, resource_count) == 25 * sizeof(void*));
static_assert(offsetof(VorranLauncherCModHost, prepare_values) == 30 * sizeof(void*));

// The defaults form a valid set that changes nothing: enhancement_settings_valid accepts them, and
// validate_visual_enhancements overwrites only what the catalog selects.
struct EnhancementSettings {
  uint32_t version = 1;
  // 0 keeps the base size; otherwise one of 1080, 1440, 1800 or 2160.
  uint32_t resolution_height = 0;
  // A factor per axis from 1 to 64, so 2 renders four times as many pixels.
  uint32_t supersampling = 1;
  uint32_t antialiasing = 0;
  uint32_t anisotropy = 1;
  // 0 keeps the original rate, 1 is interpolated and 2 is actual.
  uint32_t frame_rate_mode = 0;
  // Must be 0 in mode 0, and 60 or 120 otherwise.
  uint32_t frame_rate = 0;
  // 4:3 is the narrowest ratio accepted, and 32:9 the widest.
  uint32_t aspect_numerator = 4;
  uint32_t aspect_denominator = 3;
};

// The table for one catalog; every slot's user data is the catalog.
VorranLauncherCModHost make_mod_host(LauncherCatalog& catalog);

int mod_host_package_count(void* user);
int mod_host_package_info(void* user, int index, VorranLauncherCModPackage* out);
int mod_host_set_package_enabled(void* user, const char* package_id, int enabled);
const char* mod_host_last_error(void* user);
int mod_host_feature_count(void* user);
int mod_host_feature_info(void* user, int index, VorranLauncherCModFeature* out);
int mod_host_option_info(void* user, const char* package_id, const char* feature_key, int index,
                         VorranLauncherCModOption* out);
int mod_host_choice_info(void* user, const char* package_id, const char* feature_key, const char* option_key, int index,
                         VorranLauncherCModChoice* out);
int mod_host_set_feature_state(void* user, const char* package_id, const char* feature_key, int enabled);
int mod_host_set_option_choice(void* user, const char* package_id, const char* feature_key, const char* option_key,
                               const char* choice_key);

std::string catalog_option_value(const LauncherCatalog& catalog, const std::string& package_id,
                                 const std::string& feature_key, const std::string& option_key,
                                 const std::string& fallback);

// 1 when the choices fit the renderer, else 0 with the catalog's last error set.
int validate_visual_enhancements(void* user, const char* argument);

bool enhancement_settings_valid(const EnhancementSettings& s);
// Checks the settings itself, so callers need not do so first; out is written only when it returns
// 1.
int enhancement_render_size(const EnhancementSettings& s, uint32_t base_w, uint32_t base_h, uint32_t output_w,
                            uint32_t output_h, uint32_t limit, uint32_t out[2]);

// Reported by mod_host_feature_info and recognised by mod_host_set_feature_state, so both must use
// this same pair.
constexpr const char* kGraffitiPackageId = "quorvin.tools.graffiti";
constexpr const char* kGraffitiKey = "manage";

}  // namespace launcher

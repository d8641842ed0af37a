// The mod packages page: the host's installed packages with install,
// version choice (rollback) and removal, and for hosts without single
// features the package switches and package-level options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_config.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// The version record the package-version-info slot fills.
struct VorranLauncherCModPackageVersion {
  char version[32];
  uint32_t current;
};
static_assert(sizeof(VorranLauncherCModPackageVersion) == 36);

// One entry of a package's or feature's link array.
struct VorranLauncherCModLink {
  char name[64];
  char url[256];
};
static_assert(sizeof(VorranLauncherCModLink) == 320);

// Fields of the package record beyond those the record type names, read at
// their places. The record type's `source` field holds the status text.
const char* mod_package_authors(const VorranLauncherCModPackage& p);
int32_t mod_package_link_count(const VorranLauncherCModPackage& p);
const VorranLauncherCModLink* mod_package_links(const VorranLauncherCModPackage& p);
const char* mod_package_license(const VorranLauncherCModPackage& p);
const char* mod_package_source_label(const VorranLauncherCModPackage& p);
const char* mod_package_source_url(const VorranLauncherCModPackage& p);
const char* mod_package_status(const VorranLauncherCModPackage& p);
uint32_t mod_package_option_count(const VorranLauncherCModPackage& p);
uint32_t mod_package_removable(const VorranLauncherCModPackage& p);
uint32_t mod_package_attention(const VorranLauncherCModPackage& p);

// The host table's package slots (places 3 to 8, 10, 11, 22 and 23); null
// when absent.
using ModPackageOptionSlot = int (*)(void* user, const char* package_id, int index, VorranLauncherCModOption* out);
using ModPackageChoiceSlot = int (*)(void* user, const char* package_id, const char* option_key, int index,
                                     VorranLauncherCModChoice* out);
using ModPackageVersionCountSlot = int (*)(void* user, const char* package_id);
using ModPackageVersionSlot = int (*)(void* user, const char* package_id, int index,
                                      VorranLauncherCModPackageVersion* out);
using ModInstallSlot = int (*)(void* user, const char* path);
using ModPackageTextSlot = int (*)(void* user, const char* package_id, const char* text);
using ModPackageSetOptionSlot = int (*)(void* user, const char* package_id, const char* option_key, const char* value);
ModPackageOptionSlot mod_host_package_option_slot(const VorranLauncherCModHost* host);
ModPackageChoiceSlot mod_host_package_choice_slot(const VorranLauncherCModHost* host);
ModPackageVersionCountSlot mod_host_version_count_slot(const VorranLauncherCModHost* host);
ModPackageVersionSlot mod_host_version_info_slot(const VorranLauncherCModHost* host);
ModInstallSlot mod_host_install_slot(const VorranLauncherCModHost* host);
ModPackageTextSlot mod_host_remove_slot(const VorranLauncherCModHost* host);
ModPackageTextSlot mod_host_select_version_slot(const VorranLauncherCModHost* host);
ModPackageSetOptionSlot mod_host_set_package_option_slot(const VorranLauncherCModHost* host);
// A validation issue, and the record of a package the host could not load.
struct VorranLauncherCModIssue {
  uint32_t severity;  // 2: a warning
  char resource[192];
  char message[512];
  char package_id[96];
  char feature_key[96];
};
static_assert(sizeof(VorranLauncherCModIssue) == 900);

// The host table's load-failure slots (places 28 and 29); null when absent.
using ModLoadFailureCountSlot = int (*)(void* user);
using ModLoadFailureInfoSlot = int (*)(void* user, int index, VorranLauncherCModIssue* out);
ModLoadFailureCountSlot mod_host_load_failure_count_slot(const VorranLauncherCModHost* host);
ModLoadFailureInfoSlot mod_host_load_failure_info_slot(const VorranLauncherCModHost* host);

// The packages the host could not load, in host order: every record that
// can be fetched (into a zeroed record), at most kMaxModLoadFailures; none
// without both slots.
constexpr int kMaxModLoadFailures = 256;
std::vector<VorranLauncherCModIssue> mod_load_failures(const VorranLauncherCModHost* host);
// "<what>: <message>", naming the package by its file (the resource), else
// by its id; the message alone when neither is known.
std::string mod_load_failure_text(const VorranLauncherCModIssue& issue);

// ".lumenmod" and "Lumenrig mod package (.lumenmod)" when the host gives none.
const char* mod_host_package_extension(const VorranLauncherCModHost* host);
const char* mod_host_package_description(const VorranLauncherCModHost* host);

// The selected package's host index; it lives for the whole run.
extern int32_t g_mod_package_selected;

bool package_matches_search(const char* query, const VorranLauncherCModPackage& package);
// Whether a package option is shown under the search text: the package with
// its name replaced by the option label and its description by the option's
// description and group.
bool package_option_matches_search(const char* query, const VorranLauncherCModPackage& package,
                                   const VorranLauncherCModOption& option);

struct ModPackageEntry {
  int32_t index;
  VorranLauncherCModPackage package;
};
// The frame's list: visible packages matching the search, in host order,
// with the selection repaired onto the first visible package.
std::vector<ModPackageEntry> build_mod_package_list(LauncherModel* model);

// Install through the host; the status line tells the outcome.
void install_mod_package(LauncherModel* model, const char* path);
// Removes the package; a success moves the selection one up (not below 0).
void remove_mod_package(LauncherModel* model, const VorranLauncherCModPackage& package);

// The "by: " line, with link names inside the authors text drawn as links.
// Link names are searched from the current place onwards; the first to
// occur wins, the earlier link on a tie. `draw_link` draws one link and
// returns true when it was clicked; the others are plain text pieces.
struct AuthorPiece {
  std::string text;
  int link;  // -1 plain text
};
std::vector<AuthorPiece> split_mod_authors(const char* authors, const VorranLauncherCModLink* links, int32_t count);
void draw_mod_authors(const char* authors, const VorranLauncherCModLink* links, int32_t count,
                      const LauncherTheme& theme);

}  // namespace launcher

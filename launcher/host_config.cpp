/*
 * Fills the launcher library's configuration record from the catalog. The record borrows its data:
 * titles point into the catalog and digests into the storage, so both must stay alive and
 * unchanged while it is used.
 */
#include "host_config.h"

#include <strings.h>

#include <cstring>

#include "atomic_file.h"

namespace launcher {
namespace {

const char* const kKernelDumpPatterns[] = {"*.bin"};
constexpr const char* kBoxart = "assets/img/boxart.png";

// Checks nothing: the result is right only for 0-9 and a-f, so 'c' gives 12.
int hex_value(char c) { return c >= 'a' ? c - 'a' + 10 : c - '0'; }

}  // namespace

bool is_launcher_system(const char* name) { return name && ::strcasecmp(name, "xbox") == 0; }

void build_host_config(const LauncherCatalog& catalog, VorranLauncherCModHost* mod_host, HostConfigStorage& storage,
                       LauncherHostConfig& config) {
  // Must come first, as fields not assigned below rely on being zero.
  std::memset(&config, 0, sizeof config);
  config.title = catalog.title.c_str();
  config.title_detail = catalog.title_detail.c_str();
  config.mod_host = mod_host;
  config.player_count = 1;
  config.host_input_flag = 1;
  config.host_keeps_selections = 1;
  config.system_name = "XBOX";
  config.system_id = "xbox";
  config.media_noun = "XBE";
  // console_seen wins when both flags are set, and the BIOS fields then stay zero.
  if (catalog.console_seen) {
    config.media_noun = "game files";
  } else if (catalog.setup_seen) {
    config.media_noun = "Xbox executable";
    config.bios_required = catalog.setup_flag;
    config.bios_setup_flag = catalog.setup_flag;
    config.bios_check = check_kernel_dump_selection;
    config.bios_offered = 1;
    config.bios_picker_title = "Kernel dump (preview save setup)";
    config.bios_patterns = kKernelDumpPatterns;
    config.bios_pattern_count = 1;
    config.bios_noun = "Your Xbox kernel dump";
  }
  if (regular_file_opens(kBoxart)) config.boxart_path = kBoxart;
  // The reader admits only 64 lowercase hex digits per identity.
  storage.digests.assign(catalog.identities.size() * 32, 0);
  // Each digit pair becomes one byte: "3f" gives 3 << 4 | 15 = 63. Identity 1 starts at byte 32.
  for (size_t i = 0; i < catalog.identities.size(); ++i)
    for (size_t b = 0; b < 32; ++b)
      storage.digests[i * 32 + b] = static_cast<uint8_t>(hex_value(catalog.identities[i][2 * b]) << 4 |
                                                         hex_value(catalog.identities[i][2 * b + 1]));
  // Taken after the assign, which may move the buffer; refilling the same storage can leave an
  // earlier record's pointer dangling.
  config.accepted_digests = reinterpret_cast<const Digest*>(storage.digests.data());
  config.accepted_digest_count = catalog.identities.size();
}

}  // namespace launcher

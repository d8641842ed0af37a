// The host configuration through which the launcher library reaches this
// program, and its construction from the catalog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "catalog.h"
#include "launcher_settings.h"
#include "mod_host.h"

namespace launcher {

struct NetplayProvider;

using Digest = uint8_t[32];

struct DiscSlot {
  int32_t number;  // 0 or negative: slot index + 1
  const char* label;
  const char* default_path;
};
static_assert(sizeof(DiscSlot) == 24);

struct LauncherHostConfig {
  const char* title;
  const char* title_detail;
  const Digest* accepted_digests;
  uint64_t accepted_digest_count;
  uint32_t player_count;
  const char* system_name;
  const char* system_id;
  uint32_t bios_required;
  const char* media_noun;
  const char* boxart_path;
  uint32_t host_input_flag;
  uint32_t bios_setup_flag;
  int (*bios_check)(const char* path, BiosInfo* out);
  VorranLauncherCModHost* mod_host;
  uint32_t bios_offered;
  const char* bios_picker_title;
  const char* const* bios_patterns;
  uint32_t bios_pattern_count;
  const char* bios_noun;
  uint32_t host_keeps_selections;
  // Offered by other hosts of the library; this program leaves them zero.
  const char* selection_file_name;
  void (*selection_save_hook)(void* user, const char* game_path, const char* kernel_path);
  void* selection_save_user;
  const DiscSlot* disc_slots;
  uint32_t disc_slot_count;
  uint32_t expected_crc_configured;
  uint32_t expected_crc;
  int (*host_identity_check)(void* user, const char* path);
  void* host_identity_user;
  const LauncherSettings* default_settings;
  uint32_t accessory_port_count;
  int32_t fast_forward_low;
  int32_t fast_forward_high;
  uint32_t netplay_enabled;
  const NetplayProvider* netplay_provider;
  uint32_t netplay_server_count;
  uint32_t zero_pad;
  // The display sizes a netplay player may view the match in (names; at
  // most 16 are used).
  const char* const* display_sizes;
  uint32_t display_size_count;
  uint32_t display_pad;
  uint8_t reserved[1176 - 272];
};
static_assert(sizeof(LauncherHostConfig) == 1176, "the record is handed to the library whole");
static_assert(offsetof(LauncherHostConfig, reserved) == 272);

// Storage that the host configuration points into; it must outlive it.
struct HostConfigStorage {
  std::vector<uint8_t> digests;  // 32 bytes per accepted identity
};

// Builds the configuration for the Xbox system from the catalog; `boxart`
// is probed relative to the working directory.
void build_host_config(const LauncherCatalog& catalog, VorranLauncherCModHost* mod_host, HostConfigStorage& storage,
                       LauncherHostConfig& config);

// ASCII case-insensitive comparison with this program's system id "xbox".
bool is_launcher_system(const char* name);

}  // namespace launcher

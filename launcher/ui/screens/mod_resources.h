// Files a mod feature needs from the user's own copy of other games: the
// resource record the host fills, asking the user for one resource and
// handing the answer to the host, and the chain that asks for every missing
// required resource of a feature right after it is switched on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host_config.h"
#include "launcher_model.h"
#include "launcher_theme.h"

namespace launcher {

// The resource record (VorranLauncherCModResource) is the mod host's, in mod_host.h.

// The host table's resource slots (places 25 to 27); null when absent.
using ModResourceCountSlot = int (*)(void* user, const char* package_id, const char* feature_key);
using ModResourceInfoSlot = int (*)(void* user, const char* package_id, const char* feature_key, int index,
                                    VorranLauncherCModResource* out);
using ModResourcePathSlot = int (*)(void* user, const char* package_id, const char* feature_key,
                                    const char* resource_key, const char* path);
ModResourceCountSlot mod_host_resource_count_slot(const VorranLauncherCModHost* host);
ModResourceInfoSlot mod_host_resource_info_slot(const VorranLauncherCModHost* host);
ModResourcePathSlot mod_host_resource_path_slot(const VorranLauncherCModHost* host);
bool mod_host_resources_offered(const VorranLauncherCModHost* host);

// "directory" or "folder" exactly; anything else is a file.
bool mod_resource_is_folder(const VorranLauncherCModResource& resource);
// The comma-separated patterns without empty pieces, in their order.
std::vector<std::string> split_mod_resource_patterns(const char* patterns);

// Completion: the picked path (null when cancelled) and whether the host
// accepted it.
using ModResourcePicked = std::function<void(const char* path, bool accepted)>;
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_key,
                               const VorranLauncherCModResource& resource, ModResourcePicked done);
void prompt_missing_mod_resources(LauncherModel* model, const std::string& package_id, const std::string& feature_key,
                                  int start);

// The features page's Files section for one feature; nothing without the
// resource slots or resources.
void draw_mod_feature_files(LauncherModel* model, const LauncherTheme& theme, const char* package_id,
                            const char* feature_key);

}  // namespace launcher

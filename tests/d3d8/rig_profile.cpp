// The rig's build profile, which the title mods the layer links read: no
// named constants and no identity.
#include "runtime/generated/generated_abi.h"

const pilot_profile_value pilot_profile_values[] = {{"", 0}};
const std::size_t pilot_profile_value_count = 0;
const char pilot_profile_xbe_sha256[] = "";

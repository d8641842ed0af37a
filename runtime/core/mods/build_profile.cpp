// The mod profile of the linked title build. The generated profiles carry
// no title data for the mods yet, so only the identity is known and every
// title-specific feature stays inactive.
#include "runtime/core/mods/title_mod_profile.h"
#include "runtime/generated/generated_abi.h"

const title_mod_profile* title_mod_build_profile() {
  static const title_mod_profile profile{pilot_profile_xbe_sha256, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, {}, {}, {}, {}};
  return &profile;
}

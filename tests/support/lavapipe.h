// Tests and benchmarks draw on Mesa's software Vulkan driver (lavapipe)
// whatever else the machine has, so that their pixels and timings do not
// depend on its GPU.
#pragma once

#include <glob.h>

#include <cstdlib>

namespace plov_support {

// Points the Vulkan loader at lavapipe's driver manifest when one is installed.
inline void use_lavapipe() {
  glob_t g{};
  if (glob("/usr/share/vulkan/icd.d/lvp_icd*.json", 0, nullptr, &g) == 0 && g.gl_pathc > 0)
    setenv("VK_ICD_FILENAMES", g.gl_pathv[0], 1);
  globfree(&g);
}

}  // namespace plov_support

// Host memory for what the driver keeps of recorded commands. A software
// driver allocates a record for every command it is given and frees them all
// when the command pool is reset; freed blocks wait here by size for the next
// recording instead of going back to the C heap.
#pragma once

#include <vulkan/vulkan.h>

namespace plov::d3d11 {

// The callbacks for command pools (one process-wide set, safe on any thread).
const VkAllocationCallbacks* command_memory();

}  // namespace plov::d3d11

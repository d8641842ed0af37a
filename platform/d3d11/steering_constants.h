// Constant-buffer integers that steer a vertex or pixel shader's control
// flow, made specialization constants of its module: a pipeline is then made for the
// values a draw has in its buffers, so that the driver folds the branches,
// switches and indexed reads those values decide, as a driver specialising
// its own shaders would. The layer reads the values from its CPU copy of the
// bound constant buffers before each draw.
#pragma once

#include <cstdint>
#include <vector>

namespace plov::d3d11 {

struct StageState;
struct ShaderCore;

// At most this many integers of a module become specialization constants.
inline constexpr uint32_t kMaxSteeringReads = 64;

// One 32-bit integer of a constant buffer: the binding of its block and its byte offset there.
struct SteeringRead {
  uint32_t binding = 0;
  uint32_t offset = 0;
};

// Finds the 32-bit integers read from uniform blocks (at an offset known from
// the module, or from an array of at most 16 elements indexed at run time)
// whose values reach a conditional branch, a switch, a select's condition or
// an index, and makes each a specialization constant: its SpecId is the
// module's first free one plus its position in `reads`. A read indexed at run
// time picks among its array's constants by the index (the buffer itself
// when the index is out of the array), so the module computes what it did
// for every index. False (words unchanged) when nothing qualifies.
bool specialize_steering_reads(std::vector<uint32_t>& words, std::vector<SteeringRead>* reads, uint32_t* first_id);

// At most this many values specialise one pipeline: the vertex shader's, then the pixel shader's.
inline constexpr uint32_t kMaxDrawSteering = 2 * kMaxSteeringReads;

// The values a draw gives its vertex and pixel shaders' steering integers,
// read from the bound constant buffers (the layer's copies of their current
// contents): values[0, vertex_count) are the vertex shader's, the rest the
// pixel shader's. A stage's values are not known (and it has none here)
// when its shader has no steering integers, or when a buffer is missing,
// too short, or waits on a write by the GPU.
struct SteeringValues {
  const ShaderCore* vertex = nullptr;  // whose values come first; null when none are known
  const ShaderCore* shader = nullptr;  // the pixel shader whose values follow; null when none are known
  uint32_t vertex_count = 0;
  uint32_t count = 0;
  uint32_t values[kMaxDrawSteering] = {};
  // Reads the values of the stages' shaders (no vertex stage's when `vs` is
  // null); true when they differ from those held (the draw then needs
  // another pipeline).
  bool update(const StageState* vs, const StageState& ps);
  // The same shaders' values, split the same way.
  bool same(const SteeringValues& o) const;

  // One stage's integers. When they all come from one buffer, the bytes
  // between the first and the last of them as read, and the shader's code
  // identity then: a draw that finds the same bytes there has the same
  // values, and reads none of them again.
  static constexpr uint32_t kMaxSpan = 512;
  struct Stage {
    const ShaderCore* shader = nullptr;  // null when its values are not known
    uint32_t count = 0;
    uint32_t values[kMaxSteeringReads] = {};
    uint32_t span_slot = 0, span_begin = 0, span_bytes = 0;  // no span: 0 bytes
    uint64_t span_code = 0;
    uint8_t span[kMaxSpan];
    // Reads `stage`'s values; true when they changed.
    bool update(const StageState* stage);
  };
  Stage stages[2];  // vertex, pixel
};

}  // namespace plov::d3d11

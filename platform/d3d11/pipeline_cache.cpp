/*
 * Turns the Direct3D state of a draw or dispatch into Vulkan pipelines and keeps them for reuse. A
 * draw's key finds a state entry, and steering values may then pick a specialised variant of it;
 * when no variant serves the draw, the state's own pipeline is returned. Compiles without stream
 * output become jobs that a worker or finish() completes, so a returned record can still lack its
 * handle; stream-output and compute pipelines are made on the calling thread. The counter clock_
 * stamps uses, and eviction and variant replacement both pick their victims by those stamps.
 */
#include "pipeline_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "disk_cache.h"
#include "format.h"
#include "context_state.h"

namespace plov::d3d11 {
namespace {

VkBlendFactor blend_factor(D3D11_BLEND b) {
  switch (b) {
    case D3D11_BLEND_ZERO:
      return VK_BLEND_FACTOR_ZERO;
    case D3D11_BLEND_ONE:
      return VK_BLEND_FACTOR_ONE;
    case D3D11_BLEND_SRC_COLOR:
      return VK_BLEND_FACTOR_SRC_COLOR;
    case D3D11_BLEND_INV_SRC_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR;
    case D3D11_BLEND_SRC_ALPHA:
      return VK_BLEND_FACTOR_SRC_ALPHA;
    case D3D11_BLEND_INV_SRC_ALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    case D3D11_BLEND_DEST_ALPHA:
      return VK_BLEND_FACTOR_DST_ALPHA;
    case D3D11_BLEND_INV_DEST_ALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA;
    case D3D11_BLEND_DEST_COLOR:
      return VK_BLEND_FACTOR_DST_COLOR;
    case D3D11_BLEND_INV_DEST_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
    case D3D11_BLEND_SRC_ALPHA_SAT:
      return VK_BLEND_FACTOR_SRC_ALPHA_SATURATE;
    case D3D11_BLEND_BLEND_FACTOR:
      return VK_BLEND_FACTOR_CONSTANT_COLOR;
    case D3D11_BLEND_INV_BLEND_FACTOR:
      return VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR;
    case D3D11_BLEND_SRC1_COLOR:
      return VK_BLEND_FACTOR_SRC1_COLOR;
    case D3D11_BLEND_INV_SRC1_COLOR:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR;
    case D3D11_BLEND_SRC1_ALPHA:
      return VK_BLEND_FACTOR_SRC1_ALPHA;
    case D3D11_BLEND_INV_SRC1_ALPHA:
      return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
  }
  // Reached for numbers outside the enumeration, such as the 0 of a zero-filled description, so
  // that Vulkan still gets a valid factor.
  return VK_BLEND_FACTOR_ONE;
}

VkBlendOp blend_op(D3D11_BLEND_OP o) {
  switch (o) {
    case D3D11_BLEND_OP_SUBTRACT:
      return VK_BLEND_OP_SUBTRACT;
    case D3D11_BLEND_OP_REV_SUBTRACT:
      return VK_BLEND_OP_REVERSE_SUBTRACT;
    case D3D11_BLEND_OP_MIN:
      return VK_BLEND_OP_MIN;
    case D3D11_BLEND_OP_MAX:
      return VK_BLEND_OP_MAX;
    // Takes in D3D11_BLEND_OP_ADD itself as well as numbers outside the enumeration.
    default:
      return VK_BLEND_OP_ADD;
  }
}

// Direct3D numbers comparisons and stencil operations from 1, Vulkan from 0, in the same order.
VkCompareOp compare(D3D11_COMPARISON_FUNC f) { return f >= 1 && f <= 8 ? VkCompareOp(f - 1) : VK_COMPARE_OP_ALWAYS; }
// For example D3D11_STENCIL_OP_INCR_SAT, 4, becomes 3, VK_STENCIL_OP_INCREMENT_AND_CLAMP. A 0 or a
// 9 is out of range and becomes KEEP, which leaves the stencil value alone.
VkStencilOp stencil_op(D3D11_STENCIL_OP o) { return o >= 1 && o <= 8 ? VkStencilOp(o - 1) : VK_STENCIL_OP_KEEP; }

// Direct3D has one read mask and one write mask for both faces while Vulkan wants them per face,
// so both come from the whole description. The reference stays 0 here because it is dynamic state,
// set while recording.
VkStencilOpState stencil(const D3D11_DEPTH_STENCILOP_DESC& d, const D3D11_DEPTH_STENCIL_DESC& all) {
  VkStencilOpState s{};
  s.failOp = stencil_op(d.StencilFailOp);
  s.depthFailOp = stencil_op(d.StencilDepthFailOp);
  s.passOp = stencil_op(d.StencilPassOp);
  s.compareOp = compare(d.StencilFunc);
  s.compareMask = all.StencilReadMask;
  s.writeMask = all.StencilWriteMask;
  return s;
}

// Restart is reported for strips alone: Direct3D cuts a strip at the highest index value, and
// Vulkan by default does not allow restart with list topologies. Values without a case, patch
// lists among them, are drawn as triangle lists.
VkPrimitiveTopology topology(uint32_t t, bool* restart) {
  *restart = t == D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP || t == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP ||
             t == D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ || t == D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ;
  switch (t) {
    case D3D11_PRIMITIVE_TOPOLOGY_POINTLIST:
      return VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST:
      return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP:
      return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
    case D3D11_PRIMITIVE_TOPOLOGY_LINELIST_ADJ:
      return VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY;
    case D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP_ADJ:
      return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST_ADJ:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY;
    case D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
    default:
      return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
  }
}

VkShaderStageFlags stage_flag(uint32_t stage) {
  switch (stage) {
    case kVS:
      return VK_SHADER_STAGE_VERTEX_BIT;
    case kGS:
      return VK_SHADER_STAGE_GEOMETRY_BIT;
    case kPS:
      return VK_SHADER_STAGE_FRAGMENT_BIT;
    default:
      return VK_SHADER_STAGE_COMPUTE_BIT;
  }
}

VkDescriptorType descriptor_type(uint32_t kind) {
  switch (kind) {
    case shader_blob::kConstantBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    case shader_blob::kSampler:
      return VK_DESCRIPTOR_TYPE_SAMPLER;
    case shader_blob::kSampledImage:
      return VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    case shader_blob::kStorageImage:
      return VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    case shader_blob::kTexelBuffer:
      return VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
    // Kinds without a case above end up here, so a new kind that is not a storage buffer needs a
    // case of its own.
    default:
      return VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
  }
}

// The draws of a state that cannot be made are skipped; the first few say so.
void report_failure(const char* kind, VkResult r) {
  // Atomic because workers compiling at the same time can fail together. fetch_add returns the
  // count before the increment, so failures 0 to 7 are printed and later ones are silent.
  static std::atomic<int> reported{0};
  if (reported.fetch_add(1) < 8)
    std::fprintf(stderr, "[D3D11] pipeline creation failed: kind=%s result=%d\n", kind, int(r));
}

// A shader served from the compiler's cache whose pipeline the device
// refuses may be what the device refuses: its kept file is dropped, so the
// next compile of its source is made afresh rather than trusted again.
void drop_kept_shaders(const ShaderCore* const* shaders) {
  // The slots are vertex, geometry and pixel, null where a stage is absent. The failure does not
  // say which stage caused it, so the kept files of all present stages are dropped.
  for (int i = 0; i < 3; ++i)
    if (shaders[i]) plov::disk_cache::drop_served(shaders[i]->digest, "the device refused a pipeline of its shader");
}

}  // namespace

// Mixes the key as raw 64-bit words, padding included, and the Direct3D descriptions in it do have
// padding after their byte-sized masks. Keys must therefore be zeroed before they are filled and
// copied with memcpy, or equal states hash apart. The size of the key has to stay a multiple of 8,
// since a shorter tail would not be hashed. The last shift folds high bits into the low ones.
size_t KeyHash::operator()(const GraphicsKey& k) const {
  const auto* p = reinterpret_cast<const uint64_t*>(&k);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < sizeof k / 8; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return size_t(h ^ (h >> 29));
}

namespace {

// Destroys a pipeline record and, for a state's, the variants made of it.
template <class Record>
void release(VkDevice vk, Record* p) {
  // Vulkan ignores a null handle, so a record whose compile failed needs no case of its own. The
  // layout is shared with other records and is left alone.
  vkDestroyPipeline(vk, p->pipeline, nullptr);
  delete p;
}
// Overload resolution prefers this to the template for a state's entry; through the template the
// variants' pipelines would leak. Compiles must have been finished first, because the handles are
// read from the records and a pending job has not delivered its own yet.
void release(VkDevice vk, GraphicsEntry* e) {
  for (auto& v : e->variants) vkDestroyPipeline(vk, v->pipeline, nullptr);
  vkDestroyPipeline(vk, e->pipeline, nullptr);
  delete e;
}

// In steered() a match of this hash is confirmed by comparing the values when a variant is looked
// up, but the list of values seen before relies on the hash alone. A collision there costs an
// early compile and never picks a wrong variant.
uint64_t hash_values(const uint32_t* v, uint32_t n) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ v[i]) * 1099511628211ull;
  return h;
}

}  // namespace

PipelineCache::~PipelineCache() {
  // The order matters. Finishing first moves the handles of pending jobs into their records and
  // notes them for the next run, including the owned jobs that stop_ahead() does not finish.
  // stop_ahead() then joins the workers, save_record() writes what was noted, and only after that
  // are the pipelines and the modules the compiles used destroyed.
  for (auto& [k, e] : graphics_) {
    for (auto& v : e->variants) finish(v.get());
    finish(e.get());
  }
  stop_ahead();
  save_record();
  VkDevice vk = device_->vk();
  // The inner release() gives up the unique_ptr's ownership; the outer one, chosen by the record's
  // type, destroys the pipelines and deletes the record.
  for (auto& [k, p] : graphics_) release(vk, p.release());
  for (auto& [k, p] : compute_) release(vk, p.release());
  for (auto& [k, m] : alpha_modules_)
    if (m) vkDestroyShaderModule(vk, m, nullptr);
  for (auto& [k, m] : point_modules_)
    if (m) vkDestroyShaderModule(vk, m, nullptr);
  // This map owns the layouts. layouts_ holds plain pointers to the same objects, so walking it as
  // well would destroy them twice.
  for (auto& [k, l] : layouts_by_bindings_) {
    vkDestroyPipelineLayout(vk, l->layout, nullptr);
    vkDestroyDescriptorSetLayout(vk, l->set_layout, nullptr);
  }
}

// Returns the shader's own module unless alpha_only is set, in which case a rewritten copy is made
// once and kept. Without SPIR-V words to rewrite, the own module serves.
VkShaderModule PipelineCache::pixel_module(const ShaderCore* ps, uint32_t alpha_only, bool steered) {
  const VkShaderModule own = steered ? ps->steered_module : ps->module;
  const std::vector<uint32_t>& spirv = steered ? ps->steered_spirv : ps->spirv;
  if (!alpha_only || spirv.empty()) return own;
  // Bit 31 keeps the steered and plain copies of one shader apart: a mask of 2 is stored under 2
  // for the plain module and under 0x80000002 for the steered one.
  const uint32_t variant = alpha_only | (steered ? 1u << 31 : 0);
  // The null entry goes in before the rewrite is tried. If the rewrite or the module creation
  // fails it stays null, so later calls fall back to the own module without trying again.
  auto [it, added] = alpha_modules_.try_emplace({ps->code_id, variant}, VkShaderModule(VK_NULL_HANDLE));
  if (added) {
    std::vector<uint32_t> words = spirv;
    if (swap_alpha_outputs(words, alpha_only)) {
      VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      ci.codeSize = words.size() * 4;
      ci.pCode = words.data();
      if (vkCreateShaderModule(device_->vk(), &ci, nullptr, &it->second) != VK_SUCCESS) it->second = VK_NULL_HANDLE;
    }
  }
  return it->second ? it->second : own;
}

// Vulkan expects the last stage before rasterisation to write a point size when points are drawn,
// which Direct3D shaders do not do, so a copy with that output added is kept per shader and
// steering. As in pixel_module(), a null entry marks a failed attempt and the own module is used.
VkShaderModule PipelineCache::vertex_module(const ShaderCore* vs, bool points, bool steered) {
  const VkShaderModule own = steered ? vs->steered_module : vs->module;
  const std::vector<uint32_t>& spirv = steered ? vs->steered_spirv : vs->spirv;
  if (!points || spirv.empty()) return own;
  auto [it, added] = point_modules_.try_emplace({vs->code_id, steered}, VkShaderModule(VK_NULL_HANDLE));
  if (added) {
    std::vector<uint32_t> words = spirv;
    if (add_point_size(words)) {
      VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      ci.codeSize = words.size() * 4;
      ci.pCode = words.data();
      if (vkCreateShaderModule(device_->vk(), &ci, nullptr, &it->second) != VK_SUCCESS) it->second = VK_NULL_HANDLE;
    }
  }
  return it->second ? it->second : own;
}

// Drops the least recently used eighth of a full map. Recorded commands may
// still use those pipelines, and the context may hold the record of the one it
// bound last, so both go only when the GPU has finished the submission.
template <class Map>
void PipelineCache::make_room(Map& map) {
  // Called before an insertion, so a map below the limit has room for one more.
  if (map.size() < limit_) return;
  std::vector<uint64_t> uses;
  uses.reserve(map.size());
  for (const auto& [k, p] : map) uses.push_back(p->last_use);
  // With a limit of 80 and 80 records, drop is 80 - 80 + 10 = 10. nth_element then puts the tenth
  // smallest stamp at index 9, and records with a stamp no greater than that go. Dropping a batch
  // spares most later insertions this scan.
  const size_t drop = map.size() - limit_ + limit_ / 8;
  std::nth_element(uses.begin(), uses.begin() + (drop - 1), uses.end());
  const uint64_t oldest_kept = uses[drop - 1];
  VkDevice vk = device_->vk();
  for (auto it = map.begin(); it != map.end();) {
    if (it->second->last_use > oldest_kept) {
      ++it;
      continue;
    }
    auto* record = it->second.release();
    if constexpr (std::is_same_v<decltype(record), GraphicsEntry*>) {
      // Its compiles end first: what they made is destroyed with it.
      for (auto& v : record->variants) finish(v.get());
      finish(record);
      // variant_count_ spans all states and is checked against kMaxVariants, so the variants
      // leaving with this state must be taken off it.
      variant_count_ -= record->variants.size();
    }
    device_->defer([vk, record] { release(vk, record); });
    it = map.erase(it);
    ++evictions_;
  }
}

// Two lookups: first by shader ids, then by the bindings themselves, so that different shaders
// with the same bindings share one layout. Returns null when Vulkan refuses a layout; nothing is
// stored then, and the next call tries again.
const PipelineLayout* PipelineCache::layout_for(const ShaderCore* const* shaders, const uint32_t* stages, int count,
                                                const std::vector<uint64_t>& ids) {
  auto it = layouts_.find(ids);
  if (it != layouts_.end()) return it->second;
  auto l = std::make_unique<PipelineLayout>();
  std::vector<VkDescriptorSetLayoutBinding> vb;
  std::vector<uint32_t> content;
  for (int i = 0; i < count; ++i) {
    if (!shaders[i]) continue;
    for (const auto& b : shaders[i]->bindings) {
      l->bindings.push_back({b.binding, b.kind, stages[i], b.slot, b.dim});
      vb.push_back({b.binding, descriptor_type(b.kind), 1, stage_flag(stages[i]), nullptr});
      // Five words describe a binding, and the stage is one of them because equal slots of two
      // stages are different resources. The order counts too. Shader sets without bindings share
      // the layout stored under the empty vector.
      content.insert(content.end(), {b.binding, uint32_t(b.kind), stages[i], b.slot, b.dim});
    }
  }
  auto same = layouts_by_bindings_.find(content);
  if (same != layouts_by_bindings_.end()) {
    layouts_.emplace(ids, same->second.get());
    return same->second.get();
  }
  VkDescriptorSetLayoutCreateInfo sci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  // Push descriptors need the extension and a binding count within the device's limit. The choice
  // is kept in the layout because descriptors have to be supplied in the way the set layout was
  // created for.
  l->push = device_->push_descriptors() && vb.size() <= device_->max_push_descriptors();
  if (l->push) sci.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_PUSH_DESCRIPTOR_BIT_KHR;
  sci.bindingCount = uint32_t(vb.size());
  sci.pBindings = vb.data();
  if (vkCreateDescriptorSetLayout(device_->vk(), &sci, nullptr, &l->set_layout) != VK_SUCCESS) return nullptr;
  VkPipelineLayoutCreateInfo pci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pci.setLayoutCount = 1;
  pci.pSetLayouts = &l->set_layout;
  if (vkCreatePipelineLayout(device_->vk(), &pci, nullptr, &l->layout) != VK_SUCCESS) {
    vkDestroyDescriptorSetLayout(device_->vk(), l->set_layout, nullptr);
    return nullptr;
  }
  const PipelineLayout* out = l.get();
  layouts_by_bindings_.emplace(std::move(content), std::move(l));
  layouts_.emplace(ids, out);
  return out;
}

// Returns a variant or the state's entry, or null when the layout or a stream-output pipeline
// cannot be made. The compile may still be pending, so finish() has to run before the handle is
// used. Through state the caller gets the entry even when a variant is returned.
const Pipeline* PipelineCache::graphics(const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs,
                                        const ShaderCore* ps, const InputLayout* input, const SteeringValues* steering,
                                        const Pipeline** state) {
  // A stream-output shader stands in for the vertex stage and captures it.
  const bool capture = gs && gs->stream_output;
  // The ids in the key are not changed, so the entry and its layout are still found under the
  // shaders as they were bound.
  if (capture) {
    vs = gs;
    gs = nullptr;
  }
  auto it = graphics_.find(key);
  GraphicsEntry* entry = nullptr;
  if (it != graphics_.end()) {
    entry = it->second.get();
  } else {
    const ShaderCore* shaders[3] = {vs, gs, ps};
    const uint32_t stages[3] = {kVS, kGS, kPS};
    const PipelineLayout* layout = layout_for(shaders, stages, 3, {key.vs, key.gs, key.ps});
    if (!layout) return nullptr;
    // After the layout, so that a failure evicts nothing, and before the insertion, so that the
    // new entry, not yet stamped, cannot be dropped itself.
    make_room(graphics_);
    auto e = std::make_unique<GraphicsEntry>();
    e->layout = layout;
    entry = graphics_.emplace(key, std::move(e)).first->second.get();
  }
  entry->last_use = ++clock_;
  if (state) *state = entry;
  // The values are the shaders' own (a stream-output stage, which stands in
  // for the vertex shader, has none).
  if (steering && steering->count && (!steering->vertex || steering->vertex == vs) &&
      (!steering->shader || steering->shader == ps))
    if (const Pipeline* p = steered(*entry, key, vs, gs, ps, input, capture, *steering)) return p;
  // Reached when no variant serves the draw, so a state drawn through variants alone never pays
  // for its unspecialised pipeline.
  if (!entry->usable()) {
    if (capture) {
      // Stream output is recorded at once: made on this thread.
      entry->pipeline = make_graphics(key, vs, gs, ps, input, capture, entry->layout, nullptr);
      if (!entry->pipeline) return nullptr;
    } else if (ahead_.empty() || !take_ahead(entry, key)) {
      // No job from the earlier run fits, so a new one is queued in front of those, because a draw
      // is already waiting for it.
      start_graphics(entry, key, vs, gs, ps, input, nullptr);
    }
    // Counted when the compile begins; finish() takes it back if no pipeline comes of it.
    ++created_;
  }
  return entry;
}

// finish() calls this after a successful compile, which keeps failed ones out of the record for
// the next run. Stream-output pipelines are made without a job and do not come through finish()
// with one.
void PipelineCache::made(const GraphicsKey& key, const ShaderCore* const* shaders, const InputLayout* input,
                         const SteeringValues* steering) {
  note_made(key, shaders[0], shaders[1], shaders[2], input, steering);
}

// Returns the variant for these values, or null when the draw should use the state's own pipeline.
// Null covers values not worth a variant yet, no room for one, and a variant whose compile failed.
const Pipeline* PipelineCache::steered(GraphicsEntry& entry, const GraphicsKey& key, const ShaderCore* vs,
                                       const ShaderCore* gs, const ShaderCore* ps, const InputLayout* input,
                                       bool capture, const SteeringValues& steering) {
  const uint32_t n = steering.count;
  // The vertex count is mixed in because the same values can be split differently: 5 and 7 may
  // both belong to the vertex shader, or one to each stage.
  const uint64_t hash = hash_values(steering.values, n) ^ steering.vertex_count;
  for (auto& v : entry.variants) {
    if (v->hash != hash || v->values.size() != n || v->vertex_count != steering.vertex_count ||
        std::memcmp(v->values.data(), steering.values, n * 4))
      continue;
    // Not advanced here, since graphics() has already stepped the clock for this draw.
    v->last_use = clock_;
    return v->usable() ? v.get() : nullptr;
  }
  // A variant is made for values seen again, for the values of a state's
  // first few draws while it has no pipeline of its own (some pipeline is
  // made for them then anyway, and a variant is the cheaper compile: a frame
  // drawing a state with two sets of values, lit and unlit say, makes two
  // variants instead of a variant and the unspecialised pipeline, which costs
  // two of them), and for values an earlier run made one for.
  if (std::find(std::begin(entry.seen), std::end(entry.seen), hash) == std::end(entry.seen)) {
    // The list is a ring, so a new hash overwrites the oldest. For a state with its own pipeline,
    // values A are noted at their first draw and get null; at the next draw with A the hash is
    // found, this block is skipped and a variant is made, unless enough other values came between
    // to push A out.
    entry.seen[entry.seen_next++ % std::size(entry.seen)] = hash;
    const bool first = !entry.usable() && entry.variants.size() < kFirstVariants;
    if (!first && (capture || !ahead_has(key, steering))) return nullptr;
  }
  if (entry.variants.size() >= variants_per_state_ || variant_count_ >= kMaxVariants) {
    // Room only in place of a variant not used for a long while.
    auto oldest = std::min_element(entry.variants.begin(), entry.variants.end(),
                                   [](const auto& a, const auto& b) { return a->last_use < b->last_use; });
    // No variant to replace exists when the overall limit is reached while this state has none.
    // Age is counted in lookups: with stale_after_ at 1000 and the clock at 5000, a last use at
    // 4200 is too recent and null is returned, while one at 3900 gives way. This keeps values that
    // alternate from evicting each other with a compile each time.
    if (oldest == entry.variants.end() || clock_ - (*oldest)->last_use <= stale_after_) return nullptr;
    VkDevice vk = device_->vk();
    SteeredPipeline* record = oldest->release();
    // A pending compile must end first, so that its handle is in the record when the deferred
    // release destroys it.
    finish(record);
    device_->defer([vk, record] { release(vk, record); });
    entry.variants.erase(oldest);
    --variant_count_;
    ++evictions_;
  }
  auto v = std::make_unique<SteeredPipeline>();
  v->layout = entry.layout;
  v->values.assign(steering.values, steering.values + n);
  v->vertex_count = steering.vertex_count;
  v->hash = hash;
  v->last_use = clock_;
  // A variant that cannot be made is kept as such, so that its draws do not
  // try again (they take the state's pipeline).
  if (capture) {
    v->pipeline = make_graphics(key, vs, gs, ps, input, capture, entry.layout, &steering);
    // No finish() will correct the count for this path, so only a success is counted; the job path
    // below counts at once.
    if (v->pipeline) ++created_;
  } else {
    if (ahead_variants_.empty() || !take_ahead(v.get(), key, &steering))
      start_graphics(v.get(), key, vs, gs, ps, input, &steering);
    ++created_;
  }
  // A failed variant counts as well, as it keeps its place in the list.
  ++variant_count_;
  entry.variants.push_back(std::move(v));
  return entry.variants.back()->usable() ? entry.variants.back().get() : nullptr;
}

VkPipeline PipelineCache::make_graphics(const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs,
                                        const ShaderCore* ps, const InputLayout* input, bool capture,
                                        const PipelineLayout* layout, const SteeringValues* steering) {
  const ShaderCore* shaders[3] = {vs, gs, ps};
  VkShaderModule modules[3];
  stage_modules(key, shaders, capture, steering, modules);
  return create_graphics(key, shaders, modules, input, capture, layout, steering);
}

// Runs before a job is queued, on the thread that owns the cache: it may add to the module maps,
// which have no lock. Workers get the finished handles in the job instead.
void PipelineCache::stage_modules(const GraphicsKey& key, const ShaderCore* const* shaders, bool capture,
                                  const SteeringValues* steering, VkShaderModule* modules) {
  const bool vs_steered = steering && steering->vertex_count;
  // Values past vertex_count belong to the pixel shader: with a count of 5 and a vertex_count of 2
  // it has three.
  const bool ps_steered = steering && steering->count > steering->vertex_count;
  // With a geometry shader the vertex shader is not the stage that feeds the rasteriser, so its
  // point size would not be used.
  const bool points = key.topology == D3D11_PRIMITIVE_TOPOLOGY_POINTLIST && !shaders[1] && !capture;
  modules[0] = shaders[0] ? vertex_module(shaders[0], points, vs_steered) : VK_NULL_HANDLE;
  modules[1] = shaders[1] ? shaders[1]->module : VK_NULL_HANDLE;
  modules[2] = shaders[2] ? pixel_module(shaders[2], key.alpha_only_targets, ps_steered) : VK_NULL_HANDLE;
}

// Touches no member but the device's: workers compiling ahead call it.
VkPipeline PipelineCache::create_graphics(const GraphicsKey& key, const ShaderCore* const* shaders,
                                          const VkShaderModule* modules, const InputLayout* input, bool capture,
                                          const PipelineLayout* layout, const SteeringValues* steering) const {
  const uint32_t stages[3] = {kVS, kGS, kPS};
  // The vertex shader's values first, then the pixel shader's.
  VkSpecializationMapEntry steering_entries[2][kMaxSteeringReads];
  VkSpecializationInfo steering_info[2]{};
  if (steering) {
    const uint32_t counts[2] = {steering->vertex_count, steering->count - steering->vertex_count};
    const uint32_t* values[2] = {steering->values, steering->values + steering->vertex_count};
    for (int s = 0; s < 2; ++s) {
      const ShaderCore* core = shaders[s ? 2 : 0];
      // Each stage's offsets start again at 0 because its data pointer is already moved to its own
      // values. With 2 vertex and 3 pixel values, the pixel entries take offsets 0, 4 and 8 from
      // values + 2. A stage with no values is not dereferenced, so its shader may be null.
      for (uint32_t k = 0; k < counts[s]; ++k) steering_entries[s][k] = {core->steering_first_id + k, 4 * k, 4};
      steering_info[s].mapEntryCount = counts[s];
      steering_info[s].pMapEntries = steering_entries[s];
      steering_info[s].dataSize = 4 * counts[s];
      steering_info[s].pData = values[s];
    }
  }
  VkPipelineShaderStageCreateInfo st[3];
  uint32_t nst = 0;
  for (int i = 0; i < 3; ++i) {
    if (!shaders[i]) continue;
    st[nst] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    st[nst].stage = VkShaderStageFlagBits(stage_flag(stages[i]));
    // The stage array is packed while modules stay indexed by slot: with no geometry shader, the
    // pixel stage is st[1] but its module is modules[2].
    st[nst].module = modules[i];
    st[nst].pName = shaders[i]->entry.c_str();
    if (steering && stages[i] != kGS && steering_info[stages[i] == kPS].mapEntryCount)
      st[nst].pSpecializationInfo = &steering_info[stages[i] == kPS];
    ++nst;
  }
  VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
  if (input) {
    vi.vertexBindingDescriptionCount = uint32_t(input->bindings.size());
    vi.pVertexBindingDescriptions = input->bindings.data();
    vi.vertexAttributeDescriptionCount = uint32_t(input->attributes.size());
    vi.pVertexAttributeDescriptions = input->attributes.data();
  }
  VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
  bool restart = false;
  ia.topology = topology(key.topology, &restart);
  ia.primitiveRestartEnable = restart;
  // The counts stay zero, as Vulkan requires when viewports and scissors are dynamic together with
  // their counts.
  VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
  const D3D11_RASTERIZER_DESC& r = key.rasterizer;
  VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
  // Direct3D clamps depth when clipping is off, and enabling the clamp in Vulkan turns clipping
  // off, hence the inversion.
  rs.depthClampEnable = !r.DepthClipEnable;
  rs.rasterizerDiscardEnable = capture && !shaders[0]->rasterize;
  rs.polygonMode = r.FillMode == D3D11_FILL_WIREFRAME ? VK_POLYGON_MODE_LINE : VK_POLYGON_MODE_FILL;
  rs.cullMode = r.CullMode == D3D11_CULL_FRONT  ? VK_CULL_MODE_FRONT_BIT
                : r.CullMode == D3D11_CULL_BACK ? VK_CULL_MODE_BACK_BIT
                                                : VK_CULL_MODE_NONE;
  // The viewport flips Y, so framebuffer winding is the winding seen on screen.
  rs.frontFace = r.FrontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
  // A clamp alone does not enable the bias, since it would limit a bias of zero.
  rs.depthBiasEnable = r.DepthBias != 0 || r.SlopeScaledDepthBias != 0.0f;
  rs.depthBiasConstantFactor = float(r.DepthBias);
  rs.depthBiasClamp = r.DepthBiasClamp;
  rs.depthBiasSlopeFactor = r.SlopeScaledDepthBias;
  rs.lineWidth = 1.0f;
  VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
  // Vulkan's sample count flags equal the counts themselves, 4 samples being
  // VK_SAMPLE_COUNT_4_BIT, so the cast holds for powers of two.
  ms.rasterizationSamples = VkSampleCountFlagBits(key.samples);
  VkSampleMask mask = key.sample_mask;
  ms.pSampleMask = &mask;
  ms.alphaToCoverageEnable = key.blend.AlphaToCoverageEnable;
  const D3D11_DEPTH_STENCIL_DESC& d = key.depth_stencil;
  VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
  // Without a depth attachment the tests and writes are forced off, whatever the Direct3D state
  // asks for.
  const bool has_depth = key.depth != VK_FORMAT_UNDEFINED;
  ds.depthTestEnable = has_depth && d.DepthEnable;
  ds.depthWriteEnable = has_depth && d.DepthEnable && d.DepthWriteMask;
  ds.depthCompareOp = compare(d.DepthFunc);
  ds.stencilTestEnable = has_depth && has_stencil(key.depth) && d.StencilEnable;
  ds.front = stencil(d.FrontFace, d);
  ds.back = stencil(d.BackFace, d);
  VkPipelineColorBlendAttachmentState att[8]{};
  for (uint32_t i = 0; i < key.target_count; ++i) {
    const D3D11_RENDER_TARGET_BLEND_DESC& b = key.blend.RenderTarget[i];
    att[i].blendEnable = b.BlendEnable;
    att[i].srcColorBlendFactor = blend_factor(b.SrcBlend);
    att[i].dstColorBlendFactor = blend_factor(b.DestBlend);
    att[i].colorBlendOp = blend_op(b.BlendOp);
    att[i].srcAlphaBlendFactor = blend_factor(b.SrcBlendAlpha);
    att[i].dstAlphaBlendFactor = blend_factor(b.DestBlendAlpha);
    att[i].alphaBlendOp = blend_op(b.BlendOpAlpha);
    // The red, green, blue and alpha bits are 1, 2, 4 and 8 in both interfaces, so the mask
    // carries over unchanged.
    att[i].colorWriteMask = b.RenderTargetWriteMask & 15;
  }
  VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
  cb.attachmentCount = key.target_count;
  cb.pAttachments = att;
  // These values are left out of the pipeline, so changing them needs no new one, but they must be
  // set on the command buffer before a draw. The dynamic stride is why bindings carry a stride of
  // 0, which recordable_key() insists on.
  const VkDynamicState dyn[] = {VK_DYNAMIC_STATE_VIEWPORT_WITH_COUNT, VK_DYNAMIC_STATE_SCISSOR_WITH_COUNT,
                                VK_DYNAMIC_STATE_BLEND_CONSTANTS, VK_DYNAMIC_STATE_STENCIL_REFERENCE,
                                VK_DYNAMIC_STATE_VERTEX_INPUT_BINDING_STRIDE};
  VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
  dy.dynamicStateCount = 5;
  dy.pDynamicStates = dyn;
  // Pipelines are made for dynamic rendering: the attachment formats chained here take the place
  // of a render pass and must match those being rendered to.
  VkPipelineRenderingCreateInfo ri{VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO};
  ri.colorAttachmentCount = key.target_count;
  ri.pColorAttachmentFormats = key.targets;
  ri.depthAttachmentFormat = key.depth;
  ri.stencilAttachmentFormat = has_stencil(key.depth) ? key.depth : VK_FORMAT_UNDEFINED;
  VkGraphicsPipelineCreateInfo ci{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
  ci.pNext = &ri;
  ci.stageCount = nst;
  ci.pStages = st;
  ci.pVertexInputState = &vi;
  ci.pInputAssemblyState = &ia;
  ci.pViewportState = &vp;
  ci.pRasterizationState = &rs;
  ci.pMultisampleState = &ms;
  ci.pDepthStencilState = &ds;
  ci.pColorBlendState = &cb;
  ci.pDynamicState = &dy;
  ci.layout = layout->layout;
  VkPipeline pipeline = VK_NULL_HANDLE;
  PipelineStore& store = device_->pipeline_store();
  // With failing_ps_ set, a pipeline using that pixel shader fails here as if the device had
  // refused it, taking the same reporting and dropping steps.
  if (failing_ps_ && key.ps == failing_ps_) {
    report_failure("graphics", VK_ERROR_UNKNOWN);
    drop_kept_shaders(shaders);
    return VK_NULL_HANDLE;
  }
  if (VkResult r = vkCreateGraphicsPipelines(device_->vk(), store.cache(), 1, &ci, nullptr, &pipeline);
      r != VK_SUCCESS) {
    report_failure("graphics", r);
    drop_kept_shaders(shaders);
    return VK_NULL_HANDLE;
  }
  store.note_created();
  return pipeline;
}

// Compiled at once on the calling thread, with no job and no entry in the record for the next run.
// A failure is not stored, so the next dispatch tries again.
const Pipeline* PipelineCache::compute(uint64_t id, const ShaderCore* cs) {
  auto it = compute_.find(id);
  if (it != compute_.end()) {
    it->second->last_use = ++clock_;
    return it->second.get();
  }
  const ShaderCore* shaders[1] = {cs};
  const uint32_t stages[1] = {kCS};
  // Four ids against the three of a graphics lookup, so the two kinds cannot meet in layouts_.
  const PipelineLayout* layout = layout_for(shaders, stages, 1, {0, 0, 0, id});
  if (!layout) return nullptr;
  VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
  ci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
  ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  ci.stage.module = cs->module;
  ci.stage.pName = cs->entry.c_str();
  ci.layout = layout->layout;
  auto p = std::make_unique<Pipeline>();
  p->layout = layout;
  PipelineStore& store = device_->pipeline_store();
  if (VkResult r = vkCreateComputePipelines(device_->vk(), store.cache(), 1, &ci, nullptr, &p->pipeline);
      r != VK_SUCCESS) {
    report_failure("compute", r);
    return nullptr;
  }
  store.note_created();
  ++created_;
  // After the compile, so that a failed one evicts nothing.
  make_room(compute_);
  p->last_use = ++clock_;
  return compute_.emplace(id, std::move(p)).first->second.get();
}

}  // namespace plov::d3d11

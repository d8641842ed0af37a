// Command recording of the immediate context: the bound state turned into
// Vulkan commands on the device's current command buffer (render pass
// instances, pipelines, descriptors, draws, dispatches, clears, copies, maps),
// and queries, flushes and the replay of deferred command lists.
#include "context.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "buffer.h"
#include "deferred_context.h"
#include "format.h"
#include "shader.h"
#include "query.h"
#include "state.h"
#include "texture.h"
#include "view.h"

namespace plov::d3d11 {
namespace {

// Used by prepare_draw when no rasterizer state is bound. Scissoring is off, so such draws are
// limited by the render area and not by the scissor rectangles.
const D3D11_RASTERIZER_DESC kDefaultRasterizer = {
    D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, FALSE, FALSE};

D3D11_BLEND_DESC default_blend() {
  // Zeroing first leaves alpha-to-coverage and independent blending FALSE; only the per-target
  // fields are then given values.
  D3D11_BLEND_DESC d;
  std::memset(&d, 0, sizeof d);
  for (auto& rt : d.RenderTarget)
    rt = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
          D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, D3D11_COLOR_WRITE_ENABLE_ALL};
  return normalize(d);
}

D3D11_DEPTH_STENCIL_DESC default_depth() {
  D3D11_DEPTH_STENCIL_DESC d;
  // Zeroing leaves StencilEnable FALSE, so the stencil masks and operations below only complete
  // Direct3D's default description and do not turn the test on.
  std::memset(&d, 0, sizeof d);
  d.DepthEnable = TRUE;
  d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  d.DepthFunc = D3D11_COMPARISON_LESS;
  d.StencilReadMask = d.StencilWriteMask = 0xff;
  d.FrontFace =
      d.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
  return normalize(d);
}

const D3D11_BLEND_DESC kDefaultBlend = default_blend();
const D3D11_DEPTH_STENCIL_DESC kDefaultDepth = default_depth();

// ClearRenderTargetView uses this to pick the member of VkClearColorValue. An integer format
// absent from the list is cleared through the float member: a clear to 1.0 would then store the
// bits 0x3f800000 instead of 1. Add new integer target formats here.
bool is_integer_format(VkFormat f) {
  switch (f) {
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R8_SINT:
    case VK_FORMAT_R8G8_UINT:
    case VK_FORMAT_R8G8_SINT:
    case VK_FORMAT_R8G8B8A8_UINT:
    case VK_FORMAT_R8G8B8A8_SINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_SINT:
    case VK_FORMAT_R16G16_UINT:
    case VK_FORMAT_R16G16_SINT:
    case VK_FORMAT_R16G16B16A16_UINT:
    case VK_FORMAT_R16G16B16A16_SINT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32_SINT:
    case VK_FORMAT_R32G32_UINT:
    case VK_FORMAT_R32G32_SINT:
    case VK_FORMAT_R32G32B32_UINT:
    case VK_FORMAT_R32G32B32_SINT:
    case VK_FORMAT_R32G32B32A32_UINT:
    case VK_FORMAT_R32G32B32A32_SINT:
    case VK_FORMAT_A2B10G10R10_UINT_PACK32:
      return true;
    default:
      return false;
  }
}

ViewCore& core_of(ID3D11RenderTargetView* v) { return as_rtv(v)->core; }

}  // namespace

// ---------------------------------------------------------------- held draws

template <class F>
void Context::emit(F&& record) {
  // A queued command runs only after the caller has returned, so what is passed here must own
  // copies of everything it uses. Pointers to the caller's locals would dangle by the time
  // play_held runs it.
  if (held_.empty())
    record(device_->recording_cmd());
  else
    held_.emplace_back(std::forward<F>(record));
}

void Context::bind_graphics(const Pipeline* p, const Pipeline* state) {
  // Both conditions matter. A pipeline that is ready must still queue behind commands already
  // held, or it would be bound ahead of the draws that come before it.
  if (held_.empty() && !p->pending) {
    device_->draw_commands().bind_pipeline(device_->recording_cmd(), VK_PIPELINE_BIND_POINT_GRAPHICS, p->pipeline);
    return;
  }
  // The draws from here to the next submission wait for the compile: held,
  // with the objects the compile reads, until something else is recorded.
  for (uint32_t s : {kVS, kGS, kPS})
    if (state_.stages[s].shader) held_objects_.emplace_back().set(state_.stages[s].shader.get());
  if (state_.layout) held_objects_.emplace_back().set(state_.layout.get());
  // Null when the state's own pipeline is the one being bound, since falling back on the same
  // failed pipeline would gain nothing.
  const Pipeline* fallback = state != p ? state : nullptr;
  held_.emplace_back([this, p, fallback](VkCommandBuffer cmd) {
    // This runs in play_held, so any waiting for the compile happens there and not when the draw
    // was issued.
    pipelines_->finish(p);
    VkPipeline made = p->pipeline;
    // A variant that could not be made draws with its state's pipeline.
    if (!made && fallback) {
      pipelines_->finish(fallback);
      made = fallback->pipeline;
    }
    // Set again at each held pipeline bind, so a pipeline that could not be made drops only the
    // draws up to the next bind.
    skip_draws_ = !made;
    if (made) device_->draw_commands().bind_pipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, made);
  });
  device_->hold_draws(true);
}

// Callers that record transfer commands call end_rendering first, because Vulkan does not allow
// these commands inside a render pass instance. As with emit, the command may run later and must
// hold its own copies.
void Context::record(std::function<void(VkCommandBuffer)> command) {
  if (held_.empty())
    command(device_->recording_cmd());
  else
    held_.push_back(std::move(command));
}

void Context::play_held() {
  if (held_.empty()) return;
  std::vector<std::function<void(VkCommandBuffer)>> held;
  // Emptying held_ before playing means that a nested call returns at once, and that anything
  // emitted meanwhile goes straight into the command buffer.
  held.swap(held_);
  device_->hold_draws(false);
  const VkCommandBuffer cmd = device_->recording_cmd();
  for (auto& record : held) record(cmd);
  // Draws that are recorded directly test skip_draws_ too, so leaving it set would drop later
  // draws that have a working pipeline.
  if (skip_draws_) {
    // The pipeline bound last could not be made: the next draw looks again.
    skip_draws_ = false;
    pipeline_ = nullptr;
    dirty_ |= kDirtyPipeline | kDirtyDescriptors;
  }
  // Released only now, because the compiles finished during the loop above may have been reading
  // these shaders and layouts.
  held_objects_.clear();
}

// ---------------------------------------------------------------- command helpers

void Context::end_rendering() {
  // The flag follows the commands as issued, including held ones. Closing goes through emit so
  // that it lands after the draws of its own pass, and the dirty bit makes the next draw open a
  // new pass.
  if (!rendering_) return;
  emit([this](VkCommandBuffer cmd) { device_->draw_commands().end_rendering(cmd); });
  rendering_ = false;
  dirty_ |= kDirtyTargets;
}

// A global memory barrier is enough because images here are kept in the general layout, so there
// is no layout to change between uses. The callers close the render pass first, as Vulkan does not
// allow this barrier inside a dynamic rendering instance.
void Context::barrier() {
  VkMemoryBarrier b{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
  b.srcAccessMask = VK_ACCESS_MEMORY_WRITE_BIT;
  b.dstAccessMask = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;
  // The barrier is captured by value, so &b inside points at the closure's own copy even when the
  // command is played later.
  emit([this, b](VkCommandBuffer cmd) {
    device_->draw_commands().pipeline_barrier(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT,
                                              VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0, 1, &b, 0, nullptr, 0, nullptr);
  });
  device_->mark_used();
}

void Context::on_new_command_buffer() {
  // State does not carry over between Vulkan command buffers, so everything remembered as already
  // recorded is dropped. rendering_ is simply reset, without an end command, because the new
  // buffer has no open pass.
  recorded_ = Recorded{};
  pushed_.valid = false;
  rendering_ = false;
  dirty_ = kDirtyAll;
  pipeline_ = nullptr;
  compute_pipeline_ = nullptr;
}

void Context::ensure_dummies() {
  if (dummy_image_) return;
  VkDevice vk = device_->vk();
  auto make_image = [&](VkImageType type, uint32_t layers, VkImageCreateFlags flags, VkImage* image, Allocation* mem) {
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.flags = flags;
    ci.imageType = type;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.extent = {1, 1, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = layers;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    // Sampled and storage use cover both kinds of image slot the image can fill; transfer use is
    // for the clear below.
    ci.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    vkCreateImage(vk, &ci, nullptr, image);
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(vk, *image, &req);
    device_->allocate(req, false, mem);
    vkBindImageMemory(vk, *image, mem->memory, 0);
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    // The old layout is left at zero, which is VK_IMAGE_LAYOUT_UNDEFINED: the new image has no
    // contents to keep. It moves to the general layout, the one the descriptors and clears here
    // name.
    b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = *image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
    vkCmdPipelineBarrier(device_->cmd(), VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &b);
    // Cleared to zero, so a shader that reads an unbound slot gets zeros, as it does in Direct3D,
    // and not whatever the memory held.
    VkClearColorValue zero{};
    vkCmdClearColorImage(device_->cmd(), *image, VK_IMAGE_LAYOUT_GENERAL, &zero, 1, &b.subresourceRange);
  };
  // The layout change and the clear are not allowed inside a render pass instance, so an open one
  // is closed first.
  end_rendering();
  // Six cube-compatible layers let one image back the 2D, array and cube views; the first two
  // simply use layer 0. A 3D view needs an image of 3D type, hence the second image.
  make_image(VK_IMAGE_TYPE_2D, 6, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, &dummy_image_, &dummy_memory_);
  make_image(VK_IMAGE_TYPE_3D, 1, 0, &dummy_image3d_, &dummy_memory3d_);
  auto view = [&](VkImage image, VkImageViewType type, uint32_t layers) {
    VkImageViewCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    ci.image = image;
    ci.viewType = type;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    ci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, layers};
    VkImageView v = VK_NULL_HANDLE;
    vkCreateImageView(vk, &ci, nullptr, &v);
    return v;
  };
  dummy_2d_ = view(dummy_image_, VK_IMAGE_VIEW_TYPE_2D, 1);
  dummy_array_ = view(dummy_image_, VK_IMAGE_VIEW_TYPE_2D_ARRAY, 1);
  dummy_cube_ = view(dummy_image_, VK_IMAGE_VIEW_TYPE_CUBE, 6);
  dummy_3d_ = view(dummy_image3d_, VK_IMAGE_VIEW_TYPE_3D, 1);
  VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
  // The same size as the range write_descriptors gives an unbound constant buffer, so that range
  // never reaches past the end of the buffer.
  bci.size = 65536;
  bci.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_VERTEX_BUFFER_BIT |
              VK_BUFFER_USAGE_INDEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
  vkCreateBuffer(vk, &bci, nullptr, &dummy_buffer_);
  VkMemoryRequirements req;
  vkGetBufferMemoryRequirements(vk, dummy_buffer_, &req);
  // CPU-visible memory is requested here, because the next line clears it through the mapped
  // pointer.
  device_->allocate(req, true, &dummy_buffer_memory_);
  std::memset(dummy_buffer_memory_.mapped, 0, 65536);
  vkBindBufferMemory(vk, dummy_buffer_, dummy_buffer_memory_.memory, 0);
  VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // A zero maxLod would hold sampling to the most detailed mip level whenever a shader uses this
  // sampler with a real texture.
  sci.maxLod = 1000.0f;
  vkCreateSampler(vk, &sci, nullptr, &dummy_sampler_);
  barrier();
}

// ---------------------------------------------------------------- draws

bool Context::begin_rendering() {
  // Besides opening the pass, this fills the target part of key_ (formats, sample count,
  // alpha-only mask), so it has to run before prepare_draw looks up the pipeline.
  end_rendering();
  VkRenderingAttachmentInfo colors[8];
  uint32_t count = 0;
  // Starting from the largest value lets each attachment shrink the area. A 1920x1080 colour
  // target with a 2048x2048 depth buffer renders into 1920x1080. samples stays 0 only while no
  // attachment has been found.
  UINT w = UINT_MAX, h = UINT_MAX, samples = 0;
  for (uint32_t i = 0; i < 8; ++i) {
    colors[i] = {VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
    colors[i].imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    // Direct3D targets keep their contents when they are bound again, and passes here are closed
    // and reopened freely for copies and clears, so every attachment is loaded and stored.
    colors[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    colors[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    key_.targets[i] = VK_FORMAT_UNDEFINED;
    if (i == 0) key_.alpha_only_targets = 0;
    if (!state_.targets[i]) continue;
    ViewCore& v = core_of(state_.targets[i].get());
    colors[i].imageView = v.view;
    key_.targets[i] = v.format;
    if (v.alpha_only) key_.alpha_only_targets |= 1u << i;
    w = std::min(w, v.width);
    h = std::min(h, v.height);
    samples = v.texture->samples;
    v.texture->touch(device_, true);
    // Counts up to the last bound slot and not the number of targets. With targets in slots 0 and
    // 2 the count is 3, and slot 1 stays as an attachment with a null view and an undefined
    // format, which keeps shader output 2 on its own target.
    count = i + 1;
  }
  VkRenderingAttachmentInfo depth{VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO};
  key_.depth = VK_FORMAT_UNDEFINED;
  if (state_.depth) {
    ViewCore& v = as_dsv(state_.depth.get())->core;
    depth.imageView = v.view;
    depth.imageLayout = VK_IMAGE_LAYOUT_GENERAL;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    key_.depth = v.format;
    w = std::min(w, v.width);
    h = std::min(h, v.height);
    samples = v.texture->samples;
    v.texture->touch(device_, true);
  }
  const ShaderCore* gs = state_.stages[kGS].core;
  if (samples == 0) {
    if (!gs || !gs->stream_output) return false;  // nothing to draw into
    samples = 1;                                  // a capture-only pass renders into no attachment
    w = h = 1;
  }
  key_.target_count = count;
  key_.samples = samples;
  // Orders earlier work, such as a copy into a target or a pass that rendered to a texture now
  // sampled, before this pass. It has to come between the end of the old pass and the start of the
  // new one.
  barrier();
  // One view serves as both attachments; the stencil one is named only when the format has a
  // stencil part.
  const bool with_depth = bool(state_.depth), with_stencil = state_.depth && has_stencil(key_.depth);
  emit([this, colors, depth, count, w, h, with_depth, with_stencil](VkCommandBuffer cmd) {
    // Built inside the command because it points at colors and depth: here these are the closure's
    // own copies, which still exist when a held command is played.
    VkRenderingInfo ri{VK_STRUCTURE_TYPE_RENDERING_INFO};
    ri.renderArea = {{0, 0}, {w, h}};
    ri.layerCount = 1;
    ri.colorAttachmentCount = count;
    ri.pColorAttachments = colors;
    ri.pDepthAttachment = with_depth ? &depth : nullptr;
    ri.pStencilAttachment = with_stencil ? &depth : nullptr;
    device_->draw_commands().begin_rendering(cmd, &ri);
  });
  rendering_ = true;
  // Each pass starts with nothing assumed, so its first draw records vertex buffers, viewports and
  // descriptors again; the savings apply between draws of one pass. pipeline_ is kept, so the
  // pipeline is bound again only if the lookup gives a different one.
  recorded_ = Recorded{};
  pushed_.valid = false;
  render_extent_ = {w, h};
  render_samples_ = samples;
  dirty_ &= ~kDirtyTargets;
  dirty_ |= kDirtyViewport | kDirtyDynamic | kDirtyPipeline | kDirtyDescriptors | kDirtyVertex | kDirtyIndex;
  return true;
}

bool Context::pushed_same(VkPipelineLayout layout, uint32_t count, const VkWriteDescriptorSet* writes) {
  // Three words describe each write: binding and type, then buffer with offset and range, or
  // sampler and image view. The size matches the 384 writes write_descriptors can make at most.
  uint64_t words[3 * (256 + 128)];
  for (uint32_t i = 0; i < count; ++i) {
    const VkWriteDescriptorSet& wr = writes[i];
    uint64_t* r = words + 3 * i;
    r[0] = uint64_t(wr.dstBinding) << 32 | uint32_t(wr.descriptorType);
    // write_descriptors sets exactly one of the two pointers for each write, so a null buffer
    // pointer means that the image one is valid.
    if (wr.pBufferInfo) {
      r[1] = reinterpret_cast<uint64_t>(wr.pBufferInfo->buffer);
      // The range sits above bit 40 and the offset below it. Offset 256 with range 65536 gives
      // 2^56 + 256, so a change of either one shows up in the word.
      r[2] = wr.pBufferInfo->offset ^ (wr.pBufferInfo->range << 40);
    } else {
      r[1] = reinterpret_cast<uint64_t>(wr.pImageInfo->sampler);
      r[2] = reinterpret_cast<uint64_t>(wr.pImageInfo->imageView);
    }
  }
  const size_t bytes = size_t(count) * 3 * sizeof(uint64_t);
  if (pushed_.valid && pushed_.layout == layout && pushed_.count == count &&
      std::memcmp(pushed_.words, words, bytes) == 0)
    return true;
  // The record is updated before anything has been pushed, so a caller that gets false must push
  // these writes; otherwise later draws would skip descriptors the command buffer never received.
  pushed_.valid = true;
  pushed_.layout = layout;
  pushed_.count = count;
  std::memcpy(pushed_.words, words, bytes);
  return false;
}

bool Context::write_descriptors(const PipelineLayout& layout, VkPipelineBindPoint point) {
  if (layout.bindings.empty()) return true;
  ensure_dummies();
  VkDescriptorSet set = layout.push ? VK_NULL_HANDLE : device_->allocate_set(layout.set_layout);
  // Without a set the caller gives up its draw or dispatch. In prepare_draw the dirty bit then
  // stays set, so the next draw tries again.
  if (!set && !layout.push) return false;
  const size_t n = layout.bindings.size();
  VkWriteDescriptorSet writes[256 + 128];
  VkDescriptorBufferInfo buffers[256 + 128];
  VkDescriptorImageInfo images[256 + 128];
  uint32_t w = 0;
  // w counts the writes made and falls behind i when a binding is skipped. writes, buffers and
  // images all use index w, and the held path below relies on that match. Bindings past 384 writes
  // are not written.
  for (size_t i = 0; i < n && w < 384; ++i) {
    const SetBinding& b = layout.bindings[i];
    StageState& st = state_.stages[b.stage];
    VkWriteDescriptorSet& wr = writes[w];
    wr = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    wr.dstSet = set;
    wr.dstBinding = b.binding;
    wr.descriptorCount = 1;
    switch (b.kind) {
      case shader_blob::kConstantBuffer: {
        // Slot numbers come from the shader's binding list, so each kind is checked against its
        // slot count before the state is indexed. An unbound slot gets the zeroed buffer.
        Buffer* buf = b.slot < 14 ? as_buffer(st.constants[b.slot].get()) : nullptr;
        if (buf) buf->use();
        buffers[w] = {buf ? buf->vk() : dummy_buffer_, buf ? buf->offset() : 0, buf ? buf->desc().ByteWidth : 65536};
        wr.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
        wr.pBufferInfo = &buffers[w];
        break;
      }
      case shader_blob::kSampler: {
        auto* s = b.slot < 16 ? static_cast<SamplerState*>(st.samplers[b.slot].get()) : nullptr;
        images[w] = {s ? s->vk() : dummy_sampler_, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_GENERAL};
        wr.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
        wr.pImageInfo = &images[w];
        break;
      }
      case shader_blob::kSampledImage: {
        ShaderResourceView* v = b.slot < 128 ? as_srv(st.resources[b.slot].get()) : nullptr;
        VkImageView view = b.dim == 2 ? dummy_3d_ : b.dim == 3 ? dummy_cube_ : dummy_2d_;
        if (v) {
          view = v->core.view;
          v->core.texture->touch(device_, false);
        }
        images[w] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
        wr.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
        wr.pImageInfo = &images[w];
        break;
      }
      case shader_blob::kStorageImage: {
        UnorderedAccessView* v = b.stage == kCS && b.slot < 8 ? as_uav(state_.compute_uavs[b.slot].get()) : nullptr;
        VkImageView view = dummy_2d_;
        if (v) {
          view = v->core.view;
          // The flag is true because the shader may write the image; sampled images pass false,
          // just as the source and destination of a copy do.
          v->core.texture->touch(device_, true);
        }
        images[w] = {VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
        wr.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        wr.pImageInfo = &images[w];
        break;
      }
      default:
        continue;  // buffer views are not carried
    }
    ++w;
  }
  if (layout.push) {
    // Only graphics pushes are compared with the last one. A compute push is always recorded and
    // leaves the remembered graphics push alone.
    if (point == VK_PIPELINE_BIND_POINT_GRAPHICS && pushed_same(layout.layout, w, writes)) return true;
    if (held_.empty()) {
      device_->push_descriptors()(device_->recording_cmd(), point, layout.layout, 0, w, writes);
      return true;
    }
    // Held: the writes with copies of what they point at.
    std::vector<VkWriteDescriptorSet> held_writes(writes, writes + w);
    std::vector<VkDescriptorBufferInfo> held_buffers(buffers, buffers + w);
    std::vector<VkDescriptorImageInfo> held_images(images, images + w);
    const VkPipelineLayout pipeline_layout = layout.layout;
    held_.emplace_back(
        [this, point, pipeline_layout, held_writes, held_buffers, held_images](VkCommandBuffer cmd) mutable {
          // The copied writes still point at the arrays of a call that has long returned, so each
          // is aimed at the closure's own vectors just before use. Entry i of a vector belongs to
          // write i because all three were filled at the same index.
          for (size_t i = 0; i < held_writes.size(); ++i) {
            if (held_writes[i].pBufferInfo) held_writes[i].pBufferInfo = &held_buffers[i];
            if (held_writes[i].pImageInfo) held_writes[i].pImageInfo = &held_images[i];
          }
          device_->push_descriptors()(cmd, point, pipeline_layout, 0, uint32_t(held_writes.size()), held_writes.data());
        });
    return true;
  }
  // The set was allocated for this call and no command names it yet, so it can be updated at once
  // even while draws are held. Only the bind command has to keep its place in the order.
  device_->draw_commands().update_descriptor_sets(device_->vk(), w, writes, 0, nullptr);
  const VkPipelineLayout pipeline_layout = layout.layout;
  emit([this, point, pipeline_layout, set](VkCommandBuffer cmd) {
    device_->draw_commands().bind_descriptor_sets(cmd, point, pipeline_layout, 0, 1, &set, 0, nullptr);
  });
  return true;
}

// Tries the ring of recently found pipelines first and goes to the cache only on a miss. A null
// result makes prepare_draw drop the draw.
const Pipeline* Context::graphics_pipeline(const InputLayout* layout, const Pipeline** found_state) {
  // A steered shader's pipeline also depends on the buffer values of the
  // draw, which the key does not hold: its record holds them too.
  const ShaderCore* ps = state_.stages[kPS].core;
  const bool steered = steering_.count != 0;
  // The value ~0u keeps records of unsteered draws from matching steered ones, whose count is the
  // real number of values.
  const uint32_t steering_count = steered ? steering_.count : ~0u;
  // Records hold bare pointers into the cache, so after an eviction they could name a pipeline
  // that is gone. This check has to come before any of them is compared.
  if (known_evictions_ != pipelines_->evictions()) {
    known_evictions_ = pipelines_->evictions();
    known_count_ = known_next_ = known_hit_ = 0;
  }
  // Draws that take turns among the recorded states mostly want the record
  // after the last one found.
  for (uint32_t n = 0, i = known_hit_; n < known_count_; ++n, i = i + 1 == known_count_ ? 0 : i + 1) {
    const KnownPipeline& k = known_[i];
    // The two counts are compared first because they are cheap; the whole key is compared only
    // when they agree.
    if (k.steering_count != steering_count || k.vertex_count != steering_.vertex_count || !(k.key == key_)) continue;
    if (steered && std::memcmp(k.steering, steering_.values, steering_count * 4) != 0) continue;
    if (!k.pipeline->usable()) break;  // its compile failed: the cache tries again
    // A hit here bypasses the cache's own lookup, so the use is reported to it. Otherwise a
    // pipeline drawn every frame could look unused and be evicted.
    pipelines_->touch(k.state, k.pipeline != k.state ? k.pipeline : nullptr);
    known_hit_ = i + 1 == known_count_ ? 0 : i + 1;
    *found_state = k.state;
    return k.pipeline;
  }
  const Pipeline* state = nullptr;
  const Pipeline* p =
      pipelines_->graphics(key_, state_.stages[kVS].core, state_.stages[kGS].core, ps, layout, &steering_, &state);
  if (!p) return nullptr;
  *found_state = state;
  // Checked again because the lookup itself may evict. The old records are dropped before the new
  // one is added below, so the new one survives.
  if (known_evictions_ != pipelines_->evictions()) {  // the lookup made room
    known_evictions_ = pipelines_->evictions();
    known_count_ = known_next_ = known_hit_ = 0;
  }
  // Values that are known but have no variant yet take the state's pipeline
  // for now; the same lookup may make their variant later.
  if (steered && p == state) return p;
  // The ring overwrites its oldest record once full: with eight entries, known_next_ goes from 7
  // back to 0.
  KnownPipeline& k = known_[known_next_];
  // Copied as bytes: keys compare as bytes, padding included.
  std::memcpy(&k.key, &key_, sizeof key_);
  k.pipeline = p;
  k.state = state;
  k.steering_count = steering_count;
  k.vertex_count = steering_.vertex_count;
  if (steered) std::memcpy(k.steering, steering_.values, steering_count * 4);
  known_next_ = (known_next_ + 1) % kKnownPipelines;
  if (known_count_ < kKnownPipelines) ++known_count_;
  return p;
}

// Brings the command buffer in line with the bound state, and the order matters. The targets come
// first, as they complete the key and dirty the rest; the pipeline comes before the descriptors,
// which need its layout, and before the viewports, which read the rasterizer state from the key.
// On false the draw must be dropped; parts not yet handled keep their dirty bits for the next
// draw.
bool Context::prepare_draw() {
  if (!state_.stages[kVS].core) return false;
  const ShaderCore* gs = state_.stages[kGS].core;
  const bool capture = gs && gs->stream_output;
  // Without viewports nothing can be rasterized, but a stream-output draw is still useful for what
  // it captures.
  if (state_.viewport_count == 0 && !capture) return false;
  // Stream output is recorded at once, after what was held.
  if (capture) play_held();
  ensure_dummies();  // before anything is held: making them records commands
  if ((dirty_ & kDirtyTargets) || !rendering_) {
    if (!begin_rendering()) return false;
  }
  // A stream-output stage stands in for the vertex shader: its values are not read.
  if (steering_.update(capture ? nullptr : &state_.stages[kVS], state_.stages[kPS])) dirty_ |= kDirtyPipeline;
  if (dirty_ & kDirtyPipeline) {
    // Only the shader and fixed-function part is filled in here; begin_rendering has already put
    // in the formats, sample count and target mask. Unbound states use the defaults above.
    key_.vs = state_.stages[kVS].id;
    key_.gs = state_.stages[kGS].id;
    key_.ps = state_.stages[kPS].id;
    auto* layout = static_cast<InputLayout*>(state_.layout.get());
    key_.input_layout = layout ? layout->code_id : 0;
    key_.topology = state_.topology;
    key_.sample_mask = state_.sample_mask;
    key_.rasterizer =
        state_.rasterizer ? static_cast<RasterizerState*>(state_.rasterizer.get())->desc : kDefaultRasterizer;
    key_.blend = state_.blend ? static_cast<BlendState*>(state_.blend.get())->desc : kDefaultBlend;
    key_.depth_stencil =
        state_.depth_stencil ? static_cast<DepthStencilState*>(state_.depth_stencil.get())->desc : kDefaultDepth;
    const Pipeline* state = nullptr;
    const Pipeline* p = graphics_pipeline(layout, &state);
    if (!p) return false;
    if (p != pipeline_) {
      // Descriptors stay valid between pipelines that share a layout, so they are written again
      // only when the layout differs or no pipeline was bound.
      if (!pipeline_ || pipeline_->layout != p->layout) dirty_ |= kDirtyDescriptors;
      // This may start holding. From here on, everything sent through emit for this draw is then
      // queued behind the bind.
      bind_graphics(p, state);
      pipeline_ = p;
    }
    dirty_ &= ~kDirtyPipeline;
  }
  if (dirty_ & kDirtyDescriptors) {
    // pipeline_ is not null here: each place that resets it also sets kDirtyPipeline, and the
    // block above either sets it again or returns.
    if (!write_descriptors(*pipeline_->layout, VK_PIPELINE_BIND_POINT_GRAPHICS)) return false;
    dirty_ &= ~kDirtyDescriptors;
  }
  if (dirty_ & kDirtyVertex) {
    // Without an input layout the shaders take no vertex attributes and nothing is bound. Setting
    // a layout later raises the vertex bit again, so clearing it below loses nothing.
    if (auto* layout = static_cast<InputLayout*>(state_.layout.get())) {
      ensure_dummies();
      for (const auto& b : layout->bindings) {
        Buffer* buf = as_buffer(state_.vertices[b.binding].get());
        VkBuffer vb = buf ? buf->vk() : dummy_buffer_;
        VkDeviceSize offset = buf ? buf->offset() + state_.offsets[b.binding] : 0;
        VkDeviceSize stride = state_.strides[b.binding];
        if (buf) buf->use();
        Recorded::Vertex& r = recorded_.vertices[b.binding];
        // The valid bit is tested first because the vertices array starts uninitialised; for
        // binding 3 it is bit 3. A buffer that moved to another version has a new handle or
        // offset, so it fails the comparison and is bound again.
        if ((recorded_.vertex_valid >> b.binding & 1) && r.buffer == vb && r.offset == offset && r.stride == stride)
          continue;
        r = {vb, offset, stride};
        recorded_.vertex_valid |= 1u << b.binding;
        const uint32_t binding = b.binding;
        emit([this, binding, vb, offset, stride](VkCommandBuffer cmd) {
          device_->draw_commands().bind_vertex_buffers(cmd, binding, 1, &vb, &offset, nullptr, &stride);
        });
      }
    }
    dirty_ &= ~kDirtyVertex;
  }
  if (dirty_ & kDirtyIndex) {
    // A missing index buffer is fine here, since DrawIndexed turns such draws away before it gets
    // this far.
    if (Buffer* ib = as_buffer(state_.indices.get())) {
      ib->use();
      const VkDeviceSize offset = ib->offset() + state_.index_offset;
      // Any format other than R32_UINT is read as 16-bit indices.
      const VkIndexType type =
          state_.index_format == DXGI_FORMAT_R32_UINT ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16;
      if (recorded_.index != ib->vk() || recorded_.index_offset != offset || recorded_.index_type != type) {
        const VkBuffer buffer = ib->vk();
        emit([this, buffer, offset, type](VkCommandBuffer cmd) {
          device_->draw_commands().bind_index_buffer(cmd, buffer, offset, type);
        });
        recorded_.index = ib->vk();
        recorded_.index_offset = offset;
        recorded_.index_type = type;
      }
    }
    dirty_ &= ~kDirtyIndex;
  }
  if ((dirty_ & kDirtyViewport) && state_.viewport_count == 0) {
    // A capture without viewports still needs one for the pipeline's dynamic state.
    const VkViewport vp{0, 0, 1, 1, 0, 1};
    const VkRect2D sc{{0, 0}, {1, 1}};
    const Device::DrawCommands& vk = device_->draw_commands();
    vk.set_viewports(device_->recording_cmd(), 1, &vp);
    vk.set_scissors(device_->recording_cmd(), 1, &sc);
    // The 1x1 viewport just recorded is not stored in recorded_, so the record is marked invalid
    // and the next real viewports are sent even if they equal the old ones.
    recorded_.valid = false;
    dirty_ &= ~kDirtyViewport;
  }
  if (dirty_ & kDirtyViewport) {
    VkViewport vps[16];
    VkRect2D sc[16];
    // The key was refreshed by the pipeline step above, and RSSetState raises both bits, so this
    // is the setting of the state bound now.
    const bool scissor = key_.rasterizer.ScissorEnable;
    for (UINT i = 0; i < state_.viewport_count; ++i) {
      // A viewport with TopLeftY 0 and Height 720 becomes y 720 with height -720, so clip-space +1
      // still ends up on the top row. An empty viewport drops the whole draw and leaves the bit
      // set, so the next draw checks again.
      const D3D11_VIEWPORT& v = state_.viewports[i];
      if (v.Width <= 0 || v.Height <= 0) return false;
      // Direct3D's Y points down: flip with a negative height.
      vps[i] = {v.TopLeftX, v.TopLeftY + v.Height, v.Width, -v.Height, v.MinDepth, v.MaxDepth};
      if (scissor) {
        // With scissoring on, a viewport that has no rectangle gets an empty one and so draws
        // nothing.
        const D3D11_RECT r = i < state_.scissor_count ? state_.scissors[i] : D3D11_RECT{};
        // Vulkan does not accept negative scissor offsets, so the corner is clamped and the size
        // measured from the clamped corner: left -10 and right 100 give offset 0 and width 100.
        // Inverted rectangles end up with size 0.
        const LONG l = std::max<LONG>(r.left, 0), t = std::max<LONG>(r.top, 0);
        sc[i] = {{l, t}, {uint32_t(std::max<LONG>(r.right - l, 0)), uint32_t(std::max<LONG>(r.bottom - t, 0))}};
      } else {
        // The scissor is sent along with every viewport, so switching it off in Direct3D means a
        // rectangle over the whole render area.
        sc[i] = {{0, 0}, render_extent_};
      }
    }
    const uint32_t n = state_.viewport_count;
    // Viewports and rectangles are recorded and remembered as a pair, so a change in either sends
    // both.
    if (!recorded_.valid || recorded_.viewport_count != n || std::memcmp(recorded_.viewports, vps, n * sizeof *vps) ||
        std::memcmp(recorded_.scissors, sc, n * sizeof *sc)) {
      emit([this, n, vps, sc](VkCommandBuffer cmd) {
        device_->draw_commands().set_viewports(cmd, n, vps);
        device_->draw_commands().set_scissors(cmd, n, sc);
      });
      recorded_.valid = true;
      recorded_.viewport_count = n;
      std::memcpy(recorded_.viewports, vps, n * sizeof *vps);
      std::memcpy(recorded_.scissors, sc, n * sizeof *sc);
    }
    dirty_ &= ~kDirtyViewport;
  }
  if (dirty_ & kDirtyDynamic) {
    // Until dynamic is true the remembered factor and reference mean nothing, so both are sent.
    // After that each is sent only when it differs from the value recorded last.
    if (!recorded_.dynamic || std::memcmp(recorded_.blend_factor, state_.blend_factor, sizeof recorded_.blend_factor)) {
      float factor[4];
      std::memcpy(factor, state_.blend_factor, sizeof factor);
      emit([this, factor](VkCommandBuffer cmd) { device_->draw_commands().set_blend_constants(cmd, factor); });
    }
    if (!recorded_.dynamic || recorded_.stencil_ref != state_.stencil_ref) {
      const uint32_t ref = state_.stencil_ref;
      emit([this, ref](VkCommandBuffer cmd) {
        device_->draw_commands().set_stencil_reference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
      });
    }
    recorded_.dynamic = true;
    std::memcpy(recorded_.blend_factor, state_.blend_factor, sizeof recorded_.blend_factor);
    recorded_.stencil_ref = state_.stencil_ref;
    dirty_ &= ~kDirtyDynamic;
  }
  device_->mark_used();
  return true;
}

bool Context::begin_capture() {
  // Draw and DrawIndexed call this after prepare_draw, because Vulkan begins transform feedback
  // only inside a render pass instance, with the pipeline already bound.
  const ShaderCore* gs = state_.stages[kGS].core;
  if (!gs || !gs->stream_output) return false;
  const auto& x = device_->xfb();
  VkBuffer buffers[4];
  VkDeviceSize offsets[4];
  uint32_t n = 0;
  // Stops at the first empty slot, so n is the number of consecutive buffers from slot 0 and can
  // be passed to the bind as a plain count.
  for (; n < D3D11_SO_BUFFER_SLOT_COUNT && state_.stream_out[n]; ++n) {
    Buffer* b = as_buffer(state_.stream_out[n].get());
    b->use();
    buffers[n] = b->vk();
    offsets[n] = b->offset() + state_.stream_out_offsets[n];
  }
  if (n) x.bind(device_->cmd(), 0, n, buffers, offsets, nullptr);
  x.begin(device_->cmd(), 0, 0, nullptr, nullptr);
  return true;
}

void Context::end_capture() { device_->xfb().end(device_->cmd(), 0, 0, nullptr, nullptr); }

void Context::Draw(UINT vertex_count, UINT first_vertex) {
  // A draw that cannot be prepared is dropped without an error, as Direct3D's draw calls return
  // nothing.
  if (vertex_count == 0 || !prepare_draw()) return;
  const bool capture = begin_capture();
  emit([this, vertex_count, first_vertex](VkCommandBuffer cmd) {
    // skip_draws_ is read when the command runs and not when it is issued: for a held draw, only
    // the bind played before it knows whether the pipeline was made.
    if (!skip_draws_) device_->draw_commands().draw(cmd, vertex_count, 1, first_vertex, 0);
  });
  // Must pair with a begin_capture that returned true, with the draw recorded between the two.
  if (capture) end_capture();
}

void Context::DrawIndexed(UINT index_count, UINT first_index, INT base_vertex) {
  if (index_count == 0 || !state_.indices || !prepare_draw()) return;
  const bool capture = begin_capture();
  emit([this, index_count, first_index, base_vertex](VkCommandBuffer cmd) {
    if (!skip_draws_) device_->draw_commands().draw_indexed(cmd, index_count, 1, first_index, base_vertex, 0);
  });
  if (capture) end_capture();
}

void Context::Dispatch(UINT x, UINT y, UINT z) {
  ShaderCore* cs = state_.stages[kCS].core;
  // An empty group count in any direction means no work, so it returns before the open pass is
  // closed for nothing.
  if (!cs || !x || !y || !z) return;
  // Vulkan does not allow a dispatch inside a render pass instance; the next draw opens a new one.
  end_rendering();
  const Pipeline* p = pipelines_->compute(state_.stages[kCS].id, cs);
  if (!p) return;
  // This barrier makes earlier results visible to the shader, and the one after the dispatch makes
  // what it wrote visible to later draws, copies and dispatches.
  barrier();
  VkCommandBuffer cmd = device_->cmd();
  vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p->pipeline);
  if (!write_descriptors(*p->layout, VK_PIPELINE_BIND_POINT_COMPUTE)) return;
  vkCmdDispatch(cmd, x, y, z);
  barrier();
  // Graphics descriptors share the set number: rebind them before the next draw.
  dirty_ |= kDirtyDescriptors | kDirtyPipeline;
  pipeline_ = nullptr;
}

// ---------------------------------------------------------------- maps

HRESULT Context::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                     D3D11_MAPPED_SUBRESOURCE* mapped) {
  // Cleared before any check, so a caller that ignores the error finds a null data pointer.
  if (mapped) *mapped = {};
  if (!resource || !mapped) return E_INVALIDARG;
  const bool wait_allowed = !(flags & D3D11_MAP_FLAG_DO_NOT_WAIT);
  auto wait_for = [&](uint64_t serial) -> HRESULT {
    if (!device_->busy(serial)) return S_OK;
    if (!wait_allowed) {
      // Work still in the buffer being recorded would never finish without a submission, and an
      // application polling with DO_NOT_WAIT would loop forever. If the last use is 7 and buffer 7
      // is being recorded, it is submitted now and a later poll can succeed.
      if (serial >= device_->recording_serial()) device_->flush();
      return DXGI_ERROR_WAS_STILL_DRAWING;
    }
    device_->wait(serial);
    return S_OK;
  };
  D3D11_RESOURCE_DIMENSION dim;
  resource->GetType(&dim);
  if (dim == D3D11_RESOURCE_DIMENSION_BUFFER) {
    Buffer* b = static_cast<Buffer*>(static_cast<ID3D11Buffer*>(resource));
    const D3D11_BUFFER_DESC& d = b->desc();
    if (subresource != 0) return E_INVALIDARG;
    if (d.Usage == D3D11_USAGE_DYNAMIC) {
      // Discard moves the buffer to another version, so the GPU can go on reading the old one and
      // no wait is needed. No-overwrite returns the current version without waiting, because there
      // the application promises to leave alone the parts still in use.
      if (type == D3D11_MAP_WRITE_DISCARD) {
        if (!b->rename()) return E_OUTOFMEMORY;
        b->cpu_writes();
      } else if (type != D3D11_MAP_WRITE_NO_OVERWRITE) {
        return E_INVALIDARG;
      }
    } else if (d.Usage == D3D11_USAGE_STAGING) {
      // The comparison relies on READ, WRITE and READ_WRITE being 1, 2 and 3; discard (4) and
      // no-overwrite (5) fall outside and are refused.
      if (type < D3D11_MAP_READ || type > D3D11_MAP_READ_WRITE) return E_INVALIDARG;
      if (HRESULT hr = wait_for(b->last_use()); hr != S_OK) return hr;
    } else {
      return E_INVALIDARG;
    }
    *mapped = {b->data(), d.ByteWidth, d.ByteWidth};
    return S_OK;
  }
  TextureCore* t = texture_core(resource);
  if (!t || subresource >= t->subresources()) return E_INVALIDARG;
  const UINT mip = t->mip_of(subresource);
  if (t->usage == D3D11_USAGE_DYNAMIC) {
    // The application writes into upload memory and not into the image, which needs no wait for
    // the GPU. Unmap records the copy, and pending carries the upload from one call to the other.
    if (type != D3D11_MAP_WRITE_DISCARD) return E_INVALIDARG;
    UploadSpace up;
    if (!device_->upload(VkDeviceSize(t->d3d_slice(mip)) * t->level_depth(mip), t->format->block_bytes, &up))
      return E_OUTOFMEMORY;
    t->pending[subresource] = up;
    *mapped = {up.data, t->d3d_row(mip), t->d3d_slice(mip)};
    return S_OK;
  }
  if (t->usage != D3D11_USAGE_STAGING || type < D3D11_MAP_READ || type > D3D11_MAP_READ_WRITE) return E_INVALIDARG;
  // The staging memory is handed out directly or read below, so the GPU must have finished its
  // last copy involving it.
  if (HRESULT hr = wait_for(t->last_use); hr != S_OK) return hr;
  const TextureCore::Layout& l = t->layouts[subresource];
  auto* base = static_cast<uint8_t*>(t->memory.mapped);
  // Colour data is returned in place, with the pitches of the staging buffer, which need not equal
  // Direct3D's tight ones. The caller has to use the pitches it is given.
  if (!is_depth_format(t->vk_format)) {
    *mapped = {base + l.offset, l.row, l.slice};
    return S_OK;
  }
  // Depth-stencil: hand out Direct3D's interleaved layout.
  uint8_t* shadow = t->shadow.data() + t->shadow_offsets[subresource];
  // Vulkan copies depth and stencil as separate planes, while Direct3D applications expect them
  // interleaved, so the planes are joined into the shadow copy. Stencil rows are packed at one
  // byte per texel: in a 64x64 level, slice z begins z * 4096 bytes into the stencil plane.
  const UINT w = t->level_width(mip), h = t->level_height(mip);
  for (UINT z = 0; z < t->level_depth(mip); ++z)
    join_depth_stencil(t->vk_format, base + l.offset + size_t(z) * l.slice, l.row, base + l.stencil + size_t(z) * w * h,
                       w, w, h, shadow + size_t(z) * t->d3d_slice(mip), t->d3d_row(mip));
  // Remembered for Unmap, which splits the shadow back into planes only when the application was
  // allowed to write.
  t->map_write[subresource] = type != D3D11_MAP_READ;
  *mapped = {shadow, t->d3d_row(mip), t->d3d_slice(mip)};
  return S_OK;
}

void Context::Unmap(ID3D11Resource* resource, UINT subresource) {
  TextureCore* t = texture_core(resource);
  if (!t || subresource >= t->subresources()) return;
  const UINT mip = t->mip_of(subresource);
  if (t->usage == D3D11_USAGE_DYNAMIC) {
    UploadSpace up = t->pending[subresource];
    // A subresource without an upload waiting was not mapped, or was already unmapped, and there
    // is nothing to copy. Clearing the entry next makes a second Unmap harmless.
    if (!up.data) return;
    t->pending[subresource] = {};
    end_rendering();
    barrier();
    // Room for two regions, since a depth-stencil image takes one for each plane.
    VkBufferImageCopy r[2];
    LinearPlacement place{up.offset, 0, 0, 0};
    UINT n = image_copy_regions(*t, subresource, {0, 0, 0},
                                {t->level_width(mip), t->level_height(mip), t->level_depth(mip)}, place, r);
    const VkImage image = t->image;
    // Going through record lets a texture update between held draws keep its place without forcing
    // their compiles to finish. up and r are captured as copies.
    record([up, image, n, r](VkCommandBuffer cmd) {
      vkCmdCopyBufferToImage(cmd, up.buffer, image, VK_IMAGE_LAYOUT_GENERAL, n, r);
    });
    t->touch(device_, true);
    barrier();
    return;
  }
  if (t->usage == D3D11_USAGE_STAGING && is_depth_format(t->vk_format) && t->map_write[subresource]) {
    // Cleared first, so the planes are written back once per mapping for write.
    t->map_write[subresource] = 0;
    const TextureCore::Layout& l = t->layouts[subresource];
    auto* base = static_cast<uint8_t*>(t->memory.mapped);
    const uint8_t* shadow = t->shadow.data() + t->shadow_offsets[subresource];
    const UINT w = t->level_width(mip), h = t->level_height(mip);
    for (UINT z = 0; z < t->level_depth(mip); ++z)
      split_depth_stencil(t->vk_format, shadow + size_t(z) * t->d3d_slice(mip), t->d3d_row(mip), w, h,
                          base + l.offset + size_t(z) * l.slice, l.row, base + l.stencil + size_t(z) * w * h, w);
  }
}

// ---------------------------------------------------------------- copies

void Context::UpdateSubresource(ID3D11Resource* resource, UINT subresource, const D3D11_BOX* box, const void* data,
                                UINT row_pitch, UINT depth_pitch) {
  if (!resource || !data) return;
  D3D11_RESOURCE_DIMENSION dim;
  resource->GetType(&dim);
  if (dim != D3D11_RESOURCE_DIMENSION_BUFFER) {
    if (TextureCore* t = texture_core(resource))
      upload_texture(device_, *t, subresource, box, data, row_pitch, depth_pitch);
    return;
  }
  Buffer* b = static_cast<Buffer*>(static_cast<ID3D11Buffer*>(resource));
  const UINT size = b->desc().ByteWidth;
  UINT begin = 0, end = size;
  if (box) {
    if (box->left >= box->right) return;
    if (box->right > size) return;
    begin = box->left;
    end = box->right;
  }
  if (b->desc().Usage == D3D11_USAGE_STAGING) {
    // Staging memory is written in place, so any GPU copy still reading or writing it has to
    // finish first.
    device_->wait(b->last_use());
    std::memcpy(b->data() + begin, data, end - begin);
    return;
  }
  const bool whole = begin == 0 && end == size;
  // Moving to another version works for a full overwrite, where no old byte is needed, and for a
  // partial one only when the GPU is done with the buffer, so that its contents are final and can
  // be copied by the CPU.
  if (b->host() && (whole || !device_->busy(b->last_use()))) {
    // Ordered after earlier draws by moving to a version they do not read.
    const uint8_t* old = b->data();
    if (!b->rename()) return;
    // A partial update needs the untouched bytes in the new version too. Replacing bytes 64 to 80
    // of an idle 256-byte buffer copies all 256 old bytes and then writes the 16 new ones. If
    // rename kept the same memory there is nothing to carry over.
    if (b->data() != old && !whole) std::memcpy(b->data(), old, size);
    std::memcpy(b->data() + begin, data, end - begin);
    b->cpu_writes();
    return;
  }
  // A part of a buffer the GPU still uses (its contents may still be arriving
  // from a recorded copy): patch it with a copy in command order.
  UploadSpace up;
  if (!device_->upload(end - begin, 16, &up)) return;
  std::memcpy(up.data, data, end - begin);
  end_rendering();
  barrier();
  // offset() is where the buffer's current version begins inside its Vulkan buffer, so the box is
  // counted from there.
  VkBufferCopy region{up.offset, b->offset() + begin, end - begin};
  const VkBuffer target = b->vk();
  record([up, target, region](VkCommandBuffer cmd) { vkCmdCopyBuffer(cmd, up.buffer, target, 1, &region); });
  b->use();
  b->gpu_writes();
  barrier();
  dirty_ |= kDirtyVertex | kDirtyIndex;
}

void Context::copy_texture(TextureCore& dst, UINT dst_sub, UINT x, UINT y, UINT z, TextureCore& src, UINT src_sub,
                           const D3D11_BOX* box) {
  if (dst_sub >= dst.subresources() || src_sub >= src.subresources()) return;
  const UINT smip = src.mip_of(src_sub), dmip = dst.mip_of(dst_sub);
  // Without a box the whole source level is copied, with all its depth slices.
  D3D11_BOX b = box ? *box : D3D11_BOX{0, 0, 0, src.level_width(smip), src.level_height(smip), src.level_depth(smip)};
  if (b.right > src.level_width(smip) || b.bottom > src.level_height(smip) || b.back > src.level_depth(smip)) return;
  if (b.left >= b.right || b.top >= b.bottom || b.front >= b.back) return;
  const UINT w = b.right - b.left, h = b.bottom - b.top, d = b.back - b.front;
  // The copy is refused and not clipped when it would pass the edge of the destination, as Vulkan
  // does not accept regions outside an image.
  if (x + w > dst.level_width(dmip) || y + h > dst.level_height(dmip) || z + d > dst.level_depth(dmip)) return;
  // Both the bytes and the texels per block have to agree. BC1 and R16G16B16A16 both use 8 bytes,
  // but one describes 4x4 texels and the other a single texel, so such a pair is refused.
  if (dst.format->block_bytes != src.format->block_bytes || dst.format->block != src.format->block) return;
  end_rendering();
  barrier();
  VkCommandBuffer cmd = device_->cmd();
  // Staging textures live in buffers and the others in images, which gives the four cases below.
  const bool src_img = src.usage != D3D11_USAGE_STAGING, dst_img = dst.usage != D3D11_USAGE_STAGING;
  // Depth data keeps the image side's plane layout, whichever side is the staging one.
  const VkFormat ds_format = is_depth_format(src.vk_format) ? src.vk_format : dst.vk_format;
  const bool ds = is_depth_format(ds_format) && (src_img || dst_img || is_depth_format(src.vk_format));
  const UINT blk = src.format->block;
  const UINT texel_bytes = ds ? depth_plane_bytes(ds_format) : src.format->block_bytes;
  // Where a box of a staging subresource starts in its buffer.
  auto placement = [&](TextureCore& t, UINT sub, UINT px, UINT py, UINT pz) {
    const TextureCore::Layout& l = t.layouts[sub];
    const UINT mip = t.mip_of(sub), lw = t.level_width(mip), lh = t.level_height(mip);
    LinearPlacement p;
    // Offsets count in blocks. With 4x4 blocks of 16 bytes, texel (8, 4) lies one row and 2 * 16
    // bytes past the start of its slice. The stencil plane has one byte per texel and no row
    // padding.
    p.depth_or_color =
        l.offset + VkDeviceSize(pz) * l.slice + VkDeviceSize(py / blk) * l.row + VkDeviceSize(px / blk) * texel_bytes;
    p.stencil = l.stencil + VkDeviceSize(pz) * lw * lh + VkDeviceSize(py) * lw + px;
    // Vulkan wants the row length in texels, so the pitch is turned into blocks and back: 256
    // bytes of 16-byte blocks are 16 blocks, or 64 texels.
    p.row_texels = l.row / texel_bytes * blk;
    p.rows = l.rows * blk;
    return p;
  };
  if (src_img && dst_img) {
    VkImageCopy regions[2];
    // Depth and stencil are separate aspects and get a region each; a colour image uses a single
    // one.
    const VkImageAspectFlags aspects = src.aspects();
    UINT n = 0;
    for (VkImageAspectFlags a :
         {VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT), VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT),
          VkImageAspectFlags(VK_IMAGE_ASPECT_STENCIL_BIT)}) {
      if (!(aspects & a)) continue;
      VkImageCopy& r = regions[n++];
      // A 3D texture has one layer and chooses its slices by the z offset, while an array texture
      // chooses the layer, so the layer is 0 for 3D.
      const bool s3 = src.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D;
      const bool d3 = dst.dimension == D3D11_RESOURCE_DIMENSION_TEXTURE3D;
      r.srcSubresource = {a, smip, s3 ? 0 : src.layer_of(src_sub), 1};
      r.dstSubresource = {a, dmip, d3 ? 0 : dst.layer_of(dst_sub), 1};
      r.srcOffset = {int32_t(b.left), int32_t(b.top), int32_t(b.front)};
      r.dstOffset = {int32_t(x), int32_t(y), int32_t(z)};
      r.extent = {w, h, d};
    }
    vkCmdCopyImage(cmd, src.image, VK_IMAGE_LAYOUT_GENERAL, dst.image, VK_IMAGE_LAYOUT_GENERAL, n, regions);
  } else if (src_img) {
    VkBufferImageCopy r[2];
    // The region's image side is the box, and its buffer side is where the staging destination
    // keeps that texel.
    UINT n = image_copy_regions(src, src_sub, {int32_t(b.left), int32_t(b.top), int32_t(b.front)}, {w, h, d},
                                placement(dst, dst_sub, x, y, z), r);
    vkCmdCopyImageToBuffer(cmd, src.image, VK_IMAGE_LAYOUT_GENERAL, dst.staging, n, r);
  } else if (dst_img) {
    VkBufferImageCopy r[2];
    // The mirror case: the image side is now the destination position, and the buffer side is the
    // corner of the box in the staging source.
    UINT n = image_copy_regions(dst, dst_sub, {int32_t(x), int32_t(y), int32_t(z)}, {w, h, d},
                                placement(src, src_sub, b.left, b.top, b.front), r);
    vkCmdCopyBufferToImage(cmd, src.staging, dst.image, VK_IMAGE_LAYOUT_GENERAL, n, r);
  } else {
    std::vector<VkBufferCopy> regions;
    // The two buffers may have different row pitches, so each row becomes its own region. Sizes
    // round up to whole blocks: 6 rows of texels in 4x4 blocks make (6 + 3) / 4 = 2 rows to copy.
    const UINT rows = ds ? h : (h + blk - 1) / blk;
    const UINT row_len = ds ? w * texel_bytes : (w + blk - 1) / blk * texel_bytes;
    const TextureCore::Layout& sl = src.layouts[src_sub];
    const TextureCore::Layout& dl = dst.layouts[dst_sub];
    for (UINT k = 0; k < d; ++k) {
      LinearPlacement sp = placement(src, src_sub, b.left, b.top, b.front + k);
      LinearPlacement dp = placement(dst, dst_sub, x, y, z + k);
      for (UINT r = 0; r < rows; ++r) {
        regions.push_back(
            {sp.depth_or_color + VkDeviceSize(r) * sl.row, dp.depth_or_color + VkDeviceSize(r) * dl.row, row_len});
        // Stencil rows follow the level width and not the row pitch, because that plane is packed.
        if (ds && has_stencil(ds_format))
          regions.push_back({sp.stencil + VkDeviceSize(r) * src.level_width(smip),
                             dp.stencil + VkDeviceSize(r) * dst.level_width(dmip), w});
      }
    }
    vkCmdCopyBuffer(cmd, src.staging, dst.staging, uint32_t(regions.size()), regions.data());
  }
  src.touch(device_, false);
  dst.touch(device_, true);
  barrier();
}

void Context::CopyResource(ID3D11Resource* dst, ID3D11Resource* src) {
  if (!dst || !src || dst == src) return;
  D3D11_RESOURCE_DIMENSION dd, sd;
  dst->GetType(&dd);
  src->GetType(&sd);
  if (dd != sd) return;
  if (dd == D3D11_RESOURCE_DIMENSION_BUFFER) {
    // A null box makes the region copy take the whole source buffer.
    CopySubresourceRegion(dst, 0, 0, 0, 0, src, 0, nullptr);
    return;
  }
  TextureCore* d = texture_core(dst);
  TextureCore* s = texture_core(src);
  // copy_texture pairs subresources by index, so both textures must agree on their number and on
  // the top-level size.
  if (!d || !s || d->subresources() != s->subresources() || d->width != s->width || d->height != s->height) return;
  for (UINT i = 0; i < s->subresources(); ++i) copy_texture(*d, i, 0, 0, 0, *s, i, nullptr);
}

void Context::CopySubresourceRegion(ID3D11Resource* dst, UINT dst_sub, UINT x, UINT y, UINT z, ID3D11Resource* src,
                                    UINT src_sub, const D3D11_BOX* box) {
  if (!dst || !src) return;
  D3D11_RESOURCE_DIMENSION dd, sd;
  dst->GetType(&dd);
  src->GetType(&sd);
  if (dd == D3D11_RESOURCE_DIMENSION_BUFFER && sd == D3D11_RESOURCE_DIMENSION_BUFFER) {
    Buffer* db = static_cast<Buffer*>(static_cast<ID3D11Buffer*>(dst));
    Buffer* sb = static_cast<Buffer*>(static_cast<ID3D11Buffer*>(src));
    // For buffers the box's left and right are byte positions and x is the destination byte. A box
    // from 16 to 48 copied to x = 32 needs a destination of at least 64 bytes.
    UINT begin = box ? box->left : 0, end = box ? box->right : sb->desc().ByteWidth;
    if (begin >= end || end > sb->desc().ByteWidth || x + (end - begin) > db->desc().ByteWidth) return;
    if (db->host() && db->desc().Usage != D3D11_USAGE_STAGING && db->desc().Usage != D3D11_USAGE_DEFAULT) return;
    end_rendering();
    barrier();
    VkBufferCopy r{sb->offset() + begin, db->offset() + x, end - begin};
    vkCmdCopyBuffer(device_->cmd(), sb->vk(), db->vk(), 1, &r);
    sb->use();
    db->use();
    db->gpu_writes();
    barrier();
    dirty_ |= kDirtyVertex | kDirtyIndex | kDirtyDescriptors;
    return;
  }
  TextureCore* d = texture_core(dst);
  TextureCore* s = texture_core(src);
  // Image copies need equal sample counts; turning several samples into one is the job of
  // ResolveSubresource.
  if (!d || !s || d->samples != s->samples) return;
  copy_texture(*d, dst_sub, x, y, z, *s, src_sub, box);
}

void Context::ResolveSubresource(ID3D11Resource* dst, UINT dst_sub, ID3D11Resource* src, UINT src_sub, DXGI_FORMAT) {
  TextureCore* d = texture_core(dst);
  TextureCore* s = texture_core(src);
  // Staging textures have no image to resolve, and Vulkan requires a multisampled source and a
  // single-sampled destination.
  if (!d || !s || !d->image || !s->image || d->samples != 1 || s->samples < 2) return;
  if (dst_sub >= d->subresources() || src_sub >= s->subresources()) return;
  if (is_depth_format(s->vk_format)) return;
  end_rendering();
  barrier();
  VkImageResolve r{};
  r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, s->mip_of(src_sub), s->layer_of(src_sub), 1};
  r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, d->mip_of(dst_sub), d->layer_of(dst_sub), 1};
  // Takes the smaller of the two levels so that the region stays inside both images.
  r.extent = {std::min(s->level_width(s->mip_of(src_sub)), d->level_width(d->mip_of(dst_sub))),
              std::min(s->level_height(s->mip_of(src_sub)), d->level_height(d->mip_of(dst_sub))), 1};
  vkCmdResolveImage(device_->cmd(), s->image, VK_IMAGE_LAYOUT_GENERAL, d->image, VK_IMAGE_LAYOUT_GENERAL, 1, &r);
  s->touch(device_, false);
  d->touch(device_, true);
  barrier();
}

void Context::GenerateMips(ID3D11ShaderResourceView* view) {
  if (!view) return;
  ViewCore& v = as_srv(view)->core;
  TextureCore* t = v.texture;
  // A view that shows fewer than two levels has nothing to fill, since its first level is the
  // source.
  if (!t || !(t->misc & D3D11_RESOURCE_MISC_GENERATE_MIPS) || v.range.levelCount < 2) return;
  end_rendering();
  barrier();
  VkCommandBuffer cmd = device_->cmd();
  // Each level is made from the one above it, so the barrier inside the loop is essential: the
  // next blit reads what this one wrote. A 64-texel wide view of four levels is filled as 32, 16
  // and 8.
  for (uint32_t m = v.range.baseMipLevel + 1; m < v.range.baseMipLevel + v.range.levelCount; ++m) {
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m - 1, v.range.baseArrayLayer, v.range.layerCount};
    b.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, m, v.range.baseArrayLayer, v.range.layerCount};
    b.srcOffsets[1] = {int32_t(t->level_width(m - 1)), int32_t(t->level_height(m - 1)), 1};
    b.dstOffsets[1] = {int32_t(t->level_width(m)), int32_t(t->level_height(m)), 1};
    vkCmdBlitImage(cmd, t->image, VK_IMAGE_LAYOUT_GENERAL, t->image, VK_IMAGE_LAYOUT_GENERAL, 1, &b, VK_FILTER_LINEAR);
    barrier();
  }
  t->touch(device_, true);
}

void Context::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT color[4]) {
  if (!view || !color) return;
  ViewCore& v = core_of(view);
  // The clear is a transfer command and must lie outside a pass. The next draw reopens the targets
  // and loads the cleared contents.
  end_rendering();
  barrier();
  VkClearColorValue c;
  if (is_integer_format(v.format)) {
    for (int i = 0; i < 4; ++i) c.uint32[i] = uint32_t(color[i]);
  } else {
    std::memcpy(c.float32, color, sizeof c.float32);
  }
  // The image behind an alpha-only view holds its value in the first component, so a clear to {0,
  // 0, 0, 1} has to write 1 there.
  if (v.alpha_only) c.float32[0] = color[3];
  const VkImage image = v.texture->image;
  const VkImageSubresourceRange range = v.range;
  record([image, c, range](VkCommandBuffer cmd) {
    vkCmdClearColorImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, &c, 1, &range);
  });
  v.texture->touch(device_, true);
  barrier();
}

void Context::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) {
  if (!view) return;
  ViewCore& v = as_dsv(view)->core;
  VkImageSubresourceRange range = v.range;
  // Starts with no aspect and adds those the flags ask for. Vulkan forbids naming a stencil aspect
  // the format does not have, so that flag is ignored for pure depth formats.
  range.aspectMask = 0;
  if (flags & D3D11_CLEAR_DEPTH) range.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
  if ((flags & D3D11_CLEAR_STENCIL) && has_stencil(v.format)) range.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
  if (!range.aspectMask) return;
  end_rendering();
  barrier();
  // Vulkan requires the depth value to lie between 0 and 1 unless an extension lifts that, so 1.5
  // is cleared as 1.
  VkClearDepthStencilValue value{std::clamp(depth, 0.0f, 1.0f), stencil};
  const VkImage image = v.texture->image;
  record([image, value, range](VkCommandBuffer cmd) {
    vkCmdClearDepthStencilImage(cmd, image, VK_IMAGE_LAYOUT_GENERAL, &value, 1, &range);
  });
  v.texture->touch(device_, true);
  barrier();
}

// ---------------------------------------------------------------- queries and submission

void Context::Begin(ID3D11Asynchronous*) {}

void Context::End(ID3D11Asynchronous* async) {
  if (!async) return;
  auto* q = static_cast<Query*>(static_cast<ID3D11Query*>(async));
  // The query is tied to the command buffer being recorded and counts as finished once the GPU is
  // done with that whole buffer.
  q->serial = device_->recording_serial();
  device_->mark_used();
}

HRESULT Context::GetData(ID3D11Asynchronous* async, void* data, UINT size, UINT flags) {
  if (!async) return E_INVALIDARG;
  auto* q = static_cast<Query*>(static_cast<ID3D11Query*>(async));
  if (data && size != 0 && size < sizeof(BOOL)) return E_INVALIDARG;
  // A serial of 0 means that End has not been called on the query, so there is no result to wait
  // for.
  if (q->serial == 0) return DXGI_ERROR_INVALID_CALL;
  // A query ended in the buffer still being recorded could never complete, so the buffer is
  // submitted unless the caller forbids it. With DONOTFLUSH the call returns S_FALSE until
  // something else submits the work.
  if (q->serial >= device_->recording_serial() && !(flags & D3D11_ASYNC_GETDATA_DONOTFLUSH)) device_->flush();
  if (device_->busy(q->serial)) return S_FALSE;
  // With no data pointer the call is a plain poll and only the return code matters.
  if (data && size >= sizeof(BOOL)) {
    BOOL done = TRUE;
    std::memcpy(data, &done, sizeof done);
  }
  return S_OK;
}

void Context::Flush() {
  // An empty command buffer is not submitted, so repeated flushes cost nothing on the GPU.
  if (!device_->recording_empty()) device_->flush();
}

void Context::ExecuteCommandList(ID3D11CommandList* list, BOOL restore_state) {
  if (!list) return;
  auto* commands = static_cast<CommandList*>(list);
  // A command list starts from the default state and leaves it behind unless asked to restore.
  end_rendering();
  ContextState saved;
  // The copy holds its own references, so the bound objects survive clear_state and whatever the
  // list binds.
  if (restore_state) saved = state_;
  clear_state();
  // Each operation replays through this context's own methods, so held draws, dirty bits and
  // passes behave as they do for direct calls.
  for (const auto& op : commands->ops) op(this);
  end_rendering();
  if (restore_state)
    state_ = saved;
  else
    state_ = ContextState();
  // state_ was replaced without going through the Set methods, so no dirty bit reflects the change
  // and everything has to be taken as changed.
  dirty_ = kDirtyAll;
  pipeline_ = nullptr;
}

}  // namespace plov::d3d11

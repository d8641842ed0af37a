// Graphics pipelines compiled ahead from the record of an earlier run (see
// pipeline_cache.h). On a driver whose pipeline cache keeps no compiled code,
// every pipeline of a title's first frame would otherwise be compiled one
// after another on the title's thread.
//
// The record and the shaders it names live in the user's cache folder
// ("ahead"): the record as an array of RecordedPipeline, one file per device
// (the states' own pipelines and the variants made for steering values);
// each shader's bytecode in a file named by its SHA-256. Both come from
// outside on the next run: a file that is damaged or written for another
// device or layout of the record is ignored as a whole; an entry whose state
// is out of range, or that names a shader whose file is missing or does not
// hash to its name, is skipped (and dropped from the next record).
#include <time.h>

#include <algorithm>
#include <cstring>

#include "context_state.h"
#include "disk_cache.h"
#include "pipeline_cache.h"

namespace plov::d3d11 {

namespace {

// The record's second layout carries the vertex shader's steering values too:
// a record of the first is ignored as a whole.
constexpr char kRecordMagic[8] = {'P', 'L', 'O', 'V', 'A', 'H', 'D', '2'};
constexpr char kCodeMagic[8] = {'P', 'L', 'O', 'V', 'A', 'H', 'C', '1'};
constexpr size_t kCodeLimit = 4u << 20;
constexpr uint64_t kSaveGapNs = 1000000000ull;
constexpr uint32_t kBlobStage[3] = {shader_blob::kVertex, shader_blob::kGeometry, shader_blob::kPixel};

uint64_t now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return uint64_t(t.tv_sec) * 1000000000ull + uint64_t(t.tv_nsec);
}

bool all_zero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

bool format_has(VkPhysicalDevice physical, VkFormat f, VkFormatFeatureFlags optimal, VkFormatFeatureFlags buffer) {
  if (f == VK_FORMAT_UNDEFINED || uint32_t(f) > uint32_t(VK_FORMAT_ASTC_12x12_SRGB_BLOCK)) return false;
  VkFormatProperties p{};
  vkGetPhysicalDeviceFormatProperties(physical, f, &p);
  return (p.optimalTilingFeatures & optimal) == optimal && (p.bufferFeatures & buffer) == buffer;
}

}  // namespace

// The state of a recorded entry within what the layer itself makes and the
// device supports, so that nothing out of range reaches the driver.
bool PipelineCache::recordable_key(const RecordedPipeline& r) const {
  const GraphicsKey& k = r.key;
  VkPhysicalDevice physical = device_->physical();
  const VkPhysicalDeviceLimits& limits = device_->properties().limits;
  if (k.vs || k.gs || k.ps || k.input_layout || r.zero || all_zero(r.code[kVS], 32)) return false;
  if (k.topology > D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP_ADJ || k.target_count > 8 || k.alpha_only_targets > 0xff)
    return false;
  if (k.samples == 0 || k.samples > 64 || (k.samples & (k.samples - 1)) ||
      !(limits.framebufferColorSampleCounts & k.samples))
    return false;
  for (uint32_t i = 0; i < 8; ++i) {
    if (i >= k.target_count ? k.targets[i] != VK_FORMAT_UNDEFINED
                            : !format_has(physical, k.targets[i], VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT, 0))
      return false;
  }
  if (k.depth != VK_FORMAT_UNDEFINED &&
      !format_has(physical, k.depth, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT, 0))
    return false;
  if (r.steering_count > kMaxDrawSteering || r.vertex_steering_count > r.steering_count ||
      r.vertex_steering_count > kMaxSteeringReads || r.steering_count - r.vertex_steering_count > kMaxSteeringReads ||
      !all_zero(reinterpret_cast<const uint8_t*>(r.steering + r.steering_count),
                4 * (kMaxDrawSteering - r.steering_count)) ||
      (r.steering_count > r.vertex_steering_count && all_zero(r.code[kPS], 32)))
    return false;
  if (r.has_input > 1 || r.attribute_count > RecordedPipeline::kMaxInputs ||
      r.binding_count > RecordedPipeline::kMaxInputs || (!r.has_input && (r.attribute_count || r.binding_count)))
    return false;
  uint32_t bound = 0;
  for (uint32_t i = 0; i < r.binding_count; ++i) {
    const VkVertexInputBindingDescription& b = r.bindings[i];
    if (b.binding >= 32 || (bound >> b.binding & 1) || b.stride != 0 || uint32_t(b.inputRate) > 1) return false;
    bound |= 1u << b.binding;
  }
  for (uint32_t i = 0; i < r.attribute_count; ++i) {
    const VkVertexInputAttributeDescription& a = r.attributes[i];
    if (a.binding >= 32 || !(bound >> a.binding & 1) || a.location >= limits.maxVertexInputAttributes ||
        a.offset > limits.maxVertexInputAttributeOffset ||
        !format_has(physical, a.format, 0, VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT))
      return false;
  }
  return true;
}

void PipelineCache::start_ahead() {
  const std::string folder = disk_cache::folder("ahead");
  if (folder.empty()) return;
  const VkPhysicalDeviceProperties& p = device_->properties();
  disk_cache::Digest d;
  d.add("plov-d3d11 pipeline record 3");
  d.add_u64(sizeof(RecordedPipeline));
  d.add_u64(uint64_t(p.vendorID) << 32 | p.deviceID);
  d.add_u64(p.driverVersion);
  d.add(p.pipelineCacheUUID, VK_UUID_SIZE);
  d.add_u64(uint64_t(device_->index_constant_blocks()) << 1 | (device_->push_descriptors() != nullptr));
  d.finish(record_key_);
  code_folder_ = folder;
  record_path_ = folder + "/record-" + disk_cache::hex(record_key_, 16) + ".bin";

  std::vector<uint8_t> payload;
  if (!disk_cache::read(record_path_, kRecordMagic, record_key_, kRecordLimit * sizeof(RecordedPipeline), &payload) ||
      payload.size() % sizeof(RecordedPipeline) != 0)
    return;
  const size_t count = payload.size() / sizeof(RecordedPipeline);
  std::map<std::vector<uint8_t>, const ShaderCore*> shaders;  // digest (and stage) -> shader, null when unusable
  auto shader_of = [&](const uint8_t* digest, uint32_t slot) -> const ShaderCore* {
    std::vector<uint8_t> name(digest, digest + 32);
    name.push_back(uint8_t(slot));
    auto [it, added] = shaders.try_emplace(name, nullptr);
    if (!added) return it->second;
    std::vector<uint8_t> bytes;
    if (!disk_cache::read(code_folder_ + "/" + disk_cache::hex(digest, 32) + ".bin", kCodeMagic, digest, kCodeLimit,
                          &bytes))
      return nullptr;
    auto core = std::make_unique<ShaderCore>();
    if (make_shader(device_, bytes.data(), bytes.size(), kBlobStage[slot], core.get()) != S_OK ||
        std::memcmp(core->digest, digest, 32) != 0) {
      if (core->module) vkDestroyShaderModule(device_->vk(), core->module, nullptr);
      if (core->steered_module) vkDestroyShaderModule(device_->vk(), core->steered_module, nullptr);
      return nullptr;
    }
    it->second = core.get();
    kept_code_.insert(std::vector<uint8_t>(digest, digest + 32));
    ahead_shaders_.push_back(std::move(core));
    return it->second;
  };

  for (size_t n = 0; n < count; ++n) {
    RecordedPipeline r;
    std::memcpy(&r, payload.data() + n * sizeof r, sizeof r);
    if (!recordable_key(r)) continue;
    const ShaderCore* cores[3] = {};
    bool found = true;
    for (uint32_t s = 0; s < 3 && found; ++s)
      if (!all_zero(r.code[s], 32)) found = (cores[s] = shader_of(r.code[s], s)) != nullptr;
    if (!found) continue;
    // A variant names as many values as its shaders have steering integers
    // (a stage's own count, or none of that stage's).
    const uint32_t steering = r.steering_count, vertex_steering = r.vertex_steering_count;
    if (vertex_steering && (!cores[0]->steered_module || cores[0]->steering.size() != vertex_steering)) continue;
    if (steering > vertex_steering &&
        (!cores[2]->steered_module || cores[2]->steering.size() != steering - vertex_steering))
      continue;
    GraphicsKey key;
    std::memcpy(&key, &r.key, sizeof key);
    key.vs = cores[0]->code_id;
    key.gs = cores[1] ? cores[1]->code_id : 0;
    key.ps = cores[2] ? cores[2]->code_id : 0;
    InputLayout* input = nullptr;
    if (r.has_input) {
      if (InputLayout::describe(device_, r.attributes, r.attribute_count, r.bindings, r.binding_count, &input) != S_OK)
        continue;
      ahead_inputs_.push_back(input);
      key.input_layout = input->code_id;
    }
    std::vector<AheadJob*>* variants = steering ? &ahead_variants_[key] : nullptr;
    if (variants ? std::any_of(variants->begin(), variants->end(),
                               [&](const AheadJob* j) {
                                 return j->steering.count == steering && j->steering.vertex_count == vertex_steering &&
                                        std::memcmp(j->steering.values, r.steering, 4 * steering) == 0;
                               })
                 : ahead_.count(key) != 0)
      continue;
    const uint32_t stages[3] = {kVS, kGS, kPS};
    const PipelineLayout* layout = layout_for(cores, stages, 3, {key.vs, key.gs, key.ps});
    if (!layout) continue;
    auto job = std::make_unique<AheadJob>();
    std::memcpy(&job->key, &key, sizeof key);
    std::copy(cores, cores + 3, job->shaders);
    job->steering.vertex = vertex_steering ? cores[0] : nullptr;
    job->steering.shader = steering > vertex_steering ? cores[2] : nullptr;
    job->steering.vertex_count = vertex_steering;
    job->steering.count = steering;
    std::memcpy(job->steering.values, r.steering, 4 * steering);
    stage_modules(key, cores, false, steering ? &job->steering : nullptr, job->modules);
    job->input = input;
    job->layout = layout;
    if (variants)
      variants->push_back(job.get());
    else
      ahead_.emplace(key, job.get());
    ahead_jobs_.push_back(std::move(job));
    record_.push_back(r);
  }
  if (ahead_jobs_.empty()) return;
  // The record's order is the order a run needed them in; a state's own
  // pipeline whose state has variants recorded goes last, since a draw takes
  // the variant for its values and the state's pipeline only for new values.
  std::vector<AheadJob*> jobs, later;
  for (auto& job : ahead_jobs_)
    (job->steering.count == 0 && ahead_variants_.count(job->key) ? later : jobs).push_back(job.get());
  jobs.insert(jobs.end(), later.begin(), later.end());
  queue_jobs(jobs.data(), jobs.size(), false);
}

void PipelineCache::queue_jobs(AheadJob* const* jobs, size_t count, bool first) {
  const unsigned threads = std::thread::hardware_concurrency();
  const unsigned limit = std::min<unsigned>(threads > 1 ? threads - 1 : 1, kMaxWorkers);
  std::lock_guard<std::mutex> hold(ahead_mutex_);
  if (ahead_stop_) return;  // the title's thread compiles them when their draws are played
  if (first)
    queue_.insert(queue_.begin(), jobs, jobs + count);
  else
    queue_.insert(queue_.end(), jobs, jobs + count);
  const size_t wanted = std::min<size_t>(limit, workers_.size() - idle_workers_ + queue_.size());
  while (workers_.size() < wanted) workers_.emplace_back([this] { run_worker(); });
  work_ready_.notify_all();
}

VkPipeline PipelineCache::compile_job(AheadJob& job) const {
  return create_graphics(job.key, job.shaders, job.modules, job.input, false, job.layout,
                         job.steering.count ? &job.steering : nullptr);
}

void PipelineCache::run_worker() {
  std::unique_lock<std::mutex> hold(ahead_mutex_);
  for (;;) {
    ++idle_workers_;
    work_ready_.wait(hold, [this] { return ahead_stop_ || !queue_.empty(); });
    --idle_workers_;
    if (ahead_stop_) return;
    AheadJob* job = queue_.front();
    queue_.pop_front();
    int waiting = 0;
    if (!job->state.compare_exchange_strong(waiting, 1)) continue;  // the title's thread took it
    hold.unlock();
    // The device's pipeline cache is shared: Vulkan synchronises a cache
    // itself unless it was made externally synchronised, which it is not.
    const VkPipeline p = compile_job(*job);
    hold.lock();
    job->pipeline = p;
    job->state.store(2);
    if (!job->owned) ahead_finished_.fetch_add(1);
    ahead_done_.notify_all();
  }
}

bool PipelineCache::ahead_has(const GraphicsKey& key, const SteeringValues& steering) const {
  auto it = ahead_variants_.find(key);
  return it != ahead_variants_.end() && std::any_of(it->second.begin(), it->second.end(),
                                                    [&](const AheadJob* j) { return j->steering.same(steering); });
}

bool PipelineCache::take_ahead(Pipeline* p, const GraphicsKey& key, const SteeringValues* steering) {
  AheadJob* job = nullptr;
  if (steering) {
    auto it = ahead_variants_.find(key);
    if (it == ahead_variants_.end()) return false;
    std::vector<AheadJob*>& v = it->second;
    auto same = std::find_if(v.begin(), v.end(), [&](const AheadJob* j) { return j->steering.same(*steering); });
    if (same == v.end()) return false;
    job = *same;
    v.erase(same);
    if (v.empty()) ahead_variants_.erase(it);
  } else {
    auto it = ahead_.find(key);
    if (it == ahead_.end()) return false;
    job = it->second;
    ahead_.erase(it);
  }
  job->taken = true;
  p->pending = job;
  return true;
}

void PipelineCache::start_graphics(Pipeline* p, const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs,
                                   const ShaderCore* ps, const InputLayout* input, const SteeringValues* steering) {
  auto* job = new AheadJob;
  std::memcpy(&job->key, &key, sizeof key);
  job->shaders[0] = vs;
  job->shaders[1] = gs;
  job->shaders[2] = ps;
  if (steering) {
    job->steering.vertex = steering->vertex;
    job->steering.shader = steering->shader;
    job->steering.vertex_count = steering->vertex_count;
    job->steering.count = steering->count;
    std::memcpy(job->steering.values, steering->values, 4 * steering->count);
  }
  stage_modules(key, job->shaders, false, steering, job->modules);
  job->input = input;
  job->layout = p->layout;
  job->owned = true;
  job->taken = true;
  p->pending = job;
  queue_jobs(&job, 1, true);
}

void PipelineCache::finish(const Pipeline* record) {
  auto* p = const_cast<Pipeline*>(record);
  AheadJob* job = p->pending;
  if (!job) return;
  int waiting = 0;
  if (job->state.compare_exchange_strong(waiting, 1)) {
    // No worker has begun it: compiled here.
    {
      std::lock_guard<std::mutex> hold(ahead_mutex_);
      auto it = std::find(queue_.begin(), queue_.end(), job);
      if (it != queue_.end()) queue_.erase(it);
    }
    job->pipeline = compile_job(*job);
    job->state.store(2);
    if (!job->owned) ahead_finished_.fetch_add(1);
  } else {
    std::unique_lock<std::mutex> hold(ahead_mutex_);
    ahead_done_.wait(hold, [&] { return job->state.load() == 2; });
    if (job->pipeline && !job->owned) ++ahead_taken_;
  }
  p->pending = nullptr;
  p->pipeline = job->pipeline;
  if (p->pipeline)
    made(job->key, job->shaders, job->input, job->steering.count ? &job->steering : nullptr);
  else
    --created_;
  if (job->owned) delete job;
}

void PipelineCache::stop_ahead() {
  // Records still waiting for a compile take it now (made on this thread
  // once the workers are gone): their jobs go below.
  for (auto& [key, entry] : graphics_) {
    for (auto& v : entry->variants)
      if (v->pending && !v->pending->owned) finish(v.get());
    if (entry->pending && !entry->pending->owned) finish(entry.get());
  }
  {
    std::lock_guard<std::mutex> hold(ahead_mutex_);
    ahead_stop_ = true;
    queue_.clear();
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
  workers_.clear();
  VkDevice vk = device_->vk();
  for (auto& job : ahead_jobs_)
    if (!job->taken && job->pipeline) vkDestroyPipeline(vk, job->pipeline, nullptr);
  ahead_jobs_.clear();
  ahead_.clear();
  ahead_variants_.clear();
  for (auto& core : ahead_shaders_) {
    if (core->module) vkDestroyShaderModule(vk, core->module, nullptr);
    if (core->steered_module) vkDestroyShaderModule(vk, core->steered_module, nullptr);
  }
  ahead_shaders_.clear();
  for (InputLayout* l : ahead_inputs_) l->Release();
  ahead_inputs_.clear();
}

void PipelineCache::note_made(const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs, const ShaderCore* ps,
                              const InputLayout* input, const SteeringValues* steering) {
  if (record_path_.empty()) return;
  const ShaderCore* cores[3] = {vs, gs, ps};
  RecordedPipeline r;
  std::memset(&r, 0, sizeof r);
  if (!vs) return;
  for (uint32_t s = 0; s < 3; ++s) {
    if (!cores[s]) continue;
    if (cores[s]->bytecode.empty()) return;  // not made from bytecode alone
    std::memcpy(r.code[s], cores[s]->digest, 32);
  }
  if (input) {
    if (input->attributes.size() > RecordedPipeline::kMaxInputs ||
        input->bindings.size() > RecordedPipeline::kMaxInputs)
      return;
    r.has_input = 1;
    r.attribute_count = uint32_t(input->attributes.size());
    r.binding_count = uint32_t(input->bindings.size());
    std::copy(input->attributes.begin(), input->attributes.end(), r.attributes);
    std::copy(input->bindings.begin(), input->bindings.end(), r.bindings);
  }
  if (steering) {
    if (steering->count > kMaxDrawSteering || steering->vertex_count > steering->count ||
        (steering->count > steering->vertex_count && !ps))
      return;
    r.steering_count = steering->count;
    r.vertex_steering_count = steering->vertex_count;
    std::memcpy(r.steering, steering->values, 4 * steering->count);
  }
  std::memcpy(&r.key, &key, sizeof key);
  r.key.vs = r.key.gs = r.key.ps = r.key.input_layout = 0;
  std::lock_guard<std::mutex> hold(record_mutex_);
  auto same = std::find_if(record_.begin(), record_.end(),
                           [&](const RecordedPipeline& o) { return std::memcmp(&o, &r, sizeof r) == 0; });
  // A pipeline the record already held moves to the newest end; the file is
  // written again only once the record gained one.
  const bool known = same != record_.end();
  if (known) record_.erase(same);
  record_.push_back(r);
  if (record_.size() > kRecordLimit) record_.erase(record_.begin(), record_.end() - kRecordLimit);
  if (known) return;
  for (uint32_t s = 0; s < 3; ++s) {
    if (!cores[s]) continue;
    std::vector<uint8_t> name(cores[s]->digest, cores[s]->digest + 32);
    if (!kept_code_.count(name)) unsaved_code_.try_emplace(std::move(name), s, cores[s]->bytecode);
  }
  record_dirty_ = true;
}

void PipelineCache::save_record_if_due() {
  {
    std::unique_lock<std::mutex> hold(record_mutex_, std::try_to_lock);
    if (!hold.owns_lock() || !record_dirty_) return;
    if (record_saved_ns_ && now_ns() - record_saved_ns_ < kSaveGapNs) return;
  }
  save_record();
}

void PipelineCache::save_record() {
  std::lock_guard<std::mutex> hold(record_mutex_);
  if (!record_dirty_ || record_path_.empty()) return;
  // The shaders first, so that a record never names one not yet kept.
  for (const auto& [digest, code] : unsaved_code_) {
    kept_code_.insert(digest);
    const std::string path = code_folder_ + "/" + disk_cache::hex(digest.data(), 32) + ".bin";
    std::vector<uint8_t> kept;
    if (disk_cache::read(path, kCodeMagic, digest.data(), kCodeLimit, &kept) && kept == code.second) continue;
    disk_cache::write(path, kCodeMagic, digest.data(), code.second.data(), code.second.size());
  }
  unsaved_code_.clear();
  disk_cache::write(record_path_, kRecordMagic, record_key_, record_.data(), record_.size() * sizeof(RecordedPipeline));
  record_dirty_ = false;
  record_saved_ns_ = now_ns();
}

}  // namespace plov::d3d11

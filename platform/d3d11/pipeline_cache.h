// Graphics and compute pipelines, keyed by the full state that shapes them,
// so that repeated draws with the same state create nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "device.h"
#include "shader.h"
#include "steering_constants.h"

namespace plov::d3d11 {

// One resource of a pipeline's descriptor set: where it comes from.
struct SetBinding {
  uint32_t binding;
  uint32_t kind;   // shader_blob::BindingKind
  uint32_t stage;  // StageIndex
  uint32_t slot;
  uint32_t dim;
};

struct PipelineLayout {
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
  std::vector<SetBinding> bindings;
  bool push = false;  // descriptors are pushed into the command buffer instead of allocated
};

struct GraphicsKey {
  uint64_t vs = 0, gs = 0, ps = 0, input_layout = 0;
  uint32_t topology = 0;
  uint32_t target_count = 0;
  VkFormat targets[8] = {};
  VkFormat depth = VK_FORMAT_UNDEFINED;
  uint32_t samples = 1;
  uint32_t sample_mask = 0;
  uint32_t alpha_only_targets = 0;  // bit i: target i is an A8 image
  D3D11_RASTERIZER_DESC rasterizer{};
  D3D11_BLEND_DESC blend{};
  D3D11_DEPTH_STENCIL_DESC depth_stencil{};
  bool operator==(const GraphicsKey& o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};

struct KeyHash {
  size_t operator()(const GraphicsKey& k) const;
};

struct AheadJob;

// A pipeline record. While `pending` is set, its pipeline is being compiled
// on a worker: the draws that bind it are held (Context) until the commands
// are submitted, and PipelineCache::finish sets `pipeline` (null when the
// compile failed).
struct Pipeline {
  VkPipeline pipeline = VK_NULL_HANDLE;
  const PipelineLayout* layout = nullptr;
  uint64_t last_use = 0;
  AheadJob* pending = nullptr;
  // Made, or being made: a draw may bind it.
  bool usable() const { return pipeline || pending; }
};

// A pipeline made for the values of its shaders' steering integers.
struct SteeredPipeline : Pipeline {
  std::vector<uint32_t> values;
  uint32_t vertex_count = 0;  // values[0, vertex_count) are the vertex shader's
  uint64_t hash = 0;
};

// The pipeline of one state (made unspecialised when a draw needs it) and
// the variants made of it for steering values. A variant is made for the
// values of the state's first draws (up to kFirstVariants of them, while the
// state has no pipeline of its own), for values seen again (their hashes
// among the last few without one) and for values an earlier run made one
// for, so that values that change with every draw or frame make no more than
// the state's own pipeline.
struct GraphicsEntry : Pipeline {
  std::vector<std::unique_ptr<SteeredPipeline>> variants;
  uint64_t seen[64] = {};
  uint32_t seen_next = 0;
};

// One graphics pipeline of a run's record, valid in a later process: the
// SHA-256 of each stage's bytecode (all zero for an absent stage), the input
// layout's description, the values of the vertex and pixel shaders' steering
// integers for a variant (none for the state's own pipeline: the vertex
// shader's first, vertex_steering_count of them), and the rest of the
// state as its key holds it (with the in-process identities zero). Written
// and read as its bytes.
struct RecordedPipeline {
  static constexpr uint32_t kMaxInputs = 32;
  uint8_t code[3][32];  // kVS, kGS, kPS
  uint32_t has_input;
  uint32_t attribute_count;
  uint32_t binding_count;
  uint32_t zero;
  VkVertexInputAttributeDescription attributes[kMaxInputs];
  VkVertexInputBindingDescription bindings[kMaxInputs];
  uint32_t steering_count;  // those past it are zero
  uint32_t vertex_steering_count;
  uint32_t steering[kMaxDrawSteering];
  GraphicsKey key;
};

// A pipeline being compiled on a worker: one of the record's, compiled ahead,
// or one a draw needs now (`owned`: freed once a draw's record took it).
struct AheadJob {
  GraphicsKey key;
  SteeringValues steering;  // count 0 for the state's own pipeline
  const ShaderCore* shaders[3] = {};
  VkShaderModule modules[3] = {};
  const InputLayout* input = nullptr;
  const PipelineLayout* layout = nullptr;
  // 0 waiting, 1 being compiled, 2 done (pipeline set, null when it failed).
  std::atomic<int> state{0};
  VkPipeline pipeline = VK_NULL_HANDLE;
  bool taken = false;
  bool owned = false;
};

class PipelineCache {
 public:
  explicit PipelineCache(Device* d) : device_(d) {}
  ~PipelineCache();
  // The pipeline for this state; null when it cannot be made. With the
  // values of the shaders' steering integers, the variant made for them
  // (the unspecialised pipeline when they wait to be seen again, when the
  // state has as many variants as it may keep, all used lately, or when the
  // variant cannot be made; see GraphicsEntry). The result may be pending.
  // `state`, when given, is set to the state's own pipeline record (the
  // result itself unless a variant was found).
  const Pipeline* graphics(const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs, const ShaderCore* ps,
                           const InputLayout* layout, const SteeringValues* steering = nullptr,
                           const Pipeline** state = nullptr);
  const Pipeline* compute(uint64_t id, const ShaderCore* cs);
  // Waits until a pending pipeline's compile ends and sets its record's
  // pipeline (nothing for one made already). Only the title's thread calls it.
  void finish(const Pipeline* p);
  // Pipelines made, or being made, for draws (those that failed not counted
  // once finished).
  size_t created() const { return created_; }
  // Compiles of graphics pipelines with this pixel shader code fail from now
  // on, as a driver's may: for tests of what a draw does then.
  void fail_compiles_of(uint64_t ps_code) { failing_ps_ = ps_code; }
  size_t size() const { return graphics_.size() + compute_.size(); }
  // At most this many pipelines of each kind are kept; past it the least
  // recently used eighth is destroyed once the GPU is done with it.
  void set_limit(size_t limit) { limit_ = limit < 8 ? 8 : limit; }
  static constexpr size_t kDefaultLimit = 4096;
  // At most per_state variants of one state; one not used in the last
  // `stale_after` pipeline look-ups makes room for a new one, else the draw
  // takes the unspecialised pipeline (so a title cycling through more value
  // sets than are kept makes no pipeline per draw).
  void set_variant_limits(size_t per_state, uint64_t stale_after) {
    variants_per_state_ = per_state;
    stale_after_ = stale_after;
  }
  static constexpr size_t kDefaultVariantsPerState = 32;
  static constexpr size_t kFirstVariants = 4;
  static constexpr uint64_t kDefaultStaleAfter = 16384;
  static constexpr size_t kMaxVariants = 1024;  // of all states together
  size_t variant_count() const { return variant_count_; }
  // Pipelines and variants let go of so far: a record of found pipelines is
  // good while this stays.
  uint64_t evictions() const { return evictions_; }
  // Counts a use of a pipeline found earlier, as a lookup would: of the
  // state's pipeline and, when the lookup found one, of its variant.
  void touch(const Pipeline* state, const Pipeline* variant = nullptr) {
    const_cast<Pipeline*>(state)->last_use = ++clock_;
    if (variant) const_cast<Pipeline*>(variant)->last_use = clock_;
  }

  // Pipelines compiled ahead (pipeline_ahead.cpp). The cache records the
  // graphics pipelines a run made, by the digests of their shaders' bytecode,
  // in the user's cache folder; the next run's cache, once its device exists,
  // compiles the recorded pipelines on worker threads, and a draw whose state
  // was recorded takes its pipeline from there (waiting only for its own
  // compile, or compiling it itself when no worker has begun it).
  void start_ahead();
  // Writes the record when it changed (the next present after new pipelines,
  // at most once per second) and at the end.
  void save_record_if_due();
  void save_record();
  // Stops the workers and lets go of what the record's pipelines hold
  // (shaders, input layouts and the pipelines no draw took): at the device's
  // last outside reference, since the input layouts keep it alive.
  void end_ahead() { stop_ahead(); }
  // Pipelines of the record queued to be compiled ahead, and those of them a
  // draw took made by a worker.
  size_t ahead_queued() const { return ahead_jobs_.size(); }
  size_t ahead_taken() const { return ahead_taken_; }
  // Those of them compiled by now (by workers or, when a draw came first, by the draw).
  size_t ahead_finished() const { return ahead_finished_.load(); }
  static constexpr size_t kRecordLimit = 256;  // pipelines, the newest kept
  // One worker per recorded pipeline up to this many (and one thread fewer
  // than the machine has): each compile is one thread's work, so that a first
  // frame's dozen pipelines take about as long as one.
  // Pipelines a draw needs that no worker made ahead go to the same workers,
  // ahead of the record's: a frame's new pipelines compile side by side while
  // its draws are held.
  static constexpr unsigned kMaxWorkers = 16;
  // The file the record is kept in; empty without a cache folder.
  const std::string& record_path() const { return record_path_; }

 private:
  // The stages' modules for a state: the shaders' own or the variants the state needs.
  void stage_modules(const GraphicsKey& key, const ShaderCore* const* shaders, bool capture,
                     const SteeringValues* steering, VkShaderModule* modules);
  VkPipeline create_graphics(const GraphicsKey& key, const ShaderCore* const* shaders, const VkShaderModule* modules,
                             const InputLayout* input, bool capture, const PipelineLayout* layout,
                             const SteeringValues* steering) const;
  // The pipeline compiled ahead for this state (or, with steering values, for
  // this variant of it); null when none was recorded.
  // Sets the record's pipeline or its pending compile; false when none was recorded.
  bool take_ahead(Pipeline* p, const GraphicsKey& key, const SteeringValues* steering = nullptr);
  // Whether the record holds a variant for these values of this state.
  bool ahead_has(const GraphicsKey& key, const SteeringValues& steering) const;
  // Queues the compile of a pipeline a draw needs.
  void start_graphics(Pipeline* p, const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs,
                      const ShaderCore* ps, const InputLayout* input, const SteeringValues* steering);
  void queue_jobs(AheadJob* const* jobs, size_t count, bool first);
  VkPipeline compile_job(AheadJob& job) const;
  // The pipeline was made (for the record of made pipelines).
  void made(const GraphicsKey& key, const ShaderCore* const* shaders, const InputLayout* input,
            const SteeringValues* steering);
  void note_made(const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs, const ShaderCore* ps,
                 const InputLayout* input, const SteeringValues* steering = nullptr);
  void run_worker();
  void stop_ahead();
  bool recordable_key(const RecordedPipeline& r) const;
  const PipelineLayout* layout_for(const ShaderCore* const* shaders, const uint32_t* stages, int count,
                                   const std::vector<uint64_t>& ids);
  Device* device_;
  template <class Map>
  void make_room(Map& map);
  VkPipeline make_graphics(const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs, const ShaderCore* ps,
                           const InputLayout* input, bool capture, const PipelineLayout* layout,
                           const SteeringValues* steering);
  const Pipeline* steered(GraphicsEntry& entry, const GraphicsKey& key, const ShaderCore* vs, const ShaderCore* gs,
                          const ShaderCore* ps, const InputLayout* input, bool capture, const SteeringValues& steering);
  std::unordered_map<GraphicsKey, std::unique_ptr<GraphicsEntry>, KeyHash> graphics_;
  std::unordered_map<uint64_t, std::unique_ptr<Pipeline>> compute_;
  // The pixel module for a shader and a set of A8 targets (the shader's own
  // when none), plain or with its steering integers as specialization constants.
  VkShaderModule pixel_module(const ShaderCore* ps, uint32_t alpha_only, bool steered);
  // The vertex module for a shader drawing points without a geometry stage
  // (the shader's own otherwise), plain or with its steering integers as
  // specialization constants.
  VkShaderModule vertex_module(const ShaderCore* vs, bool points, bool steered);
  std::map<std::pair<uint64_t, uint32_t>, VkShaderModule> alpha_modules_;
  std::map<std::pair<uint64_t, bool>, VkShaderModule> point_modules_;
  size_t limit_ = kDefaultLimit;
  size_t variants_per_state_ = kDefaultVariantsPerState;
  uint64_t stale_after_ = kDefaultStaleAfter;
  size_t variant_count_ = 0;
  uint64_t clock_ = 0;
  // Layouts by the shaders that asked for them, each one shared by every set
  // of shaders with the same bindings: draws that switch between such shaders
  // keep one layout, and the descriptors bound for it stay valid.
  std::map<std::vector<uint64_t>, const PipelineLayout*> layouts_;
  std::map<std::vector<uint32_t>, std::unique_ptr<PipelineLayout>> layouts_by_bindings_;
  size_t created_ = 0;
  uint64_t evictions_ = 0;
  uint64_t failing_ps_ = 0;

  // Compiling ahead: the jobs, by the key a draw will look them up with, the
  // shaders and input layouts made for them, and the workers.
  std::vector<std::unique_ptr<AheadJob>> ahead_jobs_;
  std::unordered_map<GraphicsKey, AheadJob*, KeyHash> ahead_;
  std::unordered_map<GraphicsKey, std::vector<AheadJob*>, KeyHash> ahead_variants_;
  std::vector<std::unique_ptr<ShaderCore>> ahead_shaders_;
  std::vector<InputLayout*> ahead_inputs_;
  std::vector<std::thread> workers_;
  std::deque<AheadJob*> queue_;  // jobs no worker has begun, the draws' first
  unsigned idle_workers_ = 0;
  bool ahead_stop_ = false;
  std::mutex ahead_mutex_;
  std::condition_variable ahead_done_, work_ready_;
  size_t ahead_taken_ = 0;
  std::atomic<size_t> ahead_finished_{0};
  // The record: the earlier run's valid pipelines, then this run's in the
  // order they were made; the bytecode of shaders not yet kept.
  std::vector<RecordedPipeline> record_;
  std::map<std::vector<uint8_t>, std::pair<uint32_t, std::vector<uint8_t>>> unsaved_code_;  // digest -> stage, bytecode
  std::set<std::vector<uint8_t>> kept_code_;  // digests whose files were read or written by this run
  std::string record_path_, code_folder_;
  uint8_t record_key_[32] = {};
  bool record_dirty_ = false;
  uint64_t record_saved_ns_ = 0;
  std::mutex record_mutex_;
};

}  // namespace plov::d3d11

// D3DCompile over glslang's HLSL front end. The SPIR-V glslang produces is
// post-processed for the Direct3D 11 layer: varyings get semantic-derived
// locations, the hlsl_functionality1 decorations (read here for reflection)
// are removed, and the reflection is written in front of the code.
#include "d3dcompiler.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "disk_cache.h"
#include "shader_blob.h"

namespace {

namespace sb = plov::shader_blob;

// Compiles HLSL into a blob holding a header, the reflection records and SPIR-V. D3DCompile first
// looks for a stored result under a digest of its inputs; on a miss it runs glslang under a lock,
// passes the SPIR-V through post_process, serialises the result and stores it if there were no
// warnings. Binding shifts set before parsing are subtracted again in post_process, so both places
// must use the same bases. Results and messages are returned as reference-counted CompilerBlob
// objects.
class CompilerBlob final : public ID3D10Blob {
 public:
  // One zero byte beyond the reported size lets message text be read as a C string; GetBufferSize
  // does not count it.
  explicit CompilerBlob(size_t size) : bytes_(size + 1, 0), size_(size) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D10Blob) {
      *out = static_cast<ID3D10Blob*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  void* GetBufferPointer() override { return bytes_.data(); }
  SIZE_T GetBufferSize() override { return size_; }

 private:
  // Private, so that outside code has to free the blob through Release.
  ~CompilerBlob() = default;
  // Starts at 1: the creator owns the first reference.
  std::atomic<ULONG> refs_{1};
  std::vector<uint8_t> bytes_;
  size_t size_;
};

// Copies the bytes, so the caller's buffer may go away. The size test keeps memcpy from being
// called with a possibly null source for an empty blob.
ID3DBlob* make_blob(const void* data, size_t size) {
  auto* b = new (std::nothrow) CompilerBlob(size);
  if (b && size) std::memcpy(b->GetBufferPointer(), data, size);
  return b;
}

void give_errors(ID3DBlob** errors, const std::string& text) {
  if (errors) *errors = make_blob(text.c_str(), text.size());
}

// The match is exact and case-sensitive. Profile versions of one stage lead to the same result, so
// vs_4_0 and vs_5_0 compile alike. On failure the outputs are left untouched.
bool parse_target(const char* target, EShLanguage* lang, uint32_t* stage) {
  static const std::map<std::string, std::pair<EShLanguage, uint32_t>> kProfiles = {
      {"vs_4_0", {EShLangVertex, sb::kVertex}},     {"vs_4_1", {EShLangVertex, sb::kVertex}},
      {"vs_5_0", {EShLangVertex, sb::kVertex}},     {"ps_4_0", {EShLangFragment, sb::kPixel}},
      {"ps_4_1", {EShLangFragment, sb::kPixel}},    {"ps_5_0", {EShLangFragment, sb::kPixel}},
      {"gs_4_0", {EShLangGeometry, sb::kGeometry}}, {"gs_4_1", {EShLangGeometry, sb::kGeometry}},
      {"gs_5_0", {EShLangGeometry, sb::kGeometry}}, {"cs_5_0", {EShLangCompute, sb::kCompute}},
  };
  auto it = kProfiles.find(target);
  if (it == kProfiles.end()) return false;
  *lang = it->second.first;
  *stage = it->second.second;
  return true;
}

// Location of an inter-stage varying, from its semantic alone.
uint32_t varying_location(const std::string& semantic) {
  // Stages are compiled separately, so the writer and the reader of a varying must reach the same
  // number without seeing each other. TEXCOORD0 to 15 take 0 to 15, COLOR0 to 3 take 16 to 19 and
  // FOG takes 20.
  std::string name;
  uint32_t index = 0;
  sb::split_semantic(semantic, &name, &index);
  if (name == "TEXCOORD" && index < 16) return index;
  if (name == "COLOR" && index < 4) return 16 + index;
  if (name == "FOG") return 20;
  // Other names, and indices beyond those ranges, are hashed into 21 to 31. Adding the index
  // before the modulo puts neighbours side by side: if h % 11 is 4, index 0 gives 25 and index 1
  // gives 26.
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ uint8_t(c)) * 16777619u;
  return 21 + (h + index) % 11;
}

// SPIR-V packs literal strings four characters to a word, lowest byte first, and ends them with a
// zero byte: the word 0x6E69616D reads as "main". Reading stops at the zero or after count words,
// so operands that follow the string can be included in count.
std::string spirv_string(const uint32_t* words, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) {
      char c = char((words[i] >> (8 * b)) & 0xff);
      if (!c) return s;
      s.push_back(c);
    }
  }
  return s;
}

// Opcode and decoration numbers from the SPIR-V specification.
constexpr uint32_t kOpTypeInt = 21, kOpTypeFloat = 22, kOpTypeVector = 23;
constexpr uint32_t kOpExtension = 10, kOpEntryPoint = 15, kOpTypeImage = 25, kOpTypeSampler = 26, kOpTypeArray = 28,
                   kOpTypeRuntimeArray = 29, kOpTypeStruct = 30, kOpTypePointer = 32, kOpVariable = 59,
                   kOpDecorate = 71, kOpDecorateId = 332, kOpDecorateString = 5632, kOpMemberDecorateString = 5633;
constexpr uint32_t kDecBlock = 2, kDecBufferBlock = 3, kDecBuiltIn = 11, kDecLocation = 30, kDecBinding = 33,
                   kDecUserSemantic = 5635, kDecUserType = 5636, kDecCounterBuffer = 5634;

// What the reflection needs from a type instruction. For vectors, a is the component type and b
// the component count; dim to sampled are filled for images.
struct TypeInfo {
  uint32_t op = 0;
  uint32_t a = 0, b = 0;  // pointer: storage, pointee; array: element
  uint32_t dim = 0, arrayed = 0, ms = 0, sampled = 0;
};

// The type is the id of a pointer type, which has to be followed to reach the variable's own type.
struct VarInfo {
  uint32_t type = 0, storage = 0;
};

// Rewrites glslang's SPIR-V for the layer and gathers the reflection.
bool post_process(const std::vector<uint32_t>& in, uint32_t stage, std::vector<uint32_t>* out, sb::Parsed* refl,
                  std::string* error) {
  // A SPIR-V module begins with a five-word header; instructions start at word 5.
  if (in.size() < 5) {
    *error = "compiler produced no code";
    return false;
  }
  std::map<uint32_t, TypeInfo> types;
  std::map<uint32_t, VarInfo> vars;
  std::map<uint32_t, uint32_t> location_word;  // variable -> index of its Location literal
  std::map<uint32_t, uint32_t> binding;
  std::map<uint32_t, std::string> semantic;
  std::map<uint32_t, bool> block, buffer_block;
  std::map<uint32_t, uint32_t> builtin;
  std::string entry = "main";
  // The first pass gathers types, variables and decorations by id. Decorations come before the
  // types and variables they refer to, so nothing is resolved until the whole module has been
  // read.
  for (size_t i = 5; i < in.size();) {
    uint32_t op = in[i] & 0xffff, n = in[i] >> 16;
    // The high half of an instruction's first word is its length. A zero length would keep the
    // loop in place forever, and an overlong one would run past the end.
    if (n == 0 || i + n > in.size()) {
      *error = "malformed code from the compiler";
      return false;
    }
    const uint32_t* w = &in[i];
    switch (op) {
      case kOpEntryPoint:
        // The name starts at the fourth word and is followed by interface ids; spirv_string stops
        // before those.
        if (n > 3) entry = spirv_string(w + 3, n - 3);
        break;
      case kOpTypeImage:
        types[w[1]] = {op, 0, 0, w[3], w[5], w[6], w[7]};
        break;
      case kOpTypeSampler:
      case kOpTypeStruct:
      case kOpTypeInt:
      case kOpTypeFloat:
        types[w[1]] = {op};
        break;
      case kOpTypeVector:
        types[w[1]] = {op, w[2], w[3]};
        break;
      case kOpTypeArray:
      case kOpTypeRuntimeArray:
        types[w[1]] = {op, w[2]};
        break;
      case kOpTypePointer:
        types[w[1]] = {op, w[2], w[3]};
        break;
      case kOpVariable:
        vars[w[2]] = {w[1], w[3]};
        break;
      case kOpDecorate:
        // Keeps the position of the literal rather than its value, so that the location can be
        // overwritten in place later.
        if (w[2] == kDecLocation) location_word[w[1]] = uint32_t(i + 3);
        if (w[2] == kDecBinding) binding[w[1]] = w[3];
        if (w[2] == kDecBuiltIn) builtin[w[1]] = w[3];
        if (w[2] == kDecBlock) block[w[1]] = true;
        if (w[2] == kDecBufferBlock) buffer_block[w[1]] = true;
        break;
      case kOpDecorateString:
        if (w[2] == kDecUserSemantic) semantic[w[1]] = spirv_string(w + 3, n - 3);
        break;
      default:
        break;
    }
    i += n;
  }

  // Copy, dropping the decorations Vulkan does not need, and move varyings to
  // their semantic locations.
  out->assign(in.begin(), in.begin() + 5);
  // A copy of the same length, so the positions in location_word hold for it too, while the input
  // keeps the original locations.
  std::vector<uint32_t> body(in.begin(), in.end());
  for (const auto& [var, word] : location_word) {
    auto v = vars.find(var);
    if (v == vars.end()) continue;
    // Storage class 1 is Input and 3 is Output.
    const bool input = v->second.storage == 1, output = v->second.storage == 3;
    // Vertex inputs and pixel outputs are left out: they face the input layout and the render
    // targets, not another shader stage, and keep the locations glslang gave them.
    const bool varying = (output && (stage == sb::kVertex || stage == sb::kGeometry)) ||
                         (input && (stage == sb::kGeometry || stage == sb::kPixel));
    auto s = semantic.find(var);
    if (varying && s != semantic.end()) body[word] = varying_location(s->second);
  }
  // Lengths were checked in the first pass and patching changed only location literals, so this
  // walk needs no checks of its own.
  for (size_t i = 5; i < body.size();) {
    uint32_t op = body[i] & 0xffff, n = body[i] >> 16;
    bool drop = false;
    // The extension declarations go together with the decorations that depend on them.
    if (op == kOpExtension) {
      std::string ext = spirv_string(&body[i + 1], n - 1);
      drop = ext == "SPV_GOOGLE_hlsl_functionality1" || ext == "SPV_GOOGLE_user_type";
    } else if (op == kOpDecorateString || op == kOpMemberDecorateString) {
      // The member form has an extra member index, which moves the decoration one word along.
      uint32_t dec = op == kOpDecorateString ? body[i + 2] : body[i + 3];
      drop = dec == kDecUserSemantic || dec == kDecUserType;
    } else if (op == kOpDecorateId) {
      drop = body[i + 2] == kDecCounterBuffer;
    }
    if (!drop) out->insert(out->end(), body.begin() + i, body.begin() + i + n);
    i += n;
  }

  // Reflection.
  std::memset(&refl->header, 0, sizeof refl->header);
  // A longer entry name is cut to fit and still ends in a zero.
  std::snprintf(refl->header.entry, sizeof refl->header.entry, "%s", entry.c_str());
  const uint32_t base = sb::stage_binding_base(stage);
  // The map is ordered by id, so the same module gives its records in the same order.
  for (const auto& [id, v] : vars) {
    auto pt = types.find(v.type);
    if (pt == types.end() || pt->second.op != kOpTypePointer) continue;
    // Starts from the type pointed to; the loop then peels off arrays, so an array of textures is
    // reported by its element type, as a single record.
    uint32_t t = pt->second.b;
    while (types.count(t) && (types[t].op == kOpTypeArray || types[t].op == kOpTypeRuntimeArray)) t = types[t].a;
    // Vertex attributes. Built-in inputs such as the vertex index are not fed from vertex buffers
    // and are skipped.
    if (stage == sb::kVertex && v.storage == 1 && !builtin.count(id) && location_word.count(id)) {
      sb::Input inp{};
      inp.location = in[location_word[id]];
      std::string name;
      sb::split_semantic(semantic.count(id) ? semantic[id] : std::string(), &name, &inp.semantic_index);
      std::snprintf(inp.semantic, sizeof inp.semantic, "%s", name.c_str());
      refl->inputs.push_back(inp);
      continue;
    }
    // Outputs of the stages before rasterisation, listed with their semantics. Built-in outputs
    // such as the position are kept too.
    if (v.storage == 3 && (stage == sb::kVertex || stage == sb::kGeometry) && semantic.count(id)) {
      auto ti = types.find(t);
      if (ti == types.end()) continue;
      sb::Output o{};
      // Read from the patched copy, so this is the semantic-derived location; 0xffffffff marks an
      // output without one.
      o.location = location_word.count(id) ? body[location_word[id]] : 0xffffffffu;
      o.builtin = builtin.count(id) ? builtin[id] : 0xffffffffu;
      // A float3 gives 3 and a scalar gives 1.
      o.components = ti->second.op == kOpTypeVector ? ti->second.b : 1;
      std::string name;
      sb::split_semantic(semantic[id], &name, &o.semantic_index);
      std::snprintf(o.semantic, sizeof o.semantic, "%s", name.c_str());
      refl->outputs.push_back(o);
      continue;
    }
    // Resources live in storage classes 0 (UniformConstant), 2 (Uniform) and 12 (StorageBuffer).
    if (v.storage != 0 && v.storage != 2 && v.storage != 12) continue;
    auto b = binding.find(id);
    if (b == binding.end()) continue;
    sb::Binding rb{};
    rb.binding = b->second;
    auto ti = types.find(t);
    if (ti == types.end()) continue;
    uint32_t class_base = 0;
    if (ti->second.op == kOpTypeStruct) {
      // A storage buffer appears either in its own storage class or, in the older form, as a
      // Uniform struct decorated BufferBlock. A remaining Uniform struct is a constant buffer.
      if (v.storage == 12 || buffer_block.count(t)) {
        rb.kind = sb::kStorageBuffer;
        class_base = sb::kResourceBase;
      } else {
        rb.kind = sb::kConstantBuffer;
        class_base = sb::kConstantBase;
      }
    } else if (ti->second.op == kOpTypeSampler) {
      rb.kind = sb::kSampler;
      class_base = sb::kSamplerBase;
    } else if (ti->second.op == kOpTypeImage) {
      rb.dim = ti->second.dim;
      rb.arrayed = ti->second.arrayed;
      rb.multisampled = ti->second.ms;
      // In SPIR-V, Sampled 2 means an image used without a sampler, for loads and stores; Dim 5
      // below is Buffer.
      if (ti->second.sampled == 2) {
        rb.kind = sb::kStorageImage;
        class_base = sb::kUavBase;
      } else {
        rb.kind = ti->second.dim == 5 ? sb::kTexelBuffer : sb::kSampledImage;
        class_base = sb::kResourceBase;
      }
    } else {
      continue;
    }
    // The subtraction below is unsigned, so a binding under its base would wrap to a huge slot.
    if (rb.binding < base + class_base) {
      *error = "resource binding outside its register class";
      return false;
    }
    // Undoes the shift set up in D3DCompile: a sampler bound at base + kSamplerBase + 2 gets slot
    // 2.
    rb.slot = rb.binding - base - class_base;
    refl->bindings.push_back(rb);
  }
  return true;
}

// Guards glslang's process-wide initialisation, which has to run before the first compile.
std::once_flag g_init;
// Held from just before parsing until D3DCompile returns, so compiles run one at a time; cache
// hits return without taking it.
std::mutex g_compile_mutex;

}  // namespace

// Gives a zero-filled blob whose single reference belongs to the caller.
HRESULT D3DCreateBlob(SIZE_T size, ID3DBlob** blob) {
  if (!blob) return E_POINTER;
  *blob = nullptr;
  // The blob allocates size + 1 bytes, which would wrap to 0 here.
  if (size == SIZE_MAX) return E_OUTOFMEMORY;
  auto* b = new (std::nothrow) CompilerBlob(size);
  if (!b) return E_OUTOFMEMORY;
  *blob = b;
  return S_OK;
}

namespace {

// Compiled shaders are kept in the user's cache folder, one file per
// compile, named by the digest of everything the result depends on: this
// compiler's own version, glslang's, the blob format, target, entry point,
// flags, macros and the source text.
constexpr char kShaderMagic[8] = {'P', 'L', 'O', 'V', 'S', 'H', 'D', '1'};
// 16 MiB, passed to the cache read as its size limit.
constexpr size_t kShaderLimit = 16u << 20;

std::string shader_cache_file(const void* source, size_t length, const D3D_SHADER_MACRO* macros, const char* entry,
                              const char* target, UINT flags1, UINT flags2, uint8_t key[32]) {
  // Without a folder the returned path is empty and key stays unset; D3DCompile then skips both
  // the lookup and the store.
  const std::string folder = plov::disk_cache::folder("shaders");
  if (folder.empty()) return {};
  const glslang::Version v = glslang::GetVersion();
  plov::disk_cache::Digest d;
  // Change this string when an edit here alters the output for the same input; otherwise files
  // stored earlier still match and are served.
  d.add("plov-d3dcompile 1");
  // Major, minor and patch take separate bit ranges, so 1.2.3 becomes 1 << 40 | 2 << 20 | 3.
  d.add_u64(uint64_t(v.major) << 40 | uint64_t(v.minor) << 20 | uint64_t(v.patch));
  d.add_u64(sb::kVersion);
  d.add(target);
  d.add(entry);
  d.add_u64(uint64_t(flags1) << 32 | flags2);
  // The list ends at a null name. A null definition counts as "1", as it does in the preamble, so
  // both spellings share one file.
  for (const D3D_SHADER_MACRO* m = macros; m && m->Name; ++m) {
    d.add(m->Name);
    d.add(m->Definition ? m->Definition : "1");
  }
  d.add_u64(length);
  d.add(source, length);
  d.finish(key);
  return folder + "/" + plov::disk_cache::hex(key, 32) + ".bin";
}

}  // namespace

HRESULT D3DCompile(const void* source, SIZE_T source_length, const char* source_name, const D3D_SHADER_MACRO* macros,
                   ID3DInclude* include, const char* entry, const char* target, UINT flags1, UINT flags2,
                   ID3DBlob** code, ID3DBlob** errors) {
  // Cleared first, so that a failing return leaves no stale pointers with the caller.
  if (code) *code = nullptr;
  if (errors) *errors = nullptr;
  if (!source || !entry || !target) return E_INVALIDARG;
  if (include) return E_NOTIMPL;
  // glslang takes string lengths as int, so a longer source could not be passed on.
  if (source_length > size_t(INT32_MAX)) return E_INVALIDARG;
  EShLanguage lang;
  uint32_t stage;
  if (!parse_target(target, &lang, &stage)) {
    give_errors(errors, std::string("unsupported target profile \"") + target + "\"\n");
    return E_FAIL;
  }
  uint8_t key[32];
  const std::string cache_path = shader_cache_file(source, source_length, macros, entry, target, flags1, flags2, key);
  if (!cache_path.empty()) {
    std::vector<uint8_t> kept;
    sb::Parsed parsed;
    uint8_t served[32];
    // The payload must also parse as a shader blob of the requested stage; otherwise the source is
    // compiled as on a miss.
    if (plov::disk_cache::read(cache_path, kShaderMagic, key, kShaderLimit, &kept, served) &&
        sb::parse(kept.data(), kept.size(), &parsed) && parsed.header.stage == stage) {
      // Should the device refuse it, the file is dropped (drop_served).
      plov::disk_cache::note_served(served, cache_path);
      if (code) {
        *code = make_blob(kept.data(), kept.size());
        if (!*code) return E_OUTOFMEMORY;
      }
      // No messages are lost on a hit, because results with warnings are not stored.
      return S_OK;
    }
  }
  std::call_once(g_init, [] { glslang::InitializeProcess(); });
  std::lock_guard<std::mutex> lock(g_compile_mutex);

  // Macros become lines ahead of the source: name N with definition 4 gives "#define N 4".
  std::string preamble;
  for (const D3D_SHADER_MACRO* m = macros; m && m->Name; ++m) {
    preamble += "#define ";
    preamble += m->Name;
    preamble += " ";
    preamble += m->Definition ? m->Definition : "1";
    preamble += "\n";
  }

  const std::string name = source_name ? source_name : "source";
  const char* strings[] = {static_cast<const char*>(source)};
  // The explicit length means the source needs no terminating zero.
  const int lengths[] = {int(source_length)};
  const char* names[] = {name.c_str()};
  glslang::TShader shader(lang);
  shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
  shader.setPreamble(preamble.c_str());
  // Both names are set alike, so the entry point keeps its source name in the SPIR-V.
  shader.setEntryPoint(entry);
  shader.setSourceEntryPoint(entry);
  shader.setEnvInput(glslang::EShSourceHlsl, lang, glslang::EShClientVulkan, 100);
  shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_3);
  shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_3);
  // Makes glslang write the semantic decorations that post_process reads and then removes.
  shader.setEnvTargetHlslFunctionality1();
  shader.setHlslIoMapping(true);
  // Gives bindings to resources declared without a register, and locations to varyings, many of
  // which post_process replaces.
  shader.setAutoMapBindings(true);
  shader.setAutoMapLocations(true);
  // Direct3D gives the pixel shader w in SV_Position, while Vulkan's FragCoord holds 1/w.
  shader.setDxPositionW(true);
  // Makes min, max and clamp return the operand that is not NaN, as Direct3D does.
  shader.setNanMinMaxClamp(true);
  // Moves each register class to its own range within the stage's bindings: texture register t3
  // becomes base + kResourceBase + 3. post_process relies on these same sums.
  const uint32_t base = sb::stage_binding_base(stage);
  shader.setShiftBinding(glslang::EResUbo, base + sb::kConstantBase);
  shader.setShiftBinding(glslang::EResSampler, base + sb::kSamplerBase);
  shader.setShiftBinding(glslang::EResTexture, base + sb::kResourceBase);
  shader.setShiftBinding(glslang::EResSsbo, base + sb::kResourceBase);
  shader.setShiftBinding(glslang::EResImage, base + sb::kUavBase);
  shader.setShiftBinding(glslang::EResUav, base + sb::kUavBase);

  auto messages = EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslOffsets);
  if (flags1 & D3DCOMPILE_WARNINGS_ARE_ERRORS) messages = EShMessages(messages | EShMsgCascadingErrors);
  if (!shader.parse(GetDefaultResources(), 100, false, messages)) {
    give_errors(errors, std::string(shader.getInfoLog()) + shader.getInfoDebugLog());
    return E_FAIL;
  }
  // Declared after the shader so that it is destroyed first, as glslang requires.
  glslang::TProgram program;
  program.addShader(&shader);
  // mapIO applies the shifts and automatic bindings, so it must run after linking and before
  // SPIR-V is generated.
  if (!program.link(messages) || !program.mapIO()) {
    give_errors(errors, std::string(program.getInfoLog()) + program.getInfoDebugLog());
    return E_FAIL;
  }
  std::vector<uint32_t> spirv;
  spv::SpvBuildLogger logger;
  glslang::SpvOptions options;
  options.disableOptimizer = false;  // HLSL needs legalization passes
  options.validate = false;
  glslang::GlslangToSpv(*program.getIntermediate(lang), spirv, &logger, &options);
  std::string error;
  std::vector<uint32_t> words;
  sb::Parsed refl;
  if (!post_process(spirv, stage, &words, &refl, &error)) {
    give_errors(errors, error + "\n" + logger.getAllMessages());
    return E_FAIL;
  }
  // Takes over the entry name from post_process; the remaining fields are filled in here.
  sb::Header h = refl.header;
  h.magic = sb::kMagic;
  h.version = sb::kVersion;
  h.stage = stage;
  h.input_count = uint32_t(refl.inputs.size());
  h.binding_count = uint32_t(refl.bindings.size());
  h.output_count = uint32_t(refl.outputs.size());
  h.spirv_words = uint32_t(words.size());
  // Sized for the exact sequence written below: header, inputs, bindings, outputs, code. A reader
  // finds the sections from the header's counts, so order and counts must stay in step.
  std::vector<uint8_t> bytes(sizeof h + refl.inputs.size() * sizeof(sb::Input) +
                             refl.bindings.size() * sizeof(sb::Binding) + refl.outputs.size() * sizeof(sb::Output) +
                             words.size() * 4);
  uint8_t* p = bytes.data();
  std::memcpy(p, &h, sizeof h);
  p += sizeof h;
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!refl.inputs.empty()) std::memcpy(p, refl.inputs.data(), refl.inputs.size() * sizeof(sb::Input));
  p += refl.inputs.size() * sizeof(sb::Input);
  if (!refl.bindings.empty()) std::memcpy(p, refl.bindings.data(), refl.bindings.size() * sizeof(sb::Binding));
  p += refl.bindings.size() * sizeof(sb::Binding);
  if (!refl.outputs.empty()) std::memcpy(p, refl.outputs.data(), refl.outputs.size() * sizeof(sb::Output));
  p += refl.outputs.size() * sizeof(sb::Output);
  std::memcpy(p, words.data(), words.size() * 4);
  if (code) {
    *code = make_blob(bytes.data(), bytes.size());
    if (!*code) return E_OUTOFMEMORY;
  }
  // After a successful compile the log can still hold warnings, which are returned alongside the
  // code.
  std::string warnings = shader.getInfoLog();
  if (errors && !warnings.empty()) *errors = make_blob(warnings.c_str(), warnings.size());
  // A compile with warnings is compiled again next time, so that they are
  // seen again.
  if (!cache_path.empty() && warnings.empty())
    plov::disk_cache::write(cache_path, kShaderMagic, key, bytes.data(), bytes.size());
  (void)flags2;
  return S_OK;
}

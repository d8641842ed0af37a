// The compiled shaders and the Vulkan pipeline cache kept in the user's
// cache folder: a warm cache draws the same pixels as a cold one, and a file
// that is damaged, another compile's, another device's, or not a regular file
// is ignored (never followed, never waited on) and the compile or the device
// starts as if it were absent.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context.h"
#include "device.h"
#include "pipeline_cache.h"
#include "disk_cache.h"
#include "rig.h"
#include "../support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using rig::Com;

const char kShaders[] = R"(
struct VIn { float4 pos : POSITION; float4 col : COLOR0; };
struct VOut { float4 pos : SV_Position; float4 col : COLOR0; };
VOut vs(VIn i) { VOut o; o.pos = i.pos; o.col = i.col; return o; }
float4 ps(VOut i) : SV_Target { return float4(i.col.rgb * 0.75 + 0.125, 1); }
)";
const char kOther[] = "float4 main() : SV_Target { return float4(1, 0, 1, 1); }";

// Every case gets a fresh cache folder, removed afterwards.
class DiskCache : public testing::Test {
 protected:
  void SetUp() override {
    folder.emplace("plov-disk-cache");
    root = *folder;
    setenv("XDG_CACHE_HOME", root.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CACHE_HOME");
    folder.reset();
  }
  fs::path shaders() const { return fs::path(root) / "hollowpine" / "shaders"; }
  fs::path pipelines() const { return fs::path(root) / "hollowpine" / "pipelines"; }
  std::vector<fs::path> files(const fs::path& dir) const {
    std::vector<fs::path> out;
    std::error_code e;
    for (const auto& f : fs::directory_iterator(dir, e)) out.push_back(f.path());
    return out;
  }
  static std::vector<uint8_t> bytes_of(ID3DBlob* b) {
    const auto* p = static_cast<const uint8_t*>(b->GetBufferPointer());
    return std::vector<uint8_t>(p, p + b->GetBufferSize());
  }
  static std::vector<uint8_t> compile(const char* source, const char* entry, const char* target) {
    Com<ID3DBlob> code = rig::compile(source, entry, target);
    return code ? bytes_of(code.get()) : std::vector<uint8_t>{};
  }
  std::optional<plov_support::temp_folder> folder;
  std::string root;
};

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST_F(DiskCache, ACompileSeenBeforeComesOutOfItsFile) {
  const std::vector<uint8_t> first = compile(kShaders, "ps", "ps_5_0");
  ASSERT_FALSE(first.empty());
  const auto kept = files(shaders());
  ASSERT_EQ(kept.size(), 1u);
  // The file holds the blob after its header, and nothing else.
  const std::vector<uint8_t> file = read_file(kept[0]);
  ASSERT_EQ(file.size(), plov::disk_cache::kHeaderBytes + first.size());
  EXPECT_EQ(std::memcmp(file.data() + plov::disk_cache::kHeaderBytes, first.data(), first.size()), 0);
  EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The same compile again is the file's payload: a sound file of this key
  // holding another blob is what comes back.
  const std::vector<uint8_t> other = compile(kOther, "main", "ps_5_0");
  ASSERT_FALSE(other.empty());
  ASSERT_EQ(files(shaders()).size(), 2u);
  uint8_t key[32];
  std::memcpy(key, file.data() + 24, 32);
  const char magic[8] = {'P', 'L', 'O', 'V', 'S', 'H', 'D', '1'};
  ASSERT_TRUE(plov::disk_cache::write(kept[0].string(), magic, key, other.data(), other.size()));
  EXPECT_EQ(compile(kShaders, "ps", "ps_5_0"), other);
  // Another entry point, target or macro is another compile.
  EXPECT_NE(compile(kShaders, "vs", "vs_5_0"), first);
  EXPECT_EQ(files(shaders()).size(), 3u);
}

TEST_F(DiskCache, DamagedForeignOrSpecialFilesAreIgnored) {
  const std::vector<uint8_t> fresh = compile(kShaders, "ps", "ps_5_0");
  ASSERT_FALSE(fresh.empty());
  const fs::path path = files(shaders()).at(0);
  const std::vector<uint8_t> sound = read_file(path);
  compile(kOther, "main", "ps_5_0");
  fs::path foreign;
  for (const fs::path& f : files(shaders()))
    if (f != path) foreign = f;
  ASSERT_FALSE(foreign.empty());
  // Outside the folder, a sound file of this very compile holding another
  // blob: a link to it must not be followed.
  const fs::path outside = fs::path(root) / "outside.bin";
  const std::vector<uint8_t> other = compile(kOther, "main", "ps_5_0");
  uint8_t key[32];
  std::memcpy(key, sound.data() + 24, 32);
  const char magic[8] = {'P', 'L', 'O', 'V', 'S', 'H', 'D', '1'};
  ASSERT_TRUE(plov::disk_cache::write(outside.string(), magic, key, other.data(), other.size()));
  const std::vector<uint8_t> outside_bytes = read_file(outside);

  struct Case {
    const char* name;
    void (*damage)(const fs::path& path, const std::vector<uint8_t>& sound, const fs::path& foreign,
                   const fs::path& outside);
    bool replaced;  // a regular file is written again; anything else is left alone
  };
  const Case cases[] = {
      {"empty", [](const fs::path& p, const auto&, const auto&, const auto&) { write_file(p, {}); }, true},
      {"truncated",
       [](const fs::path& p, const auto& s, const auto&, const auto&) {
         write_file(p, std::vector<uint8_t>(s.begin(), s.end() - 9));
       },
       true},
      {"grown",
       [](const fs::path& p, const auto& s, const auto&, const auto&) {
         auto b = s;
         b.push_back(0);
         write_file(p, b);
       },
       true},
      {"payload byte",
       [](const fs::path& p, const auto& s, const auto&, const auto&) {
         auto b = s;
         b[b.size() / 2 + 44] ^= 0x10;
         write_file(p, b);
       },
       true},
      {"magic",
       [](const fs::path& p, const auto& s, const auto&, const auto&) {
         auto b = s;
         b[7] = '9';
         write_file(p, b);
       },
       true},
      {"another compile's file",
       [](const fs::path& p, const auto&, const auto& f, const auto&) {
         fs::copy_file(f, p, fs::copy_options::overwrite_existing);
       },
       true},
      {"a link to a sound copy",
       [](const fs::path& p, const auto&, const auto&, const auto& o) {
         fs::remove(p);
         fs::create_symlink(o, p);
       },
       false},
      {"a FIFO",
       [](const fs::path& p, const auto&, const auto&, const auto&) {
         fs::remove(p);
         ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
       },
       false},
      {"a folder",
       [](const fs::path& p, const auto&, const auto&, const auto&) {
         fs::remove(p);
         fs::create_directory(p);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(path, ignored);
    write_file(path, sound);
    c.damage(path, sound, foreign, outside);
    const fs::file_type before = fs::symlink_status(path).type();
    // Compiled afresh: the same blob as the first compile.
    EXPECT_EQ(compile(kShaders, "ps", "ps_5_0"), fresh);
    if (c.replaced) {
      EXPECT_EQ(read_file(path), sound) << "the damaged file is written again";
    } else {
      EXPECT_EQ(fs::symlink_status(path).type(), before) << "a special file is left alone";
      EXPECT_EQ(read_file(outside), outside_bytes) << "nothing is written through a link";
    }
  }
  // No temporary file is left behind.
  for (const fs::path& f : files(shaders())) EXPECT_NE(f.extension(), ".tmp") << f;
}

// The pipeline cache of the device, read back by the next device.
class PipelineStore : public DiskCache {
 protected:
  static plov::d3d11::Device* inner(rig::Device& d) { return static_cast<plov::d3d11::Device*>(d.device.get()); }
  // Draws the shaded triangle into a 16 x 16 target and reads it back.
  std::vector<uint8_t> draw(rig::Device& d, UINT8 write_mask = D3D11_COLOR_WRITE_ENABLE_ALL) {
    auto vs = rig::compile(kShaders, "vs", "vs_5_0");
    auto ps = rig::compile(kShaders, "ps", "ps_5_0");
    if (!vs || !ps) return {};
    Com<ID3D11VertexShader> v;
    Com<ID3D11PixelShader> p;
    Com<ID3D11InputLayout> layout;
    EXPECT_EQ(d.device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, v.put()), S_OK);
    EXPECT_EQ(d.device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, p.put()), S_OK);
    const D3D11_INPUT_ELEMENT_DESC el[] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {"COLOR", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0}};
    EXPECT_EQ(d.device->CreateInputLayout(el, 2, vs->GetBufferPointer(), vs->GetBufferSize(), layout.put()), S_OK);
    const float vertices[3][8] = {
        {-0.9f, -0.8f, 0.5f, 1, 1, 0, 0, 1}, {0.0f, 0.9f, 0.5f, 1, 0, 1, 0, 1}, {0.85f, -0.7f, 0.5f, 1, 0, 0, 1, 1}};
    D3D11_BUFFER_DESC bd{sizeof vertices, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init{vertices, 0, 0};
    Com<ID3D11Buffer> vb;
    EXPECT_EQ(d.device->CreateBuffer(&bd, &init, vb.put()), S_OK);
    auto target = d.texture(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    Com<ID3D11RenderTargetView> rtv;
    EXPECT_EQ(d.device->CreateRenderTargetView(target.get(), nullptr, rtv.put()), S_OK);
    const float black[4] = {0, 0, 0, 0};
    d.ctx->ClearRenderTargetView(rtv.get(), black);
    ID3D11RenderTargetView* views[1] = {rtv.get()};
    d.ctx->OMSetRenderTargets(1, views, nullptr);
    const D3D11_VIEWPORT vp{0, 0, 16, 16, 0, 1};
    d.ctx->RSSetViewports(1, &vp);
    UINT stride = 32, offset = 0;
    ID3D11Buffer* b = vb.get();
    d.ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    d.ctx->IASetInputLayout(layout.get());
    d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    d.ctx->VSSetShader(v.get(), nullptr, 0);
    d.ctx->PSSetShader(p.get(), nullptr, 0);
    Com<ID3D11BlendState> blend;
    if (write_mask != D3D11_COLOR_WRITE_ENABLE_ALL) {
      D3D11_BLEND_DESC bd{};
      bd.RenderTarget[0] = {FALSE,           D3D11_BLEND_ONE,  D3D11_BLEND_ZERO,   D3D11_BLEND_OP_ADD,
                            D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD, write_mask};
      EXPECT_EQ(d.device->CreateBlendState(&bd, blend.put()), S_OK);
      d.ctx->OMSetBlendState(blend.get(), nullptr, 0xffffffff);
    }
    d.ctx->Draw(3, 0);
    std::vector<uint8_t> pixels = d.read(target.get());
    d.ctx->ClearState();
    return pixels;
  }
};

TEST_F(PipelineStore, AWarmCacheDrawsTheSamePixelsAsAColdOne) {
  std::vector<uint8_t> cold;
  {
    rig::Device d;
    EXPECT_EQ(inner(d)->pipeline_store().loaded(), 0);
    cold = draw(d);
  }
  ASSERT_FALSE(cold.empty());
  size_t lit = 0;
  for (size_t i = 0; i < cold.size(); i += 4) lit += cold[i + 3] != 0;
  EXPECT_GT(lit, 60u) << "the triangle was drawn";
  const auto kept = files(pipelines());
  ASSERT_EQ(kept.size(), 1u);
  const size_t shader_files = files(shaders()).size();
  EXPECT_EQ(shader_files, 2u);
  struct stat before{};
  ASSERT_EQ(stat(kept[0].c_str(), &before), 0);
  {
    rig::Device d;
    EXPECT_EQ(inner(d)->pipeline_store().loaded(), 1);
    EXPECT_EQ(draw(d), cold);
  }
  EXPECT_EQ(files(shaders()).size(), shader_files);
  // The driver's data was what the file held: the file was not made again.
  struct stat after{};
  ASSERT_EQ(stat(kept[0].c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // With no cache folder at all (none can be made below a device) the
  // pixels are the same again.
  setenv("XDG_CACHE_HOME", "/dev/null/no-cache", 1);
  {
    rig::Device d;
    EXPECT_EQ(inner(d)->pipeline_store().path(), "");
    EXPECT_EQ(draw(d), cold);
  }
}

// A shader served from its cache file whose pipeline the device refuses
// drops that file, with a line naming it: the next compile of the source is
// made afresh and kept again, not trusted for ever.
TEST_F(PipelineStore, ACachedShaderTheDeviceRefusesIsDroppedAndCompiledAfresh) {
  {
    rig::Device d;
    ASSERT_FALSE(draw(d).empty());
  }
  const std::vector<uint8_t> fresh = compile(kShaders, "ps", "ps_5_0");
  fs::path kept_ps;
  for (const fs::path& f : files(shaders()))
    if (read_file(f).size() == plov::disk_cache::kHeaderBytes + fresh.size() &&
        std::memcmp(read_file(f).data() + plov::disk_cache::kHeaderBytes, fresh.data(), fresh.size()) == 0)
      kept_ps = f;
  ASSERT_FALSE(kept_ps.empty());
  const std::vector<uint8_t> kept_bytes = read_file(kept_ps);
  // No pipeline is compiled ahead of the draw, before the device refuses it.
  fs::remove_all(fs::path(root) / "hollowpine" / "ahead");
  {
    rig::Device d;
    // The device refuses every pipeline of this pixel shader's code.
    Com<ID3D11PixelShader> p;
    ASSERT_EQ(d.device->CreatePixelShader(fresh.data(), fresh.size(), nullptr, p.put()), S_OK);
    static_cast<plov::d3d11::Context*>(d.ctx.get())
        ->pipelines()
        .fail_compiles_of(static_cast<plov::d3d11::PixelShader*>(p.get())->core.code_id);
    testing::internal::CaptureStderr();
    const std::vector<uint8_t> pixels = draw(d);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[DISK CACHE] dropped file=" + kept_ps.string() + " reason="), std::string::npos) << err;
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size())) << "its draw was skipped";
  }
  EXPECT_FALSE(fs::exists(kept_ps));
  // Compiled afresh and kept again, byte for byte as before.
  EXPECT_EQ(compile(kShaders, "ps", "ps_5_0"), fresh);
  EXPECT_EQ(read_file(kept_ps), kept_bytes);
}

// A cache folder is bounded: the oldest files go first until the rest fit,
// temporaries a killed writer left are removed once stale, and anything not
// a regular file is left in place and reported once.
TEST_F(DiskCache, AFolderIsBoundedOldestFirst) {
  const fs::path dir = fs::path(root) / "bounded";
  fs::create_directories(dir);
  const time_t now = time(nullptr);
  auto make = [&](const char* name, size_t bytes, time_t age) {
    write_file(dir / name, std::vector<uint8_t>(bytes, 7));
    const timespec times[2] = {{now - age, 0}, {now - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, 0), 0);
  };
  make("oldest.bin", 4000, 500);
  make("older.bin", 4000, 400);
  make("newer.bin", 4000, 300);
  make("newest.bin", 4000, 200);
  make("killed.bin.123.0.tmp", 4000, 7200);  // a writer killed two hours ago
  make("writing.bin.456.0.tmp", 4000, 10);   // a writer of another run, still at work
  ASSERT_EQ(mkfifo((dir / "odd.bin").c_str(), 0600), 0);
  testing::internal::CaptureStderr();
  plov::disk_cache::prune(dir.string(), 9000);
  plov::disk_cache::prune(dir.string(), 9000);
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> left;
  for (const fs::path& f : files(dir)) left.push_back(f.filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"newer.bin", "newest.bin", "odd.bin", "writing.bin.456.0.tmp"}));
  const std::string said = "[DISK CACHE] not a regular file, left alone: file=" + (dir / "odd.bin").string() + "\n";
  EXPECT_EQ(err, said) << "reported once";
}

TEST_F(PipelineStore, ADamagedOrAnotherDevicesCacheIsNotGivenToTheDriver) {
  {
    rig::Device d;
    draw(d);
  }
  const fs::path path = files(pipelines()).at(0);
  const std::vector<uint8_t> sound = read_file(path);
  ASSERT_GT(sound.size(), plov::disk_cache::kHeaderBytes + 16);
  // A damaged payload byte: the digest fails, the store starts empty.
  std::vector<uint8_t> damaged = sound;
  damaged.back() ^= 1;
  write_file(path, damaged);
  {
    rig::Device d;
    EXPECT_EQ(inner(d)->pipeline_store().loaded(), 0);
  }
  // A sound file whose Vulkan header names another vendor: refused.
  std::vector<uint8_t> payload(sound.begin() + plov::disk_cache::kHeaderBytes, sound.end());
  uint32_t vendor;
  std::memcpy(&vendor, payload.data() + 8, 4);
  ++vendor;
  std::memcpy(payload.data() + 8, &vendor, 4);
  uint8_t key[32];
  std::memcpy(key, sound.data() + 24, 32);
  const char magic[8] = {'P', 'L', 'O', 'V', 'P', 'P', 'C', '1'};
  ASSERT_TRUE(plov::disk_cache::write(path.string(), magic, key, payload.data(), payload.size()));
  {
    rig::Device d;
    EXPECT_EQ(inner(d)->pipeline_store().loaded(), -1);
  }
  // A link at the name is not followed.
  const fs::path outside = fs::path(root) / "outside.bin";
  write_file(outside, sound);
  fs::remove(path);
  fs::create_symlink(outside, path);
  {
    rig::Device d;
    EXPECT_EQ(inner(d)->pipeline_store().loaded(), 0);
    draw(d);
  }
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(read_file(outside), sound);
}

// The record of a run's pipelines, compiled ahead by the next run's device.
class AheadRecord : public PipelineStore {
 protected:
  static plov::d3d11::PipelineCache& cache(rig::Device& d) { return inner(d)->context()->pipelines(); }
  static constexpr UINT8 kMasks[3] = {D3D11_COLOR_WRITE_ENABLE_ALL, D3D11_COLOR_WRITE_ENABLE_RED,
                                      D3D11_COLOR_WRITE_ENABLE_GREEN | D3D11_COLOR_WRITE_ENABLE_ALPHA};
  fs::path ahead() const { return fs::path(root) / "hollowpine" / "ahead"; }
  // The three states' pixels, each drawn into a fresh target.
  std::vector<std::vector<uint8_t>> draw_all(rig::Device& d) {
    std::vector<std::vector<uint8_t>> out;
    for (UINT8 m : kMasks) out.push_back(draw(d, m));
    return out;
  }
  // Waits (bounded) until the device compiled every queued pipeline ahead.
  static void settle(rig::Device& d) {
    for (int i = 0; i < 2000 && cache(d).ahead_finished() < cache(d).ahead_queued(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fs::path record() const {
    for (const fs::path& f : files(ahead()))
      if (f.filename().string().rfind("record-", 0) == 0) return f;
    return {};
  }
  // The record's entries, and its file's key.
  std::vector<plov::d3d11::RecordedPipeline> entries(uint8_t key[32]) const {
    const std::vector<uint8_t> bytes = read_file(record());
    std::vector<plov::d3d11::RecordedPipeline> out;
    if (bytes.size() < plov::disk_cache::kHeaderBytes) return out;
    std::memcpy(key, bytes.data() + 24, 32);
    out.resize((bytes.size() - plov::disk_cache::kHeaderBytes) / sizeof(plov::d3d11::RecordedPipeline));
    std::memcpy(out.data(), bytes.data() + plov::disk_cache::kHeaderBytes,
                out.size() * sizeof(plov::d3d11::RecordedPipeline));
    return out;
  }
  void write_record(const uint8_t key[32], const void* payload, size_t size) const {
    ASSERT_TRUE(plov::disk_cache::write(record().string(), kRecordMagic, key, payload, size));
  }
  // A shader pair of the steering tests drawing one triangle over a 2 x 1
  // target: compiled, made, and bound with the target cleared, so that a test
  // binds its constant buffers and draws. Empty when anything failed.
  struct Steered {
    Com<ID3D11VertexShader> v;
    Com<ID3D11PixelShader> p;
    Com<ID3D11InputLayout> layout;
    Com<ID3D11Buffer> vb;
    Com<ID3D11Texture2D> target;
    Com<ID3D11RenderTargetView> rtv;
    explicit operator bool() const { return v && p && layout && vb && rtv; }
  };
  static Steered steered(rig::Device& d, const char* source) {
    Steered s;
    auto vs = rig::compile(source, "vs", "vs_5_0");
    auto ps = rig::compile(source, "ps", "ps_5_0");
    if (!vs || !ps) return s;
    EXPECT_EQ(d.device->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, s.v.put()), S_OK);
    EXPECT_EQ(d.device->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, s.p.put()), S_OK);
    const D3D11_INPUT_ELEMENT_DESC el{"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA,
                                      0};
    EXPECT_EQ(d.device->CreateInputLayout(&el, 1, vs->GetBufferPointer(), vs->GetBufferSize(), s.layout.put()), S_OK);
    const float triangle[3][4] = {{-1, 1, 0, 1}, {3, 1, 0, 1}, {-1, -3, 0, 1}};
    D3D11_BUFFER_DESC vd{sizeof triangle, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA vinit{triangle, 0, 0};
    EXPECT_EQ(d.device->CreateBuffer(&vd, &vinit, s.vb.put()), S_OK);
    s.target = d.texture(2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    EXPECT_EQ(d.device->CreateRenderTargetView(s.target.get(), nullptr, s.rtv.put()), S_OK);
    if (!s) return s;
    const float black[4] = {0, 0, 0, 0};
    d.ctx->ClearRenderTargetView(s.rtv.get(), black);
    ID3D11RenderTargetView* views[1] = {s.rtv.get()};
    d.ctx->OMSetRenderTargets(1, views, nullptr);
    UINT stride = 16, offset = 0;
    ID3D11Buffer* b = s.vb.get();
    d.ctx->IASetVertexBuffers(0, 1, &b, &stride, &offset);
    d.ctx->IASetInputLayout(s.layout.get());
    d.ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    d.ctx->VSSetShader(s.v.get(), nullptr, 0);
    return s;
  }
  static constexpr char kRecordMagic[8] = {'P', 'L', 'O', 'V', 'A', 'H', 'D', '2'};
  // The record's first layout, whose variants held the pixel shader's values only.
  static constexpr char kFirstRecordMagic[8] = {'P', 'L', 'O', 'V', 'A', 'H', 'D', '1'};
};

TEST_F(AheadRecord, AWarmRunTakesItsPipelinesFromTheAheadCompilesAndDrawsTheSamePixels) {
  std::vector<std::vector<uint8_t>> cold;
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 0u);
    cold = draw_all(d);
  }
  ASSERT_EQ(cold.size(), 3u);
  EXPECT_NE(cold[0], cold[1]);
  EXPECT_NE(cold[1], cold[2]);
  uint8_t key[32];
  ASSERT_EQ(entries(key).size(), 3u) << "one entry per state";
  // The shaders' bytecode is kept beside the record, named by its digest.
  EXPECT_EQ(files(ahead()).size(), 3u);
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 3u);
    settle(d);
    EXPECT_EQ(draw_all(d), cold);
    EXPECT_EQ(cache(d).ahead_taken(), 3u) << "every draw found its pipeline made";
  }
  // A draw that comes before the workers finish waits for its own compile or
  // makes it itself: the same pixels again, and the record stays whole.
  {
    rig::Device d;
    EXPECT_EQ(draw_all(d), cold);
    EXPECT_EQ(cache(d).ahead_queued(), 3u);
  }
  EXPECT_EQ(entries(key).size(), 3u);
  // Without a cache folder: no record, the same pixels.
  setenv("XDG_CACHE_HOME", "/dev/null/no-cache", 1);
  {
    rig::Device d;
    EXPECT_EQ(cache(d).record_path(), "");
    EXPECT_EQ(draw_all(d), cold);
  }
}

// A device whose record had pipelines goes when its last reference does
// (the input layouts made for the record are its children), and keeps the
// pipelines its run added to the record then.
TEST_F(AheadRecord, AWarmDeviceGoesAndRecordsWhatItsRunAdded) {
  {
    rig::Device d;
    draw(d, kMasks[0]);
  }
  uint8_t key[32];
  ASSERT_EQ(entries(key).size(), 1u);
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 1u);
    draw_all(d);
  }
  EXPECT_EQ(entries(key).size(), 3u) << "the device was destroyed and wrote its record";
}

// A pixel shader whose branch a constant-buffer integer steers, drawn twice
// with the same value: the state's first draw makes the variant for that
// value (and no unspecialised pipeline), which the record keeps, so that the
// next run compiles it ahead and its draws take it from there (a variant made
// without the recorded value would take the shader's other branch).
TEST_F(AheadRecord, AVariantForSteeringValuesIsRecordedAndCompiledAhead) {
  static const char kSteered[] = R"(
cbuffer Mode : register(b0) { uint mode; };
float4 vs(float4 p : POSITION) : SV_Position { return p; }
float4 ps(float4 p : SV_Position) : SV_Target { return mode == 2u ? float4(1, 0, 0, 1) : float4(0, 0, 1, 1); }
)";
  auto run = [&](rig::Device& d) {
    const uint32_t mode[4] = {2, 0, 0, 0};
    D3D11_BUFFER_DESC cd{sizeof mode, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA cinit{mode, 0, 0};
    Com<ID3D11Buffer> cb;
    EXPECT_EQ(d.device->CreateBuffer(&cd, &cinit, cb.put()), S_OK);
    const Steered s = steered(d, kSteered);
    if (!s || !cb) return std::vector<uint8_t>{};
    ID3D11Buffer* c = cb.get();
    d.ctx->PSSetConstantBuffers(0, 1, &c);
    // Each draw binds its pixel shader anew, so that each looks its pipeline up.
    for (UINT x = 0; x < 2; ++x) {
      const D3D11_VIEWPORT vp{float(x), 0, 1, 1, 0, 1};
      d.ctx->RSSetViewports(1, &vp);
      d.ctx->PSSetShader(nullptr, nullptr, 0);
      d.ctx->PSSetShader(s.p.get(), nullptr, 0);
      d.ctx->Draw(3, 0);
    }
    std::vector<uint8_t> pixels = d.read(s.target.get());
    d.ctx->ClearState();
    return pixels;
  };
  const std::vector<uint8_t> red = {255, 0, 0, 255, 255, 0, 0, 255};
  {
    rig::Device d;
    EXPECT_EQ(run(d), red);
    EXPECT_EQ(cache(d).variant_count(), 1u) << "the state's first draw made the variant for its value";
    EXPECT_EQ(cache(d).created(), 1u) << "and the state needed no other pipeline";
  }
  uint8_t key[32];
  const std::vector<plov::d3d11::RecordedPipeline> recorded = entries(key);
  ASSERT_EQ(recorded.size(), 1u) << "the variant";
  ASSERT_EQ(recorded[0].steering_count, 1u);
  EXPECT_EQ(recorded[0].steering[0], 2u);
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 1u);
    settle(d);
    EXPECT_EQ(run(d), red);
    EXPECT_EQ(cache(d).ahead_taken(), 1u) << "the variant came from the workers";
    EXPECT_EQ(cache(d).created(), 1u);
  }
  // Another value in the variant's place is not compiled.
  std::vector<plov::d3d11::RecordedPipeline> changed = recorded;
  changed[0].steering_count = 2;
  write_record(key, changed.data(), changed.size() * sizeof changed[0]);
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 0u) << "a variant naming more values than its shader steers";
    EXPECT_EQ(run(d), red);
  }
}

// Both stages steered: the vertex shader's colour and the pixel shader's
// branch each follow an integer of their own buffer. A state drawn with two
// sets of values in its first frame makes a variant for each (and no
// unspecialised pipeline); the record keeps each variant with the vertex
// shader's value first, and the next run compiles both ahead and draws the
// same pixels from them.
TEST_F(AheadRecord, VariantsWithVertexValuesAreRecordedAndCompiledAhead) {
  static const char kSteered[] = R"(
cbuffer VMode : register(b0) { uint vmode; };
cbuffer PMode : register(b1) { uint pmode; };
struct V { float4 p : SV_Position; float4 c : COLOR0; };
V vs(float4 p : POSITION) {
  V o;
  o.p = p;
  o.c = vmode == 1u ? float4(1, 0, 0, 1) : float4(0, 1, 0, 1);
  return o;
}
float4 ps(V i) : SV_Target { return pmode == 2u ? i.c : float4(i.c.rg, 1, 1); }
)";
  // Pixel x drawn with vertex value vmodes[x] and pixel value 2.
  const uint32_t vmodes[2] = {1, 0};
  auto run = [&](rig::Device& d) {
    const uint32_t zero[4] = {}, pmode[4] = {2, 0, 0, 0};
    D3D11_BUFFER_DESC cd{sizeof zero, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA vinit_c{zero, 0, 0}, pinit{pmode, 0, 0};
    Com<ID3D11Buffer> vcb, pcb;
    EXPECT_EQ(d.device->CreateBuffer(&cd, &vinit_c, vcb.put()), S_OK);
    EXPECT_EQ(d.device->CreateBuffer(&cd, &pinit, pcb.put()), S_OK);
    const Steered s = steered(d, kSteered);
    if (!s || !vcb || !pcb) return std::vector<uint8_t>{};
    d.ctx->PSSetShader(s.p.get(), nullptr, 0);
    ID3D11Buffer* vc = vcb.get();
    ID3D11Buffer* pc = pcb.get();
    d.ctx->VSSetConstantBuffers(0, 1, &vc);
    d.ctx->PSSetConstantBuffers(1, 1, &pc);
    for (UINT x = 0; x < 2; ++x) {
      const uint32_t value[4] = {vmodes[x], 0, 0, 0};
      d.ctx->UpdateSubresource(vcb.get(), 0, nullptr, value, 0, 0);
      const D3D11_VIEWPORT vp{float(x), 0, 1, 1, 0, 1};
      d.ctx->RSSetViewports(1, &vp);
      d.ctx->Draw(3, 0);
    }
    std::vector<uint8_t> pixels = d.read(s.target.get());
    d.ctx->ClearState();
    return pixels;
  };
  const std::vector<uint8_t> want = {255, 0, 0, 255, 0, 255, 0, 255};
  {
    rig::Device d;
    EXPECT_EQ(run(d), want);
    EXPECT_EQ(cache(d).variant_count(), 2u) << "a variant for each of the state's first two value sets";
    EXPECT_EQ(cache(d).created(), 2u) << "and no unspecialised pipeline";
  }
  uint8_t key[32];
  const std::vector<plov::d3d11::RecordedPipeline> recorded = entries(key);
  ASSERT_EQ(recorded.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(recorded[i].steering_count, 2u);
    EXPECT_EQ(recorded[i].vertex_steering_count, 1u);
    EXPECT_EQ(recorded[i].steering[0], vmodes[i]) << "the vertex shader's value first";
    EXPECT_EQ(recorded[i].steering[1], 2u);
  }
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 2u);
    settle(d);
    EXPECT_EQ(run(d), want);
    EXPECT_EQ(cache(d).ahead_taken(), 2u) << "both variants came from the workers";
    EXPECT_EQ(cache(d).created(), 2u);
  }
  // The same values split between the stages another way name no shader's values.
  std::vector<plov::d3d11::RecordedPipeline> changed = recorded;
  for (auto& r : changed) r.vertex_steering_count = 0;
  write_record(key, changed.data(), changed.size() * sizeof changed[0]);
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 0u) << "the pixel shader steers one value, not two";
    EXPECT_EQ(run(d), want);
  }
}

TEST_F(AheadRecord, ADamagedForeignOrOutOfRangeRecordIsNotCompiled) {
  std::vector<std::vector<uint8_t>> cold;
  {
    rig::Device d;
    cold = draw_all(d);
  }
  uint8_t key[32];
  const std::vector<plov::d3d11::RecordedPipeline> sound = entries(key);
  ASSERT_EQ(sound.size(), 3u);
  const std::vector<uint8_t> sound_file = read_file(record());
  using Entry = plov::d3d11::RecordedPipeline;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    size_t queued;
  };
  auto entry_case = [&](std::function<void(Entry&)> change) {
    return [&, change](const fs::path&) {
      std::vector<Entry> e = sound;
      change(e[1]);
      write_record(key, e.data(), e.size() * sizeof(Entry));
    };
  };
  const Case cases[] = {
      {"the sound record", [](const fs::path&) {}, 3},
      {"a damaged byte",
       [&](const fs::path& p) {
         std::vector<uint8_t> b = sound_file;
         b[b.size() - 100] ^= 0x40;
         write_file(p, b);
       },
       0},
      {"another device's key",
       [&](const fs::path&) {
         uint8_t other[32];
         std::memcpy(other, key, 32);
         other[0] ^= 1;
         write_record(other, sound.data(), sound.size() * sizeof(Entry));
       },
       0},
      {"a payload that is not whole entries",
       [&](const fs::path&) { write_record(key, sound.data(), sound.size() * sizeof(Entry) - 4); }, 0},
      {"more pipelines than a record holds",
       [&](const fs::path&) {
         std::vector<Entry> e(plov::d3d11::PipelineCache::kRecordLimit + 1, sound[0]);
         write_record(key, e.data(), e.size() * sizeof(Entry));
       },
       0},
      {"a record of the first layout, its entries as sound",
       [&](const fs::path& p) {
         ASSERT_TRUE(
             plov::disk_cache::write(p.string(), kFirstRecordMagic, key, sound.data(), sound.size() * sizeof(Entry)));
       },
       0},
      {"three samples", entry_case([](Entry& e) { e.key.samples = 3; }), 2},
      {"more vertex values than values", entry_case([](Entry& e) { e.vertex_steering_count = 1; }), 2},
      {"values for a vertex shader that steers nothing", entry_case([](Entry& e) {
         e.steering_count = e.vertex_steering_count = 1;
         e.steering[0] = 1;
       }),
       2},
      {"more vertex values than a shader may have", entry_case([](Entry& e) {
         e.steering_count = e.vertex_steering_count = plov::d3d11::kMaxSteeringReads + 1;
         for (uint32_t k = 0; k < e.steering_count; ++k) e.steering[k] = 1;
       }),
       2},
      {"a target format the device cannot draw to",
       entry_case([](Entry& e) { e.key.targets[0] = VkFormat(0x7fff0000); }), 2},
      {"more targets than exist", entry_case([](Entry& e) { e.key.target_count = 9; }), 2},
      {"an attribute of an unbound slot", entry_case([](Entry& e) { e.attributes[0].binding = 5; }), 2},
      {"too many attributes", entry_case([](Entry& e) { e.attribute_count = 33; }), 2},
      {"an in-process identity", entry_case([](Entry& e) { e.key.ps = 7; }), 2},
      {"no vertex shader", entry_case([](Entry& e) { std::memset(e.code[0], 0, 32); }), 2},
      {"a shader that was never kept", entry_case([](Entry& e) { e.code[2][5] ^= 1; }), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(record(), sound_file);
    c.damage(record());
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), c.queued);
    settle(d);
    EXPECT_EQ(draw_all(d), cold);
  }
}

TEST_F(AheadRecord, ARecordNamingAMissingOrAlteredShaderIsSkipped) {
  std::vector<std::vector<uint8_t>> cold;
  {
    rig::Device d;
    cold = draw_all(d);
  }
  uint8_t key[32];
  const auto sound = entries(key);
  ASSERT_EQ(sound.size(), 3u);
  const fs::path ps = ahead() / (plov::disk_cache::hex(sound[0].code[2], 32) + ".bin");
  ASSERT_TRUE(fs::exists(ps));
  const std::vector<uint8_t> ps_file = read_file(ps);
  // Another pixel shader's bytecode under this one's name, in a file that
  // is sound but for its name.
  {
    const std::vector<uint8_t> code = compile(kOther, "main", "ps_5_0");
    ASSERT_FALSE(code.empty());
    const char magic[8] = {'P', 'L', 'O', 'V', 'A', 'H', 'C', '1'};
    ASSERT_TRUE(plov::disk_cache::write(ps.string(), magic, sound[0].code[2], code.data(), code.size()));
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 0u);
    EXPECT_EQ(draw_all(d), cold);
  }
  // That run kept the pixel shader again; removed, the record is skipped.
  EXPECT_EQ(read_file(ps), ps_file);
  fs::remove(ps);
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 0u);
    EXPECT_EQ(draw_all(d), cold);
  }
  // And the record written since is whole again.
  {
    rig::Device d;
    EXPECT_EQ(cache(d).ahead_queued(), 3u);
  }
}

}  // namespace

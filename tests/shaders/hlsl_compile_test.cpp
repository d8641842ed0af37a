// The HLSL compilation service: text builder, Blob and d3d_compile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "shaders.h"

namespace {

constexpr GUID kOtherIid = {0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
const char kPixel[] = "#ifndef isfinite\n#error the prefix is missing\n#endif\nfloat4 main() : SV_Target { return isnan(asfloat(0x7fc00000u)) ? 1 : 0; }";

struct Holder {
  ID3D10Blob* p = nullptr;
  ~Holder() {
    if (p) p->Release();
  }
};

TEST(ShaderText, AppendsUpToCapacityMinusOne) {
  char buf[8];
  pilot_shader_text t{buf, 0, sizeof buf};
  pilot_shader_text_append(&t, "%s", "abc");
  pilot_shader_text_append(&t, "%d", 1234);  // exactly capacity - used - 1 characters
  EXPECT_EQ(t.used, 7u);
  EXPECT_STREQ(buf, "abc1234");
}

TEST(ShaderTextDeathTest, OverflowStops) {
  char buf[8];
  pilot_shader_text t{buf, 0, sizeof buf};
  pilot_shader_text_append(&t, "abc");
  EXPECT_EXIT(pilot_shader_text_append(&t, "12345"), testing::ExitedWithCode(2),
              "\\[D3D BACKEND STOP\\] shader source capacity exceeded");
  pilot_shader_text full{buf, 8, sizeof buf};
  EXPECT_EXIT(pilot_shader_text_append(&full, "%s", ""), testing::ExitedWithCode(2), "capacity exceeded");
}

TEST(Blobs, CreationAndInterfaces) {
  Holder b;
  ASSERT_EQ(d3d_blob_create(0, &b.p), S_OK);
  EXPECT_EQ(b.p->GetBufferSize(), 0u);
  EXPECT_EQ(*static_cast<const char*>(b.p->GetBufferPointer()), 0);
  void* q = nullptr;
  ASSERT_EQ(b.p->QueryInterface(IID_IUnknown, &q), S_OK);
  EXPECT_EQ(q, b.p);
  EXPECT_EQ(b.p->Release(), 1u);  // the query added exactly one reference
  q = reinterpret_cast<void*>(1);
  EXPECT_EQ(b.p->QueryInterface(kOtherIid, &q), E_NOINTERFACE);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(b.p->QueryInterface(IID_ID3D10Blob, nullptr), E_POINTER);

  Holder big;
  ASSERT_EQ(d3d_blob_create(5, &big.p), S_OK);
  EXPECT_EQ(std::memcmp(big.p->GetBufferPointer(), "\0\0\0\0\0\0", 6), 0);
  ID3D10Blob* out = reinterpret_cast<ID3D10Blob*>(1);
  EXPECT_EQ(d3d_blob_create(SIZE_MAX, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(d3d_blob_create(4, nullptr), E_POINTER);
}

TEST(Compile, PrefixDefinesBitExactNanTests) {
  EXPECT_EQ(std::strlen(pilot_shader_macro_prefix), pilot_shader_macro_prefix_length);
  Holder code, errors;
  EXPECT_EQ(d3d_compile(kPixel, sizeof kPixel - 1, "t", nullptr, nullptr, "main", "ps_5_0", 0x8000, 0, &code.p,
                        &errors.p),
            S_OK);
  ASSERT_NE(code.p, nullptr);
  EXPECT_GT(code.p->GetBufferSize(), 0u);
}

TEST(Compile, ArgumentAndIncludeRules) {
  Holder code, errors;
  code.p = reinterpret_cast<ID3D10Blob*>(0);
  EXPECT_EQ(d3d_compile(nullptr, 0, "t", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code.p, &errors.p), E_INVALIDARG);
  EXPECT_EQ(d3d_compile(kPixel, sizeof kPixel - 1, "t", nullptr, nullptr, nullptr, "ps_5_0", 0, 0, &code.p, &errors.p),
            E_INVALIDARG);
  EXPECT_EQ(d3d_compile(kPixel, sizeof kPixel - 1, "t", nullptr, nullptr, "main", nullptr, 0, 0, &code.p, &errors.p),
            E_INVALIDARG);
  // An include handler is refused even for a source that would compile.
  EXPECT_EQ(d3d_compile(kPixel, sizeof kPixel - 1, "t", nullptr, reinterpret_cast<ID3DInclude*>(8), "main", "ps_5_0",
                        0, 0, &code.p, &errors.p),
            E_NOTIMPL);
  EXPECT_EQ(code.p, nullptr);
  EXPECT_EQ(errors.p, nullptr);
}

TEST(Compile, FailuresKeepTheErrorText) {
  const char bad[] = "float4 main() : SV_Target { return nothing_here; }";
  Holder code, errors;
  const HRESULT hr = d3d_compile(bad, sizeof bad - 1, "gen", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code.p,
                                 &errors.p);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(code.p, nullptr);
  ASSERT_NE(errors.p, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(errors.p->GetBufferPointer())).find("nothing_here"),
            std::string::npos);
  // Without an error out-pointer the failure code still comes back.
  EXPECT_EQ(d3d_compile(bad, sizeof bad - 1, "gen", nullptr, nullptr, "main", "ps_5_0", 0, 0, nullptr, nullptr), hr);
  // A source of length 0 compiles the prefix alone: a compiler failure (no entry point), not an argument error.
  Holder e2;
  const HRESULT empty = d3d_compile("", 0, "gen", nullptr, nullptr, "main", "ps_5_0", 0, 0, nullptr, &e2.p);
  EXPECT_TRUE(FAILED(empty));
  EXPECT_NE(empty, E_INVALIDARG);
  EXPECT_NE(e2.p, nullptr);
}

TEST(Compile, SourceNeedNotBeTerminated) {
  std::string src = std::string(kPixel) + "garbage after the length";
  Holder code;
  EXPECT_EQ(d3d_compile(src.data(), sizeof kPixel - 1, "t", nullptr, nullptr, "main", "ps_5_0", 0, 0, &code.p,
                        nullptr),
            S_OK);
}

}  // namespace

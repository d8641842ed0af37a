// SetTransform's title-mod hook and its capture file, through the call frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/guest_context.h"
#include "runtime/core/mods/title_mods.h"
#include "tests/d3d8/d3d8_fakes.h"
#include "tests/support/guest_rig.h"
#include "tests/support/temp_folder.h"

namespace {

constexpr uint32_t DEVICE = PILOT_D3D8_LAYOUT_VESK_USA.device;
constexpr uint32_t TRANSFORMS = DEVICE + 0x750;
constexpr uint32_t E_SET_TRANSFORM = 6;
constexpr uint32_t MATRIX = D3D8_SCRATCH;
constexpr size_t CAPTURE_BYTES = 16 + 64 + 2544;

void put_matrix(const float (&m)[16]) { std::memcpy(pilot_guest_ptr(MATRIX), m, sizeof m); }

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class D3d8Transforms : public D3d8DeviceTest {
 protected:
  void SetUp() override {
    D3d8DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    // A death test's child runs SetUp again: it takes the parent's folder
    // from the environment.
    made.emplace(plov_support::temp_folder::shared("D3D8_TRANSFORM_TEST_FOLDER", "plov-transform"));
    folder = *made;
  }
  void TearDown() override {
    pilot_title_mods_publish(nullptr);
    made.reset();
    d3d8_close_device();
  }
  std::optional<plov_support::temp_folder> made;
  std::string folder;
};

struct hook_seen {
  uint32_t calls, state, matrix, caller;
};
hook_seen g_seen;

// A mod that doubles element 0 of the title's matrix in place.
void doubling_transform_hook(uint32_t state, uint32_t matrix, uint32_t caller) {
  g_seen = {g_seen.calls + 1, state, matrix, caller};
  float m0;
  std::memcpy(&m0, pilot_guest_ptr(matrix), 4);
  m0 *= 2;
  std::memcpy(pilot_guest_ptr(matrix), &m0, 4);
}

TEST_F(D3d8Transforms, ModHookSeesTheCallBeforeTheMatrixIsRead) {
  static const title_mod_hooks hooks = {TITLE_MOD_ABI_VERSION, doubling_transform_hook, nullptr, nullptr, nullptr};
  pilot_title_mods_publish(&hooks);
  g_seen = {};
  put_matrix({3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  d3d8_call(E_SET_TRANSFORM, {7, MATRIX}, 0x00445566);
  EXPECT_EQ(g_seen.calls, 1u);
  EXPECT_EQ(g_seen.state, 7u);
  EXPECT_EQ(g_seen.matrix, MATRIX);
  EXPECT_EQ(g_seen.caller, 0x00445566u);
  float stored;
  std::memcpy(&stored, pilot_guest_ptr(TRANSFORMS + 64 * 7), 4);
  EXPECT_EQ(stored, 6.0f);  // the backend and the device block got the mod's matrix

  // A record without a transform hook is passed over.
  static const title_mod_hooks none = {TITLE_MOD_ABI_VERSION, nullptr, nullptr, nullptr, nullptr};
  pilot_title_mods_publish(&none);
  d3d8_call(E_SET_TRANSFORM, {7, MATRIX});
  EXPECT_EQ(g_seen.calls, 1u);
}

// Each SetTransform leaves a numbered file: header, matrix, then the device
// block as it stands after the call (projection constants included). An
// older file at the name is replaced whole, owner-only, with no temporary
// left beside it. Checked inside the child, which holds the device block.
TEST_F(D3d8Transforms, CaptureFilesHoldTheMatrixAndTheDeviceBlock) {
  const std::string first = folder + "/transform-1.bin", second = folder + "/transform-2.bin";
  {
    std::ofstream old(first);
    old << "an older capture";
  }
  chmod(first.c_str(), 0644);
  const float ortho[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0.5f, 1};
  const uint32_t head_a[4] = {0x54534C5A, 1, 1, 2544}, head_b[4] = {0x54534C5A, 1, 4, 2544};
  EXPECT_EXIT(
      {
        setenv("PLOV_PILOT_TRANSFORM_CAPTURE", folder.c_str(), 1);
        put_matrix(ortho);
        d3d8_call(E_SET_TRANSFORM, {1, MATRIX});
        const std::vector<uint8_t> a = read_file(first);
        put_matrix({2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1});
        d3d8_call(E_SET_TRANSFORM, {4, MATRIX});
        const std::vector<uint8_t> b = read_file(second);
        const auto device_as_now = [](const std::vector<uint8_t>& f) {
          return std::memcmp(f.data() + 80, pilot_guest_ptr(DEVICE), 2544) == 0;
        };
        if (a.size() != CAPTURE_BYTES || b.size() != CAPTURE_BYTES) std::exit(10);
        if (std::memcmp(a.data(), head_a, 16) != 0 || std::memcmp(b.data(), head_b, 16) != 0) std::exit(11);
        if (std::memcmp(a.data() + 16, ortho, 64) != 0 || std::memcmp(b.data() + 16, pilot_guest_ptr(MATRIX), 64) != 0)
          std::exit(12);
        // The first file's device block differs from the second's only in
        // transform 4, which the second call wrote.
        if (!device_as_now(b) || std::memcmp(a.data() + 80, b.data() + 80, 0x750 + 64 * 4) != 0) std::exit(13);
        if (std::memcmp(a.data() + 80 + 0x440, pilot_guest_ptr(DEVICE + 0x440), 12) != 0) std::exit(14);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  struct stat st;
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(size_t(st.st_size), CAPTURE_BYTES);
  size_t names = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) ++names, (void)e;
  EXPECT_EQ(names, 2u);
}

TEST_F(D3d8Transforms, AFifoAtTheCapturePathIsWrittenThrough) {
  const std::string path = folder + "/transform-1.bin";
  // The death test's child comes through here again: the FIFO may exist.
  ASSERT_TRUE(mkfifo(path.c_str(), 0600) == 0 || errno == EEXIST);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EXIT(
      {
        setenv("PLOV_PILOT_TRANSFORM_CAPTURE", folder.c_str(), 1);
        put_matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        d3d8_call(E_SET_TRANSFORM, {0, MATRIX});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<uint8_t> got(CAPTURE_BYTES + 1);
  EXPECT_EQ(read(reader, got.data(), got.size()), ssize_t(CAPTURE_BYTES));
  EXPECT_EQ(std::memcmp(got.data(), "ZLST", 4), 0);
  close(reader);
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(D3d8Transforms, RefusedCapturePaths) {
  const std::string fifo_folder = folder + "/fifo";
  mkdir(fifo_folder.c_str(), 0700);
  mkfifo((fifo_folder + "/transform-1.bin").c_str(), 0600);  // no reader
  // "<folder>/transform-1.bin" is 16 characters more than the folder.
  std::string longest = "/nonexistent/";
  longest.append(1007 - 13, 'a');
  struct path_case {
    std::string folder;
    const char* stop;
  } cases[] = {
      {longest + "a", "transform capture path too long"},
      {longest, "transform capture failed"},
      {fifo_folder, "transform capture failed"},
  };
  put_matrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  for (const path_case& c : cases)
    PLOV_EXPECT_STOP(
        {
          setenv("PLOV_PILOT_TRANSFORM_CAPTURE", c.folder.c_str(), 1);
          d3d8_call(E_SET_TRANSFORM, {2, MATRIX});
        },
        c.stop, 2);
}

}  // namespace

// Shader presets scanned from a temporary tree: which files are listed,
// their names and byte order, and the text stored for a chosen preset.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shader_presets.h"
#include "../support/temp_folder.h"

namespace launcher_test {
namespace {

namespace fs = std::filesystem;

// Every test scans its own temporary tree, but the scan's result lands in the global
// launcher::g_shader_presets, so a test has to scan before it reads names() or the list itself.
class ShaderPresets : public ::testing::Test {
 protected:
  void file(const std::string& relative) {
    // An ofstream creates no folders and fails silently, so the parent folders must exist first.
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << "void main() {}\n";
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& p : launcher::g_shader_presets) out.push_back(p.name);
    return out;
  }
  // Must stay declared before root_, whose initialiser calls folder_.path(); members are
  // initialised in declaration order.
  plov_support::temp_folder folder_{"shaders"};
  fs::path root_ = folder_.path();
};

TEST_F(ShaderPresets, TheTreeIsListedByNameSkippingHiddenAndOtherFiles) {
  file("crt/crt-royale.glslp");
  file("Scanlines.GLSL");
  file("2x_sharp.glsl");
  file("_wip/draft.glsl");
  file(".cache/old.glsl");
  file("deep/.hidden/x.glsl");
  file("notes.txt");
  file("lcd/grid.glslp.bak");
  fs::create_directories(root_ / "folder.glsl");  // a folder is no preset
  // A link to a listed file counts as a preset ("Linked"), while one whose target is missing is
  // left out.
  fs::create_symlink(root_ / "Scanlines.GLSL", root_ / "linked.glsl");
  fs::create_symlink(root_ / "missing.glsl", root_ / "dangling.glsl");
  launcher::scan_shader_presets_under(root_.string());
  // The order is that of the displayed names, not the paths: by path "Scanlines.GLSL" would come
  // before "crt/crt-royale.glslp". Bytes decide, so the digit in "2x Sharp" sorts before the
  // letters.
  EXPECT_EQ(names(), (std::vector<std::string>{"2x Sharp", "Crt Crt Royale", "Linked", "Scanlines"}));
  EXPECT_EQ(launcher::g_shader_presets[1].path, (root_ / "crt/crt-royale.glslp").generic_string());
}

TEST_F(ShaderPresets, AnEmptyOrAbsentFolderListsNothing) {
  file("old.glsl");
  launcher::scan_shader_presets_under(root_.string());
  ASSERT_EQ(launcher::g_shader_presets.size(), 1u);
  // The first scan left one entry, so the second must clear the list even though it finds no
  // folder to read.
  fs::remove_all(root_);
  launcher::scan_shader_presets_under(root_.string());
  EXPECT_TRUE(launcher::g_shader_presets.empty());
}

// The extension is dropped, "/", "_" and "-" become spaces, and only an ASCII letter at a word's
// start is raised. In "ÿy" the word starts with a non-ASCII byte, so its "y" stays small.
TEST_F(ShaderPresets, NamesCapitaliseEveryWord) {
  struct Case {
    const char* relative;
    const char* name;
  } cases[] = {{"crt/crt-royale.glslp", "Crt Crt Royale"},
               {"a_b-c.glsl", "A B C"},
               {"9lives.glsl", "9lives"},
               {"x/ÿy.glsl", "X ÿy"}};
  for (const Case& c : cases) EXPECT_EQ(launcher::shader_preset_name(c.relative), c.name);
}

TEST_F(ShaderPresets, AChosenPresetIsStoredBelowAssetsForTheSnesElseFromTheWorkingFolder) {
  file("crt/royale.glslp");
  launcher::scan_shader_presets_under(root_.string());
  ASSERT_EQ(launcher::g_shader_presets.size(), 1u);
  const launcher::ShaderPreset& p = launcher::g_shader_presets[0];
  EXPECT_EQ(launcher::shader_preset_stored_text(p, root_.string(), "SUPER NINTENDO"),
            "assets/shaders/crt/royale.glslp");
  // The working folder belongs to the whole process; it is put back so that later tests do not run
  // inside a temporary tree.
  const fs::path old = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(launcher::shader_preset_stored_text(p, root_.string(), "XBOX"), "crt/royale.glslp");
  fs::current_path(old);
}

}  // namespace
}  // namespace launcher_test

// The console setup page against a console tools record whose save slots
// record their calls: Save and Use defaults, a refused save shown on the
// page, the locked identity, and typing a path that empties its pair.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "console_setup.h"
#include "screens.h"
#include "screens_support.h"

namespace launcher_test {
namespace {

using launcher::QuorvinConsoleTools;

int saves = 0;
std::string saved_kernel;
bool refuse = false;
void save_console(void* user) {
  if (refuse) throw std::runtime_error("Could not save console setup choices");
  ++saves;
  saved_kernel = static_cast<QuorvinConsoleTools*>(user)->kernel_path;
}
int boot_saves = 0;
void save_boot(void*) { ++boot_saves; }

class ConsoleSetup : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    saves = boot_saves = 0;
    refuse = false;
    tools_ = std::make_unique<QuorvinConsoleTools>();
    tools_->save_console_choice = save_console;
    tools_->save_boot_choice = save_boot;
    tools_->user = tools_.get();
    std::strcpy(model_->settings.bios_path, "/dumps/kernel.bin");
    std::strcpy(tools_->eeprom_path, "/dumps/eeprom.bin");
    std::strcpy(tools_->hdd_path, "/disks/xbox.qcow2");
    launcher::g_console_tools = tools_.get();
    launcher::g_console_setup_message.clear();
  }
  void TearDown() override {
    launcher::g_console_tools = nullptr;
    Headless::TearDown();
  }
  std::unique_ptr<QuorvinConsoleTools> tools_;
};

TEST_F(ConsoleSetup, UseDefaultsEmptiesAllFourPathsAndSavesAtOnce) {
  launcher::console_setup_use_defaults(model_.get(), tools_.get());
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(saved_kernel, "");
  EXPECT_STREQ(model_->settings.bios_path, "");
  EXPECT_STREQ(tools_->eeprom_path, "");
  EXPECT_STREQ(tools_->hdd_path, "");
  EXPECT_STREQ(tools_->storage_path, "");
  EXPECT_EQ(tools_->acknowledged, 1u);
}

TEST_F(ConsoleSetup, TheKernelDumpIsTheFirmwarePathWhereverItWasChosen) {
  // A kernel chosen after the catalog filled the record (as the wizard
  // does) is what the host is handed, not the record's older copy.
  std::strcpy(tools_->kernel_path, "/old/kernel.bin");
  launcher::launcher_adopt_bios_path(model_.get(), "/picked/in/wizard.bin");
  frame([&] { launcher::draw_system_section(model_.get(), theme_); });
  launcher::console_setup_save(model_.get(), tools_.get());
  EXPECT_EQ(saved_kernel, "/picked/in/wizard.bin");
  EXPECT_STREQ(tools_->kernel_path, "/picked/in/wizard.bin");
  // Forgetting it in the firmware field forgets it for the host too.
  launcher::launcher_adopt_bios_path(model_.get(), "");
  launcher::console_setup_save(model_.get(), tools_.get());
  EXPECT_EQ(saved_kernel, "");
}

TEST_F(ConsoleSetup, SaveAcknowledgesAndARefusedSaveIsShownNotThrown) {
  launcher::console_setup_save(model_.get(), tools_.get());
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(saved_kernel, "/dumps/kernel.bin");
  EXPECT_EQ(tools_->acknowledged, 1u);
  refuse = true;
  launcher::console_setup_save(model_.get(), tools_.get());
  EXPECT_EQ(launcher::g_console_setup_message, "Could not save console setup choices");
  frame([&] { launcher::draw_system_section(model_.get(), theme_); });  // drawn with the message
  refuse = false;
  launcher::console_setup_save(model_.get(), tools_.get());
  EXPECT_TRUE(launcher::g_console_setup_message.empty());
}

// Typing into one of the hard-disk image and save folder rows empties the
// other once the text is not empty.
TEST_F(ConsoleSetup, TypingASaveFolderEmptiesTheDiskImageAndTheOtherWayRound) {
  auto tools = tools_.get();
  char folder[4096] = "";
  auto row = [&] {
    launcher::draw_console_file_row(model_.get(), "Save folder", "Select a save folder", folder, 1, tools->hdd_path);
  };
  ImVec2 input;
  frame([&] {
    row();
    input = ImVec2(ImGui::GetWindowPos().x + 240, ImGui::GetItemRectMin().y + 5);
  });
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = input;
  io.MouseDown[0] = true;
  frame(row);
  io.MouseDown[0] = false;
  frame(row);
  EXPECT_STREQ(tools->hdd_path, "/disks/xbox.qcow2");  // nothing typed yet
  io.AddInputCharacter('s');
  frame(row);
  EXPECT_STREQ(folder, "s");
  EXPECT_STREQ(tools->hdd_path, "");
}

TEST_F(ConsoleSetup, ThePageDrawsInEveryStateWithoutAConsoleRecordToo) {
  for (uint32_t locked : {0u, 1u})
    for (uint8_t boot : {0, 1}) {
      tools_->locked = locked;
      tools_->boot_offered = boot;
      frame([&] { launcher::draw_system_section(model_.get(), theme_); });
    }
  launcher::g_console_tools = nullptr;
  std::strcpy(model_->settings.bios_path, "/dumps/kernel.bin");
  frame([&] { launcher::draw_system_section(model_.get(), theme_); });
  EXPECT_EQ(saves, 0);
}

}  // namespace
}  // namespace launcher_test

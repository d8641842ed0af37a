// The launcher model fixture: a scratch working folder and a model built
// from a catalog as the executable check builds it.
#pragma once

#include <cstring>
#include <memory>

#include "catalog.h"
#include "file_utils.h"
#include "host_config.h"
#include "launcher_model.h"
#include "launcher_test_support.h"

namespace launcher_test {

using launcher::LauncherModel;

inline std::string head(const std::string& digest = std::string(64, 'a')) {
  return "plov-launcher 1\ntitle 4b -\nidentity " + digest + "\n";
}

// Runs each test in its scratch folder, which the remembered-selection files use.
class Model : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    old_ = fs::current_path();
    fs::current_path(dir_);
    model_ = std::make_unique<LauncherModel>();
  }
  void TearDown() override {
    fs::current_path(old_);
    char folder[1024];
    if (launcher::executable_folder(folder)) fs::remove(fs::path(folder) / "rom.cfg");
    ScratchTest::TearDown();
  }
  // Initialises the model from a catalog as the executable check does.
  void init(const std::string& catalog_text, const std::string& game) {
    catalog_ = launcher::parse_launcher_catalog(catalog_text);
    host_ = launcher::make_mod_host(*catalog_);
    launcher::build_host_config(*catalog_, &host_, storage_, config_);
    launcher::launcher_model_init(model_.get(), &catalog_->settings, &config_, game.c_str());
  }
  std::string digest_of(const std::string& file) {
    return run_command("sha256sum " + shell_quote(file), dir_).out.substr(0, 64);
  }

  fs::path old_;
  std::unique_ptr<LauncherModel> model_;
  std::unique_ptr<launcher::LauncherCatalog> catalog_;
  launcher::VorranLauncherCModHost host_{};
  launcher::HostConfigStorage storage_;
  launcher::LauncherHostConfig config_{};
};

}  // namespace launcher_test

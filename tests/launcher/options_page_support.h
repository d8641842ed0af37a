// The fixture of the console option pages' tests: a headless context whose
// console options (process-wide) start and end at their defaults.
#pragma once

#include "console_options.h"
#include "screens_support.h"

namespace launcher_test {

class OptionsPage : public Headless {
 protected:
  void SetUp() override {
    Headless::SetUp();
    launcher::reset_console_options();
  }
  void TearDown() override {
    launcher::reset_console_options();
    Headless::TearDown();
  }
};

}  // namespace launcher_test

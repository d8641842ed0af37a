// A scratch folder that is also the working folder, with every process-wide
// table of the input configuration back at its start state.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

#include "input_config.h"
#include "launcher_test_support.h"

namespace launcher_test {

inline void forget_input_tables() { launcher::launcher_input_forget(); }

class InputTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    char cwd[4096];
    old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    forget_input_tables();
  }
  void TearDown() override {
    forget_input_tables();
    (void)!chdir(old_cwd_.c_str());
    ScratchTest::TearDown();
  }
  std::string file(const std::string& name) const { return read_text(path(name)); }
  void put(const std::string& name, const std::string& text) const { write_text(path(name), text); }

  std::string old_cwd_;
};

}  // namespace launcher_test

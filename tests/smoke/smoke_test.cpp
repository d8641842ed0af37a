#include <gtest/gtest.h>
#include <cstdlib>
#include <sys/wait.h>
#include <string>

// The runtime prints its usage line and exits 1 without arguments.
TEST(Runtime, UsageLineWithoutArguments) {
  std::string exe = std::string(PLOV_BINARY_DIR) + "/runtime/startup/plov_native_title";
  int rc = std::system((exe + " 2>/dev/null").c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 1);
}

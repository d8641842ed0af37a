// A fresh folder for one test's files, removed with everything in it when the
// object goes out of scope. It is made under $TMPDIR (or /tmp when TMPDIR is
// unset or empty), so that runs of the suite side by side never share one.
//
// Only the process that made the folder removes it: a forked child that
// leaves by exit() or by returning leaves it to its parent. A death test's
// child that the test program starts again ("threadsafe" style) runs the test
// body from the top; a folder made by temp_folder::shared(VARIABLE, ...) is
// named in the environment variable VARIABLE, where that child finds it and
// uses it in place of making one of its own, which it could never remove.
//
// Typical use:
//   plov_support::temp_folder dir("plov-capture");
//   write(dir / "bus.raw");
//   auto shared = plov_support::temp_folder::shared("PLOV_CAPTURE_TEST_FOLDER", "plov-capture");
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace plov_support {

class temp_folder {
 public:
  // A fresh folder named PREFIX-XXXXXX, in PARENT when one is given (a test
  // that needs what the temporary folder's file system may lack); the test
  // stops here if none can be made.
  explicit temp_folder(std::string_view prefix = "plov-test", std::string_view parent = {}) : owner_(getpid()) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (!parent.empty() ? std::string(parent) : std::string(base && *base ? base : "/tmp")) + "/" +
                          std::string(prefix) + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror(("cannot make the temporary folder " + pattern).c_str());
      std::abort();
    }
    path_ = std::move(pattern);
  }

  // The folder named by VARIABLE when it is set (a death test's child, started
  // again, finds its parent's folder there and leaves it to the parent);
  // otherwise a fresh one, named in VARIABLE until it is removed.
  static temp_folder shared(const char* variable, std::string_view prefix = "plov-test") {
    if (const char* given = std::getenv(variable); given && *given) return temp_folder(given, nullptr);
    temp_folder made(prefix);
    setenv(variable, made.path_.c_str(), 1);
    made.variable_ = variable;
    return made;
  }

  temp_folder(temp_folder&& other) noexcept
      : path_(std::exchange(other.path_, {})),
        variable_(std::exchange(other.variable_, nullptr)),
        owner_(std::exchange(other.owner_, 0)) {}
  temp_folder& operator=(temp_folder&& other) noexcept {
    if (this != &other) {
      remove();
      path_ = std::exchange(other.path_, {});
      variable_ = std::exchange(other.variable_, nullptr);
      owner_ = std::exchange(other.owner_, 0);
    }
    return *this;
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  ~temp_folder() { remove(); }

  const std::string& path() const { return path_; }
  const char* c_str() const { return path_.c_str(); }
  operator const std::string&() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  // Uses GIVEN without owning it.
  temp_folder(const char* given, std::nullptr_t) : path_(given), owner_(0) {}

  void remove() {
    if (path_.empty() || owner_ != getpid()) return;
    if (variable_) unsetenv(variable_);
    // A test may leave folders without write or search permission (the host
    // file tests do): they are opened up on the way down so that all goes.
    std::error_code ignored;
    chmod(path_.c_str(), S_IRWXU);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), S_IRWXU);
      if (ignored) break;
    }
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }

  std::string path_;
  const char* variable_ = nullptr;
  pid_t owner_;
};

}  // namespace plov_support

// Failure types of the storage library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "xbox/nt_status.h"

namespace zent::storage {

// The library reports NT status codes by their names in xbox/nt_status.h.

// A file-system level failure: a message and the NT status the flat interface returns.
class FileError : public std::runtime_error {
 public:
  FileError(uint32_t code, const std::string& message);
  ~FileError() override;
  uint32_t code() const noexcept { return code_; }

 private:
  uint32_t code_;
};

// Image-layer failure (host I/O, QCOW2 metadata): a plain runtime_error.
[[noreturn]] void fail(const char* message);
// FATX-layer failure with its status.
[[noreturn]] void fail_status(uint32_t code, const char* message);

}  // namespace zent::storage

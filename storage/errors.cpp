#include "errors.h"

namespace zent::storage {

FileError::FileError(uint32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}

// Out of line so that the virtual table and type information live in the library.
FileError::~FileError() = default;

void fail(const char* message) { throw std::runtime_error(message); }

void fail_status(uint32_t code, const char* message) { throw FileError(code, message); }

}  // namespace zent::storage

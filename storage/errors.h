// Failure types of the storage library.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zent::storage {

// NT status codes the library reports.
namespace status {
inline constexpr uint32_t success = 0x00000000;
inline constexpr uint32_t no_more_files = 0x80000006;
inline constexpr uint32_t invalid_handle = 0xC0000008;
inline constexpr uint32_t invalid_parameter = 0xC000000D;
inline constexpr uint32_t no_such_file = 0xC000000F;
inline constexpr uint32_t end_of_file = 0xC0000011;
inline constexpr uint32_t access_denied = 0xC0000022;
inline constexpr uint32_t disk_corrupt = 0xC0000032;
inline constexpr uint32_t name_invalid = 0xC0000033;
inline constexpr uint32_t name_not_found = 0xC0000034;
inline constexpr uint32_t name_collision = 0xC0000035;
inline constexpr uint32_t path_not_found = 0xC000003A;
inline constexpr uint32_t sharing_violation = 0xC0000043;
inline constexpr uint32_t delete_pending = 0xC0000056;
inline constexpr uint32_t disk_full = 0xC000007F;
inline constexpr uint32_t insufficient_resources = 0xC000009A;
inline constexpr uint32_t directory_not_empty = 0xC0000101;
inline constexpr uint32_t not_a_directory = 0xC0000103;
inline constexpr uint32_t file_is_a_directory = 0xC00000BA;
inline constexpr uint32_t not_supported = 0xC00000BB;
inline constexpr uint32_t io_device_error = 0xC0000185;
}  // namespace status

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

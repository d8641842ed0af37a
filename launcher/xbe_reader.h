// Readers of the game file the user picks: a plain XBE, or an Xbox disc image
// (.iso / .xiso) whose root directory holds default.xbe; and the title's
// identity from the XBE certificate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace launcher {

struct XbeIdentity {
  int32_t valid;
  uint32_t title_id;
  char title_name[161];
  char title_id_text[48];
  char error[80];
};
static_assert(sizeof(XbeIdentity) == 300);

// Random access to the bytes of a game file; the file and memory forms let
// the same reader serve picked files and fuzzing.
class GameFileSource {
 public:
  virtual ~GameFileSource() = default;
  virtual uint64_t size() const = 0;
  // Reads exactly `length` bytes at `offset`; false on a short read.
  virtual bool read_at(uint64_t offset, void* out, size_t length) const = 0;
};

class MemoryGameFile : public GameFileSource {
 public:
  MemoryGameFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const override { return size_; }
  bool read_at(uint64_t offset, void* out, size_t length) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Largest executable read, plain or from a disc image.
constexpr uint64_t kMaxXbeBytes = 0x10000000;

// Returns the executable's bytes: the whole file, or for a disc image (chosen
// by the extension ".iso" or ".xiso" in any case) its root default.xbe.
// Throws std::runtime_error with a fixed message.
std::vector<uint8_t> read_xiso_default_xbe(const std::string& path, uint64_t* file_size = nullptr);
// The disc-image reader alone, over any source.
std::vector<uint8_t> read_disc_default_xbe(const GameFileSource& source);

// 1 with a malloc() block in *data (the caller frees it), else 0 with the
// outputs cleared. All three outputs are required.
int read_game_executable(const char* path, uint8_t** data, size_t* length, uint64_t* file_size);

// Largest chunk in which read_game_executable_chunks hands out an executable.
constexpr size_t kExecutableChunk = 1 << 20;

// The executable of a game file, found as read_xiso_default_xbe finds it,
// handed to `consume` in order in chunks of at most kExecutableChunk bytes, so
// that it can be hashed without being held. Its size and its header pass the
// identity checks first: a file that is no XBE is refused before its body is
// read. 1 with the file's total size in *file_size, else 0 with it cleared
// (`consume` may then have seen a part of the bytes).
int read_game_executable_chunks(const char* path, const std::function<void(const uint8_t*, size_t)>& consume,
                                uint64_t* file_size);

// Parses the certificate identity of executable bytes; throws on refusal.
XbeIdentity parse_xbe_identity(const uint8_t* data, size_t size);
// Never throws: a refusal leaves valid 0 and its message in `error`.
XbeIdentity read_xbe_identity(const char* path);

// The identity of the game file selected last.
void remember_selected_xbe(const char* path);
const XbeIdentity& selected_xbe_identity();

// The catalog's expected title id, published by main.
extern uint32_t g_catalog_game_id_seen;
extern uint32_t g_catalog_game_id;

// Why the accepted-digest check refused the selected file.
const char* xbe_check_message();

}  // namespace launcher

// Selecting the game file: store it, read its executable once in chunks, and
// record its display name, size text and identity match flags.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "file_utils.h"
#include "launcher_model.h"
#include "media_tools.h"
#include "xbe_reader.h"

namespace launcher {

void launcher_select_game(LauncherModel* model, const char* path) {
  if (!model) return;
  LauncherModel* m = model;
  const size_t length = path ? std::strlen(path) : 0;
  // A path cut to fit would name another file.
  if (length >= sizeof m->game_path) {
    copy_text_bounded(m->status_line, sizeof m->status_line, "That file's path is too long to keep.");
    return;
  }
  if (length > 3 && equal_ignore_case(path + length - 4, ".sbi")) {
    // No subchannel hook in this program: an SBI file cannot be paired.
    copy_text_bounded(m->status_line, sizeof m->status_line,
                      "Select a supported disc first, then select its matching SBI file.");
    return;
  }
  m->status_line[0] = '\0';
  m->game_selected = length > 0;
  copy_text_bounded(m->game_path, sizeof m->game_path, m->game_selected ? path : "");
  remember_selected_xbe(m->game_path);
  m->prepared_path[0] = '\0';
  copy_text_bounded(m->display_name, sizeof m->display_name,
                    m->game_selected ? file_name_part(m->game_path) : "(none)");
  m->size_text[0] = '\0';
  m->crc_match = m->digest_match = m->host_verdict = 0;
  if (m->game_selected) {
    // Hashed chunk by chunk as it is read: executables reach 256 MiB, and
    // one that fails the header checks is not read at all.
    Sha256Stream sha;
    uint32_t crc = 0;
    uint64_t file_size = 0;
    auto consume = [&sha, &crc](const uint8_t* data, size_t size) {
      sha.update(data, size);
      crc = crc32_update(crc, data, size);
    };
    if (read_game_executable_chunks(m->game_path, consume, &file_size)) {
      std::snprintf(m->size_text, sizeof m->size_text, "%.2f MB", static_cast<double>(file_size) / 1048576.0);
      uint8_t digest[32];
      sha.finish(digest);
      m->crc_match = m->expected_crc_configured && crc == m->expected_crc;
      for (uint64_t i = 0; i < m->accepted_digest_count; ++i)
        if (std::memcmp(m->accepted_digests[i], digest, 32) == 0) {
          m->digest_match = 1;
          break;
        }
    }
  }
  if (!m->size_text[0]) copy_text_bounded(m->size_text, sizeof m->size_text, "--");
  // No disc set is supplied in this program, so no slot is current.
  if (m->disc_count == 0) m->current_disc_slot = -1;
  m->netplay_ready = 0;
}

}  // namespace launcher

/*
 * Turns the catalog's state into line-based text, from a version header to a closing "end", and
 * saves it through write_kept_file. The text is complete before the file is touched, and a failed
 * save becomes an exception.
 */
#include "result_file.h"

#include <stdexcept>

#include "atomic_file.h"

namespace launcher {

std::string render_launcher_result(const LauncherCatalog& c, int code, const std::string& image) {
  const LauncherSettings& s = c.settings;
  std::string out = "plov-launcher-result 1\n";
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  auto field = encode_launcher_field;
  line("result " + std::to_string(code));
  line("image " + field(image));
  // Disabled audio is written as volume 0; the stored volume itself is not changed.
  line("volume " + std::to_string(s.audio_enabled ? s.volume : 0));
  line("skip " + std::to_string(s.skip_launcher ? 1 : 0));
  // Kind 0 gives "auto" only when player1_auto is set; otherwise it gives "none", as unknown kinds
  // do.
  int kind = s.input_source[0];
  std::string source;
  if (c.player1_auto && kind == 0)
    source = "auto";
  else if (kind == 2)
    source = "gamepad";
  else if (kind == 1)
    source = "keyboard";
  else
    source = "none";
  // The "-" keeps the number of fields the same for sources without a GUID.
  line("player " + source + " " + (source == "gamepad" ? field(s.gamepad_guid[0]) : std::string("-")));
  // console_seen and boot_seen must be set only while tools is non-null, since it is dereferenced
  // without a test.
  if (c.setup_seen) line("kernel " + field(c.console_seen ? c.tools->kernel_path : s.bios_path));
  if (c.console_seen) {
    const QuorvinConsoleTools& t = *c.tools;
    line("console " + std::to_string(t.acknowledged) + " " + field(t.eeprom_path) + " " + field(t.storage_path) + " " +
         field(t.hdd_path));
  }
  if (c.boot_seen)
    line("boot " + std::to_string(c.tools->boot_enabled ? 1 : 0) + " " + field(c.tools->boot_kernel_path));
  // Disabled features are written with their options too.
  for (const CatalogFeature& f : c.features) {
    line("feature " + field(f.package_id) + " " + field(f.key) + " " + std::to_string(f.enabled));
    for (const CatalogOption& o : f.options)
      line("option " + field(f.package_id) + " " + field(f.key) + " " + field(o.key) + " " + field(o.value));
  }
  line("end");
  return out;
}

void write_launcher_result(const LauncherCatalog& catalog, const std::string& path, int code,
                           const std::string& image) {
  std::string text = render_launcher_result(catalog, code, image);
  switch (write_kept_file(path, text)) {
    case AtomicWriteStatus::kOk:
      return;
    case AtomicWriteStatus::kCannotCreate:
      throw std::runtime_error("Cannot save launcher result");
    case AtomicWriteStatus::kWriteFailed:
      throw std::runtime_error("Launcher result write failed");
  }
}

}  // namespace launcher

// plov_launcher: started by the outside host with a catalog, a result path
// and the executable the user owns; checks mods or the executable, or runs
// the launcher window, and writes the result file.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "catalog.h"
#include "console_tools.h"
#include "controller_names.h"
#include "file_utils.h"
#include "host_config.h"
#include "launcher_model.h"
#include "launcher_window.h"
#include "mod_host.h"
#include "result_file.h"
#include "xbe_reader.h"

namespace launcher {
namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

int validate_mods(LauncherCatalog& catalog, const std::string& result_path, const std::string& xbe) {
  VorranLauncherCModHost host = make_mod_host(catalog);
  if (!host.commit(host.user, xbe.c_str())) fail(catalog.last_error);
  const int count = host.feature_count(host.user);
  for (int i = 0; i < count; ++i) {
    auto feature = std::make_unique<VorranLauncherCModFeature>();
    if (host.feature_info(host.user, i, feature.get()))
      std::printf("[LAUNCHER MOD] %s\t%s\t%s\n", feature->package_id, feature->key, feature->category);
  }
  std::fflush(stdout);
  write_launcher_result(catalog, result_path, 0, xbe);
  return 0;
}

int validate_xbe(LauncherCatalog& catalog, const std::string& result_path, const std::string& xbe) {
  // The model keeps at most 511 bytes of the path and falls back to a
  // remembered selection when the file does not open: either would check
  // another file than the one named in the result.
  if (xbe.size() >= sizeof(LauncherModel::game_path)) fail("Selected game path is too long");
  if (!file_opens(xbe.c_str())) fail("Cannot read selected game file");
  VorranLauncherCModHost host = make_mod_host(catalog);
  HostConfigStorage storage;
  LauncherHostConfig config;
  build_host_config(catalog, &host, storage, config);
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), &catalog.settings, &config, xbe.c_str());
  if (!launcher_game_verified(model.get())) fail(xbe_check_message());
  write_launcher_result(catalog, result_path, 0, xbe);
  return 0;
}

int run_window(LauncherCatalog& catalog, const std::string& result_path, const std::string& xbe) {
  VorranLauncherCModHost host = make_mod_host(catalog);
  HostConfigStorage storage;
  LauncherHostConfig config;
  build_host_config(catalog, &host, storage, config);
  char image[4096] = {};
  const int code = run_launcher_window(catalog.title.c_str(), &catalog.settings, &config, "assets", xbe.c_str(), image,
                                       sizeof image, 0);
  // The result names Player 1 "auto" while the catalog's automatic choice
  // still stands after the window (a gamepad bound by it, or none).
  catalog.player1_auto = player1_source_is_auto();
  write_launcher_result(catalog, result_path, code, image);
  return code == 2 ? 2 : 0;
}

int run(int argc, char** argv) {
  if (argc != 4 && argc != 5) fail("Usage: plov_launcher catalog result owned.xbe [--validate|--validate-xbe]");
  std::unique_ptr<LauncherCatalog> catalog = read_launcher_catalog(argv[1]);
  load_controller_names(argv[1], catalog->player1_source == "auto");
  g_catalog_game_id_seen = catalog->game_id_seen;
  g_catalog_game_id = catalog->game_id;
  if (catalog->console_seen) {
    wire_console_tools(*catalog);
    g_console_tools = catalog->tools.get();
  }
  const std::string result_path = argv[2], xbe = argv[3];
  if (argc == 5) {
    if (std::strcmp(argv[4], "--validate") == 0) return validate_mods(*catalog, result_path, xbe);
    if (std::strcmp(argv[4], "--validate-xbe") == 0) return validate_xbe(*catalog, result_path, xbe);
    fail("Unknown launcher check");
  }
  return run_window(*catalog, result_path, xbe);
}

}  // namespace
}  // namespace launcher

int main(int argc, char** argv) {
  try {
    return launcher::run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[XBOX LAUNCHER] %s\n", e.what());
    return 2;
  }
}

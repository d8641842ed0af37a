// The launcher catalog written by the outside host, and the launcher field
// codec shared by every file the launcher exchanges with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "console_tools.h"
#include "launcher_settings.h"

namespace launcher {

// "-" for the empty string, else two lowercase hex digits per byte.
std::string decode_launcher_field(const std::string& token);
std::string encode_launcher_field(const std::string& bytes);
std::vector<std::string> split_launcher_record(const std::string& line);

struct CatalogPackage {
  std::string id, name, version, description;
};

struct CatalogChoice {
  std::string key, label;
};

struct CatalogOption {
  std::string key, label, value, detail;
  std::vector<CatalogChoice> choices;
};

struct CatalogFeature {
  std::string package_id, key, title, description, category = "Other";
  uint32_t enabled = 0;
  std::vector<CatalogOption> options;
};

struct LauncherCatalog {
  LauncherCatalog();
  LauncherCatalog(const LauncherCatalog&) = delete;
  LauncherCatalog& operator=(const LauncherCatalog&) = delete;

  std::string title, title_detail;
  std::string last_error;
  std::vector<std::string> identities;
  std::vector<CatalogPackage> packages;
  std::vector<CatalogFeature> features;
  std::string player1_source = "auto";
  std::string player1_controller;
  // True while the Player 1 source still is the catalog's automatic choice.
  bool player1_auto = true;
  LauncherSettings settings;
  uint8_t setup_seen = 0, setup_flag = 0, console_seen = 0, game_id_seen = 0;
  uint32_t game_id = 0;
  std::string console_choice_path, image_import_folder, boot_choice_path;
  uint8_t boot_seen = 0;
  bool end_seen = false;
  // Large fixed record: kept on the heap so that the catalog stays movable-free.
  std::unique_ptr<QuorvinConsoleTools> tools;
};

constexpr size_t kCatalogMaxBytes = 262144;
constexpr size_t kCatalogMaxLine = 16384;
constexpr size_t kFieldMaxBytes = 4096;

std::unique_ptr<LauncherCatalog> read_launcher_catalog(const std::string& path);
// Parses catalog text already in memory (the file reader and the fuzz target use it).
std::unique_ptr<LauncherCatalog> parse_launcher_catalog(const std::string& text);

// Forgets that Player 1's source came from the catalog's automatic choice.
void clear_player1_auto_source(LauncherCatalog& catalog);

}  // namespace launcher

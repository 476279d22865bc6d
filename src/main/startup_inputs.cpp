#include <cstdlib>

#include "main/discovery.hpp"
#include "main/startup.hpp"

namespace fh {
namespace {

std::filesystem::path wine_prefix() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) return prefix;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".wine";
  return ".wine";
}

}  // namespace

std::vector<std::filesystem::path> wow_dir_candidates() {
  static constexpr const char* kEndings[] = {
      "Program Files (x86)/World of Warcraft", "Program Files/World of Warcraft", "World of Warcraft",
      "Games/World of Warcraft", "Battle.net/World of Warcraft"};
  std::vector<std::filesystem::path> candidates;
  const std::filesystem::path drives = wine_prefix() / "dosdevices";
  for (char drive : {'c', 'd', 'e', 'f'}) {
    for (const char* ending : kEndings) candidates.push_back(drives / (std::string(1, drive) + ":") / ending);
  }
  candidates.emplace_back("/Applications/World of Warcraft");
  return candidates;
}

bool detect_wow_dir(Config& config, const std::vector<std::filesystem::path>& candidates) {
  if (config.wow_dir) return false;
  for (const auto& candidate : candidates) {
    if (is_folder(candidate)) {
      config.wow_dir = candidate;
      save_config(config);
      return true;
    }
  }
  return false;
}

bool started_by_autostart(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--autostart") return true;
  }
  return false;
}

}  // namespace fh

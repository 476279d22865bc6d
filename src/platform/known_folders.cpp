#include "platform/known_folders.hpp"

#include <cstdlib>

namespace platform {
namespace {

// The variable's value as an absolute path, or an empty path when it is
// unset, empty or relative (the XDG rules say to ignore relative values).
std::filesystem::path absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return {};
  std::filesystem::path p(value);
  if (!p.is_absolute()) return {};
  return p;
}

}  // namespace

std::filesystem::path roaming_app_data() {
  if (auto xdg = absolute_from_env("XDG_CONFIG_HOME"); !xdg.empty()) return xdg;
  if (auto home = absolute_from_env("HOME"); !home.empty()) return home / ".config";
  return {};
}

}  // namespace platform

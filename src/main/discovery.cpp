#include "main/discovery.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>

namespace fh {
namespace fs = std::filesystem;
namespace {


// Exists and is no folder, links followed; any error (a broken link
// included) counts as no.
bool is_file(const fs::path& p) {
  std::error_code ec;
  const fs::file_status st = fs::status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// The entries of a folder in the order the system lists them; empty when it
// cannot be listed. Listing stops at the first entry that cannot be read.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  return entries;
}

// A path's components for ordering and equality: the root first when there
// is one (as an empty name, so it sorts before every other name), then the
// names; repeated separators and "." make no difference.
using Components = std::vector<std::string_view>;

Components components_of(const fs::path& p) {
  const std::string_view text = p.native();
  Components c;
  if (!text.empty() && text.front() == '/') c.emplace_back();
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t slash = std::min(text.find('/', pos), text.size());
    const std::string_view name = text.substr(pos, slash - pos);
    if (!name.empty() && name != ".") c.push_back(name);
    pos = slash + 1;
  }
  return c;
}

}  // namespace

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

std::vector<fs::path> find_saved_variables(const fs::path& game_folder) {
  std::vector<fs::path> roots{game_folder};
  for (const fs::path& entry : list_folder(game_folder)) {
    if (is_folder(entry) && is_folder(entry / "WTF")) roots.push_back(entry);
  }

  std::vector<fs::path> files;
  for (const fs::path& root : roots) {
    for (const fs::path& account : list_folder(root / "WTF" / "Account")) {
      fs::path candidate = account / "SavedVariables" / "Fernhollow.lua";
      if (is_file(candidate)) files.push_back(std::move(candidate));
    }
  }

  // Sort by components, names compared by their bytes (so a name sorts
  // before every longer name that it begins), then drop every path equal to
  // the one before it, keeping the first (the stable sort keeps equal paths
  // in listing order).
  // The keys view the paths' text, so the paths stay put and an index list
  // is sorted instead.
  std::vector<Components> keys;
  keys.reserve(files.size());
  for (const fs::path& f : files) keys.push_back(components_of(f));
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return keys[a] < keys[b];
  });
  const auto last = std::unique(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return keys[a] == keys[b];
  });

  std::vector<fs::path> result;
  result.reserve(static_cast<std::size_t>(last - order.begin()));
  for (auto it = order.begin(); it != last; ++it) result.push_back(files[*it]);
  return result;
}

std::optional<fs::path> game_root_of(const fs::path& addon_file) {
  fs::path p = addon_file;
  for (int level = 0; level < 5; ++level) {
    if (!p.has_relative_path()) return std::nullopt;
    p = p.parent_path();
  }
  return p;
}

}  // namespace fh

// Addon file discovery: the addon's SavedVariables files under a game folder.
//
// The game roots are the game folder itself and each child folder of it that
// has a `WTF` folder; under each root, every account folder's
// WTF/Account/<account>/SavedVariables/Fernhollow.lua that is a file is
// found. The list is sorted component by component (names compared by their
// bytes) and holds no duplicates. Nothing is reported: every error on the
// way only leaves a candidate out.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace fh {

// The path exists and is a folder, links followed; any error counts as no.
bool is_folder(const std::filesystem::path& path);

std::vector<std::filesystem::path> find_saved_variables(const std::filesystem::path& game_folder);

// The game root of an addon file: the path without its last five components
// (file name, SavedVariables, account, Account, WTF); nullopt when the path
// has fewer levels.
std::optional<std::filesystem::path> game_root_of(const std::filesystem::path& addon_file);

}  // namespace fh

// Known folders: where the program keeps its per-user files on Linux.
//
// roaming_app_data() is the user's configuration folder: $XDG_CONFIG_HOME
// when it is set to an absolute path, else $HOME/.config when HOME is
// absolute, else an empty path, meaning that there is no such folder.
#pragma once

#include <filesystem>

namespace platform {

std::filesystem::path roaming_app_data();

}  // namespace platform

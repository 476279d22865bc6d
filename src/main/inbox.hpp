// The inbox file: what the site says the game should know, as the Lua file
// Interface/AddOns/Fernhollow/Inbox.lua that the addon reads at game launch.
//
// inbox_text is the whole file: a comment line, then "FernhollowInbox = "
// and the answer's Lua text ("{}" for an answer that is no JSON object) and
// a line feed. write_inbox writes it under the game root of every addon
// file whose root has the addon installed, only where the text differs, and
// stops at the first failed write with its error text.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "json/json.hpp"

namespace fh {

std::string inbox_text(const json::Value& answer);

base::Status write_inbox(const json::Value& answer,
                         const std::vector<std::filesystem::path>& files);

}  // namespace fh

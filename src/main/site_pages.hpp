// Opening pages of the site in the user's browser: the account page for no
// path, a full address ("http…") as it is, any other path after the site's
// origin. The hand-over's failures are ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace fh {

std::string site_page_address(std::optional<std::string_view> path);

void open_site_page(const shell::AppHandle& app, std::optional<std::string_view> path);

}  // namespace fh

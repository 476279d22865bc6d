// The embedded asset table as the page's origin serves it: a path is looked
// up as an absolute path ("index.html" is "/index.html") and its brotli data
// is unpacked.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "shell/context.hpp"

namespace shell {

// The unpacked bytes of the asset at `path`; an error when the table has no
// such path or its data does not unpack.
base::Result<std::string> load_asset(const Assets& assets, std::string_view path);

}  // namespace shell

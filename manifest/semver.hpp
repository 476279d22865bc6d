// Parses a semantic version text ("1.3.0", "2.0.0-rc.1+build.5").
#pragma once

#include <string_view>

#include "base/result.hpp"
#include "shell/context.hpp"

namespace fh {

// major.minor.patch in decimal without leading zeros, then an optional
// "-" pre-release and an optional "+" build part, each made of dot-separated
// identifiers of ASCII letters, digits and "-".
base::Result<shell::SemVer> parse_semver(std::string_view text);

}  // namespace fh

// The embedded asset table: one entry, "/index.html", the page compressed
// with brotli at build time; no script or style hashes.
#pragma once

#include "shell/context.hpp"

namespace fh {

shell::Assets embedded_assets();

}  // namespace fh

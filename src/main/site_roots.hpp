// The root certificate authorities the site client trusts, as PEM text:
// src/main/roots.pem, compiled into the program.
#pragma once

#include <string_view>

namespace fh {

std::string_view site_roots_pem();

}  // namespace fh

// The readers of the site's replies to an upload: the accepted record
// (`UploadOk`) of a 2xx body and the detail text of a refusal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/site.hpp"

namespace fh {

// An object with "id" (text), "created" (boolean) and "url" (text), each
// exactly once, other members skipped; or a list of exactly those three in
// that order. Anything else is nullopt.
std::optional<UploadOk> read_upload_ok(std::string_view body);

// The text member "detail" of a refusal's object (a repeated key holds its
// last value), or "upload refused"; no body also gives "upload refused".
std::string refusal_detail(const std::optional<std::string>& body);

}  // namespace fh

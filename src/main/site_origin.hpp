// The site's origin: one constant of the program. It does not follow the
// configurable API base; the account page, the not-linked note, the tray's
// site item and the inbox file's comment line all name this host.
#pragma once

#include <string_view>

namespace fh {

inline constexpr std::string_view kSiteHost = "fernhollow.gg";
inline constexpr std::string_view kSiteOrigin = "https://fernhollow.gg";

}  // namespace fh

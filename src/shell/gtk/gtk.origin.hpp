// The program's own origin, app://localhost/, where its embedded page lives.
// Only a page at this origin reaches the program's commands.
#pragma once

#include <string>
#include <string_view>

namespace shell::gtk {

inline constexpr char kAppScheme[] = "app";
inline constexpr char kAppHost[] = "localhost";

// Whether `uri` is on the own origin: scheme app, host localhost, no port and
// no user part. False for null and for anything that does not parse.
bool is_own_origin(const char* uri);

// The address of a page given relative to the own origin ("index.html").
std::string own_origin_url(std::string_view relative);

}  // namespace shell::gtk

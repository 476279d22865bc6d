// The addresses of the site exchange: a request's address below the API base,
// and an address read as a request is sent to it (normalised, with any user
// name and password taken out).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fh {

// ASCII case folding, as schemes, hosts and header names are compared.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `api_url` without its trailing "/"s, then `path`.
std::string request_address(std::string_view api_url, std::string_view path);

// An address as a request is sent to it: normalised, without credentials.
struct Target {
  std::string url;     // what is requested and what error texts name
  std::string origin;  // scheme, host and port, for the credential rule on redirects
  std::string scheme;
  std::optional<std::string> user;  // percent-decoded
  std::optional<std::string> password;
};

enum class TargetFault { unparsable, unusable };

struct ParsedTarget {
  std::optional<Target> target;
  TargetFault fault = TargetFault::unparsable;
  std::string url;  // the normalised address, when it parsed
};

// Reads an absolute address. Without a target: `unparsable` when it is no
// address at all, `unusable` (with `url` set) when it has no host, its
// scheme is neither http nor https, or its normalised text reads again as
// another address.
ParsedTarget parse_target(std::string_view address);

}  // namespace fh

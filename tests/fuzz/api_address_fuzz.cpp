// Reads arbitrary bytes as the API base. The request address must be the
// base without its trailing "/"s and the path; a usable address must come
// out without credentials (no "@" in its authority) and, when it reads
// again, give itself, the same origin and no user name or password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/site_address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view base(reinterpret_cast<const char*>(data), size);
  constexpr std::string_view path = "/chronicle/upload/";
  const std::string address = fh::request_address(base, path);
  const std::string_view kept = std::string_view(address).substr(0, address.size() - path.size());
  if (!address.ends_with(path) || kept.ends_with('/') || !base.starts_with(kept)) std::abort();
  if (base.substr(kept.size()).find_first_not_of('/') != std::string_view::npos) std::abort();

  const fh::ParsedTarget parsed = fh::parse_target(address);
  if (!parsed.target) {
    if (parsed.fault == fh::TargetFault::unusable && parsed.url.empty()) std::abort();
    return 0;
  }
  const fh::Target& target = *parsed.target;
  if (target.url != parsed.url) std::abort();
  if (target.scheme != "http" && target.scheme != "https") std::abort();
  if (!target.origin.starts_with(target.scheme + "://")) std::abort();

  const std::size_t host = target.url.find("://") + 3;
  const std::size_t authority_end = target.url.find_first_of("/?#", host);
  if (target.url.substr(host, authority_end - host).find('@') != std::string::npos) std::abort();

  const fh::ParsedTarget again = fh::parse_target(target.url);
  if (!again.target) std::abort();
  if (again.target->url != target.url || again.target->origin != target.origin) std::abort();
  if (again.target->user || again.target->password) std::abort();
  return 0;
}

// For tests only: a site client that also trusts a test authority and has
// shorter time limits. The program itself never includes this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "main/site.hpp"

namespace fh {

struct SiteTestSeam {
  std::string extra_root_pem;  // appended to the built-in roots
  std::chrono::milliseconds head_limit{std::chrono::seconds(90)};
  std::chrono::milliseconds body_limit{std::chrono::seconds(90)};
};

base::Result<SiteClient> build_site_client_for_tests(SiteTestSeam seam);

// The body bytes that the client took in over its last transfer, by
// libcurl's own count.
std::uint64_t body_bytes_taken_in(SiteClient& client);

}  // namespace fh

// The site's programming interface: one HTTP client per scan pass, the
// upload of one play session and the inbox request. Every call blocks until
// its outcome is known and returns a value or one error text made of a fixed
// prefix and a reason. A reply body is read up to a size limit far above any
// real answer, and redirects never lead from https to plain http.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "json/json.hpp"

namespace fh {

// The site's record of an accepted upload.
struct UploadOk {
  std::string id;
  bool created = false;
  std::string url;

  friend bool operator==(const UploadOk&, const UploadOk&) = default;
};

// The HTTP client of one scan pass. It keeps its connections open between
// the requests of the pass and closes them when it is destroyed.
class SiteClient {
 public:
  struct Impl;  // defined by the site module
  explicit SiteClient(std::unique_ptr<Impl> impl);
  SiteClient(SiteClient&&) noexcept;
  SiteClient& operator=(SiteClient&&) noexcept;
  ~SiteClient();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Sets up libcurl's global state, and the TLS library's under it, once for
// the process; later calls give the first one's outcome. The program calls
// it on its main thread before it starts any thread of its own, since that
// set-up is not safe beside other threads; a client made later only looks
// the outcome up.
base::Status init_site_library();

// A client with the program's fixed settings (user agent, HTTP/1.1, TLS 1.2+
// against the built-in roots only, time limits, proxies from the environment).
base::Result<SiteClient> build_site_client();

// Sends one session (`session_text`, one JSON value) for the link code
// `code` to `api_url` + "/chronicle/upload/".
base::Result<UploadOk> upload_session(SiteClient& client, std::string_view api_url,
                                      std::string_view code, std::string_view session_text);

// Asks `api_url` + "/chronicle/inbox/" for the inbox of `codes` and returns
// the site's answer unchanged.
base::Result<json::Value> fetch_inbox(SiteClient& client, std::string_view api_url,
                                      const std::vector<std::string>& codes);

}  // namespace fh

#include "main/site_address.hpp"

#include <curl/curl.h>

#include <memory>
#include <utility>

namespace fh {
namespace {

struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

// One part of a parsed address, or nothing when the address lacks it.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = ascii_lower(c);
  return s;
}

// One reading of `address` by libcurl, normalised.
ParsedTarget read_target(std::string_view address) {
  ParsedTarget out;
  if (address.find('\0') != std::string_view::npos) return out;
  UrlHandle url(curl_url());
  if (!url) return out;
  const std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return out;
  }
  Target t;
  t.user = url_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  t.password = url_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_OPTIONS, nullptr, 0);

  const std::optional<std::string> host = url_part(url.get(), CURLUPART_HOST);
  if (host) curl_url_set(url.get(), CURLUPART_HOST, lower(*host).c_str(), 0);
  const std::optional<std::string> normal = url_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!normal) return out;
  out.url = *normal;
  out.fault = TargetFault::unusable;

  t.scheme = lower(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  if ((t.scheme != "http" && t.scheme != "https") || !host || host->empty()) return out;
  t.url = *normal;
  t.origin = t.scheme + "://" + lower(*host) + ":" +
             url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  out.target = std::move(t);
  return out;
}

}  // namespace

std::string request_address(std::string_view api_url, std::string_view path) {
  while (!api_url.empty() && api_url.back() == '/') api_url.remove_suffix(1);
  std::string address(api_url);
  address += path;
  return address;
}

ParsedTarget parse_target(std::string_view address) {
  ParsedTarget out = read_target(address);
  // libcurl decodes a percent-escaped host after it has read it, so the
  // normalised text may read again as another host ("%39" gives "9", which
  // is "0.0.0.9") or as none (an escaped control byte). A request would not
  // go where the address says: unusable.
  if (out.target && read_target(out.url).url != out.url) out.target.reset();
  return out;
}

}  // namespace fh

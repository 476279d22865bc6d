// The site exchange over libcurl. One easy handle per client, run through
// a multi handle of its own that keeps the open connections between the
// requests of the client; each request (and each redirect of it) is one
// transfer on that handle. Redirects are followed here rather than by
// libcurl, so that the method rules, the redirect limit, the proxy choice of
// every hop and the time limit across hops are all in one place.
#include "main/site.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <utility>

#include "main/site_address.hpp"
#include "main/site_replies.hpp"
#include "main/site_roots.hpp"
#include "main/site_test_seam.hpp"

namespace fh {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUserAgent = "FernhollowCompanion/1.3.0";
constexpr std::chrono::milliseconds kHeadLimit = std::chrono::seconds(90);
constexpr std::chrono::milliseconds kBodyLimit = std::chrono::seconds(90);
constexpr int kMaxRedirects = 10;
// Reply bodies are read up to these sizes, far above any real answer (an
// upload answer is a few hundred bytes, an inbox a few megabytes); a longer
// body counts as one that cannot be read in full.
constexpr std::size_t kUploadReplyLimit = std::size_t{1} << 20;
constexpr std::size_t kInboxReplyLimit = std::size_t{64} << 20;
// TLS 1.2 at least, up to the newest the TLS library offers (1.3).
constexpr long kTlsVersions = static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
                              static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);

constexpr std::string_view kUploadPath = "/chronicle/upload/";
constexpr std::string_view kInboxPath = "/chronicle/inbox/";
constexpr std::string_view kBodyUnreadable = "error decoding response body";

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiCleanup {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct ListCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, ListCleanup>;

}  // namespace

struct SiteClient::Impl {
  std::string roots;  // PEM text handed to libcurl without a copy; outlives `handle`
  std::chrono::milliseconds head_limit = kHeadLimit;
  std::chrono::milliseconds body_limit = kBodyLimit;
  std::unique_ptr<CURLM, MultiCleanup> multi;  // holds the connections
  std::unique_ptr<CURL, EasyCleanup> handle;   // never left in `multi` between transfers
};

SiteClient::SiteClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SiteClient::SiteClient(SiteClient&&) noexcept = default;
SiteClient& SiteClient::operator=(SiteClient&&) noexcept = default;
SiteClient::~SiteClient() = default;

namespace {

// ---- proxies ---------------------------------------------------------------

std::string env_value(const char* upper, const char* lower_name) {
  for (const char* name : {upper, lower_name}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts reached directly
};

ProxyChoice proxy_for(std::string_view scheme) {
  if (std::getenv("REQUEST_METHOD") != nullptr) return {};
  ProxyChoice choice;
  choice.proxy = scheme == "https" ? env_value("HTTPS_PROXY", "https_proxy")
                                   : env_value("HTTP_PROXY", "http_proxy");
  if (choice.proxy.empty()) choice.proxy = env_value("ALL_PROXY", "all_proxy");
  if (!choice.proxy.empty()) choice.no_proxy = env_value("NO_PROXY", "no_proxy");
  return choice;
}

// ---- one transfer ----------------------------------------------------------

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// What the callbacks of one transfer share.
struct Transfer {
  Clock::time_point head_deadline;
  std::chrono::milliseconds body_limit{};
  std::size_t body_size_limit = 0;
  bool only_success_body = false;  // stop after the head of a reply outside 2xx

  long status = 0;
  bool location = false;
  bool head_done = false;  // the final reply's head is in; its body is being read
  Clock::time_point body_deadline;
  std::string body;
};

long status_of(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  long status = 0;
  for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + (line[i] - '0');
  }
  return status;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (t.head_done) return length;  // trailers of a chunked body
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    t.status = status_of(line);
    t.location = false;
  } else if (starts_with_nocase(line, "location:")) {
    t.location = true;
  } else if (line == "\r\n" || line == "\n") {
    if (t.status >= 100 && t.status <= 199) return length;  // an interim reply
    if (is_redirect(t.status) && t.location) return length;  // the next hop counts as head
    t.head_done = true;
    t.body_deadline = Clock::now() + t.body_limit;
    if (t.only_success_body && !is_success(t.status)) return 0;  // ends the transfer here
  }
  return length;
}

// Keeps the final reply's body, up to its size limit: past it the transfer
// ends here. The body of a redirect that is followed is dropped.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (!t.head_done) return length;
  if (length > t.body_size_limit - t.body.size()) return 0;
  t.body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& t = *static_cast<const Transfer*>(user);
  const Clock::time_point now = Clock::now();
  return (t.head_done ? now >= t.body_deadline : now >= t.head_deadline) ? 1 : 0;
}

// Sets `option` and remembers the first failure.
template <class T>
void set(CURL* h, CURLoption option, T value, CURLcode& result) {
  if (result == CURLE_OK) result = curl_easy_setopt(h, option, value);
}

// The settings every request of the client has.
CURLcode apply_fixed_settings(SiteClient::Impl& c) {
  CURL* h = c.handle.get();
  curl_blob roots{c.roots.data(), c.roots.size(), CURL_BLOB_NOCOPY};
  CURLcode r = CURLE_OK;
  set(h, CURLOPT_NOSIGNAL, 1L, r);
  set(h, CURLOPT_USERAGENT, kUserAgent, r);
  set(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1), r);
  set(h, CURLOPT_PROTOCOLS_STR, "http,https", r);
  set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", r);
  set(h, CURLOPT_FOLLOWLOCATION, 0L, r);
  set(h, CURLOPT_SSLVERSION, kTlsVersions, r);
  set(h, CURLOPT_SSL_VERIFYPEER, 1L, r);
  set(h, CURLOPT_SSL_VERIFYHOST, 2L, r);
  set(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr), r);
  set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr), r);
  set(h, CURLOPT_CAINFO_BLOB, &roots, r);
  set(h, CURLOPT_PROXY_SSLVERSION, kTlsVersions, r);
  set(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L, r);
  set(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L, r);
  set(h, CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr), r);
  set(h, CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr), r);
  set(h, CURLOPT_PROXY_CAINFO_BLOB, &roots, r);
  set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, r);
  set(h, CURLOPT_PROXY, "", r);  // also keeps libcurl from reading the environment itself
  set(h, CURLOPT_NOPROXY, "", r);
  return r;
}

struct Hop {
  const Target* target = nullptr;
  const std::string* body = nullptr;  // null: a GET
  bool credentials = false;
  Clock::time_point head_deadline;
  std::size_t body_size_limit = 0;
  bool only_success_body = false;
};

struct HopOutcome {
  CURLcode code = CURLE_OK;
  Transfer transfer;
  std::optional<std::string> redirect_url;
};

// Runs the transfer set up on the client's easy handle. The time limits are
// checked in on_progress; the wait here never outlasts the nearest deadline,
// so a limit ends a transfer within milliseconds of passing.
CURLcode run(SiteClient::Impl& c, const Transfer& t) {
  CURLM* multi = c.multi.get();
  CURL* h = c.handle.get();
  if (curl_multi_add_handle(multi, h) != CURLM_OK) return CURLE_FAILED_INIT;
  std::optional<CURLcode> result;
  while (!result) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
    if (result || running == 0) break;
    const Clock::time_point deadline = t.head_done ? t.body_deadline : t.head_deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const long wait_ms = std::clamp<long>(static_cast<long>(left.count()) + 1, 1, 1000);
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr) != CURLM_OK) break;
  }
  curl_multi_remove_handle(multi, h);
  return result.value_or(CURLE_FAILED_INIT);
}

HopOutcome perform(SiteClient::Impl& c, const Hop& hop) {
  HopOutcome out;
  Transfer& t = out.transfer;
  t.head_deadline = hop.head_deadline;
  t.body_limit = c.body_limit;
  t.body_size_limit = hop.body_size_limit;
  t.only_success_body = hop.only_success_body;

  CURL* h = c.handle.get();
  curl_easy_reset(h);  // the connections stay in the multi handle
  CURLcode r = apply_fixed_settings(c);

  const ProxyChoice proxy = proxy_for(hop.target->scheme);
  set(h, CURLOPT_PROXY, proxy.proxy.c_str(), r);
  set(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str(), r);
  set(h, CURLOPT_URL, hop.target->url.c_str(), r);
  if (hop.credentials) {
    set(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC), r);
    set(h, CURLOPT_USERNAME, hop.target->user.value_or("").c_str(), r);
    set(h, CURLOPT_PASSWORD, hop.target->password.value_or("").c_str(), r);
  }

  HeaderList headers;
  auto add_header = [&headers](const char* line) {
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  bool headers_ok = add_header("accept: */*");
  if (hop.body != nullptr) {
    headers_ok = headers_ok && add_header("content-type: application/json") && add_header("Expect:");
    set(h, CURLOPT_POST, 1L, r);
    set(h, CURLOPT_POSTFIELDS, hop.body->data(), r);
    set(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body->size()), r);
  } else {
    set(h, CURLOPT_HTTPGET, 1L, r);
  }
  if (!headers_ok && r == CURLE_OK) r = CURLE_OUT_OF_MEMORY;
  set(h, CURLOPT_HTTPHEADER, headers.get(), r);

  set(h, CURLOPT_HEADERFUNCTION, &on_header, r);
  set(h, CURLOPT_HEADERDATA, static_cast<void*>(&t), r);
  set(h, CURLOPT_WRITEFUNCTION, &on_body, r);
  set(h, CURLOPT_WRITEDATA, static_cast<void*>(&t), r);
  set(h, CURLOPT_XFERINFOFUNCTION, &on_progress, r);
  set(h, CURLOPT_XFERINFODATA, static_cast<void*>(&t), r);
  set(h, CURLOPT_NOPROGRESS, 0L, r);

  // libcurl's own limits as a backstop for phases without progress calls;
  // neither ends a transfer before the deadlines above do.
  const auto head_left = std::chrono::duration_cast<std::chrono::milliseconds>(hop.head_deadline - Clock::now());
  const long connect_ms = std::max<long>(1, static_cast<long>(head_left.count()));
  set(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms, r);
  set(h, CURLOPT_TIMEOUT_MS, connect_ms + static_cast<long>(c.body_limit.count()), r);

  out.code = r != CURLE_OK ? r : run(c, t);
  if (out.code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    t.status = status;
    char* next = nullptr;
    if (is_redirect(status) && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK &&
        next != nullptr) {
      out.redirect_url = next;
    }
  }
  // The header list and the callbacks' data die here; the next transfer
  // starts with curl_easy_reset before anything is sent.
  return out;
}

// ---- one request with its redirects ------------------------------------------

struct Reply {
  long status = 0;
  std::optional<std::string> body;  // none: the body could not be read in full
};

std::string for_url(std::string_view reason, std::string_view url) {
  std::string text(reason);
  text += " for url (";
  text += url;
  text += ")";
  return text;
}

// Sends `body` as a POST to `address` and follows redirects; a reply body
// longer than `body_size_limit` is not read. The error is the client's
// reason (without "could not reach the site: ").
base::Result<Reply> exchange(SiteClient::Impl& c, std::string_view address, const std::string& body,
                             bool only_success_body, std::size_t body_size_limit) {
  const ParsedTarget first = parse_target(address);
  if (!first.target) {
    if (first.fault == TargetFault::unparsable) return base::error("builder error");
    return base::error(for_url("builder error", first.url));
  }
  const std::string& shown = first.target->url;
  const Clock::time_point head_deadline = Clock::now() + c.head_limit;

  Target current = *first.target;
  bool send_body = true;
  bool credentials = current.user.has_value() || current.password.has_value();
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.target = &current;
    hop.body = send_body ? &body : nullptr;
    hop.credentials = credentials;
    hop.head_deadline = head_deadline;
    hop.body_size_limit = body_size_limit;
    hop.only_success_body = only_success_body;
    HopOutcome outcome = perform(c, hop);
    Transfer& t = outcome.transfer;

    if (outcome.code != CURLE_OK) {
      if (!t.head_done) return base::error(for_url("error sending request", shown));
      return Reply{t.status, std::nullopt};
    }
    if (!outcome.redirect_url) return Reply{t.status, std::move(t.body)};

    if (redirects == kMaxRedirects) return base::error(for_url("error following redirect", shown));
    ParsedTarget next = parse_target(*outcome.redirect_url);
    if (!next.target) return base::error(for_url("error following redirect", shown));
    // What was asked over TLS is never sent again in the clear.
    if (current.scheme == "https" && next.target->scheme == "http") {
      return base::error(for_url("error following redirect", shown));
    }
    if (t.status == 301 || t.status == 302 || t.status == 303) send_body = false;
    // Credentials go only to the origin they were written for.
    credentials = credentials && next.target->origin == current.origin;
    next.target->user = current.user;
    next.target->password = current.password;
    current = std::move(*next.target);
  }
}

base::Result<SiteClient> make_client(std::string roots, std::chrono::milliseconds head_limit,
                                     std::chrono::milliseconds body_limit) {
  if (base::Status global = init_site_library(); !global) return base::Error{global.error()};
  auto impl = std::make_unique<SiteClient::Impl>();
  impl->roots = std::move(roots);
  impl->head_limit = head_limit;
  impl->body_limit = body_limit;
  impl->multi.reset(curl_multi_init());
  impl->handle.reset(curl_easy_init());
  if (!impl->multi || !impl->handle) return base::error("could not build the HTTP client: out of memory");
  if (const CURLcode r = apply_fixed_settings(*impl); r != CURLE_OK) {
    return base::error(std::string("could not build the HTTP client: ") + curl_easy_strerror(r));
  }
  return SiteClient(std::move(impl));
}

}  // namespace

base::Status init_site_library() {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global != CURLE_OK) {
    return base::error(std::string("could not build the HTTP client: ") + curl_easy_strerror(global));
  }
  return {};
}

base::Result<SiteClient> build_site_client() {
  return make_client(std::string(site_roots_pem()), kHeadLimit, kBodyLimit);
}

base::Result<SiteClient> build_site_client_for_tests(SiteTestSeam seam) {
  std::string roots(site_roots_pem());
  roots += '\n';
  roots += seam.extra_root_pem;
  return make_client(std::move(roots), seam.head_limit, seam.body_limit);
}

std::uint64_t body_bytes_taken_in(SiteClient& client) {
  curl_off_t size = 0;
  if (curl_easy_getinfo(client.impl().handle.get(), CURLINFO_SIZE_DOWNLOAD_T, &size) != CURLE_OK) return 0;
  return size > 0 ? static_cast<std::uint64_t>(size) : 0;
}

base::Result<UploadOk> upload_session(SiteClient& client, std::string_view api_url,
                                      std::string_view code, std::string_view session_text) {
  base::Result<json::Value> session = json::parse(session_text);
  if (!session) return base::error("the session is not valid JSON: " + session.error());

  json::Object request;
  request.emplace_back("code", json::Value(std::string(code)));
  request.emplace_back("session", std::move(*session));
  const std::string body = json::write_canonical(json::Value(std::move(request)));

  base::Result<Reply> reply =
      exchange(client.impl(), request_address(api_url, kUploadPath), body, false, kUploadReplyLimit);
  if (!reply) return base::error("could not reach the site: " + reply.error());
  if (!is_success(reply->status)) {
    return base::error(std::to_string(reply->status) + ": " + refusal_detail(reply->body));
  }
  std::optional<UploadOk> ok;
  if (reply->body) ok = read_upload_ok(*reply->body);
  if (!ok) return base::error("odd answer from the site: " + std::string(kBodyUnreadable));
  return std::move(*ok);
}

base::Result<json::Value> fetch_inbox(SiteClient& client, std::string_view api_url,
                                      const std::vector<std::string>& codes) {
  json::Array list;
  list.reserve(codes.size());
  for (const std::string& code : codes) list.emplace_back(code);
  json::Object request;
  request.emplace_back("codes", json::Value(std::move(list)));
  const std::string body = json::write_canonical(json::Value(std::move(request)));

  base::Result<Reply> reply =
      exchange(client.impl(), request_address(api_url, kInboxPath), body, true, kInboxReplyLimit);
  if (!reply) return base::error("could not reach the site: " + reply.error());
  if (!is_success(reply->status)) return base::error("inbox: " + std::to_string(reply->status));
  if (reply->body) {
    base::Result<json::Value> value = json::parse(*reply->body);
    if (value) return std::move(*value);
  }
  return base::error("odd inbox answer: " + std::string(kBodyUnreadable));
}

}  // namespace fh

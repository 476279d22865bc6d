// The site exchange against the fake site on 127.0.0.1.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fake_site.hpp"
#include "support/scoped_env.hpp"
#include "main/site.hpp"
#include "main/site_roots.hpp"
#include "main/site_test_seam.hpp"

namespace fh {
namespace {

using test::Answer;
using test::ScopedEnv;
using test::FakeSite;
using test::RecordedRequest;
using test::TestAuthority;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kUpload = "/chronicle/upload/";
constexpr const char* kInbox = "/chronicle/inbox/";
// Limits for the requests over TLS that are meant to succeed: generous, since
// a handshake under a sanitizer on a loaded machine can take seconds.
constexpr std::chrono::seconds kTlsLimit{30};
constexpr const char* kGoodUpload = R"({"id":"s-1","created":true,"url":"https://fernhollow.gg/s/1"})";

// Every test starts from an environment without proxy settings.
class SiteTest : public ::testing::Test {
 protected:
  static std::vector<const char*> proxy_names() {
    return {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "http_proxy", "HTTPS_PROXY",
            "https_proxy", "NO_PROXY", "no_proxy", "REQUEST_METHOD"};
  }
  void SetUp() override {
    for (const char* name : proxy_names()) env_.push_back(std::make_unique<ScopedEnv>(name, nullptr));
    site_ = FakeSite::start();
  }
  void TearDown() override {
    site_.reset();
    env_.clear();
  }

  SiteClient client() {
    base::Result<SiteClient> c = build_site_client();
    EXPECT_TRUE(c.ok()) << c.error();
    return std::move(c).value();
  }
  std::string base() const { return site_->origin(); }

  // Uploads `session` with the code "C0DE" and returns the recorded request.
  RecordedRequest sent_upload(std::string_view session) {
    site_->answer(kUpload, 201, kGoodUpload);
    SiteClient c = client();
    base::Result<UploadOk> ok = upload_session(c, base(), "C0DE", session);
    EXPECT_TRUE(ok.ok()) << ok.error();
    const auto requests = site_->requests();
    return requests.empty() ? RecordedRequest{} : requests.back();
  }

  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<FakeSite> site_;
};

// ---- addresses ---------------------------------------------------------------

TEST_F(SiteTest, TrailingSlashesOfTheBaseAreAllRemoved) {
  site_->answer("/api/chronicle/upload/", 201, kGoodUpload);
  site_->answer("/api/chronicle/inbox/", 200, "{}");
  SiteClient c = client();
  for (const std::string suffix : {"", "/", "///"}) {
    ASSERT_TRUE(upload_session(c, site_->url("/api") + suffix, "C", "{}").ok()) << suffix;
    ASSERT_TRUE(fetch_inbox(c, site_->url("/api") + suffix, {"C"}).ok()) << suffix;
  }
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 6u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].target, i % 2 == 0 ? "/api/chronicle/upload/" : "/api/chronicle/inbox/");
    EXPECT_EQ(requests[i].method, "POST");
  }
}

TEST_F(SiteTest, OneClientReusesItsConnection) {
  site_->answer(kUpload, 201, kGoodUpload);
  SiteClient c = client();
  ASSERT_TRUE(upload_session(c, base(), "C", "1").ok());
  ASSERT_TRUE(upload_session(c, base(), "C", "2").ok());
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
}

// ---- what is sent ------------------------------------------------------------------

TEST_F(SiteTest, UploadRequestHeadersAndBody) {
  // Over a MiB: libcurl asks for "100-continue" for such a body unless told not to.
  const std::string long_text(1100 * 1024, 'x');
  const RecordedRequest r = sent_upload(R"({"b":1,"a":[true,null,"x/\u00e9"],"c":")" + long_text + "\"}");
  EXPECT_EQ(r.body, R"({"code":"C0DE","session":{"a":[true,null,"x/é"],"b":1,"c":")" + long_text + "\"}}");
  ASSERT_NE(r.header("user-agent"), nullptr);
  EXPECT_EQ(*r.header("user-agent"), "FernhollowCompanion/1.3.0");
  ASSERT_NE(r.header("accept"), nullptr);
  EXPECT_EQ(*r.header("accept"), "*/*");
  EXPECT_EQ(r.header_count("accept"), 1u);
  ASSERT_NE(r.header("content-type"), nullptr);
  EXPECT_EQ(*r.header("content-type"), "application/json");
  ASSERT_NE(r.header("content-length"), nullptr);
  EXPECT_EQ(*r.header("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.header("accept-encoding"), nullptr);
  EXPECT_EQ(r.header("expect"), nullptr);
  EXPECT_EQ(r.header("transfer-encoding"), nullptr);
  EXPECT_EQ(r.header("authorization"), nullptr);
}

TEST_F(SiteTest, SessionIsWrittenAnew) {
  struct Case {
    const char* session;
    const char* sent;
  };
  const Case cases[] = {
      {"2.50", "2.5"},
      {"1e2", "100.0"},
      {"0.0", "0.0"},
      {"1e16", "1e+16"},
      {"0.000001", "1e-6"},
      {"12345678901234567890", "12345678901234567890"},
      {"-42", "-42"},
      {" \t\r\n{ \"k\" : 1 }\n", R"({"k":1})"},
      {R"({"k":1,"k":2})", R"({"k":2})"},
      {R"({"ab":1,"a":2,"b":{"y":0,"x":0}})", R"({"a":2,"ab":1,"b":{"x":0,"y":0}})"},
      {R"("tab\tquote\"ctl\u0001")", R"("tab\tquote\"ctl\u0001")"},
  };
  for (const Case& c : cases) {
    const RecordedRequest r = sent_upload(c.session);
    EXPECT_EQ(r.body, std::string(R"({"code":"C0DE","session":)") + c.sent + "}") << c.session;
  }
}

TEST_F(SiteTest, InboxRequestBody) {
  site_->answer(kInbox, 200, "{}");
  SiteClient c = client();
  ASSERT_TRUE(fetch_inbox(c, base(), {"B", "", "a\"b"}).ok());
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"codes":["B","","a\"b"]})");
  EXPECT_EQ(*requests[0].header("content-type"), "application/json");
  EXPECT_EQ(*requests[0].header("user-agent"), "FernhollowCompanion/1.3.0");
}

TEST_F(SiteTest, SessionThatIsNotOneJsonValueSendsNothing) {
  SiteClient c = client();
  base::Result<UploadOk> unfinished = upload_session(c, base(), "C", "{\"a\": [1, 2");
  ASSERT_FALSE(unfinished.ok());
  EXPECT_THAT(unfinished.error(),
              MatchesRegex("the session is not valid JSON: EOF while parsing .* at line [0-9]+ column [0-9]+"));
  base::Result<UploadOk> trailing = upload_session(c, base(), "C", "{} x");
  ASSERT_FALSE(trailing.ok());
  EXPECT_THAT(trailing.error(), StartsWith("the session is not valid JSON: trailing characters at line 1"));
  EXPECT_FALSE(upload_session(c, base(), "C", "").ok());
  EXPECT_EQ(site_->request_count(), 0u);
}

// ---- reading the upload's answer -------------------------------------------------------

TEST_F(SiteTest, UploadAnswers) {
  struct Case {
    int status;
    const char* body;
    std::optional<UploadOk> ok;  // or the error below
    const char* error;
  };
  const std::string odd = "odd answer from the site: error decoding response body";
  const Case cases[] = {
      {201, R"({"x":{"deep":[1]},"id":"a","created":false,"url":"u","more":null})", UploadOk{"a", false, "u"}, ""},
      {200, R"(["a",true,"u"])", UploadOk{"a", true, "u"}, ""},
      {200, " \n[\"a\",true,\"u\"]\r\n", UploadOk{"a", true, "u"}, ""},
      {200, R"({"id":7,"created":true,"url":"u"})", std::nullopt, odd.c_str()},
      {200, R"({"id":"a","url":"u"})", std::nullopt, odd.c_str()},
      {200, R"({"id":"a","created":null,"url":"u"})", std::nullopt, odd.c_str()},
      {200, R"({"id":"a","id":"b","created":true,"url":"u"})", std::nullopt, odd.c_str()},
      {200, R"(["a",true])", std::nullopt, odd.c_str()},
      {200, R"(["a",true,"u",1])", std::nullopt, odd.c_str()},
      {200, R"("a")", std::nullopt, odd.c_str()},
      {200, R"({"id":"a","created":true,"url":"u"} x)", std::nullopt, odd.c_str()},
      {200, "", std::nullopt, odd.c_str()},
      {409, R"({"detail":"already stored"})", std::nullopt, "409: already stored"},
      {500, "<html><body>Internal Server Error</body></html>", std::nullopt, "500: upload refused"},
      {400, R"({"detail":["code","missing"]})", std::nullopt, "400: upload refused"},
      {404, R"({"detail":""})", std::nullopt, "404: "},
      {403, "", std::nullopt, "403: upload refused"},
      {422, R"(["detail"])", std::nullopt, "422: upload refused"},
  };
  SiteClient c = client();
  for (const Case& k : cases) {
    site_->answer(kUpload, k.status, k.body);
    base::Result<UploadOk> got = upload_session(c, base(), "C", "{}");
    if (k.ok) {
      ASSERT_TRUE(got.ok()) << k.body << ": " << got.error();
      EXPECT_EQ(*got, *k.ok) << k.body;
    } else {
      ASSERT_FALSE(got.ok()) << k.body;
      EXPECT_EQ(got.error(), k.error) << k.status << " " << k.body;
    }
  }
}

// ---- reading the inbox answer ------------------------------------------------------------

TEST_F(SiteTest, InboxAnswers) {
  struct Case {
    int status;
    const char* body;
    std::optional<json::Value> value;
    const char* error;
  };
  const char* odd = "odd inbox answer: error decoding response body";
  const Case cases[] = {
      {200, "null", json::Value(nullptr), ""},
      {200, "[1,\"a\"]", json::Value(json::Array{json::Value(std::uint64_t{1}), json::Value("a")}), ""},
      {200, "3.5", json::Value(3.5), ""},
      {200, R"({"b":1,"a":2})",
       json::Value(json::Object{{"b", json::Value(std::uint64_t{1})}, {"a", json::Value(std::uint64_t{2})}}), ""},
      {200, "<html>", std::nullopt, odd},
      {200, "", std::nullopt, odd},
      {503, "{}", std::nullopt, "inbox: 503"},
      {404, "not json", std::nullopt, "inbox: 404"},
  };
  SiteClient c = client();
  for (const Case& k : cases) {
    site_->answer(kInbox, k.status, k.body);
    base::Result<json::Value> got = fetch_inbox(c, base(), {"C"});
    if (k.value) {
      ASSERT_TRUE(got.ok()) << k.body << ": " << got.error();
      EXPECT_EQ(*got, *k.value) << k.body;
    } else {
      ASSERT_FALSE(got.ok()) << k.body;
      EXPECT_EQ(got.error(), k.error) << k.body;
    }
  }
}

// ---- failures on the way -------------------------------------------------------------------

TEST_F(SiteTest, BaseThatIsNoUsableAddress) {
  struct Case {
    std::string base;
    std::string reason;
  };
  const Case cases[] = {
      {"not an address", "builder error"},
      {"", "builder error"},
      {"127.0.0.1:8000/api", "builder error"},
      {"ftp://127.0.0.1/api", "builder error for url (ftp://127.0.0.1/api/chronicle/upload/)"},
      {"file:///api", "builder error for url (file:///api/chronicle/upload/)"},
      {"FTP://User:Pw@EXAMPLE.com:21/Api", "builder error for url (ftp://example.com/Api/chronicle/upload/)"},
      // A host that libcurl reads as another one when it reads it again ("0.0.0.9").
      {"http://%39/api", "builder error for url (http://9/api/chronicle/upload/)"},
  };
  SiteClient c = client();
  for (const Case& k : cases) {
    base::Result<UploadOk> up = upload_session(c, k.base, "C", "{}");
    ASSERT_FALSE(up.ok()) << k.base;
    EXPECT_EQ(up.error(), "could not reach the site: " + k.reason) << k.base;
    base::Result<json::Value> in = fetch_inbox(c, k.base, {"C"});
    ASSERT_FALSE(in.ok()) << k.base;
    std::string inbox_reason = k.reason;
    if (auto at = inbox_reason.find("upload"); at != std::string::npos) inbox_reason.replace(at, 6, "inbox");
    EXPECT_EQ(in.error(), "could not reach the site: " + inbox_reason) << k.base;
  }
  EXPECT_EQ(site_->request_count(), 0u);
}

TEST_F(SiteTest, ClosedPortNamesTheNormalisedAddress) {
  const int port = site_->port();
  site_.reset();  // nothing listens there now
  SiteClient c = client();
  const std::string closed = "HTTP://127.0.0.1:" + std::to_string(port) + "/Api//";
  const std::string shown = "http://127.0.0.1:" + std::to_string(port) + "/Api/chronicle/";

  base::Result<UploadOk> up = upload_session(c, closed, "C", "{}");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "could not reach the site: error sending request for url (" + shown + "upload/)");
  base::Result<json::Value> in = fetch_inbox(c, closed, {"C"});
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error(), "could not reach the site: error sending request for url (" + shown + "inbox/)");
}

TEST_F(SiteTest, DefaultPortIsLeftOutOfTheAddress) {
  // The proxy is a closed port, so nothing is sent to port 80 itself.
  const int port = site_->port();
  site_.reset();
  ScopedEnv proxy("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(port)).c_str());
  SiteClient c = client();
  base::Result<UploadOk> up = upload_session(c, "http://127.0.0.1:80/api", "C", "{}");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "could not reach the site: error sending request for url (http://127.0.0.1/api/chronicle/upload/)");
}

// ---- redirects ----------------------------------------------------------------------------------

TEST_F(SiteTest, SeeOtherStatusesRepeatAsGetWithoutBody) {
  for (int status : {301, 302, 303}) {
    site_ = FakeSite::start();
    site_->redirect_chain(kUpload, 1, status, "/elsewhere");
    site_->answer("/elsewhere", 200, kGoodUpload);
    SiteClient c = client();
    base::Result<UploadOk> up = upload_session(c, site_->url("/"), "C", "{}");
    ASSERT_TRUE(up.ok()) << status << ": " << up.error();
    const auto requests = site_->requests();
    ASSERT_EQ(requests.size(), 2u) << status;
    EXPECT_EQ(requests[1].method, "GET") << status;
    EXPECT_EQ(requests[1].path, "/elsewhere");
    EXPECT_EQ(requests[1].body, "");
    EXPECT_EQ(requests[1].header("content-type"), nullptr) << status;
    EXPECT_EQ(*requests[1].header("user-agent"), "FernhollowCompanion/1.3.0");
  }
}

TEST_F(SiteTest, TemporaryAndPermanentRedirectsRepeatWithBody) {
  for (int status : {307, 308}) {
    site_ = FakeSite::start();
    site_->redirect_chain(kUpload, 2, status, "/elsewhere");
    site_->answer("/elsewhere", 409, R"({"detail":"already stored"})");
    SiteClient c = client();
    base::Result<UploadOk> up = upload_session(c, site_->url(""), "C", "{}");
    ASSERT_FALSE(up.ok());
    EXPECT_EQ(up.error(), "409: already stored");
    const auto requests = site_->requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& r : requests) {
      EXPECT_EQ(r.method, "POST") << status << " " << r.path;
      EXPECT_EQ(r.body, R"({"code":"C","session":{}})");
      EXPECT_EQ(*r.header("content-type"), "application/json");
    }
  }
}

TEST_F(SiteTest, TenRedirectsAreFollowedTheEleventhIsRefused) {
  site_->redirect_chain(kInbox, 10, 302, "/end");
  site_->answer("/end", 200, "[]");
  SiteClient c = client();
  ASSERT_TRUE(fetch_inbox(c, site_->url(""), {"C"}).ok());
  EXPECT_EQ(site_->request_count(), 11u);

  site_->redirect_chain(kUpload, 11, 307, "/end");
  base::Result<UploadOk> up = upload_session(c, site_->url("/"), "C", "{}");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "could not reach the site: error following redirect for url (" + site_->url(kUpload) + ")");
  EXPECT_EQ(site_->request_count(), 22u);  // the eleventh redirect's target is not asked
}

TEST_F(SiteTest, RedirectToAnotherSchemeIsRefused) {
  Answer a{302, "", "text/plain", {{"Location", "ftp://127.0.0.1/x"}}};
  site_->answer(kUpload, a);
  SiteClient c = client();
  base::Result<UploadOk> up = upload_session(c, site_->url(""), "C", "{}");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "could not reach the site: error following redirect for url (" + site_->url(kUpload) + ")");
}

TEST_F(SiteTest, RedirectFromHttpsToHttpIsRefusedTheOtherWayIsFollowed) {
  TestAuthority authority;
  std::unique_ptr<FakeSite> secure = FakeSite::start(FakeSite::Mode::https, &authority);
  base::Result<SiteClient> c =
      build_site_client_for_tests({authority.ca_pem(), kTlsLimit, kTlsLimit});
  ASSERT_TRUE(c.ok()) << c.error();
  site_->answer("/plain", 201, kGoodUpload);
  for (int status : {307, 302}) {
    secure->answer(kUpload, Answer{status, "", "text/plain", {{"Location", site_->url("/plain")}}});
    base::Result<UploadOk> up = upload_session(*c, secure->origin() + "/", "C", "{}");
    ASSERT_FALSE(up.ok()) << status;
    EXPECT_EQ(up.error(), "could not reach the site: error following redirect for url (" + secure->url(kUpload) + ")");
  }
  EXPECT_EQ(site_->request_count(), 0u);

  site_->answer(kInbox, Answer{307, "", "text/plain", {{"Location", secure->url("/secure")}}});
  secure->answer("/secure", 200, "[]");
  base::Result<json::Value> in = fetch_inbox(*c, base(), {"C"});
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(secure->requests().back().body, R"({"codes":["C"]})");
}

TEST_F(SiteTest, OtherThreeHundredsAreTheReply) {
  Answer a{300, R"({"detail":"choose"})", "application/json", {{"Location", "/elsewhere"}}};
  site_->answer(kUpload, a);
  SiteClient c = client();
  base::Result<UploadOk> up = upload_session(c, site_->url(""), "C", "{}");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "300: choose");
  EXPECT_EQ(site_->request_count(), 1u);
}

// ---- credentials in the base -----------------------------------------------------------------------

TEST_F(SiteTest, CredentialsGoAsBasicAuthorizationAndNeverIntoTexts) {
  site_->answer("/api/chronicle/upload/", 500, "");
  const std::string with_user = "http://us%65r:p%40ss%3Aw0rd@127.0.0.1:" + std::to_string(site_->port()) + "/api";
  base::Result<UploadOk> up = [&] {
    SiteClient c = client();
    return upload_session(c, with_user, "C", "{}");
  }();
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "500: upload refused");
  const auto requests = site_->requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_NE(requests[0].header("authorization"), nullptr);
  // base64 of "user:p@ss:w0rd"
  EXPECT_EQ(*requests[0].header("authorization"), "Basic dXNlcjpwQHNzOncwcmQ=");
  EXPECT_EQ(requests[0].target, "/api/chronicle/upload/");

  const int port = site_->port();
  site_.reset();
  const std::string closed = "http://user:secret@127.0.0.1:" + std::to_string(port) + "/api";
  SiteClient c = client();
  const base::Result<UploadOk> up_closed = upload_session(c, closed, "C", "{}");
  const base::Result<json::Value> in_closed = fetch_inbox(c, closed, {"C"});
  ASSERT_FALSE(up_closed.ok());
  ASSERT_FALSE(in_closed.ok());
  for (const std::string& error : {up_closed.error(), in_closed.error()}) {
    EXPECT_THAT(error, Not(HasSubstr("secret")));
    EXPECT_THAT(error, Not(HasSubstr("user")));
    EXPECT_THAT(error, HasSubstr("(http://127.0.0.1:" + std::to_string(port) + "/api/chronicle/"));
  }
}

TEST_F(SiteTest, CredentialsStayWithTheirOrigin) {
  std::unique_ptr<FakeSite> other = FakeSite::start();
  site_->redirect_chain(kInbox, 1, 307, site_->url("/same"));
  site_->redirect_chain("/same", 1, 307, other->url("/other"));
  other->answer("/other", 200, "null");
  SiteClient c = client();
  const std::string with_user = "http://user:pw@127.0.0.1:" + std::to_string(site_->port());
  ASSERT_TRUE(fetch_inbox(c, with_user, {"C"}).ok());
  const auto here = site_->requests();
  ASSERT_EQ(here.size(), 2u);
  EXPECT_NE(here[0].header("authorization"), nullptr);
  EXPECT_NE(here[1].header("authorization"), nullptr);
  ASSERT_EQ(other->request_count(), 1u);
  EXPECT_EQ(other->requests()[0].header("authorization"), nullptr);
}

// ---- proxies ------------------------------------------------------------------------------------------

TEST_F(SiteTest, HttpProxyFromTheEnvironment) {
  site_->answer(kUpload, 201, kGoodUpload);
  site_->answer(kInbox, 200, "{}");
  std::unique_ptr<test::ForwardProxy> proxy = test::ForwardProxy::start();
  struct Case {
    std::vector<std::pair<const char*, const char*>> env;
    bool through_proxy;
  };
  const std::string p = proxy->origin();
  const Case cases[] = {
      {{{"HTTP_PROXY", p.c_str()}}, true},
      {{{"http_proxy", p.c_str()}}, true},
      {{{"ALL_PROXY", p.c_str()}}, true},
      {{{"all_proxy", p.c_str()}}, true},
      {{{"HTTPS_PROXY", p.c_str()}}, false},
      {{{"HTTP_PROXY", p.c_str()}, {"NO_PROXY", "127.0.0.1"}}, false},
      {{{"HTTP_PROXY", p.c_str()}, {"no_proxy", "127.0.0.1"}}, false},
      {{{"HTTP_PROXY", p.c_str()}, {"NO_PROXY", "example.com"}}, true},
      {{{"HTTP_PROXY", p.c_str()}, {"REQUEST_METHOD", "GET"}}, false},
      {{{"ALL_PROXY", p.c_str()}, {"REQUEST_METHOD", ""}}, false},
      {{{"HTTP_PROXY", "http://127.0.0.1:1"}, {"http_proxy", p.c_str()}}, false},  // upper case first
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (const auto& [name, value] : cases[i].env) env.push_back(std::make_unique<ScopedEnv>(name, value));
    const std::size_t proxied_before = proxy->request_count();
    const std::size_t direct_before = site_->request_count();
    SiteClient c = client();
    base::Result<UploadOk> up = upload_session(c, base(), "C", "{}");
    base::Result<json::Value> in = fetch_inbox(c, base(), {"C"});
    if (i + 1 == std::size(cases)) {
      // the upper-case proxy is a closed port: it was used and failed
      EXPECT_THAT(up.error(), StartsWith("could not reach the site: error sending request for url (" + base()));
      continue;
    }
    ASSERT_TRUE(up.ok()) << i << ": " << up.error();
    ASSERT_TRUE(in.ok()) << i << ": " << in.error();
    EXPECT_EQ(proxy->request_count() - proxied_before, cases[i].through_proxy ? 2u : 0u) << i;
    EXPECT_EQ(site_->request_count() - direct_before, 2u) << i;
  }
  const auto lines = proxy->request_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "POST " + site_->url(kUpload) + " HTTP/1.1");
}

TEST_F(SiteTest, HttpsProxyTunnelsBothRequests) {
  TestAuthority authority;
  std::unique_ptr<FakeSite> secure = FakeSite::start(FakeSite::Mode::https, &authority);
  secure->answer(kUpload, 201, kGoodUpload);
  secure->answer(kInbox, 200, "[]");
  std::unique_ptr<test::ForwardProxy> proxy = test::ForwardProxy::start();
  ScopedEnv https_proxy("HTTPS_PROXY", proxy->origin().c_str());
  {
    base::Result<SiteClient> c = build_site_client_for_tests({authority.ca_pem(), kTlsLimit, kTlsLimit});
    ASSERT_TRUE(c.ok()) << c.error();
    ASSERT_TRUE(upload_session(*c, secure->origin(), "C", "{}").ok());
    ASSERT_TRUE(fetch_inbox(*c, secure->origin(), {"C"}).ok());
  }
  EXPECT_EQ(secure->request_count(), 2u);
  const auto lines = proxy->request_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "CONNECT 127.0.0.1:" + std::to_string(secure->port()) + " HTTP/1.1");

  ScopedEnv cgi("REQUEST_METHOD", "POST");
  const std::size_t tunnels = proxy->request_count();
  base::Result<SiteClient> c = build_site_client_for_tests({authority.ca_pem(), kTlsLimit, kTlsLimit});
  ASSERT_TRUE(c.ok());
  ASSERT_TRUE(upload_session(*c, secure->origin(), "C", "{}").ok());
  ASSERT_TRUE(fetch_inbox(*c, secure->origin(), {"C"}).ok());
  EXPECT_EQ(proxy->request_count(), tunnels);
  EXPECT_EQ(secure->request_count(), 4u);
}

// ---- TLS ------------------------------------------------------------------------------------------------

TEST_F(SiteTest, TestAuthorityThroughTheSeamIsTrusted) {
  TestAuthority authority;
  std::unique_ptr<FakeSite> secure = FakeSite::start(FakeSite::Mode::https, &authority);
  secure->answer(kUpload, 201, kGoodUpload);
  base::Result<SiteClient> c = build_site_client_for_tests({authority.ca_pem(), kTlsLimit, kTlsLimit});
  ASSERT_TRUE(c.ok()) << c.error();
  base::Result<UploadOk> up = upload_session(*c, secure->origin(), "C", "{}");
  ASSERT_TRUE(up.ok()) << up.error();
  EXPECT_EQ(up->id, "s-1");
  const auto alpn = secure->offered_alpn();
  ASSERT_EQ(alpn.size(), 1u);
  EXPECT_EQ(alpn[0], "http/1.1");
}

TEST_F(SiteTest, WithoutTheTestAuthorityTheSameServerIsRefused) {
  TestAuthority authority;
  std::unique_ptr<FakeSite> secure = FakeSite::start(FakeSite::Mode::https, &authority);
  secure->answer(kUpload, 201, kGoodUpload);
  base::Result<SiteClient> c = build_site_client();
  ASSERT_TRUE(c.ok()) << c.error();
  base::Result<UploadOk> up = upload_session(*c, secure->origin(), "C", "{}");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "could not reach the site: error sending request for url (" + secure->url(kUpload) + ")");
  EXPECT_EQ(secure->request_count(), 0u);
}

TEST_F(SiteTest, CertificateMustNameTheHost) {
  TestAuthority authority("DNS:elsewhere.invalid");
  std::unique_ptr<FakeSite> secure = FakeSite::start(FakeSite::Mode::https, &authority);
  secure->answer(kInbox, 200, "{}");
  base::Result<SiteClient> c = build_site_client_for_tests({authority.ca_pem(), kTlsLimit, kTlsLimit});
  ASSERT_TRUE(c.ok());
  base::Result<json::Value> in = fetch_inbox(*c, secure->origin(), {"C"});
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error(), "could not reach the site: error sending request for url (" + secure->url(kInbox) + ")");
  EXPECT_EQ(secure->request_count(), 0u);
}

TEST(SiteRoots, BuiltInRootsHold121Certificates) {
  const std::string_view pem = site_roots_pem();
  std::size_t begins = 0;
  for (std::size_t at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1)) {
    ++begins;
  }
  EXPECT_EQ(begins, 121u);
  EXPECT_THAT(std::string(pem), HasSubstr("# ISRG_Root_X1"));
}

// ---- time limits ------------------------------------------------------------------------------------------

TEST_F(SiteTest, HeadLimitEndsARequestThatIsNeverAnswered) {
  site_->hang(kUpload);
  site_->hang(kInbox);
  base::Result<SiteClient> c =
      build_site_client_for_tests({"", std::chrono::milliseconds(200), std::chrono::seconds(5)});
  ASSERT_TRUE(c.ok());
  base::Result<UploadOk> up = upload_session(*c, base(), "C", "{}");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "could not reach the site: error sending request for url (" + base() + kUpload + ")");
  base::Result<json::Value> in = fetch_inbox(*c, base(), {"C"});
  ASSERT_FALSE(in.ok());
  EXPECT_EQ(in.error(), "could not reach the site: error sending request for url (" + base() + kInbox + ")");
}

TEST_F(SiteTest, HeadLimitCoversRedirects) {
  site_->redirect_chain(kUpload, 1, 307, "/slow");
  site_->hang("/slow");
  base::Result<SiteClient> c =
      build_site_client_for_tests({"", std::chrono::milliseconds(200), std::chrono::seconds(5)});
  ASSERT_TRUE(c.ok());
  base::Result<UploadOk> up = upload_session(*c, base(), "C", "{}");
  ASSERT_FALSE(up.ok());
  EXPECT_EQ(up.error(), "could not reach the site: error sending request for url (" + base() + kUpload + ")");
}

TEST_F(SiteTest, BodyLimitEndsABodyThatNeverEnds) {
  site_->stall_body(kUpload, 201, R"({"id":"a",)");
  site_->stall_body("/refused/chronicle/upload/", 500, R"({"detail":"x"})");
  site_->stall_body(kInbox, 200, "[");
  site_->stall_body("/refused/chronicle/inbox/", 503, "{");
  base::Result<SiteClient> c =
      build_site_client_for_tests({"", std::chrono::seconds(5), std::chrono::milliseconds(200)});
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(upload_session(*c, base(), "C", "{}").error(), "odd answer from the site: error decoding response body");
  EXPECT_EQ(upload_session(*c, site_->url("/refused"), "C", "{}").error(), "500: upload refused");
  EXPECT_EQ(fetch_inbox(*c, base(), {"C"}).error(), "odd inbox answer: error decoding response body");
  EXPECT_EQ(fetch_inbox(*c, site_->url("/refused"), {"C"}).error(), "inbox: 503");
}

// ---- reply sizes ---------------------------------------------------------------------------------------

TEST_F(SiteTest, RepliesPastTheirSizeLimitAreNotRead) {
  const std::string pad((std::size_t{1} << 20) - 100, 'x');
  site_->answer(kUpload, 201, R"({"id":"a","created":true,"url":"u","pad":")" + pad + "\"}");
  site_->answer("/long/chronicle/upload/", 201, R"({"id":"a","created":true,"url":"u","pad":")" + pad + pad + "\"}");
  site_->answer("/refused/chronicle/upload/", 409, R"({"detail":")" + pad + pad + "\"}");
  SiteClient c = client();
  base::Result<UploadOk> near_limit = upload_session(c, base(), "C", "{}");
  ASSERT_TRUE(near_limit.ok()) << near_limit.error();
  EXPECT_EQ(upload_session(c, site_->url("/long"), "C", "{}").error(),
            "odd answer from the site: error decoding response body");
  EXPECT_EQ(upload_session(c, site_->url("/refused"), "C", "{}").error(), "409: upload refused");
}

// Reading stops at the limit, long before the body's time limit: what the
// client takes in is the limit, give or take one read, whatever the host's
// socket buffers would let the site send.
TEST_F(SiteTest, EndlessBodiesStopAtTheSizeLimit) {
  site_->endless_body(kUpload, 201, R"({"id":"a","created":true,"url":"u","pad":")");
  site_->endless_body("/refused/chronicle/upload/", 500, R"({"detail":")");
  site_->endless_body(kInbox, 200, "\"");
  base::Result<SiteClient> c =
      build_site_client_for_tests({"", std::chrono::seconds(5), std::chrono::seconds(10)});
  ASSERT_TRUE(c.ok());
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  constexpr std::size_t kLastRead = 256 << 10;  // far above libcurl's reads
  const struct {
    std::function<std::string()> call;  // gives the error
    std::string error;
    std::size_t limit;
  } cases[] = {
      {[&] { return upload_session(*c, base(), "C", "{}").error(); },
       "odd answer from the site: error decoding response body", kMiB},
      {[&] { return upload_session(*c, site_->url("/refused"), "C", "{}").error(); }, "500: upload refused", kMiB},
      {[&] { return fetch_inbox(*c, base(), {"C"}).error(); }, "odd inbox answer: error decoding response body",
       64 * kMiB},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(row.call(), row.error);
    const std::uint64_t taken = body_bytes_taken_in(*c);
    EXPECT_GE(taken, row.limit - kLastRead) << row.error;
    EXPECT_LE(taken, row.limit + kLastRead) << row.error;
  }
}

}  // namespace
}  // namespace fh

// A fake site on 127.0.0.1 for tests: plain HTTP or HTTPS with a test
// authority made at run time, scripted answers per path (status, body,
// headers, redirect chains, a request that is never answered, a body that
// stalls or never ends), and a record of every request it received. Also a tiny
// forward proxy (absolute-form requests and CONNECT tunnels) that reaches
// 127.0.0.1 only.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace fh::test {

// A test certificate authority and one server certificate it issued. The
// server certificate names `server_names` (subjectAltName syntax).
class TestAuthority {
 public:
  explicit TestAuthority(std::string server_names = "IP:127.0.0.1,DNS:localhost");
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  const std::string& ca_pem() const { return ca_pem_; }
  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }

 private:
  std::string ca_pem_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

struct Header {
  std::string name;  // lower case as recorded
  std::string value;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent on the request line
  std::string path;    // without the query
  std::vector<Header> headers;
  std::string body;
  int remote_port = 0;  // the same for requests on one connection

  // The first value of `name` (any case), or nothing.
  const std::string* header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeSite {
 public:
  enum class Mode { http, https };

  // Starts listening on 127.0.0.1 at a free port. `tls` must outlive the
  // site when mode is https.
  static std::unique_ptr<FakeSite> start(Mode mode = Mode::http, const TestAuthority* tls = nullptr);
  ~FakeSite();  // stops
  FakeSite(const FakeSite&) = delete;
  FakeSite& operator=(const FakeSite&) = delete;

  int port() const;
  std::string origin() const;  // "http://127.0.0.1:<port>" or "https://..."
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  // Scripts the answer for one path (any method); the last script for a path holds.
  void on(std::string path, std::function<Answer(const RecordedRequest&)> handler);
  void answer(std::string path, Answer answer);
  void answer(std::string path, int status, std::string body);
  // `from` answers `status` with a location to the next hop; after `hops`
  // redirects the chain ends at `to`. Hop i is at `from` + "/r" + i for i > 0.
  void redirect_chain(std::string from, int hops, int status, std::string to);
  // The request is read and never answered until the site stops.
  void hang(std::string path);
  // Sends the status line, the headers and `sent` of a longer body, then waits
  // until the site stops.
  void stall_body(std::string path, int status, std::string sent);
  // Sends `prefix`, then blanks without end, until the client stops reading
  // or the site stops.
  void endless_body(std::string path, int status, std::string prefix);

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  std::vector<std::string> offered_alpn() const;  // one entry per TLS handshake, e.g. "http/1.1"

  // Releases hanging requests and stops; a connection a client still keeps
  // open delays this by up to a second.
  void stop();

  struct State;

 private:
  FakeSite();
  std::unique_ptr<State> state_;
};

// A forward proxy on 127.0.0.1: absolute-form requests are sent on to the
// origin (127.0.0.1 only) on a fresh connection, CONNECT opens a tunnel.
class ForwardProxy {
 public:
  static std::unique_ptr<ForwardProxy> start();
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request lines it received ("GET http://... HTTP/1.1", "CONNECT ...").
  std::vector<std::string> request_lines() const;
  std::size_t request_count() const;

  void stop();

 private:
  ForwardProxy() = default;
  void accept_loop();
  void serve(int client);
  void record(std::string line);

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};


}  // namespace fh::test

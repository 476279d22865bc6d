/*
 * Test doubles for network code, all bound to 127.0.0.1. TestAuthority makes a throwaway root and
 * server certificate in memory and keeps only their PEM text. FakeSite runs an httplib server,
 * plain or TLS with that authority, on a background thread; it records every request and answers
 * each path from a script, and some scripts block until stop() so clients meet hung, stalled or
 * endless responses. ForwardProxy is a raw-socket HTTP proxy with one thread per client; it
 * tunnels CONNECT, rewrites absolute-form requests, reaches only loopback ports and logs each
 * request line. Both servers keep shared state under a mutex, and their destructors call stop().
 */
#include "fake_site.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace fh::test {

namespace {

// Lowers ASCII letters only, so header names compare the same whatever the locale.
char lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower_char(c);
  return out;
}

// ---- OpenSSL helpers -----------------------------------------------------------

struct PkeyFree {
  // Deleters that let unique_ptr free OpenSSL objects on every exit, including a throw from check.
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

// Turns any failed OpenSSL step into an exception with a fixed prefix, so a broken setup fails the
// test at once.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test authority: ") + what);
}

// The issuer and subject set in the context let values such as keyid and hash be computed.
// X509_add_ext keeps its own copy, so the local extension is freed right after.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Version 2 means X.509 v3, since the field counts from zero. The certificate is valid from one
// hour ago until two days ahead, and with no issuer it names itself as issuer. It is returned
// unsigned, so callers add extensions and then sign.
Cert make_cert(EVP_PKEY* key, X509* issuer, const char* common_name,
               long serial) {
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

// BIO_get_mem_data points into the BIO's own buffer, so the text is copied into a string before
// the Bio frees it.
std::string pem_of(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The key is written unencrypted, with no cipher and no password.
std::string pem_of(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// ---- sockets -------------------------------------------------------------------

constexpr int kPollMs = 20;

// Loops over partial sends until every byte is out. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE. Returns false on an error or a zero-byte send.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns a connected descriptor, or -1 after closing the socket if the connect fails.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// "127.0.0.1:<port>" to the port, or 0 for any other host.
int loopback_port(std::string_view authority) {
  constexpr std::string_view kHost = "127.0.0.1:";
  if (!authority.starts_with(kHost)) return 0;
  const std::string digits(authority.substr(kHost.size()));
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int port = std::atoi(digits.c_str());
  return port > 0 && port < 65536 ? port : 0;
}

}  // namespace

// ---- TestAuthority -----------------------------------------------------------------

TestAuthority::TestAuthority(std::string server_names) {
  // Each authority makes two fresh P-256 keys: one signs, the other belongs to the server.
  Pkey ca_key(EVP_EC_gen("P-256"));
  Pkey server_key(EVP_EC_gen("P-256"));
  check(ca_key && server_key, "key");

  Cert ca = make_cert(ca_key.get(), nullptr, "Fernhollow Test Root", 1);
  // These extensions mark the root as a CA that may sign certificates. Its subject key identifier
  // is what the server's keyid authority key identifier refers to.
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "sign root");

  // The server certificate is issued by the root with serial 2. server_names goes in verbatim as
  // the subjectAltName value, so it must use OpenSSL's config syntax, for example
  // DNS:localhost,IP:127.0.0.1.
  Cert server = make_cert(server_key.get(), ca.get(), "fake site", 2);
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_extension(server.get(), ca.get(), NID_subject_alt_name, server_names.c_str());
  add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid");
  // Signed with the root's key, so a client that trusts ca_pem accepts it.
  check(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "sign server");

  // Only the PEM text survives. The key and certificate objects are freed on return, so no further
  // certificate can be issued from this root.
  ca_pem_ = pem_of(ca.get());
  server_cert_pem_ = pem_of(server.get());
  server_key_pem_ = pem_of(server_key.get());
}

TestAuthority::~TestAuthority() = default;

// ---- RecordedRequest -------------------------------------------------------------

const std::string* RecordedRequest::header(std::string_view name) const {
  // FakeSite stores header names lowercased, so lowering the query makes lookup case-insensitive.
  // The first match wins, and nullptr means the header is absent.
  const std::string key = lower(name);
  for (const Header& h : headers) {
    if (h.name == key) return &h.value;
  }
  return nullptr;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  const std::string key = lower(name);
  std::size_t n = 0;
  // Counts repeated headers, which header() cannot show.
  for (const Header& h : headers) n += h.name == key ? 1 : 0;
  return n;
}

// ---- FakeSite ------------------------------------------------------------------------

struct FakeSite::State {
  Mode mode = Mode::http;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  // Guards stopping, both handler maps, requests and alpn, since handlers may run on several
  // server threads at once.
  mutable std::mutex mutex;
  // Signalled by stop() to release handlers parked in wait_for_stop.
  std::condition_variable released;
  bool stopping = false;
  // A path sits in at most one of the two maps, because on and on_raw each erase it from the
  // other.
  std::map<std::string, std::function<Answer(const RecordedRequest&)>> handlers;
  std::map<std::string, std::function<void(httplib::Response&)>> raw_handlers;
  std::vector<RecordedRequest> requests;
  std::vector<std::string> alpn;

  // Scripts a path whose answer is written straight into the response.
  void on_raw(std::string path, std::function<void(httplib::Response&)> raw) {
    std::lock_guard lock(mutex);
    handlers.erase(path);
    raw_handlers[std::move(path)] = std::move(raw);
  }

  void wait_for_stop() {
    std::unique_lock lock(mutex);
    // The predicate returns at once if stop() has already run, and it rides out spurious wakeups.
    released.wait(lock, [this] { return stopping; });
  }

  // Records the request before answering, so tests can inspect it even when the handler hangs.
  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    r.body = req.body;
    r.remote_port = req.remote_port;
    for (const auto& [name, value] : req.headers) {
      const std::string key = lower(name);
      if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") {
        continue;  // added by the server library, not sent
      }
      r.headers.push_back({key, value});
    }
    // Handlers are copied out under the lock and run after it is released. A hanging handler that
    // held the mutex would keep stop() from setting stopping, and the two would deadlock.
    std::function<Answer(const RecordedRequest&)> handler;
    std::function<void(httplib::Response&)> raw;
    {
      std::lock_guard lock(mutex);
      requests.push_back(r);
      if (auto it = handlers.find(req.path); it != handlers.end()) handler = it->second;
      if (auto it = raw_handlers.find(req.path); it != raw_handlers.end()) raw = it->second;
    }
    if (raw) return raw(res);
    // Paths without a script get a plain 404.
    Answer a = handler ? handler(r) : Answer{404, "not found", "text/plain", {}};
    res.status = a.status;
    for (const auto& [name, value] : a.headers) res.set_header(name.c_str(), value);
    res.set_content(a.body, a.content_type.c_str());
  }

  // OpenSSL passes the client's protocol list as length-prefixed strings; for example
  // 2,h,2,8,http/1.1 becomes "h2,http/1.1". The min clamps a length that would run past the end of
  // the list.
  static int select_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char* in,
                         unsigned int length, void* arg) {
    auto& self = *static_cast<State*>(arg);
    std::string offered;
    for (unsigned int i = 0; i < length;) {
      const unsigned int n = in[i++];
      if (!offered.empty()) offered += ',';
      offered.append(reinterpret_cast<const char*>(in + i), std::min(n, length - i));
      i += n;
    }
    std::lock_guard lock(self.mutex);
    self.alpn.push_back(offered);
    return SSL_TLSEXT_ERR_NOACK;  // no protocol chosen: plain HTTP/1.1
  }
};

FakeSite::FakeSite() : state_(std::make_unique<State>()) {}

std::unique_ptr<FakeSite> FakeSite::start(Mode mode, const TestAuthority* tls) {
  std::unique_ptr<FakeSite> site(new FakeSite());
  State& s = *site->state_;
  s.mode = mode;
  if (mode == Mode::https) {
    if (tls == nullptr) throw std::invalid_argument("an https fake site needs a test authority");
    // The setup callback loads the authority's PEM into the context and registers select_alpn with
    // a pointer to this State, so both tls and the State must outlive the server.
    s.server = std::make_unique<httplib::SSLServer>([&s, tls](SSL_CTX& ctx) {
      Bio cert_bio(BIO_new_mem_buf(tls->server_cert_pem().data(), static_cast<int>(tls->server_cert_pem().size())));
      Bio key_bio(BIO_new_mem_buf(tls->server_key_pem().data(), static_cast<int>(tls->server_key_pem().size())));
      Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
      Pkey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
      if (!cert || !key) return false;
      SSL_CTX_set_alpn_select_cb(&ctx, &State::select_alpn, &s);
      return SSL_CTX_use_certificate(&ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(&ctx, key.get()) == 1;
    });
  } else {
    s.server = std::make_unique<httplib::Server>();
  }
  if (!s.server->is_valid()) throw std::runtime_error("fake site: server not valid");
  // An idle connection is dropped after one second of keep-alive, and a read waits at most two
  // seconds.
  s.server->set_keep_alive_timeout(1);
  s.server->set_tcp_nodelay(true);
  s.server->set_read_timeout(2, 0);
  // One catch-all pattern per method sends every path to handle, which does its own dispatch.
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  s.server->Get(".*", handler);
  s.server->Post(".*", handler);
  s.server->Put(".*", handler);
  s.server->Patch(".*", handler);
  s.server->Delete(".*", handler);

  // The OS picks the port, and listening then runs on its own thread.
  s.port = s.server->bind_to_any_port("127.0.0.1");
  if (s.port <= 0) throw std::runtime_error("fake site: cannot bind 127.0.0.1");
  s.thread = std::thread([&s] { s.server->listen_after_bind(); });
  // Waits up to about five seconds for the server to report running, and returns even if it never
  // does.
  for (int i = 0; i < 5000 && !s.server->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return site;
}

FakeSite::~FakeSite() { stop(); }

// stopping is set and waiters are woken before the server stops, so handlers parked in hang or
// stall_body return and the server thread can be joined. stopping stays true, so any handler
// reached later returns at once. A second call finds the thread no longer joinable.
void FakeSite::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.released.notify_all();
  if (s.thread.joinable()) {
    s.server->stop();
    s.thread.join();
  }
}

int FakeSite::port() const { return state_->port; }

std::string FakeSite::origin() const {
  return std::string(state_->mode == Mode::https ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(state_->port);
}

// Replaces any earlier script for the path, raw or not.
void FakeSite::on(std::string path, std::function<Answer(const RecordedRequest&)> handler) {
  std::lock_guard lock(state_->mutex);
  state_->raw_handlers.erase(path);
  state_->handlers[std::move(path)] = std::move(handler);
}

// Each request on the path gets a copy of the same Answer.
void FakeSite::answer(std::string path, Answer a) {
  on(std::move(path), [a](const RecordedRequest&) { return a; });
}

void FakeSite::answer(std::string path, int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  answer(std::move(path), std::move(a));
}

// Trailing slashes are trimmed only for the numbered hops. For example, from /a/ with 3 hops to
// /end: /a/ points to /a/r1, /a/r1 to /a/r2, and /a/r2 to /end. With zero or fewer hops nothing is
// scripted.
void FakeSite::redirect_chain(std::string from, int hops, int status, std::string to) {
  std::string stem = from;
  while (!stem.empty() && stem.back() == '/') stem.pop_back();
  auto hop_path = [&](int i) { return i == 0 ? from : stem + "/r" + std::to_string(i); };
  for (int i = 0; i < hops; ++i) {
    Answer a;
    a.status = status;
    a.content_type = "text/plain";
    a.headers.emplace_back("Location", i + 1 == hops ? to : hop_path(i + 1));
    answer(hop_path(i), std::move(a));
  }
}

// The request is recorded first; the answer then waits until stop(), and only after that is the
// 503 produced.
void FakeSite::hang(std::string path) {
  State* s = state_.get();
  on(std::move(path), [s](const RecordedRequest&) {
    s->wait_for_stop();
    return Answer{503, "", "text/plain", {}};
  });
}

// Declares a length 1000 bytes longer than sent, writes sent once and then blocks until stop().
// Returning false then aborts the response, so the client is left with a short body.
void FakeSite::stall_body(std::string path, int status, std::string sent) {
  State* s = state_.get();
  s->on_raw(std::move(path), [s, status, sent](httplib::Response& res) {
    res.status = status;
    res.set_content_provider(sent.size() + 1000, "application/json",
                             [s, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(sent.data(), sent.size());
                               s->wait_for_stop();
                               return false;
                             });
  });
}

// Sends a chunked body: prefix first, then megabyte blocks of spaces for as long as the client
// takes them, ending on stop() or a failed write. The blocks come from one static string shared by
// every endless response.
void FakeSite::endless_body(std::string path, int status, std::string prefix) {
  State* s = state_.get();
  s->on_raw(std::move(path), [s, status, prefix](httplib::Response& res) {
    res.status = status;
    res.set_chunked_content_provider("application/json", [s, prefix](std::size_t offset, httplib::DataSink& sink) {
      static const std::string blanks(1 << 20, ' ');
      const std::string& chunk = offset == 0 ? prefix : blanks;
      {
        std::lock_guard stop_lock(s->mutex);
        if (s->stopping) return false;
      }
      if (!sink.is_writable() || !sink.write(chunk.data(), chunk.size())) return false;
      return true;
    });
  });
}

// Returns a copy, so callers can read it while the server keeps recording.
std::vector<RecordedRequest> FakeSite::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeSite::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

// One entry for each TLS handshake in which select_alpn ran, each holding the offered list joined
// by commas.
std::vector<std::string> FakeSite::offered_alpn() const {
  std::lock_guard lock(state_->mutex);
  return state_->alpn;
}

// ---- ForwardProxy --------------------------------------------------------------------

std::unique_ptr<ForwardProxy> ForwardProxy::start() {
  std::unique_ptr<ForwardProxy> proxy(new ForwardProxy());
  // Binding port 0 lets the OS choose the port, and getsockname reads back the one it chose.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("proxy: socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("proxy: cannot listen on 127.0.0.1");
  }
  proxy->listener_ = fd;
  proxy->port_ = ntohs(addr.sin_port);
  // The acceptor holds a raw pointer, which stays valid because the destructor joins that thread
  // in stop().
  proxy->acceptor_ = std::thread([p = proxy.get()] { p->accept_loop(); });
  return proxy;
}

ForwardProxy::~ForwardProxy() { stop(); }

// The acceptor is joined before workers_ is swapped out, so no worker can be added after the swap
// and be left unjoined. Workers notice stopping_ within one poll interval, and the listener is
// closed last.
void ForwardProxy::stop() {
  stopping_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void ForwardProxy::accept_loop() {
  while (!stopping_) {
    // The 20 ms poll lets the loop notice stopping_. Each accepted client gets its own thread,
    // kept in workers_.
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, client] { serve(client); });
  }
}

void ForwardProxy::record(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> ForwardProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::size_t ForwardProxy::request_count() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

void ForwardProxy::serve(int client) {
  // Copies bytes both ways until one side closes or the proxy stops.
  auto pump = [this](int a, int b) {
    char buffer[16384];
    // A side that is readable, hung up or failed is read. A read of zero or less, or a failed
    // send, ends the tunnel.
    while (!stopping_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, kPollMs) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !send_all(p[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) {
          return;
        }
      }
    }
  };

  std::string head;
  std::size_t end = std::string::npos;
  char buffer[4096];
  // Reads the request head up to the blank line. It gives up after about five seconds of silence
  // (waited counts only idle polls), after 64 KiB of head, when the client closes, or on stop.
  for (int waited = 0; end == std::string::npos && !stopping_ && waited < 5000 && head.size() < 65536;) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) {
      waited += kPollMs;
      continue;
    }
    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
    end = head.find("\r\n\r\n");
  }
  if (end == std::string::npos) {
    ::close(client);
    return;
  }
  // Bytes already read past the head, such as the first TLS record in a tunnel or the start of a
  // body, are passed on to the origin.
  const std::string rest = head.substr(end + 4);
  const std::string request_line = head.substr(0, head.find("\r\n"));
  // Every complete head is logged, including ones that end in a 502.
  record(request_line);

  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.rfind(' ');
  const std::string method = request_line.substr(0, sp1);
  const std::string target = sp1 < sp2 ? request_line.substr(sp1 + 1, sp2 - sp1 - 1) : std::string();
  const std::string version = sp2 != std::string::npos ? request_line.substr(sp2 + 1) : std::string();

  int origin = -1;
  if (method == "CONNECT") {
    const int port = loopback_port(target);
    if (port != 0) origin = connect_loopback(port);
    if (origin < 0 || !send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") ||
        !send_all(origin, rest)) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\n\r\n");
    } else {
      pump(client, origin);
    }
  } else {
    constexpr std::string_view kScheme = "http://";
    const std::size_t slash = target.find('/', kScheme.size());
    const int port = target.starts_with(kScheme)
                         ? loopback_port(std::string_view(target).substr(kScheme.size(), slash - kScheme.size()))
                         : 0;
    if (port != 0) origin = connect_loopback(port);
    if (origin < 0) {
      send_all(client, "HTTP/1.1 502 Bad Gateway\r\ncontent-length: 0\r\nconnection: close\r\n\r\n");
    } else {
      // The origin gets an origin-form request on a connection of its own.
      std::string forwarded = method + " " + (slash == std::string::npos ? "/" : target.substr(slash)) +
                              " " + version + "\r\n";
      // Headers are copied in order, except the connection-management ones. connection: close is
      // added so the origin closes after its answer, which ends the pump.
      std::size_t at = head.find("\r\n") + 2;
      while (at < end) {
        const std::size_t eol = head.find("\r\n", at);
        const std::string line = head.substr(at, eol - at);
        const std::string name = lower(line.substr(0, line.find(':')));
        if (name != "proxy-connection" && name != "connection" && name != "keep-alive") {
          forwarded += line + "\r\n";
        }
        at = eol + 2;
      }
      forwarded += "connection: close\r\n\r\n";
      if (send_all(origin, forwarded) && send_all(origin, rest)) pump(client, origin);
    }
  }
  // Both sockets are closed here on every path that got past the head.
  if (origin >= 0) ::close(origin);
  ::close(client);
}

}  // namespace fh::test

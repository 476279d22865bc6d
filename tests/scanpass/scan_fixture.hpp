// The world a scan pass runs in, for tests: a temporary game folder with
// addon files written as Lua text, the settings folder in a temporary
// XDG_CONFIG_HOME, a fake site on 127.0.0.1 that accepts every upload with
// a numbered id, and the headless shell holding the State.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "main/config.hpp"
#include "main/scan.hpp"
#include "main/state.hpp"
#include "shell/headless/headless.hpp"
#include "shell/shell.hpp"
#include "site/fake_site.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_folder.hpp"

namespace fh::test {

namespace fs = std::filesystem;

inline constexpr std::string_view kUploadPath = "/api/chronicle/upload/";
inline constexpr std::string_view kInboxPath = "/api/chronicle/inbox/";

// A Lua string literal of `text` (quotes and backslashes escaped).
inline std::string lua_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The upload body's session member as compact JSON, e.g. {"n":1}.
inline std::string sent_session(const RecordedRequest& request) {
  auto body = json::parse(request.body);
  if (!body.ok() || body->as_object() == nullptr) return "<bad body>";
  for (const auto& [key, value] : *body->as_object()) {
    if (key == "session") return json::write_compact(value);
  }
  return "<no session>";
}

inline std::string sent_code(const RecordedRequest& request) {
  auto body = json::parse(request.body);
  if (!body.ok() || body->as_object() == nullptr) return "<bad body>";
  for (const auto& [key, value] : *body->as_object()) {
    if (key == "code" && value.as_string() != nullptr) return *value.as_string();
  }
  return "<no code>";
}

// The site's answer to an accepted upload: id `id`, address
// https://fernhollow.gg/s/<id>.
inline Answer accepted_answer(const std::string& id) {
  Answer answer;
  answer.status = 201;
  answer.body = R"({"id":")" + id + R"(","created":true,"url":"https://fernhollow.gg/s/)" + id + "\"}";
  return answer;
}

class ScanWorld {
 public:
  ScanWorld() : root_(make_root()), config_home_("XDG_CONFIG_HOME", (root_ / "config").c_str()) {
    site_ = FakeSite::start();
    accept_every_upload();
    site_->answer(std::string(kInboxPath), 200, "{}");
    fs::create_directories(game());

    Config config;
    config.wow_dir = game();
    config.api_url = site_->origin() + "/api";
    state_ = std::make_shared<State>(std::move(config));

    shell::Context context;
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    context.manifest.windows.push_back(main);
    shell::Builder builder;
    builder.manage(state_);
    auto app = std::move(builder).build(std::move(context));
    EXPECT_TRUE(app.ok());
    app_ = std::make_unique<shell::App>(std::move(app.value()));
  }
  ~ScanWorld() {
    site_->stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  ScanWorld(const ScanWorld&) = delete;
  ScanWorld& operator=(const ScanWorld&) = delete;

  fs::path game() const { return root_ / "game"; }
  // The addon file of `account` under the game root `root` (the game folder
  // itself when empty).
  fs::path addon_file(std::string_view account, std::string_view root = "") const {
    fs::path base = root.empty() ? game() : game() / root;
    return base / "WTF" / "Account" / account / "SavedVariables" / "Fernhollow.lua";
  }
  fs::path write_addon(std::string_view account, std::string_view lua, std::string_view root = "") const {
    fs::path file = addon_file(account, root);
    put_file(file, lua);
    return file;
  }
  fs::path settings_file() const { return root_ / "config" / "Fernhollow" / "companion.json"; }

  State& state() { return *state_; }
  shell::AppHandle app() { return app_->handle(); }
  shell::headless::Controls& shell_controls() { return shell::headless::controls(app()); }
  FakeSite& site() { return *site_; }
  std::string api_url() const { return site_->origin() + "/api"; }

  Status scan() { return scan_once(app()); }

  std::vector<RecordedRequest> requests_to(std::string_view path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : site_->requests()) {
      if (r.path == path) out.push_back(std::move(r));
    }
    return out;
  }
  std::size_t uploads() const { return requests_to(kUploadPath).size(); }
  std::size_t inbox_requests() const { return requests_to(kInboxPath).size(); }

  // Every upload is accepted: id "1", "2", ... and the address
  // https://fernhollow.gg/s/<id>.
  void accept_every_upload() {
    auto counter = std::make_shared<std::atomic<int>>(0);
    site_->on(std::string(kUploadPath), [counter](const RecordedRequest&) {
      const std::string id = std::to_string(++*counter);
      return accepted_answer(id);
    });
  }

  // Replaces the monotonic clock with one the test moves by hand.
  void use_manual_clock() {
    auto now = manual_now_;
    state_->monotonic_now = [now] { return MonotonicTime(std::chrono::nanoseconds(now->load())); };
  }
  void advance(std::chrono::nanoseconds d) { *manual_now_ += d.count(); }

 private:
  static fs::path make_root() {
    static std::atomic<unsigned> counter{0};
    for (;;) {
      fs::path p = fs::temp_directory_path() /
                   ("fh-scanpass-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
      std::error_code ec;
      if (fs::create_directory(p, ec)) return p;
    }
  }

  fs::path root_;
  ScopedEnv config_home_;
  std::unique_ptr<FakeSite> site_;
  std::shared_ptr<State> state_;
  std::unique_ptr<shell::App> app_;
  std::shared_ptr<std::atomic<std::int64_t>> manual_now_ =
      std::make_shared<std::atomic<std::int64_t>>(std::int64_t{1'000'000'000'000});
};

}  // namespace fh::test

/*
 * Drives the program's command handlers through the headless shell. Each test builds an
 * AppFixture, calls a command by name with JSON arguments and checks the reply body. Further
 * checks cover the settings file in the temporary config folder, the State and the events a scan
 * pass publishes. Helpers parse replies back into JSON and read saved settings from disk, so
 * checks see what was persisted, not only memory. The two plain helpers, site_page_address and
 * trim_white_space, are checked directly.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "app/app_fixture.hpp"
#include "main/commands.hpp"
#include "main/site_pages.hpp"

namespace fh {
namespace {

using test::AppFixture;

json::Value args(json::Object members) { return json::Value(std::move(members)); }

// A reply that is not JSON records a failure and yields a default Value, so the test can still
// reach its other checks.
json::Value parsed(const shell::headless::CallResult& result) {
  auto value = json::parse(result.body);
  EXPECT_TRUE(value.ok()) << result.body;
  return value.ok() ? *value : json::Value();
}

// Searches the members one by one; the value must be a JSON object, and a missing key gives
// nullptr.
const json::Value* member(const json::Value& object, std::string_view key) {
  for (const auto& [k, v] : *object.as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Makes `folder`, has the picker choose it and returns the reply.
std::optional<shell::headless::CallResult> pick(AppFixture& fx, const std::filesystem::path& folder) {
  // The folder is made first, so the queued pick names a path that exists.
  std::filesystem::create_directories(folder);
  fx.ui().queue_pick(folder);
  return fx.ui().call("pick_folder");
}

std::optional<std::filesystem::path> saved_wow_dir(AppFixture& fx) {
  // Reads the file back rather than State, so the result shows what was actually saved.
  auto saved = parse_config(test::file_bytes(fx.config_file()));
  EXPECT_TRUE(saved.ok());
  return saved.ok() ? saved->wow_dir : std::nullopt;
}

TEST(SitePages, Addresses) {
  struct Case { std::optional<std::string_view> path; std::string address; };
  const Case cases[] = {
      {std::nullopt, "https://fernhollow.gg/account"},
      {"/s/42", "https://fernhollow.gg/s/42"},
      {"s/42", "https://fernhollow.ggs/42"},
      {"", "https://fernhollow.gg"},
      {"https://elsewhere.example/x", "https://elsewhere.example/x"},
      {"http://a.example", "http://a.example"},
      {"HTTPS://a.example", "https://fernhollow.ggHTTPS://a.example"},
      {"http", "http"},
      {"htt", "https://fernhollow.gghtt"},
  };
  for (const auto& c : cases) EXPECT_EQ(site_page_address(c.path), c.address);
}

TEST(Commands, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t https://x.example/api \n"), "https://x.example/api");
  // Multibyte white space at either end is removed too, while the inner space stays.
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE3\x80\x80" "a b" "\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_white_space("\xC2\xA0 \t"), "");
  EXPECT_EQ(trim_white_space("\xC3\xA9"), "\xC3\xA9");  // é is no white space
}

TEST(Commands, GetStatusBeforeAnyPassShowsTheCurrentSettings) {
  Config config;
  config.wow_dir = "/games/wow";
  config.api_url = "http://127.0.0.1:9/api";
  // The ledger entry is not counted: before a pass, uploaded_total is 0 and files, characters and
  // last_scan are empty.
  config.uploaded["k"] = {"2025-01-01 00:00:00", "u"};
  AppFixture fx(config);
  auto result = fx.ui().call("get_status");
  ASSERT_TRUE(result && result->ok);
  EXPECT_EQ(result->body,
            R"({"wow_dir":"/games/wow","api_url":"http://127.0.0.1:9/api","files":[],"characters":[],)"
            R"("last_scan":null,"uploaded_total":0,"error":null})");
}

TEST(Commands, UnknownNamesAreNotHandled) {
  AppFixture fx;
  // Names must match exactly, so a changed case, a trailing space or a plugin-style name all miss.
  // The error body repeats the name.
  for (const char* name : {"Get_Status", "get_status ", "scan", "plugin:autostart|enable"}) {
    auto result = fx.ui().call(name);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok) << name;
    EXPECT_EQ(result->body, std::string("command ") + name + " not found");
  }
}

TEST(Commands, ScanNowRepliesWithThePassStatusAndPublishesIt) {
  // With no folder set, the pass ends at once, and the reply and the first published event carry
  // the same status body.
  AppFixture fx;  // no game folder: the pass ends at once
  auto result = fx.ui().call("scan_now");
  ASSERT_TRUE(result && result->ok);
  EXPECT_EQ(*member(parsed(*result), "error")->as_string(), "Pick your World of Warcraft folder.");
  ASSERT_TRUE(fx.ui().wait_for_events(1));
  EXPECT_EQ(fx.ui().events().front().payload, result->body);
}

TEST(Commands, SetApiArgumentErrorsChangeNothing) {
  AppFixture fx;
  // A missing url, a number and null are each rejected, with a message naming both the argument
  // and the command.
  for (json::Value bad : {args({}), args({{"url", json::Value(std::uint64_t{5})}}), args({{"url", nullptr}})}) {
    auto result = fx.ui().call("set_api", bad);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_NE(result->body.find("url"), std::string::npos);
    EXPECT_NE(result->body.find("set_api"), std::string::npos);
  }
  // No file and no event show that nothing was saved and no pass started.
  EXPECT_FALSE(std::filesystem::exists(fx.config_file()));
  EXPECT_TRUE(fx.ui().events().empty());  // no pass ran
}

TEST(Commands, SetApiTrimsStoresSavesAndScans) {
  struct Case { std::string given; std::string stored; };
  // Input that is only white space restores default_api_url(). Any other text is stored trimmed
  // and is not checked as an address.
  const Case cases[] = {
      {"  http://127.0.0.1:9/api \t", "http://127.0.0.1:9/api"},
      {" \t\xC2\xA0", default_api_url()},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) {
    AppFixture fx;
    auto result = fx.ui().call("set_api", args({{"url", c.given}}));
    ASSERT_TRUE(result && result->ok);
    EXPECT_EQ(fx.state().config.lock()->api_url, c.stored);
    EXPECT_EQ(*member(parsed(*result), "api_url")->as_string(), c.stored);
    auto saved = parse_config(test::file_bytes(fx.config_file()));
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(saved->api_url, c.stored);
  }
}

TEST(Commands, PickFolderCancelledStillScansAndSavesNothing) {
  AppFixture fx;
  // A cancelled picker still runs a pass, and that pass's status asks for a folder.
  fx.ui().queue_pick(std::nullopt);
  auto result = fx.ui().call("pick_folder");
  ASSERT_TRUE(result && result->ok);
  EXPECT_EQ(fx.ui().picker_titles(), std::vector<std::string>{"Your World of Warcraft folder"});
  EXPECT_FALSE(std::filesystem::exists(fx.config_file()));
  EXPECT_EQ(*member(parsed(*result), "error")->as_string(), "Pick your World of Warcraft folder.");
}

TEST(Commands, PickFolderSavesTheChoiceBeforeTheScan) {
  AppFixture fx;
  const auto game = fx.folder() / "wow";
  auto result = pick(fx, game);
  ASSERT_TRUE(result && result->ok);
  EXPECT_EQ(saved_wow_dir(fx), game);
  json::Value status = parsed(*result);
  EXPECT_EQ(*member(status, "wow_dir")->as_string(), game.string());
  // The picked folder is empty, so the pass reports the missing addon file, after the choice was
  // already written to disk.
  EXPECT_EQ(*member(status, "error")->as_string(),
            "No Fernhollow.lua yet. Install the addon and log out once - the game writes the file on logout.");
}

// A path the settings file cannot hold is never stored, and saving goes on.
TEST(Commands, PickOfAFolderWhosePathIsNotUtf8IsNotMade) {
  AppFixture fx;
  auto result = pick(fx, fx.folder() / "wow-\xFF");
  ASSERT_TRUE(result && result->ok);
  // The settings file stays absent, and the same error appears both in the reply and in
  // current_status.
  EXPECT_FALSE(fx.state().config.lock()->wow_dir);
  EXPECT_FALSE(std::filesystem::exists(fx.config_file()));
  json::Value status = parsed(*result);
  EXPECT_EQ(*member(status, "error")->as_string(), "This folder's path is not valid UTF-8; rename it or pick another.");
  EXPECT_TRUE(member(status, "wow_dir")->is_null());
  EXPECT_EQ(fx.state().current_status.lock()->error, *member(status, "error")->as_string());

  // A later valid pick is saved normally.
  ASSERT_TRUE(pick(fx, fx.folder() / "wow")->ok);
  EXPECT_EQ(saved_wow_dir(fx), fx.folder() / "wow");
}

// Without a thread for the pass the command still replies, with what
// get_status gives, and the program goes on.
TEST(Commands, ScanWithoutAThreadRepliesWithTheCurrentStatus) {
  Config config;
  config.wow_dir = "/games/wow";
  AppFixture fx(config);
  // This starter throws the system_error a failed thread creation gives, so the pass can never
  // start.
  const ThreadStarter no_thread = [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  // Runs once without and once with an error. With an error, the reply's error is that text;
  // without one, the reply equals what get_status returns.
  for (const std::optional<std::string>& error : {std::optional<std::string>(), std::optional<std::string>("why")}) {
    std::optional<std::string> replied;
    shell::Reply reply([&](bool ok, std::string body) {
      EXPECT_TRUE(ok);
      replied = std::move(body);
    });
    scan_then_reply(fx.handle(), reply, error, no_thread);
    ASSERT_TRUE(replied);
    json::Value status = parsed({true, *replied});
    EXPECT_EQ(*member(status, "wow_dir")->as_string(), "/games/wow");
    if (error) {
      EXPECT_EQ(*member(status, "error")->as_string(), *error);
    } else {
      EXPECT_EQ(*replied, fx.ui().call("get_status")->body);
    }
  }
}

TEST(Commands, OpenSite) {
  AppFixture fx;
  // Null, a missing path and a string all reply "null". The number is rejected with a message
  // naming "path" and opens nothing, so only three addresses are recorded.
  EXPECT_EQ(fx.ui().call("open_site", args({{"path", nullptr}}))->body, "null");
  EXPECT_EQ(fx.ui().call("open_site")->body, "null");
  EXPECT_EQ(fx.ui().call("open_site", args({{"path", "/s/1"}}))->body, "null");
  auto bad = fx.ui().call("open_site", args({{"path", json::Value(std::uint64_t{3})}}));
  EXPECT_FALSE(bad->ok);
  EXPECT_NE(bad->body.find("path"), std::string::npos);
  EXPECT_EQ(fx.ui().opened_urls(), (std::vector<std::string>{"https://fernhollow.gg/account",
                                                             "https://fernhollow.gg/account",
                                                             "https://fernhollow.gg/s/1"}));
}

}  // namespace
}  // namespace fh

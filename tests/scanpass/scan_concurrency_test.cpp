// Many passes at once, from several threads, against a counting site: each
// session reaches the site once and every accepted one stays in the ledger
// and in companion.json.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/config.hpp"
#include "main/scan.hpp"
#include "scan_fixture.hpp"

namespace {

using fh::test::lua_string;
using fh::test::ScanWorld;

// Each key gives its own JSON text, so the site's count map gets one entry per session.
std::string session_json(const std::string& key) { return "{\"k\":\"" + key + "\"}"; }

// Packs each three-byte group into the 24 bits of v and emits four 6-bit indices, with '=' for
// each missing byte. For example, 'f' (102) gives v = 102 << 16, indices 25 and 32, and the text
// "Zg==".
std::string base64(std::string_view bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += abc[v >> 18];
    out += abc[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[v & 63] : '=';
  }
  return out;
}

TEST(ScanConcurrency, OverlappingPassesSendEachSessionOnceAndKeepEveryEntry) {
  ScanWorld world;

  // Three addon files, four characters each with five sessions, and a relay.
  std::vector<std::string> keys;
  // Three files each hold 4 characters with 5 sessions plus 3 relay entries, which gives 3 * 23 =
  // 69 keys.
  for (int f = 0; f < 3; ++f) {
    std::string lua = "FernhollowDB = {\n[\"chars\"] = {\n";
    for (int c = 0; c < 4; ++c) {
      lua += "[\"Char" + std::to_string(c) + "\"] = {\n[\"link\"] = \"CODE" + std::to_string(c) +
             "\",\n[\"sessions\"] = {\n";
      for (int n = 0; n < 5; ++n) {
        const std::string key = "f" + std::to_string(f) + ":c" + std::to_string(c) + ":" + std::to_string(n);
        keys.push_back(key);
        lua += "[" + lua_string(key) + "] = " + lua_string(session_json(key)) + ",\n";
      }
      lua += "},\n},\n";
    }
    lua += "},\n[\"relay\"] = {\n";
    for (int n = 0; n < 3; ++n) {
      const std::string key = "relay:f" + std::to_string(f) + ":" + std::to_string(n);
      keys.push_back(key);
      lua += "[" + lua_string(key) + "] = { [\"code\"] = \"R\", [\"b64\"] = " +
             lua_string(base64(session_json(key))) + ", [\"from\"] = \"Ann\" },\n";
    }
    lua += "},\n}\n";
    world.write_addon("Account" + std::to_string(f), lua);
  }

  // The site counts every session it receives.
  auto received = std::make_shared<std::map<std::string, int>>();
  auto received_mutex = std::make_shared<std::mutex>();
  auto next_id = std::make_shared<std::atomic<int>>(0);
  // [=] copies the shared pointers, so the handler keeps its own counters alive. The 1 ms sleep
  // widens the window in which passes overlap, and next_id gives each accepted upload a distinct
  // id.
  world.site().on(std::string(fh::test::kUploadPath), [=](const fh::test::RecordedRequest& request) {
    {
      std::lock_guard lock(*received_mutex);
      ++(*received)[fh::test::sent_session(request)];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string id = std::to_string(++*next_id);
    return fh::test::accepted_answer(id);
  });

  constexpr int kThreads = 6;
  constexpr int kPassesEach = 4;
  std::atomic<bool> passes_running{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPassesEach; ++i) {
        // For each thread, two of the four values of t + i are even, so 12 passes run through
        // scan_once and 12 through scan_in_background.
        if ((t + i) % 2 == 0) {
          (void)fh::scan_once(world.app());
        } else {
          fh::scan_in_background(world.app());
        }
      }
    });
  }
  // Meanwhile the page reads the status and the tray changes the settings.
  std::thread reader([&] {
    // The loop keeps taking the status and config locks and saving the config while passes run, so
    // the passes compete with it for the same state.
    while (passes_running) {
      const fh::Status copy = *world.state().current_status.lock();
      (void)copy;
      auto config = world.state().config.lock();
      config->autostart_off = !config->autostart_off;
      fh::save_config(*config);
    }
  });
  for (auto& th : threads) th.join();
  passes_running = false;
  reader.join();

  std::map<std::string, int> expected;
  for (const auto& key : keys) expected[session_json(key)] = 1;
  {
    std::lock_guard lock(*received_mutex);
    // Across 24 passes, each of the 69 sessions must have reached the site exactly once.
    EXPECT_EQ(*received, expected);
  }

  const fh::Ledger ledger = world.state().config.lock()->uploaded;
  EXPECT_EQ(ledger.size(), keys.size());
  for (const auto& key : keys) EXPECT_EQ(ledger.count(key), 1u) << key;
  // The config reloaded from disk must hold the same ledger as memory, so no save dropped an
  // entry.
  EXPECT_EQ(fh::load_config().uploaded, ledger);

  // One shell event is expected per pass, 6 * 4 = 24.
  EXPECT_EQ(world.shell_controls().events().size(), static_cast<std::size_t>(kThreads * kPassesEach));
  EXPECT_EQ(world.state().current_status.lock()->uploaded_total, keys.size());
}

}  // namespace

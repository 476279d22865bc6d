// One scan pass over the big SavedVariables fixture, on the headless shell
// against a fake site on 127.0.0.1:
//   scan_pass/all_sent   every session is in the ledger already (the ledger
//                        read from a settings file, as after a start): the
//                        pass reads, walks and counts (CPU time; peak RSS as
//                        a counter);
//   scan_pass/none_sent  the ledger is empty: every session is uploaded
//                        (sessions per second);
//   scan_pass/read_and_parse  only what all_sent cannot do without: the
//                        addon file read with read_file_buffer and parsed
//                        with read_saved_variable (CPU time). After the run
//                        the all_sent/read_and_parse ratio is printed;
//   scan_pass/accept_1000  a small fixture of its own: one pass accepts
//                        1,000 sessions, each saved at once; saves_ms is the
//                        time those 1,000 saves take, against 1,000 saves of
//                        an empty ledger measured beside it
//                        (saves_vs_fixed_cost near 1: a save does not grow
//                        with what the old file held).
//   scan_bench [FILE] [benchmark flags]
// FILE defaults to FH_BENCH_SAVEDVARIABLES, else to the fixture the build
// wrote with gen_savedvariables.py.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lua/lua_value.hpp"
#include "lua/reader.hpp"
#include "main/config.hpp"
#include "main/file_io.hpp"
#include "main/scan.hpp"
#include "main/state.hpp"
#include "shell/headless/headless.hpp"
#include "shell/shell.hpp"
#include "site/fake_site.hpp"
#include "cpu_rounds.hpp"
#include "fastest_times.hpp"
#include "fixture_path.hpp"

#ifndef FH_BENCH_FIXTURE
#define FH_BENCH_FIXTURE ""
#endif

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The State of a world whose game folder is `game` and whose site is `api_url`.
std::shared_ptr<fh::State> bench_state(const fs::path& game, const std::string& api_url) {
  fh::Config config;
  config.wow_dir = game;
  config.api_url = api_url;
  return std::make_shared<fh::State>(std::move(config));
}

// The app on the headless shell, holding `state`.
std::unique_ptr<shell::App> bench_app(const std::shared_ptr<fh::State>& state) {
  shell::Builder builder;
  builder.manage(state);
  return std::make_unique<shell::App>(std::move(std::move(builder).build(shell::Context{}).value()));
}

// A game folder holding the fixture as one account's addon file, a settings
// folder, the fake site and the app with its State.
class World {
 public:
  explicit World(fs::path fixture) : fixture_(std::move(fixture)) {
    root_ = fs::temp_directory_path() / ("fh-scan-bench-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "config");
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    const fs::path saved = root_ / "game" / "WTF" / "Account" / "BENCH" / "SavedVariables";
    fs::create_directories(saved);
    std::error_code ec;
    fs::create_symlink(fs::absolute(fixture_), saved / "Fernhollow.lua", ec);

    site_ = fh::test::FakeSite::start();
    auto counter = uploads_;
    site_->on("/api/chronicle/upload/", [counter](const fh::test::RecordedRequest&) {
      const std::string id = std::to_string(++*counter);
      fh::test::Answer a;
      a.status = 201;
      a.body = R"({"id":")" + id + R"(","created":true,"url":"https://fernhollow.gg/s/)" + id + "\"}";
      return a;
    });
    site_->answer("/api/chronicle/inbox/", 200, "{}");

    state_ = bench_state(root_ / "game", site_->origin() + "/api");
    app_ = bench_app(state_);

    all_sent_ = ledger_of_every_session();
    fh::Config settings;
    settings.uploaded = all_sent_;
    all_sent_settings_ = fh::write_config(settings).value_or("");
  }
  ~World() {
    site_->stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  bool ok() const { return !all_sent_.empty(); }
  std::size_t sessions() const { return all_sent_.size(); }
  long uploads() const { return uploads_->load(); }

  void set_ledger(fh::Ledger ledger) {
    state_->config.lock()->uploaded = std::move(ledger);
    state_->failed_uploads.lock()->clear();
    *state_->last_inbox_fetch.lock() = std::nullopt;
  }
  // The ledger of every session as the program holds it after a start:
  // read from its settings file (the entries in key order).
  fh::Ledger all_sent_as_loaded() const {
    auto settings = fh::parse_config(all_sent_settings_);
    return settings.ok() ? std::move(settings->uploaded) : fh::Ledger{};
  }
  const fs::path& fixture() const { return fixture_; }
  fh::Status scan() { return fh::scan_once(app_->handle()); }

 private:
  // Every session key of the fixture, characters' and relayed.
  fh::Ledger ledger_of_every_session() const {
    fh::Ledger ledger;
    const std::string text = read_all(fixture_);
    auto db = lua::read_saved_variable(text, "FernhollowDB");
    if (!db.ok()) return ledger;
    const lua::LuaValue* chars = lua::table_get(*db, "chars");
    if (chars == nullptr) return ledger;
    const fh::Uploaded entry{"2024-01-01 00:00:00", "https://fernhollow.gg/s/0"};
    for (const auto& [name, value] : lua::string_entries(*chars)) {
      if (const lua::LuaValue* sessions = lua::table_get(*value, "sessions")) {
        for (const auto& [key, session] : lua::string_entries(*sessions)) ledger.emplace(std::string(key), entry);
      }
    }
    if (const lua::LuaValue* relay = lua::table_get(*db, "relay")) {
      for (const auto& [key, e] : lua::string_entries(*relay)) ledger.emplace(std::string(key), entry);
    }
    return ledger;
  }

  fs::path fixture_;
  fs::path root_;
  std::shared_ptr<std::atomic<long>> uploads_ = std::make_shared<std::atomic<long>>(0);
  std::unique_ptr<fh::test::FakeSite> site_;
  std::shared_ptr<fh::State> state_;
  std::unique_ptr<shell::App> app_;
  fh::Ledger all_sent_;
  std::string all_sent_settings_;  // a settings file's text holding all_sent_
};

void scan_all_sent(benchmark::State& bench, World& w) {
  w.set_ledger(w.all_sent_as_loaded());
  std::uint64_t uploaded = 0;
  for (auto _ : bench) {
    fh::Status status = w.scan();
    for (const auto& row : status.characters) uploaded += row.uploaded;
    benchmark::DoNotOptimize(status);
  }
  bench.counters["ledger_keys"] = static_cast<double>(w.sessions());
  bench.counters["counted_per_pass"] = static_cast<double>(uploaded) / static_cast<double>(bench.iterations());
  bench.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}

void read_and_parse(benchmark::State& bench, World& w) {
  for (auto _ : bench) {
    auto bytes = fh::read_file_buffer(w.fixture());
    if (!bytes.ok()) {
      bench.SkipWithError(bytes.error().c_str());
      return;
    }
    auto db = lua::read_saved_variable(*bytes, "FernhollowDB");
    if (!db.ok()) {
      bench.SkipWithError(db.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(db);
  }
}

void scan_none_sent(benchmark::State& bench, World& w) {
  const long before = w.uploads();
  for (auto _ : bench) {
    bench.PauseTiming();
    w.set_ledger({});
    bench.ResumeTiming();
    fh::Status status = w.scan();
    benchmark::DoNotOptimize(status);
  }
  bench.counters["sessions"] =
      benchmark::Counter(static_cast<double>(w.uploads() - before), benchmark::Counter::kIsRate);
  bench.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
}

// ---- scan_pass/accept_1000 ---------------------------------------------------

constexpr int kAcceptSessions = 1000;

std::string accept_session_key(int i) { return "2024:bench:" + std::to_string(i); }

// One linked character with kAcceptSessions sessions that are not sent yet.
std::string accept_fixture_text() {
  std::string lua = "FernhollowDB = {\n[\"chars\"] = {\n[\"Bench\"] = {\n[\"link\"] = \"BENCH\",\n"
                    "[\"sessions\"] = {\n";
  for (int i = 0; i < kAcceptSessions; ++i) {
    lua += "[\"" + accept_session_key(i) + "\"] = \"{\\\"n\\\":" + std::to_string(i) + "}\",\n";
  }
  return lua + "},\n},\n},\n}\n";
}

// The accept_1000 world: its own game and settings folders (XDG_CONFIG_HOME
// points there while it lives), the fake site accepting every upload, the app.
class AcceptWorld {
 public:
  AcceptWorld() {
    root_ = fs::temp_directory_path() / ("fh-accept-bench-" + std::to_string(::getpid()));
    const fs::path saved = root_ / "game" / "WTF" / "Account" / "BENCH" / "SavedVariables";
    fs::create_directories(saved);
    fs::create_directories(root_ / "config");
    std::ofstream(saved / "Fernhollow.lua", std::ios::binary) << accept_fixture_text();
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_home_ = old;
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);

    site_ = fh::test::FakeSite::start();
    auto counter = uploads_;
    site_->on("/api/chronicle/upload/", [counter](const fh::test::RecordedRequest&) {
      const std::string id = std::to_string(++*counter);
      return fh::test::Answer{201, R"({"id":")" + id + R"(","created":true,"url":"https://fernhollow.gg/s/)" + id + "\"}",
                              "application/json", {}};
    });
    site_->answer("/api/chronicle/inbox/", 200, "{}");

    state_ = bench_state(root_ / "game", site_->origin() + "/api");
    app_ = bench_app(state_);
  }
  ~AcceptWorld() {
    site_->stop();
    if (old_config_home_) {
      ::setenv("XDG_CONFIG_HOME", old_config_home_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  long uploads() const { return uploads_->load(); }
  // Nothing sent yet, and no settings file.
  void reset() {
    state_->config.lock()->uploaded.clear();
    state_->failed_uploads.lock()->clear();
    std::error_code ec;
    fs::remove_all(root_ / "config", ec);
  }
  fh::Status scan() { return fh::scan_once(app_->handle()); }

  // The seconds kAcceptSessions saves take: with a ledger that grows by one
  // entry each, as in the pass, or with an empty one (the fixed cost).
  double seconds_of_saves(bool growing) {
    reset();
    fh::Config config = *state_->config.lock();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kAcceptSessions; ++i) {
      if (growing) config.uploaded[accept_session_key(i)] = {"2024-01-01 00:00:00", "https://fernhollow.gg/s/1"};
      (void)fh::save_config_checked(config);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  fs::path root_;
  std::optional<std::string> old_config_home_;
  std::shared_ptr<std::atomic<long>> uploads_ = std::make_shared<std::atomic<long>>(0);
  std::unique_ptr<fh::test::FakeSite> site_;
  std::shared_ptr<fh::State> state_;
  std::unique_ptr<shell::App> app_;
};

void scan_accept_1000(benchmark::State& bench) {
  AcceptWorld w;
  for (auto _ : bench) {
    bench.PauseTiming();
    w.reset();
    bench.ResumeTiming();
    fh::Status status = w.scan();
    benchmark::DoNotOptimize(status);
  }
  const double saves = w.seconds_of_saves(true);
  const double fixed = w.seconds_of_saves(false);
  bench.counters["accepted_per_pass"] = static_cast<double>(w.uploads()) / static_cast<double>(bench.iterations());
  bench.counters["saves_ms"] = saves * 1000.0;
  bench.counters["fixed_cost_saves_ms"] = fixed * 1000.0;
  bench.counters["saves_vs_fixed_cost"] = saves / fixed;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::optional<std::string> fixture = bench_fixture_path(argc, argv);
  if (!fixture) return 2;
  const std::string& path = *fixture;
  World world(path);
  if (!world.ok()) {
    std::fprintf(stderr, "no sessions in %s\n", path.c_str());
    return 1;
  }
  // all_sent and read_and_parse take turns for several rounds; the fastest
  // round of each is compared (a busy machine slows both alike). The rounds
  // are spread over the CPUs (CpuRounds).
  const char* rounds_env = std::getenv("FH_BENCH_ROUNDS");
  const int rounds = rounds_env != nullptr && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 5;
  const CpuRounds cpus;
  for (int round = 0; round < rounds; ++round) {
    benchmark::RegisterBenchmark("scan_pass/all_sent",
                                 cpus.on_round(round, [&](benchmark::State& s) { scan_all_sent(s, world); }))
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark("scan_pass/read_and_parse",
                                 cpus.on_round(round, [&](benchmark::State& s) { read_and_parse(s, world); }))
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime();
  }
  benchmark::RegisterBenchmark("scan_pass/none_sent",
                               [&cpus, &world](benchmark::State& s) {
                                 cpus.leave();
                                 scan_none_sent(s, world);
                               })
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("scan_pass/accept_1000", scan_accept_1000)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime()
      ->Iterations(1);
  FastestTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("peak RSS: %ld KiB\n", peak_rss_kib());
  const auto& ms = reporter.ms;
  if (ms.count("scan_pass/all_sent") != 0 && ms.count("scan_pass/read_and_parse") != 0) {
    const double r = ms.at("scan_pass/all_sent") / ms.at("scan_pass/read_and_parse");
    std::printf("fastest of %d rounds over %d CPUs: all_sent %.2f ms, read_and_parse %.2f ms CPU\n", rounds,
                std::min(rounds, cpus.count()),
                ms.at("scan_pass/all_sent"), ms.at("scan_pass/read_and_parse"));
    std::printf("all-sent pass CPU time / read and parse CPU time: %.2f   (goal <= 1.2: %s)\n", r,
                r <= 1.2 ? "met" : "NOT met");
  }
  return 0;
}

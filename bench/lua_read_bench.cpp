// The reader's benchmark: times read_saved_variable on a SavedVariables file
// and, in the same run, the references its goals are measured against, then
// prints each goal as a ratio:
//   lua/read_saved_variable   the reader on the file's text in memory;
//   simdjson/dom_parse        simdjson's DOM parser (parser reused) on the
//                             same content written as JSON (the JSON twin);
//   file/read_file_bytes      read_file_bytes of the file (page cache warm);
//   file/read_file_buffer     read_file_buffer, what the scan pass reads with;
//   file/plain_read           one open, fstat, read into a buffer of the
//                             file's size (not zero-filled), close;
// and, each in a new process (the fastest of several, taking turns), both
// reads against the plain read, and the peak memory of reading
// (read_file_buffer) and parsing the file (growth of the peak resident size
// over the process's size before it).
//   lua_read_bench [FILE] [benchmark flags]
// FILE defaults to FH_BENCH_SAVEDVARIABLES, else to the fixture the build
// wrote with gen_savedvariables.py; the JSON twin is FILE with ".json" in
// place of ".lua" (or FH_BENCH_JSON). FH_BENCH_ROUNDS sets the number of
// rounds (5); FH_BENCH_NO_CHILDREN=1 leaves out the new-process measures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cpu_rounds.hpp"
#include "fastest_times.hpp"
#include "fixture_path.hpp"
#include "lua/reader.hpp"
#include "main/file_io.hpp"

#ifdef FH_HAVE_SIMDJSON
#include <simdjson.h>
#endif

#ifndef FH_BENCH_FIXTURE
#define FH_BENCH_FIXTURE ""
#endif

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One open, fstat, read into a buffer of the file's size, close: the least
// that reading a file into memory can cost.
std::size_t plain_read(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  ::fstat(fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  std::unique_ptr<char[]> buffer(new char[size]);  // not zero-filled
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, buffer.get() + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  benchmark::DoNotOptimize(buffer.get());
  return got;
}

void bench_reader(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = lua::read_saved_variable(text, "FernhollowDB");
    if (!value) {
      state.SkipWithError(value.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

#ifdef FH_HAVE_SIMDJSON
void bench_simdjson(benchmark::State& state, const simdjson::padded_string& json) {
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (const auto err = parser.parse(json).get(doc)) {
      state.SkipWithError(simdjson::error_message(err));
      return;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(json.size()));
}
#endif

// One whole-file read per iteration with `read` (read_file_bytes or
// read_file_buffer).
template <auto read>
void bench_read(benchmark::State& state, const std::string& path) {
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = read(path);
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      return;
    }
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void bench_plain_read(benchmark::State& state, const std::string& path) {
  std::size_t size = 0;
  for (auto _ : state) size = plain_read(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

// ---- the child processes ------------------------------------------------------

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
  }
  return -1;
}

// Reads and parses a small file with the fixture's shapes once (written to
// a temporary file and removed again): CRLF, comments, bare-word keys, hex,
// exponent and long numbers, escapes, UTF-8 and an ill-formed byte.
bool warm_read_and_parse() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fh_bench_warm_XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  const std::string_view text =
      "-- header\r\nFernhollowDB = {\r\n[\"a\"] = \"b\\\"\\195\\186c\\n\\009\xC3\xBA\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\",\r\n"
      "\tkey = {0x1F, 1.5e3, -2.25, 12345678901234567890, true, false, nil}, -- [2]\n}\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) {
    ::unlink(name.c_str());
    return false;
  }
  auto bytes = fh::read_file_buffer(name);
  ::unlink(name.c_str());
  if (!bytes) return false;
  auto value = lua::read_saved_variable(*bytes, "FernhollowDB");
  benchmark::DoNotOptimize(value);
  return value.ok();
}

// `lua_read_bench --fh-child MODE FILE`: one measurement in a fresh process,
// printed as one number.
int child(const std::string& mode, const std::string& path) {
  using clock = std::chrono::steady_clock;
  if (mode == "peak") {
    // The code that reads and parses is paged in first, by reading and
    // parsing a small file, so that only the data counts (the code of the
    // file read and of the number and UTF-8 paths is some 130 KiB of pages).
    if (!warm_read_and_parse()) return 1;
    status_kib("VmRSS");  // pages in the code that measures, too
    const long before = status_kib("VmRSS");
    auto bytes = fh::read_file_buffer(path);
    if (!bytes) return 1;
    auto value = lua::read_saved_variable(*bytes, "FernhollowDB");
    if (!value) return 1;
    const long peak = status_kib("VmHWM");
    benchmark::DoNotOptimize(value);
    std::printf("%ld\n", (peak - before) * 1024);
    return 0;
  }
#ifdef __GLIBC__
  if (mode == "held") {
    // What the allocator holds for the file and the tree once the parse is
    // done (in use on the heap plus mapped blocks), without the pages that
    // the process touches besides.
    const struct mallinfo2 start = ::mallinfo2();
    auto bytes = fh::read_file_buffer(path);
    if (!bytes) return 1;
    auto value = lua::read_saved_variable(*bytes, "FernhollowDB");
    if (!value) return 1;
    const struct mallinfo2 end = ::mallinfo2();
    benchmark::DoNotOptimize(value);
    std::printf("%zu\n", (end.uordblks + end.hblkhd) - (start.uordblks + start.hblkhd));
    return 0;
  }
#endif
  const auto start = clock::now();
  if (mode == "read_file_bytes") {
    auto bytes = fh::read_file_bytes(path);
    if (!bytes) return 1;
    benchmark::DoNotOptimize(bytes);
  } else if (mode == "read_file_buffer") {
    auto bytes = fh::read_file_buffer(path);
    if (!bytes) return 1;
    benchmark::DoNotOptimize(bytes);
  } else if (mode == "plain_read") {
    if (plain_read(path.c_str()) == 0) return 1;
  } else {
    return 2;
  }
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(clock::now() - start).count());
  return 0;
}

// The answer of one child process measuring `mode`.
std::optional<double> child_answer(const std::string& mode, const std::string& path) {
  const std::string command = "/proc/" + std::to_string(::getpid()) + "/exe --fh-child " + mode + " '" + path + "'";
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  double v = 0;
  const int n = std::fscanf(p, "%lf", &v);
  if (::pclose(p) != 0 || n != 1) return std::nullopt;
  return v;
}

// The median of `runs` answers of a child process.
std::optional<double> child_median(const std::string& mode, const std::string& path, int runs) {
  std::vector<double> got;
  for (int i = 0; i < runs; ++i) {
    const auto v = child_answer(mode, path);
    if (!v) return std::nullopt;
    got.push_back(*v);
  }
  std::sort(got.begin(), got.end());
  return got[got.size() / 2];
}

// The fastest of `runs` answers of a child process for each of `modes`,
// the modes taking turns; empty when a child fails.
std::map<std::string, double> child_fastest(const std::vector<std::string>& modes, const std::string& path,
                                            int runs) {
  std::map<std::string, double> fastest;
  for (int i = 0; i < runs; ++i) {
    for (const std::string& mode : modes) {
      const auto v = child_answer(mode, path);
      if (!v) return {};
      auto [it, fresh] = fastest.emplace(mode, *v);
      if (!fresh && *v < it->second) it->second = *v;
    }
  }
  return fastest;
}

void print_ratio(const char* what, double value, const char* goal, bool met) {
  std::printf("%-58s %6.2f   (goal %s: %s)\n", what, value, goal, met ? "met" : "NOT met");
}

// The goal is the scan pass's read (read_file_buffer); read_file_bytes, the
// read of the settings and inbox files, is shown beside it.
void print_read_ratio(const char* read, const char* where, double r) {
  const std::string what = std::string(read) + " time / plain read time (" + where + "):";
  if (std::string_view(read) == "read_file_buffer") {
    print_ratio(what.c_str(), r, "<= 1.2", r <= 1.2);
  } else {
    std::printf("%-58s %6.2f   (settings and inbox files; no goal)\n", what.c_str(), r);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--fh-child") == 0) return child(argv[2], argv[3]);

  benchmark::Initialize(&argc, argv);
  const std::optional<std::string> fixture = bench_fixture_path(argc, argv);
  if (!fixture) return 2;
  const std::string& path = *fixture;
  const std::string text = read_all(path);
  if (text.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  std::string json_path = path;
  if (const char* env = std::getenv("FH_BENCH_JSON"); env != nullptr && *env != '\0') {
    json_path = env;
  } else if (json_path.size() > 4 && json_path.ends_with(".lua")) {
    json_path.replace(json_path.size() - 4, 4, ".json");
  } else {
    json_path += ".json";
  }

  // Each case runs in several rounds, the cases taking turns, and the
  // fastest round of each (CPU time) is compared: a busy machine slows the
  // cases alike, and a round that another process disturbed is left out.
  // The rounds are spread over the CPUs (CpuRounds).
  const char* rounds_env = std::getenv("FH_BENCH_ROUNDS");
  const int rounds = rounds_env != nullptr && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : 5;
#ifdef FH_HAVE_SIMDJSON
  simdjson::padded_string json;
  const bool have_json = simdjson::padded_string::load(json_path).get(json) == simdjson::SUCCESS;
  if (!have_json) std::fprintf(stderr, "no JSON twin at %s: simdjson is not compared\n", json_path.c_str());
#else
  std::fprintf(stderr, "built without simdjson (libsimdjson-dev): simdjson is not compared\n");
#endif
  const CpuRounds cpus;
  for (int round = 0; round < rounds; ++round) {
    const auto add = [&](const char* name, auto run) {
      benchmark::RegisterBenchmark(name, cpus.on_round(round, run))->Unit(benchmark::kMillisecond);
    };
    add("lua/read_saved_variable", [&](benchmark::State& s) { bench_reader(s, text); });
#ifdef FH_HAVE_SIMDJSON
    if (have_json) add("simdjson/dom_parse", [&](benchmark::State& s) { bench_simdjson(s, json); });
#endif
    add("file/read_file_bytes", [&](benchmark::State& s) { bench_read<&fh::read_file_bytes>(s, path); });
    add("file/read_file_buffer", [&](benchmark::State& s) { bench_read<&fh::read_file_buffer>(s, path); });
    add("file/plain_read", [&](benchmark::State& s) { bench_plain_read(s, path); });
  }

  FastestTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  cpus.leave();

  std::printf("\nfile: %s (%zu bytes); fastest of %d rounds over %d CPUs, CPU time:\n", path.c_str(), text.size(),
              rounds, std::min(rounds, cpus.count()));
  const auto& ms = reporter.ms;
  for (const auto& [name, t] : ms) std::printf("  %-26s %8.2f ms\n", name.c_str(), t);
  const auto has = [&](const char* name) { return ms.count(name) != 0; };
  if (has("lua/read_saved_variable") && has("simdjson/dom_parse")) {
    const double r = ms.at("simdjson/dom_parse") / ms.at("lua/read_saved_variable");
    print_ratio("reader speed / simdjson DOM speed (same content):", r, ">= 1.0", r >= 1.0);
  }
  for (const char* read : {"read_file_bytes", "read_file_buffer"}) {
    const std::string name = std::string("file/") + read;
    if (has(name.c_str()) && has("file/plain_read")) {
      print_read_ratio(read, "in process", ms.at(name) / ms.at("file/plain_read"));
    }
  }
  if (const char* no = std::getenv("FH_BENCH_NO_CHILDREN"); no != nullptr && *no != '\0') return 0;
  const int runs = 7;
  const auto fresh = child_fastest({"plain_read", "read_file_bytes", "read_file_buffer"}, path, runs);
  if (!fresh.empty()) {
    for (const char* read : {"read_file_bytes", "read_file_buffer"}) {
      std::printf("new process, fastest of %d taking turns: %s %.2f ms, plain read %.2f ms\n", runs, read,
                  fresh.at(read), fresh.at("plain_read"));
      print_read_ratio(read, "new process", fresh.at(read) / fresh.at("plain_read"));
    }
  }
  if (const auto peak = child_median("peak", path, 3)) {
    const double r = *peak / static_cast<double>(text.size());
    std::printf("peak memory of reading and parsing: %.2f MiB for a %.2f MiB file (%.4f x)\n", *peak / 1048576.0,
                static_cast<double>(text.size()) / 1048576.0, r);
    print_ratio("peak memory growth / file size:", r, "<= 2.0", r <= 2.0);
  }
  if (const auto held = child_median("held", path, 1)) {
    std::printf("held by the allocator after the parse (file and tree): %.2f MiB = %.3f x the file\n",
                *held / 1048576.0, *held / static_cast<double>(text.size()));
  }
  return 0;
}

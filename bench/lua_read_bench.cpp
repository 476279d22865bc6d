// Times read_saved_variable on a SavedVariables file (bytes per second).
//   lua_read_bench [FILE] [benchmark flags]
// FILE defaults to FH_BENCH_SAVEDVARIABLES, else to the fixture the build
// wrote with gen_savedvariables.py.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "lua/reader.hpp"
#include "fixture_path.hpp"

#ifndef FH_BENCH_FIXTURE
#define FH_BENCH_FIXTURE ""
#endif

namespace {

void read_file(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = lua::read_saved_variable(text, "FernhollowDB");
    if (!value) {
      state.SkipWithError(value.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::optional<std::string> fixture = bench_fixture_path(argc, argv);
  if (!fixture) return 2;
  const std::string& path = *fixture;
  std::ifstream in(path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || text.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  benchmark::RegisterBenchmark("read_saved_variable", read_file, text)->Unit(benchmark::kMillisecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

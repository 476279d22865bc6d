// Which SavedVariables file a benchmark reads: the one named on the command
// line, else $FH_BENCH_SAVEDVARIABLES, else the fixture the build generated.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

inline std::optional<std::string> bench_fixture_path(int argc, char** argv) {
  const char* env = std::getenv("FH_BENCH_SAVEDVARIABLES");
  std::string path = env != nullptr && *env != '\0' ? env : FH_BENCH_FIXTURE;
  if (argc == 2) path = argv[1];
  if (argc > 2 || path.empty()) {
    std::fprintf(stderr, "usage: %s [FILE] [benchmark flags]\n", argv[0]);
    return std::nullopt;
  }
  return path;
}

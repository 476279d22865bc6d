// A console reporter that also keeps each benchmark's fastest CPU time per
// iteration (ms), by the name it was registered under, so that a benchmark
// run in several rounds can print the ratio of the fastest rounds.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class FastestTimes : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const double t = run.GetAdjustedCPUTime();
      auto [it, fresh] = ms.emplace(run.run_name.function_name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> ms;
};

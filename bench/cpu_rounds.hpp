// Spreads a benchmark's rounds over the CPUs the process may run on: round
// i runs on the i-th of them (taken in turn), so that a CPU slowed from
// outside the machine (seen here: one virtual CPU at two thirds of its speed
// for minutes, while the others ran at full speed) holds back only the
// rounds that ran on it, and the fastest round of each case comes from a
// CPU that was not.
#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <vector>

class CpuRounds {
 public:
  CpuRounds() {
    if (::sched_getaffinity(0, sizeof allowed_, &allowed_) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed_)) cpus_.push_back(cpu);
    }
  }

  // How many CPUs the rounds are spread over.
  int count() const { return static_cast<int>(cpus_.size()); }

  // The calling thread (and the threads it starts) to the CPU of `round`.
  void enter(int round) const {
    if (cpus_.empty()) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpus_[static_cast<std::size_t>(round) % cpus_.size()], &one);
    (void)::sched_setaffinity(0, sizeof one, &one);
  }

  // A benchmark that runs `run(state)` on the CPU of `round`.
  template <class Run>
  auto on_round(int round, Run run) const {
    return [this, round, run](benchmark::State& state) {
      enter(round);
      run(state);
    };
  }

  // The calling thread back to every CPU it was allowed at the start.
  void leave() const { (void)::sched_setaffinity(0, sizeof allowed_, &allowed_); }

 private:
  cpu_set_t allowed_{};
  std::vector<int> cpus_;
};

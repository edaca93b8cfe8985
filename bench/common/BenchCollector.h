#pragma once
// Collects each benchmark's time so that a benchmark program can print its
// pairs (ours against the raw engine) and the ratio line at the end.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace Zavora::Bench {

class TBenchCollector : public benchmark::ConsoleReporter {
public:
  // Plain runs by their full name ("BM_Load/100000/iterations:3"); repeated ones by
  // their function name, from the median of the repetitions.
  void ReportRuns(const std::vector<Run>& ARuns) override {
    for (const auto& R : ARuns) {
      if (!R.aggregate_name.empty() && R.aggregate_name != "median") continue;
      const std::string Key = R.aggregate_name.empty() ? R.benchmark_name() : R.run_name.function_name;
      Real[Key] = R.GetAdjustedRealTime();
      Cpu[Key] = R.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(ARuns);
  }
  std::map<std::string, double> Real, Cpu;
};

// Runs the benchmarks of this program and answers what they measured.
inline TBenchCollector RunBenchmarks(int& AArgc, char** AArgv) {
  benchmark::Initialize(&AArgc, AArgv);
  TBenchCollector Collector;
  benchmark::RunSpecifiedBenchmarks(&Collector);
  benchmark::Shutdown();
  return Collector;
}

} // namespace Zavora::Bench

#pragma once
// Steady measurement on shared, noisy machines: ours and the raw engine run in
// alternating pairs after a warm-up, each side's median and spread are printed,
// and the pair's ratio is the median of the per-pair ratios (one run of each
// side is noise, a ratio of medians hides drift between the two).
//
//   Zavora::Bench::TSteadyRunner Runner(argc, argv);   // --pairs N, --warmup N, --only TEXT
//   Runner.Run({"load 100000 rows", 1.5, Setup, Ours, Raw});
//   return Runner.Finish();                             // prints "ratio: X", the worst pair
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Zavora::Bench {

struct TPairSpec {
  std::string Label;
  double Goal = 0;                 // printed beside the ratio; 0 for none
  std::function<void()> Setup;     // untimed, before every single run of either side (may be empty)
  std::function<void()> Ours;
  std::function<void()> Raw;
  bool CountsForRatio = true;      // false: printed, but left out of the final ratio line
};

struct TSideFigures {
  double MedianMs = 0, MinMs = 0, MaxMs = 0;
};

struct TPairResult {
  TSideFigures Ours, Raw;
  double Ratio = 0;  // median of the pair ratios
  std::vector<double> PairRatios;
};

inline double Median(std::vector<double> AValues) {
  if (AValues.empty()) return 0;
  std::sort(AValues.begin(), AValues.end());
  const size_t N = AValues.size();
  return N % 2 ? AValues[N / 2] : (AValues[N / 2 - 1] + AValues[N / 2]) / 2;
}

inline TSideFigures Figures(const std::vector<double>& ATimes) {
  TSideFigures F;
  if (ATimes.empty()) return F;
  F.MedianMs = Median(ATimes);
  F.MinMs = *std::min_element(ATimes.begin(), ATimes.end());
  F.MaxMs = *std::max_element(ATimes.begin(), ATimes.end());
  return F;
}

class TSteadyRunner {
public:
  TSteadyRunner(int AArgc, char** AArgv) {
    for (int I = 1; I < AArgc; ++I) {
      auto Next = [&](int& AOut) {
        if (I + 1 < AArgc) AOut = std::max(1, std::atoi(AArgv[++I]));
      };
      if (!std::strcmp(AArgv[I], "--pairs")) Next(FPairs);
      else if (!std::strcmp(AArgv[I], "--warmup")) Next(FWarmup);
      else if (!std::strcmp(AArgv[I], "--only") && I + 1 < AArgc) FOnly = AArgv[++I];
    }
    FPairs = std::max(FPairs, 5);
  }

  int GetPairs() const { return FPairs; }

  TPairResult Run(const TPairSpec& ASpec) {
    TPairResult Result;
    if (!FOnly.empty() && ASpec.Label.find(FOnly) == std::string::npos) return Result;
    auto Timed = [&](const std::function<void()>& AWork) {
      if (ASpec.Setup) ASpec.Setup();
      const auto Start = std::chrono::steady_clock::now();
      AWork();
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start).count();
    };
    for (int I = 0; I < FWarmup; ++I) {
      Timed(ASpec.Ours);
      Timed(ASpec.Raw);
    }
    std::vector<double> OursT, RawT;
    std::printf("%s\n", ASpec.Label.c_str());
    for (int I = 0; I < FPairs; ++I) {
      double O, R;
      // Alternate which side goes first, so a drift in the machine's speed hits both.
      if (I % 2 == 0) {
        O = Timed(ASpec.Ours);
        R = Timed(ASpec.Raw);
      } else {
        R = Timed(ASpec.Raw);
        O = Timed(ASpec.Ours);
      }
      OursT.push_back(O);
      RawT.push_back(R);
      Result.PairRatios.push_back(R > 0 ? O / R : 0);
      std::printf("  pair %d: ours %10.2f ms  raw %10.2f ms  ratio %.2f\n", I + 1, O, R, Result.PairRatios.back());
      std::fflush(stdout);
    }
    Result.Ours = Figures(OursT);
    Result.Raw = Figures(RawT);
    Result.Ratio = Median(Result.PairRatios);
    std::printf("  ours median %.2f ms (%.2f..%.2f)  raw median %.2f ms (%.2f..%.2f)  ratio %.2f", Result.Ours.MedianMs,
                Result.Ours.MinMs, Result.Ours.MaxMs, Result.Raw.MedianMs, Result.Raw.MinMs, Result.Raw.MaxMs, Result.Ratio);
    if (ASpec.Goal > 0) std::printf(" (goal <= %.2f)", ASpec.Goal);
    std::printf("\n");
    std::fflush(stdout);
    if (ASpec.CountsForRatio) FWorst = std::max(FWorst, Result.Ratio);
    return Result;
  }

  // Prints the closing ratio line: the largest ratio of the pairs that count.
  int Finish() const {
    std::printf("ratio: %.2f\n", FWorst);
    return 0;
  }

private:
  int FPairs = 5;
  int FWarmup = 1;
  std::string FOnly;
  double FWorst = 0;
};

} // namespace Zavora::Bench

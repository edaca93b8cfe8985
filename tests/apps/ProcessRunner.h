#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Zavora::Test {

// A program of the build, started with its output going to two files.
class TProcess {
public:
  TProcess(const std::filesystem::path& AProgram, const std::vector<std::string>& AArgs, const std::filesystem::path& AOutputBase);
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  void Signal(int ASignal);
  // The exit code, or nothing when the program is still running after ATimeout (or ended by a signal: −signal).
  std::optional<int> Wait(std::chrono::milliseconds ATimeout);
  std::string Stdout() const;
  std::string Stderr() const;
  pid_t GetPid() const { return FPid; }

private:
  pid_t FPid = -1;
  std::optional<int> FExit;
  std::filesystem::path FOut, FErr;
};

struct TRunResult {
  int ExitCode;
  std::string Stdout, Stderr;
};
// Runs a program to its end (at most two minutes).
TRunResult RunProgram(const std::filesystem::path& AProgram, const std::vector<std::string>& AArgs);

} // namespace Zavora::Test

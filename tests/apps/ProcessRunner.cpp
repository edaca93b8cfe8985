/*
 * Test helpers that start a program with posix_spawn and poll it until it exits. Its standard
 * output and error go into two files named after a base path. TProcess owns the child: its
 * destructor kills and reaps a child whose exit Wait never saw, so a test that stops early leaves
 * no process behind. RunProgram builds on it: a unique base in the temp directory, a wait of up to
 * two minutes, then both files are read and deleted.
 */
#include "ProcessRunner.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Zavora::Test {

namespace {
std::string ReadFile(const std::filesystem::path& APath) {
  std::ifstream In(APath);
  std::stringstream S;
  S << In.rdbuf();
  return S.str();
}
} // namespace

TProcess::TProcess(const std::filesystem::path& AProgram, const std::vector<std::string>& AArgs, const std::filesystem::path& AOutputBase)
    : FOut(AOutputBase.string() + ".out"), FErr(AOutputBase.string() + ".err") {
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // Descriptors 1 and 2 are opened in the child; O_TRUNC empties any file an earlier run left
  // under the same base.
  posix_spawn_file_actions_addopen(&Actions, 1, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&Actions, 2, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> Words{AProgram.string()};
  Words.insert(Words.end(), AArgs.begin(), AArgs.end());
  std::vector<char*> Argv;
  // Argv points into the strings of Words, so Words must outlive the posix_spawn call.
  for (auto& W : Words) Argv.push_back(W.data());
  Argv.push_back(nullptr);
  int Rc = posix_spawn(&FPid, AProgram.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Rc != 0) throw std::runtime_error("cannot start " + AProgram.string());
}

TProcess::~TProcess() {
  if (!FExit && FPid > 0) {
    kill(FPid, SIGKILL);
    int Status = 0;
    waitpid(FPid, &Status, 0);
  }
}

void TProcess::Signal(int ASignal) {
  if (!FExit) kill(FPid, ASignal);
}

std::optional<int> TProcess::Wait(std::chrono::milliseconds ATimeout) {
  auto End = std::chrono::steady_clock::now() + ATimeout;
  while (!FExit) {
    int Status = 0;
    pid_t R = waitpid(FPid, &Status, WNOHANG);
    if (R == FPid) {
      // A death by signal is stored negated, e.g. SIGKILL (9) gives -9, so it never equals a
      // normal exit code of 0 to 255.
      FExit = WIFEXITED(Status) ? WEXITSTATUS(Status) : -WTERMSIG(Status);
      break;
    }
    if (std::chrono::steady_clock::now() > End) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return FExit;
}

std::string TProcess::Stdout() const { return ReadFile(FOut); }
std::string TProcess::Stderr() const { return ReadFile(FErr); }

TRunResult RunProgram(const std::filesystem::path& AProgram, const std::vector<std::string>& AArgs) {
  static int Counter = 0;
  // The process id keeps parallel test processes apart, the counter keeps repeated calls within
  // one process apart.
  auto Base = std::filesystem::temp_directory_path() / ("zav_run_" + std::to_string(getpid()) + "_" + std::to_string(++Counter));
  TRunResult R{};
  {
    TProcess P(AProgram, AArgs, Base);
    auto Code = P.Wait(std::chrono::minutes(2));
    if (!Code) throw std::runtime_error(AProgram.filename().string() + " did not end");
    R = {*Code, P.Stdout(), P.Stderr()};
  }
  // Reached only after P is destroyed. When the wait times out, the throw skips these lines and
  // both files stay.
  std::filesystem::remove(Base.string() + ".out");
  std::filesystem::remove(Base.string() + ".err");
  return R;
}

} // namespace Zavora::Test

/*
 * Carries SIGTERM, SIGHUP and SIGINT into the Qt event loop through a socket pair. The handler
 * writes the signal number as one byte, and a QSocketNotifier on the other end reads it and calls
 * the callback on the object's thread. The pair lives in one file-wide array, so the constructor
 * refuses a second instance.
 */
#include "ClientSignals.h"

#include "core/base/Exceptions.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Zavora {

namespace {
int GPipe[2] = {-1, -1};
constexpr int Signals[] = {SIGTERM, SIGHUP, SIGINT};

// Only what is safe inside a signal handler: one write.
void OnSignal(int ASignal) {
  const char B = static_cast<char>(ASignal);
  if (GPipe[1] >= 0) [[maybe_unused]] auto R = ::write(GPipe[1], &B, 1);
}
} // namespace

TClientQuitSignals::TClientQuitSignals(std::function<void(int)> AOnSignal, QObject* AParent) : QObject(AParent), FOnSignal(std::move(AOnSignal)) {
  if (GPipe[0] >= 0) throw EZAVException("the quit signals are taken already");
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, GPipe) != 0) throw EZAVException("cannot watch the quit signals");
  for (int Fd : GPipe) ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(GPipe[1], F_SETFL, O_NONBLOCK);
  FNotifier = new QSocketNotifier(GPipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, [this] {
    char B = 0;
    if (::read(GPipe[0], &B, 1) == 1 && FOnSignal) FOnSignal(static_cast<int>(B));
  });
  struct sigaction A = {};
  A.sa_handler = OnSignal;
  sigemptyset(&A.sa_mask);
  A.sa_flags = SA_RESTART;
  for (int S : Signals) ::sigaction(S, &A, nullptr);
}

TClientQuitSignals::~TClientQuitSignals() {
  // Default handling returns before the pair closes, so a late signal cannot write to a closed
  // descriptor.
  for (int S : Signals) ::signal(S, SIG_DFL);
  delete FNotifier;
  FNotifier = nullptr;
  for (int& Fd : GPipe) {
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
  }
}

} // namespace Zavora

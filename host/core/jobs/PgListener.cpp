/*
 * Waits on a PostgreSQL connection that LISTENs on the given channels, together with a
 * non-blocking self-pipe through which another thread can end the wait. Wait first reconnects when
 * the connection is missing or broken, then takes any notifications libpq already holds, then
 * polls the pipe and the socket together; Wake writes one byte to the pipe.
 */
#include "core/jobs/PgListener.h"

#include "core/base/Exceptions.h"
#include "core/db/Database.h"
#include "core/db/PgConnection.h"
#include "core/tools/Log.h"

#include <libpq-fe.h>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace Zavora {

TPgNotificationListener::TPgNotificationListener(DB::TDatabase& ADatabase, std::vector<std::string> AChannels)
    : FDatabase(ADatabase), FChannels(std::move(AChannels)) {
  if (FDatabase.GetBackend() != DB::TBackend::PostgreSQL) throw EZAVException("notifications need a PostgreSQL database");
  // Non-blocking, so Wake never stalls on a full pipe and the read loop in Wait stops as soon as
  // the pipe is empty.
  if (pipe2(FWakePipe, O_NONBLOCK | O_CLOEXEC) != 0) throw EZAVException("cannot create the wake-up pipe of the listener");
  Connect();
}

TPgNotificationListener::~TPgNotificationListener() {
  FConnection.reset();
  close(FWakePipe[0]);
  close(FWakePipe[1]);
}

void TPgNotificationListener::Connect() {
  // The old connection goes first, and FConnection is set only after every LISTEN succeeded, so a
  // failing channel leaves it empty and the next Wait tries again.
  FConnection.reset();
  auto C = FDatabase.OpenConnection();
  // Channel names are constants of the host, never input.
  for (const auto& Ch : FChannels) C->ExecuteScript("LISTEN " + Ch);
  FConnection = std::move(C);
}

bool TPgNotificationListener::Drain() {
  auto* Conn = static_cast<DB::TPgConnection*>(FConnection.get())->Handle();
  // PQconsumeInput fails when the connection broke; notifications are only counted and freed, and
  // their channel and payload are not used.
  if (!PQconsumeInput(Conn)) return false;
  bool Any = false;
  while (PGnotify* N = PQnotifies(Conn)) {
    Any = true;
    PQfreemem(N);
  }
  return Any;
}

bool TPgNotificationListener::Wait(std::chrono::milliseconds ATimeout) {
  if (!FConnection || PQstatus(static_cast<DB::TPgConnection*>(FConnection.get())->Handle()) != CONNECTION_OK) {
    try {
      Connect();
      TLog::Info("the notification listener is connected again");
    } catch (const std::exception& E) {
      FConnection.reset();
      TLog::Warning(std::string("the notification listener cannot connect: ") + E.what());
    }
  }
  pollfd Fds[2] = {{FWakePipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
  nfds_t Count = 1;
  if (FConnection) {
    auto* Conn = static_cast<DB::TPgConnection*>(FConnection.get())->Handle();
    // Notifications that libpq has already read into its buffer would not make the socket
    // readable, so they are taken before polling.
    if (Drain()) return true;
    Fds[1].fd = PQsocket(Conn);
    if (Fds[1].fd >= 0) Count = 2;
  }
  int R = poll(Fds, Count, static_cast<int>(ATimeout.count()));
  if (R < 0 && errno != EINTR) TLog::Warning("the notification listener's wait failed");
  bool Woken = false;
  if (R > 0 && (Fds[0].revents & POLLIN)) {
    char Buf[64];
    while (read(FWakePipe[0], Buf, sizeof(Buf)) > 0) {
    }
    Woken = true;
  }
  if (R > 0 && Count == 2 && Fds[1].revents) {
    if (Drain()) Woken = true;
  }
  return Woken;
}

void TPgNotificationListener::Wake() {
  char C = 1;
  // A full pipe already holds a pending wake-up.
  [[maybe_unused]] auto N = write(FWakePipe[1], &C, 1);
}

} // namespace Zavora

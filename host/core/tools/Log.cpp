/*
 * Writes log lines to a replaceable sink or to standard error. The level threshold is atomic and
 * checked before locking, so dropped lines take no lock. One mutex serialises sink changes and
 * writing.
 */
#include "core/tools/Log.h"

#include "core/base/DateTime.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace Zavora {

namespace {
std::mutex GLogLock;
TLog::TSink GSink;
std::atomic<int> GMinLevel{static_cast<int>(TLogLevel::Info)};
} // namespace

const char* LogLevelName(TLogLevel ALevel) {
  switch (ALevel) {
    case TLogLevel::Debug: return "debug";
    case TLogLevel::Info: return "info";
    case TLogLevel::Warning: return "warning";
    case TLogLevel::Error: return "error";
  }
  return "?";
}

void TLog::Write(TLogLevel ALevel, const std::string& AText) {
  if (static_cast<int>(ALevel) < GMinLevel.load()) return;
  std::lock_guard Lock(GLogLock);
  if (GSink) {
    // The sink runs with the non-recursive lock held, so a sink must not write to TLog itself.
    GSink(ALevel, AText);
    return;
  }
  // The default line holds the time stamp, "[pid]", the level name and the text. It is flushed so
  // it appears at once.
  std::string Line = FormatDateTime(TClock::Now()) + " [" + std::to_string(getpid()) + "] " + LogLevelName(ALevel) + ": " + AText + "\n";
  std::fwrite(Line.data(), 1, Line.size(), stderr);
  std::fflush(stderr);
}

void TLog::SetMinLevel(TLogLevel ALevel) { GMinLevel.store(static_cast<int>(ALevel)); }

TLog::TSink TLog::SetSink(TSink ASink) {
  std::lock_guard Lock(GLogLock);
  auto Previous = std::move(GSink);
  GSink = std::move(ASink);
  return Previous;
}

} // namespace Zavora

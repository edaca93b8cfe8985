#pragma once
#include <functional>
#include <string>

namespace Zavora {

enum class TLogLevel { Debug, Info, Warning, Error };

const char* LogLevelName(TLogLevel ALevel);

// The host's log. Lines go to standard error unless a program or a test
// installs a sink of its own. Safe to use from any thread.
class TLog {
public:
  using TSink = std::function<void(TLogLevel ALevel, const std::string& AText)>;

  static void Write(TLogLevel ALevel, const std::string& AText);
  static void Debug(const std::string& AText) { Write(TLogLevel::Debug, AText); }
  static void Info(const std::string& AText) { Write(TLogLevel::Info, AText); }
  static void Warning(const std::string& AText) { Write(TLogLevel::Warning, AText); }
  static void Error(const std::string& AText) { Write(TLogLevel::Error, AText); }

  // Lines below this level are dropped (default: Info).
  static void SetMinLevel(TLogLevel ALevel);
  // Replaces the sink; an empty function restores standard error. Returns the previous one.
  static TSink SetSink(TSink ASink);
};

// Installs a sink for the lifetime of the object and restores the previous one after.
class TLogSinkScope {
public:
  explicit TLogSinkScope(TLog::TSink ASink) : FPrevious(TLog::SetSink(std::move(ASink))) {}
  ~TLogSinkScope() { TLog::SetSink(std::move(FPrevious)); }
  TLogSinkScope(const TLogSinkScope&) = delete;
  TLogSinkScope& operator=(const TLogSinkScope&) = delete;

private:
  TLog::TSink FPrevious;
};

} // namespace Zavora

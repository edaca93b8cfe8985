/*
 * Routes exception messages to a display handler installed at run time and falls back to the log.
 * One global handler is guarded by a mutex. Show and ShowCurrent format the text and pass it to
 * Display, which copies the handler under the lock and calls it outside.
 */
#include "core/tools/ExceptionUtils.h"

#include "core/tools/Log.h"

#include <mutex>

namespace Zavora::Tools::Exceptions {

namespace {
std::mutex GHandlerLock;
TZAVExceptionUtils::TDisplayHandler GHandler;

void Display(const std::string& AMessage) {
  TZAVExceptionUtils::TDisplayHandler Handler;
  {
    std::lock_guard Lock(GHandlerLock);
    Handler = GHandler;
  }
  // The handler runs unlocked: a dialog may take long and may itself report an error.
  if (Handler) {
    try {
      // A false answer, or a std::exception thrown by the handler, sends the message to the error
      // log.
      if (Handler(AMessage)) return;
    } catch (const std::exception& E) {
      TLog::Error(std::string("the exception display failed: ") + E.what());
    }
  }
  TLog::Error(AMessage);
}
} // namespace

std::string TZAVExceptionUtils::FormatMessage(const std::string& AMessage, const std::string& AText) {
  // With extra text "Saving failed" and message "disk full" the result is "Saving failed\r\ndisk
  // full".
  return AText.empty() ? AMessage : AText + "\r\n" + AMessage;
}

void TZAVExceptionUtils::Show(const std::exception& AException, const std::string& AText) {
  Display(FormatMessage(AException.what(), AText));
}

void TZAVExceptionUtils::Show(const std::exception_ptr& AException, const std::string& AText) {
  // A null pointer shows nothing, so ShowCurrent called outside a catch block does nothing.
  if (!AException) return;
  try {
    std::rethrow_exception(AException);
  } catch (const std::exception& E) {
    Show(E, AText);
  } catch (...) {
    // Exceptions not derived from std::exception have no message to show.
    Display(FormatMessage("unknown exception", AText));
  }
}

void TZAVExceptionUtils::ShowCurrent(const std::string& AText) { Show(std::current_exception(), AText); }

TZAVExceptionUtils::TDisplayHandler TZAVExceptionUtils::SetDisplayHandler(TDisplayHandler AHandler) {
  std::lock_guard Lock(GHandlerLock);
  auto Previous = std::move(GHandler);
  GHandler = std::move(AHandler);
  return Previous;
}

} // namespace Zavora::Tools::Exceptions

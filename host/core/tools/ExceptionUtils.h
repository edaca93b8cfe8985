#pragma once
#include <exception>
#include <functional>
#include <string>

namespace Zavora::Tools::Exceptions {

// Shows an exception to the user where there is one (the desktop client
// installs a dialog for its user interface thread) and logs it everywhere else.
class TZAVExceptionUtils {
public:
  // Answers true when it has shown the message; false lets the log take it.
  using TDisplayHandler = std::function<bool(const std::string& AMessage)>;

  static void Show(const std::exception& AException, const std::string& AText = "");
  static void Show(const std::exception_ptr& AException, const std::string& AText = "");
  // For use inside a catch block of any kind.
  static void ShowCurrent(const std::string& AText = "");

  // The text shown: the extra text (when given) and the exception's message on the next line.
  static std::string FormatMessage(const std::string& AMessage, const std::string& AText);

  // Returns the previous handler.
  static TDisplayHandler SetDisplayHandler(TDisplayHandler AHandler);
};

} // namespace Zavora::Tools::Exceptions

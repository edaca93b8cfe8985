/*
 * Tests three host services: language texts looked up by id with a German fallback, the display of
 * exceptions through a replaceable handler that may leave a message to the log, and progress
 * displays routed to registered handlers. The current language and the display handler are
 * process-wide, so each test sets them back before it ends.
 */
#include "core/base/Exceptions.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "core/tools/ExceptionUtils.h"
#include "core/tools/Log.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Zavora;
using Tools::Exceptions::TZAVExceptionUtils;

TEST(ZAVLang, TextsFollowTheCurrentLanguageAndFallBackToGerman) {
  // Each id maps to one text per language, German in the first slot and English in the second; an
  // empty slot falls back to German.
  TZAVLang Lang{{"IDS_ModuleTitle", {"Zeiterfassung", "Time Recording", "", ""}}, {"IDS_Only", {"Nur Deutsch", "", "", ""}}};
  TZAVLang::SetCurrentLanguage(zlGerman);
  // Passing -1 uses the current language.
  EXPECT_EQ(Lang.GetText("IDS_ModuleTitle", -1), "Zeiterfassung");
  TZAVLang::SetCurrentLanguage(zlEnglish);
  EXPECT_EQ(Lang.GetText("IDS_ModuleTitle", -1), "Time Recording");
  EXPECT_EQ(Lang.GetText("IDS_Only", -1), "Nur Deutsch");
  TZAVLang::SetCurrentLanguage(zlFrench);
  EXPECT_EQ(Lang.GetText("IDS_ModuleTitle", -1), "Zeiterfassung");
  EXPECT_EQ(Lang.GetText("IDS_ModuleTitle", zlEnglish), "Time Recording");
  // An unknown id comes back as the id itself.
  EXPECT_EQ(Lang.GetText("IDS_Missing", -1), "IDS_Missing");
  // 4 is out of range and is refused.
  EXPECT_THROW(TZAVLang::SetCurrentLanguage(4), EZAVException);
  TZAVLang::SetCurrentLanguage(zlGerman);
}

TEST(ExceptionDisplay, AHandlerThatDeclinesLeavesTheMessageToTheLog) {
  std::vector<std::string> Logged, Shown;
  TLogSinkScope Sink([&](TLogLevel, const std::string& AText) { Logged.push_back(AText); });
  // SetDisplayHandler returns the handler it replaces, and that handler is restored before the
  // checks.
  auto Previous = TZAVExceptionUtils::SetDisplayHandler([&](const std::string& AMessage) {
    // Shows only on the thread it belongs to, as the client's dialog does.
    if (std::this_thread::get_id() != std::thread::id() && AMessage.find("worker") != std::string::npos) return false;
    Shown.push_back(AMessage);
    return true;
  });
  // With a context, the message shown is the context and the exception text joined by CRLF.
  TZAVExceptionUtils::Show(EZAVException("shown"), "Beim Speichern");
  std::thread([] { TZAVExceptionUtils::Show(EZAVException("from a worker")); }).join();
  try {
    throw std::runtime_error("caught anywhere");
  } catch (...) {
    // ShowCurrent takes the exception being handled, here a std::runtime_error, and shows its
    // what() text.
    TZAVExceptionUtils::ShowCurrent();
  }
  TZAVExceptionUtils::SetDisplayHandler(Previous);
  EXPECT_EQ(Shown, (std::vector<std::string>{"Beim Speichern\r\nshown", "caught anywhere"}));
  // Only the declined worker message reaches the log; shown messages are not logged as well.
  EXPECT_EQ(Logged, (std::vector<std::string>{"from a worker"}));
}

namespace {
class TRecordingProgress : public IProgressHandler {
public:
  explicit TRecordingProgress(std::string AName) : FName(std::move(AName)) {}
  int BeginProgress(const std::string& ACaption) override {
    Calls.push_back(FName + " begin " + ACaption);
    // Each recorder numbers its handles from 0, so the service must tell the two displays apart by
    // handles of its own.
    return Next++;
  }
  void EndProgress(int AHandle) override { Calls.push_back(FName + " end " + std::to_string(AHandle)); }
  void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum, const std::string& AText) override {
    Calls.push_back(FName + " " + std::to_string(AHandle) + " " + std::to_string(APosition) + "/" + std::to_string(AMaximum) + " " + AText);
  }
  // Without text the recorded line ends in a space, as in "default 0 1/10 ".
  void UpdateProgress(int AHandle, std::int64_t APosition, std::int64_t AMaximum) override { UpdateProgress(AHandle, APosition, AMaximum, ""); }
  bool QueryContinue(int) override { return Continue; }
  std::vector<std::string> Calls;
  bool Continue = true;
  int Next = 0;

private:
  std::string FName;
};
} // namespace

TEST(ProgressService, DisplaysGoToTheLastRegisteredHandlerElseTheDefault) {
  TProgressService Service;
  // With no handler at all, BeginProgress returns -1, and that handle cannot be updated.
  EXPECT_EQ(Service.BeginProgress("Nichts"), -1);
  EXPECT_FALSE(Service.CanUpdate(-1));
  auto Default = std::make_shared<TRecordingProgress>("default");
  Service.SetDefaultHandler(Default);
  TRecordingProgress Form("form");
  int A = Service.BeginProgress("Aktualisiere Artikel");
  Service.AddHandler(&Form);
  // Form was added last, so B goes to it while A stays with the default handler.
  int B = Service.BeginProgress("Buche");
  EXPECT_NE(A, B);
  Service.UpdateProgress(A, 1, 10);
  Service.UpdateProgress(B, 2, 5, "Position");
  Form.Continue = false;
  // QueryContinue asks only the handler that owns the handle: Form declines, while the default
  // still continues.
  EXPECT_FALSE(Service.QueryContinue(B));
  EXPECT_TRUE(Service.QueryContinue(A));
  Service.RemoveHandler(&Form);
  // The removed handler's display is gone; the default one is still open.
  EXPECT_FALSE(Service.CanUpdate(B));
  EXPECT_TRUE(Service.CanUpdate(A));
  Service.EndProgress(A);
  EXPECT_FALSE(Service.CanUpdate(A));
  EXPECT_EQ(Default->Calls, (std::vector<std::string>{"default begin Aktualisiere Artikel", "default 0 1/10 ", "default end 0"}));
  // Form gets no end call for B; removing the handler simply drops its display.
  EXPECT_EQ(Form.Calls, (std::vector<std::string>{"form begin Buche", "form 0 2/5 Position"}));
}

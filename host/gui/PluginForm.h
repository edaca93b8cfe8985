#pragma once
#include <QWidget>

#include <functional>
#include <string>

namespace Zavora {

class IMainInterface;
class TClientPluginBaseGUI;

// Base of every module form. Components are child objects named as the module
// names them, so that tests find them by object name.
class TPluginForm : public QWidget {
  Q_OBJECT

public:
  explicit TPluginForm(TClientPluginBaseGUI& APlugin, QWidget* AParent = nullptr);
  ~TPluginForm() override;

  TClientPluginBaseGUI& GetPlugin() const { return FPlugin; }
  IMainInterface& GetMainInterface() const;
  const std::string& GetFormClassName() const { return FFormClassName; }

  // Once, after the form was first shown and its window is on screen.
  virtual void AfterShow();
  // Before the form is destroyed: store what the user set up (layouts, filters).
  virtual void SaveFormData();
  // The user closes the form: it stores its pending edits. False, or an error (which the host
  // shows), keeps the form open with its edits. Forms that hold no edits answer true.
  virtual bool CloseQuery();
  // A right of the form's module for the current user; ADefault when nothing is stored.
  bool HasRight(int ARight, bool ADefault) const;
  // The host is about to tear the form down (before SaveFormData): release what it holds of others.
  virtual void BeforeUnInit();
  // Long work begins and ends: the form shows that it is busy (a wait cursor); nestable.
  virtual void BeginWork(bool ANoAnimation = false);
  virtual void EndWork();
  // True for forms that are a window of their own (with a task-bar button); others open as tabs.
  virtual bool GetOwnWindow() const { return false; }
  // The process language switched: texts are to be set again.
  virtual void SetLanguage(int ALanguage);
  // For pictures of the client (`--screenshot-state`): the form puts itself into the named
  // state of work it shows (such as "run" or "paused"); forms without such states ignore it.
  virtual void PrepareScreenshot(const std::string& AState) { (void)AState; }
  // For pictures of a dialog the form opens (`--screenshot FORM/DIALOG`): the form opens it as
  // its user would, without waiting for it, and answers it; null when it has no such dialog.
  virtual QWidget* OpenDialogForScreenshot(const std::string& ADialogClass) {
    (void)ADialogClass;
    return nullptr;
  }
  // A deferred action: runs on the form's thread once the current event is handled,
  // and not at all when the form is gone by then.
  void PostDeferred(std::function<void()> AAction);

  bool GetAfterShowDone() const { return FAfterShowDone; }

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  friend class TPluginFormClassRef;
  TClientPluginBaseGUI& FPlugin;
  std::string FFormClassName;
  bool FAfterShowDone = false;
  int FWorkCount = 0;
};

} // namespace Zavora

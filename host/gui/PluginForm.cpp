/*
 * Gives every module form its shared behaviour: access to the plug-in's main interface and the
 * user's rights, a nestable busy cursor, and deferred actions. The first show event posts
 * AfterShow through PostDeferred, so AfterShow runs only after that event is handled.
 */
#include "gui/PluginForm.h"

#include "core/plugin/MainInterface.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/ClientPluginGUI.h"

#include <QMetaObject>
#include <QPointer>
#include <QShowEvent>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

TPluginForm::TPluginForm(TClientPluginBaseGUI& APlugin, QWidget* AParent) : QWidget(AParent), FPlugin(APlugin) {}

TPluginForm::~TPluginForm() = default;

IMainInterface& TPluginForm::GetMainInterface() const {
  auto* M = FPlugin.GetMainInterface();
  if (!M) throw EPluginError("the plug-in " + FPlugin.GetModuleIdentifier() + " has no main interface");
  return *M;
}

void TPluginForm::AfterShow() {}

void TPluginForm::SaveFormData() {}

bool TPluginForm::CloseQuery() { return true; }

void TPluginForm::BeforeUnInit() {}

void TPluginForm::BeginWork(bool) {
  // Only the first of nested BeginWork calls sets the cursor; two BeginWork calls and one EndWork
  // keep the wait cursor.
  if (FWorkCount++ == 0) setCursor(Qt::WaitCursor);
}

void TPluginForm::EndWork() {
  // An EndWork call at zero is ignored, so the count never goes below zero and an unmatched call
  // cannot unset a cursor.
  if (FWorkCount > 0 && --FWorkCount == 0) unsetCursor();
}

bool TPluginForm::HasRight(int ARight, bool ADefault) const {
  return GetMainInterface().GetUserAccess().HasRight(FPlugin.GetModuleIdentifier(), ARight, ADefault);
}

void TPluginForm::SetLanguage(int) {}

void TPluginForm::PostDeferred(std::function<void()> AAction) {
  // The QPointer turns null when the form is deleted, so an action queued for a destroyed form is
  // skipped.
  QPointer<TPluginForm> Self(this);
  QMetaObject::invokeMethod(
      this,
      [Self, Action = std::move(AAction)] {
        if (!Self) return;
        // Errors from the action are shown to the user and go no further into the event loop.
        try {
          Action();
        } catch (...) {
          TZAVExceptionUtils::ShowCurrent();
        }
      },
      Qt::QueuedConnection);
}

void TPluginForm::showEvent(QShowEvent* AEvent) {
  QWidget::showEvent(AEvent);
  // FAfterShowDone makes AfterShow a one-time call, even when the form is hidden and shown again.
  if (FAfterShowDone) return;
  FAfterShowDone = true;
  PostDeferred([this] { AfterShow(); });
}

} // namespace Zavora

/*
 * Holds the single process-wide status object that modules write to. Each setter stores its value
 * and emits the matching signal for the main window.
 */
#include "ClientStatus.h"

namespace Zavora {

TClientStatus& TClientStatus::Instance() {
  static TClientStatus S;
  return S;
}

void TClientStatus::ShowMessage(const QString& AText) {
  FMessage = AText;
  emit MessageShown(AText);
}

void TClientStatus::SetIndicator(const QString& AText, std::function<void()> AOnClick) {
  // The click handler is replaced even when the text is unchanged; an empty text drops the
  // handler.
  FOnClick = AText.isEmpty() ? nullptr : std::move(AOnClick);
  if (AText == FIndicator) return;
  FIndicator = AText;
  emit IndicatorChanged(AText);
}

void TClientStatus::ClickIndicator() {
  // The handler is copied before the call, so it may safely set a new indicator while it runs.
  if (auto F = FOnClick) F();
}

void TClientStatus::AddGlobalAction(QAction* AAction) {
  FActions.append(AAction);
  emit GlobalActionAdded(AAction);
}

QList<QAction*> TClientStatus::GetGlobalActions() const {
  QList<QAction*> R;
  // Actions that were deleted since being added are left out.
  for (const auto& A : FActions)
    if (A) R.append(A.data());
  return R;
}

} // namespace Zavora

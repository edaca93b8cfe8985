/*
 * Wraps QMenu so that OnInvalidate refills the menu just before each show, and each entry carries
 * a tag in its data plus a click handler whose exceptions are shown instead of escaping the Qt
 * slot.
 */
#include "gui/QXPopupMenu.h"

#include "core/tools/ExceptionUtils.h"

#include <QCursor>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

TQXPopupMenu::TQXPopupMenu(QWidget* AParent) : QMenu(AParent) {
  // aboutToShow fires before every display, so the lazy fill runs each time the menu opens.
  connect(this, &QMenu::aboutToShow, this, [this] { Invalidate(); });
}

QAction* TQXPopupMenu::AddItem(const std::string& ACaption, const std::string& AHint, std::int64_t ATag, TClickHandler AOnClick, int AImageIndex) {
  auto* A = addAction(QString::fromStdString(ACaption));
  A->setToolTip(QString::fromStdString(AHint));
  A->setStatusTip(A->toolTip());
  // GetTag reads this back; a null action gives 0.
  A->setData(QVariant::fromValue<qlonglong>(ATag));
  A->setProperty("imageIndex", AImageIndex);
  if (AOnClick)
    connect(A, &QAction::triggered, this, [A, Handler = std::move(AOnClick)] {
      try {
        Handler(A);
      } catch (...) {
        TZAVExceptionUtils::ShowCurrent();
      }
    });
  return A;
}

std::int64_t TQXPopupMenu::GetTag(const QAction* AAction) { return AAction ? AAction->data().toLongLong() : 0; }

void TQXPopupMenu::Invalidate() {
  if (!OnInvalidate) return;
  try {
    OnInvalidate(this);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TQXPopupMenu::PopupAtCursor(QWidget* APopupComponent) {
  // As a QPointer it reads null once that widget is destroyed.
  FPopupComponent = APopupComponent;
  popup(QCursor::pos());
}

} // namespace Zavora

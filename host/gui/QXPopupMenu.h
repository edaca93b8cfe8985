#pragma once
#include <QMenu>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>

namespace Zavora {

// A popup menu that fills itself on demand: OnInvalidate runs each time before the
// menu shows (and on Invalidate), so owners add their entries lazily. Entries carry a
// 64-bit tag that click handlers read back.
class TQXPopupMenu : public QMenu {
  Q_OBJECT

public:
  using TClickHandler = std::function<void(QAction* ASender)>;
  explicit TQXPopupMenu(QWidget* AParent = nullptr);

  // Adds an entry; AImageIndex names the host's image (kept as the action's property "imageIndex").
  QAction* AddItem(const std::string& ACaption, const std::string& AHint, std::int64_t ATag, TClickHandler AOnClick, int AImageIndex = -1);
  static std::int64_t GetTag(const QAction* AAction);
  // Runs OnInvalidate now.
  void Invalidate();
  // Shows the menu at the mouse cursor; APopupComponent is the control it was opened for.
  void PopupAtCursor(QWidget* APopupComponent);
  QWidget* GetPopupComponent() const { return FPopupComponent.data(); }

  std::function<void(TQXPopupMenu* ASender)> OnInvalidate;

private:
  QPointer<QWidget> FPopupComponent;
};

} // namespace Zavora

#pragma once
#include <QTabWidget>

#include <string>

class QAction;
class QToolBar;

namespace Zavora {

// A ribbon: a first tab holding groups of large buttons side by side, each group with its
// caption below its buttons.
class TZAVRibbon : public QTabWidget {
  Q_OBJECT

public:
  explicit TZAVRibbon(QWidget* AParent);
  // A new group in the first tab, before ABefore (another group) or after the others.
  QToolBar* AddGroup(const std::string& AName, QToolBar* ABefore = nullptr);
  static void SetGroupCaption(QToolBar* AGroup, const std::string& ACaption);
  // A large button (icon above its text) at the end of AGroup.
  static QAction* AddLargeButton(QToolBar* AGroup, const std::string& AName, int AStandardIcon);
  // The caption of a large button; "&&" shows as "&", as on every button.
  static void SetButtonText(QAction* AButton, const std::string& AText);
  QWidget* StartTab() const { return FStartTab; }

private:
  QWidget* FStartTab;
};

} // namespace Zavora

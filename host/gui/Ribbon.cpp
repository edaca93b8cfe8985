/*
 * Builds a tab widget whose first tab is a row of button groups, each group a box holding a tool
 * bar above a caption label. AddGroup creates a group and returns its tool bar. SetGroupCaption
 * finds the caption label again through the object name AddGroup gave it, the group's name plus
 * "Caption", so a group must come from AddGroup before its caption can show. AddLargeButton and
 * SetButtonText work on the actions of any tool bar.
 */
#include "gui/Ribbon.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

namespace Zavora {

namespace {
QString Q(const std::string& AText) { return QString::fromStdString(AText); }
} // namespace

// The first tab starts with only a stretch, which AddGroup keeps last so that groups stay packed
// to the left. The tab title stays empty until a caller sets it, and the fixed vertical policy
// keeps the ribbon at its own height.
TZAVRibbon::TZAVRibbon(QWidget* AParent) : QTabWidget(AParent) {
  setObjectName("dxRibbon");
  FStartTab = new QWidget(this);
  auto* TL = new QHBoxLayout(FStartTab);
  TL->setContentsMargins(2, 2, 2, 0);
  TL->setSpacing(6);
  TL->addStretch();
  addTab(FStartTab, QString());
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QToolBar* TZAVRibbon::AddGroup(const std::string& AName, QToolBar* ABefore) {
  auto* Box = new QWidget(FStartTab);
  auto* BL = new QVBoxLayout(Box);
  BL->setContentsMargins(0, 0, 0, 0);
  BL->setSpacing(0);
  auto* Bar = new QToolBar(Box);
  Bar->setObjectName(Q(AName));
  Bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  Bar->setIconSize(QSize(32, 32));
  Bar->setMovable(false);
  auto* Caption = new QLabel(Box);
  Caption->setObjectName(Q(AName + "Caption"));
  Caption->setAlignment(Qt::AlignHCenter);
  Caption->setEnabled(false); // drawn subdued, as a caption
  // The caption stays hidden until SetGroupCaption gives it non-empty text.
  Caption->setVisible(false);
  BL->addWidget(Bar);
  BL->addWidget(Caption);
  auto* TL = static_cast<QHBoxLayout*>(FStartTab->layout());
  // A group is found in the layout through its box, which is the tool bar's parent. Without
  // ABefore, or when that box is not in this tab (indexOf gives -1), the new box goes at count-1,
  // just before the stretch. For example, with two groups and the stretch, count is 3 and the new
  // box goes at index 2.
  const int At = ABefore ? TL->indexOf(ABefore->parentWidget()) : TL->count() - 1;
  TL->insertWidget(At < 0 ? TL->count() - 1 : At, Box, 0, Qt::AlignTop);
  return Bar;
}

void TZAVRibbon::SetGroupCaption(QToolBar* AGroup, const std::string& ACaption) {
  AGroup->setWindowTitle(Q(ACaption));
  // For a tool bar not made by AddGroup no label has the matching name, so only the window title
  // changes.
  if (auto* Caption = AGroup->parentWidget()->findChild<QLabel*>(AGroup->objectName() + "Caption")) {
    Caption->setText(Q(ACaption));
    Caption->setVisible(!ACaption.empty());
  }
}

QAction* TZAVRibbon::AddLargeButton(QToolBar* AGroup, const std::string& AName, int AStandardIcon) {
  // AStandardIcon is cast to a QStyle standard pixmap, so it must be a value of that enum. The
  // action's text stays empty until SetButtonText.
  auto* A = AGroup->addAction(AGroup->style()->standardIcon(static_cast<QStyle::StandardPixmap>(AStandardIcon)), QString());
  A->setObjectName(Q(AName));
  return A;
}

void TZAVRibbon::SetButtonText(QAction* AButton, const std::string& AText) {
  AButton->setText(Q(AText));
  // Unset, the button's text would be the caption with every "&" dropped.
  AButton->setIconText(Q(AText));
}

} // namespace Zavora

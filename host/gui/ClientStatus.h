#pragma once
#include <QAction>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace Zavora {

// What the client's main window shows in its status bar on behalf of the modules: a
// passing message (such as what was just saved) and one indicator of something going
// on (such as a running stop-watch) that opens its form when clicked; and the keys of the
// modules that work from any window.
class TClientStatus : public QObject {
  Q_OBJECT

public:
  static TClientStatus& Instance();

  void ShowMessage(const QString& AText);
  // An empty text hides the indicator.
  void SetIndicator(const QString& AText, std::function<void()> AOnClick);
  const QString& GetIndicatorText() const { return FIndicator; }
  const QString& GetMessage() const { return FMessage; }
  void ClickIndicator();
  // An action whose key works from every window of the client (the main window takes it in).
  void AddGlobalAction(QAction* AAction);
  QList<QAction*> GetGlobalActions() const;

signals:
  void GlobalActionAdded(QAction* AAction);
  void MessageShown(const QString& AText);
  void IndicatorChanged(const QString& AText);

private:
  QString FMessage, FIndicator;
  std::function<void()> FOnClick;
  QList<QPointer<QAction>> FActions;
};

} // namespace Zavora

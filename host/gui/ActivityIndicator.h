#pragma once
#include <QTimer>
#include <QWidget>

namespace Zavora {

// Horizontal dots that run while something is in progress; still and grey otherwise.
class TdxActivityIndicator : public QWidget {
  Q_OBJECT

public:
  explicit TdxActivityIndicator(QWidget* AParent = nullptr);
  bool GetActive() const { return FActive; }
  void SetActive(bool AValue);
  QSize sizeHint() const override { return {60, 16}; }

signals:
  void clicked();

protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;

private:
  static constexpr int DotCount = 5;
  bool FActive = false;
  int FPhase = 0;
  QTimer FTimer;
};

} // namespace Zavora

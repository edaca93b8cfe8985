/*
 * Draws a row of dots and, while active, highlights one at a time by a timer. SetActive starts or
 * stops the timer and resets the phase. Each timeout advances the phase and repaints, and
 * paintEvent sizes and spaces the dots from the widget's current size.
 */
#include "gui/ActivityIndicator.h"

#include <QMouseEvent>
#include <QPainter>

namespace Zavora {

TdxActivityIndicator::TdxActivityIndicator(QWidget* AParent) : QWidget(AParent) {
  // At 150 ms per step across five dots, one pass takes 750 ms.
  FTimer.setInterval(150);
  connect(&FTimer, &QTimer::timeout, this, [this] {
    FPhase = (FPhase + 1) % DotCount;
    update();
  });
}

void TdxActivityIndicator::SetActive(bool AValue) {
  if (AValue == FActive) return;
  FActive = AValue;
  // Each start begins at the first dot.
  FPhase = 0;
  if (FActive)
    FTimer.start();
  else
    FTimer.stop();
  update();
}

void TdxActivityIndicator::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(Qt::NoPen);
  // At the hinted 60x16 size the diameter is min(12, 60/10) = 6 and the gap is (60-30)/6 = 5, so
  // the dots start at x = 5, 16, 27, 38 and 49.
  const int D = std::max(4, std::min(height() - 4, width() / (DotCount * 2)));
  const int Gap = (width() - DotCount * D) / (DotCount + 1);
  const QColor On = palette().color(QPalette::Highlight), Off = palette().color(QPalette::Mid);
  for (int I = 0; I < DotCount; ++I) {
    P.setBrush(FActive && I == FPhase ? On : Off);
    P.drawEllipse(QRect(Gap + I * (D + Gap), (height() - D) / 2, D, D));
  }
}

void TdxActivityIndicator::mouseReleaseEvent(QMouseEvent* AEvent) {
  QWidget::mouseReleaseEvent(AEvent);
  // A press dragged off the widget and released outside it emits nothing.
  if (AEvent->button() == Qt::LeftButton && rect().contains(AEvent->position().toPoint())) emit clicked();
}

} // namespace Zavora

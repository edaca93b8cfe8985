/*
 * Writes a PDF's bytes to a file in the temp directory and opens it with the desktop's handler for
 * that type.
 */
#include "gui/ReportDocument.h"

#include "core/base/Exceptions.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace Zavora {

void ShowReportDocument(const std::string& ATitle, const std::string& APDF) {
  // A title may hold characters a file name must not.
  QString Name = QString::fromStdString(ATitle);
  Name.replace(QRegularExpression(R"([/\\:*?"<>|])"), "_");
  // Example: title "Q1/Q2" gives "Q1_Q2-", then the current milliseconds and ".pdf", so repeated
  // reports get different files.
  const QString File = QDir::temp().filePath(Name + "-" + QString::number(QDateTime::currentMSecsSinceEpoch()) + ".pdf");
  QFile F(File);
  // A failed open or a short write throws with the path, and nothing is opened.
  if (!F.open(QIODevice::WriteOnly) || F.write(APDF.data(), static_cast<qint64>(APDF.size())) != static_cast<qint64>(APDF.size()))
    throw EZAVException("could not write the report " + File.toStdString());
  F.close();
  QDesktopServices::openUrl(QUrl::fromLocalFile(File));
}

} // namespace Zavora

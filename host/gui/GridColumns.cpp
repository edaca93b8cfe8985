/*
 * Sizes every column of the table view to its contents, then narrows any column wider than
 * AMaxWidth to that width.
 */
#include "gui/GridColumns.h"

#include <QHeaderView>
#include <QTableView>

namespace Zavora {

void FitColumnsToContents(QTableView& AView, int AMaxWidth) {
  AView.resizeColumnsToContents();
  auto* H = AView.horizontalHeader();
  for (int C = 0; C < H->count(); ++C)
    if (H->sectionSize(C) > AMaxWidth) H->resizeSection(C, AMaxWidth);
}

} // namespace Zavora

#pragma once

class QTableView;

namespace Zavora {

// Columns as wide as their header and the rows shown, none wider than AMaxWidth.
void FitColumnsToContents(QTableView& AView, int AMaxWidth = 260);

} // namespace Zavora

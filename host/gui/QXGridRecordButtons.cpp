/*
 * Adds three buttons under a grid view (new row, delete the selected rows, save) and sets their
 * captions again later, finding them by fixed negative tags. Each click runs inside Guarded, so an
 * exception from a hook or the record set is shown to the user instead of leaving the Qt slot. The
 * new button asks ABeforeNew first, then appends a row, makes it active and current and opens its
 * first cell's editor. Delete hands the selected record numbers to ABeforeDelete and then removes
 * them from the highest number down.
 */
#include "gui/QXGridRecordButtons.h"

#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/tools/ExceptionUtils.h"
#include "gui/QXGrid.h"

#include <QPushButton>
#include <QTableView>

#include <algorithm>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Captions per key in four languages; GetText picks the current language, which is why
// TextRecordButtons reads them again after a switch.
const TZAVLang GTexts{
    {"IDS_New", {"Neu", "New", "Nouveau", "Nuovo"}},
    {"IDS_Delete", {"Löschen", "Delete", "Supprimer", "Elimina"}},
    {"IDS_Save", {"Speichern", "Save", "Enregistrer", "Salva"}},
};
// TextRecordButtons finds the three buttons again by these tags.
constexpr std::int64_t TagNew = -101, TagDelete = -102, TagSave = -103;

void Guarded(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}
} // namespace

void AddRecordButtons(TQXGridView& AGrid, std::function<void()> ASave, std::function<bool()> ABeforeNew,
                      std::function<void(const std::vector<int>& ARecNos)> ABeforeDelete) {
  // A pointer that the click lambdas copy, since they run long after this call has returned.
  TQXGridView* Grid = &AGrid;
  AGrid.AddUserButton({GTexts.GetText("IDS_New"), TagNew, 10, [Grid, ABeforeNew](std::int64_t) {
                         // The inner lambda borrows the outer lambda's own copy of the hook, which
                         // lives as long as the button's handler.
                         Guarded([Grid, &ABeforeNew] {
                           // A hook that refuses stops before any row is added; a null hook lets
                           // it through.
                           if (ABeforeNew && !ABeforeNew()) return;
                           auto* RS = Grid->GetRecordSet();
                           if (!RS || !RS->GetActive()) return;
                           // The new row's number serves both as the record set's active row and
                           // as the view's model row.
                           const int Row = RS->AddRecord();
                           RS->SetActiveRecNo(Row);
                           auto& View = Grid->GetTableView();
                           const auto Index = View.model()->index(Row, 0);
                           View.setCurrentIndex(Index);
                           // Column 0 of the new row goes straight into editing.
                           View.edit(Index);
                         });
                       }});
  AGrid.AddUserButton({GTexts.GetText("IDS_Delete"), TagDelete, 20, [Grid, ABeforeDelete](std::int64_t) {
                         Guarded([Grid, &ABeforeDelete] {
                           auto* RS = Grid->GetRecordSet();
                           // A closed or empty set has nothing to delete, and ABeforeDelete is
                           // then not asked.
                           if (!RS || !RS->GetActive() || RS->GetRecordCount() == 0) return;
                           auto Rows = RS->GetSelectedRecNos();
                           // A throwing hook skips the loop below, so Guarded shows its message
                           // and no row is deleted.
                           if (ABeforeDelete) ABeforeDelete(Rows);
                           // From the end, so that the numbers of the rows still to go stay.
                           std::sort(Rows.rbegin(), Rows.rend());
                           // Example: selected rows 2, 5 and 3 go as 5, 3, 2; deleting 2 first
                           // would have moved 5 to 4.
                           for (int Row : Rows) RS->DeleteRecord(Row, false);
                         });
                       }});
  AGrid.AddUserButton({GTexts.GetText("IDS_Save"), TagSave, 30, [Save = std::move(ASave)](std::int64_t) { Guarded(Save); }});
}

void TextRecordButtons(TQXGridView& AGrid) {
  // Tags of buttons this grid never got are skipped by the null check.
  for (auto [Tag, Key] : {std::pair{TagNew, "IDS_New"}, std::pair{TagDelete, "IDS_Delete"}, std::pair{TagSave, "IDS_Save"}})
    if (auto* B = AGrid.FindUserButton(Tag)) B->setText(QString::fromStdString(GTexts.GetText(Key)));
}

} // namespace Zavora

/*
 * Provides a filter bar for a grid's record set: a column of group boxes (check list, folder tree,
 * period, search text), each adding conditions to the record set's SQL filters when it reloads.
 * The bar takes over the record set's OnCustomFilter and chains any earlier handler, so each
 * refresh asks every switched-on control for its filters. Every edit in a control calls the bar,
 * which reloads at once or, between BeginUpdate and EndUpdate, once at the end. Control states go
 * into a small tagged binary stream, are base64-encoded and are kept per user under the bar's
 * identity and the control's object name.
 */
#include "gui/FilterBar.h"

#include "core/base/Exceptions.h"
#include "core/data/ClientSQLFilters.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/settings/Settings.h"
#include "core/tools/ExceptionUtils.h"
#include "core/tools/Log.h"
#include "gui/QXGrid.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <map>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// SetLanguage builds the month keys as "IDS_MONTHNAME" plus 1 to 12, so these twelve keys must
// keep that form.
const TZAVLang GTexts{
    {"IDS_PREMON", {"<Vormonat>", "<previous month>", "<mois précédent>", "<mese precedente>"}},
    {"IDS_CURR", {"<aktuell>", "<current>", "<actuel>", "<attuale>"}},
    {"IDS_MONTHNAME1", {"Januar", "January", "Janvier", "Gennaio"}},
    {"IDS_MONTHNAME2", {"Februar", "February", "Février", "Febbraio"}},
    {"IDS_MONTHNAME3", {"März", "March", "Mars", "Marzo"}},
    {"IDS_MONTHNAME4", {"April", "April", "Avril", "Aprile"}},
    {"IDS_MONTHNAME5", {"Mai", "May", "Mai", "Maggio"}},
    {"IDS_MONTHNAME6", {"Juni", "June", "Juin", "Giugno"}},
    {"IDS_MONTHNAME7", {"Juli", "July", "Juillet", "Luglio"}},
    {"IDS_MONTHNAME8", {"August", "August", "Août", "Agosto"}},
    {"IDS_MONTHNAME9", {"September", "September", "Septembre", "Settembre"}},
    {"IDS_MONTHNAME10", {"Oktober", "October", "Octobre", "Ottobre"}},
    {"IDS_MONTHNAME11", {"November", "November", "Novembre", "Novembre"}},
    {"IDS_MONTHNAME12", {"Dezember", "December", "Décembre", "Dicembre"}},
    {"IDS_PeriodFix", {"Fixer Zeitraum", "Fixed period", "Période fixe", "Periodo fisso"}},
    {"IDS_PeriodFromTo", {"Variabler Zeitraum", "Variable period", "Période variable", "Periodo variabile"}},
    {"IDS_Year", {"Jahr:", "Year:", "Année :", "Anno:"}},
    {"IDS_Month", {"Monat:", "Month:", "Mois :", "Mese:"}},
    {"IDS_From", {"Von:", "From:", "Du :", "Da:"}},
    {"IDS_To", {"Bis:", "To:", "Au :", "A:"}},
    {"IDS_SearchHint", {"Suchen...", "Search...", "Rechercher...", "Cerca..."}},
};

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// Tags of the stream's values.
constexpr char TagInt = 'i', TagBool = 'b', TagVariant = 'v';

QDate ToQDate(TDateTime AValue) {
  int Y, M, D;
  DecodeDate(AValue, Y, M, D);
  return QDate(Y, M, D);
}
TDateTime FromQDate(const QDate& ADate) { return EncodeDate(ADate.year(), ADate.month(), ADate.day()); }

} // namespace

// Lets other code read this file's text table by key.
std::string FilterBarText(const std::string& AKey) { return GTexts.GetText(AKey); }

// A date editor whose lowest date stands for "empty" (shown as no text); Del empties it.
QDateEdit* NewEmptyableDateEdit(const char* AName, QWidget* AParent) {
  auto* E = new QDateEdit(AParent);
  E->setObjectName(AName);
  E->setCalendarPopup(true);
  // Blank is represented by the editor's lowest allowed date; with the special value text set, the
  // editor shows that text instead of the date.
  E->setMinimumDate(QDate(1899, 12, 30));
  // A single space, because Qt treats an empty special value text as none.
  E->setSpecialValueText(" ");
  E->setDate(E->minimumDate());
  return E;
}
// Any date at or below the minimum reads as MinDateTime, the empty date that the period code tests
// with IsEmptyDate.
TDateTime DateEditValue(const QDateEdit* AEdit) { return AEdit->date() <= AEdit->minimumDate() ? MinDateTime : FromQDate(AEdit->date()); }
void SetDateEditValue(QDateEdit* AEdit, TDateTime AValue) {
  AEdit->setDate(IsEmptyDate(AValue) ? AEdit->minimumDate() : ToQDate(AValue));
}

// ---- stream ----

void TFilterStream::WriteInt32(std::int32_t AValue) {
  // The value is written raw in the machine's byte order after its tag: 5 bytes per Int32.
  FData.append(TagInt);
  FData.append(reinterpret_cast<const char*>(&AValue), sizeof AValue);
}

void TFilterStream::WriteBoolean(bool AValue) {
  FData.append(TagBool);
  // A boolean takes 2 bytes: the tag, then 0 or 1.
  FData.append(AValue ? '\1' : '\0');
}

void TFilterStream::WriteVariant(const TVariant& AValue) {
  FData.append(TagVariant);
  // The type is one byte cast from TVarType and cast back on reading, so the enum's values are
  // part of the stored format.
  FData.append(static_cast<char>(AValue.GetType()));
  switch (AValue.GetType()) {
    case TVarType::vtNull: break;
    case TVarType::vtBoolean: FData.append(AValue.AsBoolean() ? '\1' : '\0'); break;
    case TVarType::vtInteger: {
      // Integers are widened to 64 bits: tag, type byte and 8 bytes make 10.
      std::int64_t V = AValue.AsInteger();
      FData.append(reinterpret_cast<const char*>(&V), sizeof V);
      break;
    }
    case TVarType::vtFloat: {
      double V = AValue.AsFloat();
      FData.append(reinterpret_cast<const char*>(&V), sizeof V);
      break;
    }
    case TVarType::vtString:
    case TVarType::vtBytes: {
      // Strings and byte arrays share one layout, a tagged Int32 length followed by the raw bytes.
      // The string "abc" takes 1 + 1 + 5 + 3 = 10 bytes.
      std::string S = AValue.GetType() == TVarType::vtString ? AValue.AsString() : std::string();
      if (AValue.GetType() == TVarType::vtBytes) {
        auto B = AValue.AsBytes();
        S.assign(B.begin(), B.end());
      }
      WriteInt32(static_cast<std::int32_t>(S.size()));
      FData.append(S.data(), static_cast<qsizetype>(S.size()));
      break;
    }
  }
}

// Every read goes through here. A negative count, or one that would run past the end, throws
// instead of returning short data, and FPos moves only on success.
QByteArray TFilterStream::Take(qsizetype ACount) {
  if (ACount < 0 || FPos + ACount > FData.size()) throw EZAVException("stored filter state is damaged (it ends early)");
  QByteArray R = FData.mid(FPos, ACount);
  FPos += ACount;
  return R;
}

char TFilterStream::ReadTag(char AExpected) {
  char T = Take(1)[0];
  if (T != AExpected) throw EZAVException("stored filter state is damaged (a value of another kind)");
  return T;
}

std::int32_t TFilterStream::ReadInt32() {
  ReadTag(TagInt);
  std::int32_t V;
  // The bytes are copied with memcpy rather than cast, because the position in the buffer need not
  // be aligned.
  std::memcpy(&V, Take(sizeof V).constData(), sizeof V);
  return V;
}

bool TFilterStream::ReadBoolean() {
  ReadTag(TagBool);
  return Take(1)[0] != 0;
}

TVariant TFilterStream::ReadVariant() {
  ReadTag(TagVariant);
  auto Type = static_cast<TVarType>(Take(1)[0]);
  switch (Type) {
    case TVarType::vtNull: return {};
    case TVarType::vtBoolean: return TVariant(Take(1)[0] != 0);
    case TVarType::vtInteger: {
      std::int64_t V;
      std::memcpy(&V, Take(sizeof V).constData(), sizeof V);
      return TVariant(static_cast<long long>(V));
    }
    case TVarType::vtFloat: {
      double V;
      std::memcpy(&V, Take(sizeof V).constData(), sizeof V);
      return TVariant(V);
    }
    case TVarType::vtString:
    case TVarType::vtBytes: {
      // The length is itself a tagged Int32; a negative or oversized length throws in Take.
      auto Len = ReadInt32();
      QByteArray B = Take(Len);
      if (Type == TVarType::vtString) return TVariant(B.toStdString());
      return TVariant(TBytes(B.begin(), B.end()));
    }
  }
  // A type byte outside the handled cases leaves the switch and ends up here.
  throw EZAVException("stored filter state is damaged (an unknown value type)");
}

// ---- control ----

TQXFilterControl::TQXFilterControl(const std::string& AName, QWidget* AParent) : QGroupBox(AParent) {
  setObjectName(Q(AName));
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(4, 4, 4, 4);
  // The editors live in FContentWidget rather than directly in the group box, so collapsing can
  // hide them while the title and check box stay visible.
  FContentWidget = new QWidget(this);
  FContent = new QVBoxLayout(FContentWidget);
  FContent->setContentsMargins(0, 0, 0, 0);
  L->addWidget(FContentWidget);
  connect(this, &QGroupBox::toggled, this, [this](bool AOn) { SwitchToggled(AOn); });
}

// Making the control switchable starts it unchecked, so it stays off until the user or
// RestoreState turns it on.
void TQXFilterControl::SetHasSwitch(bool AValue) {
  FHasSwitch = AValue;
  setCheckable(AValue);
  if (AValue) setChecked(false);
  // The content shows when the control is not collapsed or is on; only collapsed and off together
  // hide it.
  FContentWidget->setVisible(!FCollapsed || GetFilterOn());
}

// A control without a switch always counts as on.
bool TQXFilterControl::GetFilterOn() const { return !FHasSwitch || isChecked(); }

void TQXFilterControl::SetFilterOn(bool AValue) {
  if (FHasSwitch) setChecked(AValue);
}

void TQXFilterControl::SetCaption(const std::string& ACaption) { setTitle(Q(ACaption)); }

void TQXFilterControl::SetCollapsed(bool AValue) {
  FCollapsed = AValue;
  FContentWidget->setVisible(!FCollapsed || GetFilterOn());
}

void TQXFilterControl::SwitchToggled(bool AOn) {
  // A checkable group box disables its children when off; the editors stay usable
  // so that a value can be prepared before the filter is switched on.
  FContentWidget->setEnabled(true);
  FContentWidget->setVisible(!FCollapsed || AOn);
  // Switching on or off counts as a value change, so the bar reloads.
  EditFilterValueChanged();
}

// A control that is off adds nothing. The subclass's filters come first, and then the optional
// hook may add more.
void TQXFilterControl::ExecuteFilters(TClientSQLFilters& AFilters) {
  if (!GetFilterOn()) return;
  DoExecuteFilters(AFilters);
  if (OnExecuteFilters) OnExecuteFilters(this, AFilters);
}

void TQXFilterControl::ClearAllFilters() {
  DoClearAllFilters();
  if (OnClearAllFilters) OnClearAllFilters(this);
}

bool TQXFilterControl::GetHasActiveFilters() {
  if (!GetFilterOn()) return false;
  bool Active = DoGetHasActiveFilters();
  // The hook receives the subclass's answer by reference and may change it.
  if (OnGetHasActiveFilters) OnGetHasActiveFilters(this, Active);
  return Active;
}

void TQXFilterControl::Store(TFilterStream& AStream) {
  // The hook writes after the subclass, so Restore must read in the same order: DoRestore first,
  // then OnRestore.
  DoStore(AStream);
  if (OnStore) OnStore(this, AStream);
}

void TQXFilterControl::Restore(TFilterStream& AStream) {
  DoRestore(AStream);
  if (OnRestore) OnRestore(this, AStream);
}

// Every edit ends here: the hook runs first, then the bar refreshes, and the refresh is deferred
// while the bar is inside an update.
void TQXFilterControl::EditFilterValueChanged() {
  if (OnEditFilterValueChanged) OnEditFilterValueChanged(this);
  if (FBar) FBar->RefreshRecordSet();
}

// ---- check list ----

TQXCheckListFilter::TQXCheckListFilter(const std::string& AName, std::string AFieldName, QWidget* AParent)
    : TQXFilterControl(AName, AParent), FFieldName(std::move(AFieldName)) {
  FList = new QListWidget(&Content());
  FList->setObjectName(Q(AName + "List"));
  FList->setMaximumHeight(110);
  ContentLayout().addWidget(FList);
  // itemChanged also fires when a check box is ticked, so each tick reloads the grid.
  connect(FList, &QListWidget::itemChanged, this, [this] { EditFilterValueChanged(); });
}

// Rebuilds the list from the record set and keeps the checks of IDs that are still present: with 4
// and 9 checked and 9 gone, only 4 stays checked. Signals are blocked, so refilling does not
// reload the grid. A closed record set is opened first.
void TQXCheckListFilter::SetListRecordSet(TQXCustomRecordSet& ARecordSet, const std::string& ADisplayField) {
  auto Checked = GetCheckedIDs();
  QSignalBlocker Block(FList);
  FList->clear();
  if (!ARecordSet.GetActive()) ARecordSet.Open();
  const int Display = ARecordSet.GetFieldIndex(ADisplayField);
  for (int R = 0; R < ARecordSet.GetRecordCount(); ++R) {
    const DBID Id = ARecordSet.GetDBIDByRecNo(R);
    // Without the display field, the ID itself is shown.
    auto* Item = new QListWidgetItem(Display >= 0 ? Q(ARecordSet.GetTextValue(R, Display)) : QString::number(Id), FList);
    Item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(Id));
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable);
    Item->setCheckState(std::find(Checked.begin(), Checked.end(), Id) != Checked.end() ? Qt::Checked : Qt::Unchecked);
  }
}

// Signals are not blocked here, so each changed item triggers a refresh.
void TQXCheckListFilter::SetChecked(std::int64_t AID, bool AValue) {
  for (int I = 0; I < FList->count(); ++I)
    if (FList->item(I)->data(Qt::UserRole).toLongLong() == AID) FList->item(I)->setCheckState(AValue ? Qt::Checked : Qt::Unchecked);
}

std::vector<std::int64_t> TQXCheckListFilter::GetCheckedIDs() const {
  std::vector<std::int64_t> R;
  for (int I = 0; I < FList->count(); ++I)
    if (FList->item(I)->checkState() == Qt::Checked) R.push_back(FList->item(I)->data(Qt::UserRole).toLongLong());
  return R;
}

void TQXCheckListFilter::DoExecuteFilters(TClientSQLFilters& AFilters) {
  std::string Ids;
  // The checked IDs become one comma list, such as "3,7" for 3 and 7, used as a one-of filter;
  // with none checked no filter is added.
  for (auto Id : GetCheckedIDs()) Ids += (Ids.empty() ? "" : ",") + std::to_string(Id);
  if (!Ids.empty()) AFilters.AddFilter(FFieldName, Ids, TFilterType::ftOneOf);
}

void TQXCheckListFilter::DoClearAllFilters() {
  // Blocked signals mean no reload per item; the bar's ClearAllFilters reloads once afterwards.
  QSignalBlocker Block(FList);
  for (int I = 0; I < FList->count(); ++I) FList->item(I)->setCheckState(Qt::Unchecked);
}

bool TQXCheckListFilter::DoGetHasActiveFilters() { return !GetCheckedIDs().empty(); }

// Format: version 1, a count, then each ID as an integer variant.
void TQXCheckListFilter::DoStore(TFilterStream& AStream) {
  auto Ids = GetCheckedIDs();
  AStream.WriteInt32(1);
  AStream.WriteInt32(static_cast<std::int32_t>(Ids.size()));
  for (auto Id : Ids) AStream.WriteVariant(TVariant(static_cast<long long>(Id)));
}

// Every ID is read before the list is touched, so a damaged stream changes nothing. Stored IDs
// that are no longer in the list are dropped.
void TQXCheckListFilter::DoRestore(TFilterStream& AStream) {
  if (AStream.ReadInt32() != 1) throw EZAVException("stored filter state has an unknown version");
  const auto N = AStream.ReadInt32();
  std::vector<std::int64_t> Ids;
  for (std::int32_t I = 0; I < N; ++I) Ids.push_back(AStream.ReadVariant().AsInteger());
  QSignalBlocker Block(FList);
  for (int I = 0; I < FList->count(); ++I) {
    auto Id = FList->item(I)->data(Qt::UserRole).toLongLong();
    FList->item(I)->setCheckState(std::find(Ids.begin(), Ids.end(), Id) != Ids.end() ? Qt::Checked : Qt::Unchecked);
  }
}

// ---- folder tree ----

TQXDBTree::TQXDBTree(QWidget* AParent) : QWidget(AParent) {
  auto* L = new QVBoxLayout(this);
  L->setContentsMargins(0, 0, 0, 0);
  FTree = new QTreeWidget(this);
  FTree->setObjectName("tree");
  FTree->setHeaderHidden(true);
  FTree->setMaximumHeight(140);
  L->addWidget(FTree);
  connect(FTree, &QTreeWidget::itemChanged, this, [this] {
    // Check changes reach OnRecordChanged only outside Rebuild and ClearSelection.
    if (!FBuilding && OnRecordChanged) OnRecordChanged(this);
  });
  connect(FTree, &QTreeWidget::currentItemChanged, this, [this] {
    // The current folder becomes the record set's active row. An ID with no row (GetRecNoByDBID
    // below 0) leaves the active row as it is.
    if (FBuilding || !FRecordSet || !FTree->currentItem()) return;
    int Row = FRecordSet->GetRecNoByDBID(FTree->currentItem()->data(0, Qt::UserRole).toLongLong());
    if (Row >= 0) FRecordSet->SetActiveRecNo(Row);
  });
}

void TQXDBTree::SetRecordSet(TQXCustomRecordSet* ARecordSet, const std::string& AParentField, const std::string& ADisplayField) {
  FRecordSet = ARecordSet;
  FParentField = AParentField;
  FDisplayField = ADisplayField;
  // Sets the fields and rebuilds at once, so the tree shows the new record set right away.
  Rebuild();
}

// Two passes: first every row becomes an item keyed by its ID, with earlier checks kept by ID;
// then each item is hung under its parent's item. FBuilding keeps the rebuild from reaching
// OnRecordChanged and from moving the active row. A closed record set leaves the tree empty.
void TQXDBTree::Rebuild() {
  auto Checked = GetCheckedIDs();
  FBuilding = true;
  FTree->clear();
  if (FRecordSet && FRecordSet->GetActive()) {
    const int Parent = FRecordSet->GetFieldIndex(FParentField), Display = FRecordSet->GetFieldIndex(FDisplayField);
    std::map<DBID, QTreeWidgetItem*> Items;
    for (int R = 0; R < FRecordSet->GetRecordCount(); ++R) {
      auto* I = new QTreeWidgetItem();
      const DBID Id = FRecordSet->GetDBIDByRecNo(R);
      I->setText(0, Display >= 0 ? Q(FRecordSet->GetTextValue(R, Display)) : QString::number(Id));
      I->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(Id));
      I->setFlags(I->flags() | Qt::ItemIsUserCheckable);
      I->setCheckState(0, std::find(Checked.begin(), Checked.end(), Id) != Checked.end() ? Qt::Checked : Qt::Unchecked);
      Items[Id] = I;
    }
    for (int R = 0; R < FRecordSet->GetRecordCount(); ++R) {
      auto* I = Items[FRecordSet->GetDBIDByRecNo(R)];
      // Without a parent field, every row's parent counts as 0.
      const DBID P = Parent >= 0 ? FRecordSet->GetIntValue(R, Parent) : 0;
      auto It = Items.find(P);
      // A folder whose parent is missing (or itself) is shown at the top.
      if (It != Items.end() && It->second != I)
        It->second->addChild(I);
      else
        FTree->addTopLevelItem(I);
    }
    // The whole tree is expanded, so checked folders deep down stay visible.
    FTree->expandAll();
  }
  FBuilding = false;
}

void TQXDBTree::SetChecked(std::int64_t AID, bool AValue) {
  // The iterator visits every level of the tree, not only top-level items.
  for (QTreeWidgetItemIterator It(FTree); *It; ++It)
    if ((*It)->data(0, Qt::UserRole).toLongLong() == AID) (*It)->setCheckState(0, AValue ? Qt::Checked : Qt::Unchecked);
}

std::vector<std::int64_t> TQXDBTree::GetCheckedIDs() const {
  std::vector<std::int64_t> R;
  for (QTreeWidgetItemIterator It(FTree); *It; ++It)
    if ((*It)->checkState(0) == Qt::Checked) R.push_back((*It)->data(0, Qt::UserRole).toLongLong());
  return R;
}

// A checked folder counts together with all its descendants, each ID once and in ascending order
// from the std::set. Folder 2 checked, with children 8 and 5, gives "2,5,8".
std::string TQXDBTree::GetSelectedIDsText() const {
  std::set<std::int64_t> Ids;
  std::function<void(QTreeWidgetItem*)> Add = [&](QTreeWidgetItem* AItem) {
    // insert answers false for an ID already taken, which stops the walk down a subtree that was
    // already added.
    if (!Ids.insert(AItem->data(0, Qt::UserRole).toLongLong()).second) return;
    for (int C = 0; C < AItem->childCount(); ++C) Add(AItem->child(C));
  };
  for (QTreeWidgetItemIterator It(FTree); *It; ++It)
    if ((*It)->checkState(0) == Qt::Checked) Add(*It);
  std::string R;
  for (auto Id : Ids) R += (R.empty() ? "" : ",") + std::to_string(Id);
  return R;
}

void TQXDBTree::ClearSelection() {
  // FBuilding keeps the unchecking and the cleared current item from reaching OnRecordChanged or
  // moving the active row.
  FBuilding = true;
  for (QTreeWidgetItemIterator It(FTree); *It; ++It) (*It)->setCheckState(0, Qt::Unchecked);
  FTree->setCurrentItem(nullptr);
  FTree->clearSelection();
  FBuilding = false;
}

// ---- period ----

void ComputePeriod(const TPeriodSelection& S, TDateTime AToday, TDateTime& AStart, TDateTime& AEnd) {
  // Both bounds stay MinDateTime (no bound) while the filter is off.
  AStart = AEnd = MinDateTime;
  if (!S.On) return;
  if (!S.FixedPeriod) {
    // Variable range: from the start of From's day to the end of To's day, and either side may be
    // empty on its own.
    AStart = IsEmptyDate(S.From) ? MinDateTime : DateOf(S.From);
    // The end of the chosen day; an empty date is no bound, never the end of an empty day.
    AEnd = IsEmptyDate(S.To) ? MinDateTime : EndOfTheDay(S.To);
    return;
  }
  int TY, TM, TD;
  DecodeDate(AToday, TY, TM, TD);
  // Year 0 stands for today's year. Month comes from the combo: -1 for the previous month, 0 for
  // the current month, 1 to 12 for a named month.
  int Year = S.Year > 0 ? S.Year : TY, Month = S.Month;
  if (Month < 1) {
    int SY, SD;
    // IncMonth by 0 gives today's month, by -1 the month before. With -1 in January it lands in
    // December of the year before.
    DecodeDate(IncMonth(AToday, Month), SY, Month, SD);
    // With the year left empty, the shifted month keeps its own year (December before January).
    if (S.Year <= 0) Year = SY;
  }
  // A month past 12 is cut to December.
  if (Month > 12) Month = 12;
  AStart = EncodeDate(Year, Month, 1);
  // The period runs from the first day to the end of the last day; February in a leap year ends at
  // the end of the 29th.
  AEnd = EndOfTheDay(EncodeDate(Year, Month, DaysInMonth(Year, Month)));
}

TQXPeriodFilter::TQXPeriodFilter(const std::string& AName, QWidget* AParent) : TQXFilterControl(AName, AParent) {
  auto* Form = new QFormLayout();
  Form->setContentsMargins(0, 0, 0, 0);
  rbPeriodFix = new QRadioButton(&Content());
  rbPeriodFix->setObjectName("rbPeriodFix");
  rbPeriodFix->setChecked(true);
  edtPeriodYear = new QSpinBox(&Content());
  edtPeriodYear->setObjectName("edtPeriodYear");
  edtPeriodYear->setRange(0, 9999);
  edtPeriodYear->setGroupSeparatorShown(false);
  // The year, month and date editors get event filters so that Del can empty them.
  edtPeriodYear->installEventFilter(this);
  edtPeriodMonth = new QComboBox(&Content());
  edtPeriodMonth->setObjectName("edtPeriodMonth");
  edtPeriodMonth->setMaxVisibleItems(12);
  edtPeriodMonth->installEventFilter(this);
  rbPeriodFromTo = new QRadioButton(&Content());
  rbPeriodFromTo->setObjectName("rbPeriodFromTo");
  dtePeriodFrom = NewEmptyableDateEdit("dtePeriodFrom", &Content());
  dtePeriodTo = NewEmptyableDateEdit("dtePeriodTo", &Content());
  dtePeriodFrom->installEventFilter(this);
  dtePeriodTo->installEventFilter(this);
  Form->addRow(rbPeriodFix);
  Form->addRow(Q(GTexts.GetText("IDS_Year")), edtPeriodYear);
  Form->addRow(Q(GTexts.GetText("IDS_Month")), edtPeriodMonth);
  Form->addRow(rbPeriodFromTo);
  Form->addRow(Q(GTexts.GetText("IDS_From")), dtePeriodFrom);
  Form->addRow(Q(GTexts.GetText("IDS_To")), dtePeriodTo);
  ContentLayout().addLayout(Form);
  // The month list is filled before the signals are connected, so the first fill reaches no
  // handler.
  SetLanguage();
  // Changes made while FSetting is true come from SetLanguage, SetSelection, DoClearAllFilters or
  // DoRestore, and are ignored here.
  auto Changed = [this] {
    if (FSetting) return;
    UpdateEnabled();
    EditFilterValueChanged();
  };
  connect(rbPeriodFix, &QRadioButton::toggled, this, Changed);
  connect(edtPeriodYear, &QSpinBox::valueChanged, this, Changed);
  connect(edtPeriodMonth, &QComboBox::currentIndexChanged, this, Changed);
  connect(dtePeriodFrom, &QDateEdit::dateChanged, this, Changed);
  connect(dtePeriodTo, &QDateEdit::dateChanged, this, Changed);
  // The base class already refreshes on toggled; this connection only updates which editors are
  // enabled.
  connect(this, &QGroupBox::toggled, this, [this] { UpdateEnabled(); });
  UpdateEnabled();
}

void TQXPeriodFilter::SetLanguage() {
  FSetting = true;
  // The month the user chose stays chosen; the list is filled anew, never appended to.
  QVariant Current = edtPeriodMonth->currentData();
  edtPeriodMonth->clear();
  // Item data: -1 for the previous month, none for the current month, 1 to 12 for the months.
  // GetSelection reads "none" as 0.
  edtPeriodMonth->addItem(Q(GTexts.GetText("IDS_PREMON")), -1);
  edtPeriodMonth->addItem(Q(GTexts.GetText("IDS_CURR")), QVariant());
  for (int M = 1; M <= 12; ++M) edtPeriodMonth->addItem(Q(GTexts.GetText("IDS_MONTHNAME" + std::to_string(M))), M);
  // The current entry carries no data, so both the first fill and a chosen current entry land on
  // index 1.
  int I = Current.isValid() ? edtPeriodMonth->findData(Current) : 1;
  edtPeriodMonth->setCurrentIndex(I < 0 ? 1 : I);
  edtPeriodYear->setSpecialValueText(Q(GTexts.GetText("IDS_CURR")));
  rbPeriodFix->setText(Q(GTexts.GetText("IDS_PeriodFix")));
  rbPeriodFromTo->setText(Q(GTexts.GetText("IDS_PeriodFromTo")));
  // The form layout is the content layout's first item, as the constructor adds it; each label is
  // found through its field.
  if (auto* Form = qobject_cast<QFormLayout*>(ContentLayout().itemAt(0)->layout())) {
    const char* Keys[] = {"IDS_Year", "IDS_Month", "IDS_From", "IDS_To"};
    QWidget* Fields[] = {edtPeriodYear, edtPeriodMonth, dtePeriodFrom, dtePeriodTo};
    for (int K = 0; K < 4; ++K)
      if (auto* L = qobject_cast<QLabel*>(Form->labelForField(Fields[K]))) L->setText(Q(GTexts.GetText(Keys[K])));
  }
  FSetting = false;
}

void TQXPeriodFilter::UpdateEnabled() {
  // Without the switch on, nothing can be edited. With the switch on, only the editors of the
  // chosen kind can be edited.
  const bool On = GetFilterOn(), Fix = rbPeriodFix->isChecked();
  rbPeriodFix->setEnabled(On);
  rbPeriodFromTo->setEnabled(On);
  edtPeriodYear->setEnabled(On && Fix);
  edtPeriodMonth->setEnabled(On && Fix);
  dtePeriodFrom->setEnabled(On && !Fix);
  dtePeriodTo->setEnabled(On && !Fix);
}

TPeriodSelection TQXPeriodFilter::GetSelection() const {
  TPeriodSelection S;
  S.On = GetFilterOn();
  // The period counts as fixed unless the range button is checked.
  S.FixedPeriod = !rbPeriodFromTo->isChecked();
  S.Year = edtPeriodYear->value();
  QVariant M = edtPeriodMonth->currentData();
  S.Month = M.isValid() ? M.toInt() : 0;
  S.From = DateEditValue(dtePeriodFrom);
  S.To = DateEditValue(dtePeriodTo);
  return S;
}

void TQXPeriodFilter::SetSelection(const TPeriodSelection& S) {
  // The controls are filled with FSetting set, so no refresh happens per control; then one refresh
  // follows at the end.
  FSetting = true;
  SetFilterOn(S.On);
  (S.FixedPeriod ? rbPeriodFix : rbPeriodFromTo)->setChecked(true);
  edtPeriodYear->setValue(S.Year);
  // Month 0, or a month the list does not hold, selects index 1, the current month.
  int I = S.Month == 0 ? 1 : edtPeriodMonth->findData(S.Month);
  edtPeriodMonth->setCurrentIndex(I < 0 ? 1 : I);
  SetDateEditValue(dtePeriodFrom, S.From);
  SetDateEditValue(dtePeriodTo, S.To);
  FSetting = false;
  UpdateEnabled();
  EditFilterValueChanged();
}

bool TQXPeriodFilter::eventFilter(QObject* AWatched, QEvent* AEvent) {
  // Del empties the year, the month (to "<aktuell>") and the dates.
  if (AEvent->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(AEvent)->key() == Qt::Key_Delete) {
    if (AWatched == edtPeriodYear) edtPeriodYear->setValue(0);
    else if (AWatched == edtPeriodMonth) edtPeriodMonth->setCurrentIndex(1);
    else if (auto* D = qobject_cast<QDateEdit*>(AWatched)) D->setDate(D->minimumDate());
    else return false;
    return true;
  }
  return TQXFilterControl::eventFilter(AWatched, AEvent);
}

// Resets to the fixed current period and leaves the dates as they are, unused while fixed is
// chosen. There is no refresh here; the bar's ClearAllFilters reloads.
void TQXPeriodFilter::DoClearAllFilters() {
  FSetting = true;
  rbPeriodFix->setChecked(true);
  edtPeriodYear->setValue(0);
  edtPeriodMonth->setCurrentIndex(1);
  FSetting = false;
  UpdateEnabled();
}

// Format: version 1, the two radio states, the month (null for current), the year (null for 0),
// then From and To (null when empty).
void TQXPeriodFilter::DoStore(TFilterStream& AStream) {
  AStream.WriteInt32(1);
  AStream.WriteBoolean(rbPeriodFix->isChecked());
  AStream.WriteBoolean(rbPeriodFromTo->isChecked());
  QVariant M = edtPeriodMonth->currentData();
  AStream.WriteVariant(M.isValid() ? TVariant(M.toInt()) : TVariant());
  AStream.WriteVariant(edtPeriodYear->value() > 0 ? TVariant(edtPeriodYear->value()) : TVariant());
  TDateTime F = DateEditValue(dtePeriodFrom), T = DateEditValue(dtePeriodTo);
  AStream.WriteVariant(IsEmptyDate(F) ? TVariant() : TVariant(F));
  AStream.WriteVariant(IsEmptyDate(T) ? TVariant() : TVariant(T));
}

void TQXPeriodFilter::DoRestore(TFilterStream& AStream) {
  if (AStream.ReadInt32() != 1) throw EZAVException("stored filter state has an unknown version");
  // Everything is read before any control is set: a damaged state sets nothing.
  bool Fix = AStream.ReadBoolean(), FromTo = AStream.ReadBoolean();
  TVariant M = AStream.ReadVariant(), Y = AStream.ReadVariant(), F = AStream.ReadVariant(), T = AStream.ReadVariant();
  FSetting = true;
  (FromTo && !Fix ? rbPeriodFromTo : rbPeriodFix)->setChecked(true);
  int MI = M.IsNull() ? 1 : edtPeriodMonth->findData(static_cast<int>(M.AsInteger()));
  edtPeriodMonth->setCurrentIndex(MI < 0 ? 1 : MI);
  // The year is clamped to the spin box's range of 0 to 9999.
  edtPeriodYear->setValue(Y.IsNull() ? 0 : static_cast<int>(std::clamp<std::int64_t>(Y.AsInteger(), 0, 9999)));
  SetDateEditValue(dtePeriodFrom, F.IsNull() ? MinDateTime : F.AsFloat());
  SetDateEditValue(dtePeriodTo, T.IsNull() ? MinDateTime : T.AsFloat());
  FSetting = false;
  // There is no refresh here; RestoreState reloads once after all controls are restored.
  UpdateEnabled();
}

// ---- search ----

TQXSearchFilter::TQXSearchFilter(const std::string& AName, QWidget* AParent) : TQXFilterControl(AName, AParent) {
  FEdit = new QLineEdit(&Content());
  FEdit->setObjectName(Q(AName + "Edit"));
  FEdit->setClearButtonEnabled(true);
  FEdit->setPlaceholderText(Q(GTexts.GetText("IDS_SearchHint")));
  ContentLayout().addWidget(FEdit);
  // Typing reloads once the user pauses; Return reloads at once.
  FDelay = new QTimer(this);
  FDelay->setSingleShot(true);
  // The reload comes 400 ms after the last keystroke, because each keystroke restarts the
  // single-shot timer.
  FDelay->setInterval(400);
  connect(FDelay, &QTimer::timeout, this, [this] { EditFilterValueChanged(); });
  // textEdited only fires for user typing, not for setText, which is why SetSearchText refreshes
  // by itself.
  connect(FEdit, &QLineEdit::textEdited, this, [this] { FDelay->start(); });
  connect(FEdit, &QLineEdit::returnPressed, this, [this] {
    FDelay->stop();
    EditFilterValueChanged();
  });
}

// Trimmed, so a text of only spaces counts as no search.
std::string TQXSearchFilter::GetSearchText() const { return FEdit->text().trimmed().toStdString(); }

void TQXSearchFilter::SetSearchText(const std::string& AText) {
  FDelay->stop();
  FEdit->setText(Q(AText));
  EditFilterValueChanged();
}

void TQXSearchFilter::DoExecuteFilters(TClientSQLFilters& AFilters) {
  auto T = GetSearchText();
  // Without an OnApplySearch handler, the search text adds no filter.
  if (!T.empty() && OnApplySearch) OnApplySearch(T, AFilters);
}

// clear() does not emit textEdited, so nothing refreshes here; the bar's ClearAllFilters reloads.
void TQXSearchFilter::DoClearAllFilters() { FEdit->clear(); }

bool TQXSearchFilter::DoGetHasActiveFilters() { return !GetSearchText().empty(); }

// ---- bar ----

TQXFilterBar::TQXFilterBar(QWidget* AParent) : QWidget(AParent) {
  FLayout = new QVBoxLayout(this);
  FLayout->setContentsMargins(0, 0, 0, 0);
  // The trailing stretch keeps the controls at the top; AddFilterControl inserts each one before
  // it.
  FLayout->addStretch();
}

TQXFilterBar::~TQXFilterBar() {
  // The earlier handler is put back, so the record set does not keep a handler that captures this
  // bar.
  if (FRecordSet) FRecordSet->OnCustomFilter = FOuterFilter;
}

void TQXFilterBar::SetRecordSet(TQXCustomRecordSet* ARecordSet) {
  // The record set being left gets its earlier handler back before the new one is hooked.
  if (FRecordSet) FRecordSet->OnCustomFilter = FOuterFilter;
  FRecordSet = ARecordSet;
  if (!FRecordSet) return;
  FOuterFilter = FRecordSet->OnCustomFilter;
  // The bar's filters are added first, then the earlier handler runs on the same record set.
  FRecordSet->OnCustomFilter = [this](TQXCustomRecordSet* ASender) {
    ExecuteFilters(ASender->GetActiveSchema().GetFilters());
    if (FOuterFilter) FOuterFilter(ASender);
  };
}

void TQXFilterBar::SetIdentity(const std::string& AIdentity, std::int64_t AUserID) {
  FIdentity = AIdentity;
  FUserID = AUserID;
  // Clearing the last-known states makes the next StoreState write every state for the new
  // identity.
  FStoredStates.clear();
}

TQXFilterControl* TQXFilterBar::AddFilterControl(TQXFilterControl* AControl) {
  AControl->setParent(this);
  // FBar lets the control's edits reach RefreshRecordSet.
  AControl->FBar = this;
  FLayout->insertWidget(FLayout->count() - 1, AControl);
  FControls.emplace_back(AControl);
  return AControl;
}

TQXFilterControl* TQXFilterBar::FindControl(const std::string& AName) const {
  for (const auto& C : FControls)
    if (C && C->objectName() == Q(AName)) return C;
  return nullptr;
}

void TQXFilterBar::ExecuteFilters(TClientSQLFilters& AFilters) {
  for (const auto& C : FControls)
    if (C) C->ExecuteFilters(AFilters);
}

void TQXFilterBar::ClearAllFilters() {
  BeginUpdate();
  for (const auto& C : FControls)
    if (C) C->ClearAllFilters();
  // Forced pending, so EndUpdate reloads exactly once, even though the check list and period
  // controls clear with their signals or FSetting suppressed.
  FPending = true;
  EndUpdate();
}

bool TQXFilterBar::GetHasActiveFilters() {
  bool Any = false;
  // Every control is asked, with no early exit, so each one's hook runs.
  for (const auto& C : FControls)
    if (C && C->GetHasActiveFilters()) Any = true;
  return Any;
}

void TQXFilterBar::RefreshRecordSet() {
  // Inside an update, the need to reload is only noted.
  if (FLock > 0) {
    FPending = true;
    return;
  }
  FPending = false;
  // A missing or closed record set is not opened just to apply filters.
  if (!FRecordSet || !FRecordSet->GetActive()) return;
  bool Handled = false;
  // The handler may set Handled to take over the reload itself.
  if (BeforeRefreshRecordSet) BeforeRefreshRecordSet(this, Handled);
  if (Handled) return;
  try {
    FRecordSet->Refresh();
  } catch (...) {
    // A failed reload is shown, not thrown, because this runs from editor signals.
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TQXFilterBar::EndUpdate() {
  // Each call undoes one BeginUpdate; only the outermost one reloads, and only if a refresh was
  // asked for meanwhile. A call at 0 does nothing.
  if (FLock > 0 && --FLock == 0 && FPending) RefreshRecordSet();
}

// Identity "Orders" and control "period" give the key "Orders.period".
std::string TQXFilterBar::StateKey(const TQXFilterControl& AControl) const { return FIdentity + "." + AControl.objectName().toStdString(); }

void TQXFilterBar::StoreState() {
  // Without an identity or a user ID nothing is kept. Each control's state holds version 1, its
  // on/off flag, then the control's own data.
  if (FIdentity.empty() || FUserID == 0) return;
  try {
    std::map<std::string, std::string> States;
    for (const auto& C : FControls) {
      if (!C) continue;
      TFilterStream S;
      S.WriteInt32(1);
      S.WriteBoolean(C->GetFilterOn());
      C->Store(S);
      States[StateKey(*C)] = S.GetData().toBase64().toStdString();
    }
    // Nothing is written when every state equals what was last read or written; closing a form
    // whose filters were not touched writes nothing.
    if (States == FStoredStates) return;
    TSettingsStore User(FUserID);
    for (const auto& [Key, State] : States) User.WriteString("FilterBar", Key, State);
    User.Save();
    FStoredStates = std::move(States);
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
}

void TQXFilterBar::RestoreState() {
  if (FIdentity.empty() || FUserID == 0) return;
  BeginUpdate();
  try {
    TSettingsStore User(FUserID);
    for (const auto& C : FControls) {
      if (!C) continue;
      std::string Stored = User.ReadString("FilterBar", StateKey(*C));
      // What was read is remembered even when empty, so StoreState does not write an untouched bar
      // back.
      FStoredStates[StateKey(*C)] = Stored;
      if (Stored.empty()) continue;
      try {
        TFilterStream S(QByteArray::fromBase64(QByteArray::fromStdString(Stored)));
        if (S.ReadInt32() != 1) throw EZAVException("stored filter state has an unknown version");
        bool On = S.ReadBoolean();
        C->Restore(S);
        // The switch is set last. Its toggled signal only marks a pending refresh while the update
        // started above is open.
        C->SetFilterOn(On);
      } catch (const std::exception& E) {
        // A damaged state leaves the control as it is: the user sets it again.
        TLog::Warning(std::string("filter state ") + StateKey(*C) + " skipped: " + E.what());
      }
    }
  } catch (...) {
    TZAVExceptionUtils::ShowCurrent();
  }
  // Forced pending, so the record set reloads once with the restored filters, even when no control
  // changed.
  FPending = true;
  EndUpdate();
}

} // namespace Zavora

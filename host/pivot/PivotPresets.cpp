/*
 * Decides and carries out what a user may do with stored pivot presets. TPivotPresetRules makes
 * pure decisions from a selection, the global right and the user's id, and TPivotPresetStore reads
 * and writes the record set's rows. Select builds the selection the rules take. Add checks the
 * owner it is given, and Overwrite and Delete go through CheckMayChange first, so every write is
 * refused with EPivotPresetAccess unless the same rules allow it. Row lookups go through RowOf.
 */
#include "pivot/PivotPresets.h"

#include "core/data/QXRecordSet.h"
#include "pivot/PivotTexts.h"

namespace Zavora::Pivot {

namespace {
constexpr const char* GlobalPresetRightName = "Global Pivot-Preset";
}

TPresetKind TPivotPresetRules::KindOf(const TPresetSelection& ASelection) {
  // Personal only when the row was found and its owner is positive; an id without a row, or an
  // owner of 0 or less, counts as global and so falls under the global right.
  return ASelection.Exists && ASelection.UserAddressID > 0 ? TPresetKind::Personal : TPresetKind::Global;
}

bool TPivotPresetRules::MayChange(const TPresetSelection& ASelection, bool AHasGlobalRight, std::int64_t AUserAddressID) {
  if (!ASelection.Selected) return false;
  if (KindOf(ASelection) == TPresetKind::Global) return AHasGlobalRight;
  // A personal preset may be changed by its owner only, whatever right is held.
  return ASelection.UserAddressID == AUserAddressID;
}

bool TPivotPresetRules::IsVisibleTo(std::int64_t ARowUserAddressID, std::int64_t AUserAddressID) {
  // An owner of 0 or less marks a global row seen by everyone; a row owned by 7 is seen by user 7
  // only.
  return ARowUserAddressID <= 0 || ARowUserAddressID == AUserAddressID;
}

TPivotPresetRules::TSaveStep TPivotPresetRules::SaveStep(const TPresetSelection& ASelection, TPresetKind AButton, bool AHasGlobalRight,
                                                         std::int64_t AUserAddressID) {
  // Overwrite is offered only when the preset may be changed and the button's kind matches it;
  // saving a personal selection with the global button asks for a new name instead.
  if (MayChange(ASelection, AHasGlobalRight, AUserAddressID) && KindOf(ASelection) == AButton) return TSaveStep::AskOverwrite;
  return TSaveStep::AskName;
}

std::int64_t TPivotPresetRules::NewRowOwner(TPresetKind AButton, bool AHasGlobalRight, std::int64_t AUserAddressID) {
  // Without the right the global button yields a row owned by the user, which Add then accepts as
  // personal.
  return AButton == TPresetKind::Global && AHasGlobalRight ? 0 : AUserAddressID;
}

TPivotPresetRules::TDeleteStep TPivotPresetRules::DeleteStep(const TPresetSelection& ASelection, bool AHasGlobalRight,
                                                             std::int64_t AUserAddressID) {
  if (!ASelection.Selected) return TDeleteStep::Nothing;
  return MayChange(ASelection, AHasGlobalRight, AUserAddressID) ? TDeleteStep::Ask : TDeleteStep::Refuse;
}

TPivotPresetStore::TPivotPresetStore(TQXCustomRecordSet& ARecordSet, bool AHasGlobalRight, std::int64_t AUserAddressID)
    : FRecordSet(ARecordSet), FHasGlobalRight(AHasGlobalRight), FUserAddressID(AUserAddressID) {}

std::vector<TPivotPreset> TPivotPresetStore::Load() {
  // An open table is refreshed, not reopened, so rows written since opening are seen.
  if (FRecordSet.GetActive()) FRecordSet.Refresh();
  else FRecordSet.Open();
  std::vector<TPivotPreset> R;
  const int Descr = FRecordSet.GetFieldIndex("descr"), User = FRecordSet.GetFieldIndex("useraddressid");
  for (int Row = 0; Row < FRecordSet.GetRecordCount(); ++Row) {
    TPivotPreset P{FRecordSet.GetDBIDByRecNo(Row), FRecordSet.GetTextValue(Row, Descr), FRecordSet.GetIntValue(Row, User)};
    if (TPivotPresetRules::IsVisibleTo(P.UserAddressID, FUserAddressID)) R.push_back(std::move(P));
  }
  return R;
}

// Ids of 0 or less never reach the record set; callers treat any negative row as no row.
int TPivotPresetStore::RowOf(std::int64_t AID) { return AID > 0 ? FRecordSet.GetRecNoByDBID(AID) : -1; }

TPresetSelection TPivotPresetStore::Select(std::int64_t AID) {
  TPresetSelection S;
  // Selected is set even when no row is found, so the rules judge such an id as global.
  S.Selected = true;
  S.ID = AID;
  const int Row = RowOf(AID);
  if (Row >= 0) {
    S.Exists = true;
    S.UserAddressID = FRecordSet.ValueByName(Row, "useraddressid").GetRealValue();
    S.Caption = FRecordSet.ValueByName(Row, "descr").GetAsString();
  }
  return S;
}

TBytes TPivotPresetStore::GetData(std::int64_t AID) {
  const int Row = RowOf(AID);
  // A missing row or another user's row yields empty bytes.
  if (Row < 0 || !TPivotPresetRules::IsVisibleTo(FRecordSet.ValueByName(Row, "useraddressid").GetRealValue(), FUserAddressID)) return {};
  return FRecordSet.ValueByName(Row, "pivotdata").GetAsBinary();
}

void TPivotPresetStore::CheckMayChange(std::int64_t AID) {
  const auto S = Select(AID);
  if (TPivotPresetRules::MayChange(S, FHasGlobalRight, FUserAddressID)) return;
  // The refusal names the global right for a global preset, else it is the personal-preset text.
  if (TPivotPresetRules::KindOf(S) == TPresetKind::Global)
    throw EPivotPresetAccess(PivotTexts().Format("IDS_NOACCESS", {GlobalPresetRightName}));
  throw EPivotPresetAccess(PivotText("IDS_DELPSNAL"));
}

std::int64_t TPivotPresetStore::Add(const std::string& ADescr, std::int64_t AUserAddressID, const TBytes& AData) {
  // Ownership and description are checked before the table is opened or a record added, so a
  // refused call writes nothing.
  if (AUserAddressID <= 0 && !FHasGlobalRight) throw EPivotPresetAccess(PivotTexts().Format("IDS_NOACCESS", {GlobalPresetRightName}));
  if (AUserAddressID > 0 && AUserAddressID != FUserAddressID) throw EPivotPresetAccess(PivotText("IDS_DELPSNAL"));
  if (ADescr.empty()) throw EPivotPresetAccess(PivotText("IDS_PRESETEMPTY"));
  if (!FRecordSet.GetActive()) FRecordSet.Open();
  const int Row = FRecordSet.AddRecord();
  // If a field or the save throws, the added record is cancelled and the error passed on, leaving
  // no half-written row.
  try {
    FRecordSet.ValueByName(Row, "descr").SetAsString(ADescr);
    FRecordSet.ValueByName(Row, "useraddressid").SetRealValue(AUserAddressID);
    FRecordSet.ValueByName(Row, "pivotdata").SetAsBinary(AData);
    FRecordSet.SaveRecordNumber(Row);
  } catch (...) {
    FRecordSet.CancelChanges();
    throw;
  }
  return FRecordSet.GetDBIDByRecNo(Row);
}

void TPivotPresetStore::Overwrite(std::int64_t AID, const TBytes& AData) {
  CheckMayChange(AID);
  // CheckMayChange lets an id without a row pass as global when the right is held, so the row is
  // looked up again before writing.
  const int Row = RowOf(AID);
  if (Row < 0) throw EPivotPresetAccess(PivotText("IDS_DELPSNAL"));
  FRecordSet.ValueByName(Row, "pivotdata").SetAsBinary(AData);
  FRecordSet.SaveRecordNumber(Row);
}

void TPivotPresetStore::Delete(std::int64_t AID) {
  CheckMayChange(AID);
  const int Row = RowOf(AID);
  if (Row < 0) throw EPivotPresetAccess(PivotText("IDS_DELPSNAL"));
  FRecordSet.DeleteRecord(Row, true);
}

} // namespace Zavora::Pivot

#pragma once
// Named pivot layouts in a table of the owner's choice ("descr", "useraddressid",
// "pivotdata"): global ones (useraddressid 0 or less) for every user, personal ones
// for their user only. Global presets need the right to edit them; personal ones
// are seen and changed by their own user only.
#include "core/base/Exceptions.h"
#include "core/base/Variant.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zavora {
class TQXCustomRecordSet;
}

namespace Zavora::Pivot {

class EPivotPresetAccess : public EZAVException {
public:
  using EZAVException::EZAVException;
};

enum class TPresetKind { Personal, Global };

// The preset selected in the gallery, as far as it is known.
struct TPresetSelection {
  bool Selected = false;
  std::int64_t ID = -1;
  bool Exists = false;             // a row with that id was found
  std::int64_t UserAddressID = 0;  // of the row
  std::string Caption;
};

struct TPivotPresetRules {
  // A selected id without a row counts as global.
  static TPresetKind KindOf(const TPresetSelection& ASelection);
  static bool MayChange(const TPresetSelection& ASelection, bool AHasGlobalRight, std::int64_t AUserAddressID);
  static bool IsVisibleTo(std::int64_t ARowUserAddressID, std::int64_t AUserAddressID);

  enum class TSaveStep { AskOverwrite, AskName };
  static TSaveStep SaveStep(const TPresetSelection& ASelection, TPresetKind AButton, bool AHasGlobalRight, std::int64_t AUserAddressID);
  // The "useraddressid" of a new preset: 0 for a global one when the right is held, else the user's.
  static std::int64_t NewRowOwner(TPresetKind AButton, bool AHasGlobalRight, std::int64_t AUserAddressID);

  enum class TDeleteStep { Nothing, Ask, Refuse };
  static TDeleteStep DeleteStep(const TPresetSelection& ASelection, bool AHasGlobalRight, std::int64_t AUserAddressID);
};

struct TPivotPreset {
  std::int64_t ID = -1;
  std::string Descr;
  std::int64_t UserAddressID = 0;
  bool IsGlobal() const { return UserAddressID <= 0; }
};

// The preset table through a record set; every write is checked against the rules
// here, whatever the form asked, and refused with EPivotPresetAccess.
class TPivotPresetStore {
public:
  TPivotPresetStore(TQXCustomRecordSet& ARecordSet, bool AHasGlobalRight, std::int64_t AUserAddressID);

  // Opens (or refreshes) the table; the presets this user sees, in the table's order.
  std::vector<TPivotPreset> Load();
  TPresetSelection Select(std::int64_t AID);
  TBytes GetData(std::int64_t AID);
  // A new preset; its id.
  std::int64_t Add(const std::string& ADescr, std::int64_t AUserAddressID, const TBytes& AData);
  void Overwrite(std::int64_t AID, const TBytes& AData);
  void Delete(std::int64_t AID);

  bool HasGlobalRight() const { return FHasGlobalRight; }
  std::int64_t GetUserAddressID() const { return FUserAddressID; }

private:
  int RowOf(std::int64_t AID);
  void CheckMayChange(std::int64_t AID);
  TQXCustomRecordSet& FRecordSet;
  bool FHasGlobalRight;
  std::int64_t FUserAddressID;
};

} // namespace Zavora::Pivot

#pragma once
#include "core/base/Variant.h"
#include "gui/CalcTypeSettingsForm.h"

#include <memory>

class QComboBox;
class QGroupBox;
class QLabel;

namespace Zavora {

class TQXGridView;
class TRecordSetSubscription;
class TdmLiquidityForecastMain;

// The liquidity forecast's configuration: calculation types with their scripts and the
// default calculation type, forecast types and forecast states.
class TfrmLiquidityForecastSettings : public TCalcTypeSettingsForm {
  Q_OBJECT

public:
  TfrmLiquidityForecastSettings(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmLiquidityForecastSettings() override;

  void AfterShow() override;
  // Stores the rows, then the chosen default calculation type (empty when none is chosen),
  // then renews the value lists and script constants.
  void SaveFormData() override;
  void gvLiquidityForecastCalcTypesUserButtonClick(std::int64_t ATag);

  // The id of the calculation type chosen as default, −1 for none.
  DBID GetDefaultCalcTypeID() const;
  void SetDefaultCalcTypeID(DBID AID);

  TQXGridView* gvLiquidityForecastCalcTypes = nullptr;
  TQXGridView* gvLiquidityForecastType = nullptr;
  TQXGridView* gvLiquidityForecastStates = nullptr;
  QGroupBox* grpDefault = nullptr;
  QLabel* lblDefaultCalcType = nullptr;
  QComboBox* edtDefaultCalcType = nullptr;

protected:
  void ApplyTexts() override;
  TCalcTypeScript& GetCachedScript(TQXCustomRecordSet& ACalcTypes, int ARecNo) override;
  std::string GetDefaultCalcTypeUID() override;

private:
  TdmLiquidityForecastMain& DM() const;
  void FillDefaultCalcTypes();
  std::unique_ptr<TRecordSetSubscription> FCalcTypesWatch;
};

} // namespace Zavora

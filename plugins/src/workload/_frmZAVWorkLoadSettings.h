#pragma once
#include "core/base/Variant.h"
#include "gui/CalcTypeSettingsForm.h"

namespace Zavora {

class TQXGridView;
class TdmZAVWorkLoadMain;

// The workload configuration: calculation types with their scripts, and workload types.
class TfrmZAVWorkLoadSettings : public TCalcTypeSettingsForm {
  Q_OBJECT

public:
  TfrmZAVWorkLoadSettings(TClientPluginBaseGUI& APlugin, QWidget* AParent);

  void AfterShow() override;
  // Stores the rows, then renews the script constants of the workload types.
  void SaveFormData() override;
  void gvWorkLoadCalcTypesUserButtonClick(std::int64_t ATag);

  TQXGridView* gvWorkLoadCalcTypes = nullptr;
  TQXGridView* gvWorkLoadType = nullptr;

protected:
  void ApplyTexts() override;
  TCalcTypeScript& GetCachedScript(TQXCustomRecordSet& ACalcTypes, int ARecNo) override;
  std::string GetDefaultCalcTypeUID() override;
  // The workload types are reloaded when their table changed: the script sees their constants.
  void BeforeEditScript() override;

private:
  TdmZAVWorkLoadMain& DM() const;
};

} // namespace Zavora

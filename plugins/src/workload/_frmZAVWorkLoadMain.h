#pragma once
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <string>

namespace Zavora {

class TQXGridView;
class TQXPopupMenu;

// The workload list: the stored workload rows; only the finish date and the time spent
// are the user's, everything else belongs to the calculation. Prints what it shows.
class TfrmZAVWorkLoadMain : public TPluginForm {
  Q_OBJECT

public:
  TfrmZAVWorkLoadMain(TClientPluginBaseGUI& APlugin, QWidget* AParent);
  ~TfrmZAVWorkLoadMain() override;

  void AfterShow() override;
  // Stores the user's edits.
  void SaveFormData() override;
  void SetLanguage(int ALanguage) override;

  // Whether a cell of the field may be edited.
  void cxQXGrid1QXTableView1Editing(int AFieldIndex, bool& AAllow);
  // The record set a report query gets: the list's own for a query on its table, else none.
  TQXRecordSet* ExecuteReportingPopUpMenuCustomRecordSet(int ANumber, const std::string& AReportQuerySchema);
  // Prints a report template of the module over the list as shown; answers the PDF document.
  std::string PrintReport(const std::string& ATemplateIdentifier);

  TQXRecordSet qxrsWorkLoads;
  TQXGridView* cxQXGrid1 = nullptr;
  TQXPopupMenu* ExecuteReportingPopUpMenu = nullptr;
  TZAVLang siLang;

  // Where a printed report goes; null: the user chooses a file and it is opened.
  std::function<void(const std::string& APDF)> OnReportPrinted;

protected:
  void showEvent(QShowEvent* AEvent) override;

private:
  void ApplyTexts();
  void FillReportMenu();
};

} // namespace Zavora

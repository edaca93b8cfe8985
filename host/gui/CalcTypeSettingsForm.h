#pragma once
#include "core/lang/ZAVLang.h"
#include "gui/PluginForm.h"

#include <map>
#include <string>
#include <vector>

class QGroupBox;
class QTabWidget;

namespace Zavora {

class TCalcTypeScript;
class TQXCustomRecordSet;
class TQXGridView;

// The frame of a module's settings form for calculation types: a page control whose pages
// hold grids on the data module's record sets, each with buttons for new, deleted and stored
// rows, and the calculation types' grid with "Skript bearbeiten". Storing checks the
// calculation types first and writes every record set in one transaction. Texts come from
// the subclass's siLang (keys of captions) and are applied again on a language switch.
class TCalcTypeSettingsForm : public TPluginForm {
  Q_OBJECT

public:
  ~TCalcTypeSettingsForm() override;

  // Checks and stores the record sets of the pages (nothing when one is refused).
  void SaveFormData() override;
  void SetLanguage(int ALanguage) override;
  // The first user button of the calculation types' grid: the active type's script in the
  // script editor (pending rows are stored first).
  virtual void EditSelectedScript();
  // "TfrmFastScriptEditor": the editor on the default (else the first) calculation type.
  QWidget* OpenDialogForScreenshot(const std::string& ADialogClass) override;
  void cxQXPageControlMainChange(int AIndex);

  QTabWidget* cxQXPageControlMain;
  TZAVLang siLang;

protected:
  TCalcTypeSettingsForm(TClientPluginBaseGUI& APlugin, QWidget* AParent, std::initializer_list<TZAVLangEntry> ATexts);

  // A page with a group holding a grid on ARecordSet; captions are siLang keys; column
  // captions by field name. ACalcTypes: the calculation types' grid (checked before
  // storing, with the script button).
  TQXGridView* AddGridPage(const char* APageName, const char* APageCaptionKey, const char* AGridName, const char* AGroupCaptionKey,
                           TQXCustomRecordSet& ARecordSet, std::vector<std::string> AColumns, bool ACalcTypes);
  // The module's cached script of a calculation type row (without error checks).
  virtual TCalcTypeScript& GetCachedScript(TQXCustomRecordSet& ACalcTypes, int ARecNo) = 0;
  // The key of the default calculation type; empty when the module has none.
  virtual std::string GetDefaultCalcTypeUID() { return {}; }
  // Before the script is read: tables the script's constants come from are brought up to date.
  virtual void BeforeEditScript() {}
  TQXCustomRecordSet* GetCalcTypes() const;
  // Page, group and column captions again from siLang.
  virtual void ApplyTexts();
  QWidget* GetPage(const char* APageName) const;
  QGroupBox* GetGroup(const char* AGridName) const;
  // Opens what is closed, refreshes what changed.
  static void OpenOrRefresh(TQXCustomRecordSet& ARecordSet);
  // Once the pages' record sets are open: columns fitted to what they show.
  void AfterShow() override;
  // Stores the pages' record sets (calculation types checked first), in one transaction.
  void SaveRecordSets();

private:
  struct TGridPage {
    std::string PageName, PageCaptionKey, GridName, GroupCaptionKey;
    QWidget* Page = nullptr;
    QGroupBox* Group = nullptr;
    TQXGridView* Grid = nullptr;
    TQXCustomRecordSet* RecordSet = nullptr;
    bool CalcTypes = false;
  };
  std::vector<TGridPage> FPages;
};

} // namespace Zavora

/*
 * Configuration form for workload planning, built on the shared calculation-type settings form. It
 * adds two grid pages: one over the calculation types with their scripts, one over the workload
 * types. Both are backed by record sets of the workload data module. Every access to that module
 * goes through DM(), which throws when the module is absent. Showing the form opens or refreshes
 * both record sets before the base class runs; saving lets the base class store the rows, then has
 * the module reload its workload types.
 */
#include "workload/_frmZAVWorkLoadSettings.h"

#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "gui/QXGrid.h"
#include "workload/_dmZAVWorkLoadMain.h"

namespace Zavora {

namespace {
// The texts are given in four languages, German, English, French and Italian in that order. The
// base class reads them through ApplyTexts; IDS_Caption is read here for the window title.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Konfiguration Auslastungsplanung", "Workload Planning Configuration", "Configuration de la planification de charge",
                     "Configurazione pianificazione carichi"}},
    {"IDS_tbsScripts", {"Auslastungsberechnung", "Workload calculation", "Calcul de charge", "Calcolo del carico"}},
    {"IDS_grpCalcTypes", {"Berechnungen", "Calculations", "Calculs", "Calcoli"}},
    {"IDS_tbsTypes", {"Auslastungsarten", "Workload types", "Types de charge", "Tipi di carico"}},
    {"IDS_grpTypes", {"Arten", "Types", "Types", "Tipi"}},
    {"IDS_Col_globalrecuid", {"Schlüssel", "Key", "Clé", "Chiave"}},
    {"IDS_Col_descr", {"Bezeichnung", "Description", "Désignation", "Descrizione"}},
    {"IDS_Col_scriptconstname", {"Skript-Konstante", "Script constant", "Constante de script", "Costante di script"}},
};
} // namespace

TfrmZAVWorkLoadSettings::TfrmZAVWorkLoadSettings(TClientPluginBaseGUI& APlugin, QWidget* AParent) : TCalcTypeSettingsForm(APlugin, AParent, Texts) {
  auto& D = DM();
  // The field lists name the columns each page shows, in display order. The calculation-type page
  // shows its key column, the workload-type page does not.
  gvWorkLoadCalcTypes = AddGridPage("tbsScripts", "IDS_tbsScripts", "gvWorkLoadCalcTypes", "IDS_grpCalcTypes", D.qxrsWorkLoadCalcTypes,
                                    {"descr", "scriptconstname", "globalrecuid"}, true);
  gvWorkLoadType = AddGridPage("tbsTypes", "IDS_tbsTypes", "gvWorkLoadType", "IDS_grpTypes", D.qxrsWorkLoadTypes, {"descr", "scriptconstname"}, false);
  ApplyTexts();
}

TdmZAVWorkLoadMain& TfrmZAVWorkLoadSettings::DM() const {
  auto* D = dmZAVWorkLoadMain();
  // Throws rather than answering null, so each caller may use the reference without a check.
  if (!D) throw EWorkLoadException("the workload module is not loaded");
  return *D;
}

void TfrmZAVWorkLoadSettings::ApplyTexts() {
  TCalcTypeSettingsForm::ApplyTexts();
  setWindowTitle(QString::fromStdString(siLang.GetText("IDS_Caption")));
}

void TfrmZAVWorkLoadSettings::AfterShow() {
  auto& D = DM();
  // Open, and as stored now: other stations may have changed them since the module started.
  for (auto* RS : {&D.qxrsWorkLoadCalcTypes, &D.qxrsWorkLoadTypes}) OpenOrRefresh(*RS);
  TCalcTypeSettingsForm::AfterShow();
}

void TfrmZAVWorkLoadSettings::SaveFormData() {
  // The base class runs first so the rows are stored before the module reloads its workload types.
  TCalcTypeSettingsForm::SaveFormData();
  DM().ReloadWorkLoadTypes();
}

void TfrmZAVWorkLoadSettings::gvWorkLoadCalcTypesUserButtonClick(std::int64_t ATag) {
  // Only the button tagged 0 does anything; every other tag is ignored.
  if (ATag == 0) EditSelectedScript();
}

TCalcTypeScript& TfrmZAVWorkLoadSettings::GetCachedScript(TQXCustomRecordSet& ACalcTypes, int ARecNo) {
  return DM().GetScriptByWorkLoadTypeUID(ARecNo, ACalcTypes, false);
}

std::string TfrmZAVWorkLoadSettings::GetDefaultCalcTypeUID() { return DM().GetDefaultWorkLoadCalcTypeUID(); }

void TfrmZAVWorkLoadSettings::BeforeEditScript() { OpenOrRefresh(DM().qxrsWorkLoadTypes); }

ZAV_REGISTER_FORM_CLASS(TfrmZAVWorkLoadSettings)

} // namespace Zavora

/*
 * Builds the liquidity forecast settings on top of the shared calculation type settings form:
 * three grid pages over the data module's record sets for calculation types, forecast types and
 * forecast states, plus a combo on the scripts page that picks the default calculation type. Each
 * combo item carries a row's DBID as its data, with a leading "(none)" item holding −1. A
 * subscription refills the combo whenever the calculation type rows change. AfterShow refreshes
 * the record sets and selects the stored default by its globalrecuid. SaveFormData writes the
 * chosen row's globalrecuid back to the data module and then reloads the types there.
 */
#include "liquidityforecast/_frmLiquidityForecastSettings.h"

#include "common/_PluginModuleRegistration.h"
#include "core/data/QXRecordSet.h"
#include "gui/QXGrid.h"
#include "gui/RecordSetObservers.h"
#include "liquidityforecast/_dmLiquidityForecastMain.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Zavora {

namespace {
// Text table handed to the base form; each entry gives German, English, French and Italian in that
// order, and its keys are the ones ApplyTexts and FillDefaultCalcTypes look up in siLang.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Einstellungen Liquiditäts Forecast", "Liquidity Forecast Settings", "Paramètres de prévision de liquidité", "Impostazioni previsione di liquidità"}},
    {"IDS_tbsScripts", {"Liquiditätsberechnungen", "Liquidity calculations", "Calculs de liquidité", "Calcoli di liquidità"}},
    {"IDS_grpCalcTypes", {"Berechnungen", "Calculations", "Calculs", "Calcoli"}},
    {"IDS_grpDefault", {"Standard", "Default", "Par défaut", "Predefinito"}},
    {"IDS_lblDefault", {"Standard-Berechnung:", "Default calculation:", "Calcul par défaut :", "Calcolo predefinito:"}},
    {"IDS_None", {"(keine)", "(none)", "(aucun)", "(nessuno)"}},
    {"IDS_cxTabSheet2", {"Liquiditätsarten", "Liquidity types", "Types de liquidité", "Tipi di liquidità"}},
    {"IDS_grpTypes", {"Arten", "Types", "Types", "Tipi"}},
    {"IDS_tbsStates", {"Liquiditätsstatus", "Liquidity states", "États de liquidité", "Stati di liquidità"}},
    {"IDS_grpStates", {"Status", "States", "États", "Stati"}},
    {"IDS_Col_globalrecuid", {"Schlüssel", "Key", "Clé", "Chiave"}},
    {"IDS_Col_descr", {"Bezeichnung", "Description", "Désignation", "Descrizione"}},
    {"IDS_Col_scriptconstname", {"Skript-Konstante", "Script constant", "Constante de script", "Costante di script"}},
};
} // namespace

TfrmLiquidityForecastSettings::TfrmLiquidityForecastSettings(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TCalcTypeSettingsForm(APlugin, AParent, Texts) {
  auto& D = DM();
  // Only the calculation type page shows the key column, and only it passes true as the last
  // argument where the other two pages pass false.
  gvLiquidityForecastCalcTypes = AddGridPage("tbsScripts", "IDS_tbsScripts", "gvLiquidityForecastCalcTypes", "IDS_grpCalcTypes",
                                             D.qxrsLiquidityForecastCalcTypes, {"descr", "scriptconstname", "globalrecuid"}, true);
  // The default group sits on the same page as the calculation type grid and is added to that
  // page's layout after the grid, so it appears below it.
  grpDefault = new QGroupBox(GetPage("tbsScripts"));
  grpDefault->setObjectName("grpDefault");
  auto* DefaultLayout = new QVBoxLayout(grpDefault);
  lblDefaultCalcType = new QLabel(grpDefault);
  lblDefaultCalcType->setObjectName("lblDefaultCalcType");
  edtDefaultCalcType = new QComboBox(grpDefault);
  edtDefaultCalcType->setObjectName("edtDefaultCalcType");
  edtDefaultCalcType->setMinimumWidth(220);
  DefaultLayout->addWidget(lblDefaultCalcType);
  DefaultLayout->addWidget(edtDefaultCalcType);
  // The stretch keeps the label and the combo at the top of the group.
  DefaultLayout->addStretch(1);
  GetPage("tbsScripts")->layout()->addWidget(grpDefault);

  gvLiquidityForecastType = AddGridPage("cxTabSheet2", "IDS_cxTabSheet2", "gvLiquidityForecastType", "IDS_grpTypes", D.qxrsLiquidityForecastTypes,
                                        {"descr", "scriptconstname"}, false);
  gvLiquidityForecastStates = AddGridPage("tbsStates", "IDS_tbsStates", "gvLiquidityForecastStates", "IDS_grpStates", D.qxrsLiquidityForecastStates,
                                          {"descr", "scriptconstname"}, false);
  // Both callbacks refill the combo, so added, renamed or deleted calculation types show up there
  // without reopening the form.
  FCalcTypesWatch = std::make_unique<TRecordSetSubscription>(
      D.qxrsLiquidityForecastCalcTypes, [this] { FillDefaultCalcTypes(); }, [this](int) { FillDefaultCalcTypes(); });
  ApplyTexts();
}

// The subscription is dropped first, so no change notice reaches FillDefaultCalcTypes while the
// form's widgets are being destroyed.
TfrmLiquidityForecastSettings::~TfrmLiquidityForecastSettings() { FCalcTypesWatch.reset(); }

// Every method that goes through DM throws ELiquidityForecastException when the data module is not
// there.
TdmLiquidityForecastMain& TfrmLiquidityForecastSettings::DM() const {
  auto* D = dmLiquidityForecastMain();
  if (!D) throw ELiquidityForecastException("the liquidity forecast module is not loaded");
  return *D;
}

void TfrmLiquidityForecastSettings::ApplyTexts() {
  TCalcTypeSettingsForm::ApplyTexts();
  setWindowTitle(QString::fromStdString(siLang.GetText("IDS_Caption")));
  if (!grpDefault) return; // while the pages are made
  grpDefault->setTitle(QString::fromStdString(siLang.GetText("IDS_grpDefault")));
  lblDefaultCalcType->setText(QString::fromStdString(siLang.GetText("IDS_lblDefault")));
  FillDefaultCalcTypes();
}

void TfrmLiquidityForecastSettings::FillDefaultCalcTypes() {
  if (!edtDefaultCalcType) return;
  // The current choice is read before the combo is cleared, so the rebuild keeps it; if that id is
  // gone, SetDefaultCalcTypeID falls back to "(none)".
  const DBID Chosen = GetDefaultCalcTypeID();
  auto& RS = DM().qxrsLiquidityForecastCalcTypes;
  // The blocker stays active to the end of the method, so neither clearing and refilling nor the
  // restored selection at the end emits the combo's signals.
  QSignalBlocker Block(edtDefaultCalcType);
  edtDefaultCalcType->clear();
  // The "(none)" item is always at index 0, with the −1 that GetDefaultCalcTypeID reports for no
  // choice.
  edtDefaultCalcType->addItem(QString::fromStdString(siLang.GetText("IDS_None")), QVariant::fromValue<qlonglong>(-1));
  if (RS.GetActive()) {
    const int FDescr = RS.GetFieldIndex("descr");
    // Rows not stored yet have no id to be chosen by.
    for (int Row = 0; Row < RS.GetRecordCount(); ++Row)
      if (const DBID ID = RS.GetDBIDByRecNo(Row); ID > 0)
        edtDefaultCalcType->addItem(QString::fromStdString(RS.GetTextValue(Row, FDescr)), QVariant::fromValue<qlonglong>(ID));
  }
  SetDefaultCalcTypeID(Chosen);
}

DBID TfrmLiquidityForecastSettings::GetDefaultCalcTypeID() const {
  // Also −1 before the combo exists or while nothing is selected.
  if (!edtDefaultCalcType || edtDefaultCalcType->currentIndex() < 0) return -1;
  return edtDefaultCalcType->currentData().toLongLong();
}

void TfrmLiquidityForecastSettings::SetDefaultCalcTypeID(DBID AID) {
  const int Index = edtDefaultCalcType->findData(QVariant::fromValue<qlonglong>(AID));
  // An id that no item holds selects index 0, the "(none)" item; for example, 42 with no row 42
  // listed gives "(none)".
  edtDefaultCalcType->setCurrentIndex(Index < 0 ? 0 : Index);
}

void TfrmLiquidityForecastSettings::AfterShow() {
  auto& D = DM();
  // Open, and as stored now: other stations may have changed them since the module started.
  for (auto* RS : {&D.qxrsLiquidityForecastCalcTypes, &D.qxrsLiquidityForecastTypes, &D.qxrsLiquidityForecastStates}) OpenOrRefresh(*RS);
  TCalcTypeSettingsForm::AfterShow();
  auto& RS = D.qxrsLiquidityForecastCalcTypes;
  // Finds the calculation type row whose globalrecuid equals the default stored in the data
  // module; it is −1 when there is none.
  const int Row = RS.FindLocalRecord(RS.GetFieldIndex("globalrecuid"), TVariant(D.GetDefaultLiquidityForecastTypeUID()), true);
  // The combo is filled before the selection is set, because SetDefaultCalcTypeID can only find
  // ids that are already among its items.
  FillDefaultCalcTypes();
  SetDefaultCalcTypeID(Row >= 0 ? RS.GetDBIDByRecNo(Row) : -1);
}

void TfrmLiquidityForecastSettings::SaveFormData() {
  TCalcTypeSettingsForm::SaveFormData();
  auto& D = DM();
  auto& RS = D.qxrsLiquidityForecastCalcTypes;
  if (RS.GetActive()) {
    // No type chosen (or one deleted meanwhile): no default rather than some row's key.
    const int Row = RS.GetRecNoByDBID(GetDefaultCalcTypeID());
    D.SetDefaultLiquidityForecastTypeUID(Row >= 0 ? RS.ValueByName(Row, "globalrecuid").GetAsString() : std::string());
  }
  D.ReloadLiquidityForecastTypes();
}

void TfrmLiquidityForecastSettings::gvLiquidityForecastCalcTypesUserButtonClick(std::int64_t ATag) {
  // Tag 0 opens the script of the selected calculation type; other tags do nothing here.
  if (ATag == 0) EditSelectedScript();
}

TCalcTypeScript& TfrmLiquidityForecastSettings::GetCachedScript(TQXCustomRecordSet& ACalcTypes, int ARecNo) {
  return DM().GetScriptByLiquidityForecastTypeUID(ARecNo, ACalcTypes, false);
}

// The same stored default that AfterShow selects in the combo.
std::string TfrmLiquidityForecastSettings::GetDefaultCalcTypeUID() { return DM().GetDefaultLiquidityForecastTypeUID(); }

ZAV_REGISTER_FORM_CLASS(TfrmLiquidityForecastSettings)

} // namespace Zavora

/*
 * Lets the user edit the script of the active calculation row in a modal editor and stores the
 * result in the row. Messages come from a four-language text table. The row is found again by its
 * database ID around each step. Two scope guards destroy the editor form and clear or recompile
 * the script on every way out, including cancel and errors.
 */
#include "gui/CalcTypeScriptEdit.h"

#include "core/base/Exceptions.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/script/CalcTypeScripts.h"
#include "core/text/Utf16.h"
#include "gui/ClientPluginGUI.h"
#include "gui/_frmFastScriptEditor.h"

#include <QPointer>

namespace Zavora {

namespace {
const TZAVLang GTexts{
    {"IDS_NOROW",
     {"Keine Berechnung gewählt.", "No calculation chosen.", "Aucun calcul choisi.", "Nessun calcolo scelto."}},
    {"IDS_ROWGONE",
     {"Die Berechnung wurde inzwischen gelöscht; das Skript wurde nicht gespeichert.",
      "The calculation was deleted meanwhile; the script was not saved.", "Le calcul a été supprimé entre-temps ; le script n'a pas été enregistré.",
      "Il calcolo è stato eliminato nel frattempo; lo script non è stato salvato."}},
    {"IDS_NOTSAVED",
     {"Die Berechnung ist noch nicht gespeichert; bitte zuerst speichern.", "The calculation is not saved yet; please save it first.",
      "Le calcul n'est pas encore enregistré ; veuillez d'abord l'enregistrer.", "Il calcolo non è ancora salvato; salvarlo prima."}},
};
} // namespace

bool EditCalcTypeScript(TClientPluginBaseGUI& APlugin, TQXCustomRecordSet& ACalcTypes, const std::function<TCalcTypeScript&(int ARecNo)>& AGetScript) {
  int Row = ACalcTypes.GetActiveRecNo();
  if (Row < 0 || Row >= ACalcTypes.GetRecordCount()) throw EZAVException(GTexts.GetText("IDS_NOROW"));
  const DBID ID = ACalcTypes.GetDBIDByRecNo(Row);
  // The cache reads stored rows: a new row has no script to edit yet.
  if (ID < 1) throw EZAVException(GTexts.GetText("IDS_NOTSAVED"));
  // TFree destroys the form on every way out. The QPointer turns null if the form is deleted
  // elsewhere, so the form is not destroyed twice.
  QPointer<TfrmFastScriptEditor> Editor(APlugin.CreateNewPluginForm<TfrmFastScriptEditor>("TfrmFastScriptEditor"));
  struct TFree {
    TClientPluginBaseGUI& Plugin;
    QPointer<TfrmFastScriptEditor>& Editor;
    ~TFree() {
      if (Editor) Plugin.DestroyPluginForm(Editor.data());
    }
  } Free{APlugin, Editor};

  ACalcTypes.CheckForRefresh();
  // Refreshing may reorder or drop rows, so the row number is found again by ID.
  Row = ACalcTypes.GetRecNoByDBID(ID);
  if (Row < 0) throw EZAVException(GTexts.GetText("IDS_ROWGONE"));
  TCalcTypeScript& Script = AGetScript(Row);
  // Declared after TFree, so its destructor runs first. The script is recompiled, or cleared when
  // it has under two lines, before the editor form goes; this also happens after a cancel or an
  // error.
  struct TRecompile {
    TCalcTypeScript& Script;
    ~TRecompile() {
      if (Script.FScript->GetLineCount() < 2) Script.Clear();
      else Script.Compile();
    }
  } Recompile{Script};

  Editor->SetScript(Script.FScript.get());
  Editor->SetCheckOnSave(true);
  if (Editor->ShowModal() != TModalResult::mrOk) return false;
  // Reloads it from the row on the next request, also if storing fails below.
  Script.FLastChangeDate = -1.0;
  // The row is found again by ID after the dialog closes, as it was before the dialog opened.
  Row = ACalcTypes.GetRecNoByDBID(ID);
  if (Row < 0) throw EZAVException(GTexts.GetText("IDS_ROWGONE"));
  // The text is stored as UTF-16LE bytes, the form script texts are kept in, and the row is saved
  // at once.
  ACalcTypes.ValueByName(Row, "calcscriptdata").SetAsBinary(Utf8ToUtf16LE(Script.FScript->GetText()));
  ACalcTypes.SaveRecordNumber(Row);
  return true;
}

} // namespace Zavora

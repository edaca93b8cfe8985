#pragma once
#include "core/lang/ZAVLang.h"
#include "core/plugin/HostServices.h"
#include "gui/PluginForm.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class QsciScintilla;

namespace Zavora {

class TfsZAVScript;

// Highlighting of the syntax memo, chosen from a script's language name.
enum class TScriptHighlighting { shLua, shPascal, shCpp, shBasic, shJavaScript };

// The dialog in which a calculation type's script is edited: the syntax memo, the tree of
// what scripts may use (from the script's registrations) and a check that only parses.
// It edits the script object it is bound to; the caller stores the text where it belongs.
class TfrmFastScriptEditor : public TPluginForm {
  Q_OBJECT

public:
  TfrmFastScriptEditor(TClientPluginBaseGUI& APlugin, QWidget* AParent = nullptr);
  ~TfrmFastScriptEditor() override;

  // Binds the editor to a script object (not owned; null unbinds and disables check and save).
  void SetScript(TfsZAVScript* AScript);
  TfsZAVScript* GetScript() const { return FScript; }
  // The same for a script object the editor keeps (a copy it shows on its own).
  void SetOwnedScript(std::unique_ptr<TfsZAVScript> AScript);
  // Copies the memo's lines into the script object.
  void Save();
  bool GetModified() const;
  void SetModified(bool AValue);
  // When set, "Speichern & Schliessen" stores only a text that compiles: otherwise it
  // shows the error as the check does and the editor stays open.
  void SetCheckOnSave(bool AValue) { FCheckOnSave = AValue; }
  // Without ribbon, status bar and border, for use inside another form.
  void MakeEmbedded();

  // Shows the editor as a modal window and answers how it ended: mrOk for
  // "Speichern & Schliessen" (the text is in the script object), else mrCancel.
  TModalResult ShowModal();
  TModalResult GetModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult AValue) { FModalResult = AValue; }

  // Raised on every change of the text.
  std::function<void(TfrmFastScriptEditor* ASender)> OnScriptModified;

  // The memo's text as lines, and the cursor (0-based line and column).
  std::vector<std::string> GetMemoLines() const;
  void SetMemoText(const std::string& AText);
  std::string GetFooterText() const;
  TScriptHighlighting GetHighlighting() const { return FHighlighting; }
  static TScriptHighlighting HighlightingForLanguage(const std::string& ALanguageName, TScriptHighlighting ACurrent);
  // Line and column of "line:col" (each 0 when it is not a number).
  static std::pair<int, int> ParseErrorPos(const std::string& APos);

  void SetLanguage(int ALanguage) override;

  // Handlers.
  void dxBarLargeButton1Click(); // "Schliessen"
  void dxBarLargeButton2Click(); // "Speichern & Schliessen"
  void btnCheckScriptClick();
  // The check: compiles the memo's text in the script object and puts the object back as
  // it was; shows the error (message, cursor, footer). Answers whether it compiled.
  bool CheckScript(bool AShowSuccess);
  void fsSyntaxMemoChange();
  void fsTreeSelectionChanged();
  // Whether the window may close now (asks about unsaved changes).
  bool FormCloseQuery();

  QTabWidget* Ribbon;
  QToolButton* dxBarLargeButton1;
  QToolButton* dxBarLargeButton2;
  QToolButton* btnCheckScript;
  QsciScintilla* fsSyntaxMemo;
  QLabel* lblFooter;
  QSplitter* cxQXSplitter1;
  QSplitter* cxQXSplitter2;
  QWidget* pnlRight;
  QTreeWidget* fsTree;
  QWidget* pnlDescr;
  QLabel* lblSelectedMethod;
  QLabel* lblSelectedFuncDescription;
  QStatusBar* dxRibbonStatusBar;
  TZAVLang siLang;

protected:
  void closeEvent(QCloseEvent* AEvent) override;

private:
  void ApplyTexts();
  void ApplyHighlighting(TScriptHighlighting AValue);
  void FillTree();
  void UpdateActions();
  void UpdateCursorPosition();
  IMessageService& Messages() const;

  TfsZAVScript* FScript = nullptr;
  std::unique_ptr<TfsZAVScript> FOwnedScript;
  bool FModified = false;
  bool FLoading = false;
  bool FCheckOnSave = false;
  TModalResult FModalResult = TModalResult::mrNone;
  TScriptHighlighting FHighlighting = TScriptHighlighting::shLua;
  std::function<void()> FEndModal;
  QLabel* FGroupDialog = nullptr;
  QLabel* FGroupScript = nullptr;
};

} // namespace Zavora

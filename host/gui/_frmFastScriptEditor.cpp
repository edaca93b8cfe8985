/*
 * A script editing window with a ribbon tab holding close, save-and-close and check buttons, a
 * highlighting editor with an error footer, a symbol tree with a description pane, and a status
 * bar. SetScript or SetOwnedScript binds a TfsZAVScript: the memo loads its text, a lexer is
 * chosen from its syntax type, and the tree is refilled from its symbols. Without a script the
 * memo is read-only and checking and saving are disabled. Checking compiles the memo text inside
 * the script and then restores the script's earlier lines. Closing runs through closeEvent and
 * FormCloseQuery, which may ask to save, compile, and write the memo back. ShowModal waits in a
 * local event loop until a close is accepted.
 */
#include "gui/_frmFastScriptEditor.h"

#include "core/base/Lists.h"
#include "core/plugin/MainInterface.h"
#include "core/script/Script.h"
#include "core/tools/ExceptionUtils.h"

#include <Qsci/qscilexercpp.h>
#include <Qsci/qscilexerjavascript.h>
#include <Qsci/qscilexerlua.h>
#include <Qsci/qscilexerpascal.h>
#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {

// IDS_Position and IDS_CMPNOK take two %s arguments through Format. The "&&" forms are button
// captions, and the single "&" forms are tool tips, which show the text as it stands.
const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_Caption", {"Script Editor", "Script Editor", "Éditeur de script", "Editor di script"}},
    {"IDS_Start", {"Start", "Home", "Accueil", "Home"}},
    {"IDS_GroupDialog", {"Dialog", "Dialog", "Dialogue", "Dialogo"}},
    {"IDS_GroupScript", {"Skript", "Script", "Script", "Script"}},
    {"IDS_Close", {"Schliessen", "Close", "Fermer", "Chiudi"}},
    {"IDS_SaveClose", {"Speichern && Schliessen", "Save && Close", "Enregistrer && fermer", "Salva && chiudi"}},
    {"IDS_SaveCloseHint", {"Speichern & Schliessen", "Save & Close", "Enregistrer & fermer", "Salva & chiudi"}},
    {"IDS_Check", {"Skript prüfen", "Check script", "Vérifier le script", "Verifica script"}},
    {"IDS_CheckHint", {"Prüfen", "Check", "Vérifier", "Verifica"}},
    {"IDS_Classes", {"Klassen", "Classes", "Classes", "Classi"}},
    {"IDS_Functions", {"Funktionen", "Functions", "Fonctions", "Funzioni"}},
    {"IDS_Constants", {"Konstanten", "Constants", "Constantes", "Costanti"}},
    {"IDS_Variables", {"Variablen", "Variables", "Variables", "Variabili"}},
    {"IDS_Other", {"Allgemein", "General", "Général", "Generale"}},
    {"IDS_NoScript", {"Kein Skript gewählt.", "No script chosen.", "Aucun script choisi.", "Nessuno script scelto."}},
    {"IDS_Position", {"Zeile %s, Spalte %s", "Line %s, column %s", "Ligne %s, colonne %s", "Riga %s, colonna %s"}},
    {"IDS_CMPOK", {"Der Syntax des Skriptes ist ok.", "The script's syntax is ok.", "La syntaxe du script est correcte.", "La sintassi dello script è corretta."}},
    {"IDS_CMPNOK",
     {"Das Skript enthält Syntaxfehler!\n%s: %s", "The script contains syntax errors!\n%s: %s", "Le script contient des erreurs de syntaxe !\n%s: %s",
      "Lo script contiene errori di sintassi!\n%s: %s"}},
    {"IDS_ASKSAVE",
     {"Änderungen noch nicht gespeichert. Möchten Sie nun speichern?", "Changes not saved yet. Do you want to save now?",
      "Modifications pas encore enregistrées. Voulez-vous enregistrer maintenant ?", "Modifiche non ancora salvate. Salvare adesso?"}},
};

QString Q(const std::string& AText) { return QString::fromStdString(AText); }

// These roles lie above Qt::UserRole so they do not clash with Qt's own roles. FillTree sets them
// on leaves only, so group and category items give empty text.
enum TTreeRole { trSyntax = Qt::UserRole, trDescription, trInsert };

// The icon is fixed at 32 pixels under the text, and the minimum width of 72 keeps buttons with
// short captions from getting narrower than that.
QToolButton* LargeButton(QWidget* AParent, const char* AName, QStyle::StandardPixmap AIcon) {
  auto* B = new QToolButton(AParent);
  B->setObjectName(AName);
  B->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  B->setIcon(AParent->style()->standardIcon(AIcon));
  B->setIconSize(QSize(32, 32));
  B->setAutoRaise(true);
  B->setMinimumWidth(72);
  return B;
}

// A ribbon group: its buttons in a row, its caption below.
QWidget* RibbonGroup(QWidget* AParent, std::initializer_list<QToolButton*> AButtons, QLabel*& ACaption) {
  auto* G = new QWidget(AParent);
  auto* V = new QVBoxLayout(G);
  V->setContentsMargins(4, 2, 4, 2);
  V->setSpacing(2);
  auto* Row = new QHBoxLayout;
  for (auto* B : AButtons) Row->addWidget(B);
  V->addLayout(Row);
  // The caption label is handed back through ACaption so ApplyTexts can set its text for each
  // language. It is disabled so it draws subdued.
  ACaption = new QLabel(G);
  ACaption->setAlignment(Qt::AlignCenter);
  ACaption->setEnabled(false);
  V->addWidget(ACaption);
  return G;
}

} // namespace

// Widgets are built top to bottom: ribbon, a splitter with memo and footer on the left and tree
// over description on the right, then the status bar. Highlighting, texts and connections come
// after all widgets exist, because ApplyTexts and UpdateActions touch the memo, tree, labels and
// status bar.
TfrmFastScriptEditor::TfrmFastScriptEditor(TClientPluginBaseGUI& APlugin, QWidget* AParent) : TPluginForm(APlugin, AParent), siLang(Texts) {
  setWindowFlag(Qt::Window, true);
  resize(1184, 703);
  QFont Inter("Inter");
  setFont(Inter);
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  Layout->setSpacing(0);

  Ribbon = new QTabWidget(this);
  Ribbon->setObjectName("Ribbon");
  auto* Start = new QWidget(Ribbon);
  auto* Bar = new QHBoxLayout(Start);
  Bar->setContentsMargins(2, 2, 2, 2);
  dxBarLargeButton1 = LargeButton(Start, "dxBarLargeButton1", QStyle::SP_DialogCloseButton);
  dxBarLargeButton2 = LargeButton(Start, "dxBarLargeButton2", QStyle::SP_DialogSaveButton);
  btnCheckScript = LargeButton(Start, "btnCheckScript", QStyle::SP_DialogApplyButton);
  auto* GroupDialog = RibbonGroup(Start, {dxBarLargeButton1, dxBarLargeButton2}, FGroupDialog);
  GroupDialog->setObjectName("dxBarManagerBarDialog");
  auto* GroupScript = RibbonGroup(Start, {btnCheckScript}, FGroupScript);
  GroupScript->setObjectName("dxBarManagerBarScript");
  Bar->addWidget(GroupDialog);
  auto* Sep = new QFrame(Start);
  Sep->setFrameShape(QFrame::VLine);
  Sep->setFrameShadow(QFrame::Sunken);
  Bar->addWidget(Sep);
  Bar->addWidget(GroupScript);
  Bar->addStretch(1);
  Ribbon->addTab(Start, QString());
  // The Maximum vertical policy keeps the ribbon from growing past its size hint, so the splitter
  // gets the extra height.
  Ribbon->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  Layout->addWidget(Ribbon);

  cxQXSplitter1 = new QSplitter(Qt::Horizontal, this);
  cxQXSplitter1->setObjectName("cxQXSplitter1");
  auto* MemoPanel = new QWidget(cxQXSplitter1);
  auto* MemoLayout = new QVBoxLayout(MemoPanel);
  MemoLayout->setContentsMargins(0, 0, 0, 0);
  MemoLayout->setSpacing(0);
  fsSyntaxMemo = new QsciScintilla(MemoPanel);
  fsSyntaxMemo->setObjectName("fsSyntaxMemo");
  fsSyntaxMemo->setUtf8(true);
  fsSyntaxMemo->setEolMode(QsciScintilla::EolUnix);
  fsSyntaxMemo->setMarginType(0, QsciScintilla::NumberMargin);
  fsSyntaxMemo->setMarginLineNumbers(0, true);
  // Sizing the margin from "00000" leaves room for five-digit line numbers.
  fsSyntaxMemo->setMarginWidth(0, QStringLiteral("00000"));
  fsSyntaxMemo->setAutoIndent(true);
  fsSyntaxMemo->setIndentationsUseTabs(false);
  fsSyntaxMemo->setTabWidth(2);
  fsSyntaxMemo->setBraceMatching(QsciScintilla::SloppyBraceMatch);
  MemoLayout->addWidget(fsSyntaxMemo, 1);
  lblFooter = new QLabel(MemoPanel);
  lblFooter->setObjectName("lblFooter");
  lblFooter->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblFooter->setContentsMargins(6, 2, 6, 2);
  // The footer shows the last compile error, in red.
  lblFooter->setStyleSheet("QLabel { color: #a00000; }");
  MemoLayout->addWidget(lblFooter);

  pnlRight = new QWidget(cxQXSplitter1);
  pnlRight->setObjectName("pnlRight");
  auto* RightLayout = new QVBoxLayout(pnlRight);
  RightLayout->setContentsMargins(0, 0, 0, 0);
  cxQXSplitter2 = new QSplitter(Qt::Vertical, pnlRight);
  cxQXSplitter2->setObjectName("cxQXSplitter2");
  fsTree = new QTreeWidget(cxQXSplitter2);
  fsTree->setObjectName("fsTree");
  fsTree->setHeaderHidden(true);
  pnlDescr = new QWidget(cxQXSplitter2);
  pnlDescr->setObjectName("pnlDescr");
  auto* DescrLayout = new QVBoxLayout(pnlDescr);
  lblSelectedMethod = new QLabel(pnlDescr);
  lblSelectedMethod->setObjectName("lblSelectedMethod");
  lblSelectedMethod->setWordWrap(true);
  lblSelectedMethod->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QFont Bold = lblSelectedMethod->font();
  Bold.setBold(true);
  lblSelectedMethod->setFont(Bold);
  lblSelectedFuncDescription = new QLabel(pnlDescr);
  lblSelectedFuncDescription->setObjectName("lblSelectedFuncDescription");
  lblSelectedFuncDescription->setWordWrap(true);
  lblSelectedFuncDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  DescrLayout->addWidget(lblSelectedMethod);
  DescrLayout->addWidget(lblSelectedFuncDescription, 1);
  cxQXSplitter2->setStretchFactor(0, 3);
  cxQXSplitter2->setStretchFactor(1, 1);
  // The panes start at 440 and 160 pixels high, and the 3:1 stretch factors share out any height
  // gained later.
  cxQXSplitter2->setSizes({440, 160});
  RightLayout->addWidget(cxQXSplitter2);
  cxQXSplitter1->setStretchFactor(0, 1);
  cxQXSplitter1->setStretchFactor(1, 0);
  // The right panel starts 337 pixels wide and the memo takes the rest of the 1184-pixel width.
  // With stretch 0 the right panel keeps its width on resize, and the memo takes the change.
  cxQXSplitter1->setSizes({1184 - 337, 337});
  Layout->addWidget(cxQXSplitter1, 1);

  dxRibbonStatusBar = new QStatusBar(this);
  dxRibbonStatusBar->setObjectName("dxRibbonStatusBar");
  dxRibbonStatusBar->setSizeGripEnabled(false);
  Layout->addWidget(dxRibbonStatusBar);

  // Lua is the starting highlighting until SetScript picks one from the script's syntax type.
  ApplyHighlighting(TScriptHighlighting::shLua);
  ApplyTexts();

  connect(dxBarLargeButton1, &QToolButton::clicked, this, [this] { dxBarLargeButton1Click(); });
  connect(dxBarLargeButton2, &QToolButton::clicked, this, [this] { dxBarLargeButton2Click(); });
  // Errors raised by the check are shown in a message instead of leaving the click handler.
  connect(btnCheckScript, &QToolButton::clicked, this, [this] {
    try {
      btnCheckScriptClick();
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  });
  // textChanged also fires when SetScript loads text, and FLoading filters that out in
  // fsSyntaxMemoChange.
  connect(fsSyntaxMemo, &QsciScintilla::textChanged, this, [this] { fsSyntaxMemoChange(); });
  // Each cursor move rewrites the status bar, which UpdateCursorPosition skips while no script is
  // bound.
  connect(fsSyntaxMemo, &QsciScintilla::cursorPositionChanged, this, [this](int, int) { UpdateCursorPosition(); });
  connect(fsTree, &QTreeWidget::currentItemChanged, this, [this] { fsTreeSelectionChanged(); });
  // A double click writes the entry's name at the cursor.
  connect(fsTree, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* AItem, int) {
    // Group and category items hold no insert text, so double-clicking them does nothing. A
    // read-only memo (no script bound) is left untouched.
    const QString Name = AItem ? AItem->data(0, trInsert).toString() : QString();
    if (Name.isEmpty() || fsSyntaxMemo->isReadOnly()) return;
    fsSyntaxMemo->insert(Name);
    int Line = 0, Col = 0;
    fsSyntaxMemo->getCursorPosition(&Line, &Col);
    // The cursor is moved past the inserted text explicitly. For example, with the cursor at
    // column 4 and Name "Print", it is set to column 9.
    fsSyntaxMemo->setCursorPosition(Line, Col + static_cast<int>(Name.size()));
    fsSyntaxMemo->setFocus();
  });
  // Runs last, while no script is bound yet: the memo is read-only and the status bar shows the
  // no-script message.
  UpdateActions();
}

TfrmFastScriptEditor::~TfrmFastScriptEditor() {
  // The memo must not report changes into a half-destroyed form.
  fsSyntaxMemo->disconnect(this);
}

IMessageService& TfrmFastScriptEditor::Messages() const { return GetMainInterface().GetMessageService(); }

// Also refills the tree so its group captions follow the language. This drops the current tree
// selection and resets the expansion. It then rewrites the status bar with the cursor position.
void TfrmFastScriptEditor::ApplyTexts() {
  setWindowTitle(Q(siLang.GetText("IDS_Caption")));
  Ribbon->setTabText(0, Q(siLang.GetText("IDS_Start")));
  FGroupDialog->setText(Q(siLang.GetText("IDS_GroupDialog")));
  FGroupScript->setText(Q(siLang.GetText("IDS_GroupScript")));
  dxBarLargeButton1->setText(Q(siLang.GetText("IDS_Close")));
  // A tool button shows "&&" as one ampersand.
  dxBarLargeButton2->setText(Q(siLang.GetText("IDS_SaveClose")));
  dxBarLargeButton2->setToolTip(Q(siLang.GetText("IDS_SaveCloseHint")));
  btnCheckScript->setText(Q(siLang.GetText("IDS_Check")));
  btnCheckScript->setToolTip(Q(siLang.GetText("IDS_CheckHint")));
  FillTree();
  UpdateCursorPosition();
}

// The base class switches the language first, so ApplyTexts reads the new texts.
void TfrmFastScriptEditor::SetLanguage(int ALanguage) {
  TPluginForm::SetLanguage(ALanguage);
  ApplyTexts();
}

// Matches the name with SameText against the table. For example, "PascalScript" gives shPascal,
// while an unknown name such as "Python" returns ACurrent unchanged.
TScriptHighlighting TfrmFastScriptEditor::HighlightingForLanguage(const std::string& ALanguageName, TScriptHighlighting ACurrent) {
  static const std::pair<const char*, TScriptHighlighting> Map[] = {{"PascalScript", TScriptHighlighting::shPascal},
                                                                    {"C++Script", TScriptHighlighting::shCpp},
                                                                    {"BasicScript", TScriptHighlighting::shBasic},
                                                                    {"JScript", TScriptHighlighting::shJavaScript},
                                                                    {"Lua", TScriptHighlighting::shLua}};
  for (const auto& [Name, H] : Map)
    if (SameText(ALanguageName, Name)) return H;
  return ACurrent;
}

// Each call creates a new lexer with the memo as parent. The old lexer is scheduled for deletion
// only after setLexer has replaced it. shBasic leaves no lexer, so the font is then set on the
// memo itself.
void TfrmFastScriptEditor::ApplyHighlighting(TScriptHighlighting AValue) {
  FHighlighting = AValue;
  QsciLexer* Lexer = nullptr;
  switch (AValue) {
    case TScriptHighlighting::shLua: Lexer = new QsciLexerLua(fsSyntaxMemo); break;
    case TScriptHighlighting::shPascal: Lexer = new QsciLexerPascal(fsSyntaxMemo); break;
    case TScriptHighlighting::shCpp: Lexer = new QsciLexerCPP(fsSyntaxMemo); break;
    case TScriptHighlighting::shJavaScript: Lexer = new QsciLexerJavaScript(fsSyntaxMemo); break;
    case TScriptHighlighting::shBasic: break; // no Basic lexer: plain text
  }
  // Courier New at 13 points is used when the font system resolves it to a fixed-pitch font.
  // Otherwise the system's fixed font is used at 13 points.
  QFont Mono("Courier New", 13);
  Mono.setStyleHint(QFont::Monospace);
  if (!QFontInfo(Mono).fixedPitch()) {
    Mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    Mono.setPointSize(13);
  }
  QsciLexer* Old = fsSyntaxMemo->lexer();
  if (Lexer) {
    Lexer->setDefaultFont(Mono);
    Lexer->setFont(Mono);
    const QColor Navy(0, 0, 128);
    QFont Italic = Mono, Bold = Mono;
    Italic.setItalic(true);
    Bold.setBold(true);
    // Style always sets the style's font and sets its colour only when one is given. Keywords get
    // bold only and keep the lexer's colour.
    auto Style = [&](int AStyle, const QColor* AColor, const QFont& AFont) {
      if (AColor) Lexer->setColor(*AColor, AStyle);
      Lexer->setFont(AFont, AStyle);
    };
    if (auto* L = dynamic_cast<QsciLexerLua*>(Lexer)) {
      for (int S : {QsciLexerLua::Comment, QsciLexerLua::LineComment}) Style(S, &Navy, Italic);
      for (int S : {QsciLexerLua::String, QsciLexerLua::Character, QsciLexerLua::LiteralString}) Style(S, &Navy, Mono);
      Style(QsciLexerLua::Keyword, nullptr, Bold);
      (void)L;
    } else if (dynamic_cast<QsciLexerPascal*>(Lexer)) {
      for (int S : {QsciLexerPascal::Comment, QsciLexerPascal::CommentParenthesis, QsciLexerPascal::CommentLine}) Style(S, &Navy, Italic);
      Style(QsciLexerPascal::SingleQuotedString, &Navy, Mono);
      Style(QsciLexerPascal::Keyword, nullptr, Bold);
    } else if (dynamic_cast<QsciLexerCPP*>(Lexer)) { // JavaScript is a C++ lexer too
      for (int S : {QsciLexerCPP::Comment, QsciLexerCPP::CommentLine, QsciLexerCPP::CommentDoc}) Style(S, &Navy, Italic);
      for (int S : {QsciLexerCPP::DoubleQuotedString, QsciLexerCPP::SingleQuotedString}) Style(S, &Navy, Mono);
      Style(QsciLexerCPP::Keyword, nullptr, Bold);
    }
  }
  fsSyntaxMemo->setLexer(Lexer);
  if (!Lexer) fsSyntaxMemo->setFont(Mono);
  fsSyntaxMemo->setMarginsFont(Mono);
  // Old is deleted only when a lexer was set before, and never when it is the one just set.
  if (Old && Old != Lexer) Old->deleteLater();
}

// Binding any other pointer drops an owned script, while passing the owned one keeps it, which
// SetOwnedScript relies on. FLoading keeps the text load from counting as a user edit. Afterwards
// the footer is emptied and the modified state cleared. A null script leaves the memo text in
// place, and UpdateActions makes it read-only.
void TfrmFastScriptEditor::SetScript(TfsZAVScript* AScript) {
  if (AScript != FOwnedScript.get()) FOwnedScript.reset();
  FScript = AScript;
  FillTree();
  if (FScript) {
    // The syntax type is read through the class. A type with no table entry keeps the current
    // highlighting.
    ApplyHighlighting(HighlightingForLanguage(TfsZAVScript::GetSyntaxType(), FHighlighting));
    FLoading = true;
    fsSyntaxMemo->setText(Q(FScript->GetText()));
    FLoading = false;
  }
  lblFooter->clear();
  SetModified(false);
  UpdateActions();
}

// Ownership moves to the form before SetScript runs, so SetScript finds AScript equal to
// FOwnedScript and keeps it.
void TfrmFastScriptEditor::SetOwnedScript(std::unique_ptr<TfsZAVScript> AScript) {
  auto* Raw = AScript.get();
  FOwnedScript = std::move(AScript);
  SetScript(Raw);
}

void TfrmFastScriptEditor::UpdateActions() {
  // Without a script there is nothing to check or save into.
  const bool Bound = FScript != nullptr;
  // Save-and-close is disabled here as well, matching the null check in dxBarLargeButton2Click.
  btnCheckScript->setEnabled(Bound);
  dxBarLargeButton2->setEnabled(Bound);
  fsSyntaxMemo->setReadOnly(!Bound);
  // With a script bound the status bar is left alone here, and UpdateCursorPosition fills it.
  if (!Bound) dxRibbonStatusBar->showMessage(Q(siLang.GetText("IDS_NoScript")));
}

void TfrmFastScriptEditor::UpdateCursorPosition() {
  if (!FScript) return;
  int Line = 0, Col = 0;
  fsSyntaxMemo->getCursorPosition(&Line, &Col);
  dxRibbonStatusBar->showMessage(Q(siLang.Format("IDS_Position", {std::to_string(Line + 1), std::to_string(Col + 1)})));
}

// Splits on '\n' and strips a trailing '\r', so CRLF text gives the same lines. The loop runs
// while Start <= size, so a last line without a break is kept. For example, "a\n\n" gives "a", "",
// "" and then "a", ""; empty text gives no lines.
std::vector<std::string> TfrmFastScriptEditor::GetMemoLines() const {
  std::vector<std::string> Lines;
  const std::string Text = fsSyntaxMemo->text().toStdString();
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    if (End == std::string::npos) End = Text.size();
    std::string Line = Text.substr(Start, End - Start);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Lines.push_back(std::move(Line));
    Start = End + 1;
  }
  // The memo's last line break makes no line of its own.
  if (!Lines.empty() && Lines.back().empty()) Lines.pop_back();
  return Lines;
}

void TfrmFastScriptEditor::SetMemoText(const std::string& AText) { fsSyntaxMemo->setText(Q(AText)); }

std::string TfrmFastScriptEditor::GetFooterText() const { return lblFooter->text().toStdString(); }

// Writes the memo lines into the bound script, or does nothing without one. It does not clear the
// modified state.
void TfrmFastScriptEditor::Save() {
  if (!FScript) return;
  FScript->SetLines(GetMemoLines());
}

// Reports true when either the form's flag (set by edits) or the memo's own flag is set.
// SetModified sets both.
bool TfrmFastScriptEditor::GetModified() const { return FModified || fsSyntaxMemo->isModified(); }

void TfrmFastScriptEditor::SetModified(bool AValue) {
  FModified = AValue;
  fsSyntaxMemo->setModified(AValue);
}

// Hides the ribbon and status bar and turns the form into a frameless child so it can sit inside
// another widget. Qt hides a widget whose window flags change, so the form must be shown again if
// this is called while it is visible.
void TfrmFastScriptEditor::MakeEmbedded() {
  Ribbon->hide();
  dxRibbonStatusBar->hide();
  setWindowFlag(Qt::Window, false);
  setWindowFlag(Qt::FramelessWindowHint, true);
}

// Ignored while SetScript loads text. Otherwise each edit marks the form modified and notifies
// OnScriptModified, if set.
void TfrmFastScriptEditor::fsSyntaxMemoChange() {
  if (FLoading) return;
  FModified = true;
  if (OnScriptModified) OnScriptModified(this);
}

// Rebuilds the tree from scratch and blanks the description pane. A member finds its class through
// S.Parent among the classes already added, so a class must come before its members in GetSymbols.
// A member whose class is unknown goes directly under the Classes group.
void TfrmFastScriptEditor::FillTree() {
  fsTree->clear();
  lblSelectedMethod->clear();
  lblSelectedFuncDescription->clear();
  if (!FScript) return;
  auto Root = [this](const char* AKey) {
    auto* I = new QTreeWidgetItem(fsTree, {Q(siLang.GetText(AKey))});
    QFont F = I->font(0);
    F.setBold(true);
    I->setFont(0, F);
    return I;
  };
  auto Leaf = [](QTreeWidgetItem* AParent, const TScriptSymbol& S) {
    auto* I = new QTreeWidgetItem(AParent, {Q(S.Name)});
    I->setData(0, trSyntax, Q(S.Syntax));
    I->setData(0, trDescription, Q(S.Description));
    I->setData(0, trInsert, Q(S.Name));
    I->setToolTip(0, Q(S.Syntax));
    return I;
  };
  auto* Classes = Root("IDS_Classes");
  auto* Functions = Root("IDS_Functions");
  auto* Constants = Root("IDS_Constants");
  auto* Variables = Root("IDS_Variables");
  std::map<std::string, QTreeWidgetItem*> ClassItems, Categories;
  for (const auto& S : FScript->GetSymbols()) {
    switch (S.Kind) {
      case TScriptSymbolKind::skClass: ClassItems[S.Name] = Leaf(Classes, S); break;
      case TScriptSymbolKind::skProperty:
      case TScriptSymbolKind::skIndexedProperty:
      case TScriptSymbolKind::skMethod: {
        auto It = ClassItems.find(S.Parent);
        Leaf(It != ClassItems.end() ? It->second : Classes, S);
        break;
      }
      case TScriptSymbolKind::skFunction: {
        auto& Cat = Categories[S.Parent];
        // operator[] inserts nullptr on first use of a parent, so !Cat marks a new category. For
        // example, two functions with parent "Math" share one "Math" item, and an empty parent
        // goes under the IDS_Other text.
        if (!Cat) Cat = new QTreeWidgetItem(Functions, {Q(S.Parent.empty() ? siLang.GetText("IDS_Other") : S.Parent)});
        Leaf(Cat, S);
        break;
      }
      case TScriptSymbolKind::skConstant: Leaf(Constants, S); break;
      case TScriptSymbolKind::skVariable: Leaf(Variables, S); break;
    }
  }
  // Two levels open: the groups and what lies directly in them.
  for (int I = 0; I < fsTree->topLevelItemCount(); ++I) fsTree->topLevelItem(I)->setExpanded(true);
  for (auto& [Name, Item] : Categories) Item->setExpanded(true);
}

void TfrmFastScriptEditor::fsTreeSelectionChanged() {
  // Group and category items carry no role data, so selecting them, or clearing the selection,
  // blanks both labels.
  auto* I = fsTree->currentItem();
  lblSelectedMethod->setText(I ? I->data(0, trSyntax).toString() : QString());
  lblSelectedFuncDescription->setText(I ? I->data(0, trDescription).toString() : QString());
}

// Reads "line:column". A part that is empty, not all digits, or longer than 9 digits gives 0, and
// the 9-digit limit keeps stoi within int. For example, "12:5" gives (12,5), "7" gives (7,0), and
// "x:3" gives (0,3).
std::pair<int, int> TfrmFastScriptEditor::ParseErrorPos(const std::string& APos) {
  auto Number = [](const std::string& AText) {
    if (AText.empty() || AText.size() > 9 || AText.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoi(AText);
  };
  const auto Colon = APos.find(':');
  if (Colon == std::string::npos) return {Number(APos), 0};
  return {Number(APos.substr(0, Colon)), Number(APos.substr(Colon + 1))};
}

void TfrmFastScriptEditor::btnCheckScriptClick() { CheckScript(true); }

// Compiles the memo text, not the script's stored text. The script is cleared, filled from the
// memo through Save, and compiled. TRestore's destructor then puts back the earlier lines and
// clears the script on every exit, exceptions included. A failure always shows a message, moves
// the cursor and fills the footer; success shows a message only when AShowSuccess is set.
bool TfrmFastScriptEditor::CheckScript(bool AShowSuccess) {
  if (!FScript) return false;
  // Kept is declared before Restore, so it is still alive when Restore's destructor reads it.
  const auto Kept = FScript->GetLines();
  // The check leaves the script object as it was: its text, not compiled.
  struct TRestore {
    TfsZAVScript& Script;
    const std::vector<std::string>& Lines;
    ~TRestore() {
      Script.SetLines(Lines);
      Script.Clear();
    }
  } Restore{*FScript, Kept};
  FScript->Clear();
  Save();
  const std::string Caption = siLang.GetText("IDS_Caption");
  if (FScript->Compile()) {
    lblFooter->clear();
    if (AShowSuccess) Messages().MessageDlg(Caption, siLang.GetText("IDS_CMPOK"), TMsgDlgType::mtInformation, mbOK, TModalResult::mrOk);
    return true;
  }
  const std::string Pos = FScript->GetErrorPos(), Msg = FScript->GetErrorMsg();
  Messages().MessageDlg(Caption, siLang.Format("IDS_CMPNOK", {Pos, Msg}), TMsgDlgType::mtInformation, mbOK, TModalResult::mrOk);
  // Without an error message the position is not parsed and the cursor goes to the start. For
  // example, "3:10" puts the memo cursor at (2, 9), and a 0 from parsing is clamped to 0.
  auto [Line, Col] = Msg.empty() ? std::pair{0, 0} : ParseErrorPos(Pos);
  // The engine counts from 1, the memo from 0.
  fsSyntaxMemo->setCursorPosition(std::max(Line - 1, 0), std::max(Col - 1, 0));
  fsSyntaxMemo->ensureCursorVisible();
  fsSyntaxMemo->setFocus();
  lblFooter->setText(Q(Pos + ": " + Msg));
  return false;
}

void TfrmFastScriptEditor::dxBarLargeButton1Click() {
  // FormCloseQuery may still turn this into an Ok close if the user chooses to save.
  FModalResult = TModalResult::mrCancel;
  close();
}

// Does nothing without a script. Otherwise FormCloseQuery compiles (when FCheckOnSave is set) and
// then saves.
void TfrmFastScriptEditor::dxBarLargeButton2Click() {
  if (!FScript) return;
  FModalResult = TModalResult::mrOk;
  close();
}

// A non-Ok close of a modified bound script asks first: Yes turns it into an Ok close, No into
// Cancel, and anything else resets to mrNone and refuses. An Ok close with FCheckOnSave set
// compiles silently and refuses on error, resetting to mrNone so the next attempt starts fresh.
// Only Ok closes write the memo back, and every other accepted close ends as mrCancel.
bool TfrmFastScriptEditor::FormCloseQuery() {
  if (FModalResult != TModalResult::mrOk && FScript && GetModified()) {
    switch (Messages().MessageDlg(siLang.GetText("IDS_Caption"), siLang.GetText("IDS_ASKSAVE"), TMsgDlgType::mtConfirmation,
                                  TMsgDlgButtons(mbYes | mbNo | mbCancel), TModalResult::mrYes)) {
      case TModalResult::mrYes: FModalResult = TModalResult::mrOk; break;
      case TModalResult::mrNo: FModalResult = TModalResult::mrCancel; break;
      default: FModalResult = TModalResult::mrNone; return false;
    }
  }
  if (FModalResult == TModalResult::mrOk && FCheckOnSave && !CheckScript(false)) {
    FModalResult = TModalResult::mrNone;
    return false;
  }
  if (FModalResult == TModalResult::mrOk) Save();
  else FModalResult = TModalResult::mrCancel;
  return true;
}

// An exception from the close query is shown and the close is refused, the same as a false result.
// Only an accepted close ends ShowModal's loop through FEndModal. Outside ShowModal, FEndModal is
// empty.
void TfrmFastScriptEditor::closeEvent(QCloseEvent* AEvent) {
  bool CanClose = false;
  try {
    CanClose = FormCloseQuery();
  } catch (...) {
    FModalResult = TModalResult::mrNone;
    TZAVExceptionUtils::ShowCurrent();
  }
  if (!CanClose) {
    AEvent->ignore();
    return;
  }
  AEvent->accept();
  if (FEndModal) FEndModal();
}

// The window is made application-modal and a local event loop runs until closeEvent accepts a
// close. The result is whatever FormCloseQuery left in FModalResult. FEndModal captures the loop
// by reference, so it is cleared before the loop goes out of scope.
TModalResult TfrmFastScriptEditor::ShowModal() {
  FModalResult = TModalResult::mrNone;
  setWindowModality(Qt::ApplicationModal);
  QEventLoop Loop;
  FEndModal = [&Loop] { Loop.quit(); };
  show();
  raise();
  activateWindow();
  Loop.exec();
  FEndModal = nullptr;
  hide();
  return FModalResult;
}

} // namespace Zavora

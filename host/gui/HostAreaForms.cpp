/*
 * Registers the host's client plug-in with its three list forms, and adds an address-kind selector
 * to the address list. A file-level registrar object pairs the plug-in id with the factory, which
 * builds a GUI plug-in from static lists of one data module and three form classes. The data
 * module puts the forms into the work menu under the master-data group. The address form keeps its
 * kind as the index of a combo box, and that index picks both the type filter used when loading
 * and the type given to newly saved rows.
 */
#include "gui/HostAreaForms.h"

#include "addresses/AddressesPlugin.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/HostPlugins.h"
#include "core/tools/ExceptionUtils.h"
#include "crm/CRMPlugin.h"
#include "projects/ProjectsPlugin.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

namespace Zavora {

using Tools::Exceptions::TZAVExceptionUtils;

namespace {
// Indexed by the combo box position. Entry 0 means all addresses and has no type, so code here
// reads it only after checking for an index above 0. Entries 1 to 3 follow the order of KindKeys.
const char* const KindTypes[] = {nullptr, CustomerAddressType, EmployeeAddressType, SupplierAddressType};
// Text keys for the combo items, in the same order as KindTypes. Both arrays hold four entries,
// which is the range SetAddressKind accepts.
const char* const KindKeys[] = {"IDS_AllAddresses", "IDS_Customers", "IDS_Employees", "IDS_Suppliers"};

// The menu texts of the host's forms.
const TZAVPhraseRegistration GPhrases{{
    {"Stammdaten", {"Stammdaten", "Master data", "Données de base", "Dati di base"}},
    {"Adressen", {"Adressen", "Addresses", "Adresses", "Indirizzi"}},
    {"CRM-Journal", {"CRM-Journal", "CRM journal", "Journal CRM", "Giornale CRM"}},
    {"Projekte", {"Projekte", "Projects", "Projets", "Progetti"}},
    {"Host", {"Host", "Host", "Hôte", "Host"}},
}};

// The host's data module: its forms in the work menu.
class TdmHostForms : public TPluginBaseDataModule {
public:
  // The class names given to AddForm are the same strings registered in Forms() below. The group
  // and captions are keys of the phrase registration above.
  explicit TdmHostForms(IClientPlugin& APlugin) : TPluginBaseDataModule(APlugin), QXPluginFormManager(*this) {
    QXPluginFormManager.SetModuleTitle("Host");
    QXPluginFormManager.AddForm({"TfrmHostAddresses", "Stammdaten", "Adressen", -1, true, false});
    QXPluginFormManager.AddForm({"TfrmHostCRMJournal", "Stammdaten", "CRM-Journal", -1, true, false});
    QXPluginFormManager.AddForm({"TfrmHostProjects", "Stammdaten", "Projekte", -1, true, false});
  }
  TQXPluginFormManager QXPluginFormManager;
};

// Filled on the first call only. The list is static, so the Count check keeps later calls from
// registering the data module a second time.
TPluginClassList& DataModules() {
  static TPluginClassList L;
  if (L.Count() == 0) TClientPluginBase::RegisterPluginDataModule(TDataModuleClassRef::Of<TdmHostForms>("TdmHostForms"), &L);
  return L;
}

// Filled once, like DataModules(): the three form classes are registered into the static list on
// the first call only.
TPluginClassList& Forms() {
  static TPluginClassList L;
  if (L.Count() == 0) {
    TClientPluginBaseGUI::RegisterPluginFormClass(TPluginFormClassRef::Of<TfrmHostAddresses>("TfrmHostAddresses"), &L);
    TClientPluginBaseGUI::RegisterPluginFormClass(TPluginFormClassRef::Of<TfrmHostCRMJournal>("TfrmHostCRMJournal"), &L);
    TClientPluginBaseGUI::RegisterPluginFormClass(TPluginFormClassRef::Of<TfrmHostProjects>("TfrmHostProjects"), &L);
  }
  return L;
}

// Built during static initialisation of this file, pairing HostFormsPluginID with
// CreateHostFormsPlugin.
const THostPluginRegistrar GHostFormsRegistrar(HostFormsPluginID, CreateHostFormsPlugin);
} // namespace

// Each call makes a new plug-in object, and all of them share the same static data-module and form
// lists.
std::shared_ptr<IClientPlugin> CreateHostFormsPlugin() {
  return std::make_shared<TClientPluginBaseGUI>(HostFormsPluginID, 0, &DataModules(), &Forms(), true);
}

// Ordered by snumber. The search looks in six fields, and all of them are among the nine grid
// columns.
TfrmHostAddresses::TfrmHostAddresses(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TfrmHostRecordList(APlugin, AParent,
                         {AddressesSchema, InplaceKindAddress, "IDS_Addresses", "snumber",
                          {"snumber", "companyname", "name", "surname", "street", "zip", "city", "email", "phone"},
                          {"snumber", "companyname", "name", "surname", "city", "email"}}) {
  // Placed in the base form's tool area, in front of the search line. FillKinds clamps the unset
  // index -1 to 0, so the form starts on all addresses.
  cbAddressKind = new QComboBox(this);
  cbAddressKind->setObjectName("cbAddressKind");
  GetToolArea()->layout()->addWidget(cbAddressKind);
  FillKinds();
  // Qt emits activated only on user interaction, so the setCurrentIndex inside SetAddressKind does
  // not re-enter this handler. Exceptions are shown instead of escaping into the event loop.
  connect(cbAddressKind, &QComboBox::activated, this, [this](int I) {
    try {
      SetAddressKind(I);
    } catch (...) {
      TZAVExceptionUtils::ShowCurrent();
    }
  });
}

// Clearing the items resets the selection, so the index is read first and restored afterwards.
// This keeps the chosen kind across a language change.
void TfrmHostAddresses::FillKinds() {
  const int Current = std::max(0, cbAddressKind->currentIndex());
  cbAddressKind->clear();
  for (const char* Key : KindKeys) cbAddressKind->addItem(QString::fromStdString(siLang.GetText(Key)));
  cbAddressKind->setCurrentIndex(Current);
}

// The base texts come first, then the kind items are rebuilt in the new language with the
// selection kept.
void TfrmHostAddresses::SetLanguage(int ALanguage) {
  TfrmHostRecordList::SetLanguage(ALanguage);
  FillKinds();
}

// The range matches the four entries of KindTypes. The list is reloaded only when it is already
// open; otherwise the next Open applies the new filter through DoCustomFilter.
void TfrmHostAddresses::SetAddressKind(int AKind) {
  if (AKind < 0 || AKind > 3) throw EZAVException("unknown kind of address " + std::to_string(AKind));
  cbAddressKind->setCurrentIndex(AKind);
  if (qxrsList.GetActive()) RefreshList();
}

// EnsureOpen comes first because panels exist only once CreatePanels has run. Example: for a panel
// whose item type is EmployeeAddressType, K=2 matches, the list is filtered to employees, and the
// base method then shows the panel on an employee row. A panel that is not a detail, or whose type
// matches none of the three, leaves the kind unchanged.
QWidget* TfrmHostAddresses::OpenDialogForScreenshot(const std::string& APanelClass) {
  EnsureOpen();
  auto* Panel = dynamic_cast<IInplaceDetailForm*>(GetDetails().FindPanel(APanelClass));
  for (int K = 1; Panel && K < 4; ++K)
    if (Panel->GetItemType() == KindTypes[K]) SetAddressKind(K);
  return TfrmHostRecordList::OpenDialogForScreenshot(APanelClass);
}

// Called by the base form's filter hook before the search group is added. Index 0 adds no type
// filter, so all addresses are listed.
void TfrmHostAddresses::DoCustomFilter(TQXCustomRecordSet* ASender) {
  const int K = cbAddressKind->currentIndex();
  if (K > 0) TAddressesProPlugin::GetPlugin()->AddAddressTypeFilter(ASender->GetActiveSchema().GetFilters(), KindTypes[K]);
}

// Called by btnSaveClick with the ids the save gave to new rows. Example: under kind 2 each new
// row is marked as an employee address, so it matches the list's filter at the next reload. Under
// kind 0 nothing is marked.
void TfrmHostAddresses::DoRowsInserted(const std::vector<DBID>& AIDs) {
  const int K = cbAddressKind->currentIndex();
  if (K <= 0) return;
  for (DBID Id : AIDs) TAddressesProPlugin::GetPlugin()->SetAddressType(Id, KindTypes[K], true);
}

// There is no order key, so the table's own order applies. The search looks only in subject and
// descr.
TfrmHostCRMJournal::TfrmHostCRMJournal(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TfrmHostRecordList(APlugin, AParent,
                         {JournalSchema, InplaceKindCRMJournal, "IDS_CRMJournal", "",
                          {"actiondate", "ownerid", "subject", "employeid", "projectid", "descr"},
                          {"subject", "descr"}}) {}

// The search also looks in descr, which is not one of the grid columns.
TfrmHostProjects::TfrmHostProjects(TClientPluginBaseGUI& APlugin, QWidget* AParent)
    : TfrmHostRecordList(APlugin, AParent,
                         {ProjectsSchema, InplaceKindProject, "IDS_Projects", "",
                          {"projectnumber", "title", "customerid", "managerid", "startdate", "enddate", "state"},
                          {"projectnumber", "title", "descr"}}) {}

} // namespace Zavora

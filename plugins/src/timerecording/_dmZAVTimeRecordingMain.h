#pragma once
#include "_EmployeeWorkTimeData.h"
#include "_TimeRecordingNotifications.h"
#include "_TimeRecordingRules.h"
#include "core/data/QXRecordSet.h"
#include "core/lang/ZAVLang.h"
#include "core/plugin/FormManager.h"
#include "core/plugin/GlobalMenu.h"
#include "core/plugin/PluginDataModule.h"
#include "core/plugin/PluginInterfaces.h"
#include "core/plugin/functions/TimeRecordingFunctions.h"
#include "core/jobs/ServerJobs.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef USEGUI
#include <QPointer>
#endif

namespace pugi {
class xml_node;
}

namespace Zavora {

class TQXNumberCircleClient;
class TQXFilterHandlerClient;
class TQXFieldCategories;
class TPluginRights;
class TQXXMLImportContainer;
class TReportTemplateSource;
class TCRMDeliverySourceList;
class TCustomXMLImportProcessor;
class TReportEngineData;
class TGlobalSearchContext;
class TDBSchema;
class TXMLImportPartHandler;
class TXMLImportRun;
class ITimeRecordingBillCreatorCallBack;
class TSortedIntegerList;
#ifdef USEGUI
class TfrmZAVTimeRecordingRecordingOverview;
class TfrmZAVTimeRecordingRecordBooking;
#endif

// Article types of time recording and the set of them passed as a bit mask (bit n = type n).
enum TTimeRecordingArticleType : int { atTimeArticle = 7, atActivityArticle = 8, atWorkTimeArticle = 9 };
enum class TGroupPartsMode : int { gpmNone = 0, gpmSubTextBlocks = 1, gpmSubArticles = 2, gpmVirtualGroup = 3 };
enum class TDaysCountUnit : int { dcuPerYear = 0 };
enum class THolidayBookingState : int { hbsRequested = 0, hbsAuthorised = 1, hbsDeclined = 2 };

// A menu entry the recording forms turn into a menu item.
struct TTimeRecordingMenuItem {
  std::string Caption, Hint;
  DBID Tag = 0;
  int ImageIndex = 156;
};

// The data module of the time recording module, the same unit in its client and server build.
class TdmZAVTimeRecordingMain : public TPluginBaseDataModule, public IExtFuncPluginTimeRecording {
public:
  explicit TdmZAVTimeRecordingMain(IClientPlugin& APlugin);
  ~TdmZAVTimeRecordingMain() override;

  // Life cycle.
  void AfterStartup() override;
  void AfterStartupEx(int AStartUpLevel) override;
  void SetLanguage(int ALanguage) override;
  bool CanShutDown() override;

  std::shared_ptr<IEmployeeWorkTimeData> Get_EmployeeWorkTimeData(DBID AAddressID) override;

  // Jobs.
  void StartOverTimeCalculationJob();
  // AFrom 0 keeps the stored stamp; an earlier day than the stored one replaces it.
  void StartOverTimeTodayPreCalcUpdateJob(TDateTime AFrom);

  // Settings.
  DBID GetDefaultBookingStateNewDBID();
  void SetDefaultBookingStateNewDBID(DBID AValue);
  DBID GetDefaultBookingTypeNewDBID();
  void SetDefaultBookingTypeNewDBID(DBID AValue);
  TDateTime GetLastToDayPreCalcStamp();
  void SetLastToDayPreCalcStamp(TDateTime AValue);
  bool GetShowWorkTimeRecordingAtStartUp();
  void SetShowWorkTimeRecordingAtStartUp(bool AValue);

  // The bill administration plug-in; throws "BillAdmin Plugin not found!" when it is missing.
  std::shared_ptr<IZAVInterface> GetBillPlugin();

  // Opens a configuration record set on first use, reloads it when its table changed.
  void Fresh(TQXCustomRecordSet& ARecordSet);
  // Editing rules for the forms' record sets.
  TTimeRecordingRules& GetRules() { return *FRules; }
  void DoTimeRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);
  void DoTimeRecordsGetAllowMultiEditField(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex, bool& AAllow);
  void DoHolidayBookingRecordsFieldChanged(TQXCustomRecordSet* ASender, int ARecNo, int AFieldIndex);
  void ReCalculateBySourceArticle(TQXCustomRecordSet& ARecordSet, int ARecNo);
  void ReCalculateBySourceArticle(TQXCustomRecordSet& ARecordSet, bool ASelectedOnly, bool AOnlyUnBilled);
  void AdjustRecordedTimeToRule(TQXCustomRecordSet& ARecordSet, int ARecNo);

  // Bills the unbilled records of ATimeRecordSet (the selected ones with AOnlySelected):
  // one sales order per booking type and customer, each saved with its bill.
  void CreateOrders(TQXCustomRecordSet& ATimeRecordSet, TDateTime ABillDate, bool AOnlySelected, ITimeRecordingBillCreatorCallBack* ABillCreatorCallBack,
                    TSortedIntegerList* ANewBillIDList);

  // Menu fillers of the recording forms.
  void FillBookingTimeRecArticlesPopUp(std::vector<TTimeRecordingMenuItem>& ADest, unsigned AArticleTypes);
  void FillBookingTypePopUp(std::vector<TTimeRecordingMenuItem>& ADest);

  // Handlers bound to the host components.
  void ReportingPluginCustomFilter(TReportTemplateSource* ASender, int ANumber, const std::string& AReportQuery, TReportEngineData& AEngineData);
  void QXFilterHandlerClientGetSchemaSupported(TQXFilterHandlerClient* ASender, int AItem, const TDBSchema& ASchema, bool& IsSupported);
  void QXFilterHandlerClientApplyFilter(TQXFilterHandlerClient* ASender, int AItem, const TDBSchema& ASchema, TGlobalSearchContext& AContext);
  void qxrsTimeRecArticlesCustomFilter(TQXCustomRecordSet* ASender);
  void QXXMLImportContainerBeginPart(TXMLImportPartHandler& APartHandler, TXMLImportRun& AXMLProcessor, const pugi::xml_node& AData);
  void QXXMLImportContainerImportData(TXMLImportPartHandler& APartHandler, const std::string& AName, const pugi::xml_node& AData);
  void QXXMLImportContainerEndPart(TXMLImportPartHandler& APartHandler);
  // The tools entry; the client shows the recording overview (set by the client build).
  std::function<void()> OnShowRecordingOverview;

#ifdef USEGUI
  // Live recording (client only): the overview, made on first use and kept.
  TfrmZAVTimeRecordingRecordingOverview* GetRecordingForms();
  // The overview when it exists, else null.
  TfrmZAVTimeRecordingRecordingOverview* FindRecordingForms() const;
  // Sets up the permanent presence time strip once while the module is loaded.
  void InvalidateWorkTimeRecording();
  // The presence strip's caption in the current language.
  void UpdateWorkTimeRecordingCaption();
  // The tools entry "Zeiterfassung": the overview comes to the front.
  void ShowRecordingOverview();
  TfrmZAVTimeRecordingRecordBooking* GetWorkTimeRecordingRecordingForm() const;
  // Stops and saves every recording of the overview; false when one could not be saved.
  bool ClearRecordings();
  // Offers the detail panels of addresses, journal entries and projects to the host's forms.
  void RegisterInplaceDetails();
#endif

  TZAVLang siLang;
  TQXPluginFormManager QXPluginFormManager;
  TQXRecordSet qxrsTimeRecFolder;
  TQXRecordSet qxrsTimeRecordTypes;
  TQXRecordSet qxrsTimeRecordBookingState;
  TQXRecordSet qxrsTimeRecArticles;
  TQXRecordSet qxrsTimeCategories;
  TQXRecordSet qxrsWorkContractTypes;
  TQXRecordSet qxrsSurcharges;
  TZAVServerBackgroundJobClient ZAVServerBackgroundJobClient;
  TQXGlobalMenuClient QXGlobalMenuClient;
  std::unique_ptr<TQXFilterHandlerClient> QXFilterHandlerClient;
  std::unique_ptr<TQXNumberCircleClient> QXNumberCircleClient;
  std::unique_ptr<TReportTemplateSource> ReportingPlugin;
  std::unique_ptr<TQXXMLImportContainer> QXXMLImportContainer;
  std::unique_ptr<TCRMDeliverySourceList> CRMPlugin;
  std::unique_ptr<TPluginRights> PluginRights;
  std::unique_ptr<TQXFieldCategories> QXFieldCategories;

private:
  void RebuildValueLists();
  void ExtendReportItems();

  std::unique_ptr<TCustomXMLImportProcessor> FXMLImportContext;
  std::unique_ptr<TTimeRecordingRules> FRules;
  std::unique_ptr<TTimeRecordingSQLNotifications> FNotifications;
  bool FStarted = false;
  std::thread::id FMainThread = std::this_thread::get_id();
#ifdef USEGUI
  QPointer<TfrmZAVTimeRecordingRecordingOverview> FRecordingForms;
  QPointer<TfrmZAVTimeRecordingRecordBooking> FWorkTimeRecordingRecordingForm;
#endif
};

// The module's single instance, set while it exists; jobs and forms reach it through this.
TdmZAVTimeRecordingMain* dmZAVTimeRecordingMain();

} // namespace Zavora

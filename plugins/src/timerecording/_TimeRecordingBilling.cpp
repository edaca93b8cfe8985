/*
 * Turns time records into sales orders and bills. CreateTimeRecordingOrders walks the record set,
 * reports records that cannot be billed, and hands each billable one to the order list of its
 * booking type and, within that, to the order of its customer, which adds it as a top-level
 * position or under a group position. Each type's list then saves its orders, marks the records
 * with the order ID and creates the bills, one transaction per order. TTimeRecordingBillingRun
 * caches currency lookups and rates for the whole run, and TSalesAnswers caches the sales process
 * and bill function per booking type.
 */
#include "_TimeRecordingBilling.h"

#include "_dmZAVTimeRecordingMain.h"
#include "core/data/ClientSQL.h"
#include "core/data/QXRecordSet.h"
#include "core/db/Database.h"
#include "core/lang/ZAVLang.h"
#include "core/text/RichText.h"
#include "currencies/CurrenciesPlugin.h"
#include "sales/SalesPlugin.h"

#include <algorithm>

namespace Zavora {

namespace {
// Also compared in LinkedRecord to tell which positions came from time records.
constexpr const char* TimeRecordsSchema = "timerecording_timerecords";
// Marks a price set from the record's article.
constexpr const char* ArticlePriceSourceID = "{E6D93D3C-FF00-47B2-88CF-EF583C37C9BD}";

// Float, Int and Text read a missing field as 0 or empty instead of failing; RequiredField is used
// where that would be wrong.
double Float(TQXCustomRecordSet& RS, int Row, const char* AName) {
  int F = RS.GetFieldIndex(AName);
  return F < 0 ? 0.0 : RS.GetFloatValue(Row, F);
}
DBID Int(TQXCustomRecordSet& RS, int Row, const char* AName) {
  int F = RS.GetFieldIndex(AName);
  return F < 0 ? 0 : RS.GetIntValue(Row, F);
}
std::string Text(TQXCustomRecordSet& RS, int Row, const char* AName) {
  int F = RS.GetFieldIndex(AName);
  return F < 0 ? std::string() : RS.GetTextValue(Row, F);
}
int RequiredField(TQXCustomRecordSet& RS, const char* AName) {
  int F = RS.GetFieldIndex(AName);
  // Names the missing field in the error so the caller can report it.
  if (F < 0) throw ETimeRecordingBillingError(std::string("billing needs the field ") + AName + " in the time records");
  return F;
}
std::string UnitOf(TQXCustomRecordSet& RS, int Row) {
  auto U = Text(RS, Row, "unit");
  // A record without a unit is billed in "h".
  return U.empty() ? "h" : U;
}
} // namespace

// The Asked flags tell "not looked up yet" from "looked up and not found", so a missing process or
// bill function is not searched for again for each customer; ProcessCurrency stays -1 until the
// process is found.
struct TSalesItemList::TSalesAnswers {
  bool ProcessAsked = false, ProcessFound = false;
  TSalesProcessInfo Process;
  DBID ProcessCurrency = -1;
  bool BillFunctionAsked = false, BillFunctionFound = false;
  TBillFunctionInfo BillFunction;
};

// ---- the run ----

TTimeRecordingBillingRun::TTimeRecordingBillingRun(const TZAVLang& ALang, bool AUIAllowed)
    : TickFunc([] { return TClock::TickMS(); }), FLang(ALang), FUIAllowed(AUIAllowed) {}

// Each currency ID is asked of the currencies plugin once per run; later calls come from the map.
DBID TTimeRecordingBillingRun::RealCurrency(DBID ACurrencyID) {
  auto It = FRealCurrencies.find(ACurrencyID);
  if (It != FRealCurrencies.end()) return It->second;
  DBID Real = TCurrenciesPlugin::GetPlugin()->GetRealCurrencyDBID(ACurrencyID);
  FRealCurrencies.emplace(ACurrencyID, Real);
  return Real;
}

// The rate of a currency pair is found once by converting 1 unit, then each amount is multiplied
// by it and rounded in the target currency: with a rate of 1.1, 50 becomes 55 before rounding. A
// failed conversion throws the plugin's error and caches nothing.
double TTimeRecordingBillingRun::Convert(double AAmount, DBID AFromID, DBID AToID) {
  auto* Currencies = TCurrenciesPlugin::GetPlugin();
  auto Key = std::make_pair(AFromID, AToID);
  auto It = FRates.find(Key);
  if (It == FRates.end()) {
    double Probe = 1, Rate = 0;
    std::string Error;
    if (!Currencies->ConvertCurrency(AFromID, AToID, Probe, Rate, 0, false, Error)) throw ETimeRecordingBillingError(Error);
    It = FRates.emplace(Key, Rate).first;
  }
  return Currencies->RoundCurrency(AAmount * It->second, AToID, false, true);
}

// ---- one order ----

TSalesItemListItem::TSalesItemListItem(TSalesItemList& AList, std::unique_ptr<TSalesOrder> AOrder)
    : FList(AList), FSalesItem(std::move(AOrder)), FGroupParts(TGroupPartsMode::gpmNone) {
  // Positions a template brought along may take the records as groups.
  auto& Positions = FSalesItem->GetPositions();
  // Indexes the template's positions so FindGroup can put records under them.
  for (int I = 0; I < Positions.Count(); ++I) IndexGroup(Positions.Items(I));
}

TSalesItemListItem::~TSalesItemListItem() = default;

// Article positions are keyed by article ID when they have one, otherwise by number; groups by
// title. emplace keeps the first position of a key, so of duplicates the earlier one is found.
void TSalesItemListItem::IndexGroup(TSalesPosition& P) {
  if (P.GetKind() == spkArticle) {
    if (P.GetArticleID() > 0)
      FGroupsByArticle.emplace(P.GetArticleID(), &P);
    else
      FGroupsByNumber.emplace(P.GetNumber(), &P);
  } else if (P.GetKind() == spkGroup) {
    FGroupsByTitle.emplace(P.GetTitle(), &P);
  }
}

void TSalesItemListItem::SetLink(TSalesPosition& P, TQXCustomRecordSet& RS, int Row) {
  // The link holds the schema, the record's DB ID as text and its global UID; LinkedRecord reads
  // the first two back for RemoveRecords.
  P.SetLink(RS.GetSchemaName(), std::to_string(RS.GetDBIDByRecNo(Row)), Text(RS, Row, "globalrecuid"));
}

void TSalesItemListItem::SetArticle(TSalesPosition& P, TQXCustomRecordSet& RS, int Row) {
  P.SetArticleID(Int(RS, Row, "sourcearticleid"));
  // The price source is marked only when the record names an article.
  if (P.GetArticleID() > 0) P.SetPriceSourceID(ArticlePriceSourceID);
}

// Prices are in the record's currency and are converted only when the currencies plugin is
// available and the two real currencies differ; gross and net use the same cached rate.
void TSalesItemListItem::SetPrices(TSalesPosition& P, TQXCustomRecordSet& RS, int Row) {
  double Gross = Float(RS, Row, "singlepriceincl"), Net = Float(RS, Row, "singleprice");
  auto& Run = FList.GetOwner().GetRun();
  if (TCurrenciesPlugin::GetPlugin()->IsAvailable(false)) {
    // Both IDs are mapped to their real currency first, so two IDs of the same real currency are
    // not converted.
    DBID From = Run.RealCurrency(Int(RS, Row, "currencyid")), To = Run.RealCurrency(P.GetCurrencyID());
    if (From != To) {
      Gross = Run.Convert(Gross, From, To);
      Net = Run.Convert(Net, From, To);
    }
  }
  P.SetGrossPrice(Gross);
  P.SetNetPrice(Net);
}

void TSalesItemListItem::SetExtraValues(TSalesPosition& P, TQXCustomRecordSet& RS, int Row) {
  P.GetExtraValues().Add("costsiteid", Int(RS, Row, "costsiteid"));
  P.GetExtraValues().Add("fibuaccountid", Int(RS, Row, "fibuaccountid"));
}

// One record as one article position: factors 1, both quantities equal to the duration, prices,
// VAT, cost site, account and unit from the record.
void TSalesItemListItem::FillArticlePosition(TSalesPosition& P, TQXCustomRecordSet& RS, int Row, bool ASubFlag) {
  P.SetKind(spkArticle);
  if (ASubFlag) P.SetFlags(spfSubArticle);
  SetLink(P, RS, Row);
  SetArticle(P, RS, Row);
  P.SetTitle(FList.ArticleTitleTemplate.Expand(RS, Row));
  std::string LongText = FList.ArticleTextTemplate.Expand(RS, Row);
  // A long text starting with "<html" is converted from HTML, any other from plain text in Arial
  // 10; an empty one leaves the position's long text unset.
  if (!LongText.empty()) P.SetLongText(LongText.rfind("<html", 0) == 0 ? ConvertHTMLToRTF(LongText, "\r\n") : ConvertTextToRTF(LongText, "Arial", 10));
  P.SetFactor1(1);
  P.SetFactor2(1);
  const double Duration = Float(RS, Row, "duration");
  P.SetQuantity(Duration);
  P.SetQuantity2(Duration);
  SetPrices(P, RS, Row);
  P.SetVatRate(Float(RS, Row, "vatrate"));
  SetExtraValues(P, RS, Row);
  P.SetUnit(UnitOf(RS, Row));
}

// The record's timrecnumber, or its article number when that is empty.
std::string TSalesItemListItem::GroupNumber(TQXCustomRecordSet& RS, int Row) {
  auto N = Text(RS, Row, "timrecnumber");
  return N.empty() ? Text(RS, Row, "articleno") : N;
}

// The group title template when set, else the display text of groupid, else the article title.
std::string TSalesItemListItem::GroupTitle(TQXCustomRecordSet& RS, int Row) {
  if (!FList.GroupTitleTemplate.IsEmpty()) return FList.GroupTitleTemplate.Expand(RS, Row);
  int G = RS.GetFieldIndex("groupid");
  std::string Title = G < 0 ? std::string() : RS.GetDisplayText(Row, G);
  return Title.empty() ? Text(RS, Row, "articletitle") : Title;
}

// Virtual groups match by title only; grouping articles by source article first and, when that
// misses, by group number.
TSalesPosition* TSalesItemListItem::FindGroup(TQXCustomRecordSet& RS, int Row, const std::string& AGroupTitle) {
  if (FGroupParts == TGroupPartsMode::gpmVirtualGroup) {
    auto It = FGroupsByTitle.find(AGroupTitle);
    return It == FGroupsByTitle.end() ? nullptr : It->second;
  }
  DBID Article = Int(RS, Row, "sourcearticleid");
  if (Article > 0) {
    auto It = FGroupsByArticle.find(Article);
    if (It != FGroupsByArticle.end()) return It->second;
  }
  auto It = FGroupsByNumber.find(GroupNumber(RS, Row));
  return It == FGroupsByNumber.end() ? nullptr : It->second;
}

// A plain position, or the grouping favourite when its ID is 1 or more, as a virtual group or a
// grouping article. Quantities start at 0; AddToGroup adds each record's duration.
TSalesPosition& TSalesItemListItem::CreateGroup(TQXCustomRecordSet& RS, int Row, const std::string& AGroupTitle, bool ACreateGroupTotal) {
  const bool Favourite = FGroupingFavouriteID >= 1;
  TSalesPosition* G;
  if (!Favourite) {
    G = &FSalesItem->GetPositions().Append();
    // A plain group has no price source of its own.
    G->SetPriceSourceID("");
    G->SetFactor1(1);
    G->SetFactor2(1);
  } else {
    G = &FSalesItem->AddFavouritePosition(FGroupingFavouriteID);
  }
  if (FGroupParts == TGroupPartsMode::gpmVirtualGroup) {
    G->SetKind(spkGroup);
    G->SetQuantity(0);
    G->SetQuantity2(0);
    G->SetTitle(AGroupTitle);
    if (ACreateGroupTotal) {
      auto& Total = G->GetSubPositions().Append();
      Total.SetKind(spkSubTotal);
      Total.SetFlags(spfSubTotal);
      std::string Text = FList.GroupTotalTemplate.Expand(RS, Row);
      // Without a group total template the title is IDS_SubTotalPos filled with the group title.
      if (Text.empty()) Text = TZAVLang::FormatText(FList.GetOwner().GetRun().GetLang().GetText("IDS_SubTotalPos"), {G->GetTitle()});
      Total.SetTitle(Text);
      Total.SetPlacement(SalesPlacementKeepLast);
    }
  } else {
    G->SetKind(spkArticle);
    G->SetQuantity(0);
    G->SetQuantity2(0);
    G->SetFlags(spfGroupingArticle);
    SetLink(*G, RS, Row);
    SetPrices(*G, RS, Row);
    SetArticle(*G, RS, Row);
    G->SetNumber(GroupNumber(RS, Row));
    SetExtraValues(*G, RS, Row);
    // A favourite position keeps its own title, unit and VAT rate; only a plain grouping article
    // takes them from the record.
    if (!Favourite) {
      G->SetTitle(Text(RS, Row, "articletitle"));
      G->SetUnit(UnitOf(RS, Row));
      G->SetVatRate(Float(RS, Row, "vatrate"));
    }
  }
  // Indexed so the next record with the same key lands in this group.
  IndexGroup(*G);
  return *G;
}

// The group's quantities grow by each record's duration, and the record becomes a sub position:
// durations 1.5 and 2.0 give a group quantity of 3.5.
void TSalesItemListItem::AddToGroup(TSalesPosition& G, TQXCustomRecordSet& RS, int Row) {
  const double Duration = Float(RS, Row, "duration");
  G.SetQuantity(G.GetQuantity() + Duration);
  G.SetQuantity2(G.GetQuantity2() + Duration);
  auto& Sub = G.GetSubPositions().Append();
  switch (FGroupParts) {
    case TGroupPartsMode::gpmSubTextBlocks:
      Sub.SetKind(spkText);
      SetLink(Sub, RS, Row);
      SetArticle(Sub, RS, Row);
      Sub.SetTitle(FList.ArticleTitleTemplate.Expand(RS, Row));
      Sub.SetLongText(FList.ArticleTextTemplate.Expand(RS, Row));
      break;
    // A sub article is flagged as such only when its group is not a grouping article, such as an
    // article position of the template that FindGroup returned.
    case TGroupPartsMode::gpmSubArticles: FillArticlePosition(Sub, RS, Row, (G.GetFlags() & spfGroupingArticle) == 0); break;
    default: FillArticlePosition(Sub, RS, Row, false);
  }
}

// The record's ID and duration are kept so SaveOrder can mark it and RemoveRecords can take it
// back out; in gpmNone mode each record is a top-level position.
void TSalesItemListItem::AddRecord(TQXCustomRecordSet& RS, int Row, TQXCustomRecordSet& ATypes, int ATypeRecNo) {
  const DBID Id = RS.GetDBIDByRecNo(Row);
  FAddedIDList.Add(Id);
  FDurations[Id] = Float(RS, Row, "duration");
  if (FGroupParts == TGroupPartsMode::gpmNone) {
    FillArticlePosition(FSalesItem->GetPositions().Append(), RS, Row, false);
    return;
  }
  std::string Title = FGroupParts == TGroupPartsMode::gpmVirtualGroup ? GroupTitle(RS, Row) : std::string();
  TSalesPosition* G = FindGroup(RS, Row, Title);
  if (!G) {
    // The group total is taken from the type row; a missing creategrouptotal field means no total.
    int Total = ATypes.GetFieldIndex("creategrouptotal");
    G = &CreateGroup(RS, Row, Title, Total >= 0 && ATypes.GetIntValue(ATypeRecNo, Total) != 0);
  }
  AddToGroup(*G, RS, Row);
}

namespace {
// 0 for a position not linked to a time record or with a row ID that is not a number.
DBID LinkedRecord(const TSalesPosition& P) {
  if (P.GetLink().SchemaName != TimeRecordsSchema) return 0;
  std::int64_t Id = 0;
  return TryStrToInt64(P.GetLink().RowID, Id) ? Id : 0;
}

// A group whose only remaining sub positions are subtotals counts as empty.
bool HasPricedSubPositions(const TSalesPositionList& AList) {
  for (int I = 0; I < AList.Count(); ++I)
    if (AList.Items(I).GetKind() != spkSubTotal) return true;
  return false;
}
} // namespace

// Walks backward so each deletion shifts only positions already visited. Linked top-level
// positions of lost records are deleted; groups lose those sub positions and their durations, so a
// group of 1.5 and 2.0 that loses the 2.0 keeps 1.5, and is deleted when only subtotals remain.
// Returns how many records are still on the order.
int TSalesItemListItem::RemoveRecords(const TSortedIntegerList& ALost) {
  auto& Top = FSalesItem->GetPositions();
  for (int I = Top.Count() - 1; I >= 0; --I) {
    auto& P = Top.Items(I);
    auto& Subs = P.GetSubPositions();
    bool IsGroup = P.GetKind() == spkGroup || (P.GetFlags() & spfGroupingArticle) != 0;
    if (!IsGroup) {
      if (ALost.Contains(LinkedRecord(P))) Top.Delete(I);
      continue;
    }
    // A group without sub positions, such as one brought by the template, is kept as it is.
    if (!Subs.Count()) continue;
    for (int S = Subs.Count() - 1; S >= 0; --S) {
      DBID Rec = LinkedRecord(Subs.Items(S));
      if (!ALost.Contains(Rec)) continue;
      P.SetQuantity(P.GetQuantity() - FDurations[Rec]);
      P.SetQuantity2(P.GetQuantity2() - FDurations[Rec]);
      Subs.Delete(S);
    }
    if (!HasPricedSubPositions(Subs)) Top.Delete(I);
  }
  for (DBID Id : ALost) FAddedIDList.Remove(Id);
  return FAddedIDList.Count();
}

// Returns the order ID, or -1 when the form was cancelled or no record stayed on the order.
DBID TSalesItemListItem::SaveOrder(bool AShowForm) {
  auto& Order = *FSalesItem;
  // Closes the BeginUpdatePositions of GetOrderByCustomer; it has to run before Edit or Save.
  Order.EndUpdatePositions();
  if (AShowForm && !Order.Edit()) {
    Order.Cancel();
    return -1;
  }
  // Order and marks land together: a failure leaves neither.
  DB::TTransaction T(DB::HostConnection());
  Order.Save();
  const DBID Id = Order.GetID();
  if (Id > 0 && FAddedIDList.Count() > 0) {
    // Only records still unbilled: another run may have billed some meanwhile.
    TClientSQL Mark(TimeRecordsSchema);
    Mark.GetFields().AddField("salesid", Id);
    Mark.GetFilters().AddFilter("id", FAddedIDList.GetCommaText(), TFilterType::ftOneOf);
    Mark.GetFilters().AddFilter("salesid", 1, TFilterType::ftLess);
    // Fewer rows marked than records added means some were billed by another order or deleted
    // meanwhile.
    if (Mark.ExecuteSQL() < FAddedIDList.Count()) {
      TQXRecordSet Mine(TimeRecordsSchema);
      Mine.SetFieldNames({"salesid"});
      Mine.GetFilters().AddFilter("id", FAddedIDList.GetCommaText(), TFilterType::ftOneOf);
      Mine.Open();
      const int SalesField = Mine.GetFieldIndex("salesid");
      TSortedIntegerList Lost;
      for (int R = 0; R < Mine.GetRecordCount(); ++R)
        if (Mine.GetIntValue(R, SalesField) != Id) Lost.Add(Mine.GetDBIDByRecNo(R));
      for (DBID Added : FAddedIDList)
        if (Mine.GetRecNoByDBID(Added) < 0) Lost.Add(Added); // deleted meanwhile
      // When no record is left, the saved order is deleted inside the same transaction and -1
      // tells the caller not to bill it.
      if (RemoveRecords(Lost) == 0) {
        TSalesPlugin::GetPlugin()->DeleteOrder(Id);
        T.Commit();
        return -1;
      }
      // Saved again without the positions of the lost records.
      Order.Save();
    }
  }
  T.Commit();
  return Id;
}

// No bill is made when the process or bill function cannot be found or the creator cannot select
// the function; a bill ID is passed on only when creation succeeds with an ID above 0.
void TSalesItemListItem::CreateBill(TDateTime ABillDate, DBID ASalesProcessID, DBID ASalesProcessBillFunctionID,
                                    ITimeRecordingBillCreatorCallBack* ABillCreatorCallBack, TSortedIntegerList* ANewBillIDList) {
  auto Creator = FSalesItem->GetBillCreator();
  // The process and its bill function: for the type's own, read once for all its orders.
  auto Ask = [&](TBillFunctionInfo& AFunction) {
    auto* Sales = TSalesPlugin::GetPlugin();
    TSalesProcessInfo Process;
    return Sales->FindSalesProcess(ASalesProcessID, Process) && Sales->FindBillFunction(ASalesProcessID, ASalesProcessBillFunctionID, AFunction);
  };
  TBillFunctionInfo Other;
  const TBillFunctionInfo* Function = &Other;
  if (ASalesProcessID == FList.SalesProcessID && ASalesProcessBillFunctionID == FList.SalesProcessBillFunctionID) {
    auto& A = FList.Answers();
    if (!A.BillFunctionAsked) {
      A.BillFunctionFound = Ask(A.BillFunction);
      A.BillFunctionAsked = true;
    }
    if (!A.BillFunctionFound) return;
    Function = &A.BillFunction;
  } else if (!Ask(Other)) {
    return;
  }
  // Step 1 is billing; SaveAndCreateBill reports step 0 before saving.
  if (ABillCreatorCallBack) ABillCreatorCallBack->OrderStep(*FSalesItem, 1);
  // An order of a template may belong to another process: its function of that identifier.
  const bool Selected = FSalesItem->GetProcessID() == Function->ProcessID ? Creator->SelectBillFunction(*Function)
                                                                          : Creator->SelectBillFunction(Function->Identifier);
  if (!Selected) return;
  Creator->SetBillDate(ABillDate);
  DBID BillID = -1;
  // The run decides whether bill creation may show its user interface.
  if (Creator->CreateBill(FList.GetOwner().GetRun().GetUIAllowed(), BillID) && BillID > 0 && ANewBillIDList) ANewBillIDList->Add(BillID);
}

// ---- the orders of a booking type ----

TSalesItemList::TSalesItemList(TSalesItemTypeList& AOwner, TQXCustomRecordSet& T, int Row) : GroupParts(TGroupPartsMode::gpmNone), FOwner(AOwner) {
  // The booking type row is read once, when the first record of the type arrives.
  SalesTemplateID = Int(T, Row, "salestemplateid");
  DBID Mode = Int(T, Row, "articlebookingmodeid");
  // Values outside 0 to 3 fall back to gpmNone; a missing field reads as 0 and maps to mode 0.
  GroupParts = Mode >= 0 && Mode <= 3 ? static_cast<TGroupPartsMode>(Mode) : TGroupPartsMode::gpmNone;
  GroupingFavouriteID = Int(T, Row, "groupingfavposid");
  SalesProcessID = Int(T, Row, "salesopyprocessid");
  SalesProcessBillFunctionID = Int(T, Row, "salesprocessbillfunctionid");
  PaymentTermID = Int(T, Row, "paymenttermid");
  OrderTitle = Text(T, Row, "ordertitle");
  ArticleTitleTemplate = TBillTextTemplate(Text(T, Row, "articletitletemplate"));
  ArticleTextTemplate = TBillTextTemplate(Text(T, Row, "articletexttemplate"));
  GroupTitleTemplate = TBillTextTemplate(Text(T, Row, "grouptitletemplate"));
  GroupTotalTemplate = TBillTextTemplate(Text(T, Row, "grouptotaltemplate"));
  CreateGroupTotal = Int(T, Row, "creategrouptotal") != 0;
}

TSalesItemList::~TSalesItemList() = default;

TSalesItemList::TSalesAnswers& TSalesItemList::Answers() {
  // Created on first use, so a type that never needs a lookup allocates nothing.
  if (!FAnswers) FAnswers = std::make_unique<TSalesAnswers>();
  return *FAnswers;
}

// One order per customer and booking type; with AllowCreate false an unknown customer yields null.
TSalesItemListItem* TSalesItemList::GetOrderByCustomer(DBID ACustomerID, bool AllowCreate) {
  auto It = FItems.find(ACustomerID);
  if (It != FItems.end()) return It->second.get();
  if (!AllowCreate) return nullptr;
  auto* Sales = TSalesPlugin::GetPlugin();
  std::unique_ptr<TSalesOrder> Order;
  if (SalesTemplateID > 0) {
    Order = Sales->CreateOrderFromTemplate(SalesTemplateID);
  } else {
    // The process and its currency, read once for all orders of the type.
    auto& A = Answers();
    if (!A.ProcessAsked) {
      A.ProcessFound = Sales->FindSalesProcess(SalesProcessID, A.Process);
      if (A.ProcessFound) A.ProcessCurrency = TCurrenciesPlugin::GetPlugin()->GetRealCurrencyDBID(A.Process.CurrencyID);
      A.ProcessAsked = true;
    }
    // When the process was not found, the order is created from the process ID with currency 0.
    Order = A.ProcessFound ? Sales->CreateOrderFromProcess(A.Process, A.ProcessCurrency) : Sales->CreateOrderFromProcess(SalesProcessID, 0);
  }
  Order->BeginUpdatePositions(); // closed by SaveOrder
  // The customer is always set; the title only when the type gives one, the payment term only when
  // its ID is above 0.
  Order->SetHeaderValue(Order->GetHeaderFieldIndex("customerid"), ACustomerID, true);
  if (!OrderTitle.empty()) Order->SetHeaderValue(Order->GetHeaderFieldIndex("title"), OrderTitle, false);
  if (PaymentTermID > 0) Order->SetHeaderValue(Order->GetHeaderFieldIndex("paymenttermid"), PaymentTermID, true);
  auto Item = std::make_unique<TSalesItemListItem>(*this, std::move(Order));
  Item->SetGroupParts(GroupParts);
  Item->SetGroupingFavouriteID(GroupingFavouriteID);
  return FItems.emplace(ACustomerID, std::move(Item)).first->second.get();
}

void TSalesItemList::SaveAndCreateBill(TDateTime ABillDate, ITimeRecordingBillCreatorCallBack* ABillCreatorCallBack, TSortedIntegerList* ANewBillIDList) {
  for (auto& [Customer, Item] : FItems) {
    if (ABillCreatorCallBack) ABillCreatorCallBack->OrderStep(Item->GetSalesItem(), 0);
    // The order, its marks and its bill land together or not at all.
    DB::TTransaction T(DB::HostConnection());
    // New bill IDs are collected per order and handed on only after the commit.
    TSortedIntegerList NewBills;
    DBID Id = Item->SaveOrder(false);
    // A -1 from SaveOrder (cancelled or emptied) means no bill for this order.
    if (Id > 0) Item->CreateBill(ABillDate, SalesProcessID, SalesProcessBillFunctionID, ABillCreatorCallBack, &NewBills);
    T.Commit();
    if (ANewBillIDList)
      for (DBID B : NewBills) ANewBillIDList->Add(B);
  }
}

TSalesItemList& TSalesItemTypeList::GetList(DBID ATypeID, TQXCustomRecordSet& ATypes, int ATypeRecNo) {
  auto It = FLists.find(ATypeID);
  // The list is built from the type row on the first record of the type; later records of the type
  // reuse it.
  if (It == FLists.end()) It = FLists.emplace(ATypeID, std::make_unique<TSalesItemList>(*this, ATypes, ATypeRecNo)).first;
  return *It->second;
}

// ---- the run ----

void CreateTimeRecordingOrders(TTimeRecordingBillingRun& ARun, TQXCustomRecordSet& RS, TDateTime ABillDate, bool AOnlySelected,
                               ITimeRecordingBillCreatorCallBack* ACallBack, TSortedIntegerList* ANewBillIDList) {
  // Without the sales plugin nothing is done and no error is raised.
  if (!TSalesPlugin::GetPlugin()->IsAvailable(true)) return;
  // Billing cannot go on without these three fields; the others read as empty when missing.
  const int Owner = RequiredField(RS, "ownerid"), Type = RequiredField(RS, "timerecordtypeid"), Sales = RequiredField(RS, "salesid");

  TQXRecordSet Types("timerecording_timerecordtypes");
  Types.Open();
  TSalesItemTypeList Lists(ARun);

  std::string Phase;
  std::int64_t LastReport = 0;
  // A phase's start and its end, and at most once a second in between: a short run shows it finished.
  auto Report = [&](const char* AKey, int APosition, int ACount) {
    if (!ACallBack) return;
    std::int64_t Now = ARun.TickFunc();
    // A call is dropped only when the phase is unchanged, 1000 ms or less have passed and the
    // position is below the count, so a phase's first call and its call with position equal to
    // count always go out.
    if (Phase == AKey && Now - LastReport <= 1000 && APosition < ACount) return;
    Phase = AKey;
    LastReport = Now;
    ACallBack->Progress(ARun.GetLang().GetText(AKey), APosition, ACount);
  };

  // Presence time is the employee's attendance: never billed, whatever its flag says.
  const int ArticleType = RS.GetFieldIndex("articletype");
  auto IsPresence = [&](int ARow) { return ArticleType >= 0 && RS.GetIntValue(ARow, ArticleType) == atWorkTimeArticle; };
  const int Number = RS.GetFieldIndex("timrecnumber"), Duration = RS.GetFieldIndex("duration");
  // Why a record waiting for its bill stays unbilled; null when it is billed.
  auto SkipReason = [&](int ARow, DBID ACustomer, int ATypeRow) -> const char* {
    if (ACustomer <= 0) return "IDS_BillSkipNoCustomer";
    if (ATypeRow < 0) return "IDS_BillSkipNoType";
    if (IsPresence(ARow)) return "IDS_BillSkipPresence";
    // Zero, negative and NaN durations are skipped, since !(x > 0) is true for each; without a
    // duration field nothing is checked.
    if (Duration >= 0 && !(RS.GetFloatValue(ARow, Duration) > 0)) return "IDS_BillSkipZeroHours";
    return nullptr;
  };

  const int Count = RS.GetRecordCount();
  for (int Row = 0; Row < Count; ++Row) {
    // Records already on an order and, with AOnlySelected, unselected records are passed over
    // without a Skipped report.
    if (!(AOnlySelected && !RS.GetRecordSelected(Row)) && RS.GetIntValue(Row, Sales) < 1) {
      DBID Customer = RS.GetIntValue(Row, Owner);
      int TypeRow = Types.GetRecNoByDBID(RS.GetIntValue(Row, Type));
      if (const char* Reason = SkipReason(Row, Customer, TypeRow)) {
        if (ACallBack) {
          std::string Name = Number >= 0 ? RS.GetTextValue(Row, Number) : std::string();
          // A record is named by its timrecnumber, or by "id " and its DB ID when that is empty.
          ACallBack->Skipped(Name.empty() ? "id " + std::to_string(RS.GetDBIDByRecNo(Row)) : Name, ARun.GetLang().GetText(Reason));
        }
      } else {
        auto& List = Lists.GetList(Types.GetDBIDByRecNo(TypeRow), Types, TypeRow);
        List.GetOrderByCustomer(Customer, true)->AddRecord(RS, Row, Types, TypeRow);
      }
    }
    // Reports the row index before the row is done and the count on the last row, so with Count 3
    // the positions are 0, 1 and 3 and the phase ends at 3/3.
    Report("IDS_BKPTA", Row + 1 == Count ? Count : Row, Count);
  }

  // Each order commits in its own transaction, so orders saved before a failure stay saved while
  // the record set's pending changes are cancelled and the exception goes on.
  try {
    int Done = 0;
    const int ListCount = static_cast<int>(Lists.GetLists().size());
    Report("IDS_SVOAB", 0, ListCount);
    for (auto& [TypeID, List] : Lists.GetLists()) {
      List->SaveAndCreateBill(ABillDate, ACallBack, ANewBillIDList);
      Report("IDS_SVOAB", ++Done, ListCount);
    }
    RS.Save();
  } catch (...) {
    RS.CancelChanges();
    throw;
  }
}

} // namespace Zavora

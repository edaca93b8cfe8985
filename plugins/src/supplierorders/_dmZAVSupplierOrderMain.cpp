/*
 * Runs the data side of the supplier order module: requests from article sources become positions,
 * positions are gathered onto one open order per supplier and currency, sending stamps orders and
 * positions as ordered, and each date change on a position is reported back to its article source
 * and rolled up into its order. The constructor registers schemas, forms, an order number circle,
 * two global search handlers, two report templates, a delivery source and demo data, and sets the
 * instance dmZAVSupplierOrderMain returns. Concurrent writers are kept apart by named database
 * locks taken inside transactions, one per requested item and one per supplier. Deleted orders
 * have their positions detached; deleted positions are passed on to their article source, except
 * those this module deletes itself, which are marked in the thread-local FOwnDeletions.
 */
#include "supplierorders/_dmZAVSupplierOrderMain.h"

#include "_SupplierOrderSchemas.h"
#include "_SupplierOrderDemo.h"
#include "common/_PluginModuleRegistration.h"
#include "core/lang/ZAVLangCatalog.h"
#include "core/base/Exceptions.h"
#include "core/data/ClientSQL.h"
#include "core/data/ConditionalUpdate.h"
#include "core/db/Database.h"
#include "core/db/NamedLock.h"
#include "core/schema/HostSchemas.h"
#include "addresses/Users.h"
#include "crm/CRMPlugin.h"
#include "demo/DemoData.h"
#include "reporting/ReportingPlugin.h"
#include "registrations/GlobalSearch.h"
#include "registrations/NumberCircles.h"

#include <algorithm>
#include <cmath>

namespace Zavora {

namespace {
// Set by the constructor and cleared by the destructor only if it still points to that object.
TdmZAVSupplierOrderMain* GInstance = nullptr;

// Search handler identifiers; their registration order, order number first and article second,
// gives the item index QXFilterHandlerClientApplyFilter switches on.
constexpr const char* SearchOrderNo = "{3477DE58-300F-4D61-928C-19FF81D39850}";
constexpr const char* SearchArticle = "{9B74B1DA-7C87-4835-87EC-143D9B12DD00}";
constexpr const char* ReportSourceID = "{404377FE-349E-437E-BA4D-B6CAE0A62729}";
constexpr const char* DeliverySourceID = "{234DC189-F007-4A8D-83C1-9F3BA9E4AEB4}";
constexpr int OrderReportNumber = 8200, ListReportNumber = 8201;

const std::initializer_list<TZAVLangEntry> Texts = {
    {"IDS_TITLE", {"Lieferantenbestellungen", "Supplier orders", "Commandes fournisseurs", "Ordini fornitori"}},
    {"IDS_NEGAMOUNT",
     {"Die Bestellmenge darf nicht negativ sein.", "The order amount must not be negative.", "La quantité commandée ne peut pas être négative.",
      "La quantità ordinata non può essere negativa."}},
    {"IDS_NOARTICLE",
     {"Die Anforderung nennt weder Artikel noch Position.", "The request names neither an article nor an item.",
      "La demande ne nomme ni article ni position.", "La richiesta non indica né articolo né posizione."}},
    {"IDS_NOSUPP",
     {"Auf dieser Bestellung ist kein Lieferant ausgewählt!", "No supplier is chosen on this order!", "Aucun fournisseur n'est choisi sur cette commande !",
      "Nessun fornitore è scelto su questo ordine!"}},
    {"IDS_NOSOURCE",
     {"Die Artikelherkunft %s ist unbekannt.", "The article source %s is unknown.", "La source d'articles %s est inconnue.",
      "L'origine articoli %s è sconosciuta."}},
    {"IDS_DATEBEFOREORDER",
     {"Das Datum %s liegt vor dem Bestelldatum %s.", "The date %s is before the order date %s.", "La date %s est antérieure à la date de commande %s.",
      "La data %s è precedente alla data d'ordine %s."}},
};
const TZAVLangTableRegistration GTextsListed("supplierorders/dmZAVSupplierOrderMain", Texts);

// The three dates a supplier sets, in the order of the steps; RequestOrderPosition and
// ReadOrderDates index this array, and the computed expected date is kept apart from it.
constexpr const char* DateFields[] = {"supplierordered", "supplierconfirmedshipdate", "suppliershipdate"};

// Reference fields read as ids.
void IdsOnly(TQXCustomRecordSet& ARS) {
  // With NoLookupValues set, these fields hold raw ids, so GetRealValue and comparisons with ids
  // work on them.
  for (const char* F : {"supplierorderid", "supplierid", "currencyid", "taxrateid", "stockplaceid"})
    if (ARS.GetHasSchemaField(F)) ARS.GetSelectFieldOptions(F).NoLookupValues = true;
}

DB::IConnection& Connection() {
  auto* Db = DB::TDatabase::GetDefault();
  // Every transaction and lock here needs the default database; without one, the work fails before
  // anything is read.
  if (!Db) throw EDatabaseError("no database is open");
  return Db->GetConnection();
}

// Two empty dates count as equal even if their stored values differ, so clearing a date that is
// already empty does not mark the row changed.
bool SameDate(TDateTime A, TDateTime B) { return (IsEmptyDate(A) && IsEmptyDate(B)) || A == B; }
} // namespace

// Thread-local, so a mark set during a deletion on one thread does not hide deletions made on
// another.
thread_local std::set<std::string> TdmZAVSupplierOrderMain::FOwnDeletions;

TdmZAVSupplierOrderMain::TdmZAVSupplierOrderMain(IClientPlugin& APlugin)
    : TPluginBaseDataModule(APlugin), siLang(Texts), QXPluginFormManager(*this),
      QXSQLDeleteNotifyListener([this](TQXSQLDeleteNotifyListener* S, TSQLDeleteNotifyEvent& E) { QXSQLDeleteNotifyListenerExecute(S, E); }) {
  // The most recently constructed module is the one dmZAVSupplierOrderMain returns.
  GInstance = this;
  SetSelfIsExtFunc(true);
  RegisterHostSchemas(GetDBFieldSchema());
  RegisterSupplierOrderSchemas(GetDBFieldSchema());
  QXPluginFormManager.SetModuleTitle("Lieferantenbestellungen");
  QXPluginFormManager.AddForm({"TfrmZAVSupplierOrderMain", "Auftragsabwicklung", "Lieferantenbestellungen", 160, true, false});
  QXPluginFormManager.AddForm({"TfrmZAVSupplierOrderSettings", "Konfiguration", "Lieferantenbestellungen", 160, false, true});
  QXPluginFormManager.AddForm({"TfrmZAVSupplierOrderPendingList", "Auftragsabwicklung", "Bestellliste", 236, true, false});

  QXNumberCircleClient = std::make_unique<TQXNumberCircleClient>("{A3FCBD93-D1A9-49E7-AC57-84478DA1FBA0}", "Bestellnummer Lieferantenbestellung",
                                                                 SupplierOrdersSchema, "orderno");
  QXFilterHandlerClient = std::make_unique<TQXFilterHandlerClient>();
  QXFilterHandlerClient->AddItem(SearchOrderNo, "Suche nach Bestellnummer", "Suche nach einer Lieferantenbestellung mit einer bestimmten Bestellnummer");
  QXFilterHandlerClient->AddItem(SearchArticle, "Suche nach Artikel",
                                 "Suche nach einer Lieferantenbestellung die einen Artikel mit einer bestimmten Nummer oder einem bestimmten Namen beinhaltet");
  // Search handlers are offered only for the order and position tables.
  QXFilterHandlerClient->OnGetSchemaSupported = [this](TQXFilterHandlerClient* S, int I, const TDBSchema& Sch, bool& B) {
    QXFilterHandlerClientGetSchemaSupported(S, I, Sch, B);
  };
  QXFilterHandlerClient->OnApplyFilter = [this](TQXFilterHandlerClient* S, int I, const TDBSchema& Sch, TGlobalSearchContext& C) {
    QXFilterHandlerClientApplyFilter(S, I, Sch, C);
  };
  const std::vector<std::string> PositionFields = {"supplierorderid", "articleno", "articlename", "supplierarticleno", "orderamount", "buypriceexcl",
                                                   "buypriceincl", "supplierordered", "supplierconfirmedshipdate", "suppliershipdate"};
  ReportingPlugin = std::make_unique<TReportTemplateSource>(ReportSourceID, "Requested reporting engine '%s' not found!");
  // The order template's position query is tied to its orders by supplierorderid;
  // ReportingPluginCustomFilter narrows both queries to the orders being printed.
  ReportingPlugin->AddTemplate(OrderReportNumber, "Lieferantenbestellung", "0")
      .AddQuery("SupplierOrder", SupplierOrdersSchema, {"orderno", "supplierid", "supplierordered", "supplierconfirmedshipdate"})
      .AddQuery("SupplierOrderArticle", OrderArticlesSchema, PositionFields, "supplierorderid");
  ReportingPlugin->AddTemplate(ListReportNumber, "Bestellliste", "1").AddQuery("SupplierOrderArticle", OrderArticlesSchema, PositionFields);
  ReportingPlugin->OnCustomFilter = [this](TReportTemplateSource* S, int N, const std::string& Q, TReportEngineData& D) {
    ReportingPluginCustomFilter(S, N, Q, D);
  };
  CRMPlugin = std::make_unique<TCRMDeliverySourceList>();
  // Deliveries from this source use the order template, template "0" of ReportSourceID; SendOrders
  // delivers through this source.
  CRMPlugin->AddSource({DeliverySourceID, "Lieferantenbestellung", ReportSourceID, "0", SupplierOrdersSchema, false});

  // Filled now so the field has choices at once, and filled again in AfterStartup.
  FillArticleSourceList();
  TSupplierOrderFunc::Register(this);
  TDemoDataRegistry::Register("supplierorders", 400, [this](TDemoContext& C) { CreateSupplierOrderDemoData(*this, C); }, SupplierOrderDemoCaption);
}

TdmZAVSupplierOrderMain::~TdmZAVSupplierOrderMain() {
  TDemoDataRegistry::Unregister("supplierorders");
  TSupplierOrderFunc::Unregister(this);
  if (GInstance == this) GInstance = nullptr;
}

TdmZAVSupplierOrderMain* dmZAVSupplierOrderMain() { return GInstance; }

void TdmZAVSupplierOrderMain::AfterStartup() {
  TPluginBaseDataModule::AfterStartup();
  // Positions whose order was deleted while the module was not running are detached before any
  // other work.
  DetachOrphanPositions();
  FillArticleSourceList();
  FAfterStartUpDone = true;
}

void TdmZAVSupplierOrderMain::SetLanguage(int ALanguage) {
  TPluginBaseDataModule::SetLanguage(ALanguage);
  // The list is refilled on a language change only after start-up, so the source captions follow
  // the language.
  if (FAfterStartUpDone) FillArticleSourceList();
}

void TdmZAVSupplierOrderMain::FillArticleSourceList() {
  std::vector<std::string> Lines;
  // Only sources that accept item reports are offered, the same test ReportingSource makes; each
  // line has the form ident=caption.
  for (const auto& S : TArticleSources::GetSources())
    if (S->GetCapabilities() & ascItemReports) Lines.push_back(S->GetIdent() + "=" + S->GetCaption());
  SetFieldListData(GetDBFieldSchema(), OrderArticlesSchema, "articlesourceident", Lines, true);
}

std::shared_ptr<IArticleStockSource> TdmZAVSupplierOrderMain::ReportingSource(const std::string& AIdent) const {
  // Null for an empty ident, an unknown source, or a source that cannot take item reports; callers
  // then skip the report.
  if (AIdent.empty()) return nullptr;
  auto S = QXArticleSourceClient.ByIdent(AIdent);
  return S && (S->GetCapabilities() & ascItemReports) ? S : nullptr;
}

// ---- requests ----

void TdmZAVSupplierOrderMain::RequestOrderPosition(const std::string& AArticleSourceIdent, const std::string& AArticleUID, const std::string& AArticleNo,
                                                   const std::string& AArticleName, double AOrderAmount, const std::string& ASourceIdent,
                                                   const std::string& AItemIdent, DBID ATaxRateID, DBID AStockPlaceID, const TNamedVariantList* AFieldValues,
                                                   TDateTime ASupplierOrderDate, TDateTime ASupplierConfirmedShipDate, TDateTime ASupplierShipDate) {
  // A request must name an article or an item, its amount must be finite and not negative, and a
  // named source must exist; each check fails before anything is locked or read.
  if (AArticleUID.empty() && AItemIdent.empty()) throw EZAVException(siLang.GetText("IDS_NOARTICLE"));
  if (AOrderAmount < 0 || !std::isfinite(AOrderAmount)) throw EZAVException(siLang.GetText("IDS_NEGAMOUNT"));
  if (!AArticleSourceIdent.empty() && !QXArticleSourceClient.ByIdent(AArticleSourceIdent))
    throw EZAVException(siLang.Format("IDS_NOSOURCE", {AArticleSourceIdent}));
  auto& C = Connection();
  DB::TTransaction T(C);
  // Two requests for the same item (or the same collective article) wait for each other.
  DB::LockForTransaction(C, "supplierorder.request", AArticleSourceIdent + "|" + (AItemIdent.empty() ? "*" + AArticleUID : ASourceIdent + "|" + AItemIdent));
  TQXRecordSet RS(OrderArticlesSchema);
  IdsOnly(RS);
  auto& F = RS.GetFilters();
  if (!AArticleUID.empty()) F.AddFilter("articleuid", AArticleUID);
  F.AddFilter("articlesourceident", AArticleSourceIdent);
  // A collective request only finds positions not yet ordered, confirmed or delivered, so a
  // position already sent is left alone and a new one is started.
  if (AItemIdent.empty()) {
    for (const char* D : DateFields) F.AddFilter(D, MinDateTime, TFilterType::ftLessEqual);
    F.AddFilter("itemident", ""); // a collective request never takes an item's position
  } else {
    if (!ASourceIdent.empty()) F.AddFilter("sourceident", ASourceIdent);
    F.AddFilter("itemident", AItemIdent);
  }
  // With several matches, the oldest position (lowest id) is used.
  RS.SetOrder("id");
  RS.Open();
  int Row = 0;
  bool Changed = false;
  if (RS.GetRecordCount() == 0) {
    // Withdrawing an amount that was never requested leaves nothing to do.
    if (AOrderAmount == 0) {
      T.Commit();
      return;
    }
    Row = RS.AddRecord();
    RS.ValueByName(Row, "supplierorderid").SetRealValue(0);
    const TDateTime Given[] = {ASupplierOrderDate, ASupplierConfirmedShipDate, ASupplierShipDate};
    for (int I = 0; I < 3; ++I)
      if (Given[I] > 0) RS.ValueByName(Row, DateFields[I]).SetAsFloat(Given[I]);
    if (ASupplierOrderDate > 0) ComputeExpectedShipDate(RS, Row);
    Changed = true;
    RS.ValueByName(Row, "orderamount").SetAsFloat(AOrderAmount);
  } else {
    const double Old = RS.ValueByName(Row, "orderamount").GetAsFloat();
    // Example: an open collective position of 10 stays at 10 for a request of 8 and becomes 12 for
    // a request of 12.
    if (AItemIdent.empty()) {
      Changed = Old < AOrderAmount; // a collective position only grows
    } else if (AOrderAmount == 0) {
      // The position's global id is marked, so the delete notification does not report this
      // withdrawal back to its requester; the mark is cleared whether the delete works or fails.
      FOwnDeletions.insert(RS.ValueByName(Row, "globalrecuid").GetAsString());
      try {
        RS.DeleteRecord(Row);
      } catch (...) {
        FOwnDeletions.clear();
        throw;
      }
      FOwnDeletions.clear();
      T.Commit();
      return;
    } else {
      Changed = Old != AOrderAmount;
    }
    if (Changed) {
      if (Old != 0) {
        // The supplier's dates were for the old amount; the expected date goes with them.
        for (const char* D : DateFields) RS.ValueByName(Row, D).SetAsFloat(MinDateTime);
        RS.ValueByName(Row, "supplierexpectedshipdate").SetAsFloat(MinDateTime);
      }
      RS.ValueByName(Row, "orderamount").SetAsFloat(AOrderAmount);
    }
  }
  // The descriptive fields are rewritten on every request, also when the amount did not change.
  RS.ValueByName(Row, "articleuid").SetAsString(AArticleUID);
  RS.ValueByName(Row, "articlesourceident").SetAsString(AArticleSourceIdent);
  RS.ValueByName(Row, "articleno").SetAsString(AArticleNo);
  RS.ValueByName(Row, "articlename").SetAsString(AArticleName);
  RS.ValueByName(Row, "sourceident").SetAsString(ASourceIdent);
  RS.ValueByName(Row, "itemident").SetAsString(AItemIdent);
  RS.ValueByName(Row, "taxrateid").SetRealValue(ATaxRateID);
  RS.ValueByName(Row, "stockplaceid").SetRealValue(AStockPlaceID > 0 ? AStockPlaceID : 0);
  if (AFieldValues) {
    const auto* Schema = RS.GetSchema();
    for (int I = 0; I < AFieldValues->Count(); ++I) {
      const auto& V = (*AFieldValues)[I];
      // The stock place comes only from AStockPlaceID; names the table does not have are ignored.
      if (SameText(V.Name, "stockplaceid") || !Schema->HasField(V.Name)) continue;
      if (Schema->FieldByName(V.Name).IsReference()) {
        std::int64_t Id = 0;
        // Reference values arrive as text; anything that is not a whole number becomes 0.
        if (!TryStrToInt64(V.Value.AsString(), Id)) Id = 0;
        RS.ValueByName(Row, V.Name).SetRealValue(Id);
      } else {
        RS.ValueByName(Row, V.Name).SetAsVariant(V.Value);
      }
    }
  }
  RS.SaveRecordNumber(Row);
  // Read as a raw id before the commit; the order's dates are rebuilt only after the commit, when
  // the new amount and cleared dates are stored.
  const DBID Order = RS.ValueByName(Row, "supplierorderid", true).GetRealValue();
  T.Commit();
  if (Changed && Order > 0) UpdateSupplierOrderDates(Order, nullptr);
}

// ---- suppliers and orders ----

void TdmZAVSupplierOrderMain::InvalidateSupplier(TQXCustomRecordSet& ARecordSet, int ARecNo) {
  // Positions that already have a supplier (id 1 or more) are left as they are.
  if (ARecordSet.ValueByName(ARecNo, "supplierid", true).GetRealValue() >= 1) return;
  auto Source = ReportingSource(ARecordSet.ValueByName(ARecNo, "articlesourceident").GetAsString());
  if (!Source) return;
  TArticleSupplierInfo Info;
  try {
    // A false result leaves the position as it is.
    if (!Source->GetSupplier(ARecordSet.ValueByName(ARecNo, "articleuid").GetAsString(), ARecordSet.ValueByName(ARecNo, "orderamount").GetAsFloat(), Info))
      return;
  } catch (const std::exception&) {
    return; // a failing query leaves the position without supplier
  }
  ARecordSet.ValueByName(ARecNo, "supplierid").SetRealValue(Info.SupplierID);
  ARecordSet.ValueByName(ARecNo, "supplierarticleno").SetAsString(Info.SupplierArticleNo);
  ARecordSet.ValueByName(ARecNo, "supplierexpectedshipdays").SetAsFloat(Info.DeliveryDays);
  ARecordSet.ValueByName(ARecNo, "buypriceexcl").SetAsFloat(Info.PriceExcl);
  ARecordSet.ValueByName(ARecNo, "buypriceincl").SetAsFloat(Info.PriceIncl);
  ARecordSet.ValueByName(ARecNo, "currencyid").SetRealValue(Info.CurrencyID);
}

void TdmZAVSupplierOrderMain::InvalidateSuppliersOnOrderArticles(TQXCustomRecordSet& ARecordSet) {
  for (int R = 0; R < ARecordSet.GetRecordCount(); ++R) InvalidateSupplier(ARecordSet, R);
}

// Expects the caller to hold the supplier's named lock inside a transaction, as
// CreateOrderForOrderArticles does, so that the read and the insert below do not interleave with
// another station's.
DBID TdmZAVSupplierOrderMain::GetOrCreateSupplierOrder(DBID ASupplierID, DBID ACurrencyID) {
  // Read under the supplier's lock, so what another station made just before is seen.
  TQXRecordSet Open(SupplierOrdersSchema);
  Open.SetFieldNames({"supplierid", "currencyid", "supplierordered"});
  IdsOnly(Open);
  Open.GetFilters().AddFilter("supplierid", ASupplierID);
  Open.GetFilters().AddFilter("supplierordered", MinDateTime, TFilterType::ftLessEqual);
  Open.SetOrder("id");
  Open.Open();
  const int FC = Open.GetFieldIndex("currencyid");
  // Open orders are tried oldest first: for currency 3, an open order in currency 5 is skipped,
  // while one in currency 3 or without currency is used.
  for (int R = 0; R < Open.GetRecordCount(); ++R) {
    const DBID C = Open.GetIntValue(R, FC);
    // Orders are kept per currency; one made without currency takes any.
    if (C < 1 || ACurrencyID < 1 || C == ACurrencyID) return Open.GetDBIDByRecNo(R);
  }
  // With no suitable open order, a new one with an empty order date is stored and its id returned.
  const int Row = Open.AddRecord();
  Open.ValueByName(Row, "supplierid").SetRealValue(ASupplierID);
  Open.ValueByName(Row, "currencyid").SetRealValue(ACurrencyID);
  Open.ValueByName(Row, "supplierordered").SetAsFloat(MinDateTime);
  Open.SaveRecordNumber(Row);
  return Open.GetDBIDByRecNo(Row);
}

void TdmZAVSupplierOrderMain::CreateOrderForOrderArticles(TQXCustomRecordSet& ARecordSet, int& AProcessedArticleCount, bool ACheckSelection) {
  AProcessedArticleCount = 0;
  // A selection of one row or none counts as no selection, so every row is processed; with 3 of 20
  // rows selected, only those 3 are processed.
  std::vector<int> Rows = ACheckSelection ? ARecordSet.GetSelectedRecNos() : std::vector<int>();
  if (Rows.size() < 2) {
    Rows.clear();
    for (int R = 0; R < ARecordSet.GetRecordCount(); ++R) Rows.push_back(R);
  }
  const int FOrder = ARecordSet.GetFieldIndex("supplierorderid");
  auto& C = Connection();
  for (int R : Rows) {
    const DBID OldOrder = ARecordSet.ValueByName(R, "supplierorderid", true).GetRealValue();
    // Only rows on no order (0 or -1) are processed.
    if (OldOrder >= 1) continue;
    // A missing supplier is looked up first; rows still without one are skipped and not counted.
    InvalidateSupplier(ARecordSet, R);
    const DBID Supplier = ARecordSet.ValueByName(R, "supplierid", true).GetRealValue();
    if (Supplier < 1) continue;
    // Each row runs in its own transaction, so the supplier lock is held only while that row's
    // order is found and the row stored.
    DB::TTransaction T(C);
    DB::LockForTransaction(C, "supplierorder.supplier", std::to_string(Supplier));
    const DBID Order = GetOrCreateSupplierOrder(Supplier, ARecordSet.ValueByName(R, "currencyid", true).GetRealValue());
    // Another station may have put the position on an order meanwhile: then it stays there.
    if (ARecordSet.GetRecordState(R) & rsInserted) {
      // A row not yet in the database cannot have been changed elsewhere, so its order is set
      // directly.
      ARecordSet.SetValue(R, FOrder, Order);
    } else if (!UpdateFieldIfUnchanged(ARecordSet, R, "supplierorderid", OldOrder, Order)) {
      // The conditional update failed, so the row stays on the other order and is not counted.
      T.Commit();
      continue;
    }
    ARecordSet.SaveRecordNumber(R);
    T.Commit();
    ++AProcessedArticleCount;
  }
}

// ---- dates ----

bool TdmZAVSupplierOrderMain::SetOrderDate(TQXCustomRecordSet& ARecordSet, TDateTime AOrderDate) {
  // Works only on the selected rows; the result tells the caller whether any row was skipped for
  // lack of a supplier.
  bool AllHaveSupplier = true;
  const int F = ARecordSet.GetFieldIndex("supplierordered");
  for (int R : ARecordSet.GetSelectedRecNos()) {
    InvalidateSupplier(ARecordSet, R);
    if (ARecordSet.ValueByName(R, "supplierid", true).GetRealValue() < 1) {
      AllHaveSupplier = false;
      continue;
    }
    // Unchanged dates are not written, so no change event follows.
    if (!SameDate(ARecordSet.GetFloatValue(R, F), AOrderDate)) ARecordSet.SetValue(R, F, AOrderDate);
  }
  return AllHaveSupplier;
}

void TdmZAVSupplierOrderMain::CheckNotBeforeOrdered(TDateTime AOrdered, TDateTime ADate) const {
  // By the day: an order sent this morning may be confirmed for today.
  if (IsEmptyDate(AOrdered) || IsEmptyDate(ADate) || std::floor(ADate) >= std::floor(AOrdered)) return;
  // Example: an order at day 100.75 and a date of day 100.2 share day 100 and pass; day 99.9 is
  // refused, and both dates appear in the message. An empty date on either side always passes.
  throw EZAVException(siLang.Format("IDS_DATEBEFOREORDER", {FormatDate(ADate), FormatDate(AOrdered)}));
}

void TdmZAVSupplierOrderMain::CheckNotBeforeOrdered(const TQXCustomRecordSet& ARecordSet, int ARecNo, TDateTime ADate) const {
  CheckNotBeforeOrdered(ARecordSet.GetFloatValue(ARecNo, ARecordSet.GetFieldIndex("supplierordered")), ADate);
}

void TdmZAVSupplierOrderMain::SetOrderSupplierShipDate(TQXCustomRecordSet& ARecordSet, int, TDateTime AShipDate) {
  const int F = ARecordSet.GetFieldIndex("suppliershipdate");
  // All or none: a position ordered after the date stops the whole booking.
  for (int R : ARecordSet.GetSelectedRecNos()) CheckNotBeforeOrdered(ARecordSet, R, AShipDate);
  for (int R : ARecordSet.GetSelectedRecNos())
    if (!SameDate(ARecordSet.GetFloatValue(R, F), AShipDate)) ARecordSet.SetValue(R, F, AShipDate);
}

void TdmZAVSupplierOrderMain::SetOrderStateIsOrdered(TQXCustomRecordSet& AOrders, int AOrderRecNo, TQXCustomRecordSet& APositions) {
  const TDateTime Now = TClock::Now();
  // The order is stamped and stored before its positions.
  AOrders.ValueByName(AOrderRecNo, "supplierordered").SetAsFloat(Now);
  AOrders.SaveRecordNumber(AOrderRecNo);
  const int F = APositions.GetFieldIndex("supplierordered");
  for (int R = 0; R < APositions.GetRecordCount(); ++R) {
    // Positions already ordered keep their date; only empty ones get the same instant as the
    // order.
    if (!IsEmptyDate(APositions.GetFloatValue(R, F))) continue;
    APositions.BeginEventUpdate(); // the rule below runs once, after the row is stored
    APositions.SetValue(R, F, Now);
    APositions.EndEventUpdate();
    // Computed here explicitly, because event updates were held while the order date was set.
    ComputeExpectedShipDate(APositions, R);
    APositions.SaveRecordNumber(R);
    // Told only once the position is stored.
    ReportPosition(APositions, R);
  }
}

void TdmZAVSupplierOrderMain::SetOrderStateIsOrdered(const std::vector<DBID>& AOrderIDs) {
  if (AOrderIDs.empty()) return;
  TSortedIntegerList Ids;
  for (DBID Id : AOrderIDs) Ids.Add(Id);
  TQXRecordSet Orders(SupplierOrdersSchema);
  IdsOnly(Orders);
  // The ids go in as one list, so the orders are read in a single query; ids of missing orders are
  // simply not found.
  Orders.GetFilters().AddFilter("id", Ids.GetCommaText(), TFilterType::ftOneOf);
  Orders.Open();
  for (int R = 0; R < Orders.GetRecordCount(); ++R) {
    TQXRecordSet Positions(OrderArticlesSchema);
    IdsOnly(Positions);
    Positions.GetFilters().AddFilter("supplierorderid", Orders.GetDBIDByRecNo(R));
    Positions.SetOrder("id");
    Positions.Open();
    // Each order gets its own position query, ordered by id.
    SetOrderStateIsOrdered(Orders, R, Positions);
  }
}

void TdmZAVSupplierOrderMain::ComputeExpectedShipDate(TQXCustomRecordSet& ARecordSet, int ARecNo) {
  const TDateTime Ordered = ARecordSet.ValueByName(ARecNo, "supplierordered").GetAsFloat();
  TDateTime Expected = MinDateTime;
  if (!IsEmptyDate(Ordered)) {
    // Whole minutes, halves to even.
    const double Minutes = std::nearbyint(ARecordSet.ValueByName(ARecNo, "supplierexpectedshipdays").GetAsFloat() * 1440.0);
    // Example: 2.5 days are 3600 minutes, so an order at day 100.25 is expected on day 102.75;
    // without an order date, the expected date is cleared.
    Expected = Ordered + Minutes / 1440.0;
  }
  ARecordSet.ValueByName(ARecNo, "supplierexpectedshipdate").SetAsFloat(Expected);
}

void TdmZAVSupplierOrderMain::DoOrderArticlesFieldChanged(TQXCustomRecordSet& ASender, int ARecNo, int AFieldIndex, bool AUpdateOrder,
                                                         TQXCustomRecordSet* AOrderRS) {
  const std::string Name = ASender.GetFieldName(AFieldIndex);
  // The expected date is computed before the field test below, since it depends only on the order
  // date.
  if (SameText(Name, "supplierordered")) ComputeExpectedShipDate(ASender, ARecNo);
  if (!SameText(Name, "supplierordered") && !SameText(Name, "supplierconfirmedshipdate") && !SameText(Name, "suppliershipdate")) return;
  if (AUpdateOrder) {
    // The row is stored first so that ReadOrderDates, which reads from the database, sees the new
    // date.
    ASender.SaveRecordNumber(ARecNo);
    UpdateSupplierOrderDates(ASender.ValueByName(ARecNo, "supplierorderid", true).GetRealValue(), AOrderRS);
  }
  // The position is reported whether or not its order was updated.
  ReportPosition(ASender, ARecNo);
}

void TdmZAVSupplierOrderMain::ReportPosition(TQXCustomRecordSet& ARecordSet, int ARecNo) {
  auto Source = ReportingSource(ARecordSet.ValueByName(ARecNo, "articlesourceident").GetAsString());
  if (!Source) return;
  // Values are read raw, as ids rather than lookup texts.
  auto V = [&](const char* AName) { return ARecordSet.ValueByName(ARecNo, AName, true); };
  TArticleItemReport R;
  R.ArticleUID = V("articleuid").GetAsString();
  // The position's global id identifies it to the source; the delete notification passes the same
  // id to ItemDeleted.
  R.ItemUID = V("globalrecuid").GetAsString();
  R.Amount = V("orderamount").GetAsFloat();
  R.StartDate = V("supplierordered").GetAsFloat();
  // The source receives the confirmed date as the expected one, not the computed expected ship
  // date.
  R.ExpectedDate = V("supplierconfirmedshipdate").GetAsFloat();
  R.FinishDate = V("suppliershipdate").GetAsFloat();
  R.SourceIdent = V("sourceident").GetAsString();
  R.ItemIdent = V("itemident").GetAsString();
  R.PriceExcl = V("buypriceexcl").GetAsFloat();
  R.PriceIncl = V("buypriceincl").GetAsFloat();
  R.CurrencyID = V("currencyid").GetRealValue();
  R.TaxRateID = V("taxrateid").GetRealValue();
  R.StockPlaceID = V("stockplaceid").GetRealValue();
  Source->ItemReport(R);
}

TSupplierOrderDates TdmZAVSupplierOrderMain::ReadOrderDates(DBID AOrderID) {
  TSupplierOrderDates D;
  TQXRecordSet P(OrderArticlesSchema);
  P.SetFieldNames({"supplierordered", "supplierconfirmedshipdate", "suppliershipdate", "supplierexpectedshipdate"});
  P.GetFilters().AddFilter("supplierorderid", AOrderID);
  P.Open();
  // An order without positions gets all four dates empty.
  if (P.GetRecordCount() == 0) return D;
  TDateTime* Out[] = {&D.Ordered, &D.ConfirmedShipDate, &D.ShipDate, &D.ExpectedShipDate};
  // For each field, the latest date over all positions, but empty as soon as one position lacks
  // it. Example: order dates 10 and 12 give 12; 10 and empty give empty.
  for (int F = 0; F < 4; ++F) {
    const int I = P.GetFieldIndex(F == 3 ? "supplierexpectedshipdate" : DateFields[F]);
    TDateTime Latest = MinDateTime;
    bool Void = false;
    for (int R = 0; R < P.GetRecordCount() && !Void; ++R) {
      const TDateTime V = P.GetFloatValue(R, I);
      if (IsEmptyDate(V))
        Void = true;
      else
        Latest = std::max(Latest, V);
    }
    *Out[F] = Void ? MinDateTime : Latest;
  }
  return D;
}

void TdmZAVSupplierOrderMain::UpdateSupplierOrderDates(DBID AOrderID, TQXCustomRecordSet* AOrderRS) {
  // Positions on no order (0 or -1) have no order to update.
  if (AOrderID < 1) return;
  const auto D = ReadOrderDates(AOrderID);
  const int Row = AOrderRS ? AOrderRS->GetRecNoByDBID(AOrderID) : -1;
  // When the order row is loaded, the new dates, including the expected date, are set in that
  // record set only.
  if (Row >= 0) {
    AOrderRS->ValueByName(Row, "supplierordered").SetAsFloat(D.Ordered);
    AOrderRS->ValueByName(Row, "supplierconfirmedshipdate").SetAsFloat(D.ConfirmedShipDate);
    AOrderRS->ValueByName(Row, "suppliershipdate").SetAsFloat(D.ShipDate);
    AOrderRS->ValueByName(Row, "supplierexpectedshipdate").SetAsFloat(D.ExpectedShipDate);
    return;
  }
  // Otherwise the order row is updated directly in the database.
  TClientSQL U(SupplierOrdersSchema);
  U.GetFields().AddField("supplierordered", D.Ordered);
  U.GetFields().AddField("supplierconfirmedshipdate", D.ConfirmedShipDate);
  U.GetFields().AddField("suppliershipdate", D.ShipDate);
  // The expected date is left as it is on this path (the loaded order row gets it).
  U.GetFilters().AddFilter("id", AOrderID);
  U.ExecuteSQL();
}

void TdmZAVSupplierOrderMain::AddReminderFilterForOrderPostions(TClientSQLFilters& AFilters) {
  // Overdue means not delivered, and either confirmed for a time before now, or unconfirmed with
  // an expected date before now. Example: confirmed for yesterday and not delivered is overdue;
  // unconfirmed and expected tomorrow is not.
  const TDateTime Now = TClock::Now();
  AFilters.AddFilter("suppliershipdate", MinDateTime, TFilterType::ftLessEqual);
  AFilters.AddFilterGroup(TFilterParenthesis::fpOpen);
  AFilters.AddFilterGroup(TFilterParenthesis::fpOpen);
  AFilters.AddFilter("supplierconfirmedshipdate", MinDateTime, TFilterType::ftGreater);
  AFilters.AddFilter("supplierconfirmedshipdate", Now, TFilterType::ftLess);
  AFilters.AddFilterGroup(TFilterParenthesis::fpClose);
  AFilters.AddFilterGroup(TFilterParenthesis::fpOpen, TFilterLink::flOr);
  AFilters.AddFilter("supplierconfirmedshipdate", MinDateTime, TFilterType::ftLessEqual);
  AFilters.AddFilter("supplierexpectedshipdate", MinDateTime, TFilterType::ftGreater);
  AFilters.AddFilter("supplierexpectedshipdate", Now, TFilterType::ftLess);
  AFilters.AddFilterGroup(TFilterParenthesis::fpClose);
  AFilters.AddFilterGroup(TFilterParenthesis::fpClose);
}

// ---- start-up, deletions, search ----

void TdmZAVSupplierOrderMain::DetachOrphanPositions() {
  TQXRecordSet RS(OrderArticlesSchema);
  RS.SetFieldNames({"supplierorderid"});
  IdsOnly(RS);
  // Finds positions that point to an order id which no longer exists; they are set to -1, which
  // the open-position filters read as on no order.
  RS.GetFilters().AddFilter("supplierorderid", 0, TFilterType::ftGreater);
  RS.GetFilters().AddFilter("supplierorderid", TVariant(), TFilterType::ftNotInSubSelect).SubSelect(SupplierOrdersSchema, "id");
  RS.Open();
  if (RS.GetRecordCount() == 0) return;
  const int F = RS.GetFieldIndex("supplierorderid");
  for (int R = 0; R < RS.GetRecordCount(); ++R) RS.SetValue(R, F, -1);
  // All rows are saved in one call.
  RS.Save();
}

void TdmZAVSupplierOrderMain::DetachOrderPositions(const std::vector<DBID>& AOrderIDs) {
  TSortedIntegerList Ids;
  for (DBID Id : AOrderIDs) Ids.Add(Id);
  TClientSQL U(OrderArticlesSchema);
  // Detached positions count as open again and can go on a new order.
  U.GetFields().AddField("supplierorderid", -1);
  U.GetFilters().AddFilter("supplierorderid", Ids.GetCommaText(), TFilterType::ftOneOf);
  U.ExecuteSQL();
}

void TdmZAVSupplierOrderMain::QXSQLDeleteNotifyListenerExecute(TQXSQLDeleteNotifyListener*, TSQLDeleteNotifyEvent& AEvent) {
  const bool Orders = AEvent.IsSchema(SupplierOrdersSchema), Positions = AEvent.IsSchema(OrderArticlesSchema);
  if (!Orders && !Positions) return;
  // In phase 0, before the delete, the module asks to be called again afterwards; for positions it
  // also asks for the global id and source, which cannot be read once the rows are gone.
  if (AEvent.GetPhase() == 0) {
    AEvent.CallAgainAfterDelete();
    if (Positions) AEvent.RequestFields({"globalrecuid", "articlesourceident"});
    return;
  }
  // In the later phase, there is nothing to do when no rows were actually removed.
  if (!AEvent.HasDeletedRows()) return;
  if (Orders) {
    DetachOrderPositions(AEvent.GetDeletedIDs());
    return;
  }
  for (int R = 0; R < static_cast<int>(AEvent.GetDeletedIDs().size()); ++R) {
    const std::string UID = AEvent.GetDeletedValue(R, "globalrecuid").AsString();
    if (FOwnDeletions.count(UID)) continue; // withdrawn by its requester
    // Other deletions are reported to the position's article source, if that source takes item
    // reports.
    if (auto Source = ReportingSource(AEvent.GetDeletedValue(R, "articlesourceident").AsString())) Source->ItemDeleted(UID);
  }
}

void TdmZAVSupplierOrderMain::QXFilterHandlerClientGetSchemaSupported(TQXFilterHandlerClient*, int, const TDBSchema& ASchema, bool& IsSupported) {
  IsSupported = ASchema.GetName() == SupplierOrdersSchema || ASchema.GetName() == OrderArticlesSchema;
}

void TdmZAVSupplierOrderMain::QXFilterHandlerClientApplyFilter(TQXFilterHandlerClient*, int AItem, const TDBSchema& ASchema, TGlobalSearchContext& AContext) {
  // The text is searched for literally, anywhere in the field.
  const std::string V = AContext.GetSearchValue().AsString();
  auto& F = AContext.GetFilters();
  const bool OnOrders = ASchema.GetName() == SupplierOrdersSchema;
  // Item 0 is the order number search; on positions it matches through the order table.
  if (AItem == 0) {
    if (OnOrders) {
      F.AddFilter("orderno", V, TFilterType::ftLike).SetFullSearch(true);
    } else {
      F.AddFilter("supplierorderid", TVariant(), TFilterType::ftOneOf)
          .SubSelect(SupplierOrdersSchema, "id")
          .AddFilter("orderno", V, TFilterType::ftLike)
          .SetFullSearch(true);
    }
    return;
  }
  // Item 1 is the article search, which matches the article number, the supplier article number or
  // the name; on orders it takes those with at least one such position.
  if (AItem != 1) return;
  TClientSQLFilters* Target = &F;
  if (OnOrders) Target = &F.AddFilter("id", TVariant(), TFilterType::ftOneOf).SubSelect(OrderArticlesSchema, "supplierorderid");
  // The three alternatives are grouped, so their OR does not loosen filters that are already
  // present.
  Target->AddFilterGroup(TFilterParenthesis::fpOpen);
  Target->AddFilter("articleno", V, TFilterType::ftLike, TFilterLink::flOr).SetFullSearch(true);
  Target->AddFilter("supplierarticleno", V, TFilterType::ftLike, TFilterLink::flOr).SetFullSearch(true);
  Target->AddFilter("articlename", V, TFilterType::ftLike, TFilterLink::flOr).SetFullSearch(true);
  Target->AddFilterGroup(TFilterParenthesis::fpClose);
}

// ---- reports and sending ----

void TdmZAVSupplierOrderMain::ReportingPluginCustomFilter(TReportTemplateSource*, int ANumber, const std::string& AReportQuery,
                                                         TReportEngineData& AEngineData) {
  TReportQuery* Query = AEngineData.FindQuery(ANumber, AReportQuery);
  if (!Query) return;
  auto& F = Query->GetFilters();
  const auto& Vars = AEngineData.GetVariables();
  // The ActiveUser query of any report is limited to the current user.
  if (AReportQuery == "ActiveUser") F.AddFilter("id", TCurrentUser::GetUserID());
  if (ANumber != OrderReportNumber) return;
  // The orders printed: one by its id, or those a delivery covers; the positions follow them.
  const char* Field = AReportQuery == "SupplierOrder" ? "id" : AReportQuery == "SupplierOrderArticle" ? "supplierorderid" : nullptr;
  if (!Field) return;
  // SALESID holds a single order id as text; text that is not a whole number gives id 0.
  if (const auto* V = Vars.Find("SALESID")) {
    std::int64_t Id = 0;
    if (!TryStrToInt64(V->GetValue().AsString(), Id)) Id = 0;
    F.AddFilter(Field, Id);
  }
  // A delivery passes its content ids as a list, and an empty list adds no filter; both filters
  // can apply together.
  if (const auto* V = Vars.Find("DLV_CONTENT_IDLIST"))
    if (auto List = V->GetIntegerList(); List && List->GetList().Count() > 0) F.AddFilter(Field, List->GetCommaText(), TFilterType::ftOneOf);
}

std::vector<DBID> TdmZAVSupplierOrderMain::SendOrders(const std::vector<DBID>& AOrderIDs) {
  std::vector<DBID> Outbox;
  for (DBID Id : AOrderIDs) {
    TQXRecordSet O(SupplierOrdersSchema);
    IdsOnly(O);
    O.GetFilters().AddFilter("id", Id);
    O.Open();
    // Ids of missing orders are skipped.
    if (O.GetRecordCount() == 0) continue;
    const DBID Supplier = O.ValueByName(0, "supplierid", true).GetRealValue();
    // An order without a supplier stops the loop with an error; orders before it in the list stay
    // delivered and stamped.
    if (Supplier < 1) throw EZAVException(siLang.GetText("IDS_NOSUPP"));
    TSortedIntegerList Content;
    Content.Add(Id);
    // Each order is delivered on its own, with its id as the content and its supplier as the
    // recipient; the value Deliver returns is collected.
    Outbox.push_back(TCRMPlugin::GetPlugin()->Deliver(DeliverySourceID, Content, {Supplier},
                                                      "Lieferantenbestellung " + O.ValueByName(0, "orderno").GetAsString()));
    // The order is stamped as ordered only after the delivery call has returned.
    SetOrderStateIsOrdered(std::vector<DBID>{Id});
  }
  return Outbox;
}

ZAV_REGISTER_DATA_MODULE(TdmZAVSupplierOrderMain)

} // namespace Zavora

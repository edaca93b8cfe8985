/*
 * Builds the demo company of the host areas: currencies, tax rates, accounts and cost sites,
 * addresses, employees with users and working hours, articles with prices, and projects with
 * journal entries. Each step saves rows through TNewRow and stores their ids in the TDemoContext
 * under keys such as customer.1. Later steps fetch those ids with GetID, which throws for an
 * unknown key. CreateAreaDemoData therefore runs the steps in dependency order: employees need the
 * staff group made with the addresses, articles need the currency and accounting rows, and
 * projects and journal entries need customers and employees. At the end it logs counts per key
 * prefix.
 */
#include "areas/accounting/FibuPlugin.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/addresses/Users.h"
#include "areas/articles/ArticlePlugin.h"
#include "areas/crm/CRMPlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/demo/DemoData.h"
#include "areas/demo/DemoTexts.h"
#include "areas/projects/ProjectsPlugin.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"

#include <ostream>

namespace Zavora {

namespace {
// One new row, its values set one by one.
class TNewRow {
public:
  // Each TNewRow owns its own record set holding one new record, so a temporary can be filled by a
  // chain of Set calls and then saved.
  explicit TNewRow(const char* ASchema) : FRS(ASchema) {
    FRS.OpenEmpty();
    FRow = FRS.AddRecord();
  }
  // Returns itself so that calls can be chained; each value goes into the one record added by the
  // constructor.
  TNewRow& Set(const char* AName, const TVariant& AValue) {
    FRS.ValueByName(FRow, AName).SetAsVariant(AValue);
    return *this;
  }
  // Saves the record set and returns the id its record holds afterwards; callers either keep that
  // id in the context or drop it.
  DBID Save() {
    FRS.Save();
    return FRS.GetDBIDByRecNo(FRow);
  }

private:
  TQXRecordSet FRS;
  int FRow = -1;
};

// TDateTime counts days, so an hour count becomes a fraction of a day: Hours(8) is 1/3. It serves
// both as a time of day and as an offset added to dates.
TDateTime Hours(double AHours) { return AHours / 24.0; }

void Currencies(TDemoContext& C) {
  // The euro is the only currency marked local, with rate 1; the other rates are relative to it.
  C.SetID("currency.EUR",
          TNewRow(CurrenciesSchema).Set("code", "EUR").Set("name", "Euro").Set("symbol", "€").Set("rate", 1.0).Set("islocal", true).Save());
  // Only the franc has a cash step, 0.05.
  C.SetID("currency.CHF", TNewRow(CurrenciesSchema)
                              .Set("code", "CHF")
                              .Set("name", "Schweizer Franken")
                              .Set("symbol", "Fr.")
                              .Set("rate", 1.06)
                              .Set("cashrounding", 0.05)
                              .Save());
  C.SetID("currency.USD", TNewRow(CurrenciesSchema).Set("code", "USD").Set("name", "US-Dollar").Set("symbol", "$").Set("rate", 0.92).Save());
  // A second key for the same id, for procedures that want the local currency without knowing its
  // code.
  C.SetID("currency.local", C.GetID("currency.EUR"));
}

void Accounting(TDemoContext& C) {
  // Only the standard rate is marked as the default.
  C.SetID("vatrate.standard",
          TNewRow(VatRatesSchema).Set("code", "U19").Set("descr", "Umsatzsteuer 19 %").Set("percentage", 19.0).Set("isdefault", true).Save());
  C.SetID("vatrate.reduced", TNewRow(VatRatesSchema).Set("code", "U7").Set("descr", "Umsatzsteuer 7 %").Set("percentage", 7.0).Save());
  C.SetID("vatrate.exempt", TNewRow(VatRatesSchema).Set("code", "U0").Set("descr", "Steuerfrei (Ausland)").Set("percentage", 0.0).Save());
  C.SetID("account.8400", TNewRow(AccountsSchema).Set("accountnumber", "8400").Set("descr", "Erlöse 19 % USt").Save());
  C.SetID("account.8300", TNewRow(AccountsSchema).Set("accountnumber", "8300").Set("descr", "Erlöse 7 % USt").Save());
  C.SetID("account.8338", TNewRow(AccountsSchema).Set("accountnumber", "8338").Set("descr", "Erlöse Ausland steuerfrei").Save());
  C.SetID("costsite.100", TNewRow(CostSitesSchema).Set("code", "100").Set("descr", "Verwaltung").Save());
  C.SetID("costsite.200", TNewRow(CostSitesSchema).Set("code", "200").Set("descr", "Entwicklung").Save());
  C.SetID("costsite.300", TNewRow(CostSitesSchema).Set("code", "300").Set("descr", "Service").Save());
}

void Addresses(TDemoContext& C) {
  auto* A = TAddressesProPlugin::GetPlugin();
  C.SetID("group.customers", TNewRow(AddressGroupsSchema).Set("descr", "Kunden").Save());
  C.SetID("group.suppliers", TNewRow(AddressGroupsSchema).Set("descr", "Lieferanten").Save());
  C.SetID("group.staff", TNewRow(AddressGroupsSchema).Set("descr", "Mitarbeiter").Save());
  // These type rows carry the identifiers that SetAddressType assigns to the addresses below.
  TNewRow(AddressTypesSchema).Set("identifier", CustomerAddressType).Set("descr", "Kunde").Save();
  TNewRow(AddressTypesSchema).Set("identifier", SupplierAddressType).Set("descr", "Lieferant").Save();
  TNewRow(AddressTypesSchema).Set("identifier", EmployeeAddressType).Set("descr", "Mitarbeiter").Save();

  struct TCompany {
    const char *Name, *Street, *Zip, *City, *Country, *Mail, *Phone;
  };
  const TCompany Customers[] = {
      {"Bergmann Maschinenbau GmbH", "Industriestraße 12", "70565", "Stuttgart", "DE", "einkauf@bergmann-maschinenbau.example", "+49 711 480 12 0"},
      {"Weber & Söhne KG", "Marktplatz 7", "90403", "Nürnberg", "DE", "info@weber-soehne.example", "+49 911 22 41 70"},
      {"Nordlicht Logistik GmbH", "Hafenweg 3", "20457", "Hamburg", "DE", "it@nordlicht-logistik.example", "+49 40 300 88 5"},
      {"Hotel Alpenblick AG", "Seestrasse 45", "6006", "Luzern", "CH", "direktion@alpenblick.example", "+41 41 410 22 00"},
      {"Lakeside Software Inc.", "200 Lake Street", "IL 60601", "Chicago", "US", "purchasing@lakeside.example", "+1 312 555 0142"}};
  // N counts customers from 0. The customer number is formed before the increment and the key
  // after it, so the first customer gets K10001 and the key customer.1.
  int N = 0;
  for (const auto& Co : Customers) {
    DBID Id = TNewRow(AddressesSchema)
                  .Set("companyname", Co.Name)
                  .Set("street", Co.Street)
                  .Set("zip", Co.Zip)
                  .Set("city", Co.City)
                  .Set("country", Co.Country)
                  .Set("email", Co.Mail)
                  .Set("phone", Co.Phone)
                  .Set("snumber", "K" + std::to_string(10001 + N))
                  .Set("parentaddressgroupid", C.GetID("group.customers"))
                  .Save();
    // The address type is set only after saving, since the call needs the new id.
    A->SetAddressType(Id, CustomerAddressType, true);
    C.SetID("customer." + std::to_string(++N), Id);
  }
  // The supplier gets its own group and address type.
  DBID Supplier = TNewRow(AddressesSchema)
                      .Set("companyname", "Bürobedarf Schneider GmbH")
                      .Set("street", "Lindenallee 21")
                      .Set("zip", "50667")
                      .Set("city", "Köln")
                      .Set("country", "DE")
                      .Set("email", "bestellung@schneider-buero.example")
                      .Set("snumber", "L20001")
                      .Set("parentaddressgroupid", C.GetID("group.suppliers"))
                      .Save();
  A->SetAddressType(Supplier, SupplierAddressType, true);
  C.SetID("supplier.1", Supplier);
}

void Employees(TDemoContext& C) {
  struct TPerson {
    const char *User, *Name, *Surname, *Short, *Function;
    int Days; // working days from Monday
    // Hour of the day at which the afternoon slot ends.
    double EndAfternoon;
  };
  const TPerson Staff[] = {{"anna", "Anna", "Keller", "AK", "Projektleiterin", 5, 17},
                           {"ben", "Ben", "Hoffmann", "BH", "Softwareentwickler", 5, 17},
                           {"clara", "Clara", "Vogel", "CV", "Beraterin (Teilzeit)", 3, 16},
                           {"david", "David", "Schulz", "DS", "Support", 5, 17}};
  auto* A = TAddressesProPlugin::GetPlugin();
  int N = 0;
  // Captures N by reference, so the M numbers keep counting from M101 across every call, including
  // the one for the system user.
  auto AddEmployee = [&](const std::string& AUser, const TPerson& P) {
    DBID Id = TNewRow(AddressesSchema)
                  .Set("name", P.Name)
                  .Set("surname", P.Surname)
                  .Set("shortcut", P.Short)
                  .Set("function", P.Function)
                  .Set("snumber", "M" + std::to_string(101 + N++))
                  .Set("email", AUser + "@muster-informatik.example")
                  .Set("street", "Am Stadtpark 4")
                  .Set("zip", "80331")
                  .Set("city", "München")
                  .Set("country", "DE")
                  .Set("parentaddressgroupid", C.GetID("group.staff"))
                  .Save();
    A->SetAddressType(Id, EmployeeAddressType, true);
    // Each employee has its address id stored under employee.<user> and its user id under
    // user.<user>.
    C.SetID("employee." + AUser, Id);
    C.SetID("user." + AUser, TUsers::AddUser(AUser, Id));
    // Every working day gets two slots, 8 to 12 and 13 to the afternoon end. A three-day person
    // ending at 16 gets day codes 4 to 6 and six rows.
    for (int Day = 0; Day < P.Days; ++Day) {
      int Code = 4 + Day; // Monday is 4
      TNewRow(WorkTimeSlotsSchema).Set("addressid", Id).Set("daycode", Code).Set("starttime", Hours(8)).Set("endtime", Hours(12)).Save();
      TNewRow(WorkTimeSlotsSchema).Set("addressid", Id).Set("daycode", Code).Set("starttime", Hours(13)).Set("endtime", Hours(P.EndAfternoon)).Save();
    }
  };
  for (const auto& P : Staff) AddEmployee(P.User, P);
  // Whoever makes the demo can start the programs without --user.
  std::string Me = TCurrentUser::OperatingSystemUserName();
  TUserInfo Known;
  // The operating system user is added only when its name is known and no user of that name exists
  // yet. In that case it is also counted among the employees in the summary.
  if (!Me.empty() && !TUsers::FindUser(Me, Known)) AddEmployee(Me, {"", "System", "Administrator", "ADM", "Administration", 5, 17});
}

void Articles(TDemoContext& C) {
  C.SetID("unit.h", TNewRow(UnitsSchema).Set("name", "h").Set("descr", "Stunde").Save());
  C.SetID("unit.day", TNewRow(UnitsSchema).Set("name", "Tag").Set("descr", "Tag").Save());
  C.SetID("unit.pcs", TNewRow(UnitsSchema).Set("name", "Stk").Set("descr", "Stück").Save());
  C.SetID("unit.flat", TNewRow(UnitsSchema).Set("name", "Psch").Set("descr", "Pauschale").Save());
  C.SetID("articlegroup.services", TNewRow(ArticleGroupsSchema).Set("descr", "Dienstleistungen").Save());
  C.SetID("articlegroup.training", TNewRow(ArticleGroupsSchema).Set("descr", "Schulungen").Save());
  C.SetID("articlegroup.internal", TNewRow(ArticleGroupsSchema).Set("descr", "Interne Zeiten").Save());
  // Standard is the default sell price type; partner prices are added only where a list entry has
  // one.
  C.SetID("sellpricetype.standard", TNewRow(SellPriceTypesSchema).Set("descr", "Standard").Set("isdefault", true).Save());
  C.SetID("sellpricetype.partner", TNewRow(SellPriceTypesSchema).Set("descr", "Partner").Save());

  struct TArticle {
    const char *Nr, *Title;
    int Type;
    const char *Unit, *Vat, *Account, *CostSite, *Group;
    double Price, Partner, PriceCHF;
  };
  // Articles of type 9 get no prices and a timerecsellpricetypeid of 0; every other article points
  // to the standard price type.
  const TArticle List[] = {
      {"A-100", "Beratung", 7, "unit.h", "vatrate.standard", "account.8400", "costsite.300", "articlegroup.services", 145.00, 130.50, 150.00},
      {"A-110", "Softwareentwicklung", 7, "unit.h", "vatrate.standard", "account.8400", "costsite.200", "articlegroup.services", 125.00, 112.50, 0},
      {"A-120", "Support", 7, "unit.h", "vatrate.standard", "account.8400", "costsite.300", "articlegroup.services", 95.00, 0, 0},
      {"L-200", "Schulungstag", 8, "unit.day", "vatrate.standard", "account.8400", "costsite.300", "articlegroup.training", 1200.00, 1080.00,
       1250.00},
      {"L-210", "Reisekostenpauschale", 8, "unit.flat", "vatrate.standard", "account.8400", "costsite.100", "articlegroup.services", 85.00, 0, 0},
      {"L-220", "Schulungsunterlagen", 8, "unit.pcs", "vatrate.reduced", "account.8300", "costsite.300", "articlegroup.training", 39.90, 0, 0},
      {"P-900", "Arbeitszeit Büro", 9, "unit.h", "vatrate.exempt", "account.8338", "costsite.100", "articlegroup.internal", 0, 0, 0},
      {"P-910", "Homeoffice", 9, "unit.h", "vatrate.exempt", "account.8338", "costsite.100", "articlegroup.internal", 0, 0, 0},
      {"P-920", "Dienstreise", 9, "unit.h", "vatrate.exempt", "account.8338", "costsite.100", "articlegroup.internal", 0, 0, 0}};
  const DBID Standard = C.GetID("sellpricetype.standard"), Partner = C.GetID("sellpricetype.partner");
  const DBID Eur = C.GetID("currency.EUR"), Chf = C.GetID("currency.CHF");
  for (const auto& A : List) {
    DBID Id = TNewRow(ArticlesSchema)
                  .Set("articlenr", A.Nr)
                  .Set("title", A.Title)
                  .Set("articletype", A.Type)
                  .Set("unitid", C.GetID(A.Unit))
                  .Set("vatrateid", C.GetID(A.Vat))
                  .Set("fibuaccountid", C.GetID(A.Account))
                  .Set("costsiteid", C.GetID(A.CostSite))
                  .Set("groupid", C.GetID(A.Group))
                  .Set("timerecsellpricetypeid", A.Type == 9 ? TVariant(0) : TVariant(Standard))
                  .Save();
    C.SetID(std::string("article.") + A.Nr, Id);
    // Type 9 articles stop here, after they have been saved and keyed.
    if (A.Type == 9) continue;
    // The standard euro price is written for every priced article. Partner and franc prices are
    // written only when their column is above 0, so A-120 gets only one price from the list.
    TNewRow(ArticlePricesSchema).Set("articleid", Id).Set("sellpricetypeid", Standard).Set("currencyid", Eur).Set("netprice", A.Price).Save();
    if (A.Partner > 0)
      TNewRow(ArticlePricesSchema).Set("articleid", Id).Set("sellpricetypeid", Partner).Set("currencyid", Eur).Set("netprice", A.Partner).Save();
    if (A.PriceCHF > 0)
      TNewRow(ArticlePricesSchema).Set("articleid", Id).Set("sellpricetypeid", Standard).Set("currencyid", Chf).Set("netprice", A.PriceCHF).Save();
  }
  // Support in larger amounts costs less.
  TNewRow(ArticlePricesSchema)
      .Set("articleid", C.GetID("article.A-120"))
      .Set("sellpricetypeid", Standard)
      .Set("currencyid", Eur)
      .Set("quantityfrom", 10.0)
      .Set("netprice", 89.00)
      .Save();
}

void ProjectsAndJournal(TDemoContext& C) {
  // All dates below are computed from the context's today, so the demo data lies around the day it
  // is made.
  const TDateTime Today = C.GetToday();
  struct TProject {
    const char *Nr, *Title, *Customer;
    int StartDaysAgo, State;
  };
  const TProject Projects[] = {{"P-2026-001", "ERP-Einführung", "customer.1", 120, 1},
                               {"P-2026-002", "Relaunch Webshop", "customer.2", 45, 1},
                               {"P-2026-003", "Gäste-App", "customer.4", 20, 0},
                               {"P-2025-014", "Lagerverwaltung Schnittstelle", "customer.3", 300, 2}};
  for (const auto& P : Projects) {
    // Only state 2 gets an end date, 30 days before today; the other states get MinDateTime.
    DBID Id = TNewRow(ProjectsSchema)
                  .Set("projectnumber", P.Nr)
                  .Set("title", P.Title)
                  .Set("customerid", C.GetID(P.Customer))
                  .Set("managerid", C.GetID("employee.anna"))
                  .Set("startdate", Today - P.StartDaysAgo)
                  .Set("enddate", P.State == 2 ? TVariant(Today - 30) : TVariant(MinDateTime))
                  .Set("state", P.State)
                  .Save();
    C.SetID(std::string("project.") + P.Nr, Id);
  }
  struct TEntry {
    const char *Customer, *Employee, *Project, *Subject, *Descr;
    int DaysAgo;
    double Hour;
  };
  // DaysAgo and Hour give the moment of each entry: 6 and 11 place it six days ago at 11:00.
  const TEntry Journal[] = {
      {"customer.1", "employee.anna", "project.P-2026-001", "Kick-off ERP-Einführung", "Projektziele, Zeitplan und Ansprechpartner abgestimmt.", 110,
       10},
      {"customer.1", "employee.ben", "project.P-2026-001", "Datenübernahme Artikelstamm", "Testimport mit 2.400 Artikeln, Fehlerliste an Kunden.", 30,
       14},
      {"customer.2", "employee.clara", "project.P-2026-002", "Workshop Shop-Struktur", "Kategorien und Filter des neuen Shops besprochen.", 40, 9},
      {"customer.3", "employee.david", "", "Telefonat Störung Scanner", "Scanner im Lager 2 meldet Zeitüberschreitung; Treiber aktualisiert.", 6, 11},
      {"customer.4", "employee.anna", "project.P-2026-003", "Angebot Gäste-App", "Angebot über Konzept und Prototyp versendet.", 18, 15},
      {"customer.5", "employee.ben", "", "Anfrage Schnittstelle", "Kunde fragt nach REST-Schnittstelle für Auftragsdaten.", 2, 16}};
  int N = 0;
  for (const auto& J : Journal) {
    // An empty project text gives project id 0; the test checks the first character, not the
    // pointer.
    DBID Id = TNewRow(JournalSchema)
                  .Set("ownerid", C.GetID(J.Customer))
                  .Set("employeid", C.GetID(J.Employee))
                  .Set("projectid", *J.Project ? C.GetID(J.Project) : DBID{0})
                  .Set("actiondate", Today - J.DaysAgo + Hours(J.Hour))
                  .Set("subject", J.Subject)
                  .Set("descr", J.Descr)
                  .Save();
    // The keys run from journal.1 onwards in list order.
    C.SetID("journal." + std::to_string(++N), Id);
  }
}
} // namespace

void CreateAreaDemoData(TDemoContext& AContext) {
  // The order matters, because each step reads ids that earlier steps stored.
  Currencies(AContext);
  Accounting(AContext);
  Addresses(AContext);
  Employees(AContext);
  Articles(AContext);
  ProjectsAndJournal(AContext);
  // Counts the keys under a prefix, so when the system user was added, the employee count is 5
  // instead of 4.
  auto Count = [&](const char* APrefix) { return std::to_string(AContext.GetIDs(APrefix).size()); };
  // The five counts fill the summary text's placeholders in this order.
  AContext.Log() << "  " << DemoText("IDS_DemoAreasSummary", {Count("customer."), Count("employee."), Count("article."), Count("project."), Count("journal.")})
                 << std::endl;
}

} // namespace Zavora

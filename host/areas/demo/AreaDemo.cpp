#include "areas/accounting/FibuPlugin.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/addresses/Users.h"
#include "areas/articles/ArticlePlugin.h"
#include "areas/crm/CRMPlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/demo/DemoData.h"
#include "areas/projects/ProjectsPlugin.h"
#include "core/base/Lists.h"
#include "core/data/QXRecordSet.h"

#include <initializer_list>
#include <ostream>
#include <utility>

namespace Zavora {

namespace {
using TValues = std::initializer_list<std::pair<const char*, TVariant>>;

DBID AddRow(const char* ASchema, TValues AValues) {
  TQXRecordSet RS(ASchema);
  RS.OpenEmpty();
  int Row = RS.AddRecord();
  for (const auto& [Name, Value] : AValues) RS.ValueByName(Row, Name).SetAsVariant(Value);
  RS.Save();
  return RS.GetDBIDByRecNo(Row);
}

TDateTime Hours(double AHours) { return AHours / 24.0; }

void Currencies(TDemoContext& C) {
  C.SetID("currency.EUR", AddRow(CurrenciesSchema, {{"code", "EUR"}, {"name", "Euro"}, {"symbol", "€"}, {"rate", 1.0}, {"islocal", true}}));
  C.SetID("currency.CHF", AddRow(CurrenciesSchema, {{"code", "CHF"}, {"name", "Schweizer Franken"}, {"symbol", "Fr."}, {"rate", 1.06},
                                                    {"cashrounding", 0.05}}));
  C.SetID("currency.USD", AddRow(CurrenciesSchema, {{"code", "USD"}, {"name", "US-Dollar"}, {"symbol", "$"}, {"rate", 0.92}}));
  C.SetID("currency.local", C.GetID("currency.EUR"));
}

void Accounting(TDemoContext& C) {
  C.SetID("vatrate.standard", AddRow(VatRatesSchema, {{"code", "U19"}, {"descr", "Umsatzsteuer 19 %"}, {"percentage", 19.0}, {"isdefault", true}}));
  C.SetID("vatrate.reduced", AddRow(VatRatesSchema, {{"code", "U7"}, {"descr", "Umsatzsteuer 7 %"}, {"percentage", 7.0}}));
  C.SetID("vatrate.exempt", AddRow(VatRatesSchema, {{"code", "U0"}, {"descr", "Steuerfrei (Ausland)"}, {"percentage", 0.0}}));
  C.SetID("account.8400", AddRow(AccountsSchema, {{"accountnumber", "8400"}, {"descr", "Erlöse 19 % USt"}}));
  C.SetID("account.8300", AddRow(AccountsSchema, {{"accountnumber", "8300"}, {"descr", "Erlöse 7 % USt"}}));
  C.SetID("account.8338", AddRow(AccountsSchema, {{"accountnumber", "8338"}, {"descr", "Erlöse Ausland steuerfrei"}}));
  C.SetID("costsite.100", AddRow(CostSitesSchema, {{"code", "100"}, {"descr", "Verwaltung"}}));
  C.SetID("costsite.200", AddRow(CostSitesSchema, {{"code", "200"}, {"descr", "Entwicklung"}}));
  C.SetID("costsite.300", AddRow(CostSitesSchema, {{"code", "300"}, {"descr", "Service"}}));
}

void Addresses(TDemoContext& C) {
  auto* A = TAddressesProPlugin::GetPlugin();
  C.SetID("group.customers", AddRow(AddressGroupsSchema, {{"descr", "Kunden"}}));
  C.SetID("group.suppliers", AddRow(AddressGroupsSchema, {{"descr", "Lieferanten"}}));
  C.SetID("group.staff", AddRow(AddressGroupsSchema, {{"descr", "Mitarbeiter"}}));
  AddRow(AddressTypesSchema, {{"identifier", CustomerAddressType}, {"descr", "Kunde"}});
  AddRow(AddressTypesSchema, {{"identifier", SupplierAddressType}, {"descr", "Lieferant"}});
  AddRow(AddressTypesSchema, {{"identifier", EmployeeAddressType}, {"descr", "Mitarbeiter"}});

  struct TCompany {
    const char *Name, *Street, *Zip, *City, *Country, *Mail, *Phone;
  };
  const TCompany Customers[] = {
      {"Bergmann Maschinenbau GmbH", "Industriestraße 12", "70565", "Stuttgart", "DE", "einkauf@bergmann-maschinenbau.example", "+49 711 480 12 0"},
      {"Weber & Söhne KG", "Marktplatz 7", "90403", "Nürnberg", "DE", "info@weber-soehne.example", "+49 911 22 41 70"},
      {"Nordlicht Logistik GmbH", "Hafenweg 3", "20457", "Hamburg", "DE", "it@nordlicht-logistik.example", "+49 40 300 88 5"},
      {"Hotel Alpenblick AG", "Seestrasse 45", "6006", "Luzern", "CH", "direktion@alpenblick.example", "+41 41 410 22 00"},
      {"Lakeside Software Inc.", "200 Lake Street", "IL 60601", "Chicago", "US", "purchasing@lakeside.example", "+1 312 555 0142"}};
  int N = 0;
  for (const auto& Co : Customers) {
    DBID Id = AddRow(AddressesSchema, {{"companyname", Co.Name}, {"street", Co.Street}, {"zip", Co.Zip}, {"city", Co.City},
                                       {"country", Co.Country}, {"email", Co.Mail}, {"phone", Co.Phone},
                                       {"snumber", "K" + std::to_string(10001 + N)}, {"parentaddressgroupid", C.GetID("group.customers")}});
    A->SetAddressType(Id, CustomerAddressType, true);
    C.SetID("customer." + std::to_string(++N), Id);
  }
  DBID Supplier = AddRow(AddressesSchema, {{"companyname", "Bürobedarf Schneider GmbH"}, {"street", "Lindenallee 21"}, {"zip", "50667"},
                                           {"city", "Köln"}, {"country", "DE"}, {"email", "bestellung@schneider-buero.example"},
                                           {"snumber", "L20001"}, {"parentaddressgroupid", C.GetID("group.suppliers")}});
  A->SetAddressType(Supplier, SupplierAddressType, true);
  C.SetID("supplier.1", Supplier);
}

void Employees(TDemoContext& C) {
  struct TPerson {
    const char *User, *Name, *Surname, *Short, *Function;
    int Days; // working days from Monday
    double EndAfternoon;
  };
  const TPerson Staff[] = {{"anna", "Anna", "Keller", "AK", "Projektleiterin", 5, 17},
                           {"ben", "Ben", "Hoffmann", "BH", "Softwareentwickler", 5, 17},
                           {"clara", "Clara", "Vogel", "CV", "Beraterin (Teilzeit)", 3, 16},
                           {"david", "David", "Schulz", "DS", "Support", 5, 17}};
  auto* A = TAddressesProPlugin::GetPlugin();
  int N = 0;
  auto AddEmployee = [&](const std::string& AUser, const TPerson& P) {
    DBID Id = AddRow(AddressesSchema, {{"name", P.Name}, {"surname", P.Surname}, {"shortcut", P.Short}, {"function", P.Function},
                                       {"snumber", "M" + std::to_string(101 + N++)}, {"email", AUser + "@muster-informatik.example"},
                                       {"street", "Am Stadtpark 4"}, {"zip", "80331"}, {"city", "München"}, {"country", "DE"},
                                       {"parentaddressgroupid", C.GetID("group.staff")}});
    A->SetAddressType(Id, EmployeeAddressType, true);
    C.SetID("employee." + AUser, Id);
    C.SetID("user." + AUser, TUsers::AddUser(AUser, Id));
    for (int Day = 0; Day < P.Days; ++Day) {
      int Code = 4 + Day; // Monday is 4
      AddRow(WorkTimeSlotsSchema, {{"addressid", Id}, {"daycode", Code}, {"starttime", Hours(8)}, {"endtime", Hours(12)}});
      AddRow(WorkTimeSlotsSchema, {{"addressid", Id}, {"daycode", Code}, {"starttime", Hours(13)}, {"endtime", Hours(P.EndAfternoon)}});
    }
  };
  for (const auto& P : Staff) AddEmployee(P.User, P);
  // Whoever makes the demo can start the programs without --user.
  std::string Me = TCurrentUser::OperatingSystemUserName();
  TUserInfo Known;
  if (!Me.empty() && !TUsers::FindUser(Me, Known)) AddEmployee(Me, {"", "System", "Administrator", "ADM", "Administration", 5, 17});
}

void Articles(TDemoContext& C) {
  C.SetID("unit.h", AddRow(UnitsSchema, {{"name", "h"}, {"descr", "Stunde"}}));
  C.SetID("unit.day", AddRow(UnitsSchema, {{"name", "Tag"}, {"descr", "Tag"}}));
  C.SetID("unit.pcs", AddRow(UnitsSchema, {{"name", "Stk"}, {"descr", "Stück"}}));
  C.SetID("unit.flat", AddRow(UnitsSchema, {{"name", "Psch"}, {"descr", "Pauschale"}}));
  C.SetID("articlegroup.services", AddRow(ArticleGroupsSchema, {{"descr", "Dienstleistungen"}}));
  C.SetID("articlegroup.training", AddRow(ArticleGroupsSchema, {{"descr", "Schulungen"}}));
  C.SetID("articlegroup.internal", AddRow(ArticleGroupsSchema, {{"descr", "Interne Zeiten"}}));
  C.SetID("sellpricetype.standard", AddRow(SellPriceTypesSchema, {{"descr", "Standard"}, {"isdefault", true}}));
  C.SetID("sellpricetype.partner", AddRow(SellPriceTypesSchema, {{"descr", "Partner"}}));

  struct TArticle {
    const char *Nr, *Title;
    int Type;
    const char *Unit, *Vat, *Account, *CostSite, *Group;
    double Price, Partner, PriceCHF;
  };
  const TArticle List[] = {
      {"A-100", "Beratung", 7, "unit.h", "vatrate.standard", "account.8400", "costsite.300", "articlegroup.services", 145.00, 130.50, 150.00},
      {"A-110", "Softwareentwicklung", 7, "unit.h", "vatrate.standard", "account.8400", "costsite.200", "articlegroup.services", 125.00, 112.50, 0},
      {"A-120", "Support", 7, "unit.h", "vatrate.standard", "account.8400", "costsite.300", "articlegroup.services", 95.00, 0, 0},
      {"L-200", "Schulungstag", 8, "unit.day", "vatrate.standard", "account.8400", "costsite.300", "articlegroup.training", 1200.00, 1080.00, 1250.00},
      {"L-210", "Reisekostenpauschale", 8, "unit.flat", "vatrate.standard", "account.8400", "costsite.100", "articlegroup.services", 85.00, 0, 0},
      {"L-220", "Schulungsunterlagen", 8, "unit.pcs", "vatrate.reduced", "account.8300", "costsite.300", "articlegroup.training", 39.90, 0, 0},
      {"P-900", "Arbeitszeit Büro", 9, "unit.h", "vatrate.exempt", "account.8338", "costsite.100", "articlegroup.internal", 0, 0, 0},
      {"P-910", "Homeoffice", 9, "unit.h", "vatrate.exempt", "account.8338", "costsite.100", "articlegroup.internal", 0, 0, 0},
      {"P-920", "Dienstreise", 9, "unit.h", "vatrate.exempt", "account.8338", "costsite.100", "articlegroup.internal", 0, 0, 0}};
  const DBID Standard = C.GetID("sellpricetype.standard"), Partner = C.GetID("sellpricetype.partner");
  const DBID Eur = C.GetID("currency.EUR"), Chf = C.GetID("currency.CHF");
  for (const auto& A : List) {
    DBID Id = AddRow(ArticlesSchema, {{"articlenr", A.Nr}, {"title", A.Title}, {"articletype", A.Type}, {"unitid", C.GetID(A.Unit)},
                                      {"vatrateid", C.GetID(A.Vat)}, {"fibuaccountid", C.GetID(A.Account)}, {"costsiteid", C.GetID(A.CostSite)},
                                      {"groupid", C.GetID(A.Group)}, {"timerecsellpricetypeid", A.Type == 9 ? TVariant(0) : TVariant(Standard)}});
    C.SetID(std::string("article.") + A.Nr, Id);
    if (A.Type == 9) continue;
    AddRow(ArticlePricesSchema, {{"articleid", Id}, {"sellpricetypeid", Standard}, {"currencyid", Eur}, {"netprice", A.Price}});
    if (A.Partner > 0) AddRow(ArticlePricesSchema, {{"articleid", Id}, {"sellpricetypeid", Partner}, {"currencyid", Eur}, {"netprice", A.Partner}});
    if (A.PriceCHF > 0) AddRow(ArticlePricesSchema, {{"articleid", Id}, {"sellpricetypeid", Standard}, {"currencyid", Chf}, {"netprice", A.PriceCHF}});
  }
  // Support in larger amounts costs less.
  AddRow(ArticlePricesSchema, {{"articleid", C.GetID("article.A-120")}, {"sellpricetypeid", Standard}, {"currencyid", Eur}, {"quantityfrom", 10.0},
                               {"netprice", 89.00}});
}

void ProjectsAndJournal(TDemoContext& C) {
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
    DBID Id = AddRow(ProjectsSchema, {{"projectnumber", P.Nr}, {"title", P.Title}, {"customerid", C.GetID(P.Customer)},
                                      {"managerid", C.GetID("employee.anna")}, {"startdate", Today - P.StartDaysAgo},
                                      {"enddate", P.State == 2 ? TVariant(Today - 30) : TVariant(MinDateTime)}, {"state", P.State}});
    C.SetID(std::string("project.") + P.Nr, Id);
  }
  struct TEntry {
    const char *Customer, *Employee, *Project, *Subject, *Descr;
    int DaysAgo;
    double Hour;
  };
  const TEntry Journal[] = {
      {"customer.1", "employee.anna", "project.P-2026-001", "Kick-off ERP-Einführung", "Projektziele, Zeitplan und Ansprechpartner abgestimmt.", 110, 10},
      {"customer.1", "employee.ben", "project.P-2026-001", "Datenübernahme Artikelstamm", "Testimport mit 2.400 Artikeln, Fehlerliste an Kunden.", 30, 14},
      {"customer.2", "employee.clara", "project.P-2026-002", "Workshop Shop-Struktur", "Kategorien und Filter des neuen Shops besprochen.", 40, 9},
      {"customer.3", "employee.david", "", "Telefonat Störung Scanner", "Scanner im Lager 2 meldet Zeitüberschreitung; Treiber aktualisiert.", 6, 11},
      {"customer.4", "employee.anna", "project.P-2026-003", "Angebot Gäste-App", "Angebot über Konzept und Prototyp versendet.", 18, 15},
      {"customer.5", "employee.ben", "", "Anfrage Schnittstelle", "Kunde fragt nach REST-Schnittstelle für Auftragsdaten.", 2, 16}};
  int N = 0;
  for (const auto& J : Journal) {
    DBID Id = AddRow(JournalSchema, {{"ownerid", C.GetID(J.Customer)}, {"employeid", C.GetID(J.Employee)},
                                     {"projectid", *J.Project ? C.GetID(J.Project) : DBID{0}}, {"actiondate", Today - J.DaysAgo + Hours(J.Hour)},
                                     {"subject", J.Subject}, {"descr", J.Descr}});
    C.SetID("journal." + std::to_string(++N), Id);
  }
}
} // namespace

void CreateAreaDemoData(TDemoContext& AContext) {
  Currencies(AContext);
  Accounting(AContext);
  Addresses(AContext);
  Employees(AContext);
  Articles(AContext);
  ProjectsAndJournal(AContext);
  AContext.Log() << "  " << AContext.GetIDs("customer.").size() << " customers, " << AContext.GetIDs("employee.").size() << " employees, "
                 << AContext.GetIDs("article.").size() << " articles, " << AContext.GetIDs("project.").size() << " projects, "
                 << AContext.GetIDs("journal.").size() << " journal entries" << std::endl;
}

} // namespace Zavora

/*
 * Declares the module's two tables in a field schema registry: supplier orders and their
 * positions, with captions, references to address, currency, stock place and tax rate tables,
 * display fields, default order and indexes. Dates adds the same four supplier date fields to both
 * tables, since an order's dates are rolled up from its positions' dates. A static initializer
 * registers both tables in the global registry as soon as the library is loaded.
 */
#include "_SupplierOrderSchemas.h"

#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"

namespace Zavora {

namespace {
// Short names for the field types, used only in this file.
constexpr auto R = TFieldType::ftReference;
constexpr auto F = TFieldType::ftFloat;
constexpr auto C = TFieldType::ftCurrency;
constexpr auto D = TFieldType::ftDateTime;
constexpr auto S = TFieldType::ftString;

void Dates(TDBSchema& T) {
  T.AddField("supplierordered", D).Caption("Bestellt am");
  T.AddField("supplierconfirmedshipdate", D).Caption("Lieferdatum bestätigt");
  T.AddField("suppliershipdate", D).Caption("Geliefert am");
  T.AddField("supplierexpectedshipdate", D).Caption("Lieferdatum erwartet");
}
} // namespace

void RegisterSupplierOrderSchemas(TDBFieldSchema& ARegistry) {
  // Registration runs more than once, at load and from the data module; an existing orders table
  // is taken to mean that both tables are already there.
  if (ARegistry.GetSchemaByName(SupplierOrdersSchema)) return;
  auto& O = ARegistry.AddSchema(SupplierOrdersSchema);
  O.SetCaption("Lieferantenbestellungen");
  O.AddField("orderno", S).Caption("Bestellnummer");
  O.AddField("supplierid", R).Reference("adrpro_addresses_det", "name").Caption("Lieferant");
  O.AddField("currencyid", R).Reference("currency_currencies", "code").Caption("Währung");
  Dates(O);
  O.SetDisplayFields({"orderno"});
  O.SetDefaultOrder("creadate desc");
  // Open orders are looked up by supplier whenever positions are put on orders.
  O.AddIndex({"supplierid", "supplierordered"});
  O.AddIndex({"orderno"});

  auto& P = ARegistry.AddSchema(OrderArticlesSchema);
  P.SetCaption("Bestellliste");
  // 0 marks a position on no order; queries for open positions test for values not above 0.
  P.AddField("supplierorderid", R).Reference(SupplierOrdersSchema, "orderno").Default(0).Caption("Bestellung");
  P.AddField("articleuid", S);
  P.AddField("articlesourceident", S).Caption("Herkunft");
  P.AddField("articleno", S).Caption("Artikelnummer");
  P.AddField("articlename", S).Caption("Artikel");
  P.AddField("orderamount", F).Caption("Menge");
  P.AddField("stockplaceid", R).Reference("article_stockplaces", "descr").Default(0).Caption("Lagerplatz");
  P.AddField("taxrateid", R).Reference("fibu_vatrates", "descr").Caption("UST-Satz");
  P.AddField("sourceident", S);
  P.AddField("itemident", S);
  P.AddField("supplierid", R).Reference("adrpro_addresses_det", "name").Caption("Lieferant");
  P.AddField("supplierarticleno", S).Caption("Artikelnummer Lieferant");
  P.AddField("supplierexpectedshipdays", F).Caption("Lieferzeit (Tage)");
  P.AddField("buypriceexcl", C).Caption("Einkaufspreis exkl. UST");
  P.AddField("buypriceincl", C).Caption("Einkaufspreis inkl. UST");
  P.AddField("currencyid", R).Reference("currency_currencies", "code").Caption("Währung");
  Dates(P);
  P.SetDisplayFields({"articleno", "articlename"});
  P.SetDefaultOrder("creadate desc");
  P.AddIndex({"supplierorderid"});
  // These two indexes match the lookups for requested positions: by item and source ident, or by
  // article and article source for collective requests.
  P.AddIndex({"itemident", "sourceident"});
  P.AddIndex({"articleuid", "articlesourceident"});
}

namespace {
// Declared as soon as the library is mapped.
const bool Declared = [] {
  RegisterSupplierOrderSchemas(TDBFieldSchema::Global());
  return true;
}();
} // namespace

} // namespace Zavora

/*
 * Gathers the table declarations of every host area into one registry and lists the areas' schema
 * names. RegisterAreaSchemas hands the same registry to each area's Declare function in turn. Each
 * of those returns early once its tables are there, so repeated calls add nothing. The static
 * registrar passes RegisterAreaSchemas to the host's schema registration when the library is
 * loaded.
 */
#include "areas/AreaTables.h"
#include "areas/accounting/FibuPlugin.h"
#include "areas/addresses/AddressesPlugin.h"
#include "areas/addresses/Users.h"
#include "areas/articles/ArticlePlugin.h"
#include "areas/crm/CRMPlugin.h"
#include "areas/currencies/CurrenciesPlugin.h"
#include "areas/projects/ProjectsPlugin.h"
#include "areas/sales/SalesPlugin.h"
#include "areas/stock/ArticleStock.h"
#include "areas/registrations/NumberCircles.h"
#include "areas/registrations/XMLImport.h"
#include "core/schema/DBSchema.h"
#include "core/schema/HostSchemas.h"

namespace Zavora {

// Referenced tables are declared ahead of the tables that refer to them. For example, addresses
// come before users and currencies and accounting before articles, whose fields reference them.
void RegisterAreaSchemas(TDBFieldSchema& ARegistry) {
  DeclareCurrencySchemas(ARegistry);
  DeclareAccountingSchemas(ARegistry);
  DeclareAddressSchemas(ARegistry);
  DeclareUserSchemas(ARegistry);
  DeclareArticleSchemas(ARegistry);
  DeclareProjectSchemas(ARegistry);
  DeclareCRMSchemas(ARegistry);
  DeclareNumberCircleSchemas(ARegistry);
  DeclareXMLImportSchemas(ARegistry);
  DeclareSalesSchemas(ARegistry);
  DeclareStockSchemas(ARegistry);
}

// This list is kept in step with the Declare functions by hand. Nothing here reads it back from
// the registry, so a new table must be added both here and in its area's Declare function.
std::vector<std::string> AreaSchemaNames() {
  return {CurrenciesSchema,      VatRatesSchema,         AccountsSchema,       CostSitesSchema,       AddressGroupsSchema,
          AddressesSchema,       AddressTypesSchema,     AddressTypeLinksSchema, UsersSchema,         UnitsSchema,
          ArticleGroupsSchema,   SellPriceTypesSchema,   ArticlesSchema,       ArticlePricesSchema,   ProjectsSchema,
          JournalSchema,         WorkTimeSlotsSchema,    DeliveryOutboxSchema, DeliveryRecipientsSchema, NumberCirclesSchema,
          XMLImportLinksSchema,  BuyPriceTypesSchema,    BuyPricesSchema,      StockPlacesSchema,     StockInventorySchema,
          StockStoragesSchema,   StockBookingsSchema,    ItemReportsSchema};
}

namespace {
// Every program that loads this library declares the areas' tables with the host's.
const THostSchemaRegistrar GRegistrar(RegisterAreaSchemas);
} // namespace

} // namespace Zavora

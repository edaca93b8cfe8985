#pragma once
#include <string>

namespace Zavora {

class TdmZAVSupplierOrderMain;
class TDemoContext;

// Suppliers on the demo articles' buy prices and supplier orders in every state.
void CreateSupplierOrderDemoData(TdmZAVSupplierOrderMain& ADM, TDemoContext& AContext);

// The demo part's caption in the output language.
std::string SupplierOrderDemoCaption();

} // namespace Zavora

#pragma once

namespace Zavora {

class TdmZAVSupplierOrderMain;
class TDemoContext;

// Suppliers on the demo articles' buy prices and supplier orders in every state.
void CreateSupplierOrderDemoData(TdmZAVSupplierOrderMain& ADM, TDemoContext& AContext);

} // namespace Zavora

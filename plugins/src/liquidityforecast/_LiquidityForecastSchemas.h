#pragma once

namespace Zavora {

class TDBFieldSchema;

// The module's tables: calculation types, forecast types, forecast states and forecast rows.
void RegisterLiquidityForecastSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora

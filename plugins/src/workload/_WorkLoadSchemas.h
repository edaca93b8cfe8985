#pragma once

namespace Zavora {

class TDBFieldSchema;

// The workload tables, and what the module keeps on the rows of its sources
// (the calculation types a project names, whether its workload is current).
void RegisterWorkLoadSchemas(TDBFieldSchema& ARegistry);

} // namespace Zavora

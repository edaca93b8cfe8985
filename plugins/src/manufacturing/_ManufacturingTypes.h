#pragma once
#include "stock/ArticleStock.h"

namespace Zavora {

// Supplier state of job material, summarised per step and job (the lowest state of the
// material that needs supplying counts).
enum TArticleSupplierOrderState : int { ssosIrrelevant = 0, ssosOrderPending = 1, ssosOrdered = 2, ssosShipDateConfirmed = 3, ssosShiped = 4 };

enum TJobFunctionType : int { jfNone = 0, jfReCreateJob = 1, jfStartJob = 2, jfFinishCurrentStep = 3, jfStartStepTime = 4, jfFinishStepTime = 5 };

// The module's stock notifier and the employee address type.
inline constexpr const char* ManufacturingStockNotifierIdent = "{3A2329EB-C1E2-4506-AEDE-EDEAAF6A9DE3}";

} // namespace Zavora

#pragma once
// The interfaces through which other areas of the host reach workload planning:
// source items they hand in, storages they get back, and the module's function interface.
#include "core/base/Lists.h"
#include "core/base/Variant.h"
#include "core/plugin/PluginInterfaces.h"

#include <memory>
#include <string>
#include <vector>

namespace Zavora {

class IWorkLoadSourceItem;

// One node of a source (a job, one of its operations, a project, ...).
class IWorkLoadSourceDataItem {
public:
  static constexpr const char* IID = "{CD0CC390-C205-46F6-BF87-BCCA5116B574}";
  virtual ~IWorkLoadSourceDataItem() = default;
  virtual std::string Name() = 0;
  // Null for a name the item does not know.
  virtual TVariant Values(const std::string& AFieldName) = 0;
  virtual std::shared_ptr<IWorkLoadSourceDataItem> ParentDataItem() = 0;
  virtual std::shared_ptr<IWorkLoadSourceItem> RootItem() = 0;
  virtual std::shared_ptr<IWorkLoadSourceDataItem> DataItems(int AIndex) = 0;
  virtual int DataItemCount() = 0;
};

// The root of a source: how its workload rows are tied to it and which
// calculation types ("globalrecuid") run for it.
class IWorkLoadSourceItem : public virtual IWorkLoadSourceDataItem {
public:
  static constexpr const char* IID = "{67012E2F-07A5-4358-9C67-D0549DEC8834}";
  // A column of "workload_workload" and the value that ties rows to the source;
  // an empty name ties them through the storage's filters alone.
  virtual std::string StorageFieldName() = 0;
  virtual TVariant StorageFieldValue() = 0;
  virtual int WorkLoadCalcTypeCount() = 0;
  virtual std::string WorkLoadCalcTypeUID(int AIndex) = 0;
  virtual void Do_ReCalculate() = 0;
};

// Where the workload of one scope is written: opened with the scope's filters,
// calculations bracketed by begin and end; the outermost end writes the pass.
class IWorkLoadStorage {
public:
  static constexpr const char* IID = "{3B7C2E51-94D8-4F0B-A6E2-5C1D0F8E9A47}";
  virtual ~IWorkLoadStorage() = default;
  virtual void Open(const TNamedVariantList& AFilters) = 0;
  virtual void BeginCalculation() = 0;
  virtual void EndCalculation() = 0;
};

// What other areas reach of workload planning.
class IExtFuncPluginWorkLoad : public IExtFuncPlugin {
public:
  static constexpr const char* IID = "{8F41D2A6-0C3B-4E7D-9B15-2A6E4C8D1F90}";
  bool SupportsIID(const std::string& AIID) const override { return SameGUID(AIID, IID) || IExtFuncPlugin::SupportsIID(AIID); }
  // Runs the source's calculation types into the storage; failures are shown, not passed on.
  virtual void Calculate(const std::shared_ptr<IWorkLoadSourceItem>& ASourceItem, const std::shared_ptr<IWorkLoadStorage>& AStorage) = 0;
  // "globalrecuid=descr" per calculation type, in table order.
  virtual std::vector<std::string> GetCalcTypes() = 0;
  virtual std::shared_ptr<IWorkLoadStorage> CreateStorage(const TNamedVariantList& AFilters) = 0;
};

} // namespace Zavora

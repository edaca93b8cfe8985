#pragma once
// The kinds of host rows whose workload the module calculates. Each kind ties its
// workload rows through its own column of "workload_workload" and names the
// calculation types to run in its "workloadcalctypeuid" field.
#include <string>
#include <vector>

namespace Zavora {

struct TWorkLoadSourceKind {
  std::string Name;         // "projects": the name on the command line
  std::string Schema;       // the source rows
  std::string StorageField; // tie column of "workload_workload"
  std::string DisplayField; // how a workload row shows its source
  std::string Caption;
};

// Projects for now; production jobs join here with their table and tie column.
const std::vector<TWorkLoadSourceKind>& WorkLoadSourceKinds();
// Null for an unknown name.
const TWorkLoadSourceKind* FindWorkLoadSourceKind(const std::string& AName);

} // namespace Zavora
